/*
 * teaching-chart.js — the chart page's board controller.
 * Publishes `ChartBoard`, `VellChartAPI` and `chartToast` on globalThis. Loaded without a page (Node),
 * it exports its board core to `module.exports` instead, for tests.
 * Reads ChartAnalysisCore, ChartMonths, ChartCalendar, ChartSolarTime, ChartBirthTimeEditor and
 * ChartRenderer; optionally ChartBirthPicker, ChartRecords, ChartLibraryBook / ChartLibrary,
 * ChartCaseNotes, ChartSharing, ChartBazi, ChartCompare, VellZizhan and ChartQuizFavorites.
 *
 * Two halves. The board core is a set of functions of plain records (board state, chart model, board
 * view, snapshot, birth input): every rule of the board lives there and none of it touches the page.
 * The page shell owns the one live board state, changes it only through the core and then renders.
 * @example ChartBoard.loadQuick('199005170830', '女', '示例');  // true
 * @example applyPeriod(board, 4, 2030);                // in Node: true, board moved
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore', 'ChartCalendar', 'ChartSolarTime', 'ChartMonths',
      'ChartBirthTimeEditor', 'ChartBirthPicker', 'ChartRenderer', 'ChartRecords', 'ChartLibrary', 'ChartLibraryBook',
      'ChartCaseNotes', 'ChartSharing', 'ChartBazi', 'ChartCompare']),
    optionalGlobals: Object.freeze(['VellZizhan', 'ChartQuizFavorites']),
    ids: Object.freeze(['openPasteOcr', 'openShare', 'favoriteRecord', 'openRecords', 'toggleChildhoodLimit',
      'openZizhan', 'caseName', 'caseGender', 'birthClock', 'birthZodiac', 'hourName', 'timeBasisLabel',
      'centerGender', 'centerBureau', 'centerSolarLabel', 'centerSolar', 'centerDaylightRow', 'centerDaylight', 'centerTrueSolarRow',
      'centerTrueSolar', 'centerLunar', 'centerBazi', 'centerLifeMaster', 'centerBodyMaster', 'centerHour',
      'centerHourBadge', 'previousHour', 'editBirth', 'nextHour', 'shareNotice', 'makeOwn', 'temporaryNotice',
      'temporaryNoticeText', 'restoreOriginal',
      'solarBirthSummary', 'baziArea', 'captureArea', 'chartStage', 'palaceGrid', 'relationLayer', 'decadeOptions',
      'yearPeriodRow', 'yearOptions', 'monthPeriodRow', 'monthOptions', 'toolButtons', 'openSihua', 'taijiPick',
      'openHeluo', 'toggleAllStars', 'togglePeriodMutagens', 'saveRecord', 'themeToggle', 'contextHint', 'status',
      'toast', 'confirmModalBackdrop', 'confirmDialogTitle', 'confirmDialogMessage', 'confirmCancelBtn',
      'confirmOkBtn', 'sheetBackdrop', 'sheet', 'sheetTitle', 'closeSheet', 'birthEditor', 'clientName',
      'quickDigits', 'birthDate', 'birthTime', 'clientNote', 'editorError', 'recordsPanel', 'savePanel', 'saveForm',
      'saveName', 'saveGroup', 'saveNote', 'sihuaPanel', 'sihuaLegend', 'periodMutagenHint', 'sihuaControls', 'flyingLines',
      'allSihua', 'heluoPanel', 'taijiDescription', 'chooseTaiji', 'heluoControls', 'clearHeluo', 'sharePanel',
      'createShareImage', 'shareImageResult', 'shareImagePreview', 'systemShareImage', 'downloadShareImage',
      'shareError', 'zizhanPanel', 'exportRecords', 'importRecords', 'importRecordsFile', 'copyChartText',
      'downloadChartText', 'printChart', 'chartTextPanel', 'chartTextField', 'toggleDayHourRails', 'toggleMinorLimit',
      'togglePeriodStars', 'toggleSanfang', 'toggleSpirits', 'toggleSpiritsBoshi', 'toggleSpiritsSuiqian',
      'toggleSpiritsJiangqian']),
  });

  // =============================================================================================
  // Board core
  // =============================================================================================

  // ------------------------------------------------------------------------------ constants

  const core = root.ChartAnalysisCore;
  const { TYPES, TYPE_CODE, BRANCHES, ROLES, ROLE_SHORT, LIFE_MASTER, BODY_MASTER } = core;
  const Calendar = root.ChartCalendar;
  const SolarTime = root.ChartSolarTime;
  const BirthEditor = root.ChartBirthTimeEditor;
  const Renderer = root.ChartRenderer;

  const HELUO_GROUPS = Renderer.heluoGroups;
  const HELUO_NAME = Object.freeze(Object.fromEntries(HELUO_GROUPS.map((group) => [group.key, group.name])));
  const HELUO_FAMILIES = Object.freeze([['hetu', '河图'], ['luoshu', '洛书']]);
  // The transformation controls wear the light palette in both themes; period groups their own tone.
  const TYPE_COLOR = Renderer.palettes.light;
  const DECADE_GROUP_COLOR = '#405a74';
  const YEAR_GROUP_COLOR = '#4d7775';

  const PILLAR_LABELS = Object.freeze(['年', '月', '日', '时']);
  const THEME_COLOR = Object.freeze({ dark: '#121e2c', light: '#e8eef5' });

  const HOUR_MS = 3600000;
  const DAY_MS = 86400000;
  const CHINA_OFFSET_MS = 8 * HOUR_MS;
  const TYPE_LISTS = Object.freeze(['birthTypes', 'selfTypes', 'flyingTypes', 'decadeTypes', 'yearTypes']);

  // Optional displays of the board, each off on a first start and kept by a reset, and the local
  // storage key each is kept under: "1" switches a display on, anything else (or nothing) leaves it
  // off; the spirits key holds the chosen cycles joined by commas.
  const DISPLAY_KEYS = Object.freeze({
    dayHourRails: 'teaching_day_hour_rails_v1',
    minorLimit: 'teaching_minor_limit_v1',
    periodStars: 'teaching_period_stars_v1',
    spiritCycles: 'teaching_twelve_spirits_v1',
    sanfang: 'teaching_sanfang_v1',
  });
  const DISPLAY_SETTINGS = Object.freeze(Object.keys(DISPLAY_KEYS));
  const SPIRIT_KEYS = Object.freeze(Object.keys(core.SPIRIT_CYCLES));
  // The settings menu's switch of each cycle, in the order of SPIRIT_KEYS.
  const SPIRIT_BUTTONS = Object.freeze(['toggleSpirits', 'toggleSpiritsBoshi', 'toggleSpiritsSuiqian', 'toggleSpiritsJiangqian']);

  const MSG = Object.freeze({
    snapshotVersion: '分享命盘版本暂不支持。',
    snapshotBirth: '分享出生资料不完整。',
    snapshotMeta: '分享的换算资料无法验证，已按分享时的排盘时间显示。',
    sharedLocked: '请先点击“作为我的命盘”，再编辑或保存',
    madeOwn: '已作为你的命盘，可以编辑和保存',
    textCopied: '文字盘已复制，可粘贴到笔记或消息中',
    textSaved: '文字盘已下载：',
  });

  // ------------------------------------------------------------------------------ small helpers

  const isInt = Number.isInteger;
  const isBranchIndex = (value) => isInt(value) && value >= 0 && value <= 11;
  const { fixIndex, pad2, fail } = core;
  const LOAD_QUICK_DIGITS = Object.freeze({ lengths: Object.freeze([12]), plain: true });
  const NOW_NAME = '当前时间';
  const dotted = (date) => String(date || '').replace(/-/g, '.');
  const ageRange = (start, end) => `${start}–${end}岁`;
  const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

  /** plainText(value: any, fallback: string): string — strings and finite numbers as text, else fallback. */
  function plainText(value, fallback = '') {
    if (typeof value === 'string') return value;
    if (typeof value === 'number' && Number.isFinite(value)) return String(value);
    return fallback;
  }

  function deepCopy(value) {
    return value == null ? value : JSON.parse(JSON.stringify(value));
  }

  /** cleanTypes(list: any): string[] — members of 禄 权 科 忌 in that fixed order, no repeats. */
  function cleanTypes(list) {
    const wanted = Array.isArray(list) ? list : [];
    return TYPES.filter((type) => wanted.includes(type));
  }

  /** cleanCombine(list: any): string[] — types in the list's own order, repeats and non-types dropped. */
  function cleanCombine(list) {
    if (!Array.isArray(list)) return [];
    return list.filter((type, i) => TYPES.includes(type) && list.indexOf(type) === i);
  }

  /** cleanHeluo(list: any): string[] — He-Luo keys in the list's order, repeats and unknown keys dropped. */
  function cleanHeluo(list) {
    if (!Array.isArray(list)) return [];
    return list.filter((key, i) => typeof key === 'string' && hasOwn(HELUO_NAME, key) && list.indexOf(key) === i);
  }

  // ------------------------------------------------------------------------------ board state

  /**
   * freshBoard(): the board state of a new page, also the source of every reset's values. Beside
   * the fields every board has, the day and hour periods below a month and the optional displays:
   *   dayId        civil date (YYYY-MM-DD) of the chosen day (流日) within the chosen month, or null;
   *   dayItem      its day record (ChartMonths.createDays), derived from monthItem and dayId;
   *   hourIndex    branch index 0–11 of the chosen double hour (流时) of that day, or null;
   *   hourItem     its hour record (ChartMonths.createHours), derived from dayItem and hourIndex;
   *   dayHourRails the day and hour rails (and the month, day and hour tints) are offered;
   *   minorLimit   a chosen year's small limit (小限) is captioned;
   *   periodStars  the chosen periods' stars (流曜) are drawn;
   *   spiritCycles the twelve-spirit cycles chosen, among changsheng, boshi, suiqian, jiangqian
   *                (shown only while changsheng is among them);
   *   sanfang      the palace under the pointer or the focus is outlined with its 三方四正.
   */
  function freshBoard() {
    return {
      model: null, decadeIndex: null, year: null, monthId: null, monthItem: null,
      dayId: null, dayItem: null, hourIndex: null, hourItem: null,
      birthTypes: TYPES.slice(), selfTypes: TYPES.slice(), flyingTypes: TYPES.slice(), combineTypes: [],
      periodMutagens: false, decadeTypes: TYPES.slice(), yearTypes: TYPES.slice(),
      flyingLines: false, flyingSource: null, selected: [], allStars: false,
      theme: 'light', childhoodLimit: false,
      dayHourRails: false, minorLimit: false, periodStars: false, spiritCycles: [], sanfang: false,
      taiji: { active: false, entity: 0, roleIndex: 0 }, heluo: [], taijiPicking: false,
    };
  }

  /** resetBoard(board): every view field back to its fresh value; model, theme, childhood switch and displays kept. */
  function resetBoard(board) {
    const kept = { model: board.model, theme: board.theme, childhoodLimit: board.childhoodLimit };
    for (const key of DISPLAY_SETTINGS) kept[key] = board[key];
    return Object.assign(board, freshBoard(), kept);
  }

  /** childhoodOf(model?): the childhood period of the model; no years without a model. */
  function childhoodOf(model) {
    return model ? core.getChildhoodPeriod(model) : { startAge: 1, endAge: 0, years: [] };
  }

  function decadeAt(model, index) {
    return model && isInt(index) && index >= 0 ? (model.decades || [])[index] || null : null;
  }

  /** yearsOf(model, decadeIndex): year entries of the childhood period (−1) or of a decade (0–9). */
  function yearsOf(model, decadeIndex) {
    if (decadeIndex === -1) return childhoodOf(model).years || [];
    const decade = decadeAt(model, decadeIndex);
    return decade ? decade.years || [] : [];
  }

  const currentYears = (board) => yearsOf(board.model, board.decadeIndex);
  const currentYear = (board) => currentYears(board).find((entry) => entry.year === board.year) || null;

  /** findYearDecade(model, year): −1 for the childhood period, the first decade holding it, or null. */
  function findYearDecade(model, year) {
    if (!isInt(year) || !model) return null;
    if ((childhoodOf(model).years || []).some((entry) => entry.year === year)) return -1;
    const index = (model.decades || []).findIndex((decade) => (decade.years || []).some((entry) => entry.year === year));
    return index >= 0 ? index : null;
  }

  /** monthsFor(model, year): the monthly periods of a lunar year; throws where the calendar does. */
  function monthsFor(model, year) {
    return model && isInt(year) ? root.ChartMonths.createMonths(model, year) : [];
  }

  /** findMonth(model, year, id): the monthly period with that id, or null (also when the year has none). */
  function findMonth(model, year, id) {
    if (!id || !isInt(year)) return null;
    try {
      return monthsFor(model, year).find((month) => month.id === id) || null;
    } catch (error) {
      return null;
    }
  }

  /** daysOf(month): the days of a monthly period; none without one or where the day pillars are missing. */
  function daysOf(month) {
    if (!month) return [];
    try {
      return root.ChartMonths.createDays(month);
    } catch (error) {
      return [];
    }
  }

  /** findDay(month, id): the day with that id (its civil date) in the month, or null. */
  function findDay(month, id) {
    return typeof id === 'string' ? daysOf(month).find((day) => day.id === id) || null : null;
  }

  /** findHour(day, index): the double hour of that branch index on the day, or null. */
  function findHour(day, index) {
    return day && isBranchIndex(index) ? root.ChartMonths.createHours(day)[index] : null;
  }

  function natalRoleIndex(model, entity) {
    const palace = model && model.palaces.find((p) => p.branchIndex === entity);
    const index = palace ? core.roleIndex(palace.role) : -1;
    return index >= 0 ? index : 0;
  }

  function natalEntityOfRole(model, roleIndex) {
    const palace = model && model.palaces.find((p) => core.roleIndex(p.role) === roleIndex);
    return palace ? palace.branchIndex : 0;
  }

  /** frameLife(board): the life palace of the frame shown (hour, day, month, year, decade 0–9), or null for natal. */
  function frameLife(board) {
    if (board.hourItem) return board.hourItem.hourLife;
    if (board.dayItem) return board.dayItem.dayLife;
    if (board.monthItem) return board.monthItem.monthLife;
    const year = currentYear(board);
    if (year) return year.yearLife;
    const decade = decadeAt(board.model, board.decadeIndex);
    return decade ? decade.bigLife : null;
  }

  /** relocateTaiji(board): derive the month, day and hour items, then keep the reference point on its role in the frame. */
  function relocateTaiji(board) {
    board.monthItem = board.year != null && board.monthId ? findMonth(board.model, board.year, board.monthId) : null;
    board.monthId = board.monthItem ? board.monthItem.id : null;
    board.dayItem = board.dayHourRails ? findDay(board.monthItem, board.dayId) : null;
    board.dayId = board.dayItem ? board.dayItem.id : null;
    board.hourItem = findHour(board.dayItem, board.hourIndex);
    board.hourIndex = board.hourItem ? board.hourItem.index : null;
    if (!board.taiji.active) return board;
    const life = frameLife(board);
    board.taiji.entity = life == null ? natalEntityOfRole(board.model, board.taiji.roleIndex) : fixIndex(life - board.taiji.roleIndex);
    return board;
  }

  // ------------------------------------------------------------------------------ views and snapshots

  /** restoreView(board, view): apply a version-1 board view onto a freshly reset board. */
  function restoreView(board, view) {
    if (!view || view.v !== 1) return board;
    const model = board.model;
    const decade = view.decadeIndex;
    board.decadeIndex = decade === null || decade === -1 || (isInt(decade) && decade >= 0 && decade <= 9) ? decade : null;
    board.year = null;
    const found = findYearDecade(model, view.year);
    if (found !== null) {
      board.decadeIndex = found;
      board.year = view.year;
    }
    const month = board.year !== null ? findMonth(model, board.year, view.monthId) : null;
    board.monthId = month ? month.id : null;
    // Day and hour only while their rails are offered; a view without them has neither.
    const day = board.dayHourRails ? findDay(month, view.dayId) : null;
    board.dayId = day ? day.id : null;
    board.hourIndex = findHour(day, view.hourIndex) ? view.hourIndex : null;
    for (const key of TYPE_LISTS) board[key] = Array.isArray(view[key]) ? cleanTypes(view[key]) : TYPES.slice();
    board.combineTypes = cleanCombine(view.combineTypes);
    board.periodMutagens = view.periodMutagens === true;
    board.flyingLines = !!view.flyingLines;
    board.allStars = !!view.allStars;
    board.flyingSource = isBranchIndex(view.flyingSource) ? view.flyingSource : null;
    board.selected = [];
    const taiji = (view.taiji && typeof view.taiji === 'object') ? view.taiji : {};
    const selectedDecade = decadeAt(model, board.decadeIndex) || decadeAt(model, 0);
    board.taiji = {
      active: !!taiji.active,
      entity: isBranchIndex(taiji.entity) ? taiji.entity : (selectedDecade ? selectedDecade.bigLife : 0),
      roleIndex: isBranchIndex(taiji.roleIndex) ? taiji.roleIndex : 0,
    };
    board.heluo = cleanHeluo(view.heluo);
    if (board.heluo.length) board.taiji.active = true;
    return board;
  }

  /** withDayAndHour(record, board): the record with dayId and hourIndex added while they are chosen. */
  function withDayAndHour(record, board) {
    if (board.dayId) record.dayId = board.dayId;
    if (board.hourIndex != null) record.hourIndex = board.hourIndex;
    return record;
  }

  /**
   * viewOf(board, baziView?): the board view record (version 1); baziView is added when given, and
   * dayId and hourIndex while a day or an hour is chosen (readers without them ignore both).
   */
  function viewOf(board, baziView) {
    const view = {
      v: 1, decadeIndex: board.decadeIndex, year: board.year, monthId: board.monthId,
      birthTypes: board.birthTypes.slice(), selfTypes: board.selfTypes.slice(), flyingTypes: board.flyingTypes.slice(),
      combineTypes: board.combineTypes.slice(), decadeTypes: board.decadeTypes.slice(), yearTypes: board.yearTypes.slice(),
      periodMutagens: board.periodMutagens, flyingLines: board.flyingLines, flyingSource: board.flyingSource,
      allStars: board.allStars, selected: [],
      taiji: { active: board.taiji.active, entity: board.taiji.entity, roleIndex: board.taiji.roleIndex },
      heluo: board.heluo.slice(), boundaryMinutes: 10,
    };
    if (baziView !== undefined) view.baziView = baziView;
    return withDayAndHour(view, board);
  }

  /** roleShort(roleIndex: 0–11): the role's short name (命, 兄, …). */
  function roleShort(roleIndex) {
    const name = ROLES[roleIndex] || ROLES[0];
    return ROLE_SHORT[name] || name.charAt(0);
  }

  /** roleIndexOfShort(short: string): the role whose short name it is, else 0. */
  function roleIndexOfShort(short) {
    const found = ROLES.findIndex((_, index) => roleShort(index) === short);
    return found >= 0 ? found : 0;
  }

  /** snapshotOf(board, input, info): the chart snapshot (version 1) that sharing sends. */
  function snapshotOf(board, input, info) {
    const bigPrefix = isInt(board.decadeIndex) && board.decadeIndex >= 1 && board.year === null ? '大' : '';
    return {
      V: 1,
      QuickDigits: info ? info.effective.quickDigits : '',
      Gender: input.gender, Name: input.name, Note: input.note || '',
      DecadeIndex: board.decadeIndex, LunarYear: board.year,
      Sihua: { Birth: board.birthTypes.slice(), Self: board.selfTypes.slice(), Flying: board.flyingTypes.slice(), Lines: board.flyingLines },
      Taiji: { Active: board.taiji.active, Entity: board.taiji.entity, Role: bigPrefix + roleShort(board.taiji.roleIndex) },
      HeLuo: board.heluo.slice(),
      Display: { AllStars: board.allStars, CenterMeta: false, StarIcons: false, StarGenderColor: false },
    };
  }

  /** standardDigits(input): the twelve digits of the input's own date and time. */
  function standardDigits(input) {
    return Calendar.quickDigits(input.date, input.time);
  }

  /**
   * extraViewOf(board, input, baziView?): the share settings beside the snapshot; baziView only in
   * Bazi mode; dayId and hourIndex while a day or an hour is chosen.
   */
  function extraViewOf(board, input, baziView) {
    const extra = withDayAndHour({
      source: board.flyingSource, selected: [], monthId: board.monthId, combineTypes: board.combineTypes.slice(),
      periodMutagens: board.periodMutagens, decadeTypes: board.decadeTypes.slice(), yearTypes: board.yearTypes.slice(),
    }, board);
    if (baziView !== undefined) extra.baziView = baziView;
    if (input.timeBasis === 'solar' || input.calendar === 'lunar' || input.daylightSaving === true) {
      extra.solar = {
        v: 1, basis: input.timeBasis || 'standard', standardDigits: standardDigits(input),
        calendar: input.calendar || 'solar', lunarBirth: deepCopy(input.lunarBirth || null),
        daylightSaving: input.daylightSaving === true, location: deepCopy(input.location || null), boundaryMinutes: 10,
      };
    }
    return extra;
  }

  /** snapshotBirth(parsed: {date, time}, extra): the birth a snapshot stands for and whether its metadata held. */
  function snapshotBirth(parsed, extra) {
    const standard = { date: parsed.date, time: parsed.time, timeBasis: 'standard', calendar: 'solar',
      lunarBirth: null, daylightSaving: false, location: null };
    const solar = extra && extra.solar;
    if (!solar || typeof solar !== 'object') return { birth: standard, metaValid: true };
    try {
      const digits = Calendar.parseQuickDigits(plainText(solar.standardDigits));
      if (!digits) return { birth: standard, metaValid: false };
      const birth = BirthEditor.normalizeInput({
        date: digits.date, time: digits.time, timeBasis: solar.basis === 'solar' ? 'solar' : 'standard',
        location: solar.location || null, calendar: solar.calendar || 'solar', lunarBirth: solar.lunarBirth || null,
        daylightSaving: solar.daylightSaving === true,
      });
      const info = SolarTime.resolveBirth(birth);
      if (info.effective.quickDigits === Calendar.quickDigits(parsed.date, parsed.time)) return { birth, metaValid: true };
    } catch (error) {
      // Unverifiable metadata falls back to the standard clock below.
    }
    return { birth: standard, metaValid: false };
  }

  /**
   * snapshotLoad(snapshot, extra?): {birth, view, metaValid} — what applying a snapshot loads.
   * Throws the share messages for a missing or unknown version and for digits that do not parse.
   */
  function snapshotLoad(snapshot, extra) {
    if (!snapshot || typeof snapshot !== 'object' || snapshot.V !== 1) throw fail(MSG.snapshotVersion, 'range');
    const parsed = Calendar.parseQuickDigits(plainText(snapshot.QuickDigits));
    if (!parsed) throw fail(MSG.snapshotBirth, 'range');
    const more = extra && typeof extra === 'object' ? extra : {};
    const member = (value) => (value && typeof value === 'object' ? value : {});
    const taiji = member(snapshot.Taiji);
    const sihua = member(snapshot.Sihua);
    const role = plainText(taiji.Role, '命').replace(/^大/, '');
    const { birth, metaValid } = snapshotBirth(parsed, more);
    const view = {
      v: 1, decadeIndex: snapshot.DecadeIndex, year: snapshot.LunarYear, monthId: more.monthId,
      dayId: more.dayId, hourIndex: more.hourIndex,
      periodMutagens: more.periodMutagens, decadeTypes: more.decadeTypes, yearTypes: more.yearTypes,
      birthTypes: sihua.Birth, selfTypes: sihua.Self, flyingTypes: sihua.Flying, flyingLines: sihua.Lines,
      allStars: member(snapshot.Display).AllStars,
      taiji: { active: taiji.Active, entity: taiji.Entity, roleIndex: roleIndexOfShort(role) },
      heluo: snapshot.HeLuo, flyingSource: more.source, baziView: more.baziView,
    };
    return {
      birth: { ...birth, gender: snapshot.Gender === '女' ? '女' : '男', name: plainText(snapshot.Name) || '匿名',
        note: plainText(snapshot.Note) },
      view, metaValid,
    };
  }

  // ------------------------------------------------------------------------------ births

  /**
   * loadQuickBirth(digits: any): {date, time, hour, minute} | null — what ChartBoard.loadQuick reads
   * of its digits: a text (or number) of exactly twelve digits and nothing else, by the engine's rule.
   */
  function loadQuickBirth(digits) {
    return Calendar.parseQuickDigits(plainText(digits, ''), LOAD_QUICK_DIGITS);
  }

  /** modelKey(info, gender, bazi): what a chart model is built from; equal keys give equal models. */
  function modelKey(info, gender, bazi) {
    return `${info.effective.quickDigits}|${gender === '女' ? '女' : '男'}|${bazi || ''}`;
  }

  /**
   * prepareBirth(birth, options?: {bazi?: string, models?: Map}): {input, info, model}
   * Every step of a load that can fail, changing nothing: normalise (which refuses a date or time
   * that cannot be charted), resolve, build the model (or take it from options.models under its model
   * key). Throws the step's user-facing message.
   */
  function prepareBirth(birth, options = {}) {
    const normalized = BirthEditor.normalizeInput(birth);
    const info = SolarTime.resolveBirth(normalized);
    const bazi = options.bazi || '';
    const gender = normalized.gender === '女' ? '女' : '男';
    const key = modelKey(info, gender, bazi);
    const model = (options.models && options.models.get(key))
      || core.getChartAnalysisModel(info.effective.quickDigits, gender, undefined, bazi);
    const input = { ...normalized, gender, name: plainText(normalized.name).trim() || '匿名',
      note: plainText(normalized.note), bazi };
    delete input.events;
    return { input, info: { ...info, location: input.location || null }, model };
  }

  /** nowBirth(now: Date): the start-up birth — the device's local date and time, "当前时间". */
  function nowBirth(now) {
    return {
      date: `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`,
      time: `${pad2(now.getHours())}:${pad2(now.getMinutes())}`,
      gender: '男', name: NOW_NAME, note: '', calendar: 'solar', lunarBirth: null, daylightSaving: false,
      timeBasis: 'standard', location: null, boundaryMinutes: 10,
    };
  }

  const MINUTE_MS = 60000;

  /**
   * birthAtMoment(settings, moment {date, time}): a birth with the settings (calendar, daylight
   * saving, time basis, place) whose charted clock is the moment, to the minute: the entered clock is
   * moved by the correction until the effective clock falls in the moment's minute. Null when no
   * whole minute of entered clock gives it (a daylight-saving gap); throws where the settings cannot
   * be resolved.
   */
  function birthAtMoment(settings, moment) {
    const target = Calendar.parseClock(moment.date, moment.time).ms;
    let entered = target;
    for (let attempt = 0; attempt < 4; attempt += 1) {
      const clock = Calendar.clockDetails(entered);
      const birth = BirthEditor.normalizeInput({ ...settings, date: clock.date, time: clock.time,
        lunarBirth: settings.calendar === 'lunar' ? Calendar.toLunar(clock.date) : null });
      const effective = SolarTime.resolveBirth(birth).effective;
      const reached = Calendar.parseClock(effective.date, effective.time).ms;
      if (reached === target) return birth;
      entered += Math.ceil((target - Calendar.parseClock(effective.date, effective.timeWithSeconds).ms) / MINUTE_MS) * MINUTE_MS;
    }
    return null;
  }

  /**
   * appliedBirth(input, applied {date, time, gender, name}): what the compare dialog's "应用并关闭"
   * loads: the board's birth with its settings and name kept (a name given in the dialog, or none
   * for the start-up chart, replaces it) and the dialog's moment and sex. A moment its settings cannot
   * reach gives the plain standard clock instead. Throws what resolving the settings throws.
   */
  function appliedBirth(input, applied) {
    const named = plainText(applied.name).trim();
    const ownName = named && named !== '匿名';
    const name = ownName ? named : (input.name === NOW_NAME ? '匿名' : input.name);
    const base = { gender: applied.gender === '女' ? '女' : '男', name, note: ownName ? '' : plainText(input.note) };
    const settings = { ...base, calendar: input.calendar || 'solar', daylightSaving: input.daylightSaving === true,
      timeBasis: input.timeBasis || 'standard', location: input.location || null, boundaryMinutes: 10 };
    return birthAtMoment(settings, applied) || { ...base, date: applied.date, time: applied.time, calendar: 'solar',
      lunarBirth: null, daylightSaving: false, timeBasis: 'standard', location: null, boundaryMinutes: 10 };
  }

  /** temporaryNotice(original, saved: boolean): the notice over a temporary chart, naming the chart "返回原盘" brings back. */
  function temporaryNotice(original, saved) {
    return `原盘：${original.name} ${dotted(original.date)} ${enteredTime(original)}${saved ? '' : '（未保存）'}`;
  }

  /** hourStepBirth(input, hours: −2 | 2): the input moved by one double hour, normalised and resolvable; throws. */
  function hourStepBirth(input, hours) {
    const shifted = SolarTime.shiftStandardBirth(input, hours);
    const next = BirthEditor.normalizeInput({ ...input, date: shifted.date, time: shifted.time, lunarBirth: shifted.lunarBirth });
    SolarTime.resolveBirth(next);
    return next;
  }

  /** hourSteps(input): {previous, next} — whether each hour step can be taken. */
  function hourSteps(input) {
    const can = (hours) => {
      try {
        hourStepBirth(input, hours);
        return true;
      } catch (error) {
        return false;
      }
    };
    return { previous: can(-2), next: can(2) };
  }

  /** hourWarning(info): {title, message} of the hour toast, or null when the birth carries no warning. */
  function hourWarning(info) {
    const warning = info && info.warning;
    if (!warning) return null;
    const title = warning.nearBoundary || warning.reason === 'near-boundary' ? '时辰边界提醒' : '时辰变化提醒';
    return { title, message: `${warning.message} 当前按${info.hourName}排盘。` };
  }

  /** hourBadge(info): {text, title} of the badge by the centre's hour while the birth carries a warning, else null. */
  function hourBadge(info) {
    const warning = hourWarning(info);
    return warning ? { text: warning.title.replace(/提醒$/, ''), title: `${warning.title}：${warning.message}` } : null;
  }

  /**
   * chartNotices(info, metaValid?: boolean): [{title, message, error}] — what the status line says
   * about the chart on the board: its hour warning, and that a shared chart's conversion could not be
   * verified. Nothing else: the toasts of actions are not the chart's.
   */
  function chartNotices(info, metaValid = true) {
    const notices = [];
    const warning = hourWarning(info);
    if (warning) notices.push({ ...warning, error: false });
    if (!metaValid) notices.push({ title: '', message: MSG.snapshotMeta, error: true });
    return notices;
  }

  // ------------------------------------------------------------------------------ texts

  function zodiacLabel(model) {
    const info = model && model.basicInfo;
    return info && info.zodiac ? `${info.birthBranch || ''}${info.zodiac}` : '';
  }

  function birthClockText(info) {
    const effective = info && info.effective;
    return effective ? `${dotted(effective.date)} ${effective.time}` : '';
  }

  /** caseBarTexts(input, info, model): the case bar's name, sex, clock and zodiac label. */
  function caseBarTexts(input, info, model) {
    return { name: input.name, gender: input.gender, clock: birthClockText(info), zodiac: zodiacLabel(model) };
  }

  /** pillarsOf(text): four [label, pillar] pairs when the text splits into four pillars, else null. */
  function pillarsOf(text) {
    const parts = plainText(text).trim().split(/\s+/);
    if (parts.length !== 4 || parts.some((part) => part.length < 2)) return null;
    return PILLAR_LABELS.map((label, i) => [label, parts[i].slice(0, 2)]);
  }

  /** almanacOf(model, info, input): the centre almanac's values ("—" where a value is missing). */
  function almanacOf(model, info, input) {
    const basic = model.basicInfo || {};
    const zodiac = zodiacLabel(model);
    const clock = birthClockText(info);
    return {
      solar: zodiac ? `${clock} ${zodiac}` : clock,
      lunar: basic.lunarDate || '—',
      pillars: pillarsOf(basic.chineseDate),
      pillarsText: basic.chineseDate || '—',
      lifeMaster: LIFE_MASTER[basic.lifeBranchIndex] || '—',
      bodyMaster: BODY_MASTER[basic.birthBranchIndex] || '—',
      gender: basic.gender || input.gender || '—',
      bureau: basic.fiveElementsBureau || '—',
      hour: info.hourName || '—',
    };
  }

  /** lunarMonthName(month: number): 正月 … 十月, 冬月, 腊月; any other number as "N月". */
  function lunarMonthName(month) {
    return (isInt(month) && month >= 1 && month <= 12) ? Calendar.MONTH_NAMES[month - 1] : `${month}月`;
  }

  const DAYLIGHT_NOT_APPLIED = '该日期不适用夏令时';
  const daylightApplied = (info) => !!(info.dst && info.dst.applied);
  const daylightShift = (info) => `${info.entered.time} → 北京时间 ${info.standard.time}`;
  const totalCorrection = (info) => `总校正${BirthEditor.signedMinutes(Number(info.totalCorrectionMinutes) || 0)}分钟`;
  const enteredTime = (input) => String(input.time).slice(0, 5);

  /** summaryParts(input, info): the parts of the birth summary line (none for a plain standard-time solar birth). */
  function summaryParts(input, info) {
    const parts = [];
    const lunar = input.lunarBirth || info.lunarBirth;
    if (input.calendar === 'lunar' && lunar) {
      parts.push(`农历 ${lunar.year}年${lunar.isLeap ? '闰' : ''}${lunarMonthName(lunar.month)}${BirthEditor.lunarDayName(lunar.day)}`);
    }
    if (input.daylightSaving === true) parts.push(daylightApplied(info) ? `夏令时 ${daylightShift(info)}` : DAYLIGHT_NOT_APPLIED);
    if (input.timeBasis === 'solar') {
      parts.push('真太阳时', `原时间 ${dotted(input.date)} ${enteredTime(input)}`);
      const place = BirthEditor.placeName(input.location);
      if (place) parts.push(place);
      parts.push(totalCorrection(info));
    }
    return parts;
  }

  /**
   * timeNotes(input, info): {clockLabel, daylight, solar} — how the centre card tells the clock it
   * shows: its label (真太阳时 for a true-solar clock, else 公历) and the parts of the lines beneath it
   * for daylight saving and true solar time (empty where the birth uses neither): the entered clock,
   * the place (its smallest division) and the whole correction in minutes, short enough for one line.
   */
  function timeNotes(input, info) {
    const daylight = input.daylightSaving !== true ? [] : [daylightApplied(info) ? `夏令时 ${daylightShift(info)}` : DAYLIGHT_NOT_APPLIED];
    if (input.timeBasis !== 'solar') return { clockLabel: '公历', daylight, solar: [] };
    const place = BirthEditor.placeName(input.location).split(' · ').pop();
    const minutes = `${BirthEditor.signedMinutes(Number(info.totalCorrectionMinutes) || 0)}分钟`;
    return { clockLabel: '真太阳时', daylight, solar: [`原时间 ${enteredTime(input)}`, place, minutes].filter(Boolean) };
  }

  /**
   * pillarsNote(model): {monthHead, title} saying which reckoning the centre's 八字 follows, or null
   * for pillars given with the chart: the engine's pillars take the month from the lunar month, the
   * Bazi board from the solar terms, so the two can differ under one heading. The month's cell is
   * headed by its reckoning; the title says the rest.
   */
  function pillarsNote(model) {
    const basic = model && model.basicInfo;
    if (!basic || basic.chineseDateSource !== 'lunar') return null;
    return { monthHead: '农历月', title: '此处八字的月柱按农历月份起；八字排盘按节气换月，节气前后两者可能不同。' };
  }

  /** periodWordAndMark(board): [period word, period mark] of the frame the reference point stands in. */
  function periodWordAndMark(board) {
    if (board.hourItem) return ['流时', '时'];
    if (board.dayItem) return ['流日', '日'];
    if (board.monthItem) return ['流月', '月'];
    if (currentYear(board)) return ['流年', '流'];
    if (isInt(board.decadeIndex) && board.decadeIndex >= 1) return ['大运', '大'];
    return ['本命', ''];
  }

  /** contextHint(board): the hint under the board (choosing, the reference point and its He-Luo groups, or empty). */
  function contextHint(board) {
    const [word, mark] = periodWordAndMark(board);
    if (board.taijiPicking) return `请点选一个宫位，以${word}宫职立太极`;
    if (!board.taiji.active) return '';
    const base = `${BRANCHES[board.taiji.entity]}宫 · ${mark}${roleShort(board.taiji.roleIndex)}立极`;
    const names = board.heluo.map((key) => HELUO_NAME[key]);
    return names.length ? `${base} · ${names.join('、')}` : base;
  }

  /** toolStates(board): for each tool control id, its pressed state and, where it changes, text, title and label. */
  function toolStates(board) {
    const themeWord = board.theme === 'dark' ? '日间' : '夜间';
    const states = {
      taijiPick: { pressed: board.taiji.active || board.taijiPicking, text: board.taijiPicking ? '选宫立极' : '立太极' },
      toggleAllStars: { pressed: board.allStars, text: board.allStars ? '核心星曜' : '全部星曜' },
      togglePeriodMutagens: { pressed: board.periodMutagens,
        title: board.periodMutagens ? '关闭大运、流年四化' : '显示生年、大运、流年四化；流年随年份选择显示' },
      toggleChildhoodLimit: { pressed: board.childhoodLimit },
      themeToggle: { pressed: board.theme === 'dark', text: themeWord, label: `切换${themeWord}模式` },
      toggleDayHourRails: { pressed: board.dayHourRails },
      toggleMinorLimit: { pressed: board.minorLimit },
      togglePeriodStars: { pressed: board.periodStars },
      toggleSanfang: { pressed: board.sanfang },
    };
    // The other three cycles are picked beside 长生, which the board shows them with.
    const spirits = board.spiritCycles;
    SPIRIT_KEYS.forEach((key, i) => {
      states[SPIRIT_BUTTONS[i]] = key === 'changsheng' ? { pressed: spirits.includes(key) }
        : { pressed: spirits.includes(key), disabled: !spirits.includes('changsheng') };
    });
    for (const type of TYPES) states[`combine-${type}`] = { pressed: board.combineTypes.includes(type) };
    return states;
  }

  /** sihuaGroups(board): the transformation panel's five groups: list key, heading, caption and group colour. */
  function sihuaGroups(board) {
    const model = board.model;
    const decade = decadeAt(model, board.decadeIndex);
    const year = currentYear(board);
    return [
      { list: 'birthTypes', heading: '生年', caption: `${(model.basicInfo || {}).birthStem || ''}干`, color: null },
      { list: 'decadeTypes', heading: '大运', color: DECADE_GROUP_COLOR,
        caption: decade ? `${decade.bigLifeStem}干 · 第${board.decadeIndex + 1}大运` : '未选大运' },
      { list: 'yearTypes', heading: '流年', color: YEAR_GROUP_COLOR,
        caption: year ? `${year.year} · ${year.stemBranch || core.calcYearStemBranch(year.year)}` : '未选流年' },
      { list: 'selfTypes', heading: '自化', caption: '', color: null },
      { list: 'flyingTypes', heading: '宫干飞化', caption: '', color: null },
    ];
  }

  // The hint names the menu's own button, "运年四化".
  function sihuaHint(board) {
    return board.periodMutagens ? '运年四化已开启；大运、流年随下方时运切换。' : '大运、流年标记由“运年四化”按钮开启。';
  }

  /** sihuaLegend(): [code, type] of each transformation type, A–D for 禄 权 科 忌, as the panel's buttons are lettered. */
  function sihuaLegend() {
    return TYPES.map((type) => [TYPE_CODE[type], type]);
  }

  function taijiDescription(board) {
    return board.taiji.active ? `以${BRANCHES[board.taiji.entity]}宫立极` : '选择河洛组合时，以当前周期命宫立极';
  }

  /** heluoFamilies(board): the He-Luo panel's two groups with their keys, names and pressed states. */
  function heluoFamilies(board) {
    return HELUO_FAMILIES.map(([family, heading]) => ({
      heading,
      buttons: HELUO_GROUPS.filter((group) => group.family === family)
        .map((group) => ({ key: group.key, name: group.name, pressed: board.heluo.includes(group.key) })),
    }));
  }

  // ------------------------------------------------------------------------------ period rails

  /** decadeEntries(board): {value, main, sub} of the decade rail's buttons. */
  function decadeEntries(board) {
    const entries = [];
    const childhood = childhoodOf(board.model);
    if ((childhood.years || []).length && (board.childhoodLimit || board.decadeIndex === -1)) {
      entries.push({ value: -1, main: '童限', sub: ageRange(childhood.startAge, childhood.endAge) });
    }
    (board.model.decades || []).forEach((decade, i) => {
      entries.push({ value: i, main: `第${i + 1}大运`, sub: ageRange(decade.startAge, decade.endAge) });
    });
    return entries;
  }

  /** yearEntries(board): {value, main, sub, separator} of the year rail; none while no decade is chosen. */
  function yearEntries(board) {
    if (board.decadeIndex === null) return [];
    return currentYears(board).map((entry) => ({
      value: entry.year, main: `${entry.year}${entry.stemBranch || core.calcYearStemBranch(entry.year)}`,
      sub: `${entry.age}岁`, separator: ' · ',
    }));
  }

  /** monthRangeText(start: 'YYYY-MM-DD', end: 'YYYY-MM-DD'): the month button's solar range. */
  function monthRangeText(start, end) {
    const [sy, sm, sd] = start.split('-').map(Number);
    const [ey, em, ed] = end.split('-').map(Number);
    let tail = `${em}.${ed}`;
    if (ey === sy + 1) tail = `次年${tail}`;
    else if (ey > sy + 1) tail = `${ey}.${tail}`;
    return `阳历 ${sm}.${sd}–${tail}`;
  }

  /** monthEntry(month, today: 'YYYY-MM-DD'): what the month button shows. */
  function monthEntry(month, today) {
    return {
      value: month.id, main: month.label, sub: month.stemBranch,
      current: month.startDate <= today && today <= month.endDate,
      range: monthRangeText(month.startDate, month.endDate),
      title: `阳历 ${month.startDate} 至 ${month.endDate}（含首尾日）`,
    };
  }

  /** dayEntry(day, today: 'YYYY-MM-DD'): what a day button shows: lunar day, pillar, civil date. */
  function dayEntry(day, today) {
    const [, month, date] = day.date.split('-').map(Number);
    return {
      value: day.id, main: BirthEditor.lunarDayName(day.lunarDay), sub: day.stemBranch, range: `${month}.${date}`,
      current: day.date === today, title: `阳历 ${day.date} · ${day.stemBranch}日`,
    };
  }

  /** hourEntry(hour): what an hour button shows: the double hour, its pillar and its civil clock. */
  function hourEntry(hour) {
    return {
      value: hour.index, main: `${BRANCHES[hour.index]}时`, sub: hour.stemBranch,
      range: `${hour.start.slice(11)}–${hour.end.slice(11)}`, current: false,
      title: `阳历 ${hour.start} 至 ${hour.end}（含首尾分钟） · ${hour.stemBranch}时`,
    };
  }

  /** dayEntries(board, today), hourEntries(board): the day rail's and the hour rail's buttons. */
  function dayEntries(board, today) {
    return board.dayHourRails ? daysOf(board.monthItem).map((day) => dayEntry(day, today)) : [];
  }

  function hourEntries(board) {
    return board.dayItem ? root.ChartMonths.createHours(board.dayItem).map(hourEntry) : [];
  }

  /** chinaDate(nowMs: number): YYYY-MM-DD of the moment in China (UTC+8), whatever the device's zone. */
  function chinaDate(nowMs) {
    return new Date(nowMs + CHINA_OFFSET_MS).toISOString().slice(0, 10);
  }

  /** msToNextChinaMidnight(nowMs: number): milliseconds until the next 00:00 in China. */
  function msToNextChinaMidnight(nowMs) {
    return DAY_MS - ((nowMs + CHINA_OFFSET_MS) % DAY_MS);
  }

  // ------------------------------------------------------------------------------ board changes

  /** clearMonth(board): no month, and so no day or hour, chosen. */
  function clearMonth(board) {
    board.monthId = null;
    board.dayId = null;
    board.hourIndex = null;
    return board;
  }

  /** selectDecade(board, value): a rail press — the same decade deselects, a valid one is taken; year and month cleared. */
  function selectDecade(board, value) {
    if (value === board.decadeIndex) board.decadeIndex = null;
    else if (value === null || (isInt(value) && value >= -1 && value <= 9)) board.decadeIndex = value;
    board.year = null;
    clearMonth(board);
    return relocateTaiji(board);
  }

  /** selectYear(board, year): false (nothing changed) without a decade or for a year outside it; the same year deselects. */
  function selectYear(board, year) {
    if (board.decadeIndex === null || !currentYears(board).some((entry) => entry.year === year)) return false;
    board.year = board.year === year ? null : year;
    clearMonth(board);
    return true;
  }

  /** selectMonth(board, id): the same month again deselects; day and hour are cleared. */
  function selectMonth(board, id) {
    const again = board.monthId === id;
    clearMonth(board);
    if (!again) board.monthId = id;
    return board;
  }

  /** selectDay(board, id): a day of the chosen month; the same day again deselects; the hour is cleared. */
  function selectDay(board, id) {
    if (!findDay(board.monthItem, id)) return false;
    board.dayId = board.dayId === id ? null : id;
    board.hourIndex = null;
    return true;
  }

  /** selectHour(board, index): a double hour of the chosen day; the same hour again deselects. */
  function selectHour(board, index) {
    if (!findHour(board.dayItem, index)) return false;
    board.hourIndex = board.hourIndex === index ? null : index;
    return true;
  }

  /** applyPeriod(board, decadeIndex, year): move the board to a period; false (unchanged) for an unknown decade. */
  function applyPeriod(board, decadeIndex, year) {
    let decade = decadeIndex === null || isInt(decadeIndex) ? decadeIndex : null;
    const found = findYearDecade(board.model, year);
    if (found !== null) decade = found;
    const count = board.model ? (board.model.decades || []).length : 0;
    if (decade !== null && (decade < -1 || decade > count - 1)) return false;
    board.decadeIndex = decade;
    board.year = null;
    clearMonth(board);
    if (isInt(year) && currentYears(board).some((entry) => entry.year === year)) board.year = year;
    relocateTaiji(board);
    return true;
  }

  /** placeTaiji(board, entity): the renderer's "taiji" action — switch off on its own palace, else stand there. */
  function placeTaiji(board, entity) {
    const taiji = board.taiji;
    if (taiji.active && taiji.entity === entity && !board.taijiPicking) {
      taiji.active = false;
      board.heluo = [];
    } else {
      const life = frameLife(board);
      board.taiji = { active: true, entity, roleIndex: life == null ? natalRoleIndex(board.model, entity) : fixIndex(life - entity) };
    }
    board.taijiPicking = false;
    board.flyingSource = null;
    return board;
  }

  /** rendererAction(board, action): apply a renderer action; false when it is not one the board takes. */
  function rendererAction(board, action) {
    if (!action || !isBranchIndex(action.entity)) return false;
    if (action.type === 'taiji') placeTaiji(board, action.entity);
    else if (action.type === 'source') board.flyingSource = board.flyingSource === action.entity ? null : action.entity;
    else return false;
    return true;
  }

  /** clearTaiji(board): reference point off, choice ended, He-Luo cleared (the flying source too when it was on). */
  function clearTaiji(board) {
    if (board.taiji.active) board.flyingSource = null;
    board.taiji.active = false;
    board.taijiPicking = false;
    board.heluo = [];
    return board;
  }

  /** toggleTaijiPick(board): the "立太极" tool — clear an active point or a choice, else start choosing. */
  function toggleTaijiPick(board) {
    if (board.taiji.active || board.taijiPicking) clearTaiji(board);
    else board.taijiPicking = true;
    return board;
  }

  /** toggleHeluo(board, key): a He-Luo button; switches the reference point on at the decade's life palace first. */
  function toggleHeluo(board, key) {
    if (!board.taiji.active) {
      const decade = decadeAt(board.model, board.decadeIndex) || decadeAt(board.model, 0);
      board.taiji = { active: true, entity: decade ? decade.bigLife : 0, roleIndex: 0 };
    }
    board.heluo = board.heluo.includes(key) ? board.heluo.filter((k) => k !== key) : cleanHeluo(board.heluo.concat(key));
    return board;
  }

  /** toggleType(board, list, type): a type button of the transformation panel. */
  function toggleType(board, list, type) {
    if (!TYPE_LISTS.includes(list) || !TYPES.includes(type)) return board;
    board[list] = board[list].includes(type) ? board[list].filter((t) => t !== type) : cleanTypes(board[list].concat(type));
    return board;
  }

  /**
   * toggleAllSihua(board): every type of the panel's five lists on → all off, lines too; otherwise
   * all on, lines too. One press switches every button the panel shows; the lines do not decide.
   */
  function toggleAllSihua(board) {
    const allOn = TYPE_LISTS.every((key) => board[key].length === TYPES.length);
    for (const key of TYPE_LISTS) board[key] = allOn ? [] : TYPES.slice();
    board.flyingLines = !allOn;
    return board;
  }

  /** toggleCombine(board, type): a combination button; while any are on, the birth list holds them. */
  function toggleCombine(board, type) {
    if (!TYPES.includes(type)) return board;
    board.combineTypes = board.combineTypes.includes(type)
      ? board.combineTypes.filter((t) => t !== type) : board.combineTypes.concat(type);
    if (board.combineTypes.length) board.birthTypes = cleanTypes(board.birthTypes.concat(board.combineTypes));
    return board;
  }

  /** setDisplay(board, key, on): switch an optional display; without the day and hour rails no day or hour stays chosen. */
  function setDisplay(board, key, on) {
    if (!DISPLAY_SETTINGS.includes(key) || key === 'spiritCycles') return board;
    board[key] = !!on;
    if (!board.dayHourRails) {
      board.dayId = null;
      board.hourIndex = null;
    }
    return board;
  }

  /** toggleSpiritCycle(board, key): a twelve-spirit cycle in or out of the chosen ones, kept in the fixed order. */
  function toggleSpiritCycle(board, key) {
    if (!SPIRIT_KEYS.includes(key)) return board;
    const chosen = board.spiritCycles.includes(key) ? board.spiritCycles.filter((k) => k !== key) : board.spiritCycles.concat(key);
    board.spiritCycles = SPIRIT_KEYS.filter((k) => chosen.includes(k));
    return board;
  }

  /** readDisplays(read: key → stored text | null): the displays as stored; unreadable values leave them off. */
  function readDisplays(read) {
    const displays = {};
    for (const key of DISPLAY_SETTINGS) {
      const text = read(DISPLAY_KEYS[key]);
      if (key !== 'spiritCycles') {
        displays[key] = text === '1';
        continue;
      }
      const parts = typeof text === 'string' && text ? text.split(',') : [];
      const known = parts.every((part, i) => SPIRIT_KEYS.includes(part) && parts.indexOf(part) === i);
      displays[key] = known ? SPIRIT_KEYS.filter((k) => parts.includes(k)) : [];
    }
    return displays;
  }

  /** displayText(board, key): what the display is stored as. */
  function displayText(board, key) {
    return key === 'spiritCycles' ? board.spiritCycles.join(',') : (board[key] ? '1' : '0');
  }

  /** setChildhoodLimit(board, on): the childhood switch; off while the childhood period is shown clears the period. */
  function setChildhoodLimit(board, on) {
    board.childhoodLimit = !!on;
    if (!board.childhoodLimit && board.decadeIndex === -1) {
      board.decadeIndex = null;
      board.year = null;
      clearMonth(board);
    }
    return board;
  }

  const BoardCore = Object.freeze({
    MSG, THEME_COLOR, DISPLAY_KEYS,
    plainText, cleanTypes, cleanCombine, cleanHeluo,
    freshBoard, resetBoard, childhoodOf, yearsOf, currentYears, currentYear, findYearDecade, monthsFor, findMonth, frameLife,
    relocateTaiji, restoreView, viewOf, roleShort, roleIndexOfShort, snapshotOf, extraViewOf, snapshotBirth, snapshotLoad,
    standardDigits, loadQuickBirth, modelKey, prepareBirth, nowBirth, birthAtMoment, appliedBirth, temporaryNotice,
    hourStepBirth, hourSteps, hourWarning, hourBadge,
    chartNotices, caseBarTexts, almanacOf, lunarMonthName, summaryParts, timeNotes, pillarsNote, periodWordAndMark,
    contextHint, toolStates,
    sihuaGroups, sihuaHint, sihuaLegend, taijiDescription, heluoFamilies,
    decadeEntries, yearEntries, monthRangeText, monthEntry, chinaDate, msToNextChinaMidnight,
    selectDecade, selectYear, selectMonth, applyPeriod, placeTaiji, rendererAction, clearTaiji, toggleTaijiPick,
    toggleHeluo, toggleType, toggleAllSihua, toggleCombine, setChildhoodLimit,
    daysOf, findDay, findHour, dayEntry, hourEntry, dayEntries, hourEntries, selectDay, selectHour,
    setDisplay, toggleSpiritCycle, readDisplays, displayText,
  });

  // =============================================================================================
  // Page shell
  // =============================================================================================

  const doc = root.document;

  const THEME_KEY = 'teaching_theme_mode';
  const CHILDHOOD_KEY = 'teaching_childhood_limit';
  const TOAST_MS = 3400;
  const WARNING_TOAST_MS = 5000;
  const MIDNIGHT_DELAY_MS = 50;
  // The board's model and its two neighbouring hours'.
  const HELD_MODELS = 3;
  const BUILD_SAMPLES = 3;
  // Before a build is measured an idle build waits for nearly a whole idle period (browsers grant
  // at most 50 ms).
  const UNMEASURED_BUILD_MS = 45;
  // While an animation runs, every idle period ends at the next frame, too soon for a build: the
  // page's animations are asked once per load to hold their frames (the window event below), and
  // the browser then grants a long idle period. When none comes within the hold, the next idle
  // period is asked for only after the retry pause.
  const NEIGHBOUR_RETRY_MS = 400;
  const IDLE_HOLD_MS = 150;
  const IDLE_BUILD_EVENT = 'chart-idle-build';
  const RAIL_IDS = Object.freeze(['decadeOptions', 'yearOptions', 'monthOptions']);
  // The day and hour rows exist only while their rails are offered, after the month row.
  const DETAIL_RAILS = Object.freeze([
    Object.freeze({ row: 'dayPeriodRow', rail: 'dayOptions', label: '流日', kind: 'day' }),
    Object.freeze({ row: 'hourPeriodRow', rail: 'hourOptions', label: '流时', kind: 'hour' }),
  ]);
  const RAIL_KEYS = Object.freeze({ decadeOptions: 'decade', yearOptions: 'year' });

  const state = freshBoard();
  let input = null;
  let birthTimeInfo = null;
  let shared = false;
  let temporaryBackup = null;
  let renderer = null;
  let bazi = null;
  let records = null;
  let library = null;
  let notes = null;
  let sharing = null;
  let timeEditor = null;
  let datePicker = null;

  // ------------------------------------------------------------------------------ DOM helpers

  const $ = (id) => doc.getElementById(id);

  /** el(tag, props?: {className, text, title, data, attrs}, children?): a new element. */
  function el(tag, props = {}, children = []) {
    const node = doc.createElement(tag);
    if (props.className) node.className = props.className;
    if (props.text !== undefined) node.textContent = props.text;
    if (props.title) node.title = props.title;
    for (const [key, value] of Object.entries(props.data || {})) node.dataset[key] = value;
    for (const [key, value] of Object.entries(props.attrs || {})) node.setAttribute(key, value);
    node.append(...children);
    return node;
  }

  function setText(id, text) {
    const node = $(id);
    if (node && node.textContent !== text) node.textContent = text;
  }

  function setHidden(node, hidden) {
    if (node && node.hidden !== hidden) node.hidden = hidden;
  }

  function setPressed(node, pressed) {
    if (!node) return;
    const value = pressed ? 'true' : 'false';
    if (node.getAttribute('aria-pressed') !== value) node.setAttribute('aria-pressed', value);
    node.classList.toggle('active', !!pressed);
  }

  function readStorage(key) {
    try {
      return root.localStorage.getItem(key);
    } catch (error) {
      return null;
    }
  }

  function writeStorage(key, value) {
    try {
      root.localStorage.setItem(key, value);
    } catch (error) {
      // A full or blocked storage only loses the preference.
    }
  }

  function on(id, type, handler) {
    const node = $(id);
    if (node) node.addEventListener(type, handler);
  }

  function messageOf(error) {
    return error && error.message ? error.message : plainText(error, '操作失败');
  }

  // ------------------------------------------------------------------------------ toast and status

  let toastTimer = 0;

  /**
   * toast(message: string, isError?: boolean, durationMs?: number, title?: string): boolean
   * Shows a passing notice; false (nothing shown) for a message or title that cannot be read as
   * text. The status line is the chart's own (showNotices), not the actions'.
   */
  function toast(message, isError = false, durationMs = TOAST_MS, title = '') {
    let text;
    let heading;
    try {
      text = message == null ? '' : String(message);
      heading = title ? String(title) : '';
    } catch (error) {
      return false;
    }
    const duration = Number.isFinite(durationMs) ? durationMs : TOAST_MS;
    const box = $('toast');
    clearTimeout(toastTimer);
    if (box) {
      const parts = heading ? [el('strong', { className: 'toast-title', text: heading })] : [];
      box.replaceChildren(...parts, el('span', { className: 'toast-message', text }));
      box.classList.toggle('birth-time-toast', !!heading);
      box.classList.toggle('error', !!isError);
      box.hidden = false;
      box.classList.add('show');
      toastTimer = setTimeout(() => {
        box.classList.remove('show');
        box.hidden = true;
      }, duration);
    }
    return true;
  }

  /** showNotices(notices): the status line says what chartNotices says of the chart on the board, and nothing else. */
  function showNotices(notices) {
    const status = $('status');
    if (!status) return;
    status.replaceChildren(...notices.map((notice) => el('span', { className: 'status-notice' },
      (notice.title ? [el('strong', { className: 'status-title', text: `${notice.title}：` })] : [])
        .concat(el('span', { className: 'status-message', text: notice.message })))));
    status.classList.toggle('error', notices.some((notice) => notice.error));
    // A line cut short on a narrow footer keeps its whole text as the tooltip.
    status.title = status.textContent;
  }

  function showHourWarning() {
    const warning = hourWarning(birthTimeInfo);
    if (warning) toast(warning.message, false, WARNING_TOAST_MS, warning.title);
  }

  // ------------------------------------------------------------------------------ loading

  function baziView() {
    return bazi ? bazi.getView() : undefined;
  }

  const getView = () => viewOf(state, baziView());
  const getSnapshot = () => snapshotOf(state, input, birthTimeInfo);
  const getExtraView = () => extraViewOf(state, input, bazi && bazi.isActive() ? bazi.getView() : undefined);

  function tellBaziPeriod() {
    if (bazi) bazi.setPeriod({ decadeIndex: state.decadeIndex, year: state.year });
  }

  /** install(prepared, view, options): put a prepared birth on the board; nothing here can fail the load. */
  function install(prepared, view, options) {
    input = prepared.input;
    birthTimeInfo = prepared.info;
    resetBoard(state);
    state.model = prepared.model;
    const first = (state.model.decades || [])[0];
    state.taiji.entity = first ? first.bigLife : 0;
    restoreView(state, view);
    if (bazi) {
      if (view && view.baziView) bazi.restore(view.baziView);
      tellBaziPeriod();
    }
    prefetchNeighbours();
    // A new chart's status line says only what concerns that chart.
    showNotices(chartNotices(birthTimeInfo));
    render();
    if (!options.suppressTimeWarning) showHourWarning();
    if (!options.keepQuiz) root.dispatchEvent(new Event('chart-quiz-clear'));
  }

  /**
   * loadBirth(birth, view?, options?: {bazi, suppressTimeWarning, keepQuiz, keepOriginal}): all or
   * nothing; throws and keeps the chart. Unless keepOriginal, the chart loaded is another one than a
   * temporary chart's: the way back to the chart before it ends.
   */
  function loadBirth(birth, view, options = {}) {
    install(prepare(birth, options.bazi), view, options);
    if (!options.keepOriginal) leaveTemporary();
    return true;
  }

  // The chart models the page holds, the last used last: the board's and its two neighbouring
  // hours', which are built while the page is idle so that an hour step only has to paint. A model
  // depends on nothing but its key, so every load takes a held one before it builds one.
  const heldModels = new Map();
  // How long this page's last builds took: an idle build starts only when the deadline leaves room
  // for the slowest of them, so it never runs into a frame or an input. The page's first build also
  // starts the chart library up (about twice a later build) and is left out; until another is
  // measured, only nearly a whole idle period will do.
  const buildTimes = [];
  let libraryStarted = false;

  function holdModel(key, model) {
    heldModels.delete(key);
    heldModels.set(key, model);
    if (heldModels.size > HELD_MODELS) heldModels.delete(heldModels.keys().next().value);
  }

  /** prepare(birth, bazi?): prepareBirth over the held models; a model it builds is timed, and held. */
  function prepare(birth, bazi) {
    const start = root.performance.now();
    const prepared = prepareBirth(birth, { bazi, models: heldModels });
    const key = modelKey(prepared.info, prepared.input.gender, prepared.input.bazi);
    if (heldModels.get(key) !== prepared.model && libraryStarted) {
      buildTimes.push(root.performance.now() - start);
      if (buildTimes.length > BUILD_SAMPLES) buildTimes.shift();
    }
    libraryStarted = true;
    holdModel(key, prepared.model);
    return prepared;
  }

  function roomForBuild(deadline) {
    const room = buildTimes.length ? Math.max(...buildTimes) : UNMEASURED_BUILD_MS;
    return !deadline || deadline.timeRemaining() >= room;
  }

  let neighbours = { from: null, births: null, handle: 0, timer: 0, holdUntil: 0 };
  let framesHeld = false;

  // detail.waiting: true while a build waits for an idle period and animations should draw no frame.
  function holdFrames(waiting) {
    if (framesHeld === waiting) return;
    framesHeld = waiting;
    root.dispatchEvent(new CustomEvent(IDLE_BUILD_EVENT, { detail: { waiting } }));
  }

  function cancelIdle(handle) {
    if (typeof root.cancelIdleCallback === 'function') root.cancelIdleCallback(handle);
    else clearTimeout(handle);
  }

  function cancelNeighbours() {
    cancelIdle(neighbours.handle);
    clearTimeout(neighbours.timer);
  }

  // No timeout: a build that waits for room may wait as long as the page is busy.
  function whenIdle(task) {
    if (typeof root.requestIdleCallback === 'function') return root.requestIdleCallback(task);
    return setTimeout(task, 0);
  }

  /** The births of the two hour steps from the input that can be taken, with their model keys. */
  function neighbourBirths(from) {
    const births = [];
    for (const hours of [2, -2]) {
      try {
        const birth = hourStepBirth(from, hours);
        births.push({ birth, key: modelKey(SolarTime.resolveBirth(birth), birth.gender, from.bazi) });
      } catch (error) {
        // A step that cannot be taken is refused when it is pressed.
      }
    }
    return births;
  }

  // A held neighbour is taken first (taking it costs no build), so that a build does not push it out.
  function nextNeighbour(births, deadline) {
    const held = births.findIndex(({ key }) => heldModels.has(key));
    if (held >= 0) return births.splice(held, 1)[0];
    return births.length && roomForBuild(deadline) ? births.shift() : null;
  }

  // Room still missing: within the load's one hold the next idle period is asked for at once,
  // after it only after the retry pause.
  function waitForRoom(current, askAgain) {
    const now = root.performance.now();
    if (!current.holdUntil) current.holdUntil = now + IDLE_HOLD_MS;
    if (now < current.holdUntil) {
      holdFrames(true);
      askAgain();
    } else {
      holdFrames(false);
      current.timer = setTimeout(askAgain, NEIGHBOUR_RETRY_MS);
    }
  }

  function prefetchNeighbours() {
    cancelNeighbours();
    const current = { from: input, births: null, handle: 0, timer: 0, holdUntil: 0 };
    neighbours = current;
    const askAgain = () => {
      current.timer = 0;
      current.handle = whenIdle(buildWhileIdle);
    };
    const buildWhileIdle = (deadline) => {
      if (neighbours !== current) return;
      if (!current.births) current.births = neighbourBirths(current.from);
      for (let next = nextNeighbour(current.births, deadline); next; next = nextNeighbour(current.births, deadline)) {
        const { birth } = next;
        try {
          prepare(birth, current.from.bazi);
        } catch (error) {
          // The step builds it again when it is pressed, and tells why it cannot.
        }
      }
      if (current.births.length) waitForRoom(current, askAgain);
      else holdFrames(false);
    };
    current.handle = whenIdle(buildWhileIdle);
  }

  // The buttons are probed once per birth input, not on every render.
  let hourProbe = { input: null, previous: false, next: false };

  function probeHourSteps() {
    if (hourProbe.input !== input) hourProbe = { input, ...hourSteps(input) };
    return hourProbe;
  }

  /** stepHour(hours: −2 | 2): move the birth by one double hour and keep the board. */
  function stepHour(hours) {
    if (shared || !input) return false;
    const view = { ...viewOf(state), flyingSource: null };
    let prepared;
    try {
      prepared = prepare(hourStepBirth(input, hours), input.bazi);
    } catch (error) {
      toast(messageOf(error), true);
      return false;
    }
    install(prepared, view, {});
    return true;
  }

  function resetAddress() {
    try {
      root.history.replaceState(root.history.state, '', root.location.pathname);
    } catch (error) {
      console.warn('teaching-chart: address not reset', error);
    }
  }

  /** loadLeavingShared(load): run a load outside shared mode; a failed load leaves the shared chart locked. */
  function loadLeavingShared(load) {
    const wasShared = shared;
    shared = false;
    try {
      load();
    } catch (error) {
      shared = wasShared;
      throw error;
    }
    resetAddress();
  }

  // ---------- temporary charts: a 紫占 cast or a compare's "应用并关闭", with "返回原盘"

  // Searching by the quick digits copies only the matches, not the whole book.
  const recordOf = (birth) => (records ? (records.query(standardDigits(birth)) || [])
    .find((record) => record.signature === signatureOf(birth)) || null : null);

  /**
   * showTemporary(load): run a load that puts a temporary chart on the board. The chart shown before
   * the first of them (its input, view and shared mode) is kept for "返回原盘"; only a load that
   * really replaced it keeps it.
   */
  function showTemporary(load) {
    const original = temporaryBackup || { input: deepCopy(input), view: getView(), shared };
    loadLeavingShared(load);
    temporaryBackup = original;
    renderTemporaryNotice();
  }

  // Another chart was loaded: the way back ends, and an original the book does not hold is not lost without a word.
  function leaveTemporary() {
    const original = temporaryBackup;
    if (!original) return;
    temporaryBackup = null;
    renderTemporaryNotice();
    if (original.input.name !== NOW_NAME && !recordOf(original.input)) toast(`原盘“${original.input.name}”未保存，已无法返回。`);
  }

  function renderTemporaryNotice() {
    const original = temporaryBackup;
    setHidden($('temporaryNotice'), !original);
    if (original) setText('temporaryNoticeText', temporaryNotice(original.input, !!recordOf(original.input)));
  }

  function enterTemporaryChart(birth, label) {
    const source = birth && typeof birth === 'object' ? birth : {};
    showTemporary(() => loadBirth({ ...source, name: plainText(label) || '紫占', note: plainText(source.note) }, null,
      { suppressTimeWarning: true, keepOriginal: true }));
    closeSheet();
    return true;
  }

  /** restoreOriginalChart(): "返回原盘" — the chart, view and period shown before the first temporary chart. */
  function restoreOriginalChart() {
    const original = temporaryBackup;
    if (!original) return false;
    loadLeavingShared(() => loadBirth(original.input, original.view, { suppressTimeWarning: true, keepOriginal: true }));
    temporaryBackup = null;
    shared = original.shared;
    render();
    return true;
  }

  /** applySnapshot(snapshot, options?: {extraView}): show a shared chart; throws the share messages. */
  function applySnapshot(snapshot, options) {
    const { birth, view, metaValid } = snapshotLoad(snapshot, options && options.extraView);
    loadBirth(birth, view);
    shared = true;
    render();
    if (!metaValid) {
      showNotices(chartNotices(birthTimeInfo, false));
      toast(MSG.snapshotMeta, true);
    }
    return true;
  }

  function makeOwn() {
    shared = false;
    resetAddress();
    render();
    toast(MSG.madeOwn);
  }

  /** refuseShared(): true (after the toast) while a shared chart blocks editing and saving. */
  function refuseShared() {
    if (shared) toast(MSG.sharedLocked, true);
    return shared;
  }

  // ------------------------------------------------------------------------------ changes

  /** change(step): change the board through the core, then render. */
  function change(step) {
    step(state);
    render();
  }

  /** changePeriod(step): a change that moves the period, which the Bazi board follows. */
  function changePeriod(step) {
    step(state);
    tellBaziPeriod();
    render();
  }

  function setPeriodFromOutside(decadeIndex, year) {
    const moved = applyPeriod(state, decadeIndex, year);
    if (moved) {
      tellBaziPeriod();
      render();
    }
    return moved;
  }

  // ------------------------------------------------------------------------------ sheet and confirmation

  let activeSheet = null;
  let sheetReturnFocus = null;

  function closeDatePicker() {
    if (datePicker && typeof datePicker.close === 'function') datePicker.close();
  }

  function openSheet(panelId, title) {
    const backdrop = $('sheetBackdrop');
    const panel = $(panelId);
    if (!backdrop || !panel) return;
    closeDatePicker();
    if (!activeSheet) sheetReturnFocus = doc.activeElement;
    for (const node of backdrop.querySelectorAll('.sheet-panel')) setHidden(node, node !== panel);
    backdrop.classList.toggle('case-library-open', panelId === 'recordsPanel');
    setText('sheetTitle', title || '');
    backdrop.hidden = false;
    doc.body.classList.add('sheet-open');
    activeSheet = panelId;
    const close = $('closeSheet');
    if (close) close.focus({ preventScroll: true });
  }

  function closeSheet() {
    const backdrop = $('sheetBackdrop');
    closeDatePicker();
    if (backdrop) {
      backdrop.hidden = true;
      backdrop.classList.remove('case-library-open');
    }
    doc.body.classList.remove('sheet-open');
    activeSheet = null;
    const back = sheetReturnFocus;
    sheetReturnFocus = null;
    if (back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
  }

  let confirmResolve = null;

  /** showConfirm(message: string, title?: string): Promise<boolean>. */
  function showConfirm(message, title = '提示') {
    const backdrop = $('confirmModalBackdrop');
    if (!backdrop) return Promise.resolve(false);
    if (confirmResolve) finishConfirm(false);
    setText('confirmDialogTitle', plainText(title) || '提示');
    setText('confirmDialogMessage', plainText(message));
    backdrop.hidden = false;
    const ok = $('confirmOkBtn');
    if (ok) ok.focus({ preventScroll: true });
    return new Promise((resolve) => { confirmResolve = resolve; });
  }

  function finishConfirm(answer) {
    const backdrop = $('confirmModalBackdrop');
    if (backdrop) backdrop.hidden = true;
    const resolve = confirmResolve;
    confirmResolve = null;
    if (resolve) resolve(answer);
  }

  function focusables(container) {
    const selector = 'button, input, select, textarea, [tabindex="0"]';
    return Array.from(container.querySelectorAll(selector))
      .filter((node) => !node.disabled && node.getClientRects().length > 0);
  }

  function onKeyDown(event) {
    if (event.key === 'Escape') {
      if (confirmResolve) finishConfirm(false);
      else if (activeSheet) closeSheet();
      else if (state.taijiPicking) change((board) => { board.taijiPicking = false; });
      else return;
      event.preventDefault();
      return;
    }
    if (event.key !== 'Tab' || !activeSheet) return;
    const sheet = $('sheet');
    const items = sheet ? focusables(sheet) : [];
    if (!items.length) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && (doc.activeElement === first || !sheet.contains(doc.activeElement))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (doc.activeElement === last || !sheet.contains(doc.activeElement))) {
      event.preventDefault();
      first.focus();
    }
  }

  // ------------------------------------------------------------------------------ render

  // Written only when the theme changes: a write restyles the whole page, even with the same value.
  function applyTheme() {
    if (doc.documentElement.getAttribute('data-theme') !== state.theme) doc.documentElement.setAttribute('data-theme', state.theme);
    let meta = doc.querySelector('meta[name="theme-color"]');
    if (!meta) {
      meta = el('meta', { attrs: { name: 'theme-color' } });
      doc.head.appendChild(meta);
    }
    const color = THEME_COLOR[state.theme === 'dark' ? 'dark' : 'light'];
    if (meta.content !== color) meta.content = color;
  }

  function renderCaseBar() {
    const texts = caseBarTexts(input, birthTimeInfo, state.model);
    setText('caseName', texts.name);
    const name = $('caseName');
    // A long name is clipped to one line; the whole of it stays readable as the tooltip.
    if (name && name.title !== texts.name) name.title = texts.name;
    setText('caseGender', texts.gender);
    setText('birthClock', texts.clock);
    setText('birthZodiac', texts.zodiac);
  }

  function renderAlmanac() {
    const almanac = almanacOf(state.model, birthTimeInfo, input);
    setText('centerSolar', almanac.solar);
    setText('centerLunar', almanac.lunar);
    const cells = $('centerBazi');
    const reckoning = pillarsNote(state.model);
    const key = almanac.pillars ? almanac.pillars.map((pair) => pair[1]).join(' ') : almanac.pillarsText;
    if (cells && (cells.dataset.pillars !== key || cells.title !== (reckoning ? reckoning.title : ''))) {
      cells.dataset.pillars = key;
      cells.title = reckoning ? reckoning.title : '';
      if (almanac.pillars) {
        const head = (label) => (reckoning && label === '月' ? reckoning.monthHead : label);
        cells.replaceChildren(...almanac.pillars.map(([label, pillar]) => el('span', { className: 'pillar-cell' }, [
          el('span', { className: 'pillar-head', text: head(label) }), el('span', { className: 'pillar-body', text: pillar })])));
      } else {
        cells.textContent = almanac.pillarsText;
      }
    }
    setText('centerLifeMaster', almanac.lifeMaster);
    setText('centerBodyMaster', almanac.bodyMaster);
    setText('centerGender', almanac.gender);
    setText('centerBureau', almanac.bureau);
    setText('centerHour', almanac.hour);
    renderCentreNotes();
  }

  // A note of the centre card, shown (with the element rowId names) only while it has a text; its
  // title holds the whole of what it stands for.
  function setNote(id, text, title, rowId = id) {
    const node = $(id);
    if (!node) return;
    setText(id, text || '');
    node.title = text ? title || text : '';
    setHidden($(rowId), !text);
  }

  // A line of parts that wraps only between its parts.
  function setNoteParts(id, parts, title, rowId) {
    const node = $(id);
    if (!node) return;
    if (node.textContent !== parts.join(' · ')) {
      node.replaceChildren(...parts.flatMap((part, i) => (i ? [' · '] : []).concat(el('span', { className: 'note-part', text: part }))));
    }
    node.title = parts.length ? title : '';
    setHidden($(rowId), !parts.length);
  }

  function renderCentreNotes() {
    const notes = timeNotes(input, birthTimeInfo);
    const summary = summaryParts(input, birthTimeInfo).join(' · ');
    setText('centerSolarLabel', notes.clockLabel);
    setNoteParts('centerDaylight', notes.daylight, summary, 'centerDaylightRow');
    setNoteParts('centerTrueSolar', notes.solar, summary, 'centerTrueSolarRow');
    const badge = hourBadge(birthTimeInfo);
    setNote('centerHourBadge', badge && badge.text, badge && badge.title);
  }

  function renderTimeLines() {
    setText('hourName', birthTimeInfo.hourName || '');
    setText('timeBasisLabel', input.timeBasis === 'solar' ? '真太阳时' : '标准时间');
    setNoteParts('solarBirthSummary', summaryParts(input, birthTimeInfo), '', 'solarBirthSummary');
    const probe = probeHourSteps();
    const previous = $('previousHour');
    const next = $('nextHour');
    if (previous) previous.disabled = shared || !probe.previous;
    if (next) next.disabled = shared || !probe.next;
    setHidden($('shareNotice'), !shared);
    renderTemporaryNotice();
  }

  function renderTools() {
    const states = toolStates(state);
    for (const [id, look] of Object.entries(states)) {
      const node = id.startsWith('combine-')
        ? doc.querySelector(`[data-combine-type="${id.slice('combine-'.length)}"]`) : $(id);
      if (!node) continue;
      if (look.text !== undefined && node.textContent !== look.text) node.textContent = look.text;
      if (look.title !== undefined) node.title = look.title;
      if (look.label !== undefined) node.setAttribute('aria-label', look.label);
      if (look.disabled !== undefined) node.disabled = look.disabled;
      setPressed(node, look.pressed);
    }
  }

  function guarded(name, step) {
    try {
      step();
    } catch (error) {
      console.warn(`teaching-chart: ${name} failed to redraw`, error);
    }
  }

  /** render(): the one redraw for every change, in a fixed order. */
  function render() {
    if (!state.model || !input) return;
    relocateTaiji(state);
    applyTheme();
    renderCaseBar();
    renderAlmanac();
    renderTimeLines();
    renderTools();
    setText('contextHint', contextHint(state));
    renderer.render(state);
    renderRails();
    // The board must survive a failing companion module: warn and go on.
    guarded('case notes', () => { if (notes) notes.render(); });
    guarded('bazi board', () => {
      if (!bazi) return;
      tellBaziPeriod();
      bazi.render();
    });
    if (activeSheet === 'sihuaPanel') renderSihuaPanel();
    if (activeSheet === 'heluoPanel') renderHeluoPanel();
    refitToolsForWords();
    root.dispatchEvent(new CustomEvent('chart-period', { detail: { decadeIndex: state.decadeIndex, year: state.year } }));
  }

  // ------------------------------------------------------------------------------ period rails

  function periodButton(entry, pressed) {
    const parts = [el('span', { className: 'period-name', text: entry.main })];
    if (entry.separator) parts.push(el('span', { className: 'period-sep', text: entry.separator }));
    parts.push(el('span', { className: 'period-range', text: entry.sub }));
    const button = el('button', { className: 'period-button', data: { value: String(entry.value) }, attrs: { type: 'button' } }, parts);
    setPressed(button, pressed);
    return button;
  }

  // A rail is one stop for Tab: the pressed button (else the first) takes it; arrows move along.
  function setRailStop(rail) {
    const buttons = Array.from(rail.children);
    const pressed = buttons.findIndex((button) => button.getAttribute('aria-pressed') === 'true');
    // Written only where it changes: every write restyles the button. (A button without the
    // attribute reads tabIndex 0 too, so the attribute is compared.)
    buttons.forEach((button, i) => {
      const stop = i === Math.max(0, pressed) ? '0' : '-1';
      if (button.getAttribute('tabindex') !== stop) button.setAttribute('tabindex', stop);
    });
  }

  /** syncRail(rail, entries, pressedValue): rebuild only when the buttons differ; else press states. */
  function syncRail(rail, entries, pressedValue) {
    if (!rail) return;
    const signature = entries.map((entry) => [entry.value, entry.main, entry.sub].join('|')).join('#');
    if (rail.dataset.signature !== signature) {
      rail.dataset.signature = signature;
      // The picture's heading and the case notes find decade and year buttons by these attributes.
      const key = RAIL_KEYS[rail.id];
      rail.replaceChildren(...entries.map((entry) => {
        const button = periodButton(entry, entry.value === pressedValue);
        if (key) button.dataset[key] = String(entry.value);
        return button;
      }));
    } else {
      for (const button of rail.children) setPressed(button, button.dataset.value === String(pressedValue));
    }
    setRailStop(rail);
  }

  let monthRail = { model: null, year: null, chinaDate: '' };
  let monthFillTimer = 0;

  function monthButton(month, today) {
    const entry = monthEntry(month, today);
    const button = periodButton(entry, entry.value === state.monthId);
    button.classList.add('month-button');
    // The month's title parts stay together so the exported picture can set them on one line.
    const title = el('span', { className: 'period-month-title' }, Array.from(button.childNodes));
    button.appendChild(title);
    if (entry.current) {
      title.appendChild(el('span', { className: 'period-current period-current-badge', text: '当前' }));
      button.classList.add('current');
    }
    button.appendChild(el('span', { className: 'period-solar period-solar-range', text: entry.range }));
    button.title = entry.title;
    return button;
  }

  function fillMonthRail(rail, model, year) {
    monthFillTimer = 0;
    if (state.model !== model || state.year !== year) return;
    let months = [];
    try {
      months = monthsFor(model, year);
    } catch (error) {
      console.warn('teaching-chart: months unavailable', error);
    }
    const today = chinaDate(Date.now());
    rail.replaceChildren(...months.map((month) => monthButton(month, today)));
    setRailStop(rail);
    monthRail = { model, year, chinaDate: today };
    centerRail(rail);
    rail.dispatchEvent(new CustomEvent('period-rail-filled', { bubbles: true }));
  }

  function syncMonthRail(force) {
    const rail = $('monthOptions');
    setHidden($('monthPeriodRow'), state.year === null);
    if (!rail) return;
    const today = chinaDate(Date.now());
    if (state.year === null) {
      clearTimeout(monthFillTimer);
      monthFillTimer = 0;
      monthRail = { model: null, year: null, chinaDate: '' };
      rail.replaceChildren();
      return;
    }
    const fresh = !force && monthRail.model === state.model && monthRail.year === state.year && monthRail.chinaDate === today;
    if (fresh && !monthFillTimer) {
      for (const button of rail.children) setPressed(button, button.dataset.value === String(state.monthId));
      setRailStop(rail);
      return;
    }
    // The lunar month boundaries take a while on first use: let the board and the year paint first.
    clearTimeout(monthFillTimer);
    rail.replaceChildren();
    monthRail = { model: null, year: null, chinaDate: '' };
    const model = state.model;
    const year = state.year;
    monthFillTimer = setTimeout(() => fillMonthRail(rail, model, year), 0);
  }

  // The year row keeps its height while idle, so choosing a decade does not resize the board.
  function idleRow(row, idle) {
    if (!row) return;
    row.classList.toggle('period-row-idle', idle);
    row.setAttribute('aria-hidden', idle ? 'true' : 'false');
  }

  function renderRails(force = false) {
    if (!state.model) return;
    syncRail($('decadeOptions'), decadeEntries(state), state.decadeIndex);
    idleRow($('yearPeriodRow'), state.decadeIndex === null);
    syncRail($('yearOptions'), yearEntries(state), state.year);
    syncMonthRail(force);
    syncDetailRails();
  }

  // ------------------------------------------------------------------------------ day and hour rails

  const currentBadge = () => el('span', { className: 'period-current period-current-badge', text: '当前' });

  function detailButton(entry, kind) {
    const button = periodButton(entry, false);
    button.classList.add(`${kind}-button`);
    if (entry.current) {
      button.appendChild(currentBadge());
      button.classList.add('current');
    }
    button.appendChild(el('span', { className: 'period-solar period-solar-range', text: entry.range }));
    button.title = entry.title;
    return button;
  }

  /** retextDetailButton(button, entry): the button made to show another entry in place (a new day's hours). */
  function retextDetailButton(button, entry) {
    const write = (node, text) => { if (node.textContent !== text) node.textContent = text; };
    if (button.dataset.value !== String(entry.value)) button.dataset.value = String(entry.value);
    write(button.querySelector('.period-name'), entry.main);
    write(button.querySelector('.period-range'), entry.sub);
    write(button.querySelector('.period-solar'), entry.range);
    if (button.title !== entry.title) button.title = entry.title;
    const badge = button.querySelector('.period-current');
    if (entry.current && !badge) button.insertBefore(currentBadge(), button.querySelector('.period-solar'));
    if (!entry.current && badge) badge.remove();
    button.classList.toggle('current', entry.current);
  }

  function detailRow(detail) {
    const rail = el('div', { className: 'period-options', attrs: { id: detail.rail, role: 'group', 'aria-label': detail.label } });
    rail.addEventListener('click', onRailClick);
    rail.addEventListener('keydown', onRailKey);
    const row = el('div', { className: 'period-row', attrs: { id: detail.row } },
      [el('span', { className: 'period-label', text: detail.label }), rail]);
    row.hidden = true;
    return row;
  }

  /** placeDetailRows(): the day and hour rows put after the month row while offered, taken away when not. */
  function placeDetailRows() {
    let after = $('monthPeriodRow');
    for (const detail of DETAIL_RAILS) {
      const row = $(detail.row);
      if (!state.dayHourRails) {
        if (row) row.remove();
      } else if (!row && after) {
        after = after.insertAdjacentElement('afterend', detailRow(detail));
      } else if (row) {
        after = row;
      }
    }
  }

  /**
   * syncDetailRail(rail, entries, pressedValue, kind): buttons that show other entries are rewritten
   * in place while their number stays (every day has twelve hours), else the rail is rebuilt; then
   * the press states.
   */
  const railSignature = (entries) => entries.map((entry) => [entry.value, entry.main, entry.sub, entry.range, entry.current].join('|')).join('#');

  function syncDetailRail(rail, entries, pressedValue, kind) {
    const signature = railSignature(entries);
    if (rail.dataset.signature !== signature) {
      rail.dataset.signature = signature;
      if (rail.children.length === entries.length) entries.forEach((entry, i) => retextDetailButton(rail.children[i], entry));
      else rail.replaceChildren(...entries.map((entry) => detailButton(entry, kind)));
    }
    for (const button of rail.children) setPressed(button, button.dataset.value === String(pressedValue));
    setRailStop(rail);
  }

  // The day buttons of the month shown, made once per month and China date.
  let dayButtons = { month: null, today: '', entries: [] };

  function shownDays(today) {
    if (dayButtons.month !== state.monthItem || dayButtons.today !== today) {
      dayButtons = { month: state.monthItem, today, entries: state.monthItem ? dayEntries(state, today) : [] };
    }
    return dayButtons.entries;
  }

  // A new day's hours are written after the board's paint, as the month rail is filled after its
  // year's: the board and the day's highlight come first.
  let hourFill = { frame: 0, timer: 0 };

  function cancelHourFill() {
    root.cancelAnimationFrame(hourFill.frame);
    clearTimeout(hourFill.timer);
    hourFill = { frame: 0, timer: 0 };
  }

  function syncDetailRow(detail, entries, pressedValue) {
    syncDetailRail($(detail.rail), entries, pressedValue, detail.kind);
    // Under a chosen month the hour row keeps its height while no day is chosen, so choosing one
    // does not move the page.
    const row = $(detail.row);
    setHidden(row, !state.monthItem);
    idleRow(row, entries.length === 0);
  }

  function fillHourRail() {
    hourFill = { frame: 0, timer: 0 };
    if (!state.dayHourRails || !$(DETAIL_RAILS[1].rail)) return;
    syncDetailRow(DETAIL_RAILS[1], hourEntries(state), state.hourIndex);
    $(DETAIL_RAILS[1].rail).dispatchEvent(new CustomEvent('period-rail-filled', { bubbles: true }));
  }

  function syncDetailRails() {
    placeDetailRows();
    cancelHourFill();
    if (!state.dayHourRails) return;
    const [dayDetail, hourDetail] = DETAIL_RAILS;
    syncDetailRow(dayDetail, shownDays(chinaDate(Date.now())), state.dayId);
    const hours = hourEntries(state);
    const rail = $(hourDetail.rail);
    if (!hours.length || rail.dataset.signature === railSignature(hours)) syncDetailRow(hourDetail, hours, state.hourIndex);
    else hourFill.frame = root.requestAnimationFrame(() => { hourFill.timer = setTimeout(fillHourRail, 0); });
  }

  /** centerRail(rail): bring the pressed button into view, centred, without smooth scrolling. */
  function centerRail(rail) {
    if (!rail) return;
    const button = rail.querySelector('.period-button[aria-pressed="true"]');
    if (!button) return;
    const railBox = rail.getBoundingClientRect();
    const box = button.getBoundingClientRect();
    if (box.left >= railBox.left - 2 && box.right <= railBox.right + 2) return;
    const target = rail.scrollLeft + (box.left - railBox.left) - (rail.clientWidth - box.width) / 2;
    const max = Math.max(0, rail.scrollWidth - rail.clientWidth);
    rail.scrollTo({ left: Math.min(max, Math.max(0, target)), behavior: 'instant' });
  }

  function centerRails() {
    RAIL_IDS.concat(DETAIL_RAILS.map((detail) => detail.rail)).forEach((id) => centerRail($(id)));
  }

  function onRailClick(event) {
    const button = event.target.closest('.period-button');
    if (!button) return;
    const rail = button.parentElement;
    const value = button.dataset.value;
    if (rail.id === 'decadeOptions') changePeriod((board) => selectDecade(board, Number(value)));
    else if (rail.id === 'yearOptions') {
      if (selectYear(state, Number(value))) render();
    } else if (rail.id === 'monthOptions') change((board) => selectMonth(board, value));
    else if (rail.id === 'dayOptions') {
      if (selectDay(state, value)) render();
    } else if (rail.id === 'hourOptions') {
      if (selectHour(state, Number(value))) render();
    }
  }

  const RAIL_STEPS = Object.freeze({ ArrowLeft: -1, ArrowRight: 1 });

  function onRailKey(event) {
    const button = event.target.closest('.period-button');
    if (!button || event.altKey || event.ctrlKey || event.metaKey) return;
    const buttons = Array.from(button.parentElement.children);
    let index = buttons.indexOf(button);
    if (hasOwn(RAIL_STEPS, event.key)) index = Math.min(buttons.length - 1, Math.max(0, index + RAIL_STEPS[event.key]));
    else if (event.key === 'Home') index = 0;
    else if (event.key === 'End') index = buttons.length - 1;
    else return;
    event.preventDefault();
    buttons.forEach((other, i) => { other.tabIndex = i === index ? 0 : -1; });
    // The rail brings the button into its own view; the page, with the header, stays where it is.
    buttons[index].focus({ preventScroll: true });
  }

  let lastChinaDate = '';
  let midnightTimer = 0;

  function checkChinaDate() {
    const today = chinaDate(Date.now());
    if (today !== lastChinaDate) {
      lastChinaDate = today;
      renderRails(true);
    }
  }

  function startMidnightTimer() {
    lastChinaDate = chinaDate(Date.now());
    clearTimeout(midnightTimer);
    midnightTimer = setTimeout(() => {
      checkChinaDate();
      startMidnightTimer();
    }, msToNextChinaMidnight(Date.now()) + MIDNIGHT_DELAY_MS);
  }

  // ------------------------------------------------------------------------------ transformation and He-Luo panels

  function renderSihuaPanel() {
    const host = $('sihuaControls');
    if (!host || !state.model) return;
    setText('periodMutagenHint', sihuaHint(state));
    renderSihuaLegend();
    host.replaceChildren(...sihuaGroups(state).map((group) => {
      const head = el('div', { className: 'sihua-heading', text: group.heading },
        group.caption ? [el('span', { className: 'sihua-caption', text: group.caption })] : []);
      const buttons = TYPES.map((type) => {
        const button = el('button', {
          className: 'sihua-type-button', text: TYPE_CODE[type],
          data: { list: group.list, type }, attrs: { type: 'button', 'aria-label': `${group.heading}${type}` },
        });
        button.style.setProperty('--type-color', group.color || TYPE_COLOR[type]);
        setPressed(button, state[group.list].includes(type));
        return button;
      });
      return el('div', { className: 'sihua-group', data: { list: group.list } }, [head, el('div', { className: 'sihua-buttons' }, buttons)]);
    }));
    const lines = $('flyingLines');
    if (lines) lines.checked = state.flyingLines;
  }

  function renderSihuaLegend() {
    const legend = $('sihuaLegend');
    if (!legend) return;
    legend.replaceChildren(...sihuaLegend().map(([code, type]) => {
      const entry = el('span', { className: 'sihua-legend-entry' }, [el('b', { text: code }), el('span', { text: type })]);
      entry.style.setProperty('--type-color', TYPE_COLOR[type]);
      return entry;
    }));
  }

  function renderHeluoPanel() {
    const host = $('heluoControls');
    if (!host) return;
    setText('taijiDescription', taijiDescription(state));
    host.replaceChildren(...heluoFamilies(state).map((family) => el('div', { className: 'heluo-group' }, [
      el('div', { className: 'heluo-heading', text: family.heading }),
      el('div', { className: 'heluo-buttons' }, family.buttons.map((entry) => {
        const button = el('button', { className: 'heluo-button', text: entry.name, data: { heluo: entry.key }, attrs: { type: 'button' } });
        setPressed(button, entry.pressed);
        return button;
      })),
    ])));
  }

  // ------------------------------------------------------------------------------ tool controls

  function toggleChildhood() {
    change((board) => setChildhoodLimit(board, !board.childhoodLimit));
    writeStorage(CHILDHOOD_KEY, state.childhoodLimit ? '1' : '0');
  }

  function toggleTheme() {
    change((board) => { board.theme = board.theme === 'dark' ? 'light' : 'dark'; });
    writeStorage(THEME_KEY, state.theme);
  }

  function toggleDisplay(key) {
    change((board) => setDisplay(board, key, !board[key]));
    writeStorage(DISPLAY_KEYS[key], displayText(state, key));
  }

  function toggleSpirits(key) {
    change((board) => toggleSpiritCycle(board, key));
    writeStorage(DISPLAY_KEYS.spiritCycles, displayText(state, 'spiritCycles'));
  }

  let toolFontFrame = 0;
  let measureContext = null;
  let fittedWords = null;

  function scheduleToolFontFit() {
    if (toolFontFrame) return;
    toolFontFrame = root.requestAnimationFrame(fitToolFont);
  }

  function toolButtonsOf(bar) {
    return Array.from(bar.children).filter((node) => node.tagName === 'BUTTON' && !node.hidden);
  }

  // A render refits the tools only when their words changed; sizes are followed by the observers.
  function refitToolsForWords() {
    const bar = $('toolButtons');
    if (bar && toolButtonsOf(bar).map((button) => button.textContent).join('|') !== fittedWords) scheduleToolFontFit();
  }

  function buttonSpacing(style) {
    return ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth']
      .reduce((sum, key) => sum + (parseFloat(style[key]) || 0), 0);
  }

  /**
   * fitToolFont(): size the tool buttons so their words stay on one line, 8.5 to 14 px: a row of
   * them shares the bar's width; in a grid (the settings menu) each keeps to its own cell.
   */
  function fitToolFont() {
    toolFontFrame = 0;
    const bar = $('toolButtons');
    // A closed menu lays nothing out; the last fit stands until the bar is shown again.
    if (!bar || bar.clientWidth === 0) return;
    const buttons = toolButtonsOf(bar);
    if (!buttons.length) return;
    fittedWords = buttons.map((button) => button.textContent).join('|');
    measureContext = measureContext || doc.createElement('canvas').getContext('2d');
    const measured = buttons.map((button) => {
      const style = getComputedStyle(button);
      measureContext.font = `${style.fontWeight} 14px ${style.fontFamily}`;
      return { button, spacing: buttonSpacing(style), text: measureContext.measureText(button.textContent.trim()).width };
    });
    const barStyle = getComputedStyle(bar);
    let size;
    if (barStyle.display === 'grid') {
      size = Math.min(...measured.filter((m) => m.text > 0).map((m) => 14 * (m.button.offsetWidth - m.spacing - 2) / m.text));
    } else {
      const textWidth = measured.reduce((sum, m) => sum + m.text, 0);
      const gap = parseFloat(barStyle.columnGap) || 0;
      const fixed = gap * (buttons.length - 1) + measured.reduce((sum, m) => sum + m.spacing, 0);
      size = textWidth > 0 ? 14 * (bar.clientWidth - fixed - 2) / textWidth : Infinity;
    }
    if (!Number.isFinite(size)) return;
    bar.style.setProperty('--tools-font', `${Math.min(14, Math.max(8.5, size)).toFixed(2)}px`);
  }

  // ------------------------------------------------------------------------------ birth editor

  function setField(id, value) {
    const node = $(id);
    if (node) node.value = value;
  }

  function openBirthEditor() {
    if (refuseShared()) return;
    setField('quickDigits', standardDigits(input));
    setField('birthDate', input.date);
    setField('birthTime', String(input.time).slice(0, 5));
    setField('clientNote', input.note || '');
    setField('clientName', input.name === '匿名' ? '' : input.name);
    timeEditor.setValue(input);
    if (datePicker && typeof datePicker.refresh === 'function') datePicker.refresh();
    for (const radio of doc.querySelectorAll('#birthEditor input[name="gender"]')) radio.checked = radio.value === input.gender;
    setText('editorError', '');
    openSheet('birthEditor', '出生资料');
  }

  function submitBirth(event) {
    event.preventDefault();
    if (refuseShared()) return;
    const checked = doc.querySelector('#birthEditor input[name="gender"]:checked');
    try {
      loadBirth({ ...timeEditor.readBirth(), gender: checked ? checked.value : '男', name: ($('clientName') || {}).value || '',
        note: ($('clientNote') || {}).value || '' });
      closeSheet();
    } catch (error) {
      setText('editorError', messageOf(error));
    }
  }

  // ------------------------------------------------------------------------------ records

  const signatureOf = (birth) => [birth.date, birth.time, birth.gender].join('|');

  function currentRecord() {
    return recordOf(input);
  }

  function redrawRecordViews() {
    if (library && activeSheet === 'recordsPanel') library.render();
    if (notes) notes.render();
  }

  /** favorite(): save the chart and its view as a record; returns {record, existed} or null. */
  function favorite() {
    if (refuseShared() || !records) return null;
    const existing = currentRecord();
    let birth = input;
    const Notes = root.ChartCaseNotes;
    if (Notes && typeof Notes.quizEvents === 'function') {
      const quiz = root.ChartQuizFavorites;
      const context = quiz && typeof quiz.snapshot === 'function' ? quiz.snapshot() : undefined;
      const known = existing && existing.events ? existing.events : [];
      const fresh = (Notes.quizEvents(context, input, (year) => findYearDecade(state.model, year), existing) || []).filter((event) =>
        !known.some((old) => old.id === event.id || (event.sourceKey && old.sourceKey === event.sourceKey)));
      // Only the new events go in: the store merges them into what it holds.
      if (fresh.length) birth = { ...input, events: fresh };
    }
    const saved = records.save(birth, getView());
    if (saved) redrawRecordViews();
    return saved ? { record: saved, existed: !!existing } : null;
  }

  function onFavoriteClick() {
    const result = favorite();
    if (result) toast(result.existed ? '命例与看盘状态已更新' : '已收藏命例');
  }

  function openSavePanel() {
    if (refuseShared() || !records) return;
    setField('saveName', input.name === '匿名' ? '' : input.name);
    setField('saveNote', input.note || '');
    const select = $('saveGroup');
    const store = records.getStore() || {};
    // A chart already in the book is shown in its own group, so saving it again does not move it.
    const current = currentRecord();
    const chosen = current ? current.groupId : store.activeGroupId;
    if (select) {
      select.replaceChildren(...(store.groups || []).map((group) => {
        const option = el('option', { text: group.name, attrs: { value: group.id } });
        option.selected = group.id === chosen;
        return option;
      }));
    }
    openSheet('savePanel', '保存记录');
  }

  function submitSave(event) {
    event.preventDefault();
    if (refuseShared() || !records) return;
    const group = ($('saveGroup') || {}).value;
    const chosen = group ? records.setActiveGroup(group) : true;
    if (chosen === false) {
      // The group was removed in another window: say so and offer the groups that are left.
      toast('分组已不存在，请重新选择。', true);
      openSavePanel();
      return;
    }
    if (!chosen) return;
    const name = String(($('saveName') || {}).value || '').trim() || '匿名';
    const note = String(($('saveNote') || {}).value || '').trim();
    let saved = records.save({ ...input, name, note }, getView());
    // Saving a chart that is already in the book only refreshes it; what was typed here still applies.
    const changes = { name, note, ...(group ? { groupId: group } : {}) };
    if (saved && Object.keys(changes).some((key) => saved[key] !== changes[key])) saved = records.update(saved.id, changes);
    if (!saved) return;
    input = { ...input, name, note };
    closeSheet();
    render();
    toast('记录与看盘状态已保存');
  }

  function openRecordsSheet() {
    if (!records || !library) return;
    // The view reads the store afresh as it draws; a separate read here would only double the work.
    openSheet('recordsPanel', '命例簿');
    if (typeof library.open === 'function') library.open();
    else library.render();
  }

  /** openRecord(record, event?): show a stored record, optionally at one of its events' periods. */
  function openRecord(record, event) {
    try {
      loadLeavingShared(() => loadBirth(record, record.viewState || null));
      if (event && (event.decadeIndex !== undefined || event.year !== undefined)) {
        setPeriodFromOutside(event.decadeIndex === undefined ? null : event.decadeIndex, event.year);
      }
      closeSheet();
      render();
    } catch (error) {
      toast(messageOf(error), true);
    }
  }

  function recordDecades(record) {
    const { model } = prepareBirth(record, { models: heldModels });
    const periods = [];
    const childhood = childhoodOf(model);
    const describe = (index, label, period) => ({
      ...period, index, label, range: `${period.startAge}–${period.endAge}岁`,
      startYear: period.years[0].year, endYear: period.years[period.years.length - 1].year,
    });
    if ((childhood.years || []).length) periods.push(describe(-1, '童限', childhood));
    model.decades.forEach((decade, i) => periods.push(describe(i, `第${i + 1}大运`, decade)));
    return periods;
  }

  function exportRecords() {
    try {
      // Only what storage really holds is exported: while it cannot be read there is nothing to back up.
      const store = records.load();
      if (!store) throw new Error('导出失败');
      const blob = new Blob([JSON.stringify(store, null, 2)], { type: 'application/json' });
      const url = URL.createObjectURL(blob);
      const link = el('a', { attrs: { href: url, download: `vell-doushu-records-${new Date().toISOString().slice(0, 10)}.json`, rel: 'noopener' } });
      doc.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
      toast(`已导出 ${(store.records || []).length} 条命例`);
    } catch (error) {
      toast((error && error.message) || '导出失败', true);
    }
  }

  async function importRecordsFile(event) {
    const field = event.target;
    const file = field.files && field.files[0];
    if (!file || !records) return;
    const backup = root.ChartRecords.BACKUP;
    try {
      // The size is known without reading: an oversized file is never read into the page.
      if (file.size > backup.limitBytes) {
        toast(backup.tooLarge, true);
        return;
      }
      const result = records.importStore(JSON.parse(await file.text()));
      if (result) {
        const merged = result.merged ? `，合并 ${result.merged} 条` : '';
        toast(`已导入：新增 ${result.added} 条${merged}，共 ${result.total} 条`);
        redrawRecordViews();
      }
    } catch (error) {
      toast('备份文件格式不正确，现有记录未改变。', true);
    } finally {
      field.value = '';
    }
  }

  function openRecordFromAddress() {
    if (!records) return;
    const id = new URLSearchParams(root.location.search).get('record');
    if (!id) return;
    const record = records.load(id);
    if (record) openRecord(record);
  }

  // ------------------------------------------------------------------------------ optional modules

  function createOptional(name, make) {
    try {
      return make();
    } catch (error) {
      console.warn(`teaching-chart: ${name} unavailable`, error);
      return null;
    }
  }

  function createRecordModules() {
    const Records = root.ChartRecords;
    if (Records && typeof Records.create === 'function') {
      records = createOptional('records', () => Records.create({
        initializeDefaultGroups: true,
        onError: (message) => toast(message, true),
        onChange: redrawRecordViews,
      }));
    }
    const LibraryView = root.ChartLibraryBook || root.ChartLibrary;
    if (records && LibraryView && $('recordsPanel')) {
      library = createOptional('library', () => LibraryView.create({
        root: $('recordsPanel'), records,
        onOpen: (record) => openRecord(record), onSelectEvent: (record, event) => openRecord(record, event),
        onCreate: () => { closeSheet(); openBirthEditor(); },
        getDecades: recordDecades, confirm: showConfirm, toast,
      }));
    }
    const Notes = root.ChartCaseNotes;
    if (records && Notes && typeof Notes.create === 'function') {
      notes = createOptional('case notes', () => Notes.create({
        stage: $('chartStage'), records, getInput: () => input, getView, getModel: () => state.model,
        getPeriod: () => ({ decadeIndex: state.decadeIndex, year: state.year }),
        getChildhood: () => childhoodOf(state.model),
        ensureSaved: () => { const result = favorite(); return result ? result.record : null; },
        findYearDecade: (year) => findYearDecade(state.model, year), toast, confirm: showConfirm,
      }));
    }
  }

  function createSharing() {
    const Sharing = root.ChartSharing;
    if (!Sharing || typeof Sharing.create !== 'function') return;
    sharing = createOptional('sharing', () => Sharing.create({
      getSnapshot, getExtraView, getBirthTimeInfo: () => birthTimeInfo, applySnapshot,
      captureElement: () => (bazi && bazi.isActive() ? $('baziArea') : $('captureArea')),
      onError: (error) => {
        const message = messageOf(error);
        setText('shareError', message);
        toast(message, true);
      },
      onStatus: (message) => {
        setText('shareError', '');
        if (message) toast(message);
      },
      showImage: (result) => {
        const preview = $('shareImagePreview');
        if (preview && result) preview.src = result.previewUrl || result.url;
        setHidden($('shareImageResult'), false);
      },
    }));
  }

  function createBazi() {
    const Bazi = root.ChartBazi;
    if (!Bazi || typeof Bazi.create !== 'function') return;
    bazi = createOptional('bazi board', () => Bazi.create({
      getBirth: () => {
        const effective = birthTimeInfo.effective;
        return { date: effective.date, time: effective.timeWithSeconds || effective.time, gender: input.gender, name: input.name };
      },
      onChange: render,
      onPeriodChange: (period) => setPeriodFromOutside(period ? period.decadeIndex : null, period ? period.year : null),
      openSheet, closeSheet,
    }));
  }

  function wireCompare() {
    const Compare = root.ChartCompare;
    if (!Compare || typeof Compare.init !== 'function') return;
    const compare = createOptional('compare', () => Compare.init({
      onApply: (applied) => {
        try {
          // The board's case at the moment set in the dialog, its own chart again; the chart before stays a press away.
          const birth = appliedBirth(input, applied);
          showTemporary(() => loadBirth(birth, null, { keepOriginal: true }));
          toast(`已同步调整排盘：${birthTimeInfo.effective.date} ${birthTimeInfo.effective.time} (${birthTimeInfo.hourName})`);
        } catch (error) {
          toast(messageOf(error), true);
        }
      },
    }));
    if (!compare) return;
    const picker = el('input', { attrs: { type: 'file', accept: 'image/*', id: 'pasteOcrFile' } });
    picker.hidden = true;
    doc.body.appendChild(picker);
    on('openPasteOcr', 'click', () => picker.click());
    picker.addEventListener('change', () => {
      const file = picker.files && picker.files[0];
      if (file && /^image\//.test(file.type)) compare.openWithFile(file);
      picker.value = '';
    });
  }

  // ------------------------------------------------------------------------------ wiring

  function wireControls() {
    for (const id of RAIL_IDS) {
      on(id, 'click', onRailClick);
      on(id, 'keydown', onRailKey);
    }
    on('previousHour', 'click', () => stepHour(-2));
    on('nextHour', 'click', () => stepHour(2));
    on('editBirth', 'click', (event) => {
      // The hour's badge sits on the card: a tap on it tells its warning instead of opening the editor.
      if (event.target.closest('#centerHourBadge')) showHourWarning();
      else openBirthEditor();
    });
    on('birthEditor', 'submit', submitBirth);
    on('makeOwn', 'click', makeOwn);
    on('restoreOriginal', 'click', () => {
      try {
        restoreOriginalChart();
      } catch (error) {
        toast(messageOf(error), true);
      }
    });
    on('closeSheet', 'click', closeSheet);
    on('sheetBackdrop', 'click', (event) => { if (event.target === event.currentTarget) closeSheet(); });
    on('confirmOkBtn', 'click', () => finishConfirm(true));
    on('confirmCancelBtn', 'click', () => finishConfirm(false));
    on('confirmModalBackdrop', 'click', (event) => { if (event.target === event.currentTarget) finishConfirm(false); });
    for (const button of doc.querySelectorAll('[data-combine-type]')) {
      button.addEventListener('click', () => change((board) => toggleCombine(board, button.dataset.combineType)));
    }
    on('taijiPick', 'click', () => change(toggleTaijiPick));
    on('chooseTaiji', 'click', () => {
      state.taijiPicking = true;
      closeSheet();
      render();
    });
    on('toggleAllStars', 'click', () => change((board) => { board.allStars = !board.allStars; }));
    on('togglePeriodMutagens', 'click', () => change((board) => { board.periodMutagens = !board.periodMutagens; }));
    on('toggleChildhoodLimit', 'click', toggleChildhood);
    on('themeToggle', 'click', toggleTheme);
    on('toggleDayHourRails', 'click', () => toggleDisplay('dayHourRails'));
    on('toggleMinorLimit', 'click', () => toggleDisplay('minorLimit'));
    on('togglePeriodStars', 'click', () => toggleDisplay('periodStars'));
    on('toggleSanfang', 'click', () => toggleDisplay('sanfang'));
    SPIRIT_BUTTONS.forEach((id, i) => on(id, 'click', () => toggleSpirits(SPIRIT_KEYS[i])));
    on('openSihua', 'click', () => { renderSihuaPanel(); openSheet('sihuaPanel', '四化显示'); });
    on('openHeluo', 'click', () => { renderHeluoPanel(); openSheet('heluoPanel', '太极与河洛'); });
    on('sihuaControls', 'click', (event) => {
      const button = event.target.closest('.sihua-type-button');
      if (button) change((board) => toggleType(board, button.dataset.list, button.dataset.type));
    });
    on('flyingLines', 'change', (event) => change((board) => { board.flyingLines = event.target.checked; }));
    on('allSihua', 'click', () => change(toggleAllSihua));
    on('heluoControls', 'click', (event) => {
      const button = event.target.closest('.heluo-button');
      if (button) change((board) => toggleHeluo(board, button.dataset.heluo));
    });
    on('clearHeluo', 'click', () => change((board) => {
      clearTaiji(board);
      board.flyingSource = null;
    }));
    on('openZizhan', 'click', () => {
      openSheet('zizhanPanel', '紫占');
      if (root.VellZizhan && typeof root.VellZizhan.open === 'function') root.VellZizhan.open();
    });
    on('favoriteRecord', 'click', onFavoriteClick);
    on('saveRecord', 'click', openSavePanel);
    on('saveForm', 'submit', submitSave);
    on('openRecords', 'click', openRecordsSheet);
    on('exportRecords', 'click', () => { if (records) exportRecords(); });
    on('importRecords', 'click', () => { const field = $('importRecordsFile'); if (field) field.click(); });
    on('importRecordsFile', 'change', importRecordsFile);
    on('openShare', 'click', () => {
      setText('shareError', '');
      setHidden($('shareImageResult'), true);
      openSheet('sharePanel', '分享命盘');
    });
    on('createShareImage', 'click', createShareImage);
    on('systemShareImage', 'click', () => { if (sharing) sharing.shareImage().catch(() => {}); });
    on('downloadShareImage', 'click', () => { if (sharing) sharing.downloadImage().catch(() => {}); });
    on('copyChartText', 'click', copyChartText);
    on('downloadChartText', 'click', downloadChartText);
    on('printChart', 'click', () => root.print());
    wirePrint();
    doc.addEventListener('keydown', onKeyDown);
    const stage = $('chartStage');
    // The next frame starts with the layout the paint just made, so the rail reads cost nothing;
    // inside the paint frame they would force a second layout.
    if (stage) stage.addEventListener('chart-rendered', () => root.requestAnimationFrame(centerRails));
    root.addEventListener('case-library-changed', () => {
      if (records) records.load();
      redrawRecordViews();
    });
    // Dialogs inside the birth editor (the four-pillar lookup) report what they did through this event.
    root.addEventListener('vell-toast', (event) => {
      if (event.detail) toast(event.detail);
    });
    doc.addEventListener('visibilitychange', () => { if (doc.visibilityState === 'visible') checkChinaDate(); });
    // In the resize's own frame the board's paint lays the page out anew; the frame after it starts
    // with that layout, so measuring the bar there costs none.
    root.addEventListener('resize', () => root.requestAnimationFrame(scheduleToolFontFit));
    const bar = $('toolButtons');
    if (bar && typeof ResizeObserver === 'function') new ResizeObserver(scheduleToolFontFit).observe(bar);
    if (doc.fonts && doc.fonts.ready) doc.fonts.ready.then(scheduleToolFontFit);
  }

  async function createShareImage() {
    const button = $('createShareImage');
    if (!sharing || !button) return;
    const label = Array.from(button.childNodes, (node) => node.cloneNode(true));
    button.disabled = true;
    button.textContent = '正在生成…';
    try {
      await sharing.captureImage();
    } catch (error) {
      // Already reported through onError.
    } finally {
      button.disabled = false;
      button.replaceChildren(...label);
    }
  }

  // ------------------------------------------------------------------------------ text chart and print

  const PRINT_PORTRAIT_CLASS = 'print-portrait';
  const PRINT_SCALED_CLASS = 'print-scaled';
  const PRINT_SCALE_PROPERTY = '--print-scale';
  // Sub-pixel rounding must not push the last row of the board onto a second sheet.
  const PRINT_SLACK_PX = 4;

  function chartTextNow() {
    return root.ChartSharing.chartText(state.model, state, birthTimeInfo, input.name);
  }

  /** copyChartText(): the text chart onto the clipboard; where that is refused, the text selected in a sheet. */
  async function copyChartText() {
    if (!root.ChartSharing || !state.model) return;
    const text = chartTextNow();
    if (await root.ChartSharing.copyText(text)) {
      toast(MSG.textCopied);
      return;
    }
    const field = $('chartTextField');
    if (!field) return;
    field.value = text;
    openSheet('chartTextPanel', '文字盘');
    field.focus({ preventScroll: true });
    field.select();
  }

  function downloadChartText() {
    if (!root.ChartSharing || !state.model) return;
    const filename = root.ChartSharing.textFileName(getSnapshot());
    root.ChartSharing.downloadText(chartTextNow(), filename);
    toast(MSG.textSaved + filename);
  }

  // Printing, by the menu or the browser's own command: before the print layout the picture's
  // heading goes on top of the area shown and the colours turn light; in the print layout (the
  // print media's change) the board is fitted to the page; afterwards the window's board returns.
  let printing = null;

  function enterPrint() {
    if (printing || !state.model) return;
    const area = bazi && bazi.isActive() ? $('baziArea') : $('captureArea');
    let heading = null;
    try {
      heading = sharing ? sharing.printHeading() : null;
    } catch (error) {
      console.warn('teaching-chart: the printed page has no heading', error);
    }
    if (heading && area) area.insertBefore(heading, area.firstChild);
    printing = { heading, theme: state.theme };
    const phone = !!(root.matchMedia && root.matchMedia('(max-width: 600px)').matches);
    doc.documentElement.classList.toggle(PRINT_PORTRAIT_CLASS, phone);
    if (state.theme !== 'light') {
      state.theme = 'light';
      render();
    }
  }

  function fitPrintedPage() {
    enterPrint();
    if (!printing) return;
    if (bazi && bazi.isActive()) {
      bazi.drawLinesNow();
      scaleToSheet($('baziArea'));
      return;
    }
    const page = doc.documentElement;
    const stage = $('chartStage');
    const area = $('captureArea');
    if (!renderer || !stage || !area) return;
    const top = stage.getBoundingClientRect().top - page.getBoundingClientRect().top;
    const bottom = parseFloat(root.getComputedStyle(area).paddingBottom) || 0;
    renderer.printFit({ width: page.clientWidth, height: page.clientHeight - top - bottom - PRINT_SLACK_PX });
  }

  /** scaleToSheet(area): an area taller than the sheet is drawn smaller, from its top centre. */
  function scaleToSheet(area) {
    const page = doc.documentElement;
    const box = area.getBoundingClientRect();
    const room = page.clientHeight - (box.top - page.getBoundingClientRect().top) - PRINT_SLACK_PX;
    if (!(box.height > room)) return;
    page.style.setProperty(PRINT_SCALE_PROPERTY, String(room / box.height));
    page.classList.add(PRINT_SCALED_CLASS);
  }

  function leavePrint() {
    if (!printing) return;
    const { heading, theme } = printing;
    printing = null;
    if (heading) heading.remove();
    doc.documentElement.classList.remove(PRINT_PORTRAIT_CLASS, PRINT_SCALED_CLASS);
    doc.documentElement.style.removeProperty(PRINT_SCALE_PROPERTY);
    state.theme = theme;
    render();
    if (renderer) renderer.redraw();
  }

  function wirePrint() {
    root.addEventListener('beforeprint', enterPrint);
    root.addEventListener('afterprint', leavePrint);
    const media = root.matchMedia ? root.matchMedia('print') : null;
    if (media) media.addEventListener('change', (event) => (event.matches ? fitPrintedPage() : leavePrint()));
  }

  // ------------------------------------------------------------------------------ published objects

  /** safely(operation): run an outside call; any failure refuses with false and keeps the board. */
  function safely(operation) {
    try {
      return operation();
    } catch (error) {
      return false;
    }
  }

  const quickName = (name) => (name == null ? '题目' : plainText(name, null));

  const ChartBoard = Object.freeze({
    loadQuick(digits, gender, name, baziText) {
      const title = quickName(name);
      // Only text can be a four-pillar override: anything else would be copied into the input.
      const override = baziText == null ? '' : (typeof baziText === 'string' ? baziText : null);
      const parsed = loadQuickBirth(digits);
      if (!parsed || title === null || override === null) return false;
      return safely(() => loadBirth({ ...nowBirth(new Date()), date: parsed.date, time: parsed.time,
        gender: gender === '女' ? '女' : '男', name: title || '题目', note: '' }, null, { keepQuiz: true, bazi: override }));
    },
    resetToNow: () => safely(() => loadBirth(nowBirth(new Date()), null, { keepQuiz: true })),
    setPeriod(period) {
      return safely(() => {
        const value = period && typeof period === 'object' ? period : {};
        const { decadeIndex = null, year = null } = value;
        return setPeriodFromOutside(decadeIndex, year);
      });
    },
    getPeriod: () => ({ decadeIndex: state.decadeIndex, year: state.year }),
  });

  function onRendererAction(action) {
    if (rendererAction(state, action)) render();
  }

  function readSettings() {
    if (readStorage(THEME_KEY) === 'dark') state.theme = 'dark';
    if (readStorage(CHILDHOOD_KEY) === '1') state.childhoodLimit = true;
    Object.assign(state, readDisplays(readStorage));
  }

  function start() {
    timeEditor = BirthEditor.create(doc);
    const Picker = root.ChartBirthPicker;
    if (Picker && typeof Picker.create === 'function') datePicker = createOptional('date picker', () => Picker.create(doc));
    try {
      input = BirthEditor.normalizeInput(nowBirth(new Date()));
      birthTimeInfo = { ...SolarTime.resolveBirth(input), location: null };
    } catch (error) {
      console.warn('teaching-chart: the device clock cannot be charted', error);
    }
    root.VellChartAPI = Object.freeze({
      enterTemporaryChart, restoreOriginalChart,
      getInput: () => deepCopy(input), getModel: () => state.model, getState: () => state, getRenderer: () => renderer, toast,
    });
    renderer = Renderer.create({
      stage: $('chartStage'), grid: $('palaceGrid'), layer: $('relationLayer'), taijiQuick: true, onAction: onRendererAction,
    });
    startMidnightTimer();
    createRecordModules();
    createSharing();
    readSettings();
    root.ChartBoard = ChartBoard;
    root.chartToast = toast;
    createBazi();
    wireControls();
    try {
      loadBirth(nowBirth(new Date()), null, { suppressTimeWarning: true });
    } catch (error) {
      toast(messageOf(error), true);
    }
    openRecordFromAddress();
    wireCompare();
  }

  if (doc) start();
  if (typeof module === 'object' && module && module.exports) module.exports = BoardCore;
})(globalThis);
