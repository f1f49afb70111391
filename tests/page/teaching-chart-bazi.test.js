'use strict';
// The Bazi board's rules: relation collection, pick partners, tracks, label placement, read-out,
// settings and preferences from storage, periods and the table cells against the core's own build.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-bazi-terms.js', 'teaching-chart-bazi-core.js',
  'teaching-chart-bazi-interactions.js', 'teaching-chart-bazi-reference-options.js', 'teaching-chart-bazi.js'],
  { exportsOf: 'teaching-chart-bazi.js' });
const B = g.moduleExports;
const core = g.ChartBaziCore;
const interactions = g.ChartBaziInteractions;

// Results cross the vm boundary: compare plain copies.
const plain = (value) => JSON.parse(JSON.stringify(value));
const ALL = B.normalizePreferences(null);
const prefs = (changes) => ({ ...ALL, ...changes });

/** Columns from pillar names placed on the given slots (natal slots 2–5 by default). */
function columns(names, slots = [2, 3, 4, 5]) {
  return names.map((name, i) => ({ slot: slots[i], stem: name[0], branch: name[1] }));
}

/** Columns holding only branches (the stem is one that combines or clashes with nothing here). */
function branchColumns(branches, slots) {
  return [...branches].map((branch, i) => ({ slot: slots ? slots[i] : i + 2, stem: '', branch }));
}

const summary = (items) => Array.from(items, (item) => `${item.label} ${item.slots.join(',')}`);

// ---------------------------------------------------------------------------------------------
// Relations

test('甲子 己丑 甲午 己未: the listed relations, three stem tracks and five branch tracks', () => {
  const items = B.collectRelations(columns(['甲子', '己丑', '甲午', '己未']), prefs({ year: false, decade: false }));
  const stems = items.filter((item) => item.kind === 'stem');
  const branches = items.filter((item) => item.kind === 'branch');
  assert.deepEqual(summary(stems), ['甲己合化土 2,3', '甲己合化土 2,5', '甲己合化土 3,4', '甲己合化土 4,5']);
  assert.deepEqual(summary(branches), ['子丑合土 2,3', '午未合土 4,5', '子午相冲 2,4', '丑未相冲 3,5', '子未相害 2,5', '丑午相害 3,4']);

  const stemTracks = B.layoutTracks(stems);
  assert.equal(stemTracks.count, 3);
  assert.deepEqual(Array.from(stemTracks.items, (item) => `${item.slots.join(',')}@${item.track}`), ['2,3@0', '2,5@2', '3,4@1', '4,5@0']);
  const branchTracks = B.layoutTracks(branches);
  assert.equal(branchTracks.count, 5);
  assert.deepEqual(Array.from(branchTracks.items, (item) => `${item.label}@${item.track}`),
    ['子丑合土@0', '午未合土@0', '子午相冲@2', '丑未相冲@3', '子未相害@4', '丑午相害@1']);
  assert.deepEqual([B.railHeight(stemTracks.count), B.railHeight(branchTracks.count), B.railHeight(0)], [62, 98, 0]);
});

test('punishments: 寅巳申 together give one three-way relation, a pair gives the directed one', async (t) => {
  const punishments = (items) => summary(items.filter((item) => item.group === 'xing'));
  await t.test('寅 巳 申 with 寅 twice: one 寅巳申刑 over every column holding one of them', () => {
    const items = B.collectRelations(branchColumns('寅巳申寅'), ALL);
    assert.deepEqual(punishments(items), ['寅巳申刑 2,3,4,5']);
    assert.equal(items.find((item) => item.group === 'xing').id, 'xing:all:2-3-4-5');
    // The other relations of those branches are still found.
    assert.deepEqual(summary(items.filter((item) => item.group !== 'xing')),
      ['巳申合水 3,4', '寅申相冲 2,4', '寅申相冲 4,5', '寅巳相害 2,3', '寅巳相害 3,5', '巳申相破 3,4']);
  });
  await t.test('寅 and 巳 alone: 寅刑巳, slots in the written order', () => {
    const items = B.collectRelations(branchColumns('巳子寅'), ALL);
    assert.deepEqual(punishments(items), ['寅刑巳 4,2']);
  });
  await t.test('巳 申 and 申 寅 pairs read in their own directions', () => {
    assert.deepEqual(punishments(B.collectRelations(branchColumns('申巳'), ALL)), ['巳刑申 3,2']);
    assert.deepEqual(punishments(B.collectRelations(branchColumns('寅申'), ALL)), ['申刑寅 3,2']);
  });
});

test('three-branch groups need all three branches and cover every column holding one', () => {
  const groups = (text) => summary(B.collectRelations(branchColumns(text), ALL).filter((item) => item.group === 'ju' || item.group === 'hui'));
  assert.deepEqual(groups('申子午'), []);
  assert.deepEqual(groups('申子辰子'), ['申子辰水局 2,3,4,5']);
  assert.deepEqual(groups('寅卯辰'), ['寅卯辰会木局 2,3,4']);
  assert.deepEqual(groups('亥卯未丑'), ['亥卯未木局 2,3,4']);
  const both = B.collectRelations(branchColumns('子申丑辰亥'), ALL).filter((item) => item.group === 'ju' || item.group === 'hui');
  assert.deepEqual(plain(both.map((item) => [item.id, item.short, item.color])), [['ju:申子辰:2-3-5', '局', '水'], ['hui:亥子丑:2-4-6', '会', '水']]);
  // Both kinds of group follow the ju switch.
  assert.deepEqual(summary(B.collectRelations(branchColumns('子申丑辰亥'), prefs({ ju: false })).filter((item) => item.group === 'ju' || item.group === 'hui')), []);
});

test('pair rules: table order in the label, one relation per pair of columns, colours and ids', () => {
  const items = B.collectRelations(columns(['丙午', '壬子', '丙子']), ALL);
  assert.deepEqual(summary(items), ['壬丙相冲 2,3', '壬丙相冲 3,4', '子午相冲 2,3', '子午相冲 2,4']);
  assert.deepEqual(plain(items[0]), {
    id: 'chong:stem:壬丙相冲:2-3', group: 'chong', kind: 'stem', slots: [2, 3], label: '壬丙相冲', short: '冲',
    color: '火', element: '', prio: 1,
  });
  const harm = B.collectRelations(branchColumns('未子'), ALL);
  assert.deepEqual(plain(harm.map((item) => [item.label, item.color, item.prio])), [['子未相害', 'harm', 4]]);
  const broken = B.collectRelations(branchColumns('酉子'), ALL);
  assert.deepEqual(plain(broken.map((item) => [item.label, item.color, item.prio])), [['子酉相破', 'break', 5]]);
  // The same two characters in one column pair are not a relation; no id repeats.
  assert.deepEqual(summary(B.collectRelations(columns(['甲子', '甲子']), ALL)), []);
  const ids = B.collectRelations(columns(['甲寅', '己亥', '甲寅', '己巳', '庚申', '丙午'], [0, 1, 2, 3, 4, 5]), ALL).map((item) => item.id);
  assert.equal(new Set(ids).size, ids.length);
});

test('each kind switch removes exactly its own group', () => {
  const names = ['甲子', '己酉', '庚午', '乙未', '丙寅', '辛巳'];
  const slots = [0, 1, 2, 3, 4, 5];
  const all = B.collectRelations(columns(names, slots), ALL);
  for (const [key, groupsOff] of [['he', ['he']], ['chong', ['chong']], ['ju', ['ju', 'hui']], ['xing', ['xing']], ['hai', ['hai']], ['po', ['po']]]) {
    const without = B.collectRelations(columns(names, slots), prefs({ [key]: false }));
    assert.deepEqual(without.map((item) => item.id), all.filter((item) => !groupsOff.includes(item.group)).map((item) => item.id), key);
  }
  assert.deepEqual([...new Set(all.map((item) => item.group))].sort(), ['chong', 'hai', 'he', 'hui', 'po', 'xing'], 'the fixture');
});

