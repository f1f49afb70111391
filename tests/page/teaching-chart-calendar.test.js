'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');
// iztro's own calendar module: the function its astrolabe builder reads `rawDates.lunarDate` from.
const { solar2lunar } = require('lunar-lite');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js']);
const { ChartCalendar } = g;
const plain = (value) => JSON.parse(JSON.stringify(value));

const failsWith = (message, kind) => (error) => error.message === message && error.kind === kind;

// The literal way of asking iztro: one astrolabe per probe, the round trip rejecting corrections.
function iztroLunarOfSolar(dateText) {
  const { lunarYear, lunarMonth, lunarDay, isLeap } =
    g.iztro.astro.bySolar(dateText, 0, '男', true, 'zh-CN').rawDates.lunarDate;
  return { year: lunarYear, month: lunarMonth, day: lunarDay, isLeap: Boolean(isLeap) };
}
function iztroMonthExists(year, month, day, isLeap) {
  try {
    const back = g.iztro.astro.byLunar(`${year}-${month}-${day}`, 0, '男', isLeap, true, 'zh-CN').rawDates.lunarDate;
    return back.lunarYear === year && back.lunarMonth === month && back.lunarDay === day && Boolean(back.isLeap) === isLeap;
  } catch (error) {
    return false;
  }
}
function iztroMonths(year) {
  const months = [];
  for (let month = 1; month <= 12; month += 1) {
    for (const isLeap of [false, true]) {
      if (!iztroMonthExists(year, month, 1, isLeap)) continue;
      months.push({ month, isLeap, days: iztroMonthExists(year, month, 30, isLeap) ? 30 : 29 });
    }
  }
  return months;
}

function dateTextOfDay(dayNumber) {
  return new Date(dayNumber * 86400000).toISOString().slice(0, 10);
}

test('lunar conversion agrees with iztro', async (t) => {
  await t.test('every day 1900-2100 has iztro\'s lunar date and converts back to itself', () => {
    const first = Date.UTC(1900, 0, 1) / 86400000;
    const last = Date.UTC(2100, 11, 31) / 86400000;
    const mismatches = [];
    for (let day = first; day <= last; day += 1) {
      const dateText = dateTextOfDay(day);
      const lunar = ChartCalendar.toLunar(dateText);
      const expected = solar2lunar(dateText);
      const same = lunar.year === expected.lunarYear && lunar.month === expected.lunarMonth &&
        lunar.day === expected.lunarDay && lunar.isLeap === expected.isLeap;
      if (!same || ChartCalendar.toSolar(lunar) !== dateText) mismatches.push(dateText);
    }
    assert.deepEqual(mismatches, []);
  });

  await t.test('the astrolabe of iztro\'s page bundle gives the same dates at the edges and around leap months', () => {
    const dates = ['1900-01-01', '1900-01-30', '1900-01-31', '1900-09-23', '1900-09-24', '1900-10-23',
      '1984-11-22', '1984-11-23', '2020-05-22', '2020-05-23', '2020-06-20', '2020-06-21', '2023-03-22',
      '2023-04-19', '2033-12-22', '2034-01-20', '2057-09-28', '2099-02-20', '2100-02-09', '2100-12-31'];
    for (const dateText of dates) {
      assert.deepEqual(plain(ChartCalendar.toLunar(dateText)), iztroLunarOfSolar(dateText), dateText);
    }
  });

  await t.test('every lunar year 1899-2100 has lunar-javascript\'s months and New Year\'s day', () => {
    const mismatches = [];
    for (let year = 1899; year <= 2100; year += 1) {
      const expected = g.LunarYear.fromYear(year).getMonthsInYear().map((month) => ({
        month: Math.abs(month.getMonth()), isLeap: month.getMonth() < 0, days: month.getDayCount(),
      }));
      const months = ChartCalendar.monthsInYear(year).map(({ month, isLeap, days }) => ({ month, isLeap, days }));
      const newYear = g.Lunar.fromYmd(year, 1, 1).getSolar().toYmd();
      const newYearSame = year === 1899 || ChartCalendar.toSolar({ year, month: 1, day: 1 }) === newYear;
      if (JSON.stringify(months) !== JSON.stringify(expected) || !newYearSame) mismatches.push(year);
    }
    assert.deepEqual(mismatches, []);
  });

  await t.test('month lists equal the month-by-month probes of iztro', () => {
    for (const year of [1899, 2020, 2033, 2100]) {
      const months = ChartCalendar.monthsInYear(year).map(({ month, isLeap, days }) => ({ month, isLeap, days }));
      assert.deepEqual(plain(months), iztroMonths(year), String(year));
    }
  });
});

