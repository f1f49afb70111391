'use strict';
// Reference options: commanding stems per book, natal reference spirits and their two layouts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartBaziReferenceOptions: R, ChartBaziCore: core } =
  loadScripts(['chart-analysis-core.js', 'teaching-chart-bazi-terms.js', 'teaching-chart-bazi-core.js',
    'teaching-chart-bazi-reference-options.js']);

const plain = (value) => JSON.parse(JSON.stringify(value));
const describe = (name) => ({ name, stem: name[0], branch: name[1] });
const spirits = (names) => plain(R.collectShensha(names.map(describe)));
const DAY_MS = 86400000;

test('BOOKS names the four books', () => {
  assert.deepEqual(plain(R.BOOKS), { zpzq: '子平真诠', smth: '三命通会', yhzp: '渊海子平', sftk: '神峰通考' });
  assert.ok(Object.isFrozen(R.BOOKS));
});

test('commander reads the band that holds the day', () => {
  const cases = [
    ['zpzq', '立春', 7, '戊'], ['zpzq', '立春', 8, '丙'], ['zpzq', '立春', 14, '丙'], ['zpzq', '立春', 15, '甲'],
    ['zpzq', '立春', 31, '甲'], ['smth', '立春', 7, '己'], ['smth', '立春', 13, '甲'],
    // two-character entries are given as they stand
    ['zpzq', '立秋', 10, '戊己'], ['zpzq', '立秋', 11, '壬'], ['yhzp', '立秋', 1, '己土'], ['yhzp', '立秋', 8, '庚'],
    ['yhzp', '立秋', 9, '戊'], ['yhzp', '立秋', 13, '壬'], ['yhzp', '立秋', 14, '庚'], ['sftk', '立秋', 14, '壬'],
    ['smth', '立秋', 8, '戊'], ['smth', '惊蛰', 10, '癸'], ['zpzq', '惊蛰', 10, '甲'], ['zpzq', '惊蛰', 11, '乙'],
    ['yhzp', '芒种', 20, '己'], ['zpzq', '芒种', 20, '丁'], ['sftk', '芒种', 18, '丁'], ['smth', '白露', 9, '丁'],
    ['zpzq', '小寒', 12, '辛'], ['zpzq', '小寒', 13, '己'], ['sftk', '立夏', 6, '戊'], ['zpzq', '立夏', 6, '庚'],
    // the last day of a band and the first of the next, read off each book's column
    ['zpzq', '清明', 9, '乙'], ['zpzq', '清明', 10, '癸'], ['smth', '清明', 12, '癸'], ['sftk', '清明', 13, '戊'],
    ['zpzq', '立夏', 5, '戊'], ['smth', '立夏', 7, '戊'], ['smth', '立夏', 12, '庚'], ['smth', '立夏', 13, '丙'],
    ['sftk', '立夏', 14, '庚'], ['sftk', '立夏', 15, '丙'], ['smth', '惊蛰', 9, '甲'], ['smth', '惊蛰', 12, '癸'],
    ['smth', '惊蛰', 13, '乙'], ['zpzq', '芒种', 10, '丙'], ['zpzq', '芒种', 11, '己'], ['zpzq', '芒种', 19, '己'],
    ['smth', '芒种', 9, '丙'], ['smth', '芒种', 13, '丁'], ['yhzp', '芒种', 21, '丁'], ['sftk', '芒种', 17, '己'],
    ['zpzq', '小暑', 9, '丁'], ['zpzq', '小暑', 10, '乙'], ['smth', '小暑', 7, '丁'], ['smth', '小暑', 8, '乙'],
    ['sftk', '小暑', 13, '己'], ['smth', '立秋', 7, '己'], ['smth', '立秋', 10, '戊'], ['smth', '立秋', 13, '壬'],
    ['smth', '立秋', 14, '庚'], ['yhzp', '立秋', 7, '己土'], ['yhzp', '立秋', 10, '戊'], ['sftk', '立秋', 7, '戊'],
    ['sftk', '立秋', 8, '壬'], ['sftk', '立秋', 15, '庚'], ['zpzq', '白露', 10, '庚'], ['zpzq', '白露', 11, '辛'],
    ['smth', '白露', 7, '庚'], ['smth', '白露', 8, '丁'], ['smth', '白露', 11, '辛'], ['zpzq', '寒露', 9, '辛'],
    ['zpzq', '寒露', 10, '丁'], ['smth', '寒露', 7, '辛'], ['smth', '寒露', 8, '丁'], ['yhzp', '寒露', 13, '戊'],
    ['zpzq', '立冬', 7, '戊'], ['smth', '立冬', 8, '甲'], ['yhzp', '立冬', 12, '甲'], ['sftk', '立冬', 13, '壬'],
    ['zpzq', '大雪', 10, '壬'], ['zpzq', '大雪', 11, '癸'], ['smth', '大雪', 9, '壬'], ['smth', '大雪', 10, '辛'],
    ['smth', '大雪', 12, '辛'], ['smth', '大雪', 13, '癸'], ['smth', '小寒', 7, '癸'], ['smth', '小寒', 8, '辛'],
    ['yhzp', '小寒', 30, '己'], ['sftk', '立春', 14, '丙'],
    // not a day, not a 节 with bands, not a book
    ['zpzq', '立春', 0, ''], ['zpzq', '立春', -3, ''], ['zpzq', '立春', 1.5, ''], ['zpzq', '立春', '3', ''],
    ['zpzq', '雨水', 3, ''], ['zpzq', 'toString', 3, ''], ['other', '立春', 3, ''], [undefined, '立春', 3, ''],
  ];
  for (const [book, jie, day, expected] of cases) {
    assert.equal(R.commander(book, jie, day), expected, `${book} ${jie} ${day}`);
  }
});

