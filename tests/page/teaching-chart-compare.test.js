'use strict';
// The screenshot compare's pure rules with the real engine and calendar: double hours and their
// list, quick digits, hour steps across midnight, zoom bounds, lunar days and the stage fitting;
// then the dialog's transitions, each from a state to the next one worked out by hand: pictures and
// their late results, zoom and pan, the control bar, the time editor's fields and its confirmation.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-solar-time.js',
  'teaching-chart-compare.js'], { exportsOf: 'teaching-chart-compare.js' });
const rules = g.moduleExports;
const services = { core: g.ChartAnalysisCore, calendar: g.ChartCalendar, solarTime: g.ChartSolarTime };
const plain = (value) => JSON.parse(JSON.stringify(value));

test('double hours: 23:00–00:59 is 子, then one branch every two hours', () => {
  const cases = [['00:00', '子'], ['00:59', '子'], ['23:00', '子'], ['23:59', '子'], ['01:00', '丑'], ['02:59', '丑'],
    ['03:00', '寅'], ['11:00', '午'], ['12:59', '午'], ['19:30', '戌'], ['20:20', '戌'], ['21:00', '亥'], ['22:59', '亥']];
  for (const [time, branch] of cases) assert.equal(rules.branchOf(time), branch, time);
  assert.deepEqual(Array.from(rules.HOUR_LABELS), ['子时 (23:00-01:00)', '丑时 (01:00-03:00)', '寅时 (03:00-05:00)',
    '卯时 (05:00-07:00)', '辰时 (07:00-09:00)', '巳时 (09:00-11:00)', '午时 (11:00-13:00)', '未时 (13:00-15:00)',
    '申时 (15:00-17:00)', '酉时 (17:00-19:00)', '戌时 (19:00-21:00)', '亥时 (21:00-23:00)']);
});

test('a double-hour button keeps the minutes on its even hour; the list sets the hour itself', () => {
  const cases = [[0, '20:20', '00:20'], [5, '20:20', '10:20'], [11, '07:05', '22:05'], [3, '23:59', '06:59']];
  for (const [index, time, expected] of cases) assert.equal(rules.doubleHourTime(index, time), expected, `${index} ${time}`);
  assert.equal(rules.representativeTime(0), '00:00');
  assert.equal(rules.representativeTime(10), '20:00');
  for (let index = 0; index < 12; index += 1) assert.equal(rules.hourIndexOf(rules.representativeTime(index)), index);
});

test('quick digits: 8, 10 or 12 digits of a real calendar day in 1900–2100', () => {
  const accepted = [
    ['199001011230', { date: '1990-01-01', time: '12:30', quickDigits: '199001011230' }],
    ['1990010112', { date: '1990-01-01', time: '12:00', quickDigits: '199001011200' }],
    ['19900101', { date: '1990-01-01', time: '12:00', quickDigits: '199001011200' }],
    ['1990-01-01 12:30', { date: '1990-01-01', time: '12:30', quickDigits: '199001011230' }],
    ['200002292359', { date: '2000-02-29', time: '23:59', quickDigits: '200002292359' }],
    ['190001010000', { date: '1900-01-01', time: '00:00', quickDigits: '190001010000' }],
  ];
  for (const [text, expected] of accepted) assert.deepEqual(plain(rules.parseBirthDigits(text, services)), expected, text);
  const refused = ['', '1990010', '199001011', '19900101123', '1990010112301', '19900231', '190002290000',
    '18991231', '21010101', '199013011200', '199001012400', '199001011260', 'abc', null];
  for (const text of refused) assert.equal(rules.parseBirthDigits(text, services), null, String(text));
});

test('hour steps move the standard birth by two hours across days, years and the range end', () => {
  const cases = [
    [{ date: '1990-01-01', time: '23:30' }, 2, { date: '1990-01-02', time: '01:30', quickDigits: '199001020130' }],
    [{ date: '1990-01-01', time: '00:30' }, -2, { date: '1989-12-31', time: '22:30', quickDigits: '198912312230' }],
    [{ date: '2000-02-28', time: '23:00' }, 2, { date: '2000-02-29', time: '01:00', quickDigits: '200002290100' }],
    [{ date: '2100-12-31', time: '23:00' }, 2, null],
    [{ date: '1900-01-01', time: '01:00' }, -2, null],
  ];
  for (const [birth, hours, expected] of cases) {
    const moved = rules.stepBirth(birth, hours, services);
    assert.deepEqual(moved && plain(moved), expected, `${birth.date} ${birth.time} ${hours}`);
  }
});

