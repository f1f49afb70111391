/*
 * Calendar service: checks birth date and time texts, converts solar dates to Chinese lunisolar
 * dates and back, lists the months of a lunar year, brings a birth input into canonical form and
 * takes historical daylight saving off a birth clock, and owns the quick digits (YYYYMMDDHHMM) of a
 * moment: building them and the one way page code reads them. Publishes `ChartCalendar`; reads
 * `ChartAnalysisCore` (year range, the engine's quick-digit rule, helpers) when it loads.
 *
 * Lunar months come from a compact table of the lunar years 1899-2100 taken from lunar-javascript
 * 1.7.7; the tests check it against iztro's own calendar (the one its astrolabes read their lunar
 * dates from) for every day and against lunar-javascript for every year. Conversions are day
 * arithmetic on that table, with no astrolabe to build and no library to wait for.
 *
 * Clocks are civil-clock values: the wall-clock reading counted in milliseconds on a zone-free
 * line (as a UTC timestamp is counted) and read only through the UTC fields, so no result depends
 * on the device's time zone.
 *
 * @example
 *   ChartCalendar.toLunar('2020-06-21');  // { year: 2020, month: 5, day: 1, isLeap: false }
 *   ChartCalendar.toSolar({ year: 2020, month: 4, day: 1, isLeap: true });  // '2020-05-23'
 *   ChartCalendar.monthsInYear(2023).length;  // 13 (闰二月 after 二月)
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore']),
  });

  const core = root.ChartAnalysisCore;
  const { MIN_YEAR, MAX_YEAR, pad2, fail } = core;
  const MIN_LUNAR_YEAR = 1899;
  const HOUR_MS = 3600000;
  const DAY_MS = 86400000;

  const MONTH_NAMES = Object.freeze(['正月', '二月', '三月', '四月', '五月', '六月',
    '七月', '八月', '九月', '十月', '冬月', '腊月']);

  const MESSAGES = Object.freeze({
    invalid: '出生日期或时间无效，请检查输入。',
    yearRange: `出生时间须在 ${MIN_YEAR}—${MAX_YEAR} 年之间。`,
    lunarMissing: '请选择农历年月日。',
    lunarInvalid: '农历日期无效，请检查年份、月份、日期与闰月。',
    lunarAbsent: '该农历日期不存在，请检查大小月与闰月。',
    birthMissing: '请输入出生日期与时间。',
    calendar: '请选择公历或农历。',
    daylightFlag: '夏令时选项无效，请重新选择。',
    daylightLocation: '计算夏令时前，请选择出生省、市、区县。',
  });

  const DATE_RE = /^(\d{4})-(\d{2})-(\d{2})$/;
  const TIME_RE = /^(\d{2}):(\d{2})(?::(\d{2}))?$/;
  // Digits with an optional sign and decimal point: what a form field or a record holds as a
  // number. Number() would also take hexadecimal, binary, exponents, booleans and arrays.
  const DECIMAL_RE = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)$/;
  const FIRST_DATE = `${MIN_YEAR}-01-01`;
  const LAST_DATE = `${MAX_YEAR}-12-31`;
  const PLAIN_DIGITS_RE = /^\d*$/;

  // The time-zone database's history of the four regions, cited with every result as the public
  // record to compare with; the periods below are not taken from it (see there).
  const REFERENCE_URL = 'https://data.iana.org/time-zones/tzdb/asia';
  const BOUNDARY_RULE = 'inclusive-calendar-date';

  const REGION_NAMES = Object.freeze({ mainland: '中国大陆', taiwan: '台湾', hongkong: '香港', macau: '澳门' });

  /*
   * [first year, last year, first month-day, last month-day], month-day = month * 100 + day, all
   * inclusive. The periods are the published ones this page's daylight-saving rule is built on,
   * whole calendar days, and are kept as published. The time-zone database differs from them on
   * several whole days (mainland 1988-04-10…16, Hong Kong 1941 and 1945, Macau 1946–47, 1966 and
   * 1973–74, Taiwan 1945–47), so it must not be used to regenerate or check this table.
   */
  const DAYLIGHT_SAVING_PERIODS = deepFreeze({
    mainland: [
      [1986, 1986, 504, 914], [1987, 1987, 412, 913], [1988, 1988, 410, 911],
      [1989, 1989, 416, 917], [1990, 1990, 415, 916], [1991, 1991, 414, 915],
    ],
    taiwan: [
      [1945, 1951, 501, 930], [1952, 1952, 301, 1031], [1953, 1954, 401, 1031], [1955, 1959, 401, 930],
      [1960, 1961, 601, 930], [1974, 1975, 401, 930], [1979, 1979, 701, 930],
    ],
    macau: [
      [1946, 1946, 430, 1201], [1947, 1947, 419, 1230], [1948, 1948, 502, 1029], [1951, 1951, 331, 1029],
      [1952, 1952, 405, 1102], [1953, 1953, 404, 1031], [1954, 1954, 320, 1030], [1955, 1955, 319, 1105],
      [1956, 1956, 318, 1104], [1957, 1957, 324, 1103], [1958, 1958, 323, 1104], [1959, 1959, 322, 1101],
      [1960, 1960, 320, 1106], [1961, 1961, 319, 1105], [1962, 1962, 318, 1103], [1963, 1963, 324, 1103],
      [1964, 1964, 322, 1101], [1965, 1965, 418, 1017], [1966, 1966, 417, 1022], [1967, 1967, 416, 1022],
      [1968, 1968, 421, 1020], [1969, 1969, 420, 1019], [1970, 1970, 419, 1018], [1971, 1971, 418, 1017],
      [1972, 1972, 416, 1022], [1973, 1973, 422, 1021], [1974, 1974, 324, 1020], [1975, 1975, 420, 1010],
      [1976, 1976, 418, 1017], [1979, 1979, 513, 1021],
    ],
    hongkong: [
      [1941, 1941, 615, 930], [1942, 1945, 101, 1231], [1946, 1946, 420, 1201], [1947, 1947, 413, 1130],
      [1948, 1948, 502, 1031], [1949, 1949, 403, 1030], [1950, 1950, 402, 1029], [1951, 1951, 401, 1028],
      [1952, 1952, 406, 1102], [1953, 1953, 405, 1101], [1954, 1954, 321, 1031], [1955, 1955, 320, 1106],
      [1956, 1956, 318, 1104], [1957, 1957, 324, 1103], [1958, 1958, 323, 1102], [1959, 1959, 322, 1101],
      [1960, 1960, 320, 1106], [1961, 1961, 319, 1105], [1962, 1962, 318, 1104], [1963, 1963, 324, 1103],
      [1964, 1964, 322, 1101], [1965, 1965, 418, 1017], [1966, 1966, 417, 1016], [1967, 1967, 416, 1022],
      [1968, 1968, 421, 1020], [1969, 1969, 420, 1019], [1970, 1970, 419, 1018], [1971, 1971, 418, 1017],
      [1972, 1972, 416, 1022], [1973, 1973, 422, 1021], [1973, 1973, 1230, 1231], [1974, 1974, 101, 1020],
      [1975, 1975, 420, 1019], [1976, 1976, 418, 1017], [1979, 1979, 513, 1021],
    ],
  });

  /*
   * One number per lunar year from 1899: bits 0-12 tell, month by month in calendar order (a leap
   * month right after its month), whether the month has 30 days (1) or 29 (0); bits 13-16 hold the
   * leap month's number (0: none); bits 17-22 the days from 1 January of the same solar year to
   * 正月初一.
   */
  const LUNAR_YEARS = Object.freeze([
    0x500ad5, 0x3d16d2, 0x620752, 0x4c0ea5, 0x38b64a, 0x5c064b, 0x440a9b, 0x309556, 0x56056a, 0x400b59,
    0x2a5752, 0x500752, 0x3adb25, 0x600b25, 0x480a4b, 0x32b4ab, 0x5802ad, 0x42056b, 0x2c4b69, 0x520da9,
    0x3efd92, 0x640e92, 0x4c0d25, 0x36ba4d, 0x5c0a56, 0x4602b6, 0x2e95b5, 0x5606d4, 0x400ea9, 0x2c5e92,
    0x500e92, 0x3acd26, 0x5e052b, 0x480a57, 0x32b2b6, 0x580b5a, 0x4406d4, 0x2e6ec9, 0x520749, 0x3cf693,
    0x620a93, 0x4c052b, 0x34ca5b, 0x5a0aad, 0x46056a, 0x309b55, 0x560ba4, 0x400b49, 0x2a5a93, 0x500a95,
    0x38f52d, 0x5e0536, 0x480aad, 0x34b5aa, 0x5805b2, 0x420da5, 0x2e7d4a, 0x540d4a, 0x3d0a95, 0x600a97,
    0x4c0556, 0x36cab5, 0x5a0ad5, 0x4606d2, 0x308ea5, 0x560ea5, 0x40064a, 0x286c97, 0x4e0a9b, 0x3af55a,
    0x5e056a, 0x480b69, 0x34b752, 0x5a0b52, 0x420b25, 0x2c964b, 0x520a4b, 0x3d14ab, 0x6002ad, 0x4a056d,
    0x36cb69, 0x5c0da9, 0x460d92, 0x309d25, 0x560d25, 0x415a4d, 0x640a56, 0x4e02b6, 0x38c5b5, 0x5e06d5,
    0x480ea9, 0x34be92, 0x5a0e92, 0x440d26, 0x2c6a56, 0x500a57, 0x3d14d6, 0x62035a, 0x4a06d5, 0x36b6c9,
    0x5c0749, 0x460693, 0x2e952b, 0x54052b, 0x3e0a5b, 0x2a555a, 0x4e056a, 0x38fb55, 0x600ba4, 0x4a0b49,
    0x32ba93, 0x580a95, 0x42052d, 0x2c8aad, 0x500ab5, 0x3d35aa, 0x6205d2, 0x4c0da5, 0x36dd4a, 0x5c0d4a,
    0x460c95, 0x30952e, 0x540556, 0x3e0ab5, 0x2a55b2, 0x5006d2, 0x38cea5, 0x5e0725, 0x48064b, 0x32ac97,
    0x560cab, 0x42055a, 0x2c6ad6, 0x520b69, 0x3d7752, 0x620b52, 0x4c0b25, 0x36da4b, 0x5a0a4b, 0x4404ab,
    0x2ea55b, 0x5405ad, 0x3e0b6a, 0x2a5b52, 0x500d92, 0x3afd25, 0x5e0d25, 0x480a55, 0x32b4ad, 0x5804b6,
    0x4005b5, 0x2c6daa, 0x520ec9, 0x3f1e92, 0x620e92, 0x4c0d26, 0x36ca56, 0x5a0a57, 0x4404d6, 0x2e86d5,
    0x540755, 0x400749, 0x286e93, 0x4e0693, 0x38f52b, 0x5e052b, 0x460a5b, 0x32b55a, 0x58056a, 0x420b65,
    0x2c974a, 0x520b4a, 0x3d1a95, 0x620a95, 0x4a052d, 0x34caad, 0x5a0ab5, 0x4605aa, 0x2e8ba5, 0x540da5,
    0x400d4a, 0x2a7c95, 0x4e0c96, 0x38f94e, 0x5e0556, 0x480ab5, 0x32b5b2, 0x5806d2, 0x420ea5, 0x2e8e4a,
    0x50068b, 0x3b0c97, 0x6004ab, 0x4a055b, 0x34cad6, 0x5a0b6a, 0x460752, 0x309725, 0x540b45, 0x3e0a8b,
    0x28549b, 0x4e04ab,
  ]);

  // Month spans and month entries by lunar year; both live as long as the page.
  const spanCache = new Map();
  const monthCache = new Map();

  function deepFreeze(value) {
    if (value && typeof value === 'object') {
      Object.values(value).forEach(deepFreeze);
      Object.freeze(value);
    }
    return value;
  }

  const isRecord = (value) => value !== null && typeof value === 'object';

  /**
   * @function decimalValue(value: number|string): number
   * The number of a number or of plain decimal text ("116.4", " 120 ", "-3"); NaN for anything
   * else ("0x78", "1e2", true, [1], ""), so callers' range checks refuse it.
   */
  function decimalValue(value) {
    if (typeof value === 'number') return value;
    if (typeof value === 'string' && DECIMAL_RE.test(value.trim())) return Number(value);
    return NaN;
  }

  // ---- Civil clock ---------------------------------------------------------------------------------

  // setUTCFullYear keeps years below 100 literal, which Date.UTC would move into the 1900s.
  function civilMs(year, month, day, hour = 0, minute = 0, second = 0) {
    const date = new Date(0);
    date.setUTCFullYear(year, month - 1, day);
    date.setUTCHours(hour, minute, second, 0);
    return date.getTime();
  }

  // A clock that is not a finite number of milliseconds has no fields to read.
  function checkedDate(ms) {
    if (typeof ms !== 'number' || !Number.isFinite(ms)) throw fail(MESSAGES.invalid, 'range', ms);
    return new Date(ms);
  }

  function civilFields(ms) {
    const date = checkedDate(ms);
    return {
      year: date.getUTCFullYear(), month: date.getUTCMonth() + 1, day: date.getUTCDate(),
      hour: date.getUTCHours(), minute: date.getUTCMinutes(), second: date.getUTCSeconds(),
      millisecond: date.getUTCMilliseconds(),
    };
  }

  function checkYear(year, message = MESSAGES.yearRange) {
    if (year < MIN_YEAR || year > MAX_YEAR) throw fail(message, 'range', year);
  }

  /**
   * @function parseClock(dateText: string, timeText: string, rangeCheck?: boolean = true): {ms: number, hasSeconds: boolean}
   * Reads a YYYY-MM-DD date and an HH:MM or HH:MM:SS time into a civil-clock value [ms].
   */
  function parseClock(dateText, timeText, rangeCheck = true) {
    const dateMatch = typeof dateText === 'string' ? DATE_RE.exec(dateText) : null;
    const timeMatch = typeof timeText === 'string' ? TIME_RE.exec(timeText) : null;
    if (!dateMatch || !timeMatch) throw fail(MESSAGES.invalid, 'range', { date: dateText, time: timeText });
    const [year, month, day] = dateMatch.slice(1, 4).map(Number);
    const [hour, minute] = timeMatch.slice(1, 3).map(Number);
    const second = timeMatch[3] === undefined ? 0 : Number(timeMatch[3]);
    const inBounds = month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 59;
    const ms = inBounds ? civilMs(year, month, day, hour, minute, second) : NaN;
    const back = inBounds ? civilFields(ms) : null;
    if (!back || back.year !== year || back.month !== month || back.day !== day) {
      throw fail(MESSAGES.invalid, 'range', { date: dateText, time: timeText });
    }
    if (rangeCheck) checkYear(year);
    return { ms, hasSeconds: timeMatch[3] !== undefined };
  }

  /**
   * @function clockDetails(ms: number): {date: string, time: string, timeWithSeconds: string, quickDigits: string}
   * Texts of a civil-clock value; seconds and milliseconds are dropped, never rounded.
   */
  function clockDetails(ms) {
    const f = civilFields(ms);
    const date = `${String(f.year).padStart(4, '0')}-${pad2(f.month)}-${pad2(f.day)}`;
    const time = `${pad2(f.hour)}:${pad2(f.minute)}`;
    return { date, time, timeWithSeconds: `${time}:${pad2(f.second)}`, quickDigits: quickDigits(date, time) };
  }

  // ---- Quick digits ------------------------------------------------------------------------------------

  /**
   * @function quickDigits(date: string, time: string): string
   * The twelve quick digits YYYYMMDDHHMM of a date "YYYY-MM-DD" and a time "HH:MM" or "HH:MM:SS";
   * seconds are dropped. Texts of another shape are read the same way (the date without hyphens,
   * then the first four characters of the time without colons), so a damaged record still shows and
   * finds what it holds; anything but a text counts as "".
   */
  function quickDigits(date, time) {
    const text = (value) => (typeof value === 'string' ? value : '');
    return text(date).replace(/-/g, '') + text(time).replace(/:/g, '').slice(0, 4);
  }

  /**
   * @function readQuickDigits(text: string, options?: {lengths?: number[], plain?: boolean}): string | null
   * The digits of a quick-digit text (other characters dropped) when their shape is accepted: 8 or
   * more digits, or with `lengths` exactly one of those counts; with `plain` the text must be
   * nothing but the digits. Says nothing of the date they name: `parseQuickDigits` does.
   */
  function readQuickDigits(text, options = {}) {
    if (options.plain && (typeof text !== 'string' || !PLAIN_DIGITS_RE.test(text))) return null;
    const digits = text === undefined || text === null ? '' : String(text).trim().replace(/\D/g, '');
    const accepted = options.lengths ? options.lengths.includes(digits.length) : digits.length >= 8;
    return accepted ? digits : null;
  }

  /**
   * @function parseQuickDigits(text: string, options?: {lengths?: number[], plain?: boolean, realDay?: boolean}): {date, time, hour, minute} | null
   * The birth a quick-digit text stands for, by the engine's rule (`parseQuickBirthInput`): the
   * digits YYYYMMDD, then HH, then MM, 12:00 without an hour and minute 00 without a minute, years
   * 1900-2100, the day at most 31. A caller with a narrower rule says so: `lengths` and `plain` as
   * in `readQuickDigits` (the share form takes exactly twelve plain digits), `realDay` refuses a day
   * its month lacks (1990-02-30).
   * @example ChartCalendar.parseQuickDigits('1990-01-01 12:30');  // { date: '1990-01-01', time: '12:30', hour: 12, minute: 30 }
   */
  function parseQuickDigits(text, options = {}) {
    const digits = readQuickDigits(text, options);
    const parsed = digits === null ? null : core.parseQuickBirthInput(digits);
    if (!parsed || (options.realDay && !isCalendarDay(parsed.date))) return null;
    return parsed;
  }

  // A YYYY-MM-DD text (month 1-12, day 1-31) whose day its month has.
  function isCalendarDay(dateText) {
    const [year, month, day] = dateText.split('-').map(Number);
    return civilFields(civilMs(year, month, day)).day === day;
  }

  const dayNumberOf = (ms) => Math.floor(ms / DAY_MS);
  const dateTextOfDay = (dayNumber) => clockDetails(dayNumber * DAY_MS).date;

  // ---- Lunar months ----------------------------------------------------------------------------------

  /*
   * The months of a lunar year in calendar order: { year, month 1-12, isLeap, days, firstDay (day
   * number since 1970-01-01) }.
   */
  function monthSpans(lunarYear) {
    let spans = spanCache.get(lunarYear);
    if (!spans) {
      const code = LUNAR_YEARS[lunarYear - MIN_LUNAR_YEAR];
      const leapMonth = (code >>> 13) & 0xf;
      let firstDay = dayNumberOf(civilMs(lunarYear, 1, 1)) + (code >>> 17);
      spans = [];
      for (let index = 0; index < (leapMonth ? 13 : 12); index += 1) {
        const isLeap = leapMonth > 0 && index === leapMonth;
        const month = leapMonth > 0 && index >= leapMonth ? index : index + 1;
        const days = (code >>> index) & 1 ? 30 : 29;
        spans.push(Object.freeze({ year: lunarYear, month, isLeap, days, firstDay }));
        firstDay += days;
      }
      spans = Object.freeze(spans);
      spanCache.set(lunarYear, spans);
    }
    return spans;
  }

  function findSpan(year, month, isLeap) {
    return monthSpans(year).find((span) => span.month === month && span.isLeap === isLeap);
  }

  function checkLunarRecord(value) {
    if (!isRecord(value)) throw fail(MESSAGES.lunarMissing, 'range');
    const year = decimalValue(value.year);
    const month = decimalValue(value.month);
    const day = decimalValue(value.day);
    const validLeap = value.isLeap === undefined || typeof value.isLeap === 'boolean';
    const valid = Number.isInteger(year) && Number.isInteger(month) && Number.isInteger(day) && validLeap &&
      year >= MIN_LUNAR_YEAR && year <= MAX_YEAR && month >= 1 && month <= 12 && day >= 1 && day <= 30;
    if (!valid) throw fail(MESSAGES.lunarInvalid, 'range', value);
    return { year, month, day, isLeap: value.isLeap === true };
  }

  // The span of a checked lunar date; a leap month the year lacks or a day past the month's end
  // does not exist.
  function spanOfLunar(lunar) {
    const span = findSpan(lunar.year, lunar.month, lunar.isLeap);
    if (!span || lunar.day > span.days) throw fail(MESSAGES.lunarAbsent, 'range', lunar);
    return span;
  }

  /**
   * @function toLunar(dateText: string): {year: number, month: number, day: number, isLeap: boolean}
   * Lunar date of a solar date YYYY-MM-DD in 1900-2100.
   */
  function toLunar(dateText) {
    const dayNumber = dayNumberOf(parseClock(dateText, '12:00').ms);
    const solarYear = Number(dateText.slice(0, 4));
    const lunarYear = dayNumber < monthSpans(solarYear)[0].firstDay ? solarYear - 1 : solarYear;
    const span = monthSpans(lunarYear).findLast((s) => s.firstDay <= dayNumber);
    return { year: lunarYear, month: span.month, day: dayNumber - span.firstDay + 1, isLeap: span.isLeap };
  }

  // Solar date text of an existing lunar date, whatever its year.
  function lunarDateText(lunar) {
    const checked = checkLunarRecord(lunar);
    return dateTextOfDay(spanOfLunar(checked).firstDay + checked.day - 1);
  }

  /**
   * @function toSolar(lunar: {year: number, month: number, day: number, isLeap?: boolean}): string
   * Solar date YYYY-MM-DD of a lunar date; the solar date must lie in 1900-2100.
   */
  function toSolar(lunar) {
    const dateText = lunarDateText(lunar);
    parseClock(dateText, '00:00');
    return dateText;
  }

  // A YYYY-MM-DD text with its month and day moved into the calendar (2023-02-31 is 2023-02-28).
  function clampedDateText(dateText) {
    const match = typeof dateText === 'string' ? DATE_RE.exec(dateText) : null;
    if (!match) throw fail(MESSAGES.invalid, 'range', dateText);
    const year = Number(match[1]);
    const month = Math.min(12, Math.max(1, Number(match[2])));
    const lastDay = civilFields(civilMs(year, month + 1, 0)).day;
    return `${match[1]}-${pad2(month)}-${pad2(Math.min(lastDay, Math.max(1, Number(match[3]))))}`;
  }

  /**
   * @function nearestSolarDate(value: string|{year, month, day, isLeap?}): string
   * The solar date YYYY-MM-DD of a date text or a lunar date, moved to the nearest day of
   * 1900-2100 when it lies outside (lunar 2100 腊月廿九, 2101-01-28, gives 2100-12-31) and to the
   * month's last day when the text names a day the month lacks. A text that is not of the form
   * YYYY-MM-DD, or a lunar date that does not exist, fails as `toSolar` does.
   */
  function nearestSolarDate(value) {
    const dateText = isRecord(value) ? lunarDateText(value) : clampedDateText(value);
    if (dateText < FIRST_DATE) return FIRST_DATE;
    return dateText > LAST_DATE ? LAST_DATE : dateText;
  }

  /**
   * @function lunarMonthDays(year: number, month: number, isLeap?: boolean): number
   * Length (29 or 30) of a lunar month; a month the year lacks fails with the range kind.
   */
  function lunarMonthDays(year, month, isLeap) {
    const checked = checkLunarRecord({ year, month, day: 1, isLeap });
    return spanOfLunar(checked).days;
  }

  const monthLabel = (month, isLeap) => (isLeap ? '闰' : '') + MONTH_NAMES[month - 1];

  /**
   * @function monthsInYear(year: number|string): Array<{month: number, isLeap: boolean, days: number, label: string}>
   * A fresh copy of the lunar year's 12 or 13 months in calendar order (a leap month follows its month).
   */
  function monthsInYear(year) {
    const checked = checkLunarRecord({ year, month: 1, day: 1, isLeap: false });
    let entries = monthCache.get(checked.year);
    if (!entries) {
      entries = Object.freeze(monthSpans(checked.year)
        .map((span) => Object.freeze({
          month: span.month, isLeap: span.isLeap, days: span.days, label: monthLabel(span.month, span.isLeap),
        })));
      monthCache.set(checked.year, entries);
    }
    return entries.map((entry) => ({ ...entry }));
  }

  // ---- Birth input ------------------------------------------------------------------------------------

  /**
   * @function normalizeBirth(input: object): object
   * A copy of a birth input with canonical `date`, `time`, `calendar`, `lunarBirth` and `daylightSaving`.
   */
  function normalizeBirth(input) {
    if (!isRecord(input)) throw fail(MESSAGES.birthMissing, 'type');
    const calendar = input.calendar ? input.calendar : 'solar';
    if (calendar !== 'solar' && calendar !== 'lunar') throw fail(MESSAGES.calendar, 'range', input.calendar);
    let lunarBirth = null;
    let dateText = input.date;
    if (calendar === 'lunar') {
      lunarBirth = checkLunarRecord(input.lunarBirth);
      dateText = toSolar(lunarBirth);
    }
    const clock = parseClock(dateText, input.time);
    if (input.daylightSaving !== undefined && typeof input.daylightSaving !== 'boolean') {
      throw fail(MESSAGES.daylightFlag, 'range', input.daylightSaving);
    }
    const details = clockDetails(clock.ms);
    return {
      ...input,
      date: details.date,
      time: clock.hasSeconds ? details.timeWithSeconds : details.time,
      calendar,
      lunarBirth,
      daylightSaving: input.daylightSaving === true,
    };
  }

  // ---- Daylight saving --------------------------------------------------------------------------------

  /**
   * @function daylightSavingRegion(location: object|null): string
   * Region key ('mainland', 'taiwan', 'hongkong', 'macau') of a location record, or '' when none.
   */
  function daylightSavingRegion(location) {
    if (!isRecord(location)) return '';
    const prefix = String(location.provinceCode || location.code || '').slice(0, 2);
    const province = String(location.province || '');
    if (prefix === '71' || province.includes('台湾') || province.includes('臺灣')) return 'taiwan';
    if (prefix === '81' || province.includes('香港')) return 'hongkong';
    if (prefix === '82' || province.includes('澳门') || province.includes('澳門')) return 'macau';
    if (province.includes('未知') || (province === '' && !/^\d{2}$/.test(prefix))) return '';
    return 'mainland';
  }

  function inDaylightSaving(region, year, monthDay) {
    return DAYLIGHT_SAVING_PERIODS[region].some(([firstYear, lastYear, from, to]) =>
      year >= firstYear && year <= lastYear && monthDay >= from && monthDay <= to);
  }

  function daylightDescription(regionName, requested, applied) {
    if (!requested) return '未启用夏令时校正。';
    return regionName + (applied ? '该日期适用夏令时，已减去 1 小时。' : '该日期不在参考夏令时区间，时间保持不变。');
  }

  /**
   * @function resolveDaylightSaving(input: object): object
   * The entered and the standard (Beijing) clock of a birth input; only the calendar date decides.
   */
  function resolveDaylightSaving(input) {
    const birth = normalizeBirth(input);
    const enteredMs = parseClock(birth.date, birth.time).ms;
    const requested = birth.daylightSaving;
    const region = daylightSavingRegion(birth.location);
    if (requested && !region) throw fail(MESSAGES.daylightLocation, 'range', birth.location);
    const fields = civilFields(enteredMs);
    const applied = requested && inDaylightSaving(region, fields.year, fields.month * 100 + fields.day);
    const standardMs = applied ? enteredMs - HOUR_MS : enteredMs;
    checkYear(civilFields(standardMs).year);
    const regionName = region ? REGION_NAMES[region] : '';
    return {
      entered: clockDetails(enteredMs),
      standard: clockDetails(standardMs),
      requested,
      applied,
      minutes: applied ? 60 : 0,
      region: regionName,
      description: daylightDescription(regionName, requested, applied),
      source: REFERENCE_URL,
      boundaryRule: BOUNDARY_RULE,
    };
  }

  /**
   * @function convertDate(value: object): string
   * Solar date YYYY-MM-DD of a lunar record (`calendar` 'lunar') or of a record's `date` text.
   */
  function convertDate(value) {
    if (isRecord(value) && value.calendar === 'lunar') return toSolar(value);
    const clock = parseClock(isRecord(value) ? value.date : undefined, '00:00');
    return clockDetails(clock.ms).date;
  }

  root.ChartCalendar = Object.freeze({
    MONTH_NAMES, REGION_NAMES, DAYLIGHT_SAVING_PERIODS, MESSAGES,
    referenceUrl: REFERENCE_URL,
    toLunar, toSolar, nearestSolarDate, lunarMonthDays, monthsInYear,
    normalizeBirth, resolveDaylightSaving, convertDate,
    daylightSavingRegion, parseClock, clockDetails, civilFields, decimalValue,
    quickDigits, readQuickDigits, parseQuickDigits,
  });
})(globalThis);
