/*
 * Palace board renderer: publishes `ChartRenderer` ({ create, heluoGroups, palettes, rules }).
 * `heluoGroups`: frozen list of frozen {key, name, numbers, color, family}; `palettes`: frozen
 * {light, dark}, each a frozen map of type (禄 权 科 忌) to colour, the board's only copy;
 * `rules`: the board's pure rules (what each palace shows, the render plan, star packing) and the
 * renderer's record with its transitions (renders and frames, pointer, keyboard and focus, the
 * fitting cache, the overlays' keys), which take plain records and never touch the page, so Node
 * runs them as the page does.
 * Reads `ChartAnalysisCore` (tables, fixIndex, getChildhoodPeriod) and, when present,
 * `TeachingRelations` and `ChartStemCombine`, which draw over the board after each paint.
 *
 * What it writes: the children of the grid and of the layer it is handed, and the stage's own
 * classes, attributes and style properties; nothing else. It never adds, removes, moves or replaces
 * another child of the stage: other modules keep elements there (the hour switch's centre host, the
 * case notes card) and rely on them staying the same nodes across every render, period change,
 * resize and theme change. The palace articles it writes carry the ids palace-<branch>,
 * stem-trigger-<branch> and star-<branch>-<star>, by which the relation lines and the stem
 * combinations find them inside the stage.
 *
 * @example
 *   const board = ChartRenderer.create({ stage, grid, layer, onAction: handle, taijiQuick: true });
 *   board.render(state);   // state is read, never changed; the same object may come again
 *   ChartRenderer.rules.footerView(ChartRenderer.rules.boardFrame(state), state.model.palaces[0]);
 *   const rs = ChartRenderer.rules.freshRenderer(800);
 *   ChartRenderer.rules.renderStep(rs, state, false);   // {plan: 'rebuild', paint: true, fitNow: false}
 *
 * Sections, in the order data flows through a paint: constants · text helpers · chart records ·
 * view key and render plan · board frame · palace views · markup · packing and crowding rules ·
 * renderer state · transitions (renders and frames; pointer, keyboard and focus; fitting and
 * overlays) · patches · board fitting · relation layer · the renderer handle, which only listens,
 * measures and paints by the transitions.
 *
 * Optional displays the state may switch on (each off when its field is missing): day and hour
 * frames (`dayItem`, `hourItem`, with `dayHourRails` their tints and those of the month), the
 * small limit (`minorLimit`), period stars (`periodStars`), the twelve-spirit cycles
 * (`spiritCycles`) and the 三方四正 outline under the pointer or the focus (`sanfang`).
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  // No id of the page: the controller hands it the stage, grid and layer; of the stage it writes only
  // these two children and its own attributes, never another child (see the header).
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore', 'TeachingRelations', 'ChartStemCombine']),
  });

  // ---------------------------------------------------------------- constants

  // Types, letters, branches and roles are the chart engine's; outside a page the engine is loaded
  // from this folder, so the pure rules below run in Node as they do on the page.
  const core = root.ChartAnalysisCore
    || (typeof require === 'function' && typeof module === 'object' ? require('./chart-analysis-core.js') : null);
  const { TYPES, TYPE_CODE, ROLES, ROLE_SHORT, BRANCHES, escapeHtml } = core;
  const LIFE_ROLE = ROLES[0];
  const TYPE_CLASS = Object.freeze({ 禄: 'lu', 权: 'quan', 科: 'ke', 忌: 'ji' });
  // The one palette of the board: the relation lines and stem combinations receive it from here,
  // and the style sheets read it from the stage's --type-* properties.
  const PALETTES = Object.freeze({
    light: Object.freeze({ 禄: '#087a4e', 权: '#7a3e9d', 科: '#2374d1', 忌: '#c72d3c' }),
    dark: Object.freeze({ 禄: '#56c896', 权: '#c49be4', 科: '#7cb6f1', 忌: '#fa969e' }),
  });
  const FLYING_TINT_ALPHA = 0.08;

  // Branch index → [row, column] on the four-by-four ring, and the side of the board it sits on.
  const CELLS = Object.freeze({
    5: [1, 1], 6: [1, 2], 7: [1, 3], 8: [1, 4], 4: [2, 1], 9: [2, 4],
    3: [3, 1], 10: [3, 4], 2: [4, 1], 1: [4, 2], 0: [4, 3], 11: [4, 4],
  });
  const SIDES = Object.freeze({
    5: 'top', 6: 'top', 7: 'top', 8: 'top', 0: 'bottom', 1: 'bottom', 2: 'bottom', 11: 'bottom',
    3: 'left', 4: 'left', 9: 'right', 10: 'right',
  });

  const CORE_STARS = new Set(['紫微', '天机', '太阳', '武曲', '天同', '廉贞', '天府', '太阴', '贪狼',
    '巨门', '天相', '天梁', '七杀', '破军', '左辅', '右弼', '文昌', '文曲', '天魁', '天钺', '禄存',
    '擎羊', '陀罗', '火星', '铃星', '地空', '地劫', '天马', '红鸾', '天喜', '天刑', '天姚', '恩光',
    '天贵', '三台', '八座']);
  const LATE_STARS = new Set(['恩光', '天贵', '三台', '八座']);
  const MINOR_STYLED_STARS = new Set(['擎羊', '陀罗', '火星', '铃星', '地空', '地劫', '天刑']);
  const TRANSFORMATION_STARS = new Set(Object.values(core.SIHUA).flat());

  // Key, menu name, palace sequence numbers claimed, ring colour, family.
  const HELUO_GROUPS = Object.freeze([
    ['hetu_1_6', '一六共宗', [1, 6, 11], '#c72d3c', 'hetu'],
    ['hetu_2_7', '二七同道', [2, 7, 12], '#087a4e', 'hetu'],
    ['hetu_3_8', '三八为朋', [3, 8], '#7a3e9d', 'hetu'],
    ['hetu_4_9', '四九为友', [4, 9], '#b8621b', 'hetu'],
    ['hetu_5_10', '五十同途', [5, 10], '#2374d1', 'hetu'],
    ['luoshu_9_1', '戴九履一', [9, 1], '#1f4e79', 'luoshu'],
    ['luoshu_2_4', '二四为肩', [2, 4], '#0e8065', 'luoshu'],
    ['luoshu_3_7', '左三右七', [3, 7], '#c0392b', 'luoshu'],
    ['luoshu_6_8', '六八为足', [6, 8], '#d35400', 'luoshu'],
    ['luoshu_5_10', '五十归中', [5, 10], '#5d4037', 'luoshu'],
  ].map(([key, name, numbers, color, family]) => Object.freeze({ key, name, numbers: Object.freeze(numbers), color, family })));
  const HELUO_BY_KEY = new Map(HELUO_GROUPS.map((group) => [group.key, group]));

  const DESIGN_WIDTH = 1120;
  const DESKTOP_RATIO = 0.8;
  const PHONE_RATIO = 1.42;
  const LONG_PRESS_MS = 500;
  const LONG_PRESS_SLOP_PX = 10;
  const PACK_TOLERANCE = 0.25;
  const FITTING_PASSES = 3;
  const STAGE_SIZE_PROPERTIES = ['--major-star', '--minor-star', '--small-star', '--birth-size',
    '--birth-code', '--period-size', '--period-code', '--self-code'];

  // Period scopes: the tag glyph of a tinted name, the word of its tip and caption, the caption's
  // role glyph, the prefix of the scope's period stars.
  const SCOPES = Object.freeze({
    decade: Object.freeze({ tag: '运', word: '大运' }),
    year: Object.freeze({ tag: '年', word: '流年', glyph: '流' }),
    month: Object.freeze({ tag: '月', word: '流月', glyph: '月' }),
    day: Object.freeze({ tag: '日', word: '流日', glyph: '日' }),
    hour: Object.freeze({ tag: '时', word: '流时', glyph: '时' }),
  });
  // The cycles in the engine's order, 长生 first.
  const SPIRIT_ORDER = Object.freeze(Object.keys(core.SPIRIT_CYCLES));
  const SPIRIT_LABELS = Object.freeze({ changsheng: '长生十二神', boshi: '博士十二神', suiqian: '岁前十二神', jiangqian: '将前十二神' });
  // What the crowding rule keeps the stars clear of, besides the footer.
  const CAPTION_SELECTOR = '.period-stamp, .year-role-caption, .month-role-caption, .day-role-caption, .hour-role-caption,'
    + ' .minor-limit-caption, .palace-spirits';

  // ---------------------------------------------------------------- text helpers

  /** flyingTint(hex: string): string — the colour as rgba with alpha 0.08 (old syntax for the image export). */
  function flyingTint(hex) {
    const value = parseInt(hex.slice(1), 16);
    return `rgba(${(value >> 16) & 255},${(value >> 8) & 255},${value & 255},${FLYING_TINT_ALPHA})`;
  }

  function paletteFor(theme) {
    return theme === 'dark' ? PALETTES.dark : PALETTES.light;
  }

  function listKey(list) {
    return Array.isArray(list) ? list.join(',') : '';
  }

  function typeList(list) {
    return Array.isArray(list) ? list : [];
  }

  function isBranchIndex(value) {
    return Number.isInteger(value) && value >= 0 && value <= 11;
  }

  function shortRole(role) {
    return ROLE_SHORT[role] || '';
  }

  /** Role of a palace in the frame whose life palace is at `life`, or undefined without one. */
  function roleInFrame(life, branchIndex) {
    return Number.isInteger(life) ? ROLES[core.fixIndex(life - branchIndex)] : undefined;
  }

  // ---------------------------------------------------------------- chart records

  function sihuaRow(stem) {
    return core.SIHUA[stem] || [];
  }

  /** buildRelations(model): relation records, one per palace stem and table star found in the chart. */
  function buildRelations(model) {
    const holder = new Map();
    model.palaces.forEach((palace) => (palace.stars || []).forEach((star) => {
      if (!holder.has(star.name)) holder.set(star.name, palace.branchIndex);
    }));
    const relations = [];
    model.palaces.forEach((palace) => {
      sihuaRow(palace.stem).forEach((star, position) => {
        if (!holder.has(star)) return;
        const source = palace.branchIndex;
        const target = holder.get(star);
        const type = TYPES[position];
        relations.push(Object.freeze({ source, target, star, type, id: `${source}|${target}|${type}|${star}` }));
      });
    });
    return relations;
  }

  /** selfEntries(relations, selfTypes): the centrifugal and centripetal entries, in relation order. */
  function selfEntries(relations, selfTypes) {
    const enabled = typeList(selfTypes);
    const entries = [];
    relations.forEach((relation) => {
      let kind = null;
      if (relation.source === relation.target) kind = 'centrifugal';
      else if (core.fixIndex(relation.source + 6) === relation.target) kind = 'centripetal';
      if (kind) entries.push(Object.freeze({ relation, kind, hidden: !enabled.includes(relation.type) }));
    });
    return entries;
  }

  /** centrifugalCount(entries, index): visible self lines that leave this palace. */
  function centrifugalCount(entries, index) {
    return entries.filter((entry) => entry.kind === 'centrifugal' && !entry.hidden
      && entry.relation.target === index).length;
  }

  // ---------------------------------------------------------------- view key and render plan

  /** viewKey(state): what a paint depends on, taken by value (the controller reuses one state object). */
  function viewKey(state) {
    const taiji = state.taiji || {};
    return {
      model: state.model,
      allStars: !!state.allStars,
      theme: state.theme,
      flyingSource: state.flyingSource == null ? null : state.flyingSource,
      flyingLines: !!state.flyingLines,
      taijiPicking: !!state.taijiPicking,
      taiji: `${taiji.active ? 1 : 0}:${taiji.entity}:${taiji.roleIndex || 0}`,
      heluo: listKey(state.heluo),
      combine: listKey(state.combineTypes),
      birth: listKey(state.birthTypes),
      self: listKey(state.selfTypes),
      flying: listKey(state.flyingTypes),
      decadeTypes: listKey(state.decadeTypes),
      yearTypes: listKey(state.yearTypes),
      periodMutagens: !!state.periodMutagens,
      decadeIndex: state.decadeIndex,
      year: state.year == null ? null : state.year,
      monthId: state.monthId || '',
      dayId: state.dayId || '',
      hourIndex: isBranchIndex(state.hourIndex) ? state.hourIndex : null,
      minorLimit: !!state.minorLimit,
      periodTint: state.periodMutagens && state.dayHourRails ? `${state.monthId}|${state.dayId}|${state.hourIndex}` : '',
      extraStars: state.periodStars
        ? `${state.decadeIndex}|${state.year}|${state.monthId}|${state.dayId}|${state.hourIndex}` : '',
      spirits: listKey(shownSpirits(state)),
    };
  }

  const BASE_FIELDS = ['model', 'allStars', 'theme', 'flyingLines', 'taijiPicking', 'taiji', 'heluo',
    'combine', 'birth', 'self', 'flying'];
  const PERIOD_FIELDS = ['periodMutagens', 'decadeIndex', 'year', 'decadeTypes', 'yearTypes', 'periodTint', 'extraStars',
    'spirits'];
  // Fields whose change adds or removes star rows or the spirits box, not only restyles them.
  const STRUCTURE_FIELDS = ['extraStars', 'spirits'];

  function fieldsEqual(a, b, fields) {
    return fields.every((field) => a[field] === b[field]);
  }

  /**
   * planRender(painted: view key|null, next: view key, board: {fullPending, markerPending, hasPalaces}): string
   * How much a render must redraw: 'rebuild' (the whole grid), 'flying' (flying marks only),
   * 'footers' (captions, footers and bands) or 'markers' (those plus every star's badges and tints).
   */
  function planRender(painted, next, board) {
    const baseEqual = !!painted && board.hasPalaces && fieldsEqual(painted, next, BASE_FIELDS);
    if (board.fullPending || !baseEqual) return 'rebuild';
    const periodsEqual = fieldsEqual(painted, next, PERIOD_FIELDS);
    if (painted.flyingSource !== next.flyingSource) {
      return periodsEqual && !selectionChanged(painted, next) ? 'flying' : 'rebuild';
    }
    return periodsEqual && !board.markerPending ? 'footers' : 'markers';
  }

  /**
   * selectionChanged(painted, next): the selected decade, year, month, day or hour differs (the
   * rails move), or the small limit's caption came or went.
   */
  function selectionChanged(painted, next) {
    return painted.decadeIndex !== next.decadeIndex || painted.year !== next.year || painted.monthId !== next.monthId
      || painted.dayId !== next.dayId || painted.hourIndex !== next.hourIndex || painted.minorLimit !== next.minorLimit;
  }

  /** structureChanged(painted, next): star rows or the spirits box must be added or removed. */
  function structureChanged(painted, next) {
    return !!painted && !fieldsEqual(painted, next, STRUCTURE_FIELDS);
  }

  // ---------------------------------------------------------------- board frame

  /**
   * boardFrame(state, relations?, entries?, tabStop?: branch index): the period values and options
   * every palace reads; relations and entries default to those of the state's model.
   */
  function boardFrame(state, relations, entries, tabStop) {
    const model = state.model;
    const rels = relations || buildRelations(model);
    const decadeIndex = state.decadeIndex;
    const inDecadeRange = Number.isInteger(decadeIndex) && decadeIndex >= 0 && decadeIndex <= 9;
    const decade = inDecadeRange ? (model.decades || [])[decadeIndex] || null : null;
    let years = [];
    if (decadeIndex === -1) years = core.getChildhoodPeriod(model).years || [];
    else if (decade) years = decade.years || [];
    const year = state.year == null ? null : years.find((entry) => entry.year === state.year) || null;
    const month = state.monthItem || null;
    const day = (month && state.dayItem) || null;
    const hour = (day && state.hourItem) || null;
    const laterDecade = !!decade && decadeIndex >= 1;
    let prefix = '本';
    if (hour) prefix = '时';
    else if (day) prefix = '日';
    else if (month) prefix = '月';
    else if (year) prefix = '流';
    else if (laterDecade) prefix = '大';
    const periods = { decade, year, month, day, hour };
    const taiji = state.taiji || {};
    const lifePalace = model.palaces.find((palace) => palace.role === LIFE_ROLE);
    const life = lifePalace ? lifePalace.branchIndex : 0;
    return {
      state, model, decade, years, year, month, day, hour, laterDecade, prefix,
      relations: rels,
      entries: entries || selfEntries(rels, state.selfTypes),
      // The first decade repeats the natal roles, so it shares the natal and childhood layout.
      natalLayout: decadeIndex == null || decadeIndex === -1 || decadeIndex === 0,
      palette: paletteFor(state.theme),
      allStars: !!state.allStars,
      tintScopes: tintScopes(state, periods),
      minorLimit: state.minorLimit && year ? core.minorLimitBranch(model, year.age) : null,
      periodStars: state.periodStars ? periodStarsByPalace(periods) : new Map(),
      spirits: spiritColumns(state, model),
      flyingSource: isBranchIndex(state.flyingSource) ? state.flyingSource : null,
      taijiActive: !!taiji.active,
      taijiOrigin: Number.isInteger(taiji.entity) ? taiji.entity : life,
      taijiRole: Number.isInteger(taiji.roleIndex) ? taiji.roleIndex : 0,
      tabStop: isBranchIndex(tabStop) ? tabStop : life,
    };
  }

  /**
   * tintScopes(state, periods): the periods whose stems tint star names, in the order their colours
   * run through a name: decade and year with their type lists, then, with the day and hour rails
   * on, the month, day and hour with all four types. None while period tints are off.
   */
  function tintScopes(state, { decade, year, month, day, hour }) {
    if (!state.periodMutagens) return [];
    const scopes = [];
    const add = (kind, stem, types) => { if (stem) scopes.push({ kind, stem, row: sihuaRow(stem), types: typeList(types) }); };
    if (decade) add('decade', decade.bigLifeStem, state.decadeTypes);
    if (year && year.stemBranch) add('year', year.stemBranch.charAt(0), state.yearTypes);
    if (state.dayHourRails) {
      [['month', month], ['day', day], ['hour', hour]].forEach(([kind, period]) => {
        if (period && period.stemBranch) add(kind, period.stemBranch.charAt(0), TYPES);
      });
    }
    return scopes;
  }

  /** periodStarsByPalace(periods): the chosen periods' stars by the branch index of their palace. */
  function periodStarsByPalace({ decade, year, month, day, hour }) {
    const pillars = [['decade', decade && decade.bigLifeStemBranch], ['year', year && year.stemBranch],
      ['month', month && month.stemBranch], ['day', day && day.stemBranch], ['hour', hour && hour.stemBranch]];
    const byPalace = new Map();
    pillars.forEach(([scope, pillar]) => {
      if (!pillar) return;
      core.periodStars(pillar.charAt(0), pillar.charAt(1), scope).forEach((star) => {
        if (!byPalace.has(star.branchIndex)) byPalace.set(star.branchIndex, []);
        byPalace.get(star.branchIndex).push(star);
      });
    });
    return byPalace;
  }

  /** shownSpirits(state): the twelve-spirit cycles shown — none unless 长生 is chosen, which comes first. */
  function shownSpirits(state) {
    const chosen = typeList(state.spiritCycles);
    return chosen.includes('changsheng') ? SPIRIT_ORDER.filter((key) => chosen.includes(key)) : [];
  }

  // A model's cycles are computed once: they depend on nothing else.
  const spiritCache = new WeakMap();

  function spiritColumns(state, model) {
    const keys = shownSpirits(state);
    if (!keys.length) return [];
    if (!spiritCache.has(model)) spiritCache.set(model, core.twelveSpirits(model));
    const cycles = spiritCache.get(model);
    return cycles ? keys.map((key) => ({ key, label: SPIRIT_LABELS[key], names: cycles[key] })) : [];
  }

  /** sanfangMembers(index: 0..11): the palace, its two trines and its opposite (三方四正), in that order. */
  function sanfangMembers(index) {
    return [index, core.fixIndex(index + 4), core.fixIndex(index + 8), core.fixIndex(index + 6)];
  }

  // ---------------------------------------------------------------- palace views

  /** visibleStars(frame, palace): core stars (every star with allStars), late stars last. */
  function visibleStars(frame, palace) {
    const stars = (palace.stars || []).filter((star) => frame.allStars || CORE_STARS.has(star.name));
    return stars.filter((star) => !LATE_STARS.has(star.name)).concat(stars.filter((star) => LATE_STARS.has(star.name)));
  }

  /** sealsView(palace): the cause seal, then the body seal. */
  function sealsView(palace) {
    const seals = [];
    if (palace.isCausePalace) seals.push({ kind: 'cause-flag', label: '来因宫', glyphs: ['来', '因'] });
    if (palace.isBodyPalace) seals.push({ kind: 'body-flag', label: '身宫', glyphs: ['身', '宫'] });
    return seals;
  }

  /** taijiView(frame, palace): reference-point numbers, derived label and He-Luo matches of one palace. */
  function taijiView(frame, palace) {
    const delta = core.fixIndex(frame.taijiOrigin - palace.branchIndex);
    const sequence = delta + 1;
    const display = sequence > 10 ? sequence - 10 : sequence;
    const base = frame.prefix + shortRole(ROLES[frame.taijiRole]);
    const label = `${base}立${delta === 0 ? '极' : shortRole(ROLES[delta])}`;
    const matches = typeList(frame.state.heluo).map((key) => HELUO_BY_KEY.get(key)).filter((group) => group
      && (group.numbers.includes(sequence) || (group.family === 'hetu' && group.numbers.includes(display))));
    return { delta, sequence, display, label, matches, glyph: shortRole(ROLES[delta]),
      shown: frame.taijiActive || matches.length > 0 };
  }

  /** heluoRings(matches): one inset ring per match, 2 px wider each, written outermost first. */
  function heluoRings(matches) {
    return matches.map((group, i) => `inset 0 0 0 ${2 + 2 * i}px ${group.color}`).reverse().join(', ');
  }

  /** periodTypes(frame, star): [{scope, type}] — the periods whose stems transform the star (enabled types only). */
  function periodTypes(frame, star) {
    return frame.tintScopes.map((scope) => ({ scope, type: TYPES[scope.row.indexOf(star.name)] }))
      .filter(({ scope, type }) => type && scope.types.includes(type));
  }

  /**
   * tintView(frame, star): coloured characters, scope tags (运 年 月 日 时) and title of a period-tinted
   * name, or null. The characters take the periods' colours in order, the last colour filling the
   * rest (a one-character name takes the first).
   */
  function tintView(frame, star) {
    const applied = periodTypes(frame, star);
    if (!applied.length) return null;
    const chars = Array.from(String(star.name));
    const colors = applied.map(({ type }) => frame.palette[type]);
    const colorAt = (position) => colors[chars.length > 1 ? Math.min(position, colors.length - 1) : 0];
    const tags = applied.map(({ scope, type }, position) => ({ kind: scope.kind, glyph: SCOPES[scope.kind].tag, type,
      color: colors[position] }));
    const tips = applied.map(({ scope, type }) => `${SCOPES[scope.kind].word}化${type}（${scope.stem}干）`);
    return { chars: chars.map((text, position) => ({ text, color: colorAt(position) })), tags,
      title: `${star.name} · ${tips.join(' · ')}` };
  }

  /** badgeView(frame, star): the birth badge {type, suffix, letter, label}, or null when none or switched off. */
  function badgeView(frame, star) {
    const type = star.birthMutagen ? String(star.birthMutagen).charAt(0) : '';
    if (!TYPE_CLASS[type] || !typeList(frame.state.birthTypes).includes(type)) return null;
    return { type, suffix: TYPE_CLASS[type], letter: TYPE_CODE[type], label: `${star.name}生年${TYPE_CODE[type]}` };
  }

  /** flyingRelation(frame, index, name): the flying source's enabled relation onto this star, or null. */
  function flyingRelation(frame, index, name) {
    if (frame.flyingSource == null) return null;
    const enabled = typeList(frame.state.flyingTypes);
    return frame.relations.find((relation) => relation.source === frame.flyingSource && relation.target === index
      && relation.star === name && enabled.includes(relation.type)) || null;
  }

  function emits(frame, index, name) {
    return frame.entries.some((entry) => entry.kind === 'centrifugal' && !entry.hidden
      && entry.relation.target === index && entry.relation.star === name);
  }

  /** starView(frame, palace, star): everything one star row shows; `flying` is kept apart (it never moves a box). */
  function starView(frame, palace, star) {
    const index = palace.branchIndex;
    const enabledSelf = typeList(frame.state.selfTypes);
    const inward = frame.relations.filter((relation) => relation.target === index && relation.star === star.name
      && relation.source === core.fixIndex(index + 6) && enabledSelf.includes(relation.type));
    const tint = tintView(frame, star);
    const emitting = emits(frame, index, star.name);
    const classes = ['star-row'];
    if (star.group === '主星') classes.push('group-main');
    if (TRANSFORMATION_STARS.has(star.name)) classes.push('four-hua-star');
    if (LATE_STARS.has(star.name) || MINOR_STYLED_STARS.has(star.name) || star.group === '杂曜') classes.push('small');
    if (tint) classes.push('has-ptags', 'reserves-ptags');
    if (inward.length) classes.push('has-inward');
    if (emitting) classes.push('emitting-star');
    const style = [['--star-name-length', String(Array.from(String(star.name)).length)]];
    if (inward.length) style.push(['--inward-color', frame.palette[inward[0].type]]);
    const flying = flyingRelation(frame, index, star.name);
    return {
      id: `star-${index}-${star.name}`, name: star.name, classes, style, emitting,
      anchored: star.group === '主星' || TRANSFORMATION_STARS.has(star.name),
      title: inward.map((relation) => `${BRANCHES[relation.source]}宫 → ${relation.star} · 向心${relation.type}`).join('；'),
      tint, badge: badgeView(frame, star),
      flying: flying ? { type: flying.type, color: frame.palette[flying.type], tint: flyingTint(frame.palette[flying.type]) } : null,
    };
  }

  /** periodStarView(palace, star): the row of a period star (流曜), small and in its scope's tint. */
  function periodStarView(palace, star) {
    return {
      id: `star-${palace.branchIndex}-${star.name}`, name: star.name,
      classes: ['star-row', 'small', 'period-star', `period-star-${star.scope}`],
      style: [['--star-name-length', String(Array.from(star.name).length)]], emitting: false, anchored: false,
      title: `${SCOPES[star.scope].word}${star.star}`, tint: null, badge: null, flying: null,
    };
  }

  /** starListView(frame, palace): anchored rows, the cluster's rows (period stars last) and the list's classes. */
  function starListView(frame, palace) {
    const stars = visibleStars(frame, palace);
    const rows = stars.map((star) => starView(frame, palace, star));
    const extra = (frame.periodStars.get(palace.branchIndex) || []).map((star) => periodStarView(palace, star));
    const count = stars.length + extra.length;
    const selfTrack = rows.some((row) => row.emitting);
    const side = SIDES[palace.branchIndex] === 'left' || SIDES[palace.branchIndex] === 'right';
    const sealed = palace.isCausePalace || palace.isBodyPalace;
    const compact = count >= 7 || (selfTrack && sealed && count >= 5) || (selfTrack && side);
    return { classes: ['star-list', 'clustered'].concat(compact ? ['compact'] : []), selfTrack,
      anchored: rows.filter((row) => row.anchored), cluster: rows.filter((row) => !row.anchored).concat(extra) };
  }

  /** largeRole(frame, palace): {text, title, life} of the footer's big role, or null when no role results. */
  function largeRole(frame, palace) {
    if (frame.natalLayout && !frame.year) {
      return palace.role ? { text: palace.role, title: `本命${palace.role}`, life: palace.role === LIFE_ROLE } : null;
    }
    const [prefix, kind, life] = frame.natalLayout ? ['流', '流年', frame.year.yearLife]
      : ['大', '大运', frame.decade && frame.decade.bigLife];
    const role = roleInFrame(life, palace.branchIndex);
    return role ? { text: `${prefix}${shortRole(role)}`, title: `${kind}${role}`, life: role === LIFE_ROLE } : null;
  }

  /** ageRange(frame, palace): the natal decade starting here as "{start}~{end}", or "起限前". */
  function ageRange(frame, palace) {
    const decade = (frame.model.decades || []).find((entry) => entry.bigLife === palace.branchIndex) || null;
    if (!decade) return { text: '起限前', label: null, current: false, beforeLimit: true };
    return { text: `${decade.startAge}~${decade.endAge}`, label: `${decade.startAge}至${decade.endAge}岁`,
      current: decade === frame.decade, beforeLimit: false };
  }

  /** footerView(frame, palace): stem and branch, big role, age range, natal identity (null: deduplicated). */
  function footerView(frame, palace) {
    const deduplicated = frame.natalLayout && !frame.year;
    return {
      index: palace.branchIndex, stem: palace.stem, branch: palace.branch,
      active: frame.flyingSource === palace.branchIndex,
      role: largeRole(frame, palace), range: ageRange(frame, palace),
      natal: deduplicated ? null : { chars: Array.from(String(palace.role || '')).slice(0, 2), title: `本命${palace.role || ''}` },
    };
  }

  function monthRole(frame, palace) {
    const roles = frame.month && frame.month.rolesByEntity;
    return roles ? roles[palace.branchIndex] || null : null;
  }

  // What a caption's title names its period by.
  const CAPTION_PERIOD = Object.freeze({
    month: (frame) => frame.month.label,
    day: (frame) => frame.day.date,
    hour: (frame) => `${BRANCHES[frame.hour.index]}时`,
  });

  function roleCaption(frame, kind, role) {
    const { glyph, word } = SCOPES[kind];
    const label = `${word}${role}`;
    return { kind, text: `${glyph}${shortRole(role)}`, label, life: role === LIFE_ROLE,
      title: kind === 'year' ? label : `${CAPTION_PERIOD[kind](frame)} · ${label}` };
  }

  function minorLimitCaption(frame) {
    return { kind: 'minor-limit', text: '小限', label: '小限命宫', life: false,
      title: `小限 · ${frame.year.year}年${frame.year.age}虚岁` };
  }

  /** bandView(frame, palace): null, {stamp} (a period year whose life palace is here) or {captions}. */
  function bandView(frame, palace) {
    if (frame.state.decadeIndex == null) return null;
    if (!frame.year) {
      const entry = frame.years.find((item) => item.yearLife === palace.branchIndex);
      return entry ? { stamp: `${entry.year}年${entry.age}虚岁` } : null;
    }
    const captions = [];
    // In the natal layout the year's role is already the big role of the footer.
    const yearRole = frame.laterDecade ? roleInFrame(frame.year.yearLife, palace.branchIndex) : null;
    if (yearRole) captions.push(roleCaption(frame, 'year', yearRole));
    const month = monthRole(frame, palace);
    if (month) captions.push(roleCaption(frame, 'month', month));
    if (frame.day) captions.push(roleCaption(frame, 'day', frame.day.rolesByEntity[palace.branchIndex]));
    if (frame.hour) captions.push(roleCaption(frame, 'hour', frame.hour.rolesByEntity[palace.branchIndex]));
    if (frame.minorLimit === palace.branchIndex) captions.push(minorLimitCaption(frame));
    return captions.length ? { captions } : null;
  }

  /** palaceClasses(frame, palace, list, taiji): the article's classes. */
  function palaceClasses(frame, palace, list, taiji) {
    const index = palace.branchIndex;
    const classes = ['palace'];
    if (list.anchored.length >= 4) classes.push('dense-star-columns');
    if (monthRole(frame, palace)) classes.push('has-month-role');
    if (palace.isCausePalace || palace.isBodyPalace) classes.push('has-palace-flags');
    if (palace.isCausePalace && palace.isBodyPalace) classes.push('dual-flags');
    if (list.selfTrack) {
      classes.push('self-track-palace');
      if (SIDES[index] === 'top') classes.push('top-self-palace');
      if (SIDES[index] === 'bottom') classes.push('bottom-self-palace');
    }
    if (frame.taijiActive) {
      if (taiji.delta === 0) classes.push('taiji-origin');
      if (taiji.sequence === 6) classes.push('taiji-six');
      classes.push('taiji-palace-active');
    }
    if (palace.role === LIFE_ROLE) classes.push('natal-life');
    if (frame.flyingSource === index) classes.push('flying-source');
    if (taiji.matches.length) classes.push('heluo-linked');
    return classes;
  }

  function triggerLabel(palace, taiji) {
    const base = `${palace.stemBranch} ${palace.role}宫干飞化`;
    return taiji.shown ? `${base}；第${taiji.display}宫 ${taiji.label}` : base;
  }

  /** periodView(frame, palace): what a period change rewrites in a palace: caption, band, footer. */
  function periodView(frame, palace) {
    const taiji = taijiView(frame, palace);
    return { index: palace.branchIndex, taiji, triggerLabel: triggerLabel(palace, taiji), band: bandView(frame, palace),
      footer: footerView(frame, palace), monthRole: !!monthRole(frame, palace) };
  }

  /** palaceView(frame, palace): everything one palace cell shows, as plain data. */
  function palaceView(frame, palace) {
    const index = palace.branchIndex;
    const period = periodView(frame, palace);
    const list = starListView(frame, palace);
    return {
      ...period, cell: CELLS[index] || [1, 1], classes: palaceClasses(frame, palace, list, period.taiji),
      heluo: period.taiji.matches.map((group) => group.key), rings: heluoRings(period.taiji.matches),
      label: `${palace.stemBranch} ${palace.role}`, pressed: frame.flyingSource === index, tabStop: frame.tabStop === index,
      seals: sealsView(palace), list,
      spirits: frame.spirits.map((cycle) => ({ key: cycle.key, name: cycle.names[index], title: `${cycle.label} · ${cycle.names[index]}` })),
    };
  }

  /** neighbourPalace(index, key): the palace next to this one in the arrow key's direction, or null. */
  function neighbourPalace(index, key) {
    const step = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] }[key];
    const cell = CELLS[index];
    if (!step || !cell) return null;
    const row = cell[0] + step[0];
    const column = cell[1] + step[1];
    const found = Object.keys(CELLS).find((branch) => CELLS[branch][0] === row && CELLS[branch][1] === column);
    return found == null ? null : Number(found);
  }

  // ---------------------------------------------------------------- markup

  function attribute(name, value) {
    return ` ${name}="${escapeHtml(value)}"`;
  }

  function sealsMarkup(seals) {
    return seals.map((seal) => `<span class="flag ${seal.kind}" role="img"${attribute('aria-label', seal.label)}${attribute('title', seal.label)}>`
      + seal.glyphs.map((glyph) => `<span class="flag-glyph" aria-hidden="true">${escapeHtml(glyph)}</span>`).join('')
      + '</span>').join('');
  }

  // A box that patches rewrite is written as a list of markup texts, one per child node, so a patch
  // parses only the children whose text changed.

  function badgeNodes(badge) {
    if (!badge) return [];
    return [`<span class="mutagen-marker type-${badge.suffix}" data-mutagen-source="birth"${attribute('data-mutagen-type', badge.type)}`
      + `${attribute('aria-label', badge.label)}><span class="mutagen-text" aria-hidden="true">${badge.letter}</span></span>`];
  }

  /** The name box's content: the escaped name, or its tinted characters followed by the period tags. */
  function nameNodes(star) {
    if (!star.tint) return [escapeHtml(star.name)];
    const { chars, tags } = star.tint;
    return chars.map((ch) => `<span class="tint-char" style="color:${ch.color}">${escapeHtml(ch.text)}</span>`)
      .concat(`<span class="period-tags${tags.length > 1 ? ' both' : ''}${tags.length > 2 ? ' many' : ''}" aria-hidden="true">`
        + tags.map((tag) => `<i class="pt pt-${tag.kind}" data-mutagen-source="${tag.kind}"${attribute('data-mutagen-type', tag.type)}>`
          + `<b style="background:${tag.color}">${tag.glyph}</b></i>`).join('')
        + '</span>');
  }

  function rowStyle(star) {
    const style = star.style.slice();
    if (star.flying) style.push(['--flying-color', star.flying.color], ['--flying-tint', star.flying.tint]);
    return style.map(([property, value]) => `${property}:${value};`).join('');
  }

  function rowClasses(star) {
    return star.flying ? star.classes.concat('flying-target') : star.classes;
  }

  function starRowMarkup(star) {
    return `<div class="${rowClasses(star).join(' ')}"${attribute('id', star.id)}${attribute('style', rowStyle(star))}`
      + `${star.title ? attribute('title', star.title) : ''}>`
      + `<span class="star-name"${star.tint ? attribute('title', star.tint.title) : ''}>${nameNodes(star).join('')}</span>`
      + `<span class="mutagen-markers">${badgeNodes(star.badge).join('')}</span></div>`;
  }

  /** The star list's children: each anchored row, then the cluster with the other rows. */
  function listNodes(list) {
    return list.anchored.map(starRowMarkup).concat(`<div class="star-cluster">${list.cluster.map(starRowMarkup).join('')}</div>`);
  }

  function starListMarkup(list) {
    return `<div class="${list.classes.join(' ')}">${listNodes(list).join('')}</div>`;
  }

  /** The spirits box's children: one vertical column per cycle shown. */
  function spiritNodes(spirits) {
    return spirits.map((spirit) => `<span class="spirit spirit-${spirit.key}" data-export-vertical${attribute('title', spirit.title)}>`
      + `${escapeHtml(spirit.name)}</span>`);
  }

  function spiritsMarkup(spirits) {
    return spirits.length ? `<div class="palace-spirits" aria-hidden="true">${spiritNodes(spirits).join('')}</div>` : '';
  }

  /** layoutKey(view): what decides a palace body's boxes: its star list and its spirits. */
  function layoutKey(view) {
    const spirits = spiritNodes(view.spirits).join('');
    return spirits ? `${listLayoutKey(view.list)}#${spirits}` : listLayoutKey(view.list);
  }

  /**
   * listLayoutKey(list): what decides the star list's boxes. Flying marks only colour a row, so a
   * palace keeps its fitting while only they change.
   */
  function listLayoutKey(list) {
    const row = (star) => `${star.classes.join(' ')}|${nameNodes(star).join('')}|${badgeNodes(star.badge).join('')}`;
    return `${list.classes.join(' ')}#${list.anchored.map(row).join(';')}#${list.cluster.map(row).join(';')}`;
  }

  function captionNodes(taiji) {
    if (!taiji.shown) return [];
    const label = attribute('aria-label', `第${taiji.display}宫 ${taiji.label}`);
    if (taiji.delta === 0) {
      return [`<span class="taiji-caption origin"${label}><span class="taiji-context">${escapeHtml(taiji.label)}</span></span>`];
    }
    return [`<span class="taiji-caption"${label}>`
      + `<span class="taiji-watermark-glyph" aria-hidden="true">${escapeHtml(taiji.glyph)}</span>`
      + `<span class="taiji-sequence" aria-hidden="true">${taiji.display}</span></span>`];
  }

  // The period roles change with every period, so they are a box of their own inside the footer.
  const ROLES_BOX = '<div class="period-roles"></div>';

  /** The footer's three children: stem and branch, the (empty) period roles box, the natal identity. */
  function footerNodes(footer) {
    const stem = `<span class="stem-trigger${footer.active ? ' active' : ''}" id="stem-trigger-${footer.index}">`
      + `<span class="stem-text">${escapeHtml(footer.stem)}</span><span class="branch-text">${escapeHtml(footer.branch)}</span></span>`;
    const natal = footer.natal
      ? `<div class="natal-identity"><span class="natal-role"${attribute('title', footer.natal.title)}>`
        + footer.natal.chars.map((ch) => `<span>${escapeHtml(ch)}</span>`).join('') + '</span></div>'
      : '<div class="natal-identity deduplicated"></div>';
    return [stem, ROLES_BOX, natal];
  }

  /** The period roles box's children: the big role (when one results), then the age range. */
  function rolesNodes(footer) {
    const { role, range } = footer;
    const rangeClasses = ['decade-range'].concat(range.current ? ['current'] : [], range.beforeLimit ? ['before-limit'] : []);
    return (role ? [`<span class="decade-role${role.life ? ' life' : ''}"${attribute('title', role.title)}>${escapeHtml(role.text)}</span>`] : [])
      .concat(`<span class="${rangeClasses.join(' ')}"${range.label ? attribute('aria-label', range.label) : ''}>${escapeHtml(range.text)}</span>`);
  }

  function footerMarkup(footer) {
    return footerNodes(footer).join('').replace(ROLES_BOX, `<div class="period-roles">${rolesNodes(footer).join('')}</div>`);
  }

  /** Whether a band holds more than three captions: then it may take two lines (on a phone). */
  const crowdedBand = (band) => !!(band && band.captions && band.captions.length > 3);

  const CAPTION_CLASSES = Object.freeze({ year: 'year-role-caption', month: 'month-role-caption', day: 'day-role-caption',
    hour: 'hour-role-caption', 'minor-limit': 'minor-limit-caption' });

  /** The band's captions, one markup text each; null for a band of a stamp or of nothing. */
  function captionSpans(band) {
    if (!band || !band.captions) return null;
    return band.captions.map((caption) =>
      `<span class="${CAPTION_CLASSES[caption.kind]}${caption.life ? ' life' : ''}"${attribute('aria-label', caption.label)}`
      + `${attribute('title', caption.title)}>${escapeHtml(caption.text)}</span>`);
  }

  function bandNodes(band) {
    if (!band) return [];
    if (band.stamp) return [`<span class="period-stamp">${escapeHtml(band.stamp)}</span>`];
    // More than three captions may need a second line: the band then grows (its class many).
    return [`<div class="period-context${crowdedBand(band) ? ' many' : ''}">${captionSpans(band).join('')}</div>`];
  }

  function palaceMarkup(view) {
    const [row, column] = view.cell;
    const style = `grid-row:${row};grid-column:${column};${view.rings ? `box-shadow:${view.rings};` : ''}`;
    const band = bandNodes(view.band).join('');
    return `<article class="${view.classes.join(' ')}" id="palace-${view.index}" data-entity="${view.index}"`
      + `${attribute('data-heluo', view.heluo.join(' '))} style="${style}"${attribute('aria-label', view.label)}>`
      + `<button type="button" class="palace-flying-trigger" tabindex="${view.tabStop ? 0 : -1}" aria-pressed="${view.pressed}"`
      + `${attribute('aria-label', view.triggerLabel)}></button>`
      + '<div class="palace-content"><div class="palace-topline" hidden></div>'
      + `<div class="palace-flags">${sealsMarkup(view.seals)}</div>`
      + `<div class="palace-body"><div class="taiji-watermark-slot">${captionNodes(view.taiji).join('')}</div>${starListMarkup(view.list)}`
      + `${spiritsMarkup(view.spirits)}</div>`
      + `<div class="year-role-row${crowdedBand(view.band) ? ' many' : ''}"${band ? '' : ' aria-hidden="true"'}>${band}</div>`
      + `<div class="palace-footer">${footerMarkup(view.footer)}</div></div></article>`;
  }

  /** gridMarkup(views): the twelve palace cells, then the centre element. */
  function gridMarkup(views) {
    return views.map(palaceMarkup).join('') + '<div class="chart-center" data-center aria-hidden="true"></div>';
  }

  // ---------------------------------------------------------------- packing and crowding rules

  function uniqueValues(values) {
    return values.filter((value, position) => values.indexOf(value) === position);
  }

  function visibleWidth(box) {
    return box.contentWidth == null ? box.width : box.contentWidth;
  }

  /** packingOrders(items): the rows' own order, tallest first, anchored first (cluster rows shortest first). */
  function packingOrders(items) {
    const byHeightThenWidth = (a, b) => (b.height - a.height) || (b.width - a.width);
    const tallest = items.slice().sort(byHeightThenWidth);
    const anchored = items.filter((item) => item.anchored).sort((a, b) => b.height - a.height);
    const clustered = items.filter((item) => !item.anchored).sort((a, b) => a.height - b.height);
    return [items.slice(), tallest, anchored.concat(clustered)];
  }

  /** routeBlocked(mover, box): whether box stands in the way of mover's line out of the palace. */
  function routeBlocked(mover, box) {
    if (!mover.direction) return false;
    const centre = mover.x + mover.contentWidth / 2;
    if (centre < box.x - 0.75 || centre > box.x + visibleWidth(box) + 0.75) return false;
    if (mover.direction === 'top') return box.y < mover.y - PACK_TOLERANCE;
    return box.y + box.height > mover.y + mover.height + PACK_TOLERANCE;
  }

  function overlapsWithGap(a, b, gap) {
    return a.x < b.x + b.width + gap - PACK_TOLERANCE && b.x < a.x + a.width + gap - PACK_TOLERANCE
      && a.y < b.y + b.height + gap - PACK_TOLERANCE && b.y < a.y + a.height + gap - PACK_TOLERANCE;
  }

  /**
   * packItems(items, usableWidth: px, gap: px, obstacles): {height, placed} | null
   * Places each item at the allowed candidate corner with the lowest bottom (leftmost on ties).
   */
  function packItems(items, usableWidth, gap, obstacles) {
    const placed = [];
    for (const item of items) {
      const occupied = placed.concat(obstacles);
      const xs = uniqueValues([0].concat(occupied.map((box) => box.x + box.width + gap)));
      const ys = uniqueValues([0].concat(occupied.map((box) => box.y + box.height + gap)));
      let best = null;
      // One candidate moved from corner to corner: this loop is the hot part of a rebuild's fitting.
      const candidate = { ...item };
      for (const y of ys) {
        for (const x of xs) {
          if (x + item.width > usableWidth + PACK_TOLERANCE) continue;
          candidate.x = x;
          candidate.y = y;
          if (occupied.some((box) => overlapsWithGap(candidate, box, gap))) continue;
          if (occupied.some((box) => routeBlocked(candidate, box) || routeBlocked(box, candidate))) continue;
          const bottom = y + item.height;
          if (!best || bottom < best.bottom - PACK_TOLERANCE
            || (Math.abs(bottom - best.bottom) <= PACK_TOLERANCE && x < best.x)) best = { x, y, bottom };
        }
      }
      if (!best) return null;
      placed.push({ ...item, x: best.x, y: best.y });
    }
    const height = placed.reduce((lowest, box) => Math.max(lowest, box.y + box.height), 0);
    return { height, placed };
  }

  /**
   * bestPacking(items, usableWidth: px, gap: px, obstacles, flowHeight: px): {height, placed} | null
   * The lowest packing of the three orders (earlier orders win ties within 0.5 px), or null when
   * none packs or none is at least 0.5 px lower than the list's flow layout.
   */
  function bestPacking(items, usableWidth, gap, obstacles, flowHeight) {
    let best = null;
    packingOrders(items).forEach((order) => {
      const result = packItems(order, usableWidth, gap, obstacles);
      if (result && (!best || result.height <= best.height - 0.5)) best = result;
    });
    return best && best.height <= flowHeight - 0.5 ? best : null;
  }

  function overlapHorizontally(a, b) {
    return a.left < b.right && b.left < a.right;
  }

  /**
   * crowded(rule: {side, selfCount, phone, scale}, layout): boolean
   * Whether a star list still runs into its footer, its period captions or its own self lines.
   * layout, in px of one frame: {listBottom, rows: [{left, right, bottom, emitting}], footerTop,
   * captions: [{left, right, top}]}.
   */
  function crowded(rule, layout) {
    const unit = (phonePx, desktopUnits) => (rule.phone ? phonePx : desktopUnits * rule.scale);
    const sideLine = (rule.side === 'left' || rule.side === 'right') && rule.selfCount >= 1;
    const clearance = sideLine ? unit(16, 17) + (rule.selfCount - 1) * unit(13, 16) : unit(7, 8);
    const boundary = Math.min(layout.footerTop, ...layout.captions.map((caption) => caption.top));
    if (rule.side === 'bottom' && rule.selfCount >= 1 && layout.rows.some((row) => row.emitting
      && row.bottom + unit(15.5, 19) > boundary - 0.75)) return true;
    if (layout.listBottom + clearance > layout.footerTop + 0.5) return true;
    return layout.rows.some((row) => layout.captions.some((caption) => overlapHorizontally(row, caption)
      && row.bottom + 0.5 * rule.scale > caption.top));
  }

  /**
   * densityScale(fit: {available, widths, margins, count}): number | null
   * The phone's --density-scale that lets five or more anchored columns share one line, or null
   * when they fit already. It never goes below 0.95.
   */
  function densityScale(fit) {
    if (!fit.widths) return null;
    const factor = (fit.available - fit.margins - (fit.count - 1) * 0.5) / fit.widths;
    return factor < 1 ? Math.max(0.95, factor - 0.001) : null;
  }

  /**
   * shrunkSize(fit: {room, contentWidth, fontSize}, floor: px): a smaller font size when the content
   * overflows its room (px, no lower than floor), else null. fontSize is read only then.
   */
  function shrunkSize(fit, floor) {
    if (!(fit.room > 0) || !(fit.contentWidth > fit.room + 0.5)) return null;
    return Math.max(floor, fit.fontSize * fit.room / fit.contentWidth);
  }

  /**
   * stampFit(input): {left: px | null, fontSize: px | null} — the age stamp's centre (relative to
   * its band) and size. input: {phone, side, selfCount, stageWidth, clientWidth, contentWidth,
   * fontSize, seals: [{left, top, bottom}], stamp: {top, bottom}, palace: {left, right}, bandLeft};
   * the boxes are read only when seals or a side self line bound the stamp.
   */
  function stampFit(input) {
    const inset = input.phone ? 3 : 8;
    const sideLine = (input.side === 'left' || input.side === 'right') && input.selfCount >= 1;
    const seals = input.seals.length ? input.seals.filter((seal) => seal.top <= input.stamp.bottom + 5
      && seal.bottom >= input.stamp.top - 5) : [];
    const floor = input.phone ? 8 : 9;
    const room = input.clientWidth - (input.phone ? 4 : 8);
    const fit = (width) => shrunkSize({ room: width, contentWidth: input.contentWidth, get fontSize() { return input.fontSize; } }, floor);
    if (!seals.length && !sideLine) return { left: null, fontSize: fit(room) };
    let left = input.palace.left + inset;
    let right = input.palace.right - inset;
    if (sideLine) {
      // The self line's letter runs in this gutter.
      const gutter = input.phone ? 17 : 26 * input.stageWidth / DESIGN_WIDTH;
      if (input.side === 'left') left = Math.max(left, input.palace.left + gutter);
      else right = Math.min(right, input.palace.right - gutter);
    }
    seals.forEach((seal) => { right = Math.min(right, seal.left - (input.phone ? 2 : 4)); });
    return { left: (left + right) / 2 - input.bandLeft, fontSize: fit(Math.min(room, right - left)) };
  }

  // ---------------------------------------------------------------- renderer state

  /**
   * freshRenderer(width: px): the live record of one renderer, everything of it that changes. The
   * transitions below change the record handed in and return what the handle must do next; the
   * handle (create) only listens, measures and paints by them. What the caches hold (written, the
   * fitting's measurements, the letter styles) is recorded by the paints and measurements themselves.
   *   state          the state record last rendered (kept by reference, never changed), or null;
   *   painted        the view key of what the grid shows, or null;
   *   relations, entries  the model's relation records and self entries, rebuilt with the grid;
   *   fullPending    the next paint rebuilds the grid; markerPending: it patches every star's marks;
   *   framePending   a paint is requested for the next animation frame;
   *   destroyed      the renderer is stopped for good;
   *   width          the stage's client width last seen: by the resize observer, or the width a
   *                  paint fitted the board to;
   *   tabStop        the palace holding the board's one tab stop (null: the life palace);
   *   press          the last press: timing (its long-press timer runs), entity, x, y (where it
   *                  began), held (a long press fired: its click is swallowed), pointerType;
   *   sanfang        the palaces a 三方四正 outline follows: pointer, focus, held (long-pressed);
   *   written        per palace, what each patched box last received (writtenParts);
   *   fitting        what the last fitting was made for: board (the board's fitting key), width,
   *                  palaces (per palace what its stars and footer were fitted to, see fittingOf);
   *   drawn          the keys the overlays were last drawn from;
   *   letterStyles   the relation letters' computed styles by signature, for one key of theme,
   *                  layout and width.
   */
  function freshRenderer(width) {
    return {
      state: null, painted: null, relations: [], entries: [],
      fullPending: true, markerPending: false, framePending: false, destroyed: false,
      width, tabStop: null,
      press: { timing: false, entity: null, x: 0, y: 0, held: false, pointerType: '' },
      sanfang: { pointer: null, focus: null, held: null },
      written: new Map(),
      fitting: { board: '', width: 0, palaces: new Map() },
      drawn: {},
      letterStyles: { key: '', known: new Map() },
    };
  }

  // ---------------------------------------------------------------- transitions: renders and frames

  /**
   * schedulePaint(rs): true when a paint is to be requested (the handle replaces a frame it
   * requested before, so several renders in one frame paint once); false once stopped.
   */
  function schedulePaint(rs) {
    if (rs.destroyed) return false;
    rs.framePending = true;
    return true;
  }

  /**
   * renderStep(rs, next: state record, hasPalaces: boolean): null when the state is ignored (no
   * model palaces, or stopped); else {plan, paint, fitNow}: planRender's plan, whether a paint is
   * to be requested, and whether the patched footers are fitted at once instead (no paint comes).
   */
  function renderStep(rs, next, hasPalaces) {
    if (rs.destroyed || !next || !next.model || !Array.isArray(next.model.palaces)) return null;
    rs.state = next;
    const key = viewKey(next);
    const plan = planRender(rs.painted, key, { fullPending: rs.fullPending, markerPending: rs.markerPending, hasPalaces });
    let paint = true;
    if (plan === 'rebuild') {
      rs.relations = buildRelations(next.model);
      rs.entries = selfEntries(rs.relations, next.selfTypes);
      rs.fullPending = true;
    } else if (plan === 'flying') {
      // The grid already shows the new source: a second render before the paint compares against it.
      rs.painted = { ...rs.painted, flyingSource: key.flyingSource };
    } else if (plan === 'footers') {
      // The controller moves its period rails after this call; their heights are read in the paint,
      // which fits the footer ranges too. Without a paint to come they are fitted now.
      paint = selectionChanged(rs.painted, key);
      rs.painted = key;
    } else {
      rs.markerPending = true;
    }
    return { plan, paint: paint && schedulePaint(rs), fitNow: !paint };
  }

  /**
   * paintStep(rs, hasPalaces: boolean): what the frame's paint does to the grid — null (no paint:
   * stopped, no state, or no stage width seen), 'rebuild', 'footers', 'markers' (a marker patch
   * that fails rebuilds) or 'none'. The pending marks are cleared and the state's key is painted.
   */
  function paintStep(rs, hasPalaces) {
    rs.framePending = false;
    // The width the observer saw: reading the stage here would lay the page out once more
    // before the grid is written.
    if (rs.destroyed || !rs.state || !rs.width) return null;
    const key = viewKey(rs.state);
    let grid = 'none';
    if (rs.fullPending || (rs.markerPending && !hasPalaces)) {
      grid = 'rebuild';
    } else if (rs.markerPending) {
      // Stars change with a period through their tints, and with period stars through their rows.
      const tinted = rs.state.periodMutagens || (rs.painted && rs.painted.periodMutagens) || structureChanged(rs.painted, key);
      grid = tinted ? 'markers' : 'footers';
    }
    rs.fullPending = false;
    rs.markerPending = false;
    rs.painted = key;
    return grid;
  }

  /**
   * printStep(rs): false when no print fitting can run (stopped, no state); 'flush' when a
   * requested paint must run first, else 'ready'.
   */
  function printStep(rs) {
    if (rs.destroyed || !rs.state) return false;
    return rs.framePending ? 'flush' : 'ready';
  }

  /** forgetFitting(rs): a rebuild forgets how the palaces were fitted; the overlays' keys tell themselves what changed. */
  function forgetFitting(rs) {
    rs.fitting.palaces.clear();
  }

  /** forgetBoxes(rs): new sizes or fonts move every box: the fittings and the overlay drawings are forgotten. */
  function forgetBoxes(rs) {
    forgetFitting(rs);
    rs.drawn = {};
  }

  /**
   * invalidated(rs): a new size, new fonts or a redraw: every box is forgotten; true when a paint
   * is to be requested (never without a state).
   */
  function invalidated(rs) {
    if (rs.destroyed || !rs.state) return false;
    forgetBoxes(rs);
    return schedulePaint(rs);
  }

  /**
   * resized(rs, width: px): the stage's observed width; only a change matters, since the fitting
   * itself changes the height. True when a paint is to be requested.
   */
  function resized(rs, width) {
    if (rs.destroyed || width === rs.width) return false;
    rs.width = width;
    return invalidated(rs);
  }

  /**
   * boardFitted(rs, width: px): a paint fitted the board to this stage width. The observer reports
   * the width the paint itself gave the stage after the frame; seen already, it asks for no second
   * paint of the same board.
   */
  function boardFitted(rs, width) {
    rs.width = width;
  }

  /** destroyStep(rs): stopped for good; no frame and no long press are pending. */
  function destroyStep(rs) {
    rs.destroyed = true;
    rs.framePending = false;
    rs.press.timing = false;
  }

  // ---------------------------------------------------------------- transitions: pointer, keyboard, focus

  /**
   * pressDown(rs, {entity, pointerType, x, y}, quick: boolean): a pointer down, on a palace (entity)
   * or elsewhere (null). 'start' when a touch on a palace starts the long-press timer (quick taiji
   * only), else 'stop': a timer still running ends. The held mark is cleared either way.
   */
  function pressDown(rs, { entity, pointerType, x, y }, quick) {
    const press = rs.press;
    press.held = false;
    press.pointerType = pointerType || '';
    press.timing = !!quick && pointerType === 'touch' && entity != null;
    if (press.timing) Object.assign(press, { entity, x, y });
    else press.entity = null;
    return press.timing ? 'start' : 'stop';
  }

  /** pressMove(rs, {x, y}): 'stop' when a timed press moves more than 10 px from where it began, else null. */
  function pressMove(rs, { x, y }) {
    const press = rs.press;
    if (!press.timing || Math.hypot(x - press.x, y - press.y) <= LONG_PRESS_SLOP_PX) return null;
    press.timing = false;
    return 'stop';
  }

  /** pressEnd(rs): pointer up or cancel: 'stop', the timer ends. */
  function pressEnd(rs) {
    rs.press.timing = false;
    return 'stop';
  }

  /**
   * longPress(rs): the long-press timer fired. The press is held, so its click is swallowed; with
   * 三方四正 on it holds the palace's outline (null: no action), else it returns the taiji action.
   */
  function longPress(rs) {
    const press = rs.press;
    press.timing = false;
    if (rs.destroyed) return null;
    press.held = true;
    if (rs.state && rs.state.sanfang) {
      rs.sanfang.held = press.entity;
      return null;
    }
    return { type: 'taiji', entity: press.entity };
  }

  /**
   * clickStep(rs, {entity, pointerType, detail, finePointer}, quick: boolean): a click on a palace
   * (entity; null elsewhere: nothing happens). 'swallow' for the click that ends a long press (the
   * mark is cleared); else the action to send: taiji while picking, or on the second click of a
   * mouse double click with quick taiji on a fine pointer with hover; source otherwise.
   */
  function clickStep(rs, { entity, pointerType, detail, finePointer }, quick) {
    if (entity == null) return null;
    if (rs.press.held) {
      rs.press.held = false;
      return 'swallow';
    }
    if (rs.state && rs.state.taijiPicking) return { type: 'taiji', entity };
    const touch = pointerType === 'touch' || rs.press.pointerType === 'touch';
    if (quick && finePointer && !touch && detail >= 2) return { type: 'taiji', entity };
    return { type: 'source', entity };
  }

  /**
   * sanfangTarget(rs): the palace outlined with its 三方四正 — under the pointer, else with the
   * focus, else held; null while the outline is off.
   */
  function sanfangTarget(rs) {
    if (!rs.state || !rs.state.sanfang) return null;
    const { pointer, focus, held } = rs.sanfang;
    if (pointer != null) return pointer;
    return focus != null ? focus : held;
  }

  function followSanfang(rs, field, entity) {
    const before = sanfangTarget(rs);
    rs.sanfang[field] = entity;
    return sanfangTarget(rs) !== before;
  }

  /**
   * hover(rs, {entity, pointerType}): the pointer over a palace (entity) or off them (null); touch
   * pointers are ignored. True when the outline moves.
   */
  function hover(rs, { entity, pointerType }) {
    if (pointerType === 'touch') return false;
    return followSanfang(rs, 'pointer', entity);
  }

  /**
   * focusIn(rs, {entity, onTrigger}): the focus came to a palace's trigger: the tab stop moves there
   * and the outline may follow (true); false for any other element.
   */
  function focusIn(rs, { entity, onTrigger }) {
    if (entity == null || !onTrigger) return false;
    rs.tabStop = entity;
    followSanfang(rs, 'focus', entity);
    return true;
  }

  /** focusOut(rs, {leftStage}): the focus left the board (true when the outline moves); a move inside it changes nothing. */
  function focusOut(rs, { leftStage }) {
    return leftStage ? followSanfang(rs, 'focus', null) : false;
  }

  /**
   * keyMove(rs, {entity, key, modified, onTrigger, hasBoard}): an arrow key on a palace's trigger,
   * without modifier keys, on a painted board: the palace the focus moves to, which takes the tab
   * stop; null when the key moves nothing.
   */
  function keyMove(rs, { entity, key, modified, onTrigger, hasBoard }) {
    if (modified || !onTrigger || entity == null || !hasBoard) return null;
    const next = neighbourPalace(entity, key);
    if (next == null) return null;
    rs.tabStop = next;
    return next;
  }

  // ---------------------------------------------------------------- transitions: fitting and overlays

  // A palace keeps what its footers were fitted to, by the footer's key: the plan the fitting
  // measured and, once the crowding rule needed them, the caption boxes. A period visited again
  // takes them from here instead of reading the page: the boxes follow from the same markup.
  const FOOTER_MEMO_SIZE = 48;
  const FOOTER_KEPT = Object.freeze({ plan: null, release: false, measure: false });

  /** boardFitKey(phone, width, height, allStars): what every palace's star fitting depends on of the board. */
  function boardFitKey(phone, width, height, allStars) {
    return `${phone ? 'phone' : 'desktop'}:${width}x${height}:${allStars ? 'all' : 'core'}`;
  }

  /**
   * fittingOf(fitting, index): the palace's fitting entry, made on first use: stars and
   * surroundings (the keys its stars were fitted to, and its footer and band around them), layout
   * and dense (what the star fitting measured and decided), range (the footer key its footer was
   * fitted to), released (the key it was last freed of its sizes for), footers (the memo).
   */
  function fittingOf(fitting, index) {
    if (!fitting.palaces.has(index)) fitting.palaces.set(index, { footers: new Map() });
    return fitting.palaces.get(index);
  }

  /** What a palace's footer and band were last written with: their boxes follow from it. */
  function surroundingsKey(written) {
    return `${written.footer.join('')}|${written.roles.join('')}|${written.band.join('')}`;
  }

  /** footerKey(board, selfCount, written): what a palace's footer fitting depends on. */
  function footerKey(board, selfCount, written) {
    return `${board}|${selfCount}|${surroundingsKey(written)}`;
  }

  /** starsKey(board, selfCount, layout): what a palace's star fitting depends on. */
  function starsKey(board, selfCount, layout) {
    return `${board}|${selfCount}|${layout}`;
  }

  /**
   * footerFitStep(entry, key, measure: boolean): {plan, release, measure} — what the footer fitting
   * does with a palace whose footer key is `key`: nothing when fitted to it; the remembered plan when
   * fitted to it before (taken at once); else its old sizes are released (once per key) and it is
   * measured when `measure` is set.
   */
  function footerFitStep(entry, key, measure) {
    if (entry.range === key) return FOOTER_KEPT;
    const known = entry.footers.get(key);
    if (known) {
      entry.range = key;
      return { plan: known.plan, release: false, measure: false };
    }
    const release = entry.released !== key;
    entry.released = key;
    return { plan: null, release, measure: !!measure };
  }

  /** footerFitted(entry, key, plan): the measured plan is remembered; the memo keeps the latest 48 keys. */
  function footerFitted(entry, key, plan) {
    entry.range = key;
    entry.released = null;
    entry.footers.set(key, { plan });
    if (entry.footers.size > FOOTER_MEMO_SIZE) entry.footers.delete(entry.footers.keys().next().value);
  }

  /**
   * starFitStep(entry, refitKey: key | null, surroundings: key): 'refit' when refitKey is given (the
   * stars are packed anew for it: content or board changed), 'recheck' (a kept layout whose footer
   * or band changed: the crowding decision is taken again, see keepsFitting) or 'keep'.
   */
  function starFitStep(entry, refitKey, surroundings) {
    if (refitKey != null) {
      entry.stars = refitKey;
      entry.surroundings = surroundings;
      return 'refit';
    }
    if (entry.layout && entry.surroundings !== surroundings) return 'recheck';
    entry.surroundings = surroundings;
    return 'keep';
  }

  /**
   * keepsFitting(entry, surroundings, rule, around, moved): after a recheck, whether the palace keeps
   * its fitting: its crowding decision, taken again on its kept rows and the new footer top and
   * captions (around), stays the same, and nothing moved that its packing avoids (moved: spirits).
   */
  function keepsFitting(entry, surroundings, rule, around, moved) {
    entry.surroundings = surroundings;
    return !moved && crowded(rule, { ...entry.layout, ...around }) === entry.dense;
  }

  /**
   * overlayStep(rs, keys: {relation, flying, combine}, have: {drawing, combine, combineGroup}): which
   * overlays are drawn again — each whose key changed since its last drawing (the stem combinations
   * also when their group is missing); the flying curves alone only when the relation lines are not
   * redrawn as a whole. The keys are taken as drawn.
   */
  function overlayStep(rs, keys, have) {
    const relation = !!have.drawing && keys.relation !== rs.drawn.relation;
    const step = {
      relation,
      combine: !!have.combine && (keys.combine !== rs.drawn.combine || !have.combineGroup),
      flying: !relation && !!have.drawing && keys.flying !== rs.drawn.flying,
    };
    Object.assign(rs.drawn, keys);
    return step;
  }

  /** letterStylesFor(rs, key): the known letter styles for this theme, layout and width; another key starts afresh. */
  function letterStylesFor(rs, key) {
    if (rs.letterStyles.key !== key) rs.letterStyles = { key, known: new Map() };
    return rs.letterStyles;
  }

  // ---------------------------------------------------------------- patches

  /** Writes an attribute only when it changes: an equal write can still make the browser restyle. */
  function setAttributeValue(element, name, value) {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
  }

  /** Removes an inline style; an element left with none loses the attribute, as its markup has none. */
  function removeStyleProperty(element, property) {
    element.style.removeProperty(property);
    if (!element.style.length && element.hasAttribute('style')) element.removeAttribute('style');
  }

  /** Writes an inline style only when it changes: an equal write still makes the browser lay out again. */
  function setStyleProperty(element, property, value) {
    if (element.style.getPropertyValue(property) !== value) element.style.setProperty(property, value);
  }

  /**
   * boardNodes(grid, model): per palace the nodes patches and the fitting reach, found once after a
   * rebuild; null when the grid lacks one.
   */
  /** The star rows of a palace by id, with the boxes patches rewrite. */
  function starRows(article) {
    const rows = new Map();
    article.querySelectorAll('.star-row').forEach((row) => {
      rows.set(row.id, { row, name: row.querySelector('.star-name'), badges: row.querySelector('.mutagen-markers') });
    });
    return rows;
  }

  function boardNodes(grid, model) {
    const nodes = new Map();
    grid.querySelectorAll(':scope > article.palace[data-entity]').forEach((article) => {
      nodes.set(Number(article.getAttribute('data-entity')), {
        article, rows: starRows(article), trigger: article.querySelector('.palace-flying-trigger'),
        slot: article.querySelector('.taiji-watermark-slot'), list: article.querySelector('.star-list'),
        band: article.querySelector('.year-role-row'), footer: article.querySelector('.palace-footer'),
        roles: article.querySelector('.period-roles'),
        flags: Array.from(article.querySelectorAll('.flag')),
        spirits: article.querySelector('.palace-spirits'),
      });
    });
    const complete = model.palaces.every((palace) => {
      const node = nodes.get(palace.branchIndex);
      return node && node.trigger && node.slot && node.list && node.band && node.footer && node.roles
        && Array.from(node.rows.values()).every((row) => row.name && row.badges);
    });
    return complete ? nodes : null;
  }

  function nodesConnected(nodes, grid) {
    return Array.from(nodes.values()).every((node) => node.article.parentNode === grid);
  }

  /** What the boxes a footer patch rewrites receive. */
  function footerParts(view) {
    return { caption: captionNodes(view.taiji), triggerLabel: view.triggerLabel, footer: footerNodes(view.footer),
      roles: rolesNodes(view.footer), band: bandNodes(view.band), captions: captionSpans(view.band), monthRole: view.monthRole,
      manyCaptions: crowdedBand(view.band) };
  }

  function starParts(star) {
    return { name: nameNodes(star), title: star.tint ? star.tint.title : '', badge: badgeNodes(star.badge) };
  }

  const listStars = (list) => list.anchored.concat(list.cluster);

  /** What each patched box last received, so an unchanged box is neither parsed nor relaid out. */
  function writtenParts(view) {
    const stars = new Map(listStars(view.list).map((star) => [star.id, starParts(star)]));
    return { ...footerParts(view), layout: layoutKey(view), stars, list: listNodes(view.list), listClasses: view.list.classes.join(' '),
      spirits: spiritNodes(view.spirits) };
  }

  function sameList(a, b) {
    return a.length === b.length && a.every((item, index) => item === b[index]);
  }

  /**
   * morph(current, next): makes a live node equal to a parsed one in place (its text, attributes
   * and children), false when the two are of different kinds. A changed text costs the browser
   * far less than a new node, which it must style, shape and lay out from nothing.
   */
  function morph(current, next) {
    if (current.nodeType !== next.nodeType || current.nodeName !== next.nodeName) return false;
    if (next.nodeType === 3) {
      if (current.data !== next.data) current.data = next.data;
      return true;
    }
    if (next.nodeType !== 1) return current.isEqualNode(next);
    current.getAttributeNames().forEach((name) => { if (!next.hasAttribute(name)) current.removeAttribute(name); });
    next.getAttributeNames().forEach((name) => setAttributeValue(current, name, next.getAttribute(name)));
    const children = Array.from(next.childNodes);
    const existing = Array.from(current.childNodes);
    // Children both lists have are made equal in place; a longer list adds its last ones, a shorter
    // one drops them (a band that gains its fourth caption keeps its first three nodes).
    children.forEach((child, index) => {
      if (index >= existing.length) current.appendChild(child);
      else if (!morph(existing[index], child)) current.replaceChild(child, existing[index]);
    });
    existing.slice(children.length).forEach((extra) => extra.remove());
    return true;
  }

  // The board's own markup: tags with quoted attributes, and text between them escaped by the
  // engine's escapeHtml, whose five references are read back here.
  const MARKUP_TOKEN = /<(\/?)([a-z]+)((?:\s+[a-z-]+="[^"]*")*)\s*>|([^<]+)/g;
  const MARKUP_ATTRIBUTE = /([a-z-]+)="([^"]*)"/g;
  const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };

  function unescapeHtml(text) {
    return text.replace(/&(?:amp|lt|gt|quot|#39);/g, (entity) => ENTITIES[entity]);
  }

  // Tokens of the markups patches met lately: what a patch writes is what the next one compares
  // against, and periods visited again write the same markups.
  const TOKEN_MEMO_SIZE = 2000;
  const tokenMemo = new Map();

  function markupTokens(markup) {
    const known = tokenMemo.get(markup);
    if (known) return known;
    const tokens = Array.from(String(markup).matchAll(MARKUP_TOKEN), (match) => {
      if (match[4] != null) return { text: unescapeHtml(match[4]) };
      if (match[1]) return { close: match[2] };
      return { open: match[2], attributes: Array.from(match[3].matchAll(MARKUP_ATTRIBUTE), ([, name, value]) => [name, unescapeHtml(value)]) };
    });
    tokenMemo.set(markup, tokens);
    if (tokenMemo.size > TOKEN_MEMO_SIZE) tokenMemo.delete(tokenMemo.keys().next().value);
    return tokens;
  }

  function sameShape(a, b) {
    if (('text' in a) !== ('text' in b) || a.open !== b.open || a.close !== b.close) return false;
    return !a.open || (a.attributes.length === b.attributes.length
      && a.attributes.every(([name], index) => name === b.attributes[index][0]));
  }

  /**
   * retext(node, before, next): when two markups of one node differ only in texts and attribute
   * values, writes just those into the live node, with no parsing and no new nodes; false (and
   * nothing written) when their shapes differ or the node does not have the shape of before.
   */
  function retext(node, before, next) {
    const old = markupTokens(before);
    const now = markupTokens(next);
    if (old.length !== now.length || !old.every((token, index) => sameShape(token, now[index]))) return false;
    const writes = [];
    let position = 0;
    const walk = (live) => {
      const was = old[position];
      const token = now[position];
      position += 1;
      if (!live) return false;
      if ('text' in token) {
        if (live.nodeType !== 3) return false;
        if (was.text !== token.text) writes.push(() => { live.data = token.text; });
        return true;
      }
      if (live.nodeType !== 1 || live.localName !== token.open) return false;
      token.attributes.forEach(([name, value], index) => {
        if (was.attributes[index][1] !== value) writes.push(() => live.setAttribute(name, value));
      });
      let child = live.firstChild;
      while (now[position] && !now[position].close) {
        if (!walk(child)) return false;
        child = child.nextSibling;
      }
      position += 1;
      return !child;
    };
    if (!walk(node) || position !== now.length) return false;
    writes.forEach((write) => write());
    return true;
  }

  /**
   * patchBoxes(updates: [{element, next: string[], before: string[]}]): each element's children
   * become its markup texts, one node per text. A child whose text changed keeps its node: its
   * new texts and attribute values are written into it, or, when its shape changed, it is parsed
   * (all such children in one go) and morphed into the node already there.
   */
  function patchBoxes(updates) {
    const work = [];
    updates.forEach(({ element, next, before }) => {
      if (sameList(next, before)) return;
      const current = Array.from(element.childNodes);
      if (current.length !== next.length || before.length !== next.length) {
        // Only the end changed (a caption added or taken away): the children before it stay.
        let kept = 0;
        while (kept < before.length && kept < next.length && before[kept] === next[kept]) kept += 1;
        if (before.length === current.length && kept === Math.min(before.length, next.length)) {
          current.slice(kept).forEach((child) => child.remove());
          if (next.length > kept) work.push({ element, append: true, markup: next.slice(kept).join('') });
        } else {
          work.push({ element, markup: next.join('') });
        }
        return;
      }
      next.forEach((markup, index) => {
        if (markup !== before[index] && !retext(current[index], before[index], markup)) {
          work.push({ element, node: current[index], markup });
        }
      });
    });
    if (!work.length) return;
    const template = work[0].element.ownerDocument.createElement('template');
    template.innerHTML = work.map((item) => `<div>${item.markup}</div>`).join('');
    const parsed = Array.from(template.content.children, (wrapper) => Array.from(wrapper.childNodes));
    work.forEach(({ element, node, append }, position) => {
      const nodes = parsed[position];
      if (append) element.append(...nodes);
      else if (!node) element.replaceChildren(...nodes);
      else if (nodes.length !== 1 || !morph(node, nodes[0])) node.replaceWith(...nodes);
    });
  }

  /** patchFlying(frame, nodes): re-marks the flying source and its targets in place. */
  function patchFlying(frame, nodes) {
    frame.model.palaces.forEach((palace) => {
      const index = palace.branchIndex;
      const node = nodes.get(index);
      const source = frame.flyingSource === index;
      node.article.classList.toggle('flying-source', source);
      setAttributeValue(node.trigger, 'aria-pressed', String(source));
      const stem = node.footer.querySelector('.stem-trigger');
      if (stem) stem.classList.toggle('active', source);
      visibleStars(frame, palace).forEach((star) => {
        const entry = node.rows.get(`star-${index}-${star.name}`);
        if (!entry) return;
        const flying = flyingRelation(frame, index, star.name);
        const color = flying ? frame.palette[flying.type] : null;
        entry.row.classList.toggle('flying-target', !!flying);
        if (color) {
          setStyleProperty(entry.row, '--flying-color', color);
          setStyleProperty(entry.row, '--flying-tint', flyingTint(color));
        } else {
          entry.row.style.removeProperty('--flying-color');
          entry.row.style.removeProperty('--flying-tint');
        }
      });
    });
  }

  function footerUpdates(view, node, written) {
    const next = footerParts(view);
    // Captions before and after: only the captions inside the band's box are rewritten.
    const context = next.captions && written.captions ? node.band.firstElementChild : null;
    const band = context ? { element: context, next: next.captions, before: written.captions }
      : { element: node.band, next: next.band, before: written.band };
    if (context && next.manyCaptions !== written.manyCaptions) context.classList.toggle('many', next.manyCaptions);
    const updates = [{ element: node.slot, next: next.caption, before: written.caption },
      { element: node.footer, next: next.footer, before: written.footer },
      { element: node.roles, next: next.roles, before: written.roles }, band];
    if (next.triggerLabel !== written.triggerLabel) node.trigger.setAttribute('aria-label', next.triggerLabel);
    if (!next.band.length !== !written.band.length) {
      if (next.band.length) node.band.removeAttribute('aria-hidden');
      else node.band.setAttribute('aria-hidden', 'true');
    }
    if (next.monthRole !== written.monthRole) node.article.classList.toggle('has-month-role', next.monthRole);
    if (next.manyCaptions !== written.manyCaptions) node.band.classList.toggle('many', next.manyCaptions);
    Object.assign(written, next);
    return updates;
  }

  /** patchFooters(views, nodes, parts): captions, footers and bands rewritten where they changed. */
  function patchFooters(views, nodes, parts) {
    patchBoxes(views.flatMap((view) => footerUpdates(view, nodes.get(view.index), parts.get(view.index))));
  }

  const sameRows = (view, written) => sameList(listStars(view.list).map((star) => star.id), Array.from(written.stars.keys()));

  /**
   * relistUpdates(view, node, written): a star list whose rows came or went (period stars) is
   * rewritten child by child; the fitting then lays it out anew, as its layout key changed.
   */
  function relistUpdates(view, node, written) {
    const classes = view.list.classes.join(' ');
    if (classes !== written.listClasses) node.list.className = classes;
    const next = listNodes(view.list);
    const update = { element: node.list, next, before: written.list };
    Object.assign(written, { list: next, listClasses: classes,
      stars: new Map(listStars(view.list).map((star) => [star.id, starParts(star)])) });
    return update;
  }

  /** patchSpirits(views, nodes, parts): the spirits box added, rewritten or removed where it changed. */
  function patchSpirits(views, nodes, parts) {
    const updates = [];
    views.forEach((view) => {
      const node = nodes.get(view.index);
      const written = parts.get(view.index);
      const next = spiritNodes(view.spirits);
      if (sameList(next, written.spirits)) return;
      if (!next.length) {
        node.spirits.remove();
        node.spirits = null;
      } else if (!node.spirits) {
        node.list.insertAdjacentHTML('afterend', spiritsMarkup(view.spirits));
        node.spirits = node.list.nextElementSibling;
      } else {
        updates.push({ element: node.spirits, next, before: written.spirits });
      }
      written.spirits = next;
    });
    patchBoxes(updates);
  }

  /**
   * patchMarkers(views, nodes, parts): a footer patch plus every visible star's badges and tinted
   * name; lists whose rows changed and spirits boxes are rewritten. False (nothing written) when a
   * palace lacks a box it needs.
   */
  function patchMarkers(views, nodes, parts) {
    const missing = views.some((view) => {
      const node = nodes.get(view.index);
      const written = parts.get(view.index);
      if (!node.list || (!!written.spirits.length !== !!node.spirits)) return true;
      return sameRows(view, written) && listStars(view.list).some((star) => !node.rows.has(star.id));
    });
    if (missing) return false;
    const relisted = [];
    patchBoxes(views.flatMap((view) => {
      const node = nodes.get(view.index);
      const written = parts.get(view.index);
      const updates = footerUpdates(view, node, written);
      written.layout = layoutKey(view);
      if (!sameRows(view, written)) {
        relisted.push(node);
        updates.push(relistUpdates(view, node, written));
        return updates;
      }
      listStars(view.list).forEach((star) => {
        const entry = node.rows.get(star.id);
        const before = written.stars.get(star.id);
        const next = starParts(star);
        updates.push({ element: entry.name, next: next.name, before: before.name },
          { element: entry.badges, next: next.badge, before: before.badge });
        if (next.title !== before.title) {
          if (next.title) entry.name.setAttribute('title', next.title);
          else entry.name.removeAttribute('title');
          entry.row.classList.toggle('has-ptags', !!star.tint);
          entry.row.classList.toggle('reserves-ptags', !!star.tint);
        }
        written.stars.set(star.id, next);
      });
      written.list = listNodes(view.list);
      return updates;
    }));
    relisted.forEach((node) => { node.rows = starRows(node.article); });
    patchSpirits(views, nodes, parts);
    return true;
  }

  // ---------------------------------------------------------------- board fitting

  function isPhoneLayout() {
    return !!(root.matchMedia && root.matchMedia('(max-width: 600px)').matches);
  }

  function boxOf(element) {
    return element.getBoundingClientRect();
  }

  function hasSize(rect) {
    return rect.width > 0 && rect.height > 0;
  }

  function pixels(value) {
    const number = parseFloat(value);
    return Number.isFinite(number) ? number : 0;
  }

  function periodRowsHeight(stage) {
    const siblings = stage.parentElement ? Array.from(stage.parentElement.children) : [];
    const board = siblings.find((element) => element !== stage && element.classList.contains('period-board'));
    if (!board) return 100;
    const rows = Array.from(board.querySelectorAll('.period-row')).slice(0, 2);
    let height = pixels(root.getComputedStyle(board).paddingTop);
    rows.forEach((row, position) => {
      height += boxOf(row).height;
      if (position === 1) height += 1 - pixels(root.getComputedStyle(row).borderBottomWidth);
    });
    return height;
  }

  /** windowRoom(stage, workArea): the box the window leaves the board below its top and above the rails. */
  function windowRoom(stage, workArea) {
    const stageTop = boxOf(stage).top + (root.scrollY || 0);
    const tools = workArea.querySelector('.tools-bar');
    const toolsHeight = tools ? boxOf(tools).height + pixels(root.getComputedStyle(tools).marginTop) : 0;
    const height = Math.max(320, root.innerHeight - stageTop - periodRowsHeight(stage) - toolsHeight - 16);
    const parent = workArea.parentElement || workArea;
    return { width: Math.min(900, parent.clientWidth), height };
  }

  /**
   * workAreaSizer(stage, workArea): {stageWidth, resize(width)}: the stage's width now, and resize,
   * which writes the work area's width and returns the stage width that follows from it (px, 0 for
   * a stage without width). It is reckoned, not measured, so that the write costs no layout of its
   * own: the stage fills the work area less a fixed inset. The fitting reads the real width in its
   * next layout and corrects a wrong reckoning.
   */
  function workAreaSizer(stage, workArea) {
    let stageWidth = stage.clientWidth;
    let written = pixels(root.getComputedStyle(workArea).width);
    return {
      stageWidth,
      resize(width) {
        setStyleProperty(workArea, 'width', `${width}px`);
        if (stageWidth) stageWidth = Math.round(stageWidth + width - written);
        written = width;
        return stageWidth;
      },
    };
  }

  /**
   * fitWorkArea(stage, workArea, room?: {width, height} [px]): sets the desktop work-area width and
   * returns the room: the window's, or a printed page's (the widest work area, the tallest stage),
   * which the board fills exactly, the work area's inset around the stage included; with it the
   * sizer and the stage width reckoned for the new work area.
   */
  function fitWorkArea(stage, workArea, room) {
    const sizer = workAreaSizer(stage, workArea);
    if (room) {
      const inset = workArea.offsetWidth - sizer.stageWidth;
      const stageWidth = sizer.resize(Math.floor(Math.min(room.width, room.height / DESKTOP_RATIO + inset)));
      return { ...room, sizer, stageWidth };
    }
    const { width, height } = windowRoom(stage, workArea);
    const fitted = Math.floor(Math.min(width, height / DESKTOP_RATIO));
    const stageWidth = sizer.resize(Math.max(fitted, Math.min(540, width)));
    return { width, height, sizer, stageWidth };
  }

  function resetStarList(list) {
    // Rows are placed only while their list is packed.
    if (list.classList.contains('packed-stars')) {
      list.querySelectorAll('.star-row').forEach((row) => {
        row.style.removeProperty('left');
        row.style.removeProperty('top');
      });
    }
    list.classList.remove('packed-stars', 'dense-fit', 'wide-stars');
    ['width', 'height', '--density-scale'].forEach((property) => removeStyleProperty(list, property));
  }

  function anchoredRows(list) {
    return Array.from(list.children).filter((child) => child.classList.contains('star-row'));
  }

  /** needsWideRow(list, allStars, tolerance): the cluster cannot sit beside the columns (reads only). */
  function needsWideRow(list, allStars, tolerance) {
    const listRight = boxOf(list).right;
    const overflow = anchoredRows(list).some((row) => boxOf(row).right > listRight + 0.5);
    const cluster = list.querySelector('.star-cluster');
    const names = cluster ? Array.from(cluster.querySelectorAll('.star-name')) : [];
    if (overflow || !names.length) return overflow;
    const minimum = allStars ? 22 : Math.max(...names.map((name) => boxOf(name).width));
    return boxOf(cluster).width < minimum - tolerance;
  }

  /**
   * dropTallCluster(list): the full catalogue is neither packed nor set dense, so a cluster squeezed
   * beside the columns into one name per line would run down into the period captions below the
   * body; it takes a row of its own under the columns when that ends the list higher. Taken afresh
   * whenever the band below may have changed.
   */
  function dropTallCluster(list) {
    list.classList.remove('wide-stars');
    if (needsWideRow(list, true, 0)) {
      list.classList.add('wide-stars');
      return;
    }
    const cluster = list.querySelector('.star-cluster');
    const body = list.parentElement;
    if (!cluster || !body || !(boxOf(cluster).bottom > boxOf(body).bottom + 0.5)) return;
    const flowing = boxOf(list).bottom;
    list.classList.add('wide-stars');
    if (!(boxOf(list).bottom < flowing - 0.5)) list.classList.remove('wide-stars');
  }

  function packingItems(list, topPalace) {
    const listBox = boxOf(list);
    return Array.from(list.querySelectorAll('.star-row')).map((row, index) => {
      const box = boxOf(row);
      const margin = pixels(root.getComputedStyle(row).marginRight);
      let direction = null;
      if (row.classList.contains('emitting-star')) direction = topPalace ? 'top' : 'bottom';
      return { index, row, anchored: row.parentElement === list, width: box.width + margin, contentWidth: box.width,
        height: box.height, direction, x: box.left - listBox.left, y: box.top - listBox.top };
    });
  }

  /**
   * flowBlocked(items, box): whether the flow layout puts a row on the box, or an emitting row above
   * it, so that any packing beats it.
   */
  function flowBlocked(items, box) {
    return items.some((item) => overlapsWithGap(item, box, 0) || routeBlocked(item, box));
  }

  /** attemptPacking(env, node, index): packs the rows when that is lower than the flow layout. */
  function attemptPacking(env, node, index) {
    writePacking(node, planPacking(env, node, index));
  }

  /**
   * planPacking(env, node, index): {usable, best} — the packing lower than the flow layout, or
   * null (best) when none is; reads the page only.
   */
  function planPacking(env, node, index) {
    const { list, footer } = node;
    const listBox = boxOf(list);
    const items = packingItems(list, SIDES[index] === 'top');
    const usable = boxOf(footer).right - listBox.left - (env.phone ? 4 : 8 * env.scale);
    const gap = env.phone ? 0.5 : 2 * env.scale;
    const relative = (element) => {
      const box = boxOf(element);
      return { x: box.left - listBox.left, y: box.top - listBox.top, width: box.width, height: box.height };
    };
    const obstacles = node.flags.map(relative);
    // The spirits sit in the body's corner, where the flow layout does not know of them.
    const spirits = node.spirits ? relative(node.spirits) : null;
    if (spirits) obstacles.push(spirits);
    const flowHeight = spirits && flowBlocked(items, spirits) ? Infinity : listBox.height;
    return { usable, best: bestPacking(items, usable, gap, obstacles, flowHeight) };
  }

  /** writePacking(node, plan): places the rows as planPacking planned them; nothing without a packing. */
  function writePacking({ list }, { usable, best }) {
    if (!best) return;
    list.classList.add('packed-stars');
    list.style.width = `${usable}px`;
    list.style.height = `${best.height}px`;
    best.placed.forEach((box) => {
      box.row.style.left = `${box.x}px`;
      box.row.style.top = `${box.y}px`;
    });
  }

  /** The list's rows relative to the palace, as the crowding rule reads them. */
  function measureRows(node) {
    const origin = boxOf(node.article);
    const relative = (box) => ({ left: box.left - origin.left, right: box.right - origin.left, top: box.top - origin.top,
      bottom: box.bottom - origin.top });
    return {
      listBottom: relative(boxOf(node.list)).bottom,
      rows: Array.from(node.list.querySelectorAll('.star-row')).map((row) => ({ ...relative(boxOf(row)),
        emitting: row.classList.contains('emitting-star') })),
    };
  }

  /** The footer top and the period captions relative to the palace. */
  function measureSurroundings(node) {
    const origin = boxOf(node.article);
    const captions = Array.from(node.article.querySelectorAll(CAPTION_SELECTOR))
      .map(boxOf).filter(hasSize)
      .map((box) => ({ left: box.left - origin.left, right: box.right - origin.left, top: box.top - origin.top }));
    return { footerTop: boxOf(node.footer).top - origin.top, captions };
  }

  function crowdRule(env, index) {
    return { side: SIDES[index], selfCount: centrifugalCount(env.entries, index), phone: env.phone, scale: env.scale };
  }

  function applyPhoneDensity(env, node) {
    const rows = anchoredRows(node.list);
    if (env.stageWidth < 350 || rows.length < 5) return;
    const scale = densityScale({
      available: boxOf(node.footer).right - boxOf(node.list).left - 4,
      margins: rows.reduce((sum, row) => sum + pixels(root.getComputedStyle(row).marginRight), 0),
      widths: rows.reduce((sum, row) => sum + boxOf(row).width, 0),
      count: rows.length,
    });
    if (scale != null) node.list.style.setProperty('--density-scale', String(scale));
  }

  /**
   * fitPalacesStars(env, palaces: [{node, index}]): the full star fitting of these palaces (packing,
   * then the dense typography where still crowded); returns, in their order, what the fitting cache
   * keeps of each. Palaces never move each other's boxes, so every palace is planned before any is
   * packed and every packed one measured before any turns dense: the layouts do not grow with the
   * number of palaces packed.
   */
  function fitPalacesStars(env, palaces) {
    const plans = palaces.map(({ node, index }) => planPacking(env, node, index));
    palaces.forEach(({ node }, position) => writePacking(node, plans[position]));
    const fitted = palaces.map(({ node, index }) => {
      const layout = measureRows(node);
      return { layout, dense: crowded(crowdRule(env, index), { ...layout, ...measureSurroundings(node) }) };
    });
    palaces.forEach(({ node, index }, position) => {
      if (!fitted[position].dense) return;
      resetStarList(node.list);
      node.list.classList.add('dense-fit');
      if (env.phone) applyPhoneDensity(env, node);
      if (needsWideRow(node.list, false, 0.25)) node.list.classList.add('wide-stars');
      attemptPacking(env, node, index);
    });
    return fitted;
  }

  function fitEntry(env, index) {
    return fittingOf(env.cache, index);
  }

  function rangeKey(env, index) {
    return footerKey(env.cache.board, centrifugalCount(env.entries, index), env.parts.get(index));
  }

  function starsKeyOf(env, index, board) {
    return starsKey(board, centrifugalCount(env.entries, index), env.parts.get(index).layout);
  }

  /** The age range and stamp of a palace: the boxes the footer fitting sizes. */
  function footerBoxes(node) {
    return { range: node.footer.querySelector('.decade-range'), stamp: node.band.querySelector('.period-stamp') };
  }

  /** Removes the inline sizes an earlier fitting gave a palace's age range and stamp. */
  function releaseFooter(node) {
    const { range, stamp } = footerBoxes(node);
    // A kept stamp's left stays until it is known to change: it moves no box the fitting reads.
    if (range) removeStyleProperty(range, 'font-size');
    if (stamp) removeStyleProperty(stamp, 'font-size');
  }

  function setOrRemove(element, property, value) {
    if (value == null) removeStyleProperty(element, property);
    else setStyleProperty(element, property, value);
  }

  function writeFooterPlan({ range, stamp, stampFit: fit, rangeSize }) {
    if (stamp && fit) {
      setOrRemove(stamp, 'left', fit.left == null ? null : `${fit.left}px`);
      setOrRemove(stamp, 'font-size', fit.fontSize == null ? null : `${fit.fontSize}px`);
    }
    if (range) setOrRemove(range, 'font-size', rangeSize == null ? null : `${rangeSize}px`);
  }

  /** What the footer fitting reads of one palace, and only when a rule needs it. */
  function measureFooter(env, node, index, range, stamp) {
    const plan = { stampFit: null, rangeSize: null };
    if (stamp) {
      plan.stampFit = stampFit({
        phone: env.phone, side: SIDES[index], selfCount: centrifugalCount(env.entries, index), stageWidth: env.stageWidth,
        clientWidth: node.article.clientWidth, contentWidth: stamp.scrollWidth,
        get fontSize() { return pixels(root.getComputedStyle(stamp).fontSize); },
        get seals() { return node.flags.map(boxOf); },
        get stamp() { return boxOf(stamp); },
        get palace() { return boxOf(node.article); },
        get bandLeft() { return boxOf(node.band).left; },
      });
    }
    if (range && range.textContent && range.getClientRects().length && range.parentElement) {
      plan.rangeSize = shrunkSize({ room: range.parentElement.clientWidth, contentWidth: range.scrollWidth,
        get fontSize() { return pixels(root.getComputedStyle(range).fontSize); } }, 8);
    }
    return plan;
  }

  /**
   * fitFooterRanges(env): shrinks age stamps and ranges that overflow their room, where they
   * changed. A footer fitted before gets its sizes at once; the others are freed of their old
   * sizes, and measured only when `measure` is set. Called before the board is measured too, so
   * that the one layout measuring needs sees every footer as it will be.
   */
  function fitFooterRanges(env, measure) {
    const todo = [];
    env.nodes.forEach((node, index) => {
      const fit = fitEntry(env, index);
      const key = rangeKey(env, index);
      const step = footerFitStep(fit, key, measure);
      if (step.plan) {
        writeFooterPlan({ ...footerBoxes(node), ...step.plan });
        return;
      }
      if (step.release) releaseFooter(node);
      if (step.measure) todo.push({ node, index, fit, key, ...footerBoxes(node) });
    });
    // All reads first, then all writes: palaces never change each other's boxes.
    const plans = todo.map(({ node, index, fit, key, range, stamp }) => {
      const plan = measureFooter(env, node, index, range, stamp);
      footerFitted(fit, key, plan);
      return { range, stamp, ...plan };
    });
    plans.forEach(writeFooterPlan);
  }

  /** The footer top and captions of a palace whose footer was fitted to `key`, read once per key. */
  function surroundingsOf(env, node, index) {
    const known = fitEntry(env, index).footers.get(rangeKey(env, index));
    if (!known) return measureSurroundings(node);
    if (!known.around) known.around = measureSurroundings(node);
    return known.around;
  }

  /**
   * fitStarLayout(env, refit: Set of branch indices): packs and sets dense the palaces to refit; for
   * the others the crowding decision is taken again from their kept layout when their footer or
   * band changed, and only a palace whose decision flips is fitted anew.
   */
  function fitStarLayout(env, refit) {
    const recheck = [];
    const packing = [];
    env.nodes.forEach((node, index) => {
      const fit = fitEntry(env, index);
      const surroundings = surroundingsKey(env.parts.get(index));
      const bandChanged = fit.surroundings !== surroundings;
      const step = starFitStep(fit, refit.has(index) ? starsKeyOf(env, index, env.cache.board) : null, surroundings);
      if (step === 'refit') {
        // The full catalogue keeps its natural flow; a single row has nothing to pack.
        const packs = !env.allStars && node.list.querySelectorAll('.star-row').length >= 2;
        if (env.allStars) dropTallCluster(node.list);
        if (packs) packing.push({ node, index, fit });
        else Object.assign(fit, { layout: null, dense: false });
      } else if (env.allStars && bandChanged) {
        dropTallCluster(node.list);
      } else if (step === 'recheck') {
        // The spirits stand on the band and move with it: their palace is packed anew.
        recheck.push({ node, index, fit, surroundings, moved: !!node.spirits });
      }
    });
    const measured = recheck.map((item) => ({ ...item, around: surroundingsOf(env, item.node, item.index) }));
    const flipped = measured.filter(({ index, fit, surroundings, around, moved }) => !keepsFitting(fit, surroundings,
      crowdRule(env, index), around, moved));
    flipped.forEach(({ node }) => resetStarList(node.list));
    const wide = flipped.map(({ node }) => needsWideRow(node.list, false, 0));
    flipped.forEach(({ node }, position) => { if (wide[position]) node.list.classList.add('wide-stars'); });
    const palaces = packing.concat(flipped);
    fitPalacesStars(env, palaces).forEach((result, position) => Object.assign(palaces[position].fit, result));
  }

  /**
   * fitBoard(env): boolean — sizes the work area and the board, then resolves crowding in every
   * palace whose content or size changed since the last fitting (env.cache keeps what each palace
   * last got); false when the stage has no width.
   */
  function fitBoard(env) {
    const { stage, cache } = env;
    const workArea = stage.closest('.workspace');
    const stale = (index, board) => fitEntry(env, index).stars !== starsKeyOf(env, index, board);
    // Palaces contain their content, so resetting changed lists and footers before the first
    // measurement lets one layout serve the work area and the first pass.
    env.nodes.forEach((node, index) => { if (stale(index, cache.board)) resetStarList(node.list); });
    fitFooterRanges(env, false);
    let available = null;
    if (workArea && env.phone) removeStyleProperty(workArea, 'width');
    else if (workArea) available = fitWorkArea(stage, workArea, env.room);
    const ratio = env.phone ? PHONE_RATIO : DESKTOP_RATIO;
    let width = available ? available.stageWidth : stage.clientWidth;
    for (let pass = 0; pass < FITTING_PASSES; pass += 1) {
      if (!width) return false;
      let refit = prepareBoard(env, width, ratio, stale);
      // The wide check's layout tells the stage's real width: a wrong reckoning is laid out again.
      const seen = stage.clientWidth;
      if (seen !== width) {
        width = seen;
        if (!width) return false;
        refit = prepareBoard(env, width, ratio, stale);
      }
      const height = Math.round(width * ratio * 100) / 100;
      const lists = Array.from(refit, (index) => env.nodes.get(index).list);
      const wide = lists.map((list) => needsWideRow(list, env.allStars, 0));
      lists.forEach((list, position) => { if (wide[position]) list.classList.add('wide-stars'); });
      setStyleProperty(stage, 'height', `${height}px`);
      fitFooterRanges(env, true);
      fitStarLayout(env, refit);
      if (env.phone || !available || !(height > available.height + 1) || pass === FITTING_PASSES - 1) return true;
      const next = Math.max(Math.min(540, available.width), Math.floor(width * available.height / height) - 2);
      if (!(next <= width - 1)) return true;
      width = available.sizer.resize(next);
    }
    return true;
  }

  /**
   * prepareBoard(env, width: px, ratio, stale(index, board key)): writes what the stage's width
   * decides (classes, chart unit, the fitting key) and resets the star lists of the palaces to
   * refit; returns their indices. Nothing is read from the page.
   */
  function prepareBoard(env, width, ratio, stale) {
    const { stage, cache } = env;
    env.stageWidth = width;
    cache.width = width;
    env.scale = env.phone ? 1 : width / DESIGN_WIDTH;
    stage.classList.toggle('screen-fit', !env.phone);
    stage.classList.toggle('taiji-active', env.taijiActive);
    setStyleProperty(stage, '--chart-unit', `${width / DESIGN_WIDTH}px`);
    STAGE_SIZE_PROPERTIES.forEach((property) => stage.style.removeProperty(property));
    const height = Math.round(width * ratio * 100) / 100;
    cache.board = boardFitKey(env.phone, width, height, env.allStars);
    const refit = new Set(Array.from(env.nodes.keys()).filter((index) => stale(index, cache.board)));
    refit.forEach((index) => resetStarList(env.nodes.get(index).list));
    return refit;
  }
  // ---------------------------------------------------------------- relation layer

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const DART_PATH = 'M 1.3 1.4 Q .25 .9 .7 2.1 L 2.8 5 L .7 7.9 Q .25 9.1 1.3 8.6 L 8.2 5.7 Q 9.4 5 8.2 4.3 Z';
  // Letters drawn as fixed strokes in a 16 × 16 box, so weight and centring do not depend on fonts.
  const LETTER_OUTLINES = Object.freeze({
    A: 'M2.5 14 8 2 13.5 14M4.6 9.5h6.8',
    B: 'M3.5 2v12h4.8c6 0 6-6 0-6H3.5m0-6h4.4c5.4 0 5.4 6 0 6',
    C: 'M12.8 3.6C7.8-1.1 2.5 3 2.5 8s5.3 9.1 10.3 4.4',
    D: 'M3.5 2v12h3.6c8.5 0 8.5-12 0-12Z',
  });

  function clamp(value, low, high) {
    return Math.min(high, Math.max(low, value));
  }

  function round2(value) {
    return String(Math.round(value * 100) / 100);
  }

  /** stageFrame(stage): the stage's page box and transform scale; boxes below are in its own pixels. */
  function stageFrame(stage) {
    const rect = boxOf(stage);
    const scale = rect.width && stage.offsetWidth ? rect.width / stage.offsetWidth : 1;
    const box = (element) => {
      const r = boxOf(element);
      const left = (r.left - rect.left) / scale;
      const top = (r.top - rect.top) / scale;
      const width = r.width / scale;
      const height = r.height / scale;
      return { left, top, width, height, right: left + width, bottom: top + height, cx: left + width / 2, cy: top + height / 2 };
    };
    return { width: rect.width / scale, height: rect.height / scale, box };
  }

  function pathPoints(d) {
    const numbers = (String(d).match(/-?\d*\.?\d+(?:e[-+]?\d+)?/gi) || []).map(Number);
    const points = [];
    for (let i = 0; i + 1 < numbers.length; i += 2) points.push({ x: numbers[i], y: numbers[i + 1] });
    return points;
  }

  function replaceLastPoint(d, point) {
    return String(d).replace(/(-?\d*\.?\d+(?:e[-+]?\d+)?)([\s,]+)(-?\d*\.?\d+(?:e[-+]?\d+)?)\s*$/i,
      `${round2(point.x)} ${round2(point.y)}`);
  }

  /** svgElement(name, attributes, children?): one SVG node; the only way this file makes nodes. */
  function svgElement(name, attributes, children = []) {
    const element = root.document.createElementNS(SVG_NS, name);
    Object.keys(attributes).forEach((key) => element.setAttribute(key, String(attributes[key])));
    children.forEach((child) => element.appendChild(child));
    return element;
  }

  function crossingMaskId(layer) {
    return layer.id ? `${layer.id}-stem-crossings` : 'chart-relations';
  }

  function groupTarget(group, byId) {
    const relation = byId.get(group.getAttribute('data-relation-id'));
    return relation ? relation.target : Number(group.getAttribute('data-target-entity'));
  }

  /**
   * measureLayer(stage, layer, relations, phone): the board's boxes the refinement needs, all read
   * before anything is written, so the writes that follow force no layout. The layer may still be
   * detached: nothing of it is measured.
   */
  function measureLayer(stage, layer, relations, phone) {
    const frame = stageFrame(stage);
    const byId = new Map(relations.map((relation) => [relation.id, relation]));
    const palaces = new Map();
    const palaceOf = (index) => {
      if (!palaces.has(index)) {
        const article = stage.querySelector(`#palace-${index}`);
        const list = article && article.querySelector('.star-list');
        palaces.set(index, article ? { box: frame.box(article), listBottom: list ? frame.box(list).bottom : null } : null);
      }
      return palaces.get(index);
    };
    const selfLines = Array.from(layer.querySelectorAll('g.relation-group[data-highlight-kind="centrifugal"]')).map((group) => {
      const target = groupTarget(group, byId);
      return { group, target, path: group.querySelector('.relation-path'), text: group.querySelector('text.relation-code'),
        palace: palaceOf(target) };
    });
    const badge = stage.querySelector('.palace-grid .mutagen-marker');
    const glyphs = Array.from(stage.querySelectorAll('.palace-grid .stem-text, .palace-grid .branch-text')).map(frame.box);
    const design = Math.min(1, frame.width / DESIGN_WIDTH);
    return { stage, layer, frame, phone, design, selfLines, glyphs, badgeWidth: badge ? frame.box(badge).width : null,
      letterTexts: Array.from(layer.querySelectorAll('text.relation-code')),
      unit: (phonePx, desktopUnits) => (phone ? phonePx : desktopUnits * design) };
  }

  /**
   * readLetterStyles(ctx, styleOf): the letters' texts with the styles they compute to; styleOf(element)
   * gives {fontSize, stroke, textAnchor, dominantBaseline, fill} as the page computes them.
   */
  function readLetterStyles(ctx, styleOf) {
    ctx.texts = ctx.letterTexts.map((text) => {
      const style = styleOf(text);
      return { text, letters: letterParts(text, styleOf), fontSize: pixels(style.fontSize), stroke: style.stroke,
        anchor: style.textAnchor, baseline: style.dominantBaseline };
    });
    ctx.letterSize = (ctx.texts.length && ctx.texts[0].fontSize) || (ctx.phone ? 10.5 : 15 * ctx.design);
    ctx.badgeSize = ctx.badgeWidth == null ? 1.4 * ctx.letterSize : ctx.badgeWidth;
  }

  /** routeSideLines(ctx): bends the side palaces' centrifugal lines below their star list, one lane each. */
  function routeSideLines(ctx) {
    const lanes = new Map();
    ctx.selfLines.forEach(({ path, target, palace }) => {
      const points = path ? pathPoints(path.getAttribute('d')) : [];
      if (points.length !== 3 || !palace || palace.listBottom == null) return;
      const lane = lanes.get(target) || 0;
      lanes.set(target, lane + 1);
      const [start, , end] = points;
      const bendY = palace.listBottom + ctx.unit(13, 18) + lane * ctx.unit(13, 16);
      const r = Math.min(ctx.unit(4, 10), Math.abs(bendY - start.y) / 2, Math.abs(end.x - start.x) / 2);
      const across = Math.sign(end.x - start.x) || 1;
      path.setAttribute('d', `M${round2(start.x)} ${round2(start.y)} L${round2(start.x)} ${round2(bendY - r)}`
        + ` Q${round2(start.x)} ${round2(bendY)} ${round2(start.x + across * r)} ${round2(bendY)}`
        + ` L${round2(end.x)} ${round2(bendY)}`);
    });
  }

  function moveGroupedLetters(ctx) {
    const distance = ctx.phone ? 2 : Math.max(12, 32 * ctx.design);
    ctx.layer.querySelectorAll('text.relation-code-compound').forEach((text) => {
      const x = pixels(text.getAttribute('x'));
      const y = pixels(text.getAttribute('y'));
      const dx = ctx.frame.width / 2 - x;
      const dy = ctx.frame.height / 2 - y;
      const length = Math.hypot(dx, dy) || 1;
      text.setAttribute('x', round2(x + dx / length * distance));
      text.setAttribute('y', round2(y + dy / length * distance));
    });
  }

  function shapeArrowheads(ctx) {
    const size = ctx.phone ? clamp(ctx.frame.width / 48, 7, 9) : clamp(ctx.frame.width / 63, 11, 18);
    ctx.layer.querySelectorAll('marker').forEach((marker) => {
      const shape = marker.querySelector('path');
      const fill = shape ? shape.getAttribute('fill') : null;
      Object.entries({ markerUnits: 'userSpaceOnUse', viewBox: '0 0 10 10', refX: 9.4, refY: 5, orient: 'auto',
        markerWidth: round2(size), markerHeight: round2(size) }).forEach(([key, value]) => marker.setAttribute(key, value));
      marker.replaceChildren(svgElement('path', { d: DART_PATH, fill: fill || 'currentColor' }));
    });
  }

  /** placeSelfEnds(ctx): stops each centrifugal arrow in the gap around its palace, letter beside it. */
  function placeSelfEnds(ctx) {
    const gap = ctx.phone ? 3 : 8;
    const half = ctx.badgeSize / 2;
    ctx.selfLines.forEach(({ path, text, palace }) => {
      const points = path ? pathPoints(path.getAttribute('d')) : [];
      if (!palace || points.length < 2) return;
      const { box } = palace;
      const last = points[points.length - 1];
      // Distances relative to the palace's half sizes: on a wide palace a raw comparison would send
      // the straight-up line of a star near a top palace's corner out sideways.
      const across = Math.abs(last.x - box.cx) / (box.width / 2 || 1);
      const along = Math.abs(last.y - box.cy) / (box.height / 2 || 1);
      let end;
      let letter;
      if (across >= along) {
        const outward = last.x < box.cx ? -1 : 1;
        end = { x: outward < 0 ? box.left - gap : box.right + gap, y: clamp(last.y, box.top + half, box.bottom - half) };
        letter = { x: end.x + outward * (half + 2), y: end.y };
      } else {
        const outward = last.y < box.cy ? -1 : 1;
        end = { x: clamp(last.x, box.left + half, box.right - half), y: outward < 0 ? box.top - gap : box.bottom + gap };
        letter = { x: end.x, y: end.y + outward * (half + 2) };
      }
      path.setAttribute('d', replaceLastPoint(path.getAttribute('d'), end));
      if (!text) return;
      text.setAttribute('x', round2(letter.x));
      text.setAttribute('y', round2(letter.y));
      text.setAttribute('text-anchor', 'middle');
      text.setAttribute('dominant-baseline', 'central');
    });
  }

  /** maskStemCrossings(ctx): lines turn translucent where they cross stem and branch characters. */
  function maskStemCrossings(ctx) {
    const id = crossingMaskId(ctx.layer);
    const { width, height } = ctx.frame;
    const area = { x: -20, y: -20, width: width + 40, height: height + 40 };
    const pad = ctx.phone ? 1 : width / DESIGN_WIDTH;
    const glyphs = ctx.glyphs.map((box) => svgElement('rect', { x: round2(box.left - pad), y: round2(box.top - pad),
      width: round2(box.width + 2 * pad), height: round2(box.height + 2 * pad), fill: '#737373' }));
    const mask = svgElement('mask', { id, maskUnits: 'userSpaceOnUse', maskContentUnits: 'userSpaceOnUse', ...area },
      [svgElement('rect', { ...area, fill: '#fff' })].concat(glyphs));
    let defs = ctx.layer.querySelector('defs');
    if (!defs) defs = ctx.layer.insertBefore(svgElement('defs', {}), ctx.layer.firstChild);
    defs.appendChild(mask);
    ctx.layer.querySelectorAll('.relation-path').forEach((path) => path.setAttribute('mask', `url(#${id})`));
  }

  function letterParts(text, styleOf) {
    const spans = Array.from(text.querySelectorAll('tspan'));
    const parts = spans.length ? spans : [text];
    return parts.flatMap((part) => {
      const { fill } = styleOf(part);
      return Array.from(part.textContent || '').filter((code) => LETTER_OUTLINES[code]).map((code) => ({ code, fill }));
    });
  }

  /** outlineLetters(ctx): replaces every transformation letter by its fixed outline. */
  function outlineLetters(ctx) {
    const size = ctx.letterSize;
    ctx.texts.forEach(({ text, letters, stroke, anchor: styleAnchor, baseline: styleBaseline }) => {
      if (!letters.length) return;
      const advance = 0.94 * size;
      const total = size + (letters.length - 1) * advance;
      const anchor = text.getAttribute('text-anchor') || styleAnchor;
      const baseline = text.getAttribute('dominant-baseline') || styleBaseline;
      let left = pixels(text.getAttribute('x'));
      if (anchor === 'end') left -= total;
      else if (anchor === 'middle') left -= total / 2;
      const y = pixels(text.getAttribute('y'));
      let top = y - 0.84 * size;
      if (baseline === 'central') top = y - size / 2;
      else if (baseline === 'hanging') top = y - 0.06 * size;
      const halo = stroke && stroke !== 'none' ? stroke : 'none';
      const outline = (code) => ({ d: LETTER_OUTLINES[code], fill: 'none', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' });
      const group = svgElement('g', { class: 'relation-glyphs', 'aria-hidden': 'true' }, letters.map((letter, position) =>
        svgElement('svg', { class: 'relation-letter', 'data-code': letter.code, viewBox: '0 0 16 16',
          x: round2(left + position * advance), y: round2(top), width: round2(size), height: round2(size), overflow: 'visible' }, [
          svgElement('path', { ...outline(letter.code), stroke: halo, 'stroke-width': 5 }),
          svgElement('path', { ...outline(letter.code), stroke: letter.fill, 'stroke-width': 2.6 }),
        ])));
      text.setAttribute('opacity', '0');
      text.setAttribute('aria-hidden', 'true');
      text.after(group);
    });
  }

  /**
   * refineRelations(ctx, styleOf): the board's pass over the freshly drawn layer ctx.layer, from
   * the boxes measureLayer read and the letter styles styleOf gives.
   */
  function refineRelations(ctx, styleOf) {
    readLetterStyles(ctx, styleOf);
    ctx.texts.forEach(({ text }) => { text.style.fontSize = `${ctx.letterSize}px`; });
    routeSideLines(ctx);
    moveGroupedLetters(ctx);
    shapeArrowheads(ctx);
    placeSelfEnds(ctx);
    maskStemCrossings(ctx);
    outlineLetters(ctx);
  }


  /**
   * What the relation lines, the flying curves and the stem combinations read from the board, as
   * text: when a layer's text is unchanged since its last drawing, so is what it would draw.
   */
  function overlayGeometry(stage, nodes, frame, combining) {
    const origin = boxOf(stage);
    const rect = (element) => {
      if (!element) return '-';
      const box = boxOf(element);
      return `${box.left - origin.left},${box.top - origin.top},${box.width},${box.height}`;
    };
    const row = (index, name) => (nodes.get(index) ? nodes.get(index).rows.get(`star-${index}-${name}`) : null);
    const relation = [`${origin.width}x${origin.height}/${stage.offsetWidth}`];
    // Palaces are cells of the stage's grid, and a stem trigger holds nothing but its stem and branch.
    nodes.forEach((node) => relation.push(rect(node.footer.querySelector('.stem-trigger'))));
    frame.entries.filter((entry) => !entry.hidden).forEach(({ relation: { target, star } }) => {
      const entry = row(target, star);
      relation.push(entry ? `${rect(entry.name)};${rect(entry.badges)};${entry.badges.children.length}` : '-',
        rect(nodes.get(target) && nodes.get(target).list));
    });
    relation.push(rect(stage.querySelector('.palace-grid .mutagen-marker')));
    const flying = [];
    if (frame.flyingSource != null && frame.state.flyingLines) {
      const source = nodes.get(frame.flyingSource);
      flying.push(rect(source && (source.footer.querySelector('.stem-trigger') || source.article)));
      frame.relations.filter((item) => item.source === frame.flyingSource)
        .forEach((item) => flying.push(rect(row(item.target, item.star) && row(item.target, item.star).row)));
    }
    const combine = [];
    if (combining) {
      combine.push(`${stage.clientWidth}x${stage.clientHeight}`);
      nodes.forEach((node) => {
        const role = node.footer.querySelector('.natal-role') || node.footer.querySelector('.decade-role');
        combine.push(role ? `${rect(role)}:${role.children.length}:${role.textContent}` : '-');
      });
      stage.querySelectorAll('[data-mutagen-source="birth"]').forEach((badge) => combine.push(rect(badge)));
    }
    return { relation: relation.join('|'), flying: flying.join('|'), combine: combine.join('|') };
  }

  /**
   * linksKey(combine, model, types): the stem combinations' links as text, with the stems and
   * branches their titles name: part of what their drawing depends on.
   */
  function linksKey(combine, model, types) {
    if (!types.length || typeof combine.relations !== 'function') return '';
    const links = combine.relations(model, types).map((link) => `${link.pair}:${link.source}>${link.target}:${link.star}:${link.type}`);
    return `${links.join(',')}|${model.palaces.map((palace) => palace.stemBranch).join(',')}`;
  }

  /** What decides a relation letter's computed style: its element, classes and fill. */
  function styleSignature(element) {
    return `${element.localName}|${element.getAttribute('class') || ''}|${element.getAttribute('fill') || ''}`;
  }

  /**
   * redrawFlyingLines(drawing, options, layer): replaces only the flying curves of a refined layer.
   * They are drawn into a detached layer of the same id, so markers and titles come out as a whole
   * drawing would write them; the refinement would add nothing but the crossing mask.
   */
  function redrawFlyingLines(drawing, options, layer) {
    const scratch = svgElement('svg', layer.id ? { id: layer.id } : {});
    drawing.draw({ ...options, entries: [], relationLayer: scratch });
    layer.querySelectorAll('.flying-stem-group').forEach((group) => group.remove());
    const before = layer.querySelector('[data-stem-combine]');
    const mask = `url(#${crossingMaskId(layer)})`;
    scratch.querySelectorAll('.flying-stem-group').forEach((group) => {
      group.querySelectorAll('.relation-path').forEach((path) => path.setAttribute('mask', mask));
      layer.insertBefore(group, before);
    });
  }

  // ---------------------------------------------------------------- the renderer handle

  function finePointerWithHover() {
    return !!(root.matchMedia && root.matchMedia('(hover: hover) and (pointer: fine)').matches);
  }

  function palaceViews(frame) {
    return frame.model.palaces.map((palace) => palaceView(frame, palace));
  }

  function periodViews(frame) {
    return frame.model.palaces.map((palace) => periodView(frame, palace));
  }

  /**
   * create(options: {stage, grid, layer, onAction?: function, taijiQuick?: boolean}): {render, redraw, destroy}
   * Builds one renderer on the three host elements; actions go to onAction.
   */
  function create(options) {
    const { stage, grid, layer } = options;
    const onAction = typeof options.onAction === 'function' ? options.onAction : null;
    const taijiQuick = options.taijiQuick === true;
    const rs = freshRenderer(stage.clientWidth);
    // The page's side of the record: the handles of the frame and the long press it says are
    // pending, the nodes of the painted grid and the stem combinations' group in the layer.
    let frame = 0;
    let pressTimer = 0;
    let nodes = null;
    let combineGroup = null;

    function boardNow() {
      return boardFrame(rs.state, rs.relations, rs.entries, rs.tabStop);
    }

    function hasPalaces() {
      return !!nodes && nodesConnected(nodes, grid);
    }

    // The stage's width is read by the fitting itself, after every write of the paint.
    function fitEnv() {
      const { state } = rs;
      return { stage, nodes, parts: rs.written, cache: rs.fitting, phone: isPhoneLayout(), allStars: !!state.allStars,
        taijiActive: !!(state.taiji && state.taiji.active), entries: rs.entries, scale: 1, stageWidth: rs.fitting.width };
    }

    function requestPaint(requested) {
      if (!requested) return;
      if (frame) root.cancelAnimationFrame(frame);
      frame = root.requestAnimationFrame(paint);
    }

    function applyStageClasses(board) {
      const { state } = rs;
      const list = stage.classList;
      list.add('a2-chart');
      list.toggle('period-tint', !!state.periodMutagens);
      list.toggle('all-stars', !!state.allStars);
      list.toggle('has-year', !!board.year);
      list.toggle('has-month', !!state.monthItem);
      list.toggle('first-decade', board.natalLayout && !board.year);
      list.toggle('taiji-picking', !!state.taijiPicking);
      list.toggle('sanfang-on', !!state.sanfang);
      setAttributeValue(stage, 'data-theme', state.theme === 'dark' ? 'dark' : 'light');
      TYPES.forEach((type) => setStyleProperty(stage, `--type-${TYPE_CLASS[type]}`, board.palette[type]));
    }

    function writeSelectionAttributes() {
      const { state } = rs;
      setAttributeValue(stage, 'data-quick-digits', String(state.model.quickDigits || ''));
      setAttributeValue(stage, 'data-decade', String(state.decadeIndex == null ? null : state.decadeIndex));
      setAttributeValue(stage, 'data-year', state.year == null ? '' : String(state.year));
      setAttributeValue(stage, 'data-month', state.monthId || '');
      // Written only while a day or an hour is chosen.
      if (state.dayId) setAttributeValue(stage, 'data-day', state.dayId);
      else stage.removeAttribute('data-day');
      if (isBranchIndex(state.hourIndex)) setAttributeValue(stage, 'data-hour', String(state.hourIndex));
      else stage.removeAttribute('data-hour');
    }

    function focusedEntity() {
      const active = root.document.activeElement;
      const article = active && grid.contains(active) ? active.closest('[data-entity]') : null;
      return article ? Number(article.getAttribute('data-entity')) : null;
    }

    function rebuild(views) {
      const focused = focusedEntity();
      grid.innerHTML = gridMarkup(views);
      nodes = boardNodes(grid, rs.state.model);
      rs.written = new Map(views.map((view) => [view.index, writtenParts(view)]));
      forgetFitting(rs);
      // A keyboard user keeps their place when the palaces are written anew.
      if (focused != null && nodes && nodes.get(focused)) nodes.get(focused).trigger.focus({ preventScroll: true });
      markSanfang();
    }

    function liveStyle(element) {
      const style = root.getComputedStyle(element);
      const values = { fontSize: style.fontSize, stroke: style.stroke, textAnchor: style.textAnchor,
        dominantBaseline: style.dominantBaseline, fill: style.fill };
      rs.letterStyles.known.set(styleSignature(element), values);
      return values;
    }

    function knownStyle(element) {
      return rs.letterStyles.known.get(styleSignature(element));
    }

    /** The relation lines drawn into a detached layer of the same id, with the board boxes they need. */
    function drawDetached(drawing, options, phone) {
      const scratch = svgElement('svg', layer.id ? { id: layer.id } : {});
      drawing.draw({ ...options, relationLayer: scratch });
      const ctx = measureLayer(stage, scratch, rs.relations, phone);
      const { known } = letterStylesFor(rs, `${rs.state.theme}|${phone}|${ctx.frame.width}`);
      const parts = ctx.letterTexts.flatMap((text) => [text].concat(Array.from(text.querySelectorAll('tspan'))));
      return { scratch, ctx, styled: parts.every((part) => known.has(styleSignature(part))) };
    }

    /** Puts a detached drawing on the page, refined before when its letter styles are known, else after. */
    function showRelationLayer({ scratch, ctx, styled }, group) {
      setAttributeValue(layer, 'viewBox', scratch.getAttribute('viewBox') || '');
      if (styled) refineRelations(ctx, knownStyle);
      layer.replaceChildren(...scratch.childNodes);
      if (!styled) refineRelations({ ...ctx, layer }, liveStyle);
      if (group) layer.appendChild(group);
    }

    /** Draws each overlay whose inputs changed since it was last drawn; the others stay as they are. */
    function drawOverlays(board) {
      const { state, entries, relations } = rs;
      const drawing = root.TeachingRelations;
      const combine = root.ChartStemCombine;
      const hasDrawing = drawing && typeof drawing.draw === 'function';
      const hasCombine = combine && typeof combine.draw === 'function';
      const combineTypes = typeList(state.combineTypes);
      const phone = isPhoneLayout();
      const geometry = overlayGeometry(stage, nodes, board, hasCombine && combineTypes.length > 0);
      const palette = TYPES.map((type) => board.palette[type]).join(',');
      const visible = entries.filter((entry) => !entry.hidden).map((entry) => entry.relation.id).join(',');
      const flyingRelations = relations.filter((relation) => relation.source === board.flyingSource);
      // Each key holds everything its drawing depends on: what it links, and the boxes it reads.
      const links = hasCombine ? linksKey(combine, state.model, combineTypes) : '';
      const keys = {
        relation: `${phone}|${palette}|${visible}|${geometry.relation}`,
        flying: `${board.flyingSource}|${!!state.flyingLines}|${listKey(state.flyingTypes)}`
          + `|${flyingRelations.map((relation) => relation.id).join(',')}|${geometry.flying}`,
        combine: `${palette}|${listKey(combineTypes)}|${links}|${combineTypes.length ? geometry.combine : ''}`,
      };
      const options = {
        chartStage: stage, relationLayer: layer, entries,
        flyingSource: board.flyingSource,
        flyingRelations,
        activeFlyingTypes: new Set(typeList(state.flyingTypes)),
        showFlyingLines: !!state.flyingLines,
        types: TYPES, typeClass: TYPE_CLASS, typeColor: board.palette, typeCode: TYPE_CODE,
        branches: BRANCHES,
      };
      const step = overlayStep(rs, keys, { drawing: hasDrawing, combine: hasCombine, combineGroup: !!combineGroup });
      // Everything is read before the live layer changes: the lines are drawn off the page, the
      // stem combinations measure before they replace their group.
      const fresh = step.relation ? drawDetached(drawing, options, phone) : null;
      if (step.combine) {
        combine.draw({ stage, layer, model: state.model, types: combineTypes, colors: board.palette });
        combineGroup = layer.querySelector('[data-stem-combine]');
      }
      if (fresh) showRelationLayer(fresh, hasCombine ? combineGroup : null);
      else if (step.flying) redrawFlyingLines(drawing, options, layer);
    }

    function paint() {
      frame = 0;
      const work = paintStep(rs, hasPalaces());
      if (work === null) return;
      const board = boardNow();
      if (work === 'rebuild') rebuild(palaceViews(board));
      else if (work === 'footers') patchFooters(periodViews(board), nodes, rs.written);
      else if (work === 'markers' && !patchMarkers(palaceViews(board), nodes, rs.written)) rebuild(palaceViews(board));
      if (nodes && !fitBoard(fitEnv())) return;
      if (nodes) boardFitted(rs, rs.fitting.width);
      // Read while the overlays' box reads need the layout anyway; after the attribute writes
      // below it would cost a second one.
      const size = { width: stage.clientWidth, height: stage.clientHeight };
      if (nodes) drawOverlays(board);
      const { state } = rs;
      writeSelectionAttributes();
      setAttributeValue(stage, 'data-all-stars', String(!!state.allStars));
      setAttributeValue(stage, 'data-taiji', String(!!(state.taiji && state.taiji.active)));
      setAttributeValue(stage, 'data-theme', state.theme === 'dark' ? 'dark' : 'light');
      stage.dispatchEvent(new root.CustomEvent('chart-rendered', { bubbles: false, detail: size }));
    }

    function render(next) {
      const step = renderStep(rs, next, hasPalaces());
      if (!step) return;
      const board = boardNow();
      applyStageClasses(board);
      markSanfang();
      if (step.plan === 'rebuild') {
        stage.removeAttribute('data-quick-digits');
      } else if (step.plan === 'flying') {
        patchFlying(board, nodes);
      } else if (step.plan === 'footers') {
        patchFooters(periodViews(board), nodes, rs.written);
        if (step.fitNow) fitFooterRanges(fitEnv(), true);
        writeSelectionAttributes();
      }
      requestPaint(step.paint);
    }

    // -------- interaction: each event becomes the input of a transition

    function palaceOf(event) {
      const target = event.target && event.target.closest ? event.target.closest('[data-entity]') : null;
      return target && stage.contains(target) ? target : null;
    }

    function entityOf(article) {
      return Number(article.getAttribute('data-entity'));
    }

    function entityAt(event) {
      const article = palaceOf(event);
      return article ? entityOf(article) : null;
    }

    function send(action) {
      if (onAction) onAction(action);
    }

    /** Carries out a press transition's word on the long-press timer: 'start' (anew), 'stop' or nothing. */
    function steerPressTimer(command) {
      if (!command) return;
      if (pressTimer) root.clearTimeout(pressTimer);
      pressTimer = command === 'start' ? root.setTimeout(onLongPress, LONG_PRESS_MS) : 0;
    }

    function onLongPress() {
      pressTimer = 0;
      const action = longPress(rs);
      // With 三方四正 on, holding a palace shows its four palaces instead of placing the reference point.
      if (action) send(action);
      else markSanfang();
    }

    function onClick(event) {
      const article = palaceOf(event);
      const outcome = clickStep(rs, { entity: article ? entityOf(article) : null, pointerType: event.pointerType,
        detail: event.detail, get finePointer() { return finePointerWithHover(); } }, taijiQuick);
      if (!outcome) return;
      if (outcome === 'swallow') {
        event.preventDefault();
        event.stopPropagation();
        return;
      }
      if (outcome.type === 'taiji') {
        send(outcome);
        return;
      }
      const trigger = article.querySelector('.palace-flying-trigger');
      const hadFocus = !!trigger && root.document.activeElement === trigger;
      send(outcome);
      if (hadFocus) {
        const again = grid.querySelector(`article[data-entity="${outcome.entity}"] .palace-flying-trigger`);
        if (again) again.focus({ preventScroll: true });
      }
    }

    function onDoubleClick(event) {
      if (taijiQuick) event.preventDefault();
    }

    function onPointerDown(event) {
      steerPressTimer(pressDown(rs, { entity: entityAt(event), pointerType: event.pointerType, x: event.clientX,
        y: event.clientY }, taijiQuick));
    }

    function onPointerMove(event) {
      steerPressTimer(pressMove(rs, { x: event.clientX, y: event.clientY }));
    }

    function onPointerEnd() {
      steerPressTimer(pressEnd(rs));
    }

    function onContextMenu(event) {
      if (taijiQuick && !finePointerWithHover() && palaceOf(event)) event.preventDefault();
    }

    // -------- 三方四正: the palace under the pointer, else the one with the focus, else a held one

    function markSanfang() {
      if (!nodes) return;
      const index = sanfangTarget(rs);
      const members = index == null ? [] : sanfangMembers(index);
      nodes.forEach((node, entity) => {
        node.article.classList.toggle('sanfang-focus', entity === index);
        node.article.classList.toggle('sanfang-member', members.includes(entity));
      });
    }

    function onPointerOver(event) {
      if (hover(rs, { entity: entityAt(event), pointerType: event.pointerType })) markSanfang();
    }

    function onPointerLeave(event) {
      if (hover(rs, { entity: null, pointerType: event.pointerType })) markSanfang();
    }

    function onFocusOut(event) {
      if (focusOut(rs, { leftStage: !stage.contains(event.relatedTarget) })) markSanfang();
    }

    // -------- keyboard focus: the board is one tab stop; arrow keys move between palaces

    function isTrigger(event) {
      return !!event.target && !!event.target.classList && event.target.classList.contains('palace-flying-trigger');
    }

    function paintTabStop() {
      if (nodes) nodes.forEach((node, entity) => setAttributeValue(node.trigger, 'tabindex', entity === rs.tabStop ? '0' : '-1'));
    }

    function onFocusIn(event) {
      if (!focusIn(rs, { entity: entityAt(event), onTrigger: isTrigger(event) })) return;
      paintTabStop();
      markSanfang();
    }

    function onKeyDown(event) {
      const next = keyMove(rs, { entity: entityAt(event), key: event.key, onTrigger: isTrigger(event), hasBoard: !!nodes,
        modified: event.altKey || event.ctrlKey || event.metaKey || event.shiftKey });
      if (next == null) return;
      event.preventDefault();
      paintTabStop();
      nodes.get(next).trigger.focus();
    }

    const listeners = [['click', onClick], ['dblclick', onDoubleClick], ['pointerdown', onPointerDown],
      ['pointermove', onPointerMove], ['pointerup', onPointerEnd], ['pointercancel', onPointerEnd],
      ['contextmenu', onContextMenu], ['keydown', onKeyDown], ['focusin', onFocusIn], ['focusout', onFocusOut],
      ['pointerover', onPointerOver], ['pointerleave', onPointerLeave]];
    listeners.forEach(([name, handler]) => stage.addEventListener(name, handler));

    function repaintAll() {
      requestPaint(invalidated(rs));
    }

    const observer = typeof root.ResizeObserver === 'function'
      ? new root.ResizeObserver(() => requestPaint(resized(rs, stage.clientWidth))) : null;
    if (observer) observer.observe(stage);
    root.addEventListener('resize', repaintAll);
    if (root.document && root.document.fonts && root.document.fonts.ready) {
      root.document.fonts.ready.then(repaintAll, () => {});
    }

    function redraw() {
      repaintAll();
    }

    /**
     * printFit(room: {width, height} [px]): in the print layout, fits the board to a printed page
     * (room: the widest work area, the tallest stage) and draws its lines at once, since no frame
     * runs before the page is printed; the next paint (redraw) fits it to the window again. False
     * without a board.
     */
    function printFit(room) {
      const step = printStep(rs);
      if (!step) return false;
      if (step === 'flush') {
        root.cancelAnimationFrame(frame);
        paint();
      }
      if (!hasPalaces()) return false;
      forgetBoxes(rs);
      if (!fitBoard({ ...fitEnv(), room })) return false;
      drawOverlays(boardNow());
      return true;
    }

    function destroy() {
      destroyStep(rs);
      if (frame) root.cancelAnimationFrame(frame);
      frame = 0;
      steerPressTimer('stop');
      if (observer) observer.disconnect();
      listeners.forEach(([name, handler]) => stage.removeEventListener(name, handler));
      root.removeEventListener('resize', repaintAll);
    }

    return Object.freeze({ render, redraw, printFit, destroy });
  }

  const rules = Object.freeze({
    flyingTint, buildRelations, selfEntries, viewKey, planRender, selectionChanged, structureChanged, boardFrame,
    visibleStars, sealsView, taijiView, heluoRings, tintView, badgeView, starView, starListView, largeRole,
    ageRange, footerView, bandView, palaceView, neighbourPalace, palaceMarkup, gridMarkup, listLayoutKey, layoutKey,
    packingOrders, packItems, bestPacking, flowBlocked, crowded, densityScale, shrunkSize, stampFit,
    tintScopes, periodStarsByPalace, shownSpirits, sanfangMembers,
    // The renderer's record and its transitions.
    freshRenderer, schedulePaint, renderStep, paintStep, printStep, invalidated, resized, boardFitted, destroyStep,
    pressDown, pressMove, pressEnd, longPress, clickStep, sanfangTarget, hover, focusIn, focusOut, keyMove,
    boardFitKey, fittingOf, footerKey, starsKey, footerFitStep, footerFitted, starFitStep, keepsFitting,
    overlayStep, letterStylesFor,
  });
  const api = Object.freeze({ create, heluoGroups: HELUO_GROUPS, palettes: PALETTES, rules });
  root.ChartRenderer = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(globalThis);