test('zoom stays within 0.5–3.5 and on hundredths', () => {
  const cases = [[0.25, 0.5], [0.5, 0.5], [3.75, 3.5], [1 + 0.15 + 0.15 + 0.15, 1.45], [0.7 - 0.15, 0.55], [2.125, 2.13]];
  for (const [value, zoom] of cases) assert.equal(rules.clampZoom(value), zoom, String(value));
});

test('lunar day names and a chosen day kept within the new month', () => {
  const names = [[1, '初一'], [10, '初十'], [11, '十一'], [19, '十九'], [20, '二十'], [21, '廿一'], [29, '廿九'], [30, '三十']];
  for (const [day, name] of names) assert.equal(rules.lunarDayLabel(day), name);
  const calendar = services.calendar;
  // 2023 has a leap second month; 2024 does not.
  const months2023 = plain(calendar.monthsInYear(2023));
  const months2024 = plain(calendar.monthsInYear(2024));
  const short = months2023.find((m) => m.days === 29);
  assert.deepEqual(plain(rules.keepLunar({ month: short.month, isLeap: short.isLeap, day: 30 }, months2023)),
    { month: short.month, isLeap: short.isLeap, day: 29 });
  assert.deepEqual(plain(rules.keepLunar({ month: 2, isLeap: true, day: 12 }, months2024)), { month: 2, isLeap: false, day: 12 });
  assert.equal(rules.monthValue({ month: 2, isLeap: true }), '2-leap');
  assert.equal(rules.monthValue({ month: 11, isLeap: false }), '11');
});

test('stage fitting: the ratio by star set, a floor of 440 px, and a shrink when the board is too tall', () => {
  const fits = [
    [{ availableWidth: 800, availableHeight: 600, allStars: true }, 625],
    [{ availableWidth: 800, availableHeight: 600, allStars: false }, 641],
    [{ availableWidth: 500, availableHeight: 900, allStars: true }, 500],
    [{ availableWidth: 800, availableHeight: 300, allStars: true }, 440],
    [{ availableWidth: 380, availableHeight: 200, allStars: true }, 380],
    [{ availableWidth: 0, availableHeight: 500, allStars: true }, null],
    [{ availableWidth: 600, availableHeight: -4, allStars: true }, null],
  ];
  for (const [input, width] of fits) assert.equal(rules.stageWidthFor(input), width, JSON.stringify(input));
  const shrinks = [
    [{ availableHeight: 500, width: 700, height: 600 }, 583],
    [{ availableHeight: 500, width: 700, height: 501 }, null],
    [{ availableHeight: 250, width: 700, height: 600 }, null],
    [{ availableHeight: 300, width: 500, height: 900 }, 420],
    [{ availableHeight: 500, width: 421, height: 600 }, null],
  ];
  for (const [input, width] of shrinks) assert.equal(rules.shrinkWidthFor(input), width, JSON.stringify(input));
});

// ------------------------------------------------------------------------------------------------
// Transitions
// ------------------------------------------------------------------------------------------------

const T = rules;
const FRESH = plain(T.freshCompare());

// run(state, [transition, ...inputs], ...): the state after each step in turn; each step must leave
// the record it was handed as it was.
function run(state, ...steps) {
  return steps.reduce((current, [transition, ...inputs]) => {
    const before = plain(current);
    const next = transition(current, ...inputs);
    assert.deepEqual(plain(current), before, `${transition.name} changed the record it was handed`);
    return next;
  }, state);
}

const BUSY = { badge: { text: '正在解析图片…', kind: 'busy' }, tag: 'OCR 识别中…',
  mask: { title: '正在智能识别截图排盘…', line: '定位中宫命盘文字，提取出生公历/农历与时辰…' } };
const FAILED_TAG = '支持右侧手动微调或【修改时间】';

test('the fresh dialog: hidden, the start birth not chosen, all stars, the neutral badge', () => {
  assert.deepEqual(FRESH, {
    shown: false, tab: 'chart', request: 0,
    birth: { date: '1980-05-20', time: '20:20', gender: '男', name: '匿名', quickDigits: '198005202020' },
    chosen: false, allStars: true, badge: { text: '请选择出生日期（点击可直接输入时间）', kind: 'neutral' }, tag: '', mask: null,
    picture: { url: '', broken: false, zoom: 1, x: 0, y: 0, drag: null }, editor: null,
  });
});