test('date and time texts', async (t) => {
  const rejected = [
    { date: '2023-02-29', time: '12:00', message: '出生日期或时间无效，请检查输入。' },
    { date: '2023-04-31', time: '12:00', message: '出生日期或时间无效，请检查输入。' },
    { date: '2023-13-01', time: '12:00', message: '出生日期或时间无效，请检查输入。' },
    { date: '2023-00-10', time: '12:00', message: '出生日期或时间无效，请检查输入。' },
    { date: '2023-2-01', time: '12:00', message: '出生日期或时间无效，请检查输入。' },
    { date: '2023-02-01 ', time: '12:00', message: '出生日期或时间无效，请检查输入。' },
    { date: 20230201, time: '12:00', message: '出生日期或时间无效，请检查输入。' },
    { date: '2023-02-01', time: '24:00', message: '出生日期或时间无效，请检查输入。' },
    { date: '2023-02-01', time: '12:60', message: '出生日期或时间无效，请检查输入。' },
    { date: '2023-02-01', time: '12:00:60', message: '出生日期或时间无效，请检查输入。' },
    { date: '2023-02-01', time: '9:00', message: '出生日期或时间无效，请检查输入。' },
    { date: '2023-02-01', time: undefined, message: '出生日期或时间无效，请检查输入。' },
    { date: '1899-12-31', time: '12:00', message: '出生时间须在 1900—2100 年之间。' },
    { date: '2101-01-01', time: '00:00', message: '出生时间须在 1900—2100 年之间。' },
  ];
  for (const { date, time, message } of rejected) {
    await t.test(`${date} ${time} is rejected`, () => {
      assert.throws(() => ChartCalendar.normalizeBirth({ date, time }), failsWith(message, 'range'));
    });
  }
  await t.test('leap days and both ends of the range are accepted', () => {
    for (const date of ['1900-01-01', '2000-02-29', '2024-02-29', '2100-12-31']) {
      assert.equal(ChartCalendar.normalizeBirth({ date, time: '23:59' }).date, date);
    }
    assert.throws(() => ChartCalendar.normalizeBirth({ date: '1900-02-29', time: '12:00' }),
      failsWith('出生日期或时间无效，请检查输入。', 'range'));
  });
  await t.test('clock details pad and truncate', () => {
    const { ms } = ChartCalendar.parseClock('0999-03-04', '05:06:07', false);
    assert.deepEqual(plain(ChartCalendar.clockDetails(ms + 999)),
      { date: '0999-03-04', time: '05:06', timeWithSeconds: '05:06:07', quickDigits: '099903040506' });
  });
});

test('quick digits of a date and a time: YYYYMMDDHHMM, seconds dropped', () => {
  const cases = [
    ['1990-05-17', '08:30', '199005170830'],
    ['1990-05-17', '08:30:59', '199005170830'],
    ['2100-12-31', '23:59:59', '210012312359'],
    ['1900-01-01', '00:00', '190001010000'],
    // Damaged record texts are read the same way, so the row shows and a search finds what is stored.
    ['1990-5-17', '8:30', '1990517830'],
    ['1990-05-17', '', '19900517'],
    [undefined, '08:30', '0830'],
    [19900517, 830, ''],
  ];
  for (const [date, time, digits] of cases) assert.equal(ChartCalendar.quickDigits(date, time), digits, `${date} ${time}`);
});

test('parseQuickDigits reads by the engine rule; options narrow it', async (t) => {
  await t.test('without options it is the engine parser', () => {
    const texts = ['199001011230', '1990010112', '19900101', '199001011', '1990-01-01 12:30', ' 19900231 ',
      '190001010000', '210012312359', '18991231', '21010101', '199001012400', '1990010', '', null, undefined, 'abc'];
    for (const text of texts) {
      assert.deepEqual(plain(ChartCalendar.parseQuickDigits(text) ?? null), plain(g.ChartAnalysisCore.parseQuickBirthInput(text) ?? null),
        String(text));
    }
    assert.deepEqual(plain(ChartCalendar.parseQuickDigits('1990-01-01 12:30')), { date: '1990-01-01', time: '12:30', hour: 12, minute: 30 });
    assert.deepEqual(plain(ChartCalendar.parseQuickDigits('19900101')), { date: '1990-01-01', time: '12:00', hour: 12, minute: 0 });
  });
  await t.test('lengths, plain and realDay', () => {
    const cases = [
      ['1990010112', { lengths: [12] }, null],
      ['199001011230', { lengths: [12] }, '1990-01-01 12:30'],
      ['1990-01-01 12:30', { lengths: [12] }, '1990-01-01 12:30'],
      ['1990-01-01 12:30', { lengths: [12], plain: true }, null],
      [' 199001011230', { plain: true }, null],
      ['199001011', { lengths: [8, 10, 12] }, null],
      ['1990010112', { lengths: [8, 10, 12] }, '1990-01-01 12:00'],
      ['199002301200', {}, '1990-02-30 12:00'],
      ['199002301200', { realDay: true }, null],
      ['200002291200', { realDay: true }, '2000-02-29 12:00'],
      ['190002291200', { realDay: true }, null],
      ['18991231', { lengths: [8] }, null],
    ];
    for (const [text, options, expected] of cases) {
      const parsed = ChartCalendar.parseQuickDigits(text, options);
      assert.equal(parsed && `${parsed.date} ${parsed.time}`, expected, `${text} ${JSON.stringify(options)}`);
    }
  });
  await t.test('readQuickDigits gives the digits of an accepted shape, whatever date they name', () => {
    const cases = [
      ['189913311299', {}, '189913311299'],
      ['1990-01-01', {}, '19900101'],
      ['1990010', {}, null],
      ['19900101', { lengths: [8, 10, 12], plain: true }, '19900101'],
      ['199001011', { lengths: [8, 10, 12], plain: true }, null],
      ['1990 0101', { lengths: [8, 10, 12], plain: true }, null],
      [19900101, { plain: true }, null],
    ];
    for (const [text, options, expected] of cases) {
      assert.equal(ChartCalendar.readQuickDigits(text, options), expected, `${text} ${JSON.stringify(options)}`);
    }
  });
});

