/*
 * Birth-time resolution: turns a birth input into the moment every chart is cast for. Runs the
 * calendar normalization and the daylight-saving correction of `ChartCalendar`, optionally moves
 * the Beijing standard clock to true solar time (longitude and equation of time), names the double
 * hour (时辰) and warns near a double-hour boundary. Publishes `ChartSolarTime`; reads
 * `ChartAnalysisCore` (year range, double hours, errors) when it loads and finds `ChartCalendar` on
 * first use.
 *
 * @example
 *   ChartSolarTime.resolveBirth({ date: '1990-07-01', time: '12:00', timeBasis: 'solar',
 *     location: { code: '650102', longitude: 87.631986 } }).effective.timeWithSeconds;  // '09:46:49'
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore', 'ChartCalendar']),
  });

  const core = root.ChartAnalysisCore;
  const { MIN_YEAR, MAX_YEAR, fail } = core;
  const MINUTE_MS = 60000;
  const HOUR_MS = 3600000;
  const DAY_MS = 86400000;
  const UTC_OFFSET_HOURS = 8;
  const STANDARD_MERIDIAN = 120;  // [degrees east]
  const MINUTES_PER_DEGREE = 4;   // the sun crosses one degree of longitude in 4 minutes
  const MIN_LONGITUDE = 73;
  const MAX_LONGITUDE = 136;
  const DEFAULT_WINDOW_MINUTES = 10;
  const MAX_WINDOW_MINUTES = 60;
  const JULIAN_DAY_OF_EPOCH = 2440587.5;  // Julian date of 1970-01-01 00:00 UTC

  const MESSAGES = Object.freeze({
    calendar: '无法加载出生日期校正，请刷新页面后重试。',
    yearRange: `出生时间须在 ${MIN_YEAR}—${MAX_YEAR} 年之间。`,
    basis: '请选择标准时间或真太阳时。',
    window: '时辰边界提醒范围须在 0—60 分钟之间。',
    noLongitude: '请先选择出生省、市、区县，获取出生地经度。',
    badLongitude: '出生地经度无效，请重新选择省、市、区县。',
    effectiveRange: `真太阳时已超出 ${MIN_YEAR}—${MAX_YEAR} 年的排盘范围，请调整出生时间。`,
    shiftHours: '时辰调整小时数无效。',
  });

  const SOURCES = Object.freeze({
    equationOfTime: 'https://gml.noaa.gov/grad/solcalc/main.js',
    method: 'https://gml.noaa.gov/grad/solcalc/calcdetails.html',
    solarTime: 'https://gml.noaa.gov/grad/solcalc/solareqns.PDF',
  });

  function calendarService() {
    const calendar = root.ChartCalendar;
    if (!calendar || typeof calendar.decimalValue !== 'function') throw fail(MESSAGES.calendar, 'load');
    return calendar;
  }

  function checkYear(calendar, ms, message) {
    const { year } = calendar.civilFields(ms);
    if (year < MIN_YEAR || year > MAX_YEAR) throw fail(message, 'range', year);
  }

  // ---- Clocks and double hours ----------------------------------------------------------------

  function hourIndexAt(calendar, ms) {
    return core.hourIndex(calendar.civilFields(ms).hour);
  }

  // Clock details plus the seconds within the minute, milliseconds included (49.7 for 09:46:49.700).
  // One division of the whole milliseconds gives the nearest number to the written value; adding a
  // divided fraction would leave residues such as 1.1179999999999999.
  function clockDetails(calendar, ms) {
    const fields = calendar.civilFields(ms);
    return { ...calendar.clockDetails(ms), seconds: (fields.second * 1000 + fields.millisecond) / 1000 };
  }

  // ---- Equation of time --------------------------------------------------------------------------

  const RAD = Math.PI / 180;

  /*
   * Equation of time [minutes] at a Beijing civil clock [ms], after the NOAA Solar Calculator's
   * Julian-century form of Meeus' formula (see SOURCES); good to well under a minute in 1900-2100.
   */
  function equationOfTimeAt(clockMs) {
    const julianDay = (clockMs - UTC_OFFSET_HOURS * HOUR_MS) / DAY_MS + JULIAN_DAY_OF_EPOCH;
    const t = (julianDay - 2451545) / 36525;
    const meanLongitude = (((280.46646 + t * (36000.76983 + 0.0003032 * t)) % 360) + 360) % 360;
    const meanAnomaly = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    const eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    const arcSeconds = 21.448 - t * (46.8150 + t * (0.00059 - t * 0.001813));
    const meanObliquity = 23 + (26 + arcSeconds / 60) / 60;
    const obliquity = meanObliquity + 0.00256 * Math.cos((125.04 - 1934.136 * t) * RAD);
    const y = Math.tan(obliquity / 2 * RAD) ** 2;
    const l0 = meanLongitude * RAD;
    const m = meanAnomaly * RAD;
    const e = eccentricity;
    const radians = y * Math.sin(2 * l0) - 2 * e * Math.sin(m) + 4 * e * y * Math.sin(m) * Math.cos(2 * l0) -
      0.5 * y * y * Math.sin(4 * l0) - 1.25 * e * e * Math.sin(2 * m);
    return radians / RAD * 4;
  }

  /**
   * @function equationOfTime(dateText: string, timeText?: string = '12:00'): number
   * Equation of time [minutes] at a Beijing clock in 1900-2100 (apparent minus mean solar time).
   */
  function equationOfTime(dateText, timeText = '12:00') {
    return equationOfTimeAt(calendarService().parseClock(dateText, timeText).ms);
  }

  // ---- Input checks ----------------------------------------------------------------------------------

  function timeBasisOf(input) {
    const basis = input.timeBasis ? input.timeBasis : 'standard';
    if (basis !== 'standard' && basis !== 'solar') throw fail(MESSAGES.basis, 'range', input.timeBasis);
    return basis;
  }

  // Numbers from a record or a share count only as plain decimals (`decimalValue`): a window
  // of `true` or a longitude of "0x78" is refused, not read as 1 or 120.
  function windowMinutesOf(calendar, input) {
    const raw = input.boundaryMinutes;
    const minutes = raw === undefined || raw === null ? DEFAULT_WINDOW_MINUTES : calendar.decimalValue(raw);
    if (!Number.isFinite(minutes) || minutes < 0 || minutes > MAX_WINDOW_MINUTES) throw fail(MESSAGES.window, 'range', raw);
    return minutes;
  }

  function longitudeOf(calendar, location) {
    const raw = location !== null && typeof location === 'object' ? location.longitude : undefined;
    if (raw === undefined || raw === null || raw === '' || typeof raw === 'boolean') throw fail(MESSAGES.noLongitude, 'range');
    const longitude = calendar.decimalValue(raw);
    if (!Number.isFinite(longitude) || longitude < MIN_LONGITUDE || longitude > MAX_LONGITUDE) {
      throw fail(MESSAGES.badLongitude, 'range', raw);
    }
    return longitude;
  }

  // ---- Hour-boundary warning ------------------------------------------------------------------------

  // The odd hours from 23:00 of the day before to 01:00 of the day after; on a tie the earlier wins.
  function nearestBoundary(calendar, effectiveMs) {
    const midnight = calendar.parseClock(calendar.clockDetails(effectiveMs).date, '00:00', false).ms;
    let best = null;
    for (let hour = -1; hour <= 25; hour += 2) {
      const boundary = midnight + hour * HOUR_MS;
      const distance = Math.abs(effectiveMs - boundary);
      if (!best || distance < best.distance) best = { boundary, distance };
    }
    return best;
  }

  function hourWarning(calendar, standardMs, effectiveMs, basis, windowMinutes) {
    const standardIndex = hourIndexAt(calendar, standardMs);
    const effectiveIndex = hourIndexAt(calendar, effectiveMs);
    const changedHour = basis === 'solar' && standardIndex !== effectiveIndex;
    const { boundary, distance } = nearestBoundary(calendar, effectiveMs);
    const distanceMinutes = distance / MINUTE_MS;
    const nearBoundary = distanceMinutes <= windowMinutes;
    if (!nearBoundary && !changedHour) return null;
    const previousIndex = hourIndexAt(calendar, boundary - 1);
    const nextIndex = hourIndexAt(calendar, boundary);
    const boundaryDetails = calendar.clockDetails(boundary);
    const message = nearBoundary
      ? `此盘出生时间在时辰边界，请区分到底是${core.hourName(previousIndex)}还是${core.hourName(nextIndex)}。`
      : `真太阳时计算后的时辰由${core.hourName(standardIndex)}变为${core.hourName(effectiveIndex)}，请核对出生时间。`;
    return {
      reason: nearBoundary ? 'near-boundary' : 'changed-hour',
      boundaryDate: boundaryDetails.date,
      boundaryTime: boundaryDetails.time,
      previousHourIndex: previousIndex,
      nextHourIndex: nextIndex,
      previousHourName: core.hourName(previousIndex),
      nextHourName: core.hourName(nextIndex),
      distanceMinutes,
      nearBoundary,
      changedHour,
      standardHourName: core.hourName(standardIndex),
      effectiveHourName: core.hourName(effectiveIndex),
      message,
    };
  }

  // ---- Public operations ------------------------------------------------------------------------------

  /**
   * @function resolveBirth(input: object): object
   * The birth-time info of a birth input: entered, standard and effective clocks, corrections
   * [minutes], double hours, the hour-boundary warning and the meta record.
   */
  function resolveBirth(input) {
    const calendar = calendarService();
    const birth = calendar.normalizeBirth(input);
    const dst = calendar.resolveDaylightSaving(input);
    const enteredMs = calendar.parseClock(dst.entered.date, dst.entered.timeWithSeconds).ms;
    const standardMs = calendar.parseClock(dst.standard.date, dst.standard.timeWithSeconds).ms;
    const basis = timeBasisOf(birth);
    const windowMinutes = windowMinutesOf(calendar, birth);
    let longitude = null;
    let longitudeMinutes = 0;
    let equationMinutes = 0;
    if (basis === 'solar') {
      longitude = longitudeOf(calendar, birth.location);
      longitudeMinutes = MINUTES_PER_DEGREE * (longitude - STANDARD_MERIDIAN);
      equationMinutes = equationOfTimeAt(standardMs);
    }
    const correctionMinutes = longitudeMinutes + equationMinutes;
    // Truncated, so a moment a fraction of a millisecond before a boundary keeps the earlier hour.
    const effectiveMs = Math.floor(standardMs + correctionMinutes * MINUTE_MS);
    checkYear(calendar, effectiveMs, MESSAGES.effectiveRange);
    const hourIndex = hourIndexAt(calendar, effectiveMs);
    return {
      entered: clockDetails(calendar, enteredMs),
      standard: clockDetails(calendar, standardMs),
      effective: clockDetails(calendar, effectiveMs),
      basis,
      calendar: birth.calendar,
      lunarBirth: birth.lunarBirth,
      daylightSaving: birth.daylightSaving,
      dst,
      correctionMinutes,
      totalCorrectionMinutes: correctionMinutes - dst.minutes,
      longitudeMinutes,
      equationMinutes,
      longitude,
      hourIndex,
      hourName: core.hourName(hourIndex),
      standardHourIndex: hourIndexAt(calendar, standardMs),
      enteredHourIndex: hourIndexAt(calendar, enteredMs),
      warning: hourWarning(calendar, standardMs, effectiveMs, basis, windowMinutes),
      meta: {
        version: 1,
        timezone: 'UTC+08:00',
        utcOffsetHours: UTC_OFFSET_HOURS,
        standardMeridian: STANDARD_MERIDIAN,
        boundaryMinutes: windowMinutes,
        equationModel: 'NOAA / Meeus Julian-century',
        historicalDaylightSavingApplied: dst.applied,
        daylightSavingSource: dst.source,
        daylightSavingBoundaryRule: dst.boundaryRule,
        sources: { ...SOURCES },
      },
    };
  }

  /**
   * @function shiftStandardBirth(input: object, hours: number): object
   * A copy of the input with its entered clock (and a lunar birth's date) moved by `hours` [h].
   */
  function shiftStandardBirth(input, hours) {
    if (typeof hours !== 'number' || !Number.isFinite(hours)) throw fail(MESSAGES.shiftHours, 'type', hours);
    const calendar = calendarService();
    const birth = calendar.normalizeBirth(input);
    const clock = calendar.parseClock(birth.date, birth.time);
    const shiftedMs = Math.floor(clock.ms + hours * HOUR_MS);
    checkYear(calendar, shiftedMs, MESSAGES.yearRange);
    const details = calendar.clockDetails(shiftedMs);
    const shifted = { ...input, date: details.date, time: clock.hasSeconds ? details.timeWithSeconds : details.time };
    if (birth.calendar === 'lunar') shifted.lunarBirth = calendar.toLunar(details.date);
    return shifted;
  }

  root.ChartSolarTime = Object.freeze({
    MESSAGES,
    resolveBirth,
    shiftStandardBirth,
    equationOfTime,
    sources: SOURCES,
  });
})(globalThis);
