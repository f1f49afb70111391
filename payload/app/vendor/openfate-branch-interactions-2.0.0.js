/*
 * Branch interactions, under the name and version the chart page loads them by.
 * The earthly-branch interaction tables of the four-pillar tradition, written for this app
 * (see COPYRIGHT.md), published as one frozen global, `OpenfateBranchInteractions`. Reads no
 * other global and touches no page.
 *
 * Publishes:
 *   BRANCHES                        the twelve branches 子 … 亥
 *   SIX_COMBINATIONS, CLASHES, THREE_HARMONY, DIRECTIONAL, PUNISHMENTS, SELF_PUNISHMENTS, HARMS, BREAKS
 *   between(a, b)                   the pair relations of two branches
 *   completeGroups(branches)        the three-branch groups whose members all occur in a list
 *
 * @example OpenfateBranchInteractions.between('子', '丑')  // [{ type: 'six_combination', element: '土', ... }]
 */
(function (root) {
  'use strict';

  const BRANCHES = '子丑寅卯辰巳午未申酉戌亥';

  const freezeAll = (rows) => Object.freeze(rows.map((row) => Object.freeze(row)));

  // Pairs are written in their customary order; lookups accept either order.
  const SIX_COMBINATIONS = freezeAll([
    { pair: '子丑', element: '土' }, { pair: '寅亥', element: '木' }, { pair: '卯戌', element: '火' },
    { pair: '辰酉', element: '金' }, { pair: '巳申', element: '水' }, { pair: '午未', element: '土' },
  ]);
  const CLASHES = freezeAll(['子午', '丑未', '寅申', '卯酉', '辰戌', '巳亥'].map((pair) => ({ pair })));
  const THREE_HARMONY = freezeAll([
    { members: '申子辰', element: '水' }, { members: '亥卯未', element: '木' },
    { members: '寅午戌', element: '火' }, { members: '巳酉丑', element: '金' },
  ]);
  const DIRECTIONAL = freezeAll([
    { members: '寅卯辰', element: '木' }, { members: '巳午未', element: '火' },
    { members: '申酉戌', element: '金' }, { members: '亥子丑', element: '水' },
  ]);
  // Directed punishments: the first branch punishes the second. 寅巳申 and 丑戌未 run in a circle.
  const PUNISHMENTS = freezeAll([
    { from: '寅', to: '巳', group: '寅巳申' }, { from: '巳', to: '申', group: '寅巳申' },
    { from: '申', to: '寅', group: '寅巳申' },
    { from: '丑', to: '戌', group: '丑戌未' }, { from: '戌', to: '未', group: '丑戌未' },
    { from: '未', to: '丑', group: '丑戌未' },
    { from: '子', to: '卯', group: '子卯' }, { from: '卯', to: '子', group: '子卯' },
  ]);
  const SELF_PUNISHMENTS = Object.freeze(['辰', '午', '酉', '亥']);
  const HARMS = freezeAll(['子未', '丑午', '寅巳', '卯辰', '申亥', '酉戌'].map((pair) => ({ pair })));
  const BREAKS = freezeAll(['子酉', '丑辰', '寅亥', '卯午', '巳申', '未戌'].map((pair) => ({ pair })));

  const isBranch = (value) => typeof value === 'string' && value.length === 1 && BRANCHES.includes(value);
  const samePair = (pair, a, b) => (pair[0] === a && pair[1] === b) || (pair[0] === b && pair[1] === a);

  function checkBranch(value) {
    if (!isBranch(value)) throw new TypeError(`not an earthly branch: ${String(value)}`);
  }

  /**
   * between(a: string, b: string): Array<{type, pair, element?, from?, to?}>
   * Every pair relation of two branches, in the order six-combination, clash, punishment, harm, break.
   * `pair` is the customary order of the two (for punishments: punisher first). Throws TypeError on a non-branch.
   */
  function between(a, b) {
    checkBranch(a);
    checkBranch(b);
    const found = [];
    for (const row of SIX_COMBINATIONS) {
      if (samePair(row.pair, a, b)) found.push({ type: 'six_combination', pair: row.pair, element: row.element });
    }
    for (const row of CLASHES) if (samePair(row.pair, a, b)) found.push({ type: 'clash', pair: row.pair });
    if (a === b && SELF_PUNISHMENTS.includes(a)) {
      found.push({ type: 'self_punishment', pair: a + b, from: a, to: b });
    }
    for (const row of PUNISHMENTS) {
      if (samePair(row.from + row.to, a, b)) {
        found.push({ type: 'punishment', pair: row.from + row.to, from: row.from, to: row.to });
      }
    }
    for (const row of HARMS) if (samePair(row.pair, a, b)) found.push({ type: 'harm', pair: row.pair });
    for (const row of BREAKS) if (samePair(row.pair, a, b)) found.push({ type: 'break', pair: row.pair });
    return Object.freeze(found.map((entry) => Object.freeze(entry)));
  }

  /**
   * completeGroups(branches: string[]): Array<{type, members, element?}>
   * The three-harmony, directional and three-way punishment groups all of whose members occur in the list
   * (repeats allowed, order free). Throws TypeError when an entry is not a branch.
   */
  function completeGroups(branches) {
    if (!Array.isArray(branches)) throw new TypeError('branches must be an array');
    branches.forEach(checkBranch);
    const present = new Set(branches);
    const complete = (members) => [...members].every((branch) => present.has(branch));
    const found = [];
    for (const row of THREE_HARMONY) {
      if (complete(row.members)) found.push({ type: 'three_harmony', members: row.members, element: row.element });
    }
    for (const row of DIRECTIONAL) {
      if (complete(row.members)) found.push({ type: 'directional', members: row.members, element: row.element });
    }
    for (const members of ['寅巳申', '丑戌未']) {
      if (complete(members)) found.push({ type: 'punishment', members });
    }
    return Object.freeze(found.map((entry) => Object.freeze(entry)));
  }

  root.OpenfateBranchInteractions = Object.freeze({
    VERSION: '2.0.0',
    BRANCHES,
    SIX_COMBINATIONS,
    CLASHES,
    THREE_HARMONY,
    DIRECTIONAL,
    PUNISHMENTS,
    SELF_PUNISHMENTS,
    HARMS,
    BREAKS,
    between,
    completeGroups,
  });
})(globalThis);
