'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');
const { createMemoryStorage } = require('../support/memory-storage.js');
const { bookStore } = require('../support/record-book.js');

// Each page is its own script context with its own window events, as two browser windows are.
function openPage() {
  const target = new EventTarget();
  const g = loadScripts(['teaching-chart-records.js'], { libraries: false, globals: {
    addEventListener: target.addEventListener.bind(target), removeEventListener: target.removeEventListener.bind(target),
    dispatchEvent: target.dispatchEvent.bind(target), Event, crypto,
  } });
  return { ChartRecords: g.ChartRecords, target };
}

const { ChartRecords } = openPage();
const KEY = ChartRecords.STORAGE_KEY;
const UNREADABLE = '无法读取本地记录。原数据已保留，请检查浏览器存储。';
const NOT_SAVED = '记录未能保存，请检查浏览器存储空间或权限。';
const REFUSED = '本地记录无法读取，未能保存。原数据已保留，可在命例簿中导出或修复。';
const TOO_DEEP = '资料层级过深，无法保存记录。';
const DEEP_FAULT = '数据嵌套超过 100 层';
const PRESET_NAMES = ['家人', '朋友', '学习案例', '客户', '同学', '同事', '事业专题', '婚姻专题', '子女专题', '健康专题',
  '题目收藏', '名人案例', '待复盘'];

// Values made inside the script context have its prototypes; compare plain copies.
const plain = (value) => JSON.parse(JSON.stringify(value));
const stored = (storage) => JSON.parse(storage.getItem(KEY));
const storedRecord = (id, fields = {}) => ({ id, date: '1990-05-17', time: '08:30', gender: '男', name: '甲', note: '',
  groupId: 'ungrouped', usedAt: 1000, ...fields });
const book = (records = [], extra = {}) => JSON.stringify({ activeGroupId: 'ungrouped',
  groups: [{ id: 'ungrouped', name: '未分组' }], records, groupDefaultsVersion: 1, ...extra });
const birth = (fields = {}) => ({ date: '1990-05-17', time: '08:30', gender: '男', name: '张三', note: '', ...fields });
const VIEW = { v: 1, decadeIndex: 2, year: 1995, selected: [], heluo: [] };
const BEIJING = { code: '110101', provinceCode: '11', cityCode: '1101', province: '北京市', city: '北京市',
  district: '东城区', longitude: 116.4 };

/** open(text?, options?): a store over a fresh storage holding text, with its reports and changes. */
function open(text, options = {}) {
  const storage = 'storage' in options ? options.storage : createMemoryStorage({ entries: text === undefined ? {} : { [KEY]: text } });
  const page = options.page || openPage();
  const errors = [];
  const changes = [];
  let windowEvents = 0;
  page.target.addEventListener('chart-records-changed', () => { windowEvents += 1; });
  const records = page.ChartRecords.create({ storage, initializeDefaultGroups: options.presets === true,
    onError: (message, error) => errors.push([message, error && error.message]), onChange: (copy) => changes.push(copy) });
  return { records, storage, errors, changes, page, windowEvents: () => windowEvents };
}

test('reading a stored book', async (t) => {
  await t.test('an empty storage reads as one default group and no records, and is not written', () => {
    const { records, storage, errors } = open();
    assert.deepEqual(plain(records.getStore()),
      { activeGroupId: 'ungrouped', groups: [{ id: 'ungrouped', name: '未分组' }], records: [] });
    assert.deepEqual(plain(records.query('')), []);
    assert.deepEqual(storage.writes, []);
    assert.deepEqual(errors, []);
  });

  await t.test('older and partly damaged records are read without turning them into another chart', () => {
    const damagedPlace = { code: 'x1', province: '北京市', longitude: 500 };
    const text = JSON.stringify({ activeGroupId: 'gone', groups: [{ id: 'g1', name: '客户', colour: 'red' }],
      extraTop: { kept: true },
      records: [
        storedRecord('legacy', { usedAt: undefined, note: '旧' }),
        storedRecord('solar', { time: '09:00', timeBasis: 'solar', location: damagedPlace, usedAt: 5000, groupId: 'g1' }),
        storedRecord('lunar', { time: '10:00', calendar: 'lunar', lunarBirth: { year: 1, month: 13 }, daylightSaving: 'yes',
          usedAt: 4000, groupId: 'deleted', custom: [1, 2] }),
        storedRecord('odd', { time: '11:00', calendar: 'chinese', timeBasis: 'local', signature: 'stale', usedAt: 'x',
          events: [{ text: '一' }, { id: 'own', text: ' 二 ', year: 2000 }, { text: '三', source: '长'.repeat(150) }] }),
      ] });
    const { records, storage, errors } = open(text);
    const store = plain(records.getStore());
    assert.deepEqual(store.groups.map((group) => group.id), ['ungrouped', 'g1'], 'default group put in front');
    assert.equal(store.groups[1].colour, 'red');
    assert.equal(store.activeGroupId, 'ungrouped');
    assert.deepEqual(store.extraTop, { kept: true });
    const byId = Object.fromEntries(store.records.map((record) => [record.id, record]));
    assert.deepEqual([byId.legacy.calendar, byId.legacy.timeBasis, byId.legacy.usedAt, byId.legacy.daylightSaving,
      byId.legacy.location, byId.legacy.lunarBirth, byId.legacy.boundaryMinutes], ['solar', 'standard', 0, false, null, null, 10]);
    assert.equal(byId.legacy.signature, '1990-05-17|08:30|男');
    assert.deepEqual(byId.solar.location, damagedPlace);
    assert.equal(byId.solar.groupId, 'g1');
    assert.deepEqual(byId.lunar.lunarBirth, { year: 1, month: 13 });
    assert.equal(byId.lunar.daylightSaving, 'yes');
    assert.equal(byId.lunar.groupId, 'ungrouped');
    assert.deepEqual(byId.lunar.custom, [1, 2]);
    assert.deepEqual([byId.odd.calendar, byId.odd.timeBasis, byId.odd.usedAt, byId.odd.signature],
      ['chinese', 'local', 0, '1990-05-17|11:00|男']);
    assert.deepEqual(byId.odd.events.map((event) => [event.id, event.text, event.source.length]),
      [['odd-event-0', '一', 4], ['own', '二', 4], ['odd-event-2', '三', 150]]);
    assert.deepEqual(plain(records.query('')).map((record) => record.id), ['solar', 'lunar', 'legacy', 'odd'],
      'newest first, the two without a usable time last in stored order');
    assert.deepEqual(storage.writes, [], 'reading alone never writes');
    assert.deepEqual(errors, []);
  });

  await t.test('a stored value that cannot be read is reported once, kept byte for byte and never written over', async (t) => {
    const good = storedRecord('r1');
    const cases = [
      ['not JSON', '{"groups": [', '不是完整的 JSON 文本'],
      ['a top level that is a list', '[]', '记录格式不完整'],
      ['no records list', JSON.stringify({ groups: [] }), '记录格式不完整'],
      ['a group without an id', book([], { groups: [{ name: '无标识' }] }), '记录分组格式不正确'],
      ['two groups with one id', book([], { groups: [{ id: 'a', name: '1' }, { id: 'a', name: '2' }] }), '记录分组格式不正确'],
      ['a record without a date', book([storedRecord('r1', { date: '' })]), '命例记录格式不正确'],
      ['two records with one id', book([good, { ...good, time: '09:00' }]), '命例记录格式不正确'],
      ['events that are not a list', book([storedRecord('r1', { events: { text: 'x' } })]), '时运事件格式不正确'],
      ['an event text that is too long', book([storedRecord('r1', { events: [{ text: '字'.repeat(4001) }] })]), '事件内容须为 1–4000 字'],
      ['a view nested too deeply to write back', book([storedRecord('r1', {})]).replace('"name":"甲"',
        `"name":"甲","viewState":${'{"a":'.repeat(20000)}1${'}'.repeat(20000)}`), DEEP_FAULT],
      ['a view that is a list 5,000 deep, beside a sound record', book([storedRecord('r1'), storedRecord('r2', { time: '09:00' })])
        .replace('"name":"甲"', `"name":"甲","viewState":${'['.repeat(5000)}${']'.repeat(5000)}`), DEEP_FAULT],
      ['one level past the bound', book([storedRecord('r1')]).replace('"name":"甲"',
        `"name":"甲","viewState":${'['.repeat(98)}${']'.repeat(98)}`), DEEP_FAULT],
    ];
    for (const [name, text, detail] of cases) {
      await t.test(name, () => {
        const { records, storage, errors, changes } = open(text, { presets: true });
        const attempts = [
          records.save(birth(), VIEW), records.update('r1', { name: '乙' }), records.remove('r1'), records.addGroup('新组'),
          records.setActiveGroup('ungrouped'), records.upsertEvent('r1', { text: '事' }), records.removeEvent('r1', 'r1-event-0'),
          records.renameGroup('g', '名'), records.removeGroup('g'), records.importStore(JSON.parse(book([storedRecord('n')]))),
          records.importStore('not a backup'), records.load(), records.load('r1'),
        ];
        assert.deepEqual(attempts, Array(attempts.length).fill(null));
        assert.deepEqual(plain(records.getStore()).records, [], 'reads fall back to the last good copy');
        assert.deepEqual(plain(records.query('')), []);
        assert.equal(storage.getItem(KEY), text);
        assert.deepEqual(storage.writes, []);
        records.load();
        records.query('');
        assert.deepEqual(errors.map(([message]) => message), [UNREADABLE, ...Array(10).fill(REFUSED),
          '导入文件格式不正确，现有记录未改变。'], 'reading is told once; every change asked for is answered');
        assert.equal(errors[0][1], detail);
        assert.equal(errors[1][1], detail, 'a refusal names what keeps the book from reading');
        assert.equal(changes.length, 0);
      });
    }
  });

  await t.test('once the stored value reads again, writes go ahead and a new fault is told again', () => {
    const { records, storage, errors } = open(book([storedRecord('r1')]));
    storage.setItem(KEY, '{broken');
    assert.equal(records.save(birth({ time: '12:00' })), null);
    assert.deepEqual(plain(records.getStore()).records.map((record) => record.id), ['r1'], 'last good copy kept');
    storage.setItem(KEY, book([storedRecord('r1'), storedRecord('r2', { time: '09:00' })]));
    assert.ok(records.save(birth({ time: '12:00' })));
    assert.equal(stored(storage).records.length, 3);
    storage.setItem(KEY, '{broken again');
    records.load();
    assert.deepEqual(errors.map(([message]) => message), [REFUSED, UNREADABLE]);
  });

  await t.test('a change written by another page is seen at once, never a stale parse', () => {
    const { records, storage } = open(book([storedRecord('r1')]));
    assert.equal(records.load('r1').name, '甲');
    storage.setItem(KEY, book([storedRecord('r1', { name: '改名' })]));
    assert.equal(records.load('r1').name, '改名');
    assert.equal(records.query('改名').length, 1);
  });

  await t.test('results are copies: changing them changes nothing stored', () => {
    const { records, storage } = open(book([storedRecord('r1', { events: [{ id: 'e', text: '事' }] })]));
    const store = records.getStore();
    store.records[0].name = '篡改';
    store.groups.push({ id: 'x', name: 'x' });
    records.load('r1').events[0].text = '篡改';
    records.query('')[0].note = '篡改';
    const again = plain(records.getStore());
    assert.equal(again.records[0].name, '甲');
    assert.equal(again.records[0].events[0].text, '事');
    assert.equal(again.records[0].note, '');
    assert.equal(again.groups.length, 1);
    assert.deepEqual(storage.writes, []);
  });

  await t.test('a stored member named __proto__ stays a member and changes no prototype', () => {
    const text = book([storedRecord('r1')]).replace('"name":"甲"', '"name":"甲","__proto__":{"polluted":true}');
    const { records, storage } = open(text);
    const record = records.load('r1');
    assert.equal(Object.getPrototypeOf(record), Object.getPrototypeOf(records.getStore()));
    assert.equal(record.polluted, undefined);
    assert.ok(Object.keys(record).includes('__proto__'));
    records.update('r1', { note: '改' });
    assert.match(storage.getItem(KEY), /"__proto__":\{"polluted":true\}/, 'kept when written back');
  });

  await t.test('without a usable storage every read and write fails with the storage named', () => {
    for (const storage of [null, { getItem: () => null }]) {
      const { records, errors } = open(undefined, { storage });
      assert.equal(records.save(birth()), null);
      assert.deepEqual(plain(records.getStore()).records, []);
      assert.ok(errors.some(([, detail]) => detail === '本地存储不可用'), JSON.stringify(errors));
    }
  });
});

