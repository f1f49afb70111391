'use strict';
// Generated record books for robustness checks: stored texts and parsed backups of every damaged
// shape the record store may meet (wrong types, missing fields, huge strings, duplicate ids,
// unknown versions, truncated or deeply nested JSON), with markup and script in every text a
// view shows. Deterministic for a seed, so a failing case can be generated again by its index.
//
// Markup payloads call the global function named TRAP; a page that defines it and counts its
// calls can tell whether anything it drew ran as script.

const STORAGE_KEY = 'ziwei-teaching-board-history-v1';
const TRAP = '__recordFuzzTrap';

const INJECTIONS = Object.freeze([
  `<img src="x" onerror="${TRAP}()">`,
  `<script>${TRAP}()</script>`,
  `"><svg onload="${TRAP}()">`,
  `'><img src=x onerror=${TRAP}()>`,
  `</textarea></title><script>${TRAP}()</script>`,
  `<iframe srcdoc="<script>parent.${TRAP}()</script>"></iframe>`,
  `<a href="javascript:${TRAP}()">打开</a>`,
  `javascript:${TRAP}()`,
  `<details open ontoggle="${TRAP}()">x</details>`,
  '&lt;b&gt;已转义&amp;&quot;&#39;',
  '\u202e反向\u0000控制\u001f字符\u2028换行',
]);

const PLAIN_TEXTS = Object.freeze(['张三', '李四', 'Wang Wu', '', '  前后空格  ', '匿名', '😀表情', '一'.repeat(60)]);
const WRONG_VALUES = Object.freeze([null, 0, -1, 1.5, 1e308, '', 'x', '2000', true, false, [], [1, 'a'], {}, { v: 1 }]);
const KINDS = Object.freeze(['missing', 'readable', 'legacy', 'wrong-type', 'missing-field', 'huge', 'duplicate-id',
  'unknown-version', 'truncated', 'nested', 'garbage', 'prototype-keys']);

// mulberry32: a small, well-spread 32-bit generator.
function randomSource(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (min, max) => min + Math.floor(next() * (max - min + 1));
  const pick = (list) => list[int(0, list.length - 1)];
  return { next, int, pick, chance: (p) => next() < p };
}

const pad = (n) => String(n).padStart(2, '0');

function anyText(rng) {
  return rng.chance(0.5) ? rng.pick(INJECTIONS) : rng.pick(PLAIN_TEXTS);
}

function birthOf(rng) {
  return {
    date: `${rng.int(1900, 2099)}-${pad(rng.int(1, 12))}-${pad(rng.int(1, 28))}`,
    time: `${pad(rng.int(0, 23))}:${pad(rng.int(0, 59))}`,
    gender: rng.pick(['男', '女']),
  };
}

function eventsOf(rng, recordId) {
  return Array.from({ length: rng.int(0, 4) }, (unused, index) => {
    const event = { id: `${recordId}-e${index}`, decadeIndex: rng.pick([null, -1, 0, 3, 9, 30]),
      year: rng.pick([null, 1800, 1990, 2024, 2300]), text: anyText(rng).trim() || '事件', source: anyText(rng) };
    if (rng.chance(0.3)) event.sourceKey = `quiz:p${rng.int(1, 3)}:q${index}`;
    return event;
  });
}

function recordOf(rng, index, groupIds) {
  const id = `record-${index}-${rng.int(0, 1e6)}`;
  const record = { id, ...birthOf(rng), name: anyText(rng), note: anyText(rng), groupId: rng.pick(groupIds),
    createdAt: rng.int(0, 1.7e12), usedAt: rng.int(0, 1.7e12), timeBasis: 'standard', location: null,
    boundaryMinutes: 10, calendar: 'solar', lunarBirth: null, daylightSaving: rng.chance(0.2),
    viewState: { v: 1, decadeIndex: rng.int(0, 9), year: null, selected: [], heluo: [] }, events: eventsOf(rng, id) };
  if (rng.chance(0.2)) {
    record.timeBasis = 'solar';
    record.location = { code: '110101', provinceCode: '11', cityCode: '1101', province: anyText(rng), city: '北京市',
      district: anyText(rng), longitude: 116.4 };
  }
  if (rng.chance(0.2)) {
    record.calendar = 'lunar';
    record.lunarBirth = { year: rng.int(1900, 2099), month: rng.int(1, 12), day: rng.int(1, 29), isLeap: false };
  }
  record.signature = `${record.date}|${record.time}|${record.gender}`;
  return record;
}

/** readableStore(rng, recordCount): a store record the store reads as it is, texts full of markup. */
function readableStore(rng, recordCount) {
  const groups = [{ id: 'ungrouped', name: '未分组' },
    ...Array.from({ length: rng.int(0, 4) }, (unused, index) => ({ id: `group-${index}`, name: anyText(rng) }))];
  const groupIds = groups.map((group) => group.id);
  const records = Array.from({ length: recordCount }, (unused, index) => recordOf(rng, index, groupIds));
  return { activeGroupId: rng.pick(groupIds), groups, records, groupDefaultsVersion: 1 };
}