test('a new picture restarts at recognition with no birth chosen, whatever the dialog held', () => {
  const held = { ...T.freshCompare(), shown: false, request: 4, chosen: true, allStars: false, tab: 'picture',
    birth: { date: '1990-01-01', time: '12:30', gender: '女', name: '李四', quickDigits: '199001011230' },
    badge: { text: '已修改：199001011230', kind: 'success' }, tag: '手动设定: 1990-01-01 12:30',
    picture: { url: 'blob:old', broken: true, zoom: 2.5, x: 40, y: -12, drag: null } };
  assert.deepEqual(plain(run(held, [T.openPicture, 'blob:new'])), {
    ...plain(held), ...BUSY, shown: true, request: 5, chosen: false,
    birth: { date: '1990-01-01', time: '12:30', gender: '女', name: '匿名', quickDigits: '199001011230' },
    picture: { url: 'blob:new', broken: false, zoom: 1, x: 0, y: 0, drag: null },
  });
});

test('picture results: read, failed, unreadable and settled; a stale request changes nothing', () => {
  const opened = run(T.freshCompare(), [T.openPicture, 'blob:a']);
  const cases = [
    ['decoded, then recognition fails without an engine', [[T.pictureRead, 1], [T.recognitionFailed, 1, '图片识别失败']],
      { mask: { title: '正在识别中宫时间与农历数据…', line: '高精度匹配中宫干支与数字…' },
        badge: { text: '图片识别失败（点击可直接输入时间）', kind: 'failed' }, tag: FAILED_TAG }],
    ['a failure without a message', [[T.recognitionFailed, 1, '']],
      { badge: { text: '图片识别失败（点击可直接输入时间）', kind: 'failed' }, tag: FAILED_TAG }],
    ['a picture that does not decode is hidden', [[T.pictureUnreadable, 1, '无法读取图片，请更换有效的图片文件']],
      { badge: { text: '无法读取图片，请更换有效的图片文件（点击可直接输入时间）', kind: 'failed' }, tag: FAILED_TAG,
        picture: { url: 'blob:a', broken: true, zoom: 1, x: 0, y: 0, drag: null } }],
    ['the timeout', [[T.pictureUnreadable, 1, '图片读取超时，请重新选择图片'], [T.requestSettled, 1]],
      { badge: { text: '图片读取超时，请重新选择图片（点击可直接输入时间）', kind: 'failed' }, tag: FAILED_TAG, mask: null,
        picture: { url: 'blob:a', broken: true, zoom: 1, x: 0, y: 0, drag: null } }],
  ];
  for (const [name, steps, change] of cases) assert.deepEqual(plain(run(opened, ...steps)), { ...plain(opened), ...change }, name);

  // Closing or a newer picture makes request 1 stale: its results return the very same record.
  const closed = run(opened, [T.closeDialog]);
  const newer = run(opened, [T.openPicture, 'blob:b']);
  for (const [name, state] of [['closed', closed], ['newer picture', newer]]) {
    assert.equal(state.request, 2, name);
    for (const [transition, ...inputs] of [[T.pictureRead, 1], [T.recognitionFailed, 1, 'x'], [T.pictureUnreadable, 1, 'x'],
      [T.requestSettled, 1]]) {
      assert.equal(transition(state, ...inputs), state, `${name}: ${transition.name}`);
    }
  }
  assert.deepEqual(plain(run(newer, [T.pictureRead, 2], [T.recognitionFailed, 2], [T.requestSettled, 2])).badge,
    { text: '图片识别失败（点击可直接输入时间）', kind: 'failed' });
});

