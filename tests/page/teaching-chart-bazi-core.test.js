'use strict';
// The four-pillar core against worked charts, its school rules as tables of cases, the lunar
// library's tables, and a sweep against the lunar library's own eight characters.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-bazi-terms.js', 'teaching-chart-bazi-core.js']);
const core = g.ChartBaziCore;
const DAY = 86400000;

// Records made inside the script context have that context's prototypes; compare them as data.
function plain(value) {
  return JSON.parse(JSON.stringify(value));
}

function build(date, time, gender, settings) {
  return core.build({ date, time, gender: gender || '男' }, settings);
}

// ---------------------------------------------------------------------------------------------
// Character tables

const STEM_ELEMENTS = { 甲: '木', 乙: '木', 丙: '火', 丁: '火', 戊: '土', 己: '土', 庚: '金', 辛: '金', 壬: '水', 癸: '水' };
const BRANCH_ELEMENTS = { 寅: '木', 卯: '木', 巳: '火', 午: '火', 辰: '土', 戌: '土', 丑: '土', 未: '土', 申: '金', 酉: '金', 亥: '水', 子: '水' };
const HIDDEN = { 子: '癸', 丑: '己癸辛', 寅: '甲丙戊', 卯: '乙', 辰: '戊乙癸', 巳: '丙庚戊', 午: '丁己', 未: '己丁乙', 申: '庚壬戊', 酉: '辛', 戌: '戊辛丁', 亥: '壬甲' };
const NAYIN = ['海中金', '炉中火', '大林木', '路旁土', '剑锋金', '山头火', '涧下水', '城头土', '白蜡金', '杨柳木',
  '泉中水', '屋上土', '霹雳火', '松柏木', '长流水', '沙中金', '山下火', '平地木', '壁上土', '金箔金', '覆灯火', '天河水',
  '大驿土', '钗钏金', '桑柘木', '大溪水', '沙中土', '天上火', '石榴木', '大海水'];

test('the lunar library\'s element, hidden-stem and nayin tables are the reference tables, and the core serves them', () => {
  for (const [char, element] of Object.entries({ ...STEM_ELEMENTS, ...BRANCH_ELEMENTS })) {
    assert.equal(g.LunarUtil[char in STEM_ELEMENTS ? 'WU_XING_GAN' : 'WU_XING_ZHI'][char], element, char);
    assert.equal(core.element(char), element, char);
  }
  assert.equal(core.element('x'), '');
  for (const [branch, stems] of Object.entries(HIDDEN)) {
    assert.deepEqual(plain(g.LunarUtil.ZHI_HIDE_GAN[branch]), [...stems], branch);
  }
  for (let n = 0; n < 60; n += 1) {
    const name = core.pillar(n);
    assert.equal(g.LunarUtil.NAYIN[name], NAYIN[Math.floor(n / 2)], name);
    const described = core.describe(name, '甲');
    assert.equal(described.nayin, NAYIN[Math.floor(n / 2)], name);
    assert.deepEqual(described.hidden.map((h) => h.stem).join(''), HIDDEN[name[1]], name);
  }
});

test('pillar numbering wraps in both directions; year pillars count from 1984 甲子', () => {
  const cases = [[0, '甲子'], [40, '甲辰'], [59, '癸亥'], [60, '甲子'], [-1, '癸亥'], [-60, '甲子'], [121, '乙丑']];
  for (const [n, name] of cases) assert.equal(core.pillar(n), name, String(n));
  const years = [[1900, '庚子'], [1984, '甲子'], [2023, '癸卯'], [2024, '甲辰'], [2100, '庚申']];
  for (const [year, name] of years) assert.equal(core.yearPillar(year), name, String(year));
  assert.equal(core.STEMS, '甲乙丙丁戊己庚辛壬癸');
  assert.equal(core.BRANCHES, '子丑寅卯辰巳午未申酉戌亥');
  assert.equal(core.ELEMENTS, '木火土金水');
});

