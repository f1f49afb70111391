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

// ---- The notes' state and transitions -------------------------------------------------------
// Each case runs steps from a state and compares the next state with one worked out by hand.

const T = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-notes.js'],
  { libraries: false, exportsOf: 'teaching-chart-notes.js' }).moduleExports;
const run = (state, ...steps) => steps.reduce((current, [transition, ...inputs]) => transition(current, ...inputs), state);
const CHART_A = '1990-05-17|08:30|男';
const CHART_B = '1990-05-17|08:30|女';
const card = (state) => ({ expanded: state.expanded, signature: state.signature, dialog: plain(state.dialog) });

test('the card: unfolded for every new chart, folded by "隐藏", and "备注" unfolds it or opens the list', () => {
  assert.deepEqual(plain(T.freshNotes()), { expanded: true, signature: null, shownKey: '', cramped: '', dialog: null, pausing: false, returnFocus: null });
  const shownA = T.chartShown(T.freshNotes(), CHART_A);
  const folded = T.collapseCard(shownA);
  const cases = [
    ['a chart on the board', shownA, { expanded: true, signature: CHART_A, dialog: null }],
    ['"隐藏"', folded, { expanded: false, signature: CHART_A, dialog: null }],
    ['the same chart redrawn stays folded', T.chartShown(folded, CHART_A), { expanded: false, signature: CHART_A, dialog: null }],
    ['another chart unfolds', T.chartShown(folded, CHART_B), { expanded: true, signature: CHART_B, dialog: null }],
    ['no chart at all', T.chartShown(folded, null), { expanded: true, signature: null, dialog: null }],
    ['"备注" with notes of this period', T.pressNotes(folded, 2), { expanded: true, signature: CHART_A, dialog: null }],
    ['"备注" without any', T.pressNotes(folded, 0), { expanded: false, signature: CHART_A, dialog: { kind: 'list' } }],
  ];
  for (const [name, state, expected] of cases) assert.deepEqual(card(state), expected, name);
  assert.equal(T.chartShown(folded, CHART_A), folded);
});

test('a card without room gives way to the bar until the board has another size; "备注" then opens the list', () => {
  const shown = T.chartShown(T.freshNotes(), CHART_A);
  const cramped = T.roomMeasured(shown, '555×444', false);
  const cases = [
    // [name, state, cramped at]
    ['room enough', T.roomMeasured(shown, '705×564', true), ''],
    ['no room', cramped, '555×444'],
    ['painted again at the same size', T.boardResized(cramped, '555×444'), '555×444'],
    ['another size: measured anew', T.boardResized(cramped, '705×564'), ''],
    ['room found again', T.roomMeasured(cramped, '555×444', true), ''],
  ];
  for (const [name, state, expected] of cases) assert.equal(state.cramped, expected, name);
  assert.equal(T.boardResized(shown, '705×564'), shown, 'a card with room is left as it is');
  assert.equal(T.roomMeasured(shown, '705×564', true), shown);
  assert.deepEqual(card(T.pressNotes(T.collapseCard(cramped), 2)), { expanded: false, signature: CHART_A, dialog: { kind: 'list' } },
    '"备注" with notes of this period but no room: the list');
});

test('the bar or the card, and the key that keeps the same content from being drawn again', () => {
  const record = { note: '', events: [{ year: 2020, text: '换工作' }, { decadeIndex: 1, year: null, text: '搬家' }] };
  const shown = [record.events[0]];
  const unfolded = T.chartShown(T.freshNotes(), CHART_A);
  const cases = [
    ['notes of the period, unfolded: the card', unfolded, record, shown, { compact: false, key: '["card",[["2020年","换工作"]]]' }],
    ['folded: the bar with the count', T.collapseCard(unfolded), record, shown, { compact: true, key: '["bar",2]' }],
    ['no notes of this period: the bar', unfolded, record, [], { compact: true, key: '["bar",2]' }],
    ['a chart not in the book', unfolded, null, [], { compact: true, key: '["bar",0]' }],
  ];
  for (const [name, state, held, events, expected] of cases) assert.deepEqual(plain(T.hostView(state, held, events)), expected, name);
  assert.deepEqual(plain(T.hostView(T.roomMeasured(unfolded, '555×444', false), record, shown)), { compact: true, key: '["bar",2]' },
    'a card without room under the birth card: the bar');
  const drawn = T.hostDrawn(unfolded, '["bar",2]');
  assert.equal(drawn.shownKey, '["bar",2]');
  assert.equal(T.hostDrawn(drawn, '["bar",2]'), drawn);
});

test('period markers: the count as the title; an unmarked button loses only a title of ours', () => {
  const cases = [
    [2, '', { marked: true, title: '2 条时运备注' }],
    [1, '3 条时运备注', { marked: true, title: '1 条时运备注' }],
    [0, '3 条时运备注', { marked: false, title: null }],
    [0, '第1大运 6–15岁', { marked: false, title: '第1大运 6–15岁' }],
    [0, '', { marked: false, title: '' }],
  ];
  for (const [count, title, expected] of cases) assert.deepEqual(plain(T.markView(count, title)), expected, `${count} ${title}`);
});

