'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadScripts, APP_DIR, LIBRARY_FILES } = require('../support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-months.js',
  'teaching-chart-bazi-terms.js', 'teaching-chart-bazi-core.js']);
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

// ---- Days and double hours -------------------------------------------------------------------

const monthOf = (digits, sex, id) => months.createMonths(model(digits, sex), Number(id.slice(0, 4))).find((period) => period.id === id);
const dayOf = (month, date) => months.createDays(month).find((day) => day.date === date);
const at = (list) => list.map((entry) => core.BRANCHES[entry]).join('');
const lunarPillar = (date) => {
  const [y, m, d] = date.split('-').map(Number);
  return g.Solar.fromYmd(y, m, d).getLunar().getDayInGanZhi();
};

test('day and hour frames worked by hand: 1990-01-01 12:30 in 2023', async (t) => {
  // Born 农历 1989 腊月初五 at 午 (6). In 2023 (卯, 3) month m's palace is 3 − 12 + 6 + m: 二月 and
  // 闰二月's first half 亥, its second half (counted as 三月) 子. A day's palace is the month's + lunar day − 1;
  // an hour's is the day's + its branch index, with the pillar of the five rats from the day's stem.
  assert.deepEqual(plain(g.ChartCalendar.toLunar('1990-01-01')), { year: 1989, month: 12, day: 5, isLeap: false });
  await t.test("二月's 30th, then the leap month's first day", () => {
    const thirtieth = dayOf(monthOf(MODEL, '女', '2023-2-normal'), '2023-03-21');
    const leapFirst = dayOf(monthOf(MODEL, '女', '2023-2-leap-first'), '2023-03-22');
    assert.deepEqual([thirtieth.lunarDay, thirtieth.dayLifeBranch, thirtieth.stemBranch], [30, '辰', '戊寅']);
    assert.deepEqual([leapFirst.lunarDay, leapFirst.dayLifeBranch, leapFirst.stemBranch], [1, '亥', '己卯']);
  });
  await t.test('the leap month: day 15 in the first half, day 16 from the second half\'s palace', () => {
    const first = months.createDays(monthOf(MODEL, '女', '2023-2-leap-first'));
    const second = months.createDays(monthOf(MODEL, '女', '2023-2-leap-second'));
    assert.deepEqual(Array.from(first, (day) => day.lunarDay), Array.from({ length: 15 }, (_, i) => i + 1));
    assert.deepEqual(Array.from(second, (day) => day.lunarDay), Array.from({ length: 14 }, (_, i) => i + 16));
    const fifteenth = first[14];
    const sixteenth = second[0];
    assert.deepEqual([fifteenth.date, fifteenth.dayLifeBranch, fifteenth.stemBranch], ['2023-04-05', '丑', '癸巳']);
    assert.deepEqual([sixteenth.date, sixteenth.dayLifeBranch, sixteenth.stemBranch], ['2023-04-06', '卯', '甲午']);
    assert.equal(second[13].date, '2023-04-19');
    assert.equal(second[13].dayLifeBranch, '辰');
    assert.equal(sixteenth.rolesByEntity[3], '命宫');
    assert.equal(sixteenth.rolesByEntity[4], '父母', 'roles run backwards from the life palace');
  });
  await t.test('the 子 hour across midnight: 23:00 of 04-05 begins 04-06, with its palace and its pillar', () => {
    const before = months.createHours(dayOf(monthOf(MODEL, '女', '2023-2-leap-first'), '2023-04-05'));
    const after = months.createHours(dayOf(monthOf(MODEL, '女', '2023-2-leap-second'), '2023-04-06'));
    const last = before[11];
    const [zi, , , , , , wu] = after;
    assert.deepEqual([last.stemBranch, last.hourLifeBranch, last.start, last.end], ['癸亥', '子', '2023-04-05 21:00', '2023-04-05 22:59']);
    assert.deepEqual([zi.stemBranch, zi.hourLifeBranch, zi.start, zi.end], ['甲子', '卯', '2023-04-05 23:00', '2023-04-06 00:59']);
    assert.deepEqual([wu.stemBranch, wu.hourLifeBranch, wu.start, wu.end], ['庚午', '酉', '2023-04-06 11:00', '2023-04-06 12:59']);
    assert.deepEqual([after[11].stemBranch, after[11].hourLifeBranch], ['乙亥', '寅']);
    assert.deepEqual(Array.from(after, (hour) => hour.index), Array.from({ length: 12 }, (_, i) => i));
  });
  await t.test("腊月's 30th is the eve of the next lunar year", () => {
    const eve = dayOf(monthOf(MODEL, '女', '2023-12-normal'), '2024-02-09');
    assert.deepEqual([eve.lunarDay, eve.dayLifeBranch], [30, '寅']);
    assert.equal(eve.stemBranch, lunarPillar('2024-02-09'));
  });
});

