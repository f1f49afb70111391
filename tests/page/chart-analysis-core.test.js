'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadScripts, APP_DIR, LIBRARY_FILES } = require('../support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js']);
const core = g.ChartAnalysisCore;
const { BRANCHES, ROLES, SIHUA, TYPES } = core;

// Results come from another realm; plain copies compare by value with deepStrictEqual.
const plain = (value) => JSON.parse(JSON.stringify(value));
const build = (...args) => plain(core.getChartAnalysisModel(...args));
const childhood = (chart) => plain(core.getChildhoodPeriod(chart));

const modelCache = new Map();
function model(digits, sex) {
  const key = `${digits}/${sex}`;
  if (!modelCache.has(key)) modelCache.set(key, build(digits, sex));
  return modelCache.get(key);
}

const starIn = (palace, name) => palace.stars.find((star) => star.name === name);
/** Every self transformation of a chart as branch + star + label, sorted. */
const selfLabels = (chart) => chart.palaces.flatMap((palace) => palace.stars.flatMap((star) =>
  [...star.centrifugalMutagens, ...star.centripetalMutagens].map((label) => palace.branchIndex + star.name + label))).sort();
// The branches met walking back round the ring from `start`: in a frame whose life palace is there,
// the branches of the roles 命宫, 兄弟, … 父母 in turn.
function backFrom(start) {
  const ring = [...BRANCHES.keys()];
  return [...ring.slice(0, start + 1).reverse(), ...ring.slice(start + 1).reverse()];
}

test('parseQuickBirthInput', async (t) => {
  const cases = [
    ['199001011230', { date: '1990-01-01', time: '12:30', hour: 12, minute: 30 }],
    ['1990010112', { date: '1990-01-01', time: '12:00', hour: 12, minute: 0 }],
    ['19900101', { date: '1990-01-01', time: '12:00', hour: 12, minute: 0 }],
    ['1990-01-01 12:30', { date: '1990-01-01', time: '12:30', hour: 12, minute: 30 }],
    ['  1990/01/01T07:05  ', { date: '1990-01-01', time: '07:05', hour: 7, minute: 5 }],
    ['19900101123', { date: '1990-01-01', time: '12:00', hour: 12, minute: 0 }],
    ['199001010005999', { date: '1990-01-01', time: '00:05', hour: 0, minute: 5 }],
    ['21001231235', { date: '2100-12-31', time: '23:00', hour: 23, minute: 0 }],
    ['19000101', { date: '1900-01-01', time: '12:00', hour: 12, minute: 0 }],
    ['19900231', { date: '1990-02-31', time: '12:00', hour: 12, minute: 0 }],
    ['', null], [null, null], [undefined, null], ['1990011', null], ['abc', null],
    ['18991231', null], ['21010101', null], ['19901301', null], ['19900001', null],
    ['19900100', null], ['19900132', null], ['199001012400', null], ['199001011260', null],
  ];
  for (const [input, expected] of cases) {
    await t.test(String(input), () => assert.deepEqual(plain(core.parseQuickBirthInput(input) ?? null), expected));
  }
});

test('index and name helpers', () => {
  for (const [input, expected] of [[0, 0], [11, 11], [12, 0], [23, 11], [24, 0], [25, 1], [145, 1], [-1, 11], [-12, 0],
    [-13, 11], [-24, 0], [-25, 11]]) {
    assert.equal(core.fixIndex(input), expected, `fixIndex(${input})`);
  }
  for (const [name, expected] of [['命宫', 0], ['交友', 7], ['仆役', 7], ['奴仆', 7], ['事业', 8], ['官禄', 8],
    ['父母', 11], ['身宫', -1], ['', -1]]) {
    assert.equal(core.roleIndex(name), expected, `roleIndex(${name})`);
  }
  for (const [name, expected] of [['', ''], [undefined, ''], ['兄弟', '兄弟宫'], ['命宫', '命宫'], ['交友', '交友宫']]) {
    assert.equal(core.formatPalaceName(name), expected);
  }
  for (const [year, expected] of [[1984, '甲子'], [2025, '乙巳'], [1900, '庚子'], [3, '癸亥'], [0, ''], ['', ''],
    [null, '']]) {
    assert.equal(core.calcYearStemBranch(year), expected, `calcYearStemBranch(${year})`);
  }
  assert.ok(Object.isFrozen(SIHUA) && Object.isFrozen(SIHUA.甲) && Object.isFrozen(core.ROLES));
});

test('index and name helpers refuse values outside what they take', () => {
  for (const index of [1.5, NaN, Infinity, true, '3', null]) {
    assert.throws(() => core.fixIndex(index), { message: '宫位序号须为整数。', kind: 'range' }, `fixIndex(${index})`);
  }
  for (const role of [13, 0, true, ['兄弟'], {}]) {
    assert.equal(core.formatPalaceName(role), '', `formatPalaceName(${JSON.stringify(role)})`);
  }
  for (const [year, expected] of [[true, ''], [1.5, ''], ['0x7c0', ''], ['1984.5', ''], [[1984], ''], [NaN, ''],
    [Infinity, ''], ['1984', '甲子'], ['-1', '己未']]) {
    assert.equal(core.calcYearStemBranch(year), expected, `calcYearStemBranch(${JSON.stringify(year)})`);
  }
});

