'use strict';
// The palace board renderer on real charts: the engine builds the model in the page, the renderer
// draws it into the test host, and every expectation is derived from that same model.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, openPage, nonLocalRequests, BUILT_APP_DIR, ROOT } = require('../support/browser.js');

const HOST_URL = pathToFileURL(path.join(ROOT, 'tests', 'pages', 'renderer.html')).href
  + `?app=${encodeURIComponent(pathToFileURL(BUILT_APP_DIR).href + '/')}`;
const BIRTHS = [['199005201230', '男'], ['198402150830', '女'], ['200011231945', '男'], ['196512010100', '女']];
// Branch index → [row, column] on the ring, 巳 at the top left.
const CELLS = { 5: [1, 1], 6: [1, 2], 7: [1, 3], 8: [1, 4], 4: [2, 1], 9: [2, 4],
  3: [3, 1], 10: [3, 4], 2: [4, 1], 1: [4, 2], 0: [4, 3], 11: [4, 4] };

let browser;
let context;

test.before(async () => {
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
});
test.after(async () => { if (browser) await browser.close(); });

async function openHost(into = context) {
  const { page, log } = await openPage(into, HOST_URL);
  await page.waitForSelector('html[data-host-ready]');
  return { page, log };
}

// Runs in the page: what the board shows for each palace, read back from the markup.
function readBoard() {
  const palaces = {};
  document.querySelectorAll('#palaceGrid > article.palace').forEach((article) => {
    const style = getComputedStyle(article);
    const text = (selector) => { const node = article.querySelector(selector); return node ? node.textContent : null; };
    palaces[article.dataset.entity] = {
      cell: [Number(style.gridRowStart), Number(style.gridColumnStart)],
      label: article.getAttribute('aria-label'),
      stem: text('.stem-text'), branch: text('.branch-text'),
      role: text('.decade-role'), roleTitle: (article.querySelector('.decade-role') || {}).title || null,
      range: text('.decade-range'), rangeCurrent: !!article.querySelector('.decade-range.current'),
      natal: text('.natal-role'), deduplicated: !!article.querySelector('.natal-identity.deduplicated'),
      stamp: text('.period-stamp'),
      captions: Array.from(article.querySelectorAll('.year-role-caption, .month-role-caption')).map((node) => node.textContent),
      badges: Array.from(article.querySelectorAll('.mutagen-marker[data-mutagen-source="birth"]')).map((node) =>
        `${node.closest('.star-row').querySelector('.star-name').textContent}:${node.dataset.mutagenType}`),
      flyingTargets: Array.from(article.querySelectorAll('.star-row.flying-target')).map((row) => row.id),
      className: article.className,
      heluo: article.dataset.heluo,
      shadow: ((article.getAttribute('style') || '').match(/box-shadow:([^;]*)/) || [])[1] || '',
      caption: (article.querySelector('.taiji-caption') || {}).ariaLabel || null,
    };
  });
  return palaces;
}

// Runs in the page: the engine's view of the same chart, for the expectations.
function readModel() {
  const core = ChartAnalysisCore;
  const model = RendererHost.state.model;
  const short = (role) => core.ROLE_SHORT[role];
  return {
    roles: core.ROLES, short: core.ROLES.map(short),
    palaces: model.palaces.map((palace) => ({ index: palace.branchIndex, stem: palace.stem, branch: palace.branch,
      stemBranch: palace.stemBranch, role: palace.role,
      births: palace.stars.filter((star) => star.birthMutagen).map((star) => `${star.name}:${star.birthMutagen.charAt(0)}`) })),
    decades: model.decades.map((decade) => ({ bigLife: decade.bigLife, startAge: decade.startAge, endAge: decade.endAge,
      years: decade.years.map((year) => ({ year: year.year, age: year.age, yearLife: year.yearLife })) })),
    childhood: core.getChildhoodPeriod(model).years.map((year) => ({ year: year.year, age: year.age, yearLife: year.yearLife })),
  };
}

const fix = (value) => ((value % 12) + 12) % 12;

test('each palace shows its stem, branch, role, birth badges and age range in its own cell', async () => {
  const { page, log } = await openHost();
  for (const [digits, gender] of BIRTHS) {
    assert.equal(await page.evaluate(([d, g]) => RendererHost.load(d, g), [digits, gender]), true, digits);
    const board = await page.evaluate(readBoard);
    const model = await page.evaluate(readModel);
    assert.equal(Object.keys(board).length, 12, digits);
    let badgeCount = 0;
    let beforeLimit = 0;
    for (const palace of model.palaces) {
      const shown = board[palace.index];
      assert.deepEqual(shown.cell, CELLS[palace.index], `${digits} cell of ${palace.index}`);
      assert.equal(shown.label, `${palace.stemBranch} ${palace.role}`);
      assert.equal(shown.stem, palace.stem);
      assert.equal(shown.branch, palace.branch);
      assert.equal(shown.role, palace.role, `${digits} natal role of ${palace.index}`);
      assert.equal(shown.roleTitle, `本命${palace.role}`);
      assert.ok(shown.deduplicated, 'the natal view does not repeat the natal role');
      assert.deepEqual(shown.badges.sort(), palace.births.sort(), `${digits} badges of ${palace.index}`);
      badgeCount += shown.badges.length;
      const decade = model.decades.find((entry) => entry.bigLife === palace.index);
      if (decade) assert.equal(shown.range, `${decade.startAge}~${decade.endAge}`);
      else { assert.equal(shown.range, '起限前'); beforeLimit += 1; }
    }
    assert.equal(badgeCount, 4, `${digits} has four birth badges`);
    assert.equal(beforeLimit, 2, `${digits}: ten palaces start a decade`);
    assert.equal(await page.getAttribute('#chartStage', 'data-quick-digits'), digits);
  }
  assert.deepEqual(log.pageErrors, []);
  assert.deepEqual(nonLocalRequests(log), []);
  await page.close();
});

