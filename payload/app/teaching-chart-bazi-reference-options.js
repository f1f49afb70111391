/*
 * Reference options of the Bazi board: the commanding stem of the month (人元司令) by 节 and day after four
 * classical books, and a partial set of natal reference spirits (神煞) looked up from the four natal pillars.
 * Publishes `ChartBaziReferenceOptions`; reads `ChartBaziCore` (stems, branches) and the engine's
 * error helper when it loads, and never touches the page.
 *
 * @example
 *   ChartBaziReferenceOptions.commander('zpzq', '立春', 8);  // '丙'
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartBaziCore', 'ChartAnalysisCore']),
  });

  const { STEMS, BRANCHES } = root.ChartBaziCore;
  const { fail } = root.ChartAnalysisCore;
  const PILLAR_LABELS = Object.freeze(['年', '月', '日', '时']);
  const CATEGORY_ORDER = Object.freeze(['吉神', '凶煞', '关卡']);
  const DAY_MS = 86400000;

  const BOOKS = Object.freeze({ zpzq: '子平真诠', smth: '三命通会', yhzp: '渊海子平', sftk: '神峰通考' });
  const DEFAULT_BOOK = 'zpzq';

  // ---- commanding stems ----

  // Bands written as "limit stem" pairs; the last band of each 节 has no limit (the rest of the month).
  // Day 1 is the first 24 hours from the moment of the 节; a band applies up to and including its limit.
  const COMMANDER_TEXT = Object.freeze({
    立春: ['7 戊|14 丙|甲', '7 己|12 丙|甲', '7 戊|14 丙|甲', '7 戊|14 丙|甲'],
    惊蛰: ['10 甲|乙', '9 甲|12 癸|乙', '10 甲|乙', '10 甲|乙'],
    清明: ['9 乙|12 癸|戊', '9 乙|12 癸|戊', '9 乙|12 癸|戊', '9 乙|12 癸|戊'],
    立夏: ['5 戊|14 庚|丙', '7 戊|12 庚|丙', '5 戊|14 庚|丙', '7 戊|14 庚|丙'],
    芒种: ['10 丙|19 己|丁', '9 丙|12 己|丁', '10 丙|20 己|丁', '10 丙|17 己|丁'],
    小暑: ['9 丁|12 乙|己', '7 丁|12 乙|己', '9 丁|12 乙|己', '9 丁|12 乙|己'],
    立秋: ['10 戊己|13 壬|庚', '7 己|10 戊|13 壬|庚', '7 己土|8 庚|10 戊|13 壬|庚', '7 戊|14 壬|庚'],
    白露: ['10 庚|辛', '7 庚|10 丁|辛', '10 庚|辛', '10 庚|辛'],
    寒露: ['9 辛|12 丁|戊', '7 辛|12 丁|戊', '9 辛|12 丁|戊', '9 辛|12 丁|戊'],
    立冬: ['7 戊|12 甲|壬', '7 戊|12 甲|壬', '7 戊|12 甲|壬', '7 戊|12 甲|壬'],
    大雪: ['10 壬|癸', '9 壬|12 辛|癸', '10 壬|癸', '10 壬|癸'],
    小寒: ['9 癸|12 辛|己', '7 癸|12 辛|己', '9 癸|12 辛|己', '9 癸|12 辛|己'],
  });

  function parseBands(text) {
    return Object.freeze(text.split('|').map((band) => {
      const [limit, stem] = band.includes(' ') ? band.split(' ') : [null, band];
      return Object.freeze({ limit: limit === null ? null : Number(limit), stem });
    }));
  }

  // book id → 节 name → bands
  const COMMANDER_BANDS = Object.freeze(Object.fromEntries(Object.keys(BOOKS).map((book, column) => [
    book,
    Object.freeze(Object.fromEntries(Object.entries(COMMANDER_TEXT)
      .map(([jie, columns]) => [jie, parseBands(columns[column])]))),
  ])));

  // ---- reference spirits ----

  const CATEGORY_OF = Object.freeze(Object.fromEntries([
    ...['天乙贵人', '天德贵人', '月德贵人', '文昌', '学堂', '词馆', '禄', '金舆', '将星', '驿马']
      .map((name) => [name, '吉神']),
    ...['羊刃', '红艳', '桃花', '华盖', '劫煞', '灾煞', '亡神'].map((name) => [name, '凶煞']),
    ...['雷公关', '四季关'].map((name) => [name, '关卡']),
  ]));

  // By the day stem, 甲 to 癸; one character per stem unless noted.
  const BY_DAY_STEM = Object.freeze({
    红艳: '午午寅未辰辰戌酉子申',
    金舆: '辰巳未申未申戌亥丑寅',
    禄: '寅卯巳巳午午申酉亥子',
    文昌: '巳午申酉申酉亥子寅卯',
    学堂: '辰巳未申未申戌亥丑寅',
    羊刃: '卯辰午未午未酉戌子丑',
  });
  // The hour branch of 雷公关 by the day stem, 甲 to 癸.
  const LEIGONG_GUAN = '午戌子子戌午寅寅子子';
  // Pillar names by the day stem, 甲 to 癸.
  const CIGUAN = Object.freeze(['庚寅', '辛卯', '乙巳', '戊午', '丁巳', '庚午', '壬申', '癸酉', '癸亥', '壬戌']);
  // Two branches by the year or day stem, 甲 to 癸.
  const TIANYI = Object.freeze(['丑未', '子申', '亥酉', '亥酉', '丑未', '子申', '寅午', '寅午', '卯巳', '卯巳']);

  // By the month branch, 子 to 亥.
  const SIJI_GUAN = Object.freeze(['寅卯', '寅卯', '巳丑', '巳丑', '巳丑', '申辰', '申辰', '申辰', '亥未', '亥未',
    '亥未', '寅卯']);
  const TIANDE = '巳庚丁申壬辛亥甲癸寅丙乙';
  const YUEDE = '壬庚丙甲壬庚丙甲壬庚丙甲';

  // Group spirits by the three-harmony group of the year or day branch: 申子辰, 巳酉丑, 寅午戌, 亥卯未,
  // which is the branch index mod 4.
  const GROUP_SPIRITS = Object.freeze([
    ['驿马', '寅亥申巳'], ['将星', '子酉午卯'], ['华盖', '辰丑戌未'], ['桃花', '酉午卯子'],
    ['劫煞', '巳寅亥申'], ['灾煞', '午卯子酉'], ['亡神', '亥申巳寅'],
  ]);

  const MESSAGES = Object.freeze({
    chartTimes: '缺少出生时间或入节时间',
    pillars: '神煞参考规则需要完整的年、月、日、时四柱',
  });

  const compareCodeUnits = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

  // ---- public operations ----

  /**
   * commander(book: string, jie: string, day: integer ≥ 1): string
   * The commanding stem text of that book on day `day` after the 节, or "" when unknown.
   */
  function commander(book, jie, day) {
    const bands = Object.hasOwn(COMMANDER_BANDS, book) && Object.hasOwn(COMMANDER_BANDS[book], jie)
      ? COMMANDER_BANDS[book][jie] : null;
    if (!bands || !Number.isInteger(day) || day < 1) return '';
    return bands.find((band) => band.limit === null || band.limit >= day).stem;
  }

  /**
   * commanderForChart(chart: {time: ms, previous: {name, time: ms}}, book = 'zpzq'):
   *   {stem, daysAfterJie, jie, book, title}
   * The commanding stem at the chart's birth, counting days from its previous 节 (civil-clock ms).
   */
  function commanderForChart(chart, book) {
    const chosen = book === undefined || book === null || book === '' ? DEFAULT_BOOK : book;
    const time = chart && chart.time;
    const jie = chart && chart.previous;
    if (!Number.isFinite(time) || !jie || !Number.isFinite(jie.time)) throw fail(MESSAGES.chartTimes, 'type');
    const daysAfterJie = Math.floor((time - jie.time) / DAY_MS) + 1;
    return Object.freeze({
      stem: commander(chosen, jie.name, daysAfterJie),
      daysAfterJie,
      jie: jie.name,
      book: chosen,
      title: Object.hasOwn(BOOKS, chosen) ? BOOKS[chosen] : '',
    });
  }

  function validateDescriptions(descriptions) {
    const valid = Array.isArray(descriptions) && descriptions.length === 4 && descriptions.every((entry) =>
      entry && typeof entry.name === 'string' && entry.name.length === 2 && entry.name[0] === entry.stem &&
      entry.name[1] === entry.branch && STEMS.includes(entry.stem) && BRANCHES.includes(entry.branch));
    if (!valid) throw fail(MESSAGES.pillars, 'range');
  }

  function spiritsOfPillar(pillar, natal) {
    const { year, month, day } = natal;
    const dayStem = STEMS.indexOf(day.stem);
    const monthBranch = BRANCHES.indexOf(month.branch);
    const names = Object.keys(BY_DAY_STEM).filter((name) => BY_DAY_STEM[name][dayStem] === pillar.branch);
    const tianyi = TIANYI[STEMS.indexOf(year.stem)] + TIANYI[dayStem];
    if (tianyi.includes(pillar.branch)) names.push('天乙贵人');
    if (pillar.name === CIGUAN[dayStem]) names.push('词馆');
    if (pillar.stem === TIANDE[monthBranch] || pillar.branch === TIANDE[monthBranch]) names.push('天德贵人');
    if (pillar.stem === YUEDE[monthBranch]) names.push('月德贵人');
    return names;
  }

  function groupSpiritsOfPillar(pillar, natal) {
    const columns = [natal.year.branch, natal.day.branch]
      .map((branch) => BRANCHES.indexOf(branch) % 4);
    return GROUP_SPIRITS
      .filter(([, targets]) => columns.some((column) => targets[column] === pillar.branch))
      .map(([name]) => name);
  }

  function gateSpiritsOfHour(natal) {
    const { month, day, hour } = natal;
    const names = [];
    if (LEIGONG_GUAN[STEMS.indexOf(day.stem)] === hour.branch) names.push('雷公关');
    if (SIJI_GUAN[BRANCHES.indexOf(month.branch)].includes(hour.branch)) names.push('四季关');
    return names;
  }

  /**
   * collectShensha(descriptions: PillarDescription[4]): Array<{name, category, pillars: string[]}>
   * The reference spirits of the four natal pillars (year, month, day, hour), sorted by category, then name,
   * by UTF-16 code units; throws when the four descriptions are incomplete.
   */
  function collectShensha(descriptions) {
    validateDescriptions(descriptions);
    const [year, month, day, hour] = descriptions;
    const natal = { year, month, day, hour };
    const found = new Map();
    const add = (name, pillarIndex) => {
      if (!found.has(name)) found.set(name, new Set());
      found.get(name).add(pillarIndex);
    };
    descriptions.forEach((pillar, index) => {
      spiritsOfPillar(pillar, natal).forEach((name) => add(name, index));
      groupSpiritsOfPillar(pillar, natal).forEach((name) => add(name, index));
    });
    gateSpiritsOfHour(natal).forEach((name) => add(name, 3));
    const results = [...found].map(([name, indices]) => Object.freeze({
      name,
      category: CATEGORY_OF[name],
      pillars: Object.freeze([...indices].sort((a, b) => a - b).map((index) => PILLAR_LABELS[index])),
    }));
    results.sort((a, b) => compareCodeUnits(a.category, b.category) || compareCodeUnits(a.name, b.name));
    return Object.freeze(results);
  }

  /**
   * arrangeShensha(results: SpiritResult[], layout = 'by_pillar'):
   *   {layout: 'by_pillar', pillars: {年, 月, 日, 时 → names}, rows: [{label, names}]} or
   *   {layout: 'by_category', categories: {吉神, 凶煞, 关卡 → names}, rows: [{label, names}]}
   * Groups spirit names for display; rows list every label in its fixed order, empty ones included.
   */
  function arrangeShensha(results, layout) {
    const list = Array.isArray(results) ? results : [];
    const byCategory = layout === 'by_category';
    const labels = byCategory ? CATEGORY_ORDER : PILLAR_LABELS;
    const groups = Object.fromEntries(labels.map((label) => [label, []]));
    for (const spirit of list) {
      if (!spirit || typeof spirit.name !== 'string') continue;
      if (byCategory) {
        if (Object.hasOwn(groups, spirit.category)) groups[spirit.category].push(spirit.name);
      } else {
        for (const label of Array.isArray(spirit.pillars) ? spirit.pillars : []) {
          if (Object.hasOwn(groups, label)) groups[label].push(spirit.name);
        }
      }
    }
    const frozen = Object.freeze(Object.fromEntries(labels.map((label) => [label, Object.freeze(groups[label])])));
    const rows = Object.freeze(labels.map((label) => Object.freeze({ label, names: frozen[label] })));
    return byCategory
      ? Object.freeze({ layout: 'by_category', categories: frozen, rows })
      : Object.freeze({ layout: 'by_pillar', pillars: frozen, rows });
  }

  root.ChartBaziReferenceOptions = Object.freeze({
    BOOKS,
    commander,
    commanderForChart,
    collectShensha,
    arrangeShensha,
  });
})(globalThis);