test('the shared tables and the supported years', () => {
  assert.deepEqual([...core.STEMS], ['甲', '乙', '丙', '丁', '戊', '己', '庚', '辛', '壬', '癸']);
  assert.deepEqual([...BRANCHES], ['子', '丑', '寅', '卯', '辰', '巳', '午', '未', '申', '酉', '戌', '亥']);
  assert.deepEqual([...ROLES], ['命宫', '兄弟', '夫妻', '子女', '财帛', '疾厄', '迁移', '交友', '官禄', '田宅', '福德', '父母']);
  assert.ok([core.STEMS, BRANCHES, ROLES].every(Object.isFrozen));
  assert.deepEqual([core.MIN_YEAR, core.MAX_YEAR], [1900, 2100]);
});

test('the double hour: 23:00 to 00:59 is 子, then one branch every two hours', () => {
  const cases = [['22:59', 11, '亥时'], ['23:00', 0, '子时'], ['23:59', 0, '子时'], ['00:00', 0, '子时'], ['00:59', 0, '子时'],
    ['01:00', 1, '丑时'], ['02:59', 1, '丑时'], ['03:00', 2, '寅时'], ['11:00', 6, '午时'], ['12:59', 6, '午时'],
    ['13:00', 7, '未时'], ['19:30', 10, '戌时'], ['21:00', 11, '亥时']];
  for (const [time, index, name] of cases) {
    const hour = Number(time.slice(0, 2));
    assert.equal(core.hourIndex(hour), index, time);
    assert.equal(core.hourName(index), name, time);
  }
  for (const hour of [24, -1, 1.5, NaN, '3', null]) {
    assert.throws(() => core.hourIndex(hour), { message: '小时须为 0—23 的整数。', kind: 'range' }, String(hour));
  }
});

test('padding, markup escaping and the error of pure modules', () => {
  for (const [value, text] of [[7, '07'], [0, '00'], [12, '12'], [123, '123'], ['5', '05']]) assert.equal(core.pad2(value), text);
  const escapes = [
    [`&<>"'`, '&amp;&lt;&gt;&quot;&#39;'],
    [`<img src=x onerror="a('&')">`, '&lt;img src=x onerror=&quot;a(&#39;&amp;&#39;)&quot;&gt;'],
    ['&amp;', '&amp;amp;'],
    ['紫微 天府', '紫微 天府'],
    [42, '42'], [0, '0'], [true, 'true'], [null, ''], [undefined, ''], [{ toString: () => '<b>' }, ''], [['<b>'], ''],
  ];
  for (const [value, text] of escapes) assert.equal(core.escapeHtml(value), text, JSON.stringify(value));
  const error = core.fail('出生时间无效。', 'range', { date: '1990-02-30' });
  assert.ok(error instanceof g.Error);
  assert.deepEqual([error.message, error.kind, plain(error.detail)], ['出生时间无效。', 'range', { date: '1990-02-30' }]);
  assert.equal('detail' in core.fail('请先生成命盘。', 'type'), false, 'no detail unless one is given');
});

test('resolveLibrary: the given library, else the page one, else none', () => {
  const given = { astro: { bySolar() {} } };
  assert.equal(core.resolveLibrary(given), given);
  assert.equal(core.resolveLibrary(), g.iztro);
  assert.equal(core.resolveLibrary({ astro: {} }), null, 'a given library without a builder is not replaced');
  const bare = loadScripts(['chart-analysis-core.js'], { libraries: false }).ChartAnalysisCore;
  assert.equal(bare.resolveLibrary(), null);
  assert.equal(bare.resolveLibrary(g.iztro), g.iztro);
});

test('the ten-stem table holds the rows this system teaches', () => {
  assert.deepEqual([...SIHUA.壬], ['天梁', '紫微', '左辅', '武曲']);
  assert.deepEqual([...SIHUA.戊], ['贪狼', '太阴', '右弼', '天机']);
  assert.deepEqual([...SIHUA.庚], ['太阳', '武曲', '太阴', '天同']);
  assert.deepEqual(Object.keys(SIHUA), ['甲', '乙', '丙', '丁', '戊', '己', '庚', '辛', '壬', '癸']);
  assert.deepEqual([...TYPES], ['禄', '权', '科', '忌']);
  assert.deepEqual({ ...core.TYPE_CODE }, { 禄: 'A', 权: 'B', 科: 'C', 忌: 'D' });
});

