'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartRegionData: table } = loadScripts(['teaching-chart-regions.js'], { libraries: false });

const allCities = table.provinces.flatMap((province) => province.cities.map((city) => ({ province, city })));
const allDistricts = allCities.flatMap(({ province, city }) => city.districts.map((district) => ({ province, city, district })));
const findPath = (code) => allDistricts.find(({ district }) => district.code === code);
const plain = (value) => JSON.parse(JSON.stringify(value));
const isAscending = (codes) => codes.every((code, index) => index === 0 || codes[index - 1] < code);

test('provenance record', () => {
  assert.equal(table.v, 1);
  const { source } = table;
  assert.equal(source.name, 'AreaCity-JsSpider-StatsGov');
  assert.equal(source.license, 'MIT');
  assert.equal(source.coordinateSystem, 'GCJ-02');
  assert.equal(source.coordinateMeaning, '高德行政区域中心点；不代表具体出生地点');
  assert.match(source.sha256['ok_data_level3.csv'], /^[0-9a-f]{64}$/);
  assert.match(source.sha256['district-centers.csv'], /^[0-9a-f]{64}$/);
  const withPoint = allDistricts.filter(({ district }) => district.longitude !== null).length;
  assert.deepEqual({ ...source.counts }, {
    provinces: table.provinces.length, cities: allCities.length, districts: allDistricts.length,
    districtsWithCoordinates: withPoint, districtsWithoutCoordinates: allDistricts.length - withPoint,
  });
  assert.deepEqual({ ...source.counts }, { provinces: 34, cities: 392, districts: 3210,
    districtsWithCoordinates: 2850, districtsWithoutCoordinates: 360 });
  for (const missing of ['台湾区县坐标缺失', '新星市、白杨市坐标缺失', '和康县、和安县']) {
    assert.ok(source.notice.includes(missing), missing);
  }
});

test('telling rows', () => {
  const rows = [
    ['110101', ['11', '北京市'], ['1101', '北京市'], '东城区', 116.416334, 39.928359],
    ['469001000', ['46', '海南省'], ['469001', '五指山市'], '五指山市', 109.516784, 18.774827],
    ['810000', ['81', '香港特别行政区'], ['8100', '香港特别行政区'], '香港特别行政区', 114.170714, 22.278354],
    ['820000', ['82', '澳门特别行政区'], ['8200', '澳门特别行政区'], '澳门特别行政区', 113.543076, 22.186927],
    ['650102', ['65', '新疆维吾尔自治区'], ['6501', '乌鲁木齐市'], '天山区', 87.631986, 43.794312],
    ['310104', ['31', '上海市'], ['3101', '上海市'], '徐汇区', 121.436307, 31.188334],
    ['441900', ['44', '广东省'], ['4419', '东莞市'], '东莞市', 113.751884, 23.021016],
    ['710101', ['71', '台湾省'], ['7101', '台北市'], '中正区', null, null],
    ['659011000', ['65', '新疆维吾尔自治区'], ['659011', '新星市'], '新星市', null, null],
  ];
  for (const [code, province, city, name, longitude, latitude] of rows) {
    const path = findPath(code);
    assert.ok(path, code);
    assert.deepEqual([path.province.code, path.province.name], province, code);
    assert.deepEqual([path.city.code, path.city.name], city, code);
    assert.deepEqual([path.district.name, path.district.longitude, path.district.latitude], [name, longitude, latitude], code);
  }
  const chongqing = table.provinces.find((province) => province.code === '50');
  assert.deepEqual(plain(chongqing.cities.map((city) => [city.code, city.name, city.districts.length])),
    [['5001', '重庆城区', 26], ['5002', '重庆郊县', 12]]);
  for (const code of ['81', '82']) {
    const province = table.provinces.find((entry) => entry.code === code);
    assert.equal(province.cities.length, 1);
    assert.equal(province.cities[0].districts.length, 1);
  }
});

test('coordinates', () => {
  const taiwan = allDistricts.filter(({ province }) => province.code === '71');
  assert.equal(taiwan.length, 358);
  assert.equal(table.provinces.find((province) => province.code === '71').cities.length, 20);
  assert.ok(taiwan.every(({ district }) => district.longitude === null && district.latitude === null));
  const elsewhereWithout = allDistricts.filter(({ province, district }) => province.code !== '71' && district.longitude === null);
  assert.deepEqual(plain(elsewhereWithout.map(({ district }) => district.code)), ['659011000', '659012000']);
  for (const { district } of allDistricts) {
    if (district.longitude === null) {
      assert.equal(district.latitude, null, district.code);
      continue;
    }
    assert.ok(district.longitude >= 73 && district.longitude <= 136, `${district.code} ${district.longitude}`);
    assert.ok(district.latitude >= 3 && district.latitude <= 54, `${district.code} ${district.latitude}`);
    assert.ok(Math.abs(district.longitude * 1e6 - Math.round(district.longitude * 1e6)) < 1e-6, district.code);
  }
});

test('codes: unique, nested and in code order', () => {
  const codes = [...table.provinces.map((p) => p.code), ...allCities.map(({ city }) => city.code),
    ...allDistricts.map(({ district }) => district.code)];
  assert.equal(new Set(codes).size, codes.length);
  assert.ok(isAscending(table.provinces.map((province) => province.code)));
  assert.ok(table.provinces.every((province) => /^\d{2}$/.test(province.code) && isAscending(province.cities.map((city) => city.code))));
  let provinceDirect = 0;
  for (const { province, city } of allCities) {
    assert.ok(/^(\d{4}|\d{6})$/.test(city.code) && city.code.startsWith(province.code), city.code);
    assert.ok(isAscending(city.districts.map((district) => district.code)), city.code);
    if (city.code.length === 6) {
      provinceDirect += 1;
      assert.deepEqual(plain(city.districts.map((district) => district.code)), [city.code + '000']);
    } else {
      assert.ok(city.districts.every((district) => /^\d{6}$/.test(district.code) && district.code.startsWith(city.code)), city.code);
    }
  }
  assert.equal(provinceDirect, 32);
});

test('the table cannot be changed', () => {
  assert.ok(Object.isFrozen(table));
  assert.ok(Object.isFrozen(table.provinces[0].cities[0].districts[0]));
  assert.throws(() => { table.provinces[0].cities[0].districts[0].longitude = 0; }, { name: 'TypeError' });
});
