'use strict';
// The board core of the controller: its rules on plain records, with the real engine, calendar,
// birth-time modules and renderer tables, and no page.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-solar-time.js',
  'teaching-chart-months.js', 'teaching-chart-regions.js', 'teaching-chart-time-editor.js',
  'teaching-chart-taiji-renderer.js', 'teaching-chart-bazi-terms.js', 'teaching-chart-bazi-core.js', 'teaching-chart.js'],
{ exportsOf: 'teaching-chart.js' });
const board = g.moduleExports;
const { ChartAnalysisCore: engine, ChartMonths: months } = g;

// Records made inside the script context have its prototypes; compare plain copies.
const plain = (value) => JSON.parse(JSON.stringify(value));
const MODEL = engine.getChartAnalysisModel('199005170830', '男');
const ALL = ['禄', '权', '科', '忌'];

function boardWith(fields = {}) {
  return Object.assign(board.freshBoard(), { model: MODEL }, fields);
}

const yearOf = (decade, position) => MODEL.decades[decade].years[position].year;

test('a fresh board and a reset', () => {
  const fresh = board.freshBoard();
  assert.deepEqual(plain(fresh), {
    model: null, decadeIndex: null, year: null, monthId: null, monthItem: null,
    dayId: null, dayItem: null, hourIndex: null, hourItem: null,
    birthTypes: ALL, selfTypes: ALL, flyingTypes: ALL, combineTypes: [], periodMutagens: false,
    decadeTypes: ALL, yearTypes: ALL, flyingLines: false, flyingSource: null, selected: [], allStars: false,
    theme: 'light', childhoodLimit: false,
    dayHourRails: false, minorLimit: false, periodStars: false, spiritCycles: [], sanfang: false,
    taiji: { active: false, entity: 0, roleIndex: 0 }, heluo: [], taijiPicking: false,
  });
  assert.notEqual(board.freshBoard().birthTypes, fresh.birthTypes, 'each fresh board has lists of its own');

  const displays = { dayHourRails: true, minorLimit: true, periodStars: true, spiritCycles: ['changsheng'], sanfang: true };
  const used = boardWith({ decadeIndex: 3, year: 2020, monthId: 'x', dayId: '2020-05-01', hourIndex: 3, birthTypes: ['忌'],
    combineTypes: ['禄'], allStars: true, flyingSource: 4, taiji: { active: true, entity: 5, roleIndex: 2 }, heluo: ['hetu_1_6'],
    taijiPicking: true, theme: 'dark', childhoodLimit: true, ...displays });
  const same = board.resetBoard(used);
  assert.equal(same, used, 'a reset changes the board in place');
  assert.deepEqual(plain({ ...used, model: null }), { ...plain(fresh), theme: 'dark', childhoodLimit: true, ...displays },
    'the theme, the childhood switch and the optional displays survive a reset; day and hour do not');
  assert.equal(used.model, MODEL, 'the model survives a reset');
});

test('restoring a view', async (t) => {
  const heldByDecade6 = yearOf(6, 1);
  const cases = [
    { name: 'a version other than 1 changes nothing', view: { v: 2, decadeIndex: 3 },
      expect: { taiji: { active: false, entity: 0, roleIndex: 0 } } },
    { name: 'a decade 0–9 is taken, anything else gives none',
      view: { v: 1, decadeIndex: 4 }, expect: { decadeIndex: 4 } },
    { name: 'decade 10 gives none', view: { v: 1, decadeIndex: 10 }, expect: { decadeIndex: null } },
    { name: 'decade "3" gives none', view: { v: 1, decadeIndex: '3' }, expect: { decadeIndex: null } },
    { name: 'the childhood period is taken as it is', view: { v: 1, decadeIndex: -1 }, expect: { decadeIndex: -1 } },
    { name: 'a year of another decade opens that decade with the year',
      view: { v: 1, decadeIndex: 4, year: heldByDecade6 }, expect: { decadeIndex: 6, year: heldByDecade6 } },
    { name: 'a year no decade holds leaves the view\'s decade and no year',
      view: { v: 1, decadeIndex: 2, year: 1700 }, expect: { decadeIndex: 2, year: null } },
    { name: 'a year as text is no year', view: { v: 1, decadeIndex: 2, year: String(heldByDecade6) }, expect: { decadeIndex: 2, year: null } },
    { name: 'type lists are cleaned to the fixed order; missing ones, or ones that are not lists, are full',
      view: { v: 1, birthTypes: ['忌', '禄', '忌', 'X'], selfTypes: 'all', decadeTypes: [] },
      expect: { birthTypes: ['禄', '忌'], selfTypes: ALL, decadeTypes: [], flyingTypes: ALL, yearTypes: ALL } },
    { name: 'combination types keep their own order without repeats; missing ones are empty',
      view: { v: 1, combineTypes: ['忌', '禄', '忌', 'B'] }, expect: { combineTypes: ['忌', '禄'] } },
    { name: 'the period switch needs exactly true; lines and stars by truthiness',
      view: { v: 1, periodMutagens: 1, flyingLines: 'yes', allStars: 1 }, expect: { periodMutagens: false, flyingLines: true, allStars: true } },
    { name: 'a flying source outside 0–11 gives none', view: { v: 1, flyingSource: 12 }, expect: { flyingSource: null } },
    { name: 'a flying source 0 is kept', view: { v: 1, flyingSource: 0 }, expect: { flyingSource: 0 } },
    { name: 'a reference point without entity stands on the chosen decade\'s life palace',
      view: { v: 1, decadeIndex: 3, taiji: { active: true, roleIndex: 13 } },
      expect: { decadeIndex: 3, taiji: { active: true, entity: MODEL.decades[3].bigLife, roleIndex: 0 } } },
    { name: 'without a decade it stands on the first decade\'s life palace',
      view: { v: 1, taiji: 'on' }, expect: { taiji: { active: false, entity: MODEL.decades[0].bigLife, roleIndex: 0 } } },
    { name: 'He-Luo keys switch the reference point on; unknown keys and repeats are dropped',
      view: { v: 1, taiji: { active: false, entity: 4, roleIndex: 2 }, heluo: ['luoshu_2_4', 'nope', 'luoshu_2_4', 7] },
      expect: { heluo: ['luoshu_2_4'], taiji: { active: true, entity: 4, roleIndex: 2 } } },
  ];
  // Without an entity of its own the reference point stands on the shown decade's life palace.
  const lifeOf = (decade) => (Number.isInteger(decade) && decade >= 0 ? MODEL.decades[decade] : MODEL.decades[0]).bigLife;
  for (const c of cases) {
    await t.test(c.name, () => {
      const restored = board.restoreView(boardWith(), c.view);
      const defaults = { ...boardWith(), taiji: { active: false, entity: lifeOf(c.expect.decadeIndex), roleIndex: 0 } };
      assert.deepEqual(plain(board.viewOf(restored)), plain(board.viewOf({ ...defaults, ...c.expect })));
    });
  }

  await t.test('a month id is kept only when the restored year has that month', () => {
    const year = yearOf(3, 4);
    const month = months.createMonths(MODEL, year)[5];
    assert.equal(board.restoreView(boardWith(), { v: 1, year, monthId: month.id }).monthId, month.id);
    assert.equal(board.restoreView(boardWith(), { v: 1, year, monthId: 'not-a-month' }).monthId, null);
    assert.equal(board.restoreView(boardWith(), { v: 1, decadeIndex: 3, monthId: month.id }).monthId, null, 'no year, no month');
  });
});