test('model layout follows the documented field order', () => {
  const chart = model('199001011230', '男');
  assert.deepEqual(Object.keys(chart), ['quickDigits', 'basicInfo', 'bodyPalace', 'causePalace', 'palaces',
    'transpositionRule', 'decades']);
  assert.deepEqual(chart.basicInfo, {
    solarDate: '1990-01-01 12:30', lunarDate: '一九八九年腊月初五', chineseDate: '己巳 丁丑 丙寅 甲午',
    chineseDateSource: 'lunar', gender: '男', zodiac: '蛇', fiveElementsBureau: '土五局',
    birthStem: '己', birthBranch: '巳', birthBranchIndex: 5, lifeBranchIndex: 7,
  });
  assert.deepEqual(chart.bodyPalace, { branchIndex: 7, stem: '辛', branch: '未', stemBranch: '辛未', role: '命宫',
    roleDisplay: '命宫' });
  assert.deepEqual(chart.causePalace, { branchIndex: 5, stem: '己', branch: '巳', stemBranch: '己巳', role: '夫妻',
    roleDisplay: '夫妻宫' });
  assert.deepEqual(Object.keys(chart.palaces[0]), ['branchIndex', 'stem', 'branch', 'stemBranch', 'role',
    'roleDisplay', 'isBodyPalace', 'isCausePalace', 'mutagensSummary', 'stars']);
  assert.equal(chart.transpositionRule.formula, '流年宫位地支索引 = (yearLife - roleIndex + 12) % 12; ' +
    '地支宫位的流年宫职 = (yearLife - branchIndex + 12) % 12');
  // The library calls 交友 仆役; the model uses its own role names.
  assert.equal(chart.palaces[0].role, '交友');
  // Stars: major, then minor, then adjective, each with the library's brightness or empty.
  assert.deepEqual(chart.palaces[1].stars.map((star) => [star.name, star.group]),
    [['天机', '主星'], ['天贵', '杂曜'], ['华盖', '杂曜'], ['天哭', '杂曜']]);
  assert.equal(starIn(chart.palaces[2], '紫微').brightness, '旺');
  assert.equal(starIn(chart.palaces[2], '天福').brightness, '');
  const decade = chart.decades[1];
  assert.deepEqual(decade.overlaps[3], { roleIndex: 3, decadeRole: '子女', decadeRoleDisplay: '子女宫',
    natalRole: '财帛', natalRoleDisplay: '财帛宫', branchIndex: 3, branch: '卯', stem: '丁', stemBranch: '丁卯',
    description: '大运子女叠本命财帛宫' });
  assert.equal(decade.overlaps[0].description, '大运命宫叠本命兄弟宫');
  assert.deepEqual(decade.years[0], { year: 2003, age: 15, stemBranch: '癸未', yearLife: 7, yearLifeBranch: '未',
    yearLifeNatalRole: '命宫', yearLifeNatalRoleDisplay: '命宫', yearLifeBigRole: '父母',
    yearLifeBigRoleDisplay: '父母宫', summary: '2003年(15岁/癸未)·流命在未:叠本命/大父' });
});

test('four-pillar override replaces the lunar text only when it has content', () => {
  // A used override is the caller's text as written; only the test for content trims it.
  const cases = [
    [' 己巳 丙子 丙寅 甲午 ', ' 己巳 丙子 丙寅 甲午 ', 'source'],
    ['己巳 丙子 丙寅 甲午', '己巳 丙子 丙寅 甲午', 'source'],
    [' \t\n', '己巳 丁丑 丙寅 甲午', 'lunar'],
    ['', '己巳 丁丑 丙寅 甲午', 'lunar'],
    [undefined, '己巳 丁丑 丙寅 甲午', 'lunar'],
  ];
  for (const [override, chineseDate, chineseDateSource] of cases) {
    const { basicInfo } = build('199001011230', '男', undefined, override);
    assert.deepEqual([basicInfo.chineseDate, basicInfo.chineseDateSource], [chineseDate, chineseDateSource],
      JSON.stringify(override));
  }
});

test('hours 23 and 0 of one date cast the same chart', () => {
  const late = build('199305202330', '女');
  const early = build('199305200010', '女');
  assert.deepEqual(late.palaces, early.palaces);
  assert.deepEqual(late.decades, early.decades);
  assert.notDeepEqual(build('199305200110', '女').palaces, early.palaces);
});