// Every caller reads quick digits through the calendar; the texts below go through each caller's
// own entry point. Columns: the engine (and the board's snapshots), the birth editor's digits field
// (8, 10 or 12 plain digits of either calendar, dates checked later), the compare dialog (8, 10 or 12
// digits of a real day, separators dropped), the share form's QuickDigits (exactly twelve plain
// digits of a real day) and ChartBoard.loadQuick (exactly twelve plain digits).
test('quick digits accepted and refused, caller by caller', () => {
  const page = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-solar-time.js',
    'teaching-chart-months.js', 'teaching-chart-regions.js', 'teaching-chart-time-editor.js', 'teaching-chart-share.js',
    'teaching-chart-taiji-renderer.js', 'teaching-chart.js'], { exportsOf: 'teaching-chart.js', globals: { URLSearchParams } });
  const compare = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-solar-time.js',
    'teaching-chart-compare.js'], { exportsOf: 'teaching-chart-compare.js' });
  const accepts = {
    engine: (text) => page.moduleExports.snapshotLoad({ V: 1, QuickDigits: text }) && true,
    editor: (text) => page.ChartBirthTimeEditor.fieldDigits(text) !== null,
    compare: (text) => compare.moduleExports.parseBirthDigits(text, { calendar: compare.ChartCalendar }) !== null,
    link: (text) => page.ChartSharing.normalizeSnapshot({ V: 1, QuickDigits: text, Gender: '男' }) && true,
    loadQuick: (text) => page.moduleExports.loadQuickBirth(text) !== null,
  };
  const refusedBy = (read, text) => {
    try {
      return !read(text);
    } catch (error) {
      return true;
    }
  };
  //  text                  engine editor compare link loadQuick
  const table = [
    ['199001011230',        [1, 1, 1, 1, 1]],
    ['1990010112',          [1, 1, 1, 0, 0]],
    ['19900101',            [1, 1, 1, 0, 0]],
    ['199001011',           [1, 0, 0, 0, 0]],
    ['19900101123',         [1, 0, 0, 0, 0]],
    ['1990010112301',       [1, 0, 0, 0, 0]],
    ['1990-01-01 12:30',    [1, 0, 1, 0, 0]],
    [' 199001011230 ',      [1, 1, 1, 0, 0]],
    ['199002301200',        [1, 1, 0, 0, 1]],
    ['189912311200',        [0, 1, 0, 0, 0]],
    ['210101010000',        [0, 1, 0, 0, 0]],
    ['199013011200',        [0, 1, 0, 0, 0]],
    ['199001012400',        [0, 1, 0, 0, 0]],
    ['1990010',             [0, 0, 0, 0, 0]],
    ['',                    [0, 0, 0, 0, 0]],
    ['一九九〇0101',          [0, 0, 0, 0, 0]],
  ];
  for (const [text, row] of table) {
    Object.entries(accepts).forEach(([caller, read], column) => {
      assert.equal(!refusedBy(read, text), row[column] === 1, `${caller} ${JSON.stringify(text)}`);
    });
  }
});