test('pick partners and the columns that take part', async (t) => {
  const set = (value) => [...value].sort((a, b) => a - b);
  await t.test('partners by scope', () => {
    const cases = [
      [4, {}, [0, 1, 2, 3, 5]],
      [4, { year: false, decade: false }, [2, 3, 5]],
      [4, { natal: false, year: false }, [1, 2, 3, 5]],
      [1, {}, [0, 2, 3, 4, 5]],
      [1, { year: false }, [2, 3, 4, 5]],
      [1, { decade: false }, []],
      [0, { decade: false }, [2, 3, 4, 5]],
      [0, {}, [1, 2, 3, 4, 5]],
    ];
    for (const [slot, changes, expected] of cases) assert.deepEqual(set(B.partnersOf(slot, prefs(changes))), expected, `${slot} ${JSON.stringify(changes)}`);
  });
  await t.test('with showAll: every filled slot whose scope is on', () => {
    const filled = [true, false, true, true, true, true];
    assert.deepEqual(plain(B.participatingSlots(ALL, [], filled)), [0, 2, 3, 4, 5]);
    assert.deepEqual(plain(B.participatingSlots(prefs({ natal: false }), [], filled)), [0]);
  });
  await t.test('in pick mode: the picks and their filled partners', () => {
    const pickOnly = prefs({ showAll: false, year: false, decade: false });
    const filled = [true, true, true, true, true, true];
    assert.deepEqual(plain(B.participatingSlots(pickOnly, [{ slot: 4, kind: 'stem' }], filled)), [2, 3, 4, 5]);
    assert.deepEqual(plain(B.participatingSlots(pickOnly, [], filled)), []);
  });
  await t.test('picking the day stem with only the natal scope shows its stem relations with the other natal stems', () => {
    const pickOnly = prefs({ showAll: false, year: false, decade: false });
    const items = B.collectRelations(columns(['甲子', '己丑', '甲午', '己未']), pickOnly);
    assert.deepEqual(summary(B.shownRelations(items, pickOnly, [{ slot: 4, kind: 'stem' }])), ['甲己合化土 3,4', '甲己合化土 4,5']);
    assert.deepEqual(summary(B.shownRelations(items, pickOnly, [{ slot: 4, kind: 'branch' }])), ['午未合土 4,5', '子午相冲 2,4', '丑午相害 3,4']);
  });
  await t.test('a luck relation is shown from a natal pick only when the decade scope is on', () => {
    const items = B.collectRelations(columns(['甲子', '己丑'], [1, 2]), ALL);
    const pick = [{ slot: 2, kind: 'stem' }];
    assert.deepEqual(summary(B.shownRelations(items, prefs({ showAll: false }), pick)), ['甲己合化土 1,2']);
    assert.deepEqual(summary(B.shownRelations(items, prefs({ showAll: false, decade: false }), pick)), []);
  });
});

test('the read-out line: focused relation, all labels, the two empty texts and the emphasis texts', () => {
  const names = [null, null, '甲子', '己丑', '甲午', '己未'];
  const items = B.collectRelations(columns(names.slice(2)), ALL);
  const stems = items.filter((item) => item.kind === 'stem');
  assert.equal(B.readoutText(stems.slice(0, 2), null, ALL, names), '甲己合化土：年柱–月柱、年柱–时柱');
  assert.equal(B.readoutText(stems, stems[1], ALL, names), '年柱甲、时柱己 · 甲己合化土');
  assert.equal(B.readoutText([], null, ALL, names), B.READOUT.noneAll);
  assert.equal(B.readoutText([], null, prefs({ showAll: false }), names), B.READOUT.nonePicked);
  const branches = items.filter((item) => item.kind === 'branch');
  assert.equal(B.hotReadout(items, [{ slot: 2, kind: 'branch' }]), '子丑合土：年柱–月柱  ·  子午相冲：年柱–日柱  ·  子未相害：年柱–时柱');
  assert.equal(B.hotReadout(items, [{ slot: 2, kind: 'branch' }, { slot: 5, kind: 'stem' }]),
    '甲己合化土：年柱–时柱、日柱–时柱  ·  子丑合土：年柱–月柱  ·  子午相冲：年柱–日柱  ·  子未相害：年柱–时柱');
  assert.equal(B.hotReadout(branches, [{ slot: 2, kind: 'stem' }]), B.READOUT.noneHot);
});

test('the read-out names each relation once, with the columns of every pair that bears it', async (t) => {
  const cases = [
    { name: 'a stem in two columns: one label, both pairs',
      columns: columns(['甲子', '庚午', '丙辰', '甲戌']), prefs: prefs({ chong: true, he: false }),
      kind: 'stem', text: '甲庚相冲：年柱–月柱、月柱–时柱' },
    { name: 'the natal four of 甲子 己丑 甲午 己未: every branch label once, in the order found',
      columns: columns(['甲子', '己丑', '甲午', '己未']), prefs: ALL, kind: 'branch',
      text: '子丑合土：年柱–月柱  ·  午未合土：日柱–时柱  ·  子午相冲：年柱–日柱  ·  丑未相冲：月柱–时柱  ·  子未相害：年柱–时柱  ·  丑午相害：月柱–日柱' },
    { name: 'the period columns take their own titles, and a three-branch group names all its columns',
      columns: branchColumns('寅卯午戌', [0, 1, 3, 5]), prefs: prefs({ he: false, po: false }), kind: 'branch',
      text: '寅午戌火局：流年–月柱–时柱' },
    { name: 'a directed punishment keeps its written order',
      columns: branchColumns('巳子寅', [2, 3, 4]), prefs: prefs({ he: false, hai: false }), kind: 'branch',
      text: '寅刑巳：日柱–年柱' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const items = B.collectRelations(c.columns, c.prefs).filter((item) => item.kind === c.kind);
      assert.equal(B.relationList(items), c.text);
    });
  }
});

// ---------------------------------------------------------------------------------------------
// Tracks and labels

test('track layout: shared end columns split tracks, apart relations share one, ties keep priority', () => {
  const item = (slots, prio = 2) => ({ slots, prio });
  const layout = (items) => Array.from(B.layoutTracks(items).items, (placed) => placed.track);
  assert.deepEqual(layout([item([2, 3]), item([3, 4])]), [0, 1]);
  assert.deepEqual(layout([item([2, 3]), item([4, 5])]), [0, 0]);
  assert.deepEqual(layout([item([2, 5]), item([3, 4])]), [1, 0]);
  // Equal spans: the clash (priority 1) goes below the harm (4) whatever the collection order.
  assert.deepEqual(layout([item([2, 3], 4), item([2, 3], 1)]), [1, 0]);
  // Directed punishment slots are read as an interval.
  assert.deepEqual(layout([item([4, 2], 3), item([2, 3], 2)]), [1, 0]);
  assert.equal(B.layoutTracks([]).count, 0);
});

test('line labels: the full form when it fits between the ends, else the one-character form', () => {
  const measure = (text) => text.length * 11;
  const he = { group: 'he', element: '土', short: '合' };
  const cases = [
    [he, 80, '合土', 26], [he, 32, '合土', 26], [he, 31, '合', 15],
    [{ group: 'ju', element: '水', short: '局' }, 80, '水局', 26],
    [{ group: 'hui', element: '木', short: '会' }, 80, '会木', 26],
    [{ group: 'chong', element: '', short: '冲' }, 80, '冲', 15],
  ];
  for (const [item, span, text, width] of cases) assert.deepEqual(plain(B.fitLabel(item, span, measure)), { text, width }, `${text} in ${span}`);
  assert.equal(B.fitLabel({ group: 'xing', short: '刑' }, 80, () => 3).width, 12, 'labels are at least 12 px wide');
});

test('label placement: the middle, moved off ticks that pass it, kept off earlier labels', async (t) => {
  const entry = (key, left, right, y, ticks, width = 20) => ({ key, left, right, y, width, ticks: ticks || [left, right] });
  await t.test('a lone label sits in the middle of its span', () => {
    assert.equal(B.placeLabels([entry('a', 0, 100, 50)], 100).get('a'), 50);
  });
  await t.test('a tick of a relation further out passes the label and pushes it aside by steps of 4', () => {
    // The outer relation (y 32) has a tick at 50 that runs from the edge (100) past the inner line (y 50):
    // 54, 46, 58, 42 … are blocked (±5 px around the tick, 2 px around the label); 70 is the first free.
    const placed = B.placeLabels([entry('inner', 0, 100, 50), entry('outer', 50, 200, 32)], 100);
    assert.equal(placed.get('inner'), 70);
    // The inner relation's ticks end below the outer line, so they do not move its label.
    assert.equal(placed.get('outer'), 125);
  });
  await t.test('a relation\'s own middle tick blocks its label, its end ticks do not', () => {
    assert.equal(B.placeLabels([entry('three', 0, 100, 50, [0, 50, 100])], 100).get('three'), 70);
    assert.equal(B.placeLabels([entry('two', 0, 100, 50, [0, 100])], 100).get('two'), 50);
  });
  await t.test('labels on neighbouring heights do not overlap', () => {
    const placed = B.placeLabels([entry('a', 0, 100, 50, [0, 100]), entry('b', 0, 101, 40, [0, 101])], 100);
    assert.equal(placed.get('a'), 50);
    assert.ok(Math.abs(placed.get('b') - 50) >= 24, `b at ${placed.get('b')}`);
  });
  await t.test('nothing fits: the ideal position', () => {
    assert.equal(B.placeLabels([entry('narrow', 0, 20, 50, [0, 10, 20])], 100).get('narrow'), 10);
  });
});