test('preset groups are offered once', async (t) => {
  await t.test('an empty book gets the 13 presets in front of the default group, once', () => {
    const { storage } = open(undefined, { presets: true });
    const first = stored(storage);
    assert.deepEqual(first.groups.map((group) => group.name), [...PRESET_NAMES, '未分组']);
    assert.equal(first.groups[0].id, 'preset-family');
    assert.equal(first.groupDefaultsVersion, 1);
    const second = open(undefined, { storage, presets: true });
    assert.deepEqual(second.storage.writes, [KEY], 'a second page writes nothing');
  });

  await t.test('a deleted or renamed preset never comes back', () => {
    const { records, storage } = open(undefined, { presets: true });
    assert.equal(records.removeGroup('preset-family'), true);
    assert.ok(records.renameGroup('preset-friends', '好友'));
    open(undefined, { storage, presets: true });
    const names = stored(storage).groups.map((group) => group.name);
    assert.ok(!names.includes('家人') && !names.includes('朋友') && names.includes('好友'));
  });

  await t.test('a book that already has its own groups receives none, but is marked', () => {
    const text = book([], { groups: [{ id: 'ungrouped', name: '未分组' }, { id: 'mine', name: '我的' }],
      groupDefaultsVersion: undefined });
    const { storage } = open(text, { presets: true });
    assert.deepEqual(stored(storage).groups.map((group) => group.id), ['ungrouped', 'mine']);
    assert.equal(stored(storage).groupDefaultsVersion, 1);
  });

  await t.test('no presets without the option, and none while an account switch is in progress', () => {
    assert.deepEqual(open().storage.writes, []);
    const storage = createMemoryStorage({ entries: { 'teaching-case-transition-v1': '1' } });
    const { errors } = open(undefined, { storage, presets: true });
    assert.deepEqual(storage.writes, []);
    assert.deepEqual(errors, [], 'silently');
  });
});

