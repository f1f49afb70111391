'use strict';
// The book view's register as markup: every text escaped, the empty line, the ruled rows, and
// which rows of a long book are drawn for a scroll position.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartLibraryBook: book } = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js',
  'teaching-chart-library.js', 'teaching-chart-library-book.js'], { libraries: false });

const RULED = '<div class="case-book-row is-ruled" aria-hidden="true"></div>';
const record = (fields) => ({ id: 'record-1', date: '1990-05-17', time: '08:30', gender: '男', name: '张三', note: '', ...fields });
const plain = (value) => JSON.parse(JSON.stringify(value));

test('a row shows name, gender, date with time and time basis, and note', () => {
  const markup = book.rowsMarkup([record({ timeBasis: 'solar', note: ' 性格温和 ' })], 'record-1');
  assert.ok(markup.startsWith('<div class="case-book-row is-selected" role="row" data-id="record-1" aria-rowindex="2" aria-selected="true" tabindex="0">'));
  assert.match(markup, /<span class="case-book-name" role="cell" title="张三">张三<\/span>/);
  assert.match(markup, /<span class="case-book-gender" role="cell">男<\/span>/);
  assert.match(markup, /<b>1990-05-17<\/b><small>08:30 真太阳时<\/small>/);
  assert.match(markup, /<span class="case-book-note" role="cell" title="性格温和">性格温和<\/span><\/div>$/);
});

test('missing texts read "匿名", "—" and "无"; an unselected row is out of the tab order', () => {
  const markup = book.rowsMarkup([record({ name: '  ', gender: '', note: null, timeBasis: 'standard' })], null, 40);
  assert.match(markup, /aria-rowindex="42" aria-selected="false" tabindex="-1"/);
  assert.match(markup, />匿名<\/span>/);
  assert.match(markup, /role="cell">—<\/span>/);
  assert.match(markup, /title="无">无<\/span>/);
  assert.match(markup, /08:30 标准时间/);
});

test('the register: spacers for the rows left out, the empty line, and always ten ruled rows', () => {
  assert.equal(book.registerMarkup([], null, { start: 0, end: 0, rowHeight: 54 }),
    '<div class="case-book-empty" role="row"><span role="cell">还没有命例，点“添加”开始。</span></div>' + RULED.repeat(10));
  assert.equal(book.registerMarkup([], null, { start: 0, end: 0, rowHeight: 54 }, '没有这个人'),
    '<div class="case-book-empty" role="row"><span role="cell">没有符合条件的命例。</span></div>' + RULED.repeat(10),
    'a search that finds nothing says so, not that the book is empty');
  const list = Array.from({ length: 100 }, (_, i) => record({ id: `r${i}` }));
  const markup = book.registerMarkup(list, 'r30', { start: 20, end: 50, rowHeight: 54 });
  assert.ok(markup.startsWith('<div class="case-book-spacer" aria-hidden="true" style="height:1080px"></div><div class="case-book-row" role="row" data-id="r20" aria-rowindex="22"'));
  assert.ok(markup.endsWith(`<div class="case-book-spacer" aria-hidden="true" style="height:2700px"></div>${RULED.repeat(10)}`));
  assert.deepEqual(markup.match(/data-id="r\d+"/g).map((item) => item.slice(9, -1)), list.slice(20, 50).map((item) => item.id));
  assert.match(markup, /data-id="r30" aria-rowindex="32" aria-selected="true"/);
  const whole = book.registerMarkup(list.slice(0, 3), null, { start: 0, end: 3, rowHeight: 54 });
  assert.doesNotMatch(whole, /spacer|case-book-empty/, 'a book drawn whole has neither spacers nor the empty line');
});

