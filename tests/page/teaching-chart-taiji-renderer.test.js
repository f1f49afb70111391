'use strict';
// The palace board's rules on real charts from the chart engine: what each palace shows (roles,
// ranges, bands, tints, badges, seals, reference-point captions and He-Luo rings), how much a change
// redraws, and the star packing given measured boxes. Expectations are worked out here from the
// model with the board's own arithmetic, not read back from the renderer.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-taiji-renderer.js']);
const core = g.ChartAnalysisCore;
const { rules, palettes, heluoGroups } = g.ChartRenderer;
const { ROLES, ROLE_SHORT, SIHUA, TYPES } = core;
const ALL = ['禄', '权', '科', '忌'];
const LETTER = { 禄: 'A', 权: 'B', 科: 'C', 忌: 'D' };

// Results come from another realm; plain copies compare by value with deepStrictEqual.
const plain = (value) => JSON.parse(JSON.stringify(value));
const fix = (i) => ((i % 12) + 12) % 12;
const short = (role) => ROLE_SHORT[role];

const models = new Map();
function model(digits, sex = '男') {
  const key = `${digits}/${sex}`;
  if (!models.has(key)) models.set(key, core.getChartAnalysisModel(digits, sex));
  return models.get(key);
}

function state(chart, patch = {}) {
  return {
    model: chart, decadeIndex: null, year: null, monthId: null, monthItem: null,
    birthTypes: ALL, selfTypes: ALL, flyingTypes: ALL, combineTypes: [], periodMutagens: false,
    decadeTypes: ALL, yearTypes: ALL, flyingLines: false, flyingSource: null, allStars: false, theme: 'light',
    taiji: { active: false, entity: chart.decades[0].bigLife, roleIndex: 0 }, heluo: [], taijiPicking: false, ...patch,
  };
}

const frameOf = (chart, patch) => rules.boardFrame(state(chart, patch));
const palaceAt = (chart, index) => chart.palaces.find((palace) => palace.branchIndex === index);
const lifeOf = (chart) => chart.palaces.find((palace) => palace.role === '命宫').branchIndex;
const monthItem = (year, life, label = '三月') => ({ id: `${year}-3-normal`, label,
  rolesByEntity: ROLES.map((_, branch) => ROLES[fix(life - branch)]) });

const CHARTS = [['199005201230', '男'], ['198402150830', '女'], ['200011231945', '男'], ['196512010100', '女']];

test('relation records: one per palace stem and table star in the chart, self entries by kind', () => {
  for (const [digits, sex] of CHARTS) {
    const chart = model(digits, sex);
    const holder = new Map();
    chart.palaces.forEach((palace) => palace.stars.forEach((star) => holder.set(star.name, palace.branchIndex)));
    const relations = plain(rules.buildRelations(chart));
    const expected = chart.palaces.flatMap((palace) => SIHUA[palace.stem]
      .map((star, i) => [palace.branchIndex, holder.get(star), TYPES[i], star])
      .filter(([, target]) => target != null)
      .map(([source, target, type, star]) => ({ source, target, star, type, id: `${source}|${target}|${type}|${star}` })));
    assert.deepEqual(relations, plain(expected), digits);
    assert.equal(relations.length, 48, `${digits}: every table star is on a real chart, so twelve stems give 48`);
    const entries = plain(rules.selfEntries(rules.buildRelations(chart), ['禄', '科']));
    assert.deepEqual(entries.map((entry) => entry.relation.id), relations
      .filter((r) => r.source === r.target || fix(r.source + 6) === r.target).map((r) => r.id));
    for (const entry of entries) {
      assert.equal(entry.kind, entry.relation.source === entry.relation.target ? 'centrifugal' : 'centripetal');
      assert.equal(entry.hidden, !['禄', '科'].includes(entry.relation.type));
    }
  }
  // A star named in the table but missing from the chart yields no record.
  const chart = plain(model('199005201230'));
  const holding = chart.palaces.find((palace) => palace.stars.some((star) => star.name === '太阳'));
  holding.stars = holding.stars.filter((star) => star.name !== '太阳');
  const relations = plain(rules.buildRelations(chart));
  assert.equal(relations.length, 48 - Object.values(SIHUA).filter((row) => row.includes('太阳')).length);
  assert.ok(relations.every((relation) => relation.star !== '太阳'));
});

test('render plan: what a change redraws', async (t) => {
  const chart = model('199005201230');
  const base = rules.viewKey(state(chart));
  const other = model('198402150830');
  const board = { fullPending: false, markerPending: false, hasPalaces: true };
  const cases = [
    ['nothing painted yet', null, {}, board, 'rebuild'],
    ['a full rebuild already pending', base, { decadeIndex: 3 }, { ...board, fullPending: true }, 'rebuild'],
    ['the grid holds no palaces', base, { flyingSource: 4 }, { ...board, hasPalaces: false }, 'rebuild'],
    ['another model', base, { model: other }, board, 'rebuild'],
    ['another theme', base, { theme: 'dark' }, board, 'rebuild'],
    ['all stars switched on', base, { allStars: true }, board, 'rebuild'],
    ['a He-Luo group switched on', base, { heluo: ['hetu_1_6'] }, board, 'rebuild'],
    ['the reference point moved', base, { taiji: { active: true, entity: 3, roleIndex: 0 } }, board, 'rebuild'],
    ['a self type switched off', base, { selfTypes: ['禄'] }, board, 'rebuild'],
    ['only the flying source', base, { flyingSource: 4 }, board, 'flying'],
    ['flying source while a marker patch waits', base, { flyingSource: 4 }, { ...board, markerPending: true }, 'flying'],
    ['flying source and decade together', base, { flyingSource: 4, decadeIndex: 2 }, board, 'rebuild'],
    ['flying source and month together', base, { flyingSource: 4, monthId: 'm' }, board, 'rebuild'],
    ['a decade', base, { decadeIndex: 2 }, board, 'markers'],
    ['a year', base, { year: 1999 }, board, 'markers'],
    ['period tints', base, { periodMutagens: true }, board, 'markers'],
    ['decade tint types', base, { decadeTypes: ['禄'] }, board, 'markers'],
    ['a month only', base, { monthId: '1999-3-normal' }, board, 'footers'],
    ['a month while a marker patch waits', base, { monthId: 'm' }, { ...board, markerPending: true }, 'markers'],
    ['the same state again', base, {}, board, 'footers'],
  ];
  for (const [name, painted, patch, flags, expected] of cases) {
    await t.test(name, () => assert.equal(rules.planRender(painted, rules.viewKey(state(chart, patch)), flags), expected));
  }
  await t.test('the view key is taken by value', () => {
    const live = state(chart, { heluo: ['hetu_1_6'], taiji: { active: true, entity: 3 } });
    const key = rules.viewKey(live);
    live.heluo.push('luoshu_9_1');
    live.taiji.entity = 4;
    assert.equal(key.heluo, 'hetu_1_6');
    assert.equal(key.taiji, '1:3:0');
    assert.equal(rules.viewKey({ ...live, heluo: undefined, monthId: null }).heluo, '');
    assert.equal(rules.planRender(key, rules.viewKey(live), board), 'rebuild');
  });
  await t.test('the rails move when decade, year or month changes', () => {
    assert.equal(rules.selectionChanged(base, rules.viewKey(state(chart, { monthId: 'm' }))), true);
    assert.equal(rules.selectionChanged(base, rules.viewKey(state(chart, { flyingSource: 2 }))), false);
  });
});

test('board frame: period prefix, layout and years by selection', async (t) => {
  const chart = model('198402150830', '女');
  const childhood = core.getChildhoodPeriod(chart).years;
  const decade = chart.decades[3];
  const year = decade.years[4];
  const cases = [
    ['natal view', {}, { prefix: '本', natalLayout: true, years: [], year: null }],
    ['childhood period', { decadeIndex: -1 }, { prefix: '本', natalLayout: true, years: childhood.map((y) => y.year), year: null }],
    ['childhood year', { decadeIndex: -1, year: childhood[0].year }, { prefix: '流', natalLayout: true, years: childhood.map((y) => y.year), year: childhood[0].year }],
    ['first decade', { decadeIndex: 0 }, { prefix: '本', natalLayout: true, years: chart.decades[0].years.map((y) => y.year), year: null }],
    ['a later decade', { decadeIndex: 3 }, { prefix: '大', natalLayout: false, years: decade.years.map((y) => y.year), year: null }],
    ['a year of it', { decadeIndex: 3, year: year.year }, { prefix: '流', natalLayout: false, years: decade.years.map((y) => y.year), year: year.year }],
    ['a month of that year', { decadeIndex: 3, year: year.year, monthItem: monthItem(year.year, 2) },
      { prefix: '月', natalLayout: false, years: decade.years.map((y) => y.year), year: year.year }],
    ['a year outside the decade', { decadeIndex: 3, year: year.year + 40 }, { prefix: '大', natalLayout: false, years: decade.years.map((y) => y.year), year: null }],
    ['a decade the model lacks', { decadeIndex: 12 }, { prefix: '本', natalLayout: false, years: [], year: null }],
  ];
  for (const [name, patch, expected] of cases) {
    await t.test(name, () => {
      const frame = frameOf(chart, patch);
      assert.deepEqual(plain({ prefix: frame.prefix, natalLayout: frame.natalLayout, years: frame.years.map((y) => y.year),
        year: frame.year ? frame.year.year : null }), plain(expected));
    });
  }
});