test('the overlay: a gap around the label, ticks at every involved column, dashes on period columns', () => {
  const item = (id, all, color) => ({ id, all, color, label: id });
  const drawing = (overrides) => ({ left: 10, right: 110, y: 30, x: 60, width: 20, edge: 50, ticks: [10, 110], text: '合', ...overrides });
  const [lines, labels] = plain(B.overlayNodes([
    drawing({ item: item('natal', [2, 3], '土') }),
    drawing({ item: item('period', [0, 2, 3], 'harm'), ticks: [10, 60, 110], y: 12 }),
    drawing({ item: item('tight', [4, 5], '火'), left: 100, right: 127, x: 113, width: 20, ticks: [100, 127] }),
  ], 300, 80));
  const attrs = (node) => node.children.map((line) => [line.attrs.x1, line.attrs.y1, line.attrs.x2, line.attrs.y2]);
  assert.deepEqual(lines.attrs, { class: 'bz-lines', width: 300, height: 80, viewBox: '0 0 300 80', 'aria-hidden': 'true', focusable: 'false' });
  assert.ok([lines, ...lines.children, ...lines.children.flatMap((g) => g.children)].every((node) => node.ns === 'http://www.w3.org/2000/svg'));
  const [natal, period, tight] = lines.children;
  assert.equal(natal.attrs.class, 'bz-line bz-c-2');
  assert.deepEqual(attrs(natal), [[10, 30, 47, 30], [73, 30, 110, 30], [10, 50, 10, 30], [110, 50, 110, 30]]);
  assert.equal(period.attrs.class, 'bz-line bz-c-harm bz-dashed');
  assert.deepEqual(attrs(period).slice(2), [[10, 50, 10, 12], [60, 50, 60, 12], [110, 50, 110, 12]]);
  // 100 → 100 and 126 → 127 are no longer than 1 px: only the ticks remain.
  assert.deepEqual(attrs(tight), [[100, 50, 100, 30], [127, 50, 127, 30]]);
  assert.deepEqual(labels.children.map((label) => [label.key, label.attrs.style, label.attrs['aria-label'], label.children[0].text]),
    [['natal', 'left:60px;top:30px', 'natal', '合'], ['period', 'left:60px;top:12px', 'period', '合'], ['tight', 'left:113px;top:30px', 'tight', '合']]);
});

// ---------------------------------------------------------------------------------------------
// Settings and preferences from storage

test('stored settings: malformed, mistyped or older values give the defaults, known values stay', () => {
  const defaults = plain(B.normalizeSettings(null));
  assert.deepEqual(defaults, {
    yearRule: 'lichun', monthRule: 'jie', leapRule: 'current', ziRule: 'normal_23', mingRule: 'zhongqi', qiyunRule: 'nian',
    growthRule: 'stem', xiaoRule: 'hour', xiaoScope: 'all', commanderBook: 'zpzq', shenshaLayout: 'pillar',
  });
  const stored = ['{"yearRule":', 'not json', '"lunar"', '42', 'null', 'true', '[["yearRule","lunar"]]', '["lunar"]', null, undefined];
  for (const text of stored) assert.deepEqual(plain(B.normalizeSettings(B.parseStored(text))), defaults, String(text));
  const mixed = B.normalizeSettings(B.parseStored(JSON.stringify({
    yearRule: 'lunar', ziRule: 'midnight', shenshaLayout: 'category', commanderBook: 'smth', xiaoScope: 1, leapRule: ['next'],
  })));
  assert.deepEqual(plain(mixed), { ...defaults, yearRule: 'lunar', shenshaLayout: 'category', commanderBook: 'smth' });
  assert.ok(Object.isFrozen(mixed));
  for (const key of Object.keys(B.SETTING_LABELS)) assert.equal(B.settingOptions(key)[0].id, defaults[key], key);
  assert.deepEqual(plain(B.settingOptions('commanderBook')).map((option) => option.label), ['子平真诠', '三命通会', '渊海子平', '神峰通考']);
});

test('stored preferences: only booleans are kept, everything else is on', () => {
  const on = plain(B.normalizePreferences(null));
  assert.deepEqual(Object.keys(on), ['showAll', 'he', 'chong', 'ju', 'xing', 'hai', 'po', 'natal', 'decade', 'year']);
  assert.ok(Object.values(on).every((value) => value === true));
  for (const text of ['{', '[]', '"showAll"', '0', '[false,false]']) assert.deepEqual(plain(B.normalizePreferences(B.parseStored(text))), on, text);
  const stored = B.parseStored('{"showAll":false,"he":"false","po":0,"natal":false,"year":null,"extra":false}');
  assert.deepEqual(plain(B.normalizePreferences(stored)), { ...on, showAll: false, natal: false });
  assert.deepEqual(plain(B.STORAGE_KEYS), { settings: 'teaching_bazi_settings_v1', preferences: 'teaching_bazi_relation_v2' });
});

// ---------------------------------------------------------------------------------------------
// Periods

const chart1984 = core.build({ date: '1984-06-15', time: '12:00', gender: '男' });

/** A birth whose luck starts within its own Bazi year: 1984-03-04, a day before 惊蛰. */
const chartEarlyLuck = core.build({ date: '1984-03-04', time: '12:00', gender: '男' });

test('period ranges, clamping and the decade of a year', () => {
  assert.equal(chart1984.luck.startYear, 1991, 'fixture');
  assert.equal(chartEarlyLuck.luck.startYear, chartEarlyLuck.baziYear, 'fixture: luck starts in the Bazi year');
  assert.equal(B.firstDecade(chart1984), -1);
  assert.equal(B.firstDecade(chartEarlyLuck), 0);
  assert.equal(B.lastYear(chart1984), 2090);
  assert.deepEqual(plain(B.decadeYears(chart1984, -1)), { first: 1984, last: 1990 });
  assert.deepEqual(plain(B.decadeYears(chart1984, 3)), { first: 2021, last: 2030 });
  assert.deepEqual(plain(B.decadeYears(chartEarlyLuck, -1)), { first: 1984, last: 1984 });
  const years = [[1970, -1, 1984], [1990, -1, 1990], [1991, 0, 1991], [2030, 3, 2030], [2031, 4, 2031], [2090, 9, 2090], [2300, 9, 2090]];
  for (const [year, decade, clamped] of years) assert.deepEqual(plain(B.periodForYear(chart1984, year)), { decade, year: clamped }, String(year));
  assert.deepEqual(plain(B.periodForYear(chartEarlyLuck, 1984)), { decade: 0, year: 1984 });
  assert.deepEqual(plain(B.periodForDecade(chart1984, -3)), { decade: -1, year: 1984 });
  assert.deepEqual(plain(B.periodForDecade(chartEarlyLuck, -1)), { decade: 0, year: 1984 });
  assert.deepEqual(plain(B.periodForDecade(chart1984, 12)), { decade: 9, year: 2081 });
  assert.deepEqual(plain(B.fitPeriod(chart1984, { decade: 3, year: 2035 })), { decade: 3, year: 2021 });
  assert.deepEqual(plain(B.fitPeriod(chartEarlyLuck, { decade: -1, year: 1984 })), { decade: 0, year: 1984 });
  assert.deepEqual(plain(B.reportedPeriod({ decade: -1, year: 1986 })), { decadeIndex: 0, year: 1986 });
});

test('following the Zi Wei board: the year anchors, a decade maps by index, the own report is not undone', () => {
  const at = (decade, year) => ({ decade, year });
  const cases = [
    ['a new year', at(3, 2025), { decadeIndex: 1, year: 2030 }, null, at(3, 2030)],
    ['the same year, whatever the decade', at(3, 2030), { decadeIndex: 4, year: 2030 }, null, null],
    ['a year before the chart', at(3, 2025), { decadeIndex: -1, year: 1980 }, null, at(-1, 1984)],
    ['a decade without a year', at(3, 2025), { decadeIndex: 5, year: null }, null, at(5, 2041)],
    ['the selected decade', at(3, 2025), { decadeIndex: 3, year: null }, null, null],
    ['childhood maps onto 起运前', at(3, 2025), { decadeIndex: -1, year: null }, null, at(-1, 1984)],
    ['nothing selected', at(3, 2025), { decadeIndex: null, year: null }, null, null],
    ['a decade out of range', at(3, 2025), { decadeIndex: 14, year: null }, null, at(9, 2081)],
    ['the answer to its own 起运前 report', at(-1, 1986), { decadeIndex: 0, year: null }, { decadeIndex: 0, year: 1986 }, null],
    ['decade 0 after another report', at(-1, 1986), { decadeIndex: 0, year: null }, { decadeIndex: 0, year: 1987 }, at(0, 1991)],
  ];
  for (const [name, current, incoming, echo, expected] of cases) {
    assert.deepEqual(plain(B.followPeriod(chart1984, current, incoming, echo)), expected, name);
  }
  assert.deepEqual(plain(B.followPeriod(chartEarlyLuck, at(2, 2005), { decadeIndex: -1, year: null }, null)), at(0, 1984));
});

test('the current year is China\'s, whatever the device\'s zone', () => {
  assert.equal(B.chinaYear(Date.UTC(2025, 11, 31, 15, 59)), 2025);
  assert.equal(B.chinaYear(Date.UTC(2025, 11, 31, 16, 0)), 2026);
});

test('views: anchors in the current and the older form; anything else is dropped', () => {
  const cases = [
    [{ slot: 1, kind: 'stem' }, { slot: 1, kind: 'stem' }], [{ slot: 6, kind: 'stem' }, null], [{ slot: 2, kind: 'branch' }, null],
    [{ index: 3, kind: 'branch' }, { index: 3, kind: 'branch' }], [{ index: 0, kind: 'stem', extra: 1 }, { index: 0, kind: 'stem' }],
    [{ index: 4, kind: 'stem' }, null], [{ slot: '1', kind: 'stem' }, null], ['stem', null], [null, null],
  ];
  for (const [value, expected] of cases) assert.deepEqual(plain(B.validAnchor(value)), expected, JSON.stringify(value));
});

