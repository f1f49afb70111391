/*
 * teaching-chart-compare.js — screenshot compare (截图排盘比对): a chart picture that another program
 * drew on the left, this system's chart on the right, for a birth time the user sets or adjusts until
 * both agree; "应用并关闭" hands that moment to the board, which charts its case at it.
 * Publishes `ChartCompare` with `init`, `processImage`, `openTimeEditor` and `closeTimeEditor`.
 * Reads ChartAnalysisCore (tables, double hours, years) when it loads and, when used, ChartAnalysisCore,
 * ChartCalendar, ChartSolarTime, ChartRenderer and chartToast.
 * In Node it exports its pure rules (double hours, quick digits, hour steps, lunar days, fitting) for tests.
 *
 * No text-recognition engine is part of the system: a picture opens with recognition reported as
 * failed, and the birth is entered by hand. The dialog draws on a private view state and never
 * touches the board until "应用并关闭".
 * @example
 *   const compare = ChartCompare.init({ onApply: (birth) => loadBirth(birth) });
 *   compare.openWithFile(file);  // shows the picture and a chart for the birth typed beside it
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore', 'ChartCalendar', 'ChartSolarTime', 'ChartRenderer']),
    optionalGlobals: Object.freeze(['chartToast']),  // looked up when used; absent, or published by a later script
    creates: Object.freeze(['compareTitle', 'compareEditorTitle']),
  });

  // ---------------------------------------------------------------------------------------------
  // Constants
  // ---------------------------------------------------------------------------------------------

  const core = root.ChartAnalysisCore;
  const { BRANCHES, TYPES, MIN_YEAR, MAX_YEAR, pad2 } = core;
  const HOUR_LABELS = Object.freeze(BRANCHES.map((branch, index) => {
    const from = (index * 2 + 23) % 24;
    const to = (index * 2 + 1) % 24;
    return `${core.hourName(index)} (${pad2(from)}:00-${pad2(to)}:00)`;
  }));
  const DAY_DIGITS = Object.freeze(['一', '二', '三', '四', '五', '六', '七', '八', '九', '十']);

  const START_BIRTH = Object.freeze({ date: '1980-05-20', time: '20:20', gender: '男', name: '匿名', quickDigits: '198005202020' });
  const SOLAR_MIN = `${MIN_YEAR}-01-01`;
  const SOLAR_MAX = `${MAX_YEAR}-12-31`;
  // The quick-digit fields take 8, 10 or 12 digits (separators dropped) of a day the calendar has.
  const BIRTH_DIGITS = Object.freeze({ lengths: Object.freeze([8, 10, 12]), realDay: true });
  const ZOOM = Object.freeze({ min: 0.5, max: 3.5, step: 0.25, wheel: 0.15 });
  const LOAD_TIMEOUT_MS = 10000;
  const PHONE_WIDTH = 600;
  // Self-transformation arrows stand about 25 px outside the palace ring; the stage keeps room for
  // them at its sides.
  const ARROW_ROOM = 24;

  const TEXT = Object.freeze({
    title: '截图排盘比对',
    parsing: '正在解析图片…',
    tagBusy: 'OCR 识别中…',
    maskTitle: '正在智能识别截图排盘…',
    maskLine: '定位中宫命盘文字，提取出生公历/农历与时辰…',
    maskTitle2: '正在识别中宫时间与农历数据…',
    maskLine2: '高精度匹配中宫干支与数字…',
    timeout: '图片读取超时，请重新选择图片',
    undecodable: '无法读取图片，请更换有效的图片文件',
    failed: '图片识别失败',
    clickToEnter: '（点击可直接输入时间）',
    tagFailed: '支持右侧手动微调或【修改时间】',
    noBirth: '请选择出生日期',
    noBirthLine: '或手动修改出生时间',
    badDigits: '请输入正确的出生年月日时。',
    notImage: '这不是图片文件，请粘贴或拖入排盘截图',
    lunarPending: '农历计算中…',
    footer: '核对命盘无误后，点击「应用并关闭」即可同步至此页排盘。',
  });
  const ANONYMOUS = '匿名';
  const SOLAR_DATE_RE = /^\d{4}-\d{2}-\d{2}$/;

  // ---------------------------------------------------------------------------------------------
  // Rules (pure; calendar services are passed in)
  // ---------------------------------------------------------------------------------------------

  /** hourIndexOf(time "HH:MM"): 0–11 — the engine's double hour of the time's hour. */
  function hourIndexOf(time) {
    return core.hourIndex(Number(String(time).slice(0, 2)));
  }

  /** branchOf(time): the branch character of the time's double hour. */
  function branchOf(time) {
    return BRANCHES[hourIndexOf(time)];
  }

  /** doubleHourTime(index 0–11, time): the double hour's even hour with the time's minutes (子 → 00). */
  function doubleHourTime(index, time) {
    return `${pad2(index * 2)}:${String(time || '00:00').slice(3, 5) || '00'}`;
  }

  /** representativeTime(index 0–11): the time the double-hour list sets, its even hour on the hour. */
  function representativeTime(index) {
    return `${pad2(index * 2)}:00`;
  }

  /** clockText(date, time): "1980.05.20 20:20". */
  function clockText(date, time) {
    return `${date.replace(/-/g, '.')} ${time}`;
  }

  /**
   * parseBirthDigits(text, services {calendar}): {date, time, quickDigits} | null
   * 8, 10 or 12 digits (other characters dropped) that the engine's parser accepts and that name a
   * real calendar day.
   */
  function parseBirthDigits(text, services) {
    const parsed = services.calendar.parseQuickDigits(text, BIRTH_DIGITS);
    if (!parsed) return null;
    return { date: parsed.date, time: parsed.time, quickDigits: services.calendar.quickDigits(parsed.date, parsed.time) };
  }

  /** stepBirth({date, time}, hours, services {solarTime, calendar}): the standard birth moved by hours, or null. */
  function stepBirth(birth, hours, services) {
    try {
      const shifted = services.solarTime.shiftStandardBirth(
        { date: birth.date, time: birth.time, calendar: 'solar', timeBasis: 'standard' }, hours);
      const time = shifted.time.slice(0, 5);
      return { date: shifted.date, time, quickDigits: services.calendar.quickDigits(shifted.date, time) };
    } catch (error) {
      return null;
    }
  }

  /** clampZoom(value): the zoom kept within 0.5–3.5, on hundredths so steps do not drift. */
  function clampZoom(value) {
    return Math.min(ZOOM.max, Math.max(ZOOM.min, Math.round(value * 100) / 100));
  }

  /** lunarDayLabel(day 1–30): 初一 … 初十, 十一 … 十九, 二十, 廿一 … 廿九, 三十. */
  function lunarDayLabel(day) {
    if (day <= 10) return `初${DAY_DIGITS[day - 1]}`;
    if (day < 20) return `十${DAY_DIGITS[day - 11]}`;
    if (day === 20) return '二十';
    if (day < 30) return `廿${DAY_DIGITS[day - 21]}`;
    return '三十';
  }

  /** monthValue({month, isLeap}): the lunar month list's value, "5" or "5-leap". */
  function monthValue(entry) {
    return `${entry.month}${entry.isLeap ? '-leap' : ''}`;
  }

  /**
   * keepLunar(choice {year, month, isLeap, day}, months [{month, isLeap, days}]): {month, isLeap, day}
   * The chosen month when the year has it (else the year's first month), the day cut to its length.
   */
  function keepLunar(choice, months) {
    const month = months.find((entry) => entry.month === choice.month && entry.isLeap === choice.isLeap)
      || months.find((entry) => entry.month === choice.month && !entry.isLeap) || months[0];
    return { month: month.month, isLeap: month.isLeap, day: Math.min(Math.max(1, choice.day), month.days) };
  }

  /** stageWidthFor({availableWidth, availableHeight, allStars}): px, or null when there is no room. */
  function stageWidthFor({ availableWidth, availableHeight, allStars }) {
    if (!(availableWidth > 0) || !(availableHeight > 0)) return null;
    const ratio = allStars ? 0.96 : 0.935;
    const fitted = Math.floor(Math.min(availableWidth, availableHeight / ratio));
    return Math.max(fitted, Math.min(440, availableWidth));
  }

  /** shrinkWidthFor({availableHeight, width, height}): a narrower width when the drawn board is too tall, else null. */
  function shrinkWidthFor({ availableHeight, width, height }) {
    if (!(availableHeight > 260) || !(height > availableHeight + 2)) return null;
    const next = Math.max(420, Math.floor(width * availableHeight / height));
    return Math.abs(next - width) > 2 ? next : null;
  }

  /** isImageFile(file): whether a file's type begins with image/. */
  function isImageFile(file) {
    return !!file && /^image\//.test(String(file.type || ''));
  }

  /**
   * pasteOutcome(items [{type, kind, getAsFile()}]): {kind: 'image', file} | {kind: 'notImage'} | null
   * A paste holding an image is taken over with the first image item that yields a file (null when
   * none does); one holding only other files is refused; anything else passes (null).
   */
  function pasteOutcome(items) {
    const images = items.filter((item) => String(item.type).includes('image'));
    if (images.length) return { kind: 'image', file: images.map((item) => item.getAsFile()).find(Boolean) || null };
    return items.some((item) => item.kind === 'file') ? { kind: 'notImage' } : null;
  }

  // ---------------------------------------------------------------------------------------------
  // State
  // ---------------------------------------------------------------------------------------------

  /**
   * freshCompare(): the dialog's state at page start.
   * shown, tab ('chart' | 'picture', the side a narrow screen shows), request (the current picture's
   * number: results of older ones are void), birth {date, time, gender, name, quickDigits}, chosen,
   * allStars, badge {text, kind}, tag, mask ({title, line} while a picture is read, else null),
   * picture {url, broken, zoom, x, y, drag} and editor (the time editor's record while it is open).
   */
  function freshCompare() {
    return {
      shown: false, tab: 'chart', request: 0,
      birth: { ...START_BIRTH },
      chosen: false, allStars: true,
      badge: { text: TEXT.noBirth + TEXT.clickToEnter, kind: 'neutral' }, tag: '', mask: null,
      picture: { url: '', broken: false, zoom: 1, x: 0, y: 0, drag: null },
      editor: null,
    };
  }

  /**
   * editorFor(birth): the time editor's record on a birth, before its fields are filled.
   * tab ('solar' | 'lunar'), the edited date, time, gender and quickDigits, lunar (the lunar date the
   * lunar fields stand for, null until one converts), months (the lunar year's month list),
   * lunarPending (the last lunar choice gave no birth: the preview says so) and fields, the text each
   * field holds (quick, solarDate, solarTime, lunarYear, lunarMonth, lunarDay, lunarTime, name).
   */
  function editorFor(birth) {
    return {
      tab: 'solar', date: birth.date, time: birth.time, gender: birth.gender, quickDigits: birth.quickDigits,
      lunar: null, months: [], lunarPending: false,
      fields: { quick: '', solarDate: '', solarTime: '', lunarYear: '', lunarMonth: '', lunarDay: '', lunarTime: '',
        name: birth.name === ANONYMOUS ? '' : birth.name },
    };
  }

  // ---------------------------------------------------------------------------------------------
  // Transitions: (state, input, services?) → the next state, a new record; the same record when the
  // input is ignored (a stale result, a refused entry, a control that is off). Services as for the rules.
  // ---------------------------------------------------------------------------------------------

  const withBirth = (state, change) => ({ ...state, birth: { ...state.birth, ...change } });
  const withPicture = (state, change) => ({ ...state, picture: { ...state.picture, ...change } });
  const isStale = (state, request) => request !== state.request;

  function editing(state, change) {
    return state.editor ? { ...state, editor: change(state.editor) } : state;
  }

  /** openPicture(state, url): a new picture, being read: shown, no birth chosen, name 匿名, zoom 1, no pan. */
  function openPicture(state, url) {
    return {
      ...withPicture(withBirth(state, { name: ANONYMOUS }), { url, broken: false, zoom: 1, x: 0, y: 0 }),
      shown: true, request: state.request + 1, chosen: false,
      badge: { text: TEXT.parsing, kind: 'busy' }, tag: TEXT.tagBusy, mask: { title: TEXT.maskTitle, line: TEXT.maskLine },
    };
  }

  /** pictureRead(state, request): the picture decoded; recognition starts (the mask's second text). */
  function pictureRead(state, request) {
    if (isStale(state, request)) return state;
    return { ...state, mask: { title: TEXT.maskTitle2, line: TEXT.maskLine2 } };
  }

  /** recognitionFailed(state, request, message?): the failure badge and tag; the birth is entered by hand. */
  function recognitionFailed(state, request, message) {
    if (isStale(state, request)) return state;
    return { ...state, badge: { text: `${message || TEXT.failed}${TEXT.clickToEnter}`, kind: 'failed' }, tag: TEXT.tagFailed };
  }

  /** pictureUnreadable(state, request, message): the picture hidden and its failure told. */
  function pictureUnreadable(state, request, message) {
    const failed = recognitionFailed(state, request, message);
    return failed === state ? state : withPicture(failed, { broken: true });
  }

  /** requestSettled(state, request): the current picture's work is over: the mask goes. */
  function requestSettled(state, request) {
    return isStale(state, request) ? state : { ...state, mask: null };
  }

  /** showDialog(state): the dialog shown on the birth it holds. */
  function showDialog(state) {
    return state.shown ? state : { ...state, shown: true };
  }

  /** closeDialog(state): hidden without the mask and the editor; results still on their way become void. */
  function closeDialog(state) {
    return { ...state, shown: false, request: state.request + 1, mask: null, editor: null };
  }

  /** applyAndClose(state): closed, when a birth is chosen (the board then gets `appliedBirth`). */
  function applyAndClose(state) {
    return state.chosen ? closeDialog(state) : state;
  }

  /** pressEscape(state): the editor closes when it is open, else the dialog. */
  function pressEscape(state) {
    return state.editor ? closeEditor(state) : closeDialog(state);
  }

  /** chooseTab(state, name): the side a narrow screen shows; anything but 'picture' is the chart. */
  function chooseTab(state, name) {
    return { ...state, tab: name === 'picture' ? 'picture' : 'chart' };
  }

  /** zoomPicture(state, delta): the zoom moved by delta within 0.5–3.5. */
  function zoomPicture(state, delta) {
    return withPicture(state, { zoom: clampZoom(state.picture.zoom + delta) });
  }

  /** resetPicture(state): zoom 1, no pan. */
  function resetPicture(state) {
    return withPicture(state, { zoom: 1, x: 0, y: 0 });
  }

  /** startPan(state, pointer {pointerId, clientX, clientY, isPrimary, pointerType, button}): a drag by the primary pointer (mouse: main button). */
  function startPan(state, pointer) {
    if (!pointer.isPrimary || (pointer.pointerType === 'mouse' && pointer.button !== 0)) return state;
    const { x, y } = state.picture;
    return withPicture(state, { drag: { id: pointer.pointerId, x: pointer.clientX - x, y: pointer.clientY - y } });
  }

  /** movePan(state, pointer): the pan follows the dragging pointer. */
  function movePan(state, pointer) {
    const { drag } = state.picture;
    if (!drag || pointer.pointerId !== drag.id) return state;
    return withPicture(state, { x: pointer.clientX - drag.x, y: pointer.clientY - drag.y });
  }

  /** endPan(state, pointer): the dragging pointer let go. */
  function endPan(state, pointer) {
    const { drag } = state.picture;
    return drag && pointer.pointerId === drag.id ? withPicture(state, { drag: null }) : state;
  }

  /** chooseDigits(state, text, services): digits typed in the control bar choose the birth they name. */
  function chooseDigits(state, text, services) {
    const parsed = parseBirthDigits(text, services);
    if (!parsed) return state;
    return { ...withBirth(state, parsed), chosen: true,
      badge: { text: `已修改：${parsed.quickDigits}`, kind: 'success' }, tag: `手动设定: ${parsed.date} ${parsed.time}` };
  }

  /**
   * typeDigits(state, text, services): a keystroke in the control bar's digits: twelve of them name a
   * whole time and choose it at once; fewer wait for Enter (chooseDigits).
   */
  function typeDigits(state, text, services) {
    return String(text).replace(/\D/g, '').length === 12 ? chooseDigits(state, text, services) : state;
  }

  // A birth changed by hand, by the editor, a step or the double-hour list: the badge and tag name it.
  function setByHand(state, change) {
    const next = withBirth(state, change);
    const { birth } = next;
    const branch = branchOf(birth.time);
    return { ...next, badge: { text: `已修改：${birth.quickDigits} (${branch}时)`, kind: 'success' },
      tag: `手动设定: ${birth.date} ${birth.time} (${branch}时)` };
  }

  /** pickHour(state, value "0"–"11" | "", services): the double-hour list sets its representative time; the badge follows. */
  function pickHour(state, value, services) {
    if (value === '' || !state.chosen) return state;
    const time = representativeTime(Number(value));
    return setByHand(state, { time, quickDigits: services.calendar.quickDigits(state.birth.date, time) });
  }

  /** stepHours(state, hours, services): the chosen standard birth moved by hours (±2); the badge follows. */
  function stepHours(state, hours, services) {
    if (!state.chosen) return state;
    const moved = stepBirth(state.birth, hours, services);
    return moved ? setByHand(state, moved) : state;
  }

  /** toggleStars(state): all stars or the core stars. */
  function toggleStars(state) {
    return { ...state, allStars: !state.allStars };
  }

  /** chooseGender(state, gender): the dialog's gender. */
  function chooseGender(state, gender) {
    return withBirth(state, { gender });
  }

  /** lunarFieldsOf(date, services): {lunar, months} of a solar date, or null when the calendar cannot say. */
  function lunarFieldsOf(date, services) {
    try {
      const { year, month, isLeap, day } = services.calendar.toLunar(date);
      return { lunar: { year, month, isLeap, day }, months: services.calendar.monthsInYear(year) };
    } catch (error) {
      return null;
    }
  }

  /**
   * refill(editor, {lunar, quick}, services): the editor with its fields showing its birth, as after
   * a change of one field: the lunar fields from the date unless lunar is false (then only the lunar
   * time), the digits unless quick is false.
   */
  function refill(editor, options, services) {
    const fields = { ...editor.fields, solarDate: editor.date, solarTime: editor.time };
    if (options.quick !== false) fields.quick = editor.quickDigits;
    const shown = options.lunar === false ? null : lunarFieldsOf(editor.date, services);
    if (shown) {
      const { lunar } = shown;
      Object.assign(fields, { lunarYear: String(lunar.year), lunarMonth: monthValue(lunar), lunarDay: String(lunar.day) });
    }
    if (shown || options.lunar === false) fields.lunarTime = editor.time;
    return { ...editor, ...(shown || {}), lunarPending: false, fields };
  }

  /** openEditor(state, services): the time editor on the dialog's birth, solar tab first; only while shown. */
  function openEditor(state, services) {
    return state.shown ? { ...state, editor: refill(editorFor(state.birth), {}, services) } : state;
  }

  /** closeEditor(state): the editor closed without changes. */
  function closeEditor(state) {
    return state.editor ? { ...state, editor: null } : state;
  }

  /** typeEditorDigits(state, text, services): each keystroke; digits the parser takes set the birth (the lunar fields stay). */
  function typeEditorDigits(state, text, services) {
    return editing(state, (editor) => {
      const typed = { ...editor, fields: { ...editor.fields, quick: text } };
      const parsed = parseBirthDigits(text, services);
      return parsed ? refill({ ...typed, ...parsed }, { lunar: false, quick: false }, services) : typed;
    });
  }

  /** chooseEditorTab(state, tab, services): the solar or lunar fields, every field refilled. */
  function chooseEditorTab(state, tab, services) {
    return editing(state, (editor) => refill({ ...editor, tab }, {}, services));
  }

  /** changeSolarFields(state, {date, time}, services): a whole date in 1900–2100 with the time (12:00 when empty) sets the birth. */
  function changeSolarFields(state, { date, time }, services) {
    return editing(state, (editor) => {
      const typed = { ...editor, fields: { ...editor.fields, solarDate: date, solarTime: time } };
      if (!SOLAR_DATE_RE.test(date) || date < SOLAR_MIN || date > SOLAR_MAX) return typed;
      const parsed = parseBirthDigits(services.calendar.quickDigits(date, time || '12:00'), services);
      return parsed ? refill({ ...typed, ...parsed }, {}, services) : typed;
    });
  }

  const LUNAR_FIELDS = Object.freeze({ year: 'lunarYear', month: 'lunarMonth', day: 'lunarDay' });

  // The lunar date a change of one lunar field asks for, or null for a year outside 1900–2100.
  function lunarChoice(lunar, field, text) {
    if (field === 'year') {
      const year = Number(text);
      return Number.isInteger(year) && year >= MIN_YEAR && year <= MAX_YEAR ? { ...lunar, year } : null;
    }
    if (field === 'month') {
      const [month, leap] = text.split('-');
      return { ...lunar, month: Number(month), isLeap: leap === 'leap' };
    }
    return { ...lunar, day: Number(text) };
  }

  /**
   * changeLunarField(state, field 'year'|'month'|'day', text, services): the lunar date with that
   * field changed, its month kept when the year has it and its day cut to the month, sets the date
   * with the lunar time (12:00 when empty); the lunar fields stay. A choice that does not convert
   * leaves the birth and says so in the preview.
   */
  function changeLunarField(state, field, text, services) {
    return editing(state, (editor) => {
      const typed = { ...editor, fields: { ...editor.fields, [LUNAR_FIELDS[field]]: text } };
      const asked = editor.lunar && lunarChoice(editor.lunar, field, text);
      if (!asked) return typed;
      let choice;
      let months;
      let date;
      try {
        months = services.calendar.monthsInYear(asked.year);
        choice = { ...asked, ...keepLunar(asked, months) };
        date = services.calendar.toSolar(choice);
      } catch (error) {
        return { ...typed, lunarPending: true };
      }
      const listed = { ...typed, lunar: choice, months,
        fields: { ...typed.fields, lunarMonth: monthValue(choice), lunarDay: String(choice.day) } };
      const parsed = parseBirthDigits(services.calendar.quickDigits(date, typed.fields.lunarTime || '12:00'), services);
      return parsed ? refill({ ...listed, ...parsed }, { lunar: false }, services) : { ...listed, lunarPending: true };
    });
  }

  /** changeLunarTime(state, text, services): the time (12:00 when empty) and its digits, on the same date. */
  function changeLunarTime(state, text, services) {
    return editing(state, (editor) => {
      const time = text || '12:00';
      return refill({ ...editor, time, quickDigits: services.calendar.quickDigits(editor.date, time) }, { lunar: false }, services);
    });
  }

  /** pickEditorHour(state, index 0–11, services): the double hour's even hour, the minutes kept. */
  function pickEditorHour(state, index, services) {
    return editing(state, (editor) => {
      const time = doubleHourTime(index, editor.time);
      return refill({ ...editor, time, quickDigits: services.calendar.quickDigits(editor.date, time) }, {}, services);
    });
  }

  /** chooseEditorGender(state, gender, services): the editor's gender. */
  function chooseEditorGender(state, gender, services) {
    return editing(state, (editor) => refill({ ...editor, gender }, { lunar: false }, services));
  }

  /** typeEditorName(state, text): the name field's text. */
  function typeEditorName(state, text) {
    return editing(state, (editor) => ({ ...editor, fields: { ...editor.fields, name: text } }));
  }

  /**
   * confirmEditor(state, services): the birth the digit field names, with the editor's gender and name
   * (trimmed, 匿名 when empty), chosen; the editor closes. The same record when the digits are refused.
   */
  function confirmEditor(state, services) {
    const { editor } = state;
    const parsed = editor && parseBirthDigits(editor.fields.quick, services);
    if (!parsed) return state;
    return { ...setByHand(state, { ...parsed, gender: editor.gender, name: editor.fields.name.trim() || ANONYMOUS }),
      chosen: true, editor: null };
  }

  // ---------------------------------------------------------------------------------------------
  // Paint rules (pure)
  // ---------------------------------------------------------------------------------------------

  /** appliedBirth(birth): what "应用并关闭" hands the board: the moment the dialog charted, a standard clock. */
  function appliedBirth(birth) {
    return { date: birth.date, time: birth.time, gender: birth.gender, name: birth.name,
      quickDigits: birth.quickDigits, timeBasis: 'standard' };
  }

  /** pictureTransform(picture): the picture translated by the pan, then scaled by the zoom. */
  function pictureTransform(picture) {
    return `translate(${picture.x}px, ${picture.y}px) scale(${picture.zoom})`;
  }

  /** clockView(state): {chosen, main, sub, quick, hour}, the clock and the control bar's fields. */
  function clockView(state) {
    const { birth } = state;
    if (!state.chosen) return { chosen: false, main: TEXT.noBirth, sub: TEXT.noBirthLine, quick: '', hour: '' };
    return { chosen: true, main: clockText(birth.date, birth.time), sub: `${branchOf(birth.time)}时 ✎`,
      quick: birth.quickDigits, hour: String(hourIndexOf(birth.time)) };
  }

  /** lunarDayCount(months, lunar): the days the lunar day list offers, 30 when the month is not listed. */
  function lunarDayCount(months, lunar) {
    const month = lunar && months.find((entry) => entry.month === lunar.month && entry.isLeap === lunar.isLeap);
    return month ? month.days : 30;
  }

  /** previewLines(editor, model | null): the preview's two lines; without a model the bureau and the lunar line wait. */
  function previewLines(editor, model) {
    const branch = branchOf(editor.time);
    if (!model) return { main: `公历 ${editor.date} ${editor.time}（${branch}时）`, sub: TEXT.lunarPending };
    const info = model.basicInfo;
    return {
      main: `公历 ${editor.date} ${editor.time}（${branch}时 · ${info.fiveElementsBureau}）`,
      sub: editor.lunarPending ? TEXT.lunarPending : `农历 ${info.lunarDate} · 干支：${info.chineseDate}（${editor.gender}）`,
    };
  }

  /** viewStateFor(model, allStars, theme): the renderer's private view, the reference point at the first decade's palace. */
  function viewStateFor(model, allStars, theme) {
    const first = model.decades && model.decades[0];
    return {
      model, decadeIndex: null, year: null, monthId: null, monthItem: null,
      birthTypes: TYPES.slice(), selfTypes: TYPES.slice(), flyingTypes: TYPES.slice(), combineTypes: [],
      periodMutagens: false, decadeTypes: TYPES.slice(), yearTypes: TYPES.slice(), flyingLines: false,
      flyingSource: null, selected: [], allStars, theme,
      taiji: { active: false, entity: first ? first.bigLife : 0, roleIndex: 0 }, heluo: [], taijiPicking: false,
    };
  }

  // ---------------------------------------------------------------------------------------------
  // Markup (built once, on first use)
  // ---------------------------------------------------------------------------------------------

  function elementMaker(doc) {
    const h = (tag, props = {}, children = []) => {
      const node = doc.createElement(tag);
      for (const [name, value] of Object.entries(props)) {
        if (name === 'text') node.textContent = value;
        else if (name === 'class') node.className = value;
        else if (name.startsWith('data-') || name.startsWith('aria-') || name === 'role' || name === 'title') node.setAttribute(name, value);
        else node[name] = value;
      }
      for (const child of [].concat(children)) if (child) node.append(child);
      return node;
    };
    h.button = (className, text, props = {}) => h('button', { type: 'button', class: className, text, ...props });
    h.svg = (tag) => doc.createElementNS('http://www.w3.org/2000/svg', tag);
    return h;
  }

  /** buildDialog(h): the dialog's elements by name, its time editor's under `editor`. */
  function buildDialog(h) {
    const u = {};
    u.close = h.button('compare-close', '×', { title: '关闭弹窗 (Esc)', 'aria-label': '关闭' });
    u.tabs = h('div', { class: 'compare-tabs', role: 'tablist' }, [
      h.button('compare-tab', '核对命盘', { 'data-compare-tab': 'chart', role: 'tab' }),
      h.button('compare-tab', '原图对照', { 'data-compare-tab': 'picture', role: 'tab' }),
    ]);

    u.zoomOut = h.button('compare-tool', '-', { 'aria-label': '缩小图片' });
    u.zoomReset = h.button('compare-tool', '100%', { 'aria-label': '还原图片大小' });
    u.zoomIn = h.button('compare-tool', '+', { 'aria-label': '放大图片' });
    u.replace = h.button('compare-tool compare-replace', '更换图片');
    u.file = h('input', { type: 'file', accept: 'image/*', hidden: true, class: 'compare-file' });
    u.img = h('img', { class: 'compare-picture-img', alt: '粘贴的截图', draggable: false });
    u.view = h('div', { class: 'compare-picture-view' }, [u.img]);
    u.tag = h('p', { class: 'compare-tag' });
    u.picturePanel = h('section', { class: 'compare-panel compare-picture-panel' }, [
      h('div', { class: 'compare-panel-head' }, [
        h('h3', { class: 'compare-panel-title', text: '粘贴的截图 (原盘)' }),
        h('div', { class: 'compare-tools' }, [u.zoomOut, u.zoomReset, u.zoomIn, u.replace, u.file]),
      ]),
      u.view, u.tag, h('p', { class: 'compare-hint', text: '支持滚轮缩放与拖拽平移' }),
    ]);

    u.previous = h.button('compare-step', '上一时辰');
    u.next = h.button('compare-step', '下一时辰');
    u.clockMain = h('span', { class: 'compare-clock-main' });
    u.clockSub = h('span', { class: 'compare-clock-sub' });
    u.clock = h('button', { type: 'button', class: 'compare-clock', title: '修改出生时间' }, [u.clockMain, u.clockSub]);
    u.badge = h.button('compare-badge', '');
    u.edit = h.button('compare-chip', '📅 修改时间');
    u.stars = h.button('compare-chip', '全部星曜', { 'aria-pressed': 'true' });
    u.male = h.button('compare-chip compare-gender', '男', { 'data-gender': '男' });
    u.female = h.button('compare-chip compare-gender', '女', { 'data-gender': '女' });
    u.quick = h('input', { type: 'text', class: 'compare-quick', maxLength: 12, placeholder: '198005202020', inputMode: 'numeric',
      autocomplete: 'off', 'aria-label': '快捷数字' });
    u.hours = h('select', { class: 'compare-hours', 'aria-label': '时辰' },
      [h('option', { value: '', text: '时辰' })].concat(HOUR_LABELS.map((label, index) => h('option', { value: String(index), text: label }))));

    u.stage = h('section', { class: 'chart-stage compare-stage', id: 'compareChartStage', 'aria-label': '比对命盘' });
    u.grid = h('div', { class: 'palace-grid', id: 'comparePalaceGrid' });
    u.layer = h.svg('svg');
    u.layer.setAttribute('class', 'relation-layer');
    u.layer.id = 'compareRelationLayer';
    u.layer.setAttribute('aria-hidden', 'true');
    u.stage.append(u.grid, u.layer);
    u.placeholder = h('div', { class: 'compare-placeholder', 'aria-hidden': 'true' });
    u.maskTitle = h('div', { class: 'compare-mask-title' });
    u.maskLine = h('div', { class: 'compare-mask-line' });
    u.mask = h('div', { class: 'compare-mask', hidden: true, role: 'status' },
      [h('div', { class: 'compare-spinner', 'aria-hidden': 'true' }), u.maskTitle, u.maskLine]);
    u.wrap = h('div', { class: 'compare-chart-wrap' }, [u.stage, u.placeholder]);
    u.chartPanel = h('section', { class: 'compare-panel compare-chart-panel' }, [
      h('div', { class: 'compare-controls' }, [
        h('div', { class: 'compare-clock-row' }, [u.previous, u.clock, u.next]),
        u.badge,
        h('div', { class: 'compare-control-row' }, [u.edit, u.stars, h('span', { class: 'compare-genders' }, [u.male, u.female]), u.quick, u.hours]),
      ]),
      h('div', { class: 'compare-chart-area' }, [u.wrap, u.mask]),
    ]);

    u.cancel = h.button('ghost-button compare-cancel', '取消');
    u.apply = h.button('primary-button compare-apply', '应用并关闭');
    u.dialog = h('div', { class: 'compare-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'compareTitle', tabIndex: -1 }, [
      h('header', { class: 'compare-head' }, [h('h2', { class: 'compare-title', id: 'compareTitle', text: TEXT.title }), u.close]),
      u.tabs,
      h('div', { class: 'compare-body' }, [u.picturePanel, u.chartPanel]),
      h('footer', { class: 'compare-foot' }, [h('p', { class: 'compare-foot-line', text: TEXT.footer }),
        h('div', { class: 'compare-foot-actions' }, [u.cancel, u.apply])]),
    ]);
    u.editor = buildEditor(h);
    u.backdrop = h('div', { class: 'compare-backdrop', id: 'compareModal', hidden: true }, [u.dialog, u.editor.backdrop]);
    return u;
  }

  function buildEditor(h) {
    const e = {};
    e.close = h.button('compare-close', '×', { 'aria-label': '关闭' });
    e.quick = h('input', { type: 'text', class: 'cte-quick', maxLength: 12, inputMode: 'numeric', autocomplete: 'off', placeholder: '198005202020' });
    e.solarTab = h.button('cte-tab', '公历', { 'data-cte-tab': 'solar' });
    e.lunarTab = h.button('cte-tab', '农历', { 'data-cte-tab': 'lunar' });
    e.solarDate = h('input', { type: 'date', class: 'cte-solar-date', min: SOLAR_MIN, max: SOLAR_MAX, 'aria-label': '公历日期' });
    e.solarTime = h('input', { type: 'time', class: 'cte-solar-time', 'aria-label': '出生时间' });
    e.lunarYear = h('input', { type: 'number', class: 'cte-lunar-year', min: MIN_YEAR, max: MAX_YEAR, 'aria-label': '农历年' });
    e.lunarMonth = h('select', { class: 'cte-lunar-month', 'aria-label': '农历月' });
    e.lunarDay = h('select', { class: 'cte-lunar-day', 'aria-label': '农历日' });
    e.lunarTime = h('input', { type: 'time', class: 'cte-lunar-time', 'aria-label': '出生时间' });
    e.solarFields = h('div', { class: 'cte-fields cte-solar' }, [e.solarDate, e.solarTime]);
    e.lunarFields = h('div', { class: 'cte-fields cte-lunar' }, [
      h('label', { class: 'cte-year' }, [e.lunarYear, h('span', { text: '年' })]), e.lunarMonth, e.lunarDay, e.lunarTime]);
    e.hours = h('div', { class: 'cte-hours' }, BRANCHES.map((branch, index) =>
      h.button('cte-hour', `${branch}时`, { title: HOUR_LABELS[index], 'data-hour': String(index), 'aria-pressed': 'false' })));
    e.male = h.button('cte-gender', '男', { 'data-gender': '男' });
    e.female = h.button('cte-gender', '女', { 'data-gender': '女' });
    e.name = h('input', { type: 'text', class: 'cte-name', maxLength: 20, placeholder: '匿名', autocomplete: 'off' });
    e.preview1 = h('div', { class: 'cte-preview-main' });
    e.preview2 = h('div', { class: 'cte-preview-sub' });
    e.cancel = h.button('ghost-button cte-cancel', '取消');
    e.ok = h.button('primary-button cte-ok', '确定并重新排盘');
    const row = (label, control) => h('div', { class: 'cte-row' }, [h('span', { class: 'cte-label', text: label }), control]);
    e.panel = h('div', { class: 'compare-editor', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'compareEditorTitle' }, [
      h('header', { class: 'cte-head' }, [
        h('div', {}, [h('h3', { id: 'compareEditorTitle', class: 'cte-title', text: '修改出生时间' }),
          h('p', { class: 'cte-subtitle', text: '支持公历、农历与快捷数字，修改后实时重排' })]),
        e.close,
      ]),
      row('快捷数字输入', h('div', { class: 'cte-quick-box' }, [e.quick,
        h('p', { class: 'cte-hint', text: '支持 8 位（年月日）、10 位（年月日时）或 12 位（年月日时分）' })])),
      h('div', { class: 'cte-tabs', role: 'group', 'aria-label': '历法' }, [e.solarTab, e.lunarTab]),
      e.solarFields, e.lunarFields,
      row('时辰', e.hours),
      row('性别', h('div', { class: 'cte-genders' }, [e.male, e.female])),
      row('姓名/称呼', e.name),
      h('div', { class: 'cte-preview' }, [e.preview1, e.preview2]),
      h('div', { class: 'cte-actions' }, [e.cancel, e.ok]),
    ]);
    e.backdrop = h('div', { class: 'compare-editor-backdrop', hidden: true }, [e.panel]);
    return e;
  }

  // ---------------------------------------------------------------------------------------------
  // Dialog shell: listens, runs the transitions on its one state and paints it
  // ---------------------------------------------------------------------------------------------

  // Writers that touch the page only where it shows something else.
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function setValue(node, text) {
    if (node.value !== text) node.value = text;
  }

  function setAttr(node, name, value) {
    if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  }

  const EDITOR_FIELDS = Object.freeze(['quick', 'solarDate', 'solarTime', 'lunarYear', 'lunarMonth', 'lunarDay', 'lunarTime', 'name']);

  let controller = null;

  /** create(doc, onApply): the dialog's controller; its markup is built on first use. */
  function create(doc, onApply) {
    const h = elementMaker(doc);
    let state = freshCompare();
    let ui = null;
    // What the chart side last drew; a redraw for the same birth reuses the model, as it does the
    // model the editor's preview last built for the birth it confirms.
    let renderer = null;
    let model = null;
    let previewModel = null;
    let view = null;
    let fitFrame = 0;
    // What the editor's lists and preview last showed, so a repaint rebuilds them only when they change.
    const painted = { months: null, days: 0, preview: '' };

    function services() {
      return { calendar: root.ChartCalendar, solarTime: root.ChartSolarTime };
    }

    function modelFor(digits, gender) {
      const built = [model, previewModel].find((held) => held && held.quickDigits === digits && held.basicInfo.gender === gender);
      return built || root.ChartAnalysisCore.getChartAnalysisModel(digits, gender);
    }

    function modelOrNull(digits, gender) {
      try {
        return modelFor(digits, gender);
      } catch (error) {
        return null;
      }
    }

    /** act(transition, ...inputs): the transition's next state taken and painted; false when it ignored the input. */
    function act(transition, ...inputs) {
      const next = transition(state, ...inputs);
      if (next === state) return false;
      const before = state;
      state = next;
      if (ui) {
        paintDialog(before);
        paintEditor(before);
      }
      return true;
    }

    function actAndRedraw(transition, ...inputs) {
      if (act(transition, ...inputs)) redraw();
    }

    function build() {
      if (ui) return;
      ui = buildDialog(h);
      doc.body.append(ui.backdrop);
      wireDialog();
      wireEditor();
    }

    function wireDialog() {
      ui.close.addEventListener('click', hideModal);
      ui.cancel.addEventListener('click', hideModal);
      ui.apply.addEventListener('click', apply);
      ui.tabs.addEventListener('click', (event) => {
        const tab = event.target.closest('[data-compare-tab]');
        if (tab) showTab(tab.dataset.compareTab);
      });
      ui.zoomOut.addEventListener('click', () => act(zoomPicture, -ZOOM.step));
      ui.zoomIn.addEventListener('click', () => act(zoomPicture, ZOOM.step));
      ui.zoomReset.addEventListener('click', () => act(resetPicture));
      ui.replace.addEventListener('click', () => ui.file.click());
      ui.file.addEventListener('change', () => {
        const file = ui.file.files && ui.file.files[0];
        ui.file.value = '';
        if (file) openWithFile(file);
      });
      ui.view.addEventListener('wheel', (event) => {
        event.preventDefault();
        act(zoomPicture, event.deltaY < 0 ? ZOOM.wheel : -ZOOM.wheel);
      }, { passive: false });
      ui.view.addEventListener('pointerdown', (event) => {
        if (!act(startPan, event)) return;
        event.preventDefault();
        try {
          ui.view.setPointerCapture(event.pointerId);
        } catch (error) {
          // The pan still follows the pointer while it stays over the picture.
        }
      });
      ui.view.addEventListener('pointermove', (event) => act(movePan, event));
      ui.view.addEventListener('pointerup', (event) => act(endPan, event));
      ui.view.addEventListener('pointercancel', (event) => act(endPan, event));

      ui.previous.addEventListener('click', () => actAndRedraw(stepHours, -2, services()));
      ui.next.addEventListener('click', () => actAndRedraw(stepHours, 2, services()));
      for (const opener of [ui.clock, ui.badge, ui.edit]) opener.addEventListener('click', openTimeEditor);
      ui.stars.addEventListener('click', () => actAndRedraw(toggleStars));
      for (const button of [ui.male, ui.female]) {
        button.addEventListener('click', () => actAndRedraw(chooseGender, button.dataset.gender));
      }
      ui.quick.addEventListener('input', () => actAndRedraw(typeDigits, ui.quick.value, services()));
      ui.quick.addEventListener('change', () => actAndRedraw(chooseDigits, ui.quick.value, services()));
      ui.hours.addEventListener('change', () => actAndRedraw(pickHour, ui.hours.value, services()));
      ui.stage.addEventListener('chart-rendered', () => {
        fitFrame = fitFrame || root.requestAnimationFrame(() => {
          fitFrame = 0;
          shrinkStage();
        });
      });
      if (typeof root.ResizeObserver === 'function') new root.ResizeObserver(() => fitAndRender()).observe(ui.wrap);
      root.addEventListener('resize', () => {
        if (state.shown) fitAndRender();
      });
    }

    function wireEditor() {
      const e = ui.editor;
      e.close.addEventListener('click', closeTimeEditor);
      e.cancel.addEventListener('click', closeTimeEditor);
      e.ok.addEventListener('click', confirm);
      e.quick.addEventListener('input', () => act(typeEditorDigits, e.quick.value, services()));
      for (const tab of [e.solarTab, e.lunarTab]) {
        tab.addEventListener('click', () => act(chooseEditorTab, tab.dataset.cteTab, services()));
      }
      const solarChanged = () => act(changeSolarFields, { date: e.solarDate.value, time: e.solarTime.value }, services());
      e.solarDate.addEventListener('change', solarChanged);
      e.solarTime.addEventListener('change', solarChanged);
      e.lunarYear.addEventListener('change', () => act(changeLunarField, 'year', e.lunarYear.value, services()));
      e.lunarMonth.addEventListener('change', () => act(changeLunarField, 'month', e.lunarMonth.value, services()));
      e.lunarDay.addEventListener('change', () => act(changeLunarField, 'day', e.lunarDay.value, services()));
      e.lunarTime.addEventListener('change', () => act(changeLunarTime, e.lunarTime.value, services()));
      e.hours.addEventListener('click', (event) => {
        const button = event.target.closest('[data-hour]');
        if (button) act(pickEditorHour, Number(button.dataset.hour), services());
      });
      for (const button of [e.male, e.female]) {
        button.addEventListener('click', () => act(chooseEditorGender, button.dataset.gender, services()));
      }
      e.name.addEventListener('input', () => act(typeEditorName, e.name.value));
    }

    // -------- painting

    function paintDialog(before) {
      const { badge, mask, picture, chosen } = state;
      setText(ui.badge, badge.text);
      setAttr(ui.badge, 'data-state', badge.kind);
      setText(ui.tag, state.tag);
      ui.mask.hidden = !mask;
      if (mask) {
        setText(ui.maskTitle, mask.title);
        setText(ui.maskLine, mask.line);
      }
      if (picture.url !== before.picture.url) {
        // The replaced picture's address is released.
        if (before.picture.url) root.URL.revokeObjectURL(before.picture.url);
        ui.img.src = picture.url;
      }
      ui.img.hidden = picture.broken;
      const transform = pictureTransform(picture);
      if (ui.img.style.transform !== transform) ui.img.style.transform = transform;
      ui.view.classList.toggle('grabbing', !!picture.drag);
      for (const control of [ui.apply, ui.previous, ui.next, ui.hours]) control.disabled = !chosen;
      setAttr(ui.stars, 'aria-pressed', String(state.allStars));
      for (const button of [ui.male, ui.female]) setAttr(button, 'aria-pressed', String(button.dataset.gender === state.birth.gender));
      setAttr(ui.dialog, 'data-tab', state.tab);
      for (const tab of ui.tabs.querySelectorAll('[data-compare-tab]')) {
        setAttr(tab, 'aria-selected', String(tab.dataset.compareTab === state.tab));
      }
      ui.backdrop.hidden = !state.shown;
      doc.body.classList.toggle('compare-open', state.shown);
      if (state.shown && !before.shown) {
        if (state.tab === 'chart') fitAndRender();
        ui.dialog.focus({ preventScroll: true });
      }
    }

    function paintEditor(before) {
      const { editor } = state;
      const e = ui.editor;
      e.backdrop.hidden = !editor;
      if (!editor) return;
      const lunarTab = editor.tab === 'lunar';
      setAttr(e.solarTab, 'aria-pressed', String(!lunarTab));
      setAttr(e.lunarTab, 'aria-pressed', String(lunarTab));
      e.solarFields.hidden = lunarTab;
      e.lunarFields.hidden = !lunarTab;
      paintLunarLists(editor);
      for (const key of EDITOR_FIELDS) setValue(e[key], editor.fields[key]);
      const hour = hourIndexOf(editor.time);
      for (const button of e.hours.querySelectorAll('[data-hour]')) setAttr(button, 'aria-pressed', String(Number(button.dataset.hour) === hour));
      for (const button of [e.male, e.female]) setAttr(button, 'aria-pressed', String(button.dataset.gender === editor.gender));
      paintPreview(editor);
      if (!before.editor) e.quick.focus({ preventScroll: true });
    }

    // The option lists go first: a select takes its value only among its options.
    function paintLunarLists(editor) {
      const e = ui.editor;
      if (editor.months !== painted.months) {
        painted.months = editor.months;
        e.lunarMonth.replaceChildren(...editor.months.map((entry) => h('option', { value: monthValue(entry), text: entry.label })));
      }
      const days = lunarDayCount(editor.months, editor.lunar);
      if (days !== painted.days) {
        painted.days = days;
        const options = [];
        for (let day = 1; day <= days; day += 1) options.push(h('option', { value: String(day), text: lunarDayLabel(day) }));
        e.lunarDay.replaceChildren(...options);
      }
    }

    // A new preview costs a chart model: only when what it shows has changed.
    function paintPreview(editor) {
      const key = [editor.date, editor.time, editor.quickDigits, editor.gender, editor.lunarPending].join('|');
      if (key === painted.preview) return;
      painted.preview = key;
      previewModel = modelOrNull(editor.quickDigits, editor.gender);
      const lines = previewLines(editor, previewModel);
      setText(ui.editor.preview1, lines.main);
      setText(ui.editor.preview2, lines.sub);
    }

    function destroyRenderer() {
      if (renderer) renderer.destroy();
      renderer = null;
    }

    const theme = () => (doc.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light');

    /** redraw(): the chart side for the current birth; a failure leaves the previous drawing. */
    function redraw() {
      if (!ui) return;
      const clock = clockView(state);
      ui.clock.classList.toggle('empty', !clock.chosen);
      ui.clockMain.textContent = clock.main;
      ui.clockSub.textContent = clock.sub;
      ui.quick.value = clock.quick;
      ui.hours.value = clock.hour;
      if (!clock.chosen) {
        destroyRenderer();
        ui.stage.hidden = true;
        ui.placeholder.hidden = false;
        model = null;
        view = null;
        return;
      }
      try {
        model = modelFor(state.birth.quickDigits, state.birth.gender);
        view = viewStateFor(model, state.allStars, theme());
        ui.stage.hidden = false;
        ui.placeholder.hidden = true;
        if (!renderer) {
          renderer = root.ChartRenderer.create({ stage: ui.stage, grid: ui.grid, layer: ui.layer, onAction() {} });
        }
        fitStage();
        renderer.render(view);
      } catch (error) {
        console.warn('teaching-chart-compare: chart not drawn', error);
      }
    }

    // The height ratios used for fitting already leave the arrows room above and below the board.
    function wrapRoom() {
      return { width: ui.wrap.clientWidth - 16 - 2 * ARROW_ROOM, height: ui.wrap.clientHeight - 16 };
    }

    function fitStage() {
      if (!state.shown || ui.stage.hidden) return false;
      if (root.innerWidth <= PHONE_WIDTH) {
        ui.stage.style.width = '';
        return true;
      }
      const room = wrapRoom();
      const width = stageWidthFor({ availableWidth: room.width, availableHeight: room.height, allStars: state.allStars });
      if (width === null) return false;
      const text = `${width}px`;
      if (ui.stage.style.width === text) return false;
      ui.stage.style.width = text;
      return true;
    }

    function fitAndRender() {
      if (fitStage() && renderer && view) renderer.render(view);
    }

    function shrinkStage() {
      if (!state.shown || ui.stage.hidden || !renderer || root.innerWidth <= PHONE_WIDTH) return;
      const next = shrinkWidthFor({ availableHeight: wrapRoom().height, width: ui.stage.offsetWidth, height: ui.stage.offsetHeight });
      if (next === null) return;
      ui.stage.style.width = `${next}px`;
      renderer.render(view);
    }

    // -------- the controller's operations

    function showModal() {
      build();
      act(showDialog);
      redraw();
    }

    function hideModal() {
      act(closeDialog);
    }

    function apply() {
      if (act(applyAndClose)) onApply(appliedBirth(state.birth));
    }

    function showTab(name) {
      act(chooseTab, name);
      if (state.tab === 'chart') fitAndRender();
    }

    /** openTimeEditor(): the editor on the dialog's birth, solar tab first. */
    function openTimeEditor() {
      act(openEditor, services());
    }

    /** closeTimeEditor(): closes the editor without changes. */
    function closeTimeEditor() {
      act(closeEditor);
    }

    function confirm() {
      if (act(confirmEditor, services())) redraw();
      else root.alert(TEXT.badDigits);
    }

    /** openWithFile(file): opens an image file in the dialog; anything else is ignored. */
    function openWithFile(file) {
      if (!isImageFile(file)) return false;
      root.dispatchEvent(new root.Event('chart-quiz-clear'));
      build();
      act(openPicture, root.URL.createObjectURL(file));
      redraw();
      const { request, picture } = state;
      loadPicture(picture.url)
        .then(() => {
          act(pictureRead, request);
          // Recognition would run here; without an engine it fails at once.
          act(recognitionFailed, request, TEXT.failed);
        }, (error) => act(pictureUnreadable, request, error.message))
        .finally(() => actAndRedraw(requestSettled, request));
      return true;
    }

    function loadPicture(url) {
      return new Promise((resolve, reject) => {
        const probe = new root.Image();
        const timer = root.setTimeout(() => reject(new Error(TEXT.timeout)), LOAD_TIMEOUT_MS);
        probe.onload = () => {
          root.clearTimeout(timer);
          resolve();
        };
        probe.onerror = () => {
          root.clearTimeout(timer);
          reject(new Error(TEXT.undecodable));
        };
        probe.src = url;
      });
    }

    // -------- page-wide listeners

    function notifyNotImage() {
      if (typeof root.chartToast === 'function') root.chartToast(TEXT.notImage, true);
    }

    function onPaste(event) {
      const outcome = pasteOutcome(Array.from((event.clipboardData && event.clipboardData.items) || []));
      if (!outcome) return;
      event.preventDefault();
      if (outcome.kind === 'notImage') notifyNotImage();
      else if (outcome.file) openWithFile(outcome.file);
    }

    function onDrop(event) {
      const files = event.dataTransfer && event.dataTransfer.files;
      if (!files || !files.length) return;
      // A file dropped on the page must never replace the page itself.
      event.preventDefault();
      if (isImageFile(files[0])) openWithFile(files[0]);
      else notifyNotImage();
    }

    function onEscape(event) {
      if (!state.shown || event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      act(pressEscape);
    }

    doc.addEventListener('paste', onPaste);
    doc.addEventListener('dragover', (event) => event.preventDefault());
    doc.addEventListener('drop', onDrop);
    root.addEventListener('keydown', onEscape, true);

    return Object.freeze({ openWithFile, showModal, openTimeEditor, closeTimeEditor, hideModal });
  }

  /** init({onApply(birth)}): installs the page-wide listeners once and returns the dialog's controller. */
  function init(options = {}) {
    if (controller) return controller;
    const onApply = typeof options.onApply === 'function' ? options.onApply : () => {};
    controller = create(root.document, onApply);
    return controller;
  }

  /** processImage(picture: Blob): opens a picture in the dialog made by init; false before init. */
  function processImage(picture) {
    return controller ? controller.openWithFile(picture) : false;
  }

  function openTimeEditor() {
    if (controller) controller.openTimeEditor();
  }

  function closeTimeEditor() {
    if (controller) controller.closeTimeEditor();
  }

  root.ChartCompare = Object.freeze({ init, processImage, openTimeEditor, closeTimeEditor });

  const rules = Object.freeze({
    BRANCHES, HOUR_LABELS, TEXT, hourIndexOf, branchOf, doubleHourTime, representativeTime, clockText,
    parseBirthDigits, stepBirth, clampZoom, lunarDayLabel, monthValue, keepLunar, stageWidthFor, shrinkWidthFor,
    isImageFile, pasteOutcome,
    freshCompare, editorFor,
    openPicture, pictureRead, recognitionFailed, pictureUnreadable, requestSettled, showDialog, closeDialog,
    applyAndClose, pressEscape, chooseTab, zoomPicture, resetPicture, startPan, movePan, endPan,
    chooseDigits, typeDigits, pickHour, stepHours, toggleStars, chooseGender,
    openEditor, closeEditor, typeEditorDigits, chooseEditorTab, changeSolarFields, changeLunarField, changeLunarTime,
    pickEditorHour, chooseEditorGender, typeEditorName, confirmEditor,
    appliedBirth, pictureTransform, clockView, lunarDayCount, previewLines, viewStateFor,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = rules;
})(globalThis);
