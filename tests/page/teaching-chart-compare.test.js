'use strict';
// The screenshot compare's pure rules with the real engine and calendar: double hours and their
// list, quick digits, hour steps across midnight, zoom bounds, lunar days and the stage fitting.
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