test('decade direction follows sex and year stem', async (t) => {
  // 1998 戊寅 (yang), 2000-01-01 still 己卯 (yin, before the lunar new year), 2000-03-01 庚辰 (yang).
  // Life palaces by hand: from 寅 forward to the lunar month, back to the hour. 1998-06-20 08:00 is
  // 五月廿六 辰时: 午 back four to 寅 (2); 2000-01-01 00:00 is 十一月廿五 子时: 子 (0); 2000-03-01 00:00
  // is 正月廿六 子时: 寅 (2). Yang men and yin women go forward round the ring, the others back.
  const cases = [
    ['199806200800', '男', '戊', 2, [2, 3, 4, 5, 6, 7, 8, 9, 10, 11]],
    ['199806200800', '女', '戊', 2, [2, 1, 0, 11, 10, 9, 8, 7, 6, 5]],
    ['200001010000', '男', '己', 0, [0, 11, 10, 9, 8, 7, 6, 5, 4, 3]],
    ['200001010000', '女', '己', 0, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ['200003010000', '男', '庚', 2, [2, 3, 4, 5, 6, 7, 8, 9, 10, 11]],
  ];
  for (const [digits, sex, stem, life, decades] of cases) {
    await t.test(`${digits} ${sex}`, () => {
      const chart = model(digits, sex);
      assert.deepEqual([chart.basicInfo.birthStem, chart.basicInfo.lifeBranchIndex], [stem, life]);
      assert.deepEqual(chart.decades.map((decade) => decade.bigLife), decades);
    });
  }
});

test('a January birth before the lunar new year belongs to the previous lunar year', () => {
  const chart = model('200001010000', '男');
  assert.equal(chart.basicInfo.birthStem + chart.basicInfo.birthBranch, '己卯');
  assert.equal(chart.causePalace.stem, '己');
  assert.ok(chart.causePalace.branchIndex > 1);
  const first = chart.decades[0].years[0];
  assert.equal(first.year, 1999 + first.age - 1);
  assert.equal(first.yearLifeBranch, core.calcYearStemBranch(first.year)[1]);
});

test('childhood period before the first decade', async (t) => {
  await t.test('水二局: first decade 2-11, one childhood year', () => {
    const chart = model('199806200800', '男');
    assert.equal(chart.basicInfo.fiveElementsBureau, '水二局');
    assert.deepEqual([chart.decades[0].startAge, chart.decades[0].endAge], [2, 11]);
    assert.deepEqual(childhood(chart),
      { startAge: 1, endAge: 1, years: [{ year: 1998, age: 1, stemBranch: '戊寅', yearLife: 2 }] });
  });
  await t.test('土五局: four childhood years ending the year before the first decade', () => {
    const period = childhood(model('199001011230', '男'));
    assert.equal(period.endAge, 4);
    assert.deepEqual(period.years.map((year) => [year.year, year.age, year.stemBranch, year.yearLife]),
      [[1989, 1, '己巳', 5], [1990, 2, '庚午', 6], [1991, 3, '辛未', 7], [1992, 4, '壬申', 8]]);
  });
  await t.test('missing or early first decade gives no years', () => {
    const empty = { startAge: 1, endAge: 0, years: [] };
    assert.deepEqual(childhood(null), empty);
    assert.deepEqual(childhood({ decades: [] }), empty);
    assert.deepEqual(childhood({ decades: [{ startAge: 1, years: [{ year: 2000, yearLife: 4 }] }] }), empty);
  });
});

test('birth transformations read the ten-stem table', async (t) => {
  // One birth of each year stem, the stars as the ten-stem table prints them.
  const cases = [
    ['198406151000', '甲', { 廉贞: '禄(A)', 破军: '权(B)', 武曲: '科(C)', 太阳: '忌(D)' }],
    ['198506151000', '乙', { 天机: '禄(A)', 天梁: '权(B)', 紫微: '科(C)', 太阴: '忌(D)' }],
    ['198606151000', '丙', { 天同: '禄(A)', 天机: '权(B)', 文昌: '科(C)', 廉贞: '忌(D)' }],
    ['198706151000', '丁', { 太阴: '禄(A)', 天同: '权(B)', 天机: '科(C)', 巨门: '忌(D)' }],
    ['199806200800', '戊', { 贪狼: '禄(A)', 太阴: '权(B)', 右弼: '科(C)', 天机: '忌(D)' }],
    ['198906151000', '己', { 武曲: '禄(A)', 贪狼: '权(B)', 天梁: '科(C)', 文曲: '忌(D)' }],
    ['199006151200', '庚', { 太阳: '禄(A)', 武曲: '权(B)', 太阴: '科(C)', 天同: '忌(D)' }],
    ['199106151000', '辛', { 巨门: '禄(A)', 太阳: '权(B)', 文曲: '科(C)', 文昌: '忌(D)' }],
    ['199203151000', '壬', { 天梁: '禄(A)', 紫微: '权(B)', 左辅: '科(C)', 武曲: '忌(D)' }],
    ['199306151000', '癸', { 破军: '禄(A)', 巨门: '权(B)', 太阴: '科(C)', 贪狼: '忌(D)' }],
  ];
  for (const [digits, stem, expected] of cases) {
    await t.test(stem, () => {
      const chart = model(digits, '女');
      assert.equal(chart.basicInfo.birthStem, stem);
      const marked = {};
      for (const palace of chart.palaces) {
        for (const star of palace.stars) if (star.birthMutagen) marked[star.name] = star.birthMutagen;
      }
      assert.deepEqual(marked, expected);
    });
  }
});

test('self transformations in both directions', () => {
  // 1990-01-01 12:30 男: 丑 丁 transforms its own 天机 (科); 卯 丁 its own 太阴 (禄) while 酉 癸 across
  // transforms that 太阴 (科); 申 壬 across from 寅 transforms 紫微 (权).
  const chart = model('199001011230', '男');
  const [zi, chou, yin, mao] = chart.palaces;
  assert.deepEqual(starIn(chou, '天机').centrifugalMutagens, ['离心科(C)']);
  assert.deepEqual(starIn(chou, '天机').centripetalMutagens, []);
  assert.deepEqual(starIn(yin, '紫微').centripetalMutagens, ['向心权(B)']);
  assert.deepEqual(starIn(yin, '紫微').centrifugalMutagens, []);
  const taiyin = starIn(mao, '太阴');
  assert.deepEqual([taiyin.centrifugalMutagens, taiyin.centripetalMutagens], [['离心禄(A)'], ['向心科(C)']]);
  assert.deepEqual(mao.mutagensSummary, ['太阴离心禄(A)', '太阴向心科(C)']);
  // The palace opposite 丑 gets nothing from 丑's self transformation.
  assert.ok(chart.palaces[7].stars.every((star) => star.centripetalMutagens.length === 0));
  // Birth texts come before self texts in a palace summary.
  assert.deepEqual(chart.palaces[10].mutagensSummary, ['武曲生年禄(A)', '文曲生年忌(D)', '武曲离心科(C)']);
  assert.deepEqual(zi.mutagensSummary, []);
});

// Every self transformation of two charts, worked by hand: each palace's stem gives its four stars by
// the ten-stem table; a star in that palace gets 离心, a star in the palace opposite gets 向心.
test('self transformations of whole charts, worked from the palace stems and the ten-stem table', () => {
  const cases = [
    // 1990-01-01 12:30 男. Table stars: 子 破军; 丑 天机; 寅 紫微; 卯 太阴 左辅; 辰 贪狼 文昌; 巳 巨门; 午 廉贞;
    // 未 天梁; 酉 天同; 戌 武曲 文曲; 亥 太阳 右弼. Stems from 子: 丙 丁 丙 丁 戊 己 庚 辛 壬 癸 甲 乙.
    // 子 丙 忌 廉贞 in 午 (opposite); 丑 丁 科 天机 at home; 卯 丁 禄 太阴 at home, 权 天同 in 酉 (opposite);
    // 辰 戊 禄 贪狼 at home; 申 壬 权 紫微 in 寅 (opposite); 酉 癸 科 太阴 in 卯 (opposite); 戌 甲 科 武曲 at home.
    ['199001011230', '男', ['1天机离心科(C)', '2紫微向心权(B)', '3太阴离心禄(A)', '3太阴向心科(C)', '4贪狼离心禄(A)',
      '6廉贞向心忌(D)', '9天同向心权(B)', '10武曲离心科(C)']],
    // 1984-02-05 14:20 女. Table stars: 子 天机; 丑 紫微 破军; 卯 文昌; 辰 太阴 左辅; 巳 廉贞 贪狼; 午 巨门;
    // 申 天同 天梁; 酉 武曲; 戌 太阳 右弼; 亥 文曲. Stems from 子: 丙 丁 丙 丁 戊 己 庚 辛 壬 癸 甲 乙.
    // 子 丙 权 天机 at home; 寅 丙 禄 天同 in 申 (opposite); 辰 戊 权 太阴 at home, 科 右弼 in 戌 (opposite);
    // 巳 己 权 贪狼 at home, 忌 文曲 in 亥 (opposite); 申 壬 禄 天梁 at home; 戌 甲 忌 太阳 at home.
    ['198402051420', '女', ['0天机离心权(B)', '4太阴离心权(B)', '5贪狼离心权(B)', '8天同向心禄(A)', '8天梁离心禄(A)',
      '10右弼向心科(C)', '10太阳离心忌(D)', '11文曲向心忌(D)']],
  ];
  for (const [digits, sex, expected] of cases) {
    assert.deepEqual(selfLabels(model(digits, sex)), [...expected].sort(), `${digits} ${sex}`);
  }
});

test('formatAnalysisToText', () => {
  assert.equal(core.formatAnalysisToText(null), '');
  const text = core.formatAnalysisToText(model('199001011230', '男'));
  const lines = text.split('\n');
  assert.deepEqual(lines.slice(0, 15), [
    '='.repeat(50), '              紫微斗数盘面分析与要素提取', '='.repeat(50), '【基本信息】',
    '快捷数字：199001011230', '公历时间：1990-01-01 12:30', '农历时间：一九八九年腊月初五',
    '八字四柱：己巳 丁丑 丙寅 甲午', '性别局数：男命 · 土五局', '身宫所在：辛未 命宫', '来因宫位：己巳 夫妻宫', '',
    '-'.repeat(50), '【十二宫星曜与四化详情（含生年/离心/向心）】', '-'.repeat(50),
  ]);
  assert.deepEqual(lines.slice(15, 21), ['1. [丙子] 交友宫：', '   • 四化概况：无四化', '   • 主星：破军',
    '   • 辅星：天魁', '   • 杂曜：天姚、天才、天寿、台辅、天伤', '']);
  for (const line of ['4. [丁卯] 财帛宫：', '   • 主星：太阴 [离心禄(A) | 向心科(C)]', '6. [己巳] 夫妻宫 【来因宫】：',
    '8. [辛未] 命宫 【身宫】：', '   • 主星：武曲 [生年禄(A) | 离心科(C)]']) {
    assert.ok(lines.includes(line), line);
  }
  const ruleIndex = lines.indexOf('【流年转宫定位法则】');
  assert.deepEqual(lines.slice(ruleIndex - 2, ruleIndex + 12), [
    '', '-'.repeat(50), '【流年转宫定位法则】', '-'.repeat(50),
    '• 宫职序号：0命宫、1兄弟、2夫妻、3子女、4财帛、5疾厄、6迁移、7交友、8官禄、9田宅、10福德、11父母',
    '• 转宫公式：某流年宫职地支索引 = (流年命宫索引 - 宫职序号 + 12) % 12',
    '• 反查公式：某地支的流年宫职序号 = (流年命宫索引 - 地支索引 + 12) % 12',
    '', '-'.repeat(50), '【十大运叠宫与流年命宫速查】', '-'.repeat(50),
    '• 第1大运 (5-14岁，辛未)：大运命宫在[未宫] 叠本命[命宫]',
    '  - 叠宫矩阵：大命叠本命、大兄叠本兄、大夫叠本夫、大子叠本子、大财叠本财、大疾叠本疾、大迁叠本迁、大友叠本友、' +
      '大官叠本官、大田叠本田、大福叠本福、大父叠本父',
    '  - 流年命宫：1993(5岁/酉宫:本福/大福)，1994(6岁/戌宫:本田/大田)，1995(7岁/亥宫:本官/大官)，' +
      '1996(8岁/子宫:本友/大友)，1997(9岁/丑宫:本迁/大迁)，1998(10岁/寅宫:本疾/大疾)，1999(11岁/卯宫:本财/大财)，' +
      '2000(12岁/辰宫:本子/大子)，2001(13岁/巳宫:本夫/大夫)，2002(14岁/午宫:本兄/大兄)',
  ]);
  // The second decade runs backward (己 year, 男) to 午; its years are read in both frames.
  const second = lines.indexOf('• 第2大运 (15-24岁，庚午)：大运命宫在[午宫] 叠本命[兄弟宫]');
  assert.deepEqual(lines.slice(second + 1, second + 4), [
    '  - 叠宫矩阵：大命叠本兄、大兄叠本夫、大夫叠本子、大子叠本财、大财叠本疾、大疾叠本迁、大迁叠本友、大友叠本官、' +
      '大官叠本田、大田叠本福、大福叠本父、大父叠本命',
    '  - 流年命宫：2003(15岁/未宫:本命/大父)，2004(16岁/申宫:本父/大福)，2005(17岁/酉宫:本福/大田)，' +
      '2006(18岁/戌宫:本田/大官)，2007(19岁/亥宫:本官/大友)，2008(20岁/子宫:本友/大迁)，2009(21岁/丑宫:本迁/大疾)，' +
      '2010(22岁/寅宫:本疾/大财)，2011(23岁/卯宫:本财/大子)，2012(24岁/辰宫:本子/大夫)',
    '• 第3大运 (25-34岁，己巳)：大运命宫在[巳宫] 叠本命[夫妻宫]',
  ]);
  assert.ok(lines.at(-1).startsWith('  - 流年命宫：2083(95岁/卯宫:本财/'), lines.at(-1));
  assert.equal(lines.filter((line) => line.startsWith('• 第')).length, 10);
  const noDigits = core.formatAnalysisToText({ ...model('199001011230', '男'), quickDigits: '', causePalace: null });
  assert.ok(noDigits.includes('快捷数字：无\n') && noDigits.includes('来因宫位：无\n'));
});

test('failures', async (t) => {
  await t.test('unparsable digits', () => {
    assert.throws(() => build('1990-13-01', '男'),
      { message: '无法解析快捷数字: 1990-13-01', kind: 'range' });
  });
  await t.test('given library without a builder', () => {
    assert.throws(() => build('199001011230', '男', { astro: {} }),
      { message: '无法加载 iztro 排盘引擎，请确保 iztro.min.js 路径有效。', kind: 'load' });
  });
  await t.test('page without the library', () => {
    const bare = loadScripts(['chart-analysis-core.js'], { libraries: false });
    assert.throws(() => bare.ChartAnalysisCore.getChartAnalysisModel('199001011230'),
      { message: '无法加载 iztro 排盘引擎，请确保 iztro.min.js 路径有效。' });
    assert.equal(bare.ChartAnalysisCore.getChartAnalysisModel('199001011230', '男', g.iztro).palaces.length, 12);
  });
});

test('outside a page the library file is found beside the module or one folder up', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'chart-core-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const layouts = [['beside', 'app', 'app'], ['one folder up', 'app', '.'], ['absent', 'app', null]];
  for (const [name, moduleDir, libraryDir] of layouts) {
    await t.test(name, () => {
      const root = path.join(folder, name);
      fs.mkdirSync(path.join(root, moduleDir), { recursive: true });
      const file = path.join(root, moduleDir, 'chart-analysis-core.js');
      fs.copyFileSync(path.join(APP_DIR, 'chart-analysis-core.js'), file);
      if (libraryDir) fs.copyFileSync(LIBRARY_FILES['iztro.min.js'], path.join(root, libraryDir, 'iztro.min.js'));
      const standAlone = require(file);
      if (libraryDir) {
        assert.deepEqual(standAlone.getChartAnalysisModel('199001011230', '男').palaces,
          model('199001011230', '男').palaces);
      } else {
        assert.throws(() => standAlone.getChartAnalysisModel('199001011230', '男'),
          { message: '无法加载 iztro 排盘引擎，请确保 iztro.min.js 路径有效。' });
      }
    });
  }
});

