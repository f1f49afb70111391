'use strict';
// The share form, the link rules, the picture heading and the export layout rules of
// teaching-chart-share.js, with the link operations against a stub share service on loopback.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { loadScripts } = require('../support/load-scripts.js');

// Sharing and the scripts before it that it reads: the engine and the calendar (quick digits).
const SCRIPTS = ['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-share.js'];

const WEB_GLOBALS = { URLSearchParams, AbortController, fetch };
const { ChartSharing } = loadScripts(SCRIPTS, { libraries: false, globals: WEB_GLOBALS });
const M = ChartSharing.MESSAGES;
// Values made inside the script context have that context's prototypes; compare plain copies.
const plain = (value) => JSON.parse(JSON.stringify(value));

const SNAPSHOT = Object.freeze({
  V: 1, QuickDigits: '199005170830', Gender: '女', Name: ' 林晓 ', Note: ' 备注 ', DecadeIndex: 3, LunarYear: 2029,
  Sihua: { Birth: ['禄', '权'], Self: ['忌'], Flying: [], Lines: true },
  Taiji: { Active: true, Entity: 5, Role: '大兄' }, HeLuo: ['hetu_1_6'],
  Display: { AllStars: true, CenterMeta: true, StarIcons: true, StarGenderColor: true },
});
const snap = (changes) => ({ ...SNAPSHOT, ...changes });

test('a sound snapshot keeps its data and leaves only the share form', () => {
  assert.deepEqual(plain(ChartSharing.normalizeSnapshot({ ...SNAPSHOT, Extra: '<script>' })), {
    V: 1, QuickDigits: '199005170830', Gender: '女', Name: '林晓', Note: '备注', DecadeIndex: 3, LunarYear: 2029,
    Sihua: { Birth: ['禄', '权'], Self: ['忌'], Flying: [], Lines: true },
    Taiji: { Active: true, Entity: 5, Role: '大兄' }, HeLuo: ['hetu_1_6'],
    Display: { AllStars: true, CenterMeta: false, StarIcons: false, StarGenderColor: false },
  });
});

test('snapshot faults are refused with their message, in the order they are checked', async (t) => {
  const cases = [
    ['no snapshot', null, M.snapshotBirth],
    ['a list', [SNAPSHOT], M.snapshotBirth],
    ['version 2', snap({ V: 2 }), M.snapshotBirth],
    ['version as text', snap({ V: '1' }), M.snapshotBirth],
    ['2023-02-29 does not exist', snap({ QuickDigits: '202302290830' }), M.snapshotBirth],
    ['1900-02-29 does not exist', snap({ QuickDigits: '190002290830' }), M.snapshotBirth],
    ['1899 is before the range', snap({ QuickDigits: '189912310830' }), M.snapshotBirth],
    ['2101 is after the range', snap({ QuickDigits: '210101010830' }), M.snapshotBirth],
    ['hour 24', snap({ QuickDigits: '199005172430' }), M.snapshotBirth],
    ['minute 60', snap({ QuickDigits: '199005170860' }), M.snapshotBirth],
    ['digits as a number', snap({ QuickDigits: 199005170830 }), M.snapshotBirth],
    ['ten digits', snap({ QuickDigits: '1990051708' }), M.snapshotBirth],
    ['a bad date comes before a bad sex', snap({ QuickDigits: '', Gender: 'x' }), M.snapshotBirth],
    ['sex in English', snap({ Gender: 'female' }), M.snapshotGender],
    ['no sex', snap({ Gender: undefined }), M.snapshotGender],
    ['a bad sex comes before a bad decade', snap({ Gender: 1, DecadeIndex: 10 }), M.snapshotGender],
    ['decade 10', snap({ DecadeIndex: 10 }), M.snapshotDecade],
    ['decade −2', snap({ DecadeIndex: -2 }), M.snapshotDecade],
    ['decade 1.5', snap({ DecadeIndex: 1.5 }), M.snapshotDecade],
    ['decade as text', snap({ DecadeIndex: '3' }), M.snapshotDecade],
    ['a bad decade comes before a bad year', snap({ DecadeIndex: 11, LunarYear: 0 }), M.snapshotDecade],
    ['year 0', snap({ LunarYear: 0 }), M.snapshotYear],
    ['year 10000', snap({ LunarYear: 10000 }), M.snapshotYear],
    ['year NaN', snap({ LunarYear: NaN }), M.snapshotYear],
  ];
  for (const [name, value, message] of cases) {
    await t.test(name, () => assert.throws(() => ChartSharing.normalizeSnapshot(value), { message, kind: 'range' }));
  }
});

test('snapshot fields are repaired to their rules', async (t) => {
  const long = '名'.repeat(150);
  const cases = [
    ['a name of 150 characters is cut to 100', { Name: long }, (s) => s.Name === '名'.repeat(100)],
    ['a name of wide characters is cut by characters, not halves', { Name: '𠀀'.repeat(101) }, (s) => s.Name === '𠀀'.repeat(100)],
    ['an empty name becomes 匿名', { Name: '   ' }, (s) => s.Name === '匿名'],
    ['a name that is not text becomes 匿名', { Name: 42 }, (s) => s.Name === '匿名'],
    ['a note is cut to 200', { Note: 'x'.repeat(250) }, (s) => s.Note.length === 200],
    ['a note that is not text is empty', { Note: { a: 1 } }, (s) => s.Note === ''],
    ['a missing decade and year become null', { DecadeIndex: undefined, LunarYear: undefined },
      (s) => s.DecadeIndex === null && s.LunarYear === null],
    ['the childhood period −1 is kept', { DecadeIndex: -1 }, (s) => s.DecadeIndex === -1],
    ['repeated and unknown transformations are dropped, first kept', { Sihua: { Birth: ['禄', '禄', '福', '忌', '禄'], Lines: 'yes' } },
      (s) => JSON.stringify(s.Sihua) === JSON.stringify({ Birth: ['禄', '忌'], Self: [], Flying: [], Lines: false })],
    ['a 大 role of a decade is kept', { Taiji: { Role: '大夫' } }, (s) => s.Taiji.Role === '大夫'],
    ['a full role name is kept', { Taiji: { Role: '奴仆' } }, (s) => s.Taiji.Role === '奴仆'],
    ['大 with another character becomes 命', { Taiji: { Role: '大运' } }, (s) => s.Taiji.Role === '命'],
    ['大 with a full role name becomes 命', { Taiji: { Role: '大命宫' } }, (s) => s.Taiji.Role === '命'],
    ['a palace outside 0–11 becomes 0', { Taiji: { Active: 1, Entity: 12 } }, (s) => s.Taiji.Entity === 0 && s.Taiji.Active === false],
    ['unknown and repeated groups are dropped', { HeLuo: ['luoshu_5_10', 'hetu_9_9', 'luoshu_5_10', null] },
      (s) => JSON.stringify(s.HeLuo) === '["luoshu_5_10"]'],
    ['a group list that is not a list is empty', { HeLuo: 'hetu_1_6' }, (s) => s.HeLuo.length === 0],
    ['2000-02-29 exists', { QuickDigits: '200002292359' }, (s) => s.QuickDigits === '200002292359'],
  ];
  for (const [name, changes, holds] of cases) {
    await t.test(name, () => assert.ok(holds(ChartSharing.normalizeSnapshot(snap(changes)))));
  }
});

const SOLAR = Object.freeze({
  v: 1, basis: 'solar', standardDigits: '199005170830', boundaryMinutes: 10, calendar: 'lunar',
  lunarBirth: { year: 1990, month: 4, day: 23, isLeap: false }, daylightSaving: false,
  location: { code: '110101', provinceCode: '11', cityCode: '1101', province: '北京市', city: '北京市', district: '东城区',
    longitude: 116.40739, longitudeOverride: true },
});
const BAZI_VIEW = Object.freeze({ v: 1, mode: 'bazi', detailed: true, decade: 2, year: 2030,
  settings: { yearRule: 'lichun', ziRule: 'late_zi' }, taiji: { index: 2, kind: 'branch' }, smart: { slot: 3, kind: 'stem' } });