// ---------------------------------------------------------------------------------------------
// Table cells against the core

const BIRTHS = [
  [{ date: '1984-06-15', time: '12:00', gender: '男' }, {}],
  [{ date: '2000-01-01', time: '00:30', gender: '女' }, { growthRule: 'nayin', shenshaLayout: 'category' }],
  [{ date: '1962-11-07', time: '23:41:30', gender: '男' }, { ziRule: 'mangpai_2340', monthRule: 'lunar' }],
];

function tableFor(chart, period, anchor, options = {}) {
  const names = B.slotNames(chart, period);
  const described = B.describeSlots(chart, names, anchor);
  const layout = chart.settings.shenshaLayout || 'pillar';
  const spirits = g.ChartBaziReferenceOptions.collectShensha(described.slice(2, 6));
  return B.tableRows({
    slots: B.shownSlots(!!options.palaceView), described, detailed: options.detailed !== false, layout,
    shensha: B.shenshaCells(spirits, layout), tracks: options.tracks || { stem: 0, branch: 0 },
  });
}

/** The cell texts a description gives, read from the core's own fields. */
function expectedCells(description, god) {
  return {
    god, stem: description.stem, branch: description.branch,
    hidden: description.hidden.map((item) => item.stem + item.god).join(' '),
    growth: description.growth, seat: description.seat, empty: description.empty, nayin: description.nayin,
  };
}

function cellTexts(rows, slot) {
  const byKey = Object.fromEntries(rows.map((row) => [row.key, row.cells[slot]]));
  return {
    god: byKey.god.text, stem: byKey.stem.glyph.char, branch: byKey.branch.glyph.char,
    hidden: byKey.hidden.hidden.map((item) => item.stem + item.god).join(' '),
    growth: byKey.growth.text, seat: byKey.seat.text, empty: byKey.empty.branches, nayin: byKey.nayin.text,
  };
}

test('every cell of the table is the core\'s own description of its pillar', () => {
  for (const [birth, settings] of BIRTHS) {
    const full = B.normalizeSettings(settings);
    const chart = core.build(birth, full);
    const period = B.periodForYear(chart, chart.luck.startYear + 12);
    const rows = tableFor({ ...chart, settings: full }, period, null);
    const label = `${birth.date} ${birth.time}`;
    chart.pillars.forEach((pillar, i) => {
      assert.deepEqual(cellTexts(rows, i + 2), expectedCells(pillar, pillar.god), `${label} natal ${i}`);
    });
    const yearName = core.yearPillar(period.year);
    const luckName = chart.decades[period.decade].name;
    for (const [slot, name] of [[0, yearName], [1, luckName]]) {
      const described = core.describe(name, chart.dayStem, full, chart.names[0], false);
      assert.deepEqual(cellTexts(rows, slot), expectedCells(described, described.god), `${label} slot ${slot}`);
    }
    const palaceRows = tableFor({ ...chart, settings: full }, period, null, { palaceView: true });
    for (const [slot, name] of [[6, chart.shen], [7, chart.ming], [8, chart.tai]]) {
      const described = core.describe(name, chart.dayStem, full, chart.names[0], false);
      assert.deepEqual(cellTexts(palaceRows, slot), expectedCells(described, described.god), `${label} palace ${slot}`);
      assert.equal(palaceRows.find((row) => row.key === 'shensha')?.cells[slot] ?? null, null);
    }
  }
});

test('a Taiji anchor recounts every god from its stem; the anchor column reads 太极点', () => {
  const chart = core.build(...BIRTHS[0]);
  const period = B.periodForYear(chart, 2030);
  const anchors = [
    [{ slot: 1, kind: 'stem' }, chart.decades[period.decade].name[0], 1],
    [{ slot: 3, kind: 'stem' }, chart.names[1][0], 3],
    [{ index: 2, kind: 'branch' }, interactions.referenceStem(chart.names, { index: 2, kind: 'branch' }), 4],
  ];
  for (const [anchor, reference, own] of anchors) {
    const rows = tableFor(chart, period, anchor);
    for (const slot of [0, 1, 2, 3, 4, 5]) {
      const cells = cellTexts(rows, slot);
      const stem = cells.stem;
      assert.equal(cells.god, slot === own ? '太极点' : interactions.tenGod(reference, stem), `${JSON.stringify(anchor)} slot ${slot}`);
      const hidden = core.describe(B.slotNames(chart, period)[slot], reference).hidden;
      assert.equal(cells.hidden, hidden.map((item) => item.stem + interactions.tenGod(reference, item.stem)).join(' '));
    }
  }
  // Before the luck starts the luck column is empty, and a stem anchor on it counts from the day stem.
  const before = B.periodForDecade(chart, -1);
  assert.equal(B.referenceStem(chart, B.slotNames(chart, before), { slot: 1, kind: 'stem' }), chart.dayStem);
  assert.equal(tableFor(chart, before, null).find((row) => row.key === 'god').cells[1], null);
});

test('rows follow the details switch, the spirit layout and the rails', () => {
  const chart = core.build(...BIRTHS[0]);
  const period = B.periodForYear(chart, 2030);
  const keys = (rows) => rows.map((row) => row.key).join(' ');
  assert.equal(keys(tableFor(chart, period, null)), 'god stem branch shensha hidden growth seat empty nayin');
  assert.equal(keys(tableFor(chart, period, null, { detailed: false })), 'god stem branch nayin');
  assert.equal(keys(tableFor({ ...chart, settings: B.normalizeSettings({ shenshaLayout: 'off' }) }, period, null)),
    'god stem branch hidden growth seat empty nayin');
  const railed = tableFor(chart, period, null, { tracks: { stem: 2, branch: 1 } });
  assert.equal(keys(railed), 'god stem-rail stem branch branch-rail shensha hidden growth seat empty nayin');
  assert.deepEqual(plain(railed.filter((row) => row.rail).map((row) => row.height)), [44, 26]);

  const spirits = g.ChartBaziReferenceOptions.collectShensha(chart.pillars);
  const byPillar = B.shenshaCells(spirits, 'pillar');
  const byCategory = B.shenshaCells(spirits, 'category');
  ['年', '月', '日', '时'].forEach((label, i) => {
    const own = plain(spirits.filter((spirit) => spirit.pillars.includes(label)).map((spirit) => spirit.name)).sort();
    assert.deepEqual(plain(byPillar[i + 2].flatMap((group) => group.names)).sort(), own, label);
    assert.deepEqual(plain(byCategory[i + 2].flatMap((group) => group.names)).sort(), own, label);
    const titles = plain(byCategory[i + 2].map((group) => group.title));
    assert.deepEqual(titles, ['吉神', '凶煞', '关卡'].filter((title) => titles.includes(title)), `${label}: categories in order`);
  });
});

test('glyph titles while picking, with all relations shown and in pick mode', () => {
  const ctx = (changes) => ({ picking: false, prefs: ALL, anchor: null, ...changes });
  const cases = [
    [4, 'stem', ctx({ picking: true }), '点击立太极，长按或双击立太极'],
    [4, 'branch', ctx({ picking: true }), '仅天干可立太极'],
    [2, 'branch', ctx(), '关系线已全部展示'],
    [1, 'stem', ctx({ prefs: prefs({ showAll: false }) }), '点击叠加关系线，长按或双击立太极'],
    [1, 'stem', ctx({ prefs: prefs({ showAll: false, decade: false }) }), '当前范围未在设置中打开，长按或双击立太极'],
    [3, 'stem', ctx({ anchor: { slot: 3, kind: 'stem' } }), '关系线已全部展示，长按或双击取消太极'],
    [2, 'stem', ctx({ anchor: { index: 0, kind: 'stem' } }), '关系线已全部展示，长按或双击取消太极'],
    [2, 'stem', ctx({ anchor: { index: 0, kind: 'branch' } }), '关系线已全部展示，长按或双击立太极'],
  ];
  for (const [slot, kind, context, expected] of cases) assert.equal(B.glyphTitle(slot, kind, context), expected, expected);
});

// ---------------------------------------------------------------------------------------------
// The board's state and its transitions
//
// The fixture: 1984-06-15 12:00, a man: 甲子 庚午 庚辰 壬午, Bazi year 1984; a yang year and a man,
// so the luck runs forward from 庚午 (辛未 壬申 癸酉 甲戌 …), each pillar ten years from 1991:
// 起运前 is 1984–1990, decade 3 (甲戌) 2021–2030, decade 9 2081–2090.

const BIRTH = { date: '1984-06-15', time: '12:00', gender: '男', name: '测' };
const OTHER_BIRTH = { date: '1990-05-17', time: '08:30', gender: '女', name: '测' };
const EARLY_BIRTH = { date: '1984-03-04', time: '12:00', gender: '男', name: '测' };
const inYear = (year) => Date.UTC(year, 5, 1);

/** A state drawn for the fixture in 2030, with the given fields set over it. */
function drawn(changes = {}, birth = BIRTH) {
  return { ...B.prepareRender(B.freshBazi({}), birth, inYear(2030)), ...changes };
}
const at = (decade, year, changes = {}) => drawn({ period: { decade, year }, ...changes });
const stem = (slot) => ({ slot, kind: 'stem' });
const branch = (slot) => ({ slot, kind: 'branch' });