test('a star name holding markup characters is shown as text', async () => {
  const { page } = await openHost();
  const hostile = '<img src=x onerror="window.hacked=1">&\'';
  const result = await page.evaluate(async (name) => {
    const model = JSON.parse(JSON.stringify(ChartAnalysisCore.getChartAnalysisModel('199005201230', '男')));
    model.palaces[3].stars.push({ name, group: '杂曜', brightness: '', birthMutagen: null });
    await RendererHost.show(model, { allStars: true });
    const row = document.getElementById(`star-3-${name}`);
    return { images: document.querySelectorAll('#palaceGrid img').length, text: row && row.querySelector('.star-name').textContent,
      hacked: !!window.hacked };
  }, hostile);
  assert.deepEqual(result, { images: 0, text: hostile, hacked: false });
  await page.close();
});

test('period views: roles, bands, captions and stamps follow the selected decade, year and month', async () => {
  const { page } = await openHost();
  await page.evaluate(() => RendererHost.load('198402150830', '女'));
  const model = await page.evaluate(readModel);
  const decadeIndex = 3;
  const decade = model.decades[decadeIndex];
  const year = decade.years[4];
  const monthLife = fix(year.yearLife + 2);
  const monthItem = { id: `${year.year}-3-normal`, label: '三月',
    rolesByEntity: model.roles.map((_, branch) => model.roles[fix(monthLife - branch)]) };

  await page.evaluate((index) => RendererHost.update({ decadeIndex: index }), decadeIndex);
  let board = await page.evaluate(readBoard);
  for (const palace of model.palaces) {
    const shown = board[palace.index];
    assert.equal(shown.role, `大${model.short[fix(decade.bigLife - palace.index)]}`, 'decade role with the 大 prefix');
    assert.equal(shown.natal, palace.role, 'the natal role moves to the identity column');
    const stamped = decade.years.find((entry) => entry.yearLife === palace.index);
    assert.equal(shown.stamp, stamped ? `${stamped.year}年${stamped.age}虚岁` : null);
    assert.equal(shown.rangeCurrent, palace.index === decade.bigLife);
  }

  await page.evaluate(([y, item]) => RendererHost.update({ year: y, monthId: item.id, monthItem: item }), [year.year, monthItem]);
  board = await page.evaluate(readBoard);
  for (const palace of model.palaces) {
    const shown = board[palace.index];
    assert.equal(shown.stamp, null);
    assert.deepEqual(shown.captions, [`流${model.short[fix(year.yearLife - palace.index)]}`,
      `月${model.short[fix(monthLife - palace.index)]}`], 'year caption, then month caption');
  }
  assert.equal(await page.getAttribute('#chartStage', 'data-month'), monthItem.id);

  // The first decade keeps the natal layout; a year inside it shows in the large role box.
  const first = model.decades[0];
  await page.evaluate(() => RendererHost.update({ decadeIndex: 0, year: null, monthId: null, monthItem: null }));
  board = await page.evaluate(readBoard);
  assert.ok(model.palaces.every((palace) => board[palace.index].role === palace.role && board[palace.index].deduplicated));
  await page.evaluate((y) => RendererHost.update({ year: y }), first.years[0].year);
  board = await page.evaluate(readBoard);
  for (const palace of model.palaces) {
    assert.equal(board[palace.index].role, `流${model.short[fix(first.years[0].yearLife - palace.index)]}`);
    assert.deepEqual(board[palace.index].captions, [], 'no year caption in the natal layout');
    assert.equal(board[palace.index].natal, palace.role);
  }

  // Childhood: stamps only on the life palaces of the childhood years.
  await page.evaluate(() => RendererHost.update({ decadeIndex: -1, year: null }));
  board = await page.evaluate(readBoard);
  assert.ok(model.childhood.length >= 1);
  const stamped = Object.entries(board).filter(([, shown]) => shown.stamp).map(([index, shown]) => `${index}:${shown.stamp}`);
  assert.deepEqual(stamped.sort(), model.childhood.map((entry) => `${entry.yearLife}:${entry.year}年${entry.age}虚岁`).sort());
  await page.close();
});

