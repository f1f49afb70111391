/*
 * Palace board renderer: publishes `ChartRenderer` ({ create, heluoGroups, palettes }).
 * `heluoGroups`: frozen list of frozen {key, name, numbers, color, family}; `palettes`: frozen
 * {light, dark}, each a frozen map of type (禄 权 科 忌) to colour, the board's only copy.
 * Reads `ChartAnalysisCore` (tables, fixIndex, getChildhoodPeriod) and, when present,
 * `TeachingRelations` and `ChartStemCombine`, which draw over the board after each paint.
 *
 * @example
 *   const board = ChartRenderer.create({ stage, grid, layer, onAction: handle, taijiQuick: true });
 *   board.render(state);   // state is read, never changed; the same object may come again
 *
 * Sections: constants · text helpers · period context · palace markup · patches ·
 * board fitting and star packing · relation refinement · the renderer handle.
 */
(function (root) {
  'use strict';

  // ---------------------------------------------------------------- constants

  // Types, letters, branches and roles are the chart engine's; outside a page the engine is loaded
  // from this folder, so the pure rules below run in Node as they do on the page.
  const core = root.ChartAnalysisCore
    || (typeof require === 'function' && typeof module === 'object' ? require('./chart-analysis-core.js') : null);
  const { TYPES, TYPE_CODE } = core;
  const TYPE_CLASS = Object.freeze({ 禄: 'lu', 权: 'quan', 科: 'ke', 忌: 'ji' });
  // The one palette of the board: the relation lines and stem combinations receive it from here.
  const PALETTES = Object.freeze({
    light: Object.freeze({ 禄: '#087a4e', 权: '#7a3e9d', 科: '#2374d1', 忌: '#c72d3c' }),
    dark: Object.freeze({ 禄: '#56c896', 权: '#c49be4', 科: '#7cb6f1', 忌: '#fa969e' }),
  });
  const FLYING_TINT_ALPHA = 0.08;

  // Branch index → [row, column] on the four-by-four ring.
  const CELLS = Object.freeze({
    5: [1, 1], 6: [1, 2], 7: [1, 3], 8: [1, 4], 4: [2, 1], 9: [2, 4],
    3: [3, 1], 10: [3, 4], 2: [4, 1], 1: [4, 2], 0: [4, 3], 11: [4, 4],
  });
  const TOP_SIDE = new Set([5, 6, 7, 8]);
  const BOTTOM_SIDE = new Set([0, 1, 2, 11]);
  const LEFT_SIDE = new Set([3, 4]);
  const RIGHT_SIDE = new Set([9, 10]);

  const CORE_STARS = new Set(['紫微', '天机', '太阳', '武曲', '天同', '廉贞', '天府', '太阴', '贪狼',
    '巨门', '天相', '天梁', '七杀', '破军', '左辅', '右弼', '文昌', '文曲', '天魁', '天钺', '禄存',
    '擎羊', '陀罗', '火星', '铃星', '地空', '地劫', '天马', '红鸾', '天喜', '天刑', '天姚', '恩光',
    '天贵', '三台', '八座']);
  const LATE_STARS = new Set(['恩光', '天贵', '三台', '八座']);
  const MINOR_STYLED_STARS = new Set(['擎羊', '陀罗', '火星', '铃星', '地空', '地劫', '天刑']);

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

  // ---------------------------------------------------------------- text helpers

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  /** escapeHtml(value: any): string — the five markup characters as entities. */
  function escapeHtml(value) {
    return String(value == null ? '' : value).replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
  }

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

  // ---------------------------------------------------------------- chart tables

  /** sihuaRow(core, stem): string[4] — the stem's four transformed stars in type order. */
  function sihuaRow(core, stem) {
    const row = core.SIHUA && core.SIHUA[stem];
    if (!row) return [];
    return Array.isArray(row) ? row : TYPES.map((type) => row[type]);
  }

  function transformationStars(core) {
    const names = new Set();
    Object.keys(core.SIHUA || {}).forEach((stem) => sihuaRow(core, stem).forEach((name) => names.add(name)));
    return names;
  }

  function shortRole(core, role) {
    return (core.ROLE_SHORT && core.ROLE_SHORT[role]) || '';
  }

  /** buildRelations(core, model): relation records, one per palace stem and table star found. */
  function buildRelations(core, model) {
    const holder = new Map();
    model.palaces.forEach((palace) => (palace.stars || []).forEach((star) => {
      if (!holder.has(star.name)) holder.set(star.name, palace.branchIndex);
    }));
    const relations = [];
    model.palaces.forEach((palace) => {
      sihuaRow(core, palace.stem).forEach((star, position) => {
        if (!holder.has(star)) return;
        const source = palace.branchIndex;
        const target = holder.get(star);
        const type = TYPES[position];
        relations.push(Object.freeze({ source, target, star, type, id: `${source}|${target}|${type}|${star}` }));
      });
    });
    return relations;
  }

  /** selfEntries(core, relations, selfTypes): the centrifugal and centripetal entries in relation order. */
  function selfEntries(core, relations, selfTypes) {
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

  function centrifugalCount(entries, index) {
    return entries.filter((entry) => entry.kind === 'centrifugal' && !entry.hidden
      && entry.relation.target === index).length;
  }

  // ---------------------------------------------------------------- view key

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
    };
  }

  const BASE_FIELDS = ['model', 'allStars', 'theme', 'flyingLines', 'taijiPicking', 'taiji', 'heluo',
    'combine', 'birth', 'self', 'flying'];
  const PERIOD_FIELDS = ['periodMutagens', 'decadeIndex', 'year', 'decadeTypes', 'yearTypes'];

  function fieldsEqual(a, b, fields) {
    return fields.every((field) => a[field] === b[field]);
  }

  // ---------------------------------------------------------------- period context

  /** periodContext(core, state, relations, entries): everything a palace needs to draw itself. */
  function periodContext(core, state, relations, entries) {
    const model = state.model;
    const decadeIndex = state.decadeIndex;
    const inDecadeRange = Number.isInteger(decadeIndex) && decadeIndex >= 0 && decadeIndex <= 9;
    const decade = inDecadeRange ? (model.decades || [])[decadeIndex] || null : null;
    let years = [];
    if (decadeIndex === -1) years = core.getChildhoodPeriod(model).years || [];
    else if (decade) years = decade.years || [];
    const year = state.year == null ? null : years.find((entry) => entry.year === state.year) || null;
    const month = state.monthItem || null;
    const natalLayout = decadeIndex == null || decadeIndex === -1 || decadeIndex === 0;
    const laterDecade = !!decade && decadeIndex >= 1;
    let prefix = '本';
    if (month) prefix = '月';
    else if (year) prefix = '流';
    else if (laterDecade) prefix = '大';
    const taiji = state.taiji || {};
    const lifePalace = model.palaces.find((palace) => palace.role === core.ROLES[0]);
    return {
      core, state, model, relations, entries, decade, years, year, month, natalLayout, laterDecade, prefix,
      palette: paletteFor(state.theme),
      allStars: !!state.allStars,
      anchoredNames: transformationStars(core),
      decadeList: decade ? sihuaRow(core, decade.bigLifeStem) : [],
      yearList: year && year.stemBranch ? sihuaRow(core, year.stemBranch.charAt(0)) : [],
      taijiActive: !!taiji.active,
      taijiOrigin: Number.isInteger(taiji.entity) ? taiji.entity : (lifePalace ? lifePalace.branchIndex : 0),
      taijiRole: Number.isInteger(taiji.roleIndex) ? taiji.roleIndex : 0,
    };
  }

  function visibleStars(ctx, palace) {
    const stars = (palace.stars || []).filter((star) => ctx.allStars || CORE_STARS.has(star.name));
    return stars.filter((star) => !LATE_STARS.has(star.name)).concat(stars.filter((star) => LATE_STARS.has(star.name)));
  }

  function isAnchored(ctx, star) {
    return star.group === '主星' || ctx.anchoredNames.has(star.name);
  }

  function emits(ctx, palace, star) {
    return ctx.entries.some((entry) => entry.kind === 'centrifugal' && !entry.hidden
      && entry.relation.target === palace.branchIndex && entry.relation.star === star.name);
  }

  /** taijiFor(ctx, palace): the reference-point numbers, label and He-Luo matches of one palace. */
  function taijiFor(ctx, palace) {
    const { core } = ctx;
    const delta = core.fixIndex(ctx.taijiOrigin - palace.branchIndex);
    const sequence = delta + 1;
    const display = sequence > 10 ? sequence - 10 : sequence;
    const base = ctx.prefix + shortRole(core, core.ROLES[ctx.taijiRole]);
    const label = `${base}立${delta === 0 ? '极' : shortRole(core, core.ROLES[delta])}`;
    const matches = typeList(ctx.state.heluo).map((key) => HELUO_BY_KEY.get(key)).filter((group) => group
      && (group.numbers.includes(sequence) || (group.family === 'hetu' && group.numbers.includes(display))));
    return { delta, sequence, display, label, matches, glyph: shortRole(core, core.ROLES[delta]) };
  }

  function periodTypes(ctx, star) {
    if (!ctx.state.periodMutagens) return { decadeType: null, yearType: null };
    const pick = (list, enabled) => {
      const position = list.indexOf(star.name);
      const type = position >= 0 ? TYPES[position] : null;
      return type && typeList(enabled).includes(type) ? type : null;
    };
    return { decadeType: pick(ctx.decadeList, ctx.state.decadeTypes), yearType: pick(ctx.yearList, ctx.state.yearTypes) };
  }

  function flyingRelationFor(ctx, palace, star) {
    const source = ctx.state.flyingSource;
    if (!isBranchIndex(source)) return null;
    const enabled = typeList(ctx.state.flyingTypes);
    return ctx.relations.find((relation) => relation.source === source && relation.target === palace.branchIndex
      && relation.star === star.name && enabled.includes(relation.type)) || null;
  }

  // ---------------------------------------------------------------- palace markup

  function flagsMarkup(palace) {
    const seal = (classes, label, glyphs) => `<span class="flag ${classes}" role="img" aria-label="${label}" title="${label}">`
      + glyphs.map((glyph) => `<span class="flag-glyph" aria-hidden="true">${glyph}</span>`).join('') + '</span>';
    let markup = '';
    if (palace.isCausePalace) markup += seal('cause-flag', '来因宫', ['来', '因']);
    if (palace.isBodyPalace) markup += seal('body-flag', '身宫', ['身', '宫']);
    return markup;
  }

  function badgeMarkup(ctx, star) {
    const type = star.birthMutagen ? String(star.birthMutagen).charAt(0) : '';
    if (!TYPE_CLASS[type] || !typeList(ctx.state.birthTypes).includes(type)) return '';
    return `<span class="mutagen-marker type-${TYPE_CLASS[type]}" data-mutagen-source="birth" data-mutagen-type="${type}"`
      + ` aria-label="${escapeHtml(star.name)}生年${TYPE_CODE[type]}"><span class="mutagen-text" aria-hidden="true">${TYPE_CODE[type]}</span></span>`;
  }

  /** nameMarkup(ctx, star): { inner, title, tinted } of the star's name box. */
  function nameMarkup(ctx, star) {
    const { decadeType, yearType } = periodTypes(ctx, star);
    if (!decadeType && !yearType) return { inner: escapeHtml(star.name), title: '', tinted: false };
    const chars = Array.from(String(star.name));
    const decadeColor = decadeType ? ctx.palette[decadeType] : null;
    const yearColor = yearType ? ctx.palette[yearType] : null;
    const colorAt = (position) => {
      if (decadeColor && yearColor && chars.length > 1) return position === 0 ? decadeColor : yearColor;
      return decadeColor || yearColor;
    };
    let inner = chars.map((ch, position) => `<span class="tint-char" style="color:${colorAt(position)}">${escapeHtml(ch)}</span>`).join('');
    inner += `<span class="period-tags${decadeType && yearType ? ' both' : ''}" aria-hidden="true">`;
    if (decadeType) {
      inner += `<i class="pt pt-decade" data-mutagen-source="decade" data-mutagen-type="${decadeType}"><b style="background:${decadeColor}">运</b></i>`;
    }
    if (yearType) {
      inner += `<i class="pt pt-year" data-mutagen-source="year" data-mutagen-type="${yearType}"><b style="background:${yearColor}">年</b></i>`;
    }
    inner += '</span>';
    const tips = [];
    if (decadeType) tips.push(`大运化${decadeType}（${ctx.decade.bigLifeStem}干）`);
    if (yearType) tips.push(`流年化${yearType}（${ctx.year.stemBranch.charAt(0)}干）`);
    return { inner, title: `${star.name} · ${tips.join(' · ')}`, tinted: true };
  }

  function starRowMarkup(ctx, palace, star) {
    const { core } = ctx;
    const index = palace.branchIndex;
    const anchored = isAnchored(ctx, star);
    const small = LATE_STARS.has(star.name) || MINOR_STYLED_STARS.has(star.name) || star.group === '杂曜';
    const name = nameMarkup(ctx, star);
    const flying = flyingRelationFor(ctx, palace, star);
    const enabledSelf = typeList(ctx.state.selfTypes);
    const inward = ctx.relations.filter((relation) => relation.target === index && relation.star === star.name
      && relation.source === core.fixIndex(index + 6) && enabledSelf.includes(relation.type));
    const classes = ['star-row'];
    if (star.group === '主星') classes.push('group-main');
    if (ctx.anchoredNames.has(star.name)) classes.push('four-hua-star');
    if (small) classes.push('small');
    if (name.tinted) classes.push('has-ptags', 'reserves-ptags');
    if (inward.length) classes.push('has-inward');
    if (flying) classes.push('flying-target');
    if (emits(ctx, palace, star)) classes.push('emitting-star');
    let style = `--star-name-length:${Array.from(String(star.name)).length};`;
    if (flying) style += `--flying-color:${ctx.palette[flying.type]};--flying-tint:${flyingTint(ctx.palette[flying.type])};`;
    if (inward.length) style += `--inward-color:${ctx.palette[inward[0].type]};`;
    const title = inward.map((relation) => `${core.BRANCHES[relation.source]}宫 → ${relation.star} · 向心${relation.type}`).join('；');
    const markup = `<div class="${classes.join(' ')}" id="star-${index}-${escapeHtml(star.name)}" style="${style}"`
      + `${title ? ` title="${escapeHtml(title)}"` : ''}>`
      + `<span class="star-name"${name.title ? ` title="${escapeHtml(name.title)}"` : ''}>${name.inner}</span>`
      + `<span class="mutagen-markers">${badgeMarkup(ctx, star)}</span></div>`;
    return { markup, anchored, emitting: classes.includes('emitting-star') };
  }

  function starListMarkup(ctx, palace, stars) {
    const rows = stars.map((star) => starRowMarkup(ctx, palace, star));
    const anchored = rows.filter((row) => row.anchored);
    const clustered = rows.filter((row) => !row.anchored);
    const selfTrack = rows.some((row) => row.emitting);
    const side = LEFT_SIDE.has(palace.branchIndex) || RIGHT_SIDE.has(palace.branchIndex);
    const sealed = palace.isCausePalace || palace.isBodyPalace;
    const compact = stars.length >= 7 || (selfTrack && sealed && stars.length >= 5) || (selfTrack && side);
    const markup = `<div class="star-list clustered${compact ? ' compact' : ''}">`
      + anchored.map((row) => row.markup).join('')
      + `<div class="star-cluster">${clustered.map((row) => row.markup).join('')}</div></div>`;
    return { markup, selfTrack, anchoredCount: anchored.length };
  }

  function captionMarkup(info) {
    if (info.delta === 0) {
      return `<span class="taiji-caption origin" aria-label="第${info.display}宫 ${escapeHtml(info.label)}">`
        + `<span class="taiji-context">${escapeHtml(info.label)}</span></span>`;
    }
    return `<span class="taiji-caption" aria-label="第${info.display}宫 ${escapeHtml(info.label)}">`
      + `<span class="taiji-watermark-glyph" aria-hidden="true">${escapeHtml(info.glyph)}</span>`
      + `<span class="taiji-sequence" aria-hidden="true">${info.display}</span></span>`;
  }

  function triggerLabel(palace, info, captionShown) {
    const base = `${palace.stemBranch} ${palace.role}宫干飞化`;
    return captionShown ? `${base}；第${info.display}宫 ${info.label}` : base;
  }

  /** largeRole(ctx, palace): { text, title, role } of the footer's big role, or null. */
  function largeRole(ctx, palace) {
    const { core } = ctx;
    if (ctx.natalLayout && !ctx.year) {
      return palace.role ? { text: palace.role, title: `本命${palace.role}`, role: palace.role } : null;
    }
    if (ctx.natalLayout) {
      const role = core.ROLES[core.fixIndex(ctx.year.yearLife - palace.branchIndex)];
      return role ? { text: `流${shortRole(core, role)}`, title: `流年${role}`, role } : null;
    }
    if (!ctx.decade) return null;
    const role = core.ROLES[core.fixIndex(ctx.decade.bigLife - palace.branchIndex)];
    return role ? { text: `大${shortRole(core, role)}`, title: `大运${role}`, role } : null;
  }

  function footerInnerMarkup(ctx, palace) {
    const index = palace.branchIndex;
    const source = ctx.state.flyingSource === index;
    let markup = `<span class="stem-trigger${source ? ' active' : ''}" id="stem-trigger-${index}">`
      + `<span class="stem-text">${escapeHtml(palace.stem)}</span><span class="branch-text">${escapeHtml(palace.branch)}</span></span>`;
    const big = largeRole(ctx, palace);
    const natalDecade = (ctx.model.decades || []).find((decade) => decade.bigLife === index) || null;
    markup += '<div class="period-roles">';
    if (big) {
      const life = big.role === ctx.core.ROLES[0];
      markup += `<span class="decade-role${life ? ' life' : ''}" title="${escapeHtml(big.title)}">${escapeHtml(big.text)}</span>`;
    }
    if (natalDecade) {
      const current = natalDecade === ctx.decade;
      markup += `<span class="decade-range${current ? ' current' : ''}" aria-label="${natalDecade.startAge}至${natalDecade.endAge}岁">`
        + `${natalDecade.startAge}~${natalDecade.endAge}</span>`;
    } else {
      markup += '<span class="decade-range before-limit">起限前</span>';
    }
    markup += '</div>';
    if (ctx.natalLayout && !ctx.year) {
      markup += '<div class="natal-identity deduplicated"></div>';
    } else {
      const chars = Array.from(String(palace.role || '')).slice(0, 2);
      markup += `<div class="natal-identity"><span class="natal-role" title="本命${escapeHtml(palace.role)}">`
        + chars.map((ch) => `<span>${escapeHtml(ch)}</span>`).join('') + '</span></div>';
    }
    return markup;
  }

  function roleCaption(ctx, kind, role) {
    const short = shortRole(ctx.core, role);
    const life = role === ctx.core.ROLES[0] ? ' life' : '';
    if (kind === 'year') {
      return `<span class="year-role-caption${life}" aria-label="流年${role}" title="流年${role}">流${short}</span>`;
    }
    const title = `${escapeHtml(ctx.month.label)} · 流月${role}`;
    return `<span class="month-role-caption${life}" aria-label="流月${role}" title="${title}">月${short}</span>`;
  }

  function monthRole(ctx, palace) {
    const roles = ctx.month && ctx.month.rolesByEntity;
    return roles ? roles[palace.branchIndex] || null : null;
  }

  function bandInnerMarkup(ctx, palace) {
    const { core, state } = ctx;
    if (state.decadeIndex == null) return '';
    if (!ctx.year) {
      const entry = ctx.years.find((item) => item.yearLife === palace.branchIndex);
      return entry ? `<span class="period-stamp">${entry.year}年${entry.age}虚岁</span>` : '';
    }
    let captions = '';
    if (ctx.laterDecade) {
      const role = core.ROLES[core.fixIndex(ctx.year.yearLife - palace.branchIndex)];
      if (role) captions += roleCaption(ctx, 'year', role);
    }
    const role = monthRole(ctx, palace);
    if (role) captions += roleCaption(ctx, 'month', role);
    return captions ? `<div class="period-context">${captions}</div>` : '';
  }

  function palaceClasses(ctx, palace, list, info) {
    const index = palace.branchIndex;
    const classes = ['palace'];
    if (list.anchoredCount >= 4) classes.push('dense-star-columns');
    if (monthRole(ctx, palace)) classes.push('has-month-role');
    if (palace.isCausePalace || palace.isBodyPalace) classes.push('has-palace-flags');
    if (palace.isCausePalace && palace.isBodyPalace) classes.push('dual-flags');
    if (list.selfTrack) {
      classes.push('self-track-palace');
      if (TOP_SIDE.has(index)) classes.push('top-self-palace');
      if (BOTTOM_SIDE.has(index)) classes.push('bottom-self-palace');
    }
    if (ctx.taijiActive) {
      if (info.delta === 0) classes.push('taiji-origin');
      if (info.sequence === 6) classes.push('taiji-six');
      classes.push('taiji-palace-active');
    }
    if (palace.role === ctx.core.ROLES[0]) classes.push('natal-life');
    if (ctx.state.flyingSource === index) classes.push('flying-source');
    if (info.matches.length) classes.push('heluo-linked');
    return classes;
  }

  function palaceMarkup(ctx, palace) {
    const index = palace.branchIndex;
    const [row, column] = CELLS[index] || [1, 1];
    const info = taijiFor(ctx, palace);
    const list = starListMarkup(ctx, palace, visibleStars(ctx, palace));
    const captionShown = ctx.taijiActive || info.matches.length > 0;
    const rings = info.matches.map((group, i) => `inset 0 0 0 ${2 + 2 * i}px ${group.color}`).reverse();
    const style = `grid-row:${row};grid-column:${column};${rings.length ? `box-shadow:${rings.join(', ')};` : ''}`;
    const source = ctx.state.flyingSource === index;
    const band = bandInnerMarkup(ctx, palace);
    const heluoKeys = info.matches.map((group) => group.key).join(' ');
    return `<article class="${palaceClasses(ctx, palace, list, info).join(' ')}" id="palace-${index}" data-entity="${index}"`
      + ` data-heluo="${heluoKeys}" style="${style}" aria-label="${escapeHtml(`${palace.stemBranch} ${palace.role}`)}">`
      + `<button type="button" class="palace-flying-trigger" aria-pressed="${source}"`
      + ` aria-label="${escapeHtml(triggerLabel(palace, info, captionShown))}"></button>`
      + '<div class="palace-content"><div class="palace-topline" hidden></div>'
      + `<div class="palace-flags">${flagsMarkup(palace)}</div>`
      + `<div class="palace-body"><div class="taiji-watermark-slot">${captionShown ? captionMarkup(info) : ''}</div>${list.markup}</div>`
      + `<div class="year-role-row"${band ? '' : ' aria-hidden="true"'}>${band}</div>`
      + `<div class="palace-footer">${footerInnerMarkup(ctx, palace)}</div></div></article>`;
  }

  function gridMarkup(ctx) {
    return ctx.model.palaces.map((palace) => palaceMarkup(ctx, palace)).join('')
      + '<div class="chart-center" data-center aria-hidden="true"></div>';
  }

  // ---------------------------------------------------------------- patches

  function palaceArticles(grid) {
    const articles = new Map();
    grid.querySelectorAll(':scope > article.palace[data-entity]').forEach((article) => {
      articles.set(Number(article.getAttribute('data-entity')), article);
    });
    return articles;
  }

  /** patchFlying(ctx, grid): re-marks the flying source and its targets; false when a node is missing. */
  function patchFlying(ctx, grid) {
    const articles = palaceArticles(grid);
    if (ctx.model.palaces.some((palace) => !articles.has(palace.branchIndex))) return false;
    ctx.model.palaces.forEach((palace) => {
      const article = articles.get(palace.branchIndex);
      const source = ctx.state.flyingSource === palace.branchIndex;
      article.classList.toggle('flying-source', source);
      const trigger = article.querySelector('.palace-flying-trigger');
      if (trigger) trigger.setAttribute('aria-pressed', String(source));
      const stem = article.querySelector('.stem-trigger');
      if (stem) stem.classList.toggle('active', source);
      visibleStars(ctx, palace).forEach((star) => {
        const row = article.querySelector(`[id="${cssString(`star-${palace.branchIndex}-${star.name}`)}"]`);
        if (!row) return;
        row.classList.remove('flying-target');
        row.style.removeProperty('--flying-color');
        row.style.removeProperty('--flying-tint');
        const flying = flyingRelationFor(ctx, palace, star);
        if (!flying) return;
        row.classList.add('flying-target');
        row.style.setProperty('--flying-color', ctx.palette[flying.type]);
        row.style.setProperty('--flying-tint', flyingTint(ctx.palette[flying.type]));
      });
    });
    return true;
  }

  // What each patched box last received, so an unchanged box is not rewritten (and relaid out).
  const writtenMarkup = new WeakMap();

  // Only the top-level nodes that differ are replaced: the browser must shape and lay out every new
  // text node again, and most of a patched footer (stem, branch, natal role) stays as it was.
  function setMarkup(element, markup) {
    if (writtenMarkup.get(element) === markup) return;
    const template = element.ownerDocument.createElement('template');
    template.innerHTML = markup;
    const next = Array.from(template.content.childNodes);
    const current = Array.from(element.childNodes);
    if (next.length === current.length) {
      next.forEach((node, index) => {
        if (!node.isEqualNode(current[index])) element.replaceChild(node, current[index]);
      });
    } else {
      element.replaceChildren(...next);
    }
    writtenMarkup.set(element, markup);
  }

  function cssString(text) {
    return String(text).replace(/["\\]/g, '\\$&');
  }

  /** patchFooters(ctx, grid): rebuilds captions, footers and bands in place; false when a node is missing. */
  function patchFooters(ctx, grid) {
    const articles = palaceArticles(grid);
    const parts = [];
    for (const palace of ctx.model.palaces) {
      const article = articles.get(palace.branchIndex);
      if (!article) return false;
      const slot = article.querySelector('.taiji-watermark-slot');
      const trigger = article.querySelector('.palace-flying-trigger');
      const footer = article.querySelector('.palace-footer');
      const band = article.querySelector('.year-role-row');
      if (!slot || !trigger || !footer || !band) return false;
      parts.push({ palace, article, slot, trigger, footer, band });
    }
    parts.forEach(({ palace, article, slot, trigger, footer, band }) => {
      const info = taijiFor(ctx, palace);
      const shown = ctx.taijiActive || article.classList.contains('heluo-linked');
      setMarkup(slot, shown ? captionMarkup(info) : '');
      trigger.setAttribute('aria-label', triggerLabel(palace, info, shown));
      setMarkup(footer, footerInnerMarkup(ctx, palace));
      const bandMarkup = bandInnerMarkup(ctx, palace);
      setMarkup(band, bandMarkup);
      if (bandMarkup) band.removeAttribute('aria-hidden');
      else band.setAttribute('aria-hidden', 'true');
      article.classList.toggle('has-month-role', !!monthRole(ctx, palace));
    });
    return true;
  }

  /** patchMarkers(ctx, grid): a footer patch plus every visible star's badges and tinted name. */
  function patchMarkers(ctx, grid) {
    const rows = new Map();
    grid.querySelectorAll('.star-row').forEach((row) => rows.set(row.id, row));
    const targets = [];
    for (const palace of ctx.model.palaces) {
      for (const star of visibleStars(ctx, palace)) {
        const row = rows.get(`star-${palace.branchIndex}-${star.name}`);
        const badges = row && row.querySelector('.mutagen-markers');
        const name = row && row.querySelector('.star-name');
        if (!badges || !name) return false;
        targets.push({ star, row, badges, name });
      }
    }
    if (!patchFooters(ctx, grid)) return false;
    targets.forEach(({ star, row, badges, name }) => {
      setMarkup(badges, badgeMarkup(ctx, star));
      const tint = nameMarkup(ctx, star);
      setMarkup(name, tint.inner);
      if (tint.title) name.setAttribute('title', tint.title);
      else name.removeAttribute('title');
      row.classList.toggle('has-ptags', tint.tinted);
      row.classList.toggle('reserves-ptags', tint.tinted);
    });
    return true;
  }

  // ---------------------------------------------------------------- board fitting and star packing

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

  /** fitWorkArea(stage, workArea): sets the desktop work-area width; returns the available box. */
  function fitWorkArea(stage, workArea) {
    const stageTop = boxOf(stage).top + (root.scrollY || 0);
    const tools = workArea.querySelector('.tools-bar');
    const toolsHeight = tools ? boxOf(tools).height + pixels(root.getComputedStyle(tools).marginTop) : 0;
    const height = Math.max(320, root.innerHeight - stageTop - periodRowsHeight(stage) - toolsHeight - 16);
    const parent = workArea.parentElement || workArea;
    const width = Math.min(900, parent.clientWidth);
    const fitted = Math.floor(Math.min(width, height / DESKTOP_RATIO));
    workArea.style.width = `${Math.max(fitted, Math.min(540, width))}px`;
    return { width, height };
  }

  /** Writes an inline style only when it changes: an equal write still makes the browser lay out again. */
  function setStyleProperty(element, property, value) {
    if (element.style.getPropertyValue(property) !== value) element.style.setProperty(property, value);
  }

  function resetStarList(list) {
    list.classList.remove('packed-stars', 'dense-fit', 'wide-stars');
    list.style.removeProperty('width');
    list.style.removeProperty('height');
    list.style.removeProperty('--density-scale');
    list.querySelectorAll('.star-row').forEach((row) => {
      row.style.removeProperty('left');
      row.style.removeProperty('top');
    });
  }

  function anchoredRows(list) {
    return Array.from(list.children).filter((child) => child.classList.contains('star-row'));
  }

  /** wideCheck(list, allStars, tolerance): drops the cluster to its own row when it cannot sit beside the columns. */
  function wideCheck(list, allStars, tolerance) {
    const listRight = boxOf(list).right;
    const overflow = anchoredRows(list).some((row) => boxOf(row).right > listRight + 0.5);
    const cluster = list.querySelector('.star-cluster');
    const clusterNames = cluster ? Array.from(cluster.querySelectorAll('.star-name')) : [];
    let narrow = false;
    if (clusterNames.length) {
      const minimum = allStars ? 22 : Math.max(...clusterNames.map((name) => boxOf(name).width));
      narrow = boxOf(cluster).width < minimum - tolerance;
    }
    if (overflow || narrow) list.classList.add('wide-stars');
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

  function packingOrders(items) {
    const byHeightThenWidth = (a, b) => (b.height - a.height) || (b.width - a.width);
    const tallest = items.slice().sort(byHeightThenWidth);
    const anchored = items.filter((item) => item.anchored).sort((a, b) => b.height - a.height);
    const clustered = items.filter((item) => !item.anchored).sort((a, b) => a.height - b.height);
    return [items.slice(), tallest, anchored.concat(clustered)];
  }

  function uniqueValues(values) {
    return values.filter((value, position) => values.indexOf(value) === position);
  }

  function visibleWidth(box) {
    return box.contentWidth == null ? box.width : box.contentWidth;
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
      for (const y of ys) {
        for (const x of xs) {
          const candidate = { ...item, x, y };
          if (x + item.width > usableWidth + PACK_TOLERANCE) continue;
          if (occupied.some((box) => routeBlocked(candidate, box) || routeBlocked(box, candidate))) continue;
          if (occupied.some((box) => overlapsWithGap(candidate, box, gap))) continue;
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

  /** attemptPacking(env, list, article): packs the rows when that is lower than the flow layout. */
  function attemptPacking(env, list, article) {
    const footer = article.querySelector('.palace-footer');
    if (!footer) return false;
    const index = Number(article.getAttribute('data-entity'));
    const listBox = boxOf(list);
    const items = packingItems(list, TOP_SIDE.has(index));
    const usable = boxOf(footer).right - listBox.left - (env.phone ? 4 : 8 * env.scale);
    const gap = env.phone ? 0.5 : 2 * env.scale;
    const obstacles = Array.from(article.querySelectorAll('.flag')).map((flag) => {
      const box = boxOf(flag);
      return { x: box.left - listBox.left, y: box.top - listBox.top, width: box.width, height: box.height };
    });
    let best = null;
    packingOrders(items).forEach((order) => {
      const result = packItems(order, usable, gap, obstacles);
      if (result && (!best || result.height <= best.height - 0.5)) best = result;
    });
    if (!best || !(best.height <= listBox.height - 0.5)) return false;
    list.classList.add('packed-stars');
    list.style.width = `${usable}px`;
    list.style.height = `${best.height}px`;
    best.placed.forEach((box) => {
      box.row.style.left = `${box.x}px`;
      box.row.style.top = `${box.y}px`;
    });
    return true;
  }

  function horizontallyOverlap(a, b) {
    return a.left < b.right && b.left < a.right;
  }

  /** isCrowded(env, list, article): whether the star list still runs into the footer, captions or self lines. */
  function isCrowded(env, list, article) {
    const footer = article.querySelector('.palace-footer');
    if (!footer) return false;
    const index = Number(article.getAttribute('data-entity'));
    const selfCount = centrifugalCount(env.entries, index);
    const side = LEFT_SIDE.has(index) || RIGHT_SIDE.has(index);
    const unit = (phonePx, desktopUnits) => (env.phone ? phonePx : desktopUnits * env.scale);
    const clearance = side && selfCount >= 1 ? unit(16, 17) + (selfCount - 1) * unit(13, 16) : unit(7, 8);
    const footerTop = boxOf(footer).top;
    const captions = Array.from(article.querySelectorAll('.period-stamp, .year-role-caption, .month-role-caption'))
      .map(boxOf).filter(hasSize);
    const boundary = Math.min(footerTop, ...captions.map((box) => box.top));
    const rows = Array.from(list.querySelectorAll('.star-row')).map((row) => ({ box: boxOf(row),
      emitting: row.classList.contains('emitting-star') }));
    if (BOTTOM_SIDE.has(index) && selfCount >= 1 && rows.some((row) => row.emitting
      && row.box.bottom + unit(15.5, 19) > boundary - 0.75)) return true;
    if (boxOf(list).bottom + clearance > footerTop + 0.5) return true;
    return rows.some((row) => captions.some((caption) => horizontallyOverlap(row.box, caption)
      && row.box.bottom + 0.5 * env.scale > caption.top));
  }

  function applyPhoneDensity(env, list, article) {
    const footer = article.querySelector('.palace-footer');
    const rows = anchoredRows(list);
    if (!footer || env.stageWidth < 350 || rows.length < 5) return;
    const available = boxOf(footer).right - boxOf(list).left - 4;
    const margins = rows.reduce((sum, row) => sum + pixels(root.getComputedStyle(row).marginRight), 0);
    const widths = rows.reduce((sum, row) => sum + boxOf(row).width, 0);
    if (!widths) return;
    const factor = (available - margins - (rows.length - 1) * 0.5) / widths;
    if (factor < 1) list.style.setProperty('--density-scale', String(Math.max(0.95, factor - 0.001)));
  }

  function fitStarLayout(env) {
    if (env.allStars) return;
    env.stage.querySelectorAll('.star-list').forEach((list) => {
      if (list.querySelectorAll('.star-row').length < 2) return;
      const article = list.closest('.palace');
      if (!article) return;
      attemptPacking(env, list, article);
      if (!isCrowded(env, list, article)) return;
      resetStarList(list);
      list.classList.add('dense-fit');
      if (env.phone) applyPhoneDensity(env, list, article);
      wideCheck(list, false, 0.25);
      attemptPacking(env, list, article);
    });
  }

  function shrinkToFit(element, room, contentWidth, floor) {
    if (!(room > 0) || !(contentWidth > room + 0.5)) return;
    const size = pixels(root.getComputedStyle(element).fontSize);
    element.style.fontSize = `${Math.max(floor, size * room / contentWidth)}px`;
  }

  function fitAgeStamp(env, article, stamp) {
    const index = Number(article.getAttribute('data-entity'));
    const palace = boxOf(article);
    const stampBox = boxOf(stamp);
    const seals = Array.from(article.querySelectorAll('.flag')).map(boxOf)
      .filter((seal) => seal.top <= stampBox.bottom + 5 && seal.bottom >= stampBox.top - 5);
    const inset = env.phone ? 3 : 8;
    let left = palace.left + inset;
    let right = palace.right - inset;
    const side = LEFT_SIDE.has(index) ? 'left' : (RIGHT_SIDE.has(index) ? 'right' : null);
    const sideSelf = !!side && centrifugalCount(env.entries, index) >= 1;
    if (sideSelf) {
      const gutter = env.phone ? 17 : 26 * env.stageWidth / DESIGN_WIDTH;
      if (side === 'left') left = Math.max(left, palace.left + gutter);
      else right = Math.min(right, palace.right - gutter);
    }
    seals.forEach((seal) => { right = Math.min(right, seal.left - (env.phone ? 2 : 4)); });
    let room = article.clientWidth - (env.phone ? 4 : 8);
    if (seals.length || sideSelf) {
      room = Math.min(room, right - left);
      const band = stamp.closest('.year-role-row') || stamp.parentElement;
      stamp.style.left = `${(left + right) / 2 - boxOf(band).left}px`;
    }
    shrinkToFit(stamp, room, stamp.scrollWidth, env.phone ? 8 : 9);
  }

  /** fitFooterRanges(env): shrinks age stamps and ranges that overflow their room. */
  function fitFooterRanges(env) {
    env.stage.querySelectorAll('article.palace').forEach((article) => {
      const range = article.querySelector('.decade-range');
      const stamp = article.querySelector('.period-stamp');
      if (range) range.style.removeProperty('font-size');
      if (stamp) {
        stamp.style.removeProperty('font-size');
        stamp.style.removeProperty('left');
        fitAgeStamp(env, article, stamp);
      }
      if (range && range.textContent && range.getClientRects().length && range.parentElement) {
        shrinkToFit(range, range.parentElement.clientWidth, range.scrollWidth, 8);
      }
    });
  }

  /** fitBoard(env): sizes the work area and the board, then resolves crowding in every palace. */
  function fitBoard(env) {
    const { stage } = env;
    const workArea = stage.closest('.workspace');
    const lists = Array.from(stage.querySelectorAll('.star-list'));
    // Palaces contain their content, so a list's packing never moves the board: resetting the lists
    // before the first measurement lets one layout serve the work area and the first pass.
    lists.forEach(resetStarList);
    let available = null;
    if (workArea && env.phone) workArea.style.removeProperty('width');
    else if (workArea) available = fitWorkArea(stage, workArea);
    const ratio = env.phone ? PHONE_RATIO : DESKTOP_RATIO;
    for (let pass = 0; pass < FITTING_PASSES; pass += 1) {
      const width = stage.clientWidth;
      if (!width) return;
      env.stageWidth = width;
      env.scale = env.phone ? 1 : width / DESIGN_WIDTH;
      stage.classList.toggle('screen-fit', !env.phone);
      stage.classList.toggle('taiji-active', env.taijiActive);
      setStyleProperty(stage, '--chart-unit', `${width / DESIGN_WIDTH}px`);
      STAGE_SIZE_PROPERTIES.forEach((property) => stage.style.removeProperty(property));
      if (pass > 0) lists.forEach(resetStarList);
      lists.forEach((list) => wideCheck(list, env.allStars, 0));
      const height = Math.round(width * ratio * 100) / 100;
      setStyleProperty(stage, 'height', `${height}px`);
      fitFooterRanges(env);
      fitStarLayout(env);
      if (env.phone || !available || !(height > available.height + 1) || pass === FITTING_PASSES - 1) return;
      const next = Math.max(Math.min(540, available.width), Math.floor(width * available.height / height) - 2);
      if (!(next <= width - 1)) return;
      workArea.style.width = `${next}px`;
    }
  }

  // ---------------------------------------------------------------- relation refinement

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

  function svgElement(name, attributes) {
    const element = root.document.createElementNS(SVG_NS, name);
    Object.keys(attributes).forEach((key) => element.setAttribute(key, String(attributes[key])));
    return element;
  }

  function groupTarget(group, byId) {
    const relation = byId.get(group.getAttribute('data-relation-id'));
    return relation ? relation.target : Number(group.getAttribute('data-target-entity'));
  }

  /**
   * measureLayer(stage, layer, relations, phone): every box and style the refinement needs, read
   * before anything is written, so the writes that follow never force another layout.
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
    const texts = Array.from(layer.querySelectorAll('text.relation-code')).map((text) => {
      const style = root.getComputedStyle(text);
      return { text, letters: letterParts(text), fontSize: pixels(style.fontSize), stroke: style.stroke,
        anchor: style.textAnchor, baseline: style.dominantBaseline };
    });
    const badge = stage.querySelector('.palace-grid .mutagen-marker');
    const glyphs = Array.from(stage.querySelectorAll('.palace-grid .stem-text, .palace-grid .branch-text')).map(frame.box);
    const design = Math.min(1, frame.width / DESIGN_WIDTH);
    const letterSize = (texts.length && texts[0].fontSize) || (phone ? 10.5 : 15 * design);
    return { stage, layer, frame, phone, design, letterSize, selfLines, texts, glyphs,
      badgeSize: badge ? frame.box(badge).width : 1.4 * letterSize,
      unit: (phonePx, desktopUnits) => (phone ? phonePx : desktopUnits * design) };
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
    const id = ctx.layer.id ? `${ctx.layer.id}-stem-crossings` : 'chart-relations';
    const { width, height } = ctx.frame;
    const area = { x: -20, y: -20, width: width + 40, height: height + 40 };
    const mask = svgElement('mask', { id, maskUnits: 'userSpaceOnUse', maskContentUnits: 'userSpaceOnUse', ...area });
    mask.appendChild(svgElement('rect', { ...area, fill: '#fff' }));
    const pad = ctx.phone ? 1 : width / DESIGN_WIDTH;
    ctx.glyphs.forEach((box) => {
      mask.appendChild(svgElement('rect', { x: round2(box.left - pad), y: round2(box.top - pad),
        width: round2(box.width + 2 * pad), height: round2(box.height + 2 * pad), fill: '#737373' }));
    });
    let defs = ctx.layer.querySelector('defs');
    if (!defs) defs = ctx.layer.insertBefore(svgElement('defs', {}), ctx.layer.firstChild);
    defs.appendChild(mask);
    ctx.layer.querySelectorAll('.relation-path').forEach((path) => path.setAttribute('mask', `url(#${id})`));
  }

  function letterParts(text) {
    const spans = Array.from(text.querySelectorAll('tspan'));
    const parts = spans.length ? spans : [text];
    return parts.flatMap((part) => {
      const fill = root.getComputedStyle(part).fill;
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
      const group = svgElement('g', { class: 'relation-glyphs', 'aria-hidden': 'true' });
      letters.forEach((letter, position) => {
        const box = svgElement('svg', { class: 'relation-letter', 'data-code': letter.code, viewBox: '0 0 16 16',
          x: round2(left + position * advance), y: round2(top), width: round2(size), height: round2(size), overflow: 'visible' });
        const outline = { d: LETTER_OUTLINES[letter.code], fill: 'none', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' };
        box.appendChild(svgElement('path', { ...outline, stroke: halo, 'stroke-width': 5 }));
        box.appendChild(svgElement('path', { ...outline, stroke: letter.fill, 'stroke-width': 2.6 }));
        group.appendChild(box);
      });
      text.setAttribute('opacity', '0');
      text.setAttribute('aria-hidden', 'true');
      text.after(group);
    });
  }

  /** refineRelations(stage, layer, relations, phone): the board's pass over the freshly drawn layer. */
  function refineRelations(stage, layer, relations, phone) {
    const ctx = measureLayer(stage, layer, relations, phone);
    ctx.texts.forEach(({ text }) => { text.style.fontSize = `${ctx.letterSize}px`; });
    routeSideLines(ctx);
    moveGroupedLetters(ctx);
    shapeArrowheads(ctx);
    placeSelfEnds(ctx);
    maskStemCrossings(ctx);
    outlineLetters(ctx);
  }

  // ---------------------------------------------------------------- the renderer handle

  function finePointerWithHover() {
    return !!(root.matchMedia && root.matchMedia('(hover: hover) and (pointer: fine)').matches);
  }

  /**
   * create(options: {stage, grid, layer, onAction?: function, taijiQuick?: boolean}): {render, redraw, destroy}
   * Builds one renderer on the three host elements; actions go to onAction.
   */
  function create(options) {
    const { stage, grid, layer } = options;
    const onAction = typeof options.onAction === 'function' ? options.onAction : null;
    const taijiQuick = options.taijiQuick === true;
    let state = null;
    let painted = null;
    let relations = [];
    let entries = [];
    let fullPending = true;
    let markerPending = false;
    let frame = 0;
    let destroyed = false;
    let lastWidth = stage.clientWidth;
    const press = { timer: 0, x: 0, y: 0, held: false, pointerType: '' };

    function context() {
      return periodContext(core, state, relations, entries);
    }

    function fitEnv() {
      return { stage, phone: isPhoneLayout(), allStars: !!state.allStars, taijiActive: !!(state.taiji && state.taiji.active),
        entries, scale: 1, stageWidth: 0 };
    }

    function schedule() {
      if (destroyed) return;
      if (frame) root.cancelAnimationFrame(frame);
      frame = root.requestAnimationFrame(paint);
    }

    function applyStageClasses(ctx) {
      const list = stage.classList;
      list.add('a2-chart');
      list.toggle('period-tint', !!state.periodMutagens);
      list.toggle('all-stars', !!state.allStars);
      list.toggle('has-year', !!ctx.year);
      list.toggle('has-month', !!state.monthItem);
      list.toggle('first-decade', ctx.natalLayout && !ctx.year);
      list.toggle('taiji-picking', !!state.taijiPicking);
      stage.setAttribute('data-theme', state.theme === 'dark' ? 'dark' : 'light');
    }

    function writeSelectionAttributes() {
      stage.setAttribute('data-quick-digits', String(state.model.quickDigits || ''));
      stage.setAttribute('data-decade', String(state.decadeIndex == null ? null : state.decadeIndex));
      stage.setAttribute('data-year', state.year == null ? '' : String(state.year));
      stage.setAttribute('data-month', state.monthId || '');
    }

    function drawOverlays(ctx) {
      const drawing = root.TeachingRelations;
      if (drawing && typeof drawing.draw === 'function') {
        const options = {
          chartStage: stage, relationLayer: layer, entries,
          flyingSource: isBranchIndex(state.flyingSource) ? state.flyingSource : null,
          flyingRelations: relations.filter((relation) => relation.source === state.flyingSource),
          activeFlyingTypes: new Set(typeList(state.flyingTypes)),
          showFlyingLines: !!state.flyingLines,
          types: TYPES, typeClass: TYPE_CLASS, typeColor: ctx.palette, typeCode: TYPE_CODE,
          branches: core.BRANCHES,
        };
        drawing.draw(options);
        refineRelations(stage, layer, relations, isPhoneLayout());
      }
      const combine = root.ChartStemCombine;
      if (combine && typeof combine.draw === 'function') {
        combine.draw({ stage, layer, model: state.model, types: typeList(state.combineTypes), colors: ctx.palette });
      }
    }

    function paint() {
      frame = 0;
      if (destroyed || !state || !stage.clientWidth) return;
      const ctx = context();
      if (fullPending || (markerPending && !patchMarkers(ctx, grid))) grid.innerHTML = gridMarkup(ctx);
      fullPending = false;
      markerPending = false;
      painted = viewKey(state);
      fitBoard(fitEnv());
      // Read while the lines' own box reads need the layout anyway; after the attribute writes
      // below it would cost a second one.
      const size = { width: stage.clientWidth, height: stage.clientHeight };
      drawOverlays(ctx);
      writeSelectionAttributes();
      stage.setAttribute('data-all-stars', String(!!state.allStars));
      stage.setAttribute('data-taiji', String(!!(state.taiji && state.taiji.active)));
      stage.setAttribute('data-theme', state.theme === 'dark' ? 'dark' : 'light');
      stage.dispatchEvent(new root.CustomEvent('chart-rendered', { bubbles: false, detail: size }));
    }

    function rebuildLater() {
      stage.removeAttribute('data-quick-digits');
      relations = buildRelations(core, state.model);
      entries = selfEntries(core, relations, state.selfTypes);
      fullPending = true;
      schedule();
    }

    function render(next) {
      if (destroyed || !next || !next.model || !Array.isArray(next.model.palaces)) return;
      state = next;
      const ctx = context();
      applyStageClasses(ctx);
      const key = viewKey(state);
      const previous = painted;
      const gridHasPalaces = !!grid.querySelector('article.palace');
      const baseEqual = !!previous && gridHasPalaces && fieldsEqual(previous, key, BASE_FIELDS);
      if (fullPending || !baseEqual) { rebuildLater(); return; }
      const periodsEqual = fieldsEqual(previous, key, PERIOD_FIELDS);
      if (previous.flyingSource !== key.flyingSource) {
        if (periodsEqual && previous.monthId === key.monthId && patchFlying(ctx, grid)) {
          // The grid already shows the new source: a second render before the paint compares against it.
          painted = { ...previous, flyingSource: key.flyingSource };
          schedule();
          return;
        }
        rebuildLater();
        return;
      }
      if (periodsEqual && !markerPending && patchFooters(ctx, grid)) {
        fitFooterRanges({ ...fitEnv(), stageWidth: stage.clientWidth });
        if (previous.decadeIndex !== key.decadeIndex || previous.year !== key.year || previous.monthId !== key.monthId) {
          schedule();
        }
        writeSelectionAttributes();
        painted = key;
        return;
      }
      markerPending = true;
      schedule();
    }

    // -------- interaction

    function palaceOf(event) {
      const target = event.target && event.target.closest ? event.target.closest('[data-entity]') : null;
      return target && stage.contains(target) ? target : null;
    }

    function emit(type, article) {
      if (onAction) onAction({ type, entity: Number(article.getAttribute('data-entity')) });
    }

    function cancelPress() {
      if (press.timer) root.clearTimeout(press.timer);
      press.timer = 0;
    }

    function onClick(event) {
      const article = palaceOf(event);
      if (!article) return;
      if (press.held) {
        press.held = false;
        event.preventDefault();
        event.stopPropagation();
        return;
      }
      if (state && state.taijiPicking) { emit('taiji', article); return; }
      const touch = event.pointerType === 'touch' || press.pointerType === 'touch';
      if (taijiQuick && finePointerWithHover() && !touch && event.detail >= 2) { emit('taiji', article); return; }
      const entity = article.getAttribute('data-entity');
      const trigger = article.querySelector('.palace-flying-trigger');
      const hadFocus = !!trigger && root.document.activeElement === trigger;
      emit('source', article);
      if (hadFocus) {
        const again = grid.querySelector(`article[data-entity="${entity}"] .palace-flying-trigger`);
        if (again) again.focus({ preventScroll: true });
      }
    }

    function onDoubleClick(event) {
      if (taijiQuick) event.preventDefault();
    }

    function onPointerDown(event) {
      press.held = false;
      press.pointerType = event.pointerType || '';
      cancelPress();
      if (!taijiQuick || event.pointerType !== 'touch') return;
      const article = palaceOf(event);
      if (!article) return;
      press.x = event.clientX;
      press.y = event.clientY;
      press.timer = root.setTimeout(() => {
        press.timer = 0;
        if (destroyed) return;
        press.held = true;
        emit('taiji', article);
      }, LONG_PRESS_MS);
    }

    function onPointerMove(event) {
      if (!press.timer) return;
      if (Math.hypot(event.clientX - press.x, event.clientY - press.y) > LONG_PRESS_SLOP_PX) cancelPress();
    }

    function onContextMenu(event) {
      if (taijiQuick && !finePointerWithHover() && palaceOf(event)) event.preventDefault();
    }

    const listeners = [['click', onClick], ['dblclick', onDoubleClick], ['pointerdown', onPointerDown],
      ['pointermove', onPointerMove], ['pointerup', cancelPress], ['pointercancel', cancelPress],
      ['contextmenu', onContextMenu]];
    listeners.forEach(([name, handler]) => stage.addEventListener(name, handler));

    // Only width changes matter: the fitting pass itself changes the stage's height.
    const observer = typeof root.ResizeObserver === 'function' ? new root.ResizeObserver(() => {
      if (destroyed || stage.clientWidth === lastWidth) return;
      lastWidth = stage.clientWidth;
      schedule();
    }) : null;
    if (observer) observer.observe(stage);
    root.addEventListener('resize', schedule);
    if (root.document && root.document.fonts && root.document.fonts.ready) {
      root.document.fonts.ready.then(() => { if (!destroyed && state) schedule(); }, () => {});
    }

    function redraw() {
      if (state) schedule();
    }

    function destroy() {
      destroyed = true;
      if (frame) root.cancelAnimationFrame(frame);
      frame = 0;
      cancelPress();
      if (observer) observer.disconnect();
      listeners.forEach(([name, handler]) => stage.removeEventListener(name, handler));
      root.removeEventListener('resize', schedule);
    }

    return Object.freeze({ render, redraw, destroy });
  }

  const api = Object.freeze({ create, heluoGroups: HELUO_GROUPS, palettes: PALETTES });
  root.ChartRenderer = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(globalThis);