// Paths into a store where a damaged value can sit: [container picker, member names].
const TARGETS = Object.freeze([
  [(store) => store, ['groups', 'records', 'activeGroupId', 'groupDefaultsVersion']],
  [(store, rng) => rng.pick(store.groups), ['id', 'name']],
  [(store, rng) => rng.pick(store.records), ['id', 'date', 'time', 'gender', 'name', 'note', 'groupId', 'usedAt',
    'createdAt', 'timeBasis', 'location', 'calendar', 'lunarBirth', 'daylightSaving', 'viewState', 'events', 'signature']],
  [(store, rng) => rng.pick(rng.pick(store.records).events), ['id', 'text', 'year', 'decadeIndex', 'source', 'sourceKey']],
  [(store, rng) => rng.pick(store.records).location, ['code', 'longitude', 'province', 'longitudeOverride']],
  [(store, rng) => rng.pick(store.records).lunarBirth, ['year', 'month', 'day', 'isLeap']],
]);

function targetOf(store, rng) {
  const [find, members] = rng.pick(TARGETS);
  const container = store.records.length ? find(store, rng) : store;
  return container && typeof container === 'object' ? [container, rng.pick(members)] : [store, 'records'];
}

// Nested deeper than JSON.stringify can go, so it is written as text.
const DEEP_MARK = '"__deep__"';
const deepText = (depth) => `${'{"inner":'.repeat(depth)}{"v":1}${'}'.repeat(depth)}`;
// Either within the store's bound of 100 levels, or past it, up to past what JSON.stringify can
// write (about 4,500 here).
const depthOf = (rng) => (rng.chance(0.5) ? rng.int(20, 95) : rng.int(200, 6000));

function damaged(kind, rng) {
  const store = readableStore(rng, rng.int(1, 6));
  const [container, member] = targetOf(store, rng);
  switch (kind) {
    case 'legacy':
      for (const record of store.records) {
        for (const key of ['calendar', 'timeBasis', 'usedAt', 'signature', 'boundaryMinutes', 'daylightSaving']) {
          if (rng.chance(0.6)) delete record[key];
        }
        for (const event of record.events) if (rng.chance(0.5)) delete event.id;
      }
      if (rng.chance(0.5)) store.groups.shift();
      delete store.groupDefaultsVersion;
      return JSON.stringify(store);
    case 'wrong-type':
      container[member] = rng.pick(WRONG_VALUES);
      return JSON.stringify(store);
    case 'missing-field':
      delete container[member];
      return JSON.stringify(store);
    case 'huge':
      container[rng.pick(['name', 'note', 'text'])] = rng.pick(INJECTIONS).repeat(rng.int(200, 2000));
      return JSON.stringify(store);
    case 'duplicate-id': {
      const list = rng.pick([store.groups, store.records, store.records[0].events]);
      if (list.length) list.push({ ...rng.pick(list) });
      return JSON.stringify(store);
    }
    case 'unknown-version':
      store.records[0].viewState = { ...store.records[0].viewState, v: rng.pick([2, '1', 0, null]) };
      store.groupDefaultsVersion = rng.pick([99, '1', -1, null]);
      store.version = rng.pick([2, 'v9', { major: 3 }]);
      return JSON.stringify(store);
    case 'truncated': {
      const text = JSON.stringify(store);
      return text.slice(0, rng.int(0, text.length - 1));
    }
    case 'nested':
      if (rng.chance(0.5)) return `${'['.repeat(depthOf(rng))}1${']'.repeat(rng.int(0, 6000))}`;
      store.records[0][rng.pick(['viewState', 'extra'])] = JSON.parse(DEEP_MARK);
      return JSON.stringify(store).replace(DEEP_MARK, deepText(depthOf(rng)));
    case 'garbage':
      return rng.pick(['', 'null', '[]', '{}', '"文本"', '123', 'true', 'undefined', '{"groups":[]', '\u0000\uffff',
        `<script>${TRAP}()</script>`, '{"groups":{},"records":[]}']);
    case 'prototype-keys':
      return JSON.stringify(store).replace('"name":', '"__proto__":{"polluted":1},"constructor":{"x":1},"name":');
    default:
      return JSON.stringify(store);
  }
}

/**
 * createRecordFuzz(seed: number): {storedText(), backup(), readableStore(recordCount)}
 * storedText() gives {kind, text} (text null for a missing value); backup() gives {kind, value},
 * the parsed content of a backup file (or what a broken file parses to).
 * @example const fuzz = createRecordFuzz(7); const { kind, text } = fuzz.storedText();
 */
function createRecordFuzz(seed) {
  const rng = randomSource(seed);
  function storedText() {
    const kind = rng.pick(KINDS);
    if (kind === 'missing') return { kind, text: null };
    if (kind === 'readable') return { kind, text: JSON.stringify(readableStore(rng, rng.int(0, 8))) };
    return { kind, text: damaged(kind, rng) };
  }
  function backup() {
    const { kind, text } = storedText();
    if (text === null) return { kind, value: rng.pick([undefined, null, 'backup', 42, [], { records: [] }]) };
    try {
      return { kind, value: JSON.parse(text) };
    } catch (error) {
      return { kind, value: text };
    }
  }
  return { storedText, backup, readableStore: (recordCount) => readableStore(rng, recordCount), rng };
}

module.exports = { createRecordFuzz, randomSource, INJECTIONS, TRAP, STORAGE_KEY, KINDS };