test('commanderForChart counts whole days from the previous 节', () => {
  const jieTime = Date.UTC(2024, 1, 4, 16, 27, 1);
  const chart = (offsetMs) => ({ time: jieTime + offsetMs, previous: { name: '立春', time: jieTime } });
  const cases = [
    [chart(0), undefined, { stem: '戊', daysAfterJie: 1, jie: '立春', book: 'zpzq', title: '子平真诠' }],
    [chart(7 * DAY_MS - 1000), 'zpzq', { stem: '戊', daysAfterJie: 7, jie: '立春', book: 'zpzq', title: '子平真诠' }],
    [chart(7 * DAY_MS), 'zpzq', { stem: '丙', daysAfterJie: 8, jie: '立春', book: 'zpzq', title: '子平真诠' }],
    [chart(12 * DAY_MS), 'smth', { stem: '甲', daysAfterJie: 13, jie: '立春', book: 'smth', title: '三命通会' }],
    [chart(DAY_MS), 'nope', { stem: '', daysAfterJie: 2, jie: '立春', book: 'nope', title: '' }],
  ];
  for (const [record, book, expected] of cases) assert.deepEqual(plain(R.commanderForChart(record, book)), expected);

  const missing = [null, {}, { time: jieTime }, { time: jieTime, previous: {} },
    { time: String(jieTime), previous: { name: '立春', time: jieTime } },
    { time: NaN, previous: { name: '立春', time: jieTime } }];
  for (const record of missing) {
    assert.throws(() => R.commanderForChart(record), { message: '缺少出生时间或入节时间' }, JSON.stringify(record));
  }
});