test('closing, Escape, apply and the narrow-screen tabs', () => {
  const editing = { ...run(T.freshCompare(), [T.openPicture, 'blob:a'], [T.chooseDigits, '198005202020', services],
    [T.openEditor, services]) };
  assert.ok(editing.editor && editing.mask);
  const closed = { shown: false, request: 2, mask: null, editor: null };
  const cases = [
    ['Escape with the editor open closes only the editor', [[T.pressEscape]], { editor: null }],
    ['a second Escape closes the dialog', [[T.pressEscape], [T.pressEscape]], closed],
    ['closing', [[T.closeDialog]], closed],
    ['apply with a chosen birth closes', [[T.applyAndClose]], closed],
    ['the picture tab', [[T.chooseTab, 'picture']], { tab: 'picture' }],
    ['anything else is the chart', [[T.chooseTab, 'picture'], [T.chooseTab, 'stars']], { tab: 'chart' }],
    ['showing a shown dialog', [[T.showDialog]], {}],
  ];
  for (const [name, steps, change] of cases) assert.deepEqual(plain(run(editing, ...steps)), { ...plain(editing), ...change }, name);

  const unchosen = run(T.freshCompare(), [T.openPicture, 'blob:a']);
  assert.equal(T.applyAndClose(unchosen), unchosen, 'apply needs a chosen birth');
  assert.equal(T.showDialog(unchosen), unchosen);
  assert.deepEqual(plain(T.showDialog(T.freshCompare())), { ...FRESH, shown: true });
  assert.deepEqual(plain(T.closeDialog(T.freshCompare())), { ...FRESH, request: 1 }, 'closing before first use still voids results');
  assert.deepEqual(plain(T.appliedBirth({ date: '1980-05-20', time: '20:20', gender: '女', name: '匿名', quickDigits: '198005202020' })),
    { date: '1980-05-20', time: '20:20', gender: '女', name: '匿名', quickDigits: '198005202020', timeBasis: 'standard' });
});

test('zoom keeps to 0.5–3.5; a drag by the primary pointer pans the picture', () => {
  const opened = run(T.freshCompare(), [T.openPicture, 'blob:a']);
  const picture = (state) => plain(state.picture);
  const base = { url: 'blob:a', broken: false, drag: null };
  const zooms = [
    [[[T.zoomPicture, 0.25]], 1.25], [[[T.zoomPicture, 0.15]], 1.15], [[[T.zoomPicture, -0.15]], 0.85],
    [Array(12).fill([T.zoomPicture, 0.25]), 3.5], [Array(3).fill([T.zoomPicture, -0.25]), 0.5],
    [[[T.zoomPicture, 0.15], [T.zoomPicture, 0.15], [T.zoomPicture, 0.15]], 1.45],
  ];
  for (const [steps, zoom] of zooms) assert.deepEqual(picture(run(opened, ...steps)), { ...base, zoom, x: 0, y: 0 }, String(zoom));

  const mouse = (pointerId, clientX, clientY, more = {}) => ({ pointerId, clientX, clientY, isPrimary: true, pointerType: 'mouse', button: 0, ...more });
  const grabbed = run(opened, [T.startPan, mouse(1, 100, 100)]);
  assert.deepEqual(picture(grabbed).drag, { id: 1, x: 100, y: 100 });
  const moved = run(grabbed, [T.movePan, mouse(1, 160, 70)]);
  assert.deepEqual(picture(moved), { ...base, zoom: 1, x: 60, y: -30, drag: { id: 1, x: 100, y: 100 } });
  const released = run(moved, [T.endPan, mouse(1, 160, 70)]);
  assert.deepEqual(picture(released), { ...base, zoom: 1, x: 60, y: -30 });
  // A second drag starts from where the first left the picture.
  const again = run(released, [T.startPan, mouse(1, 200, 200)], [T.movePan, mouse(1, 210, 190)]);
  assert.deepEqual(picture(again), { ...base, zoom: 1, x: 70, y: -40, drag: { id: 1, x: 140, y: 230 } });
  assert.deepEqual(picture(run(again, [T.zoomPicture, 0.25], [T.resetPicture])), { ...picture(again), zoom: 1, x: 0, y: 0 });
  assert.deepEqual(picture(run(opened, [T.startPan, mouse(5, 10, 10, { pointerType: 'touch', button: -1 })])).drag, { id: 5, x: 10, y: 10 });

  const ignored = [
    [opened, T.startPan, mouse(1, 100, 100, { button: 2 })], [opened, T.startPan, mouse(2, 100, 100, { isPrimary: false })],
    [opened, T.movePan, mouse(1, 160, 70)], [grabbed, T.movePan, mouse(2, 160, 70)], [grabbed, T.endPan, mouse(2, 160, 70)],
    [released, T.movePan, mouse(1, 0, 0)], [released, T.endPan, mouse(1, 0, 0)],
  ];
  for (const [state, transition, pointer] of ignored) assert.equal(transition(state, pointer), state, `${transition.name} ${JSON.stringify(pointer)}`);
});