test('a render\'s state: chart, located period, dropped selections and the relations drawn', async (t) => {
  await t.test('a fresh board locates the current year; the pending Zi Wei period comes first', () => {
    const cases = [
      ['2030: decade 3', null, 2030, { decade: 3, year: 2030 }],
      ['before the birth: the Bazi year, 起运前', null, 1970, { decade: -1, year: 1984 }],
      ['after the tenth pillar: its last year', null, 2300, { decade: 9, year: 2090 }],
      ['a pending year', { decadeIndex: 1, year: 2035 }, 2030, { decade: 4, year: 2035 }],
      ['a pending decade without a year', { decadeIndex: 5, year: null }, 2030, { decade: 5, year: 2041 }],
      ['a pending childhood', { decadeIndex: -1, year: null }, 2030, { decade: -1, year: 1984 }],
    ];
    for (const [name, pending, year, expected] of cases) {
      const fresh = B.followZiwei(B.freshBazi({}), pending, null);
      const state = B.prepareRender(fresh, BIRTH, inYear(year));
      assert.deepEqual(plain(state.period), expected, name);
      assert.equal(state.birthKey, '1984-06-15|12:00|男', name);
      assert.deepEqual(plain(state.chart.names), ['甲子', '庚午', '庚辰', '壬午'], name);
    }
  });
  await t.test('2030 draws the ten clashes of 庚戌 and 甲戌 with the natal pillars, in rule order', () => {
    const state = drawn();
    assert.deepEqual(plain(state.drawn.names.slice(0, 6)), ['庚戌', '甲戌', '甲子', '庚午', '庚辰', '壬午']);
    assert.deepEqual(plain(state.drawn.shown.map((item) => item.id)), [
      'chong:stem:甲庚相冲:0-1', 'chong:stem:甲庚相冲:0-2', 'chong:stem:甲庚相冲:1-3', 'chong:stem:甲庚相冲:1-4',
      'chong:stem:甲庚相冲:2-3', 'chong:stem:甲庚相冲:2-4', 'chong:branch:子午相冲:2-3', 'chong:branch:子午相冲:2-5',
      'chong:branch:辰戌相冲:0-4', 'chong:branch:辰戌相冲:1-4',
    ]);
    // Shortest first: 子午 (2,3) on 0; the spans of 3, (2,5) then (1,4) in collection order, on 1 and
    // 2; 辰戌 (0,4) meets all three and takes track 3.
    assert.deepEqual(plain(state.drawn.rails.branch.items.map((item) => `${item.slots.join('-')}@${item.track}`)),
      ['2-3@0', '2-5@1', '0-4@3', '1-4@2']);
  });
  await t.test('the same birth keeps the period; selections on empty, hidden or closed columns go', () => {
    const cases = [
      ['a stem anchor on the luck column before the luck', { period: { decade: -1, year: 1986 }, anchor: stem(1) }, { anchor: null }],
      ['an older anchor stays', { period: { decade: -1, year: 1986 }, anchor: { index: 1, kind: 'branch' } }, { anchor: { index: 1, kind: 'branch' } }],
      ['picks and pins on the empty luck column', { period: { decade: -1, year: 1986 }, picks: [stem(1), stem(4)], pins: [branch(1), stem(4)] },
        { picks: [stem(4)], pins: [stem(4)] }],
      ['the palace view hides the period columns', { palaceView: true, picks: [branch(0), stem(3)], pins: [stem(0)], smart: branch(1) },
        { picks: [stem(3)], pins: [], smart: null }],
      ['a smart selection on a palace column stays there', { palaceView: true, smart: stem(7) }, { smart: stem(7) }],
      ['picks outside the open scopes', { prefs: prefs({ showAll: false, natal: false }), picks: [stem(0), stem(2)], pins: [stem(2)] },
        { picks: [stem(0)], pins: [stem(2)] }],
      ['a focus on a relation no longer shown', { focused: 'chong:stem:甲庚相冲:9-9' }, { focused: null }],
      ['a focus on a shown relation', { focused: 'chong:branch:子午相冲:2-5' }, { focused: 'chong:branch:子午相冲:2-5' }],
    ];
    for (const [name, changes, expected] of cases) {
      const state = B.prepareRender(drawn(changes), BIRTH, inYear(2050));
      const got = Object.fromEntries(Object.keys(expected).map((key) => [key, state[key]]));
      assert.deepEqual(plain(got), expected, name);
      if (changes.period) assert.deepEqual(plain(state.period), changes.period, `${name}: the period stays`);
    }
  });
  await t.test('a new birth clears the period and every selection', () => {
    const before = at(3, 2025, { picks: [stem(4)], pins: [stem(4)], anchor: stem(3), help: '纳音', focused: 'x', picking: true, smart: stem(2) });
    const state = B.prepareRender(before, OTHER_BIRTH, inYear(2030));
    assert.equal(state.birthKey, '1990-05-17|08:30|女');
    assert.deepEqual(plain({ picks: state.picks, pins: state.pins, anchor: state.anchor, help: state.help, focused: state.focused,
      picking: state.picking, smart: state.smart, year: state.period.year }),
    { picks: [], pins: [], anchor: null, help: null, focused: null, picking: false, smart: null, year: 2030 });
  });
  await t.test('a birth the core cannot build: no chart, its message, nothing drawn', () => {
    const state = B.prepareRender(drawn(), { ...BIRTH, date: '1850-01-01' }, inYear(2030));
    assert.deepEqual(plain({ chart: state.chart, modelKey: state.modelKey, drawn: state.drawn, failure: state.failure }),
      { chart: null, modelKey: '', drawn: null, failure: '出生日期或时间无效，支持 1900—2100 年。' });
    assert.equal(state.birthKey, '1984-06-15|12:00|男', 'the known birth stays the last one drawn');
    assert.equal(B.prepareRender(state, BIRTH, inYear(2030)).failure, '', 'the next good birth draws again');
  });
});

test('periods stepped on the board: limits, the decade of a year, dropped picks and the 起运前 echo', () => {
  const early = (decade, year) => ({ ...drawn({}, EARLY_BIRTH), period: { decade, year } });
  const cases = [
    ['year +1 into the next luck pillar', at(3, 2030), (s) => B.stepYear(s, 1), { decade: 4, year: 2031 }, null],
    ['year −1 out of decade 0', at(0, 1991), (s) => B.stepYear(s, -1), { decade: -1, year: 1990 }, { decadeIndex: 0, year: 1990 }],
    ['year −1 at the Bazi year', at(-1, 1984), (s) => B.stepYear(s, -1), 'same', null],
    ['year +1 at the last year', at(9, 2090), (s) => B.stepYear(s, 1), 'same', null],
    ['decade +1 at its first year', at(3, 2025), (s) => B.stepDecade(s, 1), { decade: 4, year: 2031 }, null],
    ['decade −1 to 起运前', at(0, 1995), (s) => B.stepDecade(s, -1), { decade: -1, year: 1984 }, { decadeIndex: 0, year: 1984 }],
    ['decade −1 at 起运前', at(-1, 1986), (s) => B.stepDecade(s, -1), 'same', null],
    ['decade +1 at decade 9', at(9, 2085), (s) => B.stepDecade(s, 1), 'same', null],
    ['decade −1 where the luck starts in the Bazi year', early(0, 1990), (s) => B.stepDecade(s, -1), 'same', null],
    ['定位今年 in 2040', at(3, 2025), (s) => B.locateYear(s, inYear(2040)), { decade: 4, year: 2040 }, null],
    ['定位今年 on the shown year', at(3, 2030), (s) => B.locateYear(s, inYear(2030)), 'same', null],
    ['定位今年 without a chart', B.freshBazi({}), (s) => B.locateYear(s, inYear(2040)), 'same', null],
    ['a picker choice', at(3, 2025), (s) => B.changePeriod(s, { decade: -1, year: 1987 }), { decade: -1, year: 1987 }, { decadeIndex: 0, year: 1987 }],
  ];
  for (const [name, before, step, period, echo] of cases) {
    const after = step(before);
    if (period === 'same') {
      assert.equal(after, before, name);
      continue;
    }
    assert.deepEqual(plain(after.period), period, name);
    assert.deepEqual(plain(after.echo), echo, name);
  }

  const selected = { picks: [stem(0), branch(1), stem(4)], pins: [branch(0), stem(1), branch(5)] };
  const moved = [
    ['a year in the same decade drops slot 0', at(3, 2025, selected), (s) => B.stepYear(s, 1), [branch(1), stem(4)], [stem(1), branch(5)]],
    ['a year into the next decade drops slots 0 and 1', at(3, 2030, selected), (s) => B.stepYear(s, 1), [stem(4)], [branch(5)]],
  ];
  for (const [name, before, step, picks, pins] of moved) {
    const after = step(before);
    assert.deepEqual(plain({ picks: after.picks, pins: after.pins }), { picks, pins }, name);
  }
  const palace = B.stepYear(at(3, 2025, { palaceView: true, smart: stem(7) }), 1);
  assert.deepEqual(plain({ palaceView: palace.palaceView, smart: palace.smart }), { palaceView: false, smart: null }, 'a step leaves the palace view');
});