test('toSolar', async (t) => {
  const cases = [
    { lunar: { year: 2020, month: 4, day: 1, isLeap: true }, expected: '2020-05-23' },
    { lunar: { year: 2020, month: 4, day: 1, isLeap: false }, expected: '2020-04-23' },
    { lunar: { year: 2020, month: 4, day: 1 }, expected: '2020-04-23' },
    { lunar: { year: '1984', month: '10', day: '1' }, expected: '1984-10-24' },
    { lunar: { year: 1899, month: 12, day: 1, isLeap: false }, expected: '1900-01-01' },
    { lunar: { year: 2100, month: 12, day: 1, isLeap: false }, expected: '2100-12-31' },
  ];
  for (const { lunar, expected } of cases) {
    await t.test(`${JSON.stringify(lunar)} is ${expected}`, () => {
      assert.equal(ChartCalendar.toSolar(lunar), expected);
    });
  }
  const failures = [
    { lunar: null, message: '请选择农历年月日。' },
    { lunar: '2020-4-1', message: '请选择农历年月日。' },
    { lunar: { year: 2020, month: 13, day: 1 }, message: '农历日期无效，请检查年份、月份、日期与闰月。' },
    { lunar: { year: 2020, month: 4, day: 31 }, message: '农历日期无效，请检查年份、月份、日期与闰月。' },
    { lunar: { year: 2020, month: 4, day: 1.5 }, message: '农历日期无效，请检查年份、月份、日期与闰月。' },
    { lunar: { year: 1898, month: 4, day: 1 }, message: '农历日期无效，请检查年份、月份、日期与闰月。' },
    { lunar: { year: 2020, month: 4, day: 1, isLeap: 'true' }, message: '农历日期无效，请检查年份、月份、日期与闰月。' },
    // Only plain decimal numbers count: Number() would read each of these as a date of 2020.
    { lunar: { year: 2020, month: true, day: [1] }, message: '农历日期无效，请检查年份、月份、日期与闰月。' },
    { lunar: { year: '0x7e4', month: 1, day: 1 }, message: '农历日期无效，请检查年份、月份、日期与闰月。' },
    { lunar: { year: '0b11111100100', month: 1, day: 1 }, message: '农历日期无效，请检查年份、月份、日期与闰月。' },
    { lunar: { year: 2020, month: '1e0', day: 1 }, message: '农历日期无效，请检查年份、月份、日期与闰月。' },
    { lunar: { year: 2020, month: 1, day: '' }, message: '农历日期无效，请检查年份、月份、日期与闰月。' },
    { lunar: { year: [2020], month: 1, day: 1 }, message: '农历日期无效，请检查年份、月份、日期与闰月。' },
    { lunar: { year: 2021, month: 4, day: 1, isLeap: true }, message: '该农历日期不存在，请检查大小月与闰月。' },
    { lunar: { year: 2020, month: 4, day: 30, isLeap: true }, message: '该农历日期不存在，请检查大小月与闰月。' },
    { lunar: { year: 2100, month: 12, day: 30 }, message: '该农历日期不存在，请检查大小月与闰月。' },
    { lunar: { year: 1899, month: 11, day: 29 }, message: '出生时间须在 1900—2100 年之间。' },
    { lunar: { year: 2100, month: 12, day: 2 }, message: '出生时间须在 1900—2100 年之间。' },
  ];
  for (const { lunar, message } of failures) {
    await t.test(`${JSON.stringify(lunar)} fails with ${message}`, () => {
      assert.throws(() => ChartCalendar.toSolar(lunar), failsWith(message, 'range'));
    });
  }
});

test('lunar month lengths and month lists', async (t) => {
  await t.test('lunarMonthDays', () => {
    const cases = [[2020, 4, true, 29], [2020, 4, false, 30], [2020, 4, undefined, 30], [2023, 2, true, 29],
      [1899, 12, false, 30], [2100, 12, false, 29]];
    for (const [year, month, isLeap, days] of cases) {
      assert.equal(ChartCalendar.lunarMonthDays(year, month, isLeap), days, `${year}-${month} ${isLeap}`);
    }
  });
  await t.test('a leap month that the year lacks does not exist, and a bad flag or number is refused', () => {
    assert.throws(() => ChartCalendar.lunarMonthDays(2021, 4, true),
      failsWith('该农历日期不存在，请检查大小月与闰月。', 'range'));
    assert.throws(() => ChartCalendar.lunarMonthDays(2020, 4, 1),
      failsWith('农历日期无效，请检查年份、月份、日期与闰月。', 'range'));
    for (const [year, month] of [['0x7e4', 4], [2020, true], [2020, '4.5'], [2020, ' ']]) {
      assert.throws(() => ChartCalendar.lunarMonthDays(year, month),
        failsWith('农历日期无效，请检查年份、月份、日期与闰月。', 'range'), `${year}-${month}`);
    }
  });
  await t.test('a leap year has 13 months, the leap month right after its month', () => {
    const months = ChartCalendar.monthsInYear(2023);
    assert.deepEqual(plain(months.map((entry) => entry.label)), ['正月', '二月', '闰二月', '三月', '四月', '五月',
      '六月', '七月', '八月', '九月', '十月', '冬月', '腊月']);
    assert.deepEqual(plain(months[2]), { month: 2, isLeap: true, days: 29, label: '闰二月' });
    assert.equal(ChartCalendar.monthsInYear(2033)[11].label, '闰冬月');
  });
  await t.test('a year without a leap month has 12, and numeric text counts as the year', () => {
    const months = ChartCalendar.monthsInYear('2021');
    assert.equal(months.length, 12);
    assert.ok(months.every((entry, index) => entry.month === index + 1 && !entry.isLeap));
  });
  await t.test('callers get copies, not the cached entries', () => {
    const first = ChartCalendar.monthsInYear(2020);
    first[0].days = 99;
    first.push({ month: 13 });
    const second = ChartCalendar.monthsInYear(2020);
    assert.equal(second.length, 13);
    assert.equal(second[0].days, 29);
  });
  await t.test('years outside the lunar range, and years that are no plain decimal number, are refused', () => {
    for (const year of [1898, 2101, 'abc', '0x7e4', [2020], true, 2020.5]) {
      assert.throws(() => ChartCalendar.monthsInYear(year),
        failsWith('农历日期无效，请检查年份、月份、日期与闰月。', 'range'), String(year));
    }
  });
});