test('flying source and period changes patch the palaces in place; a theme change rebuilds them', async () => {
  const { page } = await openHost();
  await page.evaluate(() => RendererHost.load('200011231945', '男'));
  await page.evaluate(() => {
    document.querySelectorAll('#palaceGrid > article.palace').forEach((article) => { article.hostTag = article.id; });
  });
  const sameNodes = () => page.evaluate(() => Array.from(document.querySelectorAll('#palaceGrid > article.palace'))
    .every((article) => article.hostTag === article.id));
  const expectedTargets = await page.evaluate((source) => {
    const model = RendererHost.state.model;
    const stem = model.palaces.find((palace) => palace.branchIndex === source).stem;
    return ChartAnalysisCore.SIHUA[stem].map((name) => {
      const holder = model.palaces.find((palace) => palace.stars.some((star) => star.name === name));
      return holder ? `star-${holder.branchIndex}-${name}` : null;
    }).filter(Boolean).sort();
  }, 5);

  assert.equal(await page.evaluate(() => RendererHost.update({ flyingSource: 5 })), true);
  let board = await page.evaluate(readBoard);
  assert.deepEqual(Object.values(board).flatMap((shown) => shown.flyingTargets).sort(), expectedTargets);
  assert.deepEqual(Object.keys(board).filter((index) => board[index].className.includes('flying-source')), ['5']);
  assert.equal(await page.getAttribute('#palace-5 .palace-flying-trigger', 'aria-pressed'), 'true');
  assert.ok(await sameNodes(), 'choosing a source does not rebuild the grid');

  // The same palace again: the controller clears the source.
  await page.evaluate(() => RendererHost.update({ flyingSource: null }));
  board = await page.evaluate(readBoard);
  assert.deepEqual(Object.values(board).flatMap((shown) => shown.flyingTargets), []);
  assert.equal(await page.locator('#palaceGrid .flying-source, #palaceGrid .stem-trigger.active').count(), 0);
  assert.ok(await sameNodes(), 'clearing the source does not rebuild the grid');

  // Chosen and cleared again before the next frame: the board ends without a source.
  assert.equal(await page.evaluate(() => {
    RendererHost.update({ flyingSource: 5 });
    return RendererHost.update({ flyingSource: null });
  }), true);
  assert.equal(await page.locator('#palaceGrid .flying-target, #palaceGrid .flying-source, #palaceGrid .stem-trigger.active')
    .count(), 0, 'no flying marks left from the source chosen in between');

  const decade = await page.evaluate(() => RendererHost.state.model.decades[4]);
  await page.evaluate(() => RendererHost.update({ decadeIndex: 4 }));
  await page.evaluate((y) => RendererHost.update({ year: y }), decade.years[2].year);
  await page.evaluate(() => RendererHost.update({ periodMutagens: true }));
  assert.ok(await sameNodes(), 'decade, year and period tints patch in place');
  assert.equal(await page.getAttribute('#chartStage', 'data-decade'), '4');
  assert.equal(await page.getAttribute('#chartStage', 'data-year'), String(decade.years[2].year));
  assert.ok(await page.locator('#palaceGrid .pt-decade').count() > 0, 'decade tints are drawn');
  assert.ok(await page.locator('#palaceGrid .pt-year').count() > 0, 'year tints are drawn');

  await page.evaluate(() => RendererHost.update({ theme: 'dark' }));
  assert.equal(await sameNodes(), false, 'a theme change rebuilds the palaces');
  assert.equal(await page.getAttribute('#chartStage', 'data-theme'), 'dark');
  await page.close();
});

test("the stage's other children stay the same nodes, in place, through renders, periods, a resize and a theme change", async () => {
  const { page, log } = await openHost();
  // Elements of other modules on the stage (as the hour switch's host and the notes card are on the chart page).
  await page.evaluate(() => {
    const stage = document.getElementById('chartStage');
    window.foreignChildren = ['before', 'after'].map((where) => {
      const child = document.createElement('div');
      child.textContent = where;
      if (where === 'before') stage.prepend(child);
      else stage.append(child);
      return child;
    });
  });
  const stageChildren = () => page.evaluate(() => Array.from(document.getElementById('chartStage').children,
    (child) => (window.foreignChildren.includes(child) ? `foreign ${child.textContent}` : child.id)));
  const KEPT = ['foreign before', 'palaceGrid', 'relationLayer', 'foreign after'];
  const painted = (step) => page.evaluate(step);

  assert.equal(await painted(() => RendererHost.load('199005201230', '男')), true);
  assert.deepEqual(await stageChildren(), KEPT, 'first render');
  assert.equal(await painted(() => RendererHost.update({ decadeIndex: 3 })), true);
  assert.equal(await painted(() => RendererHost.update({ year: RendererHost.state.model.decades[3].years[4].year })), true);
  assert.deepEqual(await stageChildren(), KEPT, 'decade and year chosen');
  await page.evaluate(() => {
    window.resized = new Promise((resolve) => document.getElementById('chartStage')
      .addEventListener('chart-rendered', (event) => resolve(event.detail.width), { once: true }));
  });
  await page.setViewportSize({ width: 1000, height: 760 });
  assert.ok(await page.evaluate(() => window.resized) < 1000, 'the narrower board is painted');
  assert.deepEqual(await stageChildren(), KEPT, 'after a resize');
  assert.equal(await painted(() => RendererHost.update({ theme: 'dark' })), true);
  assert.deepEqual(await stageChildren(), KEPT, 'after a theme change, which rebuilds the palaces');
  assert.equal(await painted(() => RendererHost.load('198402150830', '女')), true);
  assert.deepEqual(await stageChildren(), KEPT, 'another chart');
  assert.deepEqual(log.pageErrors, []);
  await page.close();
});

