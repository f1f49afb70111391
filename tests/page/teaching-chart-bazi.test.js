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
  assert.equal(B.readoutText(stems.slice(0, 2), null, ALL, names), '甲己合化土  ·  甲己合化土');
  assert.equal(B.readoutText(stems, stems[1], ALL, names), '年柱甲、时柱己 · 甲己合化土');
  assert.equal(B.readoutText([], null, ALL, names), B.READOUT.noneAll);
  assert.equal(B.readoutText([], null, prefs({ showAll: false }), names), B.READOUT.nonePicked);
  const branches = items.filter((item) => item.kind === 'branch');
  assert.equal(B.hotReadout(items, [{ slot: 2, kind: 'branch' }]), '子丑合土  ·  子午相冲  ·  子未相害');
  assert.equal(B.hotReadout(items, [{ slot: 2, kind: 'branch' }, { slot: 5, kind: 'stem' }]),
    '甲己合化土  ·  甲己合化土  ·  子丑合土  ·  子午相冲  ·  子未相害');
  assert.equal(B.hotReadout(branches, [{ slot: 2, kind: 'stem' }]), B.READOUT.noneHot);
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