test('following the Zi Wei board: pending, the same birth only, and the answer to the own 起运前 report', () => {
  const cases = [
    ['a new year', at(3, 2025), { decadeIndex: 1, year: 2030 }, BIRTH, { decade: 3, year: 2030 }],
    ['the shown year', at(3, 2030), { decadeIndex: 4, year: 2030 }, BIRTH, 'kept'],
    ['a decade without a year', at(3, 2025), { decadeIndex: 5, year: null }, BIRTH, { decade: 5, year: 2041 }],
    ['another birth is not followed yet', at(3, 2025), { decadeIndex: 1, year: 2030 }, OTHER_BIRTH, 'kept'],
    ['no birth asked (no chart)', at(3, 2025), { decadeIndex: 1, year: 2030 }, null, 'kept'],
    ['the answer to its own 起运前 report', at(-1, 1986, { echo: { decadeIndex: 0, year: 1986 } }), { decadeIndex: 0, year: null }, BIRTH, 'kept'],
    ['decade 0 when the echo was of another year', at(-1, 1986, { echo: { decadeIndex: 0, year: 1985 } }), { decadeIndex: 0, year: null }, BIRTH,
      { decade: 0, year: 1991 }],
  ];
  for (const [name, before, incoming, birth, expected] of cases) {
    const after = B.followZiwei(before, incoming, birth);
    assert.deepEqual(plain(after.pending), incoming, `${name}: remembered`);
    if (expected === 'kept') assert.equal(after.period, before.period, name);
    else assert.deepEqual(plain(after.period), expected, name);
  }
  assert.deepEqual(plain(B.followZiwei(at(-1, 1986, { echo: { decadeIndex: 0, year: 1986 } }), { decadeIndex: 0, year: null }, BIRTH).echo),
    { decadeIndex: 0, year: 1986 }, 'the echo stays for the next answer');
  assert.equal(B.followZiwei(at(-1, 1986, { echo: { decadeIndex: 0, year: 1986 } }), { decadeIndex: 0, year: 1986 }, BIRTH).echo, null,
    'a year clears it');
  const fresh = B.followZiwei(B.freshBazi({}), { decadeIndex: 2, year: null }, null);
  assert.deepEqual(plain(fresh.period), { decade: null, year: null });
});

test('glyph clicks: pins with all relations shown, picks in pick mode, double clicks and the Taiji button', () => {
  const pickMode = prefs({ showAll: false });
  const click = (slot, kind, time) => (state) => B.clickGlyph(state, { slot, kind, time });
  const run = (state, ...clicks) => clicks.reduce((s, c) => c(s), state);
  const fields = (s) => plain({ pins: s.pins, picks: s.picks, anchor: s.anchor, picking: s.picking });
  const cases = [
    ['a click pins', drawn(), [click(4, 'stem', 1000)], { pins: [stem(4)], picks: [], anchor: null, picking: false }],
    ['two clicks 600 ms apart pin and unpin', drawn(), [click(4, 'stem', 1000), click(4, 'stem', 1600)], { pins: [], picks: [], anchor: null, picking: false }],
    ['two clicks 500 ms apart set the anchor', drawn(), [click(4, 'stem', 1000), click(4, 'stem', 1500)], { pins: [], picks: [], anchor: stem(4), picking: false }],
    ['a double click on the anchor removes it', drawn({ anchor: stem(3) }), [click(3, 'stem', 0), click(3, 'stem', 100)],
      { pins: [], picks: [], anchor: null, picking: false }],
    ['a double click on a branch only pins and unpins', drawn(), [click(3, 'branch', 0), click(3, 'branch', 100)], { pins: [], picks: [], anchor: null, picking: false }],
    ['two quick clicks on different stems pin both', drawn(), [click(3, 'stem', 0), click(4, 'stem', 100)], { pins: [stem(3), stem(4)], picks: [], anchor: null, picking: false }],
    ['two quick taps by touch stay two taps', drawn({ gesture: { ...drawn().gesture, pointerType: 'touch' } }), [click(4, 'stem', 0), click(4, 'stem', 100)],
      { pins: [], picks: [], anchor: null, picking: false }],
    ['pick mode: a click picks and pins', drawn({ prefs: pickMode }), [click(4, 'stem', 0)], { pins: [stem(4)], picks: [stem(4)], anchor: null, picking: false }],
    ['pick mode: a glyph outside the open scopes is refused', drawn({ prefs: prefs({ showAll: false, decade: false }) }), [click(1, 'stem', 0)],
      { pins: [], picks: [], anchor: null, picking: false }],
    ['picking: a stem becomes the anchor', drawn({ picking: true, smart: stem(2) }), [click(1, 'stem', 0)], { pins: [], picks: [], anchor: stem(1), picking: false }],
  ];
  for (const [name, before, clicks, expected] of cases) assert.deepEqual(fields(run(before, ...clicks)), expected, name);
  const picking = drawn({ picking: true });
  assert.equal(B.clickGlyph(picking, { slot: 2, kind: 'branch', time: 0 }), picking, 'picking: a branch does nothing');
  assert.equal(B.clickGlyph(drawn({ picking: true, smart: stem(2) }), { slot: 1, kind: 'stem', time: 0 }).smart, null);

  const anchors = [
    [stem(3), 3, null], [stem(3), 4, stem(4)], [null, 0, stem(0)],
    [{ index: 0, kind: 'stem' }, 2, null], [{ index: 0, kind: 'branch' }, 2, stem(2)],
  ];
  for (const [anchor, slot, expected] of anchors) {
    assert.deepEqual(plain(B.toggleAnchor(drawn({ anchor, picking: true }), slot).anchor), expected, `${JSON.stringify(anchor)} at ${slot}`);
  }
  const taiji = B.toggleTaijiPicking(drawn({ smart: stem(2) }));
  assert.deepEqual(plain({ picking: taiji.picking, smart: taiji.smart }), { picking: true, smart: null });
  assert.equal(B.toggleTaijiPicking(taiji).picking, false);
});

test('emphasis and the read-out: pins before hover, a focus before both, and the empty texts', () => {
  // 1984-06-15 12:00 in 2030: 流年 庚戌, 大运 甲戌, then 甲子 庚午 庚辰 壬午.
  const all = '甲庚相冲：流年–大运、流年–年柱、大运–月柱、大运–日柱、年柱–月柱、年柱–日柱'
    + '  ·  子午相冲：年柱–月柱、年柱–时柱  ·  辰戌相冲：流年–日柱、大运–日柱';
  const cases = [
    ['nothing pinned or hovered', {}, [], all],
    ['the day branch 辰 pinned: its two clashes with 戌', { pins: [branch(4)] }, ['chong:branch:辰戌相冲:0-4', 'chong:branch:辰戌相冲:1-4'], '辰戌相冲：流年–日柱、大运–日柱'],
    ['a hover on the month stem 庚', { hover: stem(3) }, ['chong:stem:甲庚相冲:1-3', 'chong:stem:甲庚相冲:2-3'], '甲庚相冲：大运–月柱、年柱–月柱'],
    ['pins win over hover', { pins: [branch(5)], hover: stem(3) }, ['chong:branch:子午相冲:2-5'], '子午相冲：年柱–时柱'],
    ['a glyph without relations: the hour stem 壬', { hover: stem(5) }, [], '这些字在当前范围内没有关系线'],
    ['a focused relation', { focused: 'chong:branch:子午相冲:2-5', pins: [branch(4)] }, ['chong:branch:辰戌相冲:0-4', 'chong:branch:辰戌相冲:1-4'],
      '年柱子、时柱午 · 子午相冲'],
  ];
  for (const [name, changes, hot, readout] of cases) {
    const emphasis = B.emphasisOf(drawn(changes));
    assert.deepEqual(plain([...emphasis.hot]), hot, name);
    assert.equal(emphasis.readout, readout, name);
  }
  assert.equal(B.emphasisOf(B.prepareRender(drawn({ prefs: prefs({ showAll: false }) }), BIRTH, 0)).readout,
    '已关闭全部展示。单击已勾选范围里的干支，把线路加进来。再点已选的字则取消。');
  assert.equal(B.emphasisOf(B.prepareRender(drawn({ prefs: prefs({ chong: false }) }), BIRTH, 0)).readout,
    '当前勾选范围内没有关系线。合局只提示组合，不判定是否化成。');

  const hovers = [
    ['a mouse over a glyph', drawn(), { pointerType: 'mouse', target: stem(3) }, stem(3)],
    ['a pen is not a hover', drawn(), { pointerType: 'pen', target: stem(3) }, 'same'],
    ['the same glyph again', drawn({ hover: stem(3) }), { pointerType: 'mouse', target: stem(3) }, 'same'],
    ['off the glyphs', drawn({ hover: stem(3) }), { pointerType: 'mouse', target: null }, null],
  ];
  for (const [name, before, input, expected] of hovers) {
    const after = B.hoverGlyph(before, input);
    if (expected === 'same') assert.equal(after, before, name);
    else assert.deepEqual(plain(after.hover), expected, name);
  }
  assert.equal(B.leaveBoard(drawn({ hover: stem(3) })).hover, null);
  assert.deepEqual(plain(B.clearPins(drawn({ pins: [stem(3)] })).pins), []);
  const focused = B.focusRelation(drawn(), 'a');
  assert.deepEqual([focused.focused, B.focusRelation(focused, 'b').focused, B.focusRelation(focused, 'a').focused], ['a', 'b', null]);
});

