'use strict';
// The import page's rules (share.js) with the real record store's event check: the card's texts,
// what a share may import, and how it joins the stored book.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartShareImport, ChartRecords } = loadScripts(['teaching-chart-records.js', 'share.js'],
  { libraries: false, globals: { URLSearchParams } });
const M = ChartShareImport.MESSAGES;
const plain = (value) => JSON.parse(JSON.stringify(value));

const RECORD = Object.freeze({ id: 'record-1', date: '1990-05-17', time: '08:30', gender: '女', name: '林晓', note: '第一行\n第二行',
  events: [{ id: 'e1', decadeIndex: 2, year: 2010, text: ' 升学 ', source: '' }] });
const book = (records, extra = {}) => JSON.stringify({ activeGroupId: 'ungrouped', groups: [{ id: 'ungrouped', name: '未分组' }],
  records, ...extra });

test('an empty browser gets a book with the default group and the one record', () => {
  const store = JSON.parse(ChartShareImport.mergeStore(null, RECORD, ChartRecords));
  assert.deepEqual(store.groups, [{ id: 'ungrouped', name: '未分组' }]);
  assert.equal(store.activeGroupId, 'ungrouped');
  assert.deepEqual(store.records, [{ ...RECORD, events: [{ id: 'e1', decadeIndex: 2, year: 2010, text: '升学', source: '手动记录' }] }],
    'events pass the store\'s own check');
});

test('a record of the same id is replaced where it stands; others and unknown members stay', () => {
  const others = [{ id: 'a', date: '2000-01-01', time: '01:00', gender: '男', name: '甲' },
    { id: 'record-1', date: '1990-05-17', time: '08:30', gender: '女', name: '旧' },
    { id: 'c', date: '2001-01-01', time: '02:00', gender: '男', name: '丙' }];
  const stored = JSON.stringify({ activeGroupId: 'g', groups: [{ id: 'g', name: '学生' }], records: others, groupDefaultsVersion: 1, x: [1] });
  const store = JSON.parse(ChartShareImport.mergeStore(stored, RECORD, ChartRecords));
  assert.deepEqual(store.records.map((record) => record.name), ['甲', '林晓', '丙']);
  assert.deepEqual(store.records[0], others[0]);
  assert.deepEqual(store.records[2], others[2]);
  assert.deepEqual(store.groups, [{ id: 'g', name: '学生' }, { id: 'ungrouped', name: '未分组' }]);
  assert.deepEqual([store.activeGroupId, store.groupDefaultsVersion, store.x], ['g', 1, [1]]);
  const appended = JSON.parse(ChartShareImport.mergeStore(book([others[0]]), RECORD, ChartRecords));
  assert.deepEqual(appended.records.map((record) => record.id), ['a', 'record-1']);
});

test('a stored value that is not a book is refused, so it is never written over', async (t) => {
  for (const stored of ['{"groups":[', '[]', 'null', '"text"', '{"groups":[]}', '{"records":[]}', '{"groups":{},"records":[]}']) {
    await t.test(stored, () => assert.throws(() => ChartShareImport.mergeStore(stored, RECORD, ChartRecords), { message: M.unreadableStore }));
  }
});

test('what a shared record needs before it is imported', async (t) => {
  const cases = [
    ['no record', null, M.missingRecord],
    ['an empty id', { ...RECORD, id: '' }, M.missingRecord],
    ['an id that is not text', { ...RECORD, id: 7 }, M.missingRecord],
    ['no date', { ...RECORD, date: '' }, M.badRecord],
    ['no gender', { ...RECORD, gender: undefined }, M.badRecord],
    ['an event without text', { ...RECORD, events: [{ id: 'x', text: '  ' }] }, M.badRecord],
    ['two events with one id', { ...RECORD, events: [{ id: 'x', text: 'a' }, { id: 'x', text: 'b' }] }, M.badRecord],
    ['events that are not a list', { ...RECORD, events: {} }, M.badRecord],
  ];
  for (const [name, record, message] of cases) {
    await t.test(name, () => assert.throws(() => ChartShareImport.mergeStore(null, record, ChartRecords), { message }));
  }
  assert.equal(JSON.parse(ChartShareImport.mergeStore(null, { ...RECORD, events: undefined }, ChartRecords)).records[0].events, undefined);
});

test('the card texts and the addresses', () => {
  assert.deepEqual(plain(ChartShareImport.cardModel({ record: RECORD, owner: '王老师' })), {
    from: '来自 王老师 · 只读分享', name: '林晓', birth: '1990-05-17 08:30 · 女', id: '命例簿 ID：record-1', note: '第一行\n第二行',
  });
  const bare = plain(ChartShareImport.cardModel({ record: { id: 'x', date: '2000-01-01', time: '00:00', gender: '?' }, owner: ' ' }));
  assert.deepEqual([bare.from, bare.name, bare.birth, bare.note], ['来自 一位朋友 · 只读分享', '未命名', '2000-01-01 00:00 · 男', '']);
  assert.equal(ChartShareImport.chartAddress('record a&b'), './teaching-chart.html?record=record%20a%26b');
  assert.deepEqual(plain(ChartShareImport.annotationEntries({ '199005170830|女': { v: 1 } })),
    [['vell-doushu-annotations-v1:199005170830|女', '{"v":1}']]);
  assert.deepEqual(plain(ChartShareImport.annotationEntries(['x'])), []);
  assert.deepEqual(plain(ChartShareImport.annotationEntries(undefined)), []);
});
