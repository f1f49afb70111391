'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartSolarTime } = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-solar-time.js']);
const plain = (value) => JSON.parse(JSON.stringify(value));

const failsWith = (message, kind) => (error) => error.message === message && error.kind === kind;

const TIANSHAN = { code: '650102', provinceCode: '65', province: '新疆维吾尔自治区', longitude: 87.631986 };
const XUHUI = { code: '310104', provinceCode: '31', province: '上海市', longitude: 121.436307 };
const resolve = (fields) => ChartSolarTime.resolveBirth({ gender: '男', ...fields });

test('standard basis: the double hour and the boundary warning', async (t) => {
  const cases = [
    { time: '13:05', window: undefined, hour: '未时',
      warning: { boundaryDate: '2000-01-01', boundaryTime: '13:00', previousHourName: '午时', nextHourName: '未时', distanceMinutes: 5 } },
    { time: '23:05', window: undefined, hour: '子时',
      warning: { boundaryDate: '2000-01-01', boundaryTime: '23:00', previousHourName: '亥时', nextHourName: '子时', distanceMinutes: 5 } },
    { time: '00:55', window: undefined, hour: '子时',
      warning: { boundaryDate: '2000-01-01', boundaryTime: '01:00', previousHourName: '子时', nextHourName: '丑时', distanceMinutes: 5 } },
    { time: '00:10', window: undefined, hour: '子时', warning: null },
    { time: '00:10', window: 50, hour: '子时',
      warning: { boundaryDate: '2000-01-01', boundaryTime: '01:00', previousHourName: '子时', nextHourName: '丑时', distanceMinutes: 50 } },
    { time: '23:50', window: 50, hour: '子时',
      warning: { boundaryDate: '2000-01-01', boundaryTime: '23:00', previousHourName: '亥时', nextHourName: '子时', distanceMinutes: 50 } },
    { time: '23:50', window: undefined, hour: '子时', warning: null },
    { time: '02:00', window: 60, hour: '丑时',
      warning: { boundaryDate: '2000-01-01', boundaryTime: '01:00', previousHourName: '子时', nextHourName: '丑时', distanceMinutes: 60 } },
    { time: '02:59:59', window: 0, hour: '丑时', warning: null },
    { time: '03:00', window: 0, hour: '寅时',
      warning: { boundaryDate: '2000-01-01', boundaryTime: '03:00', previousHourName: '丑时', nextHourName: '寅时', distanceMinutes: 0 } },
  ];
  for (const { time, window, hour, warning } of cases) {
    await t.test(`2000-01-01 ${time}, window ${window}`, () => {
      const info = resolve({ date: '2000-01-01', time, boundaryMinutes: window });
      assert.equal(info.hourName, hour);
      assert.equal(info.effective.timeWithSeconds, info.entered.timeWithSeconds);
      assert.equal(info.meta.boundaryMinutes, window === undefined ? 10 : window);
      if (!warning) {
        assert.equal(info.warning, null);
        return;
      }
      const { boundaryDate, boundaryTime, previousHourName, nextHourName, distanceMinutes } = info.warning;
      assert.deepEqual({ boundaryDate, boundaryTime, previousHourName, nextHourName, distanceMinutes }, warning);
      assert.equal(info.warning.reason, 'near-boundary');
      assert.equal(info.warning.changedHour, false);
      assert.equal(info.warning.message, `此盘出生时间在时辰边界，请区分到底是${previousHourName}还是${nextHourName}。`);
    });
  }
  await t.test('a near boundary across midnight names the day of the boundary', () => {
    const info = resolve({ date: '2000-01-01', time: '23:55:30', boundaryMinutes: 60 });
    assert.equal(info.warning.boundaryDate, '2000-01-01');
    assert.equal(info.warning.boundaryTime, '23:00');
    assert.equal(info.warning.distanceMinutes, 55.5);
  });
  await t.test('the standard basis carries no correction', () => {
    const info = resolve({ date: '2000-01-01', time: '13:05', location: TIANSHAN });
    assert.deepEqual([info.basis, info.longitude, info.correctionMinutes, info.longitudeMinutes, info.equationMinutes],
      ['standard', null, 0, 0, 0]);
    assert.equal(info.effective.quickDigits, '200001011305');
  });
});

