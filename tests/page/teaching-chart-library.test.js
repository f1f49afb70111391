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

// ---- The grid view's state and transitions --------------------------------------------------
// Each case runs steps from a state and compares the next state with one worked out by hand.

const T = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-library.js'],
  { libraries: false, exportsOf: 'teaching-chart-library.js' }).moduleExports;

/** run(state, ...steps): each step is [transition, ...inputs after the state]. */
const run = (state, ...steps) => steps.reduce((current, [transition, ...inputs]) => transition(current, ...inputs), state);
const ids = (count, from = 0) => Array.from({ length: count }, (_, i) => ({ id: `r${from + i}` }));
const BOOK = { groups: [{ id: 'ungrouped', name: '未分组' }, { id: 'g1', name: '家人' }, { id: 'g2', name: '客户' }], records: [] };
/** readBook(state, list): what the view does before drawing: keep the filter, take the read, settle the page. */
const readBook = (state, list, store = BOOK) => T.settlePage(T.bookRead(T.keepFilter(state, store.groups), store, list));
const view = (state) => ({ filter: state.filter, search: state.search, page: state.page, selected: state.selected });

test('the fresh grid view: no filter or search, page 1, nothing selected or read, no dialog', () => {
  assert.deepEqual(plain(T.freshGrid()), { filter: '', search: '', page: 1, selected: null, seek: null, expanded: false,
    read: null, dialog: null, destroyed: false });
});

test('paging: the page is clamped to the list, the selection kept on its page, else the page\'s first record', () => {
  const twelve = readBook(T.freshGrid(), ids(12));
  const cases = [
    ['the first read', twelve, { page: 1, selected: 'r0' }],
    ['page 3 of 12 shows r10 and r11', run(twelve, [T.turnPage, '3'], [T.settlePage]), { page: 3, selected: 'r10' }],
    ['a row on the page stays selected', run(twelve, [T.turnPage, '3'], [T.chooseRow, 'r11'], [T.settlePage]), { page: 3, selected: 'r11' }],
    ['past the last page', run(twelve, [T.turnPage, '9'], [T.settlePage]), { page: 3, selected: 'r10' }],
    ['page 0 and a page that is no number are page 1', run(twelve, [T.turnPage, '3'], [T.turnPage, '0'], [T.settlePage]),
      { page: 1, selected: 'r0' }],
    ['a selection on another page gives way', run(twelve, [T.chooseRow, 'r7'], [T.settlePage]), { page: 1, selected: 'r0' }],
    ['one of the last page\'s two removed: the other one',
      readBook(run(twelve, [T.turnPage, '3'], [T.settlePage], [T.chooseRow, 'r11'], [T.recordRemoved, true], [T.bookChanged]),
        ids(11)), { page: 3, selected: 'r10' }],
    ['the only record of the last page removed: the page before, its first record',
      readBook(run(readBook(T.freshGrid(), ids(11)), [T.turnPage, '3'], [T.settlePage], [T.recordRemoved, true], [T.bookChanged]),
        ids(10)), { page: 2, selected: 'r5' }],
    ['an empty book', readBook(run(twelve, [T.turnPage, '2'], [T.settlePage], [T.bookChanged]), []), { page: 1, selected: null }],
  ];
  for (const [name, state, expected] of cases) assert.deepEqual({ page: state.page, selected: state.selected }, expected, name);
  assert.deepEqual(T.shownRecords(run(twelve, [T.turnPage, '3'], [T.settlePage])).map((record) => record.id), ['r10', 'r11']);
  const settled = run(twelve, [T.turnPage, '2'], [T.settlePage]);
  assert.equal(T.settlePage(settled), settled, 'settling a settled page changes nothing');
});

test('the book is read again only for another filter or search, or after a change', () => {
  const read = readBook(T.freshGrid(), ids(12));
  const cases = [
    ['nothing read yet', T.freshGrid(), true],
    ['just read', read, false],
    ['a page turn', run(read, [T.turnPage, '2']), false],
    ['a row', run(read, [T.chooseRow, 'r3']), false],
    ['the group toggle', run(read, [T.toggleGroups]), false],
    ['a group', run(read, [T.chooseGroup, 'g1']), true],
    ['a search', run(read, [T.typeSearch, '王']), true],
    ['spaces only: the same search', run(read, [T.typeSearch, '   ']), false],
    ['the store changed', run(read, [T.bookChanged]), true],
    ['a record to show', run(read, [T.showRecord, 'r3']), true],
  ];
  for (const [name, state, expected] of cases) assert.equal(T.needsRead(state), expected, name);
});