test('footer: the big role, the age range and the natal identity follow the view', async (t) => {
  for (const [digits, sex] of CHARTS) {
    const chart = model(digits, sex);
    const decade = chart.decades[4];
    const firstYear = chart.decades[0].years[2];
    const views = [
      ['natal', {}, (palace) => ({ text: palace.role, title: `本命${palace.role}` }), false],
      ['first decade', { decadeIndex: 0 }, (palace) => ({ text: palace.role, title: `本命${palace.role}` }), false],
      ['first decade year', { decadeIndex: 0, year: firstYear.year }, (palace) => {
        const role = ROLES[fix(firstYear.yearLife - palace.branchIndex)];
        return { text: `流${short(role)}`, title: `流年${role}` };
      }, true],
      ['decade', { decadeIndex: 4 }, (palace) => {
        const role = ROLES[fix(decade.bigLife - palace.branchIndex)];
        return { text: `大${short(role)}`, title: `大运${role}` };
      }, true],
      ['decade year', { decadeIndex: 4, year: decade.years[1].year }, (palace) => {
        const role = ROLES[fix(decade.bigLife - palace.branchIndex)];
        return { text: `大${short(role)}`, title: `大运${role}` };
      }, true],
    ];
    for (const [name, patch, role, showsNatal] of views) {
      await t.test(`${digits} ${name}`, () => {
        const frame = frameOf(chart, patch);
        let ranges = 0;
        for (const palace of chart.palaces) {
          const footer = plain(rules.footerView(frame, palace));
          const expectedRole = role(palace);
          assert.deepEqual(footer.role, { ...expectedRole, life: /^(命宫|[大流]命)$/.test(expectedRole.text) });
          const starting = chart.decades.find((entry) => entry.bigLife === palace.branchIndex);
          if (starting) {
            ranges += 1;
            assert.deepEqual(footer.range, { text: `${starting.startAge}~${starting.endAge}`,
              label: `${starting.startAge}至${starting.endAge}岁`,
              current: Number.isInteger(patch.decadeIndex) && starting === chart.decades[patch.decadeIndex], beforeLimit: false });
          } else {
            assert.deepEqual(footer.range, { text: '起限前', label: null, current: false, beforeLimit: true });
          }
          assert.deepEqual(footer.natal, showsNatal ? { chars: Array.from(palace.role).slice(0, 2), title: `本命${palace.role}` } : null);
        }
        assert.equal(ranges, 10, 'exactly ten palaces start a decade');
      });
    }
  }
});

test('period band: stamps for the period years, then year and month captions', async (t) => {
  const chart = model('200011231945');
  const decade = chart.decades[5];
  const year = decade.years[3];
  const monthLife = fix(year.yearLife + 3);
  const month = monthItem(year.year, monthLife, '四月');
  const childhood = core.getChildhoodPeriod(chart).years;
  const band = (patch, palace) => plain(rules.bandView(frameOf(chart, patch), palace));
  await t.test('nothing in the natal view', () => {
    assert.ok(chart.palaces.every((palace) => band({}, palace) === null));
  });
  for (const [name, patch, years] of [['a decade without a year', { decadeIndex: 5 }, decade.years],
    ['the childhood period', { decadeIndex: -1 }, childhood]]) {
    await t.test(name, () => {
      for (const palace of chart.palaces) {
        const entry = years.find((item) => item.yearLife === palace.branchIndex);
        assert.deepEqual(band(patch, palace), entry ? { stamp: `${entry.year}年${entry.age}虚岁` } : null);
      }
    });
  }
  await t.test('an empty childhood period stamps nothing', () => {
    const early = plain(chart);
    early.decades[0].startAge = 1;
    const frame = rules.boardFrame(state(early, { decadeIndex: -1 }));
    assert.ok(early.palaces.every((palace) => rules.bandView(frame, palace) === null));
  });
  await t.test('a later decade with a year and a month: year caption, then month caption', () => {
    for (const palace of chart.palaces) {
      const yearRole = ROLES[fix(year.yearLife - palace.branchIndex)];
      const monthRole = ROLES[fix(monthLife - palace.branchIndex)];
      assert.deepEqual(band({ decadeIndex: 5, year: year.year, monthItem: month }, palace), { captions: [
        { kind: 'year', text: `流${short(yearRole)}`, label: `流年${yearRole}`, life: yearRole === '命宫', title: `流年${yearRole}` },
        { kind: 'month', text: `月${short(monthRole)}`, label: `流月${monthRole}`, life: monthRole === '命宫',
          title: `四月 · 流月${monthRole}` },
      ] });
    }
  });
  await t.test('the first decade has no year caption: its year role is the big role', () => {
    const first = chart.decades[0].years[1];
    for (const palace of chart.palaces) {
      assert.equal(band({ decadeIndex: 0, year: first.year }, palace), null);
      assert.deepEqual(band({ decadeIndex: 0, year: first.year, monthItem: month }, palace).captions.map((c) => c.kind), ['month']);
    }
  });
  await t.test('a month item that gives a palace no role leaves its caption out', () => {
    const partial = { ...month, rolesByEntity: month.rolesByEntity.map((role, branch) => (branch === 4 ? '' : role)) };
    assert.deepEqual(band({ decadeIndex: 5, year: year.year, monthItem: partial }, palaceAt(chart, 4)).captions.map((c) => c.kind), ['year']);
  });
});

test('reference point and He-Luo: sequence, display number, label and rings', async (t) => {
  const chart = model('199005201230');
  const life = lifeOf(chart);
  const origin = fix(life + 3);
  const view = (patch, delta) => rules.taijiView(frameOf(chart, { taiji: { active: true, entity: origin, roleIndex: 0 }, ...patch }),
    palaceAt(chart, fix(origin - delta)));
  await t.test('numbers and labels by distance from the origin', () => {
    for (let delta = 0; delta < 12; delta += 1) {
      const info = view({}, delta);
      assert.equal(info.sequence, delta + 1);
      assert.equal(info.display, delta + 1 > 10 ? delta - 9 : delta + 1);
      assert.equal(info.label, `本命立${delta === 0 ? '极' : short(ROLES[delta])}`);
      assert.equal(info.glyph, short(ROLES[delta]));
      assert.equal(info.shown, true);
    }
  });
  await t.test('the base follows the period and the reference role', () => {
    assert.equal(view({ decadeIndex: 3, taiji: { active: true, entity: origin, roleIndex: 8 } }, 0).label, '大官立极');
    assert.equal(view({ decadeIndex: 3, year: chart.decades[3].years[0].year }, 1).label, '流命立兄');
  });
  await t.test('without an entity the origin is the life palace; inactive and unmatched shows nothing', () => {
    const frame = frameOf(chart, { taiji: { active: false } });
    assert.equal(rules.taijiView(frame, palaceAt(chart, life)).delta, 0);
    assert.equal(rules.taijiView(frame, palaceAt(chart, life)).shown, false);
  });
  const matched = (heluo) => Array.from({ length: 12 }, (_, delta) => view({ heluo }, delta))
    .filter((info) => info.matches.length).map((info) => info.sequence);
  const cases = [
    ['hetu_1_6 rings sequences 1, 6 and 11', ['hetu_1_6'], [1, 6, 11]],
    ['hetu_2_7 takes 12 as 2', ['hetu_2_7'], [2, 7, 12]],
    ['hetu_3_8 folds nothing back', ['hetu_3_8'], [3, 8]],
    ['luoshu_9_1 never matches 11', ['luoshu_9_1'], [1, 9]],
    ['luoshu_2_4 never matches 12', ['luoshu_2_4'], [2, 4]],
    ['an unknown key matches nothing', ['hetu_9_9'], []],
  ];
  for (const [name, heluo, expected] of cases) await t.test(name, () => assert.deepEqual(matched(heluo), expected));
  await t.test('two groups on one palace: two inset rings, the later match outside', () => {
    const info = view({ heluo: ['hetu_1_6', 'luoshu_9_1'] }, 0);
    assert.deepEqual(info.matches.map((group) => group.key), ['hetu_1_6', 'luoshu_9_1']);
    assert.equal(rules.heluoRings(info.matches), 'inset 0 0 0 4px #1f4e79, inset 0 0 0 2px #c72d3c');
    const palace = rules.palaceView(frameOf(chart, { heluo: ['luoshu_9_1', 'hetu_1_6'] }), palaceAt(chart, life));
    assert.equal(palace.rings, 'inset 0 0 0 4px #c72d3c, inset 0 0 0 2px #1f4e79', 'matches in the list order');
  });
  await t.test('the published groups carry their menu names', () => {
    assert.equal(heluoGroups.find((group) => group.key === 'luoshu_9_1').name, '戴九履一');
    assert.ok(Object.isFrozen(heluoGroups) && heluoGroups.every((group) => Object.isFrozen(group) && Object.isFrozen(group.numbers)));
  });
});