test('pillar helpers refuse values that name no pillar instead of returning a plausible one', () => {
  for (const bad of [1.5, true, '3', null, undefined, NaN, Infinity]) {
    assert.throws(() => core.pillar(bad), { message: '无效干支' }, `pillar(${String(bad)})`);
    assert.throws(() => core.yearPillar(bad), { message: '无效干支' }, `yearPillar(${String(bad)})`);
  }
  const palaces = [[13, 0], [0, 0], [1.5, 0], [1, 12], [1, -1], [1, true], ['1', 0]];
  for (const [month, hour] of palaces) {
    assert.throws(() => core.palace(month, hour, '甲', false), { message: '无效干支' }, `palace(${month}, ${hour})`);
  }
  // The ends of both ranges still chart: life palace branch (4 − m − h) mod 12, stem by the five tigers.
  assert.equal(core.palace(1, 0, '甲', false), '丁卯');
  assert.equal(core.palace(12, 11, '甲', false), '己巳');
});

test('day pillars of civil dates, hour pillars by the five rats', () => {
  const days = [['2024-03-10', '癸酉'], ['2024-03-11', '甲戌'], ['1949-10-01', '甲子'], ['2000-01-01', '戊午']];
  for (const [date, name] of days) assert.equal(core.dayPillar(date), name, date);
  // Every 97th day from 1900 to 2100 against the lunar library's day pillar.
  for (let ms = Date.UTC(1900, 0, 1); ms <= Date.UTC(2100, 11, 31); ms += 97 * DAY) {
    const day = new Date(ms);
    const lunar = g.Solar.fromYmd(day.getUTCFullYear(), day.getUTCMonth() + 1, day.getUTCDate()).getLunar();
    assert.equal(core.dayPillar(day.toISOString().slice(0, 10)), lunar.getDayInGanZhi(), day.toISOString());
  }
  for (const bad of ['2024-3-10', '20240310', null, 20240310]) {
    assert.throws(() => core.dayPillar(bad), { message: '无效干支' }, String(bad));
  }
  // 甲己 days begin with 甲子, 乙庚 丙子, 丙辛 戊子, 丁壬 庚子, 戊癸 壬子.
  const hours = [[0, 0, '甲子'], [0, 1, '乙丑'], [0, 11, '乙亥'], [5, 0, '甲子'], [1, 0, '丙子'], [6, 6, '壬午'],
    [2, 0, '戊子'], [3, 0, '庚子'], [4, 0, '壬子'], [9, 11, '癸亥']];
  for (const [stem, hour, name] of hours) assert.equal(core.hourPillar(stem, hour), name, `${core.STEMS[stem]}日 ${hour}`);
});

test('ten gods for a yang and a yin day stem', () => {
  const table = {
    甲: ['比肩', '劫财', '食神', '伤官', '偏财', '正财', '七杀', '正官', '偏印', '正印'],
    乙: ['劫财', '比肩', '伤官', '食神', '正财', '偏财', '正官', '七杀', '正印', '偏印'],
    壬: ['食神', '伤官', '偏财', '正财', '七杀', '正官', '偏印', '正印', '比肩', '劫财'],
  };
  for (const [day, gods] of Object.entries(table)) {
    assert.deepEqual([...core.STEMS].map((other) => core.tenGod(day, other)), gods, day);
  }
  assert.equal(core.tenGod('子', '甲'), '');
});

