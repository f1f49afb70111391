'use strict';
// Generated and mutated snapshots, extra views and link fragments (fixed seed): normalisation
// throws only the share form's four messages, and for the right cause; whatever it accepts obeys
// every field rule, survives JSON and normalises to itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

// Sharing and the scripts before it that it reads: the engine and the calendar (quick digits).
const SCRIPTS = ['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-share.js'];

const { ChartSharing } = loadScripts(SCRIPTS,
  { libraries: false, globals: { URLSearchParams } });
const M = ChartSharing.MESSAGES;
const plain = (value) => JSON.parse(JSON.stringify(value));

const SEED = 0x5eed16;
const SNAPSHOT_CASES = 6000;
const VIEW_CASES = 3000;
const FRAGMENT_CASES = 3000;

const TYPES = ['禄', '权', '科', '忌'];
const SHORT_ROLES = ['命', '兄', '夫', '子', '财', '疾', '迁', '友', '奴', '官', '田', '福', '父'];
const ROLES = [...SHORT_ROLES, '命宫', '兄弟', '夫妻', '子女', '财帛', '疾厄', '迁移', '交友', '奴仆', '官禄', '田宅', '福德', '父母'];
const GROUPS = ['hetu_1_6', 'hetu_2_7', 'hetu_3_8', 'hetu_4_9', 'hetu_5_10', 'luoshu_9_1', 'luoshu_2_4', 'luoshu_3_7',
  'luoshu_6_8', 'luoshu_5_10'];
const SETTING_KEYS = ['yearRule', 'monthRule', 'leapRule', 'ziRule', 'mingRule', 'qiyunRule', 'growthRule', 'xiaoRule',
  'xiaoScope', 'commanderBook', 'shenshaLayout'];
const SNAPSHOT_MESSAGES = [M.snapshotBirth, M.snapshotGender, M.snapshotDecade, M.snapshotYear];

// ---- Random values ----------------------------------------------------------------------------

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const rand = mulberry32(SEED);
const int = (low, high) => low + Math.floor(rand() * (high - low + 1));
const pick = (list) => list[Math.floor(rand() * list.length)];
const chance = (p) => rand() < p;
const pad = (value, width = 2) => String(value).padStart(width, '0');

const ODD_STRINGS = ['', ' ', '  \t', '\u0000', '\u001f控制\u007f', '<script>alert(1)</script>', '"\'&<>', '𠀀𠀁', '\ud800',
  '大', '大运', '大命宫', '命 ', ' 命', '__proto__', 'constructor', 'null', 'true', '1', '-1', '2024-6-leap-first',
  '2024-06-normal', '0000-1-normal', '9999-12-leap-second', 'a'.repeat(25), 'abc_123', 'UPPER', '一'.repeat(150)];

function randomString() {
  const kind = int(0, 5);
  if (kind === 0) return pick(ODD_STRINGS);
  if (kind === 1) return pick([...TYPES, ...ROLES, ...GROUPS, '男', '女', 'bazi', 'stem', 'branch', 'solar', 'lunar', 'standard']);
  if (kind === 2) return `大${pick([...SHORT_ROLES, '运', '限', 'x'])}`;
  if (kind === 3) return randomDigits();
  const length = int(0, kind === 4 ? 12 : 260);
  let text = '';
  for (let i = 0; i < length; i += 1) {
    text += String.fromCodePoint(pick([int(0, 0x7f), int(0x4e00, 0x9fff), int(0x20000, 0x2000f), 0x20, 0x3000, 0x200b]));
  }
  return text;
}

function randomDigits() {
  if (chance(0.5)) {
    const year = int(1900, 2100);
    const month = int(1, 12);
    const days = new Date(Date.UTC(year, month, 0)).getUTCDate();
    return `${year}${pad(month)}${pad(int(1, days))}${pad(int(0, 23))}${pad(int(0, 59))}`;
  }
  return pick([
    () => `${int(1890, 2110)}${pad(int(0, 13))}${pad(int(0, 32))}${pad(int(0, 25))}${pad(int(0, 61))}`,
    () => `${int(1900, 2100)}0229${pad(int(0, 23))}${pad(int(0, 59))}`,
    () => String(int(0, 99999999)),
    () => `${int(1900, 2100)}-${pad(int(1, 12))}-${pad(int(1, 28))} 08:30`,
    () => `${randomDigits()}0`,
  ])();
}