test('nearestSolarDate keeps a date, or moves it to the nearest day that exists in 1900-2100', () => {
  const cases = [
    [{ year: 2020, month: 4, day: 1, isLeap: true }, '2020-05-23'],
    // Lunar 2100 腊月 begins on the last supported day; its later days fall in 2101.
    [{ year: 2100, month: 12, day: 1 }, '2100-12-31'],
    [{ year: 2100, month: 12, day: 29 }, '2100-12-31'],
    [{ year: 1899, month: 11, day: 29 }, '1900-01-01'],
    [{ year: 1899, month: 12, day: 1 }, '1900-01-01'],
    ['1984-06-15', '1984-06-15'],
    ['2101-05-05', '2100-12-31'],
    ['1899-12-31', '1900-01-01'],
    ['2023-02-31', '2023-02-28'],
    ['2024-02-30', '2024-02-29'],
    ['2023-13-00', '2023-12-01'],
  ];
  for (const [value, expected] of cases) assert.equal(ChartCalendar.nearestSolarDate(value), expected, JSON.stringify(value));
  const failures = [
    ['2023-2-1', '出生日期或时间无效，请检查输入。'], [undefined, '出生日期或时间无效，请检查输入。'],
    [{ year: 2021, month: 4, day: 1, isLeap: true }, '该农历日期不存在，请检查大小月与闰月。'],
    [{ year: 2020, month: 4, day: 31 }, '农历日期无效，请检查年份、月份、日期与闰月。'],
  ];
  for (const [value, message] of failures) {
    assert.throws(() => ChartCalendar.nearestSolarDate(value), failsWith(message, 'range'), JSON.stringify(value));
  }
});

test('decimalValue reads numbers and plain decimal text only', () => {
  const cases = [[2020, 2020], [-3.5, -3.5], ['116.4', 116.4], [' 120 ', 120], ['+7', 7], ['.5', 0.5], ['5.', 5],
    ['0x78', NaN], ['0b1110100', NaN], ['1e2', NaN], ['', NaN], [' ', NaN], ['12,5', NaN], [true, NaN], [[1], NaN],
    [null, NaN], [undefined, NaN], ['Infinity', NaN]];
  for (const [value, expected] of cases) assert.equal(ChartCalendar.decimalValue(value), expected, JSON.stringify(value));
});

test('clock helpers refuse a clock that is no finite number of milliseconds', () => {
  for (const ms of [NaN, Infinity, '0', true, undefined]) {
    assert.throws(() => ChartCalendar.clockDetails(ms),
      failsWith('出生日期或时间无效，请检查输入。', 'range'), String(ms));
    assert.throws(() => ChartCalendar.civilFields(ms),
      failsWith('出生日期或时间无效，请检查输入。', 'range'), String(ms));
  }
});

test('conversions need no library loaded before the calendar', () => {
  const bare = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js'], { libraries: false });
  assert.deepEqual(plain(bare.ChartCalendar.toLunar('2020-05-23')), { year: 2020, month: 4, day: 1, isLeap: true });
  assert.equal(bare.ChartCalendar.monthsInYear(2020).length, 13);
});