test('collectShensha finds the spirits of the four natal pillars', async (t) => {
  await t.test('甲子 丙寅 甲午 甲子: sorted by category then name', () => {
    assert.deepEqual(spirits(['甲子', '丙寅', '甲午', '甲子']), [
      { name: '灾煞', category: '凶煞', pillars: ['年', '日', '时'] },
      { name: '红艳', category: '凶煞', pillars: ['日'] },
      { name: '将星', category: '吉神', pillars: ['年', '日', '时'] },
      { name: '月德贵人', category: '吉神', pillars: ['月'] },
      { name: '禄', category: '吉神', pillars: ['月'] },
      { name: '驿马', category: '吉神', pillars: ['月'] },
    ]);
  });

  // One spirit at a time: where it lands for a chosen set of pillars.
  const cases = [
    // day-stem lookups (day 丙: 文昌 申, 学堂 未, 金舆 未, 禄 巳, 羊刃 午, 红艳 寅)
    [['壬申', '壬子', '丙辰', '己未'], '文昌', ['年']],
    [['壬申', '壬子', '丙辰', '己未'], '学堂', ['时']],
    [['壬申', '壬子', '丙辰', '己未'], '金舆', ['时']],
    [['壬戌', '壬子', '丙辰', '癸巳'], '禄', ['时']],
    [['壬戌', '丙午', '丙辰', '癸巳'], '羊刃', ['月']],
    // 天乙 by the year stem (庚: 寅午) or by the day stem (丙: 亥酉)
    [['庚寅', '丁亥', '丙辰', '甲午'], '天乙贵人', ['年', '月', '时']],
    // 词馆: the whole pillar must match (day 丙: 乙巳); 己巳 on the hour does not
    [['乙巳', '壬子', '丙辰', '己巳'], '词馆', ['年']],
    // 天德 by the month branch: 卯 gives a branch (申), 丑 a stem (庚); 月德 by the stem (卯: 甲)
    [['甲申', '丁卯', '丙辰', '甲午'], '天德贵人', ['年']],
    [['甲申', '丁卯', '丙辰', '甲午'], '月德贵人', ['年', '时']],
    [['己巳', '庚丑', '庚辰', '丙戌'], '天德贵人', ['月', '日']],
    // group spirits by the year branch 子 (申子辰) and the day branch 卯 (亥卯未)
    [['甲子', '丙寅', '丁卯', '乙巳'], '驿马', ['月', '时']],
    [['甲子', '丙寅', '丁卯', '乙巳'], '将星', ['年', '日']],
    [['甲子', '壬辰', '丁卯', '丁未'], '华盖', ['月', '时']],
    [['甲子', '己酉', '丁卯', '甲子'], '桃花', ['年', '月', '时']],
    [['甲子', '丙申', '丁卯', '乙巳'], '劫煞', ['月', '时']],
    [['甲子', '丙午', '丁卯', '己酉'], '灾煞', ['月', '时']],
    [['甲子', '丙寅', '丁卯', '乙亥'], '亡神', ['月', '时']],
    // gates on the hour pillar only: 雷公关 (day 丙: 子), 四季关 (month 巳: 申辰)
    [['甲子', '己巳', '丙子', '戊子'], '雷公关', ['时']],
    [['甲子', '己巳', '丙午', '丙申'], '四季关', ['时']],
    [['甲申', '己巳', '丙午', '甲子'], '四季关', null],
  ];
  await t.test('each spirit is found on the right pillars', () => {
    for (const [names, name, pillars] of cases) {
      const found = spirits(names).find((spirit) => spirit.name === name);
      assert.deepEqual(found ? found.pillars : null, pillars, `${names.join(' ')} ${name}`);
    }
  });

  await t.test('categories come in code-unit order 关卡, 凶煞, 吉神', () => {
    const result = spirits(['甲子', '丙子', '庚午', '戊寅']);
    const categories = result.map((spirit) => spirit.category);
    assert.deepEqual([...new Set(categories)], ['关卡', '凶煞', '吉神']);
    assert.deepEqual(result.filter((s) => s.category === '关卡').map((s) => s.name), ['四季关', '雷公关']);
  });

  await t.test('rejects anything but four matching descriptions', () => {
    const good = ['甲子', '丙寅', '甲午', '甲子'].map(describe);
    const bad = [
      undefined, good.slice(0, 3), [...good, good[0]],
      [{ ...good[0], stem: '乙' }, ...good.slice(1)],
      [{ name: '甲', stem: '甲', branch: '' }, ...good.slice(1)],
      [null, ...good.slice(1)],
      [{ name: 'AB', stem: 'A', branch: 'B' }, ...good.slice(1)],
    ];
    for (const descriptions of bad) {
      assert.throws(() => R.collectShensha(descriptions), { message: '神煞参考规则需要完整的年、月、日、时四柱' });
    }
  });
});

