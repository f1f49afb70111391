/*
 * teaching-chart-share.js — chart sharing: the board as a PNG picture (saved, copied into the
 * system's share function), the chart as plain text (copied or saved) with the picture's heading
 * for the printed page, and, for pages served by a web site, share links through its share
 * service. Publishes `ChartSharing`; reads `ChartAnalysisCore` (types, roles, errors; tables and
 * report for the text) and `ChartCalendar` (quick digits) when it loads, `ChartBirthTimeEditor`
 * (minutes as the editor writes them) for the text, the optional skin component `ChartSkins`, and
 * `html2canvas`, which it loads on first use.
 *
 * Everything that leaves or enters through a link is normalised here, so a damaged or hostile
 * snapshot can only give a valid chart or one of the messages below. The picture is drawn from a
 * prepared copy of the chart area: vertical text rebuilt as blocks, vector layers turned into
 * self-contained images, period rails laid out in full and a heading of birth data on top.
 *
 * An instance keeps one state record (freshSharing): the picture under way and the last one, the
 * library's load, the last link and the link being made, the shared link being opened. What
 * happens to it is a set of pure transitions (pictureAsked … destroyed), each giving the next
 * record and what the page is to do; `create`'s closure only listens to the operations, calls the
 * page and the libraries, and does what each step asks.
 *
 * @example
 *   const sharing = ChartSharing.create({ getSnapshot, captureElement: () => area, showImage });
 *   const picture = await sharing.captureImage();   // { url, previewUrl, blob, filename, width, height, key }
 *   ChartSharing.normalizeSnapshot({ V: 1, QuickDigits: '199005170830', Gender: '女' }).Name;  // '匿名'
 *   ChartSharing.chartText(model, { decadeIndex: 3, year: 2025, monthItem: null }, info, '张三');
 *   // '云枢命阁 · 紫微斗数文字盘\n…'
 *   ChartSharing.pictureAsked(ChartSharing.freshSharing(), { libraryFound: false }).effects;
 *   // [['notice', '正在加载图片组件…']]
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore', 'ChartCalendar', 'ChartBirthTimeEditor']),
    optionalGlobals: Object.freeze(['ChartSkins', 'html2canvas']),
    ids: Object.freeze(['chartStage', 'baziArea', 'decadeOptions', 'monthOptions']),
  });

  // ---------------------------------------------------------------------------------------------
  // Constants
  // ---------------------------------------------------------------------------------------------

  const core = root.ChartAnalysisCore;
  const { TYPES, ROLES, fail } = core;
  const calendar = root.ChartCalendar;

  const MSG = Object.freeze({
    snapshotBirth: '分享的出生资料不完整或日期无效。',
    snapshotGender: '分享的性别资料无效。',
    snapshotDecade: '分享的大运资料无效。',
    snapshotYear: '分享的流年资料无效。',
    config: '分享组件缺少排盘数据或图片区域。',
    loadingLibrary: '正在加载图片组件…',
    libraryFailed: '图片组件加载失败，请检查网络后重试。',
    libraryMissing: '图片组件尚未加载，请刷新后重试。',
    noChart: '请先完成排盘，再生成高清图片。',
    badSize: '排盘区域尺寸无效，请刷新后重试。',
    rendering: '正在生成高清图片…',
    noCopy: '无法复制排盘区域，请重试。',
    changed: '排盘已更新，请重新生成图片。',
    encodeFailed: '图片生成失败，请重试。',
    imageReady: '高清图片已生成，可分享或保存',
    needImage: '请先生成当前命盘的高清图片。',
    shared: '图片已分享',
    shareFallback: '此浏览器不支持系统分享，请保存图片后发送，或长按图片保存。',
    shareFailed: '系统分享未完成，请保存图片后发送。',
    download: '图片已准备保存；若打开图片预览，可长按保存。',
    linking: '正在生成分享链接…',
    badToken: '分享服务返回的链接无效，请使用高清图片分享。',
    localBase: '当前为本地预览，链接不能提供给他人打开。请使用高清图片分享，或在正式站点生成链接。',
    linkReady: '分享链接已生成',
    copied: '分享链接已复制',
    copyManual: '链接已生成，可长按链接复制',
    linkGone: '分享链接不存在或已失效。',
    opening: '正在打开分享命盘…',
    notChart: '此链接不是命盘分享，请从原教学页面打开。',
    cannotApply: '当前页面无法打开分享命盘。',
    viewing: '正在查看分享命盘',
    localFile: '本地文件无法连接分享服务，请使用高清图片分享。',
    timeout: '分享服务响应超时，请重试或使用高清图片分享。',
    network: '无法连接分享服务，请检查网络或使用高清图片分享。',
    noService: '当前服务未接入分享接口，仍可保存或分享高清图片。',
  });
  const unavailableMessage = (status) => `分享服务暂时不可用（${status}），可使用高清图片分享。`;

  const ROLE_SHORT = Object.freeze(['命', '兄', '夫', '子', '财', '疾', '迁', '友', '奴', '官', '田', '福', '父']);
  const ROLE_NAMES = Object.freeze([...ROLE_SHORT, ...ROLES, '奴仆']);
  const HELUO_GROUPS = Object.freeze(['hetu_1_6', 'hetu_2_7', 'hetu_3_8', 'hetu_4_9', 'hetu_5_10',
    'luoshu_9_1', 'luoshu_2_4', 'luoshu_3_7', 'luoshu_6_8', 'luoshu_5_10']);
  const BAZI_SETTING_KEYS = Object.freeze(['yearRule', 'monthRule', 'leapRule', 'ziRule', 'mingRule', 'qiyunRule',
    'growthRule', 'xiaoRule', 'xiaoScope', 'commanderBook', 'shenshaLayout']);

  const TOKEN_RE = /^[2-9A-HJ-NP-Za-hjkmnp-z]{12}$/;
  // Quick digits that enter or leave through a link: exactly twelve digits of a real day, nothing else.
  const LINK_DIGITS = Object.freeze({ lengths: Object.freeze([12]), plain: true, realDay: true });
  const DATE_RE = /^\d{4}-\d{2}-\d{2}$/;
  const CLOCK_RE = /^\d{2}:\d{2}(?::\d{2})?$/;
  const MONTH_ID_RE = /^(\d{4})-([1-9]|1[0-2])-(normal|leap-first|leap-second)$/;
  const SETTING_VALUE_RE = /^[a-z0-9_]{1,24}$/;
  // Control characters of birth-time texts become blanks before they reach the heading.
  const CONTROL_RE = /[\u0000-\u001f\u007f]/g;

  const MAX_FRAGMENT_LENGTH = 6000;
  const REQUEST_TIMEOUT_MS = 20000;
  const LIBRARY_SRC = './vendor/html2canvas.min.js';

  const MIN_SCALE = 2;
  const MIN_PICTURE_WIDTH = 1400;
  const MAX_HEIGHT_RATIO = 8;

  // Named CJK fonts before the generic one: a canvas and the page resolve a bare sans-serif
  // differently where none of the first fonts exists, and the library draws with a canvas.
  const HEADING_FONTS = '-apple-system, BlinkMacSystemFont, "PingFang SC", "Microsoft YaHei", "Noto Sans CJK SC", '
    + '"Source Han Sans SC", sans-serif';
  const HEADING_LINE = 18;
  const HEADING_GAP = 2;
  const HEADING_PADDING = Object.freeze({ top: 6, side: 5, bottom: 8 });
  const HEADING_SIDE_ROOM = 10;

  // The rendering library draws a text's baseline a pixel below the page's (its font probe adds
  // two pixels to a one-pixel image's offset). Period tags sit right under star names, so the
  // rebuilt characters are raised by that pixel to keep the gap the board shows.
  const LIBRARY_BASELINE_SHIFT = 1;
  const RELATION_MARGIN = 10;
  const SVG_STYLE_PROPERTIES = Object.freeze(['display', 'visibility', 'opacity', 'fill', 'fill-opacity', 'fill-rule',
    'stroke', 'stroke-width', 'stroke-opacity', 'stroke-linecap', 'stroke-linejoin', 'stroke-dasharray',
    'stroke-dashoffset', 'font-family', 'font-size', 'font-weight', 'font-style', 'letter-spacing', 'text-anchor',
    'dominant-baseline', 'paint-order', 'marker-start', 'marker-mid', 'marker-end']);

  const MIN_COLUMN = 68;
  const MAX_COLUMNS = 7;
  const COMPACT_ROW = 600;
  const BAZI_COLUMN = 64;
  const BAZI_BUTTON_HEIGHT = 98;
  const HALF_MONTH_RE = /（[上下]）$/;
  // Rails laid out as grids in the picture: the months, and the days and hours below them.
  const GRID_RAIL_IDS = Object.freeze(['monthOptions', 'dayOptions', 'hourOptions']);
  const CIVIL_DATE_RE = /^(\d{4})-(\d{2})-(\d{2})$/;
  const SOLAR_PREFIX = '(阳历)';
  // What the picture's copy keeps out of sight: whatever the board marks for exclusion, and ghost reference points.
  const COPY_HIDDEN_SELECTOR = '.capture-exclude, .taiji-badge.ghost';
  const RAIL_CUE_CLASSES = Object.freeze(['rail-more-start', 'rail-more-end']);
  const RAIL_CUE_SELECTOR = RAIL_CUE_CLASSES.map((name) => `.${name}`).join(', ');

  // ---------------------------------------------------------------------------------------------
  // Small helpers
  // ---------------------------------------------------------------------------------------------

  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const isInt = Number.isInteger;
  const inRange = (value, low, high) => isInt(value) && value >= low && value <= high;

  /** cut(text, length): the first `length` characters (code points, so no pair is split). */
  function cut(text, length) {
    const chars = Array.from(text);
    return chars.length > length ? chars.slice(0, length).join('') : text;
  }

  /** cleanText(value, length): text with control characters blanked, trimmed and cut; '' for non-text. */
  function cleanText(value, length) {
    return typeof value === 'string' ? cut(value.replace(CONTROL_RE, ' ').trim(), length).trimEnd() : '';
  }

  /** nameList(value, allowed): members of `allowed` in the list's own order, first occurrence kept. */
  function nameList(value, allowed) {
    if (!Array.isArray(value)) return [];
    return value.filter((name, i) => allowed.includes(name) && value.indexOf(name) === i);
  }

  const isQuickDigits = (text) => calendar.parseQuickDigits(text, LINK_DIGITS) !== null;

  // ---------------------------------------------------------------------------------------------
  // Share form: snapshot and extra view
  // ---------------------------------------------------------------------------------------------

  function cleanRole(value) {
    if (ROLE_NAMES.includes(value)) return value;
    if (typeof value === 'string' && value.length === 2 && value[0] === '大' && ROLE_SHORT.includes(value[1])) return value;
    return '命';
  }

  /**
   * normalizeSnapshot(value: any): object — the chart snapshot (version 1) in its share form.
   * Throws a range error with the user-facing message for a missing snapshot, a bad version or
   * birth, a bad sex, decade or year, checked in that order; every other field is repaired.
   */
  function normalizeSnapshot(value) {
    if (!isObject(value) || value.V !== 1 || !isQuickDigits(value.QuickDigits)) throw fail(MSG.snapshotBirth, 'range');
    if (value.Gender !== '男' && value.Gender !== '女') throw fail(MSG.snapshotGender, 'range');
    const decade = value.DecadeIndex === undefined || value.DecadeIndex === null ? null : value.DecadeIndex;
    if (decade !== null && !inRange(decade, -1, 9)) throw fail(MSG.snapshotDecade, 'range');
    const year = value.LunarYear === undefined || value.LunarYear === null ? null : value.LunarYear;
    if (year !== null && !inRange(year, 1, 9999)) throw fail(MSG.snapshotYear, 'range');
    const sihua = isObject(value.Sihua) ? value.Sihua : {};
    const taiji = isObject(value.Taiji) ? value.Taiji : {};
    const display = isObject(value.Display) ? value.Display : {};
    return {
      V: 1,
      QuickDigits: value.QuickDigits,
      Gender: value.Gender,
      Name: cleanName(value.Name),
      Note: typeof value.Note === 'string' ? cut(value.Note.trim(), 200).trimEnd() : '',
      DecadeIndex: decade,
      LunarYear: year,
      Sihua: {
        Birth: nameList(sihua.Birth, TYPES), Self: nameList(sihua.Self, TYPES), Flying: nameList(sihua.Flying, TYPES),
        Lines: sihua.Lines === true,
      },
      Taiji: { Active: taiji.Active === true, Entity: inRange(taiji.Entity, 0, 11) ? taiji.Entity : 0, Role: cleanRole(taiji.Role) },
      HeLuo: nameList(value.HeLuo, HELUO_GROUPS),
      Display: { AllStars: display.AllStars === true, CenterMeta: false, StarIcons: false, StarGenderColor: false },
    };
  }

  function cleanName(value) {
    const name = typeof value === 'string' ? cut(value.trim(), 100).trimEnd() : '';
    return name || '匿名';
  }

  /** cleanLocation(value): the location record as the record store keeps it, or null. */
  function cleanLocation(value) {
    if (!isObject(value) || typeof value.code !== 'string' || !/^\d{2,12}$/.test(value.code)) return null;
    const longitude = value.longitude;
    const knownLongitude = typeof longitude === 'number' && Number.isFinite(longitude) && longitude >= 73 && longitude <= 136;
    if (!(longitude === undefined || longitude === null || knownLongitude)) return null;
    const code = (text) => (typeof text === 'string' && /^\d{2,12}$/.test(text) ? text : '');
    const location = {
      code: value.code, provinceCode: code(value.provinceCode), cityCode: code(value.cityCode),
      province: cleanText(value.province, 40), city: cleanText(value.city, 40), district: cleanText(value.district, 40),
      longitude: knownLongitude ? longitude : null,
    };
    if (value.longitudeOverride === true) location.longitudeOverride = true;
    return location;
  }

  /** cleanLunarBirth(value): the lunar date record as the record store keeps it, or null. */
  function cleanLunarBirth(value) {
    if (!isObject(value) || !inRange(value.year, 1899, 2100) || !inRange(value.month, 1, 12) || !inRange(value.day, 1, 30)) {
      return null;
    }
    if (value.isLeap !== undefined && typeof value.isLeap !== 'boolean') return null;
    return { year: value.year, month: value.month, day: value.day, isLeap: value.isLeap === true };
  }

  /** cleanSolarMeta(value): the birth-time metadata of the extra view, or null when any check fails. */
  function cleanSolarMeta(value) {
    if (!isObject(value) || value.v !== 1) return null;
    if (value.basis !== 'standard' && value.basis !== 'solar') return null;
    if (!isQuickDigits(value.standardDigits)) return null;
    if (value.boundaryMinutes !== undefined && value.boundaryMinutes !== 10) return null;
    const calendar = value.calendar === undefined ? 'solar' : value.calendar;
    if (calendar !== 'solar' && calendar !== 'lunar') return null;
    if (value.daylightSaving !== undefined && typeof value.daylightSaving !== 'boolean') return null;
    let location = null;
    if (value.basis === 'solar' || (value.location !== undefined && value.location !== null)) {
      location = cleanLocation(value.location);
      if (!location || (value.basis === 'solar' && location.longitude === null)) return null;
    }
    const lunarBirth = calendar === 'lunar' ? cleanLunarBirth(value.lunarBirth) : null;
    if (calendar === 'lunar' && !lunarBirth) return null;
    return { v: 1, basis: value.basis, standardDigits: value.standardDigits, location, boundaryMinutes: 10,
      calendar, lunarBirth, daylightSaving: value.daylightSaving === true };
  }

  function cleanBaziPick(value, slots, kinds) {
    if (!isObject(value) || !kinds.includes(value.kind)) return null;
    return slots(value) ? value : null;
  }

  /** cleanBaziView(value): the Bazi board's view record as the extra view keeps it, or null. */
  function cleanBaziView(value) {
    if (!isObject(value) || value.v !== 1 || value.mode !== 'bazi') return null;
    const palaceView = value.palaceView === true;
    const view = { v: 1, mode: 'bazi', detailed: value.detailed !== false };
    if (palaceView) view.palaceView = true;
    view.decade = inRange(value.decade, -1, 9) ? value.decade : null;
    view.year = inRange(value.year, 1899, 2210) ? value.year : null;
    const settings = isObject(value.settings) ? value.settings : {};
    view.settings = {};
    for (const key of BAZI_SETTING_KEYS) {
      const setting = settings[key];
      if (typeof setting === 'string' && SETTING_VALUE_RE.test(setting)) view.settings[key] = setting;
    }
    const taiji = isObject(value.taiji) ? value.taiji : null;
    if (taiji && taiji.kind === 'stem' && inRange(taiji.slot, 0, 5)) view.taiji = { slot: taiji.slot, kind: 'stem' };
    else if (taiji && (taiji.kind === 'stem' || taiji.kind === 'branch') && inRange(taiji.index, 0, 3)) {
      view.taiji = { index: taiji.index, kind: taiji.kind };
    }
    const smart = cleanBaziPick(value.smart, (pick) => (palaceView ? inRange(pick.slot, 2, 8) : inRange(pick.slot, 0, 5)),
      ['stem', 'branch']);
    if (smart) view.smart = { slot: smart.slot, kind: smart.kind };
    return view;
  }

  /** sanitizeExtraView(value: any): object — the extra view's kept members, each checked. */
  function sanitizeExtraView(value) {
    const view = isObject(value) ? value : {};
    const extra = {
      source: inRange(view.source, 0, 11) ? view.source : null,
      selected: [],
      monthId: isMonthId(view.monthId) ? view.monthId : null,
      periodMutagens: view.periodMutagens === true,
      decadeTypes: Array.isArray(view.decadeTypes) ? nameList(view.decadeTypes, TYPES) : TYPES.slice(),
      yearTypes: Array.isArray(view.yearTypes) ? nameList(view.yearTypes, TYPES) : TYPES.slice(),
    };
    // A day only under a month, an hour only under a day; readers before them see neither.
    if (extra.monthId && isCivilDate(view.dayId)) {
      extra.dayId = view.dayId;
      if (inRange(view.hourIndex, 0, 11)) extra.hourIndex = view.hourIndex;
    }
    const baziView = cleanBaziView(view.baziView);
    if (baziView) extra.baziView = baziView;
    const solar = cleanSolarMeta(view.solar);
    if (solar) extra.solar = solar;
    return extra;
  }

  function isCivilDate(value) {
    const match = typeof value === 'string' ? CIVIL_DATE_RE.exec(value) : null;
    if (!match) return false;
    const [year, month, day] = match.slice(1).map(Number);
    const probe = new Date(Date.UTC(year, month - 1, day));
    return probe.getUTCFullYear() === year && probe.getUTCMonth() === month - 1 && probe.getUTCDate() === day;
  }

  function isMonthId(value) {
    const match = typeof value === 'string' ? MONTH_ID_RE.exec(value) : null;
    return Boolean(match) && Number(match[1]) > 0;
  }

  /** isDefaultExtraView(extra): whether a link needs no fragment for this kept extra view. */
  function isDefaultExtraView(extra) {
    return !extra.baziView && extra.source === null && extra.selected.length === 0 && !extra.solar
      && extra.monthId === null && extra.dayId === undefined && !extra.periodMutagens && extra.decadeTypes.length === TYPES.length
      && extra.yearTypes.length === TYPES.length;
  }

  // ---------------------------------------------------------------------------------------------
  // Links
  // ---------------------------------------------------------------------------------------------

  const isToken = (value) => typeof value === 'string' && TOKEN_RE.test(value);

  // An IPv4-mapped IPv6 host as the address parser writes it (::ffff:7f00:1) or as typed.
  function mappedIpv4(host) {
    const dotted = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/.exec(host);
    if (dotted) return dotted[1];
    const hex = /^::ffff:([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(host);
    if (!hex) return '';
    const high = parseInt(hex[1], 16);
    const low = parseInt(hex[2], 16);
    return [high >> 8, high & 255, low >> 8, low & 255].join('.');
  }

  /** isLocalHost(host: string): whether a link on this host could not be opened by anyone else. */
  function isLocalHost(host) {
    const name = String(host || '').toLowerCase().replace(/^\[|\]$/g, '').replace(/\.$/, '');
    if (name.includes(':')) {
      if (name === '::1' || name === '::' || /^(fc|fd|fe8|fe9|fea|feb)/.test(name)) return true;
      return /^(127\.|10\.|192\.168\.)/.test(mappedIpv4(name));
    }
    if (!name || !name.includes('.') || name === 'localhost') return true;
    if (/\.(localhost|local|test|invalid)$/.test(name)) return true;
    if (/^(0\.|10\.|127\.|192\.168\.)/.test(name)) return true;
    const private172 = /^172\.(\d+)\./.exec(name);
    return Boolean(private172) && Number(private172[1]) >= 16 && Number(private172[1]) <= 31;
  }

  /** shareLink(base: string, token: string, extra: object): the link text; throws when the base is local. */
  function shareLink(base, token, extra) {
    let url;
    try {
      url = new URL('teaching-chart.html', base);
    } catch (error) {
      throw fail(MSG.localBase, 'range');
    }
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.username || url.password || isLocalHost(url.hostname)) {
      throw fail(MSG.localBase, 'range');
    }
    url.search = '';
    url.hash = '';
    url.searchParams.set('s', token);
    if (!isDefaultExtraView(extra)) url.hash = `view=${encodeURIComponent(JSON.stringify(extra))}`;
    return url.href;
  }

  /** extraViewFromFragment(hash: string): the checked extra view of a link's fragment, defaults when unusable. */
  function extraViewFromFragment(hash) {
    const text = new URLSearchParams(String(hash || '').replace(/^#/, '')).get('view');
    if (text === null || text.length > MAX_FRAGMENT_LENGTH) return sanitizeExtraView(null);
    try {
      return sanitizeExtraView(JSON.parse(text));
    } catch (error) {
      return sanitizeExtraView(null);
    }
  }

  /** pictureFileName(snapshot): the saved picture's file name. */
  const pictureFileName = (snapshot) => `命盘-${snapshot.QuickDigits}.png`;

  // ---------------------------------------------------------------------------------------------
  // Heading: time info, rows, wrapping
  // ---------------------------------------------------------------------------------------------

  /** clockDigits(time, fallback): quick digits of a birth-time clock record, else the fallback's. */
  function clockDigits(time, fallback) {
    if (isObject(time) && isQuickDigits(time.quickDigits)) return time.quickDigits;
    if (isObject(time) && typeof time.date === 'string' && typeof time.time === 'string'
      && DATE_RE.test(time.date) && CLOCK_RE.test(time.time)) {
      const digits = calendar.quickDigits(time.date, time.time);
      if (isQuickDigits(digits)) return digits;
    }
    return fallback;
  }

  /** clockText(time, fallbackDigits): "YYYY.MM.DD HH:MM", with ":SS" when the clock carries seconds. */
  function clockText(time, fallbackDigits) {
    const digits = clockDigits(time, fallbackDigits);
    const hhmm = `${digits.slice(8, 10)}:${digits.slice(10, 12)}`;
    let text = `${digits.slice(0, 4)}.${digits.slice(4, 6)}.${digits.slice(6, 8)} ${hhmm}`;
    const withSeconds = isObject(time) ? (typeof time.timeWithSeconds === 'string' ? time.timeWithSeconds : time.time) : '';
    const seconds = typeof withSeconds === 'string' && withSeconds.startsWith(`${hhmm}:`) ? withSeconds.slice(6) : '';
    if (/^[0-5]\d$/.test(seconds) && seconds !== '00') text += `:${seconds}`;
    return text;
  }

  const oneDecimal = (value) => String(Math.round(value * 10) / 10);

  /** warningText(warning): the heading's one line of hour warning, or ''. */
  function warningText(warning) {
    if (!isObject(warning)) return '';
    const message = cleanText(warning.message, 240);
    if (message) return message;
    const distance = warning.distanceMinutes;
    const previous = cleanText(warning.previousHourName, 8);
    const next = cleanText(warning.nextHourName, 8);
    const boundary = cleanText(warning.boundaryTime, 8);
    if (!(typeof distance === 'number' && Number.isFinite(distance) && distance >= 0)) return '';
    if (!(distance <= 10 || warning.changedHour) || !previous || !next || !boundary) return '';
    if (distance <= 10) {
      return `临近${previous}／${next}交界 ${boundary} · 相距${oneDecimal(distance)}分钟${warning.changedHour ? ' · 时辰已改变' : ''}`;
    }
    return `北京时间与真太阳时的时辰不同 · ${previous}／${next}`;
  }

  /** headingTimeInfo(snapshot, info): the heading's time info from a snapshot and the birth-time info. */
  function headingTimeInfo(snapshot, info) {
    const birth = isObject(info) ? info : {};
    const digits = snapshot.QuickDigits;
    const basis = birth.basis === 'solar' ? 'solar' : 'standard';
    const dst = isObject(birth.dst) ? birth.dst : {};
    return {
      basis,
      entered: clockText(isObject(birth.entered) ? birth.entered : birth.standard, digits),
      standard: clockText(birth.standard, digits),
      effective: clockText(birth.effective, digits),
      calendar: birth.calendar === 'lunar' ? 'lunar' : 'solar',
      lunarBirth: cleanLunarBirth(birth.lunarBirth),
      daylightSaving: birth.daylightSaving === true,
      dstApplied: dst.applied === true,
      dstDescription: cleanText(dst.description, 160),
      hourName: cleanText(birth.hourName, 8),
      location: basis === 'solar' ? cleanLocation(birth.location) : null,
      warning: warningText(birth.warning),
    };
  }

  /** lunarBirthText(lunar): "1987年闰6月18日" of a lunar date record. */
  const lunarBirthText = (lunar) => `${lunar.year}年${lunar.isLeap ? '闰' : ''}${lunar.month}月${lunar.day}日`;

  /** dstText(time): what the requested daylight-saving correction did to the clock. */
  function dstText(time) {
    if (time.dstApplied) return `夏令时已减1小时 · 北京时间 ${time.standard}`;
    return time.dstDescription || '已勾选夏令时；该日期未应用夏令时校正。';
  }

  /** placeText(location): the birth place row of the heading. */
  function placeText(location) {
    const parts = [location.province, location.city, location.district]
      .filter((part, i, list) => part && list.indexOf(part) === i);
    let text = parts.length ? parts.join(' · ') : '出生地点';
    if (location.longitude !== null) text += ` · ${String(Number(location.longitude.toFixed(4)))}°E`;
    if (location.longitudeOverride) text += '（经度已微调）';
    return text;
  }

  /**
   * headingRows(time, periodText): [{text, warning}] of the rows under the name line, in order:
   * lunar birth, daylight saving, true solar time and place, warning, period.
   */
  function headingRows(time, periodText) {
    const rows = [];
    if (time.calendar === 'lunar' && time.lunarBirth) rows.push(`农历 ${lunarBirthText(time.lunarBirth)}（原输入）`);
    if (time.daylightSaving) rows.push(dstText(time));
    if (time.basis === 'solar') {
      rows.push(`真太阳时 ${time.effective}${time.hourName ? ` · ${time.hourName}` : ''}`);
      if (time.location) rows.push(placeText(time.location));
    }
    const list = rows.map((text) => ({ text, warning: false }));
    if (time.warning) list.push({ text: time.warning, warning: true });
    if (periodText) list.push({ text: periodText, warning: false });
    return list;
  }

  /** monthPart(monthId, year): " · 流月…" of a month id of that year, else ''. */
  function monthPart(monthId, year) {
    const match = typeof monthId === 'string' ? MONTH_ID_RE.exec(monthId) : null;
    if (!match || Number(match[1]) !== year) return '';
    const half = { normal: '', 'leap-first': '（上半月）', 'leap-second': '（下半月）' }[match[3]];
    return ` · 流月${match[3] === 'normal' ? '' : '闰'}${match[2]}月${half}`;
  }

  /**
   * ziweiPeriodText(snapshot, extra, ageRange, shown?: {day, hour}): the period row of the Zi Wei
   * chart; a chosen day and hour follow the month by the names their rail buttons show.
   */
  function ziweiPeriodText(snapshot, extra, ageRange, shown = {}) {
    const decade = snapshot.DecadeIndex;
    let text = decade === null ? '原局' : decade === -1 ? '童限' : `第${decade + 1}大运`;
    if (decade !== null && ageRange) text += ` · ${ageRange}`;
    if (snapshot.LunarYear === null) return text;
    const month = monthPart(extra.monthId, snapshot.LunarYear);
    text += ` · ${snapshot.LunarYear}年${month}`;
    if (month && extra.dayId) {
      text += ` · 流日${shown.day || extra.dayId}`;
      if (extra.hourIndex !== undefined && shown.hour) text += ` · 流时${shown.hour}`;
    }
    return text;
  }

  /** baziPeriodText(parts: [{kind, title, caption}]): the period row of the Bazi area. */
  function baziPeriodText(parts) {
    const shown = parts.slice(0, 2).map((part) => [part.kind, part.title, part.caption].filter(Boolean).join(' '));
    return shown.length ? `八字四柱 · ${shown.join(' / ')}` : '八字四柱';
  }

  /**
   * wrapText(text, maxWidth [px], measure(text) => px): lines broken character by character, before
   * the character that would make a line wider than maxWidth; never an empty list.
   */
  function wrapText(text, maxWidth, measure) {
    const lines = [];
    let line = '';
    for (const ch of Array.from(text)) {
      if (line && measure(line + ch) > maxWidth) {
        lines.push(line);
        line = ch;
      } else {
        line += ch;
      }
    }
    lines.push(line);
    return lines;
  }

  /** roughWidth(text): width [px] of 12-pixel text without a canvas: 7 below code 128, else 12. */
  const roughWidth = (text) => Array.from(text).reduce((sum, ch) => sum + (ch.codePointAt(0) < 128 ? 7 : 12), 0);

  /** headingHeight(lines): pixels of a heading with that many wrapped lines under the name line. */
  const headingHeight = (lines) => HEADING_PADDING.top + HEADING_PADDING.bottom + HEADING_LINE * (lines + 1) + HEADING_GAP * lines;

  // ---------------------------------------------------------------------------------------------
  // Text chart
  // ---------------------------------------------------------------------------------------------

  const TEXT_TITLE = '云枢命阁 · 紫微斗数文字盘';
  const TEXT_RULE = '='.repeat(50);

  /** textFileName(snapshot): the downloaded text chart's file name, named as the picture is. */
  const textFileName = (snapshot) => `命盘-${snapshot.QuickDigits}.txt`;

  const palaceAt = (model, branch) => model.palaces.find((palace) => palace.branchIndex === branch) || null;
  // The first palace in branch order that holds the star, as the engine looks stars up.
  const holderOf = (model, name) => model.palaces.find((palace) => palace.stars.some((star) => star.name === name)) || null;
  const frameRole = (life, branch) => core.ROLES[core.fixIndex(life - branch)];
  const ageText = (start, end) => `${start}–${end}岁`;

  /** correctionText(info): the true-solar correction's two parts and their sum, in minutes. */
  function correctionText(info) {
    const minutes = (value) => `${root.ChartBirthTimeEditor.signedMinutes(Number(value) || 0)}分钟`;
    return `经度 ${minutes(info.longitudeMinutes)} · 均时差 ${minutes(info.equationMinutes)} · 合计 ${minutes(info.correctionMinutes)}`;
  }

  const referenceText = (reference) => (reference ? `${reference.stemBranch} ${reference.roleDisplay}` : '无');

  /** birthTextLines(model, info, name): who, the clock as entered, the clock charted and why, the chart's data. */
  function birthTextLines(model, info, name) {
    const basic = model.basicInfo || {};
    const birth = isObject(info) ? info : {};
    const time = headingTimeInfo({ QuickDigits: model.quickDigits }, birth);
    const lines = [`姓名：${cleanText(name, 100) || '匿名'}`, `性别：${basic.gender}`, `出生时间：公历 ${time.entered}`];
    if (time.calendar === 'lunar' && time.lunarBirth) lines.push(`农历输入：${lunarBirthText(time.lunarBirth)}`);
    if (time.daylightSaving) lines.push(`夏令时：${dstText(time)}`);
    if (time.basis === 'solar') {
      lines.push('时间依据：真太阳时');
      if (time.location) lines.push(`出生地点：${placeText(time.location)}`);
      lines.push(`真太阳时校正：${correctionText(birth)}`);
    } else {
      lines.push('时间依据：北京时间（标准时间）');
    }
    lines.push(`排盘时间：${time.effective}${time.hourName ? ` · ${time.hourName}` : ''}`);
    if (time.warning) lines.push(`时辰提醒：${time.warning}`);
    lines.push(`农历：${basic.lunarDate}`, `八字：${basic.chineseDate}`, `五行局：${basic.fiveElementsBureau}`,
      `命主：${core.LIFE_MASTER[basic.lifeBranchIndex] || '—'}`, `身主：${core.BODY_MASTER[basic.birthBranchIndex] || '—'}`,
      `身宫：${referenceText(model.bodyPalace)}`, `来因宫：${referenceText(model.causePalace)}`);
    return lines;
  }

  /** starText(star): name, (brightness) where the library gives one, [birth and self transformations]. */
  function starText(star) {
    const tags = (star.birthMutagen ? [`生年${star.birthMutagen}`] : [])
      .concat(star.centrifugalMutagens || [], star.centripetalMutagens || []);
    return `${star.name}${star.brightness ? `(${star.brightness})` : ''}${tags.length ? `[${tags.join(' ')}]` : ''}`;
  }

  /** starGroups(stars): [group, stars] pairs in the order the groups come (the engine lists 主星, 辅星, 杂曜). */
  function starGroups(stars) {
    const groups = new Map();
    for (const star of stars) groups.set(star.group, (groups.get(star.group) || []).concat(star));
    return Array.from(groups);
  }

  /**
   * transformationsText(model, stem, frame?: {title, life}): the stem's four transformations by the
   * ten-stem table, each at the palace holding its star with its natal role and, in a period, that
   * period's role: "武曲化禄→未宫（本子女 · 流年官禄）、…".
   */
  function transformationsText(model, stem, frame) {
    return (core.SIHUA[stem] || []).map((name, i) => {
      const palace = holderOf(model, name);
      if (!palace) return '';
      const roles = [`本${palace.role}`].concat(frame ? [`${frame.title}${frameRole(frame.life, palace.branchIndex)}`] : []);
      return `${name}化${core.TYPES[i]}→${palace.branch}宫（${roles.join(' · ')}）`;
    }).filter(Boolean).join('、');
  }

  /** ringFromLife(model): the palaces round the board from the life palace, in role order 命宫 … 父母. */
  function ringFromLife(model) {
    const life = model.basicInfo.lifeBranchIndex;
    return core.ROLES.map((_, role) => palaceAt(model, core.fixIndex(life - role))).filter(Boolean);
  }

  function palaceTextLines(model, palace) {
    const flags = (palace.isBodyPalace ? '【身宫】' : '') + (palace.isCausePalace ? '【来因宫】' : '');
    const groups = starGroups(palace.stars);
    const lines = [`${palace.roleDisplay} · ${palace.stemBranch}${flags}`];
    for (const [group, stars] of groups) lines.push(`  ${group}：${stars.map(starText).join('、')}`);
    if (!groups.length) lines.push('  星曜：无');
    lines.push(`  宫干飞化（${palace.stem}干）：${transformationsText(model, palace.stem)}`);
    return lines;
  }

  /** frameText(model, life): the twelve roles of a period frame with their branches and natal roles. */
  function frameText(model, life) {
    return core.ROLES.map((role, r) => {
      const palace = palaceAt(model, core.fixIndex(life - r));
      return `${role}${palace.branch}（本${palace.role}）`;
    }).join('、');
  }

  const yearsOfDecade = (model, index) => (index === -1 ? core.getChildhoodPeriod(model).years
    : ((Number.isInteger(index) && (model.decades || [])[index]) || {}).years || []);

  // Each scope reads the board: null when it is not chosen, else its heading, the branch of its life
  // palace (null: the natal frame) and the stem whose transformations it brings ('' for none).
  function decadeScope(model, board) {
    const index = board.decadeIndex;
    if (index === -1) {
      const childhood = core.getChildhoodPeriod(model);
      return { heading: `童限 · ${ageText(childhood.startAge, childhood.endAge)}（宫位同本命）`, life: null, stem: '' };
    }
    const decade = Number.isInteger(index) ? (model.decades || [])[index] : null;
    if (!decade) return null;
    return { heading: `第${index + 1}大运 · ${ageText(decade.startAge, decade.endAge)} · ${decade.bigLifeStemBranch}`,
      life: decade.bigLife, stem: decade.bigLifeStem };
  }

  function yearScope(model, board) {
    const year = board.year == null ? null : yearsOfDecade(model, board.decadeIndex).find((entry) => entry.year === board.year);
    if (!year) return null;
    return { heading: `${year.year}年 · ${year.stemBranch} · ${year.age}岁`, life: year.yearLife, stem: year.stemBranch.charAt(0) };
  }

  function monthScope(model, board) {
    const month = board.monthItem;
    if (!month) return null;
    return { heading: `${month.label} · ${month.stemBranch} · 阳历 ${month.startDate} 至 ${month.endDate}`,
      life: month.monthLife, stem: month.stemBranch.charAt(0) };
  }

  // A day as its rail button names it (the lunar day), with its pillar and civil date.
  function dayScope(model, board) {
    const day = board.dayItem;
    if (!day) return null;
    return { heading: `${root.ChartBirthTimeEditor.lunarDayName(day.lunarDay)} · ${day.stemBranch} · 阳历 ${day.date}`,
      life: day.dayLife, stem: day.stemBranch.charAt(0) };
  }

  // A double hour with its pillar and its civil minutes, first and last included (子 begins the evening before).
  function hourScope(model, board) {
    const hour = board.hourItem;
    if (!hour) return null;
    return { heading: `${core.hourName(hour.index)} · ${hour.stemBranch} · 阳历 ${hour.start} 至 ${hour.end}`,
      life: hour.hourLife, stem: hour.stemBranch.charAt(0) };
  }

  // The period scopes of the text chart, outermost first: a further scope is one more entry.
  const PERIOD_SCOPES = Object.freeze([
    Object.freeze({ title: '大运', read: decadeScope }),
    Object.freeze({ title: '流年', read: yearScope }),
    Object.freeze({ title: '流月', read: monthScope }),
    Object.freeze({ title: '流日', read: dayScope }),
    Object.freeze({ title: '流时', read: hourScope }),
  ]);

  function periodTextLines(model, board) {
    const lines = [];
    for (const { title, read } of PERIOD_SCOPES) {
      const scope = read(model, board);
      if (!scope) continue;
      const framed = scope.life !== null;
      const life = framed ? ` · ${title}命宫在${core.BRANCHES[scope.life]}（本${palaceAt(model, scope.life).role}）` : '';
      lines.push(`${title}：${scope.heading}${life}`);
      if (framed) lines.push(`  宫位：${frameText(model, scope.life)}`);
      if (scope.stem) lines.push(`  四化（${scope.stem}干）：${transformationsText(model, scope.stem, framed ? { title, life: scope.life } : null)}`);
    }
    return lines.length ? lines : ['原局（未选大运、流年）'];
  }

  /**
   * chartText(model, board: {decadeIndex, year, monthItem, dayItem, hourItem}, info: birth-time info,
   * name): string — the chart as plain text with line feeds: the birth, the twelve palaces round the
   * board from the life palace, the chosen periods (decade, year, month, day, hour), then the engine's
   * report; '' without a model. The same chart and view give the same text.
   */
  function chartText(model, board, info, name) {
    if (!model || !Array.isArray(model.palaces)) return '';
    const lines = [TEXT_TITLE, TEXT_RULE, '【出生资料】', ...birthTextLines(model, info, name), '', '【十二宫】'];
    for (const palace of ringFromLife(model)) lines.push(...palaceTextLines(model, palace), '');
    lines.push('【运限】', ...periodTextLines(model, isObject(board) ? board : {}), '', core.formatAnalysisToText(model), '');
    return lines.join('\n');
  }

  // ---------------------------------------------------------------------------------------------
  // Export layout rules
  // ---------------------------------------------------------------------------------------------

  /** captureScale(width [px]): the rendering scale, at least 2 and at least 1400 pixels wide. */
  const captureScale = (width) => Math.max(MIN_SCALE, MIN_PICTURE_WIDTH / width);

  /** pictureSize(box, headingPx, extraPx): whole-pixel width and height of the picture; throws on a bad box. */
  function pictureSize(box, headingPx, extraPx) {
    const width = Math.ceil(box.width);
    const height = Math.ceil(box.height);
    if (!(width >= 1) || !(height >= 1) || height > MAX_HEIGHT_RATIO * width) throw fail(MSG.badSize, 'range');
    return { width, height, pictureHeight: Math.ceil(height + headingPx + extraPx) };
  }

  /**
   * verticalAdvance(m): block height [px] per character of a rebuilt vertical text: the box height
   * less padding and border, less `reserved` (an in-flow tag box), shared by the characters.
   */
  function verticalAdvance(m) {
    const inner = m.height - m.paddingTop - m.paddingBottom - m.borderTop - m.borderBottom - (m.reserved || 0);
    return Math.max(0, inner) / Math.max(1, m.count);
  }

  /** tagFallbackBox(tag, m): where a corner tag goes without a measurement of its own. */
  function tagFallbackBox(tag, m) {
    const badge = Math.max(7, Math.round(m.fontSize * 0.46));
    const wanted = tag.isYear && tag.both ? 1 : 0;
    const index = Math.min(wanted, Math.max(0, m.count - 1));
    return { left: m.width - 0.3 * badge, top: index * m.advance - 0.32 * badge, width: badge, height: badge };
  }

  /**
   * svgMargin(isRelationLayer, box, viewBox, overflowPx = 0): the image margin in pixels and in
   * drawing units. The relation layer keeps 10 pixels for arrow heads beyond what it draws outside
   * its box (`overflowPx`, letters at self-transformation arrows); other drawings get none.
   */
  function svgMargin(isRelationLayer, box, viewBox, overflowPx = 0) {
    const px = isRelationLayer ? RELATION_MARGIN + Math.ceil(Math.max(0, overflowPx)) : 0;
    return { px, x: px * (viewBox.width / box.width), y: px * (viewBox.height / box.height) };
  }

  /** drawnOverflow(bbox, viewBox, box): how far [px] a drawing's content reaches outside its view box. */
  function drawnOverflow(bbox, viewBox, box) {
    if (!bbox || !(bbox.width > 0 || bbox.height > 0)) return 0;
    const sx = box.width / viewBox.width;
    const sy = box.height / viewBox.height;
    return Math.max(0, (viewBox.x - bbox.x) * sx, (bbox.x + bbox.width - viewBox.x - viewBox.width) * sx,
      (viewBox.y - bbox.y) * sy, (bbox.y + bbox.height - viewBox.y - viewBox.height) * sy);
  }

  /**
   * periodRowLayout(row): how a Zi Wei period rail is laid out in the picture. row: {month, width,
   * height, rowHeight, count, hasRanges, twoLine, halfMonth, minColumn, gap, rowGap}.
   */
  function periodRowLayout(row) {
    const grid = row.month && (row.hasRanges || row.width < COMPACT_ROW);
    const gap = row.gap || 0;
    const columns = grid
      ? Math.max(1, Math.min(MAX_COLUMNS, row.count, Math.floor((row.width + gap) / (row.minColumn + gap))))
      : row.count;
    let buttonHeight = row.height;
    if (grid && row.hasRanges) buttonHeight = Math.max(row.height, row.twoLine ? 44 : row.halfMonth ? 72 : 60);
    const rows = grid ? Math.ceil(row.count / columns) : 1;
    const exportHeight = grid ? rows * buttonHeight + (rows - 1) * (row.rowGap || 0) : row.rowHeight;
    const columnWidth = (row.width - gap * (columns - 1)) / columns;
    return { grid, columns, rows, buttonHeight, exportHeight, compact: row.width < COMPACT_ROW, columnWidth,
      room: Math.max(12, columnWidth - 4) };
  }

  /** baziRowLayout(row): {columns, rows, buttonHeight, exportHeight, columnWidth} of a Bazi period row. */
  function baziRowLayout(row) {
    const gap = row.gap || 0;
    const columns = Math.max(1, Math.min(row.count, Math.floor((row.width + gap) / (BAZI_COLUMN + gap))));
    const buttonHeight = row.height > 0 ? row.height : BAZI_BUTTON_HEIGHT;
    const rows = Math.ceil(row.count / columns);
    return { columns, rows, buttonHeight, exportHeight: rows * buttonHeight + (rows - 1) * (row.rowGap || 0) + 6,
      columnWidth: (row.width - gap * (columns - 1)) / columns };
  }

  /**
   * minColumnWidth(ranges, titles): the month grid's narrowest column [px] from the widest date
   * range and (two-line months) the widest title, each measured at 9 pixels; null widths are unknown.
   */
  function minColumnWidth(rangeWidths, titles) {
    let width = MIN_COLUMN;
    for (const range of rangeWidths) if (range !== null) width = Math.max(width, range + 12);
    for (const title of titles) if (title.width !== null) width = Math.max(width, title.width + (title.badge ? 24 : 18));
    return width;
  }

  /**
   * fitFontSize(widest, preferred, room, floor = 5): font size [px] that fits the widest line
   * (measured at the preferred size; null when unknown) into room pixels, never above preferred.
   */
  function fitFontSize(widest, preferred, room, floor = 5, count = 0) {
    if (widest === null) {
      const rough = count > 0 ? room / count : room / 4;
      return Math.min(preferred, Math.max(floor, rough));
    }
    if (!(widest > 0)) return preferred;
    return Math.min(preferred, Math.max(floor, preferred * room / widest));
  }

  /**
   * drawableShadows(value: computed box-shadow): the shadows the picture keeps. The library clips
   * an outer shadow to a rounded box's corners wrongly, so a soft outer shadow would spill into
   * the box; hard-edged ones (the bars beside names) and inset ones are kept.
   */
  function drawableShadows(value) {
    if (!value || value === 'none') return 'none';
    const kept = value.split(/,(?![^(]*\))/).map((part) => part.trim()).filter((part) => {
      const lengths = part.replace(/\([^)]*\)/g, '').match(/-?\d*\.?\d+px/g) || [];
      return /\binset\b/.test(part) || !(parseFloat(lengths[2]) > 0);
    });
    return kept.length ? kept.join(', ') : 'none';
  }

  /** buttonLines(kind, text, context): the lines a period button's part is shown in. */
  function buttonLines(kind, text, context) {
    if (kind === 'label' && context.monthGrid && HALF_MONTH_RE.test(text)) {
      return [text.replace(HALF_MONTH_RE, ''), text.endsWith('（上）') ? '上半月' : '下半月'];
    }
    if (kind === 'sub' && context.compact && text.includes('·')) {
      return text.split('·').map((part) => part.trim()).filter(Boolean);
    }
    if (kind === 'range' && context.monthGrid && text.startsWith(SOLAR_PREFIX)) {
      return [SOLAR_PREFIX, text.slice(SOLAR_PREFIX.length).trim()].filter(Boolean);
    }
    return [text];
  }

  // ---------------------------------------------------------------------------------------------
  // Instance state and transitions (pure: each returns a new record)
  // ---------------------------------------------------------------------------------------------

  // System-share refusals after which the picture is shown instead; any other refusal fails.
  const SHARE_FALLBACK_ERRORS = Object.freeze(['TypeError', 'NotAllowedError', 'NotSupportedError', 'SecurityError']);

  /**
   * freshSharing(): the state of a new sharing instance.
   *   library  the rendering library: 'absent' (never asked for), 'loading', 'loaded' (its script
   *            ran or the page had it), 'failed' (its script did not load; the next picture tries again);
   *   job      the picture under way, or null: {stage, key, filename}; stage 'library' (waiting for
   *            the library), 'waiting' (for the fonts and the skin), 'drawing' (the library draws the
   *            copy), 'encoding' (the canvas becomes a PNG); key and filename of the chart it pictures,
   *            null until the drawing starts;
   *   picture  the last picture made (the picture result; its key names the chart, view, theme, skin
   *            and size it shows), or null;
   *   shared   how the last system share ended: 'shared', 'cancelled' or 'shown', or null;
   *   linkJob  the link under way, or null: {key, snapshot, extra};
   *   link     the last link made, or null: {key, url};
   *   opening  the shared link of the page address, or null: {stage, token, snapshot, meta}; stage
   *            'none' (no token), 'resolving', 'applying', 'shown' or 'failed';
   *   effects  what the step just taken asks of the page, in order: ['notice', text], ['error',
   *            error], ['show', picture], ['save', url, filename], ['release', url].
   */
  function freshSharing() {
    return { library: 'absent', job: null, picture: null, shared: null, linkJob: null, link: null, opening: null,
      effects: [] };
  }

  const stepped = (state, changes, effects = []) => ({ ...state, ...changes, effects });
  const failed = (state, changes, error) => stepped(state, changes, [['error', error]]);

  /** pictureFor(state, key): the last picture when it shows the chart of this key (null: no chart), else null. */
  const pictureFor = (state, key) => (state.picture && key !== null && state.picture.key === key ? state.picture : null);

  /**
   * pictureAsked(state, {libraryFound}): a picture is begun. The library's script is loaded, and
   * the user told so, unless the page has the library or its script already ran.
   */
  function pictureAsked(state, { libraryFound }) {
    const job = { stage: 'library', key: null, filename: null };
    if (libraryFound || state.library === 'loaded') return stepped(state, { library: 'loaded', job });
    return stepped(state, { library: 'loading', job }, [['notice', MSG.loadingLibrary]]);
  }

  /** libraryLoaded(state, {usable}): the library is there; without its drawing function the picture fails. */
  function libraryLoaded(state, { usable }) {
    if (!usable) return failed(state, { library: 'loaded', job: null }, fail(MSG.libraryMissing, 'load'));
    return stepped(state, { library: 'loaded', job: { ...state.job, stage: 'waiting' } });
  }

  /** libraryFailed(state): the library's script did not load. */
  const libraryFailed = (state) => failed(state, { library: 'failed', job: null }, fail(MSG.libraryFailed, 'load'));

  /**
   * drawingStarted(state, {key, filename, box}): the chart to picture is known (its cache key and file
   * name) and the library starts drawing; an area whose box cannot make a picture fails.
   */
  function drawingStarted(state, { key, filename, box }) {
    try {
      pictureSize(box, 0, 0);
    } catch (error) {
      return failed(state, { job: null }, error);
    }
    return stepped(state, { job: { stage: 'drawing', key, filename } }, [['notice', MSG.rendering]]);
  }

  /** copyDrawn(state, {key}): the library has drawn; a chart whose key changed meanwhile makes the picture stale: it fails. */
  function copyDrawn(state, { key }) {
    if (key !== state.job.key) return failed(state, { job: null }, fail(MSG.changed, 'range'));
    return stepped(state, { job: { ...state.job, stage: 'encoding' } });
  }

  /**
   * pictureEncoded(state, {url, previewUrl, blob, width, height}): the PNG is the current picture; the
   * last picture's object address is released, the new one shown.
   */
  function pictureEncoded(state, encoded) {
    const { key, filename } = state.job;
    const picture = Object.freeze({ key, url: encoded.url, previewUrl: encoded.previewUrl, blob: encoded.blob, filename,
      width: encoded.width, height: encoded.height });
    const release = state.picture ? [['release', state.picture.url]] : [];
    return stepped(state, { job: null, picture }, [...release, ['show', picture], ['notice', MSG.imageReady]]);
  }

  /**
   * pictureFailed(state, error): the picture under way fails and the last picture stays. A failure
   * without a user-facing kind (the library's or the encoder's own) is told as the picture failing.
   */
  function pictureFailed(state, error) {
    const told = error && error.kind ? error : Object.assign(fail(MSG.encodeFailed, 'load'), { cause: error });
    return failed(state, { job: null }, told);
  }

  /** shareAsked(state, {key}): sharing needs the picture of the chart on screen. */
  function shareAsked(state, { key }) {
    if (!pictureFor(state, key)) return failed(state, {}, fail(MSG.needImage, 'range'));
    return stepped(state, { shared: null });
  }

  /**
   * shareEnded(state, {picture, offered, shared, error}): how handing the picture to the system
   * share ended. offered: the system share was there and took files; shared: it did, else error is
   * its refusal. A cancel says nothing; a refusal of type, permission, support or security, or no
   * system share at all, shows the picture with a hint; any other refusal fails.
   */
  function shareEnded(state, { picture, offered, shared, error }) {
    if (offered && shared) return stepped(state, { shared: 'shared' }, [['notice', MSG.shared]]);
    const name = error && error.name;
    if (offered && name === 'AbortError') return stepped(state, { shared: 'cancelled' });
    if (offered && !SHARE_FALLBACK_ERRORS.includes(name)) {
      return failed(state, {}, Object.assign(fail(MSG.shareFailed, 'load'), { cause: error }));
    }
    return stepped(state, { shared: 'shown' }, [['show', picture], ['notice', MSG.shareFallback]]);
  }

  /** saveAsked(state, {key}): the picture of the chart on screen is saved, and shown for browsers that open it instead. */
  function saveAsked(state, { key }) {
    const picture = pictureFor(state, key);
    if (!picture) return failed(state, {}, fail(MSG.needImage, 'range'));
    return stepped(state, {}, [['save', picture.url, picture.filename], ['show', picture], ['notice', MSG.download]]);
  }

  /** operationFailed(state, error): a page call failed outside a picture, link or opening; told as it is. */
  const operationFailed = (state, error) => failed(state, {}, error);

  /**
   * linkAsked(state, {snapshot, view}): a link of this snapshot and extra view, both checked. The last
   * link when neither changed (no request), else a request to the service; snapshot faults fail.
   */
  function linkAsked(state, { snapshot, view }) {
    let checked;
    try {
      checked = normalizeSnapshot(snapshot);
    } catch (error) {
      return failed(state, { linkJob: null }, error);
    }
    const extra = sanitizeExtraView(view);
    const key = JSON.stringify({ snapshot: checked, extra });
    if (state.link && state.link.key === key) return stepped(state, { linkJob: null });
    return stepped(state, { linkJob: { key, snapshot: checked, extra } }, [['notice', MSG.linking]]);
  }

  /** linkAnswered(state, {data, base}): the service's `Data` gives the link on base; a bad token or a local base fails. */
  function linkAnswered(state, { data, base }) {
    const { key, extra } = state.linkJob;
    const token = isObject(data) ? data.Token : null;
    if (!isToken(token)) return failed(state, { linkJob: null }, fail(MSG.badToken, 'load'));
    let url;
    try {
      url = shareLink(base, token, extra);
    } catch (error) {
      return failed(state, { linkJob: null }, error);
    }
    return stepped(state, { linkJob: null, link: { key, url } }, [['notice', MSG.linkReady]]);
  }

  /** linkFailed(state, error): the request failed; the last link stays. */
  const linkFailed = (state, error) => failed(state, { linkJob: null }, error);

  /** linkCopied(state, {copied}): whether the clipboard took the link; either way the user is told. */
  const linkCopied = (state, { copied }) => stepped(state, {}, [['notice', copied ? MSG.copied : MSG.copyManual]]);

  /** openAsked(state, {search}): the page address's query; without `s` no chart is shared, a malformed token fails. */
  function openAsked(state, { search }) {
    const token = new URLSearchParams(search || '').get('s');
    if (token === null) return stepped(state, { opening: { stage: 'none', token: null, snapshot: null, meta: null } });
    const opening = { stage: 'resolving', token, snapshot: null, meta: null };
    if (!isToken(token)) return failed(state, { opening: { ...opening, stage: 'failed' } }, fail(MSG.linkGone, 'range'));
    return stepped(state, { opening }, [['notice', MSG.opening]]);
  }

  /**
   * openResolved(state, {data, hash, canApply}): the service's `Data` and the link's fragment give the
   * snapshot and the meta record to apply; a share of another kind, a bad snapshot or a page that
   * cannot apply one fails.
   */
  function openResolved(state, { data, hash, canApply }) {
    const refused = (error) => failed(state, { opening: { ...state.opening, stage: 'failed' } }, error);
    if (!isObject(data) || data.ShareType !== 1 || !data.Chart) return refused(fail(MSG.notChart, 'range'));
    let snapshot;
    try {
      snapshot = normalizeSnapshot(data.Chart);
    } catch (error) {
      return refused(error);
    }
    const meta = { shared: true, shareType: 1, chartMismatch: Boolean(data.ChartMismatch),
      extraView: extraViewFromFragment(hash) };
    if (!canApply) return refused(fail(MSG.cannotApply, 'range'));
    return stepped(state, { opening: { ...state.opening, stage: 'applying', snapshot, meta } });
  }

  /** openApplied(state): the board shows the shared chart. */
  const openApplied = (state) => stepped(state, { opening: { ...state.opening, stage: 'shown' } }, [['notice', MSG.viewing]]);

  /** openFailed(state, error): the request or the board refused the shared chart. */
  const openFailed = (state, error) => failed(state, { opening: { ...state.opening, stage: 'failed' } }, error);

  /** openedResult(opening): what `openFromUrl` answers: not shared, or the meta record with the snapshot. */
  const openedResult = (opening) => (opening.stage === 'none' ? { shared: false }
    : { ...opening.meta, snapshot: opening.snapshot });

  /** destroyed(state): the picture's object address is released; neither the picture nor the link is kept. */
  function destroyed(state) {
    const release = state.picture ? [['release', state.picture.url]] : [];
    return stepped(state, { picture: null, link: null }, release);
  }

  // ---------------------------------------------------------------------------------------------
  // Live page: measurements before rendering
  // ---------------------------------------------------------------------------------------------

  let measureContext;

  /** textWidth(text, font): width [px] of text in a CSS font, or null without a 2D canvas. */
  function textWidth(text, font) {
    if (measureContext === undefined) {
      try {
        measureContext = root.document.createElement('canvas').getContext('2d') || null;
      } catch (error) {
        measureContext = null;
      }
    }
    if (!measureContext) return null;
    measureContext.font = font;
    return measureContext.measureText(text).width;
  }

  const px = (value) => parseFloat(value) || 0;
  const styleOf = (element) => root.getComputedStyle(element);
  const boxOf = (element) => element.getBoundingClientRect();
  const fontOf = (style, size, weight) => `${weight || style.fontWeight} ${size}px ${style.fontFamily}`;
  const textOf = (element) => (element ? element.textContent.trim() : '');

  const VERTICAL_SELECTOR = '.star-name, .flag, [data-export-vertical]';

  function isVertical(style) {
    return /^(vertical|sideways)/.test(style.writingMode || '');
  }

  /** verticalChars(element, color): [{ch, color}] of a vertical text, tag glyphs left out. */
  function verticalChars(element, color) {
    const spans = Array.from(element.children).filter((child) => child.tagName === 'SPAN'
      && !child.classList.contains('period-tags'));
    if (element.classList.contains('star-name') && spans.length && spans.every((span) => span.children.length === 0)) {
      return spans.flatMap((span) => Array.from(span.textContent.trim()).map((ch) => ({ ch, color: styleOf(span).color })));
    }
    const tags = element.querySelector('.period-tags');
    const text = tags ? Array.from(element.childNodes).filter((node) => node !== tags).map((node) => node.textContent).join('')
      : element.textContent;
    return Array.from(text.trim()).filter((ch) => ch.trim()).map((ch) => ({ ch, color }));
  }

  /** measureVertical(area): every vertical text of the area, by its position among the candidates. */
  function measureVertical(area) {
    const found = [];
    Array.from(area.querySelectorAll(VERTICAL_SELECTOR)).forEach((element, index) => {
      const style = styleOf(element);
      const box = boxOf(element);
      if (!isVertical(style) || !element.textContent.trim() || !(box.width > 0) || !(box.height > 0)) return;
      const chars = verticalChars(element, style.color);
      if (!chars.length) return;
      const tagsBox = element.querySelector('.period-tags');
      let reserved = 0;
      if (tagsBox && styleOf(tagsBox).position !== 'absolute') {
        const tagStyle = styleOf(tagsBox);
        reserved = boxOf(tagsBox).height + px(tagStyle.marginTop) + px(tagStyle.marginBottom);
      }
      const tags = Array.from(element.querySelectorAll('.pt')).map((tag) => {
        const glyph = tag.querySelector('b') || tag;
        const r = boxOf(glyph);
        return {
          source: tag.getAttribute('data-mutagen-source') || '',
          isYear: tag.classList.contains('pt-year'),
          box: r.width > 0 && r.height > 0
            ? { left: r.left - box.left - px(style.borderLeftWidth), top: r.top - box.top - px(style.borderTopWidth), width: r.width, height: r.height }
            : null,
        };
      });
      const m = {
        index, width: box.width, height: box.height, fontSize: px(style.fontSize), fontWeight: style.fontWeight,
        fontFamily: style.fontFamily, lineHeight: style.lineHeight, color: style.color, position: style.position,
        paddingTop: px(style.paddingTop), paddingBottom: px(style.paddingBottom),
        borderTop: px(style.borderTopWidth), borderBottom: px(style.borderBottomWidth),
        reserved, count: chars.length, chars, tags, both: Boolean(tagsBox && tagsBox.classList.contains('both')),
      };
      m.advance = verticalAdvance(m);
      found.push(m);
    });
    return found;
  }

  function outerDrawings(area) {
    return Array.from(area.querySelectorAll('svg')).filter((svg) => !(svg.parentElement && svg.parentElement.closest('svg')));
  }

  // Computed marker and paint references carry the page's address; an image knows only itself.
  const localReference = (value) => value.replace(/url\((['"]?)[^)'"#]*#([^)'"]+)\1\)/g, 'url(#$2)');

  /** drawingImage(svg, box, margin): the drawing as a self-contained data address, styles inlined. */
  /** markerRoom(svg, node, strokeWidth): how far the node's markers may reach beyond its path, in its units. */
  function markerRoom(svg, node, strokeWidth) {
    const style = styleOf(node);
    return Math.max(0, ...['markerStart', 'markerMid', 'markerEnd'].map((name) => {
      const id = (/#([^)'"]+)/.exec(style[name] || '') || [])[1];
      const marker = id ? Array.from(svg.querySelectorAll('marker')).find((candidate) => candidate.id === id) : null;
      if (!marker) return 0;
      const unit = marker.getAttribute('markerUnits') === 'userSpaceOnUse' ? 1 : strokeWidth;
      return Math.max(Number(marker.getAttribute('markerWidth')) || 3, Number(marker.getAttribute('markerHeight')) || 3) * unit;
    }));
  }

  /**
   * ownMask(svg, node, copy, copied): the copied node gets its own copy of its user-space mask, the
   * region cut to what the node paints (its box, stroke and markers). A mask is rastered over its
   * whole region for each element under it, and one mask over the whole chart on every line was
   * most of the picture's drawing time; outside what the node paints the mask changes nothing.
   */
  function ownMask(svg, node, copy, copied, index) {
    const id = (/^url\(#([^)]+)\)$/.exec(node.getAttribute('mask') || '') || [])[1];
    const mask = id ? Array.from(copy.querySelectorAll('mask')).find((candidate) => candidate.id === id) : null;
    if (!mask || mask.getAttribute('maskUnits') !== 'userSpaceOnUse' || typeof node.getBBox !== 'function') return;
    let box;
    try {
      box = node.getBBox();
    } catch (error) {
      return;
    }
    const strokeWidth = px(styleOf(node).strokeWidth);
    const room = strokeWidth + markerRoom(svg, node, strokeWidth) + 1;
    const region = ['x', 'y', 'width', 'height'].map((name) => Number(mask.getAttribute(name)));
    if (region.some((value) => !Number.isFinite(value))) return;
    const left = Math.max(region[0], box.x - room);
    const top = Math.max(region[1], box.y - room);
    const right = Math.min(region[0] + region[2], box.x + box.width + room);
    const bottom = Math.min(region[1] + region[3], box.y + box.height + room);
    if (!(right > left && bottom > top)) return;
    const own = mask.cloneNode(true);
    own.id = `${id}-${index}`;
    own.setAttribute('x', String(left));
    own.setAttribute('y', String(top));
    own.setAttribute('width', String(right - left));
    own.setAttribute('height', String(bottom - top));
    mask.parentNode.insertBefore(own, mask.nextSibling);
    copied.setAttribute('mask', `url(#${own.id})`);
  }

  function drawingImage(svg, box, margin, viewBox) {
    const copy = svg.cloneNode(true);
    const live = [svg, ...svg.querySelectorAll('*')];
    const copied = [copy, ...copy.querySelectorAll('*')];
    live.forEach((node, i) => {
      const style = styleOf(node);
      copied[i].setAttribute('style', SVG_STYLE_PROPERTIES
        .map((name) => `${name}:${localReference(style.getPropertyValue(name))}`).join(';'));
    });
    live.forEach((node, i) => ownMask(svg, node, copy, copied[i], i));
    copy.setAttribute('width', String(box.width + 2 * margin.px));
    copy.setAttribute('height', String(box.height + 2 * margin.px));
    copy.setAttribute('viewBox', [viewBox.x - margin.x, viewBox.y - margin.y, viewBox.width + 2 * margin.x,
      viewBox.height + 2 * margin.y].join(' '));
    copy.style.overflow = 'visible';
    const text = new root.XMLSerializer().serializeToString(copy);
    return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}`;
  }

  /** measureDrawings(area): one entry per outermost svg of the area (null for an empty one). */
  function measureDrawings(area) {
    return outerDrawings(area).map((svg) => {
      const box = boxOf(svg);
      if (!(box.width > 0) || !(box.height > 0)) return null;
      const base = svg.viewBox && svg.viewBox.baseVal;
      const viewBox = base && base.width > 0 && base.height > 0
        ? { x: base.x, y: base.y, width: base.width, height: base.height }
        : { x: 0, y: 0, width: box.width, height: box.height };
      const relation = svg.classList.contains('relation-layer');
      let bbox = null;
      try {
        bbox = relation ? svg.getBBox() : null;
      } catch (error) {
        bbox = null;
      }
      const margin = svgMargin(relation, box, viewBox, drawnOverflow(bbox, viewBox, box));
      const style = styleOf(svg);
      return {
        src: drawingImage(svg, box, margin, viewBox), width: box.width, height: box.height, margin: margin.px,
        position: style.position, left: px(style.left), top: px(style.top), display: style.display,
        opacity: style.opacity, zIndex: style.zIndex,
      };
    });
  }

  function gapsOf(style) {
    return { gap: px(style.columnGap), rowGap: px(style.rowGap) };
  }

  /** partFont(element, fallbackSize): {size, weight, family, font(size)} of a button part. */
  function partFont(element, fallbackSize, owner) {
    const style = styleOf(element || owner);
    const size = element ? px(style.fontSize) || fallbackSize : fallbackSize;
    return { size, weight: style.fontWeight, family: style.fontFamily, font: (at) => fontOf(style, at) };
  }

  const widestOf = (lines, font) => {
    const widths = lines.map((line) => textWidth(line, font));
    return widths.some((width) => width === null) ? null : Math.max(0, ...widths);
  };

  /** buttonPlan(button, layout, monthGrid): what a period button shows in the picture, with sizes. */
  function buttonPlan(button, layout, monthGrid) {
    const context = { monthGrid, compact: layout.compact };
    const title = button.querySelector('.period-month-title');
    const range = button.querySelector('.period-solar-range');
    if (monthGrid && title && range) {
      const badge = title.querySelector('.period-current-badge');
      const parts = Array.from(title.children).filter((part) => part !== badge);
      const titleFont = partFont(parts[0], 12, button);
      const titleText = parts.map(textOf).join(' ');
      const titleRoom = Math.max(12, layout.columnWidth - (badge ? 24 : 18));
      const titlePreferred = Math.max(9, titleFont.size);
      const rangeFont = partFont(range, 9, button);
      const rangePreferred = Math.max(9, rangeFont.size);
      const rangeRoom = Math.max(12, layout.columnWidth - 12);
      return {
        kind: 'title',
        titleSize: fitFontSize(textWidth(titleText, titleFont.font(titlePreferred)), titlePreferred, titleRoom, 9,
          Array.from(titleText).length),
        rangeSize: fitFontSize(textWidth(textOf(range), rangeFont.font(rangePreferred)), rangePreferred, rangeRoom, 9,
          Array.from(textOf(range)).length),
      };
    }
    const label = button.querySelector('.period-name');
    const sub = button.querySelector('.period-range');
    const parts = [];
    let labelSize = Infinity;
    if (label) {
      const font = partFont(label, 12, button);
      const lines = buttonLines('label', textOf(label), context);
      labelSize = fitFontSize(widestOf(lines, font.font(font.size)), font.size, layout.room);
      parts.push({ selector: '.period-name', lines, size: labelSize });
    }
    if (sub) {
      const font = partFont(sub, 10, button);
      const lines = buttonLines('sub', textOf(sub), context);
      const preferred = Math.min(font.size, layout.compact && lines.length > 1 ? 9 : 20);
      // The period's name leads: its ages or years are never set larger than it.
      const size = Math.min(labelSize, fitFontSize(widestOf(lines, font.font(preferred)), preferred, layout.room));
      parts.push({ selector: '.period-range', lines, size });
    }
    if (range) {
      const font = partFont(range, 9, button);
      const lines = buttonLines('range', textOf(range), context);
      parts.push({ selector: '.period-solar-range', lines, size: fitFontSize(widestOf(lines, font.font(font.size)), font.size, layout.room) });
    }
    return { kind: 'blocks', parts };
  }

  /** measureZiweiRows(area): layout and button plans of every Zi Wei period rail with buttons. */
  function measureZiweiRows(area) {
    return Array.from(area.querySelectorAll('.period-options')).map((row) => {
      const buttons = Array.from(row.querySelectorAll('.period-button'));
      if (!buttons.length) return null;
      const style = styleOf(row);
      const box = boxOf(row);
      const width = box.width - px(style.paddingLeft) - px(style.paddingRight) - px(style.borderLeftWidth)
        - px(style.borderRightWidth);
      const first = boxOf(buttons[0]);
      const titles = buttons.map((button) => button.querySelector('.period-month-title'));
      const ranges = buttons.map((button) => button.querySelector('.period-solar-range'));
      const twoLine = titles.every(Boolean);
      const rangeWidths = ranges.filter(Boolean).map((range) => {
        const text = twoLine ? textOf(range) : textOf(range).replace(SOLAR_PREFIX, '').trim();
        return textWidth(text, fontOf(styleOf(range), 9));
      });
      const titleWidths = twoLine ? titles.map((title) => ({
        width: textWidth(textOf(title), fontOf(styleOf(title), 9)), badge: Boolean(title.querySelector('.period-current-badge')),
      })) : [];
      const padding = px(style.paddingTop) + px(style.paddingBottom) + px(style.borderTopWidth) + px(style.borderBottomWidth);
      const rowHeight = box.height - padding;
      const layout = periodRowLayout({
        month: GRID_RAIL_IDS.includes(row.id), width, height: first.height || rowHeight, rowHeight,
        count: buttons.length, hasRanges: ranges.some(Boolean), twoLine,
        halfMonth: buttons.some((button) => HALF_MONTH_RE.test(textOf(button.querySelector('.period-name') || button))),
        minColumn: minColumnWidth(rangeWidths, titleWidths), ...gapsOf(style),
      });
      const monthGrid = layout.grid && row.id === 'monthOptions';
      return { index: Array.from(area.querySelectorAll('.period-options')).indexOf(row), layout, width,
        growth: Math.max(0, layout.exportHeight - rowHeight), plans: buttons.map((button) => buttonPlan(button, layout, monthGrid)) };
    }).filter(Boolean);
  }

  /** measureBaziRows(area): layout of every Bazi period row. */
  function measureBaziRows(area) {
    return Array.from(area.querySelectorAll('.bz-period-options')).map((row, index) => {
      const buttons = Array.from(row.children).filter((child) => child.tagName === 'BUTTON');
      if (!buttons.length) return null;
      const box = boxOf(row);
      const layout = baziRowLayout({ width: box.width, height: boxOf(buttons[0]).height, count: buttons.length, ...gapsOf(styleOf(row)) });
      return { index, layout, width: box.width, growth: Math.max(0, layout.exportHeight - box.height) };
    }).filter(Boolean);
  }

  function baziPeriodParts(area) {
    return [['bz-current-decade', '大运'], ['bz-current-year', '流年']].map(([block, kind]) => {
      const title = area.querySelector(`.${block} .bz-period-title`);
      if (!title) return null;
      const strong = title.querySelector('strong, b');
      const glyphs = strong ? Array.from(strong.querySelectorAll('.bz-element')).map(textOf).join('') : '';
      const small = title.querySelector('small');
      return { kind, title: glyphs || textOf(strong) || '', caption: textOf(small) };
    }).filter(Boolean);
  }

  /** periodRowText(area, snapshot, extra, isBazi): the heading's period row, read from the area's own rails. */
  function periodRowText(area, snapshot, extra, isBazi) {
    if (isBazi) return baziPeriodText(baziPeriodParts(area));
    const button = snapshot.DecadeIndex === null ? null
      : area.querySelector(`#decadeOptions [data-decade="${snapshot.DecadeIndex}"]`);
    const span = button && (button.querySelector('.period-range') || button.querySelector('span:last-of-type'));
    const pressedName = (rail) => textOf(area.querySelector(`#${rail} .period-button[aria-pressed="true"] .period-name`));
    return ziweiPeriodText(snapshot, extra, textOf(span), { day: pressedName('dayOptions'), hour: pressedName('hourOptions') });
  }

  /** measureHeading(area, snapshot, extra, time, isBazi): the heading's rows, wrapped, and its colours. */
  function measureHeading(area, snapshot, extra, time, isBazi) {
    const style = styleOf(area);
    const color = (name) => style.getPropertyValue(name).trim() || style.color;
    const maxWidth = boxOf(area).width - HEADING_SIDE_ROOM;
    const rows = headingRows(time, periodRowText(area, snapshot, extra, isBazi)).map((row) => {
      const font = `${row.warning ? 600 : 500} 12px ${HEADING_FONTS}`;
      const measure = (text) => {
        const width = textWidth(text, font);
        return width === null ? roughWidth(text) : width;
      };
      return { ...row, lines: wrapText(row.text, maxWidth, measure) };
    });
    const lineCount = rows.reduce((sum, row) => sum + row.lines.length, 0);
    return { rows, height: headingHeight(lineCount), ink: color('--ink'), muted: color('--muted'), accent: color('--accent'),
      paddingTop: px(style.paddingTop) };
  }

  // ---------------------------------------------------------------------------------------------
  // The picture's copy: repairs applied in onclone
  // ---------------------------------------------------------------------------------------------

  function setStyles(element, styles) {
    for (const [name, value] of Object.entries(styles)) element.style.setProperty(name, value);
  }

  function block(doc, className, text, styles) {
    const element = doc.createElement(styles.display === 'flex' ? 'div' : 'span');
    if (className) element.className = className;
    element.textContent = text;
    setStyles(element, styles);
    return element;
  }

  function repairVertical(copy, measured) {
    const doc = copy.ownerDocument;
    const candidates = Array.from(copy.querySelectorAll(VERTICAL_SELECTOR));
    for (const m of measured) {
      const element = candidates[m.index];
      if (!element) continue;
      const tags = element.querySelector('.period-tags');
      if (tags) tags.remove();
      setStyles(element, {
        'writing-mode': 'horizontal-tb', width: `${m.width}px`, 'min-width': `${m.width}px`, 'max-width': `${m.width}px`,
        height: `${m.height}px`, 'box-sizing': 'border-box', 'letter-spacing': '0', 'text-align': 'center',
      });
      if (m.position === 'static') element.style.position = 'relative';
      element.replaceChildren(...m.chars.map(({ ch, color }) => block(doc, '', ch, {
        display: 'block', height: `${m.advance}px`, 'line-height': `${m.advance}px`, 'font-size': `${m.fontSize}px`,
        'font-weight': m.fontWeight, 'font-family': m.fontFamily, color: color || m.color,
        'letter-spacing': '0', margin: '0', padding: '0', position: 'relative', top: `${-LIBRARY_BASELINE_SHIFT}px`,
      })));
      if (!tags) continue;
      setStyles(tags, { position: 'absolute', left: '0', top: '0', width: '0', height: '0', margin: '0', display: 'block' });
      Array.from(tags.querySelectorAll('.pt')).forEach((tag, i) => {
        const info = m.tags[i] || { isYear: tag.classList.contains('pt-year'), box: null };
        const box = info.box || tagFallbackBox({ isYear: info.isYear, both: m.both }, m);
        setStyles(tag, {
          position: 'absolute', left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px`,
          'font-size': `${m.fontSize}px`, 'line-height': '0', 'z-index': '5', margin: '0',
        });
        const glyph = tag.querySelector('b');
        if (glyph) setStyles(glyph, { position: 'absolute', left: '0', top: '0', 'transform-origin': '0 0' });
      });
      element.appendChild(tags);
    }
  }

  function repairDrawings(copy, measured) {
    const doc = copy.ownerDocument;
    outerDrawings(copy).forEach((svg, i) => {
      const m = measured[i];
      if (!m) return;
      const image = doc.createElement('img');
      image.alt = '';
      image.setAttribute('style', svg.getAttribute('style') || '');
      const styles = {
        position: m.position, display: m.display === 'inline' ? 'inline-block' : m.display, opacity: m.opacity,
        'z-index': m.zIndex, 'pointer-events': 'none', width: `${m.width + 2 * m.margin}px`,
        height: `${m.height + 2 * m.margin}px`, 'max-width': 'none', 'max-height': 'none',
      };
      if (m.position === 'absolute' || m.position === 'fixed') {
        Object.assign(styles, { left: `${m.left - m.margin}px`, top: `${m.top - m.margin}px`, right: 'auto', bottom: 'auto' });
      } else {
        styles.margin = `${-m.margin}px`;
      }
      setStyles(image, styles);
      image.src = m.src;
      svg.replaceWith(image);
    });
  }

  function rebuildTitleButton(doc, button, plan) {
    const title = button.querySelector('.period-month-title');
    const range = button.querySelector('.period-solar-range');
    const badge = title.querySelector('.period-current-badge');
    const line = doc.createElement('div');
    setStyles(line, { display: 'flex', 'align-items': 'baseline', 'justify-content': 'center', gap: '3px',
      'white-space': 'nowrap', 'line-height': '1.25' });
    for (const part of Array.from(title.children)) {
      if (part === badge) continue;
      setStyles(part, { 'font-size': `${plan.titleSize}px`, display: 'inline', 'white-space': 'nowrap' });
      line.appendChild(part);
    }
    if (badge) {
      setStyles(badge, { position: 'relative', top: '-3px', right: 'auto', left: 'auto', 'font-size': '9px',
        padding: '1px 2px', 'line-height': '1.25', 'flex-shrink': '0' });
      line.appendChild(badge);
    }
    setStyles(range, { display: 'block', 'font-size': `${plan.rangeSize}px`, 'white-space': 'nowrap', 'line-height': '1.25' });
    button.replaceChildren(line, range);
  }

  function rebuildBlockButton(doc, button, plan) {
    const blocks = [];
    for (const part of plan.parts) {
      const source = button.querySelector(part.selector);
      if (!source) continue;
      for (const text of part.lines) {
        blocks.push(block(doc, source.className, text, { display: 'block', 'font-size': `${part.size}px`,
          'white-space': 'nowrap', 'line-height': '1.25' }));
      }
    }
    if (blocks.length) button.replaceChildren(...blocks);
  }

  function repairZiweiRows(copy, measured) {
    const doc = copy.ownerDocument;
    const rows = Array.from(copy.querySelectorAll('.period-options'));
    for (const m of measured) {
      const row = rows[m.index];
      if (!row) continue;
      const { layout } = m;
      setStyles(row, {
        display: layout.grid ? 'grid' : 'flex', 'grid-template-columns': layout.grid ? `repeat(${layout.columns}, minmax(0, 1fr))` : '',
        height: `${layout.exportHeight}px`, overflow: 'hidden', 'scroll-behavior': 'auto', width: `${m.width}px`,
        'min-width': '0', 'flex-wrap': 'nowrap', 'box-sizing': 'content-box',
      });
      row.scrollLeft = 0;
      Array.from(row.querySelectorAll('.period-button')).forEach((button, i) => {
        setStyles(button, {
          flex: `0 0 ${layout.columnWidth}px`, width: `${layout.columnWidth}px`, 'min-width': '0', 'max-width': 'none',
          padding: layout.compact ? '4px 1px' : '7px 1px', height: `${layout.buttonHeight}px`, 'min-height': '0',
          display: 'flex', 'flex-direction': 'column', 'align-items': 'center', 'justify-content': 'center',
          'line-height': '1.25', 'white-space': 'nowrap', 'box-sizing': 'border-box', overflow: 'hidden',
        });
        const plan = m.plans[i];
        if (!plan) return;
        if (plan.kind === 'title') rebuildTitleButton(doc, button, plan);
        else rebuildBlockButton(doc, button, plan);
      });
    }
  }

  function repairBaziRows(copy, measured) {
    const rows = Array.from(copy.querySelectorAll('.bz-period-options'));
    for (const m of measured) {
      const row = rows[m.index];
      if (!row) continue;
      setStyles(row, {
        display: 'grid', 'grid-template-columns': `repeat(${m.layout.columns}, minmax(0, 1fr))`, width: `${m.width}px`,
        height: `${m.layout.exportHeight}px`, overflow: 'hidden', 'box-sizing': 'border-box',
      });
      row.scrollLeft = 0;
      for (const button of Array.from(row.children).filter((child) => child.tagName === 'BUTTON')) {
        setStyles(button, { width: 'auto', 'min-width': '0', 'min-height': '0', height: `${m.layout.buttonHeight}px`,
          padding: '6px 2px', 'box-sizing': 'border-box' });
      }
    }
  }

  function addHeading(copy, heading, name, gender, entered) {
    const doc = copy.ownerDocument;
    const header = doc.createElement('header');
    header.className = 'export-chart-heading';
    setStyles(header, {
      height: `${heading.height}px`, 'box-sizing': 'border-box',
      padding: `${HEADING_PADDING.top}px ${HEADING_PADDING.side}px ${HEADING_PADDING.bottom}px`,
      display: 'flex', 'flex-direction': 'column', 'align-items': 'center', gap: `${HEADING_GAP}px`,
      font: `500 12px/${HEADING_LINE}px ${HEADING_FONTS}`, color: heading.muted, margin: '0', 'text-align': 'center',
    });
    const rowStyle = { height: `${HEADING_LINE}px`, 'white-space': 'nowrap', 'font-variant-numeric': 'tabular-nums',
      'max-width': '100%', overflow: 'hidden', 'flex-shrink': '0' };
    const first = doc.createElement('div');
    setStyles(first, { ...rowStyle, display: 'flex', 'align-items': 'baseline', 'justify-content': 'center', gap: '6px' });
    first.append(
      block(doc, 'export-heading-name', name, { 'font-size': '14px', 'font-weight': '650', color: heading.ink,
        overflow: 'hidden', 'text-overflow': 'ellipsis', 'white-space': 'nowrap', 'min-width': '0' }),
      block(doc, 'export-heading-gender', gender, { color: heading.ink, 'flex-shrink': '0' }),
      block(doc, 'export-heading-solar', `公历 ${entered}`, { 'font-size': '11px', 'font-variant-numeric': 'tabular-nums',
        'flex-shrink': '0' }),
    );
    header.appendChild(first);
    for (const row of heading.rows) {
      for (const line of row.lines) {
        const element = block(doc, row.warning ? 'export-heading-row export-heading-warning' : 'export-heading-row', line,
          { ...rowStyle, display: 'block' });
        if (row.warning) setStyles(element, { color: heading.accent, 'font-weight': '600' });
        header.appendChild(element);
      }
    }
    // The area's top padding moves below the heading, where it keeps arrows and letters drawn
    // above the chart clear of the heading's rows.
    if (heading.paddingTop > 0) {
      header.style.marginBottom = `${heading.paddingTop}px`;
      copy.style.paddingTop = '0';
    }
    copy.insertBefore(header, copy.firstChild);
  }

  function repairShadows(copy) {
    const view = copy.ownerDocument.defaultView;
    const changes = [];
    for (const element of [copy, ...copy.querySelectorAll('*')]) {
      const style = view.getComputedStyle(element);
      const kept = drawableShadows(style.boxShadow);
      // The same corner fault leaves the ends of a hard outer shadow inside a rounded box, so
      // such a box is drawn square.
      const square = kept.split(/,(?![^(]*\))/).some((part) => part !== 'none' && !/\binset\b/.test(part))
        && style.borderTopLeftRadius !== '0px';
      if (kept !== style.boxShadow || square) changes.push([element, kept, square]);
    }
    // All reads first, then the writes, so the copy is laid out once.
    for (const [element, kept, square] of changes) {
      element.style.boxShadow = kept;
      if (square) element.style.borderRadius = '0';
    }
  }

  /** prepareCopy(copy, plan): every repair of the picture's copy, in order, then the heading. */
  function prepareCopy(copy, plan) {
    for (const element of copy.querySelectorAll(COPY_HIDDEN_SELECTOR)) element.style.visibility = 'hidden';
    // The picture lays every period out, so the rails' fade has nothing to point at there (their
    // arrows are marked for exclusion).
    for (const row of copy.querySelectorAll(RAIL_CUE_SELECTOR)) row.classList.remove(...RAIL_CUE_CLASSES);
    repairShadows(copy);
    repairVertical(copy, plan.vertical);
    repairDrawings(copy, plan.drawings);
    if (plan.isBazi) repairBaziRows(copy, plan.rows);
    else repairZiweiRows(copy, plan.rows);
    addHeading(copy, plan.heading, plan.snapshot.Name, plan.snapshot.Gender, plan.time.entered);
    const stage = copy.querySelector('#chartStage');
    if (stage && plan.stage) {
      setStyles(stage, { width: `${plan.stage.width}px`, height: `${plan.stage.height}px`, 'max-width': 'none',
        'flex-shrink': '0' });
    }
    setStyles(copy, { width: `${plan.width}px`, height: `${plan.height + plan.extra + plan.heading.height}px`,
      'min-height': '0', 'max-height': 'none', 'box-sizing': 'border-box' });
  }

  // ---------------------------------------------------------------------------------------------
  // Share service
  // ---------------------------------------------------------------------------------------------

  /** request(config, path, init): the `Data` of a successful answer; fails with the service message. */
  async function request(config, path, init) {
    const location = root.location || {};
    const served = location.protocol === 'http:' || location.protocol === 'https:';
    if (!served && !config.apiBaseUrl) throw fail(MSG.localFile, 'load');
    const base = config.apiBaseUrl || location.origin;
    const controller = typeof AbortController === 'function' ? new AbortController() : null;
    const timer = controller ? setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS) : 0;
    let response;
    try {
      response = await root.fetch(String(base).replace(/\/+$/, '') + path,
        { ...init, credentials: 'same-origin', signal: controller ? controller.signal : undefined });
    } catch (error) {
      throw fail(error && error.name === 'AbortError' ? MSG.timeout : MSG.network, 'load');
    } finally {
      clearTimeout(timer);
    }
    let answer = null;
    try {
      answer = await response.json();
    } catch (error) {
      answer = null;
    }
    const code = isObject(answer) ? Number(answer.Code) : NaN;
    if (isObject(answer) && response.ok && code === 200) return answer.Data;
    if (response.status === 404 && !isObject(answer)) throw fail(MSG.noService, 'load');
    if (isObject(answer) && typeof answer.Message === 'string' && answer.Message) throw fail(answer.Message, 'load');
    throw fail(unavailableMessage(response.status), 'load');
  }

  // ---------------------------------------------------------------------------------------------
  // Instances
  // ---------------------------------------------------------------------------------------------

  // One script element for every instance of the page; a failed one is removed so the next picture tries again.
  let libraryLoad = null;

  function loadLibrary() {
    if (!libraryLoad) {
      libraryLoad = new Promise((resolve, reject) => {
        const script = root.document.createElement('script');
        script.src = LIBRARY_SRC;
        script.async = true;
        script.onload = () => resolve();
        script.onerror = () => {
          script.remove();
          libraryLoad = null;
          reject(new Error(`${LIBRARY_SRC} did not load`));
        };
        root.document.head.appendChild(script);
      });
    }
    return libraryLoad;
  }

  function readAsDataUrl(blob) {
    return new Promise((resolve, reject) => {
      const reader = new root.FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    });
  }

  // The PNG is encoded on a worker, which leaves the page free to answer while it is made; the
  // bitmap it gets is the canvas's pixels, so the file is the one the canvas itself would give.
  const ENCODER_SOURCE = `onmessage = async (event) => {
    try {
      const bitmap = event.data;
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      canvas.getContext('bitmaprenderer').transferFromImageBitmap(bitmap);
      const blob = await canvas.convertToBlob({ type: 'image/png' });
      postMessage({ blob, previewUrl: new FileReaderSync().readAsDataURL(blob) });
    } catch (error) {
      postMessage({ error: String(error) });
    }
  };`;
  let encoder = null;

  /** encoderWorker(): the page's one PNG worker, made on first use; null where the browser has none. */
  function encoderWorker() {
    if (encoder === null) {
      const usable = typeof root.Worker === 'function' && typeof root.OffscreenCanvas === 'function'
        && typeof root.createImageBitmap === 'function';
      try {
        encoder = usable ? new root.Worker(root.URL.createObjectURL(new root.Blob([ENCODER_SOURCE],
          { type: 'text/javascript' }))) : false;
      } catch (error) {
        encoder = false;
      }
    }
    return encoder || null;
  }

  /** encodeOnWorker(worker, canvas): {blob, previewUrl} of the canvas, made on the worker. */
  async function encodeOnWorker(worker, canvas) {
    const bitmap = await root.createImageBitmap(canvas);
    const answer = await new Promise((resolve) => {
      worker.onmessage = (event) => resolve(event.data || {});
      worker.onerror = (event) => { event.preventDefault(); resolve({ error: event.message }); };
      worker.postMessage(bitmap, [bitmap]);
    });
    if (answer.error || !answer.blob) throw new Error(answer.error || 'empty picture');
    return { blob: answer.blob, previewUrl: answer.previewUrl };
  }

  /** encodePicture(canvas): {blob, previewUrl}, the PNG of the canvas; on the page itself where no worker can make it. */
  async function encodePicture(canvas) {
    const worker = encoderWorker();
    if (worker) {
      try {
        return await encodeOnWorker(worker, canvas);
      } catch (error) {
        encoder = false;
      }
    }
    const blob = await canvasBlob(canvas);
    return { blob, previewUrl: await readAsDataUrl(blob) };
  }

  /** afterPaint(): resolves once the page has painted what it shows now (a frame, then a task after it). */
  function afterPaint() {
    if (root.document.visibilityState === 'hidden' || typeof root.requestAnimationFrame !== 'function') {
      return Promise.resolve();
    }
    return new Promise((resolve) => root.requestAnimationFrame(() => root.setTimeout(resolve, 0)));
  }

  /** nextTask(): resolves in a task of its own, so that long work before and after it is not one task. */
  const nextTask = () => new Promise((resolve) => root.setTimeout(resolve, 0));

  // A transparent pixel, the first thing the library draws: it waits for each image it draws to
  // load, so its reading of the copy and its drawing run as two tasks instead of one long one.
  const CLEAR_PIXEL = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

  function pauseMark(doc) {
    const image = doc.createElement('img');
    image.alt = '';
    image.src = CLEAR_PIXEL;
    setStyles(image, { position: 'absolute', left: '0', top: '0', width: '1px', height: '1px', 'z-index': '-1',
      'pointer-events': 'none' });
    return image;
  }

  /**
   * leftOutOfCopy(element): whether the picture's copy skips a node of the page: what lies beside
   * the element (the header, the sheets, dialogs, the star dust), and the inside of every vector
   * drawing, which the copy shows as an image made from the live page. It keeps the document's
   * head, the element's ancestors and the rest of the element's own tree.
   */
  function leftOutOfCopy(element) {
    const body = element.ownerDocument.body;
    return (node) => Boolean(node.ownerSVGElement)
      || (node !== body && body.contains(node) && !node.contains(element) && !element.contains(node));
  }

  function canvasBlob(canvas) {
    return new Promise((resolve, reject) => {
      try {
        canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('empty picture'))), 'image/png');
      } catch (error) {
        reject(error);
      }
    });
  }

  /**
   * pictureCanvas(width, height [CSS px], scale): the canvas the library draws on. Canvas shadows
   * are in device pixels and ignore the drawing's scale, so the library's box shadows (the bars
   * beside names reached from the opposite palace among them) would land far off the picture;
   * this canvas scales shadow offsets and blur by the scale it is drawn at.
   */
  function pictureCanvas(width, height, scale) {
    const canvas = root.document.createElement('canvas');
    canvas.width = Math.floor(width * scale);
    canvas.height = Math.floor(height * scale);
    const context = canvas.getContext('2d');
    const proto = root.CanvasRenderingContext2D && root.CanvasRenderingContext2D.prototype;
    for (const [name, axis] of [['shadowOffsetX', 'a'], ['shadowOffsetY', 'd'], ['shadowBlur', 'a']]) {
      const plain = proto && Object.getOwnPropertyDescriptor(proto, name);
      if (!context || !plain || typeof context.getTransform !== 'function') break;
      Object.defineProperty(context, name, {
        configurable: true,
        get() { return plain.get.call(this); },
        set(value) { plain.set.call(this, value * Math.abs(this.getTransform()[axis])); },
      });
    }
    return canvas;
  }

  // A text file's object address outlives the click by this much, for browsers that read it late.
  const TEXT_URL_LIFE_MS = 40000;

  /** copyByField(text): copies through a selected off-screen field and the page's copy command; whether it did. */
  function copyByField(text) {
    const doc = root.document;
    const focused = doc.activeElement;
    const field = doc.createElement('textarea');
    field.value = text;
    field.readOnly = true;
    setStyles(field, { position: 'fixed', left: '-9999px', top: '0', 'font-size': '16px' });
    doc.body.appendChild(field);
    field.select();
    field.setSelectionRange(0, text.length);
    let copied = false;
    try {
      copied = doc.execCommand('copy') === true;
    } catch (error) {
      copied = false;
    }
    field.remove();
    if (focused && typeof focused.focus === 'function') focused.focus();
    return copied;
  }

  /** copyText(text): Promise<boolean> — whether the clipboard took the text (write-text, else the copy command). */
  async function copyText(text) {
    const clipboard = root.navigator && root.navigator.clipboard;
    if (clipboard && typeof clipboard.writeText === 'function') {
      try {
        await clipboard.writeText(text);
        return true;
      } catch (error) {
        // Refused (no permission, no focus): the copy command may still be allowed.
      }
    }
    return copyByField(text);
  }

  /** saveByLink(url, filename): starts the download of an address through a temporary link. */
  function saveByLink(url, filename) {
    const link = root.document.createElement('a');
    link.href = url;
    link.download = filename;
    link.rel = 'noopener';
    link.style.display = 'none';
    root.document.body.appendChild(link);
    link.click();
    link.remove();
  }

  /** downloadText(text, filename): saves the text as a UTF-8 plain-text file. */
  function downloadText(text, filename) {
    const url = root.URL.createObjectURL(new root.Blob([text], { type: 'text/plain;charset=utf-8' }));
    saveByLink(url, filename);
    root.setTimeout(() => root.URL.revokeObjectURL(url), TEXT_URL_LIFE_MS);
  }

  /** printHeadingElement(doc, name, gender, entered, rows): the picture's heading as plain markup for print. */
  function printHeadingElement(doc, name, gender, entered, rows) {
    const part = (tag, className, text) => {
      const element = doc.createElement(tag);
      element.className = className;
      element.textContent = text;
      return element;
    };
    const header = doc.createElement('header');
    header.className = 'print-chart-heading';
    const first = doc.createElement('div');
    first.className = 'print-heading-first';
    first.append(part('span', 'print-heading-name', name), part('span', 'print-heading-gender', gender),
      part('span', 'print-heading-solar', `公历 ${entered}`));
    header.append(first, ...rows.map((row) => part('div', row.warning ? 'print-heading-row print-heading-warning'
      : 'print-heading-row', row.text)));
    return header;
  }

  /** An error already passed to onError, on its way to the operation's caller. */
  class Told {
    constructor(error) {
      this.error = error;
    }
  }

  /**
   * create(config): a sharing instance (see the module header). Throws when the snapshot reader or
   * the picture element is missing. The instance's one state changes only through the transitions
   * above; this shell listens to its operations, calls the page and the libraries, and does what
   * each step asks.
   */
  function create(config) {
    const options = config || {};
    if (typeof options.getSnapshot !== 'function' || typeof options.captureElement !== 'function') {
      throw fail(MSG.config, 'type');
    }
    const tell = (name, ...args) => {
      if (typeof options[name] !== 'function') return;
      try {
        options[name](...args);
      } catch (error) {
        console.warn(`teaching-chart-share: ${name} failed`, error);
      }
    };
    let state = freshSharing();
    let pendingPicture = null;
    let pendingLink = null;

    const EFFECTS = Object.freeze({
      notice: (text) => tell('onStatus', text),
      error: (error) => tell('onError', error),
      show: (picture) => tell('showImage', picture),
      save: (url, filename) => saveByLink(url, filename),
      release: (url) => root.URL.revokeObjectURL(url),
    });

    /** apply(next): the step's state becomes the instance's and what it asks is done; its error, if it failed, else null. */
    function apply(next) {
      state = next;
      let failure = null;
      for (const [name, ...args] of next.effects) {
        if (name === 'error') failure = args[0];
        EFFECTS[name](...args);
      }
      return failure;
    }

    /** run(next): apply, and end the operation when the step failed. */
    function run(next) {
      const failure = apply(next);
      if (failure !== null) throw new Told(failure);
    }

    /** settled(error, failStep): the operation's rejection: a told error as it is, any other through its failure step. */
    function settled(error, failStep) {
      return error instanceof Told ? error.error : apply(failStep(state, error));
    }

    const readExtraView = () => (typeof options.getExtraView === 'function' ? options.getExtraView() : null);
    const birthTimeInfo = () => (typeof options.getBirthTimeInfo === 'function' ? options.getBirthTimeInfo() : null);

    function skins() {
      const component = root.ChartSkins;
      return component && typeof component === 'object' ? component : null;
    }

    function skinKey() {
      const component = skins();
      const key = component && (typeof component.key === 'function' ? component.key() : component.key);
      return typeof key === 'string' ? key : '';
    }

    /** pictured(): the element, its normalised snapshot and cache key; throws the user-facing fault. */
    function pictured() {
      const element = options.captureElement();
      if (!element || !element.isConnected || !(element.offsetWidth > 0) || !(element.offsetHeight > 0)) {
        throw fail(MSG.noChart, 'range');
      }
      const snapshot = normalizeSnapshot(options.getSnapshot());
      const extra = sanitizeExtraView(readExtraView());
      const time = headingTimeInfo(snapshot, birthTimeInfo());
      const key = JSON.stringify({
        snapshot, extra, birthTime: time, theme: root.document.documentElement.getAttribute('data-theme') || '',
        skin: skinKey(), width: element.offsetWidth, height: element.offsetHeight,
      });
      return { element, snapshot, extra, time, key };
    }

    function currentKey() {
      try {
        return pictured().key;
      } catch (error) {
        return null;
      }
    }

    function backgroundOf(element) {
      const own = styleOf(element).backgroundColor;
      const transparent = !own || own === 'transparent' || /rgba\([^)]*,\s*0\)$/.test(own);
      return transparent ? styleOf(root.document.body).backgroundColor : own;
    }

    async function makePicture() {
      run(pictureAsked(state, { libraryFound: Boolean(root.html2canvas) }));
      if (state.library === 'loading') {
        try {
          await loadLibrary();
        } catch (error) {
          run(libraryFailed(state));
        }
      }
      run(libraryLoaded(state, { usable: typeof root.html2canvas === 'function' }));
      if (root.document.fonts && root.document.fonts.ready) await root.document.fonts.ready;
      const skin = skins();
      if (skin && skin.ready) await (typeof skin.ready === 'function' ? skin.ready() : skin.ready);
      const target = pictured();
      const { element, snapshot, extra, time } = target;
      const box = boxOf(element);
      run(drawingStarted(state, { key: target.key, filename: pictureFileName(snapshot), box }));
      // The working state is on screen before the long work starts.
      await afterPaint();
      const isBazi = element.id === 'baziArea';
      const rows = isBazi ? measureBaziRows(element) : measureZiweiRows(element);
      const extraHeight = rows.reduce((sum, row) => sum + row.growth, 0);
      const heading = measureHeading(element, snapshot, extra, time, isBazi);
      const size = pictureSize(box, heading.height, extraHeight);
      const stage = element.querySelector('#chartStage');
      const plan = {
        isBazi, rows, heading, snapshot, time, vertical: measureVertical(element), drawings: measureDrawings(element),
        stage: stage ? { width: boxOf(stage).width, height: boxOf(stage).height } : null,
        width: size.width, height: size.height, extra: extraHeight,
      };
      const docElement = root.document.documentElement;
      const scale = captureScale(size.width);
      const canvas = await root.html2canvas(element, {
        canvas: pictureCanvas(size.width, size.pictureHeight, scale),
        scale, width: size.width, height: size.pictureHeight,
        windowWidth: docElement.clientWidth, windowHeight: Math.max(docElement.clientHeight, size.pictureHeight),
        backgroundColor: backgroundOf(element), useCORS: true, logging: false,
        ignoreElements: leftOutOfCopy(element),
        onclone: async (doc, reference) => {
          const copy = reference || (element.id ? doc.getElementById(element.id) : null);
          if (!copy) throw fail(MSG.noCopy, 'range');
          if (skin && typeof skin.prepareClone === 'function') await skin.prepareClone(copy);
          prepareCopy(copy, plan);
          copy.appendChild(pauseMark(doc));
          // The library reads and draws the copy next: a task of its own.
          await nextTask();
        },
      });
      run(copyDrawn(state, { key: currentKey() }));
      const { blob, previewUrl } = await encodePicture(canvas);
      run(pictureEncoded(state, { url: root.URL.createObjectURL(blob), previewUrl, blob, width: canvas.width,
        height: canvas.height }));
      return state.picture;
    }

    function captureImage() {
      if (!pendingPicture) {
        pendingPicture = makePicture()
          .catch((error) => { throw settled(error, pictureFailed); })
          .finally(() => { pendingPicture = null; });
      }
      return pendingPicture;
    }

    /** systemShare(picture): how the system share function took the picture file: {offered, shared, error}. */
    async function systemShare(picture) {
      const nav = root.navigator || {};
      if (typeof nav.share !== 'function' || typeof root.File !== 'function') return { offered: false };
      const file = new root.File([picture.blob], picture.filename, { type: 'image/png' });
      if (typeof nav.canShare === 'function' && !nav.canShare({ files: [file] })) return { offered: false };
      try {
        await nav.share({ files: [file], title: root.document.title });
        return { offered: true, shared: true };
      } catch (error) {
        return { offered: true, shared: false, error };
      }
    }

    async function shareImage() {
      try {
        run(shareAsked(state, { key: currentKey() }));
        const { picture } = state;
        run(shareEnded(state, { picture, ...(await systemShare(picture)) }));
        return state.shared;
      } catch (error) {
        throw settled(error, operationFailed);
      }
    }

    async function downloadImage() {
      try {
        run(saveAsked(state, { key: currentKey() }));
        return state.picture;
      } catch (error) {
        throw settled(error, operationFailed);
      }
    }

    async function makeLink() {
      run(linkAsked(state, { snapshot: options.getSnapshot(), view: readExtraView() }));
      if (!state.linkJob) return state.link.url;
      const data = await request(options, '/api/TeachingShare/Create', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ ShareType: 1, ExpireDays: 0, CreatorName: '', Snapshot: state.linkJob.snapshot }),
      });
      run(linkAnswered(state, { data, base: options.publicBaseUrl || (root.location && root.location.href) || '' }));
      return state.link.url;
    }

    function createLink() {
      if (!pendingLink) {
        pendingLink = makeLink()
          .catch((error) => { throw settled(error, linkFailed); })
          .finally(() => { pendingLink = null; });
      }
      return pendingLink;
    }

    async function copyLink() {
      const link = await createLink();
      const copied = await copyText(link);
      run(linkCopied(state, { copied }));
      return { link, copied };
    }

    async function openFromUrl() {
      try {
        const location = root.location || {};
        run(openAsked(state, { search: location.search }));
        if (state.opening.stage === 'none') return openedResult(state.opening);
        const data = await request(options, `/api/TeachingShare/Resolve?token=${encodeURIComponent(state.opening.token)}`,
          { method: 'GET' });
        run(openResolved(state, { data, hash: location.hash, canApply: typeof options.applySnapshot === 'function' }));
        const { snapshot, meta } = state.opening;
        await options.applySnapshot(snapshot, meta);
        run(openApplied(state));
        return openedResult(state.opening);
      } catch (error) {
        throw settled(error, openFailed);
      }
    }

    /** printHeading(): the picture's heading of the chart on screen, for the printed page; throws without a chart. */
    function printHeading() {
      const { element, snapshot, extra, time } = pictured();
      const rows = headingRows(time, periodRowText(element, snapshot, extra, element.id === 'baziArea'));
      return printHeadingElement(root.document, snapshot.Name, snapshot.Gender, time.entered, rows);
    }

    function destroy() {
      apply(destroyed(state));
    }

    return Object.freeze({ captureImage, shareImage, downloadImage, createLink, copyLink, openFromUrl, printHeading, destroy });
  }

  const api = Object.freeze({
    create, normalizeSnapshot, sanitizeExtraView, copyText, downloadText, MESSAGES: MSG,
    // Pure rules, published for the tests and the other pages.
    isDefaultExtraView, isToken, isLocalHost, shareLink, extraViewFromFragment, pictureFileName, textFileName, chartText,
    headingTimeInfo, headingRows, ziweiPeriodText, baziPeriodText, warningText, clockText, wrapText, roughWidth,
    headingHeight, captureScale, pictureSize, verticalAdvance, tagFallbackBox, svgMargin, drawnOverflow, periodRowLayout,
    baziRowLayout, minColumnWidth, fitFontSize, buttonLines, drawableShadows,
    // The instance's state and its transitions, for the tests.
    freshSharing, pictureAsked, libraryLoaded, libraryFailed, drawingStarted, copyDrawn, pictureEncoded, pictureFailed,
    shareAsked, shareEnded, saveAsked, operationFailed, linkAsked, linkAnswered, linkFailed, linkCopied, openAsked,
    openResolved, openApplied, openFailed, openedResult, destroyed,
  });
  root.ChartSharing = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(globalThis);
