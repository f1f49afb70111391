'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadScripts, APP_DIR, LIBRARY_FILES } = require('../support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-months.js']);
const core = g.ChartAnalysisCore;
const months = g.ChartMonths;
const astro = g.iztro.astro;

const DAY_MS = 86400000;
const plain = (value) => JSON.parse(JSON.stringify(value));
const dayMs = (text) => Date.parse(`${text}T00:00:00Z`);
const dayText = (ms) => new Date(ms).toISOString().slice(0, 10);
const libraryLunar = (text) => plain(astro.bySolar(text, 0, '男', true, 'zh-CN').rawDates.lunarDate);

const models = new Map();
function model(digits, sex = '女') {
  const key = `${digits}/${sex}`;
  if (!models.has(key)) models.set(key, core.getChartAnalysisModel(digits, sex));
  return models.get(key);
}
const MODEL = '199001011230';

test('getMonthStemBranch: five tigers', () => {
  const cases = [
    [2024, 1, '丙寅'], [2029, 1, '丙寅'], [2025, 1, '戊寅'], [2030, 1, '戊寅'], [2026, 1, '庚寅'],
    [2027, 1, '壬寅'], [2028, 1, '甲寅'], [2023, 1, '甲寅'], [2023, 11, '甲子'], [2023, 12, '乙丑'],
    [2023, 13, '丙寅'], [2024, 12, '丁丑'], [2024, 13, '戊寅'], [1900, 5, '壬午'],
    [2023, 0, ''], [2023, 14, ''], [2023, 1.5, ''], [2023.5, 1, ''], ['2023', 1, ''], [2023, '1', ''],
    [null, 1, ''], [2023, undefined, ''],
  ];
  for (const [year, month, expected] of cases) {
    assert.equal(months.getMonthStemBranch(year, month), expected, `${year}/${month}`);
  }
});

test('a year with a leap month has fourteen periods with both halves', async (t) => {
  const list = plain(months.createMonths(model(MODEL), 2023));
  await t.test('2023 (闰二月)', () => {
    assert.equal(list.length, 14);
    assert.deepEqual(list.map((period) => period.id).slice(0, 5),
      ['2023-1-normal', '2023-2-normal', '2023-2-leap-first', '2023-2-leap-second', '2023-3-normal']);
    const [first, second] = list.slice(2, 4);
    assert.deepEqual(
      [first.month, first.effectiveMonth, first.isLeap, first.part, first.dayRange, first.label, first.stemBranch],
      [2, 2, true, 'first', [1, 15], '闰二月（上）', '乙卯']);
    assert.deepEqual(
      [second.month, second.effectiveMonth, second.isLeap, second.part, second.dayRange, second.label],
      [2, 3, true, 'second', [16, 29], '闰二月（下）']);
    assert.equal(second.stemBranch, list[4].stemBranch);
    assert.equal(second.monthLife, list[4].monthLife);
    assert.deepEqual([first.startDate, first.endDate, second.startDate, second.endDate],
      ['2023-03-22', '2023-04-05', '2023-04-06', '2023-04-19']);
    assert.deepEqual(list.map((period) => period.label).slice(-2), ['十一月', '十二月']);
    assert.equal(list.filter((period) => !period.isLeap).length, 12);
  });
  await t.test('2020 (闰四月): the second half takes the fifth month', () => {
    const leap = plain(months.createMonths(model(MODEL), 2020)).filter((period) => period.isLeap);
    assert.deepEqual(leap.map((period) => [period.month, period.effectiveMonth, period.stemBranch, period.dayRange[0]]),
      [[4, 4, '辛巳', 1], [4, 5, '壬午', 16]]);
    assert.equal(months.getMonthStemBranch(2020, 5), '壬午');
  });
  await t.test('a year without a leap month has twelve', () => {
    const plainYear = months.createMonths(model(MODEL), 2024);
    assert.equal(plainYear.length, 12);
    assert.ok(plainYear.every((period) => period.part === 'normal' && period.effectiveMonth === period.month));
  });
});

test('roles follow the month life palace; overlaps list the natal palaces', () => {
  const chart = model(MODEL);
  for (const period of months.createMonths(chart, 2025)) {
    assert.equal(period.monthLifeBranch, core.BRANCHES[period.monthLife]);
    assert.equal(period.rolesByEntity[period.monthLife], '命宫');
    assert.equal(period.rolesByEntity[core.fixIndex(period.monthLife - 7)], '交友');
    assert.equal(new Set(period.rolesByEntity).size, 12);
    assert.deepEqual(plain(period.overlaps[3]), { branchIndex: 3, branch: '卯', natalRole: chart.palaces[3].role,
      monthRole: period.rolesByEntity[3] });
  }
});