test('describe: gods, growth under both rules, seat, voids', () => {
  const cases = [
    // name, day stem, settings, year pillar, is day, expected parts
    ['甲子', '庚', undefined, '甲子', false, { god: '偏财', growth: '死', seat: '沐浴', empty: '戌亥' }],
    ['庚辰', '庚', undefined, '甲子', true, { god: '日主', growth: '养', seat: '养', empty: '申酉' }],
    ['丙寅', '甲', undefined, '甲子', false, { god: '食神', growth: '临官', seat: '长生', empty: '戌亥' }],
    ['乙巳', '乙', undefined, '甲子', false, { god: '比肩', growth: '沐浴', seat: '沐浴', empty: '寅卯' }],
    ['甲寅', '甲', undefined, '甲子', false, { god: '比肩', growth: '临官', seat: '临官', empty: '子丑' }],
    // 甲子's nayin is 海中金, whose 长生 is 巳; the direction still follows the day stem.
    ['丙寅', '甲', { growthRule: 'nayin' }, '甲子', false, { growth: '绝', seat: '长生' }],
    ['乙巳', '甲', { growthRule: 'nayin' }, '甲子', false, { growth: '长生' }],
    ['甲辰', '乙', { growthRule: 'nayin' }, '甲子', false, { growth: '沐浴' }],
    // 丙寅 is 炉中火: 长生 at 寅.
    ['壬寅', '甲', { growthRule: 'nayin' }, '丙寅', false, { growth: '长生' }],
  ];
  for (const [name, dayStem, settings, yearName, isDay, expected] of cases) {
    const described = core.describe(name, dayStem, settings, yearName, isDay);
    assert.equal(described.stem, name[0]);
    assert.equal(described.branch, name[1]);
    for (const [key, value] of Object.entries(expected)) assert.equal(described[key], value, `${name} ${dayStem} ${key}`);
  }
  assert.deepEqual(plain(core.describe('戊戌', '甲').hidden.map((h) => `${h.stem}${h.god}`)), ['戊偏财', '辛正官', '丁伤官']);
  for (const bad of ['甲丑', '子甲', '甲子甲', '', null, 42]) {
    assert.throws(() => core.describe(bad, '甲'), { message: '无效干支', kind: 'range' }, String(bad));
  }
});

test('month element states follow the month branch\'s element', () => {
  const cases = {
    寅: '木旺 火相 水休 金囚 土死',
    午: '火旺 土相 木休 水囚 金死',
    辰: '土旺 金相 火休 木囚 水死',
    酉: '金旺 水相 土休 火囚 木死',
    子: '水旺 木相 金休 土囚 火死',
  };
  for (const [branch, text] of Object.entries(cases)) {
    assert.equal(core.monthElementStates(branch).map((s) => s.element + s.state).join(' '), text, branch);
  }
  for (const bad of ['甲', '', '子丑', undefined, 3]) {
    assert.throws(() => core.monthElementStates(bad), { message: '无效月支', kind: 'range' }, String(bad));
  }
});

// ---------------------------------------------------------------------------------------------
// Settings

test('settings: defaults, labels, and a per-key fallback for unknown values', () => {
  assert.deepEqual(plain(core.DEFAULTS), {
    yearRule: 'lichun', monthRule: 'jie', leapRule: 'current', ziRule: 'normal_23',
    mingRule: 'zhongqi', qiyunRule: 'nian', growthRule: 'stem', xiaoRule: 'hour',
  });
  assert.deepEqual(plain(core.OPTIONS.ziRule.map((o) => `${o.id}=${o.label}`)), [
    'normal_23=23 点换日', 'ordinary_24=24 点换日 · 普通晚子', 'mangpai_24=24 点换日 · 盲派晚子', 'mangpai_2340=23:40 后换日 · 盲派',
  ]);
  assert.deepEqual(plain(core.OPTIONS.xiaoRule.map((o) => o.label)), ['时柱法', '男丙寅 / 女壬申']);
  assert.deepEqual(plain(core.normalize()), plain(core.DEFAULTS));
  assert.deepEqual(plain(core.normalize('lunar')), plain(core.DEFAULTS));
  const mixed = core.normalize({ ziRule: 'midnight', yearRule: 'lunar', qiyunRule: 'sui_add', extra: 1, leapRule: null });
  assert.deepEqual(plain(mixed), { ...plain(core.DEFAULTS), yearRule: 'lunar', qiyunRule: 'sui_add' });
  const chart = build('1984-06-15', '12:00', '男', { ziRule: 'toString', growthRule: 'nayin' });
  assert.equal(chart.settings.ziRule, 'normal_23');
  assert.equal(chart.settings.growthRule, 'nayin');
});

// ---------------------------------------------------------------------------------------------
// Worked charts