test('groups and search: a filter that names no group is dropped; every new filter or search starts on page 1', () => {
  const onPage3 = run(readBook(T.freshGrid(), ids(12)), [T.turnPage, '3'], [T.settlePage]);
  const cases = [
    ['a group', [[T.chooseGroup, 'g1']], { filter: 'g1', search: '', page: 1, selected: 'r10' }],
    ['all records', [[T.chooseGroup, 'g1'], [T.chooseGroup, '']], { filter: '', search: '', page: 1, selected: 'r10' }],
    ['a search, trimmed', [[T.typeSearch, ' 王伟 ']], { filter: '', search: '王伟', page: 1, selected: 'r10' }],
    ['a group gone from the book', [[T.chooseGroup, 'g-gone'], [T.keepFilter, BOOK.groups]],
      { filter: '', search: '', page: 1, selected: 'r10' }],
  ];
  for (const [name, steps, expected] of cases) assert.deepEqual(view(run(onPage3, ...steps)), expected, name);
  const filtered = run(onPage3, [T.chooseGroup, 'g1']);
  assert.equal(T.keepFilter(filtered, BOOK.groups), filtered, 'a group that is there stays');
  assert.equal(T.chooseGroup(filtered, 'g1'), filtered);
  assert.deepEqual([run(onPage3, [T.toggleGroups]).expanded, run(onPage3, [T.toggleGroups], [T.toggleGroups]).expanded], [true, false]);
});

test('a record to show: filter and search cleared, the page that holds it, or page 1 without it', () => {
  const searched = run(readBook(T.freshGrid(), ids(3)), [T.chooseGroup, 'g1'], [T.typeSearch, '李']);
  const cases = [
    ['r7 of 12 is on page 2', 'r7', ids(12), { filter: '', search: '', page: 2, selected: 'r7' }],
    ['r10 of 12 is on page 3', 'r10', ids(12), { filter: '', search: '', page: 3, selected: 'r10' }],
    ['an id the book does not hold', 'r-gone', ids(12), { filter: '', search: '', page: 1, selected: 'r0' }],
  ];
  for (const [name, id, list, expected] of cases) {
    const shown = readBook(T.showRecord(searched, id), list);
    assert.deepEqual(view(shown), expected, name);
    assert.equal(shown.seek, null, `${name}: sought once`);
  }
});

test('the dialog from open to commit: forms, their way back, and what a commit leaves', () => {
  const record = { id: 'r1', name: '张三' };
  const event = { id: 'e1', text: '搬家' };
  const group = { id: 'g2', name: '客户' };
  const start = readBook(T.freshGrid(), ids(12));
  const cases = [
    ['record form', [[T.editRecord, record]], { kind: 'record', record }],
    ['record form refused by the store', [[T.editRecord, record], [T.recordSaved, null]], { kind: 'record', record }],
    ['record form saved', [[T.editRecord, record], [T.recordSaved, record]], null],
    ['record form cancelled', [[T.editRecord, record], [T.dialogBack]], null],
    ['rename from the manager, back', [[T.manageGroups], [T.editGroup, group, true], [T.dialogBack]], { kind: 'groups' }],
    ['a new group from the panel, back', [[T.editGroup, null, false], [T.dialogBack]], null],
    ['the manager closed', [[T.manageGroups], [T.dialogBack]], null],
    ['event form, back to its list', [[T.manageEvents, 'r1'], [T.editEvent, 'r1', event], [T.dialogBack]], { kind: 'events', recordId: 'r1' }],
    ['a new event saved: its list', [[T.editEvent, 'r1', null], [T.eventSaved, { id: 'e2' }]], { kind: 'events', recordId: 'r1' }],
    ['an event the store refused', [[T.editEvent, 'r1', event], [T.eventSaved, null]], { kind: 'event', recordId: 'r1', event }],
    ['an event saved while another dialog shows', [[T.manageGroups], [T.eventSaved, { id: 'e2' }]], { kind: 'groups' }],
    ['backup, a refused import', [[T.openBackup], [T.imported, null]], { kind: 'backup' }],
    ['backup, a merged import', [[T.openBackup], [T.imported, { added: 1, total: 13 }]], null],
  ];
  for (const [name, steps, expected] of cases) assert.deepEqual(plain(run(start, ...steps).dialog), expected, name);

  const renamed = run(start, [T.turnPage, '3'], [T.settlePage], [T.manageGroups], [T.editGroup, group, true],
    [T.groupSaved, { id: 'g2', name: '大客户' }]);
  assert.deepEqual({ ...view(renamed), dialog: renamed.dialog }, { filter: 'g2', search: '', page: 1, selected: 'r10', dialog: null },
    'a saved group filters the list from page 1');
  const refused = run(start, [T.editGroup, group, false]);
  assert.equal(T.groupSaved(refused, null), refused, 'a refused group keeps its form');
  assert.equal(T.closeDialog(start), start, 'closing no dialog');
  assert.deepEqual([T.recordRemoved(start, false), T.recordRemoved(start, null)], [start, start], 'nothing removed: the selection stays');
  assert.equal(T.recordRemoved(start, true).selected, null);
  assert.equal(T.destroyed(start).destroyed, true);
});

