'use strict';
// Pillar interactions: pair attribution, withheld labels, summaries, reference stems and ten gods.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-bazi-terms.js', 'teaching-chart-bazi-core.js',
  'teaching-chart-bazi-interactions.js']);
const { ChartBaziInteractions: I, ChartBaziCore: core, LunarUtil } = g;
const STEMS = [...'甲乙丙丁戊己庚辛壬癸'];
const BRANCHES = [...'子丑寅卯辰巳午未申酉戌亥'];

// Results cross the vm boundary: compare plain copies.
const plain = (value) => JSON.parse(JSON.stringify(value));
const labelsOf = (results, kind) => results.filter((r) => r.kind === kind).map((r) => r.label);
const PILLAR_ERROR = { message: '请提供有效的干支柱。' };

test('analyze attributes each interaction to its pair of pillars', async (t) => {
  await t.test('甲子 己丑: combination relabelled, control, six-combination', () => {
    assert.deepEqual(plain(I.analyze(['甲子', '己丑'])), [
      { kind: 'stem', left: 0, right: 1, leftChar: '甲', rightChar: '己', label: '甲己合' },
      { kind: 'stem', left: 0, right: 1, leftChar: '甲', rightChar: '己', label: '甲克己' },
      { kind: 'branch', left: 0, right: 1, leftChar: '子', rightChar: '丑', label: '子丑六合' },
    ]);
  });

  await t.test('甲子 戊午: control and clash', () => {
    assert.deepEqual(plain(I.analyze(['甲子', '戊午'])).map((r) => [r.kind, r.label]),
      [['stem', '甲克戊'], ['branch', '子午相冲']]);
  });

  await t.test('three pillars: pairs in order (0,1), (0,2), (1,2), controller named first', () => {
    const results = plain(I.analyze(['甲子', '乙丑', '庚午']));
    assert.deepEqual(results.map((r) => [r.left, r.right, r.label]), [
      [0, 1, '子丑六合'],
      [0, 2, '庚克甲'], [0, 2, '子午相冲'],
      [1, 2, '乙庚合'], [1, 2, '庚克乙'],
    ]);
  });

  await t.test('six pillars: a pair at two places is reported for each, named in position order', () => {
    const results = plain(I.analyze(['甲子', '甲午', '丙寅', '丁卯', '甲子', '庚申']));
    const clashes = results.filter((r) => r.label.endsWith('相冲')).map((r) => [r.left, r.right, r.label]);
    assert.deepEqual(clashes, [[0, 1, '子午相冲'], [1, 4, '午子相冲'], [2, 5, '寅申相冲']]);
  });

  await t.test('no break, harm or punishment is ever reported', () => {
    const cases = [
      ['子', '酉', []], // break only
      ['子', '未', []], // harm only
      ['子', '卯', []], // punishment only
      ['辰', '辰', []], // self-punishment
      ['寅', '巳', []], // harm and punishment
      ['丑', '戌', []], // punishment and break
      ['巳', '申', ['巳申六合']], // six-combination with break and punishment
      ['寅', '亥', ['寅亥六合']], // six-combination with break
      ['丑', '未', ['丑未相冲']], // clash with punishment
    ];
    for (const [a, b, expected] of cases) {
      assert.deepEqual(labelsOf(plain(I.analyze([`甲${a}`, `甲${b}`])), 'branch'), expected, a + b);
    }
    for (const a of BRANCHES) {
      for (const b of BRANCHES) {
        for (const result of I.analyze([`甲${a}`, `乙${b}`])) assert.doesNotMatch(result.label, /刑|害|破/);
      }
    }
  });

  await t.test('every stem and branch pair agrees with the calendar library tables', () => {
    for (const [i, a] of STEMS.entries()) {
      for (const b of STEMS) {
        const labels = labelsOf(I.analyze([`${a}子`, `${b}子`]), 'stem');
        assert.equal(labels.includes(`${a}${b}合`), LunarUtil.HE_GAN_5[i] === b, a + b);
      }
    }
    for (const [i, a] of BRANCHES.entries()) {
      for (const b of BRANCHES) {
        const expected = [];
        if (LunarUtil.CHONG[i] === b) expected.push(`${a}${b}相冲`);
        if (LunarUtil.HE_ZHI_6[i] === b) expected.push(`${a}${b}六合`);
        assert.deepEqual(labelsOf(plain(I.analyze([`甲${a}`, `甲${b}`])), 'branch'), expected, a + b);
      }
    }
  });

  await t.test('rejects anything but 2 to 6 stem-branch names', () => {
    const bad = [undefined, null, '甲子己丑', ['甲子'], Array(7).fill('甲子'), ['甲子', '子甲'], ['甲子', '甲'],
      ['甲子', '甲子丑'], ['甲子', 42], ['甲子', '甲 子']];
    for (const names of bad) assert.throws(() => I.analyze(names), PILLAR_ERROR, JSON.stringify(names));
  });
});