test('He-Luo rings and reference-point captions mark the palaces by their sequence from the origin', async () => {
  const { page } = await openHost();
  await page.evaluate(() => RendererHost.load('199005201230', '男'));
  const origin = await page.evaluate(() => RendererHost.state.model.decades[0].bigLife);
  await page.evaluate((entity) => RendererHost.update({ taiji: { active: true, entity, roleIndex: 0 },
    heluo: ['hetu_1_6', 'luoshu_9_1'] }), origin);
  const board = await page.evaluate(readBoard);
  for (let delta = 0; delta < 12; delta += 1) {
    const shown = board[fix(origin - delta)];
    const sequence = delta + 1;
    const keys = [];
    if ([1, 6, 11].includes(sequence)) keys.push('hetu_1_6');
    if ([9, 1].includes(sequence)) keys.push('luoshu_9_1');
    assert.equal(shown.heluo, keys.join(' '), `sequence ${sequence}`);
    assert.equal(shown.className.includes('heluo-linked'), keys.length > 0);
    const display = sequence > 10 ? sequence - 10 : sequence;
    assert.ok(shown.caption.startsWith(`第${display}宫 本命立`), shown.caption);
  }
  const originPalace = board[origin];
  assert.equal(originPalace.caption, '第1宫 本命立极');
  assert.match(originPalace.className, /taiji-origin/);
  assert.equal(originPalace.shadow, 'inset 0 0 0 4px #1f4e79, inset 0 0 0 2px #c72d3c', 'two rings, the later match outside');
  assert.equal(board[fix(origin - 10)].shadow, 'inset 0 0 0 2px #c72d3c', 'sequence 11 has the 河图 ring only');
  await page.close();
});

test('clicks, double clicks and long presses become source and reference-point actions', async () => {
  // A context of its own: the paused clock below belongs to the context, not to the page.
  const ownContext = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const { page } = await openHost(ownContext);
  await page.evaluate(() => RendererHost.load('199005201230', '男'));
  const actions = () => page.evaluate(() => RendererHost.actions.splice(0));
  const box = await page.locator('#palace-6').boundingBox();
  const centre = [box.x + box.width / 2, box.y + box.height / 2];

  await page.mouse.click(...centre);
  assert.deepEqual(await actions(), [{ type: 'source', entity: 6 }]);
  await page.mouse.dblclick(...centre);
  assert.deepEqual(await actions(), [{ type: 'source', entity: 6 }, { type: 'taiji', entity: 6 }]);

  await page.evaluate(() => RendererHost.update({ taijiPicking: true }));
  await page.mouse.click(...centre);
  assert.deepEqual(await actions(), [{ type: 'taiji', entity: 6 }]);
  await page.evaluate(() => RendererHost.update({ taijiPicking: false }));

  // Touch presses, dispatched as the browser would send them, held for a time of the page's own
  // clock: from here on it stands still unless the test moves it.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  const touch = (types, dx = 0) => page.evaluate(([names, offset]) => {
    const trigger = document.querySelector('#palace-6 .palace-flying-trigger');
    const at = trigger.getBoundingClientRect();
    const base = { bubbles: true, pointerType: 'touch', clientX: at.left + 20, clientY: at.top + 20 };
    for (const name of names) {
      const init = name === 'pointermove' ? { ...base, clientX: base.clientX + offset } : base;
      trigger.dispatchEvent(name === 'click' ? new PointerEvent('click', { ...init, detail: 1 }) : new PointerEvent(name, init));
    }
  }, [types, dx]);
  const press = async (moveBy, holdMs) => {
    await touch(['pointerdown', 'pointermove'], moveBy);
    await page.clock.runFor(holdMs);
    await touch(['pointerup', 'click']);
  };
  await press(0, 500);
  assert.deepEqual(await actions(), [{ type: 'taiji', entity: 6 }], 'the click after a long press is swallowed');
  await press(12, 600);
  assert.deepEqual(await actions(), [{ type: 'source', entity: 6 }], 'moving more than 10 px cancels the press');
  await press(0, 499);
  assert.deepEqual(await actions(), [{ type: 'source', entity: 6 }], 'a tap shorter than 500 ms chooses the source');
  await ownContext.close();
});

// Runs in the page: the self lines the model implies, and what the relation layer holds after a paint.
function readRelationLayer() {
  const core = ChartAnalysisCore;
  const { model, selfTypes } = RendererHost.state;
  const holder = new Map();
  model.palaces.forEach((palace) => palace.stars.forEach((star) => { if (!holder.has(star.name)) holder.set(star.name, palace.branchIndex); }));
  const expected = [];
  model.palaces.forEach((palace) => core.SIHUA[palace.stem].forEach((star, i) => {
    const target = holder.get(star);
    const kind = target === palace.branchIndex ? 'centrifugal' : (core.fixIndex(palace.branchIndex + 6) === target ? 'centripetal' : null);
    if (kind && selfTypes.includes(core.TYPES[i])) expected.push(`${palace.branchIndex}|${target}|${core.TYPES[i]}|${star}|${kind}`);
  }));
  const stage = document.getElementById('chartStage').getBoundingClientRect();
  const palaceBox = (index) => {
    const box = document.getElementById(`palace-${index}`).getBoundingClientRect();
    return { left: box.left - stage.left, right: box.right - stage.left, top: box.top - stage.top, bottom: box.bottom - stage.top };
  };
  const lastPoint = (d) => { const n = d.match(/-?\d*\.?\d+/g).map(Number); return { x: n[n.length - 2], y: n[n.length - 1] }; };
  const layer = document.getElementById('relationLayer');
  const groups = Array.from(layer.querySelectorAll('g.relation-group')).map((group) => {
    const path = group.querySelector('.relation-path');
    const glyph = group.querySelector('.relation-letter');
    return { key: `${group.dataset.relationId}|${group.dataset.highlightKind}`, kind: group.dataset.highlightKind,
      type: group.dataset.relationType, target: Number(group.dataset.targetEntity), stroke: path.getAttribute('stroke'),
      mask: path.getAttribute('mask'), end: lastPoint(path.getAttribute('d')), box: palaceBox(Number(group.dataset.targetEntity)),
      letter: glyph ? { x: Number(glyph.getAttribute('x')) + Number(glyph.getAttribute('width')) / 2,
        y: Number(glyph.getAttribute('y')) + Number(glyph.getAttribute('height')) / 2, code: glyph.dataset.code } : null };
  });
  const compounds = Array.from(layer.querySelectorAll('text.relation-code-compound')).map((text) => {
    const glyphs = text.nextElementSibling;
    return { codes: Array.from(glyphs.querySelectorAll('.relation-letter')).map((node) => node.dataset.code).join(''),
      halo: glyphs.querySelector('path').getAttribute('stroke'), hidden: text.getAttribute('opacity') === '0' };
  });
  const mask = layer.querySelector('mask');
  return { expected: expected.sort(), groups, compounds, maskId: mask && mask.id, maskRects: mask ? mask.querySelectorAll('rect').length : 0,
    paths: Array.from(layer.querySelectorAll('.relation-path')).map((path) => path.getAttribute('mask')),
    dashed: layer.querySelectorAll('.flying-stem-dash').length };
}