test('selecting and clearing periods', async (t) => {
  const year = yearOf(2, 3);
  await t.test('a decade press takes the decade and clears year and month; the same decade again clears it', () => {
    const b = boardWith({ decadeIndex: 2, year, monthId: 'm' });
    board.selectDecade(b, 5);
    assert.deepEqual([b.decadeIndex, b.year, b.monthId], [5, null, null]);
    board.selectDecade(b, 5);
    assert.equal(b.decadeIndex, null);
    board.selectDecade(b, 11);
    assert.equal(b.decadeIndex, null, 'an index outside −1…9 is not taken');
  });
  await t.test('a year press needs a decade holding it; the same year again deselects and clears the month', () => {
    const b = boardWith();
    assert.equal(board.selectYear(b, year), false);
    b.decadeIndex = 2;
    assert.equal(board.selectYear(b, yearOf(3, 0)), false, 'a year of another decade');
    assert.equal(board.selectYear(b, year), true);
    assert.equal(b.year, year);
    b.monthId = 'm';
    board.selectYear(b, year);
    assert.deepEqual([b.year, b.monthId], [null, null]);
  });
  await t.test('a month press toggles', () => {
    const b = boardWith();
    board.selectMonth(b, 'a');
    assert.equal(b.monthId, 'a');
    board.selectMonth(b, 'a');
    assert.equal(b.monthId, null);
  });
  await t.test('applying a period', async (t2) => {
    const childhood = board.childhoodOf(MODEL);
    const cases = [
      ['a year wins over its decade', 4, yearOf(6, 1), true, [6, yearOf(6, 1)]],
      ['a decade alone', 4, null, true, [4, null]],
      ['a decade past the last is refused', 10, null, false, [1, yearOf(1, 0)]],
      ['a decade below −1 is refused', -2, null, false, [1, yearOf(1, 0)]],
      ['a decade that is not an integer counts as none', 'x', 1700, true, [null, null]],
      ['a year outside the decades leaves the decade without a year', 3, 1700, true, [3, null]],
      ['the childhood period with one of its years', null, childhood.years[0] && childhood.years[0].year, true,
        childhood.years.length ? [-1, childhood.years[0].year] : [null, null]],
    ];
    for (const [name, decade, y, ok, [wantDecade, wantYear]] of cases) {
      await t2.test(name, () => {
        const b = boardWith({ decadeIndex: 1, year: yearOf(1, 0), monthId: 'm' });
        assert.equal(board.applyPeriod(b, decade, y), ok);
        assert.deepEqual([b.decadeIndex, b.year], [wantDecade, wantYear]);
        if (!ok) assert.equal(b.monthId, 'm', 'a refused call leaves the board as it was');
      });
    }
  });
  await t.test('the childhood switch off while the childhood period is shown clears the period', () => {
    const b = boardWith({ childhoodLimit: true, decadeIndex: -1, year: 1990 });
    board.setChildhoodLimit(b, false);
    assert.deepEqual([b.childhoodLimit, b.decadeIndex, b.year], [false, null, null]);
    const other = boardWith({ childhoodLimit: true, decadeIndex: 2 });
    board.setChildhoodLimit(other, false);
    assert.equal(other.decadeIndex, 2);
  });
});

test('the reference point keeps its role as the frame changes', () => {
  const fix = engine.fixIndex;
  const decade = MODEL.decades[3];
  const year = decade.years[2];
  const b = boardWith({ decadeIndex: 3 });
  // 兄弟 of the decade frame.
  board.placeTaiji(b, fix(decade.bigLife - 1));
  assert.deepEqual(plain(b.taiji), { active: true, entity: fix(decade.bigLife - 1), roleIndex: 1 });
  board.selectYear(b, year.year);
  board.relocateTaiji(b);
  assert.equal(b.taiji.entity, fix(year.yearLife - 1), 'the year frame\'s 兄弟');
  const month = months.createMonths(MODEL, year.year)[3];
  board.selectMonth(b, month.id);
  board.relocateTaiji(b);
  assert.equal(b.monthItem.id, month.id);
  assert.equal(b.taiji.entity, fix(month.monthLife - 1), 'the month frame\'s 兄弟');
  board.selectDecade(b, 6);
  assert.equal(b.taiji.entity, fix(MODEL.decades[6].bigLife - 1), 'a new decade clears the year and keeps the role');
  board.selectDecade(b, 6);
  const natalBrother = MODEL.palaces.find((p) => engine.roleIndex(p.role) === 1).branchIndex;
  assert.equal(b.taiji.entity, natalBrother, 'the natal frame: the palace whose natal role it is');

  board.placeTaiji(b, natalBrother);
  assert.equal(b.taiji.active, false, 'pressing its own palace again switches it off');
  b.taijiPicking = true;
  b.flyingSource = 3;
  board.placeTaiji(b, 5);
  assert.deepEqual([b.taiji.active, b.taiji.entity, b.taijiPicking, b.flyingSource], [true, 5, false, null]);
});