test('star rows: classes, birth badges, period tints, flying and inward marks', async (t) => {
  const chart = model('197111050230');
  // A decade and a year that transform the same star into different types, so one name carries
  // two tints in two colours.
  const twice = (decadeStem, yearStem) => SIHUA[decadeStem].find((name, i) => SIHUA[yearStem].includes(name)
    && SIHUA[yearStem].indexOf(name) !== i);
  const [decadeIndex, year] = chart.decades.flatMap((entry, index) => entry.years.map((item) => [index, item]))
    .find(([index, item]) => index > 0 && twice(chart.decades[index].bigLifeStem, item.stemBranch.charAt(0)));
  const decade = chart.decades[decadeIndex];
  const decadeRow = SIHUA[decade.bigLifeStem];
  const yearRow = SIHUA[year.stemBranch.charAt(0)];
  const stars = chart.palaces.flatMap((palace) => palace.stars.map((star) => ({ palace, star })));
  const starOf = (name) => stars.find((entry) => entry.star.name === name);
  const rowView = (patch, name) => plain(rules.starView(frameOf(chart, patch), starOf(name).palace, starOf(name).star));

  await t.test('classes by group and table', () => {
    for (const { palace, star } of stars) {
      const classes = plain(rules.starView(frameOf(chart), palace, star)).classes;
      assert.equal(classes.includes('group-main'), star.group === '主星', star.name);
      assert.equal(classes.includes('four-hua-star'), Object.values(SIHUA).some((row) => row.includes(star.name)), star.name);
      assert.equal(classes.includes('small'), ['擎羊', '陀罗', '火星', '铃星', '地空', '地劫', '天刑', '恩光', '天贵', '三台', '八座']
        .includes(star.name) || star.group === '杂曜', star.name);
    }
  });
  await t.test('birth badges only for enabled types', () => {
    for (const { palace, star } of stars.filter((entry) => entry.star.birthMutagen)) {
      const type = star.birthMutagen.charAt(0);
      assert.deepEqual(plain(rules.starView(frameOf(chart), palace, star).badge),
        { type, suffix: { 禄: 'lu', 权: 'quan', 科: 'ke', 忌: 'ji' }[type], letter: LETTER[type], label: `${star.name}生年${LETTER[type]}` });
      assert.equal(rules.starView(frameOf(chart, { birthTypes: ALL.filter((t2) => t2 !== type) }), palace, star).badge, null);
    }
  });
  await t.test('period tints: the decade colours the first character, the year the rest', () => {
    const both = twice(decade.bigLifeStem, year.stemBranch.charAt(0));
    const periods = { decadeIndex, year: year.year, periodMutagens: true };
    for (const theme of ['light', 'dark']) {
      for (const name of new Set(decadeRow.concat(yearRow).filter(starOf))) {
        const tint = rowView({ ...periods, theme }, name).tint;
        const decadeType = decadeRow.includes(name) ? TYPES[decadeRow.indexOf(name)] : null;
        const yearType = yearRow.includes(name) ? TYPES[yearRow.indexOf(name)] : null;
        const colour = (type) => palettes[theme][type];
        const chars = Array.from(name);
        assert.deepEqual(tint.chars.map((ch) => ch.color), chars.map((_, i) => (decadeType && yearType
          ? colour(i === 0 ? decadeType : yearType) : colour(decadeType || yearType))), name);
        assert.deepEqual(tint.tags.map((tag) => `${tag.glyph}${tag.type}`),
          [decadeType && `运${decadeType}`, yearType && `年${yearType}`].filter(Boolean));
        assert.equal(tint.title, [name, decadeType && `大运化${decadeType}（${decade.bigLifeStem}干）`,
          yearType && `流年化${yearType}（${year.stemBranch.charAt(0)}干）`].filter(Boolean).join(' · '));
      }
    }
    assert.equal(rowView(periods, both).tint.tags.length, 2, `${both} carries both tags`);
    assert.equal(rowView({ decadeIndex, year: year.year }, decadeRow[0]).tint, null, 'no tints while period tints are off');
    const lu = rowView({ ...periods, decadeTypes: ['权', '科', '忌'], yearTypes: [] }, decadeRow[0]);
    assert.equal(lu.tint, null, 'a switched-off type tints nothing');
  });
  await t.test('flying marks: the source stem\'s stars with their colour and tint', () => {
    for (const source of [0, 5, 9]) {
      const stem = palaceAt(chart, source).stem;
      for (const [i, name] of SIHUA[stem].entries()) {
        if (!starOf(name)) continue;
        const color = palettes.light[TYPES[i]];
        const rgb = [1, 3, 5].map((at) => parseInt(color.slice(at, at + 2), 16)).join(',');
        assert.deepEqual(rowView({ flyingSource: source }, name).flying, { type: TYPES[i], color, tint: `rgba(${rgb},0.08)` });
        assert.equal(rowView({ flyingSource: source, flyingTypes: ALL.filter((t2) => t2 !== TYPES[i]) }, name).flying, null);
      }
    }
  });
  await t.test('inward marks: the opposite palace\'s enabled transformations', () => {
    const relations = plain(rules.buildRelations(chart)).filter((r) => fix(r.source + 6) === r.target);
    assert.ok(relations.length > 0, 'the chart has centripetal relations');
    for (const relation of relations) {
      const view = rowView({}, relation.star);
      const inward = relations.filter((r) => r.target === relation.target && r.star === relation.star);
      assert.ok(view.classes.includes('has-inward'));
      assert.equal(view.title, inward.map((r) => `${core.BRANCHES[r.source]}宫 → ${r.star} · 向心${r.type}`).join('；'));
      assert.deepEqual(view.style.find(([property]) => property === '--inward-color'), ['--inward-color', palettes.light[inward[0].type]]);
      assert.equal(rowView({ selfTypes: [] }, relation.star).classes.includes('has-inward'), false);
    }
  });
});

const CORE_STARS = new Set(('紫微 天机 太阳 武曲 天同 廉贞 天府 太阴 贪狼 巨门 天相 天梁 七杀 破军 左辅 右弼 文昌 文曲 天魁 天钺 '
  + '禄存 擎羊 陀罗 火星 铃星 地空 地劫 天马 红鸾 天喜 天刑 天姚 恩光 天贵 三台 八座').split(' '));

test('star lists: anchored columns, the cluster, late stars last, compact lists', () => {
  for (const [digits, sex] of CHARTS) {
    const chart = model(digits, sex);
    for (const allStars of [false, true]) {
      const frame = frameOf(chart, { allStars });
      for (const palace of chart.palaces) {
        const list = rules.starListView(frame, palace);
        const shown = list.anchored.concat(list.cluster).map((star) => star.name);
        const expected = palace.stars.filter((star) => allStars || CORE_STARS.has(star.name)).map((star) => star.name);
        assert.deepEqual(shown.slice().sort(), expected.slice().sort());
        const names = rules.visibleStars(frame, palace).map((star) => star.name);
        const late = names.findIndex((name) => ['恩光', '天贵', '三台', '八座'].includes(name));
        if (late >= 0) assert.ok(names.slice(late).every((name) => ['恩光', '天贵', '三台', '八座'].includes(name)), names.join(' '));
        assert.ok(list.anchored.every((star) => star.anchored) && list.cluster.every((star) => !star.anchored));
        if (shown.length >= 7) assert.ok(list.classes.includes('compact'));
      }
    }
  }
  // A side palace with a visible self line is compact; switched off it is not.
  const chart = model('197111050230');
  const side = plain(rules.selfEntries(rules.buildRelations(chart), ALL))
    .find((entry) => entry.kind === 'centrifugal' && [3, 4, 9, 10].includes(entry.relation.target));
  assert.ok(side, 'the chart has a self line on a side palace');
  const palace = palaceAt(chart, side.relation.target);
  const visible = palace.stars.filter((star) => CORE_STARS.has(star.name)).length;
  assert.ok(rules.starListView(frameOf(chart), palace).classes.includes('compact'));
  assert.equal(rules.starListView(frameOf(chart, { selfTypes: [] }), palace).classes.includes('compact'), visible >= 7);
});

test('palace cells: seals, classes, labels and safe markup', async (t) => {
  const chart = model('199005201230');
  const life = lifeOf(chart);
  await t.test('seals: the cause seal before the body seal', () => {
    const both = plain(rules.sealsView({ isCausePalace: true, isBodyPalace: true }));
    assert.deepEqual(both.map((seal) => [seal.kind, seal.label, seal.glyphs.join('')]),
      [['cause-flag', '来因宫', '来因'], ['body-flag', '身宫', '身宫']]);
    assert.deepEqual(plain(rules.sealsView({})), []);
  });
  await t.test('classes and labels', () => {
    const frame = frameOf(chart, { flyingSource: 2, taiji: { active: true, entity: life, roleIndex: 0 }, heluo: ['hetu_1_6'] });
    for (const palace of chart.palaces) {
      const view = plain(rules.palaceView(frame, palace));
      const delta = fix(life - palace.branchIndex);
      const has = (name) => view.classes.includes(name);
      assert.equal(has('natal-life'), palace.role === '命宫');
      assert.equal(has('flying-source'), palace.branchIndex === 2);
      assert.equal(view.pressed, palace.branchIndex === 2);
      assert.equal(has('taiji-origin'), delta === 0);
      assert.equal(has('taiji-six'), delta === 5);
      assert.ok(has('taiji-palace-active'));
      assert.equal(has('heluo-linked'), [0, 5, 10].includes(delta));
      assert.equal(has('has-palace-flags'), !!(palace.isCausePalace || palace.isBodyPalace));
      assert.equal(has('dense-star-columns'), view.list.anchored.length >= 4);
      assert.equal(view.label, `${palace.stemBranch} ${palace.role}`);
      assert.equal(view.triggerLabel, `${palace.stemBranch} ${palace.role}宫干飞化；第${delta + 1 > 10 ? delta - 9 : delta + 1}宫 `
        + `本命立${delta === 0 ? '极' : short(ROLES[delta])}`);
      assert.equal(view.tabStop, palace.role === '命宫', 'the life palace is the board\'s tab stop at first');
    }
    const plainLabel = plain(rules.palaceView(frameOf(chart), chart.palaces[0])).triggerLabel;
    assert.equal(plainLabel, `${chart.palaces[0].stemBranch} ${chart.palaces[0].role}宫干飞化`);
  });
  await t.test('text from the model never becomes markup', () => {
    const hostile = plain(chart);
    hostile.palaces[3].stars.push({ name: '<img src=x onerror=alert(1)>', group: '杂曜', birthMutagen: null });
    hostile.palaces[3].stemBranch = '"><b>';
    const frame = rules.boardFrame(state(hostile, { allStars: true }));
    const markup = rules.gridMarkup(hostile.palaces.map((palace) => rules.palaceView(frame, palace)));
    assert.ok(!markup.includes('<img') && !markup.includes('"><b>'));
    assert.ok(markup.includes('id="star-3-&lt;img src=x onerror=alert(1)&gt;"'));
    assert.ok(markup.endsWith('<div class="chart-center" data-center aria-hidden="true"></div>'));
  });
  await t.test('layout key: flying marks leave it, tints and badges change it', () => {
    const key = (patch, index) => rules.listLayoutKey(rules.starListView(frameOf(chart, patch), palaceAt(chart, index)));
    const decade = chart.decades[2];
    const tinted = chart.palaces.find((palace) => palace.stars.some((star) => SIHUA[decade.bigLifeStem].includes(star.name)));
    const source = chart.palaces.find((palace) => palace.branchIndex !== tinted.branchIndex).branchIndex;
    for (let index = 0; index < 12; index += 1) assert.equal(key({ flyingSource: source }, index), key({}, index));
    assert.notEqual(key({ decadeIndex: 2, periodMutagens: true }, tinted.branchIndex), key({ decadeIndex: 2 }, tinted.branchIndex));
    const badged = chart.palaces.find((palace) => palace.stars.some((star) => star.birthMutagen)).branchIndex;
    assert.notEqual(key({ birthTypes: [] }, badged), key({}, badged));
  });
});