test('the extra view keeps only its checked members', async (t) => {
  const cases = [
    ['not an object gives the defaults', 'view', (e) => e.source === null && e.monthId === null && !e.periodMutagens
      && e.decadeTypes.length === 4 && e.yearTypes.length === 4 && !('baziView' in e) && !('solar' in e)],
    ['selections of older links are dropped', { selected: [1, 2] }, (e) => e.selected.length === 0],
    ['a flying source 0–11 is kept', { source: 11 }, (e) => e.source === 11],
    ['a flying source 12 becomes null', { source: 12 }, (e) => e.source === null],
    ['a leap month half is a month id', { monthId: '2024-6-leap-first' }, (e) => e.monthId === '2024-6-leap-first'],
    ['a month with a leading zero is not', { monthId: '2024-06-normal' }, (e) => e.monthId === null],
    ['month 13 is not', { monthId: '2024-13-normal' }, (e) => e.monthId === null],
    ['year 0000 is not', { monthId: '0000-1-normal' }, (e) => e.monthId === null],
    ['period transformations only when exactly true', { periodMutagens: 'true' }, (e) => e.periodMutagens === false],
    ['type lists are filtered', { decadeTypes: ['忌', '忌', 'x'], yearTypes: [] },
      (e) => JSON.stringify(e.decadeTypes) === '["忌"]' && e.yearTypes.length === 0],
    ['a type list that is not a list means all four', { decadeTypes: '禄' }, (e) => e.decadeTypes.length === 4],
    ['other members are dropped', { combineTypes: ['禄'], evil: 1 }, (e) => !('combineTypes' in e) && !('evil' in e)],
    ['no day or hour member when none is given', { monthId: '2023-2-leap-second' }, (e) => !('dayId' in e) && !('hourIndex' in e)],
    ['a day and an hour under a month', { monthId: '2023-2-leap-second', dayId: '2023-04-06', hourIndex: 0 },
      (e) => e.dayId === '2023-04-06' && e.hourIndex === 0],
    ['a day without a month is dropped', { dayId: '2023-04-06', hourIndex: 3 }, (e) => !('dayId' in e) && !('hourIndex' in e)],
    ['a date that is no day is dropped', { monthId: '2023-2-normal', dayId: '2023-02-30' }, (e) => !('dayId' in e)],
    ['a day as other text is dropped', { monthId: '2023-2-normal', dayId: '20230301' }, (e) => !('dayId' in e)],
    ['an hour 12 or as text is dropped, its day kept', { monthId: '2023-2-normal', dayId: '2023-03-01', hourIndex: '3' },
      (e) => e.dayId === '2023-03-01' && !('hourIndex' in e)],
    ['an hour without its day is dropped', { monthId: '2023-2-normal', hourIndex: 3 }, (e) => !('hourIndex' in e)],
  ];
  for (const [name, value, holds] of cases) {
    await t.test(name, () => assert.ok(holds(ChartSharing.sanitizeExtraView(value))));
  }
});

test('the Bazi view of the extra view keeps its rules', async (t) => {
  const bazi = (changes) => ChartSharing.sanitizeExtraView({ baziView: { ...BAZI_VIEW, ...changes } }).baziView;
  assert.deepEqual(plain(bazi({ settings: { yearRule: 'lichun', ziRule: 'late_zi', xiaoScope: 'UPPER', other: 'x' } })), {
    v: 1, mode: 'bazi', detailed: true, decade: 2, year: 2030, settings: { yearRule: 'lichun', ziRule: 'late_zi' },
    taiji: { index: 2, kind: 'branch' }, smart: { slot: 3, kind: 'stem' },
  });
  const cases = [
    ['another mode is dropped whole', { mode: 'ziwei' }, (v) => v === undefined],
    ['another version is dropped whole', { v: 2 }, (v) => v === undefined],
    ['detailed unless exactly false', { detailed: 0 }, (v) => v.detailed === true],
    ['detailed false is kept', { detailed: false }, (v) => v.detailed === false],
    ['palace view only when true', { palaceView: 'yes' }, (v) => !('palaceView' in v)],
    ['decade 10 becomes null', { decade: 10 }, (v) => v.decade === null],
    ['year 2211 becomes null', { year: 2211 }, (v) => v.year === null],
    ['a setting of 25 characters is dropped', { settings: { mingRule: 'a'.repeat(25) } }, (v) => !('mingRule' in v.settings)],
    ['a reference point on a stem slot', { taiji: { slot: 5, kind: 'stem' } }, (v) => JSON.stringify(v.taiji) === '{"slot":5,"kind":"stem"}'],
    ['a branch on a slot is not a reference point', { taiji: { slot: 1, kind: 'branch' } }, (v) => !('taiji' in v)],
    ['index 4 is not a reference point', { taiji: { index: 4, kind: 'stem' } }, (v) => !('taiji' in v)],
    ['a smart slot 8 needs the palace view', { smart: { slot: 8, kind: 'branch' } }, (v) => !('smart' in v)],
    ['with the palace view slot 8 is kept and slot 1 is not', { palaceView: true, smart: { slot: 8, kind: 'branch' } },
      (v) => v.smart.slot === 8 && bazi({ palaceView: true, smart: { slot: 1, kind: 'stem' } }).smart === undefined],
  ];
  for (const [name, changes, holds] of cases) await t.test(name, () => assert.ok(holds(bazi(changes))));
});

test('birth-time metadata is kept only when every check passes', async (t) => {
  const solar = (changes) => ChartSharing.sanitizeExtraView({ solar: { ...SOLAR, ...changes } }).solar;
  assert.deepEqual(plain(solar({ location: { ...SOLAR.location, province: 'a\u0007b', code: '110101' } }).location), {
    code: '110101', provinceCode: '11', cityCode: '1101', province: 'a b', city: '北京市', district: '东城区',
    longitude: 116.40739, longitudeOverride: true,
  });
  const cases = [
    ['a standard birth without a place', { basis: 'standard', location: null, calendar: 'solar', lunarBirth: null },
      (s) => s && s.location === null && s.lunarBirth === null],
    ['a standard birth with a place without longitude', { basis: 'standard', location: { code: '110101' } },
      (s) => s && s.location.longitude === null],
    ['true solar time needs a longitude', { location: { code: '110101', longitude: null } }, (s) => s === undefined],
    ['a longitude of 137 rejects', { location: { ...SOLAR.location, longitude: 137 } }, (s) => s === undefined],
    ['a location code of letters rejects', { location: { ...SOLAR.location, code: '11a' } }, (s) => s === undefined],
    ['boundary minutes other than 10 reject', { boundaryMinutes: 15 }, (s) => s === undefined],
    ['missing boundary minutes are fine', { boundaryMinutes: undefined }, (s) => s && s.boundaryMinutes === 10],
    ['another calendar rejects', { calendar: 'hebrew' }, (s) => s === undefined],
    ['a lunar birth needs its date', { lunarBirth: null }, (s) => s === undefined],
    ['a lunar day 31 rejects', { lunarBirth: { year: 1990, month: 4, day: 31 } }, (s) => s === undefined],
    ['a daylight flag as text rejects', { daylightSaving: 'true' }, (s) => s === undefined],
    ['bad standard digits reject', { standardDigits: '199013170830' }, (s) => s === undefined],
    ['another basis rejects', { basis: 'local' }, (s) => s === undefined],
  ];
  for (const [name, changes, holds] of cases) await t.test(name, () => assert.ok(holds(solar(changes))));
});

test('deeply nested members of an incoming snapshot, view or fragment are read without recursing into them', () => {
  const deep = JSON.parse(`${'['.repeat(20000)}${']'.repeat(20000)}`);
  const read = ChartSharing.normalizeSnapshot({ ...SNAPSHOT, Sihua: { Birth: deep, Self: ['忌'] }, Taiji: deep, HeLuo: deep, Extra: deep });
  assert.deepEqual([plain(read.Sihua.Birth), plain(read.Sihua.Self), read.Taiji.Role, plain(read.HeLuo)], [[], ['忌'], '命', []]);
  const defaults = plain(ChartSharing.sanitizeExtraView(null));
  const view = { periodMutagens: true, decadeTypes: deep, solar: deep, baziView: { v: 1, mode: 'bazi', settings: deep, taiji: deep } };
  assert.deepEqual(plain(ChartSharing.sanitizeExtraView(view)), { ...defaults, periodMutagens: true, decadeTypes: [],
    baziView: { v: 1, mode: 'bazi', detailed: true, decade: null, year: null, settings: {} } });
  assert.deepEqual(plain(ChartSharing.extraViewFromFragment(`#view=${'['.repeat(2999)}${']'.repeat(2999)}`)), defaults,
    'a fragment nested 2,999 deep, within the 6,000 characters');
});