test('renderer actions, tools and panels change the board as their controls say', async (t) => {
  await t.test('renderer actions: a source toggles, unknown actions and entities are refused', () => {
    const b = boardWith();
    assert.equal(board.rendererAction(b, { type: 'source', entity: 4 }), true);
    assert.equal(b.flyingSource, 4);
    board.rendererAction(b, { type: 'source', entity: 4 });
    assert.equal(b.flyingSource, null);
    assert.equal(board.rendererAction(b, { type: 'zoom', entity: 4 }), false);
    assert.equal(board.rendererAction(b, { type: 'source', entity: 12 }), false);
    assert.equal(board.rendererAction(b, null), false);
  });
  await t.test('combination buttons add their types to the birth list while on', () => {
    const b = boardWith({ birthTypes: ['科'] });
    board.toggleCombine(b, '忌');
    board.toggleCombine(b, '禄');
    assert.deepEqual(plain([b.combineTypes, b.birthTypes]), [['忌', '禄'], ['禄', '科', '忌']]);
    board.toggleCombine(b, '忌');
    assert.deepEqual(plain(b.combineTypes), ['禄']);
  });
  await t.test('"全部开启／关闭": all five lists full empty them all with the lines, otherwise fill them all', () => {
    const b = boardWith({ flyingLines: true, decadeTypes: ['禄'] });
    board.toggleAllSihua(b);
    assert.deepEqual(plain([b.birthTypes, b.decadeTypes, b.flyingLines]), [ALL, ALL, true], 'a period list not full: fill');
    board.toggleAllSihua(b);
    assert.deepEqual(plain([b.birthTypes, b.selfTypes, b.flyingTypes, b.decadeTypes, b.yearTypes, b.flyingLines]),
      [[], [], [], [], [], false]);
    const linesOff = boardWith({ flyingLines: false });
    board.toggleAllSihua(linesOff);
    assert.deepEqual(plain([linesOff.birthTypes, linesOff.selfTypes, linesOff.flyingTypes, linesOff.decadeTypes, linesOff.yearTypes,
      linesOff.flyingLines]), [[], [], [], [], [], false],
    'every type on with the lines off: one press switches all off, not only the lines on');
    const lineOnly = boardWith({ birthTypes: [], selfTypes: [], flyingTypes: [], flyingLines: true });
    board.toggleAllSihua(lineOnly);
    assert.deepEqual(plain([lineOnly.birthTypes, lineOnly.flyingLines]), [ALL, true], 'only the lines on: all on');
  });
  await t.test('the panel\'s hint names the menu\'s "运年四化"; the legend letters A–D as 禄 权 科 忌', () => {
    assert.equal(board.sihuaHint(boardWith()), '大运、流年标记由“运年四化”按钮开启。');
    assert.equal(board.sihuaHint(boardWith({ periodMutagens: true })), '运年四化已开启；大运、流年随下方时运切换。');
    assert.deepEqual(plain(board.sihuaLegend()), [['A', '禄'], ['B', '权'], ['C', '科'], ['D', '忌']]);
  });
  await t.test('a He-Luo key with the reference point off switches it on at the current decade\'s life palace', () => {
    const b = boardWith({ decadeIndex: 4 });
    board.toggleHeluo(b, 'hetu_2_7');
    assert.deepEqual(plain([b.taiji, b.heluo]), [{ active: true, entity: MODEL.decades[4].bigLife, roleIndex: 0 }, ['hetu_2_7']]);
    board.toggleHeluo(b, 'hetu_2_7');
    assert.deepEqual(plain(b.heluo), []);
  });
  await t.test('"立太极" clears an active point and its He-Luo, else starts a choice', () => {
    const b = boardWith({ taiji: { active: true, entity: 3, roleIndex: 0 }, heluo: ['hetu_1_6'], flyingSource: 2 });
    board.toggleTaijiPick(b);
    assert.deepEqual(plain([b.taiji.active, b.heluo, b.flyingSource, b.taijiPicking]), [false, [], null, false]);
    board.toggleTaijiPick(b);
    assert.equal(b.taijiPicking, true);
  });
  await t.test('tool states follow the board', () => {
    const tools = board.toolStates(boardWith({ taijiPicking: true, allStars: true, periodMutagens: true, theme: 'dark', combineTypes: ['科'] }));
    assert.deepEqual(plain(tools.taijiPick), { pressed: true, text: '选宫立极' });
    assert.deepEqual(plain(tools.toggleAllStars), { pressed: true, text: '核心星曜' });
    assert.equal(tools.togglePeriodMutagens.title, '关闭大运、流年四化');
    assert.deepEqual(plain(tools.themeToggle), { pressed: true, text: '日间', label: '切换日间模式' });
    assert.deepEqual([tools['combine-科'].pressed, tools['combine-禄'].pressed], [true, false]);
    const idle = board.toolStates(boardWith());
    assert.deepEqual(plain([idle.taijiPick, idle.themeToggle.text]), [{ pressed: false, text: '立太极' }, '夜间']);
    assert.equal(idle.togglePeriodMutagens.title, '显示生年、大运、流年四化；流年随年份选择显示');
  });
  await t.test('the transformation panel\'s groups, captions and colours', () => {
    const year = MODEL.decades[2].years[1];
    const groups = board.sihuaGroups(boardWith({ decadeIndex: 2, year: year.year }));
    assert.deepEqual(plain(groups.map((group) => [group.list, group.heading, group.caption, group.color])), [
      ['birthTypes', '生年', `${MODEL.basicInfo.birthStem}干`, null],
      ['decadeTypes', '大运', `${MODEL.decades[2].bigLifeStem}干 · 第3大运`, '#405a74'],
      ['yearTypes', '流年', `${year.year} · ${year.stemBranch}`, '#4d7775'],
      ['selfTypes', '自化', '', null],
      ['flyingTypes', '宫干飞化', '', null],
    ]);
    const natal = board.sihuaGroups(boardWith({ decadeIndex: -1 }));
    assert.deepEqual([natal[1].caption, natal[2].caption], ['未选大运', '未选流年']);
  });
  await t.test('the He-Luo panel lists the river and the square groups with their names', () => {
    const families = plain(board.heluoFamilies(boardWith({ heluo: ['luoshu_5_10'] })));
    assert.deepEqual(families.map((f) => [f.heading, f.buttons.map((b) => b.name).join('')]), [
      ['河图', '一六共宗二七同道三八为朋四九为友五十同途'], ['洛书', '戴九履一二四为肩左三右七六八为足五十归中']]);
    assert.deepEqual(families[1].buttons.filter((b) => b.pressed).map((b) => b.key), ['luoshu_5_10']);
  });
});

test('the context hint names the frame the reference point stands in', () => {
  const year = MODEL.decades[3].years[0];
  const month = months.createMonths(MODEL, year.year)[0];
  const on = (fields) => board.relocateTaiji(boardWith({ taiji: { active: true, entity: 0, roleIndex: 1 }, ...fields }));
  const hint = (b) => board.contextHint(b);
  const at = (b) => ['子', '丑', '寅', '卯', '辰', '巳', '午', '未', '申', '酉', '戌', '亥'][b.taiji.entity];
  const natal = on({});
  assert.equal(hint(natal), `${at(natal)}宫 · 兄立极`);
  assert.equal(hint(on({ decadeIndex: 0 })), `${at(on({ decadeIndex: 0 }))}宫 · 兄立极`, 'the first decade reads as natal');
  assert.equal(hint(on({ decadeIndex: 3 })), `${at(on({ decadeIndex: 3 }))}宫 · 大兄立极`);
  assert.equal(hint(on({ decadeIndex: 3, year: year.year })), `${at(on({ decadeIndex: 3, year: year.year }))}宫 · 流兄立极`);
  const monthly = on({ decadeIndex: 3, year: year.year, monthId: month.id });
  assert.equal(hint(monthly), `${at(monthly)}宫 · 月兄立极`);
  assert.equal(hint(on({ heluo: ['hetu_3_8', 'luoshu_9_1'] })), `${at(natal)}宫 · 兄立极 · 三八为朋、戴九履一`);
  assert.equal(hint(boardWith({ taijiPicking: true, decadeIndex: 3, year: year.year })), '请点选一个宫位，以流年宫职立太极');
  assert.equal(hint(boardWith({ taijiPicking: true })), '请点选一个宫位，以本命宫职立太极');
  assert.equal(hint(boardWith()), '');
});

