'use strict';
// The grid view's pure rules: paging, labels, group order and the year range of a decade.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartLibrary: library } = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-library.js'],
  { libraries: false });
const plain = (value) => JSON.parse(JSON.stringify(value));

test('page bar: every page up to five, else the ends and the neighbours of the current page', () => {
  const cases = [
    [1, 1, [1]], [2, 3, [1, 2, 3]], [3, 5, [1, 2, 3, 4, 5]],
    [5, 8, [1, '…', 4, 5, 6, '…', 8]], [1, 8, [1, 2, '…', 8]], [8, 8, [1, '…', 7, 8]],
    [3, 8, [1, 2, 3, 4, '…', 8]], [2, 6, [1, 2, 3, '…', 6]], [4, 6, [1, '…', 3, 4, 5, 6]],
    [50, 400, [1, '…', 49, 50, 51, '…', 400]],
  ];
  for (const [page, pages, expected] of cases) assert.deepEqual(plain(library.pageNumbers(page, pages)), expected, `${page}/${pages}`);
  assert.deepEqual([0, 1, 5, 6, 12, 40].map(library.pageCount), [1, 1, 1, 2, 3, 8]);
});

test('event label: decade part and year part joined, or "未指定时运"', () => {
  const cases = [
    [{ decadeIndex: 2, year: 2020 }, '第3大运 · 2020年'], [{ decadeIndex: -1, year: null }, '童限'],
    [{ decadeIndex: 0 }, '第1大运'], [{ decadeIndex: null, year: 1999 }, '1999年'],
    [{ decadeIndex: null, year: null }, '未指定时运'], [{ decadeIndex: '2', year: '2020' }, '未指定时运'], [null, '未指定时运'],
  ];
  for (const [event, expected] of cases) assert.equal(library.eventLabel(event), expected, JSON.stringify(event));
});

test('record texts: names, badges, time basis and days', () => {
  assert.deepEqual(['  张三 ', '', '   ', null, 7].map(library.displayName), ['张三', '匿名', '匿名', '匿名', '7']);
  assert.deepEqual(['𠀀𠀁', '', 'Ann'].map(library.badgeText), ['𠀀', '匿', 'A']);
  assert.deepEqual([{ timeBasis: 'solar' }, { timeBasis: 'standard' }, {}].map(library.timeBasisLabel), ['真太阳时', '标准时间', '标准时间']);
  assert.equal(library.utcDay(new Date(Date.UTC(2024, 1, 29, 23, 59))), '2024-02-29');
});

test('group list: all records first, user groups in stored order, "未分组" last, each with its count', () => {
  const store = {
    groups: [{ id: 'ungrouped', name: '未分组' }, { id: 'g2', name: '客户' }, { id: 'g1', name: '家人' }],
    records: [{ groupId: 'g1' }, { groupId: 'ungrouped' }, { groupId: 'g1' }, { groupId: 'g3' }],
  };
  assert.deepEqual(plain(library.groupEntries(store)), [
    { id: '', name: '全部命例', count: 4 }, { id: 'g2', name: '客户', count: 0 }, { id: 'g1', name: '家人', count: 2 },
    { id: 'ungrouped', name: '未分组', count: 1 },
  ]);
  assert.deepEqual(store.groups.map((group) => group.id), ['ungrouped', 'g2', 'g1'], 'the store keeps its order');
  assert.deepEqual(plain(library.groupEntries(null)), [{ id: '', name: '全部命例', count: 0 }, { id: 'ungrouped', name: '未分组', count: 0 }]);
});

test('a year outside the chosen decade is refused with the decade\'s range', () => {
  const decade = { index: 3, startYear: 2014, endYear: 2023 };
  assert.equal(library.yearOutsideMessage(2030, decade), '此大运的流年范围为 2014–2023。');
  assert.equal(library.yearOutsideMessage(2013, decade), '此大运的流年范围为 2014–2023。');
  assert.equal(library.yearOutsideMessage(2014, decade), '');
  assert.equal(library.yearOutsideMessage(2023, decade), '');
  assert.equal(library.yearOutsideMessage(null, decade), '', 'no year, no range to hold');
  assert.equal(library.yearOutsideMessage(2030, { index: 3 }), '', 'a decade without years sets no range');
  const byYears = { index: -1, years: [{ year: 1992 }, { year: 1990 }, { year: 1991 }] };
  assert.deepEqual(plain(library.yearRange(byYears)), { start: 1990, end: 1992 });
  assert.equal(library.yearOutsideMessage(1993, byYears), '此大运的流年范围为 1990–1992。');
});

test('decade choices: the board\'s periods, ten plain decades without it or when it fails', () => {
  const plainTen = Array.from({ length: 10 }, (_, i) => ({ index: i, label: `第${i + 1}大运` }));
  assert.deepEqual(plain(library.decadeChoices({}, undefined)), { periods: plainTen, failed: false });
  assert.deepEqual(plain(library.decadeChoices({}, () => { throw new Error('坏的出生资料'); })), { periods: plainTen, failed: true });
  const periods = [{ index: -1, label: '童限' }, { index: 0, label: '第1大运', range: '6–15岁' }, { label: 'no index' }];
  assert.deepEqual(plain(library.decadeChoices({ id: 'r' }, (record) => (record.id === 'r' ? periods : []))),
    { periods: periods.slice(0, 2), failed: false });
});
