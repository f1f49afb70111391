/*
 * Record store: the user's book of chart records (命例簿) kept as one local-storage value:
 * groups, one record per person (birth data, name, note, group, saved board view) and each
 * record's period events. Storage is the only authority: every operation reads the stored text
 * again (a parse is reused only for exactly the same text) and every write applies its change
 * to what it has just read; a write that went over another window's write not yet seen here is
 * followed by one that puts that write's records back. A stored value that cannot be read (one
 * nesting past the depth bound among them) is never written over, every refused change is told
 * with its reason, and nothing a user saved is ever dropped.
 *
 * Publishes `ChartRecords`. Reads the page's `localStorage`, `crypto`, `Event` and window
 * events when an instance is made; never throws to its callers (reports through `onError`).
 *
 * @example
 *   const records = ChartRecords.create({ initializeDefaultGroups: true, onError: (message) => toast(message) });
 *   const record = records.save({ date: '1990-05-17', time: '08:30', gender: '男', name: '张三' }, view);
 *   records.query('199005170830')[0].id === record.id;  // true
 */
(function (root) {
  'use strict';

  // What this script takes from the page: nothing, neither another script's global nor an
  // element. tests/build checks that against the pages.
  const PAGE_NEEDS = Object.freeze({});

  // ---- Constants ------------------------------------------------------------------------------

  const STORAGE_KEY = 'ziwei-teaching-board-history-v1';
  const OWNER_KEY = 'teaching-case-owner-v1';
  const TRANSITION_KEY = 'teaching-case-transition-v1';
  const DEFAULT_GROUP_ID = 'ungrouped';
  const DEFAULT_GROUP_NAME = '未分组';
  const GUEST_OWNER = 'guest';
  const ANONYMOUS = '匿名';
  const MANUAL_SOURCE = '手动记录';
  const BOUNDARY_MINUTES = 10;
  const GROUP_DEFAULTS_VERSION = 1;
  const EVENT_TEXT_MAX = 4000;
  const EVENT_SOURCE_MAX = 120;
  const GROUP_NAME_MAX = 40;
  const PLACE_NAME_MAX = 40;
  const DECADE_RANGE = Object.freeze([-1, 30]);
  const EVENT_YEAR_RANGE = Object.freeze([1800, 2300]);
  const LONGITUDE_RANGE_DEG = Object.freeze([73, 136]);
  const LUNAR_YEAR_RANGE = Object.freeze([1899, 2100]);
  const REGION_CODE_RE = /^[0-9]{2,12}$/;
  const CONTROL_CHARS_RE = /[\u0000-\u001f\u007f]/g;
  const BIRTH_KEYS = Object.freeze(['timeBasis', 'location', 'boundaryMinutes', 'calendar', 'lunarBirth',
    'daylightSaving']);
  const STORE_KEYS = Object.freeze(['activeGroupId', 'groups', 'records', 'groupDefaultsVersion']);
  // Nothing this application stores nests more than a few levels; a value nesting deeper than
  // this (the store itself is level 1) is refused when it comes in and makes a stored book
  // unreadable, so no copy, check or write-back ever meets more than this many levels.
  const MAX_DEPTH = 100;
  // The levels at which incoming values sit in the store: store, records list, record, its view
  // or events list, one event.
  const RECORD_LEVEL = 3;
  const VIEW_LEVEL = 4;
  const EVENT_LEVEL = 5;
  // A backup of 20,000 records, each with the board's view, a note and three events, is about 54 MB.
  const BACKUP_LIMIT_BYTES = 64 * 1024 * 1024;

  const PRESET_GROUPS = Object.freeze([
    ['family', '家人'], ['friends', '朋友'], ['study', '学习案例'], ['clients', '客户'], ['classmates', '同学'],
    ['colleagues', '同事'], ['career', '事业专题'], ['marriage', '婚姻专题'], ['children', '子女专题'],
    ['health', '健康专题'], ['questions', '题目收藏'], ['celebrities', '名人案例'], ['review', '待复盘'],
  ].map(([key, name]) => Object.freeze({ id: `preset-${key}`, name })));

  const MESSAGES = Object.freeze({
    unreadable: '无法读取本地记录。原数据已保留，请检查浏览器存储。',
    notSaved: '记录未能保存，请检查浏览器存储空间或权限。',
    switching: '账号正在切换，请稍后重试。',
    ownerChanged: '账号已在其他页面切换，请刷新页面后再修改命例。',
    locked: '本地记录暂不可修改。',
    incomplete: '出生资料不完整，无法保存记录。',
    view: '看盘状态无法保存。',
    groupName: '分组名称须为 1–40 字。',
    badImport: '导入文件格式不正确，现有记录未改变。',
    refused: '本地记录无法读取，未能保存。原数据已保留，可在命例簿中导出或修复。',
    tooDeep: '资料层级过深，无法保存记录。',
    deepImport: '导入文件的数据层级过深，现有记录未改变。',
    backupTooLarge: '备份文件超过 64MB，请检查后重试。',
    repairMoved: '命例簿已在其他页面改变，请重新打开命例簿后再修复。',
  });

  // Error texts: the second argument of a report, and what the checks throw.
  const FAULTS = Object.freeze({
    noStorage: '本地存储不可用',
    storeShape: '记录格式不完整',
    groupShape: '记录分组格式不正确',
    recordShape: '命例记录格式不正确',
    eventShape: '时运事件格式不正确',
    eventList: '时运事件必须是列表',
    decade: '大运关联无效',
    year: '流年关联无效',
    eventText: '事件内容须为 1–4000 字',
    eventId: '时运事件标识重复',
    required: 'date/time/gender 为必填字符串',
    view: '看盘状态版本不受支持',
    groupName: '无效分组名称',
    groupTaken: '已存在同名分组',
    groupGone: '分组已不存在',
    notJson: '不是完整的 JSON 文本',
    tooDeep: `数据嵌套超过 ${MAX_DEPTH} 层`,
  });

  // A save reports `text` + "，无法保存记录。" with `detail`; an update reports `text` itself.
  const BIRTH_FAULTS = Object.freeze({
    calendar: Object.freeze({ text: '出生日期的历法无效', detail: 'calendar 必须为 solar 或 lunar' }),
    lunar: Object.freeze({ text: '农历出生资料不完整', detail: '农历年月日和闰月标识不完整' }),
    daylight: Object.freeze({ text: '夏令时资料无效', detail: 'daylightSaving 必须为布尔值' }),
    location: Object.freeze({ text: '真太阳时的出生地点或经度不完整', detail: '有效地区代码及 73–136E 经度为必填资料' }),
  });

  // ---- Small helpers --------------------------------------------------------------------------

  const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
  const isFilled = (value) => typeof value === 'string' && value.length > 0;
  const isAbsent = (value) => value === undefined || value === null;
  const listOf = (value) => (Array.isArray(value) ? value : []);
  const isIn = (value, [min, max]) => Number.isInteger(value) && value >= min && value <= max;
  const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key) && object[key] !== undefined;
  // Values from callers are copied through JSON text, which also drops what JSON cannot carry.
  const copyOf = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const signatureOf = (birth) => `${birth.date}|${birth.time}|${birth.gender}`;
  const personName = (value) => asText(value).trim() || ANONYMOUS;
  const newestFirst = (a, b) => b.usedAt - a.usedAt;
  // Every change of a record stamps it, so that where two windows' changes meet the newer one is known.
  const stampOf = (record) => (Number.isFinite(record.changedAt) ? record.changedAt
    : Number.isFinite(record.usedAt) ? record.usedAt : 0);
  const stamped = (record, now) => ({ ...record, changedAt: Math.max(now, stampOf(record) + 1) });

  /**
   * deeperThan(value, levels: number): boolean — whether lists and objects in value nest more than
   * levels deep (value itself is level 1). The walk stops at levels + 1, so any depth is safe to
   * ask; it recurses rather than keeping a stack of its own, which halves its time over a book.
   */
  function deeperThan(value, levels) {
    if (typeof value !== 'object' || value === null) return false;
    if (levels < 1) return true;
    const members = Array.isArray(value) ? value : Object.values(value);
    for (let i = 0; i < members.length; i += 1) {
      if (deeperThan(members[i], levels - 1)) return true;
    }
    return false;
  }

  /** Throws the depth fault when value, placed at that level of the store, would nest past the bound. */
  function checkDepth(value, level) {
    if (deeperThan(value, MAX_DEPTH - level + 1)) throw fault(FAULTS.tooDeep, 'depth');
  }

  function parseJson(text) {
    try {
      return JSON.parse(text);
    } catch (error) {
      throw fault(FAULTS.notJson);
    }
  }

  /** asText(value): the value as text for strings, numbers and booleans, else empty. */
  function asText(value) {
    if (typeof value === 'string') return value;
    return typeof value === 'number' || typeof value === 'boolean' ? String(value) : '';
  }

  /**
   * cloneData(value): a deep copy of data the store holds, equal to a JSON round trip of it.
   * Everything the store holds came from JSON text or from copyOf (no undefined members, no
   * special objects), so copying members suffices and costs a fraction of parsing the book.
   */
  function cloneData(value) {
    if (Array.isArray(value)) {
      const list = new Array(value.length);
      for (let i = 0; i < value.length; i += 1) list[i] = cloneData(value[i]);
      return list;
    }
    if (typeof value !== 'object' || value === null) return value;
    // Spreading copies own members only and keeps a member named __proto__ a member, as JSON text does.
    const copy = { ...value };
    for (const key of Object.keys(copy)) {
      const item = copy[key];
      if (typeof item === 'object' && item !== null) copy[key] = cloneData(item);
    }
    return copy;
  }

  // Each record's JSON text, kept beside the record object it was made from. Records are never
  // changed once they are in a store (changes make new objects), so a write only stringifies
  // the records it changed.
  const recordTexts = new WeakMap();

  function recordText(record) {
    let text = recordTexts.get(record);
    if (text === undefined) {
      text = JSON.stringify(record);
      recordTexts.set(record, text);
    }
    return text;
  }

  function recordsText(records) {
    // Appending builds the text as a rope, flattened once when storage takes it; join copies at once.
    let text = '[';
    records.forEach((record, index) => {
      if (index > 0) text += ',';
      text += recordText(record);
    });
    return `${text}]`;
  }

  /** storeText(store): exactly JSON.stringify(store), reusing the texts of unchanged records. */
  function storeText(store) {
    let text = '';
    for (const key of Object.keys(store)) {
      const value = key === 'records' ? recordsText(store.records) : JSON.stringify(store[key]);
      if (value !== undefined) text += `${text ? ',' : '{'}${JSON.stringify(key)}:${value}`;
    }
    return text ? `${text}}` : '{}';
  }

  // kind: "depth" for a value nesting past the bound, "account" for the account guard's refusals.
  function fault(text, kind) {
    const error = new Error(text);
    if (kind) error.kind = kind;
    return error;
  }

  function emptyStore() {
    return { activeGroupId: DEFAULT_GROUP_ID, groups: [{ id: DEFAULT_GROUP_ID, name: DEFAULT_GROUP_NAME }], records: [] };
  }

  const randomDigits = () => Math.random().toString(36).slice(2, 10);

  /** newId(prefix: string): string — prefix, a hyphen and a random UUID. */
  function newId(prefix) {
    try {
      const crypto = root.crypto;
      if (crypto && typeof crypto.randomUUID === 'function') return `${prefix}-${crypto.randomUUID()}`;
    } catch (error) {
      // A generator that refuses to run falls through to the time-based form.
    }
    return `${prefix}-${Date.now().toString(36)}-${randomDigits()}-${randomDigits()}`;
  }

  // ---- Birth-time fields ----------------------------------------------------------------------

  function placeName(value) {
    return typeof value === 'string' ? value.replace(CONTROL_CHARS_RE, ' ').trim().slice(0, PLACE_NAME_MAX) : '';
  }

  /** locationRecord(value): the stored form of a usable location, or null. */
  function locationRecord(value) {
    if (!isRecord(value) || typeof value.code !== 'string' || !REGION_CODE_RE.test(value.code)) return null;
    const longitude = value.longitude;
    const [min, max] = LONGITUDE_RANGE_DEG;
    const finite = Number.isFinite(longitude);
    if (!isAbsent(longitude) && !(finite && longitude >= min && longitude <= max)) return null;
    const code = (part) => (typeof part === 'string' && REGION_CODE_RE.test(part) ? part : '');
    const place = {
      code: value.code, provinceCode: code(value.provinceCode), cityCode: code(value.cityCode),
      province: placeName(value.province), city: placeName(value.city), district: placeName(value.district),
      longitude: finite ? longitude : null,
    };
    if (value.longitudeOverride === true) place.longitudeOverride = true;
    return place;
  }

  /** lunarRecord(value): the stored form of a lunar date record, or null. */
  function lunarRecord(value) {
    if (!isRecord(value) || !isIn(value.year, LUNAR_YEAR_RANGE) || !isIn(value.month, [1, 12])
      || !isIn(value.day, [1, 30]) || !(isAbsent(value.isLeap) || typeof value.isLeap === 'boolean')) return null;
    return { year: value.year, month: value.month, day: value.day, isLeap: value.isLeap === true };
  }

  const knownBasis = (value) => (value === 'solar' || value === 'standard' ? value : null);
  const knownCalendar = (value) => (value === 'solar' || value === 'lunar' ? value : null);
  const knownFlag = (value) => (typeof value === 'boolean' ? value : null);

  /** birthFault(birth): the key of BIRTH_FAULTS that keeps the birth from being stored, or null. */
  function birthFault(birth) {
    if (!isAbsent(birth.calendar) && !knownCalendar(birth.calendar)) return 'calendar';
    if (birth.calendar === 'lunar' && !lunarRecord(birth.lunarBirth)) return 'lunar';
    if (!isAbsent(birth.daylightSaving) && typeof birth.daylightSaving !== 'boolean') return 'daylight';
    if (birth.timeBasis === 'solar') {
      const place = locationRecord(birth.location);
      if (!place || !Number.isFinite(place.longitude)) return 'location';
    }
    return null;
  }

  /** birthFields(birth): the six normalised birth-time fields of a checked birth. */
  function birthFields(birth) {
    return {
      timeBasis: birth.timeBasis === 'solar' ? 'solar' : 'standard',
      location: locationRecord(birth.location),
      boundaryMinutes: BOUNDARY_MINUTES,
      calendar: birth.calendar === 'lunar' ? 'lunar' : 'solar',
      lunarBirth: lunarRecord(birth.lunarBirth),
      daylightSaving: birth.daylightSaving === true,
    };
  }

  // A stored value that is present but not usable stays as it is, so a damaged record is never
  // read as a different chart; only missing values take their defaults.
  function storedField(value, normalise, fallback) {
    if (isAbsent(value)) return fallback;
    const normalised = normalise(value);
    return normalised === null ? value : normalised;
  }

  function storedBirthFields(record) {
    return {
      timeBasis: storedField(record.timeBasis, knownBasis, 'standard'),
      location: storedField(record.location, locationRecord, null),
      boundaryMinutes: BOUNDARY_MINUTES,
      calendar: storedField(record.calendar, knownCalendar, 'solar'),
      lunarBirth: storedField(record.lunarBirth, lunarRecord, null),
      daylightSaving: storedField(record.daylightSaving, knownFlag, false),
    };
  }

  // ---- Events ---------------------------------------------------------------------------------

  function eventLink(value, range, text) {
    if (isAbsent(value)) return null;
    if (!isIn(value, range)) throw fault(text);
    return value;
  }

  /**
   * normalizeEvents(list: object[]): object[] — checked copies of period events; throws an Error
   * whose message names the first fault. Ids are kept or generated, texts trimmed (1–4000).
   */
  function normalizeEvents(list) {
    if (!Array.isArray(list)) throw fault(FAULTS.eventList);
    const seen = new Set();
    return list.map((event) => {
      if (!isRecord(event)) throw fault(FAULTS.eventShape);
      const decadeIndex = eventLink(event.decadeIndex, DECADE_RANGE, FAULTS.decade);
      const year = eventLink(event.year, EVENT_YEAR_RANGE, FAULTS.year);
      const text = asText(event.text).trim();
      if (!text || text.length > EVENT_TEXT_MAX) throw fault(FAULTS.eventText);
      const id = isFilled(event.id) ? event.id : newId('event');
      if (seen.has(id)) throw fault(FAULTS.eventId);
      seen.add(id);
      const source = asText(event.source);
      return { ...event, id, decadeIndex, year, text, source: source.trim() ? source.slice(0, EVENT_SOURCE_MAX) : MANUAL_SOURCE };
    });
  }

  const sameEvent = (old, event) => old.id === event.id || (isFilled(event.sourceKey) && old.sourceKey === event.sourceKey);

  /** mergeEvents(existing, incoming): {list, merged} — incoming events replace their match (keeping its id) or are appended. */
  function mergeEvents(existing, incoming) {
    const list = existing.slice();
    const merged = incoming.map((event) => {
      const at = list.findIndex((old) => sameEvent(old, event));
      if (at < 0) {
        list.push(event);
        return event;
      }
      list[at] = { ...list[at], ...event, id: list[at].id };
      return list[at];
    });
    return { list, merged };
  }

  // Stored events keep a long source: the cut applies to what comes in, never to what was saved.
  function storedEvents(recordId, events) {
    if (!Array.isArray(events)) throw fault(FAULTS.eventShape);
    const withIds = events.map((event, index) =>
      (isRecord(event) && !isFilled(event.id) ? { ...event, id: `${recordId}-event-${index}` } : event));
    return normalizeEvents(withIds).map((event, index) => {
      const source = withIds[index].source;
      return typeof source === 'string' && source.length > EVENT_SOURCE_MAX && source.trim() ? { ...event, source } : event;
    });
  }

  // ---- Reading --------------------------------------------------------------------------------

  function readRecord(record, recordIds, groupIds) {
    if (!isRecord(record) || !isFilled(record.id) || recordIds.has(record.id) || !isFilled(record.date)
      || !isFilled(record.time) || !isFilled(record.gender)) throw fault(FAULTS.recordShape);
    const read = {
      ...record, signature: signatureOf(record), ...storedBirthFields(record),
      groupId: groupIds.has(record.groupId) ? record.groupId : DEFAULT_GROUP_ID,
      usedAt: Number.isFinite(record.usedAt) ? record.usedAt : 0,
    };
    if (!isAbsent(record.events)) read.events = storedEvents(record.id, record.events);
    recordIds.add(record.id);
    return read;
  }

  function readGroup(group, groupIds) {
    if (!isRecord(group) || !isFilled(group.id) || typeof group.name !== 'string' || groupIds.has(group.id)) {
      throw fault(FAULTS.groupShape);
    }
    groupIds.add(group.id);
    return group;
  }

  function withDefaultGroup(groups, groupIds) {
    if (groupIds.has(DEFAULT_GROUP_ID)) return groups;
    groupIds.add(DEFAULT_GROUP_ID);
    return [{ id: DEFAULT_GROUP_ID, name: DEFAULT_GROUP_NAME }, ...groups];
  }

  /** readStore(value): the checked and repaired store record of a parsed value; throws on a structural fault. */
  function readStore(value) {
    checkDepth(value, 1);
    if (!isRecord(value) || !Array.isArray(value.groups) || !Array.isArray(value.records)) throw fault(FAULTS.storeShape);
    const groupIds = new Set();
    const groups = withDefaultGroup(value.groups.map((group) => readGroup(group, groupIds)), groupIds);
    const recordIds = new Set();
    const records = value.records.map((record) => readRecord(record, recordIds, groupIds));
    const activeGroupId = groupIds.has(value.activeGroupId) ? value.activeGroupId : DEFAULT_GROUP_ID;
    return { ...value, activeGroupId, groups, records };
  }

  /**
   * checkRecord(record): the record as the store reads it, alone in a book; throws an Error whose
   * message names the first fault (its shape, its events, or nesting past the bound).
   */
  function checkRecord(record) {
    checkDepth(record, RECORD_LEVEL);
    return readRecord(record, new Set(), new Set([DEFAULT_GROUP_ID]));
  }

  /**
   * salvageStore(value): {store, kept, setAside} — the readable part of a parsed value that the
   * store refuses: every group and record that reads on its own (the first of a repeated id),
   * the other members that nest within the bound; setAside counts the records left out.
   */
  function salvageStore(value) {
    const top = isRecord(value) ? value : {};
    const readable = (read) => {
      try {
        return read();
      } catch (error) {
        return null;
      }
    };
    const groupIds = new Set();
    const groups = withDefaultGroup(listOf(top.groups).map((group) => readable(() => {
      checkDepth(group, RECORD_LEVEL);
      return readGroup(group, groupIds);
    })).filter(Boolean), groupIds);
    const recordIds = new Set();
    const list = listOf(top.records);
    const records = list.map((record) => readable(() => {
      checkDepth(record, RECORD_LEVEL);
      return readRecord(record, recordIds, groupIds);
    })).filter(Boolean);
    const store = {};
    for (const key of Object.keys(top)) {
      if (!STORE_KEYS.includes(key) && !deeperThan(top[key], MAX_DEPTH - 1)) store[key] = top[key];
    }
    store.activeGroupId = groupIds.has(top.activeGroupId) ? top.activeGroupId : DEFAULT_GROUP_ID;
    Object.assign(store, { groups, records });
    if (Number.isFinite(top.groupDefaultsVersion)) store.groupDefaultsVersion = top.groupDefaultsVersion;
    return { store, kept: records.length, setAside: list.length - records.length };
  }

  // ---- Changes: pure functions (store, now) → {store, result, always?} -------------------------
  // They never change the store they are given: the cached copy is shared, so every changed
  // level is a new object and everything else is passed on as it is. A changed record is stamped.

  function withRecord(store, index, record) {
    return { ...store, records: store.records.map((old, i) => (i === index ? record : old)) };
  }

  function saveChange(store, input, view, now) {
    const signature = signatureOf(input);
    const index = store.records.findIndex((record) => record.signature === signature);
    const base = index >= 0 ? store.records[index] : {
      id: newId('record'), signature, date: input.date, time: input.time, gender: input.gender,
      name: personName(input.name), note: asText(input.note).trim(), groupId: store.activeGroupId,
      createdAt: now, usedAt: now,
    };
    const changedAt = index >= 0 ? Math.max(now, stampOf(base) + 1) : now;
    const record = { ...base, ...birthFields(input), usedAt: now, changedAt };
    if (view) record.viewState = view;
    if (!isAbsent(input.events)) record.events = mergeEvents(base.events || [], normalizeEvents(input.events)).list;
    // Saved record first, so it leads even among records saved in the same millisecond.
    const records = [record, ...store.records.filter((old, i) => i !== index)].sort(newestFirst);
    return { store: { ...store, records }, result: record, always: true };
  }

  function updateChange(store, id, changes, now) {
    const index = store.records.findIndex((record) => record.id === id);
    if (index < 0) return { store, result: null };
    const record = stamped(store.records[index], now);
    if (has(changes, 'name')) record.name = personName(changes.name);
    if (has(changes, 'note')) record.note = asText(changes.note).trim();
    if (has(changes, 'events')) record.events = normalizeEvents(changes.events);
    if (has(changes, 'groupId')) {
      if (!store.groups.some((group) => group.id === changes.groupId)) throw fault(FAULTS.groupGone);
      record.groupId = changes.groupId;
    }
    if (BIRTH_KEYS.some((key) => has(changes, key))) {
      const overlaid = { ...record };
      BIRTH_KEYS.forEach((key) => { if (has(changes, key)) overlaid[key] = changes[key]; });
      const problem = birthFault(overlaid);
      if (problem) throw fault(BIRTH_FAULTS[problem].text);
      Object.assign(record, birthFields(overlaid));
    }
    return { store: withRecord(store, index, record), result: record, always: true };
  }

  function removeChange(store, id) {
    const records = store.records.filter((record) => record.id !== id);
    return records.length === store.records.length ? { store, result: false } : { store: { ...store, records }, result: true };
  }

  function addGroupChange(store, name) {
    const existing = store.groups.find((group) => group.name === name);
    const group = existing || { id: newId('group'), name };
    const groups = existing ? store.groups : [...store.groups, group];
    return { store: { ...store, groups, activeGroupId: group.id }, result: group };
  }

  function renameGroupChange(store, id, name) {
    const index = store.groups.findIndex((group) => group.id === id);
    if (id === DEFAULT_GROUP_ID || index < 0) return { store, result: null };
    if (store.groups.some((group) => group.id !== id && group.name === name)) throw fault(FAULTS.groupTaken);
    const renamed = { ...store.groups[index], name };
    return { store: { ...store, groups: store.groups.map((group, i) => (i === index ? renamed : group)) }, result: renamed };
  }

  function removeGroupChange(store, id, now) {
    if (id === DEFAULT_GROUP_ID || !store.groups.some((group) => group.id === id)) return { store, result: false };
    const records = store.records.map((record) => (record.groupId === id
      ? { ...stamped(record, now), groupId: DEFAULT_GROUP_ID } : record));
    const groups = store.groups.filter((group) => group.id !== id);
    const activeGroupId = store.activeGroupId === id ? DEFAULT_GROUP_ID : store.activeGroupId;
    return { store: { ...store, activeGroupId, groups, records }, result: true };
  }

  function setActiveGroupChange(store, id) {
    if (!store.groups.some((group) => group.id === id)) return { store, result: false };
    return { store: { ...store, activeGroupId: id }, result: true };
  }

  function upsertEventChange(store, recordId, event, now) {
    const index = store.records.findIndex((record) => record.id === recordId);
    if (index < 0) return { store, result: null };
    const record = store.records[index];
    const { list, merged } = mergeEvents(record.events || [], normalizeEvents([event]));
    const unchanged = recordText({ ...record, events: list }) === recordText(record);
    if (unchanged) return { store, result: merged[0] };
    return { store: withRecord(store, index, { ...stamped(record, now), events: list }), result: merged[0] };
  }

  function removeEventChange(store, recordId, eventId, now) {
    const index = store.records.findIndex((record) => record.id === recordId);
    const record = store.records[index];
    const events = record && Array.isArray(record.events) ? record.events : [];
    const kept = events.filter((event) => event.id !== eventId);
    if (kept.length === events.length) return { store, result: false };
    return { store: withRecord(store, index, { ...stamped(record, now), events: kept }), result: true };
  }

  function presetChange(store) {
    if (store.groupDefaultsVersion >= GROUP_DEFAULTS_VERSION) return { store, result: false };
    const onlyDefault = store.groups.length === 1 && store.groups[0].id === DEFAULT_GROUP_ID;
    const groups = onlyDefault ? [...PRESET_GROUPS.map((group) => ({ ...group })), ...store.groups] : store.groups;
    return { store: { ...store, groups, groupDefaultsVersion: GROUP_DEFAULTS_VERSION }, result: onlyDefault };
  }

  // Stored events that already hold an incoming event's id or source key keep theirs; a stored
  // note is only filled in, never replaced.
  function withImportedEvents(record, incoming, now) {
    const stored = Array.isArray(record.events) ? record.events : [];
    const events = stored.slice();
    for (const event of incoming.events || []) {
      if (!events.some((old) => sameEvent(old, event))) events.push(event);
    }
    const note = asText(record.note).trim() ? '' : asText(incoming.note).trim();
    if (events.length === stored.length && !note) return record;
    const merged = stamped(record, now);
    if (note) merged.note = note;
    if (events.length !== stored.length) merged.events = events;
    return merged;
  }

  /**
   * importChange(store, incoming: checked store, now): merges groups by id or name and records by
   * signature, each incoming record against the records stored before the import only (so two of
   * one signature in a backup both arrive); members the store does not know are added when absent.
   */
  function importChange(store, incoming, now) {
    const groups = store.groups.slice();
    const groupFor = new Map();
    for (const group of incoming.groups) {
      const match = groups.find((old) => old.id === group.id) || groups.find((old) => old.name === group.name);
      if (!match) groups.push(group);
      groupFor.set(group.id, match ? match.id : group.id);
    }
    const stored = store.records.length;
    const records = store.records.slice();
    const ids = new Set(records.map((record) => record.id));
    let added = 0;
    let merged = 0;
    for (const record of incoming.records) {
      const at = records.findIndex((old, index) => index < stored && old.signature === record.signature);
      if (at >= 0) {
        records[at] = withImportedEvents(records[at], record, now);
        merged += 1;
        continue;
      }
      const id = ids.has(record.id) ? newId('record') : record.id;
      ids.add(id);
      records.push({ ...record, id, groupId: groupFor.get(record.groupId) || DEFAULT_GROUP_ID });
      added += 1;
    }
    const next = { ...store, groups, records };
    for (const key of Object.keys(incoming)) {
      if (!STORE_KEYS.includes(key) && !has(next, key)) next[key] = incoming[key];
    }
    return { store: next, result: { added, merged, total: records.length } };
  }

  /** putChange(store, record: checked record, now): the record in place of the one with its id, or appended. */
  function putChange(store, record, now) {
    const index = store.records.findIndex((old) => old.id === record.id);
    const groupId = store.groups.some((group) => group.id === record.groupId) ? record.groupId : DEFAULT_GROUP_ID;
    const put = { ...record, groupId, changedAt: Math.max(now, index >= 0 ? stampOf(store.records[index]) + 1 : now) };
    const records = index >= 0 ? store.records.map((old, i) => (i === index ? put : old)) : [...store.records, put];
    return { store: { ...store, records }, result: put };
  }

  // ---- Two windows ----------------------------------------------------------------------------

  /** withEvents(record, other): record with other's events it lacks (by id) appended. */
  function withEvents(record, other) {
    const own = listOf(record.events);
    const ids = new Set(own.map((event) => event.id));
    const missing = listOf(other.events).filter((event) => !ids.has(event.id));
    return missing.length ? { ...record, events: [...own, ...missing] } : record;
  }

  /** Inserts a record before the first one used longer ago, keeping a newest-first list so. */
  function insertByUse(records, record) {
    const at = records.findIndex((old) => old.usedAt < record.usedAt);
    records.splice(at < 0 ? records.length : at, 0, record);
  }

  /**
   * joinChange(store, lost: store a write of ours went over, base: store our writes started from):
   * puts back into the store what lost held: records and groups it alone had (not those we
   * removed since base), the newer change of a record both hold (and every event of either), and
   * top-level members we lack. Removals are never taken from lost, so nothing saved is dropped.
   */
  function joinChange(store, lost, base) {
    const records = store.records.slice();
    const index = new Map(records.map((record, i) => [record.id, i]));
    const baseRecords = new Map(base.records.map((record) => [record.id, record]));
    for (const record of lost.records) {
      const at = index.get(record.id);
      if (at === undefined) {
        const before = baseRecords.get(record.id);
        if (!before || stampOf(record) > stampOf(before)) insertByUse(records, record);
        records.forEach((item, i) => index.set(item.id, i));
        continue;
      }
      const mine = records[at];
      if (recordText(mine) === recordText(record)) continue;
      const joined = stampOf(record) > stampOf(mine) ? withEvents(record, mine) : withEvents(mine, record);
      if (recordText(joined) !== recordText(mine)) records[at] = joined;
    }
    const groupIds = new Set(store.groups.map((group) => group.id));
    const baseGroups = new Set(base.groups.map((group) => group.id));
    const groups = [...store.groups, ...lost.groups.filter((group) => !groupIds.has(group.id) && !baseGroups.has(group.id))];
    const next = { ...store, groups, records };
    for (const key of Object.keys(lost)) {
      if (!STORE_KEYS.includes(key) && !has(next, key) && !has(base, key)) next[key] = lost[key];
    }
    if (lost.groupDefaultsVersion > (store.groupDefaultsVersion || 0)) next.groupDefaultsVersion = lost.groupDefaultsVersion;
    const changed = storeText(next) !== storeText(store);
    return { store: changed ? next : store, result: changed };
  }

  // ---- Search ---------------------------------------------------------------------------------

  // Kept per record object like the record texts, so a search after a save reads only the changed record.
  const searchTextsOf = new WeakMap();

  function searchTexts(record) {
    let texts = searchTextsOf.get(record);
    if (texts === undefined) {
      texts = recordSearchTexts(record);
      searchTextsOf.set(record, texts);
    }
    return texts;
  }

  function recordSearchTexts(record) {
    const quickDigits = asText(record.date).replace(/-/g, '') + asText(record.time).replace(/:/g, '').slice(0, 4);
    const texts = [record.name, record.note, record.date, record.time, record.gender, quickDigits];
    for (const event of record.events || []) texts.push(event.text, event.year, event.source);
    return texts.map((value) => asText(value).toLocaleLowerCase());
  }

  function readFilters(filters) {
    const object = isRecord(filters) ? filters : { term: filters };
    const term = has(object, 'term') ? object.term : object.search;
    const groupId = isFilled(object.groupId) ? object.groupId : null;
    return { term: asText(term).trim().toLocaleLowerCase(), groupId };
  }

  // ---- Read-only views -------------------------------------------------------------------------

  // A frozen copy per record object, made once: the store never changes a record object in place
  // (every change makes new ones, which the search texts rely on too), so a copy stays true while
  // the store holds that object, and a view of a large book copies only the records changed since.
  const frozenCopyOf = new WeakMap();

  function deepFreeze(value) {
    if (typeof value !== 'object' || value === null) return value;
    for (const key of Object.keys(value)) deepFreeze(value[key]);
    return Object.freeze(value);
  }

  function frozenCopy(record) {
    let copy = frozenCopyOf.get(record);
    if (copy === undefined) {
      copy = deepFreeze(cloneData(record));
      frozenCopyOf.set(record, copy);
    }
    return copy;
  }

  // The records newest first, sorted once per read of the stored text.
  function newestOf(entry) {
    if (entry.newest === undefined) entry.newest = entry.store.records.slice().sort(newestFirst);
    return entry.newest;
  }

  /** matching(entry, filters): the entry's records that match, newest first (the store's own objects). */
  function matching(entry, filters) {
    const { term, groupId } = readFilters(filters);
    return newestOf(entry).filter((record) => (!groupId || record.groupId === groupId)
      && (!term || searchTexts(record).some((text) => text.includes(term))));
  }

  // ---- Instance -------------------------------------------------------------------------------

  function pageStorage() {
    try {
      return root.localStorage;
    } catch (error) {
      return null;
    }
  }

  // A cache entry: the exact stored text, the store read from it and that store as JSON text. A
  // read leaves the JSON text out (it costs about as much as the parse); a write that needs it to
  // tell a change from none makes it then.
  function entryOf(text, store, json) {
    return { text, store, json };
  }

  function jsonOf(entry) {
    if (entry.json === undefined) entry.json = storeText(entry.store);
    return entry.json;
  }

  /**
   * create(options?: {storage?, onError?(message, error), onChange?(store), initializeDefaultGroups?: boolean})
   * A store over the page's local storage (or `storage`); returns the frozen set of operations.
   * onChange gets a private copy of the store when it declares a parameter, else no argument.
   */
  function create(options) {
    const settings = isRecord(options) ? options : {};
    const storage = has(settings, 'storage') ? settings.storage : pageStorage();
    const usable = !!storage && typeof storage.getItem === 'function' && typeof storage.setItem === 'function';
    const onError = typeof settings.onError === 'function' ? settings.onError : null;
    const onChange = typeof settings.onChange === 'function' ? settings.onChange : null;
    const presets = settings.initializeDefaultGroups === true;
    const page = typeof root.addEventListener === 'function' ? root : null;
    const empty = emptyStore();
    const emptyJson = JSON.stringify(empty);
    let good = entryOf(null, empty, emptyJson);
    let last = null;
    let readError = null;
    let lastErrorKey = null;
    let unreadableTold = false;
    let owner = null;
    let destroyed = false;
    // This page's writes that no other window has written over yet: the text last written and the
    // cache entry the first of them started from.
    let pending = null;
    let salvaged = null;

    /** Answers a change that was asked for and not made: always, with its reason. */
    function tell(message, error) {
      lastErrorKey = `${message}\u0000${error && error.message}`;
      if (!onError) return;
      try {
        onError(message, error);
      } catch (callbackError) {
        // A failing callback must not undo or hide what the store did.
      }
    }

    /** Reports a fault of reading, not again while the same fault stands. */
    function report(message, error) {
      if (`${message}\u0000${error && error.message}` !== lastErrorKey) tell(message, error);
    }

    function announce(entry, withEvent) {
      if (onChange && !destroyed) {
        try {
          // Copying a large book costs more than the write itself: a callback that takes no argument
          // (the board's redraw) is not handed the copy it would never read.
          if (onChange.length === 0) onChange();
          else onChange(cloneData(entry.store));
        } catch (callbackError) {
          // As in tell.
        }
      }
      if (!withEvent || !page || typeof root.Event !== 'function') return;
      try {
        page.dispatchEvent(new root.Event('chart-records-changed'));
      } catch (eventError) {
        // Listeners are the page's; the write has already succeeded.
      }
    }

    // The depth bound makes every store that reads one that can be written back as JSON text.
    function parse(text) {
      if (text === null) return entryOf(null, empty, emptyJson);
      return entryOf(text, readStore(parseJson(text)));
    }

    // The browser hands out one string object for a value until it changes, so keeping the text it
    // holds (rather than ours, equal but another object) makes the next read's comparison immediate.
    function storedAs(json) {
      const stored = storage.getItem(STORAGE_KEY);
      return typeof stored === 'string' && stored.length === json.length ? stored : json;
    }

    /** The current stored store as a cache entry, or null when it cannot be read (reported unless quiet). */
    function read(quiet) {
      let text;
      try {
        if (!usable) throw fault(FAULTS.noStorage);
        text = storage.getItem(STORAGE_KEY);
        if (last && last.text === text && last.error) throw last.error;
        if (last && last.text === text) return readOk(last);
        if (good.text === text) return readOk(good);
        return readOk(parse(text));
      } catch (error) {
        readError = error;
        if (text !== undefined) last = { text, error };
        // Told once until the value reads again, whatever else is reported meanwhile.
        if (!quiet && !unreadableTold) report(MESSAGES.unreadable, error);
        unreadableTold = true;
        return null;
      }
    }

    function readOk(entry) {
      last = entry;
      good = entry;
      readError = null;
      lastErrorKey = null;
      unreadableTold = false;
      return entry;
    }

    function currentOwner() {
      const value = storage.getItem(OWNER_KEY);
      return isAbsent(value) ? GUEST_OWNER : String(value);
    }

    /** The account guard's refusal as {message, error}, or null when writes may go ahead. */
    function guardRefusal() {
      let current;
      try {
        if (!usable) throw fault(FAULTS.noStorage);
        if (storage.getItem(TRANSITION_KEY) !== null) {
          return { message: MESSAGES.switching, error: fault(MESSAGES.switching, 'account') };
        }
        current = currentOwner();
      } catch (error) {
        return { message: MESSAGES.locked, error: Object.assign(error, { kind: 'account' }) };
      }
      if (owner === null) owner = current;
      if (current !== owner) return { message: MESSAGES.ownerChanged, error: fault(MESSAGES.ownerChanged, 'account') };
      return null;
    }

    function rememberOwner() {
      try {
        owner = usable ? currentOwner() : null;
      } catch (error) {
        owner = null;
      }
    }

    /** Runs one change under the write protocol; returns a copy of its result, or null (told why). */
    function write(change) {
      const refusal = guardRefusal();
      if (refusal) {
        tell(refusal.message, refusal.error);
        return null;
      }
      const entry = read(true);
      if (!entry) {
        tell(usable ? MESSAGES.refused : MESSAGES.notSaved, readError);
        return null;
      }
      return commit(entry, change);
    }

    /** Applies change to the entry's store and writes the result unless nothing changed. */
    function commit(entry, change) {
      let next;
      try {
        const { store, result, always } = change(entry.store, Date.now());
        const untouched = store === entry.store && !always;
        const json = untouched ? null : storeText(store);
        const copy = cloneData(result === undefined ? null : result);
        if (untouched || (!always && json === jsonOf(entry))) return copy;
        storage.setItem(STORAGE_KEY, json);
        next = { entry: entryOf(storedAs(json), store, json), result: copy };
      } catch (error) {
        tell(MESSAGES.notSaved, error);
        read();
        return null;
      }
      pending = { text: next.entry.text, base: pending ? pending.base : entry };
      readOk(next.entry);
      announce(next.entry, true);
      return next.result;
    }

    // Another window's write reaches this page's copy of local storage a few milliseconds after the
    // browser stored it, so a write of ours can go over one we never saw. Chromium hands each page
    // every other window's write as a storage event, in the order the browser stored them, with
    // the value it replaced as oldValue (measured: two pages writing 0–4 ms apart, every lost
    // write showed up so, and nothing else). So while a write of ours is pending, an event that
    // replaced anything but our last text is a write the browser stored before ours: ours went
    // over it, and what it held is put back. An event that replaced our last text is a write made
    // after ours; its window does the same for anything of ours it went over.
    // Two windows that put the same two writes back into their books write the very same text.
    // Once the other window's copy of our last text has come (stored before ours: a copy stored
    // after would have replaced ours), an event that replaces that text may have replaced their
    // copy, ours going over it afterwards: what it held is put back, which settles our writes.
    function recover(event) {
      if (!pending) return false;
      if (event.newValue === pending.text && event.oldValue !== pending.text) {
        pending.twin = true;
        return false;
      }
      if (event.oldValue === pending.text && !pending.twin) {
        pending = null;
        return false;
      }
      const joined = joinLost(event.newValue);
      if (pending && event.oldValue === pending.text) pending = null;
      return joined;
    }

    function joinLost(text) {
      if (text === null || text === pending.base.text) return false;
      let lost;
      try {
        lost = readStore(parseJson(text));
      } catch (error) {
        return false;
      }
      const entry = guardRefusal() ? null : read(true);
      return !!entry && commit(entry, (store) => joinChange(store, lost, pending.base.store)) === true;
    }

    // Public operations catch everything: the page keeps working whatever storage holds.
    function safely(operation, fallback) {
      try {
        return operation();
      } catch (error) {
        tell(MESSAGES.notSaved, error);
        return fallback;
      }
    }

    /** Refuses (told) a value that would nest past the bound at that level of the store. */
    function refusedAsDeep(value, level, message = MESSAGES.tooDeep) {
      if (!deeperThan(value, MAX_DEPTH - level + 1)) return false;
      tell(message, fault(FAULTS.tooDeep, 'depth'));
      return true;
    }

    function offerPresets() {
      const entry = read();
      if (!entry || entry.store.groupDefaultsVersion >= GROUP_DEFAULTS_VERSION || guardRefusal()) return;
      write(presetChange);
    }

    /** load(id?: string): the whole store, the record with that id, or null. */
    function load(id) {
      return safely(() => {
        const entry = read();
        if (!entry) return null;
        if (isAbsent(id)) return cloneData(entry.store);
        const record = entry.store.records.find((item) => item.id === id);
        return record ? cloneData(record) : null;
      }, null);
    }

    /** query(filters?: string | {term?, search?, groupId?}): matching records, newest first. */
    function query(filters) {
      return safely(() => cloneData(matching(read() || good, filters)), []);
    }

    /**
     * browse(filters?: as query): {groups, activeGroupId, records} — the groups and the matching
     * records, newest first, read from storage as every call is; the records are frozen and may be
     * the same objects as in an earlier answer, for a view that only draws them.
     */
    function browse(filters) {
      return safely(() => {
        const entry = read() || good;
        const { groups, activeGroupId } = entry.store;
        return { groups: cloneData(groups), activeGroupId, records: matching(entry, filters).map(frozenCopy) };
      }, { groups: [], activeGroupId: DEFAULT_GROUP_ID, records: [] });
    }

    /** getStore(): the whole store; the last good copy when storage cannot be read. */
    function getStore() {
      return safely(() => cloneData((read() || good).store), null);
    }

    /** save(input: birth input, view?: board view record): the saved record, or null. */
    function save(input, view) {
      return safely(() => {
        if (!isRecord(input) || !isFilled(input.date) || !isFilled(input.time) || !isFilled(input.gender)) {
          tell(MESSAGES.incomplete, fault(FAULTS.required));
          return null;
        }
        const problem = birthFault(input);
        if (problem) {
          tell(`${BIRTH_FAULTS[problem].text}，无法保存记录。`, fault(BIRTH_FAULTS[problem].detail));
          return null;
        }
        const given = !isAbsent(view);
        if (given && (!isRecord(view) || !(isAbsent(view.v) || view.v === 1))) {
          tell(MESSAGES.view, fault(FAULTS.view));
          return null;
        }
        if (refusedAsDeep(input, RECORD_LEVEL) || (given && refusedAsDeep(view, VIEW_LEVEL))) return null;
        const storedView = given ? { ...copyOf(view), v: 1 } : null;
        const birth = copyOf(input);
        return write((store, now) => saveChange(store, birth, storedView, now));
      }, null);
    }

    /** update(id: string, changes: object): the changed record, or null. */
    function update(id, changes) {
      return safely(() => {
        if (refusedAsDeep(changes, RECORD_LEVEL)) return null;
        const checked = isRecord(changes) ? copyOf(changes) : {};
        return write((store, now) => updateChange(store, id, checked, now));
      }, null);
    }

    /** remove(id: string): true when removed, false when there was none, null on failure. */
    function remove(id) {
      return safely(() => write((store) => removeChange(store, id)), null);
    }

    /** addGroup(name: string): the new or same-named group (now active), or null. */
    function addGroup(name) {
      return safely(() => {
        const trimmed = asText(name).trim();
        return trimmed ? write((store) => addGroupChange(store, trimmed)) : null;
      }, null);
    }

    /** renameGroup(id: string, name: string): the renamed group, or null. */
    function renameGroup(id, name) {
      return safely(() => {
        const trimmed = asText(name).trim();
        if (!trimmed || trimmed.length > GROUP_NAME_MAX) {
          tell(MESSAGES.groupName, fault(FAULTS.groupName));
          return null;
        }
        return write((store) => renameGroupChange(store, id, trimmed));
      }, null);
    }

    /** removeGroup(id: string): true when removed (its records move to the default group), false, or null. */
    function removeGroup(id) {
      return safely(() => (id === DEFAULT_GROUP_ID ? false : write((store, now) => removeGroupChange(store, id, now))), null);
    }

    /** setActiveGroup(id: string): true when the group exists, false when not, null on failure. */
    function setActiveGroup(id) {
      return safely(() => write((store) => setActiveGroupChange(store, id)), null);
    }

    /** upsertEvent(recordId: string, event: object): the stored event, or null. */
    function upsertEvent(recordId, event) {
      return safely(() => {
        if (refusedAsDeep(event, EVENT_LEVEL)) return null;
        const incoming = copyOf(event);
        return write((store, now) => upsertEventChange(store, recordId, incoming, now));
      }, null);
    }

    /** removeEvent(recordId: string, eventId: string): true when removed, false when there was none, null on failure. */
    function removeEvent(recordId, eventId) {
      return safely(() => write((store, now) => removeEventChange(store, recordId, eventId, now)), null);
    }

    /** importStore(value: parsed backup): {added, merged, total}, or null; merges and never replaces. */
    function importStore(value) {
      return safely(() => {
        if (refusedAsDeep(value, 1, MESSAGES.deepImport)) return null;
        let incoming;
        try {
          incoming = readStore(copyOf(value));
        } catch (error) {
          tell(MESSAGES.badImport, error);
          return null;
        }
        return write((store, now) => importChange(store, incoming, now));
      }, null);
    }

    /** putRecord(record): the record through the store's own check, replacing the one of its id or appended; or null. */
    function putRecord(record) {
      return safely(() => {
        if (refusedAsDeep(record, RECORD_LEVEL)) return null;
        // A record the store would not read is refused by safely, with the fault as its reason.
        const copy = copyOf(record);
        const checked = checkRecord(copy);
        return write((store, now) => putChange(store, { ...checked, groupId: copy.groupId }, now));
      }, null);
    }

    /** rawText(): the stored text exactly as it stands; null when there is none. */
    function rawText() {
      return safely(() => (usable ? storage.getItem(STORAGE_KEY) : null), null);
    }

    function salvage(text) {
      if (!salvaged || salvaged.text !== text) {
        let value = null;
        let parsed = true;
        try {
          value = JSON.parse(text);
        } catch (error) {
          parsed = false;
        }
        salvaged = { text, parsed, ...salvageStore(value) };
      }
      return salvaged;
    }

    /**
     * repairPlan(): null while the book reads; else {text, reason, parsed, kept, setAside}: the
     * stored text, why it does not read, whether it is JSON at all, and how many records a repair
     * keeps and sets aside.
     */
    function repairPlan() {
      return safely(() => {
        if (!usable || read()) return null;
        const text = storage.getItem(STORAGE_KEY);
        if (typeof text !== 'string') return null;
        const { parsed, kept, setAside } = salvage(text);
        return { text, reason: readError ? readError.message : '', parsed, kept, setAside };
      }, null);
    }

    /**
     * repair(text: string): when the stored text is still exactly text (and does not read), writes
     * in its place the part that reads; {kept, setAside}, or null (told why). The caller keeps text.
     */
    function repair(text) {
      return safely(() => {
        const refusal = guardRefusal();
        if (refusal) {
          tell(refusal.message, refusal.error);
          return null;
        }
        if (!usable || storage.getItem(STORAGE_KEY) !== text || read(true)) {
          tell(MESSAGES.repairMoved, fault(MESSAGES.repairMoved));
          return null;
        }
        const { store, kept, setAside } = salvage(text);
        return commit(entryOf(text, store, null), () => ({ store, result: { kept, setAside }, always: true }));
      }, null);
    }

    function onStorage(event) {
      if (destroyed || !event || (event.key !== STORAGE_KEY && event.key !== null)) return;
      if (event.key === STORAGE_KEY && recover(event)) return;
      const entry = read();
      if (entry) announce(entry, false);
    }

    function onOwnerChanged() {
      if (destroyed) return;
      rememberOwner();
      if (presets) offerPresets();
      const entry = read();
      if (entry) announce(entry, false);
    }

    /** destroy(): stops listening to window events and calling onChange; storage is left alone. */
    function destroy() {
      destroyed = true;
      if (!page) return;
      page.removeEventListener('storage', onStorage);
      page.removeEventListener('case-owner-changed', onOwnerChanged);
    }

    rememberOwner();
    if (page) {
      page.addEventListener('storage', onStorage);
      page.addEventListener('case-owner-changed', onOwnerChanged);
    }
    read();
    if (presets) offerPresets();

    return Object.freeze({
      load, query, list: query, browse, save, update, remove, addGroup, renameGroup, removeGroup, setActiveGroup,
      upsertEvent, removeEvent, importStore, putRecord, getStore, snapshot: getStore, rawText, repairPlan, repair, destroy,
    });
  }

  const BACKUP = Object.freeze({ limitBytes: BACKUP_LIMIT_BYTES, tooLarge: MESSAGES.backupTooLarge });
  const api = Object.freeze({ STORAGE_KEY, DEFAULT_GROUP_ID, BACKUP, create, normalizeEvents, checkRecord });
  root.ChartRecords = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(globalThis);