function randomNumber() {
  return pick([() => int(-3, 13), () => int(-20, 12000), () => rand() * 20 - 5, () => pick([NaN, Infinity, -Infinity, -0, 1e21,
    Number.MAX_SAFE_INTEGER + 2, 73, 136, 136.0001, 72.9999, 1899, 2100, 2210, 2211, 9999, 10000])])();
}

function randomValue(depth = 0) {
  const kind = int(0, depth > 2 ? 5 : 8);
  if (kind === 0) return undefined;
  if (kind === 1) return null;
  if (kind === 2) return chance(0.5);
  if (kind === 3 || kind === 4) return randomNumber();
  if (kind === 5) return randomString();
  if (kind === 6) return Array.from({ length: int(0, 6) }, () => randomValue(depth + 1));
  const value = {};
  for (let i = int(0, 5); i > 0; i -= 1) value[pick([randomString(), 'v', 'V', 'mode', 'slot', 'kind', 'index'])] = randomValue(depth + 1);
  return value;
}

const typeList = () => Array.from({ length: int(0, 6) }, () => (chance(0.8) ? pick(TYPES) : randomValue(2)));

function validSnapshot() {
  return {
    V: 1, QuickDigits: randomDigits(), Gender: pick(['男', '女']), Name: randomString(), Note: randomString(),
    DecadeIndex: chance(0.3) ? null : int(-1, 9), LunarYear: chance(0.3) ? null : int(1900, 2110),
    Sihua: { Birth: typeList(), Self: typeList(), Flying: typeList(), Lines: chance(0.5) },
    Taiji: { Active: chance(0.5), Entity: int(0, 11), Role: chance(0.5) ? pick(ROLES) : `大${pick(SHORT_ROLES)}` },
    HeLuo: Array.from({ length: int(0, 4) }, () => pick(GROUPS)),
    Display: { AllStars: chance(0.5), CenterMeta: chance(0.5), StarIcons: chance(0.5), StarGenderColor: chance(0.5) },
  };
}

const LOCATION_FIELDS = ['code', 'provinceCode', 'cityCode', 'province', 'city', 'district', 'longitude', 'longitudeOverride'];

function validView() {
  const palaceView = chance(0.3);
  return {
    source: chance(0.5) ? null : int(0, 11), selected: chance(0.5) ? [] : [int(0, 11)],
    monthId: chance(0.5) ? null : `${int(1900, 2100)}-${int(1, 12)}-${pick(['normal', 'leap-first', 'leap-second'])}`,
    periodMutagens: chance(0.5), decadeTypes: typeList(), yearTypes: typeList(), combineTypes: typeList(),
    baziView: {
      v: 1, mode: 'bazi', detailed: chance(0.7), palaceView, decade: int(-1, 9), year: int(1899, 2210),
      settings: Object.fromEntries(SETTING_KEYS.filter(() => chance(0.4)).map((key) => [key, pick(['lichun', 'late_zi', 'a1_b2'])])),
      taiji: pick([{ slot: int(0, 5), kind: 'stem' }, { index: int(0, 3), kind: pick(['stem', 'branch']) }]),
      smart: { slot: palaceView ? int(2, 8) : int(0, 5), kind: pick(['stem', 'branch']) },
    },
    solar: {
      v: 1, basis: pick(['standard', 'solar']), standardDigits: randomDigits(), boundaryMinutes: 10,
      calendar: pick(['solar', 'lunar']), lunarBirth: { year: int(1899, 2100), month: int(1, 12), day: int(1, 30), isLeap: chance(0.2) },
      daylightSaving: chance(0.3),
      location: { code: String(int(10, 999999)), provinceCode: '11', cityCode: '1101', province: randomString(), city: '北京市',
        district: randomString(), longitude: 73 + rand() * 63, longitudeOverride: chance(0.3) },
    },
  };
}