test('period rails: decade and year buttons', () => {
  const decades = plain(board.decadeEntries(boardWith()));
  assert.equal(decades.length, 10);
  assert.deepEqual(decades[0], { value: 0, main: '第1大运', sub: `${MODEL.decades[0].startAge}–${MODEL.decades[0].endAge}岁` });
  const childhood = board.childhoodOf(MODEL);
  const withChildhood = plain(board.decadeEntries(boardWith({ childhoodLimit: true })));
  assert.deepEqual(withChildhood[0], { value: -1, main: '童限', sub: `${childhood.startAge}–${childhood.endAge}岁` });
  assert.equal(board.decadeEntries(boardWith({ decadeIndex: -1 }))[0].value, -1, 'a shown childhood period keeps its button');
  assert.deepEqual(plain(board.yearEntries(boardWith())), [], 'no year buttons without a decade');
  const years = plain(board.yearEntries(boardWith({ decadeIndex: 2 })));
  const first = MODEL.decades[2].years[0];
  assert.deepEqual(years[0], { value: first.year, main: `${first.year}${first.stemBranch}`, sub: `${first.age}岁`, separator: ' · ' });
});

test('month ranges, titles and the China date', async (t) => {
  const cases = [
    ['2024-02-10', '2024-03-09', '阳历 2.10–3.9'],
    ['2023-12-13', '2024-01-10', '阳历 12.13–次年1.10'],
    ['2024-12-31', '2025-01-28', '阳历 12.31–次年1.28'],
    ['2024-01-01', '2024-12-31', '阳历 1.1–12.31'],
    ['2023-12-30', '2025-01-02', '阳历 12.30–2025.1.2'],
  ];
  for (const [start, end, text] of cases) {
    await t.test(`${start} … ${end}`, () => assert.equal(board.monthRangeText(start, end), text));
  }
  await t.test('a month button marks the month holding the China date, both ends included', () => {
    const month = { id: 'm', label: '正月', stemBranch: '丙寅', startDate: '2024-02-10', endDate: '2024-03-09' };
    const entry = (today) => plain(board.monthEntry(month, today));
    assert.deepEqual(entry('2024-02-10'), { value: 'm', main: '正月', sub: '丙寅', current: true, range: '阳历 2.10–3.9',
      title: '阳历 2024-02-10 至 2024-03-09（含首尾日）' });
    assert.equal(entry('2024-03-09').current, true);
    assert.equal(entry('2024-03-10').current, false);
    assert.equal(entry('2024-02-09').current, false);
  });
  await t.test('the China date and its next midnight', () => {
    const ms = Date.UTC(2024, 0, 31, 15, 59, 59, 999);
    assert.equal(board.chinaDate(ms), '2024-01-31');
    assert.equal(board.chinaDate(ms + 1), '2024-02-01');
    assert.equal(board.msToNextChinaMidnight(ms), 1);
    assert.equal(board.msToNextChinaMidnight(ms + 1), 86400000);
  });
});

test('the birth summary line', async (t) => {
  const DAYS = ['初一', '初二', '初三', '初四', '初五', '初六', '初七', '初八', '初九', '初十',
    '十一', '十二', '十三', '十四', '十五', '十六', '十七', '十八', '十九', '二十',
    '廿一', '廿二', '廿三', '廿四', '廿五', '廿六', '廿七', '廿八', '廿九', '三十'];
  const MONTHS = ['正月', '二月', '三月', '四月', '五月', '六月', '七月', '八月', '九月', '十月', '冬月', '腊月'];
  const lunar = (month, day, isLeap = false) =>
    board.summaryParts({ calendar: 'lunar', lunarBirth: { year: 1990, month, day, isLeap } }, {});
  await t.test('every lunar day name', () => {
    DAYS.forEach((name, i) => assert.deepEqual(plain(lunar(1, i + 1)), [`农历 1990年正月${name}`], `day ${i + 1}`));
  });
  await t.test('every lunar month name, plain and leap', () => {
    MONTHS.forEach((name, i) => {
      assert.deepEqual(plain(lunar(i + 1, 15)), [`农历 1990年${name}十五`]);
      assert.deepEqual(plain(lunar(i + 1, 15, true)), [`农历 1990年闰${name}十五`]);
    });
    assert.equal(board.lunarMonthName(13), '13月');
  });
  await t.test('a solar-calendar or standard birth has no parts', () => {
    assert.deepEqual(plain(board.summaryParts({ calendar: 'solar', lunarBirth: { year: 1990, month: 1, day: 1 } }, {})), []);
  });
  await t.test('daylight saving applied and not applied, and the true-solar correction', () => {
    const beijing = { code: '110101' };
    const summary = (birth) => {
      const { input, info } = board.prepareBirth({ gender: '男', calendar: 'solar', ...birth });
      return plain(board.summaryParts(input, info));
    };
    assert.deepEqual(summary({ date: '1988-07-01', time: '10:30', daylightSaving: true, location: beijing }),
      ['夏令时 10:30 → 北京时间 09:30']);
    assert.deepEqual(summary({ date: '1995-07-01', time: '10:30', daylightSaving: true, location: beijing }), ['该日期不适用夏令时']);
    const solar = summary({ date: '1995-07-01', time: '10:30', timeBasis: 'solar', location: beijing });
    assert.equal(solar.length, 4);
    assert.deepEqual(solar.slice(0, 3), ['真太阳时', '原时间 1995.07.01 10:30', '北京市 · 东城区']);
    assert.match(solar[3], /^总校正−\d+\.\d分钟$/);
  });
});

