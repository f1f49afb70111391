/*
 * Monthly periods (流月) of a lunar year for a chart model: one period per lunar month, a leap
 * month split into its days 1-15 and 16 to the end, each with its Gregorian days, its stem and
 * branch by the five-tigers rule and its month life palace with the twelve month roles. Below a
 * month, its days (流日) and a day's twelve double hours (流时): the day's life palace counts the
 * lunar day from the month's (day 1 there), the hour's counts the double hour from the day's (子
 * there); a day carries its day pillar, an hour its pillar by the five-rats rule.
 *
 * Publishes `ChartMonths`. Reads `ChartAnalysisCore` (quick-digit parsing, tables, double hours,
 * years, the library lookup) when it loads, and at call time `ChartCalendar` (lunar dates of solar
 * 1900-2100, from its own month table), the chart library `iztro` (lunar dates outside that
 * range), found by the engine's `resolveLibrary`, and, for days and hours, `ChartBaziCore` (day
 * and hour pillars).
 *
 * Speed: the lunar dates come from the calendar service, which gives the library's own calendar
 * day for day, and the month life palace is the library's month-scope rule computed directly:
 * from the year's branch, count back to the birth month, forward to the birth hour, which gives
 * the first month's palace, then one palace per month; the second half of a leap month, birth
 * month included, counts as the following month. A year's list thus costs no astrolabe at all.
 *
 * @example
 *   const months = ChartMonths.createMonths(model, 2023);   // 14 periods: 闰二月 in two halves
 *   ChartMonths.findMonthForDate(months, '2023-04-05');      // the period holding that day
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore', 'ChartCalendar']),
    optionalGlobals: Object.freeze(['ChartBaziCore']),  // loaded later; asked for days and hours only
  });

  // ---- Constants ------------------------------------------------------------------------------

  const core = root.ChartAnalysisCore;
  const { STEMS, MIN_YEAR, fail, pad2 } = core;
  const DAY_MS = 86400000;
  const HOUR_MS = 3600000;
  const MAX_YEAR = 2300;
  const MAX_MONTH_STEPS = 18;
  const LEAP_FIRST_HALF_END = 15;

  const MONTH_NAMES = Object.freeze(['正月', '二月', '三月', '四月', '五月', '六月', '七月', '八月', '九月', '十月',
    '十一月', '十二月']);
  const DATE_RE = /^\d{4}-\d{2}-\d{2}$/;

  const MESSAGES = Object.freeze({
    noModel: '请先生成命盘。',
    yearRange: '流年超出支持范围。',
    noLibrary: '无法加载流月日历，请重新打开页面。',
    birth: '出生时间无法用于计算流月。',
    dates: '流月日期计算失败。',
    dayCount: '流月天数不正确。',
    incomplete: '未能取得完整农历年份。',
    noMonth: '请先选择流月。',
    noDay: '请先选择流日。',
    noPillars: '无法加载流日干支，请重新打开页面。',
  });

  const HOURS_PER_DAY = 12;

  // Lunar-year calendars per library; period lists and birth data per model, then per library;
  // the days of a month record and the hours of a day record.
  const calendarCache = new WeakMap();
  const modelCache = new WeakMap();
  const dayCache = new WeakMap();
  const hourCache = new WeakMap();

  // ---- Small helpers --------------------------------------------------------------------------

  const nonNegativeMod = (value, modulus) => ((value % modulus) + modulus) % modulus;

  /** Date text YYYY-MM-DD of a UTC midnight in milliseconds. */
  function dateText(ms) {
    const date = new Date(ms);
    return `${date.getUTCFullYear()}-${pad2(date.getUTCMonth() + 1)}-${pad2(date.getUTCDate())}`;
  }

  /** Civil clock text 'YYYY-MM-DD HH:MM' of milliseconds on the zone-free line. */
  function clockText(ms) {
    const inDay = nonNegativeMod(ms, DAY_MS);
    return `${dateText(ms - inDay)} ${pad2(Math.floor(inDay / HOUR_MS))}:${pad2(Math.floor((inDay % HOUR_MS) / 60000))}`;
  }

  function dateMs(text) {
    const [year, month, day] = text.split('-').map(Number);
    return Date.UTC(year, month - 1, day);
  }

  // ---- Library --------------------------------------------------------------------------------

  function resolveLibrary(options) {
    const library = core.resolveLibrary(options && options.iztro);
    if (!library) throw fail(MESSAGES.noLibrary, 'load');
    return library;
  }

  // ---- Lunar calendar -------------------------------------------------------------------------

  /** Lunar date {year, month, day, isLeap} of the day at a UTC midnight, as the library counts it. */
  function lunarDateAt(library, ms) {
    const text = dateText(ms);
    const solarYear = Number(text.slice(0, 4));
    const calendar = root.ChartCalendar;
    // The calendar service converts the solar years of charts; other days are asked of the library.
    if (calendar && typeof calendar.toLunar === 'function' && solarYear >= MIN_YEAR && solarYear <= core.MAX_YEAR) {
      const lunar = calendar.toLunar(text);
      return { year: lunar.year, month: lunar.month, day: lunar.day, isLeap: lunar.isLeap === true };
    }
    const lunar = library.astro.bySolar(text, 0, '男', true, 'zh-CN').rawDates.lunarDate;
    return { year: lunar.lunarYear, month: lunar.lunarMonth, day: lunar.lunarDay, isLeap: Boolean(lunar.isLeap) };
  }

  /*
   * Month starts of lunar year Y: from the lunar month holding 1 January of Gregorian Y, step a
   * month at a time (30 days on, then back to day 1: months have 29 or 30 days, so the probe lands
   * on day 1 or 2 of the next month) until the lunar year passes Y.
   */
  function buildCalendar(library, year) {
    let cursor = Date.UTC(year, 0, 1);
    let here = lunarDateAt(library, cursor);
    cursor -= (here.day - 1) * DAY_MS;
    here = { ...here, day: 1 };
    const months = [];
    for (let step = 0; step < MAX_MONTH_STEPS && here.year <= year; step += 1) {
      const probe = cursor + 30 * DAY_MS;
      const probeDate = lunarDateAt(library, probe);
      const next = probe - (probeDate.day - 1) * DAY_MS;
      if (!(next > cursor)) throw fail(MESSAGES.dates, 'range');
      if (here.year === year) {
        const dayCount = Math.round((next - cursor) / DAY_MS);
        if (dayCount !== 29 && dayCount !== 30) throw fail(MESSAGES.dayCount, 'range');
        months.push(Object.freeze({ month: here.month, isLeap: here.isLeap, start: cursor, dayCount }));
      }
      cursor = next;
      // The day `next` lies in the probe's month, on its first day.
      here = { ...probeDate, day: 1 };
    }
    if (months.length < 12 || months.length > 13) throw fail(MESSAGES.incomplete, 'range');
    return Object.freeze(months);
  }

  function calendarOf(library, year) {
    let years = calendarCache.get(library);
    if (!years) {
      years = new Map();
      calendarCache.set(library, years);
    }
    let months = years.get(year);
    if (!months) {
      months = buildCalendar(library, year);
      years.set(year, months);
    }
    return months;
  }

  // ---- Month stem, branch and life palace -----------------------------------------------------

  /**
   * getMonthStemBranch(year: integer, month: integer 1..13): string
   * Five-tigers stem and branch of a lunar month (month 13: the month after the twelfth); "" for
   * input that is not an integer or out of range.
   */
  function getMonthStemBranch(year, month) {
    if (!Number.isInteger(year) || !Number.isInteger(month) || month < 1 || month > 13) return '';
    const yearStem = nonNegativeMod(year - 4, 10);
    const firstStem = ((yearStem % 5) * 2 + 2) % 10;
    return STEMS[(firstStem + month - 1) % 10] + core.BRANCHES[(month + 1) % 12];
  }

  // What the month palace needs of the birth: its month (the second half of a leap month counts as
  // the next month) and its double hour.
  function birthBasis(library, model) {
    const parsed = core.parseQuickBirthInput(model.quickDigits);
    if (!parsed) throw fail(MESSAGES.birth, 'range');
    const birth = lunarDateAt(library, dateMs(parsed.date));
    const leapAddition = birth.isLeap && birth.day > LEAP_FIRST_HALF_END ? 1 : 0;
    return { birthMonth: birth.month + leapAddition, hourIndex: core.hourIndex(parsed.hour) };
  }

  function monthLifeOf(basis, year, effectiveMonth) {
    const yearBranch = nonNegativeMod(year - 4, 12);
    return nonNegativeMod(yearBranch - basis.birthMonth + basis.hourIndex + effectiveMonth, 12);
  }

  // ---- Periods --------------------------------------------------------------------------------

  function monthParts(month) {
    if (!month.isLeap) return [{ part: 'normal', dayRange: [1, month.dayCount] }];
    return [
      { part: 'first', dayRange: [1, LEAP_FIRST_HALF_END] },
      { part: 'second', dayRange: [LEAP_FIRST_HALF_END + 1, month.dayCount] },
    ];
  }

  /** The twelve roles by branch index of a frame whose life palace is at `life`. */
  const rolesFrom = (life) => Object.freeze(core.BRANCHES.map((_, branch) => core.ROLES[core.fixIndex(life - branch)]));

  function periodRecord(model, basis, year, month, { part, dayRange }) {
    const effectiveMonth = part === 'second' ? month.month + 1 : month.month;
    const monthLife = monthLifeOf(basis, year, effectiveMonth);
    const rolesByEntity = rolesFrom(monthLife);
    const overlaps = Object.freeze(model.palaces.map((palace) => Object.freeze({
      branchIndex: palace.branchIndex,
      branch: palace.branch,
      natalRole: palace.role,
      monthRole: rolesByEntity[palace.branchIndex],
    })));
    const halfLabel = { normal: '', first: '（上）', second: '（下）' }[part];
    return Object.freeze({
      id: `${year}-${month.month}-${part === 'normal' ? 'normal' : `leap-${part}`}`,
      year,
      month: month.month,
      effectiveMonth,
      isLeap: month.isLeap,
      part,
      dayRange: Object.freeze(dayRange),
      label: (month.isLeap ? '闰' : '') + MONTH_NAMES[month.month - 1] + halfLabel,
      stemBranch: getMonthStemBranch(year, effectiveMonth),
      startDate: dateText(month.start + (dayRange[0] - 1) * DAY_MS),
      endDate: dateText(month.start + (dayRange[1] - 1) * DAY_MS),
      monthLife,
      monthLifeBranch: core.BRANCHES[monthLife],
      rolesByEntity,
      overlaps,
    });
  }

  function modelEntry(library, model) {
    let byLibrary = modelCache.get(model);
    if (!byLibrary) {
      byLibrary = new WeakMap();
      modelCache.set(model, byLibrary);
    }
    let entry = byLibrary.get(library);
    if (!entry) {
      entry = { basis: birthBasis(library, model), lists: new Map() };
      byLibrary.set(library, entry);
    }
    return entry;
  }

  /**
   * createMonths(model: object, year: integer 1900..2300, options?: {iztro?: object}): ReadonlyArray<object>
   * The frozen monthly periods of a lunar year in calendar order; the same list on every later call
   * for the same model, year and library. Throws with the user-facing message on failure.
   */
  function createMonths(model, year, options) {
    if (!model || !model.basicInfo || !model.quickDigits) throw fail(MESSAGES.noModel, 'type');
    if (!Number.isInteger(year) || year < MIN_YEAR || year > MAX_YEAR) throw fail(MESSAGES.yearRange, 'range');
    const library = resolveLibrary(options);
    const entry = modelEntry(library, model);
    const cached = entry.lists.get(year);
    if (cached) return cached;
    const periods = [];
    for (const month of calendarOf(library, year)) {
      for (const part of monthParts(month)) periods.push(periodRecord(model, entry.basis, year, month, part));
    }
    const list = Object.freeze(periods);
    entry.lists.set(year, list);
    return list;
  }

  /**
   * findMonthForDate(periods: ReadonlyArray<object>, date: string): object | null
   * The first period whose days hold the date (its first ten characters, YYYY-MM-DD), or null.
   */
  function findMonthForDate(periods, date) {
    const day = String(date == null ? '' : date).slice(0, 10);
    if (!DATE_RE.test(day) || !Array.isArray(periods)) return null;
    return periods.find((period) => period.startDate <= day && period.endDate >= day) || null;
  }

  // ---- Days and double hours ------------------------------------------------------------------

  function pillarSource() {
    const bazi = root.ChartBaziCore;
    if (!bazi || typeof bazi.dayPillar !== 'function' || typeof bazi.hourPillar !== 'function') {
      throw fail(MESSAGES.noPillars, 'load');
    }
    return bazi;
  }

  /**
   * createDays(month: monthly period record): ReadonlyArray<object>
   * The frozen days of a monthly period, first to last: {id (the civil date, YYYY-MM-DD), date,
   * monthId, lunarDay, stemBranch (day pillar), dayLife, dayLifeBranch, rolesByEntity}; the second
   * half of a leap month counts its days 16 onward from its own month palace. The same list on
   * every later call for the same record. Throws with the user-facing message on failure.
   */
  function createDays(month) {
    if (!month || typeof month !== 'object' || !Array.isArray(month.dayRange) || !DATE_RE.test(month.startDate)
      || !Number.isInteger(month.monthLife)) throw fail(MESSAGES.noMonth, 'type');
    const cached = dayCache.get(month);
    if (cached) return cached;
    const bazi = pillarSource();
    const [first, last] = month.dayRange;
    const start = dateMs(month.startDate);
    const days = [];
    for (let lunarDay = first; lunarDay <= last; lunarDay += 1) {
      const date = dateText(start + (lunarDay - first) * DAY_MS);
      const dayLife = core.fixIndex(month.monthLife + lunarDay - 1);
      days.push(Object.freeze({
        id: date, date, monthId: month.id, lunarDay, stemBranch: bazi.dayPillar(date),
        dayLife, dayLifeBranch: core.BRANCHES[dayLife], rolesByEntity: rolesFrom(dayLife),
      }));
    }
    const list = Object.freeze(days);
    dayCache.set(month, list);
    return list;
  }

  /**
   * createHours(day: day record of createDays): ReadonlyArray<object>
   * The day's twelve double hours, 子 first: {index (its branch index), dayId, stemBranch,
   * hourLife, hourLifeBranch, rolesByEntity, start and end (civil 'YYYY-MM-DD HH:MM', both
   * included)}. The 子 hour begins at 23:00 of the civil day before, since the day's pillar and its
   * 子 hour begin together. The same list on every later call for the same record.
   */
  function createHours(day) {
    if (!day || typeof day !== 'object' || !DATE_RE.test(day.date) || !Number.isInteger(day.dayLife)
      || typeof day.stemBranch !== 'string') throw fail(MESSAGES.noDay, 'type');
    const cached = hourCache.get(day);
    if (cached) return cached;
    const bazi = pillarSource();
    const stemIndex = STEMS.indexOf(day.stemBranch.charAt(0));
    if (stemIndex < 0) throw fail(MESSAGES.noDay, 'type');
    const midnight = dateMs(day.date);
    const hours = [];
    for (let index = 0; index < HOURS_PER_DAY; index += 1) {
      const begin = midnight + (2 * index - 1) * HOUR_MS;
      const hourLife = core.fixIndex(day.dayLife + index);
      hours.push(Object.freeze({
        index, dayId: day.id, stemBranch: bazi.hourPillar(stemIndex, index),
        hourLife, hourLifeBranch: core.BRANCHES[hourLife], rolesByEntity: rolesFrom(hourLife),
        start: clockText(begin), end: clockText(begin + 2 * HOUR_MS - 60000),
      }));
    }
    const list = Object.freeze(hours);
    hourCache.set(day, list);
    return list;
  }

  const api = Object.freeze({ createMonths, getMonthStemBranch, findMonthForDate, createDays, createHours });
  root.ChartMonths = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(globalThis);