test('share links: a fragment only for a view that differs from the defaults', async (t) => {
  const base = 'https://example.com/app/teaching-chart.html?record=x#old';
  const defaults = ChartSharing.sanitizeExtraView(null);
  const link = (view) => ChartSharing.shareLink(base, 'Ab3dEf7hJkMn', ChartSharing.sanitizeExtraView(view));
  assert.equal(link(null), 'https://example.com/app/teaching-chart.html?s=Ab3dEf7hJkMn');
  const cases = [
    ['period transformations', { periodMutagens: true }],
    ['a flying source', { source: 0 }],
    ['a month', { monthId: '2029-1-normal' }],
    ['a day and an hour', { monthId: '2029-1-normal', dayId: '2029-02-14', hourIndex: 11 }],
    ['three decade types', { decadeTypes: ['禄', '权', '科'] }],
    ['a Bazi view', { baziView: BAZI_VIEW }],
    ['birth-time metadata', { solar: SOLAR }],
  ];
  for (const [name, view] of cases) {
    await t.test(name, () => {
      const url = new URL(link(view));
      assert.equal(url.searchParams.get('s'), 'Ab3dEf7hJkMn');
      assert.deepEqual(plain(ChartSharing.extraViewFromFragment(url.hash)), plain(ChartSharing.sanitizeExtraView(view)));
    });
  }
  assert.deepEqual(plain(ChartSharing.extraViewFromFragment(`#view=${encodeURIComponent(JSON.stringify({ periodMutagens: true, pad: 'x'.repeat(6000) }))}`)),
    plain(defaults), 'a fragment longer than 6000 characters is ignored');
  assert.deepEqual(plain(ChartSharing.extraViewFromFragment('#view=%7Bnot-json')), plain(defaults));
  assert.deepEqual(plain(ChartSharing.extraViewFromFragment('')), plain(defaults));
});

test('links are refused for hosts no one else can open', async (t) => {
  const hosts = [
    ['localhost', true], ['LOCALHOST', true], ['localhost.', true], ['app.localhost', true], ['printer.local', true],
    ['site.test', true], ['x.invalid', true], ['intranet', true], ['', true], ['0.0.0.0', true], ['10.1.2.3', true],
    ['127.0.0.1', true], ['192.168.1.5', true], ['172.16.0.1', true], ['172.31.255.255', true], ['172.15.0.1', false],
    ['172.32.0.1', false], ['[::1]', true], ['[::]', true], ['[fd12::1]', true], ['[fe80::1]', true], ['[febf::1]', true],
    ['[::ffff:127.0.0.1]', true], ['[::ffff:7f00:1]', true], ['[::ffff:c0a8:105]', true], ['[::ffff:808:808]', false],
    ['[2001:db8::1]', false], ['example.com', false], ['8.8.8.8', false], ['mylocal.com', false],
  ];
  for (const [host, local] of hosts) {
    await t.test(`${host || '(empty)'} is ${local ? 'local' : 'public'}`, () => assert.equal(ChartSharing.isLocalHost(host), local));
  }
  for (const base of ['http://192.168.1.5/app/', 'http://intranet/', 'file:///C:/app/teaching-chart.html',
    'https://user:pw@example.com/', 'ftp://example.com/', 'not a url']) {
    assert.throws(() => ChartSharing.shareLink(base, 'Ab3dEf7hJkMn', ChartSharing.sanitizeExtraView(null)), { message: M.localBase }, base);
  }
});

test('share tokens are twelve characters of the unambiguous alphabet', () => {
  for (const token of ['Ab3dEf7hJkMn', '23456789ABCD', 'zyxwvutsrqpn']) assert.equal(ChartSharing.isToken(token), true, token);
  for (const token of ['Ab3dEf7hJkM', 'Ab3dEf7hJkMnP', 'Ab3dEf7hJkM0', 'Ab3dEf7hJkM1', 'Ab3dEf7hJkMI', 'Ab3dEf7hJkMO',
    'Ab3dEf7hJkMi', 'Ab3dEf7hJkMl', 'Ab3dEf7hJkMo', 'Ab3dEf7hJk-n', 123456789012, null]) {
    assert.equal(ChartSharing.isToken(token), false, String(token));
  }
});

// The birth-time info of a lunar true-solar birth near an hour boundary, as resolveBirth gives it.
const INFO = Object.freeze({
  basis: 'solar', calendar: 'lunar', lunarBirth: { year: 1990, month: 4, day: 23, isLeap: true },
  entered: { date: '1990-05-17', time: '08:30', timeWithSeconds: '08:30:00', quickDigits: '199005170830' },
  standard: { date: '1990-05-17', time: '08:30', timeWithSeconds: '08:30:00', quickDigits: '199005170830' },
  effective: { date: '1990-05-17', time: '08:56', timeWithSeconds: '08:56:42', quickDigits: '199005170856' },
  daylightSaving: false, dst: { applied: false, description: '' }, hourName: '辰时',
  location: SOLAR.location,
  warning: { distanceMinutes: 3.25, previousHourName: '辰时', nextHourName: '巳时', boundaryTime: '09:00', changedHour: false },
});

test('the heading of a lunar true-solar birth with a warning has five rows and is 132 pixels high', () => {
  const snapshot = ChartSharing.normalizeSnapshot(SNAPSHOT);
  const time = ChartSharing.headingTimeInfo(snapshot, INFO);
  const period = ChartSharing.ziweiPeriodText(snapshot, { monthId: '2029-6-leap-second' }, '36–45岁');
  const rows = plain(ChartSharing.headingRows(time, period));
  assert.deepEqual(rows, [
    { text: '农历 1990年闰4月23日（原输入）', warning: false },
    { text: '真太阳时 1990.05.17 08:56:42 · 辰时', warning: false },
    { text: '北京市 · 东城区 · 116.4074°E（经度已微调）', warning: false },
    { text: '临近辰时／巳时交界 09:00 · 相距3.3分钟', warning: true },
    { text: '第4大运 · 36–45岁 · 2029年 · 流月闰6月（下半月）', warning: false },
  ]);
  assert.equal(time.entered, '1990.05.17 08:30');
  assert.equal(ChartSharing.headingHeight(rows.length), 132);
});

test('heading rows for daylight saving, standard time and the periods', async (t) => {
  const snapshot = ChartSharing.normalizeSnapshot(SNAPSHOT);
  const rowsFor = (info, period = '') => plain(ChartSharing.headingRows(ChartSharing.headingTimeInfo(snapshot, info), period))
    .map((row) => row.text);
  const dst = { ...INFO, basis: 'standard', calendar: 'solar', daylightSaving: true, warning: null };
  const cases = [
    ['daylight saving applied', { ...dst, dst: { applied: true }, standard: { ...INFO.standard, time: '07:30', quickDigits: '199005170730' } },
      ['夏令时已减1小时 · 北京时间 1990.05.17 07:30']],
    ['daylight saving not applied, with its description', { ...dst, dst: { applied: false, description: '该日\u0000期不在夏令时内' } },
      ['该日 期不在夏令时内']],
    ['daylight saving not applied, no description', dst, ['已勾选夏令时；该日期未应用夏令时校正。']],
    ['standard time shows no place', { ...INFO, basis: 'standard', calendar: 'solar', warning: null }, []],
    ['a place without names or a longitude', { ...INFO, calendar: 'solar', warning: null,
      location: { code: '110101', province: '', city: '', district: '', longitude: null } },
      ['真太阳时 1990.05.17 08:56:42 · 辰时', '出生地点']],
    ['repeated place names are dropped', { ...INFO, calendar: 'solar', warning: null,
      location: { code: '110101', province: '上海市', city: '上海市', district: '黄浦区', longitude: 121.5 } },
      ['真太阳时 1990.05.17 08:56:42 · 辰时', '上海市 · 黄浦区 · 121.5°E']],
    ['a warning message wins over the fields', { ...INFO, calendar: 'solar', basis: 'standard',
      warning: { ...INFO.warning, message: `注意${'字'.repeat(300)}` } }, [`注意${'字'.repeat(238)}`]],
    ['a warning over 10 minutes with a changed hour', { ...INFO, calendar: 'solar', basis: 'standard',
      warning: { ...INFO.warning, distanceMinutes: 14, changedHour: true } }, ['北京时间与真太阳时的时辰不同 · 辰时／巳时']],
    ['a warning over 10 minutes without a changed hour says nothing', { ...INFO, calendar: 'solar', basis: 'standard',
      warning: { ...INFO.warning, distanceMinutes: 14 } }, []],
    ['a warning at 2.0 minutes with a changed hour', { ...INFO, calendar: 'solar', basis: 'standard',
      warning: { ...INFO.warning, distanceMinutes: 2, changedHour: true } }, ['临近辰时／巳时交界 09:00 · 相距2分钟 · 时辰已改变']],
    ['no birth-time info at all', null, []],
  ];
  for (const [name, info, expected] of cases) await t.test(name, () => assert.deepEqual(rowsFor(info), expected));
  const period = (changes, extra = {}, range = '') => ChartSharing.ziweiPeriodText({ ...snapshot, ...changes }, extra, range);
  assert.equal(period({ DecadeIndex: null, LunarYear: null }), '原局');
  assert.equal(period({ DecadeIndex: -1, LunarYear: null }, {}, '1–5岁'), '童限 · 1–5岁');
  assert.equal(period({ DecadeIndex: 0, LunarYear: 1995 }, { monthId: '1995-8-normal' }), '第1大运 · 1995年 · 流月8月');
  assert.equal(period({ DecadeIndex: 0, LunarYear: 1995 }, { monthId: '1996-8-normal' }), '第1大运 · 1995年', 'a month of another year');
  const withDay = (extra, shown) => ChartSharing.ziweiPeriodText({ ...snapshot, DecadeIndex: 0, LunarYear: 1995 }, extra, '', shown);
  assert.equal(withDay({ monthId: '1995-8-normal', dayId: '1995-09-28', hourIndex: 0 }, { day: '初四', hour: '子时' }),
    '第1大运 · 1995年 · 流月8月 · 流日初四 · 流时子时', 'the day and the hour by the names their buttons show');
  assert.equal(withDay({ monthId: '1995-8-normal', dayId: '1995-09-28' }, {}), '第1大运 · 1995年 · 流月8月 · 流日1995-09-28',
    'without a button the day by its date');
  assert.equal(withDay({ monthId: '1996-8-normal', dayId: '1995-09-28', hourIndex: 0 }, { day: '初四', hour: '子时' }),
    '第1大运 · 1995年', 'no day without its month');
  assert.equal(ChartSharing.baziPeriodText([]), '八字四柱');
  assert.equal(ChartSharing.baziPeriodText([{ kind: '大运', title: '甲子', caption: '1994–2003' },
    { kind: '流年', title: '丙寅', caption: '' }]), '八字四柱 · 大运 甲子 1994–2003 / 流年 丙寅');
});