test('what a change needs painted', () => {
  const base = drawn();
  const cases = [
    ['a pin', { pins: [stem(3)] }, 'emphasis'],
    ['a focus', { focused: 'x' }, 'emphasis'],
    ['a hover with nothing pinned', { hover: stem(3) }, 'emphasis'],
    ['a pick', { picks: [stem(3)] }, 'render'],
    ['the anchor', { anchor: stem(3) }, 'render'],
    ['a help topic', { help: '纳音' }, 'render'],
    ['the details switch', { detailed: false }, 'render'],
    ['a gesture only', { gesture: { ...base.gesture, lastClick: { slot: 1, kind: 'stem', time: 0 } } }, ''],
  ];
  for (const [name, changes, paint] of cases) assert.equal(B.paintFor(base, { ...base, ...changes }), paint, name);
  const pinned = drawn({ pins: [stem(4)] });
  assert.equal(B.paintFor(pinned, { ...pinned, hover: stem(3) }), '', 'a hover under pins');
});

test('swipes on the period blocks and holds on stems', async (t) => {
  const down = (state, changes) => B.pointerDown(state, { pointerType: 'mouse', isPrimary: true, button: 0, x: 100, y: 50, block: null, glyph: null, ...changes });
  await t.test('where a swipe or a hold starts', () => {
    const cases = [
      ['a year block', {}, { block: 'year' }, { swipe: { kind: 'year', x: 100, y: 50 }, hold: null, pointerType: 'mouse' }],
      ['another button', {}, { block: 'year', button: 2 }, { swipe: null, hold: null, pointerType: 'mouse' }],
      ['a second finger', {}, { block: 'decade', isPrimary: false, pointerType: 'touch' }, { swipe: null, hold: null, pointerType: 'touch' }],
      ['a touch on a stem', {}, { glyph: stem(3), pointerType: 'touch' }, { swipe: null, hold: { slot: 3, x: 100, y: 50 }, pointerType: 'touch' }],
      ['a touch on a branch', {}, { glyph: branch(3), pointerType: 'touch' }, { swipe: null, hold: null, pointerType: 'touch' }],
      ['a touch on a stem while picking', { picking: true }, { glyph: stem(3), pointerType: 'touch' }, { swipe: null, hold: null, pointerType: 'touch' }],
      ['a mouse on a stem', {}, { glyph: stem(3) }, { swipe: null, hold: null, pointerType: 'mouse' }],
      ['no pointer type', {}, { pointerType: undefined }, { swipe: null, hold: null, pointerType: 'mouse' }],
    ];
    for (const [name, changes, input, expected] of cases) {
      const { swipe, hold, pointerType } = down(drawn(changes), input).gesture;
      assert.deepEqual(plain({ swipe, hold, pointerType }), expected, name);
    }
  });
  await t.test('a swipe steps its block: at least 36 px, more than 1.25 times as wide as high', () => {
    const cases = [
      ['left on the year: next year', 'year', -50, 10, 2026, true],
      ['right on the year: previous year', 'year', 40, -5, 2024, true],
      ['exactly 36 px', 'year', -36, 0, 2026, true],
      ['35 px', 'year', -35, 0, 2025, false],
      ['40 across, 32 down: not sideways enough', 'year', -40, 32, 2025, false],
      ['41 across, 32 down', 'year', -41, 32, 2026, true],
      ['left on the luck: the next pillar at its first year', 'decade', -60, 0, 2031, true],
    ];
    for (const [name, block, dx, dy, year, skip] of cases) {
      const after = B.pointerUp(down(at(3, 2025), { block }), { x: 100 + dx, y: 50 + dy });
      assert.deepEqual([after.period.year, after.gesture.skipClick, after.gesture.swipe], [year, skip, null], name);
    }
    const atEnd = B.pointerUp(down(at(9, 2090), { block: 'year' }), { x: 40, y: 50 });
    assert.deepEqual([atEnd.period.year, atEnd.gesture.skipClick], [2090, true], 'a swipe past the end still takes its click');
    const idle = drawn();
    assert.equal(B.pointerUp(idle, { x: 0, y: 0 }), idle, 'nothing started');
    assert.equal(B.clickSkipped(atEnd).gesture.skipClick, false);
  });
  await t.test('a hold toggles the anchor unless it moves more than 10 px', () => {
    const held = down(drawn(), { glyph: stem(1), pointerType: 'touch' });
    assert.equal(B.pointerMove(held, { x: 106, y: 58 }), held, '10 px is still a hold');
    const moved = B.pointerMove(held, { x: 111, y: 50 });
    assert.equal(moved.gesture.hold, null, '11 px');
    assert.equal(B.holdElapsed(moved), moved, 'a cancelled hold does nothing');
    const elapsed = B.holdElapsed(held);
    assert.deepEqual(plain({ anchor: elapsed.anchor, hold: elapsed.gesture.hold, skipClick: elapsed.gesture.skipClick }),
      { anchor: stem(1), hold: null, skipClick: true });
    assert.equal(B.holdElapsed(down(elapsed, { glyph: stem(1), pointerType: 'touch' })).anchor, null, 'a second hold removes it');
    assert.equal(B.pointerUp(held, { x: 100, y: 50 }).gesture.hold, null, 'lifting ends it');
    assert.equal(B.pointerCancel(held).gesture.hold, null);
  });
  await t.test('the context menu is kept off natal glyphs after a touch', () => {
    const touch = down(drawn(), { pointerType: 'touch' });
    const cases = [[touch, stem(2), true], [touch, branch(5), true], [touch, stem(1), false], [touch, null, false], [drawn(), stem(3), false]];
    for (const [state, glyph, expected] of cases) assert.equal(B.suppressesMenu(state, glyph), expected, JSON.stringify(glyph));
  });
});

test('board switches and the mode keys', () => {
  const palace = B.togglePalaceView(drawn({ picks: [stem(2)], pins: [stem(2)], focused: 'x', smart: stem(3) }));
  assert.deepEqual(plain({ palaceView: palace.palaceView, picks: palace.picks, pins: palace.pins, focused: palace.focused, smart: palace.smart }),
    { palaceView: true, picks: [], pins: [], focused: null, smart: null });
  assert.equal(B.togglePalaceView(palace).palaceView, false);
  assert.deepEqual([B.toggleHelp(drawn(), '纳音').help, B.toggleHelp(drawn({ help: '纳音' }), '纳音').help, B.toggleHelp(drawn({ help: '纳音' }), '空亡').help],
    ['纳音', null, '空亡']);
  assert.equal(B.toggleDetails(drawn()).detailed, false);
  const board = drawn();
  assert.equal(B.setMode(board, 'ziwei'), board);
  assert.equal(B.setMode(board, 'bazi').mode, 'bazi');
  const keys = [['bazi', 'ArrowLeft', 'ziwei'], ['bazi', 'ArrowRight', 'ziwei'], ['ziwei', 'ArrowLeft', 'bazi'], ['bazi', 'Home', 'ziwei'],
    ['ziwei', 'Home', 'ziwei'], ['ziwei', 'End', 'bazi'], ['ziwei', 'Enter', null], ['ziwei', 'toString', null]];
  for (const [mode, key, expected] of keys) assert.equal(B.modeForKey(mode, key), expected, `${mode} ${key}`);

  const chrome = (changes) => plain(B.chromeOf(drawn(changes)));
  assert.deepEqual(chrome({}), { bazi: false, mode: { text: '八字', label: '八字，点击切换八字排盘', title: '切换八字排盘' },
    palacesPressed: false, taiji: { text: '立太极', pressed: false }, detailsPressed: true });
  assert.deepEqual(chrome({ mode: 'bazi', palaceView: true, anchor: stem(3), detailed: false }), { bazi: true,
    mode: { text: '紫微', label: '紫微，点击切换紫微排盘', title: '切回紫微排盘' }, palacesPressed: true,
    taiji: { text: '重选太极', pressed: true }, detailsPressed: false });
  assert.deepEqual(chrome({ picking: true, anchor: stem(3) }).taiji, { text: '取消选点', pressed: true });
});

