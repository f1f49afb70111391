/*
 * Pillar interactions: the stem and branch interactions among pillars, each attributed to the pair of
 * pillars it comes from, the ten-god rule and the reference stem of a re-anchored (Taiji) chart.
 * Publishes `ChartBaziInteractions`; reads `ChartBaziCore` (stems, branches, elements) and the
 * engine's error helper when it loads, and never touches the page.
 *
 * @example
 *   ChartBaziInteractions.summary(['甲子', '己丑', '丙寅', '庚申']);
 *   // { stems: '甲己合；甲克己；庚克甲；丙克庚', branches: '子丑六合；寅申相冲' }
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartBaziCore', 'ChartAnalysisCore']),
  });

  const { STEMS, BRANCHES, ELEMENTS } = root.ChartBaziCore;
  const { fail } = root.ChartAnalysisCore;
  // Main hidden stem of each branch, 子 to 亥.
  const MAIN_HIDDEN_STEMS = '癸己甲乙戊丙丁己庚辛戊壬';

  const STEM_COMBINATIONS = Object.freeze({ 甲己: '土', 乙庚: '金', 丙辛: '水', 丁壬: '木', 戊癸: '火' });
  const BRANCH_CLASHES = Object.freeze(['子午', '丑未', '寅申', '卯酉', '辰戌', '巳亥']);
  const BRANCH_COMBINATIONS = Object.freeze(['子丑', '寅亥', '卯戌', '辰酉', '巳申', '午未']);
  // Evaluated with the rest but never shown: their labels fall to the withholding rule below.
  const BRANCH_BREAKS = Object.freeze(['子酉', '丑辰', '寅亥', '卯午', '巳申', '未戌']);
  const BRANCH_HARMS = Object.freeze(['子未', '丑午', '寅巳', '卯辰', '申亥', '酉戌']);
  const BRANCH_PUNISHMENTS = Object.freeze(['寅巳', '巳申', '申寅', '丑戌', '戌未', '未丑', '子卯', '卯子']);
  const SELF_PUNISHING = '辰午酉亥';

  const TEN_GODS = Object.freeze([
    ['比肩', '劫财'], ['食神', '伤官'], ['偏财', '正财'], ['七杀', '正官'], ['偏印', '正印'],
  ]);

  const MESSAGES = Object.freeze({
    pillars: '请提供有效的干支柱。',
    stem: '请提供有效的天干。',
    anchor: '请选择本命四柱中的天干或地支。',
  });

  const isStem = (value) => typeof value === 'string' && value.length === 1 && STEMS.includes(value);
  const isBranch = (value) => typeof value === 'string' && value.length === 1 && BRANCHES.includes(value);
  const stemElement = (stem) => Math.floor(STEMS.indexOf(stem) / 2);
  const eitherOrder = (pairs, a, b) => pairs.includes(a + b) || pairs.includes(b + a);

  function validatePillars(names, minCount, maxCount) {
    if (!Array.isArray(names)) throw fail(MESSAGES.pillars, 'type');
    const valid = names.length >= minCount && names.length <= maxCount && names.every((name) =>
      typeof name === 'string' && name.length === 2 && isStem(name[0]) && isBranch(name[1]));
    if (!valid) throw fail(MESSAGES.pillars, 'range');
    return names;
  }

  // ---- evaluators: labels for every pair of positions i < j, in position order ----

  function controls(controller, controlled) {
    return (stemElement(controller) + 2) % 5 === stemElement(controlled);
  }

  function stemLabels(stems) {
    const labels = [];
    for (let i = 0; i < stems.length; i += 1) {
      for (let j = i + 1; j < stems.length; j += 1) {
        const a = stems[i];
        const b = stems[j];
        if (!isStem(a) || !isStem(b)) continue;
        const element = STEM_COMBINATIONS[a + b] || STEM_COMBINATIONS[b + a];
        if (element) labels.push(`${a}${b}合化${element}`);
        if (controls(a, b)) labels.push(`${a}克${b}`);
        else if (controls(b, a)) labels.push(`${b}克${a}`);
      }
    }
    return labels;
  }

  function branchPairLabels(a, b) {
    const labels = [];
    if (eitherOrder(BRANCH_CLASHES, a, b)) labels.push(`${a}${b}相冲`);
    if (eitherOrder(BRANCH_COMBINATIONS, a, b)) labels.push(`${a}${b}六合`);
    if (eitherOrder(BRANCH_BREAKS, a, b)) labels.push(`${a}${b}相破`);
    if (eitherOrder(BRANCH_HARMS, a, b)) labels.push(`${a}${b}相害`);
    if (eitherOrder(BRANCH_PUNISHMENTS, a, b)) labels.push(`${a}${b}相刑`);
    if (a === b && SELF_PUNISHING.includes(a)) labels.push(`${a}${b}自刑`);
    return labels;
  }

  function branchLabels(branches) {
    const labels = [];
    for (let i = 0; i < branches.length; i += 1) {
      for (let j = i + 1; j < branches.length; j += 1) {
        if (!isBranch(branches[i]) || !isBranch(branches[j])) continue;
        for (const label of branchPairLabels(branches[i], branches[j])) {
          if (!labels.includes(label)) labels.push(label);
        }
      }
    }
    return labels;
  }

  // Breaks, harms and punishments are not shown at all; a stem pair that combines is named 合, not 合化,
  // since the pair alone does not show that the transformation takes place.
  function shownLabels(kind, labels) {
    if (kind === 'branch') return labels.filter((label) => !/相破|相害|刑/.test(label));
    return labels.map((label) => label.replace(/合化[木火土金水]$/, '合'));
  }

  const EVALUATORS = Object.freeze({ stem: stemLabels, branch: branchLabels });

  // ---- public operations ----

  /**
   * analyze(names: string[2..6]): Array<{kind, left, right, leftChar, rightChar, label}>
   * The interactions pair by pair (i < j), stems before branches within a pair; throws on invalid names.
   */
  function analyze(names) {
    validatePillars(names, 2, 6);
    const results = [];
    for (let left = 0; left < names.length; left += 1) {
      for (let right = left + 1; right < names.length; right += 1) {
        for (const [kind, position] of [['stem', 0], ['branch', 1]]) {
          const leftChar = names[left][position];
          const rightChar = names[right][position];
          const labels = shownLabels(kind, EVALUATORS[kind]([leftChar, rightChar, '', '']));
          for (const label of labels) {
            results.push(Object.freeze({ kind, left, right, leftChar, rightChar, label }));
          }
        }
      }
    }
    return Object.freeze(results);
  }

  /**
   * summary(names: string[4]): {stems: string, branches: string}
   * The interactions among the four pillars as texts joined by "；", or "无" when there are none.
   */
  function summary(names) {
    validatePillars(names, 4, 4);
    const join = (labels) => (labels.length ? labels.join('；') : '无');
    return Object.freeze({
      stems: join(shownLabels('stem', stemLabels(names.map((name) => name[0])))),
      branches: join(shownLabels('branch', branchLabels(names.map((name) => name[1])))),
    });
  }

  /**
   * referenceStem(names: string[4], anchor?: {index: 0..3, kind: 'stem'|'branch'}): string
   * The stem that ten gods are counted from: the day stem, or the anchored pillar's stem or main hidden stem.
   */
  function referenceStem(names, anchor) {
    validatePillars(names, 4, 4);
    if (anchor === undefined || anchor === null) return names[2][0];
    const valid = typeof anchor === 'object' && Number.isInteger(anchor.index) && anchor.index >= 0 &&
      anchor.index <= 3 && (anchor.kind === 'stem' || anchor.kind === 'branch');
    if (!valid) throw fail(MESSAGES.anchor, 'range');
    const pillar = names[anchor.index];
    return anchor.kind === 'stem' ? pillar[0] : MAIN_HIDDEN_STEMS[BRANCHES.indexOf(pillar[1])];
  }

  /**
   * tenGod(reference: string, target: string): string
   * The ten god of the target stem seen from the reference stem (比肩 … 正印); throws on a non-stem.
   */
  function tenGod(reference, target) {
    if (!isStem(reference) || !isStem(target)) throw fail(MESSAGES.stem, 'range');
    const relation = (stemElement(target) - stemElement(reference) + 5) % 5;
    const samePolarity = STEMS.indexOf(reference) % 2 === STEMS.indexOf(target) % 2;
    return TEN_GODS[relation][samePolarity ? 0 : 1];
  }

  root.ChartBaziInteractions = Object.freeze({
    STEMS,
    BRANCHES,
    ELEMENTS,
    STEM_COMBINATIONS,
    BRANCH_CLASHES,
    BRANCH_COMBINATIONS,
    BRANCH_BREAKS,
    BRANCH_HARMS,
    analyze,
    summary,
    referenceStem,
    tenGod,
  });
})(globalThis);