test('save', async (t) => {
  await t.test('a new record joins the active group at the front with its view', () => {
    const { records, storage, changes, windowEvents } = open(book([storedRecord('old', { time: '07:00' })],
      { groups: [{ id: 'ungrouped', name: '未分组' }, { id: 'g1', name: '客户' }] }));
    assert.equal(records.setActiveGroup('g1'), true);
    const before = Date.now();
    const saved = plain(records.save(birth({ name: '  张三 ', note: ' 备注 ', bazi: '甲子' }), { ...VIEW, v: undefined }));
    assert.match(saved.id, /^record-[0-9a-f-]{36}$/);
    assert.deepEqual({ ...saved, id: undefined, createdAt: undefined, usedAt: undefined, changedAt: undefined }, {
      id: undefined, signature: '1990-05-17|08:30|男', date: '1990-05-17', time: '08:30', gender: '男', name: '张三',
      note: '备注', groupId: 'g1', createdAt: undefined, usedAt: undefined, changedAt: undefined, timeBasis: 'standard',
      location: null, boundaryMinutes: 10, calendar: 'solar', lunarBirth: null, daylightSaving: false,
      viewState: { ...VIEW, v: 1 } });
    assert.ok(saved.usedAt >= before && saved.createdAt === saved.usedAt && saved.changedAt === saved.usedAt);
    assert.deepEqual(stored(storage).records.map((record) => record.id), [saved.id, 'old']);
    assert.equal(changes.length, 2);
    assert.deepEqual(plain(changes[1].records[0]), saved);
    assert.equal(windowEvents(), 2);
  });

  await t.test('an empty name is saved as 匿名', () => {
    assert.equal(open().records.save(birth({ name: '   ' })).name, '匿名');
  });

  await t.test('saving the same birth again keeps name, note, group and view, refreshes it and moves it to the top', () => {
    const text = book([storedRecord('a', { time: '07:00', usedAt: 3000 }),
      storedRecord('me', { name: '原名', note: '原注', groupId: 'g1', viewState: VIEW, createdAt: 5, usedAt: 2000 })],
    { groups: [{ id: 'ungrouped', name: '未分组' }, { id: 'g1', name: '客户' }] });
    const { records, storage } = open(text);
    const saved = records.save(birth({ name: '新名', note: '新注', timeBasis: 'solar', location: BEIJING }));
    assert.deepEqual([saved.id, saved.name, saved.note, saved.groupId, saved.createdAt, saved.timeBasis],
      ['me', '原名', '原注', 'g1', 5, 'solar']);
    assert.deepEqual(plain(saved.viewState), VIEW);
    assert.ok(saved.usedAt > 3000);
    assert.deepEqual(stored(storage).records.map((record) => record.id), ['me', 'a']);
    assert.equal(stored(storage).records.length, 2, 'no duplicate and nothing dropped');
  });

  await t.test('a record saved within the same millisecond as others still leads the list', () => {
    const future = Date.now() + 1e9;
    const { records } = open(book([storedRecord('a', { time: '07:00', usedAt: future }), storedRecord('b', { usedAt: future })]));
    records.save(birth());
    assert.deepEqual(plain(records.query('')).map((record) => record.id), ['a', 'b'], 'ties keep stored order');
    const { storage } = open(book([storedRecord('a', { time: '07:00', usedAt: 1 }), storedRecord('b', { usedAt: 1 })]));
    const second = open(undefined, { storage });
    second.records.save(birth());
    assert.equal(stored(storage).records[0].id, 'b');
  });

  await t.test('birth-time fields are stored in their checked form', () => {
    const { records } = open();
    const place = { ...BEIJING, province: '北京\u0001市\n', city: '城'.repeat(50), provinceCode: '1x', longitudeOverride: true,
      extra: '丢弃' };
    const saved = plain(records.save(birth({ timeBasis: 'solar', location: place, boundaryMinutes: 30, calendar: 'lunar',
      lunarBirth: { year: 1990, month: 4, day: 23, isLeap: 1 === 1, other: 1 }, daylightSaving: true })));
    assert.deepEqual(saved.location, { code: '110101', provinceCode: '', cityCode: '1101', province: '北京 市',
      city: '城'.repeat(40), district: '东城区', longitude: 116.4, longitudeOverride: true });
    assert.deepEqual(saved.lunarBirth, { year: 1990, month: 4, day: 23, isLeap: true });
    assert.deepEqual([saved.timeBasis, saved.boundaryMinutes, saved.calendar, saved.daylightSaving], ['solar', 10, 'lunar', true]);
  });

  await t.test('a birth that cannot be stored is refused with its reason and nothing is written', async (t) => {
    const cases = [
      ['no gender', birth({ gender: '' }), undefined, '出生资料不完整，无法保存记录。', 'date/time/gender 为必填字符串'],
      ['no input', null, undefined, '出生资料不完整，无法保存记录。', 'date/time/gender 为必填字符串'],
      ['an unknown calendar', birth({ calendar: 'islamic' }), undefined, '出生日期的历法无效，无法保存记录。',
        'calendar 必须为 solar 或 lunar'],
      ['a lunar birth without its lunar date', birth({ calendar: 'lunar', lunarBirth: { year: 1990, month: 13, day: 1 } }),
        undefined, '农历出生资料不完整，无法保存记录。', '农历年月日和闰月标识不完整'],
      ['a daylight flag that is not boolean', birth({ daylightSaving: 'true' }), undefined, '夏令时资料无效，无法保存记录。',
        'daylightSaving 必须为布尔值'],
      ['true solar time without a place', birth({ timeBasis: 'solar', location: null }), undefined,
        '真太阳时的出生地点或经度不完整，无法保存记录。', '有效地区代码及 73–136E 经度为必填资料'],
      ['true solar time without a longitude', birth({ timeBasis: 'solar', location: { ...BEIJING, longitude: null } }),
        undefined, '真太阳时的出生地点或经度不完整，无法保存记录。', '有效地区代码及 73–136E 经度为必填资料'],
      ['true solar time outside China', birth({ timeBasis: 'solar', location: { ...BEIJING, longitude: 140 } }), undefined,
        '真太阳时的出生地点或经度不完整，无法保存记录。', '有效地区代码及 73–136E 经度为必填资料'],
      ['a view of another version', birth(), { ...VIEW, v: 2 }, '看盘状态无法保存。', '看盘状态版本不受支持'],
      ['events with a bad year', birth({ events: [{ text: '事', year: 1700 }] }), undefined, NOT_SAVED, '流年关联无效'],
    ];
    for (const [name, input, view, message, detail] of cases) {
      await t.test(name, () => {
        const { records, storage, errors } = open(book([storedRecord('r1', { time: '07:00' })]));
        assert.equal(records.save(input, view), null);
        assert.deepEqual(errors, [[message, detail]]);
        assert.deepEqual(storage.writes, []);
      });
    }
  });

  await t.test('events given with the input are merged into the record', () => {
    const { records } = open(book([storedRecord('me', { events: [{ id: 'e1', text: '旧', sourceKey: 'quiz:p:q1' },
      { id: 'e2', text: '留' }] })]));
    const saved = records.save(birth({ events: [{ id: 'x', text: '新题', sourceKey: 'quiz:p:q1', paperId: 'p' },
      { text: '加', year: 2001 }] }));
    assert.deepEqual(plain(saved.events).map((event) => [event.id.startsWith('event-') ? 'event-' : event.id, event.text,
      event.paperId]), [['e1', '新题', 'p'], ['e2', '留', undefined], ['event-', '加', undefined]]);
  });
});

