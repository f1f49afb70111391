/*
 * Birth wheels: the scroll wheels of the birth editor sheet (year, month, day, hour, minute,
 * and province, city, district while true solar time is on).
 * Publishes `ChartBirthWheel` ({ refresh }); reads `ChartAnalysisCore` (years, padding) when it
 * loads, `ChartCalendar`, `ChartRegionData` and `ChartBirthTimeEditor` (lunar day names).
 *
 * The wheels hold no birth of their own: every choice is written into the editor's carrier
 * fields with a change event, and the wheels re-read those fields whenever the sheet opens,
 * the calendar changes or `refresh` is called.
 * @example
 *   // after writing birthDate / birthTime from elsewhere:
 *   ChartBirthWheel.refresh();
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore', 'ChartCalendar', 'ChartRegionData', 'ChartBirthTimeEditor']),
    ids: Object.freeze(['birthWheels', 'birthRegionWheels', 'birthDate', 'birthTime', 'birthLunarYear',
      'birthLunarMonth', 'birthLunarDay', 'birthProvince', 'birthCity', 'birthDistrict', 'birthLongitude',
      'useSolarTime', 'lunarCalendar', 'timePreview', 'birthEditor', 'sheet', 'sheetBackdrop', 'birthSolarRow',
      'birthRegionWrap', 'birthCancel', 'closeSheet', 'longitudeCalibration', 'regionCoordinateNote']),
  });

  // ---- Constants -------------------------------------------------------------------------

  const ITEM_HEIGHT_PX = 30;
  const SILENCE_MS = 180;          // programmatic moves suppress scroll-derived selection
  const SCROLL_QUIET_MS = 85;      // a user scroll reports once it has been still this long
  const KEY_REPORT_MS = 100;       // keyboard, click and notch moves report after this delay
  const NOTCH_GAP_MS = 140;        // a Windows mouse wheel moves at most one item per gap
  const DRAG_THRESHOLD_PX = 4;     // a mouse press that moves less is a click
  const SETTLE_DELAYS_MS = [60, 220];
  const RESYNC_DELAYS_MS = [80, 260];
  const { MIN_YEAR, MAX_YEAR, pad2 } = root.ChartAnalysisCore;
  const DEFAULT_SOLAR = Object.freeze({ year: 1980, month: 5, day: 20 });
  const COMPACT_CLASS = 'birth-compact';
  const PENDING_CLASS = 'is-pending';
  const KEY_STEPS = Object.freeze({ ArrowUp: -1, ArrowDown: 1, PageUp: -5, PageDown: 5 });

  // ---- Pure helpers ----------------------------------------------------------------------

  function clamp(value, low, high) {
    return Math.min(high, Math.max(low, value));
  }

  function daysInSolarMonth(year, month) {
    return new Date(Date.UTC(year, month, 0)).getUTCDate();
  }

  function range(first, last, label) {
    const items = [];
    for (let value = first; value <= last; value += 1) items.push({ value, label: label(value) });
    return items;
  }

  const YEAR_ITEMS = range(MIN_YEAR, MAX_YEAR, String);
  const SOLAR_MONTH_ITEMS = range(1, 12, (month) => month + '月');
  const HOUR_ITEMS = range(0, 23, pad2);
  const MINUTE_ITEMS = range(0, 59, pad2);

  function monthValue(entry) {
    return entry.isLeap ? entry.month + '-leap' : String(entry.month);
  }

  function parseMonthValue(text) {
    const match = /^(\d{1,2})(-leap)?$/.exec(String(text || ''));
    return match ? { month: Number(match[1]), isLeap: Boolean(match[2]) } : null;
  }

  function findByCode(list, code) {
    return list.find((entry) => String(entry.code) === String(code)) || null;
  }

  function isWindows() {
    return typeof navigator !== 'undefined' && /Windows/i.test(navigator.userAgent || '');
  }

  // ---- One wheel -------------------------------------------------------------------------

  /**
   * createWheel(doc, host: Element, name: string, label: string, onPick: (value) => void): wheel
   * A list box of 30 px items whose centred item is the selection; onPick hears user choices only.
   */
  function createWheel(doc, host, name, label, onPick) {
    const wrap = doc.createElement('div');
    wrap.className = 'birth-wheel';
    wrap.dataset.wheel = name;
    const caption = doc.createElement('div');
    caption.className = 'birth-wheel-label';
    caption.textContent = label;
    const viewport = doc.createElement('div');
    viewport.className = 'birth-wheel-viewport';
    viewport.setAttribute('role', 'listbox');
    viewport.setAttribute('aria-label', label);
    viewport.tabIndex = 0;
    const list = doc.createElement('div');
    list.className = 'birth-wheel-list';
    viewport.appendChild(list);
    wrap.append(caption, viewport);
    host.appendChild(wrap);

    let items = [];
    let itemsKey = '';
    let index = 0;
    let reported = -1;
    let silentUntil = 0;
    let frame = 0;
    let quietTimer = 0;
    let reportTimer = 0;
    let lastNotch = -Infinity;
    let marked = null;

    const now = () => performance.now();

    function markSelected() {
      const button = list.children[index] || null;
      if (button === marked) return;
      if (marked) {
        marked.classList.remove('is-selected');
        marked.setAttribute('aria-selected', 'false');
      }
      if (button) {
        button.classList.add('is-selected');
        button.setAttribute('aria-selected', 'true');
        viewport.setAttribute('aria-activedescendant', button.id);
      }
      marked = button;
    }

    function placeScroll() {
      viewport.scrollTop = index * ITEM_HEIGHT_PX;
    }

    function move(target) {
      index = clamp(target, 0, Math.max(0, items.length - 1));
      silentUntil = now() + SILENCE_MS;
      placeScroll();
      requestAnimationFrame(placeScroll);
      for (const delay of SETTLE_DELAYS_MS) setTimeout(placeScroll, delay);
      markSelected();
    }

    function report() {
      if (!items.length || index === reported) return;
      reported = index;
      onPick(items[index].value);
    }

    function userMove(target) {
      move(target);
      clearTimeout(reportTimer);
      reportTimer = setTimeout(report, KEY_REPORT_MS);
    }

    function readScroll() {
      frame = 0;
      index = clamp(Math.round(viewport.scrollTop / ITEM_HEIGHT_PX), 0, Math.max(0, items.length - 1));
      markSelected();
    }

    viewport.addEventListener('scroll', () => {
      if (now() < silentUntil) { markSelected(); return; }
      if (!frame) frame = requestAnimationFrame(readScroll);
      clearTimeout(quietTimer);
      quietTimer = setTimeout(report, SCROLL_QUIET_MS);
    }, { passive: true });

    viewport.addEventListener('keydown', (event) => {
      const step = KEY_STEPS[event.key];
      if (!step) return;
      event.preventDefault();
      userMove(index + step);
    });

    // A mouse can drag the wheel like a finger; the snap is held off until the button is let go.
    let drag = null;
    viewport.addEventListener('pointerdown', (event) => {
      if (event.pointerType !== 'mouse' || event.button !== 0) return;
      drag = { y: event.clientY, scroll: viewport.scrollTop, moved: false, pointer: event.pointerId };
    });
    viewport.addEventListener('pointermove', (event) => {
      if (!drag || event.pointerId !== drag.pointer) return;
      // A button let go outside the wheel before the drag began never reached it: this is a hover.
      if (!(event.buttons & 1)) { endDrag(); return; }
      const offset = event.clientY - drag.y;
      if (!drag.moved && Math.abs(offset) < DRAG_THRESHOLD_PX) return;
      if (!drag.moved) {
        drag.moved = true;
        viewport.setPointerCapture(drag.pointer);
        viewport.classList.add('is-dragging');
      }
      viewport.scrollTop = drag.scroll - offset;
    });
    const endDrag = () => {
      if (!drag) return;
      const moved = drag.moved;
      drag = null;
      if (!moved) return;
      viewport.classList.remove('is-dragging');
      suppressClick = true;
      setTimeout(() => { suppressClick = false; }, 0);
    };
    viewport.addEventListener('pointerup', endDrag);
    viewport.addEventListener('pointercancel', endDrag);
    let suppressClick = false;

    list.addEventListener('click', (event) => {
      const button = event.target.closest('.birth-wheel-item');
      if (!button || suppressClick) return;
      viewport.focus({ preventScroll: true });
      userMove(Number(button.dataset.index));
    });

    // Windows wheels send coarse notches that the browser would turn into long glides.
    viewport.addEventListener('wheel', (event) => {
      if (!isWindows() || event.ctrlKey || event.metaKey) return;
      event.preventDefault();
      const delta = event.deltaY || event.deltaX;
      const time = now();
      if (!delta || time - lastNotch < NOTCH_GAP_MS) return;
      lastNotch = time;
      userMove(index + Math.sign(delta));
    }, { passive: false });

    function buildList(next) {
      const fragment = doc.createDocumentFragment();
      next.forEach((item, position) => {
        const button = doc.createElement('button');
        button.type = 'button';
        button.className = 'birth-wheel-item';
        button.id = 'birthWheel-' + name + '-' + position;
        button.tabIndex = -1;
        button.setAttribute('role', 'option');
        button.setAttribute('aria-selected', 'false');
        button.dataset.index = String(position);
        button.textContent = item.label;
        fragment.appendChild(button);
      });
      list.textContent = '';
      list.appendChild(fragment);
      marked = null;
    }

    /** setItems(next: {value, label}[], value): select the item whose value matches as text. */
    function setItems(next, value) {
      const key = next.map((item) => item.value + '\u0001' + item.label).join('\u0002');
      if (key !== itemsKey) {
        items = next.slice();
        itemsKey = key;
        buildList(items);
      }
      const found = items.findIndex((item) => String(item.value) === String(value));
      index = found >= 0 ? found : 0;
      reported = index;
      clearTimeout(reportTimer);
      move(index);
    }

    return Object.freeze({
      setItems,
      reposition: placeScroll,
      element: wrap,
      get value() { return items.length ? items[index].value : null; },
    });
  }

  // ---- The sheet's wheels ----------------------------------------------------------------

  function start(doc) {
    const calendar = root.ChartCalendar;
    const regions = root.ChartRegionData;
    const byId = (id) => doc.getElementById(id);
    const hosts = { dates: byId('birthWheels'), places: byId('birthRegionWheels') };
    if (!calendar || !regions || !hosts.dates) return null;
    const field = {
      date: byId('birthDate'), time: byId('birthTime'),
      lunarYear: byId('birthLunarYear'), lunarMonth: byId('birthLunarMonth'), lunarDay: byId('birthLunarDay'),
      province: byId('birthProvince'), city: byId('birthCity'), district: byId('birthDistrict'),
      longitude: byId('birthLongitude'), solarTime: byId('useSolarTime'),
      lunarButton: byId('lunarCalendar'), preview: byId('timePreview'),
    };
    const layout = {
      form: byId('birthEditor'), sheet: byId('sheet'), backdrop: byId('sheetBackdrop'),
      solarRow: byId('birthSolarRow'), regionWrap: byId('birthRegionWrap'), cancel: byId('birthCancel'),
    };
    const provinces = regions.provinces || [];
    const editor = root.ChartBirthTimeEditor;
    const lunarDayLabel = (day) => (editor && editor.lunarDayName ? editor.lunarDayName(day) : String(day));
    const state = {
      mode: 'solar', solar: Object.assign({}, DEFAULT_SOLAR),
      lunar: { year: DEFAULT_SOLAR.year, month: 1, isLeap: false, day: 1 },
      time: { hour: 0, minute: 0 }, place: { province: '', city: '', district: '' },
    };
    let syncing = false;

    const wheels = {
      year: createWheel(doc, hosts.dates, 'year', '年', (value) => pickDate('year', value)),
      month: createWheel(doc, hosts.dates, 'month', '月', (value) => pickDate('month', value)),
      day: createWheel(doc, hosts.dates, 'day', '日', (value) => pickDate('day', value)),
      hour: createWheel(doc, hosts.dates, 'hour', '时', (value) => pickTime('hour', value)),
      minute: createWheel(doc, hosts.dates, 'minute', '分', (value) => pickTime('minute', value)),
    };
    const placeWheels = hosts.places ? {
      province: createWheel(doc, hosts.places, 'province', '省', (code) => pickPlace('province', code)),
      city: createWheel(doc, hosts.places, 'city', '市', (code) => pickPlace('city', code)),
      district: createWheel(doc, hosts.places, 'district', '区', (code) => pickPlace('district', code)),
    } : null;

    function raise(element, type) {
      if (element) element.dispatchEvent(new Event(type || 'change', { bubbles: true }));
    }

    function write(element, value) {
      if (!element) return;
      element.value = String(value);
      raise(element, 'change');
    }

    // -- Reading the carrier fields --

    function readSolar() {
      const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(field.date ? field.date.value : '');
      if (!match) return Object.assign({}, DEFAULT_SOLAR);
      const year = clamp(Number(match[1]), MIN_YEAR, MAX_YEAR);
      const month = clamp(Number(match[2]), 1, 12);
      return { year, month, day: clamp(Number(match[3]), 1, daysInSolarMonth(year, month)) };
    }

    function readTime() {
      const match = /^(\d{2}):(\d{2})/.exec(field.time ? field.time.value : '');
      return match ? { hour: clamp(Number(match[1]), 0, 23), minute: clamp(Number(match[2]), 0, 59) }
        : { hour: 0, minute: 0 };
    }

    function solarText(solar) {
      return solar.year + '-' + pad2(solar.month) + '-' + pad2(solar.day);
    }

    function lunarOfSolar(solar) {
      try {
        return calendar.toLunar(solarText(solar));
      } catch (error) {
        return null;
      }
    }

    function readLunar(solar) {
      const typed = Number(field.lunarYear && field.lunarYear.value);
      const year = clamp(Number.isInteger(typed) && typed > 0 ? typed : solar.year, MIN_YEAR, MAX_YEAR);
      const months = calendar.monthsInYear(year);
      const has = (wanted) => wanted && months.find((m) => m.month === wanted.month && m.isLeap === wanted.isLeap);
      const entry = has(parseMonthValue(field.lunarMonth && field.lunarMonth.value))
        || has(lunarOfSolar(solar)) || months[0];
      const day = Math.max(1, Number(field.lunarDay && field.lunarDay.value) || 1);
      return { year, month: entry.month, isLeap: entry.isLeap, day: Math.min(day, entry.days) };
    }

    function readFields() {
      state.mode = field.lunarButton && field.lunarButton.getAttribute('aria-pressed') === 'true' ? 'lunar' : 'solar';
      state.solar = readSolar();
      state.time = readTime();
      // Month lists cost a calendar probe per month; solar mode never shows them.
      if (state.mode === 'lunar') state.lunar = readLunar(state.solar);
      state.place = {
        province: field.province ? field.province.value : '',
        city: field.city ? field.city.value : '',
        district: field.district ? field.district.value : '',
      };
    }

    // -- Filling the wheels --

    /** The lunar month entry for the state's year, the year's first month when it lacks one. */
    function lunarEntry() {
      const months = calendar.monthsInYear(state.lunar.year);
      const entry = months.find((m) => m.month === state.lunar.month && m.isLeap === state.lunar.isLeap) || months[0];
      return { months, entry };
    }

    function fillDateWheels() {
      wheels.year.setItems(YEAR_ITEMS, state.mode === 'lunar' ? state.lunar.year : state.solar.year);
      if (state.mode === 'lunar') {
        const { months, entry } = lunarEntry();
        Object.assign(state.lunar, { month: entry.month, isLeap: entry.isLeap,
          day: clamp(state.lunar.day, 1, entry.days) });
        wheels.month.setItems(months.map((m) => ({ value: monthValue(m), label: m.label })), monthValue(entry));
        wheels.day.setItems(range(1, entry.days, lunarDayLabel), state.lunar.day);
      } else {
        const solar = state.solar;
        solar.day = clamp(solar.day, 1, daysInSolarMonth(solar.year, solar.month));
        wheels.month.setItems(SOLAR_MONTH_ITEMS, solar.month);
        wheels.day.setItems(range(1, daysInSolarMonth(solar.year, solar.month), (day) => day + '日'), solar.day);
      }
    }

    function fillTimeWheels() {
      wheels.hour.setItems(HOUR_ITEMS, state.time.hour);
      wheels.minute.setItems(MINUTE_ITEMS, state.time.minute);
    }

    /** Province, city and district records for codes, the first entry wherever a code is unknown. */
    function resolvePlace(codes) {
      const province = findByCode(provinces, codes.province) || provinces[0];
      const cities = province ? province.cities : [];
      const city = findByCode(cities, codes.city) || cities[0];
      const districts = city ? city.districts : [];
      const district = findByCode(districts, codes.district) || districts[0];
      return { province, city, district };
    }

    const asItems = (entries) => entries.map((entry) => ({ value: String(entry.code), label: entry.name }));

    function fillPlaceWheels() {
      if (!placeWheels) return;
      const place = resolvePlace(state.place);
      placeWheels.province.setItems(asItems(provinces), place.province && place.province.code);
      placeWheels.city.setItems(asItems(place.province ? place.province.cities : []), place.city && place.city.code);
      placeWheels.district.setItems(asItems(place.city ? place.city.districts : []), place.district && place.district.code);
    }

    function fillSelect(select, entries, code) {
      if (!select) return;
      select.textContent = '';
      for (const entry of entries) {
        const option = doc.createElement('option');
        option.value = String(entry.code);
        option.textContent = entry.name;
        select.appendChild(option);
      }
      select.value = String(code);
      select.disabled = entries.length === 0;
    }

    /**
     * Select a place (first entries for unknown codes) in the carrier lists and the wheels, then
     * let the editor know: a new district takes its table longitude; the same district keeps a
     * calibrated longitude and only refreshes the preview.
     */
    function choosePlace(codes) {
      const place = resolvePlace(codes);
      if (!place.district) return;
      const previous = field.district ? field.district.value : '';
      fillSelect(field.province, provinces, place.province.code);
      fillSelect(field.city, place.province.cities, place.city.code);
      fillSelect(field.district, place.city.districts, place.district.code);
      state.place = { province: String(place.province.code), city: String(place.city.code),
        district: String(place.district.code) };
      fillPlaceWheels();
      if (String(place.district.code) !== previous) raise(field.district, 'change');
      else raise(field.longitude, 'input');
    }

    function applyPlaceVisibility() {
      const lunar = state.mode === 'lunar';
      if (layout.solarRow) layout.solarRow.hidden = lunar;
      if (lunar) {
        if (layout.regionWrap) layout.regionWrap.hidden = true;
        if (field.solarTime && field.solarTime.checked) {
          field.solarTime.checked = false;
          raise(field.solarTime, 'change');
        }
        return;
      }
      const on = Boolean(field.solarTime && field.solarTime.checked);
      if (layout.regionWrap) layout.regionWrap.hidden = !on;
      if (on) choosePlace(state.place);
    }

    function repositionAll() {
      for (const wheel of Object.values(wheels)) wheel.reposition();
      if (placeWheels) for (const wheel of Object.values(placeWheels)) wheel.reposition();
    }

    /** sync(): re-read every carrier field into the wheels. */
    function sync() {
      syncing = true;
      try {
        readFields();
        fillDateWheels();
        fillTimeWheels();
        fillPlaceWheels();
        applyPlaceVisibility();
        hosts.dates.setAttribute('aria-label', state.mode === 'lunar' ? '农历出生年月日时分' : '公历出生年月日时分');
      } finally {
        syncing = false;
      }
      for (const delay of RESYNC_DELAYS_MS) setTimeout(repositionAll, delay);
    }

    // -- User choices --

    function pickDate(part, value) {
      if (syncing) return;
      if (state.mode === 'lunar') {
        const lunar = state.lunar;
        if (part === 'year') lunar.year = clamp(Number(value), MIN_YEAR, MAX_YEAR);
        else if (part === 'month') Object.assign(lunar, parseMonthValue(value));
        else lunar.day = Number(value);
        const { entry } = lunarEntry();
        Object.assign(lunar, { month: entry.month, isLeap: entry.isLeap, day: clamp(lunar.day, 1, entry.days) });
        // One at a time: each change lets the editor rebuild the lists the next value must be in.
        write(field.lunarYear, lunar.year);
        write(field.lunarMonth, monthValue(entry));
        write(field.lunarDay, lunar.day);
      } else {
        const solar = state.solar;
        if (part === 'year') solar.year = clamp(Number(value), MIN_YEAR, MAX_YEAR);
        else if (part === 'month') solar.month = clamp(Number(value), 1, 12);
        else solar.day = Number(value);
        solar.day = clamp(solar.day, 1, daysInSolarMonth(solar.year, solar.month));
        write(field.date, solarText(solar));
      }
      fillDateWheels();
    }

    function pickTime(part, value) {
      state.time[part] = Number(value);
      write(field.time, pad2(state.time.hour) + ':' + pad2(state.time.minute));
    }

    function pickPlace(part, code) {
      const codes = part === 'province' ? { province: code }
        : part === 'city' ? { province: state.place.province, city: code }
          : { province: state.place.province, city: state.place.city, district: code };
      choosePlace(codes);
    }

    // -- Page wiring --

    // A district without a table longitude can only be charted on true solar time once the
    // user types one, so the calibration block and its note stand beside the place wheels.
    if (layout.regionWrap) {
      for (const element of [byId('longitudeCalibration'), byId('regionCoordinateNote')]) {
        if (element && !layout.regionWrap.contains(element)) layout.regionWrap.appendChild(element);
      }
    }

    if (field.solarTime) {
      field.solarTime.addEventListener('change', () => {
        if (field.preview) field.preview.classList.remove(PENDING_CLASS);
        applyPlaceVisibility();
      });
    }

    // Listening on the document runs after the buttons' own handlers, so the editor has switched.
    doc.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target && target.closest('#solarCalendar, #lunarCalendar')) sync();
    });

    if (layout.cancel) {
      layout.cancel.addEventListener('click', () => {
        const close = byId('closeSheet');
        if (close) close.click();
        else if (layout.backdrop) layout.backdrop.hidden = true;
      });
    }

    // Whether the form is rendered, read from style alone where the browser can: a layout forced
    // here, as another sheet (the record book) opens, would cost that sheet's opening a full layout.
    const isShown = () => Boolean(layout.form && (typeof layout.form.checkVisibility === 'function'
      ? layout.form.checkVisibility() : layout.form.getClientRects().length));
    const withoutCompact = (classes) => String(classes || '').split(/\s+/).filter((c) => c && c !== COMPACT_CLASS).join(' ');
    // Our own compact-class toggle is the only change that must not count as a re-open.
    const isOwnToggle = (record) => record.attributeName === 'class' && record.target !== layout.form
      && withoutCompact(record.oldValue) === withoutCompact(record.target.getAttribute('class'));
    let shown = false;

    function watchSheet(records) {
      const visible = isShown();
      for (const element of [layout.sheet, layout.backdrop]) {
        if (element && element.classList.contains(COMPACT_CLASS) !== visible) element.classList.toggle(COMPACT_CLASS, visible);
      }
      // A close and re-open within one task leaves the sheet shown but still needs a fresh read.
      if (visible && (!shown || records.some((record) => !isOwnToggle(record)))) sync();
      shown = visible;
    }

    const observer = new MutationObserver(watchSheet);
    for (const element of [layout.backdrop, layout.sheet, layout.form]) {
      if (element) observer.observe(element, { attributes: true, attributeOldValue: true, attributeFilter: ['class', 'hidden', 'style'] });
    }

    sync();
    watchSheet([]);
    return sync;
  }

  let started = null;

  /** refresh(): re-read the carrier fields into the wheels (after the module has started). */
  function refresh() {
    if (started) started();
  }

  function boot() {
    if (!started && typeof document !== 'undefined') started = start(document);
  }

  if (typeof document !== 'undefined') {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot, { once: true });
    else boot();
  }

  root.ChartBirthWheel = Object.freeze({ refresh });
})(globalThis);
