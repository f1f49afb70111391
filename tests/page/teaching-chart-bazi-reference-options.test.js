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
    // not a day, not a 节 with bands, not a book
    ['zpzq', '立春', 0, ''], ['zpzq', '立春', -3, ''], ['zpzq', '立春', 1.5, ''], ['zpzq', '立春', '3', ''],
    ['zpzq', '雨水', 3, ''], ['zpzq', 'toString', 3, ''], ['other', '立春', 3, ''], [undefined, '立春', 3, ''],
  ];
  for (const [book, jie, day, expected] of cases) {
    assert.equal(R.commander(book, jie, day), expected, `${book} ${jie} ${day}`);
  }
});

// The four books' bands in their own notation (zpzq, smth, yhzp, sftk): "1–N" and "to N" end a band on
// day N inclusive, "then" runs to the end of the month.
const COMMANDER_BOOKS = {
  立春: ['1–7 戊; to 14 丙; then 甲', '1–7 己; to 12 丙; then 甲', '1–7 戊; to 14 丙; then 甲', '1–7 戊; to 14 丙; then 甲'],
  惊蛰: ['1–10 甲; then 乙', '1–9 甲; to 12 癸; then 乙', '1–10 甲; then 乙', '1–10 甲; then 乙'],
  清明: ['1–9 乙; to 12 癸; then 戊', '1–9 乙; to 12 癸; then 戊', '1–9 乙; to 12 癸; then 戊', '1–9 乙; to 12 癸; then 戊'],
  立夏: ['1–5 戊; to 14 庚; then 丙', '1–7 戊; to 12 庚; then 丙', '1–5 戊; to 14 庚; then 丙', '1–7 戊; to 14 庚; then 丙'],
  芒种: ['1–10 丙; to 19 己; then 丁', '1–9 丙; to 12 己; then 丁', '1–10 丙; to 20 己; then 丁', '1–10 丙; to 17 己; then 丁'],
  小暑: ['1–9 丁; to 12 乙; then 己', '1–7 丁; to 12 乙; then 己', '1–9 丁; to 12 乙; then 己', '1–9 丁; to 12 乙; then 己'],
  立秋: ['1–10 戊己; to 13 壬; then 庚', '1–7 己; to 10 戊; to 13 壬; then 庚',
    '1–7 己土; to 8 庚; to 10 戊; to 13 壬; then 庚', '1–7 戊; to 14 壬; then 庚'],
  白露: ['1–10 庚; then 辛', '1–7 庚; to 10 丁; then 辛', '1–10 庚; then 辛', '1–10 庚; then 辛'],
  寒露: ['1–9 辛; to 12 丁; then 戊', '1–7 辛; to 12 丁; then 戊', '1–9 辛; to 12 丁; then 戊', '1–9 辛; to 12 丁; then 戊'],
  立冬: ['1–7 戊; to 12 甲; then 壬', '1–7 戊; to 12 甲; then 壬', '1–7 戊; to 12 甲; then 壬', '1–7 戊; to 12 甲; then 壬'],
  大雪: ['1–10 壬; then 癸', '1–9 壬; to 12 辛; then 癸', '1–10 壬; then 癸', '1–10 壬; then 癸'],
  小寒: ['1–9 癸; to 12 辛; then 己', '1–7 癸; to 12 辛; then 己', '1–9 癸; to 12 辛; then 己', '1–9 癸; to 12 辛; then 己'],
};