test('the centre card tells how its clock was reached, which reckoning its 八字 takes, and the hour warning', async (t) => {
  const beijing = { code: '110101' };
  const notes = (birth) => {
    const { input, info } = board.prepareBirth({ gender: '男', calendar: 'solar', ...birth });
    return plain(board.timeNotes(input, info));
  };
  await t.test('a standard clock: 公历 and nothing beneath', () => {
    assert.deepEqual(notes({ date: '1985-08-15', time: '10:30' }), { clockLabel: '公历', daylight: [], solar: [] });
  });
  await t.test('true solar time: its label, the entered clock, the district and the whole correction', () => {
    // 东城区 at 116.416334° E: 4 × (116.416334 − 120) = −14.3 minutes; the equation of time of 15 August adds −4.6.
    assert.deepEqual(notes({ date: '1985-08-15', time: '10:30', timeBasis: 'solar', location: beijing }),
      { clockLabel: '真太阳时', daylight: [], solar: ['原时间 10:30', '东城区', '−18.9分钟'] });
  });
  await t.test('daylight saving, applied and not, beside true solar time', () => {
    assert.deepEqual(notes({ date: '1988-07-01', time: '10:30', daylightSaving: true, location: beijing }),
      { clockLabel: '公历', daylight: ['夏令时 10:30 → 北京时间 09:30'], solar: [] });
    assert.deepEqual(notes({ date: '1995-07-01', time: '10:30', daylightSaving: true, location: beijing }).daylight, ['该日期不适用夏令时']);
    const both = notes({ date: '1988-07-01', time: '10:30', daylightSaving: true, timeBasis: 'solar', location: beijing });
    assert.deepEqual([both.daylight, both.solar[0], both.solar[2].slice(0, 4)], [['夏令时 10:30 → 北京时间 09:30'], '原时间 10:30', '−78.'],
      'the correction counts the hour of daylight saving');
  });
  await t.test('the engine\'s pillars take the lunar month; pillars given with the chart say nothing', () => {
    const { model } = board.prepareBirth({ date: '1985-08-15', time: '10:30', gender: '男' });
    assert.equal(model.basicInfo.chineseDate.split(' ')[1], '癸未');
    assert.equal(board.pillarsNote(model).monthHead, '农历月');
    assert.match(board.pillarsNote(model).title, /节气/);
    const given = board.prepareBirth({ date: '1985-08-15', time: '10:30', gender: '男' }, { bazi: '乙丑 甲申 丙戌 癸巳' }).model;
    assert.equal(board.pillarsNote(given), null);
  });
  await t.test('the hour badge and the status line\'s notices', () => {
    const near = board.prepareBirth({ date: '2000-01-01', time: '13:05', gender: '男' }).info;
    const message = '此盘出生时间在时辰边界，请区分到底是午时还是未时。 当前按未时排盘。';
    assert.deepEqual(plain(board.hourBadge(near)), { text: '时辰边界', title: `时辰边界提醒：${message}` });
    assert.deepEqual(plain(board.chartNotices(near)), [{ title: '时辰边界提醒', message, error: false }]);
    const moved = board.prepareBirth({ date: '1990-07-01', time: '12:00', gender: '男', timeBasis: 'solar', location: { code: '650102' } }).info;
    assert.equal(board.hourBadge(moved).text, '时辰变化', 'Urumqi\'s true solar time moves noon into 巳时');
    const plainBirth = board.prepareBirth({ date: '1990-05-17', time: '08:30', gender: '男' }).info;
    assert.equal(board.hourBadge(plainBirth), null);
    assert.deepEqual(plain(board.chartNotices(plainBirth)), []);
    assert.deepEqual(plain(board.chartNotices(plainBirth, false)), [{ title: '', message: '分享的换算资料无法验证，已按分享时的排盘时间显示。', error: true }]);
  });
});

test('the case bar and the centre almanac', async (t) => {
  const { input, info, model } = board.prepareBirth({ date: '1980-05-20', time: '20:20', gender: '女', name: '  李四  ' });
  await t.test('the case bar', () => {
    assert.deepEqual(plain(board.caseBarTexts(input, info, model)),
      { name: '李四', gender: '女', clock: '1980.05.20 20:20', zodiac: `${model.basicInfo.birthBranch}${model.basicInfo.zodiac}` });
  });
  await t.test('the almanac: pillars as cells, masters by branch, the hour', () => {
    const almanac = plain(board.almanacOf(model, info, input));
    assert.deepEqual(almanac.pillars, model.basicInfo.chineseDate.split(' ').map((p, i) => [['年', '月', '日', '时'][i], p]));
    assert.equal(almanac.solar, `1980.05.20 20:20 ${model.basicInfo.birthBranch}${model.basicInfo.zodiac}`);
    assert.equal(almanac.hour, info.hourName);
    assert.equal(almanac.bureau, model.basicInfo.fiveElementsBureau);
  });
  await t.test('masters, pillars that do not split into four, and missing values', () => {
    const LIFE = ['贪狼', '巨门', '禄存', '文曲', '廉贞', '武曲', '破军', '武曲', '廉贞', '文曲', '禄存', '巨门'];
    const BODY = ['火星', '天相', '天梁', '天同', '文昌', '天机', '铃星', '天相', '天梁', '天同', '文昌', '天机'];
    for (let branch = 0; branch < 12; branch += 1) {
      const fake = { basicInfo: { lifeBranchIndex: branch, birthBranchIndex: branch } };
      const almanac = board.almanacOf(fake, { effective: { date: '2000-01-01', time: '00:00' } }, { gender: '男' });
      assert.deepEqual([almanac.lifeMaster, almanac.bodyMaster], [LIFE[branch], BODY[branch]], `branch ${branch}`);
    }
    const cases = [
      ['庚申 辛巳 乙亥', null, '庚申 辛巳 乙亥'],
      ['庚申 辛巳 乙亥 丙 ', null, '庚申 辛巳 乙亥 丙 '],
      ['', null, '—'],
    ];
    for (const [text, pillars, shown] of cases) {
      const almanac = board.almanacOf({ basicInfo: { chineseDate: text } }, {}, { gender: '男' });
      assert.deepEqual([almanac.pillars, almanac.pillarsText], [pillars, shown], JSON.stringify(text));
      assert.deepEqual([almanac.lunar, almanac.lifeMaster, almanac.bureau, almanac.hour, almanac.gender], ['—', '—', '—', '—', '男']);
    }
  });
});

test('preparing a birth', async (t) => {
  await t.test('the input: name trimmed or 匿名, note, override, no events', () => {
    const { input } = board.prepareBirth({ date: '1990-05-17', time: '08:30', gender: 'x', name: '   ', events: [{ id: 'e' }] },
      { bazi: '甲子 乙丑 丙寅 丁卯' });
    assert.deepEqual([input.name, input.note, input.gender, input.bazi, 'events' in input], ['匿名', '', '男', '甲子 乙丑 丙寅 丁卯', false]);
  });
  await t.test('dates and times that cannot be charted are refused by the normalisation, in its words', () => {
    const invalid = '出生日期或时间无效，请检查输入。';
    const outside = '出生时间须在 1900—2100 年之间。';
    const cases = [
      [{ date: '1990-5-17', time: '08:30' }, invalid],
      [{ date: '1990-05-17', time: '8:30' }, invalid],
      [{ date: '1990-05-17', time: '' }, invalid],
      [{ date: '1899-12-31', time: '08:30' }, outside],
      [{ date: '2101-01-01', time: '08:30' }, outside],
      [{ date: '1990-02-30', time: '08:30' }, invalid],
      [{ date: '1990-05-17', time: '24:00' }, invalid],
      [{ date: '1990-05-17', time: '23:60' }, invalid],
      [{ date: '1990-05-17', time: '23:59:60' }, invalid],
    ];
    for (const [birth, message] of cases) {
      assert.throws(() => board.prepareBirth({ ...birth, gender: '男' }), { message, kind: 'range' }, JSON.stringify(birth));
    }
  });
  await t.test('a model kept under its key is taken instead of being built', () => {
    const first = board.prepareBirth({ date: '1990-05-17', time: '08:30', gender: '女' });
    const key = board.modelKey(first.info, '女', '');
    const again = board.prepareBirth({ date: '1990-05-17', time: '08:30', gender: '女' }, { models: new Map([[key, first.model]]) });
    assert.equal(again.model, first.model);
    const other = board.prepareBirth({ date: '1990-05-17', time: '08:30', gender: '男' }, { models: new Map([[key, first.model]]) });
    assert.notEqual(other.model, first.model, 'another sex has another key');
    assert.equal(other.model.quickDigits, first.model.quickDigits);
  });
});