test('clock texts take the best valid source and show seconds other than :00', async (t) => {
  const cases = [
    ['quick digits first', { quickDigits: '200001020304', date: '1999-01-01', time: '00:00' }, '2000.01.02 03:04'],
    ['date and time when the digits are bad', { quickDigits: '20000231', date: '2000-02-03', time: '04:05:06' }, '2000.02.03 04:05:06'],
    ['the snapshot when neither is usable', { date: '2000-2-3', time: '4:05' }, '1990.05.17 08:30'],
    ['seconds from the clock with seconds', { quickDigits: '200001020304', timeWithSeconds: '03:04:59' }, '2000.01.02 03:04:59'],
    ['seconds of another minute are ignored', { quickDigits: '200001020304', timeWithSeconds: '03:05:59' }, '2000.01.02 03:04'],
    ['seconds :60 are ignored', { quickDigits: '200001020304', timeWithSeconds: '03:04:60' }, '2000.01.02 03:04'],
    ['seconds :00 are not shown', { quickDigits: '200001020304', timeWithSeconds: '03:04:00' }, '2000.01.02 03:04'],
    ['no clock', undefined, '1990.05.17 08:30'],
  ];
  for (const [name, time, expected] of cases) {
    await t.test(name, () => assert.equal(ChartSharing.clockText(time, '199005170830'), expected));
  }
});

test('heading rows wrap character by character to the width they are given', () => {
  const measure = (text) => Array.from(text).length * 12;
  assert.deepEqual(plain(ChartSharing.wrapText('一二三四五六七', 40, measure)), ['一二三', '四五六', '七']);
  assert.deepEqual(plain(ChartSharing.wrapText('一二三', 36, measure)), ['一二三'], 'a line exactly as wide fits');
  assert.deepEqual(plain(ChartSharing.wrapText('', 36, measure)), ['']);
  assert.deepEqual(plain(ChartSharing.wrapText('一二', 5, measure)), ['一', '二'], 'a character wider than the room gets its own line');
  assert.equal(ChartSharing.roughWidth('ab中'), 26);
  assert.equal(ChartSharing.headingHeight(0), 32);
  assert.equal(ChartSharing.headingHeight(7), 14 + 18 * 8 + 2 * 7);
});

test('scale and picture size', async (t) => {
  assert.equal(ChartSharing.captureScale(700), 2);
  assert.equal(ChartSharing.captureScale(500), 2.8);
  assert.equal(ChartSharing.captureScale(1920), 2);
  assert.deepEqual(plain(ChartSharing.pictureSize({ width: 619.2, height: 696.1 }, 132, 64.5)),
    { width: 620, height: 697, pictureHeight: 894 });
  for (const box of [{ width: 0, height: 10 }, { width: -3, height: 10 }, { width: 10, height: 81 }, { width: NaN, height: 5 }]) {
    await t.test(JSON.stringify(box), () => assert.throws(() => ChartSharing.pictureSize(box, 0, 0), { message: M.badSize }));
  }
  assert.equal(ChartSharing.pictureFileName({ QuickDigits: '199005170830' }), '命盘-199005170830.png');
});

test('vertical text blocks and the corner tags without a measurement', () => {
  const flag = { height: 60, paddingTop: 6, paddingBottom: 6, borderTop: 0, borderBottom: 0, count: 3 };
  assert.equal(ChartSharing.verticalAdvance(flag), 16);
  assert.equal(ChartSharing.verticalAdvance({ ...flag, borderTop: 1, borderBottom: 1, reserved: 10 }), 12,
    'a tag box in the flow and the borders leave less room');
  const name = { width: 20, fontSize: 20, advance: 22, count: 2 };
  const badge = 9;  // round(20 × 0.46)
  assert.deepEqual(plain(ChartSharing.tagFallbackBox({ isYear: true, both: true }, name)),
    { left: 20 - 0.3 * badge, top: 22 - 0.32 * badge, width: badge, height: badge }, 'the year tag goes to the second character');
  assert.equal(ChartSharing.tagFallbackBox({ isYear: true, both: false }, name).top, -0.32 * badge);
  assert.equal(ChartSharing.tagFallbackBox({ isYear: false, both: true }, name).top, -0.32 * badge);
  assert.equal(ChartSharing.tagFallbackBox({ isYear: true, both: true }, { ...name, count: 1 }).top, -0.32 * badge,
    'never beyond the last character');
  assert.equal(ChartSharing.tagFallbackBox({ isYear: false }, { ...name, fontSize: 10 }).width, 7, 'at least 7 pixels');
});

test('vector layer margins', () => {
  const box = { width: 500, height: 400 };
  assert.deepEqual(plain(ChartSharing.svgMargin(true, box, { width: 500, height: 400 })), { px: 10, x: 10, y: 10 });
  assert.deepEqual(plain(ChartSharing.svgMargin(true, box, { width: 1000, height: 200 })), { px: 10, x: 20, y: 5 });
  assert.deepEqual(plain(ChartSharing.svgMargin(false, box, { width: 500, height: 400 })), { px: 0, x: 0, y: 0 });
  assert.equal(ChartSharing.svgMargin(true, box, { width: 500, height: 400 }, 14.2).px, 25, 'letters drawn outside widen it');
  const viewBox = { x: 0, y: 0, width: 1000, height: 800 };
  assert.equal(ChartSharing.drawnOverflow({ x: 10, y: 10, width: 900, height: 700 }, viewBox, box), 0);
  assert.equal(ChartSharing.drawnOverflow({ x: -30, y: 0, width: 900, height: 850 }, viewBox, box), 25);
  assert.equal(ChartSharing.drawnOverflow(null, viewBox, box), 0);
});