test('the control bar: typed digits choose a birth, then the double-hour list, the steps, stars and gender', () => {
  const opened = run(T.freshCompare(), [T.openPicture, 'blob:a']);
  const chosen = run(opened, [T.chooseDigits, '19800520', services]);
  assert.deepEqual(plain(chosen), { ...plain(opened), chosen: true,
    birth: { date: '1980-05-20', time: '12:00', gender: '男', name: '匿名', quickDigits: '198005201200' },
    badge: { text: '已修改：198005201200', kind: 'success' }, tag: '手动设定: 1980-05-20 12:00' });
  const birth = (state) => plain(state.birth);
  const cases = [
    [[[T.pickHour, '5', services]], { time: '10:00', quickDigits: '198005201000' }],
    [[[T.pickHour, '0', services]], { time: '00:00', quickDigits: '198005200000' }],
    [[[T.chooseDigits, '199001012330', services], [T.stepHours, 2, services]], { date: '1990-01-02', time: '01:30', quickDigits: '199001020130' }],
    [[[T.chooseDigits, '199001010030', services], [T.stepHours, -2, services]], { date: '1989-12-31', time: '22:30', quickDigits: '198912312230' }],
    [[[T.chooseGender, '女']], { gender: '女' }],
  ];
  for (const [steps, change] of cases) assert.deepEqual(birth(run(chosen, ...steps)), { ...birth(chosen), ...change }, JSON.stringify(change));
  // A step or an hour picked names the new birth, never the digits typed before.
  const marks = (state) => plain([state.badge, state.tag]);
  assert.deepEqual(marks(run(chosen, [T.stepHours, 2, services])),
    [{ text: '已修改：198005201400 (未时)', kind: 'success' }, '手动设定: 1980-05-20 14:00 (未时)']);
  assert.deepEqual(marks(run(chosen, [T.pickHour, '5', services])),
    [{ text: '已修改：198005201000 (巳时)', kind: 'success' }, '手动设定: 1980-05-20 10:00 (巳时)']);
  // Typed digits: twelve choose at once; fewer wait for Enter.
  assert.deepEqual(plain(run(opened, [T.typeDigits, '198005202020', services])), plain(run(opened, [T.chooseDigits, '198005202020', services])));
  for (const partial of ['1980052020', '19800520', '1980-05-20 20:2']) assert.equal(T.typeDigits(opened, partial, services), opened, partial);
  assert.equal(run(chosen, [T.toggleStars]).allStars, false);
  assert.equal(run(chosen, [T.toggleStars], [T.toggleStars]).allStars, true);

  const end = run(opened, [T.chooseDigits, '210012312300', services]);
  const ignored = [
    [opened, T.pickHour, '5', services], [chosen, T.pickHour, '', services], [opened, T.stepHours, 2, services],
    [end, T.stepHours, 2, services], [chosen, T.chooseDigits, '19800231', services], [chosen, T.chooseDigits, '1980052', services],
  ];
  for (const [state, transition, ...inputs] of ignored) assert.equal(transition(state, ...inputs), state, `${transition.name} ${inputs[0]}`);

  assert.deepEqual(plain(T.clockView(opened)), { chosen: false, main: '请选择出生日期', sub: '或手动修改出生时间', quick: '', hour: '' });
  assert.deepEqual(plain(T.clockView(run(chosen, [T.chooseDigits, '198005202020', services]))),
    { chosen: true, main: '1980.05.20 20:20', sub: '戌时 ✎', quick: '198005202020', hour: '10' });
});

// The editor on 1980-05-20 20:20, lunar 1980 四月初七 (a 30-day month in a year without a leap month).
const LUNAR_1980 = { year: 1980, month: 4, isLeap: false, day: 7 };
const FIELDS_1980 = { quick: '198005202020', solarDate: '1980-05-20', solarTime: '20:20', lunarYear: '1980', lunarMonth: '4',
  lunarDay: '7', lunarTime: '20:20', name: '' };
const shownOn = (digits) => run(T.freshCompare(), [T.openPicture, 'blob:a'], [T.chooseDigits, digits, services]);
const editorOn = (digits) => run(shownOn(digits), [T.openEditor, services]);
const editorOf = (state) => {
  const { months, ...rest } = plain(state.editor);
  return rest;
};