test('solar basis', async (t) => {
  await t.test('天山区 at noon on 1990-07-01 is 09:46:49.7, 巳时, changed from 午时', () => {
    const info = resolve({ date: '1990-07-01', time: '12:00', timeBasis: 'solar', location: TIANSHAN });
    assert.equal(info.longitude, 87.631986);
    assert.ok(Math.abs(info.longitudeMinutes - -129.472056) < 1e-9, String(info.longitudeMinutes));
    assert.ok(Math.abs(info.equationMinutes - -3.70) < 0.005, String(info.equationMinutes));
    assert.deepEqual(plain(info.effective), { date: '1990-07-01', time: '09:46', timeWithSeconds: '09:46:49',
      quickDigits: '199007010946', seconds: 49.7 });
    assert.equal(info.hourName, '巳时');
    assert.equal(info.standardHourIndex, 6);
    assert.equal(info.enteredHourIndex, 6);
    assert.equal(info.warning.reason, 'changed-hour');
    assert.equal(info.warning.boundaryTime, '09:00');
    assert.ok(Math.abs(info.warning.distanceMinutes - 46.83) < 0.01, String(info.warning.distanceMinutes));
    assert.equal(info.warning.message, '真太阳时计算后的时辰由午时变为巳时，请核对出生时间。');
  });
  await t.test('徐汇区 at 12:58 on 1990-11-03 is 13:20:12, 未时, changed from 午时', () => {
    const info = resolve({ date: '1990-11-03', time: '12:58', timeBasis: 'solar', location: XUHUI });
    assert.ok(Math.abs(info.correctionMinutes - 22.21) < 0.005, String(info.correctionMinutes));
    assert.equal(info.effective.timeWithSeconds, '13:20:12');
    assert.equal(info.hourName, '未时');
    assert.equal(info.warning.reason, 'changed-hour');
    assert.equal(info.warning.standardHourName, '午时');
    assert.equal(info.warning.effectiveHourName, '未时');
  });
  await t.test('seconds carry the milliseconds as written, with no binary rounding residue', () => {
    const inexact = [];
    for (let step = 0; step < 1000; step += 1) {
      const longitude = 100 + step * 0.0003;
      const { effective } = resolve({ date: '1990-07-01', time: '12:00', timeBasis: 'solar', location: { longitude } });
      const wholeSecondsMatch = Math.floor(effective.seconds) === Number(effective.timeWithSeconds.slice(6));
      if (!wholeSecondsMatch || !/^\d{1,2}(\.\d{1,3})?$/.test(String(effective.seconds))) {
        inexact.push(`${longitude}: ${effective.seconds}`);
      }
    }
    assert.deepEqual(inexact, []);
  });
  await t.test('near a boundary wins over a changed hour', () => {
    const info = resolve({ date: '1990-11-03', time: '12:38', timeBasis: 'solar', location: XUHUI });
    assert.equal(info.effective.time, '13:00');
    assert.equal(info.warning.reason, 'near-boundary');
    assert.equal(info.warning.changedHour, true);
    assert.equal(info.warning.nearBoundary, true);
  });
  await t.test('the equation of time follows the year\'s known shape', () => {
    const cases = [['2024-02-11', -14.2], ['2024-05-14', 3.7], ['2024-07-26', -6.5], ['2024-11-03', 16.4]];
    for (const [date, minutes] of cases) {
      assert.ok(Math.abs(ChartSolarTime.equationOfTime(date) - minutes) < 0.1, `${date}: ${ChartSolarTime.equationOfTime(date)}`);
    }
    assert.ok(Math.abs(ChartSolarTime.equationOfTime('1990-07-01', '12:00') - ChartSolarTime.equationOfTime('1990-07-01')) < 1e-12);
    assert.ok(ChartSolarTime.equationOfTime('1990-07-01', '00:00') > ChartSolarTime.equationOfTime('1990-07-01', '23:59'));
    assert.throws(() => ChartSolarTime.equationOfTime('1899-12-31'),
      failsWith('出生时间须在 1900—2100 年之间。', 'range'));
  });
  await t.test('daylight saving and the solar correction add up in the total', () => {
    const standard = resolve({ date: '1988-07-01', time: '10:30', daylightSaving: true, location: XUHUI });
    assert.equal(standard.standard.time, '09:30');
    assert.equal(standard.totalCorrectionMinutes, -60);
    assert.equal(standard.meta.historicalDaylightSavingApplied, true);
    const solar = resolve({ date: '1988-07-01', time: '10:30', daylightSaving: true, timeBasis: 'solar', location: XUHUI });
    assert.ok(Math.abs(solar.totalCorrectionMinutes - (solar.correctionMinutes - 60)) < 1e-12);
    assert.equal(solar.equationMinutes, ChartSolarTime.equationOfTime('1988-07-01', '09:30'));
  });
  await t.test('both ends of the range: inside passes, pushed outside fails with the effective-range message', () => {
    const west = { code: '653131', longitude: 75.229889 };
    const east = { code: '230883', longitude: 134.30786 };
    assert.throws(() => resolve({ date: '1900-01-01', time: '00:30', timeBasis: 'solar', location: west }),
      failsWith('真太阳时已超出 1900—2100 年的排盘范围，请调整出生时间。', 'range'));
    assert.throws(() => resolve({ date: '2100-12-31', time: '23:50', timeBasis: 'solar', location: east }),
      failsWith('真太阳时已超出 1900—2100 年的排盘范围，请调整出生时间。', 'range'));
    assert.equal(resolve({ date: '1900-01-01', time: '04:00', timeBasis: 'solar', location: west }).effective.date, '1900-01-01');
    assert.equal(resolve({ date: '2100-12-31', time: '23:50', location: east }).effective.date, '2100-12-31');
  });
});