test('periods cover the lunar year day after day', async (t) => {
  for (const year of [1900, 1984, 2023, 2033, 2100]) {
    await t.test(String(year), () => {
      const list = months.createMonths(model(MODEL), year);
      assert.deepEqual(libraryLunar(list[0].startDate), { lunarYear: year, lunarMonth: 1, lunarDay: 1, isLeap: false });
      const dayAfter = dayText(dayMs(list.at(-1).endDate) + DAY_MS);
      assert.deepEqual(libraryLunar(dayAfter), { lunarYear: year + 1, lunarMonth: 1, lunarDay: 1, isLeap: false });
      list.forEach((period, i) => {
        const days = (dayMs(period.endDate) - dayMs(period.startDate)) / DAY_MS + 1;
        assert.equal(days, period.dayRange[1] - period.dayRange[0] + 1, period.id);
        if (i > 0) assert.equal(dayMs(period.startDate) - dayMs(list[i - 1].endDate), DAY_MS, period.id);
        const lunar = libraryLunar(period.startDate);
        assert.deepEqual([lunar.lunarYear, lunar.lunarMonth, lunar.lunarDay, lunar.isLeap],
          [year, period.month, period.dayRange[0], period.isLeap], period.id);
      });
    });
  }
});

test('lists are frozen and cached per model and year', () => {
  const chart = model(MODEL);
  const list = months.createMonths(chart, 2023);
  assert.equal(months.createMonths(chart, 2023), list);
  assert.notEqual(months.createMonths(model('198502150000'), 2023), list);
  const period = list[3];
  for (const value of [list, period, period.dayRange, period.rolesByEntity, period.overlaps, period.overlaps[0]]) {
    assert.ok(Object.isFrozen(value));
  }
  assert.throws(() => { list[0].label = 'x'; }, TypeError);
});

// No lunar year of 1900-2300 has a leap twelfth month, so a small calendar library stands in for
// one: lunar 2200 with 闰十二月, on solar days past 2100 where the library is asked directly.
function calendarLibrary(firstDay, months) {
  const days = [];
  for (const [year, month, isLeap, dayCount] of months) {
    for (let day = 1; day <= dayCount; day += 1) days.push({ lunarYear: year, lunarMonth: month, lunarDay: day, isLeap });
  }
  const bySolar = (date) => {
    const lunarDate = days[(dayMs(date) - dayMs(firstDay)) / DAY_MS];
    if (!lunarDate) throw new Error(`day outside the calendar: ${date}`);
    return { rawDates: { lunarDate } };
  };
  return { astro: { bySolar } };
}

test('a leap twelfth month: its second half is month 13, on 寅, ending the year', () => {
  const year = [...Array(12).keys()].map((m) => [2200, m + 1, false, m % 2 ? 29 : 30]);
  const library = calendarLibrary('2199-12-01', [[2199, 11, false, 30], [2199, 12, false, 29], ...year,
    [2200, 12, true, 30], [2201, 1, false, 29], [2201, 2, false, 30]]);
  const list = plain(months.createMonths(model(MODEL), 2200, { iztro: library }));
  assert.equal(list.length, 14);
  assert.deepEqual([list[0].id, list[0].startDate, list[0].stemBranch], ['2200-1-normal', '2200-01-29', '戊寅']);
  const [plainTwelfth, first, second] = list.slice(-3);
  assert.deepEqual([plainTwelfth.id, first.id, second.id], ['2200-12-normal', '2200-12-leap-first', '2200-12-leap-second']);
  assert.deepEqual([first.effectiveMonth, first.label, first.stemBranch, first.dayRange, first.monthLife],
    [12, '闰十二月（上）', '己丑', [1, 15], plainTwelfth.monthLife]);
  assert.deepEqual([second.month, second.effectiveMonth, second.isLeap, second.label, second.stemBranch, second.dayRange],
    [12, 13, true, '闰十二月（下）', '庚寅', [16, 30]]);
  assert.deepEqual([first.startDate, first.endDate, second.startDate, second.endDate],
    ['2201-01-18', '2201-02-01', '2201-02-02', '2201-02-16']);
  // One palace per month: month 13 comes back to the first month's palace.
  assert.equal(second.monthLife, list[0].monthLife);
  assert.equal(second.rolesByEntity[list[0].monthLife], '命宫');
});

test('findMonthForDate', () => {
  const list = months.createMonths(model(MODEL), 2023);
  const cases = [
    ['2023-01-22', '2023-1-normal'], ['2023-02-19', '2023-1-normal'], ['2023-04-05', '2023-2-leap-first'],
    ['2023-04-06 08:30', '2023-2-leap-second'], ['2024-02-09T23:59', '2023-12-normal'],
    ['2023-01-21', null], ['2024-02-10', null], ['2023-4-6', null], ['', null], [null, null], ['20230406', null],
  ];
  for (const [date, id] of cases) {
    const found = months.findMonthForDate(list, date);
    assert.equal(found ? found.id : null, id, String(date));
  }
  assert.equal(months.findMonthForDate(null, '2023-04-06'), null);
});

