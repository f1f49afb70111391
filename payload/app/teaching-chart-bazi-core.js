/*
 * Four-pillar core: the year, month, day and hour pillars of a birth moment under a choice of
 * school rules, the ten luck pillars with their start, minor luck, the life, body and conception
 * palaces and a description of each pillar. Pure calculation; never touches the page.
 * Publishes `ChartBaziCore`; reads `ChartAnalysisCore` (stems, branches, years, double hours,
 * helpers), `ChartBaziTerms` (the solar-term table) and the lunar calendar library's globals
 * (`Solar`, `LunarMonth`, `LunarUtil`) when it loads.
 *
 * Moments are civil-clock milliseconds: a Beijing wall-clock reading placed on the zone-free
 * time line (Date.UTC of its fields) and read back only through the UTC getters.
 *
 * @example
 *   const chart = ChartBaziCore.build({ date: '1984-06-15', time: '12:00', gender: '男' });
 *   chart.names;                              // ['甲子', '庚午', '庚辰', '壬午']
 *   ChartBaziCore.clock(chart.luck.start);    // '1991-09-19 11:27:21'
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore', 'ChartBaziTerms', 'Solar', 'LunarMonth', 'LunarUtil']),
  });

  const engine = root.ChartAnalysisCore;
  const { MIN_YEAR, MAX_YEAR, pad2, fail } = engine;
  const terms = root.ChartBaziTerms;
  const Solar = root.Solar;
  const LunarMonth = root.LunarMonth;
  const LunarUtil = root.LunarUtil;

  // ---------------------------------------------------------------------------------------------
  // Tables

  // The engine's tables, published here as texts.
  const STEMS = engine.STEMS.join('');
  const BRANCHES = engine.BRANCHES.join('');
  const ELEMENTS = '木火土金水';

  // Month-opening terms, month 1 (the 寅 month) to month 12 (小寒, the 丑 month).
  const JIE = Object.freeze(['立春', '惊蛰', '清明', '立夏', '芒种', '小暑', '立秋', '白露', '寒露', '立冬', '大雪', '小寒']);
  // Mid-month terms, numbered 1 to 12 in this order.
  const ZHONGQI = Object.freeze(['大寒', '雨水', '春分', '谷雨', '小满', '夏至', '大暑', '处暑', '秋分', '霜降', '小雪', '冬至']);
  // Days after its mid-month term before the life palace counts that month, by 中气 number.
  const OFFSET_THRESHOLDS = Object.freeze([5, 5, 7, 9, 10, 9, 8, 9, 11, 13, 12, 8]);

  const GROWTH_STAGES = Object.freeze(['长生', '沐浴', '冠带', '临官', '帝旺', '衰', '病', '死', '墓', '绝', '胎', '养']);
  // The 长生 branch of each stem, 甲 to 癸.
  const GROWTH_ORIGINS = '亥午寅酉寅酉巳子申卯';
  // 长生 branch by the element of the year pillar's nayin.
  const NAYIN_GROWTH_ORIGINS = Object.freeze({ 木: '亥', 火: '寅', 土: '申', 金: '巳', 水: '申' });

  const TEN_GODS = Object.freeze([
    ['比肩', '劫财'], ['食神', '伤官'], ['偏财', '正财'], ['七杀', '正官'], ['偏印', '正印'],
  ]);

  const STEM_COMBINATIONS = Object.freeze(['甲己', '乙庚', '丙辛', '丁壬', '戊癸']);
  const BRANCH_COMBINATIONS = Object.freeze(['子丑', '寅亥', '卯戌', '辰酉', '巳申', '午未']);
  const PILLAR_LABELS = '年月日时';

  function options(pairs) {
    return Object.freeze(pairs.map(([id, label]) => Object.freeze({ id, label })));
  }

  const OPTIONS = Object.freeze({
    yearRule: options([['lichun', '立春换年'], ['lunar', '正月初一换年']]),
    monthRule: options([['jie', '十二节换月'], ['lunar', '农历初一换月']]),
    leapRule: options([['current', '闰月作本月'], ['next', '闰月作下月'], ['split', '闰月月中分开']]),
    ziRule: options([
      ['normal_23', '23 点换日'], ['ordinary_24', '24 点换日 · 普通晚子'],
      ['mangpai_24', '24 点换日 · 盲派晚子'], ['mangpai_2340', '23:40 后换日 · 盲派'],
    ]),
    mingRule: options([['zhongqi', '中气安命'], ['offset', '中气过后天数安命'], ['jie', '节气安命'], ['lunar', '农历月安命']]),
    qiyunRule: options([['nian', '按年折算'], ['sui_simple', '按岁简化'], ['sui_round', '按岁舍入'], ['sui_add', '按岁累加']]),
    growthRule: options([['stem', '日干长生'], ['nayin', '年柱纳音长生']]),
    xiaoRule: options([['hour', '时柱法'], ['fixed', '男丙寅 / 女壬申']]),
  });

  const DEFAULTS = Object.freeze(Object.fromEntries(Object.entries(OPTIONS).map(([key, list]) => [key, list[0].id])));

  const MESSAGES = Object.freeze({
    incomplete: '请输入完整的出生日期和时间。',
    invalid: `出生日期或时间无效，支持 ${MIN_YEAR}—${MAX_YEAR} 年。`,
    terms: '八字节气数据未加载或年份超出支持范围。',
    pillar: '无效干支',
    monthBranch: '无效月支',
  });

  const DAY_MS = 86400000;
  const LUCK_UNIT_MS = 720000; // 12 minutes of real time: three days count as one year
  const DAY_PILLAR_EPOCH = Date.UTC(1900, 0, 31); // 甲辰, pillar 40
  const DATE_RE = /^(\d{4})-(\d{2})-(\d{2})$/;
  const TIME_RE = /^(\d{2}):(\d{2})(?::(\d{2}))?$/;

  // ---------------------------------------------------------------------------------------------
  // Small helpers

  function mod(n, m) {
    return ((n % m) + m) % m;
  }

  function deepFreeze(value) {
    if (value && typeof value === 'object' && !Object.isFrozen(value)) {
      Object.values(value).forEach(deepFreeze);
      Object.freeze(value);
    }
    return value;
  }

  function isOneOf(text, chars) {
    return typeof text === 'string' && text.length === 1 && chars.includes(text);
  }

  // ---------------------------------------------------------------------------------------------
  // Pillars and their parts

  /** pillar(n: integer): string. The sexagenary pillar n mod 60 (0 is 甲子, −1 is 癸亥); fails with "无效干支" for a non-integer. */
  function pillar(n) {
    if (!Number.isInteger(n)) throw fail(MESSAGES.pillar, 'range');
    return STEMS[mod(n, 10)] + BRANCHES[mod(n, 12)];
  }

  /** pillarIndex(name: string): 0..59. Fails with "无效干支" for anything but the sixty pillars. */
  function pillarIndex(name) {
    if (typeof name !== 'string' || name.length !== 2) throw fail(MESSAGES.pillar, 'range');
    const stem = STEMS.indexOf(name[0]);
    const branch = BRANCHES.indexOf(name[1]);
    if (stem < 0 || branch < 0 || (stem - branch) % 2 !== 0) throw fail(MESSAGES.pillar, 'range');
    return mod(6 * stem - 5 * branch, 60);
  }

  /** yearPillar(year: integer): string. 1984 is 甲子; fails with "无效干支" for a non-integer. */
  function yearPillar(year) {
    if (!Number.isInteger(year)) throw fail(MESSAGES.pillar, 'range');
    return pillar(year - 4);
  }

  /** Five-tiger rule: the month pillar of a month branch in a year of the given stem. */
  function monthPillar(yearStemIndex, branchIndex) {
    const step = mod(branchIndex - 2, 12);
    return STEMS[mod((yearStemIndex % 5) * 2 + 2 + step, 10)] + BRANCHES[branchIndex];
  }

  /**
   * hourPillar(dayStemIndex: 0..9, hourIndex: 0..11): string. Five-rat rule: the pillar of a double
   * hour on a day of that stem (甲 or 己 days begin with 甲子).
   */
  function hourPillar(dayStemIndex, hourIndex) {
    return STEMS[mod((dayStemIndex % 5) * 2 + hourIndex, 10)] + BRANCHES[hourIndex];
  }

  /** Day pillar index of a civil moment, plus `extraDays`. */
  function dayPillarIndex(moment, extraDays) {
    return mod(Math.floor((moment - DAY_PILLAR_EPOCH) / DAY_MS) + 40 + extraDays, 60);
  }

  /** dayPillar(date: 'YYYY-MM-DD'): string. The pillar of a civil day from its midnight; fails with "无效干支" for other text. */
  function dayPillar(date) {
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(typeof date === 'string' ? date : '');
    if (!match) throw fail(MESSAGES.pillar);
    return pillar(dayPillarIndex(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3])), 0));
  }

  /** element(char: string): string. The element of a stem or branch, "" for anything else. */
  function element(char) {
    if (isOneOf(char, STEMS)) return LunarUtil.WU_XING_GAN[char];
    if (isOneOf(char, BRANCHES)) return LunarUtil.WU_XING_ZHI[char];
    return '';
  }

  /** tenGod(dayStem: string, otherStem: string): string. The other stem's god; "" for non-stems. */
  function tenGod(dayStem, otherStem) {
    if (!isOneOf(dayStem, STEMS) || !isOneOf(otherStem, STEMS)) return '';
    const day = STEMS.indexOf(dayStem);
    const other = STEMS.indexOf(otherStem);
    const group = mod(Math.floor(other / 2) - Math.floor(day / 2), 5);
    return TEN_GODS[group][day % 2 === other % 2 ? 0 : 1];
  }

  /** Growth stage of a stem on a branch, counted from `originBranch` or the stem's own 长生. */
  function growthStage(stem, branch, originBranch) {
    const stemIndex = STEMS.indexOf(stem);
    const origin = BRANCHES.indexOf(originBranch || GROWTH_ORIGINS[stemIndex]);
    const steps = BRANCHES.indexOf(branch) - origin;
    return GROWTH_STAGES[mod(stemIndex % 2 === 0 ? steps : -steps, 12)];
  }

  /** The two void branches (旬空) of the decade of pillar `index`, as a two-character text. */
  function voidBranches(index) {
    const start = Math.floor(index / 10) * 10;
    return BRANCHES[mod(start + 10, 12)] + BRANCHES[mod(start + 11, 12)];
  }

  /**
   * monthElementStates(monthBranch: string): Array<{element, state}>.
   * The element of the month branch rules (旺), then 相, 休, 囚, 死. Fails with "无效月支".
   */
  function monthElementStates(monthBranch) {
    if (!isOneOf(monthBranch, BRANCHES)) throw fail(MESSAGES.monthBranch, 'range');
    const ruling = ELEMENTS.indexOf(element(monthBranch));
    return Object.freeze([[0, '旺'], [1, '相'], [4, '休'], [3, '囚'], [2, '死']].map(([offset, state]) =>
      Object.freeze({ element: ELEMENTS[mod(ruling + offset, 5)], state })));
  }

  /**
   * palace(month: 1..12, hourIndex: 0..11, yearStem: string, body: boolean): string.
   * The life palace (body false) or body palace pillar; its stem by the five-tiger rule.
   * Fails with "无效干支" when yearStem is not a stem or the month or hour lies outside its range.
   */
  function palace(month, hourIndex, yearStem, body) {
    const inRange = (value, low, high) => Number.isInteger(value) && value >= low && value <= high;
    if (!isOneOf(yearStem, STEMS) || !inRange(month, 1, 12) || !inRange(hourIndex, 0, 11)) throw fail(MESSAGES.pillar, 'range');
    const branch = body ? mod(2 + month + hourIndex, 12) : mod(4 - month - hourIndex, 12);
    return monthPillar(STEMS.indexOf(yearStem), branch);
  }

  /**
   * describe(name: string, dayStem: string, settings?: object, yearPillarName?: string,
   *          isDay?: boolean): {name, stem, branch, god, nayin, hidden, growth, seat, empty}.
   * The year pillar is read only under growthRule nayin. Fails with "无效干支".
   */
  function describe(name, dayStem, settings, yearPillarName, isDay) {
    const index = pillarIndex(name);
    if (!isOneOf(dayStem, STEMS)) throw fail(MESSAGES.pillar, 'range');
    const stem = name[0];
    const branch = name[1];
    let growthOrigin;
    if (normalize(settings).growthRule === 'nayin') {
      const yearNayin = LunarUtil.NAYIN[pillar(pillarIndex(yearPillarName))];
      growthOrigin = NAYIN_GROWTH_ORIGINS[yearNayin[yearNayin.length - 1]];
    }
    return deepFreeze({
      name,
      stem,
      branch,
      god: isDay ? '日主' : tenGod(dayStem, stem),
      nayin: LunarUtil.NAYIN[name],
      hidden: LunarUtil.ZHI_HIDE_GAN[branch].map((hiddenStem) => ({ stem: hiddenStem, god: tenGod(dayStem, hiddenStem) })),
      growth: growthStage(dayStem, branch, growthOrigin),
      seat: growthStage(stem, branch),
      empty: voidBranches(index),
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Settings

  /** normalize(settings?: object): object. Each known value kept, anything else its default. */
  function normalize(settings) {
    const source = settings && typeof settings === 'object' ? settings : {};
    const result = {};
    for (const [key, list] of Object.entries(OPTIONS)) {
      const value = source[key];
      result[key] = list.some((option) => option.id === value) ? value : DEFAULTS[key];
    }
    return Object.freeze(result);
  }

  // ---------------------------------------------------------------------------------------------
  // Terms and clock

  const termCache = new Map();

  /** The 24 term events {name, time} of a civil year, from the table row; cached per year. */
  function termEvents(year) {
    let events = termCache.get(year);
    if (events) return events;
    const row = terms && Array.isArray(terms.rows) ? terms.rows[year - terms.firstYear] : undefined;
    if (!row) throw fail(MESSAGES.terms, 'range');
    const yearStart = Date.UTC(year, 0, 1);
    events = Object.freeze(terms.names.map((name, column) => Object.freeze({ name, time: yearStart + row[column] * 1000 })));
    termCache.set(year, events);
    return events;
  }

  /**
   * term(year: integer, name: string): number. Civil-clock ms of the named term in that civil
   * year (小寒 is the one in its January); NaN for an unknown name. Fails with the table message
   * for a year without a row.
   */
  function term(year, name) {
    const event = termEvents(year).find((candidate) => candidate.name === name);
    return event ? event.time : NaN;
  }

  /** clock(moment: number): string. "YYYY-MM-DD HH:MM:SS" of a civil-clock moment. */
  function clock(moment) {
    const d = new Date(moment);
    return `${String(d.getUTCFullYear()).padStart(4, '0')}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())} ` +
      `${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}:${pad2(d.getUTCSeconds())}`;
  }

  // ---------------------------------------------------------------------------------------------
  // Birth parsing

  /** The civil moment and its fields of a birth record, or the parsing failure. */
  function parseBirth(birth) {
    const date = birth && typeof birth === 'object' && typeof birth.date === 'string' ? DATE_RE.exec(birth.date) : null;
    const time = birth && typeof birth === 'object' && typeof birth.time === 'string' ? TIME_RE.exec(birth.time) : null;
    if (!date || !time) throw fail(MESSAGES.incomplete, 'range');
    const [year, month, day] = date.slice(1).map(Number);
    const [hour, minute, second] = [time[1], time[2], time[3] || '0'].map(Number);
    const moment = Date.UTC(year, month - 1, day, hour, minute, second);
    const check = new Date(moment);
    const exists = check.getUTCFullYear() === year && check.getUTCMonth() === month - 1 && check.getUTCDate() === day;
    if (year < MIN_YEAR || year > MAX_YEAR || hour > 23 || minute > 59 || second > 59 || !exists) throw fail(MESSAGES.invalid, 'range');
    return { moment, year, month, day, hour, minute, second };
  }

  // ---------------------------------------------------------------------------------------------
  // Lunar date

  function lunarOf(fields) {
    const lunar = Solar.fromYmdHms(fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second).getLunar();
    return {
      year: lunar.getYear(),
      month: lunar.getMonth(),
      day: lunar.getDay(),
      text: `${lunar.getYearInChinese()}年${lunar.getMonthInChinese()}月${lunar.getDayInChinese()}`,
    };
  }

  /** Year and month numbers under the lunar month rule, with the leap rule applied. */
  function lunarMonthNumbers(lunar, fields, settings, yearNumber) {
    let month = Math.abs(lunar.month);
    let year = yearNumber;
    if (lunar.month < 0) {
      const secondsIntoDay = fields.hour * 3600 + fields.minute * 60 + fields.second;
      const elapsedDays = lunar.day - 1 + secondsIntoDay / 86400;
      const half = LunarMonth.fromYm(lunar.year, lunar.month).getDayCount() / 2;
      if (settings.leapRule === 'next' || (settings.leapRule === 'split' && elapsedDays >= half)) month += 1;
    }
    if (month > 12) {
      month = 1;
      if (settings.yearRule === 'lunar') year += 1;
    }
    return { month, year };
  }

  // ---------------------------------------------------------------------------------------------
  // Luck start

  /**
   * When the first luck pillar begins: {years, months, days, start, startYear, age, edge}.
   * The interval to the edge term counts three days as a year (one unit per 12 minutes).
   */
  function luckStart(moment, baziYear, monthNumber, previous, upcoming, forward, rule) {
    const edge = forward ? upcoming : previous;
    const units = Math.floor((forward ? upcoming.time - moment : moment - previous.time) / LUCK_UNIT_MS);
    const years = Math.floor(units / 360);
    const months = Math.floor((units % 360) / 30);
    const days = units % 30;
    let passed;
    let termIndex = 0;
    let extraDays = 0;
    if (rule === 'sui_simple' || rule === 'sui_round') {
      passed = Math.max(years + (rule === 'sui_round' && months >= 5 ? 1 : 0) - 1, 0);
    } else {
      const daySum = days + Math.floor((moment - previous.time) / DAY_MS);
      const monthSum = months + Math.floor(daySum / 30) + monthNumber;
      termIndex = mod(monthSum - 1, 12);
      extraDays = daySum % 30;
      passed = Math.max(years + Math.floor(monthSum / 13) - (rule === 'sui_add' ? 1 : 0), 0);
    }
    const startYear = baziYear + passed;
    // 小寒 opens the last month of a Bazi year, so it lies in the next civil year.
    const termYear = termIndex === 11 ? startYear + 1 : startYear;
    const start = term(termYear, JIE[termIndex]) + extraDays * DAY_MS;
    return { years, months, days, start, startYear, age: passed + 1, edge };
  }

  // ---------------------------------------------------------------------------------------------
  // Relations among the four pillars

  function isPairIn(list, a, b) {
    return list.includes(a + b) || list.includes(b + a);
  }

  function pillarRelations(names) {
    const relations = [];
    for (let i = 0; i < 4; i += 1) {
      for (let j = i + 1; j < 4; j += 1) {
        const position = PILLAR_LABELS[i] + PILLAR_LABELS[j];
        const [stemA, branchA] = names[i];
        const [stemB, branchB] = names[j];
        if (stemA !== stemB && isPairIn(STEM_COMBINATIONS, stemA, stemB)) {
          relations.push(`${position}干 ${stemA}${stemB}合`);
        }
        if (branchA !== branchB && isPairIn(BRANCH_COMBINATIONS, branchA, branchB)) {
          relations.push(`${position}支 ${branchA}${branchB}六合`);
        }
        if (mod(BRANCHES.indexOf(branchA) - BRANCHES.indexOf(branchB), 12) === 6) {
          relations.push(`${position}支 ${branchA}${branchB}冲`);
        }
      }
    }
    return relations;
  }

  // ---------------------------------------------------------------------------------------------
  // Hour and day under the 子 rules

  function dayAndHour(fields, moment, ziRule) {
    const minutes = fields.hour * 60 + fields.minute;
    const late = minutes >= 1380;
    const advance = late && (ziRule === 'normal_23' || (ziRule === 'mangpai_2340' && minutes > 1420));
    const dayIndex = dayPillarIndex(moment, advance ? 1 : 0);
    const hourStemSource = dayPillarIndex(moment, advance || (late && ziRule === 'ordinary_24') ? 1 : 0);
    const hourIndex = engine.hourIndex(fields.hour);
    let ziNote = '';
    if (late && !advance) ziNote = ziRule === 'ordinary_24' ? '晚子时' : '盲派晚子时';
    return { day: pillar(dayIndex), hour: hourPillar(hourStemSource % 10, hourIndex), hourIndex, ziNote };
  }

  // ---------------------------------------------------------------------------------------------
  // Life palace month

  function lifePalaceMonth(settings, moment, previousZhongqi, jieMonth, lunarMonth) {
    if (settings.mingRule === 'jie') return jieMonth;
    if (settings.mingRule === 'lunar') return lunarMonth;
    const number = ZHONGQI.indexOf(previousZhongqi.name) + 1;
    if (settings.mingRule !== 'offset') return number;
    const days = Math.floor((moment - previousZhongqi.time) / DAY_MS) + 1;
    return days < OFFSET_THRESHOLDS[number - 1] ? mod(number - 2, 12) + 1 : number;
  }

  // ---------------------------------------------------------------------------------------------
  // build

  function lastAtOrBefore(events, moment) {
    let found = null;
    for (const event of events) if (event.time <= moment) found = event;
    return found;
  }

  /**
   * build(birth: {date: 'YYYY-MM-DD', time: 'HH:MM[:SS]', gender: '男'|'女'}, settings?: object):
   * the Bazi pillars record of that civil moment. Fails with the parsing or term-table message.
   */
  function build(birth, settingsInput) {
    const settings = normalize(settingsInput);
    const fields = parseBirth(birth);
    const t = fields.moment;
    const Y = fields.year;
    const female = birth.gender === '女';

    const events = [...termEvents(Y - 1), ...termEvents(Y), ...termEvents(Y + 1)].sort((a, b) => a.time - b.time);
    const jieEvents = events.filter((event) => JIE.includes(event.name));
    const previous = lastAtOrBefore(jieEvents, t);
    const upcoming = jieEvents.find((event) => event.time > t);
    const previousZhongqi = lastAtOrBefore(events.filter((event) => ZHONGQI.includes(event.name)), t);

    const baziYear = t < term(Y, '立春') ? Y - 1 : Y;
    const lunar = lunarOf(fields);
    const lunarMonth = Math.abs(lunar.month);

    const jieMonth = JIE.indexOf(previous.name) + 1;
    const luckYear = yearPillar(baziYear);
    const luckYearStem = STEMS.indexOf(luckYear[0]);
    const jieMonthPillar = monthPillar(luckYearStem, (jieMonth + 1) % 12);

    let yearNumber = settings.yearRule === 'lunar' ? lunar.year : baziYear;
    let monthNumber = jieMonth;
    if (settings.monthRule === 'lunar') {
      ({ month: monthNumber, year: yearNumber } = lunarMonthNumbers(lunar, fields, settings, yearNumber));
    }
    const yearName = yearPillar(yearNumber);
    const monthName = monthPillar(STEMS.indexOf(yearName[0]), (monthNumber + 1) % 12);
    const { day: dayName, hour: hourName, hourIndex, ziNote } = dayAndHour(fields, t, settings.ziRule);
    const names = [yearName, monthName, dayName, hourName];
    const dayStem = dayName[0];

    const forward = luckYearStem % 2 === (female ? 1 : 0);
    const luck = luckStart(t, baziYear, jieMonth, previous, upcoming, forward, settings.qiyunRule);
    const jieMonthIndex = pillarIndex(jieMonthPillar);
    const decades = Array.from({ length: 10 }, (_, i) => ({
      index: i,
      name: pillar(jieMonthIndex + (forward ? i + 1 : -(i + 1))),
      year: luck.startYear + 10 * i,
      age: luck.age + 10 * i,
    }));

    const lifeMonth = lifePalaceMonth(settings, t, previousZhongqi, jieMonth, lunarMonth);
    const tai = STEMS[(STEMS.indexOf(jieMonthPillar[0]) + 1) % 10] + BRANCHES[(BRANCHES.indexOf(jieMonthPillar[1]) + 3) % 12];

    const xiaoForward = settings.xiaoRule === 'fixed' ? !female : forward;
    const xiaoStart = settings.xiaoRule === 'fixed'
      ? pillarIndex(female ? '壬申' : '丙寅')
      : pillarIndex(hourName) + (forward ? 1 : -1);
    const xiaoyun = (year) => pillar(xiaoStart + (xiaoForward ? 1 : -1) * (year - baziYear));

    return deepFreeze({
      settings,
      time: t,
      baziYear,
      names,
      dayStem,
      forward,
      luck,
      decades,
      previous,
      upcoming,
      pillars: names.map((name, i) => describe(name, dayStem, settings, yearName, i === 2)),
      ming: palace(lifeMonth, hourIndex, luckYear[0], false),
      shen: palace(jieMonth, hourIndex, luckYear[0], true),
      tai,
      lunar: lunar.text,
      ziNote,
      relations: pillarRelations(names),
      xiaoyun,
    });
  }

  root.ChartBaziCore = Object.freeze({
    build,
    normalize,
    OPTIONS,
    DEFAULTS,
    STEMS,
    BRANCHES,
    ELEMENTS,
    pillar,
    yearPillar,
    dayPillar,
    hourPillar,
    tenGod,
    describe,
    element,
    monthElementStates,
    term,
    clock,
    palace,
  });
})(globalThis);