test('the relation layer after the board refinement: lines, arrow ends, letters and the crossing mask', async () => {
  const { page } = await openHost();
  // A chart with self transformations in top, left and bottom palaces and two-type centripetal bundles.
  await page.evaluate(() => RendererHost.load('197111050230', '男'));
  const palette = { 禄: '#087a4e', 权: '#7a3e9d', 科: '#2374d1', 忌: '#c72d3c' };
  let layer = await page.evaluate(readRelationLayer);
  assert.deepEqual(layer.groups.map((group) => group.key).sort(), layer.expected);
  assert.ok(layer.groups.some((group) => group.kind === 'centrifugal' && [5, 6, 7, 8].includes(group.target)));
  for (const group of layer.groups) {
    assert.equal(group.stroke, palette[group.type]);
    if (group.kind !== 'centrifugal') continue;
    const label = `${group.key}: end ${JSON.stringify(group.end)} box ${JSON.stringify(group.box)}`;
    if ([5, 6, 7, 8].includes(group.target)) {
      assert.ok(Math.abs(group.end.y - (group.box.top - 8)) < 0.6, label);
      assert.ok(group.letter.y < group.end.y, 'the letter sits above the arrowhead');
    } else if ([3, 4].includes(group.target)) {
      assert.ok(Math.abs(group.end.x - (group.box.left - 8)) < 0.6, label);
      assert.ok(group.letter.x < group.end.x, 'the letter sits left of the arrowhead');
    } else if ([0, 1, 2, 11].includes(group.target)) {
      assert.ok(Math.abs(group.end.y - (group.box.bottom + 8)) < 0.6, label);
    }
    assert.equal(group.letter.code, { 禄: 'A', 权: 'B', 科: 'C', 忌: 'D' }[group.type]);
  }
  assert.equal(layer.maskId, 'relationLayer-stem-crossings');
  assert.equal(layer.maskRects, 25, 'the whole area plus twelve stems and twelve branches');
  assert.ok(layer.paths.length > 0 && layer.paths.every((mask) => mask === 'url(#relationLayer-stem-crossings)'));
  assert.ok(layer.compounds.some((compound) => compound.codes === 'CD'), 'a 科 and 忌 bundle reads C then D');
  assert.ok(layer.compounds.every((compound) => compound.hidden && /^[A-D]+$/.test(compound.codes)));

  await page.evaluate(() => RendererHost.update({ selfTypes: ['禄', '权', '科'] }));
  layer = await page.evaluate(readRelationLayer);
  assert.deepEqual(layer.groups.map((group) => group.key).sort(), layer.expected);
  assert.ok(layer.groups.every((group) => group.type !== '忌'), 'a switched-off type draws no self line');

  await page.evaluate(() => RendererHost.update({ flyingSource: 2 }));
  assert.equal((await page.evaluate(readRelationLayer)).dashed, 0, 'no dashed curves while the lines switch is off');
  await page.evaluate(() => RendererHost.update({ flyingLines: true }));
  assert.equal((await page.evaluate(readRelationLayer)).dashed, 4, 'one curve per transformation of the source stem');

  await page.evaluate(() => RendererHost.update({ theme: 'dark', selfTypes: ['禄', '权', '科', '忌'] }));
  layer = await page.evaluate(readRelationLayer);
  assert.ok(layer.compounds.length > 0 && layer.compounds.every((compound) => compound.halo === 'rgb(24, 24, 27)'),
    'grouped letters get the dark surface halo');
  await page.close();
});

test('all stars: every star of the model is shown, late stars last; core view shows core stars only', async () => {
  const { page } = await openHost();
  await page.evaluate(() => RendererHost.load('198402150830', '女', { allStars: true }));
  const read = () => page.evaluate(() => RendererHost.state.model.palaces.map((palace) => ({
    model: palace.stars.map((star) => star.name),
    shown: Array.from(document.querySelectorAll(`#palace-${palace.branchIndex} .star-row .star-name`)).map((node) => node.textContent),
  })));
  const LATE = ['恩光', '天贵', '三台', '八座'];
  for (const palace of await read()) {
    assert.deepEqual(palace.shown.slice().sort(), palace.model.slice().sort());
    const firstLate = palace.shown.findIndex((name) => LATE.includes(name));
    if (firstLate >= 0) assert.ok(palace.shown.slice(firstLate).every((name) => LATE.includes(name)), palace.shown.join(' '));
  }
  assert.equal(await page.getAttribute('#chartStage', 'data-all-stars'), 'true');
  await page.evaluate(() => RendererHost.update({ allStars: false }));
  const shown = (await read()).flatMap((palace) => palace.shown);
  assert.ok(shown.length > 0 && shown.every((name) => !['天厨', '龙池', '凤阁', '截路', '旬空'].includes(name)), 'no minor catalogue stars');
  assert.ok(shown.length < (await read()).flatMap((palace) => palace.model).length);
  await page.close();
});