test('opening the editor: the dialog birth in every field, the lunar ones included, the name shown empty for 匿名', () => {
  const editor = editorOn('198005202020');
  assert.deepEqual(editorOf(editor), { tab: 'solar', date: '1980-05-20', time: '20:20', gender: '男', quickDigits: '198005202020',
    lunar: LUNAR_1980, lunarPending: false, fields: FIELDS_1980 });
  assert.deepEqual(plain(editor.editor.months.map((m) => `${m.label}${m.days}`)),
    ['正月30', '二月29', '三月29', '四月30', '五月29', '六月30', '七月29', '八月30', '九月30', '十月29', '冬月30', '腊月30']);
  const shown = shownOn('198005202020');
  const named = run({ ...shown, birth: { ...shown.birth, name: '李四', gender: '女' } }, [T.openEditor, services]).editor;
  assert.deepEqual([named.fields.name, named.gender], ['李四', '女']);
  const hidden = T.freshCompare();
  assert.equal(T.openEditor(hidden, services), hidden, 'only while the dialog is shown');
});

test('editor fields: digits on each keystroke, double hours, tabs, solar fields, lunar time and gender', () => {
  const start = editorOn('198005202020');
  const cases = [
    ['digits the parser refuses stay in the field only', [[T.typeEditorDigits, '1990', services]],
      { fields: { ...FIELDS_1980, quick: '1990' } }],
    ['accepted digits set the birth; the field keeps the text and the lunar fields stay',
      [[T.typeEditorDigits, '1990-01-01 12:30', services]],
      { date: '1990-01-01', time: '12:30', quickDigits: '199001011230',
        fields: { ...FIELDS_1980, quick: '1990-01-01 12:30', solarDate: '1990-01-01', solarTime: '12:30', lunarTime: '12:30' } }],
    ['子 keeps the minutes on 00', [[T.pickEditorHour, 0, services]],
      { time: '00:20', quickDigits: '198005200020', fields: { ...FIELDS_1980, quick: '198005200020', solarTime: '00:20', lunarTime: '00:20' } }],
    ['巳 gives 10:20', [[T.pickEditorHour, 5, services]],
      { time: '10:20', quickDigits: '198005201020', fields: { ...FIELDS_1980, quick: '198005201020', solarTime: '10:20', lunarTime: '10:20' } }],
    ['a double hour after refused digits writes the digits back', [[T.typeEditorDigits, '1990', services], [T.pickEditorHour, 10, services]],
      { time: '20:20', fields: FIELDS_1980 }],
    ['the lunar tab refills the lunar fields from the date',
      [[T.typeEditorDigits, '202303011200', services], [T.chooseEditorTab, 'lunar', services]],
      { tab: 'lunar', date: '2023-03-01', time: '12:00', quickDigits: '202303011200', lunar: { year: 2023, month: 2, isLeap: false, day: 10 },
        fields: { quick: '202303011200', solarDate: '2023-03-01', solarTime: '12:00', lunarYear: '2023', lunarMonth: '2', lunarDay: '10',
          lunarTime: '12:00', name: '' } }],
    ['a solar date without a time takes 12:00, the lunar fields follow', [[T.changeSolarFields, { date: '2023-03-01', time: '' }, services]],
      { date: '2023-03-01', time: '12:00', quickDigits: '202303011200', lunar: { year: 2023, month: 2, isLeap: false, day: 10 },
        fields: { quick: '202303011200', solarDate: '2023-03-01', solarTime: '12:00', lunarYear: '2023', lunarMonth: '2', lunarDay: '10',
          lunarTime: '12:00', name: '' } }],
    ['a solar date before 1900 stays in the field only', [[T.changeSolarFields, { date: '1899-12-31', time: '08:00' }, services]],
      { fields: { ...FIELDS_1980, solarDate: '1899-12-31', solarTime: '08:00' } }],
    ['an unfinished solar date stays in the field only', [[T.changeSolarFields, { date: '', time: '20:20' }, services]],
      { fields: { ...FIELDS_1980, solarDate: '' } }],
    ['an empty lunar time is 12:00', [[T.changeLunarTime, '', services]],
      { time: '12:00', quickDigits: '198005201200', fields: { ...FIELDS_1980, quick: '198005201200', solarTime: '12:00', lunarTime: '12:00' } }],
    ['a lunar time keeps the date', [[T.changeLunarTime, '07:45', services]],
      { time: '07:45', quickDigits: '198005200745', fields: { ...FIELDS_1980, quick: '198005200745', solarTime: '07:45', lunarTime: '07:45' } }],
    ['the gender', [[T.chooseEditorGender, '女', services]], { gender: '女' }],
    ['the name as typed', [[T.typeEditorName, '  李四 ']], { fields: { ...FIELDS_1980, name: '  李四 ' } }],
  ];
  const before = editorOf(start);
  for (const [name, steps, change] of cases) assert.deepEqual(editorOf(run(start, ...steps)), { ...before, ...change }, name);
});