test('invariants over a sweep of births 1900-2100', () => {
  const HOUR_MS = 3600000;
  const STEP_HOURS = 4001;
  const end = Date.UTC(2100, 11, 31, 23);
  let count = 0;
  for (let at = Date.UTC(1900, 0, 1, 0); at <= end; at += STEP_HOURS * HOUR_MS, count += 1) {
    const moment = new Date(at);
    const digits = moment.toISOString().slice(0, 16).replace(/\D/g, '');
    const sex = count % 2 ? '男' : '女';
    const chart = build(digits, sex);
    const where = `${digits} ${sex}`;
    const { birthStem, lifeBranchIndex: life } = chart.basicInfo;

    assert.deepEqual(chart.palaces.map((palace) => palace.branchIndex), [...BRANCHES.keys()], where);
    assert.deepEqual(backFrom(life).map((branch) => chart.palaces[branch].role), [...ROLES], where);

    const causes = chart.palaces.filter((palace) => palace.isCausePalace);
    assert.equal(causes.length, 1, where);
    assert.equal(causes[0].stem, birthStem, where);
    assert.ok(causes[0].branchIndex > 1, where);
    assert.equal(chart.palaces.filter((palace) => palace.isBodyPalace).length, 1, where);

    // Every star of the table is in every chart: four birth marks, one of each type.
    const births = chart.palaces.flatMap((palace) => palace.stars.filter((star) => star.birthMutagen)
      .map((star) => star.birthMutagen));
    assert.deepEqual(births.sort(), ['忌(D)', '权(B)', '科(C)', '禄(A)'].sort(), where);


    const bureau = { 水二局: 2, 木三局: 3, 金四局: 4, 土五局: 5, 火六局: 6 }[chart.basicInfo.fiveElementsBureau];
    chart.decades.forEach((decade, d) => {
      assert.equal(decade.startAge, bureau + 10 * d, where);
      assert.deepEqual(decade.years.map((year) => year.age), Array.from({ length: 10 }, (_, y) => decade.startAge + y));
      const frame = backFrom(decade.bigLife);
      assert.deepEqual(decade.overlaps.map((overlap) => overlap.branchIndex), frame, where);
      assert.deepEqual(decade.overlaps.map((overlap) => overlap.decadeRole), [...ROLES], where);
      decade.overlaps.forEach((overlap) => assert.equal(chart.palaces[overlap.branchIndex].role, overlap.natalRole, where));
      for (const year of decade.years) {
        assert.equal(year.yearLifeBranch, year.stemBranch[1], `${where} ${year.year}`);
        assert.equal(ROLES[frame.indexOf(year.yearLife)], year.yearLifeBigRole, where);
      }
    });
    const early = childhood(chart);
    assert.equal(early.years.length, bureau - 1, where);
    for (const year of early.years) assert.equal(BRANCHES[year.yearLife], year.stemBranch[1], where);
  }
  assert.ok(count > 400);
});

