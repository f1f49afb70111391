'use strict';
// The case notes' pure rules: which events a period shows, the counts on the period buttons, the
// period a note is stored under, and the quiz questions taken over on a first favourite.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartCaseNotes: notes } = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js',
  'teaching-chart-notes.js'], { libraries: false });
const plain = (value) => JSON.parse(JSON.stringify(value));

// A chart whose childhood covers 2004–2008 and whose decades 0… cover ten years each from 2009.
const findYearDecade = (year) => {
  if (year >= 2004 && year <= 2008) return -1;
  if (year >= 2009 && year <= 2108) return Math.floor((year - 2009) / 10);
  return null;
};

test('signature and label of a note', () => {
  assert.equal(notes.signature({ date: '1990-05-17', time: '08:30', gender: '男', name: 'x' }), '1990-05-17|08:30|男');
  const cases = [
    [{ year: 2020, decadeIndex: 1 }, '2020年'], [{ year: null, decadeIndex: -1 }, '童限'],
    [{ year: null, decadeIndex: 4 }, '第5大运'], [{ year: null, decadeIndex: null }, '一般记事'], [{}, '一般记事'],
  ];
  for (const [event, expected] of cases) assert.equal(notes.eventLabel(event), expected);
});

test('the events of the period on the board', () => {
  const events = [
    { id: 'y2020', year: 2020, decadeIndex: 1 }, { id: 'd1', year: null, decadeIndex: 1 },
    { id: 'child', year: null, decadeIndex: -1 }, { id: 'none', year: null, decadeIndex: null },
    { id: 'y2021', year: 2021, decadeIndex: 1 },
  ];
  const cases = [
    [{ decadeIndex: 1, year: 2020 }, ['y2020', 'd1']],
    [{ decadeIndex: 1, year: null }, ['d1']],
    [{ decadeIndex: -1, year: null }, ['child']],
    [{ decadeIndex: null, year: null }, []],
    [{ decadeIndex: 2, year: 2029 }, []],
  ];
  for (const [period, ids] of cases) {
    assert.deepEqual(notes.periodEvents(events, period).map((event) => event.id), ids, JSON.stringify(period));
  }
});

test('period buttons count an event once per decade, both by its decade and by its year', () => {
  const events = [
    { year: 2020, decadeIndex: 1 }, // year 2020 lies in decade 1: counted once there
    { year: 2020, decadeIndex: null },
    { year: null, decadeIndex: 3 },
    { year: 2035, decadeIndex: 0 }, // a stored decade and a year of another decade: both buttons
    { year: 1800, decadeIndex: null }, // outside the chart: its year only
  ];
  const { years, decades } = notes.periodCounts(events, findYearDecade);
  assert.deepEqual(plain([...years].sort()), [[1800, 1], [2020, 2], [2035, 1]]);
  assert.deepEqual(plain([...decades].sort()), [[0, 1], [1, 2], [2, 1], [3, 1]]);
});

test('the count on the compact button', () => {
  assert.equal(notes.noteCount(null), 0);
  assert.equal(notes.noteCount({ note: '', events: [] }), 0);
  assert.equal(notes.noteCount({ note: '  一般备注 ', events: [] }), 1);
  assert.equal(notes.noteCount({ note: '一般备注', events: [{}, {}] }), 2);
});

test('the period a note is stored under, and the refusals', () => {
  const outside = '这个流年不在当前命盘的时运范围内。';
  const mismatch = '流年不属于所选大运，请调整大运或流年。';
  const cases = [
    ['', '', { decadeIndex: null, year: null }],
    ['', '3', { decadeIndex: 3, year: null }],
    ['', '-1', { decadeIndex: -1, year: null }],
    ['2020', '', { decadeIndex: 1, year: 2020 }],
    [' 2020 ', '1', { decadeIndex: 1, year: 2020 }],
    ['2006', '-1', { decadeIndex: -1, year: 2006 }],
    ['2030', '0', { error: mismatch }],
    ['2006', '0', { error: mismatch }],
    ['1950', '', { error: outside }],
    ['2020.5', '', { error: outside }],
    ['abc', '', { error: outside }],
    ['2400', '', { error: outside }],
  ];
  for (const [year, decade, expected] of cases) {
    assert.deepEqual(plain(notes.readPeriod(year, decade, findYearDecade)), expected, `${year}/${decade}`);
  }
});

test('quiz questions become events on the first favourite of the quiz chart only', () => {
  const input = { date: '1990-05-17', time: '08:30', gender: '女' };
  const context = {
    quickDigits: '199005170830', gender: '女', paperId: 'p7',
    questions: [
      { id: 'q1', text: ' 何年结婚？ ', year: 2020, answer: true },
      { id: 'q2', text: '第三大运如何', decadeIndex: 2, answer: false },
      { id: 'q3', text: '   ' },
      { id: 'q4', text: '无期之问', decadeIndex: 12 },
      { id: 'q5', text: '年外之问', year: 1800, decadeIndex: 1 },
    ],
  };
  assert.deepEqual(plain(notes.quizEvents(context, input, findYearDecade, null)), [
    { id: 'quiz:p7:q1', sourceKey: 'quiz:p7:q1', decadeIndex: 1, year: 2020, text: '何年结婚？', source: '题目已公布答案', paperId: 'p7', questionId: 'q1' },
    { id: 'quiz:p7:q2', sourceKey: 'quiz:p7:q2', decadeIndex: 2, year: null, text: '第三大运如何', source: '题目题面', paperId: 'p7', questionId: 'q2' },
    { id: 'quiz:p7:q4', sourceKey: 'quiz:p7:q4', decadeIndex: null, year: null, text: '无期之问', source: '题目题面', paperId: 'p7', questionId: 'q4' },
    { id: 'quiz:p7:q5', sourceKey: 'quiz:p7:q5', decadeIndex: null, year: 1800, text: '年外之问', source: '题目题面', paperId: 'p7', questionId: 'q5' },
  ]);
  assert.deepEqual(plain(notes.quizEvents(context, input, findYearDecade, { id: 'record-1' })), [], 'a record exists already');
  assert.deepEqual(plain(notes.quizEvents(undefined, input, findYearDecade, null)), [], 'no quiz component');
  assert.deepEqual(plain(notes.quizEvents({ ...context, quickDigits: '199005170831' }, input, findYearDecade, null)), []);
  assert.deepEqual(plain(notes.quizEvents({ ...context, gender: '男' }, input, findYearDecade, null)), []);
});