test('period events', async (t) => {
  await t.test('normalizeEvents keeps the limits and reports the first fault', () => {
    const ok = (event) => plain(ChartRecords.normalizeEvents([event]))[0];
    assert.equal(ok({ text: '字'.repeat(4000) }).text.length, 4000);
    assert.equal(ok({ text: '  事  ', decadeIndex: -1, year: 1800 }).text, '事');
    assert.deepEqual([ok({ text: '事', decadeIndex: 30, year: 2300 }).decadeIndex, ok({ text: '事', year: 2300 }).year],
      [30, 2300]);
    const event = ok({ text: 12, source: '源'.repeat(130), paperId: 'p', questionId: 'q' });
    assert.deepEqual([event.text, event.source.length, event.paperId, event.questionId, event.decadeIndex, event.year],
      ['12', 120, 'p', 'q', null, null]);
    assert.equal(ok({ text: '事', source: '  ' }).source, '手动记录');
    assert.match(ok({ text: '事' }).id, /^event-[0-9a-f-]{36}$/);
    const faults = [
      [{ text: '字'.repeat(4001) }, '事件内容须为 1–4000 字'], [{ text: '   ' }, '事件内容须为 1–4000 字'],
      [{ text: { a: 1 } }, '事件内容须为 1–4000 字'],
      [{ text: '事', decadeIndex: -2 }, '大运关联无效'], [{ text: '事', decadeIndex: 31 }, '大运关联无效'],
      [{ text: '事', decadeIndex: 1.5 }, '大运关联无效'], [{ text: '事', decadeIndex: '3' }, '大运关联无效'],
      [{ text: '事', year: 1799 }, '流年关联无效'], [{ text: '事', year: 2301 }, '流年关联无效'],
      ['事', '时运事件格式不正确'], [[], '时运事件格式不正确'],
    ];
    for (const [bad, message] of faults) {
      assert.throws(() => ChartRecords.normalizeEvents([{ text: '前' }, bad]), { message }, JSON.stringify(bad));
    }
    assert.throws(() => ChartRecords.normalizeEvents({ text: '事' }), { message: '时运事件必须是列表' });
    assert.throws(() => ChartRecords.normalizeEvents([{ id: 'a', text: '1' }, { id: 'a', text: '2' }]),
      { message: '时运事件标识重复' });
  });

  await t.test('upsertEvent adds, replaces by id or source key keeping the stored id, and writes only a change', () => {
    const { records, storage, errors } = open(book([storedRecord('r1', { events: [{ id: 'e1', text: '一' },
      { id: 'q', text: '题', sourceKey: 'quiz:p:1' }] })]));
    const added = plain(records.upsertEvent('r1', { text: '二', year: 2000, decadeIndex: 1 }));
    assert.deepEqual([added.text, added.source, added.year, added.decadeIndex], ['二', '手动记录', 2000, 1]);
    assert.deepEqual(plain(records.upsertEvent('r1', { id: 'e1', text: '一改' })).id, 'e1');
    assert.equal(records.upsertEvent('r1', { id: 'other', text: '题改', sourceKey: 'quiz:p:1' }).id, 'q');
    assert.deepEqual(stored(storage).records[0].events.map((event) => [event.id, event.text]),
      [['e1', '一改'], ['q', '题改'], [added.id, '二']]);
    const writes = storage.writes.length;
    assert.equal(records.upsertEvent('r1', { id: 'e1', text: '一改' }).id, 'e1');
    assert.equal(storage.writes.length, writes, 'an unchanged event is not written');
    assert.equal(records.upsertEvent('none', { text: '事' }), null);
    assert.equal(records.upsertEvent('r1', { text: '' }), null);
    assert.deepEqual(errors, [[NOT_SAVED, '事件内容须为 1–4000 字']]);
  });

  await t.test('removeEvent removes by id and writes only when something went', () => {
    const { records, storage } = open(book([storedRecord('r1', { events: [{ id: 'e1', text: '一' }, { id: 'e2', text: '二' }] }),
      storedRecord('r2', { time: '09:00' })]));
    assert.equal(records.removeEvent('r1', 'e1'), true);
    assert.deepEqual(stored(storage).records[0].events.map((event) => event.id), ['e2']);
    assert.deepEqual([records.removeEvent('r1', 'e1'), records.removeEvent('r2', 'e2'), records.removeEvent('none', 'e2')],
      [false, false, false]);
    assert.equal(storage.writes.length, 1);
  });
});

test('update and remove', async (t) => {
  const text = book([storedRecord('r1', { note: '原注', usedAt: 77, events: [{ id: 'e1', text: '一' }] }),
    storedRecord('r2', { time: '09:00' })], { groups: [{ id: 'ungrouped', name: '未分组' }, { id: 'g1', name: '客户' }] });

  await t.test('update changes only the named members and leaves usedAt alone', () => {
    const { records, storage } = open(text);
    const updated = plain(records.update('r1', { name: '  ', note: ' 新注 ', groupId: 'g1',
      events: [{ id: 'e1', text: '一' }, { text: '二' }] }));
    assert.deepEqual([updated.name, updated.note, updated.groupId, updated.usedAt, updated.events.length],
      ['匿名', '新注', 'g1', 77, 2]);
    assert.deepEqual(stored(storage).records[1].name, '甲');
    const writes = storage.writes.length;
    assert.ok(records.update('r1', {}));
    assert.equal(storage.writes.length, writes + 1, 'an update always writes');
    assert.equal(records.update('none', { name: 'x' }), null);
  });

  await t.test('update checks the birth-time fields it is given', () => {
    const { records, storage, errors } = open(text);
    const moved = plain(records.update('r1', { timeBasis: 'solar', location: BEIJING, daylightSaving: true }));
    assert.deepEqual([moved.timeBasis, moved.location.code, moved.daylightSaving, moved.calendar], ['solar', '110101', true, 'solar']);
    const before = storage.getItem(KEY);
    const refusals = [
      [{ location: null }, '真太阳时的出生地点或经度不完整'],
      [{ calendar: 'x' }, '出生日期的历法无效'],
      [{ calendar: 'lunar' }, '农历出生资料不完整'],
      [{ daylightSaving: 1 }, '夏令时资料无效'],
      [{ groupId: 'gone' }, '分组已不存在'],
      [{ events: [{ id: 'a', text: '1' }, { id: 'a', text: '2' }] }, '时运事件标识重复'],
    ];
    for (const [changes, detail] of refusals) {
      errors.length = 0;
      assert.equal(records.update('r1', changes), null, detail);
      assert.deepEqual(errors, [[NOT_SAVED, detail]]);
    }
    assert.equal(storage.getItem(KEY), before, 'the record is unchanged');
  });

  await t.test('remove answers true, then false, and keeps the rest', () => {
    const { records, storage } = open(text);
    assert.equal(records.remove('r1'), true);
    assert.equal(records.remove('r1'), false);
    assert.deepEqual(stored(storage).records.map((record) => record.id), ['r2']);
  });
});

test('groups', async (t) => {
  const text = book([storedRecord('r1', { groupId: 'g1' }), storedRecord('r2', { time: '09:00', groupId: 'g2' })],
    { activeGroupId: 'g1', groups: [{ id: 'ungrouped', name: '未分组' }, { id: 'g1', name: '客户' }, { id: 'g2', name: '同学' }] });

  await t.test('addGroup appends a new group or reuses one of the same name, and makes it active', () => {
    const { records, storage, errors } = open(text);
    const added = plain(records.addGroup('  新组 '));
    assert.match(added.id, /^group-[0-9a-f-]{36}$/);
    assert.equal(added.name, '新组');
    assert.deepEqual([stored(storage).groups.at(-1).id, stored(storage).activeGroupId], [added.id, added.id]);
    assert.deepEqual(plain(records.addGroup('客户')), { id: 'g1', name: '客户' });
    assert.equal(stored(storage).groups.length, 4);
    assert.equal(stored(storage).activeGroupId, 'g1');
    assert.deepEqual([records.addGroup('   '), records.addGroup(undefined)], [null, null]);
    assert.deepEqual(errors, []);
  });

  await t.test('renameGroup keeps names unique and the default group fixed', () => {
    const { records, storage, errors } = open(text);
    assert.deepEqual(plain(records.renameGroup('g1', ' 大客户 ')), { id: 'g1', name: '大客户' });
    assert.equal(records.renameGroup('g2', '大客户'), null);
    assert.deepEqual(errors.pop(), [NOT_SAVED, '已存在同名分组']);
    assert.deepEqual(stored(storage).groups.map((group) => group.name), ['未分组', '大客户', '同学']);
    for (const name of ['', '   ', '名'.repeat(41)]) {
      assert.equal(records.renameGroup('g2', name), null);
      records.load();
    }
    assert.deepEqual(errors.splice(0), Array(3).fill(['分组名称须为 1–40 字。', '无效分组名称']));
    records.renameGroup('g2', '');
    records.renameGroup('g2', '');
    assert.equal(errors.splice(0).length, 2, 'a refused change is answered every time');
    assert.ok(records.renameGroup('g2', '名'.repeat(40)));
    assert.deepEqual([records.renameGroup('ungrouped', '其他'), records.renameGroup('none', '其他')], [null, null]);
    assert.deepEqual(errors, []);
  });

  await t.test('removeGroup moves its records to the default group and never deletes them', () => {
    const { records, storage } = open(text);
    assert.equal(records.removeGroup('g1'), true);
    const after = stored(storage);
    assert.deepEqual(after.groups.map((group) => group.id), ['ungrouped', 'g2']);
    assert.deepEqual(after.records.map((record) => [record.id, record.groupId]), [['r1', 'ungrouped'], ['r2', 'g2']]);
    assert.equal(after.activeGroupId, 'ungrouped');
    assert.deepEqual([records.removeGroup('ungrouped'), records.removeGroup('g1')], [false, false]);
  });

  await t.test('setActiveGroup answers whether the group exists and writes only a real change', () => {
    const { records, storage } = open(text);
    assert.deepEqual([records.setActiveGroup('g1'), records.setActiveGroup('nope')], [true, false]);
    assert.deepEqual(storage.writes, []);
    assert.equal(records.setActiveGroup('g2'), true);
    assert.equal(stored(storage).activeGroupId, 'g2');
    assert.equal(records.save(birth({ time: '15:00' })).groupId, 'g2');
  });
});

