/*
 * Record store: the user's book of chart records (命例簿) kept as one local-storage value:
 * groups, one record per person (birth data, name, note, group, saved board view) and each
 * record's period events. Storage is the only authority: every operation reads the stored text
 * again (a parse is reused only for exactly the same text) and every write applies its change
 * to what it has just read, so a change saved by another window is never overwritten. A stored
 * value that cannot be read is never written over, and nothing a user saved is ever dropped.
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
  const isIn = (value, [min, max]) => Number.isInteger(value) && value >= min && value <= max;
  const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key) && object[key] !== undefined;
  // Values from callers are copied through JSON text, which also drops what JSON cannot carry.
  const copyOf = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const signatureOf = (birth) => [birth.date, birth.time, birth.gender].join('|');
  const personName = (value) => asText(value).trim() || ANONYMOUS;
  const newestFirst = (a, b) => b.usedAt - a.usedAt;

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

  function fault(text) {
    return new Error(text);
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
    recordIds.add(record.id);
    const read = {
      ...record, signature: signatureOf(record), ...storedBirthFields(record),
      groupId: groupIds.has(record.groupId) ? record.groupId : DEFAULT_GROUP_ID,
      usedAt: Number.isFinite(record.usedAt) ? record.usedAt : 0,
    };
    if (!isAbsent(record.events)) read.events = storedEvents(record.id, record.events);
    return read;
  }

  /** readStore(value): the checked and repaired store record of a parsed value; throws on a structural fault. */
  function readStore(value) {
    if (!isRecord(value) || !Array.isArray(value.groups) || !Array.isArray(value.records)) throw fault(FAULTS.storeShape);
    const groupIds = new Set();
    const groups = value.groups.map((group) => {
      if (!isRecord(group) || !isFilled(group.id) || typeof group.name !== 'string' || groupIds.has(group.id)) {
        throw fault(FAULTS.groupShape);
      }
      groupIds.add(group.id);
      return group;
    });
    if (!groupIds.has(DEFAULT_GROUP_ID)) {
      groups.unshift({ id: DEFAULT_GROUP_ID, name: DEFAULT_GROUP_NAME });
      groupIds.add(DEFAULT_GROUP_ID);
    }
    const recordIds = new Set();
    const records = value.records.map((record) => readRecord(record, recordIds, groupIds));
    const activeGroupId = groupIds.has(value.activeGroupId) ? value.activeGroupId : DEFAULT_GROUP_ID;
    return { ...value, activeGroupId, groups, records };
  }

  // ---- Changes: pure functions (store) → {store, result, always?} ------------------------------
  // They never change the store they are given: the cached copy is shared, so every changed
  // level is a new object and everything else is passed on as it is.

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
    const record = { ...base, ...birthFields(input), usedAt: now };
    if (view) record.viewState = view;
    if (!isAbsent(input.events)) record.events = mergeEvents(base.events || [], normalizeEvents(input.events)).list;
    // Saved record first, so it leads even among records saved in the same millisecond.
    const records = [record, ...store.records.filter((old, i) => i !== index)].sort(newestFirst);
    return { store: { ...store, records }, result: record, always: true };
  }

  function updateChange(store, id, changes) {
    const index = store.records.findIndex((record) => record.id === id);
    if (index < 0) return { store, result: null };
    const record = { ...store.records[index] };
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

  function removeGroupChange(store, id) {
    if (id === DEFAULT_GROUP_ID || !store.groups.some((group) => group.id === id)) return { store, result: false };
    const records = store.records.map((record) => (record.groupId === id ? { ...record, groupId: DEFAULT_GROUP_ID } : record));
    const groups = store.groups.filter((group) => group.id !== id);
    const activeGroupId = store.activeGroupId === id ? DEFAULT_GROUP_ID : store.activeGroupId;
    return { store: { ...store, activeGroupId, groups, records }, result: true };
  }

  function setActiveGroupChange(store, id) {
    if (!store.groups.some((group) => group.id === id)) return { store, result: false };
    return { store: { ...store, activeGroupId: id }, result: true };
  }

  function upsertEventChange(store, recordId, event) {
    const index = store.records.findIndex((record) => record.id === recordId);
    if (index < 0) return { store, result: null };
    const record = store.records[index];
    const { list, merged } = mergeEvents(record.events || [], normalizeEvents([event]));
    return { store: withRecord(store, index, { ...record, events: list }), result: merged[0] };
  }

  function removeEventChange(store, recordId, eventId) {
    const index = store.records.findIndex((record) => record.id === recordId);
    const record = store.records[index];
    const events = record && Array.isArray(record.events) ? record.events : [];
    const kept = events.filter((event) => event.id !== eventId);
    if (kept.length === events.length) return { store, result: false };
    return { store: withRecord(store, index, { ...record, events: kept }), result: true };
  }

  function presetChange(store) {
    if (store.groupDefaultsVersion >= GROUP_DEFAULTS_VERSION) return { store, result: false };
    const onlyDefault = store.groups.length === 1 && store.groups[0].id === DEFAULT_GROUP_ID;
    const groups = onlyDefault ? [...PRESET_GROUPS.map((group) => ({ ...group })), ...store.groups] : store.groups;
    return { store: { ...store, groups, groupDefaultsVersion: GROUP_DEFAULTS_VERSION }, result: onlyDefault };
  }

  // Stored events that already hold an incoming event's id or source key keep theirs; a stored
  // note is only filled in, never replaced.
  function withImportedEvents(record, incoming) {
    const stored = Array.isArray(record.events) ? record.events : [];
    const events = stored.slice();
    for (const event of incoming.events || []) {
      if (!events.some((old) => sameEvent(old, event))) events.push(event);
    }
    const note = asText(record.note).trim() ? '' : asText(incoming.note).trim();
    if (events.length === stored.length && !note) return record;
    const merged = { ...record };
    if (note) merged.note = note;
    if (events.length !== stored.length) merged.events = events;
    return merged;
  }

  /** importChange(store, incoming: checked store): merges groups by id or name and records by signature. */
  function importChange(store, incoming) {
    const groups = store.groups.slice();
    const groupFor = new Map();
    for (const group of incoming.groups) {
      const match = groups.find((old) => old.id === group.id) || groups.find((old) => old.name === group.name);
      if (!match) groups.push(group);
      groupFor.set(group.id, match ? match.id : group.id);
    }
    const records = store.records.slice();
    const ids = new Set(records.map((record) => record.id));
    let added = 0;
    for (const record of incoming.records) {
      const at = records.findIndex((old) => old.signature === record.signature);
      if (at >= 0) {
        records[at] = withImportedEvents(records[at], record);
        continue;
      }
      const id = ids.has(record.id) ? newId('record') : record.id;
      ids.add(id);
      records.push({ ...record, id, groupId: groupFor.get(record.groupId) || DEFAULT_GROUP_ID });
      added += 1;
    }
    return { store: { ...store, groups, records }, result: { added, total: records.length } };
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

  // ---- Instance -------------------------------------------------------------------------------

  function pageStorage() {
    try {
      return root.localStorage;
    } catch (error) {
      return null;
    }
  }

  // A cache entry: the exact stored text, the store read from it and that store as JSON text.
  function entryOf(text, store, json) {
    return { text, store, json };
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
    let lastErrorKey = null;
    let unreadableTold = false;
    let owner = null;
    let destroyed = false;

    function report(message, error) {
      const key = `${message}\u0000${error && error.message}`;
      if (key === lastErrorKey) return;
      lastErrorKey = key;
      if (!onError) return;
      try {
        onError(message, error);
      } catch (callbackError) {
        // A failing callback must not undo or hide what the store did.
      }
    }

    function announce(entry, withEvent) {
      if (onChange && !destroyed) {
        try {
          // Copying a large book costs more than the write itself: a callback that takes no argument
          // (the board's redraw) is not handed the copy it would never read.
          if (onChange.length === 0) onChange();
          else onChange(cloneData(entry.store));
        } catch (callbackError) {
          // As in report.
        }
      }
      if (!withEvent || !page || typeof root.Event !== 'function') return;
      try {
        page.dispatchEvent(new root.Event('chart-records-changed'));
      } catch (eventError) {
        // Listeners are the page's; the write has already succeeded.
      }
    }

    function parse(text) {
      if (text === null) return entryOf(null, empty, emptyJson);
      const store = readStore(JSON.parse(text));
      // A store that cannot be written back as JSON text counts as unreadable, so it is never written over.
      return entryOf(text, store, storeText(store));
    }

    // The browser hands out one string object for a value until it changes, so keeping the text it
    // holds (rather than ours, equal but another object) makes the next read's comparison immediate.
    function storedAs(json) {
      const stored = storage.getItem(STORAGE_KEY);
      return typeof stored === 'string' && stored.length === json.length ? stored : json;
    }

    /** The current stored store as a cache entry, or null (reported) when it cannot be read. */
    function read() {
      let text;
      try {
        if (!usable) throw fault(FAULTS.noStorage);
        text = storage.getItem(STORAGE_KEY);
        if (last && last.text === text && last.error) throw last.error;
        if (last && last.text === text) return readOk(last);
        if (good.text === text) return readOk(good);
        return readOk(parse(text));
      } catch (error) {
        if (text !== undefined) last = { text, error };
        // Told once until the value reads again, whatever else is reported meanwhile.
        if (!unreadableTold) report(MESSAGES.unreadable, error);
        unreadableTold = true;
        return null;
      }
    }

    function readOk(entry) {
      last = entry;
      good = entry;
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
        if (storage.getItem(TRANSITION_KEY) !== null) return { message: MESSAGES.switching, error: fault(MESSAGES.switching) };
        current = currentOwner();
      } catch (error) {
        return { message: MESSAGES.locked, error };
      }
      if (owner === null) owner = current;
      if (current !== owner) return { message: MESSAGES.ownerChanged, error: fault(MESSAGES.ownerChanged) };
      return null;
    }

    function rememberOwner() {
      try {
        owner = usable ? currentOwner() : null;
      } catch (error) {
        owner = null;
      }
    }

    /** Runs one change under the write protocol; returns a copy of its result, or null. */
    function write(change) {
      const refusal = guardRefusal();
      if (refusal) {
        report(refusal.message, refusal.error);
        return null;
      }
      const entry = read();
      if (!entry) return null;
      let next;
      try {
        const { store, result, always } = change(entry.store);
        const json = store === entry.store && !always ? entry.json : storeText(store);
        const copy = cloneData(result === undefined ? null : result);
        if (!always && json === entry.json) return copy;
        storage.setItem(STORAGE_KEY, json);
        next = { entry: entryOf(storedAs(json), store, json), result: copy };
      } catch (error) {
        report(MESSAGES.notSaved, error);
        read();
        return null;
      }
      readOk(next.entry);
      announce(next.entry, true);
      return next.result;
    }

    // Public operations catch everything: the page keeps working whatever storage holds.
    function safely(operation, fallback) {
      try {
        return operation();
      } catch (error) {
        report(MESSAGES.notSaved, error);
        return fallback;
      }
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
      return safely(() => {
        const entry = read() || good;
        const { term, groupId } = readFilters(filters);
        const found = entry.store.records.filter((record) => (!groupId || record.groupId === groupId)
          && (!term || searchTexts(record).some((text) => text.includes(term))));
        return cloneData(found.sort(newestFirst));
      }, []);
    }

    /** getStore(): the whole store; the last good copy when storage cannot be read. */
    function getStore() {
      return safely(() => cloneData((read() || good).store), null);
    }

    /** save(input: birth input, view?: board view record): the saved record, or null. */
    function save(input, view) {
      return safely(() => {
        if (!isRecord(input) || !isFilled(input.date) || !isFilled(input.time) || !isFilled(input.gender)) {
          report(MESSAGES.incomplete, fault(FAULTS.required));
          return null;
        }
        const problem = birthFault(input);
        if (problem) {
          report(`${BIRTH_FAULTS[problem].text}，无法保存记录。`, fault(BIRTH_FAULTS[problem].detail));
          return null;
        }
        const given = !isAbsent(view);
        if (given && (!isRecord(view) || !(isAbsent(view.v) || view.v === 1))) {
          report(MESSAGES.view, fault(FAULTS.view));
          return null;
        }
        const storedView = given ? { ...copyOf(view), v: 1 } : null;
        const birth = copyOf(input);
        return write((store) => saveChange(store, birth, storedView, Date.now()));
      }, null);
    }

    /** update(id: string, changes: object): the changed record, or null. */
    function update(id, changes) {
      return safely(() => {
        const checked = isRecord(changes) ? copyOf(changes) : {};
        return write((store) => updateChange(store, id, checked));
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
          report(MESSAGES.groupName, fault(FAULTS.groupName));
          return null;
        }
        return write((store) => renameGroupChange(store, id, trimmed));
      }, null);
    }

    /** removeGroup(id: string): true when removed (its records move to the default group), false, or null. */
    function removeGroup(id) {
      return safely(() => (id === DEFAULT_GROUP_ID ? false : write((store) => removeGroupChange(store, id))), null);
    }

    /** setActiveGroup(id: string): true when the group exists, false when not, null on failure. */
    function setActiveGroup(id) {
      return safely(() => write((store) => setActiveGroupChange(store, id)), null);
    }

    /** upsertEvent(recordId: string, event: object): the stored event, or null. */
    function upsertEvent(recordId, event) {
      return safely(() => {
        const incoming = copyOf(event);
        return write((store) => upsertEventChange(store, recordId, incoming));
      }, null);
    }

    /** removeEvent(recordId: string, eventId: string): true when removed, false when there was none, null on failure. */
    function removeEvent(recordId, eventId) {
      return safely(() => write((store) => removeEventChange(store, recordId, eventId)), null);
    }

    /** importStore(value: parsed backup): {added, total}, or null; merges and never replaces. */
    function importStore(value) {
      return safely(() => {
        let incoming;
        try {
          incoming = readStore(copyOf(value));
        } catch (error) {
          report(MESSAGES.badImport, error);
          return null;
        }
        return write((store) => importChange(store, incoming));
      }, null);
    }

    function onStorage(event) {
      if (destroyed || !event || (event.key !== STORAGE_KEY && event.key !== null)) return;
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
      load, query, list: query, save, update, remove, addGroup, renameGroup, removeGroup, setActiveGroup,
      upsertEvent, removeEvent, importStore, getStore, snapshot: getStore, destroy,
    });
  }

  const api = Object.freeze({ STORAGE_KEY, DEFAULT_GROUP_ID, create, normalizeEvents });
  root.ChartRecords = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(globalThis);