test('rows drawn for a scroll position: those in sight and the overscan on either side', () => {
  const range = (offset, viewport = 540, total = 2000) => plain(book.visibleRange({ total, rowHeight: 54, offset, viewport, overscan: 24 }));
  const cases = [
    [range(0), { start: 0, end: 35 }],
    [range(-300), { start: 0, end: 35 }, 'a list still below the top of the viewport'],
    [range(5400), { start: 76, end: 135 }],
    [range(5400 + 53), { start: 76, end: 135 }],
    [range(54 * 1995), { start: 1971, end: 2000 }],
    [range(54 * 5000), { start: 1976, end: 2000 }, 'scrolled past the end of a list that just got shorter'],
    [range(0, 0), { start: 0, end: 25 }, 'a hidden view still draws the first rows'],
    [range(900, 540, 0), { start: 0, end: 0 }],
  ];
  for (const [actual, expected, why] of cases) assert.deepEqual(actual, expected, why);
});

test('markup and quotes in any field stay text, in content and in attributes', () => {
  const attack = `"><img src=x onerror=alert(1)>'<script>alert(2)</script>&`;
  const markup = book.rowsMarkup([record({ id: attack, name: attack, note: attack, gender: attack, date: attack, time: attack })], attack);
  assert.doesNotMatch(markup, /<img|<script/);
  const escaped = '&quot;&gt;&lt;img src=x onerror=alert(1)&gt;&#39;&lt;script&gt;alert(2)&lt;/script&gt;&amp;';
  assert.ok(markup.includes(`data-id="${escaped}"`));
  assert.ok(markup.includes(`title="${escaped}">${escaped}</span>`));
  assert.equal(markup.split(escaped).length - 1, 8, 'id, name twice, gender, date, time, note twice');
});

// ---- The book view's state and transitions --------------------------------------------------
// Each case runs steps from a state and compares the next state with one worked out by hand.

const loaded = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-library.js',
  'teaching-chart-library-book.js'], { libraries: false, exportsOf: 'teaching-chart-library-book.js' });
const T = loaded.moduleExports;
const { keepFilter } = loaded.ChartLibrary.kit;

const run = (state, ...steps) => steps.reduce((current, [transition, ...inputs]) => transition(current, ...inputs), state);
const list = (...names) => names.map((id) => ({ id }));
const GROUPS = [{ id: 'ungrouped', name: '未分组' }, { id: 'g1', name: '家人' }];
/** read(state, records): what the view does as it draws: keep the filter, then take the matching records. */
const read = (state, records) => T.listRead(keepFilter(state, GROUPS), records);

test('the fresh book view: the whole book, nothing selected, read or drawn', () => {
  assert.deepEqual(plain(T.freshBook()), { filter: '', search: '', selected: null, list: [], listKey: null,
    rows: { start: -1, end: -1 }, dialog: null, acting: false, destroyed: false });
});

test('the book as read: the selection kept when listed, else the first record; the key of what was read', () => {
  const abc = read(T.freshBook(), list('a', 'b', 'c'));
  const cases = [
    ['the first read selects the first record', abc, 'a', '\u0000'],
    ['a clicked row stays selected', read(run(abc, [T.selectRow, 'c']), list('a', 'b', 'c')), 'c', '\u0000'],
    ['a selected record gone: the first', read(run(abc, [T.selectRow, 'c']), list('a', 'b')), 'a', '\u0000'],
    ['a tab: no selection, then the first of the group', read(run(abc, [T.chooseTab, 'g1']), list('b')), 'b', 'g1\u0000'],
    ['a search', read(run(abc, [T.typeSearch, ' 王 ']), list('c')), 'c', '\u0000王'],
    ['a tab of a group gone from the book', read(run(abc, [T.chooseTab, 'g-gone']), list('a')), 'a', '\u0000'],
    ['nothing matches', read(run(abc, [T.typeSearch, '没有']), []), null, '\u0000没有'],
  ];
  for (const [name, state, selected, key] of cases) assert.deepEqual([state.selected, state.listKey], [selected, key], name);
});

test('another tab or search starts at the top of the book; a redraw after a change stays put', () => {
  const abc = read(T.freshBook(), list('a', 'b', 'c'));
  const cases = [
    ['the first read', T.freshBook(), list('a'), true],
    ['a redraw', abc, list('a', 'b'), false],
    ['a tab', run(abc, [T.chooseTab, 'g1']), list('a'), true],
    ['a tab then "全部" again before drawing', run(abc, [T.chooseTab, 'g1'], [T.chooseTab, '']), list('a'), false],
    ['a search', run(abc, [T.typeSearch, '李']), list('a'), true],
    ['the sheet opened again', run(abc, [T.opened]), list('a'), true],
  ];
  for (const [name, before, records, expected] of cases) assert.equal(T.startsAtTop(before, T.listRead(before, records)), expected, name);
});