test('period rails in the picture', async (t) => {
  const month = { month: true, width: 560, height: 46, rowHeight: 52, count: 12, hasRanges: true, twoLine: true,
    halfMonth: false, minColumn: 80, gap: 0, rowGap: 0 };
  const cases = [
    ['12 months in 560 pixels at 80 give 7 columns and 2 rows', month,
      { grid: true, columns: 7, rows: 2, buttonHeight: 46, exportHeight: 92, compact: true }],
    ['one-line months with ranges are at least 60 high', { ...month, twoLine: false },
      { grid: true, buttonHeight: 60, exportHeight: 120 }],
    ['a half month needs 72', { ...month, twoLine: false, halfMonth: true }, { buttonHeight: 72 }],
    ['two-line months are at least 44 high', { ...month, height: 30 }, { buttonHeight: 44 }],
    ['never more than 7 columns', { ...month, width: 1200 }, { columns: 7, compact: false }],
    ['never fewer than 1', { ...month, width: 50 }, { columns: 1, rows: 12 }],
    ['gaps take their room', { ...month, width: 560, gap: 6, rowGap: 6 }, { columns: 6, rows: 2, exportHeight: 98 }],
    ['a wide month row without ranges stays one line', { ...month, width: 900, hasRanges: false },
      { grid: false, columns: 12, exportHeight: 52 }],
    ['a narrow month row without ranges is a grid', { ...month, hasRanges: false }, { grid: true, buttonHeight: 46 }],
    ['a decade row stays one line of equal buttons', { ...month, month: false, count: 10 },
      { grid: false, columns: 10, exportHeight: 52, columnWidth: 56, room: 52 }],
  ];
  for (const [name, row, expected] of cases) {
    await t.test(name, () => {
      const layout = plain(ChartSharing.periodRowLayout(row));
      for (const [key, value] of Object.entries(expected)) assert.equal(layout[key], value, key);
    });
  }
  assert.deepEqual(plain(ChartSharing.baziRowLayout({ width: 300, height: 0, count: 10 })),
    { columns: 4, rows: 3, buttonHeight: 98, exportHeight: 300, columnWidth: 75 });
  assert.equal(ChartSharing.baziRowLayout({ width: 40, height: 80, count: 3 }).columns, 1);
  assert.equal(ChartSharing.minColumnWidth([], []), 68);
  assert.equal(ChartSharing.minColumnWidth([50, 70, null], []), 82);
  assert.equal(ChartSharing.minColumnWidth([50], [{ width: 60, badge: true }, { width: 64, badge: false }]), 84);
});

test('button texts: fitted sizes and the lines they split into', () => {
  assert.equal(ChartSharing.fitFontSize(100, 12, 50), 6);
  assert.equal(ChartSharing.fitFontSize(20, 12, 50), 12, 'never above the preferred size');
  assert.equal(ChartSharing.fitFontSize(1000, 12, 50), 5, 'never below 5');
  assert.equal(ChartSharing.fitFontSize(1000, 12, 50, 9), 9, 'a floor of its own');
  assert.equal(ChartSharing.fitFontSize(null, 12, 40), 10, 'without a canvas: a quarter of the room');
  assert.equal(ChartSharing.fitFontSize(null, 12, 40, 9, 8), 9, 'without a canvas, by characters, within the floor');
  const grid = { monthGrid: true, compact: true };
  assert.deepEqual(plain(ChartSharing.buttonLines('label', '闰六月（上）', grid)), ['闰六月', '上半月']);
  assert.deepEqual(plain(ChartSharing.buttonLines('label', '闰六月（下）', grid)), ['闰六月', '下半月']);
  assert.deepEqual(plain(ChartSharing.buttonLines('label', '闰六月（上）', { monthGrid: false })), ['闰六月（上）']);
  assert.deepEqual(plain(ChartSharing.buttonLines('sub', '2029己酉 · 40岁', grid)), ['2029己酉', '40岁']);
  assert.deepEqual(plain(ChartSharing.buttonLines('sub', '2029己酉 · 40岁', { compact: false })), ['2029己酉 · 40岁']);
  assert.deepEqual(plain(ChartSharing.buttonLines('range', '(阳历)2.13–3.14', grid)), ['(阳历)', '2.13–3.14']);
  assert.deepEqual(plain(ChartSharing.buttonLines('range', '阳历 2.13–3.14', grid)), ['阳历 2.13–3.14']);
});

// ---- Instance state and transitions -------------------------------------------------------------

// A step's effects in readable form: an error by its message and kind (null: none), a shown picture by its key.
const saidBy = (state) => plain(state.effects.map(([name, value, ...rest]) => {
  if (name === 'error') return [name, value.message, value.kind ?? null];
  if (name === 'show') return [name, value.key];
  return [name, value, ...rest];
}));
const fieldsOf = (state) => {
  const { effects, ...fields } = state;
  return plain(fields);
};
const FRESH = Object.freeze({ library: 'absent', job: null, picture: null, shared: null, linkJob: null, link: null,
  opening: null, effects: [] });
const stateWith = (changes) => ({ ...FRESH, ...changes });

/** runCases(t, cases): [name, state before, step, fields that change, effects], each checked field by field. */
async function runCases(t, cases) {
  for (const [name, before, step, changed, effects] of cases) {
    await t.test(name, () => {
      const held = fieldsOf(before);
      const after = step(before);
      assert.deepEqual(fieldsOf(after), fieldsOf({ ...before, ...changed }));
      assert.deepEqual(saidBy(after), effects);
      assert.deepEqual(fieldsOf(before), held, 'the state handed in is left as it was');
    });
  }
}

test('a new instance knows no library, picture, link or shared chart', () => {
  assert.deepEqual(plain(ChartSharing.freshSharing()), plain(FRESH));
});

// The last picture, made for the chart of key K1, and a picture job at each of its stages for K2.
const PICTURE = Object.freeze({ key: 'K1', url: 'blob:old', previewUrl: 'data:image/png;base64,AA', blob: { size: 1 },
  filename: '命盘-199005170830.png', width: 2800, height: 3620 });
const JOB = Object.freeze({
  library: { stage: 'library', key: null, filename: null },
  waiting: { stage: 'waiting', key: null, filename: null },
  drawing: { stage: 'drawing', key: 'K2', filename: '命盘-200001010000.png' },
  encoding: { stage: 'encoding', key: 'K2', filename: '命盘-200001010000.png' },
});