/** mutate(value): the value with one to four random paths replaced or deleted. */
function mutate(value) {
  if (chance(0.05)) return randomValue();
  const copy = JSON.parse(JSON.stringify(value));
  for (let n = int(1, 4); n > 0; n -= 1) {
    let target = copy;
    for (let depth = 0; depth < 3; depth += 1) {
      const keys = Object.keys(target).filter((key) => target[key] !== null && typeof target[key] === 'object');
      if (!keys.length || chance(0.45)) break;
      target = target[pick(keys)];
    }
    const keys = Object.keys(target);
    // Arrays take only elements, as in parsed JSON.
    const fresh = Array.isArray(target) ? String(int(0, target.length)) : randomString();
    const key = keys.length && chance(0.85) ? pick(keys) : fresh;
    // Own properties, as parsed JSON has them (a key "__proto__" included).
    const next = chance(0.3) && typeof target[key] === 'number' ? randomNumber() : randomValue(1);
    if (chance(0.2)) delete target[key];
    else Object.defineProperty(target, key, { value: next, enumerable: true, writable: true, configurable: true });
  }
  return copy;
}

// ---- Field rules, written apart from the module ------------------------------------------------

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const chars = (text) => Array.from(text).length;
const isIntIn = (value, low, high) => Number.isInteger(value) && value >= low && value <= high;