test('1984-06-15 12:00 male: pillars, forward luck from 小暑, palaces', () => {
  const chart = build('1984-06-15', '12:00', '男');
  assert.deepEqual([...chart.names], ['甲子', '庚午', '庚辰', '壬午']);
  assert.equal(chart.baziYear, 1984);
  assert.equal(chart.dayStem, '庚');
  assert.equal(chart.forward, true);
  assert.equal(chart.previous.name, '芒种');
  assert.equal(chart.upcoming.name, '小暑');
  assert.equal(core.clock(chart.upcoming.time), '1984-07-07 06:29:06');
  assert.equal(chart.luck.edge, chart.upcoming);
  assert.deepEqual([chart.luck.years, chart.luck.months, chart.luck.days], [7, 3, 2]);
  assert.equal(chart.luck.start, core.term(1991, '白露') + 11 * DAY);
  assert.equal(core.clock(chart.luck.start), '1991-09-19 11:27:21');
  assert.equal(chart.luck.startYear, 1991);
  assert.equal(chart.luck.age, 8);
  assert.equal(chart.decades.map((d) => d.name).join(' '), '辛未 壬申 癸酉 甲戌 乙亥 丙子 丁丑 戊寅 己卯 庚辰');
  assert.deepEqual(plain(chart.decades.map((d) => [d.index, d.year, d.age]).slice(0, 3)), [[0, 1991, 8], [1, 2001, 18], [2, 2011, 28]]);
  assert.deepEqual([chart.ming, chart.shen, chart.tai], ['己巳', '丁丑', '辛酉']);
  assert.equal(chart.lunar, '一九八四年五月十六');
  assert.equal(chart.ziNote, '');
  assert.deepEqual([...chart.relations], ['年月支 子午冲', '年时支 子午冲']);
  assert.deepEqual(plain(chart.pillars.map((p) => p.god)), ['偏财', '比肩', '日主', '食神']);
  assert.equal(chart.time, Date.UTC(1984, 5, 15, 12));
});

test('the same birth, female: backward luck measured to 芒种', () => {
  const chart = build('1984-06-15', '12:00', '女');
  assert.equal(chart.forward, false);
  assert.equal(chart.luck.edge, chart.previous);
  assert.deepEqual([chart.luck.years, chart.luck.months, chart.luck.days], [3, 2, 19]);
  assert.equal(chart.luck.start, core.term(1987, '立秋') + 28 * DAY);
  assert.equal(core.clock(chart.luck.start), '1987-09-05 09:29:14');
  assert.equal(chart.luck.startYear, 1987);
  assert.equal(chart.luck.age, 4);
  assert.equal(chart.decades.map((d) => d.name).join(' '), '己巳 戊辰 丁卯 丙寅 乙丑 甲子 癸亥 壬戌 辛酉 庚申');
});

test('2000-01-01 00:30 male: Bazi year 1999, luck start on 小寒 of the next civil year', () => {
  const chart = build('2000-01-01', '00:30', '男');
  assert.deepEqual([...chart.names], ['己卯', '丙子', '戊午', '壬子']);
  assert.equal(chart.baziYear, 1999);
  assert.equal(chart.forward, false);
  assert.equal(chart.previous.name, '大雪');
  assert.equal(chart.luck.start, core.term(2008, '小寒') + 7 * DAY);
  assert.equal(core.clock(chart.luck.start).slice(0, 10), '2008-01-13');
  assert.equal(chart.luck.startYear, 2007);
  assert.equal(chart.luck.age, 9);
});

test('the 立春 of 2024 divides the year and the month', () => {
  const cases = [['16:26', '癸卯 乙丑', 2023], ['16:28', '甲辰 丙寅', 2024]];
  for (const [time, pillars, baziYear] of cases) {
    const chart = build('2024-02-04', time);
    assert.equal(chart.names.slice(0, 2).join(' '), pillars, time);
    assert.equal(chart.baziYear, baziYear, time);
  }
  assert.deepEqual([...build('2024-02-04', '16:26').relations], ['年日干 癸戊合', '年日支 卯戌六合', '月时干 乙庚合']);
});

// ---------------------------------------------------------------------------------------------
// School rules