test('the picture: asked for, the library loaded or failed, the copy drawn, made stale, encoded, failed', async (t) => {
  const T = ChartSharing;
  const draw = (box) => (s) => T.drawingStarted(s, { key: 'K2', filename: '命盘-200001010000.png', box });
  const encoded = { url: 'blob:new', previewUrl: 'data:image/png;base64,BB', blob: { size: 2 }, width: 2800, height: 3700 };
  const NEW_PICTURE = { key: 'K2', url: 'blob:new', previewUrl: 'data:image/png;base64,BB', blob: { size: 2 },
    filename: '命盘-200001010000.png', width: 2800, height: 3700 };
  await runCases(t, [
    ['the first picture loads the library and says so', FRESH, (s) => T.pictureAsked(s, { libraryFound: false }),
      { library: 'loading', job: JOB.library }, [['notice', '正在加载图片组件…']]],
    ['a page that has the library loads nothing', FRESH, (s) => T.pictureAsked(s, { libraryFound: true }),
      { library: 'loaded', job: JOB.library }, []],
    ['a script that ran without its global is not loaded again', stateWith({ library: 'loaded', picture: PICTURE }),
      (s) => T.pictureAsked(s, { libraryFound: false }), { job: JOB.library }, []],
    ['after a failed load the next picture loads it again', stateWith({ library: 'failed' }),
      (s) => T.pictureAsked(s, { libraryFound: false }), { library: 'loading', job: JOB.library }, [['notice', '正在加载图片组件…']]],
    ['the library is there: the fonts and the skin next', stateWith({ library: 'loading', job: JOB.library }),
      (s) => T.libraryLoaded(s, { usable: true }), { library: 'loaded', job: JOB.waiting }, []],
    ['a script without the drawing function fails the picture', stateWith({ library: 'loading', job: JOB.library }),
      (s) => T.libraryLoaded(s, { usable: false }), { library: 'loaded', job: null },
      [['error', '图片组件尚未加载，请刷新后重试。', 'load']]],
    ['a script that did not load', stateWith({ library: 'loading', job: JOB.library, picture: PICTURE }),
      (s) => T.libraryFailed(s), { library: 'failed', job: null }, [['error', '图片组件加载失败，请检查网络后重试。', 'load']]],
    ['drawing starts for the chart on screen', stateWith({ library: 'loaded', job: JOB.waiting }),
      draw({ width: 619.2, height: 700.5 }), { job: JOB.drawing }, [['notice', '正在生成高清图片…']]],
    ['an area exactly eight times as tall as wide can be pictured', stateWith({ library: 'loaded', job: JOB.waiting }),
      draw({ width: 100, height: 800 }), { job: JOB.drawing }, [['notice', '正在生成高清图片…']]],
    ['an area taller than eight times its width cannot', stateWith({ library: 'loaded', job: JOB.waiting }),
      draw({ width: 100, height: 800.5 }), { job: null }, [['error', '排盘区域尺寸无效，请刷新后重试。', 'range']]],
    ['an area without width cannot', stateWith({ library: 'loaded', job: JOB.waiting }),
      draw({ width: 0, height: 500 }), { job: null }, [['error', '排盘区域尺寸无效，请刷新后重试。', 'range']]],
    ['the chart is unchanged after drawing: the PNG next', stateWith({ library: 'loaded', job: JOB.drawing }),
      (s) => T.copyDrawn(s, { key: 'K2' }), { job: JOB.encoding }, []],
    ['the chart changed while drawing: stale, the last picture stays', stateWith({ library: 'loaded', job: JOB.drawing, picture: PICTURE }),
      (s) => T.copyDrawn(s, { key: 'K3' }), { job: null }, [['error', '排盘已更新，请重新生成图片。', 'range']]],
    ['the chart went away while drawing: stale', stateWith({ library: 'loaded', job: JOB.drawing }),
      (s) => T.copyDrawn(s, { key: null }), { job: null }, [['error', '排盘已更新，请重新生成图片。', 'range']]],
    ['the new PNG replaces the last picture, whose address is released', stateWith({ library: 'loaded', job: JOB.encoding, picture: PICTURE }),
      (s) => T.pictureEncoded(s, encoded), { job: null, picture: NEW_PICTURE },
      [['release', 'blob:old'], ['show', 'K2'], ['notice', '高清图片已生成，可分享或保存']]],
    ['the first picture releases nothing', stateWith({ library: 'loaded', job: JOB.encoding }),
      (s) => T.pictureEncoded(s, encoded), { job: null, picture: NEW_PICTURE }, [['show', 'K2'], ['notice', '高清图片已生成，可分享或保存']]],
    ['a fault with its own message is told as it is; the last picture stays', stateWith({ library: 'loaded', job: JOB.waiting, picture: PICTURE }),
      (s) => T.pictureFailed(s, Object.assign(new Error('请先完成排盘，再生成高清图片。'), { kind: 'range' })), { job: null },
      [['error', '请先完成排盘，再生成高清图片。', 'range']]],
    ['the library\'s or the encoder\'s own fault is told as the picture failing', stateWith({ library: 'loaded', job: JOB.encoding }),
      (s) => T.pictureFailed(s, new Error('Unable to find element in cloned iframe')), { job: null },
      [['error', '图片生成失败，请重试。', 'load']]],
  ]);
  const cause = new Error('empty picture');
  assert.equal(T.pictureFailed(stateWith({ job: JOB.encoding }), cause).effects[0][1].cause, cause, 'the fault keeps its cause');
  assert.equal(Object.isFrozen(T.pictureEncoded(stateWith({ job: JOB.encoding }), encoded).picture), true);
});

test('saving, the system share and its outcomes, and destroying the instance', async (t) => {
  const T = ChartSharing;
  const withPicture = stateWith({ library: 'loaded', picture: PICTURE });
  const ended = (ending) => (s) => T.shareEnded(s, { picture: PICTURE, ...ending });
  const fallback = [['show', 'K1'], ['notice', '此浏览器不支持系统分享，请保存图片后发送，或长按图片保存。']];
  const refused = (name) => ({ offered: true, shared: false, error: Object.assign(new Error('no'), { name }) });
  await runCases(t, [
    ['saving the picture of the chart on screen: saved, shown, said', withPicture, (s) => T.saveAsked(s, { key: 'K1' }), {},
      [['save', 'blob:old', '命盘-199005170830.png'], ['show', 'K1'], ['notice', '图片已准备保存；若打开图片预览，可长按保存。']]],
    ['saving after the period changed asks for a new picture', withPicture, (s) => T.saveAsked(s, { key: 'K2' }), {},
      [['error', '请先生成当前命盘的高清图片。', 'range']]],
    ['saving without any picture', FRESH, (s) => T.saveAsked(s, { key: 'K1' }), {}, [['error', '请先生成当前命盘的高清图片。', 'range']]],
    ['sharing with no chart on screen', withPicture, (s) => T.shareAsked(s, { key: null }), {},
      [['error', '请先生成当前命盘的高清图片。', 'range']]],
    ['sharing the picture of the chart on screen forgets the last outcome', stateWith({ picture: PICTURE, shared: 'cancelled' }),
      (s) => T.shareAsked(s, { key: 'K1' }), { shared: null }, []],
    ['the system shared the file', withPicture, ended({ offered: true, shared: true }), { shared: 'shared' }, [['notice', '图片已分享']]],
    ['the user cancelled: not a word', withPicture, ended(refused('AbortError')), { shared: 'cancelled' }, []],
    ['no system share, or none that takes files: shown with a hint', withPicture, ended({ offered: false }), { shared: 'shown' }, fallback],
    ['refused as not allowed: shown with a hint', withPicture, ended(refused('NotAllowedError')), { shared: 'shown' }, fallback],
    ['refused as a type fault', withPicture, ended(refused('TypeError')), { shared: 'shown' }, fallback],
    ['refused as not supported', withPicture, ended(refused('NotSupportedError')), { shared: 'shown' }, fallback],
    ['refused for security', withPicture, ended(refused('SecurityError')), { shared: 'shown' }, fallback],
    ['any other refusal fails', withPicture, ended(refused('DataError')), {}, [['error', '系统分享未完成，请保存图片后发送。', 'load']]],
    ['a refusal that is no error at all fails', withPicture, ended({ offered: true, shared: false, error: undefined }), {},
      [['error', '系统分享未完成，请保存图片后发送。', 'load']]],
    ['destroying releases the picture and forgets it and the link', stateWith({ picture: PICTURE, link: { key: 'L', url: 'https://x.cn/' } }),
      (s) => T.destroyed(s), { picture: null, link: null }, [['release', 'blob:old']]],
    ['destroying without a picture releases nothing', FRESH, (s) => T.destroyed(s), {}, []],
  ]);
  const failure = new TypeError('File is not a constructor');
  assert.deepEqual(saidBy(T.operationFailed(withPicture, failure)), [['error', 'File is not a constructor', null]]);
});

// The snapshot above in its share form and the default extra view, as a link's cache key holds them.
const SHARED = Object.freeze({
  V: 1, QuickDigits: '199005170830', Gender: '女', Name: '林晓', Note: '备注', DecadeIndex: 3, LunarYear: 2029,
  Sihua: { Birth: ['禄', '权'], Self: ['忌'], Flying: [], Lines: true },
  Taiji: { Active: true, Entity: 5, Role: '大兄' }, HeLuo: ['hetu_1_6'],
  Display: { AllStars: true, CenterMeta: false, StarIcons: false, StarGenderColor: false },
});
const DEFAULT_EXTRA = Object.freeze({ source: null, selected: [], monthId: null, periodMutagens: false,
  decadeTypes: ['禄', '权', '科', '忌'], yearTypes: ['禄', '权', '科', '忌'] });
const LINK_KEY = JSON.stringify({ snapshot: SHARED, extra: DEFAULT_EXTRA });