// Runs in the page: everything the renderer wrote, to compare a patched board with a rebuilt one.
function boardWritten() {
  const stage = document.getElementById('chartStage');
  // Styles and classes in one spelling and order: a patch writes them one by one, a rebuild as markup.
  const canonical = (element) => {
    const copy = element.cloneNode(true);
    copy.querySelectorAll('[style]').forEach((node) => node.setAttribute('style', node.style.cssText));
    copy.querySelectorAll('[class]').forEach((node) => node.setAttribute('class', Array.from(node.classList).sort().join(' ')));
    return copy.innerHTML;
  };
  return { grid: canonical(document.getElementById('palaceGrid')), layer: canonical(document.getElementById('relationLayer')),
    stage: stage.getAttribute('style'), classes: stage.className, workspace: document.getElementById('workspace').getAttribute('style') };
}

function firstDifference(a, b) {
  let at = 0;
  while (at < a.length && a[at] === b[at]) at += 1;
  return `at ${at}: …${a.slice(Math.max(0, at - 120), at + 80)} / …${b.slice(Math.max(0, at - 120), at + 80)}`;
}

// Runs in the page: paints the current state from nothing (a theme round trip in one frame rebuilds
// the grid; a redraw in the same frame makes the overlays draw anew too).
function rebuildNow() {
  const host = window.RendererHost;
  const painted = new Promise((resolve) => document.getElementById('chartStage')
    .addEventListener('chart-rendered', resolve, { once: true }));
  const theme = host.state.theme;
  host.renderer.render({ ...host.state, theme: theme === 'dark' ? 'light' : 'dark' });
  host.renderer.render(host.state);
  host.renderer.redraw();
  return painted;
}

test('a patched board is the board a rebuild writes: markup, fitting, lines and stem combinations', async () => {
  for (const viewport of [{ width: 1280, height: 820 }, { width: 390, height: 844 }]) {
    const sized = await browser.newContext({ viewport });
    const { page } = await openPage(sized, HOST_URL);
    await page.waitForSelector('html[data-host-ready]');
    await patchesMatchRebuilds(page, `${viewport.width}px`);
    // Tall age stamps make a palace crowded or free again as the stamps move with the decade, so
    // a palace whose stars did not change must still be fitted anew.
    await page.addStyleTag({ content: '.a2-chart .period-stamp { padding: 45px 60px 0; }' });
    await page.evaluate(() => RendererHost.load('199005201230', '男'));
    const flips = [];
    for (const decadeIndex of [2, 3, 4, null]) {
      const before = await page.evaluate(() => Array.from(document.querySelectorAll('.star-list'), (list) => list.className));
      await page.evaluate((index) => RendererHost.update({ decadeIndex: index }), decadeIndex);
      const patched = await page.evaluate(boardWritten);
      const after = await page.evaluate(() => Array.from(document.querySelectorAll('.star-list'), (list) => list.className));
      flips.push(after.filter((name, i) => name.includes('dense-fit') !== before[i].includes('dense-fit')).length);
      await page.evaluate(rebuildNow);
      assert.deepEqual(patched, await page.evaluate(boardWritten), `${viewport.width}px tall stamps, decade ${decadeIndex}`);
    }
    assert.ok(flips.some((count) => count > 0), `${viewport.width}px: some palace changed its typography (${flips})`);
    await sized.close();
  }
});

// Runs in the page: stamp padding that lets a stamp with a one-digit age fit a plain palace and
// makes one with a two-digit age overflow it, so that a palace's stamp is shrunk in one period
// and not in another.
function padStampsBetweenAges() {
  const article = Array.from(document.querySelectorAll('#palaceGrid > article.palace'))
    .find((palace) => !palace.querySelector('.flag') && !palace.classList.contains('self-track-palace'));
  const band = article.querySelector('.year-role-row');
  const width = (text) => {
    const stamp = document.createElement('span');
    stamp.className = 'period-stamp';
    stamp.style.padding = '0';
    stamp.textContent = text;
    band.appendChild(stamp);
    const measured = stamp.scrollWidth;
    stamp.remove();
    return measured;
  };
  const room = article.clientWidth - (matchMedia('(max-width: 600px)').matches ? 4 : 8);
  const padding = (room - (width('1990年1虚岁') + width('2000年11虚岁')) / 2) / 2;
  const style = document.createElement('style');
  style.textContent = `.a2-chart .period-stamp { padding: 0 ${padding}px; }`;
  document.head.appendChild(style);
  return padding;
}

