'use strict';
// The import page's rules (share.js) with the real record store: the card's texts, what a share
// may import, how it joins the stored book, and that a book the store refuses stays as it is.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');
const { createMemoryStorage } = require('../support/memory-storage.js');

const { ChartShareImport, ChartRecords } = loadScripts(['teaching-chart-records.js', 'share.js'],
  { libraries: false, globals: { URLSearchParams } });
const M = ChartShareImport.MESSAGES;
const KEY = ChartRecords.STORAGE_KEY;
const plain = (value) => JSON.parse(JSON.stringify(value));

const RECORD = Object.freeze({ id: 'record-1', date: '1990-05-17', time: '08:30', gender: '女', name: '林晓', note: '第一行\n第二行',
  events: [{ id: 'e1', decadeIndex: 2, year: 2010, text: ' 升学 ', source: '' }] });
const book = (records, extra = {}) => JSON.stringify({ activeGroupId: 'ungrouped', groups: [{ id: 'ungrouped', name: '未分组' }],
  records, ...extra });

/** importInto(text, record): the storage after importing record over a stored text (undefined: none). */
function importInto(text, record) {
  const storage = createMemoryStorage({ entries: text === undefined ? {} : { [KEY]: text } });
  const saved = ChartShareImport.importRecord(record, ChartRecords, storage);
  return { saved: plain(saved), store: JSON.parse(storage.getItem(KEY)), storage };
}

test('an empty browser gets a book with the default group and the one record', () => {
  const { saved, store } = importInto(undefined, RECORD);
  assert.deepEqual(store.groups, [{ id: 'ungrouped', name: '未分组' }]);
  assert.equal(store.activeGroupId, 'ungrouped');
  assert.deepEqual(store.records, [saved]);
  assert.deepEqual([saved.id, saved.name, saved.signature, saved.groupId], ['record-1', '林晓', '1990-05-17|08:30|女', 'ungrouped']);
  assert.deepEqual(saved.events, [{ id: 'e1', decadeIndex: 2, year: 2010, text: '升学', source: '手动记录' }],
    'events pass the store\'s own check');
});

test('a record of the same id is replaced where it stands; others and unknown members stay', () => {
  const others = [{ id: 'a', date: '2000-01-01', time: '01:00', gender: '男', name: '甲' },
    { id: 'record-1', date: '1990-05-17', time: '08:30', gender: '女', name: '旧' },
    { id: 'c', date: '2001-01-01', time: '02:00', gender: '男', name: '丙' }];
  const stored = JSON.stringify({ activeGroupId: 'g', groups: [{ id: 'g', name: '学生' }], records: others, groupDefaultsVersion: 1, x: [1] });
  const { store } = importInto(stored, RECORD);
  assert.deepEqual(store.records.map((record) => record.name), ['甲', '林晓', '丙']);
  assert.deepEqual([store.records[0].id, store.records[2].id], ['a', 'c']);
  assert.deepEqual(store.groups, [{ id: 'ungrouped', name: '未分组' }, { id: 'g', name: '学生' }]);
  assert.deepEqual([store.activeGroupId, store.groupDefaultsVersion, store.x], ['g', 1, [1]]);
  assert.deepEqual(importInto(book([others[0]]), RECORD).store.records.map((record) => record.id), ['a', 'record-1']);
});

test('a stored book the record store refuses is left byte for byte, saying why', async (t) => {
  const duplicate = { id: 'a', date: '2000-01-01', time: '01:00', gender: '男' };
  const cases = [
    ['not JSON', '{"groups":[', '不是完整的 JSON 文本'],
    ['a list', '[]', '记录格式不完整'],
    ['no records list', '{"groups":[]}', '记录格式不完整'],
    ['groups that are not a list', '{"groups":{},"records":[]}', '记录格式不完整'],
    ['two records of one id, a time past 2^53 and a repeated member', book([duplicate, { ...duplicate, time: '02:00' }])
      .replace('"gender":"男"', '"gender":"男","createdAt":9007199254740993,"gender":"女"'), '命例记录格式不正确'],
  ];
  for (const [name, stored, reason] of cases) {
    await t.test(name, () => {
      const storage = createMemoryStorage({ entries: { [KEY]: stored } });
      assert.throws(() => ChartShareImport.importRecord(RECORD, ChartRecords, storage), { message: M.unreadableStore(reason) });
      assert.equal(storage.getItem(KEY), stored);
      assert.deepEqual(storage.writes, []);
    });
  }
});