test('the dialog: list and form, the pause for the delete question, the focus given back once', () => {
  const event = { id: 'e1', text: '搬家' };
  const listed = T.dialogShown(T.openList(T.freshNotes()), false, 'notes-button');
  const asked = T.removeAsked(listed);
  const cases = [
    ['the list from the notes button', listed, { dialog: { kind: 'list' }, pausing: false, returnFocus: 'notes-button' }, 'notes-button'],
    ['"编辑" in the open dialog', T.dialogShown(T.openForm(listed, event), true, 'edit-button'),
      { dialog: { kind: 'form', event }, pausing: false, returnFocus: 'notes-button' }, 'notes-button'],
    ['"＋" from the card', T.openForm(T.freshNotes()), { dialog: { kind: 'form', event: null }, pausing: false, returnFocus: null }, null],
    ['a note saved: the list', T.noteSaved(T.openForm(listed, event)), { dialog: { kind: 'list' }, pausing: false, returnFocus: 'notes-button' },
      'notes-button'],
    ['"删除": closed for the question', T.dialogClosed(asked), { dialog: { kind: 'list' }, pausing: true, returnFocus: 'notes-button' }, null],
    ['answered: the list again', T.removeAnswered(asked), { dialog: { kind: 'list' }, pausing: false, returnFocus: 'notes-button' },
      'notes-button'],
    ['closed for good', T.dialogClosed(listed), { dialog: null, pausing: false, returnFocus: null }, null],
  ];
  for (const [name, state, expected, back] of cases) {
    assert.deepEqual(plain({ dialog: state.dialog, pausing: state.pausing, returnFocus: state.returnFocus }), expected, name);
    assert.equal(T.focusOnClose(state), back, `${name}: focus given back`);
  }
});

test('the note form: what it opens with, its decade choices, and the event it stores', () => {
  const board = { decadeIndex: 3, year: 2020 };
  const starts = [
    ['a new note on a year of the board', null, board, { decadeIndex: 3, decade: '3', year: '2020', text: '' }],
    ['a new note on the natal board', null, { decadeIndex: null, year: null }, { decadeIndex: null, decade: '', year: '', text: '' }],
    ['an edited note keeps its own period', { decadeIndex: null, year: null, text: '一般' }, board,
      { decadeIndex: null, decade: '', year: '', text: '一般' }],
    ['an edited childhood note', { decadeIndex: -1, year: 2006, text: '入学' }, board, { decadeIndex: -1, decade: '-1', year: '2006', text: '入学' }],
  ];
  for (const [name, event, period, expected] of starts) assert.deepEqual(plain(T.formStart(event, period)), expected, name);

  const childhood = { years: [{ year: 2004 }], startAge: 1, endAge: 5 };
  const decades = [{ startAge: 6, endAge: 15 }, { startAge: 16, endAge: 25 }];
  const choices = [
    ['with a childhood period', childhood, null, [['', '未指定'], ['-1', '童限 · 1–5岁'], ['0', '第1大运 · 6–15岁'], ['1', '第2大运 · 16–25岁']]],
    ['a childhood without years is left out', { ...childhood, years: [] }, 1, [['', '未指定'], ['0', '第1大运 · 6–15岁'], ['1', '第2大运 · 16–25岁']]],
    ['a note of a decade the chart does not list keeps it', null, 12,
      [['', '未指定'], ['0', '第1大运 · 6–15岁'], ['1', '第2大运 · 16–25岁'], ['12', '第13大运']]],
    ['and of a childhood the chart has not', null, -1, [['', '未指定'], ['0', '第1大运 · 6–15岁'], ['1', '第2大运 · 16–25岁'], ['-1', '童限']]],
  ];
  for (const [name, held, own, expected] of choices) assert.deepEqual(plain(T.decadeChoices(held, decades, own)), expected, name);

  const notes = [
    ['an empty text saves nothing', { text: '   ', year: '2020', decade: '' }, null],
    ['a refused year', { text: '事', year: '1950', decade: '' }, { error: '这个流年不在当前命盘的时运范围内。' }],
    ['the year decides the decade', { text: ' 换工作 ', year: '2020', decade: '' }, { text: '换工作', decadeIndex: 1, year: 2020 }],
    ['a decade alone', { text: '整段', year: '', decade: '-1' }, { text: '整段', decadeIndex: -1, year: null }],
  ];
  for (const [name, values, expected] of notes) assert.deepEqual(plain(T.readNote(values, findYearDecade)), expected, name);

  const note = { text: '换工作', decadeIndex: 1, year: 2020 };
  const newId = () => 'event-new';
  const edited = { id: 'quiz:p1:q2', text: '旧', decadeIndex: null, year: null, source: '题目题面', paperId: 'p1', questionId: 'q2' };
  assert.deepEqual(plain(T.storedEvent(null, note, newId)), { id: 'event-new', decadeIndex: 1, year: 2020, text: '换工作', source: '手动记录' });
  assert.deepEqual(plain(T.storedEvent(edited, note, newId)),
    { id: 'quiz:p1:q2', text: '换工作', decadeIndex: 1, year: 2020, source: '题目题面', paperId: 'p1', questionId: 'q2' });
  assert.equal(T.storedEvent({ text: '无标识' }, note, newId).id, 'event-new', 'an event without an id gets one');

  const events = [{ id: 'e1', text: '一' }, { id: 'e2', text: '二' }];
  assert.deepEqual(plain(T.withEvent(events, { id: 'e2', text: '改' })), [{ id: 'e1', text: '一' }, { id: 'e2', text: '改' }]);
  assert.deepEqual(plain(T.withEvent(events, { id: 'e3', text: '三' })), [...events, { id: 'e3', text: '三' }]);
  assert.deepEqual(plain(T.withEvent(undefined, { id: 'e3', text: '三' })), [{ id: 'e3', text: '三' }]);
  assert.deepEqual(plain(T.withoutEvent(events, 'e1')), [{ id: 'e2', text: '二' }]);
  assert.deepEqual(plain(T.withoutEvent(events, 'e9')), events);
});
