/*
 * Four-pillar reverse lookup: every civil date and double-hour window in a range of years whose chart,
 * under the default rules (year at 立春, month at each 节, day at 23:00), has the given four pillars.
 * Found arithmetically from the term table and the sixty-day cycle, then each candidate is verified by
 * building its chart. Publishes `ChartBaziReverse`; reads `ChartAnalysisCore` (years, errors),
 * `ChartCalendar` (clock texts and quick digits) and `ChartBaziCore` (tables, charts) when it loads.
 *
 * Moments are civil-clock milliseconds (Date.UTC of the Beijing wall-clock fields), read only through
 * the UTC getters, so nothing depends on the device's time zone.
 *
 * @example
 *   ChartBaziReverse.reverse(['甲子', '庚午', '庚辰', '壬午'], { minYear: 1984, maxYear: 2044 });
 *   // [{ date: '1984-06-15', time: '12:00', windowStart: '1984-06-15 11:00:00', ... }]
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartBaziCore', 'ChartCalendar', 'ChartAnalysisCore']),
  });

  const core = root.ChartBaziCore;
  const calendar = root.ChartCalendar;
  const { MIN_YEAR, MAX_YEAR, fail } = root.ChartAnalysisCore;

  const MINUTE_MS = 60000;
  const HOUR_MS = 3600000;
  const DAY_MS = 86400000;
  // The sixty-day cycle: 1900-01-31 carries pillar 40 (甲辰).
  const DAY_CYCLE_ORIGIN_MS = Date.UTC(1900, 0, 31);
  const DAY_CYCLE_ORIGIN_INDEX = 40;
  // Month-opening terms, 寅 month (index 0) to 丑 month (index 11).
  const JIE = Object.freeze(['立春', '惊蛰', '清明', '立夏', '芒种', '小暑', '立秋', '白露', '寒露', '立冬', '大雪', '小寒']);

  const MESSAGES = Object.freeze({
    noCore: '八字反查组件未加载，请刷新后重试。',
    fourPillars: '八字反查需要年、月、日、时四柱。',
    pillarText: '四柱须为干支文字。',
    pillarName: '四柱中存在无效干支。',
    minYear: `起始年份须在${MIN_YEAR}—${MAX_YEAR}年之间。`,
    maxYear: `结束年份须在${MIN_YEAR}—${MAX_YEAR}年之间。`,
    yearOrder: '起始年份不得晚于结束年份。',
    birthYear: `出生年份须在${MIN_YEAR}—${MAX_YEAR}年之间。`,
    hintsList: '年岁证据须为数组。',
    hint: '年岁证据须包含有效的年份与1—120虚岁。',
  });

  const mod = (n, m) => ((n % m) + m) % m;
  const isYear = (value) => Number.isInteger(value) && value >= MIN_YEAR && value <= MAX_YEAR;
  const given = (value) => value !== undefined && value !== null;

  // ---- input ----

  /** The sexagenary index 0–59 of a pillar name, or -1 (the core's tables; it is checked present first). */
  function pillarIndex(name) {
    const stem = core.STEMS.indexOf(name[0]);
    const branch = core.BRANCHES.indexOf(name[1]);
    if (name.length !== 2 || stem < 0 || branch < 0 || stem % 2 !== branch % 2) return -1;
    return mod(6 * stem - 5 * branch, 60);
  }

  function normalizePillars(pillars) {
    if (!Array.isArray(pillars) || pillars.length !== 4) throw fail(MESSAGES.fourPillars, 'type');
    return pillars.map((pillar) => {
      if (typeof pillar !== 'string') throw fail(MESSAGES.pillarText, 'type');
      const name = pillar.normalize('NFKC').replace(/\s+/gu, '');
      if (pillarIndex(name) < 0) throw fail(MESSAGES.pillarName, 'range');
      return name;
    });
  }

  function yearRange(options) {
    const minYear = given(options.minYear) ? options.minYear : MIN_YEAR;
    const maxYear = given(options.maxYear) ? options.maxYear : MAX_YEAR;
    if (!isYear(minYear)) throw fail(MESSAGES.minYear, 'range');
    if (!isYear(maxYear)) throw fail(MESSAGES.maxYear, 'range');
    if (minYear > maxYear) throw fail(MESSAGES.yearOrder, 'range');
    return { minYear, maxYear };
  }

  /** {year, source, conflict}: the civil year the evidence requires (or null) and where it came from. */
  function yearEvidence(options) {
    let year = null;
    if (given(options.birthYear)) {
      if (!isYear(options.birthYear)) throw fail(MESSAGES.birthYear, 'range');
      year = options.birthYear;
    }
    const hints = given(options.yearAgeHints) ? options.yearAgeHints : [];
    if (!Array.isArray(hints)) throw fail(MESSAGES.hintsList, 'type');
    for (const hint of hints) {
      const valid = hint && typeof hint === 'object' && isYear(hint.year) &&
        Number.isInteger(hint.age) && hint.age >= 1 && hint.age <= 120;
      if (!valid) throw fail(MESSAGES.hint, 'range');
    }
    let conflict = false;
    for (const hint of hints) {
      // Ages are counted in 虚岁: age 1 in the birth year.
      const implied = hint.year - hint.age + 1;
      if (!isYear(implied) || (year !== null && implied !== year)) conflict = true;
      year = implied;
    }
    const source = given(options.birthYear) ? 'birth_year' : hints.length ? 'year_age' : 'none';
    return { year, source, conflict };
  }

  // ---- arithmetic ----

  /** The month stem index the five-tiger rule gives for a year stem and a month branch. */
  function fiveTigerStem(yearStem, monthBranch) {
    return mod((yearStem % 5) * 2 + 2 + mod(monthBranch - 2, 12), 10);
  }

  /** The hour stem index the five-rat rule gives for a day stem and an hour branch. */
  function fiveRatStem(dayStem, hourBranch) {
    return mod((dayStem % 5) * 2 + hourBranch, 10);
  }

  const dayIndexAt = (midnight) => mod(Math.floor((midnight - DAY_CYCLE_ORIGIN_MS) / DAY_MS) + DAY_CYCLE_ORIGIN_INDEX, 60);
  const midnightOf = (moment) => Math.floor(moment / DAY_MS) * DAY_MS;

  /** [start, end) of month m (0 = 寅 … 11 = 丑) of the Bazi year y, in civil-clock ms. */
  function monthBounds(y, m) {
    const start = m === 11 ? core.term(y + 1, JIE[11]) : core.term(y, JIE[m]);
    const end = m === 11 ? core.term(y + 1, JIE[0]) : m === 10 ? core.term(y + 1, JIE[11]) : core.term(y, JIE[m + 1]);
    return { start, end };
  }

  /** The double-hour windows {start, end, middle} of hour index h for the day whose midnight is M. */
  function hourWindows(midnight, h) {
    if (h === 0) {
      // Late 子 (23:00 of the previous civil date already carries this day's pillar) and early 子.
      return [
        { start: midnight - HOUR_MS, end: midnight, middle: midnight - HOUR_MS },
        { start: midnight, end: midnight + HOUR_MS, middle: midnight },
      ];
    }
    return [{ start: midnight + (2 * h - 1) * HOUR_MS, end: midnight + (2 * h + 1) * HOUR_MS, middle: midnight + 2 * h * HOUR_MS }];
  }

  /** A whole-minute moment inside [lower, upper): the middle when it lies there, else the first minute. */
  function representative(lower, upper, middle) {
    if (lower <= middle && middle < upper) return middle;
    const rounded = Math.ceil(lower / MINUTE_MS) * MINUTE_MS;
    return rounded < upper ? rounded : null;
  }

  function fields(moment) {
    const { date, time, quickDigits } = calendar.clockDetails(moment);
    return { year: new Date(moment).getUTCFullYear(), date, time, quickDigits };
  }

  // ---- search ----

  function verifies(names, date, time, gender) {
    const chart = core.build({ date, time, gender });
    return chart.names.every((name, i) => name === names[i]);
  }

  /** Candidates of one Bazi year y for the month, day and hour of the query. */
  function searchYear(query, y, found) {
    const { names, m, d, h, range, evidence, gender } = query;
    const { start, end } = monthBounds(y, m);
    const base = midnightOf(start) - DAY_MS;
    const first = base + mod(d - dayIndexAt(base), 60) * DAY_MS;
    for (let midnight = first; midnight < end + DAY_MS; midnight += 60 * DAY_MS) {
      for (const window of hourWindows(midnight, h)) {
        const lower = Math.max(start, window.start, range.start);
        const upper = Math.min(end, window.end, range.end);
        if (lower >= upper) continue;
        // A whole-minute time that fell past a term would belong to the other month.
        const moment = representative(lower, upper, window.middle);
        if (moment === null) continue;
        const at = fields(moment);
        if (evidence.year !== null && at.year !== evidence.year) continue;
        if (found.has(at.quickDigits) || !verifies(names, at.date, at.time, gender)) continue;
        found.set(at.quickDigits, Object.freeze({
          date: at.date,
          time: at.time,
          gender,
          quickDigits: at.quickDigits,
          hourBranch: names[3][1],
          pillars: Object.freeze([...names]),
          minuteExact: false,
          needsTimeConfirmation: true,
          yearEvidence: evidence.source,
          windowStart: core.clock(lower),
          windowEnd: core.clock(upper),
        }));
      }
    }
  }

  /**
   * reverse(pillars: string[4], options?: {minYear?, maxYear?: 1900..2100, gender?: '男'|'女',
   *   birthYear?: 1900..2100, yearAgeHints?: Array<{year: 1900..2100, age: 1..120}>}): Candidate[]
   * Every civil date and double-hour window with these year, month, day and hour pillars, sorted by
   * quick digits; an empty list when none matches. Throws on malformed input.
   */
  function reverse(pillars, options) {
    if (!core || typeof core.build !== 'function') throw fail(MESSAGES.noCore, 'load');
    const names = normalizePillars(pillars);
    const opts = options && typeof options === 'object' ? options : {};
    const { minYear, maxYear } = yearRange(opts);
    const evidence = yearEvidence(opts);
    if (evidence.conflict || (evidence.year !== null && (evidence.year < minYear || evidence.year > maxYear))) {
      return Object.freeze([]);
    }
    const [yearIndex, monthIndex, dayIndex, hourIndex] = names.map(pillarIndex);
    const monthBranch = monthIndex % 12;
    const hourBranch = hourIndex % 12;
    if (monthIndex % 10 !== fiveTigerStem(yearIndex % 10, monthBranch)) return Object.freeze([]);
    if (hourIndex % 10 !== fiveRatStem(dayIndex % 10, hourBranch)) return Object.freeze([]);

    const query = {
      names,
      m: mod(monthBranch - 2, 12),
      d: dayIndex,
      h: hourBranch,
      gender: opts.gender === '女' ? '女' : '男',
      evidence,
      range: { start: Date.UTC(minYear, 0, 1), end: Date.UTC(maxYear + 1, 0, 1) },
    };
    const found = new Map();
    // The Bazi year before minYear reaches into its January (小寒 month and the days before 立春).
    const firstYear = minYear - 1 + mod(yearIndex - mod(minYear - 1 - 4, 60), 60);
    for (let y = firstYear; y <= maxYear; y += 60) searchYear(query, y, found);
    return Object.freeze([...found.values()].sort((a, b) => (a.quickDigits < b.quickDigits ? -1 : 1)));
  }

  root.ChartBaziReverse = Object.freeze({ reverse });
})(globalThis);