test('failures', async (t) => {
  const chart = model(MODEL);
  const cases = [
    ['no model', () => months.createMonths(null, 2023), '请先生成命盘。', 'type'],
    ['no quick digits', () => months.createMonths({ basicInfo: {}, palaces: [] }, 2023), '请先生成命盘。', 'type'],
    ['year 1899', () => months.createMonths(chart, 1899), '流年超出支持范围。', 'range'],
    ['year 2301', () => months.createMonths(chart, 2301), '流年超出支持范围。', 'range'],
    ['fractional year', () => months.createMonths(chart, 2023.5), '流年超出支持范围。', 'range'],
    ['year as text', () => months.createMonths(chart, '2023'), '流年超出支持范围。', 'range'],
    ['unparsable birth', () => months.createMonths({ ...chart, quickDigits: '1899' }, 2023),
      '出生时间无法用于计算流月。', 'range'],
    ['library without a builder', () => months.createMonths(chart, 2023, { iztro: { astro: {} } }),
      '无法加载流月日历，请重新打开页面。', 'load'],
  ];
  for (const [name, run, message, kind] of cases) {
    await t.test(name, () => assert.throws(run, { message, kind }));
  }
  await t.test('page without the library', () => {
    const bare = loadScripts(['chart-analysis-core.js', 'teaching-chart-months.js'], { libraries: false });
    assert.throws(() => bare.ChartMonths.createMonths(chart, 2023), { message: '无法加载流月日历，请重新打开页面。' });
  });
});

test('a given library and a library file beside the module serve years after 2100 too', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'chart-months-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  for (const name of ['chart-analysis-core.js', 'teaching-chart-months.js']) {
    fs.copyFileSync(path.join(APP_DIR, name), path.join(folder, name));
  }
  fs.copyFileSync(LIBRARY_FILES['iztro.min.js'], path.join(folder, 'iztro.min.js'));
  require(path.join(folder, 'chart-analysis-core.js'));
  const standAlone = require(path.join(folder, 'teaching-chart-months.js'));
  // Without the calendar service every lunar date is the library's own; 2107 has a leap fourth month.
  const list = plain(standAlone.createMonths(model(MODEL), 2107));
  const inPage = plain(months.createMonths(model(MODEL), 2107, { iztro: g.iztro }));
  assert.deepEqual(list, inPage);
  assert.equal(list.length, 14);
  assert.deepEqual(libraryLunar(list[0].startDate), { lunarYear: 2107, lunarMonth: 1, lunarDay: 1, isLeap: false });
  const leapSecond = list.find((period) => period.part === 'second');
  assert.deepEqual(libraryLunar(leapSecond.startDate), { lunarYear: 2107, lunarMonth: 4, lunarDay: 16, isLeap: true });
  assert.deepEqual(plain(standAlone.createMonths(model(MODEL), 2023)), plain(months.createMonths(model(MODEL), 2023)));
});

// Births in both halves of a leap month (days 15 and 16 at the boundary), at 23:00 and 00:00 and in
// every double hour; years with leap months of many numbers. The library's month scope is the
// reference for palace, stem and branch.
test('month life palace and stem-branch equal the library month scope', () => {
  const births = [
    ['202006101430', '女'], ['202005281000', '男'], ['199001012330', '男'], ['198502150000', '女'],
    ['197306200700', '男'], ['200106151900', '女'], ['193407011100', '男'], ['206512312200', '女'],
    ['190003310300', '男'], ['209506150500', '女'], ['202006060130', '男'], ['202006071630', '女'],
    ['195008151730', '男'],
  ];
  assert.deepEqual([libraryLunar('2020-06-06'), libraryLunar('2020-06-07')].map((date) => [date.lunarDay, date.isLeap]),
    [[15, true], [16, true]]);
  const years = [2023, 2020, 2025, 2033, 1984, 2024, 1995, 2014, 2061, 1906, 2088, 2042];
  births.forEach(([digits, sex], i) => {
    const chart = model(digits, sex);
    const parsed = core.parseQuickBirthInput(digits);
    const hourIndex = parsed.hour === 23 ? 0 : Math.floor((parsed.hour + 1) / 2);
    const astrolabe = astro.bySolar(parsed.date, hourIndex, sex, true, 'zh-CN');
    for (const year of [years[i % years.length], years[(i + 5) % years.length]]) {
      for (const period of months.createMonths(chart, year)) {
        const dates = period.isLeap ? [period.startDate, period.endDate] : [period.startDate];
        for (const date of dates) {
          const scope = astrolabe.horoscope(date, 0).monthly;
          const where = `${digits} ${period.id} ${date}`;
          assert.equal(period.monthLifeBranch, astrolabe.palaces[scope.index].earthlyBranch, where);
          assert.equal(period.stemBranch, scope.heavenlyStem + scope.earthlyBranch, where);
        }
      }
    }
  });
});