test('search', async (t) => {
  const { records } = open(book([
    storedRecord('wang', { name: 'Wang Wu', note: '性格开朗', usedAt: 300 }),
    storedRecord('li', { name: '李四', time: '23:05', gender: '女', usedAt: 500, groupId: 'g1',
      events: [{ id: 'e', text: '升职', year: 2018, source: '题目题面' }] }),
    storedRecord('zhao', { name: '赵六', date: '2001-11-02', usedAt: 500 }),
  ], { groups: [{ id: 'ungrouped', name: '未分组' }, { id: 'g1', name: '客户' }] }));
  const cases = [
    ['', ['li', 'zhao', 'wang']],
    ['  WANG  ', ['wang']],
    ['开朗', ['wang']],
    ['199005172305', ['li']],
    ['20011102', ['zhao']],
    ['2018', ['li']],
    ['升职', ['li']],
    ['题目', ['li']],
    ['女', ['li']],
    ['23:05', ['li']],
    [{ term: '1990' }, ['li', 'wang']],
    [{ search: '赵' }, ['zhao']],
    [{ groupId: 'g1' }, ['li']],
    [{ term: '赵', groupId: 'g1' }, []],
    ['没有', []],
  ];
  for (const [filters, ids] of cases) {
    await t.test(JSON.stringify(filters), () => {
      assert.deepEqual(plain(records.query(filters)).map((record) => record.id), ids);
      assert.deepEqual(plain(records.list(filters)).map((record) => record.id), ids);
      const seen = records.browse(filters);
      assert.deepEqual(plain(seen.records).map((record) => record.id), ids);
      assert.deepEqual(plain(seen.records), plain(records.query(filters)), 'browse answers what query does');
      assert.deepEqual([plain(seen.groups).map((group) => group.id), seen.activeGroupId], [['ungrouped', 'g1'], 'ungrouped']);
    });
  }
});

test('import merges a backup into the book', async (t) => {
  const mine = book([storedRecord('me', { name: '我的名字', note: '', groupId: 'g1', events: [{ id: 'e1', text: '一' }] }),
    storedRecord('you', { time: '09:00', note: '我的备注' })],
  { groups: [{ id: 'ungrouped', name: '未分组' }, { id: 'g1', name: '客户' }] });
  const backup = JSON.parse(book([
    storedRecord('other-id', { name: '备份名', note: '备份备注', groupId: 'bg', events: [{ id: 'e1', text: '一（备份）' },
      { id: 'e2', text: '新事' }, { id: 'e3', text: '题', sourceKey: 'quiz:p:1' }] }),
    storedRecord('you', { time: '09:00', note: '不覆盖' }),
    storedRecord('me', { time: '10:00', name: '同号新人', groupId: 'bg2' }),
    storedRecord('new', { time: '11:00', groupId: 'lost' }),
  ], { activeGroupId: 'bg', groupDefaultsVersion: 7,
    groups: [{ id: 'ungrouped', name: '未分组' }, { id: 'bg', name: '客户' }, { id: 'bg2', name: '同学' }] }));

  await t.test('records with a known signature gain only new events and an empty note; others are appended', () => {
    const { records, storage, windowEvents } = open(mine);
    assert.deepEqual(plain(records.importStore(backup)), { added: 2, merged: 2, total: 4 });
    const after = stored(storage);
    assert.deepEqual(after.groups.map((group) => [group.id, group.name]), [['ungrouped', '未分组'], ['g1', '客户'], ['bg2', '同学']]);
    assert.equal(after.activeGroupId, 'ungrouped');
    assert.equal(after.groupDefaultsVersion, 1);
    const [me, you, clash, fresh] = after.records;
    assert.deepEqual([me.id, me.name, me.note, me.groupId], ['me', '我的名字', '备份备注', 'g1']);
    assert.deepEqual(me.events.map((event) => [event.id, event.text]), [['e1', '一'], ['e2', '新事'], ['e3', '题']]);
    assert.equal(you.note, '我的备注');
    assert.notEqual(clash.id, 'me');
    assert.match(clash.id, /^record-/);
    assert.deepEqual([clash.name, clash.groupId], ['同号新人', 'bg2']);
    assert.deepEqual([fresh.id, fresh.groupId], ['new', 'ungrouped']);
    assert.equal(windowEvents(), 1);
  });

  await t.test('importing the same backup twice adds nothing and writes nothing the second time', () => {
    const { records, storage } = open(mine);
    records.importStore(backup);
    const once = storage.getItem(KEY);
    assert.deepEqual(plain(records.importStore(backup)), { added: 0, merged: 4, total: 4 });
    assert.equal(storage.getItem(KEY), once);
    assert.equal(storage.writes.length, 1);
  });

  await t.test('a backup of the book itself leaves it unchanged', () => {
    const { records, storage } = open(mine);
    assert.deepEqual(plain(records.importStore(records.getStore())), { added: 0, merged: 2, total: 2 });
    assert.deepEqual(storage.writes, []);
  });

  await t.test('a backup that is not a store is refused and the book is unchanged', () => {
    for (const value of [null, 'text', [], { records: [] }, { groups: [], records: [{ id: 'x' }] }]) {
      const { records, storage, errors } = open(mine);
      assert.equal(records.importStore(value), null);
      assert.equal(errors[0][0], '导入文件格式不正确，现有记录未改变。');
      assert.deepEqual(storage.writes, []);
    }
  });

  await t.test('the caller may change its backup afterwards without touching the book', () => {
    const { records } = open(mine);
    const value = JSON.parse(book([storedRecord('n', { time: '12:00' })], { groups: [{ id: 'x', name: '新' }] }));
    records.importStore(value);
    value.groups[0].name = '改';
    value.records[0].name = '改';
    assert.equal(plain(records.getStore()).groups.at(-1).name, '新');
    assert.equal(records.load('n').name, '甲');
  });
});

test('write failures change nothing', async (t) => {
  await t.test('a full storage keeps the old value byte for byte and the cache does not claim the change', () => {
    const text = book([storedRecord('r1')]);
    const storage = createMemoryStorage({ entries: { [KEY]: text }, quota: KEY.length + text.length + 400 });
    const { records, errors, changes } = open(undefined, { storage });
    assert.equal(records.save(birth({ time: '12:00', note: '很长的备注'.repeat(100) })), null);
    assert.equal(storage.getItem(KEY), text);
    assert.deepEqual(plain(records.getStore()).records.map((record) => record.id), ['r1']);
    assert.deepEqual(errors, [[NOT_SAVED, errors[0][1]]]);
    assert.match(errors[0][1], /quota/);
    assert.equal(changes.length, 0);
    assert.equal(records.addGroup('再试'.repeat(300)), null);
    assert.equal(errors.length, 2, 'each failed write is told');
    assert.equal(records.update('r1', { name: '乙' }).name, '乙', 'a change that fits still works');
    assert.equal(stored(storage).records[0].name, '乙');
  });

  await t.test('failing callbacks never undo a write', () => {
    const storage = createMemoryStorage();
    const records = ChartRecords.create({ storage, onChange: () => { throw new Error('view broke'); },
      onError: () => { throw new Error('toast broke'); } });
    assert.ok(records.save(birth()));
    assert.equal(stored(storage).records.length, 1);
    assert.equal(records.save(birth({ gender: '' })), null);
  });
});

