'use strict';
// Reference options: commanding stems per book, natal reference spirits and their two layouts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartBaziReferenceOptions: R, ChartBaziCore: core } =
  loadScripts(['teaching-chart-bazi-terms.js', 'teaching-chart-bazi-core.js', 'teaching-chart-bazi-reference-options.js']);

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