test('refused inputs', async (t) => {
  const base = { date: '2000-01-01', time: '12:00' };
  const cases = [
    { name: 'no record', input: null, kind: 'type', message: '请输入出生日期与时间。' },
    { name: 'an impossible date', input: { ...base, date: '2023-02-29' },
      kind: 'range', message: '出生日期或时间无效，请检查输入。' },
    { name: 'a year before 1900', input: { ...base, date: '1899-12-31' },
      kind: 'range', message: '出生时间须在 1900—2100 年之间。' },
    { name: 'another basis', input: { ...base, timeBasis: 'local' }, kind: 'range', message: '请选择标准时间或真太阳时。' },
    { name: 'a window above 60', input: { ...base, boundaryMinutes: 61 },
      kind: 'range', message: '时辰边界提醒范围须在 0—60 分钟之间。' },
    { name: 'a negative window', input: { ...base, boundaryMinutes: -1 },
      kind: 'range', message: '时辰边界提醒范围须在 0—60 分钟之间。' },
    { name: 'a window that is no number', input: { ...base, boundaryMinutes: 'ten' },
      kind: 'range', message: '时辰边界提醒范围须在 0—60 分钟之间。' },
    { name: 'solar without a location', input: { ...base, timeBasis: 'solar' },
      kind: 'range', message: '请先选择出生省、市、区县，获取出生地经度。' },
    { name: 'a Taiwan district without a longitude', input: { ...base, timeBasis: 'solar',
      location: { code: '710101', provinceCode: '71', province: '台湾省', longitude: null } },
      kind: 'range', message: '请先选择出生省、市、区县，获取出生地经度。' },
    { name: 'an empty longitude text', input: { ...base, timeBasis: 'solar', location: { longitude: '' } },
      kind: 'range', message: '请先选择出生省、市、区县，获取出生地经度。' },
    { name: 'a boolean longitude', input: { ...base, timeBasis: 'solar', location: { longitude: true } },
      kind: 'range', message: '请先选择出生省、市、区县，获取出生地经度。' },
    { name: 'longitude 72.9', input: { ...base, timeBasis: 'solar', location: { longitude: 72.9 } },
      kind: 'range', message: '出生地经度无效，请重新选择省、市、区县。' },
    { name: 'longitude 136.1', input: { ...base, timeBasis: 'solar', location: { longitude: 136.1 } },
      kind: 'range', message: '出生地经度无效，请重新选择省、市、区县。' },
    { name: 'a longitude text that is no number', input: { ...base, timeBasis: 'solar', location: { longitude: '东经' } },
      kind: 'range', message: '出生地经度无效，请重新选择省、市、区县。' },
    // Number() would read these as a one-minute window and as 120° and 116° east.
    ...[true, '1e1', '0x0a', [10], ''].map((boundaryMinutes) => ({ name: `a window of ${JSON.stringify(boundaryMinutes)}`,
      input: { ...base, boundaryMinutes }, kind: 'range', message: '时辰边界提醒范围须在 0—60 分钟之间。' })),
    ...['0x78', '0b1110100', '1.2e2', [120], ' '].map((longitude) => ({ name: `a longitude of ${JSON.stringify(longitude)}`,
      input: { ...base, timeBasis: 'solar', location: { longitude } },
      kind: 'range', message: '出生地经度无效，请重新选择省、市、区县。' })),
  ];
  for (const { name, input, message, kind } of cases) {
    await t.test(name, () => {
      assert.throws(() => ChartSolarTime.resolveBirth(input), failsWith(message, kind));
    });
  }
  await t.test('the window ends and a longitude text are accepted', () => {
    assert.equal(resolve({ ...base, boundaryMinutes: 0 }).meta.boundaryMinutes, 0);
    assert.equal(resolve({ ...base, boundaryMinutes: 60 }).meta.boundaryMinutes, 60);
    assert.equal(resolve({ ...base, boundaryMinutes: null }).meta.boundaryMinutes, 10);
    assert.equal(resolve({ ...base, timeBasis: 'solar', location: { longitude: '73' } }).longitude, 73);
    assert.equal(resolve({ ...base, timeBasis: 'solar', location: { longitude: ' 121.5 ' } }).longitude, 121.5);
    assert.equal(resolve({ ...base, boundaryMinutes: '30' }).meta.boundaryMinutes, 30);
    assert.equal(resolve({ ...base, timeBasis: 'solar', location: { longitude: 136 } }).longitude, 136);
  });
  await t.test('without the calendar service', () => {
    const bare = loadScripts(['chart-analysis-core.js', 'teaching-chart-solar-time.js'], { libraries: false });
    assert.throws(() => bare.ChartSolarTime.resolveBirth(base),
      failsWith('无法加载出生日期校正，请刷新页面后重试。', 'load'));
  });
});