test('the compare dialog\'s moment on the board: the case keeps its name and settings, its chart the moment', async (t) => {
  const applied = { date: '1985-08-15', time: '10:11', gender: '女', name: '匿名', quickDigits: '198508151011', timeBasis: 'standard' };
  const charted = (birth) => board.prepareBirth(birth).info.effective.quickDigits;
  await t.test('a standard birth takes the moment and the sex, and keeps its name and note', () => {
    const birth = board.appliedBirth({ date: '1990-05-17', time: '08:30', gender: '男', name: '张三', note: '旧注' }, applied);
    assert.deepEqual([birth.date, birth.time, birth.gender, birth.name, birth.note, birth.timeBasis],
      ['1985-08-15', '10:11', '女', '张三', '旧注', 'standard']);
  });
  await t.test('true solar time stays: the entered clock is set back by the correction, so the chart is the moment', () => {
    const { input } = board.prepareBirth({ date: '1990-05-17', time: '08:30', gender: '男', name: '张三', timeBasis: 'solar', location: { code: '110101' } });
    const birth = board.appliedBirth(input, applied);
    // 东城区 on 15 August: −18.9 minutes, so 10:30 by the clock is 10:11 true solar time.
    assert.deepEqual([birth.date, birth.time, birth.timeBasis, birth.location.code, birth.name], ['1985-08-15', '10:30', 'solar', '110101', '张三']);
    assert.equal(charted(birth), '198508151011');
  });
  await t.test('daylight saving and the lunar calendar stay too', () => {
    const { input } = board.prepareBirth({ date: '1990-05-17', time: '08:30', gender: '男', daylightSaving: true, location: { code: '110101' } });
    const summer = board.appliedBirth(input, { ...applied, date: '1988-07-01', time: '09:30' });
    assert.deepEqual([summer.time, summer.daylightSaving, charted(summer)], ['10:30', true, '198807010930']);
    const lunar = board.prepareBirth({ date: '1990-05-17', time: '08:30', gender: '男', calendar: 'lunar',
      lunarBirth: { year: 1990, month: 4, day: 23, isLeap: false } }).input;
    const moved = board.appliedBirth(lunar, { ...applied, date: '1980-05-20', time: '20:20' });
    assert.deepEqual(plain([moved.calendar, moved.lunarBirth, moved.date]),
      ['lunar', { year: 1980, month: 4, day: 7, isLeap: false }, '1980-05-20']);
  });
  await t.test('a name given in the dialog replaces the case\'s and its note; the start-up chart\'s name is not kept', () => {
    const named = board.appliedBirth({ date: '1990-05-17', time: '08:30', gender: '男', name: '张三', note: '旧注' }, { ...applied, name: '王五' });
    assert.deepEqual([named.name, named.note], ['王五', '']);
    assert.equal(board.appliedBirth(board.nowBirth(new Date(2026, 4, 1, 10, 30)), applied).name, '匿名');
  });
  await t.test('the notice over a temporary chart names the original and whether the book holds it', () => {
    const original = { name: '张三', date: '1990-05-17', time: '08:30:00' };
    assert.equal(board.temporaryNotice(original, false), '原盘：张三 1990.05.17 08:30（未保存）');
    assert.equal(board.temporaryNotice(original, true), '原盘：张三 1990.05.17 08:30');
  });
});

test('hour steps', async (t) => {
  const steps = (date, time) => plain(board.hourSteps(board.prepareBirth({ date, time, gender: '男' }).input));
  const cases = [
    ['1900-01-01', '00:30', { previous: false, next: true }],
    ['1900-01-01', '02:30', { previous: true, next: true }],
    ['2100-12-31', '23:00', { previous: true, next: false }],
    ['2100-12-31', '21:59', { previous: true, next: true }],
  ];
  for (const [date, time, expected] of cases) {
    await t.test(`${date} ${time}`, () => assert.deepEqual(steps(date, time), expected));
  }
  await t.test('a step moves the entered clock by two hours across midnight', () => {
    const { input } = board.prepareBirth({ date: '1990-12-31', time: '23:30', gender: '男' });
    const next = board.hourStepBirth(input, 2);
    assert.deepEqual([next.date, next.time], ['1991-01-01', '01:30']);
  });
});

test('snapshots and share settings', async (t) => {
  const { input, info } = board.prepareBirth({ date: '1990-05-17', time: '08:30', gender: '女', name: '王五', note: '笔记' });
  await t.test('the 大 prefix only with a decade after the first and no year', () => {
    const role = (fields) => board.snapshotOf(boardWith({ taiji: { active: true, entity: 2, roleIndex: 1 }, ...fields }), input, info).Taiji.Role;
    assert.equal(role({ decadeIndex: 3 }), '大兄');
    assert.equal(role({ decadeIndex: 3, year: yearOf(3, 1) }), '兄');
    assert.equal(role({ decadeIndex: 0 }), '兄');
    assert.equal(role({}), '兄');
    const snapshot = plain(board.snapshotOf(boardWith({ decadeIndex: 3 }), input, info));
    assert.deepEqual([snapshot.V, snapshot.QuickDigits, snapshot.Gender, snapshot.Name, snapshot.Note, snapshot.Display],
      [1, '199005170830', '女', '王五', '笔记', { AllStars: false, CenterMeta: false, StarIcons: false, StarGenderColor: false }]);
  });
  await t.test('the extra view carries the conversion only for true solar time, lunar calendar or daylight saving', () => {
    assert.equal('solar' in board.extraViewOf(boardWith(), input), false);
    assert.equal('baziView' in board.extraViewOf(boardWith(), input), false);
    const lunar = board.prepareBirth({ date: '', time: '08:30', gender: '男', calendar: 'lunar',
      lunarBirth: { year: 1990, month: 4, day: 23, isLeap: false } }).input;
    const extra = plain(board.extraViewOf(boardWith({ flyingSource: 3 }), lunar, { v: 1 }));
    assert.deepEqual(extra.baziView, { v: 1 });
    assert.equal(extra.source, 3);
    assert.deepEqual(extra.solar, { v: 1, basis: 'standard', standardDigits: lunar.date.replace(/-/g, '') + '0830',
      calendar: 'lunar', lunarBirth: plain(lunar.lunarBirth), daylightSaving: false, location: null, boundaryMinutes: 10 });
  });
  await t.test('a snapshot taken and loaded again gives the same view', () => {
    const taken = boardWith({ decadeIndex: 3, year: yearOf(3, 2), birthTypes: ['权'], flyingLines: true, allStars: true,
      taiji: { active: true, entity: 4, roleIndex: 5 }, heluo: ['hetu_4_9'], flyingSource: 6 });
    const snapshot = board.snapshotOf(taken, input, info);
    const loaded = board.snapshotLoad(plain(snapshot), plain(board.extraViewOf(taken, input)));
    const restored = board.restoreView(boardWith(), loaded.view);
    assert.deepEqual(plain(board.viewOf(restored)), plain(board.viewOf(taken)));
    assert.deepEqual([loaded.birth.name, loaded.birth.gender, loaded.birth.note, loaded.metaValid], ['王五', '女', '笔记', true]);
  });
  await t.test('refusals', () => {
    const cases = [
      [null, '分享命盘版本暂不支持。'], [{ V: 2, QuickDigits: '199005170830' }, '分享命盘版本暂不支持。'],
      ['V1', '分享命盘版本暂不支持。'], [{ V: 1, QuickDigits: 'abc' }, '分享出生资料不完整。'], [{ V: 1 }, '分享出生资料不完整。'],
      [{ V: 1, QuickDigits: { toString() { throw new Error('no text'); } } }, '分享出生资料不完整。'],
      [{ V: 1, QuickDigits: '199013170830' }, '分享出生资料不完整。'],
    ];
    for (const [snapshot, message] of cases) assert.throws(() => board.snapshotLoad(snapshot, null), { message });
  });
  await t.test('members of the wrong kind fall back to their defaults', () => {
    const { birth, view } = board.snapshotLoad({ V: 1, QuickDigits: '199005170830', Name: { toString() { throw new Error('x'); } },
      Note: 5, Gender: '女', Taiji: '命', Sihua: 'all', Display: 1 }, 'extra');
    assert.deepEqual([birth.name, birth.note, birth.gender], ['匿名', '5', '女']);
    const restored = board.restoreView(boardWith(), view);
    assert.deepEqual(plain([restored.birthTypes, restored.taiji.active, restored.taiji.roleIndex, restored.allStars]), [ALL, false, 0, false]);
  });
  await t.test('true-solar metadata must resolve to the snapshot\'s own moment', () => {
    const beijing = { code: '110101', longitude: 116.416334 };
    const entered = board.prepareBirth({ date: '1995-07-01', time: '10:30', gender: '男', timeBasis: 'solar', location: beijing });
    const solar = { v: 1, basis: 'solar', standardDigits: '199507011030', location: beijing, calendar: 'solar' };
    const matching = board.snapshotLoad({ V: 1, QuickDigits: entered.info.effective.quickDigits }, { solar });
    assert.deepEqual([matching.metaValid, matching.birth.timeBasis, matching.birth.time], [true, 'solar', '10:30']);
    const other = board.snapshotLoad({ V: 1, QuickDigits: '199507011030' }, { solar });
    assert.deepEqual([other.metaValid, other.birth.timeBasis, other.birth.date, other.birth.time], [false, 'standard', '1995-07-01', '10:30']);
    const broken = board.snapshotLoad({ V: 1, QuickDigits: '199507011030' }, { solar: { ...solar, standardDigits: 'x' } });
    assert.equal(broken.metaValid, false);
  });
});