test('a period visited again is fitted and drawn as a rebuild fits and draws it', async () => {
  for (const viewport of [{ width: 1280, height: 820 }, { width: 390, height: 844 }]) {
    const sized = await browser.newContext({ viewport });
    const { page } = await openPage(sized, HOST_URL);
    await page.waitForSelector('html[data-host-ready]');
    await page.evaluate(() => RendererHost.load('199005201230', '男'));
    await page.evaluate(() => RendererHost.update({ decadeIndex: -1 }));
    assert.ok(await page.evaluate(padStampsBetweenAges) > 0, `${viewport.width}px: room for the padding`);
    const shrunk = () => page.evaluate(() => Array.from(document.querySelectorAll('#palaceGrid .period-stamp'))
      .filter((stamp) => stamp.style.fontSize).map((stamp) => stamp.closest('article').id).sort());
    // The childhood period's ages have one digit, the second decade's two.
    const seen = {};
    for (const [first, second] of [[-1, 1], [1, -1], [2, 5], [5, null]]) {
      for (const decadeIndex of [first, second, first]) {
        await page.evaluate((index) => RendererHost.update({ decadeIndex: index, year: null }), decadeIndex);
        seen[decadeIndex] = await shrunk();
      }
      const again = await page.evaluate(boardWritten);
      await page.evaluate(rebuildNow);
      const label = `${viewport.width}px decade ${first} after ${second}`;
      const rebuilt = await page.evaluate(boardWritten);
      for (const part of ['grid', 'layer']) {
        assert.ok(again[part] === rebuilt[part], `${label}: ${part} differs ${firstDifference(again[part], rebuilt[part])}`);
      }
      assert.deepEqual(again, rebuilt, label);
    }
    assert.deepEqual(seen[-1], [], `${viewport.width}px: one-digit stamps fit`);
    assert.ok(seen[1].length >= 4, `${viewport.width}px: two-digit stamps shrink (${seen[1]})`);
    await sized.close();
  }
});

test('relation lines refined before they are shown match lines refined on the page', async () => {
  const { page } = await openHost();
  const layer = () => page.evaluate(() => boardWrittenLayer());
  await page.addScriptTag({ content: `window.boardWrittenLayer = ${boardWritten.toString()}; window.boardWrittenLayer = ((read) => () => read().layer)(window.boardWrittenLayer);` });
  // The renderer's first drawing meets letter styles it has not seen; the second one knows them.
  await page.evaluate(() => RendererHost.load('197111050230', '男', { theme: 'dark' }));
  const first = await layer();
  await page.evaluate(() => RendererHost.load('199005201230', '男', { theme: 'dark' }));
  await page.evaluate(() => RendererHost.load('197111050230', '男', { theme: 'dark' }));
  assert.ok(first.includes('relation-letter') && first.includes('relation-code-compound'), 'letters and grouped letters drawn');
  assert.ok(first.includes('rgb(24, 24, 27)'), 'grouped letters carry the dark halo');
  assert.equal(await layer(), first);
  await page.close();
});

test('a new chart whose lines would stay in place still redraws what names its stems', async () => {
  const { page } = await openHost();
  const titles = await page.evaluate(async () => {
    const pairs = { 丁: '壬', 壬: '丁', 乙: '庚', 庚: '乙', 丙: '辛', 辛: '丙', 戊: '癸', 癸: '戊', 甲: '己', 己: '甲' };
    const model = ChartAnalysisCore.getChartAnalysisModel('199005201230', '男');
    await RendererHost.show(model, { combineTypes: ['禄', '权', '科', '忌'] });
    // The first paint fits the work area; the board repaints once more at its new width.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const read = () => Array.from(document.querySelectorAll('#relationLayer .stem-combine-line title'), (title) => title.textContent);
    const before = read();
    // The other stem of the same pair: every stem combination keeps its source and its place.
    const swapped = JSON.parse(JSON.stringify(model));
    swapped.palaces.forEach((palace) => {
      palace.stem = pairs[palace.stem];
      palace.stemBranch = palace.stem + palace.branch;
    });
    const painted = await RendererHost.show(swapped, { combineTypes: ['禄', '权', '科', '忌'] });
    return { painted, before, after: read(), stems: swapped.palaces.map((palace) => palace.stemBranch) };
  });
  assert.ok(titles.painted && titles.before.length > 0, 'the chart has stem combinations');
  assert.equal(titles.after.length, titles.before.length);
  titles.after.forEach((title) => {
    const source = title.split('：')[1].split(' → ')[0];
    assert.ok(titles.stems.includes(source), `${title} names a stem of the new chart`);
  });
  assert.notDeepEqual(titles.after, titles.before);
  await page.close();
});

test('a board without width is not painted; it is painted with the latest state once it has one', async () => {
  const { page } = await openHost();
  await page.evaluate(() => RendererHost.load('199005201230', '男'));
  const whileHidden = await page.evaluate(async () => {
    const stage = document.getElementById('chartStage');
    const painted = [];
    stage.addEventListener('chart-rendered', () => painted.push(stage.dataset.decade));
    // Hidden and changed in one task, before the resize observer has seen the new width, and after it.
    stage.style.display = 'none';
    await RendererHost.update({ decadeIndex: 2 });
    await RendererHost.update({ decadeIndex: 3, theme: 'dark' });
    return painted;
  });
  assert.deepEqual(whileHidden, [], 'nothing is painted while the board has no width');
  const shown = await page.evaluate(() => new Promise((resolve) => {
    const stage = document.getElementById('chartStage');
    stage.addEventListener('chart-rendered', (event) => resolve({ width: event.detail.width, decade: stage.dataset.decade,
      theme: stage.dataset.theme, role: stage.querySelector('.decade-role').title }), { once: true });
    stage.style.display = '';
  }));
  assert.ok(shown.width > 0, 'painted once the board has a width');
  assert.deepEqual({ ...shown, width: 0, role: shown.role.slice(0, 2) }, { width: 0, decade: '3', theme: 'dark', role: '大运' });
  await page.close();
});