// ---- Period stars, the small limit and the twelve-spirit cycles --------------------------------

const branchesOf = (stars) => Object.fromEntries(stars.map((star) => [star.name, BRANCHES[star.branchIndex]]));

test('period stars of a pillar: ten stars by stem and branch, named with the scope', () => {
  // Worked from the rules: 禄存 甲寅 乙卯 丙戊巳 丁己午 庚申 辛酉 壬亥 癸子, 擎羊 one palace on and 陀罗
  // one back; 魁钺 甲戊庚 丑未, 乙己 子申, 丙丁 亥酉, 辛 午寅, 壬癸 卯巳; 昌曲 甲 巳酉, 丁 酉巳, 庚 亥卯,
  // 辛 子寅, 壬 寅子; 天马 申子辰 寅, 巳酉丑 亥, 寅午戌 申, 亥卯未 巳; 红鸾 子卯 丑寅 … back from 卯, 天喜 facing it.
  const cases = [
    ['甲', '子', 'year', { 流禄: '寅', 流羊: '卯', 流陀: '丑', 流魁: '丑', 流钺: '未', 流昌: '巳', 流曲: '酉', 流马: '寅', 流鸾: '卯', 流喜: '酉' }],
    ['丁', '卯', 'hour', { 时禄: '午', 时羊: '未', 时陀: '巳', 时魁: '亥', 时钺: '酉', 时昌: '酉', 时曲: '巳', 时马: '巳', 时鸾: '子', 时喜: '午' }],
    ['庚', '戌', 'decade', { 运禄: '申', 运羊: '酉', 运陀: '未', 运魁: '丑', 运钺: '未', 运昌: '亥', 运曲: '卯', 运马: '申', 运鸾: '巳', 运喜: '亥' }],
    ['辛', '巳', 'month', { 月禄: '酉', 月羊: '戌', 月陀: '申', 月魁: '午', 月钺: '寅', 月昌: '子', 月曲: '寅', 月马: '亥', 月鸾: '戌', 月喜: '辰' }],
    ['壬', '申', 'day', { 日禄: '亥', 日羊: '子', 日陀: '戌', 日魁: '卯', 日钺: '巳', 日昌: '寅', 日曲: '子', 日马: '寅', 日鸾: '未', 日喜: '丑' }],
    ['癸', '亥', 'year', { 流禄: '子', 流羊: '丑', 流陀: '亥', 流魁: '卯', 流钺: '巳', 流昌: '卯', 流曲: '亥', 流马: '巳', 流鸾: '辰', 流喜: '戌' }],
  ];
  for (const [stem, branch, scope, expected] of cases) {
    const stars = core.periodStars(stem, branch, scope);
    assert.deepEqual(branchesOf(stars), expected, `${stem}${branch} ${scope}`);
    assert.deepEqual(Array.from(stars, (star) => star.star),
      ['禄存', '擎羊', '陀罗', '天魁', '天钺', '文昌', '文曲', '天马', '红鸾', '天喜'], 'listed in this order');
    assert.ok(Object.isFrozen(stars) && stars.every(Object.isFrozen));
  }
  for (const [stem, branch, scope] of [['子', '子', 'year'], ['甲', '甲', 'year'], ['甲', '子', 'age'], [null, '子', 'day']]) {
    assert.deepEqual(plain(core.periodStars(stem, branch, scope)), [], `${stem}${branch} ${scope}`);
  }
});