// ---- Day and hour periods and the optional displays ------------------------------------------

// A board with the rails on, at the 2023 leap month's second half of a decade that holds 2023.
function dayBoard(fields = {}) {
  const decadeIndex = board.findYearDecade(MODEL, 2023);
  return boardWith({ decadeIndex, year: 2023, monthId: '2023-2-leap-second', dayHourRails: true, ...fields });
}

test('stored displays: only "1" switches one on, the spirits only as a list of known cycles', async (t) => {
  const read = (stored) => plain(board.readDisplays((key) => (key in stored ? stored[key] : null)));
  const off = { dayHourRails: false, minorLimit: false, periodStars: false, spiritCycles: [], sanfang: false };
  const K = board.DISPLAY_KEYS;
  assert.deepEqual(plain(K), { dayHourRails: 'teaching_day_hour_rails_v1', minorLimit: 'teaching_minor_limit_v1',
    periodStars: 'teaching_period_stars_v1', spiritCycles: 'teaching_twelve_spirits_v1', sanfang: 'teaching_sanfang_v1' });
  const cases = [
    ['a first start', {}, off],
    ['switched on', { [K.dayHourRails]: '1', [K.minorLimit]: '1', [K.periodStars]: '1', [K.sanfang]: '1' },
      { ...off, dayHourRails: true, minorLimit: true, periodStars: true, sanfang: true }],
    ['values that cannot be read', { [K.dayHourRails]: 'true', [K.minorLimit]: ' 1', [K.periodStars]: '{}', [K.sanfang]: '0' }, off],
    ['cycles in the fixed order', { [K.spiritCycles]: 'jiangqian,changsheng' }, { ...off, spiritCycles: ['changsheng', 'jiangqian'] }],
    ['picked cycles kept without 长生', { [K.spiritCycles]: 'boshi' }, { ...off, spiritCycles: ['boshi'] }],
    ['an unknown cycle spoils the value', { [K.spiritCycles]: 'changsheng,mystery' }, off],
    ['a repeated cycle spoils the value', { [K.spiritCycles]: 'changsheng,changsheng' }, off],
    ['an empty list', { [K.spiritCycles]: '' }, off],
  ];
  for (const [name, stored, expected] of cases) await t.test(name, () => assert.deepEqual(read(stored), expected));
  await t.test('what is written reads back', () => {
    const on = boardWith({ dayHourRails: true, spiritCycles: ['changsheng', 'suiqian'] });
    const written = Object.fromEntries(Object.entries(K).map(([key, storageKey]) => [storageKey, board.displayText(on, key)]));
    assert.deepEqual(written[K.spiritCycles], 'changsheng,suiqian');
    assert.deepEqual(written[K.minorLimit], '0');
    assert.deepEqual(read(written), { ...off, dayHourRails: true, spiritCycles: ['changsheng', 'suiqian'] });
  });
});

test('switching displays', () => {
  const b = board.relocateTaiji(dayBoard({ dayId: '2023-04-06', hourIndex: 0 }));
  assert.equal(b.dayItem.id, '2023-04-06');
  board.setDisplay(b, 'dayHourRails', false);
  assert.deepEqual([b.dayHourRails, b.dayId, b.hourIndex], [false, null, null], 'without the rails no day or hour stays');
  board.setDisplay(b, 'periodStars', 1);
  assert.equal(b.periodStars, true);
  board.setDisplay(b, 'spiritCycles', true);
  board.setDisplay(b, 'theme', true);
  assert.deepEqual([plain(b.spiritCycles), b.theme], [[], 'light'], 'only the boolean displays switch this way');
  for (const key of ['boshi', 'changsheng', 'jiangqian', 'nope']) board.toggleSpiritCycle(b, key);
  assert.deepEqual(plain(b.spiritCycles), ['changsheng', 'boshi', 'jiangqian']);
  board.toggleSpiritCycle(b, 'boshi');
  assert.deepEqual(plain(b.spiritCycles), ['changsheng', 'jiangqian']);
  const states = plain(board.toolStates(boardWith({ spiritCycles: ['boshi'] })));
  assert.deepEqual([states.toggleSpirits, states.toggleSpiritsBoshi, states.toggleSpiritsSuiqian],
    [{ pressed: false }, { pressed: true, disabled: true }, { pressed: false, disabled: true }], 'the other cycles wait for 长生');
  assert.equal(plain(board.toolStates(boardWith({ spiritCycles: ['changsheng'] }))).toggleSpiritsJiangqian.disabled, false);
});