test('the account guard', async (t) => {
  await t.test('no write while an account switch is in progress', () => {
    const storage = createMemoryStorage({ entries: { 'teaching-case-transition-v1': 'x' } });
    const { records, errors } = open(undefined, { storage });
    assert.equal(records.save(birth()), null);
    assert.deepEqual(errors, [['账号正在切换，请稍后重试。', '账号正在切换，请稍后重试。']]);
    assert.deepEqual(storage.writes, []);
  });

  await t.test('no write after another page switched the owner, until this page hears of it', () => {
    const storage = createMemoryStorage({ entries: { [KEY]: book([], { groupDefaultsVersion: undefined }) } });
    const { records, errors, changes, page } = open(undefined, { storage });
    storage.setItem('teaching-case-owner-v1', 'teacher');
    const writes = storage.writes.length;
    assert.equal(records.save(birth()), null);
    assert.deepEqual(errors.pop(), ['账号已在其他页面切换，请刷新页面后再修改命例。', '账号已在其他页面切换，请刷新页面后再修改命例。']);
    assert.equal(storage.writes.length, writes);
    page.target.dispatchEvent(new Event('case-owner-changed'));
    assert.equal(changes.length, 1);
    assert.ok(records.save(birth()));
  });

  await t.test('after the owner changes, a page that offers presets offers them to the new book', () => {
    const storage = createMemoryStorage({ entries: { 'teaching-case-owner-v1': 'a', 'teaching-case-transition-v1': '1' } });
    const { page } = open(undefined, { storage, presets: true });
    assert.equal(storage.getItem(KEY), null);
    storage.removeItem('teaching-case-transition-v1');
    storage.setItem('teaching-case-owner-v1', 'b');
    page.target.dispatchEvent(new Event('case-owner-changed'));
    assert.equal(stored(storage).groups.length, 14);
  });

  await t.test('an owner key that cannot be read locks writes', () => {
    const storage = createMemoryStorage();
    const getItem = storage.getItem;
    storage.getItem = (key) => { if (key === 'teaching-case-owner-v1') throw new Error('denied'); return getItem(key); };
    const { records, errors } = open(undefined, { storage });
    assert.equal(records.save(birth()), null);
    assert.deepEqual(errors, [['本地记录暂不可修改。', 'denied']]);
  });
});

test('pages sharing one storage', async (t) => {
  await t.test('two pages writing in turn keep each other\'s changes', () => {
    const storage = createMemoryStorage();
    const a = open(undefined, { storage, presets: true });
    const b = open(undefined, { storage, presets: true });
    const fromA = a.records.save(birth({ name: '甲' }));
    const fromB = b.records.save(birth({ time: '09:00', name: '乙' }));
    const group = a.records.addGroup('甲的组');
    b.records.upsertEvent(fromA.id, { text: '乙记的事' });
    a.records.update(fromB.id, { note: '甲写的备注', groupId: group.id });
    b.records.removeGroup('preset-family');
    const after = stored(storage);
    assert.deepEqual(after.records.map((record) => record.name).sort(), ['乙', '甲']);
    const byId = Object.fromEntries(after.records.map((record) => [record.id, record]));
    assert.equal(byId[fromA.id].events[0].text, '乙记的事');
    assert.deepEqual([byId[fromB.id].note, byId[fromB.id].groupId], ['甲写的备注', group.id]);
    assert.ok(after.groups.some((g) => g.name === '甲的组') && !after.groups.some((g) => g.id === 'preset-family'));
  });

  await t.test('browse reads every change, its own and another page\'s, and its records cannot be changed', () => {
    const storage = createMemoryStorage();
    const a = open(undefined, { storage });
    const b = open(undefined, { storage });
    const first = a.records.save(birth({ name: '甲' }));
    const second = a.records.save(birth({ time: '09:00', name: '乙' }));
    const before = a.records.browse('');
    assert.deepEqual(plain(before.records).map((record) => record.name), ['乙', '甲']);
    b.records.update(first.id, { note: '乙写的备注' });
    b.records.upsertEvent(second.id, { text: '乙记的事' });
    const group = b.records.addGroup('乙的组');
    const after = a.records.browse('');
    assert.deepEqual(plain(after.records).map((record) => [record.name, record.note, (record.events || []).map((e) => e.text)]),
      [['乙', '', ['乙记的事']], ['甲', '乙写的备注', []]], 'the other page\'s changes, the last changed first');
    assert.ok(after.groups.some((g) => g.id === group.id));
    assert.deepEqual(plain(a.records.browse('备注').records).map((record) => record.name), ['甲']);
    const shown = after.records[1];
    assert.throws(() => { 'use strict'; shown.name = '改'; }, TypeError);
    assert.throws(() => { 'use strict'; shown.events.push({}); }, TypeError);
    a.records.update(first.id, { name: '甲二' });
    assert.deepEqual(plain(a.records.browse('').records).map((record) => record.name), ['乙', '甲二'], 'its own change');
    assert.equal(stored(storage).records.find((record) => record.id === first.id).name, '甲二');
  });

  await t.test('a storage event from another page is passed on through onChange, without the window event', () => {
    const storage = createMemoryStorage();
    const a = open(undefined, { storage });
    const b = open(undefined, { storage });
    b.records.save(birth());
    const fire = (key) => { const event = new Event('storage'); event.key = key; a.page.target.dispatchEvent(event); };
    fire('teaching_theme_mode');
    assert.equal(a.changes.length, 0);
    fire(KEY);
    fire(null);
    assert.equal(a.changes.length, 2);
    assert.equal(a.changes[0].records.length, 1);
    assert.equal(a.windowEvents(), 0);
    a.records.destroy();
    fire(KEY);
    a.page.target.dispatchEvent(new Event('case-owner-changed'));
    assert.ok(a.records.save(birth({ time: '10:00' })), 'a destroyed store still saves');
    assert.equal(a.changes.length, 2, 'but calls onChange no more');
  });

  await t.test('a change callback that takes no argument is called without a copy, after writes and outside changes', () => {
    const storage = createMemoryStorage();
    const page = openPage();
    const calls = [];
    const records = page.ChartRecords.create({ storage, onChange() { calls.push(arguments.length); } });
    records.save(birth());
    const event = new Event('storage');
    event.key = KEY;
    page.target.dispatchEvent(event);
    assert.deepEqual(calls, [0, 0]);
  });
});

// Two windows of one browser profile, as Chromium runs them: each reads its own copy of local
// storage; a write reaches the browser at once but the other window's copy, with its storage
// event (oldValue: the value the browser replaced), only when the test delivers it: to every
// window, or to one (up to a number of events). A copy with a write of its own the browser has
// not yet acknowledged, in the same order, keeps that write.
function profile(text) {
  let browserValue = text === undefined ? null : text;
  const queue = [];
  const windows = [];
  const history = [];
  function window() {
    const own = { text: browserValue, waiting: 0 };
    const storage = {
      getItem: (key) => (key === KEY ? own.text : null),
      setItem: (key, value) => {
        own.text = String(value);
        own.waiting += 1;
        const oldValue = browserValue;
        browserValue = own.text;
        history.push({ from: own, text: own.text });
        for (const item of windows) queue.push({ to: item, from: own, oldValue, newValue: own.text });
      },
    };
    const opened = open(undefined, { storage });
    windows.push({ own, target: opened.page.target, records: opened.records });
    return opened;
  }
  function deliver(to, events = Infinity) {
    let left = events;
    for (let at = 0; at < queue.length && left > 0;) {
      const { to: item, from, oldValue, newValue } = queue[at];
      if (to && item.records !== to) {
        at += 1;
        continue;
      }
      queue.splice(at, 1);
      if (item.own === from) {
        from.waiting -= 1;
        continue;
      }
      left -= 1;
      if (!item.own.waiting) item.own.text = newValue;
      item.target.dispatchEvent(Object.assign(new Event('storage'), { key: KEY, oldValue, newValue }));
    }
    return JSON.parse(browserValue);
  }
  // Texts the browser stored from both windows: two windows can write the very same text.
  const writtenByBoth = () => history.some((write) => history.some((other) => other.text === write.text
    && other.from !== write.from));
  return { window, deliver, writtenByBoth };
}

