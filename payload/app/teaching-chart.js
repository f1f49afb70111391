/*
 * teaching-chart.js — the chart page's board controller.
 * Publishes `ChartBoard`, `VellChartAPI` and `chartToast` on globalThis.
 * Reads ChartAnalysisCore, ChartMonths, ChartSolarTime, ChartBirthTimeEditor, ChartBirthPicker and
 * ChartRenderer; optionally ChartRecords, ChartLibraryBook / ChartLibrary, ChartCaseNotes,
 * ChartSharing, ChartBazi, ChartCompare, VellZizhan and ChartQuizFavorites (skipped when absent).
 *
 * It owns the page's one chart: the birth input, its resolved birth-time info, the chart model and
 * the board state, and runs one render for every change.
 * @example ChartBoard.loadQuick('199005170830', '女', '示例');  // true
 */
(function (root) {
  'use strict';

  // ---------------------------------------------------------------------------------------------
  // Constants
  // ---------------------------------------------------------------------------------------------

  const core = root.ChartAnalysisCore;
  const TYPES = Object.freeze((core && core.TYPES) ? Array.from(core.TYPES) : ['禄', '权', '科', '忌']);
  const TYPE_CODE = Object.freeze({ 禄: 'A', 权: 'B', 科: 'C', 忌: 'D' });
  const TYPE_COLOR = Object.freeze({ 禄: '#087a4e', 权: '#7a3e9d', 科: '#2374d1', 忌: '#c72d3c' });
  const DECADE_GROUP_COLOR = '#405a74';
  const YEAR_GROUP_COLOR = '#4d7775';
  const BRANCHES = Object.freeze((core && core.BRANCHES) ? Array.from(core.BRANCHES)
    : ['子', '丑', '寅', '卯', '辰', '巳', '午', '未', '申', '酉', '戌', '亥']);
  const ROLES = Object.freeze((core && core.ROLES) ? Array.from(core.ROLES)
    : ['命宫', '兄弟', '夫妻', '子女', '财帛', '疾厄', '迁移', '交友', '官禄', '田宅', '福德', '父母']);

  const HELUO = Object.freeze([
    ['hetu_1_6', '一六共宗'], ['hetu_2_7', '二七同道'], ['hetu_3_8', '三八为朋'], ['hetu_4_9', '四九为友'],
    ['hetu_5_10', '五十同途'], ['luoshu_9_1', '戴九履一'], ['luoshu_2_4', '二四为肩'], ['luoshu_3_7', '左三右七'],
    ['luoshu_6_8', '六八为足'], ['luoshu_5_10', '五十归中'],
  ]);
  const HELUO_NAME = Object.freeze(Object.fromEntries(HELUO));

  const LIFE_MASTER = Object.freeze(['贪狼', '巨门', '禄存', '文曲', '廉贞', '武曲', '破军', '武曲', '廉贞', '文曲', '禄存', '巨门']);
  const BODY_MASTER = Object.freeze(['火星', '天相', '天梁', '天同', '文昌', '天机', '铃星', '天相', '天梁', '天同', '文昌', '天机']);

  const LUNAR_MONTH_NAMES = Object.freeze(['正月', '二月', '三月', '四月', '五月', '六月', '七月', '八月', '九月', '十月', '冬月', '腊月']);
  const DAY_DIGITS = Object.freeze(['一', '二', '三', '四', '五', '六', '七', '八', '九', '十']);

  const THEME_KEY = 'teaching_theme_mode';
  const CHILDHOOD_KEY = 'teaching_childhood_limit';
  const THEME_COLOR = Object.freeze({ dark: '#121e2c', light: '#e8eef5' });

  const HOUR_MS = 3600000;
  const DAY_MS = 86400000;
  const CHINA_OFFSET_MS = 8 * HOUR_MS;
  const MIDNIGHT_DELAY_MS = 50;
  const TOAST_MS = 3400;
  const WARNING_TOAST_MS = 5000;

  const MSG = Object.freeze({
    incomplete: '请填写完整的公历日期和出生时间。',
    invalid: '出生日期或时间无效，请检查输入。',
    snapshotVersion: '分享命盘版本暂不支持。',
    snapshotBirth: '分享出生资料不完整。',
    snapshotMeta: '分享的换算资料无法验证，已按分享时的排盘时间显示。',
    sharedLocked: '请先点击“作为我的命盘”，再编辑或保存',
    madeOwn: '已作为你的命盘，可以编辑和保存',
  });

  // ---------------------------------------------------------------------------------------------
  // Pure helpers
  // ---------------------------------------------------------------------------------------------

  const isInt = Number.isInteger;
  const isBranchIndex = (value) => isInt(value) && value >= 0 && value <= 11;
  const fixIndex = (value) => ((value % 12) + 12) % 12;
  const pad2 = (value) => String(value).padStart(2, '0');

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

  function cleanHeluo(list) {
    if (!Array.isArray(list)) return [];
    return list.filter((key, i) => Object.prototype.hasOwnProperty.call(HELUO_NAME, key) && list.indexOf(key) === i);
  }

  function deepCopy(value) {
    return value == null ? value : JSON.parse(JSON.stringify(value));
  }

  /** validateBirth(birth): throws the user-facing message when the date or time cannot be charted. */
  function validateBirth(birth) {
    const date = String((birth && birth.date) || '');
    const time = String((birth && birth.time) || '');
    const dateMatch = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
    const timeMatch = /^(\d{2}):(\d{2})(?::\d{2})?$/.exec(time);
    if (!dateMatch || !timeMatch) throw rangeError(MSG.incomplete);
    const [year, month, day] = dateMatch.slice(1).map(Number);
    const [hour, minute] = timeMatch.slice(1).map(Number);
    const probe = new Date(Date.UTC(year, month - 1, day));
    const realDay = probe.getUTCFullYear() === year && probe.getUTCMonth() === month - 1 && probe.getUTCDate() === day;
    if (year < 1900 || year > 2100 || hour > 23 || minute > 59 || !realDay) throw rangeError(MSG.invalid);
  }

  function rangeError(message) {
    const error = new Error(message);
    error.kind = 'range';
    return error;
  }

  const dotted = (date) => String(date || '').replace(/-/g, '.');

  /** chinaDate(nowMs: number): string — YYYY-MM-DD of the moment in China (UTC+8), any device zone. */
  function chinaDate(nowMs) {
    return new Date(nowMs + CHINA_OFFSET_MS).toISOString().slice(0, 10);
  }

  /** msToNextChinaMidnight(nowMs: number): number — milliseconds until the next 00:00 in China. */
  function msToNextChinaMidnight(nowMs) {
    return DAY_MS - ((nowMs + CHINA_OFFSET_MS) % DAY_MS);
  }

  function lunarMonthName(month) {
    return LUNAR_MONTH_NAMES[month - 1] || `${month}月`;
  }

  function lunarDayName(day) {
    if (day === 10) return '初十';
    if (day === 20) return '二十';
    if (day === 30) return '三十';
    if (day < 10) return `初${DAY_DIGITS[day - 1]}`;
    if (day < 20) return `十${DAY_DIGITS[day - 11]}`;
    return `廿${DAY_DIGITS[day - 21]}`;
  }

  function signedMinutes(value) {
    const sign = value < 0 ? '−' : '+';
    return `${sign}${Math.abs(value).toFixed(1)}`;
  }

  const ageRange = (start, end) => `${start}–${end}岁`;

  /** monthRangeText(start: 'YYYY-MM-DD', end: 'YYYY-MM-DD'): string — the month button's solar range. */
  function monthRangeText(start, end) {
    const [sy, sm, sd] = start.split('-').map(Number);
    const [ey, em, ed] = end.split('-').map(Number);
    let tail = `${em}.${ed}`;
    if (ey === sy + 1) tail = `次年${tail}`;
    else if (ey > sy + 1) tail = `${ey}.${tail}`;
    return `阳历 ${sm}.${sd}–${tail}`;
  }

  // ---------------------------------------------------------------------------------------------
  // Board state and views
  // ---------------------------------------------------------------------------------------------

  const state = {
    model: null, decadeIndex: null, year: null, monthId: null, monthItem: null,
    birthTypes: TYPES.slice(), selfTypes: TYPES.slice(), flyingTypes: TYPES.slice(), combineTypes: [],
    periodMutagens: false, decadeTypes: TYPES.slice(), yearTypes: TYPES.slice(),
    flyingLines: false, flyingSource: null, selected: [], allStars: false,
    theme: 'light', childhoodLimit: false,
    taiji: { active: false, entity: 0, roleIndex: 0 }, heluo: [], taijiPicking: false,
  };

  function resetBoard() {
    Object.assign(state, {
      decadeIndex: null, year: null, monthId: null, monthItem: null,
      birthTypes: TYPES.slice(), selfTypes: TYPES.slice(), flyingTypes: TYPES.slice(), combineTypes: [],
      periodMutagens: false, decadeTypes: TYPES.slice(), yearTypes: TYPES.slice(),
      flyingLines: false, flyingSource: null, selected: [], allStars: false,
      taiji: { active: false, entity: 0, roleIndex: 0 }, heluo: [], taijiPicking: false,
    });
  }

  function childhoodOf(model) {
    if (!model || !core || typeof core.getChildhoodPeriod !== 'function') return { startAge: 1, endAge: 0, years: [] };
    return core.getChildhoodPeriod(model);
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

  const currentYears = () => yearsOf(state.model, state.decadeIndex);
  const currentYear = () => currentYears().find((entry) => entry.year === state.year) || null;

  /** findYearDecade(year, model?): −1 for the childhood period, the first decade holding it, or null. */
  function findYearDecade(year, model = state.model) {
    if (!isInt(year) || !model) return null;
    if ((childhoodOf(model).years || []).some((entry) => entry.year === year)) return -1;
    const index = (model.decades || []).findIndex((decade) => (decade.years || []).some((entry) => entry.year === year));
    return index >= 0 ? index : null;
  }

  function monthsFor(model, year) {
    if (!root.ChartMonths || !model || !isInt(year)) return [];
    return root.ChartMonths.createMonths(model, year);
  }

  function findMonth(model, year, id) {
    if (!id || !isInt(year)) return null;
    try {
      return monthsFor(model, year).find((month) => month.id === id) || null;
    } catch (error) {
      console.warn('teaching-chart: months unavailable', error);
      return null;
    }
  }

  function natalRoleIndex(entity) {
    const palace = state.model && state.model.palaces.find((p) => p.branchIndex === entity);
    if (!palace || !core) return 0;
    const index = core.roleIndex(palace.role);
    return index >= 0 ? index : 0;
  }

  function natalEntityOfRole(roleIndex) {
    const palace = state.model && state.model.palaces.find((p) => core.roleIndex(p.role) === roleIndex);
    return palace ? palace.branchIndex : 0;
  }

  /** The life palace of the frame the board shows: month, year, decade 0–9, or null for natal. */
  function frameLife() {
    if (state.monthItem) return state.monthItem.monthLife;
    const year = currentYear();
    if (year) return year.yearLife;
    const decade = decadeAt(state.model, state.decadeIndex);
    return decade ? decade.bigLife : null;
  }

  /** relocateTaiji(): derive the month item, then keep the reference point on its role in the frame. */
  function relocateTaiji() {
    state.monthItem = state.year != null && state.monthId ? findMonth(state.model, state.year, state.monthId) : null;
    state.monthId = state.monthItem ? state.monthItem.id : null;
    if (!state.taiji.active) return;
    const life = frameLife();
    state.taiji.entity = life == null ? natalEntityOfRole(state.taiji.roleIndex) : fixIndex(life - state.taiji.roleIndex);
  }

  /** restoreView(view): apply a version-1 board view onto the freshly reset state. */
  function restoreView(view) {
    if (!view || view.v !== 1) return;
    const model = state.model;
    const decade = view.decadeIndex;
    state.decadeIndex = decade === null || decade === -1 || (isInt(decade) && decade >= 0 && decade <= 9) ? decade : null;
    state.year = null;
    if (isInt(view.year)) {
      const found = findYearDecade(view.year, model);
      if (found !== null) {
        state.decadeIndex = found;
        state.year = view.year;
      }
    }
    state.monthId = state.year !== null ? (findMonth(model, state.year, view.monthId) || { id: null }).id : null;
    for (const key of ['birthTypes', 'selfTypes', 'flyingTypes', 'decadeTypes', 'yearTypes']) {
      state[key] = Array.isArray(view[key]) ? cleanTypes(view[key]) : TYPES.slice();
    }
    state.combineTypes = cleanCombine(view.combineTypes);
    state.periodMutagens = view.periodMutagens === true;
    state.flyingLines = !!view.flyingLines;
    state.allStars = !!view.allStars;
    state.flyingSource = isBranchIndex(view.flyingSource) ? view.flyingSource : null;
    state.selected = [];
    const taiji = view.taiji || {};
    const selectedDecade = decadeAt(model, state.decadeIndex) || decadeAt(model, 0);
    state.taiji = {
      active: !!taiji.active,
      entity: isBranchIndex(taiji.entity) ? taiji.entity : (selectedDecade ? selectedDecade.bigLife : 0),
      roleIndex: isBranchIndex(taiji.roleIndex) ? taiji.roleIndex : 0,
    };
    state.heluo = cleanHeluo(view.heluo);
    if (state.heluo.length) state.taiji.active = true;
  }

  /** getView(): the board view record (version 1) of the current board. */
  function getView() {
    const view = {
      v: 1, decadeIndex: state.decadeIndex, year: state.year, monthId: state.monthId,
      birthTypes: state.birthTypes.slice(), selfTypes: state.selfTypes.slice(), flyingTypes: state.flyingTypes.slice(),
      combineTypes: state.combineTypes.slice(), decadeTypes: state.decadeTypes.slice(), yearTypes: state.yearTypes.slice(),
      periodMutagens: state.periodMutagens, flyingLines: state.flyingLines, flyingSource: state.flyingSource,
      allStars: state.allStars, selected: [],
      taiji: { active: state.taiji.active, entity: state.taiji.entity, roleIndex: state.taiji.roleIndex },
      heluo: state.heluo.slice(), boundaryMinutes: 10,
    };
    if (bazi) view.baziView = bazi.getView();
    return view;
  }

  function roleShort(roleIndex) {
    const name = ROLES[roleIndex] || ROLES[0];
    return (core && core.ROLE_SHORT && core.ROLE_SHORT[name]) || name.charAt(0);
  }

  /** getSnapshot(): the chart snapshot (version 1) sharing sends. */
  function getSnapshot() {
    const bigPrefix = isInt(state.decadeIndex) && state.decadeIndex >= 1 && state.year === null ? '大' : '';
    return {
      V: 1,
      QuickDigits: birthTimeInfo ? birthTimeInfo.effective.quickDigits : '',
      Gender: input.gender, Name: input.name, Note: input.note || '',
      DecadeIndex: state.decadeIndex, LunarYear: state.year,
      Sihua: { Birth: state.birthTypes.slice(), Self: state.selfTypes.slice(), Flying: state.flyingTypes.slice(), Lines: state.flyingLines },
      Taiji: { Active: state.taiji.active, Entity: state.taiji.entity, Role: bigPrefix + roleShort(state.taiji.roleIndex) },
      HeLuo: state.heluo.slice(),
      Display: { AllStars: state.allStars, CenterMeta: false, StarIcons: false, StarGenderColor: false },
    };
  }

  /** getExtraView(): the board's share settings beside the snapshot. */
  function getExtraView() {
    const extra = {
      source: state.flyingSource, selected: [], monthId: state.monthId, combineTypes: state.combineTypes.slice(),
      periodMutagens: state.periodMutagens, decadeTypes: state.decadeTypes.slice(), yearTypes: state.yearTypes.slice(),
    };
    if (bazi && bazi.isActive()) extra.baziView = bazi.getView();
    if (input.timeBasis === 'solar' || input.calendar === 'lunar' || input.daylightSaving === true) {
      extra.solar = {
        v: 1, basis: input.timeBasis || 'standard',
        standardDigits: String(input.date).replace(/-/g, '') + String(input.time).slice(0, 5).replace(':', ''),
        calendar: input.calendar || 'solar', lunarBirth: deepCopy(input.lunarBirth || null),
        daylightSaving: input.daylightSaving === true, location: deepCopy(input.location || null), boundaryMinutes: 10,
      };
    }
    return extra;
  }

  // ---------------------------------------------------------------------------------------------
  // Birth loading
  // ---------------------------------------------------------------------------------------------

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

  function normalizeInput(birth) {
    const editor = root.ChartBirthTimeEditor;
    if (editor && typeof editor.normalizeInput === 'function') return editor.normalizeInput(birth);
    return { ...birth, boundaryMinutes: 10 };
  }

  function resolveBirth(birth) {
    return root.ChartSolarTime.resolveBirth(birth);
  }

  function buildModel(info, gender, baziText) {
    return core.getChartAnalysisModel(info.effective.quickDigits, gender === '女' ? '女' : '男', undefined, baziText || '');
  }

  /** prepareBirth(birth, options): every step of a load that can fail; changes nothing. */
  function prepareBirth(birth, options = {}) {
    const normalized = normalizeInput(birth);
    validateBirth(normalized);
    const info = resolveBirth(normalized);
    const baziText = options.bazi || '';
    const model = buildModel(info, normalized.gender, baziText);
    const next = { ...normalized, gender: normalized.gender === '女' ? '女' : '男',
      name: String(normalized.name || '').trim() || '匿名', note: normalized.note || '', bazi: baziText };
    delete next.events;
    return { input: next, info: { ...info, location: next.location || null }, model };
  }

  /** loadBirth(birth, view?, options?): all or nothing; throws and keeps the chart on failure. */
  function loadBirth(birth, view, options = {}) {
    const prepared = prepareBirth(birth, options);
    input = prepared.input;
    birthTimeInfo = prepared.info;
    resetBoard();
    state.model = prepared.model;
    const first = decadeAt(state.model, 0);
    state.taiji.entity = first ? first.bigLife : 0;
    restoreView(view);
    if (bazi) {
      if (view && view.baziView) bazi.restore(view.baziView);
      bazi.setPeriod({ decadeIndex: state.decadeIndex, year: state.year });
    }
    render();
    if (!options.suppressTimeWarning) showHourWarning();
    if (!options.keepQuiz) root.dispatchEvent(new Event('chart-quiz-clear'));
    return true;
  }

  function showHourWarning() {
    const warning = birthTimeInfo && birthTimeInfo.warning;
    if (!warning) return;
    const title = warning.nearBoundary || warning.reason === 'near-boundary' ? '时辰边界提醒' : '时辰变化提醒';
    toast(`${warning.message} 当前按${birthTimeInfo.hourName}排盘。`, false, WARNING_TOAST_MS, title);
  }

  function nowBirth() {
    const now = new Date();
    return {
      date: `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`,
      time: `${pad2(now.getHours())}:${pad2(now.getMinutes())}`,
      gender: '男', name: '当前时间', note: '', calendar: 'solar', lunarBirth: null, daylightSaving: false,
      timeBasis: 'standard', location: null, boundaryMinutes: 10,
    };
  }

  // Hour steps are probed once per birth input, not on every render.
  let hourProbe = { input: null, previous: false, next: false };

  function shiftedBirth(hours) {
    const shifted = root.ChartSolarTime.shiftStandardBirth(input, hours);
    const next = normalizeInput({ ...input, date: shifted.date, time: shifted.time, lunarBirth: shifted.lunarBirth });
    resolveBirth(next);
    return next;
  }

  function canStep(hours) {
    try {
      shiftedBirth(hours);
      return true;
    } catch (error) {
      return false;
    }
  }

  function probeHourSteps() {
    if (hourProbe.input === input) return hourProbe;
    hourProbe = { input, previous: canStep(-2), next: canStep(2) };
    return hourProbe;
  }

  /** stepHour(hours: −2 | 2): move the birth by one double hour and keep the board. */
  function stepHour(hours) {
    if (shared || !input) return false;
    const view = { ...getView(), flyingSource: null };
    let prepared;
    try {
      prepared = prepareBirth(shiftedBirth(hours), { bazi: input.bazi });
    } catch (error) {
      toast(error.message, true);
      return false;
    }
    input = prepared.input;
    birthTimeInfo = prepared.info;
    resetBoard();
    state.model = prepared.model;
    restoreView(view);
    state.taijiPicking = false;
    render();
    showHourWarning();
    root.dispatchEvent(new Event('chart-quiz-clear'));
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

  function enterTemporaryChart(birth, label) {
    // Only a chart that really replaced the original keeps the original for the way back.
    const backup = temporaryBackup || deepCopy(input);
    loadLeavingShared(() => loadBirth({ ...birth, name: label || '紫占', note: (birth && birth.note) || '' }, null,
      { suppressTimeWarning: true }));
    temporaryBackup = backup;
    closeSheet();
    return true;
  }

  function restoreOriginalChart() {
    if (!temporaryBackup) return false;
    const backup = temporaryBackup;
    temporaryBackup = null;
    loadLeavingShared(() => loadBirth(backup, null, { suppressTimeWarning: true }));
    return true;
  }

  function roleIndexOfShort(short) {
    const found = ROLES.findIndex((_, index) => roleShort(index) === short);
    return found >= 0 ? found : 0;
  }

  /** snapshotBirth(parsed, extra): the birth a snapshot stands for and whether its metadata held. */
  function snapshotBirth(parsed, extra) {
    const standard = { date: parsed.date, time: parsed.time, timeBasis: 'standard', calendar: 'solar',
      lunarBirth: null, daylightSaving: false, location: null };
    const solar = extra && extra.solar;
    if (!solar) return { birth: standard, metaValid: true };
    try {
      const digits = core.parseQuickBirthInput(String(solar.standardDigits || ''));
      if (!digits) throw new Error('standard digits');
      const birth = normalizeInput({
        date: digits.date, time: digits.time, timeBasis: solar.basis === 'solar' ? 'solar' : 'standard',
        location: solar.location || null, calendar: solar.calendar || 'solar', lunarBirth: solar.lunarBirth || null,
        daylightSaving: solar.daylightSaving === true,
      });
      const info = resolveBirth(birth);
      const wanted = parsed.date.replace(/-/g, '') + parsed.time.replace(':', '');
      if (info.effective.quickDigits === wanted) return { birth, metaValid: true };
    } catch (error) {
      console.warn('teaching-chart: shared solar metadata rejected', error);
    }
    return { birth: standard, metaValid: false };
  }

  /** applySnapshot(snapshot, options?: {extraView}): show a shared chart; throws on a bad snapshot. */
  function applySnapshot(snapshot, options = {}) {
    if (!snapshot || snapshot.V !== 1) throw rangeError(MSG.snapshotVersion);
    const parsed = core.parseQuickBirthInput(String(snapshot.QuickDigits || ''));
    if (!parsed) throw rangeError(MSG.snapshotBirth);
    const extra = options.extraView || {};
    const taiji = snapshot.Taiji || {};
    const role = String(taiji.Role || '命').replace(/^大/, '');
    const sihua = snapshot.Sihua || {};
    const { birth, metaValid } = snapshotBirth(parsed, extra);
    const view = {
      v: 1, decadeIndex: snapshot.DecadeIndex, year: snapshot.LunarYear, monthId: extra.monthId,
      periodMutagens: extra.periodMutagens, decadeTypes: extra.decadeTypes, yearTypes: extra.yearTypes,
      birthTypes: sihua.Birth, selfTypes: sihua.Self, flyingTypes: sihua.Flying, flyingLines: sihua.Lines,
      allStars: (snapshot.Display || {}).AllStars,
      taiji: { active: taiji.Active, entity: taiji.Entity, roleIndex: roleIndexOfShort(role) },
      heluo: snapshot.HeLuo, flyingSource: extra.source, baziView: extra.baziView,
    };
    loadBirth({ ...birth, gender: snapshot.Gender === '女' ? '女' : '男', name: snapshot.Name || '匿名',
      note: snapshot.Note || '' }, view);
    shared = true;
    render();
    if (!metaValid) toast(MSG.snapshotMeta, true);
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

  // ---------------------------------------------------------------------------------------------
  // Period selection
  // ---------------------------------------------------------------------------------------------

  function tellBaziPeriod() {
    if (bazi) bazi.setPeriod({ decadeIndex: state.decadeIndex, year: state.year });
  }

  function selectDecade(value) {
    if (value === state.decadeIndex) state.decadeIndex = null;
    else if (value === null || (isInt(value) && value >= -1 && value <= 9)) state.decadeIndex = value;
    state.year = null;
    state.monthId = null;
    relocateTaiji();
    tellBaziPeriod();
    render();
  }

  function selectYear(year) {
    if (state.decadeIndex === null || !currentYears().some((entry) => entry.year === year)) return;
    state.year = state.year === year ? null : year;
    state.monthId = null;
    render();
  }

  function selectMonth(id) {
    state.monthId = state.monthId === id ? null : id;
    render();
  }

  /** applyPeriod(decadeIndex, year): move the board to a period; false when the decade is unknown. */
  function applyPeriod(decadeIndex, year) {
    let decade = decadeIndex === null || isInt(decadeIndex) ? decadeIndex : null;
    if (isInt(year)) {
      const found = findYearDecade(year);
      if (found !== null) decade = found;
    }
    const count = state.model ? (state.model.decades || []).length : 0;
    if (decade !== null && (decade < -1 || decade > count - 1)) return false;
    state.decadeIndex = decade;
    state.year = null;
    state.monthId = null;
    if (isInt(year) && currentYears().some((entry) => entry.year === year)) state.year = year;
    relocateTaiji();
    tellBaziPeriod();
    render();
    return true;
  }

  // ---------------------------------------------------------------------------------------------
  // Reference point and renderer actions
  // ---------------------------------------------------------------------------------------------

  function placeTaiji(entity) {
    if (!isBranchIndex(entity)) return;
    const taiji = state.taiji;
    if (taiji.active && taiji.entity === entity && !state.taijiPicking) {
      taiji.active = false;
      state.heluo = [];
    } else {
      const life = frameLife();
      state.taiji = { active: true, entity, roleIndex: life == null ? natalRoleIndex(entity) : fixIndex(life - entity) };
    }
    state.taijiPicking = false;
    state.flyingSource = null;
    render();
  }

  function onRendererAction(action) {
    if (!action || !isBranchIndex(action.entity)) return;
    if (action.type === 'taiji') placeTaiji(action.entity);
    else if (action.type === 'source') {
      state.flyingSource = state.flyingSource === action.entity ? null : action.entity;
      render();
    }
  }

  function switchTaijiOff() {
    if (state.taiji.active) state.flyingSource = null;
    state.taiji.active = false;
    state.taijiPicking = false;
    state.heluo = [];
  }

  function toggleHeluo(key) {
    if (!state.taiji.active) {
      const decade = decadeAt(state.model, state.decadeIndex) || decadeAt(state.model, 0);
      state.taiji = { active: true, entity: decade ? decade.bigLife : 0, roleIndex: 0 };
    }
    state.heluo = state.heluo.includes(key) ? state.heluo.filter((k) => k !== key) : cleanHeluo(state.heluo.concat(key));
    render();
  }

  // ---------------------------------------------------------------------------------------------
  // DOM helpers, toast, sheet and confirmation
  // ---------------------------------------------------------------------------------------------

  const doc = root.document;
  const $ = (id) => doc.getElementById(id);

  function setText(id, text) {
    const el = $(id);
    if (el && el.textContent !== text) el.textContent = text;
  }

  function setHidden(el, hidden) {
    if (el && el.hidden !== hidden) el.hidden = hidden;
  }

  function setPressed(el, pressed) {
    if (!el) return;
    const value = pressed ? 'true' : 'false';
    if (el.getAttribute('aria-pressed') !== value) el.setAttribute('aria-pressed', value);
    el.classList.toggle('active', !!pressed);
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

  let toastTimer = 0;

  /** toast(message: string, isError?: boolean, durationMs?: number, title?: string): show a notice. */
  function toast(message, isError = false, durationMs = TOAST_MS, title = '') {
    const el = $('toast');
    clearTimeout(toastTimer);
    const text = String(message == null ? '' : message);
    if (el) {
      el.textContent = '';
      if (title) {
        const strong = doc.createElement('strong');
        strong.className = 'toast-title';
        strong.textContent = title;
        el.appendChild(strong);
      }
      const body = doc.createElement('span');
      body.className = 'toast-message';
      body.textContent = text;
      el.appendChild(body);
      el.classList.toggle('birth-time-toast', !!title);
      el.classList.toggle('error', !!isError);
      el.hidden = false;
      el.classList.add('show');
      toastTimer = setTimeout(() => {
        el.classList.remove('show');
        el.hidden = true;
      }, durationMs);
    }
    const status = $('status');
    if (status) {
      status.textContent = text;
      status.classList.toggle('error', !!isError);
    }
  }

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
    for (const el of backdrop.querySelectorAll('.sheet-panel')) setHidden(el, el !== panel);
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
    setText('confirmDialogTitle', title || '提示');
    setText('confirmDialogMessage', String(message || ''));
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
      .filter((el) => !el.disabled && el.getClientRects().length > 0);
  }

  function onKeyDown(event) {
    if (event.key === 'Escape') {
      if (confirmResolve) finishConfirm(false);
      else if (activeSheet) closeSheet();
      else if (state.taijiPicking) {
        state.taijiPicking = false;
        render();
      } else return;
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

  // ---------------------------------------------------------------------------------------------
  // Render
  // ---------------------------------------------------------------------------------------------

  function applyTheme() {
    doc.documentElement.setAttribute('data-theme', state.theme);
    let meta = doc.querySelector('meta[name="theme-color"]');
    if (!meta) {
      meta = doc.createElement('meta');
      meta.name = 'theme-color';
      doc.head.appendChild(meta);
    }
    meta.content = THEME_COLOR[state.theme === 'dark' ? 'dark' : 'light'];
  }

  function zodiacLabel(model) {
    const info = model && model.basicInfo;
    return info && info.zodiac ? `${info.birthBranch || ''}${info.zodiac}` : '';
  }

  function birthClockText() {
    const effective = birthTimeInfo && birthTimeInfo.effective;
    return effective ? `${dotted(effective.date)} ${effective.time}` : '';
  }

  function renderCaseBar() {
    setText('caseName', input.name);
    setText('caseGender', input.gender);
    setText('birthClock', birthClockText());
    setText('birthZodiac', zodiacLabel(state.model));
  }

  /** pillarsOf(text): four [label, pillar] pairs when the text splits into four pillars, else null. */
  function pillarsOf(text) {
    const parts = String(text || '').trim().split(/\s+/);
    if (parts.length !== 4 || parts.some((part) => part.length < 2)) return null;
    return ['年', '月', '日', '时'].map((label, i) => [label, parts[i]]);
  }

  function renderAlmanac() {
    const info = state.model.basicInfo || {};
    const zodiac = zodiacLabel(state.model);
    setText('centerSolar', zodiac ? `${birthClockText()} ${zodiac}` : birthClockText());
    setText('centerLunar', info.lunarDate || '—');
    const bazi8 = $('centerBazi');
    const pillars = pillarsOf(info.chineseDate);
    const key = pillars ? pillars.map((p) => p[1]).join(' ') : (info.chineseDate || '—');
    if (bazi8 && bazi8.dataset.pillars !== key) {
      bazi8.dataset.pillars = key;
      bazi8.textContent = '';
      if (!pillars) bazi8.textContent = info.chineseDate || '—';
      for (const [label, pillar] of pillars || []) {
        const cell = doc.createElement('span');
        cell.className = 'pillar-cell';
        const head = doc.createElement('span');
        head.className = 'pillar-head';
        head.textContent = label;
        const body = doc.createElement('span');
        body.className = 'pillar-body';
        body.textContent = pillar.slice(0, 2);
        cell.append(head, body);
        bazi8.appendChild(cell);
      }
    }
    setText('centerLifeMaster', LIFE_MASTER[info.lifeBranchIndex] || '—');
    setText('centerBodyMaster', BODY_MASTER[info.birthBranchIndex] || '—');
    setText('centerGender', info.gender || input.gender || '—');
    setText('centerBureau', info.fiveElementsBureau || '—');
    setText('centerHour', birthTimeInfo.hourName || '—');
  }

  function placeName(location) {
    const editor = root.ChartBirthTimeEditor;
    if (editor && typeof editor.placeName === 'function') return editor.placeName(location);
    return location ? [location.province, location.city, location.district].filter(Boolean).join(' · ') : '';
  }

  /** summaryParts(input, info): the parts of the birth summary line. */
  function summaryParts(birth, info) {
    const parts = [];
    const lunar = birth.lunarBirth || info.lunarBirth;
    if (birth.calendar === 'lunar' && lunar) {
      parts.push(`农历 ${lunar.year}年${lunar.isLeap ? '闰' : ''}${lunarMonthName(lunar.month)}${lunarDayName(lunar.day)}`);
    }
    if (birth.daylightSaving === true) {
      parts.push(info.dst && info.dst.applied
        ? `夏令时 ${info.entered.time} → 北京时间 ${info.standard.time}` : '该日期不适用夏令时');
    }
    if (birth.timeBasis === 'solar') {
      parts.push(`原时间 ${dotted(birth.date)} ${String(birth.time).slice(0, 5)}`);
      const place = placeName(birth.location);
      if (place) parts.push(place);
      parts.push(`总校正${signedMinutes(Number(info.totalCorrectionMinutes) || 0)}分钟`);
    }
    return parts;
  }

  function renderTimeLines() {
    setText('hourName', birthTimeInfo.hourName || '');
    setText('timeBasisLabel', input.timeBasis === 'solar' ? '真太阳时' : '标准时间');
    const summary = $('solarBirthSummary');
    const parts = summaryParts(input, birthTimeInfo);
    if (summary) {
      summary.textContent = parts.join(' · ');
      setHidden(summary, parts.length === 0);
    }
    const probe = probeHourSteps();
    const previous = $('previousHour');
    const next = $('nextHour');
    if (previous) previous.disabled = shared || !probe.previous;
    if (next) next.disabled = shared || !probe.next;
    setHidden($('shareNotice'), !shared);
  }

  function renderTools() {
    const taijiPick = $('taijiPick');
    if (taijiPick) {
      taijiPick.textContent = state.taijiPicking ? '选宫立极' : '立太极';
      setPressed(taijiPick, state.taiji.active || state.taijiPicking);
    }
    const allStars = $('toggleAllStars');
    if (allStars) {
      allStars.textContent = state.allStars ? '核心星曜' : '全部星曜';
      setPressed(allStars, state.allStars);
    }
    const mutagens = $('togglePeriodMutagens');
    if (mutagens) {
      mutagens.title = state.periodMutagens ? '关闭大运、流年四化' : '显示生年、大运、流年四化；流年随年份选择显示';
      setPressed(mutagens, state.periodMutagens);
    }
    for (const button of doc.querySelectorAll('[data-combine-type]')) {
      setPressed(button, state.combineTypes.includes(button.dataset.combineType));
    }
    setPressed($('toggleChildhoodLimit'), state.childhoodLimit);
    const theme = $('themeToggle');
    if (theme) {
      const word = state.theme === 'dark' ? '日间' : '夜间';
      theme.textContent = word;
      theme.setAttribute('aria-label', `切换${word}模式`);
      setPressed(theme, state.theme === 'dark');
    }
  }

  function periodWordAndMark() {
    if (state.monthItem) return ['流月', '月'];
    if (currentYear()) return ['流年', '流'];
    if (isInt(state.decadeIndex) && state.decadeIndex >= 1) return ['大运', '大'];
    return ['本命', ''];
  }

  function contextHintText() {
    const [word, mark] = periodWordAndMark();
    if (state.taijiPicking) return `请点选一个宫位，以${word}宫职立太极`;
    if (!state.taiji.active) return '';
    const names = state.heluo.map((key) => HELUO_NAME[key]);
    const base = `${BRANCHES[state.taiji.entity]}宫 · ${mark}${roleShort(state.taiji.roleIndex)}立极`;
    return names.length ? `${base} · ${names.join('、')}` : base;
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
    relocateTaiji();
    applyTheme();
    renderCaseBar();
    renderAlmanac();
    renderTimeLines();
    renderTools();
    setText('contextHint', contextHintText());
    if (renderer) renderer.render(state);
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
    scheduleToolFontFit();
    root.dispatchEvent(new CustomEvent('chart-period', { detail: { decadeIndex: state.decadeIndex, year: state.year } }));
  }

  // ---------------------------------------------------------------------------------------------
  // Period rails
  // ---------------------------------------------------------------------------------------------

  function periodButton(value, main, sub, pressed, separator = '') {
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = 'period-button';
    button.dataset.value = String(value);
    const name = doc.createElement('span');
    name.className = 'period-name';
    name.textContent = main;
    button.appendChild(name);
    if (separator) {
      const sep = doc.createElement('span');
      sep.className = 'period-sep';
      sep.textContent = separator;
      button.appendChild(sep);
    }
    const range = doc.createElement('span');
    range.className = 'period-range';
    range.textContent = sub;
    button.appendChild(range);
    setPressed(button, pressed);
    return button;
  }

  /** decadeEntries(): [value, label, range] of the decade rail's buttons. */
  function decadeEntries() {
    const entries = [];
    const childhood = childhoodOf(state.model);
    if ((childhood.years || []).length && (state.childhoodLimit || state.decadeIndex === -1)) {
      entries.push([-1, '童限', ageRange(childhood.startAge, childhood.endAge)]);
    }
    (state.model.decades || []).forEach((decade, i) => {
      entries.push([i, `第${i + 1}大运`, ageRange(decade.startAge, decade.endAge)]);
    });
    return entries;
  }

  function yearEntries() {
    return currentYears().map((entry) => {
      const stemBranch = entry.stemBranch || (core ? core.calcYearStemBranch(entry.year) : '');
      return [entry.year, `${entry.year}${stemBranch}`, `${entry.age}岁`, ' · '];
    });
  }

  /** syncRail(rail, entries, pressedValue): rebuild only when the buttons differ; else press states. */
  function syncRail(rail, entries, pressedValue) {
    if (!rail) return;
    const signature = entries.map((entry) => entry.join('|')).join('#');
    if (rail.dataset.signature !== signature) {
      rail.dataset.signature = signature;
      // The picture's heading and the case notes find decade and year buttons by these attributes.
      const key = { decadeOptions: 'decade', yearOptions: 'year' }[rail.id];
      rail.replaceChildren(...entries.map(([value, main, sub, separator]) => {
        const button = periodButton(value, main, sub, value === pressedValue, separator);
        if (key) button.dataset[key] = String(value);
        return button;
      }));
      return;
    }
    for (const button of rail.children) setPressed(button, button.dataset.value === String(pressedValue));
  }

  let monthRail = { model: null, year: null, chinaDate: '' };
  let monthFillTimer = 0;

  function monthButton(month, today) {
    const button = periodButton(month.id, month.label, month.stemBranch, month.id === state.monthId);
    button.classList.add('month-button');
    // The month's title parts stay together so the exported picture can set them on one line.
    const title = doc.createElement('span');
    title.className = 'period-month-title';
    title.append(...button.childNodes);
    button.appendChild(title);
    if (month.startDate <= today && today <= month.endDate) {
      const badge = doc.createElement('span');
      badge.className = 'period-current period-current-badge';
      badge.textContent = '当前';
      title.appendChild(badge);
      button.classList.add('current');
    }
    const solar = doc.createElement('span');
    solar.className = 'period-solar period-solar-range';
    solar.textContent = monthRangeText(month.startDate, month.endDate);
    button.appendChild(solar);
    button.title = `阳历 ${month.startDate} 至 ${month.endDate}（含首尾日）`;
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
    syncRail($('decadeOptions'), decadeEntries(), state.decadeIndex);
    idleRow($('yearPeriodRow'), state.decadeIndex === null);
    syncRail($('yearOptions'), state.decadeIndex === null ? [] : yearEntries(), state.year);
    syncMonthRail(force);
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
    ['decadeOptions', 'yearOptions', 'monthOptions'].forEach((id) => centerRail($(id)));
  }

  function onRailClick(event) {
    const button = event.target.closest('.period-button');
    if (!button) return;
    const rail = button.parentElement;
    if (rail.id === 'decadeOptions') selectDecade(Number(button.dataset.value));
    else if (rail.id === 'yearOptions') selectYear(Number(button.dataset.value));
    else if (rail.id === 'monthOptions') selectMonth(button.dataset.value);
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

  // ---------------------------------------------------------------------------------------------
  // Transformation and He-Luo panels
  // ---------------------------------------------------------------------------------------------

  function sihuaGroups() {
    const model = state.model;
    const decade = decadeAt(model, state.decadeIndex);
    const year = currentYear();
    const yearText = year ? `${year.year} · ${year.stemBranch || core.calcYearStemBranch(year.year)}` : '未选流年';
    return [
      ['birthTypes', '生年', `${(model.basicInfo || {}).birthStem || ''}干`, null],
      ['decadeTypes', '大运', decade ? `${decade.bigLifeStem}干 · 第${state.decadeIndex + 1}大运` : '未选大运', DECADE_GROUP_COLOR],
      ['yearTypes', '流年', yearText, YEAR_GROUP_COLOR],
      ['selfTypes', '自化', '', null],
      ['flyingTypes', '宫干飞化', '', null],
    ];
  }

  function renderSihuaPanel() {
    const host = $('sihuaControls');
    if (!host || !state.model) return;
    setText('periodMutagenHint', state.periodMutagens
      ? '三个四化已开启；大运、流年随下方时运切换。' : '大运、流年标记由“三个四化”按钮开启。');
    host.replaceChildren(...sihuaGroups().map(([key, heading, caption, groupColor]) => {
      const group = doc.createElement('div');
      group.className = 'sihua-group';
      group.dataset.list = key;
      const head = doc.createElement('div');
      head.className = 'sihua-heading';
      head.textContent = heading;
      if (caption) {
        const cap = doc.createElement('span');
        cap.className = 'sihua-caption';
        cap.textContent = caption;
        head.appendChild(cap);
      }
      const row = doc.createElement('div');
      row.className = 'sihua-buttons';
      for (const type of TYPES) {
        const button = doc.createElement('button');
        button.type = 'button';
        button.className = 'sihua-type-button';
        button.dataset.list = key;
        button.dataset.type = type;
        button.textContent = TYPE_CODE[type];
        button.setAttribute('aria-label', `${heading}${type}`);
        button.style.setProperty('--type-color', groupColor || TYPE_COLOR[type]);
        setPressed(button, state[key].includes(type));
        row.appendChild(button);
      }
      group.append(head, row);
      return group;
    }));
    const lines = $('flyingLines');
    if (lines) lines.checked = state.flyingLines;
  }

  function renderHeluoPanel() {
    const host = $('heluoControls');
    if (!host) return;
    setText('taijiDescription', state.taiji.active
      ? `以${BRANCHES[state.taiji.entity]}宫立极` : '选择河洛组合时，以当前周期命宫立极');
    host.replaceChildren(...[['hetu', '河图'], ['luoshu', '洛书']].map(([family, heading]) => {
      const group = doc.createElement('div');
      group.className = 'heluo-group';
      const head = doc.createElement('div');
      head.className = 'heluo-heading';
      head.textContent = heading;
      const row = doc.createElement('div');
      row.className = 'heluo-buttons';
      for (const [key, name] of HELUO.filter(([k]) => k.startsWith(`${family}_`))) {
        const button = doc.createElement('button');
        button.type = 'button';
        button.className = 'heluo-button';
        button.dataset.heluo = key;
        button.textContent = name;
        setPressed(button, state.heluo.includes(key));
        row.appendChild(button);
      }
      group.append(head, row);
      return group;
    }));
  }

  function toggleType(list, type) {
    state[list] = state[list].includes(type) ? state[list].filter((t) => t !== type) : cleanTypes(state[list].concat(type));
    render();
  }

  function toggleAllSihua() {
    const lists = ['birthTypes', 'selfTypes', 'flyingTypes'].concat(state.periodMutagens ? ['decadeTypes', 'yearTypes'] : []);
    const allOn = lists.every((key) => state[key].length === TYPES.length) && state.flyingLines;
    for (const key of lists) state[key] = allOn ? [] : TYPES.slice();
    state.flyingLines = !allOn;
    render();
  }

  // ---------------------------------------------------------------------------------------------
  // Tool controls
  // ---------------------------------------------------------------------------------------------

  function toggleCombine(type) {
    state.combineTypes = state.combineTypes.includes(type)
      ? state.combineTypes.filter((t) => t !== type) : state.combineTypes.concat(type);
    if (state.combineTypes.length) state.birthTypes = cleanTypes(state.birthTypes.concat(state.combineTypes));
    render();
  }

  function toggleTaijiPick() {
    if (state.taiji.active || state.taijiPicking) switchTaijiOff();
    else state.taijiPicking = true;
    render();
  }

  function toggleChildhood() {
    state.childhoodLimit = !state.childhoodLimit;
    writeStorage(CHILDHOOD_KEY, state.childhoodLimit ? '1' : '0');
    if (!state.childhoodLimit && state.decadeIndex === -1) {
      state.decadeIndex = null;
      state.year = null;
      state.monthId = null;
    }
    render();
  }

  function toggleTheme() {
    state.theme = state.theme === 'dark' ? 'light' : 'dark';
    writeStorage(THEME_KEY, state.theme);
    render();
  }

  let toolFontFrame = 0;
  let measureContext = null;

  function scheduleToolFontFit() {
    if (toolFontFrame || typeof root.requestAnimationFrame !== 'function') return;
    toolFontFrame = root.requestAnimationFrame(fitToolFont);
  }

  /** fitToolFont(): size the tool buttons so their row fits the bar, 8.5 to 14 px. */
  function fitToolFont() {
    toolFontFrame = 0;
    const bar = $('toolButtons');
    if (!bar) return;
    if (!bar.closest('#toolsBar') || bar.clientWidth === 0) {
      bar.style.removeProperty('--tools-font');
      return;
    }
    const buttons = Array.from(bar.children).filter((el) => el.tagName === 'BUTTON' && !el.hidden);
    if (!buttons.length) return;
    measureContext = measureContext || doc.createElement('canvas').getContext('2d');
    let textWidth = 0;
    let fixed = 0;
    const barStyle = getComputedStyle(bar);
    const gap = parseFloat(barStyle.columnGap) || 0;
    fixed += gap * (buttons.length - 1);
    for (const button of buttons) {
      const style = getComputedStyle(button);
      measureContext.font = `${style.fontWeight} 14px ${style.fontFamily}`;
      textWidth += measureContext.measureText(button.textContent.trim()).width;
      fixed += ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth']
        .reduce((sum, key) => sum + (parseFloat(style[key]) || 0), 0);
    }
    if (textWidth <= 0) return;
    const size = Math.min(14, Math.max(8.5, 14 * (bar.clientWidth - fixed - 2) / textWidth));
    bar.style.setProperty('--tools-font', `${size.toFixed(2)}px`);
  }

  // ---------------------------------------------------------------------------------------------
  // Birth editor
  // ---------------------------------------------------------------------------------------------

  function setField(id, value) {
    const el = $(id);
    if (el) el.value = value;
  }

  function openBirthEditor() {
    if (refuseShared()) return;
    setField('quickDigits', String(input.date).replace(/-/g, '') + String(input.time).slice(0, 5).replace(':', ''));
    setField('birthDate', input.date);
    setField('birthTime', String(input.time).slice(0, 5));
    setField('clientNote', input.note || '');
    setField('clientName', input.name === '匿名' ? '' : input.name);
    if (timeEditor) timeEditor.setValue(input);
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
      const birth = timeEditor ? timeEditor.readBirth() : { ...input, date: $('birthDate').value, time: $('birthTime').value };
      loadBirth({ ...birth, gender: checked ? checked.value : '男', name: ($('clientName') || {}).value || '',
        note: ($('clientNote') || {}).value || '' });
      closeSheet();
    } catch (error) {
      setText('editorError', error && error.message ? error.message : String(error));
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Records
  // ---------------------------------------------------------------------------------------------

  const signatureOf = (birth) => [birth.date, birth.time, birth.gender].join('|');

  function currentRecord() {
    if (!records) return null;
    const store = records.getStore();
    return ((store && store.records) || []).find((record) => record.signature === signatureOf(input)) || null;
  }

  function redrawRecordViews() {
    if (library && activeSheet === 'recordsPanel') library.render();
    if (notes) notes.render();
  }

  /** favorite(): save the chart and its view as a record; returns the record or null. */
  function favorite() {
    if (refuseShared() || !records) return null;
    const existing = currentRecord();
    let birth = input;
    const Notes = root.ChartCaseNotes;
    if (Notes && typeof Notes.quizEvents === 'function') {
      const quiz = root.ChartQuizFavorites;
      const context = quiz && typeof quiz.snapshot === 'function' ? quiz.snapshot() : undefined;
      const known = existing && existing.events ? existing.events : [];
      const fresh = (Notes.quizEvents(context, input, findYearDecade, existing) || []).filter((event) =>
        !known.some((old) => old.id === event.id || (event.sourceKey && old.sourceKey === event.sourceKey)));
      if (fresh.length) birth = { ...input, events: known.concat(fresh) };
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
    if (select) {
      select.replaceChildren(...(store.groups || []).map((group) => {
        const option = doc.createElement('option');
        option.value = group.id;
        option.textContent = group.name;
        option.selected = group.id === store.activeGroupId;
        return option;
      }));
    }
    openSheet('savePanel', '保存记录');
  }

  function submitSave(event) {
    event.preventDefault();
    if (refuseShared() || !records) return;
    const group = ($('saveGroup') || {}).value;
    if (group && !records.setActiveGroup(group)) return;
    const name = String(($('saveName') || {}).value || '').trim() || '匿名';
    const note = String(($('saveNote') || {}).value || '').trim();
    const saved = records.save({ ...input, name, note }, getView());
    if (!saved) return;
    input = { ...input, name, note };
    closeSheet();
    render();
    toast('记录与看盘状态已保存');
  }

  function openRecordsSheet() {
    if (!records || !library) return;
    records.load();
    openSheet('recordsPanel', '命例簿');
    if (typeof library.open === 'function') library.open();
    else library.render();
  }

  /** openRecord(record, event?): show a stored record, optionally at one of its events' periods. */
  function openRecord(record, event) {
    try {
      loadLeavingShared(() => loadBirth(record, record.viewState || null));
      if (event && (event.decadeIndex !== undefined || event.year !== undefined)) {
        applyPeriod(event.decadeIndex === undefined ? null : event.decadeIndex, event.year);
      }
      closeSheet();
      render();
    } catch (error) {
      toast(error && error.message ? error.message : String(error), true);
    }
  }

  function recordDecades(record) {
    const { model } = prepareBirth(record);
    const periods = [];
    const childhood = childhoodOf(model);
    const describe = (index, label, period) => ({
      ...period, index, label, range: ageRange(period.startAge, period.endAge),
      startYear: period.years[0].year, endYear: period.years[period.years.length - 1].year,
    });
    if ((childhood.years || []).length) periods.push(describe(-1, '童限', childhood));
    model.decades.forEach((decade, i) => periods.push(describe(i, `第${i + 1}大运`, decade)));
    return periods;
  }

  function exportRecords() {
    try {
      const store = records.getStore();
      const blob = new Blob([JSON.stringify(store, null, 2)], { type: 'application/json' });
      const url = URL.createObjectURL(blob);
      const link = doc.createElement('a');
      link.href = url;
      link.download = `vell-doushu-records-${new Date().toISOString().slice(0, 10)}.json`;
      link.rel = 'noopener';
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
    try {
      const result = records.importStore(JSON.parse(await file.text()));
      if (result) {
        toast(`已导入：新增 ${result.added} 条，共 ${result.total} 条`);
        redrawRecordViews();
      }
    } catch (error) {
      toast('备份文件格式不正确，现有记录未改变。', true);
    } finally {
      field.value = '';
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Optional modules
  // ---------------------------------------------------------------------------------------------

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
        findYearDecade: (year) => findYearDecade(year), toast, confirm: showConfirm,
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
        const message = error && error.message ? error.message : String(error);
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
      onPeriodChange: (period) => applyPeriod(period ? period.decadeIndex : null, period ? period.year : null),
      openSheet, closeSheet,
    }));
  }

  function wireCompare() {
    const Compare = root.ChartCompare;
    if (!Compare || typeof Compare.init !== 'function') return;
    const compare = createOptional('compare', () => Compare.init({
      onApply: (birth) => {
        try {
          loadBirth(birth);
          toast(`已同步调整排盘：${birthTimeInfo.effective.date} ${birthTimeInfo.effective.time} (${birthTimeInfo.hourName})`);
        } catch (error) {
          toast(error.message, true);
        }
      },
    }));
    if (!compare) return;
    const picker = doc.createElement('input');
    picker.type = 'file';
    picker.accept = 'image/*';
    picker.hidden = true;
    picker.id = 'pasteOcrFile';
    doc.body.appendChild(picker);
    on('openPasteOcr', 'click', () => picker.click());
    picker.addEventListener('change', () => {
      const file = picker.files && picker.files[0];
      if (file && /^image\//.test(file.type)) compare.openWithFile(file);
      picker.value = '';
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Wiring
  // ---------------------------------------------------------------------------------------------

  function on(id, type, handler) {
    const el = $(id);
    if (el) el.addEventListener(type, handler);
  }

  function wireControls() {
    on('decadeOptions', 'click', onRailClick);
    on('yearOptions', 'click', onRailClick);
    on('monthOptions', 'click', onRailClick);
    on('previousHour', 'click', () => stepHour(-2));
    on('nextHour', 'click', () => stepHour(2));
    on('editBirth', 'click', openBirthEditor);
    on('birthEditor', 'submit', submitBirth);
    on('makeOwn', 'click', makeOwn);
    on('closeSheet', 'click', closeSheet);
    on('sheetBackdrop', 'click', (event) => { if (event.target === event.currentTarget) closeSheet(); });
    on('confirmOkBtn', 'click', () => finishConfirm(true));
    on('confirmCancelBtn', 'click', () => finishConfirm(false));
    on('confirmModalBackdrop', 'click', (event) => { if (event.target === event.currentTarget) finishConfirm(false); });
    for (const button of doc.querySelectorAll('[data-combine-type]')) {
      button.addEventListener('click', () => toggleCombine(button.dataset.combineType));
    }
    on('taijiPick', 'click', toggleTaijiPick);
    on('chooseTaiji', 'click', () => { state.taijiPicking = true; closeSheet(); render(); });
    on('toggleAllStars', 'click', () => { state.allStars = !state.allStars; render(); });
    on('togglePeriodMutagens', 'click', () => { state.periodMutagens = !state.periodMutagens; render(); });
    on('toggleChildhoodLimit', 'click', toggleChildhood);
    on('themeToggle', 'click', toggleTheme);
    on('openSihua', 'click', () => { renderSihuaPanel(); openSheet('sihuaPanel', '四化显示'); });
    on('openHeluo', 'click', () => { renderHeluoPanel(); openSheet('heluoPanel', '太极与河洛'); });
    on('sihuaControls', 'click', (event) => {
      const button = event.target.closest('.sihua-type-button');
      if (button) toggleType(button.dataset.list, button.dataset.type);
    });
    on('flyingLines', 'change', (event) => { state.flyingLines = event.target.checked; render(); });
    on('allSihua', 'click', toggleAllSihua);
    on('heluoControls', 'click', (event) => {
      const button = event.target.closest('.heluo-button');
      if (button) toggleHeluo(button.dataset.heluo);
    });
    on('clearHeluo', 'click', () => { switchTaijiOff(); state.flyingSource = null; render(); });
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
      if (event.detail) toast(String(event.detail));
    });
    doc.addEventListener('visibilitychange', () => { if (doc.visibilityState === 'visible') checkChinaDate(); });
    root.addEventListener('resize', scheduleToolFontFit);
    const bar = $('toolsBar');
    if (bar && typeof ResizeObserver === 'function') new ResizeObserver(scheduleToolFontFit).observe(bar);
    if (doc.fonts && doc.fonts.ready) doc.fonts.ready.then(scheduleToolFontFit);
  }

  async function createShareImage() {
    const button = $('createShareImage');
    if (!sharing || !button) return;
    const label = button.innerHTML;
    button.disabled = true;
    button.textContent = '正在生成…';
    try {
      await sharing.captureImage();
    } catch (error) {
      // Already reported through onError.
    } finally {
      button.disabled = false;
      button.innerHTML = label;
    }
  }

  function openRecordFromAddress() {
    if (!records) return;
    const id = new URLSearchParams(root.location.search).get('record');
    if (!id) return;
    const record = records.load(id);
    if (record) openRecord(record);
  }

  function makeBirthEditor() {
    const Editor = root.ChartBirthTimeEditor;
    if (Editor && typeof Editor.create === 'function') timeEditor = createOptional('birth editor', () => Editor.create(doc));
    const Picker = root.ChartBirthPicker;
    if (Picker && typeof Picker.create === 'function') datePicker = createOptional('date picker', () => Picker.create(doc));
  }

  function makeRenderer() {
    const Renderer = root.ChartRenderer;
    if (!Renderer || typeof Renderer.create !== 'function') return;
    renderer = createOptional('renderer', () => Renderer.create({
      stage: $('chartStage'), grid: $('palaceGrid'), layer: $('relationLayer'), taijiQuick: true, onAction: onRendererAction,
    }));
  }

  function readSettings() {
    if (readStorage(THEME_KEY) === 'dark') state.theme = 'dark';
    if (readStorage(CHILDHOOD_KEY) === '1') state.childhoodLimit = true;
  }

  const ChartBoard = Object.freeze({
    loadQuick(digits, gender, name, baziText) {
      if (!/^\d{12}$/.test(String(digits == null ? '' : digits))) return false;
      const parsed = core.parseQuickBirthInput(String(digits));
      if (!parsed) return false;
      try {
        return loadBirth({ ...nowBirth(), date: parsed.date, time: parsed.time, gender: gender === '女' ? '女' : '男',
          name: name || '题目', note: '' }, null, { keepQuiz: true, bazi: baziText || '' });
      } catch (error) {
        return false;
      }
    },
    resetToNow() {
      try {
        return loadBirth(nowBirth(), null, { keepQuiz: true });
      } catch (error) {
        return false;
      }
    },
    setPeriod(period) {
      const value = period || {};
      return applyPeriod(value.decadeIndex === undefined ? null : value.decadeIndex, value.year === undefined ? null : value.year);
    },
    getPeriod: () => ({ decadeIndex: state.decadeIndex, year: state.year }),
  });

  function start() {
    if (!core || !root.ChartSolarTime) {
      console.warn('teaching-chart: the chart engine or the birth-time module is missing');
      return;
    }
    makeBirthEditor();
    try {
      input = normalizeInput(nowBirth());
      birthTimeInfo = { ...resolveBirth(input), location: null };
    } catch (error) {
      console.warn('teaching-chart: the device clock cannot be charted', error);
    }
    root.VellChartAPI = Object.freeze({
      enterTemporaryChart, restoreOriginalChart,
      getInput: () => deepCopy(input), getModel: () => state.model, getState: () => state, getRenderer: () => renderer, toast,
    });
    makeRenderer();
    startMidnightTimer();
    createRecordModules();
    createSharing();
    readSettings();
    root.ChartBoard = ChartBoard;
    root.chartToast = toast;
    createBazi();
    wireControls();
    try {
      loadBirth(nowBirth(), null, { suppressTimeWarning: true });
    } catch (error) {
      toast(error && error.message ? error.message : String(error), true);
    }
    openRecordFromAddress();
    wireCompare();
  }

  if (doc) start();
})(globalThis);