test('links: asked for, answered, failed, copied', async (t) => {
  const T = ChartSharing;
  const job = { key: LINK_KEY, snapshot: SHARED, extra: DEFAULT_EXTRA };
  const asking = stateWith({ linkJob: job });
  const lastLink = { key: LINK_KEY, url: 'https://example.com/app/teaching-chart.html?s=Ab3dEf7hJkMn' };
  const answered = (data, base = 'https://example.com/app/share.html?x=1#y') => (s) => T.linkAnswered(s, { data, base });
  const extraOn = { ...DEFAULT_EXTRA, periodMutagens: true };
  await runCases(t, [
    ['the first link asks the service', FRESH, (s) => T.linkAsked(s, { snapshot: SNAPSHOT, view: { combineTypes: ['禄'] } }),
      { linkJob: job }, [['notice', '正在生成分享链接…']]],
    ['a snapshot fault fails the link', FRESH, (s) => T.linkAsked(s, { snapshot: { ...SNAPSHOT, Gender: 'x' }, view: null }), {},
      [['error', '分享的性别资料无效。', 'range']]],
    ['the same chart and view again: the last link, no request', stateWith({ link: lastLink }),
      (s) => T.linkAsked(s, { snapshot: SNAPSHOT, view: {} }), {}, []],
    ['a view that changed asks again', stateWith({ link: lastLink }),
      (s) => T.linkAsked(s, { snapshot: SNAPSHOT, view: { periodMutagens: true } }),
      { linkJob: { key: JSON.stringify({ snapshot: SHARED, extra: extraOn }), snapshot: SHARED, extra: extraOn } },
      [['notice', '正在生成分享链接…']]],
    ['a token gives the link beside the page', asking, answered({ Token: 'Ab3dEf7hJkMn' }), { linkJob: null, link: lastLink },
      [['notice', '分享链接已生成']]],
    ['a token of eleven characters', asking, answered({ Token: 'Ab3dEf7hJkM' }), { linkJob: null },
      [['error', '分享服务返回的链接无效，请使用高清图片分享。', 'load']]],
    ['an answer without data', asking, answered(null), { linkJob: null }, [['error', '分享服务返回的链接无效，请使用高清图片分享。', 'load']]],
    ['a page on a private address', asking, answered({ Token: 'Ab3dEf7hJkMn' }, 'http://192.168.1.5/app/'), { linkJob: null },
      [['error', M.localBase, 'range']]],
    ['a failed request keeps the last link', stateWith({ linkJob: job, link: { key: 'old', url: 'https://example.com/?s=x' } }),
      (s) => T.linkFailed(s, Object.assign(new Error(M.network), { kind: 'load' })), { linkJob: null }, [['error', M.network, 'load']]],
    ['the clipboard took the link', stateWith({ link: lastLink }), (s) => T.linkCopied(s, { copied: true }), {},
      [['notice', '分享链接已复制']]],
    ['the clipboard refused it: the user is told to copy it by hand', stateWith({ link: lastLink }),
      (s) => T.linkCopied(s, { copied: false }), {}, [['notice', '链接已生成，可长按链接复制']]],
  ]);
});

test('opening a shared link: no token, a bad token, resolving, applying, shown, refused', async (t) => {
  const T = ChartSharing;
  const TOKEN = 'Ab3dEf7hJkMn';
  const resolving = stateWith({ opening: { stage: 'resolving', token: TOKEN, snapshot: null, meta: null } });
  const resolved = (data, canApply = true, hash = '#view=%7B%22periodMutagens%22%3Atrue%2C%22source%22%3A99%7D') =>
    (s) => T.openResolved(s, { data, hash, canApply });
  const meta = { shared: true, shareType: 1, chartMismatch: true, extraView: { ...DEFAULT_EXTRA, periodMutagens: true } };
  const applying = { stage: 'applying', token: TOKEN, snapshot: SHARED, meta };
  const refusedWith = (message) => [['error', message, 'range']];
  const failedOpening = { opening: { stage: 'failed', token: TOKEN, snapshot: null, meta: null } };
  await runCases(t, [
    ['an address without `s` shares nothing', FRESH, (s) => T.openAsked(s, { search: '?record=x&t=Ab3dEf7hJkMn' }),
      { opening: { stage: 'none', token: null, snapshot: null, meta: null } }, []],
    ['a token outside the alphabet', FRESH, (s) => T.openAsked(s, { search: '?s=Ab3dEf7hJkM0' }),
      { opening: { stage: 'failed', token: 'Ab3dEf7hJkM0', snapshot: null, meta: null } }, refusedWith('分享链接不存在或已失效。')],
    ['an empty token', FRESH, (s) => T.openAsked(s, { search: '?s=' }),
      { opening: { stage: 'failed', token: '', snapshot: null, meta: null } }, refusedWith('分享链接不存在或已失效。')],
    ['a sound token asks the service', FRESH, (s) => T.openAsked(s, { search: `?x=1&s=${TOKEN}` }),
      { opening: { stage: 'resolving', token: TOKEN, snapshot: null, meta: null } }, [['notice', '正在打开分享命盘…']]],
    ['a chart share is applied normalised, with the fragment\'s checked view', resolving,
      resolved({ ShareType: 1, Chart: SNAPSHOT, ChartMismatch: 'yes' }), { opening: applying }, []],
    ['a share of another kind', resolving, resolved({ ShareType: 2, Chart: SNAPSHOT }), failedOpening,
      refusedWith('此链接不是命盘分享，请从原教学页面打开。')],
    ['a share type as text', resolving, resolved({ ShareType: '1', Chart: SNAPSHOT }), failedOpening,
      refusedWith('此链接不是命盘分享，请从原教学页面打开。')],
    ['a share without its chart', resolving, resolved({ ShareType: 1 }), failedOpening,
      refusedWith('此链接不是命盘分享，请从原教学页面打开。')],
    ['a shared chart with decade 10', resolving, resolved({ ShareType: 1, Chart: { ...SNAPSHOT, DecadeIndex: 10 } }), failedOpening,
      refusedWith('分享的大运资料无效。')],
    ['a page that cannot apply a shared chart', resolving, resolved({ ShareType: 1, Chart: SNAPSHOT }, false), failedOpening,
      refusedWith('当前页面无法打开分享命盘。')],
    ['a fragment without a view gives the defaults', resolving, resolved({ ShareType: 1, Chart: SNAPSHOT, ChartMismatch: 0 }, true, ''),
      { opening: { ...applying, meta: { ...meta, chartMismatch: false, extraView: DEFAULT_EXTRA } } }, []],
    ['the board shows it', stateWith({ opening: applying }), (s) => T.openApplied(s), { opening: { ...applying, stage: 'shown' } },
      [['notice', '正在查看分享命盘']]],
    ['the board refused it', stateWith({ opening: applying }), (s) => T.openFailed(s, new Error('坏了')),
      { opening: { ...applying, stage: 'failed' } }, [['error', '坏了', null]]],
  ]);
  assert.deepEqual(plain(T.openedResult({ stage: 'none', token: null, snapshot: null, meta: null })), { shared: false });
  assert.deepEqual(plain(T.openedResult({ ...applying, stage: 'shown' })), { ...meta, snapshot: SHARED });
});

// ---- Instances ----------------------------------------------------------------------------------

test('create refuses a configuration without the snapshot or the element', () => {
  for (const config of [undefined, {}, { getSnapshot: () => SNAPSHOT }, { captureElement: () => null }]) {
    assert.throws(() => ChartSharing.create(config), { message: M.config });
  }
});

/** A stub share service on loopback; each test sets how it answers. */
function startService() {
  const seen = [];
  let answer = () => ({ status: 200, body: { Code: 200, Data: { Token: 'Ab3dEf7hJkMn' } } });
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, type: req.headers['content-type'], body: body ? JSON.parse(body) : null });
      const reply = answer(req);
      if (reply.hang) return;
      res.writeHead(reply.status, { 'Content-Type': 'application/json' });
      res.end(typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    server.unref();
    resolve({ seen, answer: (fn) => { answer = fn; }, url: `http://127.0.0.1:${server.address().port}`,
      close: () => { server.closeAllConnections(); server.close(); } });
  }));
}

/** A sharing instance in a fresh script context whose page address and timers the test chooses. */
function sharingOn(pageUrl, config, globals = {}) {
  const location = new URL(pageUrl);
  const context = loadScripts(SCRIPTS,
    { libraries: false, globals: { ...WEB_GLOBALS, location, navigator: {}, ...globals } });
  const events = { errors: [], statuses: [] };
  const sharing = context.ChartSharing.create({
    getSnapshot: () => SNAPSHOT, captureElement: () => null, getExtraView: () => ({}),
    onError: (error) => events.errors.push(error.message), onStatus: (message) => events.statuses.push(message), ...config,
  });
  return { sharing, events };
}