// Whole charts worked by hand from the lookup rules: for each pillar, the day stem's entries (文昌,
// 学堂, 金舆, 禄, 羊刃, 红艳 by branch, 词馆 by the whole pillar), 天乙 by the year and the day stem,
// 天德 and 月德 by the month branch; the group spirits of the year's and the day's branch; the two
// gates on the hour. One chart for each day stem and each month branch, the four branch groups
// for the year and for the day; every spirit the chart carries, with its category and pillars.
const WORKED_CHARTS = [
  // 甲 day: 词馆 庚寅, 红艳 午, 金舆 辰, 雷公 午, 禄 寅, 天乙 丑未, 文昌 巳, 学堂 辰, 羊刃 卯; 子 month: 四季 寅卯,
  // 天德 巳, 月德 壬; year 寅 (寅午戌: 马申 将午 盖戌 花卯 劫亥 灾子 亡巳), day 辰 (申子辰: 马寅 将子 盖辰 花酉 劫巳 灾午 亡亥).
  [['庚寅', '壬子', '甲辰', '丁卯'], {
    词馆: '吉神 年', 禄: '吉神 年', 天乙贵人: '吉神 年', 驿马: '吉神 年', 月德贵人: '吉神 月', 将星: '吉神 月',
    学堂: '吉神 日', 金舆: '吉神 日', 灾煞: '凶煞 月', 华盖: '凶煞 日', 羊刃: '凶煞 时', 桃花: '凶煞 时', 四季关: '关卡 时' }],
  // 乙 day: 词馆 辛卯, 红艳 午, 金舆 巳, 雷公 戌, 禄 卯, 天乙 子申 (庚 year: 寅午), 文昌 午, 学堂 巳, 羊刃 辰; 丑 month:
  // 四季 寅卯, 天德 庚, 月德 庚; year 午 (寅午戌), day 巳 (巳酉丑: 马亥 将酉 盖丑 花午 劫寅 灾卯 亡申).
  [['庚午', '辛丑', '乙巳', '丙戌'], {
    文昌: '吉神 年', 天乙贵人: '吉神 年', 天德贵人: '吉神 年', 月德贵人: '吉神 年', 将星: '吉神 年', 学堂: '吉神 日',
    金舆: '吉神 日', 红艳: '凶煞 年', 桃花: '凶煞 年', 华盖: '凶煞 月时', 亡神: '凶煞 日', 雷公关: '关卡 时' }],
  // 丙 day: 词馆 乙巳, 红艳 寅, 金舆 未, 雷公 子, 禄 巳, 天乙 亥酉 (乙 year: 子申), 文昌 申, 学堂 未, 羊刃 午; 寅 month:
  // 四季 巳丑, 天德 丁, 月德 丙; year 巳 (巳酉丑), day 申 (申子辰).
  [['乙巳', '丙寅', '丙申', '戊子'], {
    禄: '吉神 年', 词馆: '吉神 年', 驿马: '吉神 月', 月德贵人: '吉神 月日', 文昌: '吉神 日', 天乙贵人: '吉神 日时',
    将星: '吉神 时', 红艳: '凶煞 月', 劫煞: '凶煞 年月', 亡神: '凶煞 日', 雷公关: '关卡 时' }],
  // 丁 day: 词馆 戊午, 红艳 未, 金舆 申, 雷公 子, 禄 巳, 天乙 亥酉 (甲 year: 丑未), 文昌 酉, 学堂 申, 羊刃 未; 卯 month:
  // 四季 巳丑, 天德 申, 月德 甲; year 申 (申子辰), day 酉 (巳酉丑).
  [['甲申', '癸卯', '丁酉', '乙巳'], {
    金舆: '吉神 年', 学堂: '吉神 年', 天德贵人: '吉神 年', 月德贵人: '吉神 年', 文昌: '吉神 日', 天乙贵人: '吉神 日',
    将星: '吉神 日', 禄: '吉神 时', 亡神: '凶煞 年', 灾煞: '凶煞 月', 桃花: '凶煞 日', 劫煞: '凶煞 时', 四季关: '关卡 时' }],
  // 戊 day: 词馆 丁巳, 红艳 辰, 金舆 未, 雷公 戌, 禄 午, 天乙 丑未 (丁 year: 亥酉), 文昌 申, 学堂 未, 羊刃 午; 辰 month:
  // 四季 巳丑, 天德 壬, 月德 壬; year 巳 (巳酉丑), day 午 (寅午戌).
  [['丁巳', '壬辰', '戊午', '己未'], {
    词馆: '吉神 年', 天德贵人: '吉神 月', 月德贵人: '吉神 月', 禄: '吉神 日', 将星: '吉神 日', 金舆: '吉神 时',
    学堂: '吉神 时', 天乙贵人: '吉神 时', 亡神: '凶煞 年', 红艳: '凶煞 月', 羊刃: '凶煞 日', 桃花: '凶煞 日' }],
  // 己 day: 词馆 庚午, 红艳 辰, 金舆 申, 雷公 午, 禄 午, 天乙 子申 (庚 year: 寅午), 文昌 酉, 学堂 申, 羊刃 未; 巳 month:
  // 四季 申辰, 天德 辛, 月德 庚; year 午 (寅午戌), day 未 (亥卯未: 马巳 将卯 盖未 花子 劫申 灾酉 亡寅).
  [['庚午', '辛巳', '己未', '壬申'], {
    词馆: '吉神 年', 禄: '吉神 年', 月德贵人: '吉神 年', 将星: '吉神 年', 天乙贵人: '吉神 年时', 天德贵人: '吉神 月',
    驿马: '吉神 月时', 金舆: '吉神 时', 学堂: '吉神 时', 亡神: '凶煞 月', 羊刃: '凶煞 日', 华盖: '凶煞 日',
    劫煞: '凶煞 时', 四季关: '关卡 时' }],
  // 庚 day: 词馆 壬申, 红艳 戌, 金舆 戌, 雷公 寅, 禄 申, 天乙 寅午 (辛 year: 寅午), 文昌 亥, 学堂 戌, 羊刃 酉; 午 month:
  // 四季 申辰, 天德 亥, 月德 丙; year 亥 (亥卯未), day 戌 (寅午戌).
  [['辛亥', '丙午', '庚戌', '戊寅'], {
    文昌: '吉神 年', 天德贵人: '吉神 年', 月德贵人: '吉神 月', 将星: '吉神 月', 天乙贵人: '吉神 月时', 金舆: '吉神 日',
    学堂: '吉神 日', 劫煞: '凶煞 年', 红艳: '凶煞 日', 华盖: '凶煞 日', 亡神: '凶煞 时', 雷公关: '关卡 时' }],
  // 辛 day: 词馆 癸酉, 红艳 酉, 金舆 亥, 雷公 寅, 禄 酉, 天乙 寅午 (甲 year: 丑未), 文昌 子, 学堂 亥, 羊刃 戌; 未 month:
  // 四季 申辰, 天德 甲, 月德 甲; year 子 (申子辰), day 酉 (巳酉丑).
  [['甲子', '癸未', '辛酉', '癸酉'], {
    文昌: '吉神 年', 天德贵人: '吉神 年', 月德贵人: '吉神 年', 天乙贵人: '吉神 月', 禄: '吉神 日时', 词馆: '吉神 时',
    将星: '吉神 年日时', 红艳: '凶煞 日时', 桃花: '凶煞 日时' }],
  // 壬 day: 词馆 癸亥, 红艳 子, 金舆 丑, 雷公 子, 禄 亥, 天乙 卯巳 (辛 year: 寅午), 文昌 寅, 学堂 丑, 羊刃 子; 申 month:
  // 四季 亥未, 天德 癸, 月德 壬; year 丑 (巳酉丑), day 子 (申子辰).
  [['辛丑', '甲申', '壬子', '癸亥'], {
    金舆: '吉神 年', 学堂: '吉神 年', 月德贵人: '吉神 日', 将星: '吉神 日', 禄: '吉神 时', 词馆: '吉神 时',
    天德贵人: '吉神 时', 驿马: '吉神 时', 华盖: '凶煞 年', 红艳: '凶煞 日', 羊刃: '凶煞 日', 亡神: '凶煞 月时',
    四季关: '关卡 时' }],
  // 癸 day: 词馆 壬戌, 红艳 申, 金舆 寅, 雷公 子, 禄 子, 天乙 卯巳 (庚 year: 寅午), 文昌 卯, 学堂 寅, 羊刃 丑; 酉 month:
  // 四季 亥未, 天德 寅, 月德 庚; year 申 (申子辰), day 卯 (亥卯未).
  [['庚申', '丁酉', '癸卯', '甲子'], {
    月德贵人: '吉神 年', 文昌: '吉神 日', 天乙贵人: '吉神 日', 将星: '吉神 日时', 禄: '吉神 时', 红艳: '凶煞 年',
    劫煞: '凶煞 年', 灾煞: '凶煞 月', 桃花: '凶煞 月时', 雷公关: '关卡 时' }],
  // 甲 day again (词馆 庚寅, so the hour's 庚午 is not it); 戌 month: 四季 亥未, 天德 丙, 月德 丙; year 巳 (巳酉丑; 己 year:
  // 天乙 子申), day 午 (寅午戌).
  [['己巳', '丙戌', '甲午', '庚午'], {
    文昌: '吉神 年', 天德贵人: '吉神 月', 月德贵人: '吉神 月', 将星: '吉神 日时', 亡神: '凶煞 年', 华盖: '凶煞 月',
    红艳: '凶煞 日时', 桃花: '凶煞 日时', 雷公关: '关卡 时' }],
  // 丁 day again; 亥 month: 四季 寅卯, 天德 乙, 月德 甲; year 寅 (寅午戌; 甲 year: 天乙 丑未), day 未 (亥卯未).
  [['甲寅', '乙亥', '丁未', '戊午'], {
    月德贵人: '吉神 年', 天德贵人: '吉神 月', 天乙贵人: '吉神 月日', 词馆: '吉神 时', 将星: '吉神 时', 亡神: '凶煞 年',
    劫煞: '凶煞 月', 红艳: '凶煞 日', 羊刃: '凶煞 日', 华盖: '凶煞 日' }],
];