test('the 子 rules around midnight (2024-03-10 is 癸酉, the next day 甲戌)', () => {
  const cases = [
    // rule, time, day pillar, hour pillar, note
    ['normal_23', '23:30', '甲戌', '甲子', ''],
    ['ordinary_24', '23:30', '癸酉', '甲子', '晚子时'],
    ['mangpai_24', '23:30', '癸酉', '壬子', '盲派晚子时'],
    ['mangpai_24', '23:59:59', '癸酉', '壬子', '盲派晚子时'],
    ['mangpai_2340', '23:30', '癸酉', '壬子', '盲派晚子时'],
    ['mangpai_2340', '23:40:59', '癸酉', '壬子', '盲派晚子时'],
    ['mangpai_2340', '23:41', '甲戌', '甲子', ''],
    ['normal_23', '22:59', '癸酉', '癸亥', ''],
    ['ordinary_24', '22:59', '癸酉', '癸亥', ''],
    ['normal_23', '00:30', '癸酉', '壬子', ''],
    ['mangpai_24', '00:30', '癸酉', '壬子', ''],
  ];
  for (const [ziRule, time, day, hour, note] of cases) {
    const chart = build('2024-03-10', time, '男', { ziRule });
    assert.deepEqual([chart.names[2], chart.names[3], chart.ziNote], [day, hour, note], `${ziRule} ${time}`);
  }
});

test('lunar month rule with the three leap rules (2023 闰二月, 29 days, day 15 from 2023-04-05)', () => {
  const cases = [
    ['11:59:59', 'current', '乙卯'], ['12:00', 'current', '乙卯'],
    ['00:00', 'next', '丙辰'], ['12:00', 'next', '丙辰'],
    ['11:59:59', 'split', '乙卯'], ['12:00', 'split', '丙辰'],
  ];
  for (const [time, leapRule, month] of cases) {
    const chart = build('2023-04-05', time, '男', { monthRule: 'lunar', leapRule });
    assert.equal(chart.names[1], month, `${leapRule} ${time}`);
    assert.equal(chart.lunar, '二〇二三年闰二月十五');
  }
  assert.equal(build('2023-04-04', '23:59:59', '男', { monthRule: 'lunar', leapRule: 'split' }).names[1], '乙卯');
  assert.equal(build('2023-04-06', '00:00', '男', { monthRule: 'lunar', leapRule: 'split' }).names[1], '丙辰');
});

test('year and month rules between the lunar new year and 立春 (2023-01-25, 正月初四)', () => {
  const cases = [
    [{}, '壬寅 癸丑'],
    [{ monthRule: 'lunar' }, '壬寅 壬寅'],
    [{ yearRule: 'lunar' }, '癸卯 乙丑'],
    [{ yearRule: 'lunar', monthRule: 'lunar' }, '癸卯 甲寅'],
  ];
  for (const [settings, pillars] of cases) {
    const chart = build('2023-01-25', '12:00', '男', settings);
    assert.equal(chart.names.slice(0, 2).join(' '), pillars, JSON.stringify(settings));
    // Luck always runs from the 节 month of the 立春 year: 壬寅's 癸丑, forward for a male.
    assert.equal(chart.baziYear, 2022);
    assert.equal(chart.forward, true);
    assert.equal(chart.decades[0].name, '甲寅');
  }
});

test('life palace month under the four rules', () => {
  const yushui = core.clock(core.term(2024, '雨水'));
  assert.equal(yushui, '2024-02-19 12:13:05');
  const cases = [
    // date, time, zhongqi, offset, jie, lunar
    ['2024-02-05', '12:00', '癸酉', '癸酉', '癸酉', '甲戌'],
    ['2024-02-22', '12:00', '壬申', '癸酉', '癸酉', '癸酉'],
    ['2024-02-23', '12:13:04', '壬申', '癸酉', '癸酉', '癸酉'],
    ['2024-02-23', '12:13:05', '壬申', '壬申', '癸酉', '癸酉'],
  ];
  for (const [date, time, ...expected] of cases) {
    const got = ['zhongqi', 'offset', 'jie', 'lunar'].map((mingRule) => build(date, time, '男', { mingRule }).ming);
    assert.deepEqual(got, expected, `${date} ${time}`);
  }
  assert.equal(core.palace(5, 6, '甲', false), '己巳');
  assert.equal(core.palace(5, 6, '甲', true), '丁丑');
  assert.equal(core.palace(12, 0, '己', false), '戊辰');
  assert.throws(() => core.palace(5, 6, '子', false), { message: '无效干支' });
});