test('arrow keys walk the ring of palaces', async (t) => {
  const cases = [
    [5, 'ArrowRight', 6], [5, 'ArrowDown', 4], [5, 'ArrowUp', null], [5, 'ArrowLeft', null],
    [6, 'ArrowDown', null], [3, 'ArrowRight', null], [9, 'ArrowLeft', null],
    [8, 'ArrowDown', 9], [11, 'ArrowLeft', 0], [0, 'ArrowLeft', 1], [2, 'ArrowUp', 3], [11, 'ArrowUp', 10],
    [5, 'Enter', null], [12, 'ArrowRight', null],
  ];
  for (const [from, key, expected] of cases) {
    await t.test(`${from} ${key}`, () => assert.equal(rules.neighbourPalace(from, key), expected));
  }
  await t.test('three presses per side go round the board once', () => {
    const visited = [];
    let at = 5;
    for (const key of ['ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowUp']) {
      for (let step = 0; step < 3; step += 1) {
        at = rules.neighbourPalace(at, key);
        visited.push(at);
      }
    }
    assert.deepEqual(visited, [6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5]);
  });
});

// Packing fixtures in px: rows are columns of a name and its badges, as the board measures them.
const item = (index, width, height, extra = {}) => ({ index, width, contentWidth: width - 2, height, anchored: true, direction: null, ...extra });

test('star packing given measured rows', async (t) => {
  await t.test('two tall main stars with badges: the short columns go beside them, not onto a new row', () => {
    const rows = [item(0, 24, 70), item(1, 24, 70), item(2, 14, 30, { anchored: false }), item(3, 14, 30, { anchored: false }),
      item(4, 14, 30, { anchored: false }), item(5, 14, 30, { anchored: false })];
    const packed = plain(rules.bestPacking(rows, 96, 2, [], 102));
    assert.equal(packed.height, 70);
    const byIndex = new Map(packed.placed.map((box) => [box.index, box]));
    assert.deepEqual([byIndex.get(0).y, byIndex.get(1).y], [0, 0]);
    assert.ok([2, 3, 4, 5].every((index) => byIndex.get(index).x >= 52 && byIndex.get(index).y + 30 <= 70));
  });
  await t.test('a packing no lower than the flow layout keeps the flow layout', () => {
    const rows = [item(0, 24, 40), item(1, 24, 40)];
    assert.equal(rules.bestPacking(rows, 100, 2, [], 40.2), null);
    assert.equal(plain(rules.bestPacking(rows, 100, 2, [], 41)).height, 40);
  });
  await t.test('rows too wide for the palace do not pack', () => {
    assert.equal(rules.packItems([item(0, 60, 20), item(1, 60, 20)], 50, 2, []), null);
  });
  await t.test('seals are obstacles', () => {
    const packed = plain(rules.packItems([item(0, 20, 30)], 60, 2, [{ x: 0, y: 0, width: 30, height: 20 }]));
    assert.deepEqual([packed.placed[0].x, packed.placed[0].y], [32, 0]);
  });
  await t.test('an emitting star keeps its way out free', () => {
    // Two columns fit side by side; a third row has to go under one of them.
    const emitting = (direction) => item(9, 20, 30, { direction });
    const places = (rows) => {
      const packed = rules.packItems(rows, 44, 2, []);
      return packed && plain(packed.placed).map((box) => `${box.index}@${box.x},${box.y}`);
    };
    assert.deepEqual(places([emitting('bottom'), item(1, 20, 30), item(2, 20, 30)]), ['9@0,0', '1@22,0', '2@22,32'],
      'nothing goes below a star whose line leaves downwards');
    assert.deepEqual(places([emitting('top'), item(1, 20, 30), item(2, 20, 30)]), ['9@0,0', '1@22,0', '2@0,32'],
      'below a star whose line leaves upwards is free');
    assert.equal(places([item(1, 20, 30), item(2, 20, 30), emitting('top')]), null, 'no place under another star for a line upwards');
    assert.deepEqual(places([item(1, 20, 30), item(2, 20, 30), emitting('bottom')]), ['1@0,0', '2@22,0', '9@0,32']);
  });
  await t.test('orders: own, tallest first, anchored first with the cluster shortest first', () => {
    const rows = [item(0, 10, 20, { anchored: false }), item(1, 12, 40), item(2, 10, 10, { anchored: false }), item(3, 14, 40)];
    assert.deepEqual(plain(rules.packingOrders(rows)).map((order) => order.map((row) => row.index)), [[0, 1, 2, 3], [3, 1, 0, 2], [1, 3, 2, 0]]);
  });
});

test('crowding, phone density and footer shrinking', async (t) => {
  const desk = { phone: false, scale: 0.75 };
  const layout = { listBottom: 60, rows: [{ left: 10, right: 30, bottom: 60, emitting: false }], footerTop: 80, captions: [] };
  const cases = [
    ['room above the footer', { side: 'top', selfCount: 0, ...desk }, layout, false],
    ['the list runs into the footer', { side: 'top', selfCount: 0, ...desk }, { ...layout, footerTop: 65 }, true],
    ['a side self line needs its lane', { side: 'left', selfCount: 1, ...desk }, { ...layout, footerTop: 72 }, true],
    ['the same palace without a self line', { side: 'left', selfCount: 0, ...desk }, { ...layout, footerTop: 72 }, false],
    ['a row over a caption', { side: 'top', selfCount: 0, ...desk }, { ...layout, captions: [{ left: 20, right: 40, top: 59 }] }, true],
    ['a caption beside the rows', { side: 'top', selfCount: 0, ...desk }, { ...layout, captions: [{ left: 40, right: 60, top: 50 }] }, false],
    ['a bottom palace\'s emitting star near the boundary', { side: 'bottom', selfCount: 1, ...desk },
      { ...layout, rows: [{ left: 10, right: 30, bottom: 60, emitting: true }], footerTop: 74 }, true],
    ['phone clearance', { side: 'top', selfCount: 0, phone: true, scale: 1 }, { ...layout, footerTop: 66.4 }, true],
  ];
  for (const [name, rule, given, expected] of cases) await t.test(name, () => assert.equal(rules.crowded(rule, given), expected));

  await t.test('phone density: a small deficit scales down, never below 0.95', () => {
    // A 363 px chart: six columns of 15 px with 3 px margins in 90 px of room.
    const scale = rules.densityScale({ available: 90, margins: 18, widths: 71, count: 6 });
    assert.ok(scale > 0.95 && scale < 1, String(scale));
    assert.equal(rules.densityScale({ available: 90, margins: 18, widths: 60, count: 6 }), null);
    assert.equal(rules.densityScale({ available: 60, margins: 18, widths: 74, count: 6 }), 0.95);
  });
  await t.test('age stamp beside a left self line: centred in the free room, shrunk no lower than 9 px', () => {
    const input = { phone: false, side: 'left', selfCount: 1, stageWidth: 800, palace: { left: 100, right: 300 },
      clientWidth: 200, stamp: { top: 150, bottom: 165 }, seals: [], bandLeft: 104, contentWidth: 120, fontSize: 12 };
    const gutter = 26 * 800 / 1120;
    const fit = rules.stampFit(input);
    assert.equal(fit.left, (100 + gutter + 292) / 2 - 104);
    assert.equal(fit.fontSize, null, 'it fits');
    const narrow = rules.stampFit({ ...input, contentWidth: 400 });
    assert.equal(narrow.fontSize, 9);
    assert.equal(rules.stampFit({ ...input, phone: true, contentWidth: 400 }).fontSize, 8);
    const sealed = rules.stampFit({ ...input, side: 'top', seals: [{ left: 260, top: 140, bottom: 170 }] });
    assert.equal(sealed.left, (108 + 256) / 2 - 104, 'a seal beside the stamp bounds it on the right');
    assert.equal(rules.stampFit({ ...input, side: 'top', seals: [{ left: 260, top: 10, bottom: 30 }] }).left, null);
    assert.equal(rules.stampFit({ ...input, side: 'top', contentWidth: 240 }).fontSize, 12 * 192 / 240);
  });
  await t.test('flying tint is an rgba value the picture export reads', () => {
    assert.equal(rules.flyingTint('#087a4e'), 'rgba(8,122,78,0.08)');
    assert.equal(rules.flyingTint(palettes.dark.忌), 'rgba(250,150,158,0.08)');
  });
});

// ---- Optional displays: day and hour frames, small limit, period stars, spirits, 三方四正 -------

const frameItem = (life, fields) => ({ ...fields, rolesByEntity: ROLES.map((_, branch) => ROLES[fix(life - branch)]) });

test('optional displays: what a change redraws', async (t) => {
  const chart = model('199005201230');
  const board = { fullPending: false, markerPending: false, hasPalaces: true };
  const month = { monthId: '1999-3-normal' };
  const cases = [
    ['a day, no tints', { ...month }, { ...month, dayId: '1999-04-20' }, 'footers'],
    ['an hour, no tints', { ...month, dayId: '1999-04-20' }, { ...month, dayId: '1999-04-20', hourIndex: 3 }, 'footers'],
    ['a day with the rails\' tints', { ...month, periodMutagens: true, dayHourRails: true },
      { ...month, periodMutagens: true, dayHourRails: true, dayId: '1999-04-20' }, 'markers'],
    ['tints of year and decade only: a day restyles nothing', { ...month, periodMutagens: true },
      { ...month, periodMutagens: true, dayId: '1999-04-20' }, 'footers'],
    ['period stars switched on', {}, { periodStars: true }, 'markers'],
    ['a month with period stars on', { periodStars: true }, { periodStars: true, ...month }, 'markers'],
    ['the spirits switched on', {}, { spiritCycles: ['changsheng'] }, 'markers'],
    ['a cycle picked without 长生 shows nothing', {}, { spiritCycles: ['boshi'] }, 'footers'],
    ['the small limit switched on', {}, { minorLimit: true }, 'footers'],
    ['三方四正 switched on', {}, { sanfang: true }, 'footers'],
    ['the day rails switched on', {}, { dayHourRails: true }, 'footers'],
    ['flying source and day together', { ...month }, { ...month, flyingSource: 4, dayId: '1999-04-20' }, 'rebuild'],
  ];
  for (const [name, before, after, expected] of cases) {
    await t.test(name, () => {
      const painted = rules.viewKey(state(chart, before));
      assert.equal(rules.planRender(painted, rules.viewKey(state(chart, after)), board), expected);
    });
  }
  await t.test('the rails move for a day, an hour and the small limit; rows change only with stars or spirits', () => {
    const base = rules.viewKey(state(chart, month));
    for (const patch of [{ dayId: '1999-04-20' }, { hourIndex: 0 }, { minorLimit: true }]) {
      assert.equal(rules.selectionChanged(base, rules.viewKey(state(chart, { ...month, ...patch }))), true, Object.keys(patch)[0]);
    }
    assert.equal(rules.selectionChanged(base, rules.viewKey(state(chart, { ...month, sanfang: true }))), false);
    assert.equal(rules.structureChanged(base, rules.viewKey(state(chart, { ...month, periodStars: true }))), true);
    assert.equal(rules.structureChanged(base, rules.viewKey(state(chart, { ...month, spiritCycles: ['changsheng', 'boshi'] }))), true);
    assert.equal(rules.structureChanged(base, rules.viewKey(state(chart, { ...month, periodMutagens: true }))), false);
    assert.equal(rules.structureChanged(null, base), false);
  });
});