test('the info record', () => {
  const input = { date: '1986-05-04', time: '00:10:30', calendar: 'solar', daylightSaving: true, location: XUHUI };
  const info = ChartSolarTime.resolveBirth(input);
  assert.deepEqual(plain(info.entered), { date: '1986-05-04', time: '00:10', timeWithSeconds: '00:10:30', quickDigits: '198605040010', seconds: 30 });
  assert.deepEqual(plain(info.standard), { date: '1986-05-03', time: '23:10', timeWithSeconds: '23:10:30', quickDigits: '198605032310', seconds: 30 });
  assert.deepEqual([info.enteredHourIndex, info.standardHourIndex, info.hourIndex], [0, 0, 0]);
  assert.deepEqual([info.calendar, info.lunarBirth, info.daylightSaving, info.dst.applied], ['solar', null, true, true]);
  assert.deepEqual(plain(info.meta), {
    version: 1, timezone: 'UTC+08:00', utcOffsetHours: 8, standardMeridian: 120, boundaryMinutes: 10,
    equationModel: 'NOAA / Meeus Julian-century', historicalDaylightSavingApplied: true,
    daylightSavingSource: info.dst.source, daylightSavingBoundaryRule: 'inclusive-calendar-date',
    sources: plain(ChartSolarTime.sources),
  });
  assert.deepEqual(Object.keys(ChartSolarTime.sources), ['equationOfTime', 'method', 'solarTime']);
  assert.ok(Object.values(ChartSolarTime.sources).every((address) => /^https:\/\/\S+$/.test(address)));
  assert.match(info.dst.source, /^https:\/\/\S+$/);
  assert.ok(Object.isFrozen(ChartSolarTime) && Object.isFrozen(ChartSolarTime.sources));
  info.meta.sources.method = '';
  assert.notEqual(ChartSolarTime.sources.method, '');
  assert.equal(input.time, '00:10:30');
});