const later = () => { const start = Date.now(); while (Date.now() <= start + 1) { /* the next stamp is newer */ } };

/** crossedSaves(a, b): b saves, a saves over it and b over that, neither having heard of the other. */
function crossedSaves(a, b) {
  const saves = [];
  for (const [records, time] of [[b, '09:00'], [a, '10:00'], [b, '11:00']]) {
    saves.push(records.save(birth({ time })));
    later();
  }
  return saves;
}

/** Every save is in the book, and the two windows did write one text alike on the way. */
function keptWithTwins(after, saves, shared) {
  assert.deepEqual(after.records.map((record) => record.id).sort(), [...saves.map((record) => record.id), 'r'].sort());
  assert.ok(shared.writtenByBoth(), 'both windows wrote one same text');
}

test('two windows writing at the same moment', async (t) => {
  const start = book([storedRecord('r', { note: '原注', events: [{ id: 'e0', text: '旧事' }] })]);
  const cases = [
    ['each saves a new record', (a, b) => [a.save(birth({ time: '09:00', name: '甲' })), b.save(birth({ time: '10:00', name: '乙' }))],
      (after, [x, y]) => assert.deepEqual(after.records.map((record) => record.id).sort(), [x.id, y.id, 'r'].sort())],
    ['one saves while the other changes a note', (a, b) => [a.save(birth({ time: '09:00' })), b.update('r', { note: '乙改' })],
      (after, [x]) => {
        assert.ok(after.records.some((record) => record.id === x.id));
        assert.equal(after.records.find((record) => record.id === 'r').note, '乙改');
      }],
    // A window cannot tell a removal from a write made on a stale copy, so a record removed at
    // the same moment as another window's write comes back rather than risk dropping one saved.
    ['one removes a record while the other saves: the save survives, the record comes back', (a, b) => [a.remove('r'),
      b.save(birth({ time: '09:00' }))], (after, [, y]) => assert.deepEqual(after.records.map((record) => record.id), [y.id, 'r'])],
    ['a removal the other window has seen stands', (a, b, shared) => {
      const removed = a.remove('r');
      shared.deliver();
      return [removed, b.save(birth({ time: '09:00' }))];
    }, (after, [, y]) => assert.deepEqual(after.records.map((record) => record.id), [y.id])],
    ['both add an event to one record: both are kept', (a, b) => [a.upsertEvent('r', { id: 'ea', text: '甲记' }),
      b.upsertEvent('r', { id: 'eb', text: '乙记' })],
    (after) => assert.deepEqual(after.records[0].events.map((event) => event.id).sort(), ['e0', 'ea', 'eb'])],
    ['both change one record: the newer change wins, events of both kept', (a, b) => {
      const first = a.upsertEvent('r', { id: 'ea', text: '甲记' });
      later();
      return [first, b.update('r', { note: '乙后改' })];
    }, (after) => {
      assert.equal(after.records[0].note, '乙后改');
      assert.deepEqual(after.records[0].events.map((event) => event.id).sort(), ['e0', 'ea']);
    }],
    ['one writes twice before it hears of the other', (a, b) => [a.save(birth({ time: '09:00' })), a.addGroup('甲组'),
      b.save(birth({ time: '10:00' }))], (after, [x, group, z]) => {
      assert.deepEqual(after.records.map((record) => record.id).sort(), [x.id, z.id, 'r'].sort());
      assert.ok(after.groups.some((item) => item.id === group.id));
    }],
    // Each window writes over a save of the other before hearing of it and puts it back, so both
    // end with the very same text. One saves again over its copy before the other's own writes
    // go over that save; the other hears of the save as replacing a text both windows wrote,
    // which does not tell it whether its copy came before the save or after.
    ['both join the same saves into one text; one saves again over its copy, the other copy goes over that', (a, b, shared) => {
      const saves = crossedSaves(a, b);
      shared.deliver(a);
      saves.push(a.save(birth({ time: '12:00' })));
      shared.deliver(b);
      return saves;
    }, keptWithTwins],
    ['both join the same saves into one text, the other in two steps: the first goes over the new save', (a, b, shared) => {
      const saves = crossedSaves(a, b);
      shared.deliver(a, 1);
      saves.push(a.save(birth({ time: '12:00' })));
      later();
      shared.deliver(a);
      saves.push(a.save(birth({ time: '13:00' })));
      shared.deliver(b);
      return saves;
    }, keptWithTwins],
  ];
  for (const [name, act, check] of cases) {
    await t.test(name, () => {
      const shared = profile(start);
      const a = shared.window();
      const b = shared.window();
      const results = act(a.records, b.records, shared);
      assert.ok(results.every((result) => result !== null));
      const after = shared.deliver();
      check(after, plain(results), shared);
      assert.deepEqual(plain(a.records.getStore()), plain(b.records.getStore()), 'both windows show the same book');
      assert.deepEqual([a.errors, b.errors], [[], []]);
    });
  }
});

test('the depth bound, for stored and incoming values alike', async (t) => {
  const nested = (levels) => `${'['.repeat(levels)}${']'.repeat(levels)}`;
  const deepList = (levels) => JSON.parse(nested(levels));

  await t.test('a book 100 levels deep reads; 101 does not', () => {
    const at = (levels) => book([storedRecord('r1')]).replace('"name":"甲"', `"name":"甲","viewState":${nested(levels)}`);
    assert.equal(open(at(97)).records.query('').length, 1);
    const { records, errors } = open(at(98));
    assert.equal(records.load(), null);
    assert.deepEqual(errors, [[UNREADABLE, DEEP_FAULT]]);
  });

  await t.test('incoming values too deep are refused with the reason and nothing is written', () => {
    const cases = [
      ['a view 5,000 deep', (records) => records.save(birth(), { v: 1, cells: deepList(5000) }), TOO_DEEP],
      ['a view one level past the bound', (records) => records.save(birth(), { v: 1, cells: deepList(97) }), TOO_DEEP],
      ['events 5,000 deep', (records) => records.update('r1', { events: [{ text: '事', extra: deepList(5000) }] }), TOO_DEEP],
      ['one event too deep', (records) => records.upsertEvent('r1', { text: '事', extra: deepList(96) }), TOO_DEEP],
      ['a backup with a record 5,000 deep', (records) => records.importStore(JSON.parse(book([storedRecord('n', { time: '09:00' })])
        .replace('"name":"甲"', `"name":"甲","viewState":${nested(5000)}`))), '导入文件的数据层级过深，现有记录未改变。'],
      ['a shared record with a view 6,000 deep', (records) => records.putRecord({ ...storedRecord('n'), viewState: deepList(6000) }),
        TOO_DEEP],
    ];
    for (const [name, act, message] of cases) {
      const { records, storage, errors } = open(book([storedRecord('r1')]));
      assert.equal(act(records), null, name);
      assert.deepEqual(errors, [[message, DEEP_FAULT]], name);
      assert.deepEqual(storage.writes, [], name);
    }
    const { records } = open(book([storedRecord('r1')]));
    assert.ok(records.save(birth({ time: '09:00' }), { v: 1, cells: deepList(96) }), 'a view that just fits is saved');
    assert.equal(records.query('').length, 2);
  });
});

test('a saved record is always answered', async (t) => {
  await t.test('every refused save says why, not only the first', () => {
    const { records, errors } = open('{"groups":[');
    for (let i = 0; i < 3; i += 1) assert.equal(records.save(birth(), VIEW), null);
    assert.deepEqual(errors.map(([message]) => message), [UNREADABLE, REFUSED, REFUSED, REFUSED]);
    const full = createMemoryStorage({ entries: { [KEY]: book([]) }, quota: KEY.length + book([]).length + 10 });
    const quota = open(undefined, { storage: full });
    quota.records.save(birth());
    quota.records.save(birth());
    assert.deepEqual(quota.errors.map(([message]) => message), [NOT_SAVED, NOT_SAVED]);
  });
});