test('the settings sheet: fields from the board, edits, defaults, a failing build and what is stored', () => {
  const opened = B.openSettingsSheet(drawn({ picks: [stem(1), stem(4)], pins: [stem(0), stem(1), stem(4)], focused: 'x' }));
  assert.deepEqual(plain(opened.sheet), { settings: plain(B.normalizeSettings(null)), prefs: plain(ALL), error: '' });
  const edits = [
    ['a list', { name: 'growthRule', value: 'nayin' }, (sheet) => sheet.settings.growthRule, 'nayin'],
    ['a check box', { name: 'decade', value: false }, (sheet) => sheet.prefs.decade, false],
  ];
  for (const [name, field, read, expected] of edits) assert.equal(read(B.editSettingsSheet(opened, field).sheet), expected, name);
  for (const field of [{ name: 'decade', value: 'false' }, { name: 'growthRule', value: true }, { name: 'other', value: 'x' }, { name: 'constructor', value: 'x' }]) {
    assert.equal(B.editSettingsSheet(opened, field), opened, JSON.stringify(field));
  }
  const closed = drawn();
  assert.equal(B.editSettingsSheet(closed, { name: 'growthRule', value: 'nayin' }), closed, 'no sheet open');

  const edit = (state, ...fields) => fields.reduce((s, [name, value]) => B.editSettingsSheet(s, { name, value }), state);
  const edited = edit(opened, ['growthRule', 'nayin'], ['showAll', false], ['decade', false]);
  assert.deepEqual(plain(B.resetSettingsSheet(edited).sheet), plain(opened.sheet), '恢复默认');

  const applied = B.applySettingsSheet(edited, BIRTH);
  assert.equal(applied.sheet, null);
  assert.equal(applied.settings.growthRule, 'nayin');
  assert.deepEqual(plain({ period: applied.period, modelKey: applied.modelKey }), { period: { decade: null, year: null }, modelKey: '' },
    'new settings: the period is located anew on a fresh build');
  assert.deepEqual(plain({ picks: applied.picks, pins: applied.pins, focused: applied.focused }), { picks: [stem(4)], pins: [stem(4)], focused: null },
    'pick mode without the luck scope: the luck pick goes, the pins are the picks');
  const stored = B.storedForm(applied);
  assert.deepEqual(Object.keys(stored), ['teaching_bazi_settings_v1', 'teaching_bazi_relation_v2']);
  assert.equal(JSON.parse(stored.teaching_bazi_settings_v1).growthRule, 'nayin');
  assert.deepEqual(JSON.parse(stored.teaching_bazi_relation_v2), { ...plain(ALL), showAll: false, decade: false });

  const prefsOnly = B.applySettingsSheet(edit(opened, ['natal', false]), BIRTH);
  assert.equal(prefsOnly.settings, opened.settings, 'unchanged settings are kept as they are');
  assert.equal(prefsOnly.period, opened.period, 'and so is the period');
  assert.deepEqual(plain(prefsOnly.pins), [stem(0), stem(1)], 'with all shown: pins on the closed natal scope go');

  const failed = B.applySettingsSheet(edit(opened, ['yearRule', 'lunar']), { ...BIRTH, date: '1850-01-01' });
  assert.equal(failed.sheet.error, '出生日期或时间无效，支持 1900—2100 年。');
  assert.equal(failed.settings, opened.settings, 'a failing build changes nothing');
  assert.equal(failed.sheet.settings.yearRule, 'lunar', 'the sheet keeps what was chosen');
});

test('views: restore keeps valid values only, takes the birth as known, and survives the next render', () => {
  const base = drawn();
  assert.equal(B.restoreView(base, { v: 2, mode: 'bazi' }, BIRTH), base, 'another version');
  assert.equal(B.restoreView(base, null, BIRTH), base);
  const view = { v: 1, mode: 'bazi', settings: { shenshaLayout: 'off', yearRule: 'lunar' }, decade: 4, year: 2035, detailed: false,
    palaceView: true, taiji: { slot: 3, kind: 'stem' }, smart: { slot: 7, kind: 'branch' } };
  const restored = B.restoreView(drawn({ picks: [stem(2)], pins: [stem(2)], help: '纳音', picking: true }), view, OTHER_BIRTH);
  assert.deepEqual(plain(B.viewOf(restored)), { ...view, settings: { ...plain(B.normalizeSettings(null)), shenshaLayout: 'off', yearRule: 'lunar' } });
  assert.deepEqual(plain({ picks: restored.picks, pins: restored.pins, help: restored.help, picking: restored.picking, birthKey: restored.birthKey }),
    { picks: [], pins: [], help: null, picking: false, birthKey: '1990-05-17|08:30|女' });
  assert.equal(restored.chart.settings.yearRule, 'lunar', 'the chart is built with the view\'s settings');
  const rendered = B.prepareRender(restored, OTHER_BIRTH, inYear(2026));
  assert.deepEqual(plain(rendered.period), { decade: 4, year: 2035 }, 'the restored period survives the render');
  assert.deepEqual(plain(rendered.smart), { slot: 7, kind: 'branch' });

  const field = (changes, read) => read(B.restoreView(base, { v: 1, ...changes }, BIRTH));
  const cases = [
    ['mode other than bazi', { mode: 'x' }, (s) => s.mode, 'ziwei'],
    ['decade −1', { decade: -1 }, (s) => s.period.decade, -1],
    ['decade 10', { decade: 10 }, (s) => s.period.decade, null],
    ['year 1899', { year: 1899 }, (s) => s.period.year, 1899],
    ['year 2210', { year: 2210 }, (s) => s.period.year, 2210],
    ['year 2300', { year: 2300 }, (s) => s.period.year, null],
    ['year as text', { year: '2030' }, (s) => s.period.year, null],
    ['detailed missing', {}, (s) => s.detailed, true],
    ['palace view not true', { palaceView: 1 }, (s) => s.palaceView, false],
    ['smart on a palace column without the palace view', { smart: { slot: 7, kind: 'stem' } }, (s) => s.smart, null],
    ['smart on a period column in the palace view', { palaceView: true, smart: { slot: 1, kind: 'stem' } }, (s) => s.smart, null],
    ['smart of another kind', { smart: { slot: 2, kind: 'pillar' } }, (s) => s.smart, null],
    ['smart on a period column', { smart: { slot: 0, kind: 'stem' } }, (s) => plain(s.smart), { slot: 0, kind: 'stem' }],
    ['an older anchor', { taiji: { index: 2, kind: 'branch' } }, (s) => plain(s.anchor), { index: 2, kind: 'branch' }],
  ];
  for (const [name, changes, read, expected] of cases) assert.deepEqual(field(changes, read), expected, name);
  const late = B.followZiwei(B.restoreView(base, { v: 1, mode: 'bazi', decade: 3, year: 2300 }, BIRTH), { decadeIndex: 4, year: 2030 }, BIRTH);
  assert.deepEqual(plain(B.prepareRender(late, BIRTH, inYear(2026)).period), { decade: 3, year: 2030 }, 'year 2300: the Zi Wei year fills it');
  const broken = B.restoreView(base, { v: 1 }, { ...BIRTH, date: '1850-01-01' });
  assert.deepEqual([broken.chart, broken.modelKey], [null, '']);
});

test('the period pickers list the chart\'s periods with their years and ages', () => {
  const decades = plain(B.decadeChoices(at(3, 2025)).map(({ name, sub, pressed, period }) => [name, sub, pressed, period]));
  assert.equal(decades.length, 11);
  assert.deepEqual(decades.slice(0, 2), [[null, '1984–1990年', false, { decade: -1, year: 1984 }],
    ['辛未', '1991–2000年 · 8岁起', false, { decade: 0, year: 1991 }]]);
  assert.deepEqual(decades[4], ['甲戌', '2021–2030年 · 38岁起', true, { decade: 3, year: 2021 }]);
  assert.equal(B.decadeChoices({ ...drawn({}, EARLY_BIRTH), period: { decade: 0, year: 1984 } })[0].name, '丁卯', 'no 起运前');

  const before = plain(B.yearChoices(at(-1, 1986)));
  assert.equal(before.note, '选择起运前的流年。');
  assert.deepEqual(before.items.map((item) => [item.name, item.sub, item.pressed]), [
    ['甲子', '1984年 · 1岁', false], ['乙丑', '1985年 · 2岁', false], ['丙寅', '1986年 · 3岁', true], ['丁卯', '1987年 · 4岁', false],
    ['戊辰', '1988年 · 5岁', false], ['己巳', '1989年 · 6岁', false], ['庚午', '1990年 · 7岁', false]]);
  assert.deepEqual(before.items[6].period, { decade: -1, year: 1990 });
  const luck = plain(B.yearChoices(at(3, 2025)));
  assert.equal(luck.note, '选择2021–2030年的流年。');
  assert.deepEqual([luck.items.length, luck.items[9].name, luck.items[9].sub], [10, '庚戌', '2030年 · 47岁']);
});

test('a fresh board reads its settings and preferences from their stored texts', () => {
  const fresh = B.freshBazi({ teaching_bazi_settings_v1: '{"growthRule":"nayin","ziRule":"bad"}', teaching_bazi_relation_v2: '{"po":false}' });
  assert.deepEqual([fresh.settings.growthRule, fresh.settings.ziRule, fresh.prefs.po, fresh.prefs.he], ['nayin', 'normal_23', false, true]);
  assert.deepEqual(plain(B.freshBazi({}).settings), plain(B.normalizeSettings(null)));
  assert.deepEqual(plain(B.freshBazi(undefined).prefs), plain(ALL));
  assert.deepEqual(plain({ mode: fresh.mode, period: fresh.period, detailed: fresh.detailed, palaceView: fresh.palaceView, chart: fresh.chart }),
    { mode: 'ziwei', period: { decade: null, year: null }, detailed: true, palaceView: false, chart: null });
});