async function patchesMatchRebuilds(page, size) {
  await page.evaluate(() => RendererHost.load('197111050230', '男', { combineTypes: ['禄', '科'], flyingLines: true,
    taiji: { active: true, entity: 3, roleIndex: 0 }, heluo: ['hetu_1_6'] }));
  const model = await page.evaluate(readModel);
  const months = (year) => page.evaluate((y) => RendererHost.months(y), year);
  const steps = [
    { decadeIndex: 2 },
    { flyingSource: 4 },
    { year: model.decades[2].years[3].year },
    { periodMutagens: true },
    { flyingSource: 9 },
    { decadeIndex: 5, year: null },
    { year: model.decades[5].years[7].year },
    'month',
    { flyingSource: null },
    { decadeIndex: -1, year: null, monthId: null, monthItem: null },
    { decadeIndex: null },
  ];
  for (const step of steps) {
    let patch = step;
    if (step === 'month') {
      const item = (await months(await page.evaluate(() => RendererHost.state.year)))[4];
      patch = { monthId: item.id, monthItem: item };
    }
    await page.evaluate((p) => {
      document.querySelectorAll('#palaceGrid > article.palace').forEach((article) => { article.hostTag = 'kept'; });
      return RendererHost.update(p);
    }, patch);
    const kept = await page.evaluate(() => Array.from(document.querySelectorAll('#palaceGrid > article.palace'))
      .every((article) => article.hostTag === 'kept'));
    const patched = await page.evaluate(boardWritten);
    await page.evaluate(rebuildNow);
    const rebuilt = await page.evaluate(boardWritten);
    const label = `${size} ${JSON.stringify(patch).slice(0, 60)}`;
    assert.ok(kept, `${label}: patched in place`);
    for (const part of ['grid', 'layer']) {
      assert.ok(patched[part] === rebuilt[part], `${label}: ${part} differs ${firstDifference(patched[part], rebuilt[part])}`);
    }
    assert.deepEqual(patched, rebuilt, label);
  }
}

test('the board is one tab stop; arrow keys walk the palaces; the stop and the focus survive a rebuild', async () => {
  const { page } = await openHost();
  await page.evaluate(() => RendererHost.load('199005201230', '男'));
  const life = await page.evaluate(() => RendererHost.state.model.palaces.find((palace) => palace.role === '命宫').branchIndex);
  const focus = () => page.evaluate(() => {
    const active = document.activeElement;
    const article = active && active.closest('article.palace');
    return { palace: article ? Number(article.dataset.entity) : null, trigger: !!active && active.classList.contains('palace-flying-trigger'),
      stops: Array.from(document.querySelectorAll('.palace-flying-trigger')).filter((button) => button.tabIndex === 0)
        .map((button) => Number(button.closest('article').dataset.entity)) };
  });
  await page.keyboard.press('Tab');
  assert.deepEqual(await focus(), { palace: life, trigger: true, stops: [life] }, 'Tab enters the board at the life palace');

  await page.focus('#palace-5 .palace-flying-trigger');
  const walk = [];
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowUp', 'ArrowUp', 'ArrowLeft', 'ArrowDown']) {
    await page.keyboard.press(key);
    walk.push((await focus()).palace);
  }
  assert.deepEqual(walk, [6, 7, 8, 9, 8, 8, 7, 7], 'neighbours in the key\'s direction; the centre and the edge stop the walk');
  assert.deepEqual((await focus()).stops, [7], 'the focused palace is the only tab stop');
  assert.equal(await page.evaluate(() => window.scrollY), 0, 'arrow keys do not scroll the page');

  await page.keyboard.press('Enter');
  await page.keyboard.press(' ');
  assert.deepEqual(await page.evaluate(() => RendererHost.actions.splice(0)), [{ type: 'source', entity: 7 }, { type: 'source', entity: 7 }]);
  await page.keyboard.press('Tab');
  assert.equal((await focus()).trigger, false, 'Tab leaves the board instead of walking its twelve palaces');
  await page.keyboard.press('Shift+Tab');
  assert.equal((await focus()).palace, 7, 'and comes back to the palace it left');

  await page.evaluate(() => RendererHost.update({ theme: 'dark' }));
  assert.deepEqual(await focus(), { palace: 7, trigger: true, stops: [7] }, 'a rebuild keeps the focus and the tab stop');
  await page.close();
});

test('keyboard choice keeps the focus on the palace; a destroyed renderer ignores renders and clicks', async () => {
  const { page } = await openHost();
  await page.evaluate(() => RendererHost.load('199005201230', '男'));
  await page.focus('#palace-9 .palace-flying-trigger');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => RendererHost.actions.splice(0)), [{ type: 'source', entity: 9 }]);
  assert.equal(await page.evaluate(() => document.activeElement.closest('article').id), 'palace-9');

  await page.evaluate(() => RendererHost.renderer.destroy());
  assert.equal(await page.evaluate(() => RendererHost.update({ theme: 'dark' })), false, 'no paint after destroy');
  assert.equal(await page.getAttribute('#chartStage', 'data-theme'), 'light');
  await page.click('#palace-9');
  assert.deepEqual(await page.evaluate(() => RendererHost.actions.splice(0)), []);
  await page.close();
});