test('summary joins the labels among the four pillars', () => {
  const cases = [
    [['甲子', '己丑', '丙寅', '庚申'], '甲己合；甲克己；庚克甲；丙克庚', '子丑六合；寅申相冲'],
    [['甲子', '乙丑', '丙寅', '丁卯'], '无', '子丑六合'],
    // stem labels repeat, branch labels are given once
    [['甲子', '庚午', '庚辰', '壬午'], '庚克甲；庚克甲', '子午相冲'],
    // only withheld branch relations: 子卯 punishment, 子未 and 卯辰 harms
    [['甲子', '丁卯', '庚辰', '辛未'], '庚克甲；辛克甲；丁克庚；丁克辛', '无'],
    [['丙子', '丁卯', '戊申', '戊寅'], '无', '申寅相冲'], // named in position order; 申寅 punishment withheld
  ];
  for (const [names, stems, branches] of cases) {
    assert.deepEqual(plain(I.summary(names)), { stems, branches }, names.join(' '));
  }
  for (const names of [['甲子', '己丑', '丙寅'], ['甲子', '己丑', '丙寅', '庚申', '甲子'], ['甲子', '己丑', '丙寅', '申庚']]) {
    assert.throws(() => I.summary(names), PILLAR_ERROR);
  }
});

test('referenceStem takes the day stem, an anchored stem or the main hidden stem', () => {
  const natal = ['甲子', '丙寅', '戊辰', '辛酉'];
  const cases = [
    [undefined, '戊'], [null, '戊'],
    [{ index: 0, kind: 'stem' }, '甲'], [{ index: 3, kind: 'stem' }, '辛'],
    [{ index: 1, kind: 'branch' }, '甲'], [{ index: 2, kind: 'branch' }, '戊'], [{ index: 0, kind: 'branch' }, '癸'],
  ];
  for (const [anchor, expected] of cases) assert.equal(I.referenceStem(natal, anchor), expected, JSON.stringify(anchor));

  for (const branch of BRANCHES) {
    assert.equal(I.referenceStem(['甲子', '丙寅', '戊辰', `辛${branch}`], { index: 3, kind: 'branch' }),
      LunarUtil.ZHI_HIDE_GAN[branch][0], branch);
  }

  const badAnchors = [{ index: 4, kind: 'stem' }, { index: -1, kind: 'stem' }, { index: 1.5, kind: 'stem' },
    { index: '1', kind: 'stem' }, { index: 1, kind: 'hidden' }, { index: 1 }, 'stem', 2];
  for (const anchor of badAnchors) {
    assert.throws(() => I.referenceStem(natal, anchor), { message: '请选择本命四柱中的天干或地支。' }, JSON.stringify(anchor));
  }
  assert.throws(() => I.referenceStem(['甲子', '丙寅', '戊辰']), PILLAR_ERROR);
});

test('tenGod names every stem against every reference stem', () => {
  assert.deepEqual(STEMS.map((target) => I.tenGod('甲', target)),
    ['比肩', '劫财', '食神', '伤官', '偏财', '正财', '七杀', '正官', '偏印', '正印']);
  for (const reference of STEMS) {
    for (const target of STEMS) {
      const god = I.tenGod(reference, target);
      assert.equal(god, LunarUtil.SHI_SHEN[reference + target], reference + target);
      assert.equal(god, core.tenGod(reference, target), reference + target);
    }
  }
  for (const [reference, target] of [['甲', '子'], ['', '甲'], ['甲', undefined], ['甲乙', '丙']]) {
    assert.throws(() => I.tenGod(reference, target), { message: '请提供有效的天干。' });
  }
});

test('failures carry their kind', () => {
  assert.throws(() => I.analyze('甲子'), (error) => error.kind === 'type');
  assert.throws(() => I.analyze(['甲子']), (error) => error.kind === 'range');
  assert.throws(() => I.tenGod('甲', '子'), (error) => error.kind === 'range');
});

test('the pair tables it publishes are the ones its evaluators use, frozen', () => {
  const pairs = (list) => plain(list).join(' ');
  assert.deepEqual(plain(I.STEM_COMBINATIONS), { 甲己: '土', 乙庚: '金', 丙辛: '水', 丁壬: '木', 戊癸: '火' });
  assert.equal(pairs(I.BRANCH_CLASHES), '子午 丑未 寅申 卯酉 辰戌 巳亥');
  assert.equal(pairs(I.BRANCH_COMBINATIONS), '子丑 寅亥 卯戌 辰酉 巳申 午未');
  assert.equal(pairs(I.BRANCH_BREAKS), '子酉 丑辰 寅亥 卯午 巳申 未戌');
  assert.equal(pairs(I.BRANCH_HARMS), '子未 丑午 寅巳 卯辰 申亥 酉戌');
  for (const table of [I.STEM_COMBINATIONS, I.BRANCH_CLASHES, I.BRANCH_COMBINATIONS, I.BRANCH_BREAKS, I.BRANCH_HARMS]) {
    assert.ok(Object.isFrozen(table));
  }
  // Every published clash and six-combination is what analyze reports for that pair of branches.
  for (const [list, ending] of [[I.BRANCH_CLASHES, '相冲'], [I.BRANCH_COMBINATIONS, '六合']]) {
    for (const [a, b] of list) {
      const stemA = STEMS[BRANCHES.indexOf(a) % 10];
      const stemB = STEMS[BRANCHES.indexOf(b) % 10];
      assert.ok(labelsOf(I.analyze([stemA + a, stemB + b]), 'branch').includes(a + b + ending), a + b);
    }
  }
});
