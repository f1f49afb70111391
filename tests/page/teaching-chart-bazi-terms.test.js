'use strict';
// The solar-term table: its shape, its calendar bounds, a peer check against the lunar
// library's own term times, and the year boundary the core draws from it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-bazi-terms.js', 'teaching-chart-bazi-core.js']);
const { ChartBaziTerms: terms, ChartBaziCore: core } = g;

const NAMES = ['小寒', '大寒', '立春', '雨水', '惊蛰', '春分', '清明', '谷雨', '立夏', '小满', '芒种', '夏至',
  '小暑', '大暑', '立秋', '处暑', '白露', '秋分', '寒露', '霜降', '立冬', '小雪', '大雪', '冬至'];
const TERMS_MESSAGE = '八字节气数据未加载或年份超出支持范围。';

function yearOf(row) {
  return terms.firstYear + terms.rows.indexOf(row);
}

function monthDay(year, seconds) {
  const d = new Date(Date.UTC(year, 0, 1) + seconds * 1000);
  return (d.getUTCMonth() + 1) * 100 + d.getUTCDate();
}

test('table shape: 214 frozen rows of 24 whole seconds under the fixed column names', () => {
  assert.equal(terms.firstYear, 1899);
  assert.deepEqual([...terms.names], NAMES);
  assert.equal(terms.rows.length, 214);
  assert.ok(Object.isFrozen(terms) && Object.isFrozen(terms.rows) && Object.isFrozen(terms.names));
  for (const row of terms.rows) {
    assert.ok(Object.isFrozen(row), `row ${yearOf(row)} is frozen`);
    assert.equal(row.length, 24);
    assert.ok(row.every(Number.isInteger), `row ${yearOf(row)} holds integers`);
  }
});

test('each row grows strictly and stays inside its own civil year', () => {
  for (const row of terms.rows) {
    const year = yearOf(row);
    const yearSeconds = (Date.UTC(year + 1, 0, 1) - Date.UTC(year, 0, 1)) / 1000;
    assert.ok(row[0] > 0 && row[23] < yearSeconds, `${year} within its year`);
    for (let k = 1; k < 24; k += 1) assert.ok(row[k] > row[k - 1], `${year} ${NAMES[k]} after ${NAMES[k - 1]}`);
  }
});

test('立春, 小寒 and 冬至 keep to their calendar windows in every row', () => {
  const windows = [['小寒', 104, 107], ['立春', 203, 205], ['冬至', 1221, 1223]];
  for (const row of terms.rows) {
    for (const [name, first, last] of windows) {
      const md = monthDay(yearOf(row), row[NAMES.indexOf(name)]);
      assert.ok(md >= first && md <= last, `${yearOf(row)} ${name} on ${md}`);
    }
  }
});

// The lunar library computes its own term times with another solar theory and ΔT model; they
// stay within about 25 s of ours over 1900-2100, so 30 s catches a wrong column, day or hour.
test('every term 1900-2100 lies within 30 s of the lunar library\'s own term time', () => {
  const PEER_NAMES = { 冬至: 'DONG_ZHI' }; // its table files December's 冬至 under this key
  for (let year = 1900; year <= 2100; year += 1) {
    const table = g.Lunar.fromYmd(year, 6, 1).getJieQiTable();
    for (const name of NAMES) {
      const s = table[PEER_NAMES[name] || name];
      const peer = Date.UTC(s.getYear(), s.getMonth() - 1, s.getDay(), s.getHour(), s.getMinute(), s.getSecond());
      const differenceSeconds = Math.abs(peer - core.term(year, name)) / 1000;
      assert.ok(differenceSeconds <= 30, `${year} ${name}: ${differenceSeconds} s`);
    }
  }
});

test('core term lookup: the first and last rows resolve, the years beyond fail', () => {
  assert.equal(core.term(1899, '小寒'), Date.UTC(1899, 0, 1) + terms.rows[0][0] * 1000);
  assert.equal(core.term(2112, '冬至'), Date.UTC(2112, 0, 1) + terms.rows[213][23] * 1000);
  assert.equal(core.clock(core.term(2024, '立春')), '2024-02-04 16:27:03');
  for (const year of [1898, 2113]) {
    assert.throws(() => core.term(year, '立春'), { message: TERMS_MESSAGE, kind: 'range' });
  }
});

test('a birth strictly before 立春 belongs to the year before', () => {
  const lichun = core.term(2024, '立春');
  const cases = [[lichun - 1000, 2023, '癸卯'], [lichun, 2024, '甲辰'], [lichun + 1000, 2024, '甲辰']];
  for (const [moment, baziYear, yearName] of cases) {
    const [date, time] = core.clock(moment).split(' ');
    const chart = core.build({ date, time, gender: '男' });
    assert.equal(chart.baziYear, baziYear, time);
    assert.equal(chart.names[0], yearName, time);
  }
});

test('without the table every build fails with the table message', () => {
  const bare = loadScripts(['chart-analysis-core.js', 'teaching-chart-bazi-core.js']).ChartBaziCore;
  assert.throws(() => bare.build({ date: '2000-06-01', time: '12:00', gender: '男' }), { message: TERMS_MESSAGE });
  assert.throws(() => bare.term(2000, '立春'), { message: TERMS_MESSAGE });
});