test('days and hours: choosing, clearing and the frames the reference point follows', async (t) => {
  await t.test('a day of the chosen month, then an hour of it; the same again deselects', () => {
    const b = board.relocateTaiji(dayBoard());
    assert.equal(board.selectDay(b, '2023-03-22'), false, 'a day of another month');
    assert.equal(board.selectDay(b, '2023-04-06'), true);
    board.relocateTaiji(b);
    assert.deepEqual([b.dayItem.lunarDay, b.dayItem.stemBranch], [16, '甲午']);
    assert.equal(board.selectHour(b, 12), false);
    assert.equal(board.selectHour(b, 0), true);
    board.relocateTaiji(b);
    assert.deepEqual([b.hourItem.index, b.hourItem.stemBranch], [0, '甲子']);
    board.selectDay(b, '2023-04-07');
    assert.deepEqual([b.dayId, b.hourIndex], ['2023-04-07', null], 'another day clears the hour');
    board.selectDay(b, '2023-04-07');
    assert.equal(b.dayId, null);
  });
  await t.test('a new month, year or decade clears day and hour', () => {
    const steps = [['month', (b) => board.selectMonth(b, '2023-3-normal')], ['year', (b) => board.selectYear(b, 2023)],
      ['decade', (b) => board.selectDecade(b, 0)], ['period', (b) => board.applyPeriod(b, 0, null)]];
    for (const [name, step] of steps) {
      const b = board.relocateTaiji(dayBoard({ dayId: '2023-04-06', hourIndex: 3 }));
      step(b);
      board.relocateTaiji(b);
      assert.deepEqual([b.dayId, b.hourIndex, b.dayItem, b.hourItem], [null, null, null, null], name);
    }
  });
  await t.test('without the rails a kept day is dropped at the next relocation', () => {
    const b = board.relocateTaiji(dayBoard({ dayId: '2023-04-06', dayHourRails: false }));
    assert.deepEqual([b.dayId, b.dayItem], [null, null]);
  });
  await t.test('the reference point keeps its role in the day frame, then the hour frame', () => {
    const b = board.relocateTaiji(dayBoard({ taiji: { active: true, entity: 0, roleIndex: 2 } }));
    const month = b.monthItem;
    assert.equal(b.taiji.entity, engine.fixIndex(month.monthLife - 2));
    board.selectDay(b, '2023-04-06');
    board.relocateTaiji(b);
    assert.equal(b.taiji.entity, engine.fixIndex(b.dayItem.dayLife - 2));
    board.selectHour(b, 5);
    board.relocateTaiji(b);
    assert.equal(b.taiji.entity, engine.fixIndex(b.hourItem.hourLife - 2));
    assert.deepEqual(plain(board.periodWordAndMark(b)), ['流时', '时']);
    assert.equal(board.contextHint(b), `${engine.BRANCHES[b.taiji.entity]}宫 · 时夫立极`);
    board.placeTaiji(b, 7);
    assert.equal(b.taiji.roleIndex, engine.fixIndex(b.hourItem.hourLife - 7), 'placed by its role in the hour frame');
  });
});

test('views, snapshots and share settings with a day and an hour', async (t) => {
  const chosen = () => board.relocateTaiji(dayBoard({ dayId: '2023-04-06', hourIndex: 6 }));
  await t.test('only a chosen day and hour are written', () => {
    const view = plain(board.viewOf(chosen()));
    assert.deepEqual([view.dayId, view.hourIndex], ['2023-04-06', 6]);
    const plainView = plain(board.viewOf(boardWith({ decadeIndex: 3 })));
    assert.equal('dayId' in plainView || 'hourIndex' in plainView, false, 'a view without them has neither member');
    const extra = plain(board.extraViewOf(chosen(), { date: '1990-05-17', time: '08:30' }));
    assert.deepEqual([extra.dayId, extra.hourIndex], ['2023-04-06', 6]);
    assert.equal('dayId' in plain(board.extraViewOf(boardWith(), { date: '1990-05-17', time: '08:30' })), false);
  });
  await t.test('restoring takes them with the rails on and when they belong to the month', () => {
    const view = plain(board.viewOf(chosen()));
    const restored = board.relocateTaiji(board.restoreView(dayBoard({ monthId: null }), view));
    assert.deepEqual([restored.dayId, restored.hourIndex, restored.hourItem.stemBranch], ['2023-04-06', 6, '庚午']);
    const cases = [
      ['the rails off', { dayHourRails: false }, view, [null, null]],
      ['a day of another month', {}, { ...view, dayId: '2023-03-22' }, [null, null]],
      ['a date that is no day', {}, { ...view, dayId: '2023-02-30' }, [null, null]],
      ['an hour as text', {}, { ...view, hourIndex: '6' }, ['2023-04-06', null]],
      ['an hour without its day', {}, { ...view, dayId: undefined }, [null, null]],
      ['a view of today\'s readers', {}, { ...view, dayId: undefined, hourIndex: undefined }, [null, null]],
    ];
    for (const [name, fields, given, expected] of cases) {
      const b = board.restoreView(dayBoard({ monthId: null, ...fields }), given);
      assert.deepEqual([b.dayId, b.hourIndex], expected, name);
    }
  });
  await t.test('a shared day and hour come back through the snapshot and its extra view', () => {
    const { input, info } = board.prepareBirth({ date: '1990-05-17', time: '08:30', gender: '男' });
    const taken = chosen();
    const loaded = board.snapshotLoad(plain(board.snapshotOf(taken, input, info)), plain(board.extraViewOf(taken, input)));
    const restored = board.restoreView(dayBoard({ monthId: null }), loaded.view);
    assert.deepEqual(plain(board.viewOf(restored)), plain(board.viewOf(taken)));
  });
});

test('day and hour rail buttons', () => {
  const b = board.relocateTaiji(dayBoard({ dayId: '2023-04-06' }));
  const days = plain(board.dayEntries(b, '2023-04-08'));
  assert.equal(days.length, 14);
  assert.deepEqual(days[0], { value: '2023-04-06', main: '十六', sub: '甲午', range: '4.6', current: false,
    title: '阳历 2023-04-06 · 甲午日' });
  assert.deepEqual(days.filter((day) => day.current).map((day) => day.value), ['2023-04-08']);
  assert.equal(days[13].main, '廿九');
  const hours = plain(board.hourEntries(b));
  assert.deepEqual(hours[0], { value: 0, main: '子时', sub: '甲子', range: '23:00–00:59', current: false,
    title: '阳历 2023-04-05 23:00 至 2023-04-06 00:59（含首尾分钟） · 甲子时' });
  assert.deepEqual([hours[11].main, hours[11].range], ['亥时', '21:00–22:59']);
  assert.deepEqual(plain(board.dayEntries({ ...b, dayHourRails: false }, '2023-04-08')), []);
  assert.deepEqual(plain(board.hourEntries({ ...b, dayItem: null })), []);
});