test('shiftStandardBirth', async (t) => {
  const cases = [
    { name: 'two hours on from 23:30 is the next day', input: { date: '2000-01-31', time: '23:30' }, hours: 2,
      expected: { date: '2000-02-01', time: '01:30' } },
    { name: 'two hours back keeps seconds', input: { date: '2000-03-01', time: '00:59:59' }, hours: -2,
      expected: { date: '2000-02-29', time: '22:59:59' } },
    { name: 'half an hour', input: { date: '2000-03-01', time: '12:00' }, hours: 0.5,
      expected: { date: '2000-03-01', time: '12:30' } },
    { name: 'the entered clock moves, not the daylight-saving one', input: { date: '1986-05-04', time: '00:10', daylightSaving: true,
      location: XUHUI }, hours: 2, expected: { date: '1986-05-04', time: '02:10' } },
  ];
  for (const { name, input, hours, expected } of cases) {
    await t.test(name, () => {
      const shifted = ChartSolarTime.shiftStandardBirth({ ...input, name: '甲' }, hours);
      assert.deepEqual(plain(shifted), { ...input, name: '甲', ...expected });
    });
  }
  await t.test('a lunar birth gets the lunar date of the shifted day', () => {
    const input = { calendar: 'lunar', date: '', time: '23:30', lunarBirth: { year: 2020, month: 4, day: 29, isLeap: true } };
    const shifted = ChartSolarTime.shiftStandardBirth(input, 2);
    assert.equal(shifted.date, '2020-06-21');
    assert.deepEqual(plain(shifted.lunarBirth), { year: 2020, month: 5, day: 1, isLeap: false });
    assert.equal(input.lunarBirth.day, 29);
  });
  await t.test('refusals', () => {
    assert.throws(() => ChartSolarTime.shiftStandardBirth({ date: '2100-12-31', time: '23:00' }, 2),
      failsWith('出生时间须在 1900—2100 年之间。', 'range'));
    assert.throws(() => ChartSolarTime.shiftStandardBirth({ date: '1900-01-01', time: '01:00' }, -2),
      failsWith('出生时间须在 1900—2100 年之间。', 'range'));
    for (const hours of [NaN, Infinity, '2', undefined]) {
      assert.throws(() => ChartSolarTime.shiftStandardBirth({ date: '2000-01-01', time: '12:00' }, hours),
        failsWith('时辰调整小时数无效。', 'type'));
    }
    assert.throws(() => ChartSolarTime.shiftStandardBirth({ calendar: 'lunar', time: '12:00',
      lunarBirth: { year: 2021, month: 4, day: 1, isLeap: true } }, 2),
    failsWith('该农历日期不存在，请检查大小月与闰月。', 'range'));
  });
});