test('lunar fields: a 30th carried into a 29-day leap month, a year without that leap month, refusals and the range end', () => {
  // 2023: 二月 has 30 days (初一 2023-02-20), 闰二月 29 (初一 2023-03-22); 2024 has no leap month, its 二月 has 30 days.
  const lunarStart = run(editorOn('202303011200'), [T.chooseEditorTab, 'lunar', services]);
  const day30 = run(lunarStart, [T.changeLunarField, 'day', '30', services]);
  const fieldsOn = (date, lunarYear, lunarMonth, lunarDay) => ({ quick: `${date.replace(/-/g, '')}1200`, solarDate: date, solarTime: '12:00',
    lunarYear, lunarMonth, lunarDay, lunarTime: '12:00', name: '' });
  assert.deepEqual(editorOf(day30), { ...editorOf(lunarStart), date: '2023-03-21', quickDigits: '202303211200',
    lunar: { year: 2023, month: 2, isLeap: false, day: 30 }, fields: fieldsOn('2023-03-21', '2023', '2', '30') });
  const leap = run(day30, [T.changeLunarField, 'month', '2-leap', services]);
  assert.deepEqual(editorOf(leap), { ...editorOf(lunarStart), date: '2023-04-19', quickDigits: '202304191200',
    lunar: { year: 2023, month: 2, isLeap: true, day: 29 }, fields: fieldsOn('2023-04-19', '2023', '2-leap', '29') });
  assert.equal(T.lunarDayCount(leap.editor.months, leap.editor.lunar), 29);
  const nextYear = run(leap, [T.changeLunarField, 'year', '2024', services]);
  assert.deepEqual(editorOf(nextYear), { ...editorOf(lunarStart), date: '2024-04-07', quickDigits: '202404071200',
    lunar: { year: 2024, month: 2, isLeap: false, day: 29 }, fields: fieldsOn('2024-04-07', '2024', '2', '29') });
  assert.equal(nextYear.editor.months.length, 12);

  // A year outside 1900–2100 stays in its field; nothing else moves.
  assert.deepEqual(editorOf(run(leap, [T.changeLunarField, 'year', '1800', services])),
    { ...editorOf(leap), fields: { ...editorOf(leap).fields, lunarYear: '1800' } });
  // 2100-12-31 is 腊月初一 of 2100; any later day of that month is a solar day after 2100: the birth stays,
  // the preview waits.
  const last = run(editorOn('210012311200'), [T.chooseEditorTab, 'lunar', services]);
  assert.deepEqual(editorOf(last).lunar, { year: 2100, month: 12, isLeap: false, day: 1 });
  const beyond = run(last, [T.changeLunarField, 'day', '2', services]);
  assert.deepEqual(editorOf(beyond), { ...editorOf(last), lunarPending: true, fields: { ...editorOf(last).fields, lunarDay: '2' } });
  assert.equal(run(beyond, [T.chooseEditorGender, '女', services]).editor.lunarPending, false, 'the next change clears the wait');
});

