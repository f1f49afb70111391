'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-solar-time.js',
  'teaching-chart-regions.js', 'teaching-chart-time-editor.js']);
const { ChartBirthTimeEditor: editor } = g;

// Records made inside the script context have its prototypes; compare plain copies.
const plain = (value) => JSON.parse(JSON.stringify(value));
const DONGCHENG = { code: '110101', provinceCode: '11', cityCode: '1101', province: '北京市', city: '北京市',
  district: '东城区', longitude: 116.416334 };
const firstTaiwanDistrict = (() => {
  const taiwan = g.ChartRegionData.provinces.find((province) => province.code === '71');
  const city = taiwan.cities[0];
  return { code: city.districts[0].code, province: taiwan.name, city: city.name, district: city.districts[0].name };
})();
const base = { date: '1990-07-01', time: '12:00', gender: '男', calendar: 'solar' };

test('normalizeInput re-reads the place from the region table and fixes basis and window', async (t) => {
  const cases = [
    { name: 'stored names that differ from the table get the table names back',
      input: { ...base, timeBasis: 'solar', location: { code: '110101', province: '旧名', city: '旧名', district: '旧名', longitude: 1 } },
      location: DONGCHENG, timeBasis: 'solar' },
    { name: 'a district code gone from the table loads as no location',
      input: { ...base, location: { code: '999999', province: '北京市', district: '东城区', longitude: 116.4 } },
      location: null, timeBasis: 'standard' },
    { name: 'a usable override replaces the table longitude and stays marked',
      input: { ...base, timeBasis: 'solar', location: { code: '110101', longitude: '116.5', longitudeOverride: true } },
      location: { ...DONGCHENG, longitude: 116.5, longitudeOverride: true }, timeBasis: 'solar' },
    { name: 'an override flag that is not exactly true is ignored',
      input: { ...base, location: { code: '110101', longitude: 80, longitudeOverride: 'yes' } },
      location: DONGCHENG, timeBasis: 'standard' },
    { name: 'any basis other than solar counts as standard',
      input: { ...base, timeBasis: 'local' }, location: null, timeBasis: 'standard' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const result = editor.normalizeInput({ ...c.input, boundaryMinutes: 45 });
      assert.deepEqual(plain(result.location), c.location);
      assert.equal(result.timeBasis, c.timeBasis);
      assert.equal(result.boundaryMinutes, 10);
      assert.equal(result.date, '1990-07-01');
    });
  }
});

test('normalizeInput refuses a birth that cannot be charted as asked', async (t) => {
  const cases = [
    { name: 'solar basis with a vanished district', message: '请完整选择出生省、市、区县。',
      input: { ...base, timeBasis: 'solar', location: { code: '999999' } } },
    { name: 'daylight saving without a place', message: '请完整选择出生省、市、区县。',
      input: { ...base, daylightSaving: true, location: null } },
    { name: 'solar basis in a Taiwan district without coordinates', message: '此地区缺少坐标，请在“校准经度”中输入出生地经度。',
      input: { ...base, timeBasis: 'solar', location: { code: firstTaiwanDistrict.code } } },
    ...[null, '', true, 72.9, 136.1, 'east'].map((longitude) => ({
      name: `a stored override of ${JSON.stringify(longitude)}`, message: '出生地经度无效，请在出生资料中重新校准。',
      input: { ...base, location: { code: '110101', longitude, longitudeOverride: true } } })),
    { name: 'a lunar date that does not exist passes the calendar message through',
      message: '该农历日期不存在，请检查大小月与闰月。',
      input: { ...base, calendar: 'lunar', lunarBirth: { year: 2024, month: 4, day: 1, isLeap: true } } },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.throws(() => editor.normalizeInput(c.input), { message: c.message }));
  }
});

test('placeName lists distinct non-empty names, province first', () => {
  const cases = [
    [DONGCHENG, '北京市 · 东城区'],
    [{ province: '香港特别行政区', city: '香港特别行政区', district: '香港特别行政区' }, '香港特别行政区'],
    [{ province: '新疆维吾尔自治区', city: '乌鲁木齐市', district: '天山区' }, '新疆维吾尔自治区 · 乌鲁木齐市 · 天山区'],
    [{ province: '', city: '五指山市', district: '五指山市' }, '五指山市'],
    [null, ''],
  ];
  for (const [location, expected] of cases) assert.equal(editor.placeName(location), expected);
});

test('lunar day names run 初一 … 初十, 十一 … 二十, 廿一 … 三十', () => {
  const names = Array.from({ length: 30 }, (_, index) => editor.lunarDayName(index + 1));
  assert.deepEqual([names[0], names[9], names[10], names[18], names[19], names[20], names[28], names[29]],
    ['初一', '初十', '十一', '十九', '二十', '廿一', '廿九', '三十']);
  assert.equal(new Set(names).size, 30);
});

test('a lunar day outside 1–30 has no name', () => {
  for (const day of [31, 0, -1, 1.5, true, '5', NaN, undefined]) {
    assert.throws(() => editor.lunarDayName(day), { message: '农历日期无效，请检查年份、月份、日期与闰月。' }, String(day));
  }
});

test('a usable longitude is a number or the decimal text a user types, within 73–136', () => {
  const cases = [[116.4, true], ['116.4', true], [' 120 ', true], ['73', true], [136, true], ['136.0001', false],
    ['0x78', false], ['0b1110100', false], ['1.2e2', false], ['120°', false], [[120], false], [true, false],
    ['', false], ['  ', false], [null, false], [undefined, false]];
  for (const [value, usable] of cases) assert.equal(editor.isUsableLongitude(value), usable, JSON.stringify(value));
});

test('a stored override in a form Number() would read is refused, not charted', () => {
  for (const longitude of ['0x78', '0b1110100', [116.5]]) {
    assert.throws(() => editor.normalizeInput({ ...base, timeBasis: 'solar',
      location: { code: '110101', longitude, longitudeOverride: true } }), { message: '出生地经度无效，请在出生资料中重新校准。' },
    JSON.stringify(longitude));
  }
});
