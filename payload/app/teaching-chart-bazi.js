/*
 * Bazi board: the page's second chart mode. One table of pillar columns (the selected yearly and
 * luck pillars, or the body and life palaces and the conception pillar, then the four natal
 * pillars) with ten gods, hidden stems, growth stages, voids, nayin and reference spirits; the luck
 * and year controls, coupled with the Zi Wei board through the controller; relation lines on rails
 * above the stems and below the branches; the palace and month strips, the help box and the
 * settings sheet.
 *
 * Publishes `ChartBazi` ({ create }). Reads `ChartBaziCore`, `ChartBaziInteractions` and
 * `ChartBaziReferenceOptions` when it loads. The rules (settings, periods, columns, relations,
 * tracks, label placement, table cells) are pure functions of plain records. The board's live
 * state is one record (`freshBazi`), changed only by transitions `next = step(state, input)`
 * (periods, picks and pins, the Taiji anchor, gestures, the settings sheet, views). In Node all of
 * it is exported through `module.exports` for the tests; only the DOM parts and `create`, which
 * listens, calls the transitions and paints, touch the page.
 *
 * @example
 *   const board = ChartBazi.create({ getBirth, onChange, onPeriodChange, openSheet, closeSheet });
 *   board.setPeriod({ decadeIndex: 3, year: 2030 });
 *   board.render();
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartBaziCore', 'ChartBaziInteractions', 'ChartBaziReferenceOptions']),
    ids: Object.freeze(['baziArea', 'captureArea', 'baziMode', 'baziPalaces', 'baziTools', 'openBaziSettings',
      'baziTaiji', 'baziDetails', 'baziNow', 'baziSettingsPanel', 'baziPeriodPanel']),
    creates: Object.freeze(['baziQuizDock']),
  });

  const core = root.ChartBaziCore;
  const interactions = root.ChartBaziInteractions;
  const references = root.ChartBaziReferenceOptions;

  // =============================================================================================
  // Settings and relation preferences
  // =============================================================================================

  function optionList(pairs) {
    return Object.freeze(pairs.map(([id, label]) => Object.freeze({ id, label })));
  }

  // The board's own three settings beside the eight school rules of the core.
  const BOARD_OPTIONS = Object.freeze({
    xiaoScope: optionList([['all', '终身参考'], ['before', '仅上大运前']]),
    commanderBook: optionList(Object.entries(references.BOOKS)),
    shenshaLayout: optionList([['pillar', '按柱显示'], ['category', '按类别显示'], ['off', '关闭']]),
  });

  // Sheet order and labels of all eleven settings.
  const SETTING_LABELS = Object.freeze({
    yearRule: '年柱分界', monthRule: '月柱分界', leapRule: '农历闰月', ziRule: '子时换日', mingRule: '命宫安法',
    qiyunRule: '起运折算', growthRule: '星运长生', xiaoRule: '小运排法', xiaoScope: '小运范围',
    commanderBook: '人元司令', shenshaLayout: '参考神煞',
  });

  const PREFERENCE_KEYS = Object.freeze(['showAll', 'he', 'chong', 'ju', 'xing', 'hai', 'po', 'natal', 'decade', 'year']);

  const STORAGE_KEYS = Object.freeze({ settings: 'teaching_bazi_settings_v1', preferences: 'teaching_bazi_relation_v2' });

  const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

  /** settingOptions(key: string): [{id, label}]. The options of one of the eleven settings. */
  function settingOptions(key) {
    return core.OPTIONS[key] || BOARD_OPTIONS[key];
  }

  /** normalizeSettings(value?): the eleven-key settings, each unknown value replaced by its default. */
  function normalizeSettings(value) {
    const source = isRecord(value) ? value : {};
    const result = { ...core.normalize(source) };
    for (const [key, list] of Object.entries(BOARD_OPTIONS)) {
      result[key] = list.some((option) => option.id === source[key]) ? source[key] : list[0].id;
    }
    return Object.freeze(result);
  }

  /** normalizePreferences(value?): the ten relation switches; only booleans are kept, the rest are on. */
  function normalizePreferences(value) {
    const source = isRecord(value) ? value : {};
    return Object.freeze(Object.fromEntries(PREFERENCE_KEYS.map((key) =>
      [key, typeof source[key] === 'boolean' ? source[key] : true])));
  }

  /** parseStored(text: string|null): the parsed JSON value, or null for a missing or unreadable text. */
  function parseStored(text) {
    if (typeof text !== 'string') return null;
    try {
      return JSON.parse(text);
    } catch (error) {
      return null;
    }
  }

  const sameSettings = (a, b) => Object.keys(SETTING_LABELS).every((key) => a[key] === b[key]);

  // =============================================================================================
  // Periods: decade −1 (before the luck starts) or 0–9, and a year
  // =============================================================================================

  const CHINA_OFFSET_MS = 8 * 3600000;
  const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

  /** firstDecade(chart): −1 when the luck starts after the Bazi year, else 0. */
  function firstDecade(chart) {
    return chart.luck.startYear > chart.baziYear ? -1 : 0;
  }

  /** lastYear(chart): the tenth luck pillar's last year. */
  function lastYear(chart) {
    return chart.decades[9].year + 9;
  }

  /** decadeYears(chart, decade: −1..9): {first, last}, the years the decade covers. */
  function decadeYears(chart, decade) {
    if (decade === -1) return { first: chart.baziYear, last: Math.max(chart.baziYear, chart.luck.startYear - 1) };
    const entry = chart.decades[decade];
    const first = entry ? entry.year : chart.luck.startYear;
    return { first, last: first + 9 };
  }

  /** periodForYear(chart, year): the year clamped to the chart's years, with the decade that holds it. */
  function periodForYear(chart, year) {
    const clamped = clamp(year, chart.baziYear, lastYear(chart));
    const decade = clamped < chart.luck.startYear ? -1 : Math.min(9, Math.floor((clamped - chart.luck.startYear) / 10));
    return { decade, year: clamped };
  }

  /** periodForDecade(chart, decade): the decade clamped to [first decade, 9], at its first year. */
  function periodForDecade(chart, decade) {
    const clamped = clamp(decade, firstDecade(chart), 9);
    return { decade: clamped, year: decadeYears(chart, clamped).first };
  }

  /** fitPeriod(chart, period): a set period kept inside the chart; the year moved into its decade. */
  function fitPeriod(chart, period) {
    const decade = clamp(period.decade, firstDecade(chart), 9);
    const { first, last } = decadeYears(chart, decade);
    return { decade, year: period.year >= first && period.year <= last ? period.year : first };
  }

  /**
   * followPeriod(chart, current: {decade, year}, incoming: {decadeIndex, year}, echo?): the period the
   * board takes when the Zi Wei board selects `incoming`, or null for no change. An integer year
   * anchors the coupling; otherwise the decade index maps onto the same index. `echo` is the period
   * this board last reported for its decade −1 (as 0): the Zi Wei board answering that report
   * without the year (a year it does not hold) must not move this board off its own choice.
   */
  function followPeriod(chart, current, incoming, echo) {
    const year = incoming ? incoming.year : null;
    const decadeIndex = incoming ? incoming.decadeIndex : null;
    if (Number.isInteger(year)) return year === current.year ? null : periodForYear(chart, year);
    if (!Number.isInteger(decadeIndex)) return null;
    if (echo && current.decade === -1 && decadeIndex === echo.decadeIndex && current.year === echo.year) return null;
    const decade = clamp(decadeIndex, firstDecade(chart), 9);
    return decade === current.decade ? null : periodForDecade(chart, decade);
  }

  /** chinaYear(nowMs: number): the civil year in China (UTC+8, no daylight saving since 1991). */
  function chinaYear(nowMs) {
    return new Date(nowMs + CHINA_OFFSET_MS).getUTCFullYear();
  }

  /** reportedPeriod(period): what the Zi Wei board is told: decade −1 reported as 0. */
  function reportedPeriod(period) {
    return { decadeIndex: period.decade === -1 ? 0 : period.decade, year: period.year };
  }

  // =============================================================================================
  // Columns (slots) and their pillars
  // =============================================================================================

  const SLOT_TITLES = Object.freeze(['流年', '大运', '年柱', '月柱', '日柱', '时柱', '身宫', '命宫', '胎元']);
  const NORMAL_SLOTS = Object.freeze([0, 1, 2, 3, 4, 5]);
  const PALACE_SLOTS = Object.freeze([6, 7, 8, 2, 3, 4, 5]);
  const DAY_SLOT = 4;

  /** shownSlots(palaceView: boolean): the column slots in table order. */
  function shownSlots(palaceView) {
    return palaceView ? PALACE_SLOTS : NORMAL_SLOTS;
  }

  /** slotNames(chart, period): nine pillar names by slot; null for an empty slot. */
  function slotNames(chart, period) {
    const luck = Number.isInteger(period.decade) && period.decade >= 0 ? chart.decades[period.decade].name : null;
    const year = Number.isInteger(period.year) ? core.yearPillar(period.year) : null;
    return [year, luck, ...chart.names, chart.shen, chart.ming, chart.tai];
  }

  /** scopeOf(slot): the relation scope ("year", "decade" or "natal") of a slot 0–5. */
  function scopeOf(slot) {
    if (slot === 0) return 'year';
    return slot === 1 ? 'decade' : 'natal';
  }

  const isStemAnchor = (anchor) => !!anchor && anchor.kind === 'stem' && Number.isInteger(anchor.slot);

  /** anchorSlot(anchor): the column the Taiji anchor stands on, or −1 without one. */
  function anchorSlot(anchor) {
    if (!anchor) return -1;
    return isStemAnchor(anchor) ? anchor.slot : anchor.index + 2;
  }

  /** validAnchor(value): a stem anchor {slot 0–5, kind stem}, an older {index 0–3, kind}, or null. */
  function validAnchor(value) {
    if (!isRecord(value)) return null;
    if (value.kind === 'stem' && Number.isInteger(value.slot) && value.slot >= 0 && value.slot <= 5) {
      return { slot: value.slot, kind: 'stem' };
    }
    if ((value.kind === 'stem' || value.kind === 'branch') && Number.isInteger(value.index) && value.index >= 0 && value.index <= 3) {
      return { index: value.index, kind: value.kind };
    }
    return null;
  }

  /** referenceStem(chart, names, anchor): the stem the ten gods are counted from. */
  function referenceStem(chart, names, anchor) {
    if (!anchor) return chart.dayStem;
    if (isStemAnchor(anchor)) return names[anchor.slot] ? names[anchor.slot][0] : chart.dayStem;
    return interactions.referenceStem(chart.names, anchor);
  }

  /**
   * describeSlots(chart, names, anchor): a pillar description per slot (null when empty). With an
   * anchor every god counts from its reference stem and the anchor's own column reads "太极点".
   */
  function describeSlots(chart, names, anchor) {
    const reference = referenceStem(chart, names, anchor);
    const own = anchorSlot(anchor);
    return names.map((name, slot) => {
      if (!name) return null;
      const described = core.describe(name, chart.dayStem, chart.settings, chart.names[0], slot === DAY_SLOT && !anchor);
      if (!anchor) return described;
      return {
        ...described,
        god: slot === own ? '太极点' : interactions.tenGod(reference, described.stem),
        hidden: described.hidden.map((item) => ({ stem: item.stem, god: interactions.tenGod(reference, item.stem) })),
      };
    });
  }

  // =============================================================================================
  // Relations between the characters of the columns
  // =============================================================================================

  // Six-combination elements in the order of the interactions module's pair table.
  const BRANCH_COMBINATION_ELEMENTS = Object.freeze(['土', '木', '火', '金', '水', '土']);
  const STEM_CLASHES = Object.freeze(['甲庚', '乙辛', '壬丙', '癸丁']);
  const THREE_HARMONIES = Object.freeze([['寅午戌', '火'], ['申子辰', '水'], ['亥卯未', '木'], ['巳酉丑', '金']]);
  const DIRECTIONAL = Object.freeze([['寅卯辰', '木'], ['巳午未', '火'], ['申酉戌', '金'], ['亥子丑', '水']]);
  const PUNISHMENT_SET = '寅巳申';
  const DIRECTED_PUNISHMENTS = Object.freeze(['寅巳', '巳申', '申寅']);
  const PRIORITY = Object.freeze({ ju: 0, hui: 0, chong: 1, he: 2, xing: 3, hai: 4, po: 5 });

  /** A relation item; `head` is the id's part before the slots (group, kind and label by default). */
  function relation(group, kind, slots, label, short, color, element, head) {
    const id = `${head || [group, kind, label].join(':')}:${slots.join('-')}`;
    return Object.freeze({ id, group, kind, slots: Object.freeze(slots), label, short, color, element: element || '', prio: PRIORITY[group] });
  }

  /** Every pair of distinct columns whose characters are the two named ones, undirected. */
  function pairMatches(columns, kind, pair) {
    const found = [];
    for (let i = 0; i < columns.length; i += 1) {
      for (let j = i + 1; j < columns.length; j += 1) {
        const a = columns[i][kind];
        const b = columns[j][kind];
        if ((a === pair[0] && b === pair[1]) || (a === pair[1] && b === pair[0])) found.push([columns[i].slot, columns[j].slot]);
      }
    }
    return found;
  }

  /** Every (column holding the first, column holding the second) in column order. */
  function directedMatches(columns, pair) {
    const found = [];
    for (const from of columns) {
      if (from.branch !== pair[0]) continue;
      for (const to of columns) if (to.branch === pair[1]) found.push([from.slot, to.slot]);
    }
    return found;
  }

  /** The slots holding any of the characters, when every one of them is held somewhere. */
  function setMatch(columns, chars) {
    const present = [...chars].every((char) => columns.some((column) => column.branch === char));
    return present ? columns.filter((column) => chars.includes(column.branch)).map((column) => column.slot) : null;
  }

  /**
   * collectRelations(columns: [{slot, stem, branch}], prefs): relation items in rule order.
   * Each item: {id, group, kind, slots, label, short, color, element, prio}; `color` is an element
   * character, "harm" or "break".
   */
  function collectRelations(columns, prefs) {
    const items = [];
    const add = (item) => { if (!items.some((known) => known.id === item.id)) items.push(item); };
    const pairs = (group, kind, table, make) => {
      table.forEach((pair, index) => pairMatches(columns, kind, pair).forEach((slots) => add(make(pair, slots, index))));
    };
    if (prefs.he) {
      pairs('he', 'stem', Object.keys(interactions.STEM_COMBINATIONS), (pair, slots) => {
        const element = interactions.STEM_COMBINATIONS[pair];
        return relation('he', 'stem', slots, `${pair}合化${element}`, '合', element, element);
      });
      pairs('he', 'branch', interactions.BRANCH_COMBINATIONS, (pair, slots, index) => {
        const element = BRANCH_COMBINATION_ELEMENTS[index];
        return relation('he', 'branch', slots, `${pair}合${element}`, '合', element, element);
      });
    }
    if (prefs.chong) {
      pairs('chong', 'stem', STEM_CLASHES, (pair, slots) => relation('chong', 'stem', slots, `${pair}相冲`, '冲', '火'));
      pairs('chong', 'branch', interactions.BRANCH_CLASHES, (pair, slots) => relation('chong', 'branch', slots, `${pair}相冲`, '冲', '火'));
    }
    if (prefs.ju) {
      for (const [chars, element] of THREE_HARMONIES) {
        const slots = setMatch(columns, chars);
        if (slots) add(relation('ju', 'branch', slots, `${chars}${element}局`, '局', element, element, `ju:${chars}`));
      }
      for (const [chars, element] of DIRECTIONAL) {
        const slots = setMatch(columns, chars);
        if (slots) add(relation('hui', 'branch', slots, `${chars}会${element}局`, '会', element, element, `hui:${chars}`));
      }
    }
    if (prefs.xing) {
      const all = setMatch(columns, PUNISHMENT_SET);
      if (all) add(relation('xing', 'branch', all, '寅巳申刑', '刑', '土', '', 'xing:all'));
      else {
        for (const pair of DIRECTED_PUNISHMENTS) {
          directedMatches(columns, pair).forEach((slots) => add(relation('xing', 'branch', slots, `${pair[0]}刑${pair[1]}`, '刑', '土')));
        }
      }
    }
    if (prefs.hai) pairs('hai', 'branch', interactions.BRANCH_HARMS, (pair, slots) => relation('hai', 'branch', slots, `${pair}相害`, '害', 'harm'));
    if (prefs.po) pairs('po', 'branch', interactions.BRANCH_BREAKS, (pair, slots) => relation('po', 'branch', slots, `${pair}相破`, '破', 'break'));
    return items;
  }

  const scopeOn = (prefs, slot) => slot >= 0 && slot <= 5 && prefs[scopeOf(slot)] === true;

  /** partnersOf(slot: 0–5, prefs): the slots whose relations with a pick on `slot` are shown. */
  function partnersOf(slot, prefs) {
    const partners = new Set();
    const natal = [2, 3, 4, 5];
    if (slot >= 2) {
      if (prefs.natal || prefs.decade || prefs.year) natal.forEach((s) => partners.add(s));
      if (prefs.decade) partners.add(1);
      if (prefs.year) partners.add(0);
    } else if (slot === 1) {
      if (prefs.decade) natal.forEach((s) => partners.add(s));
      if (prefs.decade && prefs.year) partners.add(0);
    } else {
      if (prefs.year) natal.forEach((s) => partners.add(s));
      if (prefs.year && prefs.decade) partners.add(1);
    }
    partners.delete(slot);
    return partners;
  }

  /** participatingSlots(prefs, picks, filled: boolean[]): the slots whose characters take part. */
  function participatingSlots(prefs, picks, filled) {
    if (prefs.showAll) return NORMAL_SLOTS.filter((slot) => filled[slot] && scopeOn(prefs, slot));
    const slots = new Set();
    for (const pick of picks) {
      slots.add(pick.slot);
      partnersOf(pick.slot, prefs).forEach((partner) => { if (filled[partner]) slots.add(partner); });
    }
    return [...slots].sort((a, b) => a - b);
  }

  /** shownRelations(items, prefs, picks): all with showAll; else those reached from a pick. */
  function shownRelations(items, prefs, picks) {
    if (prefs.showAll) return items;
    return items.filter((item) => picks.some((pick) => {
      if (pick.kind !== item.kind || !item.slots.includes(pick.slot)) return false;
      const partners = partnersOf(pick.slot, prefs);
      return item.slots.every((slot) => slot === pick.slot || partners.has(slot));
    }));
  }

  const READOUT = Object.freeze({
    noneAll: '当前勾选范围内没有关系线。合局只提示组合，不判定是否化成。',
    nonePicked: '已关闭全部展示。单击已勾选范围里的干支，把线路加进来。再点已选的字则取消。',
    noneHot: '这些字在当前范围内没有关系线',
  });
  const LABEL_JOIN = '  ·  ';
  const COLUMN_JOIN = '–';
  const PAIR_JOIN = '、';

  /**
   * relationList(items): how the read-out lists several relations: each label once, in the order
   * found, followed by the columns of every relation that bears it ("甲庚相冲：大运–月柱、年柱–月柱"),
   * so a character standing in several columns does not repeat the label without saying where.
   */
  function relationList(items) {
    const columnsByLabel = new Map();
    for (const item of items) {
      const columns = item.slots.map((slot) => SLOT_TITLES[slot]).join(COLUMN_JOIN);
      const list = columnsByLabel.get(item.label) || [];
      if (!list.includes(columns)) list.push(columns);
      columnsByLabel.set(item.label, list);
    }
    return [...columnsByLabel].map(([label, list]) => `${label}：${list.join(PAIR_JOIN)}`).join(LABEL_JOIN);
  }

  /** readoutText(shown, focused, prefs, names): the line under the table. */
  function readoutText(shown, focused, prefs, names) {
    if (focused) {
      const position = focused.kind === 'stem' ? 0 : 1;
      const columns = focused.slots.map((slot) => SLOT_TITLES[slot] + names[slot][position]).join('、');
      return `${columns} · ${focused.label}`;
    }
    if (shown.length) return relationList(shown);
    return prefs.showAll ? READOUT.noneAll : READOUT.nonePicked;
  }

  /** isHot(item, targets: [{slot, kind}]): the relation touches one of the targets. */
  function isHot(item, targets) {
    return targets.some((target) => target.kind === item.kind && item.slots.includes(target.slot));
  }

  /** hotReadout(shown, targets): the relations touching the targets. */
  function hotReadout(shown, targets) {
    const hot = shown.filter((item) => isHot(item, targets));
    return hot.length ? relationList(hot) : READOUT.noneHot;
  }

  /**
   * readoutLine(shown, names, focusedId, targets, prefs): the read-out under the table: the
   * relations of the emphasis targets, unless a shown relation is focused; else the focused one,
   * every shown one, or the text for none.
   */
  function readoutLine(shown, names, focusedId, targets, prefs) {
    const focused = shown.find((item) => item.id === focusedId) || null;
    return targets.length && !focused ? hotReadout(shown, targets) : readoutText(shown, focused, prefs, names);
  }

  // =============================================================================================
  // Track layout and label placement
  // =============================================================================================

  const TRACK_PX = 18;
  const RAIL_PAD_PX = 8;
  const LABEL_HEIGHT_PX = 14;

  /** railHeight(tracks): the rail row's height in px (no rail for zero tracks). */
  function railHeight(tracks) {
    return tracks ? tracks * TRACK_PX + RAIL_PAD_PX : 0;
  }

  /**
   * layoutTracks(items: [{slots, prio}]): {items (same order, each with `track`), count}.
   * Shortest span first, then priority; each takes the lowest track where no placed item shares a
   * column of its closed interval (a shared end column counts).
   */
  function layoutTracks(items) {
    const extent = (item) => [Math.min(...item.slots), Math.max(...item.slots)];
    const order = items.map((item, index) => ({ item, index, range: extent(item) }))
      .sort((a, b) => (a.range[1] - a.range[0]) - (b.range[1] - b.range[0]) || a.item.prio - b.item.prio);
    const tracks = [];
    const placed = new Array(items.length);
    for (const entry of order) {
      let track = 0;
      while (tracks[track] && tracks[track].some(([low, high]) => entry.range[0] <= high && low <= entry.range[1])) track += 1;
      (tracks[track] = tracks[track] || []).push(entry.range);
      placed[entry.index] = { ...entry.item, track };
    }
    return { items: placed, count: tracks.length };
  }

  /** lineLabel(item): the text written on the line: 会木, 火局, 合土, or the short label. */
  function lineLabel(item) {
    if (item.group === 'hui') return `会${item.element}`;
    if (item.group === 'ju') return `${item.element}局`;
    if (item.group === 'he') return `合${item.element}`;
    return item.short;
  }

  const LABEL_PAD_PX = 2;
  const MIN_LABEL_PX = 12;

  /**
   * fitLabel(item, span: px, measure: text → px): {text, width}. The line's label, or its short
   * form when the label is wider than the span less 6 px; widths include the label's padding.
   */
  function fitLabel(item, span, measure) {
    const widthOf = (text) => Math.max(MIN_LABEL_PX, measure(text) + 2 * LABEL_PAD_PX);
    const full = lineLabel(item);
    const text = widthOf(full) > span - 6 ? item.short : full;
    return { text, width: widthOf(text) };
  }

  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

  /**
   * placeLabels(entries: [{key, left, right, y, width, ticks: number[]}], edge: number): Map key → x.
   * Narrowest span first; a label tries its clamped middle, then ±4, ±8 … px, and takes the first
   * position whose box (2 px wider each side, 1 px taller) touches no earlier label and no tick of
   * this rail that passes its height (ticks run from the rail's `edge` to their line); a relation's
   * own end ticks only meet its line's ends. Nothing fits: the ideal position.
   */
  function placeLabels(entries, edge) {
    const ticks = entries.flatMap((entry) => entry.ticks.map((x) => ({
      x, owner: entry.key, end: x === entry.left || x === entry.right,
      top: Math.min(edge, entry.y), bottom: Math.max(edge, entry.y),
    })));
    const boxes = [];
    const result = new Map();
    const order = entries.slice().sort((a, b) => (a.right - a.left) - (b.right - b.left));
    for (const entry of order) {
      const half = entry.width / 2;
      const low = entry.left + half + 2;
      const high = entry.right - half - 2;
      const middle = (entry.left + entry.right) / 2;
      const ideal = low <= high ? clamp(middle, low, high) : middle;
      const boxAt = (x) => ({ left: x - half - 2, right: x + half + 2, top: entry.y - LABEL_HEIGHT_PX / 2 - 1, bottom: entry.y + LABEL_HEIGHT_PX / 2 + 1 });
      const fits = (x) => {
        const box = boxAt(x);
        if (boxes.some((other) => overlaps(box, other))) return false;
        return !ticks.some((tick) => !(tick.owner === entry.key && tick.end)
          && tick.top <= entry.y + 12 && entry.y - 12 <= tick.bottom
          && tick.x + 5 > box.left && tick.x - 5 < box.right);
      };
      let chosen = ideal;
      if (!fits(ideal)) {
        for (let step = 4; ideal + step <= high || ideal - step >= low; step += 4) {
          const candidate = [ideal + step, ideal - step].find((x) => x >= low && x <= high && fits(x));
          if (candidate !== undefined) {
            chosen = candidate;
            break;
          }
        }
      }
      const box = boxAt(chosen);
      boxes.push({ left: box.left + 2, right: box.right - 2, top: box.top + 1, bottom: box.bottom - 1 });
      result.set(entry.key, chosen);
    }
    return result;
  }

  /** railItems(shown, kind, slots): the relations of one rail with two or more shown columns, on tracks. */
  function railItems(shown, kind, slots) {
    const drawable = shown.filter((item) => item.kind === kind)
      .map((item) => ({ ...item, slots: item.slots.filter((slot) => slots.includes(slot)), all: item.slots }))
      .filter((item) => item.slots.length >= 2);
    return layoutTracks(drawable);
  }

  /**
   * railDrawing(kind, laid: railItems(…), geometry, measure: text → px): the drawings of one rail
   * (see overlayNodes) from the measured geometry {centres: {stem, branch: slot → x}, rails: {stem,
   * branch: {top, bottom} or null}}; a relation with fewer than two measured columns is skipped.
   */
  function railDrawing(kind, laid, geometry, measure) {
    const edgeBox = geometry.rails[kind];
    if (!edgeBox) return [];
    const edge = kind === 'stem' ? edgeBox.bottom : edgeBox.top;
    const entries = laid.items.map((item) => {
      const xs = item.slots.map((slot) => geometry.centres[kind][slot]).filter((x) => x !== undefined);
      const left = Math.min(...xs);
      const right = Math.max(...xs);
      const y = kind === 'stem' ? edgeBox.bottom - 9 - TRACK_PX * item.track : edgeBox.top + 9 + TRACK_PX * item.track;
      const { text, width } = fitLabel(item, right - left, measure);
      return { key: item.id, item, left, right, y, ticks: xs, text, width };
    }).filter((entry) => entry.ticks.length >= 2);
    const xs = placeLabels(entries, edge);
    return entries.map((entry) => ({ ...entry, x: xs.get(entry.key), edge }));
  }

  // =============================================================================================
  // Board state
  // =============================================================================================

  const NO_PERIOD = Object.freeze({ decade: null, year: null });

  /**
   * freshBazi(stored?: {storage key → text}): the board's state on a new page, its settings and
   * relation preferences read from their stored texts. The transitions below take this record and
   * an input and return the next record (the very same one when nothing changes); the page shell
   * only listens, calls them and paints. Fields:
   *   mode       "ziwei" or "bazi": the board the chart stage shows;
   *   settings   the eleven board settings; prefs: the ten relation switches;
   *   period     {decade: −1..9, year} shown, or nulls until the next render locates one;
   *   pending    the period the Zi Wei board last handed in ({decadeIndex, year}), or null;
   *   echo       the period this board last reported for its 起运前 (as decade 0), or null;
   *   detailed   the detail rows show; palaceView: 身宫 命宫 胎元 stand in for the period columns;
   *   anchor     the Taiji anchor ({slot, kind: "stem"}, or an older {index, kind}), or null;
   *   picking    the Taiji button waits for a stem;
   *   picks      glyphs ({slot, kind}) whose relations pick mode adds;
   *   pins       glyphs whose relations are emphasised; hover: the glyph under the mouse, or null;
   *   focused    id of the relation whose label was clicked, or null;
   *   help       the open help topic, or null; smart: a selection kept from a view, or null;
   *   chart      the Bazi pillars record, built for modelKey (birth and settings) and birthKey;
   *   failure    the build's message when the chart could not be built, else "";
   *   drawn      what the last render drew, the lines' layout: {names, slots, shown, rails}, or null;
   *   sheet      the settings sheet's fields while it is open: {settings, prefs, error}, or null;
   *   gesture    the pointer: {pointerType, lastClick {slot, kind, time ms}, hold {slot, x, y},
   *              swipe {kind, x, y}, skipClick: the click that ends a swipe or a hold is dropped}.
   */
  function freshBazi(stored) {
    const text = (key) => (stored ? stored[key] : null);
    return {
      mode: 'ziwei',
      settings: normalizeSettings(parseStored(text(STORAGE_KEYS.settings))),
      prefs: normalizePreferences(parseStored(text(STORAGE_KEYS.preferences))),
      period: NO_PERIOD, pending: null, echo: null,
      detailed: true, palaceView: false,
      anchor: null, picking: false, picks: [], pins: [], hover: null, focused: null, help: null, smart: null,
      chart: null, modelKey: '', birthKey: '', failure: '', drawn: null, sheet: null,
      gesture: { pointerType: 'mouse', lastClick: null, hold: null, swipe: null, skipClick: false },
    };
  }

  /** storedForm(state): {storage key → text}, what the board keeps of its settings and preferences. */
  function storedForm(state) {
    return { [STORAGE_KEYS.settings]: JSON.stringify(state.settings), [STORAGE_KEYS.preferences]: JSON.stringify(state.prefs) };
  }

  /** viewOf(state): the view record kept in records and shares. */
  function viewOf(state) {
    const view = {
      v: 1, mode: state.mode, settings: { ...state.settings },
      decade: state.period.decade, year: state.period.year, detailed: state.detailed,
    };
    if (state.palaceView) view.palaceView = true;
    if (state.anchor) view.taiji = { ...state.anchor };
    if (state.smart) view.smart = { ...state.smart };
    return view;
  }

  const birthKeyOf = (birth) => [birth.date, birth.time, birth.gender].join('|');
  const modelKeyOf = (birth, settings) => `${birthKeyOf(birth)}|${JSON.stringify(settings)}`;
  const failureText = (error) => (error && error.message ? error.message : String(error));

  function buildChart(birth, settings) {
    return core.build({ date: birth.date, time: birth.time, gender: birth.gender }, settings);
  }

  // =============================================================================================
  // Transitions: next = step(state, input)
  // =============================================================================================

  /** A new birth: no period, help topic, anchor, picking, smart selection, picks, pins or focus. */
  function clearSelections(state) {
    return { ...state, period: NO_PERIOD, help: null, anchor: null, picking: false, smart: null, picks: [], pins: [], focused: null };
  }

  /** filledPeriod(state, nowMs): the set period, else the pending one, else the current year; kept inside the chart. */
  function filledPeriod(state, nowMs) {
    const { chart } = state;
    let period = state.period;
    if (period.decade === null || period.year === null) period = followPeriod(chart, period, state.pending, null) || period;
    if (period.decade === null || period.year === null) period = periodForYear(chart, chinaYear(nowMs));
    const fitted = fitPeriod(chart, period);
    return fitted.decade === state.period.decade && fitted.year === state.period.year ? state.period : fitted;
  }

  /**
   * prepareRender(state, birth: {date, time, gender}, nowMs): the state a render draws. The chart is
   * built anew when the birth or the settings changed (a failure leaves no chart and sets
   * `failure`); a new birth clears the period and every selection; the period is filled and kept
   * inside the chart; selections on empty or hidden columns, and picks outside the open scopes, are
   * dropped; the relations are collected, chosen and laid out on their rails (`drawn`).
   */
  function prepareRender(state, birth, nowMs) {
    let next = state;
    const modelKey = modelKeyOf(birth, state.settings);
    if (modelKey !== state.modelKey || !state.chart) {
      try {
        next = { ...next, chart: buildChart(birth, state.settings), modelKey };
      } catch (error) {
        return { ...state, chart: null, modelKey: '', drawn: null, failure: failureText(error) };
      }
    }
    const birthKey = birthKeyOf(birth);
    if (birthKey !== next.birthKey) next = { ...clearSelections(next), birthKey };
    const period = filledPeriod(next, nowMs);
    const slots = shownSlots(next.palaceView);
    const names = slotNames(next.chart, period);
    const visible = (target) => !!names[target.slot] && slots.includes(target.slot);
    const picks = next.picks.filter((pick) => visible(pick) && scopeOn(next.prefs, pick.slot));
    const participating = participatingSlots(next.prefs, picks, names.map(Boolean))
      .map((slot) => ({ slot, stem: names[slot][0], branch: names[slot][1] }));
    const shown = shownRelations(collectRelations(participating, next.prefs), next.prefs, picks);
    return {
      ...next, failure: '', period, picks,
      pins: next.pins.filter(visible),
      smart: next.smart && visible(next.smart) ? next.smart : null,
      anchor: isStemAnchor(next.anchor) && !names[next.anchor.slot] ? null : next.anchor,
      focused: shown.some((item) => item.id === next.focused) ? next.focused : null,
      drawn: { names, slots, shown, rails: { stem: railItems(shown, 'stem', slots), branch: railItems(shown, 'branch', slots) } },
    };
  }

  /**
   * restoreView(state, view, birth): a view from a record or share (ignored unless its `v` is 1).
   * Its settings apply without being stored; values out of range are dropped; the birth becomes the
   * known one, so that the restored period survives the next render.
   */
  function restoreView(state, view, birth) {
    if (!isRecord(view) || view.v !== 1) return state;
    const settings = normalizeSettings(view.settings);
    const decade = Number.isInteger(view.decade) && view.decade >= -1 && view.decade <= 9 ? view.decade : null;
    const year = Number.isInteger(view.year) && view.year >= 1899 && view.year <= 2210 ? view.year : null;
    const palaceView = view.palaceView === true;
    const smart = view.smart;
    const smartSlots = palaceView ? [2, 3, 4, 5, 6, 7, 8] : NORMAL_SLOTS;
    const next = {
      ...state, mode: view.mode === 'bazi' ? 'bazi' : 'ziwei', settings, period: { decade, year },
      detailed: view.detailed !== false, palaceView, anchor: validAnchor(view.taiji),
      smart: isRecord(smart) && smartSlots.includes(smart.slot) && (smart.kind === 'stem' || smart.kind === 'branch')
        ? { slot: smart.slot, kind: smart.kind } : null,
      picking: false, picks: [], pins: [], focused: null, help: null, echo: null, birthKey: birthKeyOf(birth),
    };
    try {
      return { ...next, chart: buildChart(birth, settings), modelKey: modelKeyOf(birth, settings) };
    } catch (error) {
      return { ...next, chart: null, modelKey: '' };
    }
  }

  // ---- periods ----

  /** adoptPeriod(state, next: {decade, year}): take a period; picks and pins on a period column that moved go. */
  function adoptPeriod(state, next) {
    const previous = state.period;
    if (next.decade === previous.decade && next.year === previous.year) return state;
    // A pick or pin on a period column named the characters that were there.
    const moved = (target) => (target.slot === 0 && next.year !== previous.year) || (target.slot === 1 && next.decade !== previous.decade);
    const adopted = { ...state, period: next, picks: state.picks.filter((pick) => !moved(pick)), pins: state.pins.filter((pin) => !moved(pin)) };
    return state.palaceView ? { ...adopted, palaceView: false, smart: null } : adopted;
  }

  /** changePeriod(state, next): a period chosen on this board, to be reported; a 起运前 report is remembered. */
  function changePeriod(state, next) {
    const adopted = adoptPeriod(state, next);
    return adopted === state ? state : { ...adopted, echo: next.decade === -1 ? reportedPeriod(next) : null };
  }

  /** stepDecade(state, delta: ±1): the neighbouring luck pillar at its first year, within the chart. */
  function stepDecade(state, delta) {
    const { chart } = state;
    if (!chart) return state;
    const target = state.period.decade + delta;
    if (target < firstDecade(chart) || target > 9) return state;
    return changePeriod(state, periodForDecade(chart, target));
  }

  /** stepYear(state, delta: ±1): the neighbouring year, within the chart; the decade follows. */
  function stepYear(state, delta) {
    const { chart } = state;
    if (!chart) return state;
    const target = state.period.year + delta;
    if (target < chart.baziYear || target > lastYear(chart)) return state;
    return changePeriod(state, periodForYear(chart, target));
  }

  /** locateYear(state, nowMs): "定位今年", the current year in China clamped to the chart. */
  function locateYear(state, nowMs) {
    return state.chart ? changePeriod(state, periodForYear(state.chart, chinaYear(nowMs))) : state;
  }

  /**
   * followZiwei(state, period: {decadeIndex, year}, birth|null): the Zi Wei board's selection,
   * remembered as pending and followed when the board shows a period of the same birth.
   */
  function followZiwei(state, period, birth) {
    const incoming = { decadeIndex: period ? period.decadeIndex : null, year: period ? period.year : null };
    const next = { ...state, pending: incoming };
    if (!birth || !state.chart || birthKeyOf(birth) !== state.birthKey || state.period.decade === null) return next;
    const followed = followPeriod(state.chart, state.period, incoming, state.echo);
    const answersEcho = !Number.isInteger(incoming.year) && !!state.echo && incoming.decadeIndex === state.echo.decadeIndex;
    if (!answersEcho) next.echo = null;
    return followed ? adoptPeriod(next, followed) : next;
  }

  // ---- glyphs: picks, pins, hover, focus and the Taiji anchor ----

  const DOUBLE_CLICK_MS = 500;
  const sameTarget = (a, b) => a.slot === b.slot && a.kind === b.kind;
  const toggleIn = (list, target) => (list.some((entry) => sameTarget(entry, target))
    ? list.filter((entry) => !sameTarget(entry, target)) : [...list, target]);

  /** toggleAnchor(state, slot): a double click or a hold on a stem: the anchor there, or off when it stood there. */
  function toggleAnchor(state, slot) {
    const own = !!state.anchor && anchorSlot(state.anchor) === slot && state.anchor.kind === 'stem';
    return { ...state, anchor: own ? null : { slot, kind: 'stem' }, picking: false };
  }

  /** toggleTaijiPicking(state): the Taiji button: start or stop waiting for a stem. */
  function toggleTaijiPicking(state) {
    return { ...state, picking: !state.picking, smart: null };
  }

  /**
   * clickGlyph(state, {slot, kind, time: ms}): while picking, a stem becomes the anchor. Otherwise
   * the glyph is pinned or unpinned (with showAll), or picked and pinned (in pick mode, when its
   * scope is open); a second click on the same stem within 500 ms, not by touch, undoes that and
   * toggles the anchor.
   */
  function clickGlyph(state, input) {
    const target = { slot: input.slot, kind: input.kind };
    if (state.picking) {
      if (target.kind !== 'stem') return state;
      return { ...state, anchor: { slot: target.slot, kind: 'stem' }, picking: false, smart: null };
    }
    const { lastClick, pointerType } = state.gesture;
    // Touch has the hold for this; two taps stay two taps.
    const double = target.kind === 'stem' && pointerType !== 'touch' && !!lastClick && sameTarget(lastClick, target)
      && input.time - lastClick.time <= DOUBLE_CLICK_MS;
    const next = { ...state, gesture: { ...state.gesture, lastClick: double ? null : { ...target, time: input.time } } };
    if (state.prefs.showAll) next.pins = toggleIn(state.pins, target);
    else if (scopeOn(state.prefs, target.slot)) {
      next.picks = toggleIn(state.picks, target);
      next.pins = toggleIn(state.pins, target);
    }
    return double ? toggleAnchor(next, target.slot) : next;
  }

  /** clearPins(state): a click on empty table space. */
  function clearPins(state) {
    return state.pins.length ? { ...state, pins: [] } : state;
  }

  /** hoverGlyph(state, {pointerType, target: {slot, kind}|null}): the glyph under a mouse. */
  function hoverGlyph(state, input) {
    if (input.pointerType && input.pointerType !== 'mouse') return state;
    const target = input.target ? { slot: input.target.slot, kind: input.target.kind } : null;
    if ((target && state.hover && sameTarget(target, state.hover)) || (!target && !state.hover)) return state;
    return { ...state, hover: target };
  }

  /** leaveBoard(state): the pointer left the board. */
  function leaveBoard(state) {
    return state.hover ? { ...state, hover: null } : state;
  }

  /** focusRelation(state, id): a line label: focus its relation, or unfocus it. */
  function focusRelation(state, id) {
    return { ...state, focused: state.focused === id ? null : id };
  }

  // ---- board switches ----

  /** toggleHelp(state, topic): open a help topic, or close it when it is open. */
  function toggleHelp(state, topic) {
    return { ...state, help: state.help === topic ? null : topic };
  }

  /** toggleDetails(state): "藏干详盘". */
  function toggleDetails(state) {
    return { ...state, detailed: !state.detailed };
  }

  /** togglePalaceView(state): "胎身命": the palace columns in or out; picks, pins, focus and the smart selection go. */
  function togglePalaceView(state) {
    return { ...state, palaceView: !state.palaceView, picks: [], pins: [], focused: null, smart: null };
  }

  /** setMode(state, mode: "ziwei"|"bazi"). */
  function setMode(state, mode) {
    return mode === state.mode ? state : { ...state, mode };
  }

  /** modeForKey(mode, key): the mode a key on the mode button asks for, or null for another key. */
  function modeForKey(mode, key) {
    if (key === 'ArrowLeft' || key === 'ArrowRight') return mode === 'bazi' ? 'ziwei' : 'bazi';
    if (key === 'Home') return 'ziwei';
    return key === 'End' ? 'bazi' : null;
  }

  // ---- pointer gestures: swipes on the period blocks, holds on stems ----

  const HOLD_SLOP_PX = 10;
  const SWIPE_MIN_PX = 36;
  const SWIPE_RATIO = 1.25;

  /**
   * pointerDown(state, {pointerType, isPrimary, button, x, y, block: "decade"|"year"|null,
   * glyph: {slot, kind}|null}): a swipe may start on a period block (primary pointer, main
   * button), a hold on a stem touched while not picking.
   */
  function pointerDown(state, input) {
    const swipe = input.block && input.isPrimary && input.button === 0 ? { kind: input.block, x: input.x, y: input.y } : null;
    const glyph = input.glyph;
    const hold = glyph && glyph.kind === 'stem' && input.pointerType === 'touch' && !state.picking
      ? { slot: glyph.slot, x: input.x, y: input.y } : null;
    return { ...state, gesture: { ...state.gesture, pointerType: input.pointerType || 'mouse', swipe, hold, skipClick: false } };
  }

  /** pointerMove(state, {x, y}): a hold that moves more than 10 px is no hold. */
  function pointerMove(state, input) {
    const { hold } = state.gesture;
    if (!hold || Math.hypot(input.x - hold.x, input.y - hold.y) <= HOLD_SLOP_PX) return state;
    return { ...state, gesture: { ...state.gesture, hold: null } };
  }

  /**
   * pointerUp(state, {x, y}): the hold ends; a swipe of at least 36 px, more sideways than 1.25
   * times its height, steps its block (to the left the next period) and drops the click after it.
   */
  function pointerUp(state, input) {
    const { swipe, hold } = state.gesture;
    if (!swipe && !hold) return state;
    const ended = { ...state, gesture: { ...state.gesture, swipe: null, hold: null } };
    if (!swipe) return ended;
    const dx = input.x - swipe.x;
    const dy = input.y - swipe.y;
    if (Math.abs(dx) < SWIPE_MIN_PX || Math.abs(dx) <= SWIPE_RATIO * Math.abs(dy)) return ended;
    ended.gesture.skipClick = true;
    const delta = dx < 0 ? 1 : -1;
    return swipe.kind === 'decade' ? stepDecade(ended, delta) : stepYear(ended, delta);
  }

  /** pointerCancel(state): no swipe, no hold. */
  function pointerCancel(state) {
    const { swipe, hold } = state.gesture;
    return swipe || hold ? { ...state, gesture: { ...state.gesture, swipe: null, hold: null } } : state;
  }

  /** holdElapsed(state): a hold kept for its time toggles the anchor on its stem; its click is dropped. */
  function holdElapsed(state) {
    const { hold } = state.gesture;
    if (!hold) return state;
    return toggleAnchor({ ...state, gesture: { ...state.gesture, hold: null, skipClick: true } }, hold.slot);
  }

  /** clickSkipped(state): the click after a swipe or a hold has been dropped. */
  function clickSkipped(state) {
    return state.gesture.skipClick ? { ...state, gesture: { ...state.gesture, skipClick: false } } : state;
  }

  /** suppressesMenu(state, glyph|null): the browser's context menu is kept off natal glyphs after a touch. */
  function suppressesMenu(state, glyph) {
    return !!glyph && glyph.slot >= 2 && glyph.slot <= 5 && state.gesture.pointerType === 'touch';
  }

  // ---- the settings sheet ----

  /** openSettingsSheet(state): the sheet's fields start from the board's settings and preferences. */
  function openSettingsSheet(state) {
    return { ...state, sheet: { settings: { ...state.settings }, prefs: { ...state.prefs }, error: '' } };
  }

  /** editSettingsSheet(state, {name, value: text for a list, boolean for a check box}): one field changed. */
  function editSettingsSheet(state, field) {
    const { sheet } = state;
    if (!sheet) return state;
    if (Object.keys(SETTING_LABELS).includes(field.name) && typeof field.value === 'string') {
      return { ...state, sheet: { ...sheet, settings: { ...sheet.settings, [field.name]: field.value } } };
    }
    if (PREFERENCE_KEYS.includes(field.name) && typeof field.value === 'boolean') {
      return { ...state, sheet: { ...sheet, prefs: { ...sheet.prefs, [field.name]: field.value } } };
    }
    return state;
  }

  /** resetSettingsSheet(state): "恢复默认": the defaults into the fields only. */
  function resetSettingsSheet(state) {
    if (!state.sheet) return state;
    return { ...state, sheet: { settings: { ...normalizeSettings(null) }, prefs: { ...normalizePreferences(null) }, error: '' } };
  }

  /**
   * applySettingsSheet(state, birth): "应用设置". Settings the birth cannot be built with leave the
   * sheet open with the message; otherwise the preferences are taken (picks outside the open
   * scopes, and the focus, go), changed settings are adopted with the period cleared for a fresh
   * build, and the sheet closes.
   */
  function applySettingsSheet(state, birth) {
    const { sheet } = state;
    if (!sheet) return state;
    const settings = normalizeSettings(sheet.settings);
    try {
      buildChart(birth, settings);
    } catch (failure) {
      return { ...state, sheet: { ...sheet, error: failureText(failure) } };
    }
    const prefs = normalizePreferences(sheet.prefs);
    const picks = state.picks.filter((pick) => scopeOn(prefs, pick.slot));
    const pins = prefs.showAll ? state.pins.filter((pin) => scopeOn(prefs, pin.slot)) : picks.slice();
    const next = { ...state, prefs, picks, pins, focused: null, sheet: null };
    return sameSettings(settings, state.settings) ? next : { ...next, settings, period: NO_PERIOD, modelKey: '' };
  }

  // What a change needs painted: fields the table is drawn from, and those only emphasis shows.
  const TABLE_FIELDS = Object.freeze(['mode', 'settings', 'prefs', 'period', 'detailed', 'palaceView', 'anchor', 'picking',
    'picks', 'help', 'smart', 'chart']);

  /** paintFor(previous, next): "render" when the table changes, "emphasis" when only emphasis or focus does, else "". */
  function paintFor(previous, next) {
    if (TABLE_FIELDS.some((key) => previous[key] !== next[key])) return 'render';
    // Hover counts only while nothing is pinned.
    const hovered = !next.pins.length && previous.hover !== next.hover;
    return previous.pins !== next.pins || previous.focused !== next.focused || hovered ? 'emphasis' : '';
  }

  // =============================================================================================
  // Texts
  // =============================================================================================

  const GOD_ABBREVIATIONS = Object.freeze({
    比肩: '比', 劫财: '劫', 食神: '食', 伤官: '伤', 正财: '财', 偏财: '才', 正官: '官', 七杀: '杀', 正印: '印', 偏印: '枭',
  });

  const HELP = Object.freeze({
    藏干: '地支内所藏天干按本气、余气展开；每个藏干旁标注其相对日主的十神。',
    星运: '默认以日干查十二长生；可在排盘设置中改为年柱纳音长生。自坐始终按本柱天干查本柱地支。',
    空亡: '每旬十个干支，未配到的两个地支为旬空。此处分别展示每柱所在旬的空亡。',
    纳音: '六十甲子两柱一组对应纳音。纳音与天干、地支本身的五行是不同的参照。',
    命宫: '按选定月序与出生时支安命宫，再以立春年干起宫干。身宫固定使用节气月序；胎元使用节气月柱的天干进一、地支进三。',
    神煞: '这里只显示已核对的部分本命四柱神煞；大运、流年的神煞暂未计算，横线表示未提供，不表示没有神煞。',
    月令: '按月柱地支的五行采用整月口径：当令为旺，所生为相，生令为休，克令为囚，令克为死。辰、戌、丑、未按土月计算；这不是完整命局的强弱判断。',
  });

  const PILLAR_LABELS = Object.freeze(['年', '月', '日', '时']);
  const EMPTY = '—';
  const BEFORE_LUCK = '起运前';

  const yearsText = (range) => `${range.first}–${range.last}年`;

  /** elementIndex(char): 0–4 for 木 火 土 金 水 of a stem or branch, −1 for anything else. */
  function elementIndex(char) {
    return core.ELEMENTS.indexOf(core.element(char));
  }

  /** colorClass(color): the class of a relation colour (an element character, "harm" or "break"). */
  function colorClass(color) {
    const index = core.ELEMENTS.indexOf(color);
    return `bz-c-${index >= 0 ? index : color}`;
  }

  /** glyphTitle(slot, kind, ctx: {picking, prefs, anchor}): the tooltip of a stem or branch glyph. */
  function glyphTitle(slot, kind, ctx) {
    let title;
    if (ctx.picking) title = kind === 'stem' ? '点击立太极' : '仅天干可立太极';
    else if (ctx.prefs.showAll) title = '关系线已全部展示';
    else title = scopeOn(ctx.prefs, slot) ? '点击叠加关系线' : '当前范围未在设置中打开';
    if (kind === 'stem') title += `，长按或双击${anchorSlot(ctx.anchor) === slot && ctx.anchor.kind === 'stem' ? '取消太极' : '立太极'}`;
    return title;
  }

  // =============================================================================================
  // Virtual nodes: the board is described as plain records and patched into the page
  // =============================================================================================

  /** h(tag, attrs?, ...children): a virtual element; `key` names it among its siblings. */
  function h(tag, attrs, ...children) {
    const props = attrs || {};
    const list = [];
    const push = (child) => {
      if (child === null || child === undefined || child === false) return;
      if (Array.isArray(child)) child.forEach(push);
      else list.push(typeof child === 'object' ? child : { text: String(child) });
    };
    children.forEach(push);
    const { key, raw, ns, ...rest } = props;
    return { tag, key: key === undefined ? null : String(key), raw: !!raw, ns: ns || null, attrs: rest, children: list };
  }

  const SVG_NS = 'http://www.w3.org/2000/svg';

  /** svg(tag, attrs?, ...children): a virtual SVG element. */
  function svg(tag, attrs, ...children) {
    return h(tag, { ...attrs, ns: SVG_NS }, ...children);
  }

  /** elementChar(char, extraClass?): a stem or branch in its element's colour. */
  function elementChar(char, extraClass) {
    const index = elementIndex(char);
    return h('span', { class: `bz-element bz-${index}${extraClass ? ` ${extraClass}` : ''}` }, char);
  }

  /** pillarChars(name, gods?): the two characters, each followed by its god's abbreviation. */
  function pillarChars(name, gods) {
    return [...name].map((char, i) => [
      elementChar(char),
      gods ? h('span', { class: 'bz-god-mark' }, GOD_ABBREVIATIONS[gods[i]] || '') : null,
    ]);
  }

  // =============================================================================================
  // Table cells and board content
  // =============================================================================================

  const mainHiddenStems = new Map();

  /** Gods of a period pillar's stem and of its branch's main hidden stem, from the reference stem. */
  function periodGods(name, reference) {
    if (!mainHiddenStems.has(name[1])) mainHiddenStems.set(name[1], core.describe(name, reference).hidden[0].stem);
    return [interactions.tenGod(reference, name[0]), interactions.tenGod(reference, mainHiddenStems.get(name[1]))];
  }

  /** shenshaCells(spirits, layout): per natal slot 2–5, the lines of the 神煞 cell. */
  function shenshaCells(spirits, layout) {
    const cells = {};
    const byPillar = references.arrangeShensha(spirits, 'by_pillar').pillars;
    PILLAR_LABELS.forEach((label, i) => {
      if (layout === 'category') {
        const own = spirits.filter((spirit) => spirit.pillars.includes(label));
        cells[i + 2] = references.arrangeShensha(own, 'by_category').rows
          .filter((row) => row.names.length).map((row) => ({ title: row.label, names: row.names.slice() }));
      } else {
        cells[i + 2] = byPillar[label].length ? [{ title: '', names: byPillar[label].slice() }] : [];
      }
    });
    return cells;
  }

  /**
   * tableRows(ctx): the rows of the table, each {key, label, topic?, rail?, cells: {slot → cell}}.
   * A cell is null (shown as "—") or: {text}, {glyph: {char, kind, slot}}, {hidden: [{stem, god}]},
   * {branches: text}, {spirits: [{title, names}]}.
   */
  function tableRows(ctx) {
    const { slots, described, detailed, shensha, layout, tracks } = ctx;
    const row = (key, label, cellOf, extra) => ({
      key, label, ...extra,
      cells: Object.fromEntries(slots.map((slot) => [slot, described[slot] ? cellOf(described[slot], slot) : null])),
    });
    const rows = [row('god', '主星', (d) => ({ text: d.god }))];
    if (tracks.stem) rows.push(row('stem-rail', '', () => null, { rail: 'stem', height: railHeight(tracks.stem) }));
    rows.push(row('stem', '天干', (d, slot) => ({ glyph: { char: d.stem, kind: 'stem', slot } })));
    rows.push(row('branch', '地支', (d, slot) => ({ glyph: { char: d.branch, kind: 'branch', slot } })));
    if (tracks.branch) rows.push(row('branch-rail', '', () => null, { rail: 'branch', height: railHeight(tracks.branch) }));
    if (detailed && layout !== 'off') {
      rows.push(row('shensha', '神煞', (d, slot) => (slot >= 2 && slot <= 5 ? { spirits: shensha[slot] } : null), { topic: '神煞' }));
    }
    if (detailed) {
      rows.push(row('hidden', '藏干', (d) => ({ hidden: d.hidden.map((item) => ({ stem: item.stem, god: item.god })) }), { topic: '藏干' }));
      rows.push(row('growth', '星运', (d) => ({ text: d.growth }), { topic: '星运' }));
      rows.push(row('seat', '自坐', (d) => ({ text: d.seat })));
      rows.push(row('empty', '空亡', (d) => ({ branches: d.empty }), { topic: '空亡' }));
    }
    rows.push(row('nayin', '纳音', (d) => ({ text: d.nayin }), { topic: '纳音' }));
    return rows;
  }

  function glyphNode(glyph, ctx) {
    const { char, kind, slot } = glyph;
    const element = core.element(char);
    const inner = [elementChar(char, 'bz-glyph-char'), h('span', { class: 'bz-glyph-element' }, element)];
    if (slot > 5) return h('span', { class: `bz-glyph bz-glyph-${kind} bz-glyph-static` }, inner);
    const picked = ctx.picks.some((pick) => pick.slot === slot && pick.kind === kind);
    const anchored = !!ctx.anchor && ctx.anchor.kind === kind && anchorSlot(ctx.anchor) === slot;
    const smart = ctx.smart && ctx.smart.slot === slot && ctx.smart.kind === kind;
    const classes = ['bz-glyph', `bz-glyph-${kind}`];
    if (picked) classes.push('is-picked');
    if (anchored) classes.push('is-anchor');
    if (smart) classes.push('is-smart');
    return h('button', {
      type: 'button', class: classes.join(' '), 'data-action': 'glyph', 'data-slot': slot, 'data-kind': kind,
      title: glyphTitle(slot, kind, ctx), 'aria-label': `${SLOT_TITLES[slot]}${char}${element}`,
      'aria-pressed': picked ? 'true' : 'false', disabled: ctx.picking && kind === 'branch',
    }, inner);
  }

  function cellNode(cell, ctx) {
    if (!cell) return h('span', { class: 'bz-empty' }, EMPTY);
    if (cell.glyph) return glyphNode(cell.glyph, ctx);
    if (cell.hidden) {
      return h('span', { class: 'bz-hidden-list' }, cell.hidden.map((item) =>
        h('span', { class: 'bz-hidden-item' }, elementChar(item.stem), h('span', { class: 'bz-hidden-god' }, item.god))));
    }
    if (cell.branches !== undefined) return h('span', { class: 'bz-void' }, [...cell.branches].map((char) => elementChar(char)));
    if (cell.spirits) {
      if (!cell.spirits.length) return h('span', { class: 'bz-empty' }, EMPTY);
      return h('span', { class: 'bz-spirits' }, cell.spirits.map((group) => h('span', { class: 'bz-spirit-group' },
        group.title ? h('span', { class: 'bz-spirit-title' }, group.title) : null,
        group.names.map((name) => h('span', { class: 'bz-spirit' }, name)))));
    }
    return h('span', { class: cell.text === '日主' || cell.text === '太极点' ? 'bz-text bz-self' : 'bz-text' }, cell.text);
  }

  function headNode(slot, ctx) {
    let sub = null;
    if (slot === 0) sub = `${ctx.period.year}年`;
    if (slot === 1) {
      const range = decadeYears(ctx.chart, ctx.period.decade);
      sub = ctx.period.decade === -1 ? BEFORE_LUCK : `${range.first}–${range.last}`;
    }
    return h('th', { key: `h${slot}`, scope: 'col', class: `bz-head bz-slot-${slot}` },
      h('span', { class: 'bz-head-title' }, SLOT_TITLES[slot]), sub ? h('small', { class: 'bz-head-sub' }, sub) : null);
  }

  function rowLabelNode(row, ctx) {
    if (!row.topic) return h('th', { scope: 'row', class: 'bz-row-label' }, row.label);
    return h('th', { scope: 'row', class: 'bz-row-label' }, h('button', {
      type: 'button', class: 'bz-help-button', 'data-action': 'help', 'data-topic': row.topic,
      'aria-label': `了解${row.topic}`, 'aria-expanded': ctx.help === row.topic ? 'true' : 'false',
    }, row.label));
  }

  function tableNode(rows, ctx) {
    const caption = `${ctx.name || '匿名'}的八字四柱与${ctx.palaceView ? '身宫、命宫、胎元' : '所选运年'}`;
    const body = rows.map((row) => {
      if (row.rail) {
        return h('tr', { key: row.key, class: `bz-rail-row bz-rail-${row.rail}`, style: `height:${row.height}px`, 'aria-hidden': 'true' },
          h('td', { class: 'bz-rail-label' }), ctx.slots.map((slot) => h('td', { key: `c${slot}`, class: `bz-rail-cell bz-slot-${slot}` })));
      }
      return h('tr', { key: row.key, class: `bz-row bz-row-${row.key}` }, rowLabelNode(row, ctx),
        ctx.slots.map((slot) => h('td', { key: `c${slot}`, class: `bz-cell bz-slot-${slot}` }, cellNode(row.cells[slot], ctx))));
    });
    return h('table', { key: 'table', class: `bz-table${ctx.palaceView ? ' bz-palace-view' : ''}` },
      h('caption', { class: 'bz-caption' }, caption),
      h('colgroup', null, h('col', { class: 'bz-col-label' }), ctx.slots.map((slot) => h('col', { key: `col${slot}`, class: `bz-col bz-col-${slot}` }))),
      h('thead', null, h('tr', null, h('th', { class: 'bz-corner', scope: 'col' }), ctx.slots.map((slot) => headNode(slot, ctx)))),
      h('tbody', null, body));
  }

  function stepContent(name, range, gods) {
    if (!range) return h('span', { class: 'bz-step-text' }, EMPTY);
    return h('span', { class: 'bz-step-text' },
      h('span', { class: 'bz-step-name' }, name ? pillarChars(name, gods) : BEFORE_LUCK),
      h('small', null, yearsText(range)));
  }

  function periodBlock(kind, title, previous, next) {
    const names = kind === 'decade' ? ['bz-current-decade', '大运'] : ['bz-current-year', '流年'];
    return h('div', { key: kind, class: `bz-period-block ${names[0]}`, 'data-block': kind },
      h('span', { class: 'bz-period-kind' }, names[1]),
      h('button', { type: 'button', class: 'bz-step bz-step-prev', 'data-action': `${kind}-prev`, disabled: !previous.enabled, 'aria-label': `上一${names[1]}` },
        h('span', { class: 'bz-step-arrow', 'aria-hidden': 'true' }, '‹'), previous.content),
      h('button', { type: 'button', class: 'bz-period-title', 'data-action': `${kind}-pick`, 'aria-haspopup': 'dialog', 'aria-label': `选择${names[1]}` },
        h('strong', null, title.strong), h('small', null, title.small)),
      h('button', { type: 'button', class: 'bz-step bz-step-next', 'data-action': `${kind}-next`, disabled: !next.enabled, 'aria-label': `下一${names[1]}` },
        next.content, h('span', { class: 'bz-step-arrow', 'aria-hidden': 'true' }, '›')));
  }

  function periodControls(ctx) {
    const { chart, period, reference } = ctx;
    const first = firstDecade(chart);
    const decadeName = (decade) => (decade >= 0 ? chart.decades[decade].name : null);
    const decadeStep = (decade) => {
      const valid = decade >= first && decade <= 9;
      const name = valid ? decadeName(decade) : null;
      return { enabled: valid, content: stepContent(name, valid ? decadeYears(chart, decade) : null, name ? periodGods(name, reference) : null) };
    };
    const luckName = decadeName(period.decade);
    const luckTitle = {
      strong: luckName ? pillarChars(luckName, periodGods(luckName, reference)) : BEFORE_LUCK,
      small: yearsText(decadeYears(chart, period.decade)),
    };
    const yearStep = (year) => {
      const valid = year >= chart.baziYear && year <= lastYear(chart);
      const name = valid ? core.yearPillar(year) : null;
      return {
        enabled: valid,
        content: valid ? h('span', { class: 'bz-step-text' }, h('span', { class: 'bz-step-name' }, pillarChars(name, periodGods(name, reference))),
          h('small', null, `${year}年`)) : h('span', { class: 'bz-step-text' }, EMPTY),
      };
    };
    const yearName = core.yearPillar(period.year);
    const yearTitle = { strong: pillarChars(yearName, periodGods(yearName, reference)), small: `${period.year}年` };
    return h('div', { key: 'periods', class: 'bz-periods', role: 'group', 'aria-label': '大运与流年切换' },
      periodBlock('decade', luckTitle, decadeStep(period.decade - 1), decadeStep(period.decade + 1)),
      periodBlock('year', yearTitle, yearStep(period.year - 1), yearStep(period.year + 1)));
  }

  function helpButton(topic, text, pressed) {
    return h('button', {
      type: 'button', class: 'bz-help-button bz-strip-help', 'data-action': 'help', 'data-topic': topic,
      'aria-label': `了解${topic}`, 'aria-expanded': pressed ? 'true' : 'false',
    }, text);
  }

  function palaceStrip(ctx) {
    const { chart } = ctx;
    const item = (label, name, topic) => h('span', { class: 'bz-strip-item' },
      topic ? helpButton(topic, label, ctx.help === topic) : h('span', { class: 'bz-strip-label' }, label),
      h('span', { class: 'bz-strip-pillar' }, pillarChars(name)));
    return h('div', { key: 'palaces', class: 'bz-strip bz-palace-strip' },
      item('命宫', chart.ming, '命宫'), item('身宫', chart.shen), item('胎元', chart.tai));
  }

  function monthStrip(ctx) {
    const branch = ctx.chart.names[1][1];
    return h('div', { key: 'month', class: 'bz-strip bz-month-strip' },
      h('span', { class: 'bz-strip-item' }, helpButton('月令', '月令', ctx.help === '月令'), elementChar(branch)),
      core.monthElementStates(branch).map((entry) => h('span', { class: 'bz-strip-item bz-state' },
        h('span', { class: `bz-ink-${core.ELEMENTS.indexOf(entry.element)}` }, entry.element),
        h('span', { class: 'bz-state-name' }, entry.state))));
  }

  function helpBox(topic) {
    if (!topic) return h('div', { key: 'help', class: 'bz-help', hidden: true });
    return h('div', { key: 'help', class: 'bz-help', role: 'note' },
      h('div', { class: 'bz-help-head' }, h('strong', null, topic),
        h('button', { type: 'button', class: 'bz-help-close', 'data-action': 'help', 'data-topic': topic, 'aria-label': '收起说明' }, '×')),
      h('p', null, HELP[topic]));
  }

  /** boardContent(ctx): the whole content of the Bazi area as virtual nodes. */
  function boardContent(ctx) {
    return [
      h('div', { key: 'quiz', id: 'baziQuizDock', class: 'bz-quiz-dock', raw: true }),
      h('div', { key: 'board', class: 'bz-board' },
        periodControls(ctx),
        h('div', { key: 'stage', class: 'bz-table-stage' }, tableNode(tableRows(ctx), ctx),
          h('div', { key: 'overlay', class: 'bz-overlay', raw: true })),
        h('p', { key: 'readout', class: 'bz-readout', 'aria-live': 'polite', raw: true }),
        palaceStrip(ctx),
        monthStrip(ctx),
        helpBox(ctx.help)),
    ];
  }

  /**
   * overlayNodes(drawings, width, height): the line layer and the label buttons. A drawing is
   * {item, left, right, y, x, width, edge, ticks, text}: its line runs from left to right at y with a
   * gap of half the label's width plus 3 px around x, and a tick from the rail's edge to y at every
   * involved column; a relation touching a period column is dashed.
   */
  function overlayNodes(drawings, width, height) {
    const groups = drawings.map((drawing) => {
      const { item, left, right, y, x, edge } = drawing;
      const gap = drawing.width / 2 + 3;
      const segments = [[left, x - gap], [x + gap, right]].filter(([x1, x2]) => x2 - x1 > 1)
        .map(([x1, x2]) => svg('line', { x1, y1: y, x2, y2: y }));
      const ticks = drawing.ticks.map((tick) => svg('line', { x1: tick, y1: edge, x2: tick, y2: y }));
      const dashed = item.all.some((slot) => slot <= 1);
      return svg('g', { key: item.id, class: `bz-line ${colorClass(item.color)}${dashed ? ' bz-dashed' : ''}`, 'data-id': item.id }, segments, ticks);
    });
    const labels = drawings.map(({ item, x, y, text }) => h('button', {
      key: item.id, type: 'button', class: `bz-line-label ${colorClass(item.color)}`, 'data-action': 'focus', 'data-id': item.id,
      'aria-label': item.label, style: `left:${x}px;top:${y}px`,
    }, text));
    return [
      svg('svg', { key: 'lines', class: 'bz-lines', width, height, viewBox: `0 0 ${width} ${height}`, 'aria-hidden': 'true', focusable: 'false' }, groups),
      h('div', { key: 'labels', class: 'bz-labels' }, labels),
    ];
  }

  /** failureContent(message): the area's content when the chart cannot be built. */
  function failureContent(message) {
    return [
      h('div', { key: 'quiz', id: 'baziQuizDock', class: 'bz-quiz-dock', raw: true }),
      h('p', { key: 'failure', class: 'bz-failure', role: 'alert' }, message),
    ];
  }

  /** boardContext(state, name): what boardContent draws, from a state prepareRender gave. */
  function boardContext(state, name) {
    const { chart, drawn } = state;
    const described = describeSlots(chart, drawn.names, state.anchor);
    const layout = state.settings.shenshaLayout;
    return {
      chart, period: state.period, slots: drawn.slots, names: drawn.names, described, detailed: state.detailed, palaceView: state.palaceView,
      layout, shensha: shenshaCells(references.collectShensha(described.slice(2, 6)), layout),
      tracks: { stem: drawn.rails.stem.count, branch: drawn.rails.branch.count }, picks: state.picks, anchor: state.anchor,
      picking: state.picking, prefs: state.prefs, smart: state.smart, help: state.help, name,
      reference: referenceStem(chart, drawn.names, state.anchor),
    };
  }

  // =============================================================================================
  // Chrome, emphasis and pickers
  // =============================================================================================

  const MODE_TEXTS = Object.freeze({
    bazi: { text: '紫微', label: '紫微，点击切换紫微排盘', title: '切回紫微排盘' },
    ziwei: { text: '八字', label: '八字，点击切换八字排盘', title: '切换八字排盘' },
  });

  /** chromeOf(state): the page's controls around the board: mode button, palace button, Taiji and details buttons. */
  function chromeOf(state) {
    const bazi = state.mode === 'bazi';
    return {
      bazi, mode: MODE_TEXTS[state.mode], palacesPressed: bazi && state.palaceView,
      taiji: { text: state.picking ? '取消选点' : (state.anchor ? '重选太极' : '立太极'), pressed: state.picking || !!state.anchor },
      detailsPressed: state.detailed,
    };
  }

  /** targetsOf(state): what emphasis is about: the pinned glyphs, else the glyph under the mouse. */
  function targetsOf(state) {
    if (state.pins.length) return state.pins;
    return state.hover ? [state.hover] : [];
  }

  /** emphasisOf(state): {targets, hot: ids of the drawn relations touching them, readout} (a state with `drawn`). */
  function emphasisOf(state) {
    const { shown, names } = state.drawn;
    const targets = targetsOf(state);
    return {
      targets,
      hot: new Set(shown.filter((item) => isHot(item, targets)).map((item) => item.id)),
      readout: readoutLine(shown, names, state.focused, targets, state.prefs),
    };
  }

  /** decadeChoices(state): the luck picker: [{name (null for 起运前), sub, pressed, period}]. */
  function decadeChoices(state) {
    const { chart, period } = state;
    const items = [];
    if (firstDecade(chart) === -1) {
      items.push({ name: null, sub: yearsText(decadeYears(chart, -1)), pressed: period.decade === -1, period: periodForDecade(chart, -1) });
    }
    chart.decades.forEach((decade) => items.push({
      name: decade.name, sub: `${yearsText(decadeYears(chart, decade.index))} · ${decade.age}岁起`,
      pressed: period.decade === decade.index, period: periodForDecade(chart, decade.index),
    }));
    return items;
  }

  /** yearChoices(state): the year picker of the selected decade: {note, items: [{name, sub, pressed, period}]}. */
  function yearChoices(state) {
    const { chart, period } = state;
    const range = decadeYears(chart, period.decade);
    const items = [];
    for (let year = range.first; year <= range.last; year += 1) {
      items.push({ name: core.yearPillar(year), sub: `${year}年 · ${year - chart.baziYear + 1}岁`, pressed: period.year === year, period: periodForYear(chart, year) });
    }
    return { note: `选择${period.decade === -1 ? BEFORE_LUCK : yearsText(range)}的流年。`, items };
  }

  // =============================================================================================
  // Patching virtual nodes into the page
  // =============================================================================================

  function setAttribute(el, name, value) {
    if (value === false || value === null || value === undefined) el.removeAttribute(name);
    else el.setAttribute(name, value === true ? '' : String(value));
  }

  function createNode(doc, vnode) {
    if (vnode.text !== undefined) {
      vnode.el = doc.createTextNode(vnode.text);
      return vnode.el;
    }
    const el = vnode.ns ? doc.createElementNS(vnode.ns, vnode.tag) : doc.createElement(vnode.tag);
    Object.entries(vnode.attrs).forEach(([name, value]) => setAttribute(el, name, value));
    if (!vnode.raw) vnode.children.forEach((child) => el.appendChild(createNode(doc, child)));
    vnode.el = el;
    return el;
  }

  const childKey = (vnode, index) => (vnode.key !== null && vnode.key !== undefined ? `k:${vnode.key}` : `i:${index}:${vnode.tag || '#text'}`);
  const sameKind = (a, b) => (a.text !== undefined) === (b.text !== undefined) && a.tag === b.tag && !!a.raw === !!b.raw && a.ns === b.ns;

  function patchNode(doc, old, vnode) {
    const el = old.el;
    vnode.el = el;
    if (vnode.text !== undefined) {
      if (old.text !== vnode.text) el.data = vnode.text;
      return;
    }
    for (const [name, value] of Object.entries(vnode.attrs)) if (old.attrs[name] !== value) setAttribute(el, name, value);
    for (const name of Object.keys(old.attrs)) if (!(name in vnode.attrs)) el.removeAttribute(name);
    if (!vnode.raw) patchChildren(doc, el, old.children, vnode.children);
  }

  /** patchChildren(doc, parent, olds, news): reuse what matches by key, create the rest, keep order. */
  function patchChildren(doc, parent, olds, news) {
    // Most renders keep every list's shape: patch pairwise without building the key pool.
    if (olds.length === news.length && news.every((vnode, index) => vnode.key === olds[index].key && sameKind(olds[index], vnode))) {
      news.forEach((vnode, index) => patchNode(doc, olds[index], vnode));
      return;
    }
    const pool = new Map(olds.map((old, index) => [childKey(old, index), old]));
    const kept = new Set();
    news.forEach((vnode, index) => {
      const old = pool.get(childKey(vnode, index));
      if (old && !kept.has(old) && sameKind(old, vnode)) {
        kept.add(old);
        patchNode(doc, old, vnode);
      } else {
        createNode(doc, vnode);
      }
    });
    for (const old of olds) if (!kept.has(old) && old.el.parentNode === parent) parent.removeChild(old.el);
    let cursor = parent.firstChild;
    for (const vnode of news) {
      if (vnode.el === cursor) cursor = cursor.nextSibling;
      else parent.insertBefore(vnode.el, cursor);
    }
  }

  // =============================================================================================
  // The board on the page
  // =============================================================================================

  const HOLD_MS = 550;

  const SETTINGS_NOTES = Object.freeze([
    '中气过后天数安命按参考排法逐月退月。身宫始终取节气月。',
    '农历年或月只改变四柱；起运、大运、命宫、身宫和胎元以立春年和节气月为基准。',
    '人元与小运口径保留于记录中，当前盘面不展示对应结果。',
    '参考神煞仅包含已核对规则。出生时间为夏令时或使用真太阳时，请在出生资料中设置。',
    '23:40 模式在整分 23:40 保留当日，23:41 起换日。',
  ]);
  const RELATION_NOTE = '默认全部展示。打开后，已勾选范围里的关系线直接画出来，不用逐个点击。取消「全部展示」后，改为单击干支把线路加进来，再点已选的字则取消。取消勾选的范围不画线。局包含三合和三会。';
  const PREFERENCE_ROWS = Object.freeze([
    [['showAll', '全部展示']],
    [['he', '合'], ['chong', '冲'], ['ju', '局'], ['xing', '刑'], ['hai', '害'], ['po', '破']],
    [['natal', '展示原局'], ['decade', '展示大运'], ['year', '展示流年']],
  ]);

  function readStorage(key) {
    try {
      return root.localStorage ? root.localStorage.getItem(key) : null;
    } catch (error) {
      return null;
    }
  }

  function writeStorage(key, text) {
    try {
      if (root.localStorage) root.localStorage.setItem(key, text);
    } catch (error) {
      // Settings are a convenience; a full or blocked storage keeps the board working.
    }
  }

  /** measureOverlay(stage): every position the lines need, read in one pass: stage box, glyph centres, rail edges. */
  function measureOverlay(stage) {
    const box = stage.getBoundingClientRect();
    const centres = { stem: {}, branch: {} };
    stage.querySelectorAll('.bz-glyph[data-slot]').forEach((glyph) => {
      const rect = glyph.getBoundingClientRect();
      centres[glyph.getAttribute('data-kind')][Number(glyph.getAttribute('data-slot'))] = rect.left + rect.width / 2 - box.left;
    });
    const rail = (kind) => {
      const row = stage.querySelector(`.bz-rail-${kind}`);
      if (!row) return null;
      const rect = row.getBoundingClientRect();
      return { top: rect.top - box.top, bottom: rect.bottom - box.top };
    };
    // Labels take the overlay's font, so their widths can be measured without laying them out.
    const style = root.getComputedStyle(stage.querySelector('.bz-overlay'));
    return { width: box.width, height: box.height, centres, rails: { stem: rail('stem'), branch: rail('branch') },
      font: `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}` };
  }

  function element(doc, tag, className, text) {
    const el = doc.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined) el.textContent = text;
    return el;
  }

  /** pickerButton(doc, item: {name|null, sub, pressed}, onChoose): one entry of a period picker. */
  function pickerButton(doc, item, onChoose) {
    const button = element(doc, 'button', 'bz-picker-item');
    button.type = 'button';
    button.setAttribute('aria-pressed', String(item.pressed));
    const strong = doc.createElement('strong');
    if (item.name) strong.append(...[...item.name].map((char) => element(doc, 'span', `bz-element bz-${elementIndex(char)}`, char)));
    else strong.append(BEFORE_LUCK);
    button.append(strong, element(doc, 'small', '', item.sub));
    button.addEventListener('click', onChoose);
    return button;
  }

  /** settingsFormNode(doc): the settings sheet's form, its fields still empty: {form, reset}. */
  function settingsFormNode(doc) {
    const make = (tag, className, text) => element(doc, tag, className, text);
    const form = make('form', 'bz-settings');
    form.noValidate = true;
    form.append(make('p', 'bz-settings-lead', '出生资料、农历输入、夏令时和真太阳时共用出生资料编辑器。'));
    const relations = make('fieldset', 'bz-settings-group');
    relations.append(make('legend', '', '关系线'), make('p', 'bz-settings-text', RELATION_NOTE));
    for (const rowItems of PREFERENCE_ROWS) {
      const row = make('div', 'bz-check-row');
      for (const [key, text] of rowItems) {
        const label = make('label', 'bz-check');
        const box = make('input');
        box.type = 'checkbox';
        box.name = key;
        label.append(box, make('span', '', text));
        row.appendChild(label);
      }
      relations.appendChild(row);
    }
    const grid = make('div', 'bz-settings-grid');
    for (const [key, text] of Object.entries(SETTING_LABELS)) {
      const label = make('label', 'bz-select');
      const select = make('select');
      select.name = key;
      for (const option of settingOptions(key)) select.appendChild(new root.Option(option.label, option.id));
      label.append(make('span', '', text), select);
      grid.appendChild(label);
    }
    const notes = make('section', 'bz-settings-notes');
    notes.append(make('h3', '', '口径说明'), ...SETTINGS_NOTES.map((text) => make('p', '', text)));
    const error = make('p', 'form-error bz-settings-error');
    error.setAttribute('role', 'alert');
    const actions = make('div', 'form-actions');
    const reset = make('button', 'ghost-button', '恢复默认');
    reset.type = 'button';
    const submit = make('button', 'primary-button', '应用设置');
    submit.type = 'submit';
    actions.append(reset, submit);
    form.append(relations, grid, notes, error, actions);
    return { form, reset };
  }

  /**
   * create(config: {getBirth, onChange, onPeriodChange?, openSheet, closeSheet}): the board handle
   * {render, getView, restore, setPeriod, getPeriod, isActive}.
   */
  function create(config) {
    const doc = root.document;
    const $ = (id) => doc.getElementById(id);
    const area = $('baziArea');
    if (!area) throw new Error('ChartBazi: the page has no baziArea');

    let state = freshBazi(Object.fromEntries(Object.values(STORAGE_KEYS).map((key) => [key, readStorage(key)])));

    // What the painter last wrote, and its pending frame and timer: handles of the page, not board state.
    let tree = [];
    let overlayFrame = 0;
    let overlayLayer = null;
    let overlayTree = [];
    let holdTimer = 0;
    let sheetForm = null;

    /** Takes the next state; returns the previous one. A hold that starts or ends starts or stops its timer. */
    function commit(next) {
      const previous = state;
      state = next;
      if (next.gesture.hold !== previous.gesture.hold) {
        if (holdTimer) root.clearTimeout(holdTimer);
        holdTimer = next.gesture.hold ? root.setTimeout(() => {
          holdTimer = 0;
          show(holdElapsed(state));
        }, HOLD_MS) : 0;
      }
      return previous;
    }

    /** An interaction on this board: take its state and paint what it changed. */
    function show(next) {
      if (next === state) return;
      const paint = paintFor(commit(next), state);
      if (paint === 'render') render();
      else if (paint === 'emphasis') applyEmphasis();
    }

    /** A period chosen on this board: tell the controller, whose redraw paints it. */
    function move(next) {
      if (commit(next).period === state.period) return;
      const reported = reportedPeriod(state.period);
      if (typeof config.onPeriodChange === 'function') config.onPeriodChange(reported);
      else config.onChange();
    }

    // ---- page chrome: mode button, palace button, tool bar, which area shows ----

    function paintChrome() {
      const chrome = chromeOf(state);
      doc.documentElement.setAttribute('data-chart-mode', state.mode);
      area.hidden = !chrome.bazi;
      const zw = $('captureArea');
      if (zw) zw.hidden = chrome.bazi;
      const modeButton = $('baziMode');
      if (modeButton) {
        modeButton.textContent = chrome.mode.text;
        modeButton.setAttribute('aria-label', chrome.mode.label);
        modeButton.title = chrome.mode.title;
        modeButton.setAttribute('aria-pressed', String(chrome.bazi));
      }
      const palaces = $('baziPalaces');
      if (palaces) {
        palaces.hidden = !chrome.bazi;
        palaces.setAttribute('aria-pressed', String(chrome.palacesPressed));
      }
      const tools = $('baziTools');
      if (tools) tools.hidden = !chrome.bazi;
      paintTools(chrome);
    }

    function paintTools(chrome) {
      const taiji = $('baziTaiji');
      if (taiji) {
        taiji.textContent = chrome.taiji.text;
        taiji.setAttribute('aria-pressed', String(chrome.taiji.pressed));
      }
      const details = $('baziDetails');
      if (details) details.setAttribute('aria-pressed', String(chrome.detailsPressed));
    }

    function switchMode(mode) {
      const next = setMode(state, mode);
      if (next === state) return;
      commit(next);
      paintChrome();
      config.onChange();
    }

    // ---- render ----

    function patchArea(content) {
      patchChildren(doc, area, tree, content);
      tree = content;
    }

    function render() {
      paintChrome();
      if (state.mode !== 'bazi') return;
      const birth = config.getBirth();
      commit(prepareRender(state, birth, Date.now()));
      if (state.failure) {
        patchArea(failureContent(state.failure));
        return;
      }
      patchArea(boardContent(boardContext(state, birth.name)));
      paintTools(chromeOf(state));
      applyEmphasis();
      scheduleOverlay();
      area.dispatchEvent(new CustomEvent('chart-rendered', { bubbles: true }));
    }

    // ---- relation overlay ----

    function scheduleOverlay() {
      if (overlayFrame) return;
      overlayFrame = root.requestAnimationFrame(() => {
        overlayFrame = 0;
        drawOverlay();
      });
    }

    // Line labels are a handful of short texts in one font: measure each once per font.
    let measureContext = null;
    const widths = new Map();
    function textWidth(text, font) {
      const key = `${font}|${text}`;
      if (!widths.has(key)) {
        measureContext = measureContext || doc.createElement('canvas').getContext('2d');
        measureContext.font = font;
        widths.set(key, measureContext.measureText(text).width);
      }
      return widths.get(key);
    }

    function drawOverlay() {
      const { drawn } = state;
      if (!drawn || state.mode !== 'bazi') return;
      const stage = area.querySelector('.bz-table-stage');
      const layer = stage && stage.querySelector('.bz-overlay');
      if (!layer) return;
      const geometry = measureOverlay(stage);
      const measure = (text) => textWidth(text, geometry.font);
      const drawings = [...railDrawing('stem', drawn.rails.stem, geometry, measure), ...railDrawing('branch', drawn.rails.branch, geometry, measure)];
      // A new stage brings an empty layer; otherwise the lines of relations still shown are kept.
      if (layer !== overlayLayer) {
        overlayLayer = layer;
        overlayTree = [];
      }
      const nodes = overlayNodes(drawings, geometry.width, geometry.height);
      patchChildren(doc, layer, overlayTree, nodes);
      overlayTree = nodes;
      applyEmphasis();
    }

    // ---- emphasis: pins or hover, without a redraw ----

    function applyEmphasis() {
      if (!state.drawn) return;
      const { targets, hot, readout } = emphasisOf(state);
      const line = area.querySelector('.bz-readout');
      if (line) line.textContent = readout;
      const emphasis = (el) => (targets.length ? (hot.has(el.getAttribute('data-id')) ? 'hot' : 'cold') : 'none');
      area.querySelectorAll('.bz-line').forEach((group) => group.setAttribute('data-emphasis', emphasis(group)));
      area.querySelectorAll('.bz-line-label').forEach((label) => {
        label.setAttribute('data-emphasis', emphasis(label));
        label.setAttribute('aria-pressed', String(state.focused === label.getAttribute('data-id')));
      });
      area.querySelectorAll('.bz-glyph[data-slot]').forEach((glyph) => {
        const slot = Number(glyph.getAttribute('data-slot'));
        const kind = glyph.getAttribute('data-kind');
        if (targets.some((entry) => entry.slot === slot && entry.kind === kind)) glyph.setAttribute('data-target', 'true');
        else glyph.removeAttribute('data-target');
      });
    }

    // ---- listening: clicks, pointers, keys ----

    function glyphTarget(el) {
      const glyph = el && el.closest ? el.closest('.bz-glyph[data-slot]') : null;
      return glyph && area.contains(glyph) ? { slot: Number(glyph.getAttribute('data-slot')), kind: glyph.getAttribute('data-kind') } : null;
    }

    function onPointerDown(event) {
      const block = event.target.closest ? event.target.closest('.bz-period-block') : null;
      show(pointerDown(state, {
        pointerType: event.pointerType, isPrimary: event.isPrimary, button: event.button, x: event.clientX, y: event.clientY,
        block: block ? block.getAttribute('data-block') : null, glyph: glyphTarget(event.target),
      }));
    }

    function onClick(event) {
      if (state.gesture.skipClick) {
        commit(clickSkipped(state));
        event.preventDefault();
        return;
      }
      const actionEl = event.target.closest ? event.target.closest('[data-action]') : null;
      const action = actionEl && area.contains(actionEl) ? actionEl.getAttribute('data-action') : '';
      switch (action) {
        case 'decade-prev': move(stepDecade(state, -1)); return;
        case 'decade-next': move(stepDecade(state, 1)); return;
        case 'year-prev': move(stepYear(state, -1)); return;
        case 'year-next': move(stepYear(state, 1)); return;
        case 'decade-pick': openDecadePicker(); return;
        case 'year-pick': openYearPicker(); return;
        case 'help': show(toggleHelp(state, actionEl.getAttribute('data-topic'))); return;
        case 'focus': show(focusRelation(state, actionEl.getAttribute('data-id'))); return;
        case 'glyph': show(clickGlyph(state, { ...glyphTarget(actionEl), time: root.performance.now() })); return;
        default:
          if (event.target.closest && event.target.closest('.bz-table-stage')) show(clearPins(state));
      }
    }

    // ---- period pickers ----

    function openPicker(title, note, items, focusAction) {
      const panel = $('baziPeriodPanel');
      if (!panel) return;
      const text = doc.createElement('p');
      text.className = 'bz-picker-note';
      text.textContent = note;
      const list = doc.createElement('div');
      list.className = 'bz-picker-list';
      list.append(...items.map((item) => pickerButton(doc, item, () => {
        config.closeSheet();
        move(changePeriod(state, item.period));
        const titleButton = area.querySelector(`[data-action="${focusAction}"]`);
        if (titleButton) titleButton.focus({ preventScroll: true });
      })));
      panel.replaceChildren(text, list);
      config.openSheet('baziPeriodPanel', title);
    }

    function openDecadePicker() {
      if (state.chart) openPicker('选择大运', '选择大运后，流年切换到该运的第一年。', decadeChoices(state), 'decade-pick');
    }

    function openYearPicker() {
      if (!state.chart) return;
      const { note, items } = yearChoices(state);
      openPicker('选择流年', note, items, 'year-pick');
    }

    // ---- settings sheet ----

    function settingsForm() {
      const { form, reset } = settingsFormNode(doc);
      form.addEventListener('change', (event) => {
        const field = event.target;
        commit(editSettingsSheet(state, { name: field.name, value: field.type === 'checkbox' ? field.checked : field.value }));
        paintSheet();
      });
      reset.addEventListener('click', () => {
        commit(resetSettingsSheet(state));
        paintSheet();
      });
      form.addEventListener('submit', (event) => {
        event.preventDefault();
        applySettings();
      });
      return form;
    }

    /** Writes the sheet's fields into its form: lists, check boxes, the 农历闰月 lock, the error line. */
    function paintSheet() {
      const { sheet } = state;
      if (!sheet || !sheetForm) return;
      const fields = sheetForm.elements;
      for (const key of Object.keys(SETTING_LABELS)) fields[key].value = sheet.settings[key];
      for (const key of PREFERENCE_KEYS) fields[key].checked = sheet.prefs[key];
      fields.leapRule.disabled = sheet.settings.monthRule !== 'lunar';
      sheetForm.querySelector('.bz-settings-error').textContent = sheet.error;
    }

    function applySettings() {
      commit(applySettingsSheet(state, config.getBirth()));
      if (state.sheet) {
        paintSheet();
        return;
      }
      Object.entries(storedForm(state)).forEach(([key, text]) => writeStorage(key, text));
      config.closeSheet();
      config.onChange();
    }

    function openSettings() {
      const panel = $('baziSettingsPanel');
      if (!panel) return;
      commit(openSettingsSheet(state));
      sheetForm = settingsForm();
      panel.replaceChildren(sheetForm);
      paintSheet();
      config.openSheet('baziSettingsPanel', '八字排盘设置');
    }

    // ---- wiring ----

    function on(id, type, handler) {
      const el = $(id);
      if (el) el.addEventListener(type, handler);
    }

    on('baziMode', 'click', () => switchMode(state.mode === 'bazi' ? 'ziwei' : 'bazi'));
    on('baziMode', 'keydown', (event) => {
      const mode = modeForKey(state.mode, event.key);
      if (!mode) return;
      event.preventDefault();
      switchMode(mode);
    });
    on('baziPalaces', 'click', () => show(togglePalaceView(state)));
    on('openBaziSettings', 'click', openSettings);
    on('baziTaiji', 'click', () => show(toggleTaijiPicking(state)));
    on('baziDetails', 'click', () => show(toggleDetails(state)));
    on('baziNow', 'click', () => move(locateYear(state, Date.now())));

    area.addEventListener('click', onClick);
    area.addEventListener('pointerdown', onPointerDown);
    area.addEventListener('pointermove', (event) => show(pointerMove(state, { x: event.clientX, y: event.clientY })));
    area.addEventListener('pointerup', (event) => move(pointerUp(state, { x: event.clientX, y: event.clientY })));
    area.addEventListener('pointercancel', () => show(pointerCancel(state)));
    area.addEventListener('pointerover', (event) => show(hoverGlyph(state, { pointerType: event.pointerType, target: glyphTarget(event.target) })));
    area.addEventListener('pointerleave', () => show(leaveBoard(state)));
    area.addEventListener('contextmenu', (event) => {
      if (suppressesMenu(state, glyphTarget(event.target))) event.preventDefault();
    });
    root.addEventListener('resize', () => { if (state.mode === 'bazi' && state.drawn) scheduleOverlay(); });
    // Fonts that arrive after the first paint change row heights without a render.
    if (doc.fonts && doc.fonts.ready) doc.fonts.ready.then(() => { if (state.mode === 'bazi' && state.drawn) scheduleOverlay(); });
    // A width change moves the columns; height changes come from renders, which redraw anyway.
    let observedWidth = 0;
    if (typeof root.ResizeObserver === 'function') {
      new root.ResizeObserver((entries) => {
        const width = entries[entries.length - 1].contentRect.width;
        if (width === observedWidth) return;
        observedWidth = width;
        if (state.mode === 'bazi' && state.drawn) scheduleOverlay();
      }).observe(area);
    }

    // ---- handle ----

    /** drawLinesNow(): the relation lines for the layout as it is, at once (a printed page gets no frame first). */
    function drawLinesNow() {
      if (overlayFrame) root.cancelAnimationFrame(overlayFrame);
      overlayFrame = 0;
      drawOverlay();
    }

    return Object.freeze({
      render,
      drawLinesNow,
      getView: () => viewOf(state),
      restore: (view) => { commit(restoreView(state, view, config.getBirth())); },
      setPeriod: (period) => { commit(followZiwei(state, period, state.chart ? config.getBirth() : null)); },
      getPeriod: () => reportedPeriod(state.period),
      isActive: () => state.mode === 'bazi',
    });
  }

  root.ChartBazi = Object.freeze({ create });

  if (typeof module === 'object' && module && module.exports) {
    module.exports = Object.freeze({
      create, normalizeSettings, normalizePreferences, parseStored, settingOptions, SETTING_LABELS, STORAGE_KEYS,
      firstDecade, lastYear, decadeYears, periodForYear, periodForDecade, fitPeriod, followPeriod, chinaYear, reportedPeriod,
      SLOT_TITLES, shownSlots, slotNames, validAnchor, referenceStem, describeSlots,
      collectRelations, partnersOf, participatingSlots, shownRelations, relationList, readoutText, isHot, hotReadout, readoutLine, READOUT,
      layoutTracks, railHeight, lineLabel, fitLabel, placeLabels, railItems, railDrawing, overlayNodes, glyphTitle, tableRows,
      shenshaCells, boardContent, h,
      freshBazi, storedForm, viewOf, prepareRender, restoreView, stepDecade, stepYear, locateYear, changePeriod, followZiwei,
      clickGlyph, toggleAnchor, toggleTaijiPicking, clearPins, hoverGlyph, leaveBoard, focusRelation, toggleHelp, toggleDetails,
      togglePalaceView, setMode, modeForKey, pointerDown, pointerMove, pointerUp, pointerCancel, holdElapsed, clickSkipped,
      suppressesMenu, openSettingsSheet, editSettingsSheet, resetSettingsSheet, applySettingsSheet, paintFor,
      boardContext, chromeOf, emphasisOf, decadeChoices, yearChoices,
    });
  }
})(globalThis);
