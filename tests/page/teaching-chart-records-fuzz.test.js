'use strict';
// Generated stored values and backups of every damaged shape: the store never throws, never
// loses a record it could read, and never writes over a value it could not read.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');
const { createMemoryStorage } = require('../support/memory-storage.js');
const { createRecordFuzz, INJECTIONS, KINDS } = require('../support/record-fuzz.js');

const SEED = 0x5eed2024;
// Each round stores one generated value and imports one generated backup.
const ROUNDS = 5000;

const target = new EventTarget();
const { ChartRecords } = loadScripts(['teaching-chart-records.js'], { libraries: false, globals: {
  addEventListener: target.addEventListener.bind(target), removeEventListener: target.removeEventListener.bind(target),
  dispatchEvent: target.dispatchEvent.bind(target), Event, crypto,
} });
const KEY = ChartRecords.STORAGE_KEY;
const MESSAGES = new Set(['无法读取本地记录。原数据已保留，请检查浏览器存储。', '记录未能保存，请检查浏览器存储空间或权限。',
  '导入文件格式不正确，现有记录未改变。', '分组名称须为 1–40 字。', '本地记录无法读取，未能保存。原数据已保留，可在命例簿中导出或修复。',
  '导入文件的数据层级过深，现有记录未改变。']);

function storeOver(storage, errors) {
  return ChartRecords.create({ storage, initializeDefaultGroups: true,
    onError: (message) => errors.push(message), onChange: () => {} });
}

/** Every record and event readable before is still there, with the same birth. */
function assertKept(before, after, label) {
  assert.ok(after, `${label}: the book still reads`);
  assert.ok(after.records.length >= before.records.length, `${label}: no record dropped`);
  const byId = new Map(after.records.map((record) => [record.id, record]));
  for (const record of before.records) {
    const now = byId.get(record.id);
    assert.ok(now, `${label}: record ${record.id} kept`);
    assert.equal(now.signature, record.signature, `${label}: birth of ${record.id}`);
    const eventIds = new Set((now.events || []).map((event) => event.id));
    for (const event of record.events || []) assert.ok(eventIds.has(event.id), `${label}: event ${event.id} kept`);
  }
  const groupIds = new Set(after.groups.map((group) => group.id));
  for (const group of before.groups) assert.ok(groupIds.has(group.id), `${label}: group ${group.id} kept`);
}

/** Runs every operation over one stored text, and an import of one backup; returns whether it read. */
function exercise(text, backup, rng, label) {
  const storage = createMemoryStorage({ entries: text === null ? {} : { [KEY]: text } });
  const errors = [];
  const records = storeOver(storage, errors);
  try {
    const before = records.load();
    const first = before && before.records[0];
    const group = before && before.groups[before.groups.length - 1];
    const markup = rng.pick(INJECTIONS);
    records.getStore();
    records.query(markup);
    records.query({ term: '1', groupId: group && group.id });
    records.save({ date: '2000-01-01', time: '12:00', gender: '女', name: markup, note: markup }, { v: 1, decadeIndex: 0 });
    records.addGroup(markup);
    records.setActiveGroup('ungrouped');
    if (first) {
      records.save({ date: first.date, time: first.time, gender: first.gender, name: '再存' });
      records.upsertEvent(first.id, { text: markup, year: 2000, decadeIndex: 1 });
      records.update(first.id, { note: markup });
      if (first.events && first.events.length) records.removeEvent(first.id, first.events[0].id);
      records.load(first.id);
    }
    if (group) records.renameGroup(group.id, markup.slice(0, 40));
    const beforeImport = storage.getItem(KEY);
    const imported = records.importStore(backup);
    if (imported === null) assert.equal(storage.getItem(KEY), beforeImport, `${label}: a refused import changes nothing`);

    if (before === null) {
      assert.equal(storage.getItem(KEY), text, `${label}: unreadable value kept byte for byte`);
      assert.deepEqual(storage.writes, [], `${label}: nothing written`);
    } else {
      const written = storage.getItem(KEY);
      if (written !== null) assert.equal(written, JSON.stringify(JSON.parse(written)), `${label}: written as plain JSON text`);
      // The one event this run removed on purpose is the only one that may be gone.
      if (first && first.events && first.events.length) first.events = first.events.slice(1);
      assertKept(before, records.load(), label);
      const again = storeOver(storage, []);
      assertKept(before, again.load(), `${label}, read by a new page`);
      again.destroy();
    }
    for (const message of errors) assert.ok(MESSAGES.has(message), `${label}: report "${message}"`);
    return before !== null;
  } finally {
    records.destroy();
  }
}

test('stored values and backups of every damaged shape', () => {
  const fuzz = createRecordFuzz(SEED);
  const seen = new Set();
  const outcomes = new Set();
  for (let i = 0; i < ROUNDS; i += 1) {
    const { kind, text } = fuzz.storedText();
    const backup = fuzz.backup();
    seen.add(kind).add(backup.kind);
    outcomes.add(exercise(text, backup.value, fuzz.rng, `round ${i} (${kind}, backup ${backup.kind})`));
  }
  // The generator itself is checked, so a broken one cannot make this suite pass on nothing.
  assert.deepEqual([...seen].sort(), [...KINDS].sort());
  assert.deepEqual([...outcomes].sort(), [false, true]);
});