test('period stars equal the library\'s horoscope stars for its own pillars (年解 aside)', () => {
  const scopes = [['decade', 'decadal'], ['year', 'yearly'], ['month', 'monthly'], ['day', 'daily'], ['hour', 'hourly']];
  for (const [date, hourIndex, sex, target, targetHour] of [['1990-05-17', 4, '女', '2024-03-05', 3],
    ['1984-02-05', 7, '男', '2030-11-20', 9], ['2001-10-30', 1, '男', '2041-07-08', 0]]) {
    const horoscope = g.iztro.astro.bySolar(date, hourIndex, sex, true, 'zh-CN').horoscope(target, targetHour);
    for (const [scope, key] of scopes) {
      const { heavenlyStem, earthlyBranch, stars } = horoscope[key];
      const ours = core.periodStars(heavenlyStem, earthlyBranch, scope);
      stars.forEach((list, position) => {
        // The library lists its palaces from 寅.
        const branchIndex = (position + 2) % 12;
        const library = list.map((star) => star.name).filter((name) => name !== '年解').sort();
        const mine = ours.filter((star) => star.branchIndex === branchIndex).map((star) => star.name).sort();
        assert.deepEqual(mine, library, `${date} ${target} ${scope} ${heavenlyStem}${earthlyBranch} ${BRANCHES[branchIndex]}`);
      });
    }
  }
});

