'use strict';
// Record store over a book of 2,000 records (each with a note, three events and a board view):
// medians of save, search and the other reads, with the parse reused for an unchanged stored
// text ("cached") and with the text changed before every operation ("uncached"), side by side.
//   node bench/records.js
const { performance } = require('node:perf_hooks');
const { createMemoryStorage } = require('../tests/support/memory-storage.js');
// The page script itself, required directly: inside a vm context every lookup of a global such as
// Object or Array goes through the context's interceptors, which a page does not pay.
const ChartRecords = require('../payload/app/teaching-chart-records.js');

const RECORDS = 2000;
const RUNS = 31;
const TARGET_MS = 20;

const KEY = ChartRecords.STORAGE_KEY;
const pad = (n) => String(n).padStart(2, '0');
const SURNAMES = '王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗';

const VIEW = {
  v: 1, decadeIndex: 3, year: 2016, monthId: null, birthTypes: ['禄', '权', '科', '忌'], selfTypes: ['禄', '权', '科', '忌'],
  flyingTypes: ['禄', '权', '科', '忌'], combineTypes: [], decadeTypes: ['禄', '忌'], yearTypes: ['禄', '忌'],
  periodMutagens: true, flyingLines: true, flyingSource: 4, allStars: false, selected: [],
  taiji: { active: false, entity: 2, roleIndex: 0 }, heluo: [], boundaryMinutes: 10,
  baziView: { v: 1, taiji: false, details: false },
};

function bookText() {
  const records = Array.from({ length: RECORDS }, (unused, i) => {
    const id = `record-${i}`;
    return {
      id, date: `${1940 + (i % 60)}-${pad(1 + (i % 12))}-${pad(1 + (i % 28))}`, time: `${pad(i % 24)}:${pad(i % 60)}`,
      gender: i % 2 ? '女' : '男', name: `${SURNAMES[i % SURNAMES.length]}${SURNAMES[(i * 7) % SURNAMES.length]}${i}`,
      note: `第${i}位来访者，性格温和，事业起伏较大，婚姻宫有化忌冲照，需要结合大运流年细看。`, groupId: 'ungrouped',
      createdAt: 1.6e12 + i, usedAt: 1.6e12 + i, timeBasis: 'standard', location: null, boundaryMinutes: 10,
      calendar: 'solar', lunarBirth: null, daylightSaving: false, viewState: VIEW,
      events: [0, 1, 2].map((k) => ({ id: `${id}-event-${k}`, decadeIndex: k + 2, year: 1980 + ((i + k * 7) % 40),
        text: `第${k + 1}件事：换工作、搬家或结婚，记录当年的具体情形与应验的宫位。`, source: '手动记录' })),
    };
  }).sort((a, b) => b.usedAt - a.usedAt);
  return JSON.stringify({ activeGroupId: 'ungrouped', groups: [{ id: 'ungrouped', name: '未分组' }], records,
    groupDefaultsVersion: 1 });
}

// A browser copies the value into a new string on every read, so comparing it with the text the
// store holds costs a full comparison there; this storage does the same (the slices make a rope,
// which reading one character flattens into a copy). Time spent inside the storage's own calls
// is counted apart, so the store's own share can be read off.
function browserLikeStorage(text) {
  const storage = createMemoryStorage({ entries: { [KEY]: text } });
  const { getItem, setItem } = storage;
  storage.spentMs = 0;
  storage.getItem = (key) => {
    const start = performance.now();
    const value = getItem(key);
    const copy = typeof value === 'string' && value.length > 1 ? value.slice(0, 1) + value.slice(1) : value;
    if (typeof copy === 'string') copy.charCodeAt(copy.length - 1);
    storage.spentMs += performance.now() - start;
    return copy;
  };
  storage.setItem = (key, value) => {
    const start = performance.now();
    setItem(key, value);
    storage.spentMs += performance.now() - start;
  };
  return storage;
}

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// `touch` changes the stored text (one space more or less after the JSON) before each run, so
// every run of the uncached column parses the whole book again, as after another window's write.
// `touch` changes the stored text (one space more or less after the JSON) before each run, so
// every run of the uncached column parses the whole book again, as after another window's write.
function measure(records, storage, touch, operation) {
  const times = [];
  const inStorage = [];
  for (let run = 0; run < RUNS; run += 1) {
    if (touch) {
      const text = storage.getItem(KEY);
      storage.setItem(KEY, text.endsWith(' ') ? text.trimEnd() : `${text} `);
    }
    storage.spentMs = 0;
    const start = performance.now();
    operation(records, run);
    times.push(performance.now() - start);
    inStorage.push(storage.spentMs);
  }
  return { ms: median(times), storageMs: median(inStorage) };
}

const text = bookText();
console.log(`book: ${RECORDS} records, ${(text.length / 1e6).toFixed(2)} M characters of JSON; ${RUNS} runs each, medians`);
const operations = [
  ['save (the same birth again)', (records) => records.save({ date: '1950-03-11', time: '10:10', gender: '男' }, VIEW), true],
  ['save (a new record)', (records, run) => records.save({ date: '2001-01-01', time: `${pad(run % 24)}:${pad(run)}`,
    gender: '女', name: '新人', note: '新的备注' }, VIEW), true],
  ['save (same, no onChange)', (records) => records.save({ date: '1950-03-11', time: '10:10', gender: '男' }, VIEW), false,
    { onChange: null }],
  ['search "王李"', (records) => records.query('王李'), true],
  ['search a year "1995"', (records) => records.query('1995'), true],
  ['load one record', (records) => records.load('record-7'), false],
  ['all records (query "")', (records) => records.query(''), false],
  ['whole store (getStore)', (records) => records.getStore(), false],
];
for (const [name, operation, targeted, options] of operations) {
  const figures = [false, true].map((touch) => {
    const storage = browserLikeStorage(text);
    const records = ChartRecords.create({ storage, onChange: () => {}, onError: (message) => { throw new Error(message); },
      ...options });
    return measure(records, storage, touch, operation);
  });
  const [cached, uncached] = figures;
  const verdict = targeted ? `target ≤ ${TARGET_MS} ms: ${cached.ms <= TARGET_MS ? 'met' : 'MISSED'}` : '';
  console.log(`${name.padEnd(30)} cached ${cached.ms.toFixed(2).padStart(6)} ms` +
    ` (store ${(cached.ms - cached.storageMs).toFixed(2).padStart(5)}, storage ${cached.storageMs.toFixed(2).padStart(5)})` +
    `   uncached ${uncached.ms.toFixed(2).padStart(6)} ms   uncached/cached ${(uncached.ms / cached.ms).toFixed(1).padStart(5)}` +
    `   ${verdict}`);
}