test('the group panel on a narrow window folds after nine entries', () => {
  const entries = (count) => Array.from({ length: count }, (_, i) => ({ id: `g${i}`, name: `组${i}`, count: 0 }));
  const cases = [
    ['nine on a narrow window', entries(9), { narrow: true, expanded: false }, 9, false, '展开全部 9 个分组 ↓'],
    ['ten on a narrow window', entries(10), { narrow: true, expanded: false }, 9, true, '展开全部 10 个分组 ↓'],
    ['ten unfolded', entries(10), { narrow: true, expanded: true }, 10, true, '收起分组 ↑'],
    ['twelve on a wide window', entries(12), { narrow: false, expanded: false }, 12, false, '展开全部 12 个分组 ↓'],
  ];
  for (const [name, list, window, shown, folded, toggle] of cases) {
    const panel = T.groupPanel(list, window);
    assert.deepEqual([panel.entries.length, panel.folded, panel.toggle], [shown, folded, toggle], name);
  }
  const names = new Map([['g1', '家人'], ['g3', '']]);
  assert.deepEqual([T.freshGrid(), { filter: 'g1' }, { filter: 'g3' }, { filter: 'g-gone' }].map((state) => T.listTitle(state, names)),
    ['全部命例', '家人', '未命名分组', '未分组']);
});

test('form checks: a group name, an event form\'s start and its year inside the decade', () => {
  const groups = [{ id: 'ungrouped', name: '未分组' }, { id: 'g1', name: '家人' }, { id: 'g2', name: '客户' }];
  const names = [
    ['', null, { error: '分组名称须为 1–40 字。' }],
    ['   ', { id: 'g2', name: '客户' }, { error: '分组名称须为 1–40 字。' }],
    [' 新组 ', null, { name: '新组' }],
    ['家人', null, { name: '家人' }, 'a new group of a taken name: the store reuses that group'],
    ['家人', { id: 'g2', name: '客户' }, { error: '已存在同名分组。' }],
    ['家人', { id: 'g1', name: '家人' }, { name: '家人' }, 'a group keeps its own name'],
  ];
  for (const [text, group, expected, why] of names) assert.deepEqual(plain(T.checkGroupName(text, groups, group)), expected, why || text);

  const periods = [{ index: -1, startYear: 1990, endYear: 1995 }, { index: 0, startYear: 1996, endYear: 2005 },
    { index: 1, years: [{ year: 2008 }, { year: 2006 }, { year: 2015 }] }];
  const edited = { id: 'e1', decadeIndex: 0, year: 2000, text: '旧', source: '题目题面', paperId: 'p1' };
  const events = [
    [{ decade: '0', year: '2030', text: '换工作' }, null, { error: '此大运的流年范围为 1996–2005。' }],
    [{ decade: '1', year: '2005', text: '换工作' }, null, { error: '此大运的流年范围为 2006–2015。' }],
    [{ decade: '-1', year: '1990', text: '入学' }, null, { event: { source: '手动记录', decadeIndex: -1, year: 1990, text: '入学' } }],
    [{ decade: '', year: '2030', text: '无大运' }, null, { event: { source: '手动记录', decadeIndex: null, year: 2030, text: '无大运' } }],
    [{ decade: '7', year: '2090', text: '未列出的大运' }, null, { event: { source: '手动记录', decadeIndex: 7, year: 2090, text: '未列出的大运' } }],
    [{ decade: '1', year: ' ', text: '整段大运' }, edited,
      { event: { id: 'e1', decadeIndex: 1, year: null, text: '整段大运', source: '题目题面', paperId: 'p1' } }],
  ];
  for (const [values, event, expected] of events) assert.deepEqual(plain(T.eventToStore(values, periods, event)), expected, JSON.stringify(values));
  assert.deepEqual(plain(T.eventFormStart(null)), { decade: '', year: '', text: '' }, 'a new event starts with no decade and no year');
  assert.deepEqual(plain(T.eventFormStart(edited)), { decade: 0, year: '2000', text: '旧' });
  assert.deepEqual(plain(T.eventFormStart({ decadeIndex: null, year: null, text: 7 })), { decade: '', year: '', text: '7' });
});