test('commander follows every book\'s bands day by day through the month', () => {
  const books = ['zpzq', 'smth', 'yhzp', 'sftk'];
  for (const [jie, columns] of Object.entries(COMMANDER_BOOKS)) {
    for (const [column, text] of columns.entries()) {
      const bands = text.split('; ').map((band) => {
        const [, limit, stem] = /^(?:1–|to |then)(\d*) ?(.+)$/.exec(band);
        return { limit: limit ? Number(limit) : Infinity, stem };
      });
      for (let day = 1; day <= 31; day += 1) {
        const expected = bands.find((band) => day <= band.limit).stem;
        assert.equal(R.commander(books[column], jie, day), expected, `${books[column]} ${jie} day ${day}`);
      }
    }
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

// The lookup tables in their printed layout, one row per key.
const DAY_STEM_COLUMNS = ['词馆', '红艳', '金舆', '雷公关', '禄', '天乙贵人', '文昌', '学堂', '羊刃'];
const BY_DAY_STEM = {
  甲: '庚寅 午 辰 午 寅 丑未 巳 辰 卯', 乙: '辛卯 午 巳 戌 卯 子申 午 巳 辰', 丙: '乙巳 寅 未 子 巳 亥酉 申 未 午',
  丁: '戊午 未 申 子 巳 亥酉 酉 申 未', 戊: '丁巳 辰 未 戌 午 丑未 申 未 午', 己: '庚午 辰 申 午 午 子申 酉 申 未',
  庚: '壬申 戌 戌 寅 申 寅午 亥 戌 酉', 辛: '癸酉 酉 亥 寅 酉 寅午 子 亥 戌', 壬: '癸亥 子 丑 子 亥 卯巳 寅 丑 子',
  癸: '壬戌 申 寅 子 子 卯巳 卯 寅 丑',
};
const BY_MONTH_BRANCH = {
  子: '寅卯 巳 壬', 丑: '寅卯 庚 庚', 寅: '巳丑 丁 丙', 卯: '巳丑 申 甲', 辰: '巳丑 壬 壬', 巳: '申辰 辛 庚',
  午: '申辰 亥 丙', 未: '申辰 甲 甲', 申: '亥未 癸 壬', 酉: '亥未 寅 庚', 戌: '亥未 丙 丙', 亥: '寅卯 乙 甲',
};
const GROUP_COLUMNS = ['驿马', '将星', '华盖', '桃花', '劫煞', '灾煞', '亡神'];
const BY_GROUP = { 申子辰: '寅 子 辰 酉 巳 午 亥', 巳酉丑: '亥 酉 丑 午 寅 卯 申', 寅午戌: '申 午 戌 卯 亥 子 巳', 亥卯未: '巳 卯 未 子 申 酉 寅' };

const ALL_STEMS = [...'甲乙丙丁戊己庚辛壬癸'];
const ALL_BRANCHES = [...'子丑寅卯辰巳午未申酉戌亥'];
// A valid pillar on a given branch (or with a given stem): the first stem (branch) of matching polarity.
const onBranch = (branch, stemOffset = 0) => ALL_STEMS[(ALL_BRANCHES.indexOf(branch) % 2) + 2 * stemOffset] + branch;
const onStem = (stem) => stem + ALL_BRANCHES[ALL_STEMS.indexOf(stem) % 2];
// Whether a spirit lands on the hour pillar.
const onHour = (names, spirit) => spirits(names).some((s) => s.name === spirit && s.pillars.includes('时'));

test('spirits by the day stem follow their table for every stem and hour branch', () => {
  for (const [dayStem, row] of Object.entries(BY_DAY_STEM)) {
    const entries = Object.fromEntries(row.split(' ').map((entry, i) => [DAY_STEM_COLUMNS[i], entry]));
    // The year stem repeats the day stem, so 天乙 is read from one row.
    const natal = (hour) => [onStem(dayStem), '甲子', onStem(dayStem), hour];
    for (const branch of ALL_BRANCHES) {
      const hour = onBranch(branch);
      for (const spirit of DAY_STEM_COLUMNS.slice(1)) {
        assert.equal(onHour(natal(hour), spirit), entries[spirit].includes(branch), `${dayStem} day, ${hour} hour, ${spirit}`);
      }
    }
    const ciguan = entries['词馆'];
    const sameBranchOtherStem = ALL_STEMS[(ALL_STEMS.indexOf(ciguan[0]) + 2) % 10] + ciguan[1];
    assert.equal(onHour(natal(ciguan), '词馆'), true, `${dayStem} ${ciguan}`);
    assert.equal(onHour(natal(sameBranchOtherStem), '词馆'), false, `${dayStem} ${sameBranchOtherStem}`);
  }
  // 天乙 by the year stem alone: a 甲 year marks 丑 and 未 whatever the day stem.
  assert.equal(onHour(['甲子', '丙寅', '壬子', '乙丑'], '天乙贵人'), true);
  assert.equal(onHour(['乙丑', '丙寅', '壬子', '乙丑'], '天乙贵人'), false);
});

test('spirits by the month branch follow their table for every month branch and hour pillar', () => {
  for (const [monthBranch, row] of Object.entries(BY_MONTH_BRANCH)) {
    const [siji, tiande, yuede] = row.split(' ');
    for (let n = 0; n < 60; n += 1) {
      const hour = ALL_STEMS[n % 10] + ALL_BRANCHES[n % 12];
      const names = ['甲子', onBranch(monthBranch), '甲子', hour];
      const context = `${monthBranch} month, ${hour} hour`;
      assert.equal(onHour(names, '四季关'), siji.includes(hour[1]), `${context} 四季关`);
      assert.equal(onHour(names, '天德贵人'), hour[0] === tiande || hour[1] === tiande, `${context} 天德贵人`);
      assert.equal(onHour(names, '月德贵人'), hour[0] === yuede, `${context} 月德贵人`);
    }
  }
});

test('group spirits are read from the year branch and from the day branch', () => {
  const targets = (branch) => BY_GROUP[Object.keys(BY_GROUP).find((group) => group.includes(branch))].split(' ');
  for (const yearBranch of ALL_BRANCHES) {
    for (const dayBranch of ALL_BRANCHES) {
      const [fromYear, fromDay] = [targets(yearBranch), targets(dayBranch)];
      for (const hourBranch of ALL_BRANCHES) {
        const names = [onBranch(yearBranch), '丙寅', onBranch(dayBranch, 1), onBranch(hourBranch, 2)];
        for (const [i, spirit] of GROUP_COLUMNS.entries()) {
          const expected = fromYear[i] === hourBranch || fromDay[i] === hourBranch;
          assert.equal(onHour(names, spirit), expected, `${names.join(' ')} ${spirit}`);
        }
      }
    }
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