test('offset rule: each mid-month term holds the month before it until its own day count', () => {
  // 中气 numbers 1-12 with the day on which the life palace first counts that 中气's month.
  const thresholds = [['大寒', 5], ['雨水', 5], ['春分', 7], ['谷雨', 9], ['小满', 10], ['夏至', 9],
    ['大暑', 8], ['处暑', 9], ['秋分', 11], ['霜降', 13], ['小雪', 12], ['冬至', 8]];
  for (const [i, [name, threshold]] of thresholds.entries()) {
    const number = i + 1;
    const firstOwnDay = core.term(2024, name) + (threshold - 1) * DAY;
    for (const [moment, month] of [[firstOwnDay - 60000, number === 1 ? 12 : number - 1], [firstOwnDay, number]]) {
      const [date, time] = core.clock(moment).split(' ');
      const chart = build(date, time, '男', { mingRule: 'offset' });
      const hourIndex = Math.floor((Number(time.slice(0, 2)) + 1) / 2) % 12;
      const expected = core.palace(month, hourIndex, core.yearPillar(chart.baziYear)[0], false);
      assert.equal(chart.ming, expected, `${name} ${date} ${time}: month ${month}`);
    }
  }
});

test('luck start under the four reckonings', () => {
  const cases = [
    // birth, gender, rule, start, startYear, age
    ['1984-06-15 12:00', '男', 'nian', core.term(1991, '白露') + 11 * DAY, 1991, 8],
    ['1984-06-15 12:00', '男', 'sui_add', core.term(1990, '白露') + 11 * DAY, 1990, 7],
    ['1984-06-15 12:00', '男', 'sui_simple', core.term(1990, '立春'), 1990, 7],
    ['1984-06-15 12:00', '男', 'sui_round', core.term(1990, '立春'), 1990, 7],
    // 9 years 10 months 29 days: sui_round counts the ten months as a year.
    ['2024-02-04 16:28', '男', 'sui_simple', core.term(2032, '立春'), 2032, 9],
    ['2024-02-04 16:28', '男', 'sui_round', core.term(2033, '立春'), 2033, 10],
  ];
  for (const [birth, gender, qiyunRule, start, startYear, age] of cases) {
    const [date, time] = birth.split(' ');
    const chart = build(date, time, gender, { qiyunRule });
    assert.deepEqual([chart.luck.start, chart.luck.startYear, chart.luck.age], [start, startYear, age], `${birth} ${qiyunRule}`);
    assert.deepEqual(plain(chart.decades.map((d) => d.year - 10 * d.index)), Array(10).fill(startYear));
    assert.deepEqual(plain(chart.decades.map((d) => d.age - 10 * d.index)), Array(10).fill(age));
  }
  const late = build('2024-02-04', '16:28', '男');
  assert.deepEqual([late.luck.years, late.luck.months, late.luck.days], [9, 10, 29]);
});

test('minor luck by the hour pillar and by the fixed starts', () => {
  const cases = [
    // gender, rule, {year: pillar}
    ['男', 'hour', { 1983: '壬午', 1984: '癸未', 1985: '甲申' }],
    ['女', 'hour', { 1984: '辛巳', 1985: '庚辰' }],
    ['男', 'fixed', { 1984: '丙寅', 1986: '戊辰' }],
    ['女', 'fixed', { 1984: '壬申', 1986: '庚午' }],
  ];
  for (const [gender, xiaoRule, years] of cases) {
    const chart = build('1984-06-15', '12:00', gender, { xiaoRule });
    for (const [year, name] of Object.entries(years)) assert.equal(chart.xiaoyun(Number(year)), name, `${gender} ${xiaoRule} ${year}`);
  }
});

// ---------------------------------------------------------------------------------------------
// Input checks