test('day and hour frames: prefix, captions, the small limit and their markup', async (t) => {
  const chart = model('200011231945');
  const decade = chart.decades[5];
  const year = decade.years[3];
  const month = monthItem(year.year, fix(year.yearLife + 3), '四月');
  const dayLife = fix(year.yearLife + 7);
  const day = frameItem(dayLife, { id: '2023-06-01', date: '2023-06-01', stemBranch: '甲子', dayLife });
  const hour = frameItem(fix(dayLife + 2), { index: 2, stemBranch: '丙寅', hourLife: fix(dayLife + 2) });
  const periods = { decadeIndex: 5, year: year.year, monthItem: month, dayItem: day, hourItem: hour };
  await t.test('the period prefix of the reference point: 时, then 日, then 月', () => {
    assert.equal(frameOf(chart, periods).prefix, '时');
    assert.equal(frameOf(chart, { ...periods, hourItem: null }).prefix, '日');
    assert.equal(frameOf(chart, { ...periods, dayItem: null }).prefix, '月', 'an hour needs its day');
  });
  await t.test('captions: 流, 月, 日, 时 in that order, with their titles', () => {
    for (const palace of chart.palaces) {
      const captions = plain(rules.bandView(frameOf(chart, periods), palace)).captions;
      const dayRole = ROLES[fix(dayLife - palace.branchIndex)];
      const hourRole = ROLES[fix(dayLife + 2 - palace.branchIndex)];
      assert.deepEqual(captions.map((caption) => caption.kind), ['year', 'month', 'day', 'hour']);
      assert.deepEqual(captions[2], { kind: 'day', text: `日${short(dayRole)}`, label: `流日${dayRole}`, life: dayRole === '命宫',
        title: `2023-06-01 · 流日${dayRole}` });
      assert.deepEqual(captions[3], { kind: 'hour', text: `时${short(hourRole)}`, label: `流时${hourRole}`, life: hourRole === '命宫',
        title: `寅时 · 流时${hourRole}` });
    }
  });
  await t.test('the small limit: one palace per year, captioned only with the setting on', () => {
    // A man born in 庚辰 (申子辰): age 1 in 戌, one palace a year forward.
    assert.equal(chart.basicInfo.birthBranch, '辰');
    const limit = fix(10 + year.age - 1);
    for (const palace of chart.palaces) {
      const kinds = (patch) => (plain(rules.bandView(frameOf(chart, patch), palace)) || { captions: [] }).captions.map((c) => c.kind);
      assert.equal(kinds({ decadeIndex: 5, year: year.year, minorLimit: true }).includes('minor-limit'), palace.branchIndex === limit);
      assert.equal(kinds({ decadeIndex: 5, year: year.year }).includes('minor-limit'), false);
    }
    assert.equal(frameOf(chart, { decadeIndex: 5, minorLimit: true }).minorLimit, null, 'no year, no small limit');
  });
  await t.test('markup: the day and hour caption classes; four captions or more mark the band', () => {
    const view = rules.palaceView(frameOf(chart, periods), chart.palaces[0]);
    const markup = rules.palaceMarkup(view);
    assert.match(markup, /<div class="period-context many"><span class="year-role-caption[^>]*>[^<]*<\/span><span class="month-role-caption/);
    assert.match(markup, /<span class="day-role-caption[^"]*" aria-label="流日[^"]+"/);
    assert.match(markup, /<span class="hour-role-caption[^"]*" aria-label="流时[^"]+"/);
    const three = rules.palaceMarkup(rules.palaceView(frameOf(chart, { ...periods, hourItem: null }), chart.palaces[0]));
    assert.match(three, /<div class="year-role-row"><div class="period-context">/, 'three captions keep one line');
    assert.match(markup, /<div class="year-role-row many"><div class="period-context many">/);
  });
});

test('tints of the month, day and hour stems come with the day and hour rails', async (t) => {
  const chart = model('197111050230');
  const decade = chart.decades[3];
  const year = decade.years[2];
  const stems = { month: '丙', day: '庚', hour: '癸' };
  const month = { ...monthItem(year.year, 1), stemBranch: `${stems.month}寅` };
  const day = frameItem(2, { id: '2001-01-01', date: '2001-01-01', stemBranch: `${stems.day}午` });
  const hour = frameItem(3, { index: 1, stemBranch: `${stems.hour}丑` });
  const periods = { decadeIndex: 3, year: year.year, monthItem: month, dayItem: day, hourItem: hour, periodMutagens: true };
  const stars = chart.palaces.flatMap((palace) => palace.stars.map((star) => ({ palace, star })));
  const tintOf = (patch, name) => {
    const { palace, star } = stars.find((entry) => entry.star.name === name);
    return plain(rules.starView(frameOf(chart, patch), palace, star).tint);
  };
  const rows = { decade: SIHUA[decade.bigLifeStem], year: SIHUA[year.stemBranch.charAt(0)], month: SIHUA[stems.month],
    day: SIHUA[stems.day], hour: SIHUA[stems.hour] };
  const GLYPH = { decade: '运', year: '年', month: '月', day: '日', hour: '时' };
  const WORD = { decade: '大运', year: '流年', month: '流月', day: '流日', hour: '流时' };
  const STEM = { decade: decade.bigLifeStem, year: year.stemBranch.charAt(0), ...stems };
  for (const name of new Set(Object.values(rows).flat())) {
    await t.test(name, () => {
      const scopes = Object.keys(rows).filter((scope) => rows[scope].includes(name));
      const typeOf = (scope) => TYPES[rows[scope].indexOf(name)];
      const tint = tintOf({ ...periods, dayHourRails: true }, name);
      assert.deepEqual(tint.tags.map((tag) => `${tag.glyph}${tag.type}`), scopes.map((scope) => `${GLYPH[scope]}${typeOf(scope)}`));
      // The characters take the periods' colours in order; the last colour fills the rest.
      const colours = scopes.map((scope) => palettes.light[typeOf(scope)]);
      const chars = Array.from(name);
      assert.deepEqual(tint.chars.map((ch) => ch.color), chars.map((_, i) => colours[Math.min(i, colours.length - 1)]));
      assert.equal(tint.title, [name, ...scopes.map((scope) => `${WORD[scope]}化${typeOf(scope)}（${STEM[scope]}干）`)].join(' · '));
      const without = tintOf(periods, name);
      const natalScopes = scopes.filter((scope) => scope === 'decade' || scope === 'year');
      assert.deepEqual(without ? without.tags.map((tag) => tag.glyph) : [], natalScopes.map((scope) => GLYPH[scope]),
        'without the rails only decade and year tint');
    });
  }
});

test('period stars: rows after the cluster\'s stars, in their scope, for the chosen periods only', async (t) => {
  const chart = model('199005201230');
  const decade = chart.decades[4];
  const year = decade.years[1];
  const month = { ...monthItem(year.year, 0), stemBranch: '戊寅' };
  const day = frameItem(0, { id: '2019-05-05', date: '2019-05-05', stemBranch: '壬申' });
  const hour = frameItem(0, { index: 0, stemBranch: '庚子' });
  const patch = { decadeIndex: 4, year: year.year, monthItem: month, dayItem: day, hourItem: hour, periodStars: true };
  const pillars = { decade: decade.bigLifeStemBranch, year: year.stemBranch, month: '戊寅', day: '壬申', hour: '庚子' };
  const expected = Object.entries(pillars).flatMap(([scope, pillar]) => core.periodStars(pillar.charAt(0), pillar.charAt(1), scope));
  const frame = frameOf(chart, patch);
  await t.test('fifty stars in all, each in the palace of its rule', () => {
    for (const palace of chart.palaces) {
      const list = plain(rules.starListView(frame, palace));
      const natal = plain(rules.starListView(frameOf(chart, { ...patch, periodStars: false }), palace));
      const mine = expected.filter((star) => star.branchIndex === palace.branchIndex);
      assert.deepEqual(list.cluster.slice(natal.cluster.length).map((row) => row.name), mine.map((star) => star.name), palace.branch);
      assert.deepEqual(list.cluster.slice(0, natal.cluster.length), natal.cluster, 'the palace\'s own stars come first');
      for (const [row, star] of list.cluster.slice(natal.cluster.length).map((r, i) => [r, mine[i]])) {
        assert.equal(row.id, `star-${palace.branchIndex}-${star.name}`);
        assert.deepEqual(row.classes, ['star-row', 'small', 'period-star', `period-star-${star.scope}`]);
        assert.equal(row.title, `${{ decade: '大运', year: '流年', month: '流月', day: '流日', hour: '流时' }[star.scope]}${star.star}`);
        assert.equal(row.anchored, false);
      }
      assert.equal(list.classes.includes('compact'), palace.stars.filter((s) => CORE_STARS.has(s.name)).length + mine.length >= 7
        || natal.classes.includes('compact'), palace.branch);
    }
    assert.equal(expected.length, 50);
  });
  await t.test('without a chosen year only the decade\'s; with the setting off none', () => {
    const decadeOnly = frameOf(chart, { decadeIndex: 4, periodStars: true });
    const names = chart.palaces.flatMap((palace) => plain(rules.starListView(decadeOnly, palace)).cluster.map((row) => row.name));
    assert.deepEqual(names.filter((name) => name.startsWith('运')).sort(),
      core.periodStars(decade.bigLifeStem, decade.bigLifeBranch, 'decade').map((star) => star.name).sort());
    assert.equal(names.filter((name) => /^[流月日时]/.test(name) && name.length === 2 && !CORE_STARS.has(name)).length, 0);
    assert.equal(frameOf(chart, { ...patch, periodStars: false }).periodStars.size, 0);
  });
});