test('days cover their month; records are frozen and cached; bad input is refused', () => {
  const chart = model(MODEL);
  for (const period of months.createMonths(chart, 2023)) {
    const days = months.createDays(period);
    assert.equal(days.length, period.dayRange[1] - period.dayRange[0] + 1, period.id);
    assert.deepEqual([days[0].date, days[days.length - 1].date], [period.startDate, period.endDate], period.id);
    days.forEach((day, i) => {
      assert.equal(day.id, day.date);
      assert.equal(day.monthId, period.id);
      assert.equal(dayText(dayMs(days[0].date) + i * DAY_MS), day.date, 'consecutive days');
      assert.equal(day.stemBranch, lunarPillar(day.date), day.date);
    });
    assert.equal(months.createDays(period), days, 'the same list again');
    assert.ok(Object.isFrozen(days) && Object.isFrozen(days[0]) && Object.isFrozen(days[0].rolesByEntity));
    const hours = months.createHours(days[0]);
    assert.equal(months.createHours(days[0]), hours);
    assert.ok(Object.isFrozen(hours) && Object.isFrozen(hours[0]));
  }
  for (const bad of [null, {}, { dayRange: [1, 29], startDate: '2023-1-1', monthLife: 0 }, 'x']) {
    assert.throws(() => months.createDays(bad), { message: '请先选择流月。' });
  }
  for (const bad of [null, { date: '2023-04-06', dayLife: 1 }, { date: '2023-04-06', dayLife: 1, stemBranch: '子子' }]) {
    assert.throws(() => months.createHours(bad), { message: '请先选择流日。' });
  }
  const bare = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-months.js']);
  const month = bare.ChartMonths.createMonths(bare.ChartAnalysisCore.getChartAnalysisModel(MODEL, '女'), 2023)[0];
  assert.throws(() => bare.ChartMonths.createDays(month), { message: '无法加载流日干支，请重新打开页面。' });
});

test("day and hour frames equal the library's horoscope; its late 子 hour keeps the day before's palace", async (t) => {
  const births = [['199001011230', '女'], ['198402051420', '男'], ['202305101100', '男']];
  // Dates through a leap month's halves (2023 闰二月), a 30-day month's end, the year's turn and an ordinary day.
  const dates = ['2023-03-21', '2023-03-22', '2023-04-05', '2023-04-06', '2023-04-19', '2024-02-09', '2024-02-10', '2024-07-31'];
  for (const [digits, sex] of births) {
    const chart = model(digits, sex);
    const parsed = core.parseQuickBirthInput(digits);
    const astrolabe = astro.bySolar(parsed.date, parsed.hour === 23 ? 0 : Math.floor((parsed.hour + 1) / 2), sex, true, 'zh-CN');
    await t.test(digits, () => {
      for (const date of dates) {
        const lunarYear = g.ChartCalendar.toLunar(date).year;
        const month = months.findMonthForDate(months.createMonths(chart, lunarYear), date);
        const day = dayOf(month, date);
        for (const hour of months.createHours(day)) {
          const scope = astrolabe.horoscope(date, hour.index);
          const where = `${digits} ${date} ${core.BRANCHES[hour.index]}`;
          assert.equal(day.dayLifeBranch, astrolabe.palaces[scope.daily.index].earthlyBranch, where);
          assert.equal(day.stemBranch, scope.daily.heavenlyStem + scope.daily.earthlyBranch, where);
          assert.equal(hour.hourLifeBranch, astrolabe.palaces[scope.hourly.index].earthlyBranch, where);
          assert.equal(hour.stemBranch, scope.hourly.heavenlyStem + scope.hourly.earthlyBranch, where);
        }
      }
    });
  }
  await t.test('where they differ: the library\'s late 子 hour (index 12) of 04-05 is our 子 hour of 04-06', () => {
    // The library counts 23:00-23:59 as a 子 hour of the same lunar day but takes the next day's pillar
    // for it; here the day and its pillar turn together at 23:00, so that hour is the next day's 子.
    const astrolabe = astro.bySolar('1990-01-01', 6, '女', true, 'zh-CN');
    const late = astrolabe.horoscope('2023-04-05', 12);
    const zi = months.createHours(dayOf(monthOf(MODEL, '女', '2023-2-leap-second'), '2023-04-06'))[0];
    assert.equal(late.hourly.heavenlyStem + late.hourly.earthlyBranch, zi.stemBranch, 'the same pillar, 甲子');
    assert.equal(late.daily.heavenlyStem + late.daily.earthlyBranch, '甲午', "the next day's pillar");
    assert.equal(astrolabe.palaces[late.daily.index].earthlyBranch, '丑', "but the 流日 palace of 04-05's lunar day");
    assert.equal(zi.hourLifeBranch, '卯', 'ours: the 子 hour of 04-06 sits on its own day palace');
  });
});

test('period stars of our frames equal the library\'s where the frames agree', () => {
  const scopes = [['decade', 'decadal'], ['year', 'yearly'], ['month', 'monthly'], ['day', 'daily'], ['hour', 'hourly']];
  for (const [digits, sex, date, hourIndex] of [['199001011230', '女', '2023-04-06', 6], ['198402051420', '男', '2024-07-31', 11]]) {
    const chart = model(digits, sex);
    const parsed = core.parseQuickBirthInput(digits);
    const astrolabe = astro.bySolar(parsed.date, Math.floor((parsed.hour + 1) / 2), sex, true, 'zh-CN');
    const lunarYear = g.ChartCalendar.toLunar(date).year;
    const decade = chart.decades.find((entry) => entry.years.some((year) => year.year === lunarYear));
    const year = decade.years.find((entry) => entry.year === lunarYear);
    const month = months.findMonthForDate(months.createMonths(chart, lunarYear), date);
    const day = dayOf(month, date);
    const hour = months.createHours(day)[hourIndex];
    const pillars = { decade: decade.bigLifeStemBranch, year: year.stemBranch, month: month.stemBranch, day: day.stemBranch,
      hour: hour.stemBranch };
    const horoscope = astrolabe.horoscope(date, hourIndex);
    for (const [scope, key] of scopes) {
      const ours = core.periodStars(pillars[scope].charAt(0), pillars[scope].charAt(1), scope);
      horoscope[key].stars.forEach((list, position) => {
        const branchIndex = (position + 2) % 12;
        assert.deepEqual(ours.filter((star) => star.branchIndex === branchIndex).map((star) => star.name).sort(),
          list.map((star) => star.name).filter((name) => name !== '年解').sort(), `${digits} ${scope} ${core.BRANCHES[branchIndex]}`);
      });
    }
  }
});