function digitsAreValid(text) {
  const match = typeof text === 'string' && /^(\d{4})(\d\d)(\d\d)(\d\d)(\d\d)$/.exec(text);
  if (!match) return false;
  const [year, month, day, hour, minute] = match.slice(1).map(Number);
  if (year < 1900 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return false;
  const date = new Date(Date.UTC(year, month - 1, day));
  return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

/** expectedFault(value): the message normalisation must throw for this value, or null. */
function expectedFault(value) {
  if (!isPlainObject(value) || value.V !== 1 || !digitsAreValid(value.QuickDigits)) return M.snapshotBirth;
  if (value.Gender !== '男' && value.Gender !== '女') return M.snapshotGender;
  if (value.DecadeIndex != null && !isIntIn(value.DecadeIndex, -1, 9)) return M.snapshotDecade;
  if (value.LunarYear != null && !isIntIn(value.LunarYear, 1, 9999)) return M.snapshotYear;
  return null;
}

function uniqueOf(list, allowed) {
  return Array.isArray(list) && list.every((item, i) => allowed.includes(item) && list.indexOf(item) === i);
}

const isTrimmedText = (text, max) => typeof text === 'string' && text === text.trim() && chars(text) <= max;

function checkSnapshot(s, input) {
  assert.deepEqual(Object.keys(s).sort(), ['DecadeIndex', 'Display', 'Gender', 'HeLuo', 'LunarYear', 'Name', 'Note',
    'QuickDigits', 'Sihua', 'Taiji', 'V']);
  assert.equal(s.V, 1);
  assert.equal(s.QuickDigits, input.QuickDigits);
  assert.equal(s.Gender, input.Gender);
  assert.ok(isTrimmedText(s.Name, 100) && s.Name.length > 0, 'Name');
  if (typeof input.Name === 'string' && input.Name.trim() && chars(input.Name.trim()) <= 100) assert.equal(s.Name, input.Name.trim());
  assert.ok(isTrimmedText(s.Note, 200), 'Note');
  assert.ok(s.DecadeIndex === null || isIntIn(s.DecadeIndex, -1, 9), 'DecadeIndex');
  assert.equal(s.DecadeIndex, input.DecadeIndex == null ? null : input.DecadeIndex);
  assert.ok(s.LunarYear === null || isIntIn(s.LunarYear, 1, 9999), 'LunarYear');
  assert.deepEqual(Object.keys(s.Sihua).sort(), ['Birth', 'Flying', 'Lines', 'Self']);
  for (const list of [s.Sihua.Birth, s.Sihua.Self, s.Sihua.Flying]) assert.ok(uniqueOf(list, TYPES), 'Sihua list');
  assert.equal(typeof s.Sihua.Lines, 'boolean');
  assert.deepEqual(Object.keys(s.Taiji).sort(), ['Active', 'Entity', 'Role']);
  assert.equal(typeof s.Taiji.Active, 'boolean');
  assert.ok(isIntIn(s.Taiji.Entity, 0, 11), 'Entity');
  assert.ok(ROLES.includes(s.Taiji.Role) || (s.Taiji.Role.length === 2 && s.Taiji.Role[0] === '大' && SHORT_ROLES.includes(s.Taiji.Role[1])), 'Role');
  assert.ok(uniqueOf(s.HeLuo, GROUPS), 'HeLuo');
  assert.deepEqual(Object.keys(s.Display).sort(), ['AllStars', 'CenterMeta', 'StarGenderColor', 'StarIcons']);
  assert.equal(typeof s.Display.AllStars, 'boolean');
  assert.deepEqual([s.Display.CenterMeta, s.Display.StarIcons, s.Display.StarGenderColor], [false, false, false]);
}

function checkLocation(location, needsLongitude) {
  assert.ok(isPlainObject(location), 'location');
  assert.match(location.code, /^\d{2,12}$/);
  for (const key of ['provinceCode', 'cityCode']) assert.ok(location[key] === '' || /^\d{2,12}$/.test(location[key]), key);
  for (const key of ['province', 'city', 'district']) {
    assert.ok(isTrimmedText(location[key], 40) && !/[\u0000-\u001f\u007f]/.test(location[key]), key);
  }
  assert.ok(location.longitude === null || (Number.isFinite(location.longitude) && location.longitude >= 73 && location.longitude <= 136));
  if (needsLongitude) assert.notEqual(location.longitude, null);
  assert.ok(!('longitudeOverride' in location) || location.longitudeOverride === true);
  assert.ok(Object.keys(location).every((key) => LOCATION_FIELDS.includes(key)));
}

function checkBazi(view) {
  assert.equal(view.v, 1);
  assert.equal(view.mode, 'bazi');
  assert.equal(typeof view.detailed, 'boolean');
  assert.ok(!('palaceView' in view) || view.palaceView === true);
  assert.ok(view.decade === null || isIntIn(view.decade, -1, 9));
  assert.ok(view.year === null || isIntIn(view.year, 1899, 2210));
  for (const [key, value] of Object.entries(view.settings)) {
    assert.ok(SETTING_KEYS.includes(key) && /^[a-z0-9_]{1,24}$/.test(value), key);
  }
  if ('taiji' in view) {
    const t = view.taiji;
    assert.ok((t.kind === 'stem' && isIntIn(t.slot, 0, 5) && !('index' in t))
      || (['stem', 'branch'].includes(t.kind) && isIntIn(t.index, 0, 3) && !('slot' in t)), JSON.stringify(t));
  }
  if ('smart' in view) {
    assert.ok(['stem', 'branch'].includes(view.smart.kind));
    assert.ok(view.palaceView ? isIntIn(view.smart.slot, 2, 8) : isIntIn(view.smart.slot, 0, 5));
  }
}

function checkSolar(solar) {
  assert.equal(solar.v, 1);
  assert.ok(['standard', 'solar'].includes(solar.basis));
  assert.ok(digitsAreValid(solar.standardDigits));
  assert.equal(solar.boundaryMinutes, 10);
  assert.ok(['solar', 'lunar'].includes(solar.calendar));
  assert.equal(typeof solar.daylightSaving, 'boolean');
  if (solar.basis === 'solar' || solar.location !== null) checkLocation(solar.location, solar.basis === 'solar');
  if (solar.calendar === 'lunar') {
    const l = solar.lunarBirth;
    assert.ok(isIntIn(l.year, 1899, 2100) && isIntIn(l.month, 1, 12) && isIntIn(l.day, 1, 30) && typeof l.isLeap === 'boolean');
  } else {
    assert.equal(solar.lunarBirth, null);
  }
}

function checkExtraView(e) {
  const allowed = ['source', 'selected', 'monthId', 'periodMutagens', 'decadeTypes', 'yearTypes', 'baziView', 'solar'];
  assert.ok(Object.keys(e).every((key) => allowed.includes(key)), Object.keys(e).join());
  assert.ok(e.source === null || isIntIn(e.source, 0, 11));
  assert.ok(Array.isArray(e.selected) && e.selected.length === 0);
  assert.ok(e.monthId === null || (/^(\d{4})-([1-9]|1[0-2])-(normal|leap-first|leap-second)$/.test(e.monthId)
    && Number(e.monthId.slice(0, 4)) > 0), String(e.monthId));
  assert.equal(typeof e.periodMutagens, 'boolean');
  assert.ok(uniqueOf(e.decadeTypes, TYPES) && uniqueOf(e.yearTypes, TYPES));
  if ('baziView' in e) checkBazi(e.baziView);
  if ('solar' in e) checkSolar(e.solar);
}

/** accepted(result, normalise): the result obeys JSON and normalises to itself. */
function checkStable(result, normalise) {
  const copy = plain(result);
  assert.deepEqual(copy, plain(result), 'JSON round trip');
  assert.deepEqual(plain(normalise(copy)), copy, 'idempotent');
}

// ---- Suites --------------------------------------------------------------------------------------

function fuzz(count, make, run) {
  for (let i = 0; i < count; i += 1) {
    const value = make(i);
    try {
      run(value);
    } catch (error) {
      error.message = `case ${i}: ${JSON.stringify(value, (k, v) => (v === undefined ? '(undefined)' : Number.isNaN(v) ? '(NaN)' : v)).slice(0, 600)}\n${error.message}`;
      throw error;
    }
  }
}

test('generated and mutated snapshots: only the four messages, each for its cause; accepted ones obey every rule', () => {
  const outcomes = new Map();
  fuzz(SNAPSHOT_CASES, (i) => (i % 5 === 0 ? validSnapshot() : mutate(validSnapshot())), (value) => {
    const expected = expectedFault(value);
    let result;
    try {
      result = ChartSharing.normalizeSnapshot(value);
    } catch (error) {
      assert.ok(SNAPSHOT_MESSAGES.includes(error.message), `unexpected error: ${error.stack}`);
      assert.equal(error.message, expected);
      outcomes.set(error.message, (outcomes.get(error.message) || 0) + 1);
      return;
    }
    assert.equal(expected, null, 'accepted a snapshot that has a fault');
    checkSnapshot(result, value);
    checkStable(result, ChartSharing.normalizeSnapshot);
    outcomes.set('accepted', (outcomes.get('accepted') || 0) + 1);
  });
  // The generator must reach every outcome, or the suite would test less than it claims.
  assert.deepEqual([...outcomes.keys()].sort(), ['accepted', ...SNAPSHOT_MESSAGES].sort());
});

test('generated and mutated extra views never throw and keep only valid members', () => {
  const kept = new Set();
  fuzz(VIEW_CASES, (i) => (i % 4 === 0 ? validView() : mutate(validView())), (value) => {
    const extra = ChartSharing.sanitizeExtraView(value);
    checkExtraView(extra);
    checkStable(extra, ChartSharing.sanitizeExtraView);
    for (const key of ['baziView', 'solar']) if (key in extra) kept.add(key);
    if (extra.monthId !== null) kept.add('monthId');
  });
  assert.deepEqual([...kept].sort(), ['baziView', 'monthId', 'solar']);
});

test('generated link fragments never throw and give a valid extra view', () => {
  const makers = [
    () => `#view=${encodeURIComponent(JSON.stringify(mutate(validView())))}`,
    () => `view=${encodeURIComponent(JSON.stringify(validView()))}`,
    () => `#view=${encodeURIComponent(JSON.stringify(validView())).slice(0, int(0, 400))}`,
    () => `#view=${JSON.stringify(mutate(validView()))}`,
    () => `#view=${encodeURIComponent(encodeURIComponent(JSON.stringify(validView())))}`,
    () => `#view=${encodeURIComponent(JSON.stringify({ ...validView(), pad: 'x'.repeat(int(5800, 6200)) }))}`,
    () => `#${randomString()}`,
    () => `#view=%${randomString()}&view=${randomString()}`,
    () => `#view=${encodeURIComponent(JSON.stringify(randomValue()))}`,
  ];
  fuzz(FRAGMENT_CASES, () => pick(makers)(), (hash) => {
    const extra = ChartSharing.extraViewFromFragment(hash);
    checkExtraView(extra);
    checkStable(extra, ChartSharing.sanitizeExtraView);
    const text = new URLSearchParams(hash.replace(/^#/, '')).get('view');
    if (text !== null && text.length > 6000) assert.deepEqual(plain(extra), plain(ChartSharing.sanitizeExtraView(null)));
  });
});