test('the twelve-spirit cycles in each palace, 长生 first, and their markup', () => {
  const chart = model('198402150830', '女');
  const spirits = core.twelveSpirits(chart);
  const views = (cycles) => chart.palaces.map((palace) => plain(rules.palaceView(frameOf(chart, { spiritCycles: cycles }), palace)).spirits);
  const LABEL = { changsheng: '长生十二神', boshi: '博士十二神', suiqian: '岁前十二神', jiangqian: '将前十二神' };
  views(['jiangqian', 'changsheng', 'boshi']).forEach((shown, i) => {
    const index = chart.palaces[i].branchIndex;
    assert.deepEqual(shown, ['changsheng', 'boshi', 'jiangqian'].map((key) => ({ key, name: spirits[key][index],
      title: `${LABEL[key]} · ${spirits[key][index]}` })));
  });
  assert.ok(views(['boshi', 'suiqian']).every((shown) => shown.length === 0), 'nothing without 长生');
  assert.ok(views([]).every((shown) => shown.length === 0));
  const markup = rules.palaceMarkup(rules.palaceView(frameOf(chart, { spiritCycles: ['changsheng', 'suiqian'] }), chart.palaces[0]));
  const index = chart.palaces[0].branchIndex;
  assert.ok(markup.includes(`<div class="palace-spirits" aria-hidden="true"><span class="spirit spirit-changsheng" data-export-vertical`
    + ` title="长生十二神 · ${spirits.changsheng[index]}">${spirits.changsheng[index]}</span>`), markup);
  assert.equal(rules.palaceMarkup(rules.palaceView(frameOf(chart), chart.palaces[0])).includes('palace-spirits'), false);
  assert.notEqual(rules.layoutKey(rules.palaceView(frameOf(chart, { spiritCycles: ['changsheng'] }), chart.palaces[0])),
    rules.layoutKey(rules.palaceView(frameOf(chart), chart.palaces[0])), 'the spirits are part of what the fitting keeps');
});

test('三方四正 and the spirits corner in the packing', async (t) => {
  await t.test('a palace, its trines and its opposite', () => {
    const cases = [[0, [0, 4, 8, 6]], [2, [2, 6, 10, 8]], [11, [11, 3, 7, 5]], [6, [6, 10, 2, 0]]];
    for (const [index, members] of cases) assert.deepEqual(plain(rules.sanfangMembers(index)), members, String(index));
  });
  await t.test('a flow layout on the spirits, or an emitting row above them, is beaten by any packing', () => {
    const spirits = { x: 100, y: 60, width: 40, height: 30 };
    const row = (fields) => ({ x: 0, y: 0, width: 30, contentWidth: 28, height: 50, direction: null, ...fields });
    assert.equal(rules.flowBlocked([row({}), row({ x: 34 })], spirits), false);
    assert.equal(rules.flowBlocked([row({ x: 110, height: 70 })], spirits), true, 'a row on the spirits');
    assert.equal(rules.flowBlocked([row({ x: 105, direction: 'bottom' })], spirits), true, 'an emitting row above them');
    assert.equal(rules.flowBlocked([row({ x: 105 })], spirits), false, 'a row above them that sends no line');
  });
});

// ---- the renderer's record and its transitions

// What a case compares of the record: plain fields, the painted key by the fields that tell
// states apart, and the caches by their size.
function summary(rs) {
  const { painted } = rs;
  return {
    painted: painted && { decadeIndex: painted.decadeIndex, monthId: painted.monthId, flyingSource: painted.flyingSource },
    fullPending: rs.fullPending, markerPending: rs.markerPending, framePending: rs.framePending, destroyed: rs.destroyed,
    width: rs.width, relations: rs.relations.length, fitted: rs.fitting.palaces.size, drawn: Object.keys(rs.drawn).length,
  };
}

const FRESH = { painted: null, fullPending: true, markerPending: false, framePending: false, destroyed: false, width: 800,
  relations: 0, fitted: 0, drawn: 0 };
const NATAL = { decadeIndex: null, monthId: '', flyingSource: null };

test('renderer record: renders, frames and what they redraw', async (t) => {
  const chart = model('199005201230');
  // Steps: ['render', state patch, grid holds palaces], ['paint', grid holds palaces], ['resize', width],
  // ['fitted', width] (the paint fitted the board to it),
  // ['invalidate'], ['print'], ['destroy'], ['schedule'], ['dirty'] (the caches hold something).
  const run = (rs, steps) => steps.map(([name, ...args]) => {
    if (name === 'render') {
      return rules.renderStep(rs, args[0] && args[0].model === null ? { model: {} } : state(chart, args[0]), args[1]);
    }
    if (name === 'paint') return rules.paintStep(rs, args[0]);
    if (name === 'resize') return rules.resized(rs, args[0]);
    if (name === 'fitted') return rules.boardFitted(rs, args[0]);
    if (name === 'invalidate') return rules.invalidated(rs);
    if (name === 'print') return rules.printStep(rs);
    if (name === 'schedule') return rules.schedulePaint(rs);
    if (name === 'destroy') return rules.destroyStep(rs);
    rules.fittingOf(rs.fitting, 3);
    rs.drawn = { relation: 'r', flying: 'f', combine: 'c' };
    return undefined;
  });
  const rebuild = { plan: 'rebuild', paint: true, fitNow: false };
  const painted = [['render', {}, false], ['paint', false]];
  const cases = [
    ['the first render rebuilds and asks for a frame', 800, [['render', {}, false]],
      [rebuild], { ...FRESH, framePending: true, relations: 48 }],
    ['its paint rebuilds the grid, clears the marks and takes the key', 800, painted,
      [rebuild, 'rebuild'], { ...FRESH, painted: NATAL, fullPending: false, relations: 48 }],
    ['a stage never seen wide is not painted', 0, painted,
      [rebuild, null], { ...FRESH, width: 0, relations: 48 }],
    ['a flying source is patched at once; a second render compares against it', 800,
      [...painted, ['render', { flyingSource: 4 }, true]],
      [rebuild, 'rebuild', { plan: 'flying', paint: true, fitNow: false }],
      { ...FRESH, painted: { ...NATAL, flyingSource: 4 }, fullPending: false, framePending: true, relations: 48 }],
    ['a month alone patches the footers; the moving rails are measured in a paint', 800,
      [...painted, ['render', { monthId: 'm' }, true]],
      [rebuild, 'rebuild', { plan: 'footers', paint: true, fitNow: false }],
      { ...FRESH, painted: { ...NATAL, monthId: 'm' }, fullPending: false, framePending: true, relations: 48 }],
    ['the same state again: the footers are fitted at once and no frame is asked for', 800,
      [...painted, ['render', {}, true]],
      [rebuild, 'rebuild', { plan: 'footers', paint: false, fitNow: true }],
      { ...FRESH, painted: NATAL, fullPending: false, relations: 48 }],
    ['a decade waits for the paint, which patches only footers while nothing is tinted', 800,
      [...painted, ['render', { decadeIndex: 2 }, true], ['paint', true]],
      [rebuild, 'rebuild', { plan: 'markers', paint: true, fitNow: false }, 'footers'],
      { ...FRESH, painted: { ...NATAL, decadeIndex: 2 }, fullPending: false, relations: 48 }],
    ['with tints on, the decade\'s paint rewrites every star\'s marks', 800,
      [...painted, ['render', { decadeIndex: 2, periodMutagens: true }, true], ['paint', true]],
      [rebuild, 'rebuild', { plan: 'markers', paint: true, fitNow: false }, 'markers'],
      { ...FRESH, painted: { ...NATAL, decadeIndex: 2 }, fullPending: false, relations: 48 }],
    ['tints switched off clear the marks once more', 800,
      [['render', { periodMutagens: true }, false], ['paint', false], ['render', {}, true], ['paint', true]],
      [rebuild, 'rebuild', { plan: 'markers', paint: true, fitNow: false }, 'markers'],
      { ...FRESH, painted: NATAL, fullPending: false, relations: 48 }],
    ['period stars add rows: the paint rewrites the lists', 800,
      [...painted, ['render', { decadeIndex: 2, periodStars: true }, true], ['paint', true]],
      [rebuild, 'rebuild', { plan: 'markers', paint: true, fitNow: false }, 'markers'],
      { ...FRESH, painted: { ...NATAL, decadeIndex: 2 }, fullPending: false, relations: 48 }],
    ['a marker patch finding no palaces rebuilds', 800,
      [...painted, ['render', { decadeIndex: 2 }, true], ['paint', false]],
      [rebuild, 'rebuild', { plan: 'markers', paint: true, fitNow: false }, 'rebuild'],
      { ...FRESH, painted: { ...NATAL, decadeIndex: 2 }, fullPending: false, relations: 48 }],
    ['three renders before the frame: one paint, of the last state', 800,
      [['render', {}, false], ['render', { decadeIndex: 1 }, false], ['render', { decadeIndex: 2 }, false], ['paint', false]],
      [rebuild, rebuild, rebuild, 'rebuild'],
      { ...FRESH, painted: { ...NATAL, decadeIndex: 2 }, fullPending: false, relations: 48 }],
    ['a state without palaces is ignored and the last board stays', 800,
      [...painted, ['render', { model: null }, true]],
      [rebuild, 'rebuild', null], { ...FRESH, painted: NATAL, fullPending: false, relations: 48 }],
    ['a new width forgets the fittings and drawings and asks for a paint; the same width does nothing', 800,
      [...painted, ['dirty'], ['resize', 800], ['resize', 640]],
      [rebuild, 'rebuild', undefined, false, true],
      { ...FRESH, painted: NATAL, fullPending: false, framePending: true, width: 640, relations: 48 }],
    ['the same width leaves the caches', 800, [...painted, ['dirty'], ['resize', 800]],
      [rebuild, 'rebuild', undefined, false],
      { ...FRESH, painted: NATAL, fullPending: false, relations: 48, fitted: 1, drawn: 3 }],
    ['the width a paint fitted the board to, reported after it, asks for no second paint', 800,
      [...painted, ['resize', 700], ['paint', true], ['fitted', 660], ['resize', 660]],
      [rebuild, 'rebuild', true, 'none', undefined, false],
      { ...FRESH, painted: NATAL, fullPending: false, width: 660, relations: 48 }],
    ['a width other than the fitted one is painted anew', 800,
      [...painted, ['fitted', 660], ['dirty'], ['resize', 640]],
      [rebuild, 'rebuild', undefined, undefined, true],
      { ...FRESH, painted: NATAL, fullPending: false, framePending: true, width: 640, relations: 48 }],
    ['before any state a resize only notes the width', 800, [['resize', 600], ['invalidate']],
      [false, false], { ...FRESH, width: 600 }],
    ['new fonts or a redraw forget every box and ask for a paint', 800, [...painted, ['dirty'], ['invalidate']],
      [rebuild, 'rebuild', undefined, true], { ...FRESH, painted: NATAL, fullPending: false, framePending: true, relations: 48 }],
    ['printing: nothing without a state, a pending paint first, else at once', 800,
      [['print'], ['render', {}, false], ['print'], ['paint', false], ['print']],
      [false, rebuild, 'flush', 'rebuild', 'ready'], { ...FRESH, painted: NATAL, fullPending: false, relations: 48 }],
    ['after destroy nothing renders, paints, prints or asks for a frame', 800,
      [['render', {}, false], ['destroy'], ['render', { decadeIndex: 2 }, false], ['paint', true], ['schedule'],
        ['resize', 500], ['invalidate'], ['print']],
      [rebuild, undefined, null, null, false, false, false, false],
      { ...FRESH, destroyed: true, relations: 48 }],
  ];
  for (const [name, width, steps, results, expected] of cases) {
    await t.test(name, () => {
      const rs = rules.freshRenderer(width);
      assert.deepEqual(plain(run(rs, steps)), plain(results));
      assert.deepEqual(plain(summary(rs)), expected);
    });
  }
  await t.test('the record keeps the state it was handed and never changes it', () => {
    const rs = rules.freshRenderer(800);
    const live = state(chart, { decadeIndex: 2 });
    const before = JSON.stringify(live);
    rules.renderStep(rs, live, false);
    rules.paintStep(rs, false);
    assert.equal(rs.state, live);
    assert.equal(JSON.stringify(live), before);
    live.decadeIndex = 3;
    assert.equal(rs.painted.decadeIndex, 2, 'the painted key is a copy');
    assert.equal(rules.renderStep(rs, live, true).plan, 'markers', 'the same object again, changed, is seen as changed');
  });
});