test('link operations against the share service', async (t) => {
  const service = await startService();
  t.after(() => service.close());
  const site = 'https://example.com/app/teaching-chart.html?x=1';

  await t.test('a link is made once per content and carries the token', async () => {
    service.seen.length = 0;
    let view = {};
    const { sharing, events } = sharingOn(site, { apiBaseUrl: service.url, getExtraView: () => view });
    const link = await sharing.createLink();
    assert.equal(link, 'https://example.com/app/teaching-chart.html?s=Ab3dEf7hJkMn');
    assert.deepEqual(service.seen.map((r) => [r.method, r.url, r.type]), [['POST', '/api/TeachingShare/Create', 'application/json']]);
    assert.deepEqual(service.seen[0].body, { ShareType: 1, ExpireDays: 0, CreatorName: '', Snapshot: plain(ChartSharing.normalizeSnapshot(SNAPSHOT)) });
    assert.equal(await sharing.createLink(), link);
    assert.equal(service.seen.length, 1, 'an unchanged chart asks the service once');
    view = { periodMutagens: true };
    assert.match(await sharing.createLink(), /\?s=Ab3dEf7hJkMn#view=/);
    assert.equal(service.seen.length, 2);
    assert.deepEqual(events.statuses, ['正在生成分享链接…', '分享链接已生成', '正在生成分享链接…', '分享链接已生成']);
    assert.deepEqual(events.errors, []);
  });

  await t.test('two requests at once share one answer', async () => {
    service.seen.length = 0;
    const { sharing } = sharingOn(site, { apiBaseUrl: service.url });
    const [first, second] = await Promise.all([sharing.createLink(), sharing.createLink()]);
    assert.equal(first, second);
    assert.equal(service.seen.length, 1);
  });

  const failures = [
    ['the service message', () => ({ status: 400, body: { Code: 400, Message: '分享次数已用完' } }), '分享次数已用完'],
    ['code 200 as text counts as success, a bad token does not', () => ({ status: 200, body: { Code: '200', Data: { Token: 'short' } } }),
      M.badToken],
    ['a success status with another code', () => ({ status: 200, body: { Code: 500 } }), '分享服务暂时不可用（200），可使用高清图片分享。'],
    ['404 without JSON', () => ({ status: 404, body: '<html>not found</html>' }), M.noService],
    ['500 without a message', () => ({ status: 500, body: 'oops' }), '分享服务暂时不可用（500），可使用高清图片分享。'],
  ];
  for (const [name, reply, message] of failures) {
    await t.test(name, async () => {
      service.answer(reply);
      const { sharing, events } = sharingOn(site, { apiBaseUrl: service.url });
      await assert.rejects(sharing.createLink(), { message });
      assert.deepEqual(events.errors, [message]);
    });
  }
  service.answer(() => ({ status: 200, body: { Code: 200, Data: { Token: 'Ab3dEf7hJkMn' } } }));

  await t.test('a page on a private address gets no link even when the service answers', async () => {
    const { sharing } = sharingOn('http://192.168.1.5/teaching-chart.html', { apiBaseUrl: service.url });
    await assert.rejects(sharing.createLink(), { message: M.localBase });
  });

  await t.test('a page opened from a file cannot reach a service', async () => {
    service.seen.length = 0;
    const { sharing, events } = sharingOn('file:///C:/Users/x/AppData/Local/VellDoushu/app/teaching-chart.html', {});
    await assert.rejects(sharing.createLink(), { message: M.localFile });
    assert.deepEqual(events.errors, [M.localFile]);
    assert.equal(service.seen.length, 0);
  });

  await t.test('a service that is not there', async () => {
    const closed = await startService();
    closed.close();
    const { sharing } = sharingOn(site, { apiBaseUrl: closed.url });
    await assert.rejects(sharing.createLink(), { message: M.network });
  });

  await t.test('a service that never answers times out after 20 seconds', async () => {
    service.answer(() => ({ hang: true }));
    const timers = [];
    const { sharing } = sharingOn(site, { apiBaseUrl: service.url },
      { setTimeout: (fn, ms) => timers.push({ fn, ms }), clearTimeout: () => {} });
    const pending = assert.rejects(sharing.createLink(), { message: M.timeout });
    while (!service.seen.some((r) => r.url === '/api/TeachingShare/Create')) await new Promise((r) => setImmediate(r));
    assert.deepEqual(timers.map((timer) => timer.ms), [20000]);
    timers[0].fn();
    await pending;
    service.answer(() => ({ status: 200, body: { Code: 200, Data: { Token: 'Ab3dEf7hJkMn' } } }));
  });

  await t.test('copying falls back to a text field when the clipboard refuses', async () => {
    const copied = [];
    const clipboard = { writeText: async (text) => { copied.push(text); } };
    const { sharing, events } = sharingOn(site, { apiBaseUrl: service.url }, { navigator: { clipboard } });
    assert.deepEqual(plain(await sharing.copyLink()), { link: 'https://example.com/app/teaching-chart.html?s=Ab3dEf7hJkMn', copied: true });
    assert.deepEqual(copied, ['https://example.com/app/teaching-chart.html?s=Ab3dEf7hJkMn']);
    assert.equal(events.statuses.at(-1), M.copied);
  });
});

test('opening a link', async (t) => {
  const service = await startService();
  t.after(() => service.close());
  const chart = { ...SNAPSHOT, Name: 'x'.repeat(120), Display: { AllStars: true, StarIcons: true } };
  service.answer((req) => (req.url === '/api/TeachingShare/Resolve?token=Ab3dEf7hJkMn'
    ? { status: 200, body: { Code: 200, Data: { ShareType: 1, Chart: chart, ChartMismatch: 1 } } }
    : { status: 200, body: { Code: 200, Data: { ShareType: 2, Chart: chart } } }));
  const fragment = `#view=${encodeURIComponent(JSON.stringify({ monthId: '2029-6-normal', source: 99 }))}`;

  await t.test('a shared chart is applied normalised, with its checked view', async () => {
    const applied = [];
    const { sharing, events } = sharingOn(`https://example.com/teaching-chart.html?s=Ab3dEf7hJkMn${fragment}`,
      { apiBaseUrl: service.url, applySnapshot: async (snapshot, meta) => { applied.push(plain({ snapshot, meta })); } });
    const result = plain(await sharing.openFromUrl());
    assert.equal(applied.length, 1);
    assert.equal(applied[0].snapshot.Name, 'x'.repeat(100));
    assert.equal(applied[0].snapshot.Display.StarIcons, false);
    assert.deepEqual({ ...applied[0].meta, extraView: undefined }, { shared: true, shareType: 1, chartMismatch: true, extraView: undefined });
    assert.equal(applied[0].meta.extraView.monthId, '2029-6-normal');
    assert.equal(applied[0].meta.extraView.source, null);
    assert.equal(result.snapshot.QuickDigits, '199005170830');
    assert.deepEqual(events.statuses, ['正在打开分享命盘…', '正在查看分享命盘']);
  });

  const cases = [
    ['a bad token', '?s=0000', M.linkGone],
    ['a share of another kind', '?s=Zy3dEf7hJkMn', M.notChart],
  ];
  for (const [name, query, message] of cases) {
    await t.test(name, async () => {
      const { sharing } = sharingOn(`https://example.com/teaching-chart.html${query}`, { apiBaseUrl: service.url, applySnapshot: () => {} });
      await assert.rejects(sharing.openFromUrl(), { message });
    });
  }

  await t.test('without a token nothing happens', async () => {
    service.seen.length = 0;
    const { sharing, events } = sharingOn('https://example.com/teaching-chart.html', { apiBaseUrl: service.url });
    assert.deepEqual(plain(await sharing.openFromUrl()), { shared: false });
    assert.equal(service.seen.length, 0);
    assert.deepEqual(events.statuses, []);
  });

  await t.test('a page that cannot apply a shared chart says so', async () => {
    const { sharing } = sharingOn('https://example.com/teaching-chart.html?s=Ab3dEf7hJkMn', { apiBaseUrl: service.url });
    await assert.rejects(sharing.openFromUrl(), { message: M.cannotApply });
  });
});

test('the picture keeps hard-edged and inset shadows and leaves soft outer ones out', () => {
  const cases = [
    ['none', 'none'],
    ['rgba(42, 33, 64, 0.05) 0px 1px 2px 0px, rgba(42, 33, 64, 0.07) 0px 6px 18px 0px', 'none'],
    ['rgb(199, 45, 60) -4px 0px 0px -1px', 'rgb(199, 45, 60) -4px 0px 0px -1px'],
    ['rgb(1, 2, 3) 0px 0px 0px 1.5px inset, rgb(9, 9, 9) -3.2px 0px 0px -1px, rgba(0, 0, 0, 0.3) 0px 2px 8px 0px',
      'rgb(1, 2, 3) 0px 0px 0px 1.5px inset, rgb(9, 9, 9) -3.2px 0px 0px -1px'],
    ['rgba(0, 0, 0, 0.2) 0px 0px 12px 0px inset', 'rgba(0, 0, 0, 0.2) 0px 0px 12px 0px inset'],
    ['', 'none'],
  ];
  for (const [value, kept] of cases) assert.equal(ChartSharing.drawableShadows(value), kept, value);
});