test('the rescue flow: shown while the book does not read, one repair question at a time, gone once repaired', () => {
  const plan = { text: '{', reason: '记录格式不完整', parsed: true, kept: 3, setAside: 1 };
  const later = { ...plan, kept: 2, setAside: 2 };
  const shown = T.rescueRead(T.freshRescue(), plan);
  const asking = T.repairAsked(shown, later);
  const cases = [
    ['the book does not read', shown, { plan, asking: false }],
    ['the book reads', T.rescueRead(shown, null), { plan: null, asking: false }],
    ['"修复命例簿" asks with the plan read when pressed', asking, { plan: later, asking: true }],
    ['pressed when the book reads again', T.repairAsked(shown, null), { plan: null, asking: false }],
    ['a redraw while asking', T.rescueRead(asking, plan), { plan, asking: true }],
    ['repaired elsewhere while asking', T.rescueRead(asking, null), { plan: null, asking: false }],
    ['answered', T.repairAnswered(asking), { plan: later, asking: false }],
    ['repaired', T.repairDone(T.repairAnswered(asking), { kept: 2, setAside: 2 }), { plan: null, asking: false }],
  ];
  for (const [name, state, expected] of cases) assert.deepEqual(plain(state), expected, name);
  assert.equal(T.repairAsked(asking, plan), asking, 'a second press while the question is out changes nothing');
  const refused = T.repairAnswered(asking);
  assert.equal(T.repairDone(refused, null), refused, 'a refused repair keeps the bar');
  assert.equal(T.rescueRead(shown, plan), shown);
  assert.equal(T.rescueText(plan), '命例簿数据无法读取（记录格式不完整），原数据已原样保留。');
  assert.equal(T.repairQuestion(plan), '修复会先导出原始数据文件，再保留 3 条能读取的命例，移出 1 条无法读取的命例（原样留在该文件中）。确定修复？');
  assert.equal(T.repairQuestion({ ...plan, setAside: 0 }), '修复会先导出原始数据文件，再保留 3 条能读取的命例。确定修复？');
  assert.equal(T.repairQuestion({ ...plan, parsed: false }), '命例簿数据已损坏，读不出命例。修复会先导出原始数据文件，再建立空的命例簿。确定修复？');
  assert.equal(T.repairedMessage({ kept: 3, setAside: 1 }), '命例簿已修复：保留 3 条，移出 1 条');
});

test('dialog focus: given back once to what had it before the dialog opened, never for a confirmation on top', () => {
  const opened = T.dialogShown(T.freshDialog(), false, 'search');
  const paused = T.dialogPaused(opened, true);
  const cases = [
    ['opened from the search field', opened, { pausing: false, returnFocus: 'search' }, 'search'],
    ['another form in the open dialog', T.dialogShown(opened, true, 'name'), { pausing: false, returnFocus: 'search' }, 'search'],
    ['a confirmation on top', paused, { pausing: true, returnFocus: 'search' }, null],
    ['closed for the confirmation', T.dialogClosed(paused), { pausing: true, returnFocus: 'search' }, null],
    ['a form shown while paused', T.dialogShown(paused, false, 'ok'), { pausing: true, returnFocus: 'search' }, null],
    ['answered, open again', T.dialogResumed(paused), { pausing: false, returnFocus: 'search' }, 'search'],
    ['closed for good', T.dialogClosed(T.dialogResumed(paused)), { pausing: false, returnFocus: null }, null],
    ['a confirmation with no dialog open', T.dialogPaused(T.freshDialog(), false), { pausing: false, returnFocus: null }, null],
  ];
  for (const [name, state, expected, back] of cases) {
    assert.deepEqual(plain(state), expected, name);
    assert.equal(T.focusOnClose(state), back, `${name}: focus given back`);
  }
});
