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
 * tracks, label placement, table cells) are pure functions of plain records; in Node they are
 * exported through `module.exports` for the tests, and only `create` touches the page.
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

  /** readoutText(shown, focused, prefs, names): the line under the table. */
  function readoutText(shown, focused, prefs, names) {
    if (focused) {
      const position = focused.kind === 'stem' ? 0 : 1;
      const columns = focused.slots.map((slot) => SLOT_TITLES[slot] + names[slot][position]).join('、');
      return `${columns} · ${focused.label}`;
    }
    if (shown.length) return shown.map((item) => item.label).join(LABEL_JOIN);
    return prefs.showAll ? READOUT.noneAll : READOUT.nonePicked;
  }

  /** isHot(item, targets: [{slot, kind}]): the relation touches one of the targets. */
  function isHot(item, targets) {
    return targets.some((target) => target.kind === item.kind && item.slots.includes(target.slot));
  }

  /** hotReadout(shown, targets): the labels of the relations touching the targets. */
  function hotReadout(shown, targets) {
    const hot = shown.filter((item) => isHot(item, targets));
    return hot.length ? hot.map((item) => item.label).join(LABEL_JOIN) : READOUT.noneHot;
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

  const DOUBLE_CLICK_MS = 500;
  const HOLD_MS = 550;
  const HOLD_SLOP_PX = 10;
  const SWIPE_MIN_PX = 36;
  const SWIPE_RATIO = 1.25;

  const MODE_TEXTS = Object.freeze({
    bazi: { text: '紫微', label: '紫微，点击切换紫微排盘', title: '切回紫微排盘' },
    ziwei: { text: '八字', label: '八字，点击切换八字排盘', title: '切换八字排盘' },
  });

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

  function writeStorage(key, value) {
    try {
      if (root.localStorage) root.localStorage.setItem(key, JSON.stringify(value));
    } catch (error) {
      // Settings are a convenience; a full or blocked storage keeps the board working.
    }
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

    const state = {
      mode: 'ziwei',
      settings: normalizeSettings(parseStored(readStorage(STORAGE_KEYS.settings))),
      prefs: normalizePreferences(parseStored(readStorage(STORAGE_KEYS.preferences))),
      period: { decade: null, year: null },
      pending: null,
      echo: null,
      detailed: true,
      palaceView: false,
      anchor: null,
      picking: false,
      picks: [],
      pins: [],
      hover: null,
      focused: null,
      help: null,
      smart: null,
      chart: null,
      modelKey: '',
      birthKey: '',
    };

    // What the last render drew: the overlay and emphasis work from it without a redraw.
    let drawn = null;
    let tree = [];
    let overlayFrame = 0;
    let overlayLayer = null;
    let overlayTree = [];

    const birthKeyOf = (birth) => [birth.date, birth.time, birth.gender].join('|');
    const modelKeyOf = (birth, settings) => `${birthKeyOf(birth)}|${JSON.stringify(settings)}`;

    function buildChart(birth, settings) {
      return core.build({ date: birth.date, time: birth.time, gender: birth.gender }, settings);
    }

    function clearSelections() {
      state.period = { decade: null, year: null };
      state.help = null;
      state.anchor = null;
      state.picking = false;
      state.smart = null;
      state.picks = [];
      state.pins = [];
      state.focused = null;
    }

    // ---- page chrome: mode button, palace button, tool bar, which area shows ----

    function applyModeChrome() {
      const bazi = state.mode === 'bazi';
      doc.documentElement.setAttribute('data-chart-mode', state.mode);
      area.hidden = !bazi;
      const zw = $('captureArea');
      if (zw) zw.hidden = bazi;
      const modeButton = $('baziMode');
      if (modeButton) {
        const texts = MODE_TEXTS[state.mode];
        modeButton.textContent = texts.text;
        modeButton.setAttribute('aria-label', texts.label);
        modeButton.title = texts.title;
        modeButton.setAttribute('aria-pressed', String(bazi));
      }
      const palaces = $('baziPalaces');
      if (palaces) {
        palaces.hidden = !bazi;
        palaces.setAttribute('aria-pressed', String(bazi && state.palaceView));
      }
      const tools = $('baziTools');
      if (tools) tools.hidden = !bazi;
      applyToolStates();
    }

    function applyToolStates() {
      const taiji = $('baziTaiji');
      if (taiji) {
        taiji.textContent = state.picking ? '取消选点' : (state.anchor ? '重选太极' : '立太极');
        taiji.setAttribute('aria-pressed', String(state.picking || !!state.anchor));
      }
      const details = $('baziDetails');
      if (details) details.setAttribute('aria-pressed', String(state.detailed));
    }

    function setMode(mode) {
      if (mode === state.mode) return;
      state.mode = mode;
      applyModeChrome();
      config.onChange();
    }

    // ---- render ----

    function patchArea(content) {
      patchChildren(doc, area, tree, content);
      tree = content;
    }

    function dropInvalidSelections(names, slots) {
      const shown = (slot) => slots.includes(slot);
      if (state.smart && (!names[state.smart.slot] || !shown(state.smart.slot))) state.smart = null;
      if (isStemAnchor(state.anchor) && !names[state.anchor.slot]) state.anchor = null;
      const visible = (target) => names[target.slot] && shown(target.slot);
      state.picks = state.picks.filter((pick) => visible(pick) && scopeOn(state.prefs, pick.slot));
      state.pins = state.pins.filter(visible);
    }

    function fillPeriod(chart) {
      if (state.period.decade === null || state.period.year === null) {
        const followed = followPeriod(chart, state.period, state.pending, null);
        if (followed) state.period = followed;
      }
      if (state.period.decade === null || state.period.year === null) state.period = periodForYear(chart, chinaYear(Date.now()));
      state.period = fitPeriod(chart, state.period);
    }

    /** The relations drawn on one rail: those with two or more shown columns, laid out on tracks. */
    function railItems(shown, kind, slots) {
      const drawable = shown.filter((item) => item.kind === kind)
        .map((item) => ({ ...item, slots: item.slots.filter((slot) => slots.includes(slot)), all: item.slots }))
        .filter((item) => item.slots.length >= 2);
      return layoutTracks(drawable);
    }

    function render() {
      applyModeChrome();
      if (state.mode !== 'bazi') return;
      const birth = config.getBirth();
      const modelKey = modelKeyOf(birth, state.settings);
      if (modelKey !== state.modelKey || !state.chart) {
        try {
          state.chart = buildChart(birth, state.settings);
          state.modelKey = modelKey;
        } catch (error) {
          state.chart = null;
          state.modelKey = '';
          drawn = null;
          patchArea(failureContent(error && error.message ? error.message : String(error)));
          return;
        }
      }
      const birthKey = birthKeyOf(birth);
      if (birthKey !== state.birthKey) {
        state.birthKey = birthKey;
        clearSelections();
      }
      const chart = state.chart;
      fillPeriod(chart);
      const slots = shownSlots(state.palaceView);
      const names = slotNames(chart, state.period);
      dropInvalidSelections(names, slots);
      const described = describeSlots(chart, names, state.anchor);
      const filled = names.map(Boolean);
      const participating = participatingSlots(state.prefs, state.picks, filled)
        .map((slot) => ({ slot, stem: names[slot][0], branch: names[slot][1] }));
      const shown = shownRelations(collectRelations(participating, state.prefs), state.prefs, state.picks);
      if (state.focused && !shown.some((item) => item.id === state.focused)) state.focused = null;
      const rails = { stem: railItems(shown, 'stem', slots), branch: railItems(shown, 'branch', slots) };
      const ctx = {
        chart, period: state.period, slots, names, described, detailed: state.detailed, palaceView: state.palaceView,
        layout: state.settings.shenshaLayout, shensha: shenshaCells(references.collectShensha(described.slice(2, 6)), state.settings.shenshaLayout),
        tracks: { stem: rails.stem.count, branch: rails.branch.count }, picks: state.picks, anchor: state.anchor,
        picking: state.picking, prefs: state.prefs, smart: state.smart, help: state.help, name: birth.name,
        reference: referenceStem(chart, names, state.anchor),
      };
      patchArea(boardContent(ctx));
      drawn = { names, slots, shown, rails };
      applyToolStates();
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

    /** Reads every position the lines need in one pass: stage box, glyph centres, rail edges. */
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

    /** The lines and labels of one rail, positions computed from the measured geometry. */
    function railDrawing(kind, laid, geometry) {
      const edgeBox = geometry.rails[kind];
      if (!edgeBox) return [];
      const edge = kind === 'stem' ? edgeBox.bottom : edgeBox.top;
      const entries = laid.items.map((item) => {
        const xs = item.slots.map((slot) => geometry.centres[kind][slot]).filter((x) => x !== undefined);
        const left = Math.min(...xs);
        const right = Math.max(...xs);
        const y = kind === 'stem' ? edgeBox.bottom - 9 - TRACK_PX * item.track : edgeBox.top + 9 + TRACK_PX * item.track;
        const { text, width } = fitLabel(item, right - left, (value) => textWidth(value, geometry.font));
        return { key: item.id, item, left, right, y, ticks: xs, text, width };
      }).filter((entry) => entry.ticks.length >= 2);
      const xs = placeLabels(entries, edge);
      return entries.map((entry) => ({ ...entry, x: xs.get(entry.key), edge }));
    }

    function drawOverlay() {
      if (!drawn || state.mode !== 'bazi') return;
      const stage = area.querySelector('.bz-table-stage');
      const layer = stage && stage.querySelector('.bz-overlay');
      if (!layer) return;
      const geometry = measureOverlay(stage);
      const drawings = [...railDrawing('stem', drawn.rails.stem, geometry), ...railDrawing('branch', drawn.rails.branch, geometry)];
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

    function targets() {
      if (state.pins.length) return state.pins;
      return state.hover ? [state.hover] : [];
    }

    function applyEmphasis() {
      if (!drawn) return;
      const list = targets();
      const readout = area.querySelector('.bz-readout');
      const focused = drawn.shown.find((item) => item.id === state.focused) || null;
      if (readout) {
        readout.textContent = list.length && !focused ? hotReadout(drawn.shown, list)
          : readoutText(drawn.shown, focused, state.prefs, drawn.names);
      }
      const hotIds = new Set(drawn.shown.filter((item) => isHot(item, list)).map((item) => item.id));
      area.querySelectorAll('.bz-line').forEach((line) => {
        const id = line.getAttribute('data-id');
        line.setAttribute('data-emphasis', list.length ? (hotIds.has(id) ? 'hot' : 'cold') : 'none');
      });
      area.querySelectorAll('.bz-line-label').forEach((label) => {
        const id = label.getAttribute('data-id');
        label.setAttribute('data-emphasis', list.length ? (hotIds.has(id) ? 'hot' : 'cold') : 'none');
        label.setAttribute('aria-pressed', String(state.focused === id));
      });
      area.querySelectorAll('.bz-glyph[data-slot]').forEach((glyph) => {
        const slot = Number(glyph.getAttribute('data-slot'));
        const kind = glyph.getAttribute('data-kind');
        const target = list.some((entry) => entry.slot === slot && entry.kind === kind);
        if (target) glyph.setAttribute('data-target', 'true');
        else glyph.removeAttribute('data-target');
      });
    }

    // ---- periods ----

    function notifyPeriod() {
      const reported = reportedPeriod(state.period);
      state.echo = state.period.decade === -1 ? reported : null;
      if (typeof config.onPeriodChange === 'function') config.onPeriodChange(reported);
      else config.onChange();
    }

    /** Takes a period chosen on this board or by the Zi Wei board; false when nothing changed. */
    function adoptPeriod(next) {
      const previous = state.period;
      if (next.decade === previous.decade && next.year === previous.year) return false;
      if (next.year !== previous.year) state.picks = state.picks.filter((pick) => pick.slot !== 0);
      if (next.decade !== previous.decade) state.picks = state.picks.filter((pick) => pick.slot !== 1);
      // A pin on a period column named the characters that were there.
      state.pins = state.pins.filter((pin) => !((pin.slot === 0 && next.year !== previous.year) || (pin.slot === 1 && next.decade !== previous.decade)));
      state.period = next;
      if (state.palaceView) {
        state.palaceView = false;
        state.smart = null;
      }
      return true;
    }

    function changePeriod(next) {
      if (adoptPeriod(next)) notifyPeriod();
    }

    function stepDecade(delta) {
      if (!state.chart) return;
      const target = state.period.decade + delta;
      if (target < firstDecade(state.chart) || target > 9) return;
      changePeriod(periodForDecade(state.chart, target));
    }

    function stepYear(delta) {
      if (!state.chart) return;
      const target = state.period.year + delta;
      if (target < state.chart.baziYear || target > lastYear(state.chart)) return;
      changePeriod(periodForYear(state.chart, target));
    }

    function locateNow() {
      if (state.chart) changePeriod(periodForYear(state.chart, chinaYear(Date.now())));
    }

    function setPeriod(period) {
      const incoming = { decadeIndex: period ? period.decadeIndex : null, year: period ? period.year : null };
      state.pending = incoming;
      const birth = state.chart ? config.getBirth() : null;
      if (!birth || birthKeyOf(birth) !== state.birthKey || state.period.decade === null) return;
      const followed = followPeriod(state.chart, state.period, incoming, state.echo);
      if (Number.isInteger(incoming.year) || !state.echo || incoming.decadeIndex !== state.echo.decadeIndex) state.echo = null;
      if (followed) adoptPeriod(followed);
    }

    // ---- glyph clicks, double clicks and holds ----

    let lastClick = null;
    let holdTimer = 0;
    let hold = null;
    let ignoreClick = false;
    let lastPointerType = 'mouse';

    const sameTarget = (a, b) => a.slot === b.slot && a.kind === b.kind;
    const toggleIn = (list, target) => (list.some((entry) => sameTarget(entry, target))
      ? list.filter((entry) => !sameTarget(entry, target)) : [...list, target]);

    function toggleAnchor(slot) {
      const own = state.anchor && anchorSlot(state.anchor) === slot && state.anchor.kind === 'stem';
      state.anchor = own ? null : { slot, kind: 'stem' };
      state.picking = false;
      render();
    }

    function clickGlyph(target, now) {
      if (state.picking) {
        if (target.kind !== 'stem') return;
        state.anchor = { slot: target.slot, kind: 'stem' };
        state.picking = false;
        state.smart = null;
        render();
        return;
      }
      // Touch has the hold for this; two taps stay two taps.
      const double = target.kind === 'stem' && lastPointerType !== 'touch' && lastClick && sameTarget(lastClick, target)
        && now - lastClick.time <= DOUBLE_CLICK_MS;
      lastClick = double ? null : { ...target, time: now };
      // The second click of a double click undoes the first one's pin or pick before the anchor moves.
      if (state.prefs.showAll) {
        state.pins = toggleIn(state.pins, target);
        if (!double) applyEmphasis();
      } else if (scopeOn(state.prefs, target.slot)) {
        state.picks = toggleIn(state.picks, target);
        state.pins = toggleIn(state.pins, target);
        if (!double) render();
      }
      if (double) toggleAnchor(target.slot);
    }

    function glyphTarget(el) {
      const glyph = el && el.closest ? el.closest('.bz-glyph[data-slot]') : null;
      return glyph && area.contains(glyph) ? { slot: Number(glyph.getAttribute('data-slot')), kind: glyph.getAttribute('data-kind'), el: glyph } : null;
    }

    function cancelHold() {
      if (holdTimer) root.clearTimeout(holdTimer);
      holdTimer = 0;
      hold = null;
    }

    // ---- period block swipes ----

    let swipe = null;
    let swallowClick = false;

    function onPointerDown(event) {
      lastPointerType = event.pointerType || 'mouse';
      swallowClick = false;
      ignoreClick = false;
      const block = event.target.closest ? event.target.closest('.bz-period-block') : null;
      swipe = block && event.isPrimary && event.button === 0 ? { kind: block.getAttribute('data-block'), x: event.clientX, y: event.clientY } : null;
      const target = glyphTarget(event.target);
      cancelHold();
      if (target && target.kind === 'stem' && event.pointerType === 'touch' && !state.picking) {
        hold = { x: event.clientX, y: event.clientY };
        holdTimer = root.setTimeout(() => {
          holdTimer = 0;
          hold = null;
          ignoreClick = true;
          toggleAnchor(target.slot);
        }, HOLD_MS);
      }
    }

    function onPointerMove(event) {
      if (hold && Math.hypot(event.clientX - hold.x, event.clientY - hold.y) > HOLD_SLOP_PX) cancelHold();
    }

    function onPointerUp(event) {
      cancelHold();
      if (!swipe) return;
      const dx = event.clientX - swipe.x;
      const dy = event.clientY - swipe.y;
      const kind = swipe.kind;
      swipe = null;
      if (Math.abs(dx) < SWIPE_MIN_PX || Math.abs(dx) <= SWIPE_RATIO * Math.abs(dy)) return;
      swallowClick = true;
      const delta = dx < 0 ? 1 : -1;
      if (kind === 'decade') stepDecade(delta);
      else stepYear(delta);
    }

    function onClick(event) {
      if (swallowClick || ignoreClick) {
        swallowClick = false;
        ignoreClick = false;
        event.preventDefault();
        return;
      }
      const actionEl = event.target.closest ? event.target.closest('[data-action]') : null;
      const action = actionEl && area.contains(actionEl) ? actionEl.getAttribute('data-action') : '';
      switch (action) {
        case 'decade-prev': stepDecade(-1); return;
        case 'decade-next': stepDecade(1); return;
        case 'year-prev': stepYear(-1); return;
        case 'year-next': stepYear(1); return;
        case 'decade-pick': openDecadePicker(); return;
        case 'year-pick': openYearPicker(); return;
        case 'help': {
          const topic = actionEl.getAttribute('data-topic');
          state.help = state.help === topic ? null : topic;
          render();
          return;
        }
        case 'focus': {
          const id = actionEl.getAttribute('data-id');
          state.focused = state.focused === id ? null : id;
          applyEmphasis();
          return;
        }
        case 'glyph': {
          const target = glyphTarget(actionEl);
          clickGlyph({ slot: target.slot, kind: target.kind }, root.performance.now());
          return;
        }
        default:
          if (event.target.closest && event.target.closest('.bz-table-stage') && state.pins.length) {
            state.pins = [];
            applyEmphasis();
          }
      }
    }

    function onPointerOver(event) {
      if (event.pointerType && event.pointerType !== 'mouse') return;
      const target = glyphTarget(event.target);
      const next = target ? { slot: target.slot, kind: target.kind } : null;
      if ((next && state.hover && sameTarget(next, state.hover)) || (!next && !state.hover)) return;
      state.hover = next;
      if (!state.pins.length) applyEmphasis();
    }

    function onPointerLeave() {
      if (!state.hover) return;
      state.hover = null;
      if (!state.pins.length) applyEmphasis();
    }

    function onContextMenu(event) {
      const target = glyphTarget(event.target);
      if (target && target.slot >= 2 && target.slot <= 5 && lastPointerType === 'touch') event.preventDefault();
    }

    // ---- period pickers ----

    function pickerButton(main, sub, pressed, onChoose) {
      const button = doc.createElement('button');
      button.type = 'button';
      button.className = 'bz-picker-item';
      button.setAttribute('aria-pressed', String(pressed));
      const strong = doc.createElement('strong');
      strong.append(...main);
      const small = doc.createElement('small');
      small.textContent = sub;
      button.append(strong, small);
      button.addEventListener('click', onChoose);
      return button;
    }

    function charsNodes(name) {
      return [...name].map((char) => {
        const span = doc.createElement('span');
        span.className = `bz-element bz-${elementIndex(char)}`;
        span.textContent = char;
        return span;
      });
    }

    function openPicker(title, note, items, focusAction) {
      const panel = $('baziPeriodPanel');
      if (!panel) return;
      const text = doc.createElement('p');
      text.className = 'bz-picker-note';
      text.textContent = note;
      const list = doc.createElement('div');
      list.className = 'bz-picker-list';
      list.append(...items.map((item) => pickerButton(item.main, item.sub, item.pressed, () => {
        config.closeSheet();
        changePeriod(item.period);
        const title = area.querySelector(`[data-action="${focusAction}"]`);
        if (title) title.focus({ preventScroll: true });
      })));
      panel.replaceChildren(text, list);
      config.openSheet('baziPeriodPanel', title);
    }

    function openDecadePicker() {
      const chart = state.chart;
      if (!chart) return;
      const items = [];
      if (firstDecade(chart) === -1) {
        items.push({ main: [BEFORE_LUCK], sub: yearsText(decadeYears(chart, -1)), pressed: state.period.decade === -1, period: periodForDecade(chart, -1) });
      }
      chart.decades.forEach((decade) => items.push({
        main: charsNodes(decade.name), sub: `${yearsText(decadeYears(chart, decade.index))} · ${decade.age}岁起`,
        pressed: state.period.decade === decade.index, period: periodForDecade(chart, decade.index),
      }));
      openPicker('选择大运', '选择大运后，流年切换到该运的第一年。', items, 'decade-pick');
    }

    function openYearPicker() {
      const chart = state.chart;
      if (!chart) return;
      const range = decadeYears(chart, state.period.decade);
      const items = [];
      for (let year = range.first; year <= range.last; year += 1) {
        items.push({ main: charsNodes(core.yearPillar(year)), sub: `${year}年 · ${year - chart.baziYear + 1}岁`, pressed: state.period.year === year, period: periodForYear(chart, year) });
      }
      const scope = state.period.decade === -1 ? BEFORE_LUCK : yearsText(range);
      openPicker('选择流年', `选择${scope}的流年。`, items, 'year-pick');
    }

    // ---- settings sheet ----

    function element(tag, className, text) {
      const el = doc.createElement(tag);
      if (className) el.className = className;
      if (text !== undefined) el.textContent = text;
      return el;
    }

    function fillForm(form, settings, prefs) {
      for (const key of Object.keys(SETTING_LABELS)) form.elements[key].value = settings[key];
      for (const key of PREFERENCE_KEYS) form.elements[key].checked = prefs[key];
      form.elements.leapRule.disabled = form.elements.monthRule.value !== 'lunar';
    }

    function settingsForm() {
      const form = element('form', 'bz-settings');
      form.noValidate = true;
      form.append(element('p', 'bz-settings-lead', '出生资料、农历输入、夏令时和真太阳时共用出生资料编辑器。'));
      const relations = element('fieldset', 'bz-settings-group');
      relations.append(element('legend', '', '关系线'), element('p', 'bz-settings-text', RELATION_NOTE));
      for (const rowItems of PREFERENCE_ROWS) {
        const row = element('div', 'bz-check-row');
        for (const [key, text] of rowItems) {
          const label = element('label', 'bz-check');
          const box = element('input');
          box.type = 'checkbox';
          box.name = key;
          label.append(box, element('span', '', text));
          row.appendChild(label);
        }
        relations.appendChild(row);
      }
      const grid = element('div', 'bz-settings-grid');
      for (const [key, text] of Object.entries(SETTING_LABELS)) {
        const label = element('label', 'bz-select');
        const select = element('select');
        select.name = key;
        for (const option of settingOptions(key)) select.appendChild(new root.Option(option.label, option.id));
        label.append(element('span', '', text), select);
        grid.appendChild(label);
      }
      const notes = element('section', 'bz-settings-notes');
      notes.append(element('h3', '', '口径说明'), ...SETTINGS_NOTES.map((text) => element('p', '', text)));
      const error = element('p', 'form-error bz-settings-error');
      error.setAttribute('role', 'alert');
      const actions = element('div', 'form-actions');
      const reset = element('button', 'ghost-button', '恢复默认');
      reset.type = 'button';
      const submit = element('button', 'primary-button', '应用设置');
      submit.type = 'submit';
      actions.append(reset, submit);
      form.append(relations, grid, notes, error, actions);
      fillForm(form, state.settings, state.prefs);
      form.elements.monthRule.addEventListener('change', () => {
        form.elements.leapRule.disabled = form.elements.monthRule.value !== 'lunar';
      });
      reset.addEventListener('click', () => {
        fillForm(form, normalizeSettings(null), normalizePreferences(null));
        error.textContent = '';
      });
      form.addEventListener('submit', (event) => {
        event.preventDefault();
        applySettingsForm(form, error);
      });
      return form;
    }

    function applySettingsForm(form, error) {
      const settings = normalizeSettings(Object.fromEntries(Object.keys(SETTING_LABELS).map((key) => [key, form.elements[key].value])));
      try {
        buildChart(config.getBirth(), settings);
      } catch (failure) {
        error.textContent = failure && failure.message ? failure.message : String(failure);
        return;
      }
      state.prefs = normalizePreferences(Object.fromEntries(PREFERENCE_KEYS.map((key) => [key, form.elements[key].checked])));
      state.picks = state.picks.filter((pick) => scopeOn(state.prefs, pick.slot));
      state.pins = state.prefs.showAll ? state.pins.filter((pin) => scopeOn(state.prefs, pin.slot)) : state.picks.slice();
      state.focused = null;
      if (!sameSettings(settings, state.settings)) {
        state.settings = settings;
        state.period = { decade: null, year: null };
        state.modelKey = '';
      }
      writeStorage(STORAGE_KEYS.settings, state.settings);
      writeStorage(STORAGE_KEYS.preferences, state.prefs);
      config.closeSheet();
      config.onChange();
    }

    function openSettings() {
      const panel = $('baziSettingsPanel');
      if (!panel) return;
      panel.replaceChildren(settingsForm());
      config.openSheet('baziSettingsPanel', '八字排盘设置');
    }

    // ---- wiring ----

    function on(id, type, handler) {
      const el = $(id);
      if (el) el.addEventListener(type, handler);
    }

    on('baziMode', 'click', () => setMode(state.mode === 'bazi' ? 'ziwei' : 'bazi'));
    on('baziMode', 'keydown', (event) => {
      const modes = { ArrowLeft: state.mode === 'bazi' ? 'ziwei' : 'bazi', ArrowRight: state.mode === 'bazi' ? 'ziwei' : 'bazi', Home: 'ziwei', End: 'bazi' };
      if (!(event.key in modes)) return;
      event.preventDefault();
      setMode(modes[event.key]);
    });
    on('baziPalaces', 'click', () => {
      state.palaceView = !state.palaceView;
      state.picks = [];
      state.pins = [];
      state.focused = null;
      state.smart = null;
      render();
    });
    on('openBaziSettings', 'click', openSettings);
    on('baziTaiji', 'click', () => {
      state.picking = !state.picking;
      state.smart = null;
      render();
    });
    on('baziDetails', 'click', () => {
      state.detailed = !state.detailed;
      render();
    });
    on('baziNow', 'click', locateNow);

    area.addEventListener('click', onClick);
    area.addEventListener('pointerdown', onPointerDown);
    area.addEventListener('pointermove', onPointerMove);
    area.addEventListener('pointerup', onPointerUp);
    area.addEventListener('pointercancel', () => { cancelHold(); swipe = null; });
    area.addEventListener('pointerover', onPointerOver);
    area.addEventListener('pointerleave', onPointerLeave);
    area.addEventListener('contextmenu', onContextMenu);
    root.addEventListener('resize', () => { if (state.mode === 'bazi' && drawn) scheduleOverlay(); });
    // Fonts that arrive after the first paint change row heights without a render.
    if (doc.fonts && doc.fonts.ready) doc.fonts.ready.then(() => { if (state.mode === 'bazi' && drawn) scheduleOverlay(); });
    // A width change moves the columns; height changes come from renders, which redraw anyway.
    let observedWidth = 0;
    if (typeof root.ResizeObserver === 'function') {
      new root.ResizeObserver((entries) => {
        const width = entries[entries.length - 1].contentRect.width;
        if (width === observedWidth) return;
        observedWidth = width;
        if (state.mode === 'bazi' && drawn) scheduleOverlay();
      }).observe(area);
    }

    // ---- handle ----

    /** drawLinesNow(): the relation lines for the layout as it is, at once (a printed page gets no frame first). */
    function drawLinesNow() {
      if (overlayFrame) root.cancelAnimationFrame(overlayFrame);
      overlayFrame = 0;
      drawOverlay();
    }

    function getView() {
      const view = {
        v: 1, mode: state.mode, settings: { ...state.settings },
        decade: state.period.decade, year: state.period.year, detailed: state.detailed,
      };
      if (state.palaceView) view.palaceView = true;
      if (state.anchor) view.taiji = { ...state.anchor };
      if (state.smart) view.smart = { ...state.smart };
      return view;
    }

    function restore(view) {
      if (!isRecord(view) || view.v !== 1) return;
      state.mode = view.mode === 'bazi' ? 'bazi' : 'ziwei';
      state.settings = normalizeSettings(view.settings);
      const decade = Number.isInteger(view.decade) && view.decade >= -1 && view.decade <= 9 ? view.decade : null;
      const year = Number.isInteger(view.year) && view.year >= 1899 && view.year <= 2210 ? view.year : null;
      state.period = { decade, year };
      state.detailed = view.detailed !== false;
      state.palaceView = view.palaceView === true;
      state.anchor = validAnchor(view.taiji);
      const smart = view.smart;
      const smartSlots = state.palaceView ? [2, 3, 4, 5, 6, 7, 8] : NORMAL_SLOTS;
      state.smart = isRecord(smart) && smartSlots.includes(smart.slot) && (smart.kind === 'stem' || smart.kind === 'branch')
        ? { slot: smart.slot, kind: smart.kind } : null;
      state.picking = false;
      state.picks = [];
      state.pins = [];
      state.focused = null;
      state.help = null;
      state.echo = null;
      const birth = config.getBirth();
      state.birthKey = birthKeyOf(birth);
      try {
        state.chart = buildChart(birth, state.settings);
        state.modelKey = modelKeyOf(birth, state.settings);
      } catch (error) {
        state.chart = null;
        state.modelKey = '';
      }
    }

    return Object.freeze({
      render,
      drawLinesNow,
      getView,
      restore,
      setPeriod,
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
      collectRelations, partnersOf, participatingSlots, shownRelations, readoutText, isHot, hotReadout, READOUT,
      layoutTracks, railHeight, lineLabel, fitLabel, placeLabels, overlayNodes, glyphTitle, tableRows, shenshaCells, boardContent, h,
    });
  }
})(globalThis);
