/*
 * Birth time editor: the logic behind the birth editor sheet.
 * Publishes `ChartBirthTimeEditor`; reads `ChartAnalysisCore` (years, helpers) when it loads and
 * `ChartCalendar`, `ChartSolarTime`, `ChartRegionData` when used.
 *
 * The form's carrier fields (hidden controls, filled by the birth wheel) are the only state:
 * the editor keeps them consistent, previews the moment to be charted and reads them back.
 * @example
 *   const editor = ChartBirthTimeEditor.create(document);
 *   editor.setValue({ date: '1984-06-15', time: '12:00', calendar: 'solar' });
 *   const birth = editor.readBirth();   // throws an Error with the user-facing message
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore', 'ChartCalendar', 'ChartSolarTime', 'ChartRegionData']),
    ids: Object.freeze(['quickDigits', 'quickDigitsHint', 'solarCalendar', 'lunarCalendar', 'solarDateField',
      'birthDate', 'birthTime', 'lunarDateFields', 'birthLunarYear', 'birthLunarMonth', 'birthLunarDay',
      'useDaylightSaving', 'useSolarTime', 'solarLocationFields', 'birthProvince', 'birthCity', 'birthDistrict',
      'longitudeCalibration', 'longitudeCaption', 'birthLongitude', 'regionCoordinateNote', 'timePreview',
      'timePreviewTitle', 'timePreviewClock', 'timePreviewDetails', 'timePreviewWarning', 'editorError']),
  });

  // ---- Constants -------------------------------------------------------------------------

  const { MIN_YEAR, MAX_YEAR, pad2, fail } = root.ChartAnalysisCore;
  const MIN_LONGITUDE = 73;
  const MAX_LONGITUDE = 136;
  const OVERRIDE_TOLERANCE_DEG = 0.0000001;
  const BOUNDARY_MINUTES = 10;
  const PENDING_CLASS = 'is-pending';
  const PLACE_LABELS = Object.freeze({ province: '选择省／直辖市', city: '选择城市', district: '选择区县' });
  const DAY_TENS_PREFIXES = ['初', '十', '廿', '三'];
  const CHINESE_DIGITS = ['', '一', '二', '三', '四', '五', '六', '七', '八', '九', '十'];
  // The digits field's shape (see fieldDigits).
  const DIGITS_FIELD = Object.freeze({ lengths: Object.freeze([8, 10, 12]), plain: true });
  const OUTSIDE_YEARS_CLOCK = `日期超出 ${MIN_YEAR}—${MAX_YEAR} 年`;

  const MESSAGES = Object.freeze({
    digits: '请输入 8、10 或 12 位快捷数字。',
    lunarMissing: '该农历日期不存在，请检查大小月与闰月。',
    longitudeEntry: '请输入出生地经度，范围为东经 73° 至 136°。',
    storedOverride: '出生地经度无效，请在出生资料中重新校准。',
    noLocation: '请完整选择出生省、市、区县。',
    noCoordinate: '此地区缺少坐标，请在“校准经度”中输入出生地经度。',
  });

  // ---- Pure helpers ----------------------------------------------------------------------

  function calendarService() { return root.ChartCalendar; }
  function solarTimeService() { return root.ChartSolarTime; }

  // Degrees east of a number or of the decimal text a user types; NaN for "0x78" and the like.
  const degreesOf = (value) => calendarService().decimalValue(value);

  /** isUsableLongitude(value: any): boolean — a number or decimal text of degrees east within 73–136. */
  function isUsableLongitude(value) {
    if (value === null || value === undefined || value === '' || typeof value === 'boolean') return false;
    const degrees = degreesOf(value);
    return Number.isFinite(degrees) && degrees >= MIN_LONGITUDE && degrees <= MAX_LONGITUDE;
  }

  /** lunarDayName(day: integer 1–30): string — 初一 … 初十, 十一 … 二十, 廿一 … 三十; other days refused. */
  function lunarDayName(day) {
    if (!Number.isInteger(day) || day < 1 || day > 30) throw fail(calendarService().MESSAGES.lunarInvalid, 'range');
    if (day === 10) return '初十';
    if (day === 20) return '二十';
    if (day === 30) return '三十';
    return DAY_TENS_PREFIXES[Math.floor(day / 10)] + CHINESE_DIGITS[day % 10];
  }

  function monthValue(entry) {
    return entry.isLeap ? entry.month + '-leap' : String(entry.month);
  }

  /** parseMonthValue(text: string): {month: number, isLeap: boolean} — "4" or "4-leap". */
  function parseMonthValue(text) {
    const match = /^(\d{1,2})(-leap)?$/.exec(String(text || ''));
    return match ? { month: Number(match[1]), isLeap: Boolean(match[2]) } : { month: 1, isLeap: false };
  }

  // The refusals that mean the date lies outside the years the page charts.
  function isOutsideYears(error) {
    const message = error && error.message;
    return message === calendarService().MESSAGES.yearRange || message === solarTimeService().MESSAGES.effectiveRange;
  }

  // ---- Location index --------------------------------------------------------------------

  let locationIndex = null;

  /** Every district code of the region table mapped to its location record, built once. */
  function locations() {
    if (locationIndex) return locationIndex;
    locationIndex = new Map();
    const provinces = (root.ChartRegionData && root.ChartRegionData.provinces) || [];
    for (const province of provinces) {
      for (const city of province.cities) {
        for (const district of city.districts) {
          locationIndex.set(String(district.code), Object.freeze({
            code: String(district.code), provinceCode: String(province.code), cityCode: String(city.code),
            province: province.name, city: city.name, district: district.name,
            longitude: typeof district.longitude === 'number' ? district.longitude : null,
          }));
        }
      }
    }
    return locationIndex;
  }

  function locationOf(code) {
    return code ? locations().get(String(code)) || null : null;
  }

  /** A stored location re-read from the table: names and longitude always come from the table. */
  function normalizeLocation(stored) {
    const found = stored && typeof stored === 'object' ? locationOf(stored.code) : null;
    if (!found) return null;
    if (stored.longitudeOverride === true) {
      if (!isUsableLongitude(stored.longitude)) throw fail(MESSAGES.storedOverride, 'range');
      return Object.assign({}, found, { longitude: degreesOf(stored.longitude), longitudeOverride: true });
    }
    return Object.assign({}, found);
  }

  /** normalizeInput(value: birth input): birth input — canonical calendar, basis, location, window. */
  function normalizeInput(value) {
    const normalized = calendarService().normalizeBirth(value);
    const timeBasis = normalized.timeBasis === 'solar' ? 'solar' : 'standard';
    const location = normalizeLocation(normalized.location);
    if ((timeBasis === 'solar' || normalized.daylightSaving) && !location) throw fail(MESSAGES.noLocation, 'range');
    if (timeBasis === 'solar' && !isUsableLongitude(location.longitude)) throw fail(MESSAGES.noCoordinate, 'range');
    return Object.assign({}, normalized, { timeBasis, location, boundaryMinutes: BOUNDARY_MINUTES });
  }

  /**
   * fieldDigits(text: string): string | null — the digits field's digits when, blanks around them
   * aside, it holds 8, 10 or 12 digits and nothing else; null otherwise. They name a date of the
   * current calendar, so no date rule applies to them here.
   */
  function fieldDigits(text) {
    return calendarService().readQuickDigits(String(text || '').trim(), DIGITS_FIELD);
  }

  /** placeName(location?: location record): string — "省 · 市 · 区", each distinct name once. */
  function placeName(location) {
    if (!location) return '';
    const names = [];
    for (const name of [location.province, location.city, location.district]) {
      if (name && !names.includes(name)) names.push(name);
    }
    return names.join(' · ');
  }

  /** signedMinutes(value: number [min]): string — "+3.0", "−12.5": a sign, then one decimal. */
  function signedMinutes(value) {
    return (value < 0 ? '−' : '+') + Math.abs(value).toFixed(1);
  }

  // ---- Form fields -----------------------------------------------------------------------

  function option(doc, label, value) {
    const element = doc.createElement('option');
    element.value = value;
    element.textContent = label;
    return element;
  }

  /** Refill a select from {code, name} entries; returns the selected value. */
  function fillOptions(select, entries, selectedCode, emptyLabel) {
    select.textContent = '';
    if (emptyLabel) select.appendChild(option(select.ownerDocument, emptyLabel, ''));
    for (const entry of entries) select.appendChild(option(select.ownerDocument, entry.name, String(entry.code)));
    const wanted = selectedCode === null || selectedCode === undefined ? '' : String(selectedCode);
    const present = entries.some((entry) => String(entry.code) === wanted);
    select.value = present ? wanted : (emptyLabel || !entries.length ? '' : String(entries[0].code));
    select.disabled = entries.length === 0;
    return select.value;
  }

  function provinceEntries() {
    return (root.ChartRegionData && root.ChartRegionData.provinces) || [];
  }

  function findByCode(list, code) {
    return list.find((entry) => String(entry.code) === String(code)) || null;
  }

  /** create(doc: Document): editor — binds the birth form's fields and returns its operations. */
  function create(doc) {
    const byId = (id) => doc.getElementById(id);
    const field = {
      digits: byId('quickDigits'), digitsHint: byId('quickDigitsHint'),
      date: byId('birthDate'), time: byId('birthTime'),
      solarDate: byId('solarDateField'), lunarDate: byId('lunarDateFields'),
      lunarYear: byId('birthLunarYear'), lunarMonth: byId('birthLunarMonth'), lunarDay: byId('birthLunarDay'),
      daylightSaving: byId('useDaylightSaving'), solarTime: byId('useSolarTime'),
      places: byId('solarLocationFields'),
      province: byId('birthProvince'), city: byId('birthCity'), district: byId('birthDistrict'),
      calibration: byId('longitudeCalibration'), caption: byId('longitudeCaption'),
      longitude: byId('birthLongitude'), note: byId('regionCoordinateNote'),
      solarButton: byId('solarCalendar'), lunarButton: byId('lunarCalendar'),
      preview: byId('timePreview'), previewTitle: byId('timePreviewTitle'),
      previewClock: byId('timePreviewClock'), previewDetails: byId('timePreviewDetails'),
      previewWarning: byId('timePreviewWarning'), error: byId('editorError'),
    };
    let mode = 'solar';

    const solarOn = () => Boolean(field.solarTime && field.solarTime.checked);
    const daylightOn = () => Boolean(field.daylightSaving && field.daylightSaving.checked);

    // -- Lunar fields --

    function readLunarFields() {
      const month = parseMonthValue(field.lunarMonth.value);
      const { decimalValue } = calendarService();
      return { year: decimalValue(field.lunarYear.value), month: month.month, day: decimalValue(field.lunarDay.value),
        isLeap: month.isLeap };
    }

    /** Fill year, month list and day list from a lunar date; throws when the year is unusable. */
    function fillLunarFields(lunar) {
      const months = calendarService().monthsInYear(lunar.year);
      const chosen = months.find((m) => m.month === lunar.month && m.isLeap === Boolean(lunar.isLeap))
        || months.find((m) => m.month === lunar.month && !m.isLeap) || months[0];
      field.lunarYear.value = String(lunar.year);
      field.lunarMonth.textContent = '';
      for (const entry of months) field.lunarMonth.appendChild(option(doc, entry.label, monthValue(entry)));
      field.lunarMonth.value = monthValue(chosen);
      field.lunarDay.textContent = '';
      for (let day = 1; day <= chosen.days; day += 1) field.lunarDay.appendChild(option(doc, lunarDayName(day), String(day)));
      const wanted = calendarService().decimalValue(lunar.day);
      const day = wanted >= 1 ? Math.min(Math.floor(wanted), chosen.days) : 1;
      field.lunarDay.value = String(day);
      applyLunarEnabled();
    }

    function applyLunarEnabled() {
      const disabled = mode !== 'lunar';
      field.lunarYear.disabled = disabled;
      field.lunarMonth.disabled = disabled;
      field.lunarDay.disabled = disabled;
    }

    // -- Calendar --

    function applyCalendarVisibility() {
      const lunar = mode === 'lunar';
      for (const [button, pressed] of [[field.solarButton, !lunar], [field.lunarButton, lunar]]) {
        if (!button) continue;
        button.setAttribute('aria-pressed', String(pressed));
        button.classList.toggle('active', pressed);
      }
      if (field.solarDate) field.solarDate.hidden = lunar;
      if (field.lunarDate) field.lunarDate.hidden = !lunar;
      field.date.disabled = lunar;
      applyLunarEnabled();
      if (field.digitsHint) {
        field.digitsHint.textContent = (lunar ? '农历' : '公历') + '年月日时分 · 支持 8、10 或 12 位'
          + (lunar ? ' · 闰月在下方选择' : '');
      }
    }

    /** The twelve display digits of the current calendar's date and the time. */
    function displayDigits() {
      const lunar = mode === 'lunar' ? readLunarFields() : null;
      const date = lunar ? `${String(lunar.year).padStart(4, '0')}-${pad2(lunar.month)}-${pad2(lunar.day)}` : field.date.value;
      return calendarService().quickDigits(date, field.time.value);
    }

    function writeDigits() {
      field.digits.value = displayDigits();
    }

    // -- Places --

    function citiesOf(provinceCode) {
      const province = findByCode(provinceEntries(), provinceCode);
      return province ? province.cities : [];
    }

    function districtsOf(provinceCode, cityCode) {
      const city = findByCode(citiesOf(provinceCode), cityCode);
      return city ? city.districts : [];
    }

    function fillPlaces(location) {
      const province = fillOptions(field.province, provinceEntries(), location && location.provinceCode, PLACE_LABELS.province);
      const city = fillOptions(field.city, citiesOf(province), location && location.cityCode, PLACE_LABELS.city);
      fillOptions(field.district, districtsOf(province, city), location && location.code, PLACE_LABELS.district);
    }

    function selectedDistrict() {
      return locationOf(field.district.value);
    }

    function openCalibration() {
      if (field.calibration && 'open' in field.calibration) field.calibration.open = true;
    }

    function applyPlaceNotes() {
      const district = selectedDistrict();
      const solar = solarOn();
      if (field.places) field.places.hidden = !(solar || daylightOn());
      if (field.calibration) field.calibration.hidden = !solar;
      if (field.caption) {
        field.caption.textContent = !district ? '请选择区县'
          : isUsableLongitude(field.longitude.value) ? '东经 ' + degreesOf(field.longitude.value).toFixed(4) + '°'
            : '此地区暂无经度，请输入';
      }
      if (field.note) {
        field.note.textContent = !solar ? '按出生地区与历史日期判断是否适用夏令时。'
          : district && district.longitude === null ? '此地区缺少中心坐标，请输入已知出生地经度。'
            : '默认使用区县中心经度；知道具体出生地经度时，可手动校准。';
      }
      field.longitude.disabled = !(district && solar);
    }

    // -- Preview --

    function showPreview(title, clock, details, warning, pending) {
      if (field.previewTitle) field.previewTitle.textContent = title;
      if (field.previewClock) field.previewClock.textContent = clock;
      if (field.previewDetails) field.previewDetails.textContent = details;
      if (field.previewWarning) {
        field.previewWarning.textContent = warning || '';
        field.previewWarning.hidden = !warning;
      }
      if (field.preview) field.preview.classList.toggle(PENDING_CLASS, pending);
    }

    // A date outside 1900–2100 says so instead of the clock text the caller would show.
    function showPending(clock, error) {
      showPreview(solarOn() ? '真太阳时' : '标准时间', isOutsideYears(error) ? OUTSIDE_YEARS_CLOCK : clock,
        (error && error.message) || String(error), '', true);
    }

    function previewDetails(birth, info) {
      const details = [];
      if (birth.calendar === 'lunar') details.push('对应公历 ' + birth.date + ' ' + birth.time);
      if (birth.daylightSaving) details.push(info.dst.description);
      if (info.basis === 'solar') {
        details.push('经度校正 ' + signedMinutes(info.longitudeMinutes) + ' 分 · 均时差 '
          + signedMinutes(info.equationMinutes) + ' 分');
      }
      return details.length ? details.join(' · ') : '北京时间 UTC+8 · 时辰边界前后 10 分钟内提醒';
    }

    /**
     * A failed submit's message stays while the fields still fail for that reason (`failure`: the
     * message they fail with now, '' when they read); a change that takes its cause away, such as a
     * longitude typed or 农历 turning true solar time off, takes the message away with it.
     */
    function dropStaleError(failure) {
      if (field.error && field.error.textContent && field.error.textContent !== failure) field.error.textContent = '';
    }

    /** refresh(): place visibility, longitude caption and notes, then the live preview. */
    function refresh() {
      applyPlaceNotes();
      try {
        const birth = readBirth();
        if (mode === 'lunar') field.date.value = birth.date;
        const info = solarTimeService().resolveBirth(birth);
        const solar = info.basis === 'solar';
        const effective = info.effective;
        showPreview(solar ? '真太阳时 · 用于排盘' : '标准时间 · 用于排盘',
          effective.date.replace(/-/g, '.') + ' ' + (solar ? effective.timeWithSeconds : effective.time)
            + ' · ' + info.hourName,
          previewDetails(birth, info), info.warning ? info.warning.message : '', false);
        dropStaleError('');
      } catch (error) {
        const placeMissing = (solarOn() || daylightOn()) && !field.district.value;
        showPending(placeMissing ? '请选择出生地' : '等待完整资料', error);
        dropStaleError((error && error.message) || String(error));
      }
    }

    // -- Reading --

    /** readBirth(): birth input — the fields as a normalized birth input; throws with the message. */
    function readBirth() {
      const digits = fieldDigits(field.digits.value);
      if (digits === null) throw fail(MESSAGES.digits, 'range');
      if (mode === 'lunar' && digits.slice(0, 8) !== displayDigits().slice(0, 8)) throw fail(MESSAGES.lunarMissing, 'range');
      let location = selectedDistrict();
      if (location) {
        const entered = field.longitude.value;
        if (solarOn() && !isUsableLongitude(entered)) throw fail(MESSAGES.longitudeEntry, 'range');
        if (isUsableLongitude(entered) && (location.longitude === null
          || Math.abs(degreesOf(entered) - location.longitude) > OVERRIDE_TOLERANCE_DEG)) {
          location = Object.assign({}, location, { longitude: degreesOf(entered), longitudeOverride: true });
        }
      }
      return normalizeInput({
        date: field.date.value, time: field.time.value, calendar: mode,
        lunarBirth: mode === 'lunar' ? readLunarFields() : null,
        daylightSaving: daylightOn(), timeBasis: solarOn() ? 'solar' : 'standard', location,
      });
    }

    // -- Writing --

    /** setValue(input: birth input): fill every field from the input, then refresh. */
    function setValue(input) {
      const value = input || {};
      mode = value.calendar === 'lunar' ? 'lunar' : 'solar';
      field.date.value = value.date || '';
      field.time.value = value.time || '';
      try {
        fillLunarFields(value.lunarBirth || calendarService().toLunar(value.date));
      } catch (error) {
        applyLunarEnabled();   // an unusable date leaves the lunar fields as they were
      }
      applyCalendarVisibility();
      writeDigits();
      if (field.solarTime) field.solarTime.checked = value.timeBasis === 'solar';
      if (field.daylightSaving) field.daylightSaving.checked = value.daylightSaving === true;
      const stored = value.location && typeof value.location === 'object' ? value.location : null;
      const location = stored ? locationOf(stored.code) : null;
      fillPlaces(location);
      if (location && stored.longitudeOverride === true && isUsableLongitude(stored.longitude)) {
        field.longitude.value = String(degreesOf(stored.longitude));
      } else {
        field.longitude.value = location && location.longitude !== null ? String(location.longitude) : '';
      }
      if (location && location.longitude === null) openCalibration();
      refresh();
    }

    // The date is kept, or moved to the nearest day the other calendar can show (lunar 2100
    // 腊月廿九 lies in 2101, so it becomes 2100-12-31), so the switch never leaves the user stuck.
    function switchCalendar(next) {
      if (next === mode) return;
      try {
        const calendar = calendarService();
        const solarDate = calendar.nearestSolarDate(mode === 'lunar' ? readLunarFields() : field.date.value);
        fillLunarFields(calendar.toLunar(solarDate));
        field.date.value = solarDate;
        mode = next;
      } catch (error) {
        if (field.previewDetails) field.previewDetails.textContent = error.message;
        if (field.preview) field.preview.classList.add(PENDING_CLASS);
        return;
      }
      applyCalendarVisibility();
      writeDigits();
      refresh();
    }

    /** Digits typed: 8, 10 or 12 digits set the time, and the date in the current calendar. */
    function onDigitsInput() {
      const digits = fieldDigits(field.digits.value);
      if (digits === null) { refresh(); return; }
      const time = (digits.slice(8, 10) || '00') + ':' + (digits.slice(10, 12) || '00');
      if (mode === 'lunar') {
        const lunar = { year: Number(digits.slice(0, 4)), month: Number(digits.slice(4, 6)),
          day: Number(digits.slice(6, 8)), isLeap: parseMonthValue(field.lunarMonth.value).isLeap };
        try {
          field.date.value = calendarService().toSolar(lunar);
        } catch (error) {
          showPending('该农历日期不存在', error);
          return;
        }
        fillLunarFields(lunar);
      } else {
        field.date.value = digits.slice(0, 4) + '-' + digits.slice(4, 6) + '-' + digits.slice(6, 8);
      }
      field.time.value = time;
      refresh();
    }

    function onLunarYearOrMonth() {
      try {
        fillLunarFields(readLunarFields());
      } catch (error) {
        showPending('请选择有效农历年月', error);
        return;
      }
      writeDigits();
      refresh();
    }

    function onProvince() {
      fillOptions(field.city, citiesOf(field.province.value), null, PLACE_LABELS.city);
      fillOptions(field.district, [], null, PLACE_LABELS.district);
      field.longitude.value = '';
      refresh();
    }

    function onCity() {
      fillOptions(field.district, districtsOf(field.province.value, field.city.value), null, PLACE_LABELS.district);
      field.longitude.value = '';
      refresh();
    }

    function onDistrict() {
      const district = selectedDistrict();
      field.longitude.value = district && district.longitude !== null ? String(district.longitude) : '';
      if (district && district.longitude === null) openCalibration();
      refresh();
    }

    function onDateOrTime() {
      writeDigits();
      refresh();
    }

    function listen(element, types, handler) {
      if (!element) return;
      for (const type of types) element.addEventListener(type, handler);
    }

    listen(field.digits, ['input'], onDigitsInput);
    listen(field.date, ['change', 'input'], onDateOrTime);
    listen(field.time, ['change', 'input'], onDateOrTime);
    listen(field.lunarYear, ['change'], onLunarYearOrMonth);
    listen(field.lunarMonth, ['change'], onLunarYearOrMonth);
    listen(field.lunarDay, ['change'], onDateOrTime);
    listen(field.province, ['change'], onProvince);
    listen(field.city, ['change'], onCity);
    listen(field.district, ['change'], onDistrict);
    listen(field.solarTime, ['change'], refresh);
    listen(field.daylightSaving, ['change'], refresh);
    listen(field.longitude, ['input', 'change'], refresh);
    listen(field.solarButton, ['click'], () => switchCalendar('solar'));
    listen(field.lunarButton, ['click'], () => switchCalendar('lunar'));

    applyCalendarVisibility();
    return Object.freeze({ setValue, getValue: readBirth, readBirth, refresh });
  }

  root.ChartBirthTimeEditor = Object.freeze({
    normalizeInput, placeName, create, isUsableLongitude, lunarDayName, signedMinutes, fieldDigits,
  });
})(globalThis);