test('a backup round trip keeps every record and what the store does not know', async (t) => {
  const pair = (i, fields) => storedRecord(`p${i}`, { name: `同${i}`, note: `备注${i}`, ...fields });
  const six = JSON.parse(book([pair(1), pair(2), ...[3, 4, 5, 6].map((i) => pair(i, { time: `1${i}:00` }))],
    { extraTop: { keep: ['me'] } }));

  await t.test('into an empty book: two of one signature both arrive, with their ids, names and notes', () => {
    const { records, storage } = open();
    assert.deepEqual(plain(records.importStore(six)), { added: 6, merged: 0, total: 6 });
    const after = stored(storage);
    assert.deepEqual(after.records.map((record) => [record.id, record.name, record.note]),
      six.records.map((record) => [record.id, record.name, record.note]));
    assert.deepEqual(after.extraTop, { keep: ['me'] });
    const again = open(JSON.stringify(after));
    assert.deepEqual(plain(again.records.importStore(JSON.parse(JSON.stringify(records.getStore())))),
      { added: 0, merged: 6, total: 6 }, 'the same backup again merges all six into themselves');
  });

  await t.test('into a book that holds their signature: both merge into the stored record', () => {
    const { records, storage } = open(book([storedRecord('mine', { note: '', extraTop: 1 })], { extraTop: 'stored' }));
    assert.deepEqual(plain(records.importStore(six)), { added: 4, merged: 2, total: 5 });
    const after = stored(storage);
    assert.equal(after.records[0].note, '备注1', 'the empty note filled from the first');
    assert.equal(after.extraTop, 'stored', 'a member the book already has stays');
  });
});

test('putRecord: one record through the store\'s own check', async (t) => {
  await t.test('replaces the record of its id in place, or appends it', () => {
    const { records, storage } = open(book([storedRecord('a'), storedRecord('b', { time: '09:00' })],
      { groups: [{ id: 'ungrouped', name: '未分组' }, { id: 'g1', name: '客户' }] }));
    const replaced = plain(records.putRecord({ ...storedRecord('a', { name: '分享的', groupId: 'gone' }), usedAt: 1 }));
    assert.deepEqual([replaced.name, replaced.groupId], ['分享的', 'ungrouped']);
    records.putRecord(storedRecord('c', { time: '10:00', groupId: 'g1' }));
    assert.deepEqual(stored(storage).records.map((record) => [record.id, record.name, record.groupId]),
      [['a', '分享的', 'ungrouped'], ['b', '甲', 'ungrouped'], ['c', '甲', 'g1']], 'a group this book has is kept');
  });

  await t.test('refuses what the store would not read, and writes into no book it cannot read', () => {
    const faults = [
      [{ id: 'x', date: '1990-01-01', time: '08:00' }, '命例记录格式不正确'],
      [{ ...storedRecord('x'), events: [{ text: '' }] }, '事件内容须为 1–4000 字'],
      [{ ...storedRecord('x'), events: [{ id: 'e', text: '1' }, { id: 'e', text: '2' }] }, '时运事件标识重复'],
    ];
    for (const [record, detail] of faults) {
      assert.throws(() => ChartRecords.checkRecord(record), { message: detail });
      const { records, storage, errors } = open(book([]));
      assert.equal(records.putRecord(record), null);
      assert.deepEqual([errors, storage.writes], [[[NOT_SAVED, detail]], []]);
    }
    const refused = book([storedRecord('a'), storedRecord('a', { time: '09:00' })]);
    const { records, storage, errors } = open(refused);
    assert.equal(records.putRecord(storedRecord('n')), null);
    assert.equal(storage.getItem(KEY), refused);
    assert.deepEqual(errors.map(([message]) => message), [UNREADABLE, REFUSED]);
  });
});

test('rescuing a book that cannot be read', async (t) => {
  const sound = storedRecord('ok', { name: '好' });
  const cases = [
    ['a record id twice', book([sound, storedRecord('ok', { time: '09:00', name: '重' })]), true, 1, 1, '命例记录格式不正确'],
    ['one bad event', book([sound, storedRecord('bad', { time: '09:00', events: [{ text: '' }] })]), true, 1, 1,
      '事件内容须为 1–4000 字'],
    ['one record nested too deep', book([sound, storedRecord('deep', { time: '09:00' })])
      .replace('"id":"deep"', `"id":"deep","viewState":${'['.repeat(5000)}${']'.repeat(5000)}`), true, 1, 1, DEEP_FAULT],
    ['a group without an id', book([sound], { groups: [{ id: 'ungrouped', name: '未分组' }, { name: '无标识' }] }), true, 1, 0,
      '记录分组格式不正确'],
    ['text cut short', book([sound]).slice(0, 40), false, 0, 0, '不是完整的 JSON 文本'],
  ];
  for (const [name, text, parsed, kept, setAside, reason] of cases) {
    await t.test(name, () => {
      const { records, storage, errors } = open(text);
      const plan = plain(records.repairPlan());
      assert.deepEqual(plan, { text, reason, parsed, kept, setAside });
      assert.equal(records.rawText(), text, 'the raw text is the stored text itself');
      assert.equal(storage.getItem(KEY), text, 'asking changes nothing');
      assert.deepEqual(plain(records.repair(text)), { kept, setAside });
      const after = stored(storage);
      assert.deepEqual(after.records.map((record) => record.id), kept ? ['ok'] : []);
      assert.equal(records.repairPlan(), null, 'the book reads again');
      assert.ok(records.save(birth({ time: '12:00' })), 'and takes writes');
      assert.deepEqual(errors.map(([message]) => message), [UNREADABLE]);
    });
  }

  await t.test('a repair is refused when the stored text changed after the plan, or reads', () => {
    const text = book([sound, sound]);
    const { records, storage, errors } = open(text);
    const plan = records.repairPlan();
    storage.setItem(KEY, `${text} `);
    assert.equal(records.repair(plan.text), null);
    assert.equal(storage.getItem(KEY), `${text} `);
    storage.setItem(KEY, book([sound]));
    assert.equal(records.repair(book([sound])), null);
    assert.deepEqual(errors.slice(1).map(([message]) => message), Array(2).fill('命例簿已在其他页面改变，请重新打开命例簿后再修复。'));
    assert.equal(open(book([sound])).records.repairPlan(), null, 'a readable book has no plan');
  });
});

test('the backup size limit holds a book of 20,000 records', () => {
  const view = { v: 1, decadeIndex: 3, year: 2016, monthId: null, birthTypes: ['禄', '权', '科', '忌'],
    selfTypes: ['禄', '权', '科', '忌'], flyingTypes: ['禄', '权', '科', '忌'], combineTypes: [], decadeTypes: ['禄', '权', '科', '忌'],
    yearTypes: ['禄', '权', '科', '忌'], periodMutagens: false, flyingLines: false, flyingSource: null, allStars: false, selected: [],
    taiji: { active: false, entity: 3, roleIndex: 0 }, heluo: [], boundaryMinutes: 10,
    baziView: { v: 1, mode: 'ziwei', settings: { yearRule: 'lichun', monthRule: 'jie', leapRule: 'current', ziRule: 'normal_23',
      mingRule: 'zhongqi', qiyunRule: 'nian', growthRule: 'stem', xiaoRule: 'hour', xiaoScope: 'all', commanderBook: 'zpzq',
      shenshaLayout: 'pillar' }, decade: null, year: null, detailed: true } };
  const store = bookStore(20000, { record: (i) => ({ viewState: view, events: 3,
    note: `第${i}位来访者，性格温和，事业起伏较大，婚姻宫有化忌冲照，需要结合大运流年细看。` }) });
  const bytes = Buffer.byteLength(JSON.stringify(store, null, 2));
  assert.ok(bytes > 50e6 && bytes < ChartRecords.BACKUP.limitBytes, `${bytes} bytes`);
});