test('renderer record: press, long press and click', async (t) => {
  const chart = model('199005201230');
  const PRESS = { timing: false, entity: null, x: 0, y: 0, held: false, pointerType: '' };
  const touch = (entity, x = 10, y = 10) => ({ entity, pointerType: 'touch', x, y });
  const tap = (entity, detail = 1) => ({ entity, pointerType: 'touch', detail, finePointer: false });
  const mouse = (entity, detail = 1, finePointer = true) => ({ entity, pointerType: 'mouse', detail, finePointer });
  const run = (rs, steps) => steps.map(([name, input, quick = true]) => {
    if (name === 'down') return rules.pressDown(rs, input, quick);
    if (name === 'move') return rules.pressMove(rs, input);
    if (name === 'up') return rules.pressEnd(rs);
    if (name === 'hold') return rules.longPress(rs);
    return rules.clickStep(rs, input, quick);
  });
  const cases = [
    ['a touch held on a palace places the reference point; the click of its release is swallowed, the next is not', {},
      [['down', touch(3)], ['hold'], ['click', tap(3)], ['click', tap(3)]],
      ['start', { type: 'taiji', entity: 3 }, 'swallow', { type: 'source', entity: 3 }],
      { ...PRESS, entity: 3, x: 10, y: 10, pointerType: 'touch' }, null],
    ['the palace at branch 0 is a palace', {}, [['down', touch(0)], ['hold']],
      ['start', { type: 'taiji', entity: 0 }], { ...PRESS, entity: 0, x: 10, y: 10, held: true, pointerType: 'touch' }, null],
    ['with 三方四正 on, a long press holds the outline instead', { sanfang: true },
      [['down', touch(7)], ['hold'], ['click', tap(7)]],
      ['start', null, 'swallow'], { ...PRESS, entity: 7, x: 10, y: 10, pointerType: 'touch' }, 7],
    ['10 px of movement keep the press, more cancels it', {},
      [['down', touch(3)], ['move', { x: 16, y: 18 }], ['move', { x: 17, y: 18 }], ['move', { x: 40, y: 40 }]],
      ['start', null, 'stop', null], { ...PRESS, entity: 3, x: 10, y: 10, pointerType: 'touch' }, null],
    ['pointer up ends the press', {}, [['down', touch(3)], ['up']],
      ['start', 'stop'], { ...PRESS, entity: 3, x: 10, y: 10, pointerType: 'touch' }, null],
    ['a mouse press starts no timer', {}, [['down', { entity: 3, pointerType: 'mouse', x: 1, y: 1 }]],
      ['stop'], { ...PRESS, pointerType: 'mouse' }, null],
    ['without quick taiji a touch starts no timer', {}, [['down', touch(3), false]],
      ['stop'], { ...PRESS, pointerType: 'touch' }, null],
    ['a touch beside the palaces starts no timer', {}, [['down', touch(null)]],
      ['stop'], { ...PRESS, pointerType: 'touch' }, null],
    ['the next pointer down clears a held press', {},
      [['down', touch(3)], ['hold'], ['down', touch(5, 20, 30)], ['click', tap(5)]],
      ['start', { type: 'taiji', entity: 3 }, 'start', { type: 'source', entity: 5 }],
      { ...PRESS, timing: true, entity: 5, x: 20, y: 30, pointerType: 'touch' }, null],
  ];
  for (const [name, patch, steps, results, press, held] of cases) {
    await t.test(name, () => {
      const rs = rules.freshRenderer(800);
      rules.renderStep(rs, state(chart, patch), false);
      assert.deepEqual(plain(run(rs, steps)), plain(results));
      assert.deepEqual(plain(rs.press), press);
      assert.equal(rs.sanfang.held, held);
    });
  }
  const clicks = [
    ['beside the palaces: nothing', {}, mouse(null), true, null],
    ['a click chooses the flying source', {}, mouse(4), true, { type: 'source', entity: 4 }],
    ['the second click of a mouse double click places the reference point', {}, mouse(4, 2), true, { type: 'taiji', entity: 4 }],
    ['a third click too', {}, mouse(4, 3), true, { type: 'taiji', entity: 4 }],
    ['not without quick taiji', {}, mouse(4, 2), false, { type: 'source', entity: 4 }],
    ['not on a coarse pointer', {}, mouse(4, 2, false), true, { type: 'source', entity: 4 }],
    ['not for a double tap', {}, { ...tap(4, 2), finePointer: true }, true, { type: 'source', entity: 4 }],
    ['Enter or Space on the trigger: a click with no count', {}, mouse(4, 0), true, { type: 'source', entity: 4 }],
    ['while picking, any click places the reference point', { taijiPicking: true }, mouse(4), false,
      { type: 'taiji', entity: 4 }],
  ];
  for (const [name, patch, input, quick, expected] of clicks) {
    await t.test(`click: ${name}`, () => {
      const rs = rules.freshRenderer(800);
      rules.renderStep(rs, state(chart, patch), false);
      assert.deepEqual(plain(rules.clickStep(rs, input, quick)), expected);
    });
  }
  await t.test('click: a click without a pointer type after a touch down counts as touch', () => {
    const rs = rules.freshRenderer(800);
    rules.renderStep(rs, state(chart), false);
    rules.pressDown(rs, { entity: 4, pointerType: 'touch', x: 0, y: 0 }, false);
    assert.deepEqual(plain(rules.clickStep(rs, { entity: 4, pointerType: '', detail: 2, finePointer: true }, true)),
      { type: 'source', entity: 4 });
  });
});

test('renderer record: the 三方四正 target, hover, focus and arrow keys', async (t) => {
  const chart = model('199005201230');
  const record = (patch = { sanfang: true }, fields = {}) => {
    const rs = rules.freshRenderer(800);
    rules.renderStep(rs, state(chart, patch), false);
    Object.assign(rs.sanfang, fields);
    return rs;
  };
  const targets = [
    ['nothing to outline', {}, null],
    ['the pointer wins over focus and hold', { pointer: 2, focus: 5, held: 7 }, 2],
    ['then the focus', { focus: 5, held: 7 }, 5],
    ['then the held palace', { held: 7 }, 7],
    ['branch 0 under the pointer', { pointer: 0, focus: 5 }, 0],
    ['branch 0 with the focus', { focus: 0, held: 7 }, 0],
  ];
  for (const [name, fields, expected] of targets) {
    await t.test(`target: ${name}`, () => assert.equal(rules.sanfangTarget(record(undefined, fields)), expected));
  }
  await t.test('target: none while the outline is off or before any state', () => {
    assert.equal(rules.sanfangTarget(record({}, { pointer: 2, focus: 5, held: 7 })), null);
    assert.equal(rules.sanfangTarget(rules.freshRenderer(800)), null);
  });
  const SANFANG = { pointer: null, focus: null, held: null };
  // Steps: ['hover', entity, pointer type], ['in', entity, on a trigger], ['out', focus left the stage].
  const steps = [
    ['the pointer moves the outline once per palace', { sanfang: true },
      [['hover', 3, 'mouse'], ['hover', 3, 'mouse'], ['hover', 4, 'pen'], ['hover', null, 'mouse']],
      [true, false, true, true], SANFANG, null],
    ['touch pointers do not hover', { sanfang: true }, [['hover', 3, 'touch']], [false], SANFANG, null],
    ['with the outline off the pointer is still followed, for when it comes on', {}, [['hover', 3, 'mouse']],
      [false], { ...SANFANG, pointer: 3 }, null],
    ['focus on a trigger takes the tab stop and the outline', { sanfang: true }, [['in', 4, true]],
      [true], { ...SANFANG, focus: 4 }, 4],
    ['under the pointer, the focus moves the tab stop but not the outline', { sanfang: true },
      [['hover', 2, 'mouse'], ['in', 4, true], ['out', true]], [true, true, false], { ...SANFANG, pointer: 2 }, 4],
    ['focus inside a palace but off its trigger changes nothing', { sanfang: true }, [['in', 4, false], ['in', null, true]],
      [false, false], SANFANG, null],
    ['focus moving inside the board keeps it; leaving it clears it', { sanfang: true },
      [['in', 4, true], ['out', false], ['out', true]], [true, false, true], SANFANG, 4],
  ];
  for (const [name, patch, list, results, sanfang, tabStop] of steps) {
    await t.test(name, () => {
      const rs = record(patch);
      const got = list.map(([kind, entity, extra]) => {
        if (kind === 'hover') return rules.hover(rs, { entity, pointerType: extra });
        if (kind === 'in') return rules.focusIn(rs, { entity, onTrigger: extra });
        return rules.focusOut(rs, { leftStage: entity });
      });
      assert.deepEqual(got, results);
      assert.deepEqual(plain(rs.sanfang), sanfang);
      assert.equal(rs.tabStop, tabStop);
    });
  }
  const keys = [
    ['right from 巳 to 午', { entity: 5, key: 'ArrowRight' }, 6],
    ['left from 子 to 丑', { entity: 0, key: 'ArrowLeft' }, 1],
    ['up from the top row: nowhere', { entity: 5, key: 'ArrowUp' }, null],
    ['another key', { entity: 5, key: 'Enter' }, null],
    ['with a modifier key', { entity: 5, key: 'ArrowRight', modified: true }, null],
    ['off a trigger', { entity: 5, key: 'ArrowRight', onTrigger: false }, null],
    ['before the board is painted', { entity: 5, key: 'ArrowRight', hasBoard: false }, null],
  ];
  for (const [name, input, expected] of keys) {
    await t.test(`arrow key: ${name}`, () => {
      const rs = record();
      rs.tabStop = 9;
      assert.equal(rules.keyMove(rs, { modified: false, onTrigger: true, hasBoard: true, ...input }), expected);
      assert.equal(rs.tabStop, expected == null ? 9 : expected);
    });
  }
});