test('the small limit: start by the year\'s triad, forward for men, backward for women', () => {
  // Minimal models: the rule reads the birth year's branch and the sex only.
  const of = (branch, gender) => ({ basicInfo: { birthBranchIndex: BRANCHES.indexOf(branch), gender } });
  const cases = [
    // 寅午戌 years start in 辰.
    ['午', '女', 1, '辰'], ['午', '女', 2, '卯'], ['午', '女', 13, '辰'], ['午', '女', 35, '午'], ['午', '男', 2, '巳'],
    // 申子辰 years start in 戌.
    ['子', '男', 1, '戌'], ['子', '男', 3, '子'], ['子', '女', 3, '申'],
    // 巳酉丑 years start in 未.
    ['酉', '男', 2, '申'], ['丑', '女', 12, '申'],
    // 亥卯未 years start in 丑.
    ['卯', '女', 2, '子'], ['卯', '女', 3, '亥'], ['未', '男', 4, '辰'],
  ];
  for (const [branch, gender, age, expected] of cases) {
    assert.equal(BRANCHES[core.minorLimitBranch(of(branch, gender), age)], expected, `${branch} ${gender} ${age}岁`);
  }
  for (const age of [0, -1, 1.5, '3', null]) assert.equal(core.minorLimitBranch(of('午', '女'), age), null, String(age));
  assert.equal(core.minorLimitBranch(null, 3), null);
  assert.equal(core.minorLimitBranch({ basicInfo: { birthBranchIndex: -1, gender: '男' } }, 3), null);

  for (const [digits, sex, date, hourIndex] of [['199005170830', '女', '1990-05-17', 4], ['198402051420', '男', '1984-02-05', 7],
    ['198112010500', '男', '1981-12-01', 3], ['198707150000', '女', '1987-07-15', 0]]) {
    const chart = model(digits, sex);
    for (const palace of g.iztro.astro.bySolar(date, hourIndex, sex, true, 'zh-CN').palaces) {
      for (const age of palace.ages.slice(0, 4)) {
        assert.equal(BRANCHES[core.minorLimitBranch(chart, age)], palace.earthlyBranch, `${digits} ${age}岁`);
      }
    }
  }
});

test('the twelve-spirit cycles of three births equal the library\'s, palace by palace', async (t) => {
  const KEYS = { changsheng: 'changsheng12', boshi: 'boshi12', suiqian: 'suiqian12', jiangqian: 'jiangqian12' };
  const births = [['199005170830', '女', '1990-05-17', 4], ['198402051420', '男', '1984-02-05', 7],
    ['197612121845', '女', '1976-12-12', 9]];
  for (const [digits, sex, date, hourIndex] of births) {
    await t.test(digits, () => {
      const spirits = core.twelveSpirits(model(digits, sex));
      for (const palace of g.iztro.astro.bySolar(date, hourIndex, sex, true, 'zh-CN').palaces) {
        const branchIndex = BRANCHES.indexOf(palace.earthlyBranch);
        for (const [cycle, key] of Object.entries(KEYS)) assert.equal(spirits[cycle][branchIndex], palace[key], `${cycle} ${palace.earthlyBranch}`);
      }
    });
  }
  await t.test('worked by hand: 1990 庚午, a yang woman of 火六局, runs 长生 and 博士 backward', () => {
    const chart = model('199005170830', '女');
    assert.equal(chart.basicInfo.fiveElementsBureau, '火六局');
    const spirits = core.twelveSpirits(chart);
    const at = (cycle, branch) => spirits[cycle][BRANCHES.indexOf(branch)];
    // 火六局 starts 长生 in 寅; 庚's 禄存 is 申; 岁建 on the year's 午; 寅午戌 years put 将星 on 午.
    assert.deepEqual([at('changsheng', '寅'), at('changsheng', '丑'), at('changsheng', '卯')], ['长生', '沐浴', '养']);
    assert.deepEqual([at('boshi', '申'), at('boshi', '未'), at('boshi', '酉')], ['博士', '力士', '官府']);
    assert.deepEqual([at('suiqian', '午'), at('suiqian', '未'), at('suiqian', '巳')], ['岁建', '晦气', '病符']);
    assert.deepEqual([at('jiangqian', '午'), at('jiangqian', '未'), at('jiangqian', '巳')], ['将星', '攀鞍', '亡神']);
    assert.ok(Object.values(spirits).every((names) => Object.isFrozen(names) && names.length === 12 && new Set(names).size === 12));
  });
  assert.equal(core.twelveSpirits(null), null);
  assert.equal(core.twelveSpirits({ basicInfo: { fiveElementsBureau: '', birthStem: '甲', birthBranchIndex: 0 } }), null);
});