test('tabs, search and opening: the filter, the active group it makes, and what opening clears', () => {
  const searched = run(read(T.freshBook(), list('a', 'b')), [T.chooseTab, 'g1'], [T.typeSearch, '张'], [T.selectRow, 'b']);
  assert.deepEqual([searched.filter, searched.search, searched.selected], ['g1', '张', 'b']);
  assert.deepEqual([T.activeGroupOf('g1'), T.activeGroupOf('')], ['g1', 'ungrouped'], '"全部" makes the default group active');
  const reopened = T.opened(searched);
  assert.deepEqual([reopened.filter, reopened.search, reopened.selected, reopened.listKey], ['', '', null, null]);
  assert.equal(T.typeSearch(searched, ' 张 '), searched, 'the same search after trimming changes nothing');
  assert.equal(T.chooseTab(T.chooseTab(searched, 'g1'), 'g1').selected, null);
});

test('arrow keys move the selection one record at a time and stop at either end', () => {
  const abc = read(T.freshBook(), list('a', 'b', 'c'));
  const cases = [
    ['down from b', 'b', 1, 'c'], ['up from b', 'b', -1, 'a'],
    ['down from the last', 'c', 1, 'c'], ['up from the first', 'a', -1, 'a'],
    ['down with nothing selected: the first', null, 1, 'a'], ['up with nothing selected', null, -1, null],
  ];
  for (const [name, from, step, expected] of cases) assert.equal(T.stepSelection(run(abc, [T.selectRow, from]), step).selected, expected, name);
  const last = run(abc, [T.selectRow, 'c']);
  assert.equal(T.stepSelection(last, 1), last, 'past the end the state stays the very same');
});

test('the rows drawn: a scroll that shows the same rows draws nothing', () => {
  const drawn = T.rowsDrawn(T.freshBook(), { start: 0, end: 35, rowHeight: 54 });
  assert.deepEqual(plain(drawn.rows), { start: 0, end: 35 });
  assert.equal(T.sameRows(T.freshBook(), { start: 0, end: 35 }), false, 'nothing is drawn before the first draw');
  assert.equal(T.sameRows(drawn, { start: 0, end: 35 }), true);
  assert.equal(T.sameRows(drawn, { start: 0, end: 36 }), false);
  assert.equal(T.sameRows(drawn, { start: 1, end: 35 }), false);
});

test('dialogs, removal and the view\'s own store calls', () => {
  const record = { id: 'b', name: '李芳' };
  const start = read(T.freshBook(), list('a', 'b'));
  const cases = [
    ['"修改"', [[T.editRecord, record]], { kind: 'record', record }],
    ['"修改" refused', [[T.editRecord, record], [T.recordSaved, null]], { kind: 'record', record }],
    ['"修改" saved', [[T.editRecord, record], [T.recordSaved, record]], null],
    ['"＋"', [[T.newGroup]], { kind: 'group' }],
    ['"备份 / 恢复"', [[T.openBackup]], { kind: 'backup' }],
    ['closed', [[T.openBackup], [T.closeDialog]], null],
  ];
  for (const [name, steps, expected] of cases) assert.deepEqual(plain(run(start, ...steps).dialog), expected, name);

  const chosen = run(start, [T.selectRow, 'b']);
  assert.equal(T.recordRemoved(chosen, null), chosen, 'a removal that failed keeps the selection');
  assert.equal(T.recordRemoved(chosen, false).selected, null, 'nothing to remove: no selection either');
  assert.equal(T.recordRemoved(chosen, true).selected, null);
  const acting = T.actionStarted(start);
  assert.deepEqual([acting.acting, T.actionEnded(acting).acting, T.destroyed(start).destroyed], [true, false, true]);
  assert.equal(T.actionEnded(start), start);
});