test('fitting cache: when a palace keeps its fitting', async (t) => {
  await t.test('the keys a fitting is made for', () => {
    assert.equal(rules.boardFitKey(false, 800, 640, false), 'desktop:800x640:core');
    assert.equal(rules.boardFitKey(true, 363, 515.46, true), 'phone:363x515.46:all');
    const written = { footer: ['<span>甲子</span>', '<div></div>'], roles: ['<span>大命</span>'], band: [] };
    assert.equal(rules.footerKey('desktop:800x640:core', 1, written),
      'desktop:800x640:core|1|<span>甲子</span><div></div>|<span>大命</span>|');
    assert.equal(rules.starsKey('desktop:800x640:core', 0, 'L'), 'desktop:800x640:core|0|L');
  });
  const entry = () => rules.fittingOf({ palaces: new Map() }, 3);
  const NOTHING = { plan: null, release: false, measure: false };
  await t.test('footers: released once per key, measured when asked, kept, then taken from the memo', () => {
    const fit = entry();
    assert.deepEqual(plain(rules.footerFitStep(fit, 'k1', false)), { plan: null, release: true, measure: false });
    assert.deepEqual(plain(rules.footerFitStep(fit, 'k1', false)), NOTHING, 'released already, not yet measured');
    assert.deepEqual(plain(rules.footerFitStep(fit, 'k1', true)), { plan: null, release: false, measure: true });
    rules.footerFitted(fit, 'k1', { stampFit: null, rangeSize: 9 });
    assert.equal(fit.range, 'k1');
    assert.equal(fit.released, null);
    assert.deepEqual(plain(rules.footerFitStep(fit, 'k1', true)), NOTHING, 'fitted to this key');
    assert.deepEqual(plain(rules.footerFitStep(fit, 'k2', true)), { plan: null, release: true, measure: true });
    rules.footerFitted(fit, 'k2', { stampFit: { left: 30, fontSize: null }, rangeSize: null });
    assert.deepEqual(plain(rules.footerFitStep(fit, 'k1', true)),
      { plan: { stampFit: null, rangeSize: 9 }, release: false, measure: false });
    assert.equal(fit.range, 'k1', 'the period visited again is fitted from the memo');
    assert.deepEqual(plain(rules.footerFitStep(fit, 'k2', false)),
      { plan: { stampFit: { left: 30, fontSize: null }, rangeSize: null }, release: false, measure: false });
  });
  await t.test('footers: the memo keeps the latest 48 keys', () => {
    const fit = entry();
    for (let key = 0; key <= 48; key += 1) rules.footerFitted(fit, `k${key}`, { rangeSize: key });
    assert.deepEqual(plain(rules.footerFitStep(fit, 'k0', true)), { plan: null, release: true, measure: true }, 'the oldest is gone');
    assert.deepEqual(plain(rules.footerFitStep(fit, 'k1', true)), { plan: { rangeSize: 1 }, release: false, measure: false });
  });
  const LAYOUT = { listBottom: 100, rows: [{ left: 0, right: 20, top: 60, bottom: 100, emitting: false }] };
  const stars = [
    ['content or board changed: packed anew', { stars: 'S0', surroundings: 'U0', layout: LAYOUT, dense: false }, 'S1', 'U1',
      'refit', { stars: 'S1', surroundings: 'U1', layout: LAYOUT, dense: false }],
    ['footer or band changed under a kept layout: checked again', { stars: 'S0', surroundings: 'U0', layout: LAYOUT, dense: false },
      null, 'U1', 'recheck', { stars: 'S0', surroundings: 'U0', layout: LAYOUT, dense: false }],
    ['nothing changed', { stars: 'S0', surroundings: 'U0', layout: LAYOUT, dense: true }, null, 'U0',
      'keep', { stars: 'S0', surroundings: 'U0', layout: LAYOUT, dense: true }],
    ['an unpacked palace has nothing to check', { stars: 'S0', surroundings: 'U0', layout: null, dense: false }, null, 'U1',
      'keep', { stars: 'S0', surroundings: 'U1', layout: null, dense: false }],
  ];
  for (const [name, before, refitKey, surroundings, expected, after] of stars) {
    await t.test(`stars: ${name}`, () => {
      const fit = { ...before };
      assert.equal(rules.starFitStep(fit, refitKey, surroundings), expected);
      assert.deepEqual(plain(fit), plain(after));
    });
  }
  // A top palace on a desktop at scale 1: the list's bottom plus 8 px must stay within the footer's top plus 0.5.
  const rule = { side: 'top', selfCount: 0, phone: false, scale: 1 };
  const keeps = [
    ['still clear of a footer at 120', false, { footerTop: 120, captions: [] }, false, true],
    ['a footer risen to 105 crowds it: fitted anew', false, { footerTop: 105, captions: [] }, false, false],
    ['a dense palace still crowded stays dense', true, { footerTop: 105, captions: [] }, false, true],
    ['a dense palace no longer crowded is fitted anew', true, { footerTop: 120, captions: [] }, false, false],
    ['a caption under its rows crowds it', false, { footerTop: 120, captions: [{ left: 10, right: 40, top: 99 }] }, false, false],
    ['a caption beside its rows does not', false, { footerTop: 120, captions: [{ left: 30, right: 60, top: 99 }] }, false, true],
    ['spirits that moved with the band: fitted anew', false, { footerTop: 120, captions: [] }, true, false],
  ];
  for (const [name, dense, around, moved, expected] of keeps) {
    await t.test(`recheck: ${name}`, () => {
      const fit = { stars: 'S0', surroundings: 'U0', layout: LAYOUT, dense };
      assert.equal(rules.keepsFitting(fit, 'U1', rule, around, moved), expected);
      assert.equal(fit.surroundings, 'U1');
    });
  }
});

test('overlays: which drawing is done again', async (t) => {
  const ALL_THERE = { drawing: true, combine: true, combineGroup: true };
  const KEYS = { relation: 'r', flying: 'f', combine: 'c' };
  const cases = [
    ['the first paint draws lines and combinations', {}, KEYS, { ...ALL_THERE, combineGroup: false },
      { relation: true, combine: true, flying: false }],
    ['the same keys draw nothing', KEYS, KEYS, ALL_THERE, { relation: false, combine: false, flying: false }],
    ['a new flying source redraws only the flying curves', KEYS, { ...KEYS, flying: 'f2' }, ALL_THERE,
      { relation: false, combine: false, flying: true }],
    ['lines drawn anew carry their flying curves', KEYS, { ...KEYS, relation: 'r2', flying: 'f2' }, ALL_THERE,
      { relation: true, combine: false, flying: false }],
    ['combinations whose group is missing are drawn again', KEYS, KEYS, { ...ALL_THERE, combineGroup: false },
      { relation: false, combine: true, flying: false }],
    ['without the line script nothing of it is drawn', KEYS, { relation: 'r2', flying: 'f2', combine: 'c' },
      { ...ALL_THERE, drawing: false }, { relation: false, combine: false, flying: false }],
    ['without the combination script none are drawn', KEYS, { ...KEYS, combine: 'c2' }, { ...ALL_THERE, combine: false },
      { relation: false, combine: false, flying: false }],
  ];
  for (const [name, drawn, keys, have, expected] of cases) {
    await t.test(name, () => {
      const rs = rules.freshRenderer(800);
      rs.drawn = { ...drawn };
      assert.deepEqual(plain(rules.overlayStep(rs, keys, have)), expected);
      assert.deepEqual(plain(rs.drawn), keys, 'the keys are taken as drawn');
    });
  }
  await t.test('a resize forgets what was drawn: everything is drawn again', () => {
    const chart = model('199005201230');
    const rs = rules.freshRenderer(800);
    rules.renderStep(rs, state(chart), false);
    rs.drawn = { ...KEYS };
    rules.resized(rs, 700);
    assert.deepEqual(plain(rules.overlayStep(rs, KEYS, ALL_THERE)), { relation: true, combine: true, flying: false });
  });
  await t.test('letter styles are known for one theme, layout and width at a time', () => {
    const rs = rules.freshRenderer(800);
    rules.letterStylesFor(rs, 'light|false|800').known.set('text|relation-letter|', { fontSize: '12px' });
    assert.equal(rules.letterStylesFor(rs, 'light|false|800').known.size, 1);
    assert.equal(rules.letterStylesFor(rs, 'dark|false|800').known.size, 0);
    assert.equal(rules.letterStylesFor(rs, 'light|false|800').known.size, 0, 'the earlier key is forgotten');
  });
});