test('the spirits of whole charts, worked by hand from the lookup rules', () => {
  for (const [names, expected] of WORKED_CHARTS) {
    const found = Object.fromEntries(spirits(names).map((spirit) => [spirit.name, `${spirit.category} ${spirit.pillars.join('')}`]));
    assert.deepEqual(found, expected, names.join(' '));
  }
});

test('a chart built by the core feeds both lookups', () => {
  // 芒种 1984 falls on 06-05 in the evening, so noon of 06-15 is day 10 after it.
  const chart = core.build({ date: '1984-06-15', time: '12:00', gender: '男' });
  assert.deepEqual(plain(R.commanderForChart(chart)),
    { stem: '丙', daysAfterJie: 10, jie: '芒种', book: 'zpzq', title: '子平真诠' });
  assert.equal(R.commanderForChart(chart, 'smth').stem, '己');
  assert.deepEqual(plain(R.collectShensha(chart.pillars)), [
    { name: '华盖', category: '凶煞', pillars: ['日'] },
    { name: '灾煞', category: '凶煞', pillars: ['月', '时'] },
    { name: '天乙贵人', category: '吉神', pillars: ['月', '时'] },
    { name: '将星', category: '吉神', pillars: ['年'] },
  ]);
});

test('arrangeShensha lays the spirits out by pillar or by category', () => {
  const found = R.collectShensha(['甲子', '丙寅', '甲午', '甲子'].map(describe));
  const byPillar = plain(R.arrangeShensha(found));
  assert.deepEqual(byPillar.pillars, {
    年: ['灾煞', '将星'], 月: ['月德贵人', '禄', '驿马'], 日: ['灾煞', '红艳', '将星'], 时: ['灾煞', '将星'],
  });
  assert.equal(byPillar.layout, 'by_pillar');
  assert.deepEqual(byPillar.rows.map((row) => [row.label, row.names.length]), [['年', 2], ['月', 3], ['日', 3], ['时', 2]]);
  assert.deepEqual(plain(R.arrangeShensha(found, 'unknown')), byPillar);

  const byCategory = plain(R.arrangeShensha(found, 'by_category'));
  assert.equal(byCategory.layout, 'by_category');
  assert.deepEqual(byCategory.categories, { 吉神: ['将星', '月德贵人', '禄', '驿马'], 凶煞: ['灾煞', '红艳'], 关卡: [] });
  assert.deepEqual(byCategory.rows, [
    { label: '吉神', names: ['将星', '月德贵人', '禄', '驿马'] }, { label: '凶煞', names: ['灾煞', '红艳'] },
    { label: '关卡', names: [] },
  ]);

  assert.deepEqual(plain(R.arrangeShensha([], 'by_category')).categories, { 吉神: [], 凶煞: [], 关卡: [] });
  assert.deepEqual(plain(R.arrangeShensha(null)).pillars, { 年: [], 月: [], 日: [], 时: [] });
});