test('confirming takes the digit field, gender and trimmed name; refused digits leave the very same record', () => {
  const start = editorOn('198005202020');
  const confirmed = run(start, [T.pickEditorHour, 5, services], [T.chooseEditorGender, '女', services], [T.typeEditorName, '  李四 '],
    [T.confirmEditor, services]);
  assert.deepEqual(plain(confirmed), { ...plain(start), editor: null, chosen: true,
    birth: { date: '1980-05-20', time: '10:20', gender: '女', name: '李四', quickDigits: '198005201020' },
    badge: { text: '已修改：198005201020 (巳时)', kind: 'success' }, tag: '手动设定: 1980-05-20 10:20 (巳时)' });
  const typed = run(start, [T.typeEditorDigits, '19900101', services], [T.typeEditorName, '   '], [T.confirmEditor, services]);
  assert.deepEqual(plain(typed.birth), { date: '1990-01-01', time: '12:00', gender: '男', name: '匿名', quickDigits: '199001011200' });
  assert.equal(typed.tag, '手动设定: 1990-01-01 12:00 (午时)');

  const refused = run(start, [T.typeEditorDigits, '1980052', services]);
  assert.equal(T.confirmEditor(refused, services), refused);
  // Field changes that arrive after the editor closed change nothing.
  const closed = run(start, [T.closeEditor]);
  assert.equal(closed.editor, null);
  for (const [transition, ...inputs] of [[T.closeEditor], [T.confirmEditor, services], [T.typeEditorDigits, '198005202020', services],
    [T.changeLunarField, 'year', '1990', services], [T.changeSolarFields, { date: '1990-01-01', time: '' }, services],
    [T.pickEditorHour, 3, services], [T.chooseEditorGender, '女', services], [T.typeEditorName, 'x'], [T.changeLunarTime, '', services]]) {
    assert.equal(transition(closed, ...inputs), closed, transition.name);
  }
});

test('paint rules: the preview lines, the picture transform and the pasted files', () => {
  const editor = { date: '1980-05-20', time: '10:20', gender: '女', lunarPending: false };
  const model = { basicInfo: { fiveElementsBureau: '土五局', lunarDate: '一九八〇年四月初七', chineseDate: '庚申 辛巳 丙寅 癸巳' } };
  assert.deepEqual(plain(T.previewLines(editor, model)),
    { main: '公历 1980-05-20 10:20（巳时 · 土五局）', sub: '农历 一九八〇年四月初七 · 干支：庚申 辛巳 丙寅 癸巳（女）' });
  assert.deepEqual(plain(T.previewLines(editor, null)), { main: '公历 1980-05-20 10:20（巳时）', sub: '农历计算中…' });
  assert.deepEqual(plain(T.previewLines({ ...editor, lunarPending: true }, model)),
    { main: '公历 1980-05-20 10:20（巳时 · 土五局）', sub: '农历计算中…' });
  assert.equal(T.pictureTransform({ x: 60, y: -30, zoom: 1.15 }), 'translate(60px, -30px) scale(1.15)');

  const file = (type) => ({ type });
  const item = (type, yields, kind = 'file') => ({ type, kind, getAsFile: () => yields });
  const pastes = [
    [[item('image/png', file('image/png'))], { kind: 'image', file: file('image/png') }],
    [[item('image/png', null), item('image/jpeg', file('image/jpeg'))], { kind: 'image', file: file('image/jpeg') }],
    [[item('image/png', null)], { kind: 'image', file: null }],
    [[item('text/plain', file('text/plain'))], { kind: 'notImage' }],
    [[item('text/plain', null, 'string'), item('text/html', null, 'string')], null],
    [[], null],
  ];
  for (const [items, outcome] of pastes) assert.deepEqual(plain(T.pasteOutcome(items)), outcome, JSON.stringify(items.map((i) => i.type)));
  for (const [value, image] of [[file('image/webp'), true], [file('text/plain'), false], [file(''), false], [{}, false], [null, false]]) {
    assert.equal(T.isImageFile(value), image, JSON.stringify(value));
  }
});

test('the dialog view: every type list full, no period, the reference point at the first decade', () => {
  const view = plain(T.viewStateFor({ decades: [{ bigLife: 7 }, { bigLife: 8 }] }, false, 'dark'));
  const all = ['禄', '权', '科', '忌'];
  assert.deepEqual({ ...view, model: undefined }, { model: undefined, decadeIndex: null, year: null, monthId: null, monthItem: null,
    birthTypes: all, selfTypes: all, flyingTypes: all, combineTypes: [], periodMutagens: false, decadeTypes: all, yearTypes: all,
    flyingLines: false, flyingSource: null, selected: [], allStars: false, theme: 'dark',
    taiji: { active: false, entity: 7, roleIndex: 0 }, heluo: [], taijiPicking: false });
  assert.equal(T.viewStateFor({ decades: [] }, true, 'light').taiji.entity, 0);
});