test('malformed and impossible births fail with their messages', () => {
  const incomplete = '请输入完整的出生日期和时间。';
  const invalid = '出生日期或时间无效，支持 1900—2100 年。';
  const cases = [
    [{ date: '1984-6-15', time: '12:00' }, incomplete],
    [{ date: '1984-06-15', time: '12:00:0' }, incomplete],
    [{ date: '1984-06-15', time: '1200' }, incomplete],
    [{ date: '1984-06-15' }, incomplete],
    [{ date: 19840615, time: '12:00' }, incomplete],
    [null, incomplete],
    [{ date: '1899-12-31', time: '23:59' }, invalid],
    [{ date: '2101-01-01', time: '00:00' }, invalid],
    [{ date: '2023-02-29', time: '12:00' }, invalid],
    [{ date: '2024-13-01', time: '12:00' }, invalid],
    [{ date: '2024-01-00', time: '12:00' }, invalid],
    [{ date: '2024-01-01', time: '24:00' }, invalid],
    [{ date: '2024-01-01', time: '12:60' }, invalid],
    [{ date: '2024-01-01', time: '12:00:60' }, invalid],
  ];
  for (const [birth, message] of cases) {
    assert.throws(() => core.build(birth), { message, kind: 'range' }, JSON.stringify(birth));
  }
  assert.equal(build('1900-01-01', '00:00').names[0], '己亥');
  assert.equal(build('2100-12-31', '23:59:59').baziYear, 2100);
  assert.equal(build('2024-02-29', '12:00').names[2], core.pillar(40 + (Date.UTC(2024, 1, 29) - Date.UTC(1900, 0, 31)) / DAY));
});

test('build leaves its arguments alone and returns a frozen record', () => {
  const birth = Object.freeze({ date: '1984-06-15', time: '12:00', gender: '女' });
  const settings = Object.freeze({ ziRule: 'ordinary_24' });
  const chart = core.build(birth, settings);
  assert.ok(Object.isFrozen(chart) && Object.isFrozen(chart.luck) && Object.isFrozen(chart.pillars[0].hidden));
  assert.equal(chart.settings.ziRule, 'ordinary_24');
  assert.deepEqual(birth, { date: '1984-06-15', time: '12:00', gender: '女' });
});

// ---------------------------------------------------------------------------------------------
// Peer cross-check

// A fixed pseudo-random sequence, so a failure names a moment that can be rerun.
function sequence(seed) {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

function peerPillars(moment) {
  const d = new Date(moment);
  const lunar = g.Solar.fromYmdHms(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(),
    d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds()).getLunar();
  const eight = lunar.getEightChar();
  eight.setSect(1); // the day changes at 23:00, as under normal_23
  return [eight.getYear(), eight.getMonth(), eight.getDay(), eight.getTime()];
}

// Each year 1900-2100 contributes four random moments and the moments 15 minutes either side
// of one of its 节; moments within 15 minutes of a 节 are left out, since the two term
// sources may differ there by seconds.
test('sweep 1900-2100: the four pillars equal the lunar library\'s eight characters away from a 节', () => {
  const random = sequence(20240204);
  const jie = ['立春', '惊蛰', '清明', '立夏', '芒种', '小暑', '立秋', '白露', '寒露', '立冬', '大雪', '小寒'];
  const margin = 15 * 60000;
  let compared = 0;
  for (let year = 1900; year <= 2100; year += 1) {
    const start = Date.UTC(year, 0, 1);
    const moments = Array.from({ length: 4 }, () => start + Math.floor(random() * (Date.UTC(year + 1, 0, 1) - start) / 1000) * 1000);
    const boundary = core.term(year, jie[Math.floor(random() * 12)]);
    moments.push(boundary - margin - 1000, boundary + margin);
    for (const moment of moments) {
      const [date, time] = core.clock(moment).split(' ');
      const chart = core.build({ date, time, gender: '男' });
      if (Math.min(moment - chart.previous.time, chart.upcoming.time - moment) < margin) continue;
      assert.deepEqual([...chart.names], peerPillars(moment), `${date} ${time}`);
      compared += 1;
    }
  }
  assert.ok(compared > 1150, `compared ${compared} moments`);
});
