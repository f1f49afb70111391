'use strict';
// The vendored branch-interaction tables and their two lookups.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const g = loadScripts(['vendor/openfate-branch-interactions-2.0.0.js']);
const { OpenfateBranchInteractions: B, LunarUtil } = g;
const BRANCHES = [...'子丑寅卯辰巳午未申酉戌亥'];

const plain = (value) => JSON.parse(JSON.stringify(value));
const types = (a, b) => plain(B.between(a, b)).map((entry) => entry.type);

test('the tables are frozen all the way down', () => {
  assert.ok(Object.isFrozen(B));
  for (const key of ['SIX_COMBINATIONS', 'CLASHES', 'THREE_HARMONY', 'DIRECTIONAL', 'PUNISHMENTS', 'HARMS', 'BREAKS']) {
    assert.ok(Object.isFrozen(B[key]), key);
    for (const row of B[key]) assert.ok(Object.isFrozen(row), key);
  }
});

test('pair tables: every branch occurs once in the symmetric ones', () => {
  for (const key of ['SIX_COMBINATIONS', 'CLASHES', 'HARMS', 'BREAKS']) {
    const chars = plain(B[key]).flatMap((row) => [...row.pair]).sort();
    assert.deepEqual(chars, [...BRANCHES].sort(), key);
  }
  // Clashes are six apart; the calendar library agrees on combinations and clashes.
  for (const { pair } of B.CLASHES) {
    assert.equal((BRANCHES.indexOf(pair[1]) - BRANCHES.indexOf(pair[0]) + 12) % 12, 6, pair);
  }
  for (const [i, branch] of BRANCHES.entries()) {
    assert.ok(types(branch, LunarUtil.HE_ZHI_6[i]).includes('six_combination'), branch);
    assert.ok(types(branch, LunarUtil.CHONG[i]).includes('clash'), branch);
  }
});

test('between lists every relation of a pair, in either order', () => {
  const cases = [
    ['子', '丑', ['six_combination']],
    ['丑', '子', ['six_combination']],
    ['子', '午', ['clash']],
    ['巳', '申', ['six_combination', 'punishment', 'break']],
    ['寅', '巳', ['punishment', 'harm']],
    ['丑', '未', ['clash', 'punishment']],
    ['子', '卯', ['punishment', 'punishment']],
    ['辰', '辰', ['self_punishment']],
    ['子', '子', []],
    ['寅', '午', []],
  ];
  for (const [a, b, expected] of cases) assert.deepEqual(types(a, b), expected, a + b);
  assert.deepEqual(plain(B.between('午', '未'))[0], { type: 'six_combination', pair: '午未', element: '土' });
  assert.deepEqual(plain(B.between('巳', '寅')).filter((e) => e.type === 'punishment').map((e) => e.from + e.to), ['寅巳']);
  assert.throws(() => B.between('子', '甲'), { name: 'TypeError' });
  assert.throws(() => B.between('子丑', '寅'), { name: 'TypeError' });
});

test('completeGroups finds whole three-branch groups only', () => {
  const cases = [
    [['申', '子', '辰'], [['three_harmony', '申子辰', '水']]],
    [['辰', '子', '申', '子'], [['three_harmony', '申子辰', '水']]],
    [['申', '子'], []],
    [['寅', '卯', '辰', '午', '戌'], [['three_harmony', '寅午戌', '火'], ['directional', '寅卯辰', '木']]],
    [['寅', '巳', '申'], [['punishment', '寅巳申', undefined]]],
    [['亥', '子', '丑', '未', '戌'], [['directional', '亥子丑', '水'], ['punishment', '丑戌未', undefined]]],
    [[], []],
  ];
  for (const [branches, expected] of cases) {
    assert.deepEqual([...B.completeGroups(branches)].map((e) => [e.type, e.members, e.element]), expected, branches.join(''));
  }
  assert.throws(() => B.completeGroups('申子辰'), { name: 'TypeError' });
  assert.throws(() => B.completeGroups(['申', 'x']), { name: 'TypeError' });
});