test('what a shared record needs before it is imported', async (t) => {
  const deep = (levels) => JSON.parse(`${'['.repeat(levels)}${']'.repeat(levels)}`);
  const cases = [
    ['no record', null, M.missingRecord],
    ['an empty id', { ...RECORD, id: '' }, M.missingRecord],
    ['an id that is not text', { ...RECORD, id: 7 }, M.missingRecord],
    ['no date', { ...RECORD, date: '' }, M.badRecord],
    ['no gender', { ...RECORD, gender: undefined }, M.badRecord],
    ['an event without text', { ...RECORD, events: [{ id: 'x', text: '  ' }] }, M.badRecord],
    ['two events with one id', { ...RECORD, events: [{ id: 'x', text: 'a' }, { id: 'x', text: 'b' }] }, M.badRecord],
    ['events that are not a list', { ...RECORD, events: {} }, M.badRecord],
    ['a view 6,000 deep', { ...RECORD, viewState: deep(6000) }, M.deepRecord],
    ['a view one level past the store\'s bound', { ...RECORD, viewState: deep(98) }, M.deepRecord],
  ];
  for (const [name, record, message] of cases) {
    await t.test(name, () => {
      const storage = createMemoryStorage({ entries: { [KEY]: book([]) } });
      assert.throws(() => ChartShareImport.importRecord(record, ChartRecords, storage), { message });
      assert.deepEqual(storage.writes, []);
    });
  }
  assert.equal(importInto(undefined, { ...RECORD, events: undefined }).store.records[0].events, undefined);
  assert.ok(importInto(undefined, { ...RECORD, viewState: deep(97) }).saved, 'a view that just fits is imported');
});

test('a full storage refuses the import and keeps the book', () => {
  const stored = book([]);
  const storage = createMemoryStorage({ entries: { [KEY]: stored }, quota: KEY.length + stored.length + 20 });
  assert.throws(() => ChartShareImport.importRecord(RECORD, ChartRecords, storage), { message: M.storageFailed });
  assert.equal(storage.getItem(KEY), stored);
});

test('shared drawings go where this browser keeps none for that chart', () => {
  const mine = '{"items":[{"type":"pen","points":[]}]}';
  const storage = createMemoryStorage({ entries: { 'vell-doushu-annotations-v1:mine|男': mine } });
  const deep = JSON.parse(`${'['.repeat(20000)}${']'.repeat(20000)}`);
  const entries = ChartShareImport.annotationEntries({ 'new|女': { items: [] }, 'mine|男': { items: [1] }, 'deep|男': deep });
  assert.deepEqual(plain(entries).map(([key]) => key), ['vell-doushu-annotations-v1:new|女', 'vell-doushu-annotations-v1:mine|男']);
  ChartShareImport.writeAnnotations(entries, storage);
  assert.equal(storage.getItem('vell-doushu-annotations-v1:new|女'), '{"items":[]}');
  assert.equal(storage.getItem('vell-doushu-annotations-v1:mine|男'), mine, 'the user\'s own drawings stay');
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

test('the page as a state: loading, invalid, from disk, shown, failed, importing, imported, refused', async (t) => {
  const I = ChartShareImport;
  const SHARE = { record: RECORD, annotations: {}, owner: '王老师' };
  const LOADING = { stage: 'loading', token: 'tok-1', share: null, message: '请稍候', address: '' };
  const SHOWN = { ...LOADING, stage: 'shown', share: SHARE, message: '导入后会加入你当前的命例簿，不会覆盖其他命例。' };
  const IMPORTING = { ...SHOWN, stage: 'importing' };
  const cases = [
    ['the page opens loading', null, () => I.freshImport(),
      { stage: 'loading', token: '', share: null, message: '请稍候', address: '' }],
    ['an address without a token', I.freshImport(), (page) => I.tokenRead(page, null),
      { stage: 'invalid', token: '', share: null, message: '缺少 token。', address: '' }],
    ['an empty token', I.freshImport(), (page) => I.tokenRead(page, ''),
      { stage: 'invalid', token: '', share: null, message: '缺少 token。', address: '' }],
    ['a token: the share is asked for', I.freshImport(), (page) => I.tokenRead(page, 'tok-1'), LOADING],
    ['opened from disk: the share fails at once, saying the link needs the web site', LOADING, (page) => I.fromDisk(page),
      { ...LOADING, stage: 'failed', message: '分享链接需要在网站上打开；从本机文件打开的页面无法读取分享。' }],
    ['opened from disk without a token: the link stays invalid', { ...LOADING, stage: 'invalid', token: '', message: '缺少 token。' },
      (page) => I.fromDisk(page), { ...LOADING, stage: 'invalid', token: '', message: '缺少 token。' }],
    ['the share arrives: its card with the hint', LOADING, (page) => I.shareLoaded(page, SHARE), SHOWN],
    ['the service refused the share', LOADING, (page) => I.shareFailed(page, '分享不存在或已失效'),
      { ...LOADING, stage: 'failed', message: '分享不存在或已失效' }],
    ['the import is pressed', SHOWN, (page) => I.importAsked(page), IMPORTING],
    ['the record is in the book: the page goes to it', IMPORTING, (page) => I.importDone(page, { id: 'record a&b' }),
      { ...IMPORTING, stage: 'imported', message: '已导入，正在打开命盘', address: './teaching-chart.html?record=record%20a%26b' }],
    ['the store refused: the card\'s line says why', IMPORTING, (page) => I.importRefused(page, '分享的命例不存在'),
      { ...IMPORTING, stage: 'refused', message: '分享的命例不存在' }],
    ['pressed again after a refusal it tries again', { ...IMPORTING, stage: 'refused', message: '分享的命例不存在' },
      (page) => I.importAsked(page), { ...IMPORTING, message: '分享的命例不存在' }],
  ];
  for (const [name, before, step, expected] of cases) {
    await t.test(name, () => {
      const held = JSON.stringify(before);
      assert.deepEqual(plain(step(before)), plain(expected));
      assert.equal(JSON.stringify(before), held, 'the record handed in is left as it was');
    });
  }
});