test('normalizeBirth', async (t) => {
  await t.test('keeps seconds, keeps HH:MM, and passes other fields through without changing the input', () => {
    const input = { date: '1990-07-01', time: '09:46:49', name: '甲', location: { code: '110101' } };
    const normalized = ChartCalendar.normalizeBirth(input);
    assert.deepEqual(plain(normalized), { ...input, calendar: 'solar', lunarBirth: null, daylightSaving: false });
    assert.deepEqual(Object.keys(input), ['date', 'time', 'name', 'location']);
    assert.equal(ChartCalendar.normalizeBirth({ date: '1990-07-01', time: '09:46' }).time, '09:46');
  });
  await t.test('a lunar birth takes its date from the lunar record', () => {
    const normalized = ChartCalendar.normalizeBirth({ calendar: 'lunar', date: '1900-01-01', time: '08:00',
      lunarBirth: { year: '2020', month: 4, day: 1, isLeap: true }, daylightSaving: true });
    assert.equal(normalized.date, '2020-05-23');
    assert.deepEqual(plain(normalized.lunarBirth), { year: 2020, month: 4, day: 1, isLeap: true });
    assert.equal(normalized.daylightSaving, true);
  });
  await t.test('a solar birth drops its lunar record', () => {
    const normalized = ChartCalendar.normalizeBirth({ calendar: '', date: '2020-05-23', time: '08:00',
      lunarBirth: { year: 2020, month: 4, day: 1 } });
    assert.equal(normalized.calendar, 'solar');
    assert.equal(normalized.lunarBirth, null);
  });
  const failures = [
    { input: null, message: '请输入出生日期与时间。', kind: 'type' },
    { input: '2020-01-01', message: '请输入出生日期与时间。', kind: 'type' },
    { input: { calendar: 'julian', date: '2020-01-01', time: '08:00' }, message: '请选择公历或农历。', kind: 'range' },
    { input: { calendar: 'lunar', date: '2020-01-01', time: '08:00' }, message: '请选择农历年月日。', kind: 'range' },
    { input: { date: '2020-01-01', time: '08:00', daylightSaving: 'yes' }, message: '夏令时选项无效，请重新选择。', kind: 'range' },
  ];
  for (const { input, message, kind } of failures) {
    await t.test(`${JSON.stringify(input)} fails with ${message}`, () => {
      assert.throws(() => ChartCalendar.normalizeBirth(input), failsWith(message, kind));
    });
  }
});

/*
 * The daylight-saving periods as the public reference lists them (years; first and last day, both
 * inclusive, in each of those years), typed independently of the calendar's own table.
 */
const PUBLISHED_PERIODS = {
  mainland: { location: { provinceCode: '11' }, name: '中国大陆', listed: '1986 05-04 to 09-14; 1987 04-12 to 09-13; ' +
    '1988 04-10 to 09-11; 1989 04-16 to 09-17; 1990 04-15 to 09-16; 1991 04-14 to 09-15' },
  taiwan: { location: { provinceCode: '71' }, name: '台湾', listed: '1945-1951 05-01 to 09-30; 1952 03-01 to 10-31; ' +
    '1953-1954 04-01 to 10-31; 1955-1959 04-01 to 09-30; 1960-1961 06-01 to 09-30; 1974-1975 04-01 to 09-30; 1979 07-01 to 09-30' },
  macau: { location: { provinceCode: '82' }, name: '澳门', listed: '1946 04-30 to 12-01; 1947 04-19 to 12-30; ' +
    '1948 05-02 to 10-29; 1951 03-31 to 10-29; 1952 04-05 to 11-02; 1953 04-04 to 10-31; 1954 03-20 to 10-30; ' +
    '1955 03-19 to 11-05; 1956 03-18 to 11-04; 1957 03-24 to 11-03; 1958 03-23 to 11-04; 1959 03-22 to 11-01; ' +
    '1960 03-20 to 11-06; 1961 03-19 to 11-05; 1962 03-18 to 11-03; 1963 03-24 to 11-03; 1964 03-22 to 11-01; ' +
    '1965 04-18 to 10-17; 1966 04-17 to 10-22; 1967 04-16 to 10-22; 1968 04-21 to 10-20; 1969 04-20 to 10-19; ' +
    '1970 04-19 to 10-18; 1971 04-18 to 10-17; 1972 04-16 to 10-22; 1973 04-22 to 10-21; 1974 03-24 to 10-20; ' +
    '1975 04-20 to 10-10; 1976 04-18 to 10-17; 1979 05-13 to 10-21' },
  hongkong: { location: { provinceCode: '81' }, name: '香港', listed: '1941 06-15 to 09-30; 1942-1945 01-01 to 12-31; ' +
    '1946 04-20 to 12-01; 1947 04-13 to 11-30; 1948 05-02 to 10-31; 1949 04-03 to 10-30; 1950 04-02 to 10-29; ' +
    '1951 04-01 to 10-28; 1952 04-06 to 11-02; 1953 04-05 to 11-01; 1954 03-21 to 10-31; 1955 03-20 to 11-06; ' +
    '1956 03-18 to 11-04; 1957 03-24 to 11-03; 1958 03-23 to 11-02; 1959 03-22 to 11-01; 1960 03-20 to 11-06; ' +
    '1961 03-19 to 11-05; 1962 03-18 to 11-04; 1963 03-24 to 11-03; 1964 03-22 to 11-01; 1965 04-18 to 10-17; ' +
    '1966 04-17 to 10-16; 1967 04-16 to 10-22; 1968 04-21 to 10-20; 1969 04-20 to 10-19; 1970 04-19 to 10-18; ' +
    '1971 04-18 to 10-17; 1972 04-16 to 10-22; 1973 04-22 to 10-21; 1973 12-30 to 12-31; 1974 01-01 to 10-20; ' +
    '1975 04-20 to 10-19; 1976 04-18 to 10-17; 1979 05-13 to 10-21' },
};

// Each listed period with every day it covers and its last day in each of its years.
function periodDays(listed) {
  return listed.split('; ').map((text) => {
    const [, firstYear, lastYear = firstYear, from, to] = /^(\d{4})(?:-(\d{4}))? (\d\d-\d\d) to (\d\d-\d\d)$/.exec(text);
    const days = [];
    const lastDays = [];
    for (let year = Number(firstYear); year <= Number(lastYear); year += 1) {
      const last = Date.parse(`${year}-${to}T00:00Z`) / 86400000;
      for (let day = Date.parse(`${year}-${from}T00:00Z`) / 86400000; day <= last; day += 1) days.push(dateTextOfDay(day));
      lastDays.push(dateTextOfDay(last));
    }
    return { days, lastDays };
  });
}

test('daylight saving', async (t) => {
  const mainland = { provinceCode: '11', code: '110101', province: '北京市' };
  const cases = [
    { name: 'Hong Kong on the first day of the 1973 winter period, before the hour of change',
      input: { date: '1973-12-30', time: '00:30', location: { province: '香港特别行政区' } },
      region: '香港', applied: true, standard: ['1973-12-29', '23:30'] },
    { name: 'mainland on the first day of 1986, before the changeover hour',
      input: { date: '1986-05-04', time: '00:10', location: mainland },
      region: '中国大陆', applied: true, standard: ['1986-05-03', '23:10'] },
    { name: 'mainland on the last day of 1986, late in the evening',
      input: { date: '1986-09-14', time: '23:59:30', location: mainland },
      region: '中国大陆', applied: true, standard: ['1986-09-14', '22:59'] },
    { name: 'mainland the day after the 1986 period',
      input: { date: '1986-09-15', time: '00:30', location: mainland },
      region: '中国大陆', applied: false, standard: ['1986-09-15', '00:30'] },
    { name: 'mainland in 1992, after daylight saving ended',
      input: { date: '1992-07-01', time: '10:00', location: mainland },
      region: '中国大陆', applied: false, standard: ['1992-07-01', '10:00'] },
    { name: 'a code-only location under 81 is Hong Kong',
      input: { date: '1942-03-01', time: '10:00', location: { code: '810000' } },
      region: '香港', applied: true, standard: ['1942-03-01', '09:00'] },
    { name: 'Taiwan by its traditional name',
      input: { date: '1979-07-01', time: '10:00', location: { province: '臺灣省' } },
      region: '台湾', applied: true, standard: ['1979-07-01', '09:00'] },
    { name: 'Macau by code, outside its 1979 period',
      input: { date: '1979-10-22', time: '10:00', location: { provinceCode: '82', province: '' } },
      region: '澳门', applied: false, standard: ['1979-10-22', '10:00'] },
    { name: 'a province name without codes is mainland',
      input: { date: '1988-07-01', time: '10:30', location: { province: '上海市' } },
      region: '中国大陆', applied: true, standard: ['1988-07-01', '09:30'] },
  ];
  for (const { name, input, region, applied, standard } of cases) {
    await t.test(name, () => {
      const result = ChartCalendar.resolveDaylightSaving({ ...input, daylightSaving: true });
      assert.equal(result.region, region);
      assert.equal(result.applied, applied);
      assert.equal(result.requested, true);
      assert.equal(result.minutes, applied ? 60 : 0);
      assert.deepEqual([result.standard.date, result.standard.time], standard);
      assert.equal(result.description, region + (applied ? '该日期适用夏令时，已减去 1 小时。' : '该日期不在参考夏令时区间，时间保持不变。'));
      assert.equal(result.source, ChartCalendar.referenceUrl);
      assert.equal(result.boundaryRule, 'inclusive-calendar-date');
    });
  }
  await t.test('entered clock details keep the clock as typed', () => {
    const result = ChartCalendar.resolveDaylightSaving({ date: '1986-05-04', time: '00:10:59', location: mainland, daylightSaving: true });
    assert.deepEqual(plain(result.entered), { date: '1986-05-04', time: '00:10', timeWithSeconds: '00:10:59', quickDigits: '198605040010' });
    assert.equal(result.standard.timeWithSeconds, '23:10:59');
  });
  await t.test('an unknown province is no region: refused when requested, empty otherwise', () => {
    const location = { province: '未知', provinceCode: '', code: '' };
    assert.throws(() => ChartCalendar.resolveDaylightSaving({ date: '1988-07-01', time: '10:30', location, daylightSaving: true }),
      failsWith('计算夏令时前，请选择出生省、市、区县。', 'range'));
    assert.throws(() => ChartCalendar.resolveDaylightSaving({ date: '1988-07-01', time: '10:30', daylightSaving: true }),
      failsWith('计算夏令时前，请选择出生省、市、区县。', 'range'));
    const result = ChartCalendar.resolveDaylightSaving({ date: '1988-07-01', time: '10:30', location });
    assert.equal(result.region, '');
    assert.equal(result.applied, false);
    assert.equal(result.description, '未启用夏令时校正。');
    assert.equal(result.standard.time, '10:30');
  });
  await t.test('region detection', () => {
    const cases = [
      [null, ''], [{}, ''], [{ code: 'x1' }, ''], [{ code: '440300' }, 'mainland'], [{ provinceCode: '71', code: '810000' }, 'taiwan'],
      [{ province: '台湾省' }, 'taiwan'], [{ province: '澳門' }, 'macau'], [{ province: '未知', code: '110101' }, ''],
      [{ province: '未知', code: '820000' }, 'macau'], [{ province: '澳门特别行政区' }, 'macau'],
      [{ province: '香港', code: '440300' }, 'hongkong'], [{ provinceCode: '44', province: '广东省' }, 'mainland'],
    ];
    for (const [location, region] of cases) {
      assert.equal(ChartCalendar.daylightSavingRegion(location), region, JSON.stringify(location));
    }
  });
  await t.test('every day 1940-1992 of each region is applied exactly inside its listed periods, both end days whole', () => {
    const mismatches = [];
    for (const [key, { location, name, listed }] of Object.entries(PUBLISHED_PERIODS)) {
      const periods = periodDays(listed);
      assert.equal(periods.length, { mainland: 6, taiwan: 7, macau: 30, hongkong: 35 }[key], key);
      const inside = new Set(periods.flatMap((period) => period.days));
      const probe = (date, time) => {
        const result = ChartCalendar.resolveDaylightSaving({ date, time, location, daylightSaving: true });
        if (result.region !== name || result.applied !== inside.has(date)) mismatches.push(`${key} ${date} ${time}`);
      };
      for (let day = Date.UTC(1940, 0, 1) / 86400000; day <= Date.UTC(1992, 11, 31) / 86400000; day += 1) {
        probe(dateTextOfDay(day), '00:00');
      }
      for (const period of periods) {
        for (const date of period.lastDays) probe(date, '23:59');
      }
    }
    assert.deepEqual(mismatches, []);
  });
  await t.test('the table holds 78 periods in the four regions', () => {
    const counts = Object.fromEntries(Object.entries(ChartCalendar.DAYLIGHT_SAVING_PERIODS).map(([key, list]) => [key, list.length]));
    assert.deepEqual(counts, { mainland: 6, taiwan: 7, macau: 30, hongkong: 35 });
    assert.throws(() => { ChartCalendar.DAYLIGHT_SAVING_PERIODS.mainland.push([1992, 1992, 101, 1231]); }, { name: 'TypeError' });
  });
  await t.test('every result cites the reference address, a constant of the frozen service', () => {
    assert.match(ChartCalendar.referenceUrl, /^https:\/\/\S+$/);
    assert.ok(Object.isFrozen(ChartCalendar));
    assert.throws(() => { ChartCalendar.referenceUrl = ''; }, { name: 'TypeError' });
  });
});

test('convertDate', () => {
  assert.equal(ChartCalendar.convertDate({ calendar: 'lunar', year: 2020, month: 4, day: 1, isLeap: true }), '2020-05-23');
  assert.equal(ChartCalendar.convertDate({ date: '2020-05-23' }), '2020-05-23');
  assert.throws(() => ChartCalendar.convertDate({ date: '2020-5-23' }),
    failsWith('出生日期或时间无效，请检查输入。', 'range'));
  assert.throws(() => ChartCalendar.convertDate(null), failsWith('出生日期或时间无效，请检查输入。', 'range'));
});
