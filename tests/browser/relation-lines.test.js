'use strict';
// Relation layer geometry on a small fixed board: twelve palaces on a 4 × 4 ring, a few star rows.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { launchBrowser } = require('../support/browser.js');

const APP = path.resolve(__dirname, '..', '..', 'payload', 'app');
// The relation layer and the engine it takes its markup escaping from, in page order.
const SCRIPTS = ['chart-analysis-core.js', 'teaching-blackboard-relations.js'].map((name) => path.join(APP, name));
const CELL = 100;
// Ring positions (column, row) of branches 子 … 亥 on the 4 × 4 board, 巳 top left.
const RING = [[2, 3], [1, 3], [0, 3], [0, 2], [0, 1], [0, 0], [1, 0], [2, 0], [3, 0], [3, 1], [3, 2], [3, 3]];
const STARS = { 0: ['太阳'], 3: ['武曲'], 6: ['天机', '<b>"&\''], 7: ['紫微'], 9: ['天同'] };

function boardHtml() {
  const palaces = RING.map(([column, row], index) => {
    const stars = (STARS[index] || []).map((name) =>
      `<div class="star-row" id="star-${index}-${name.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)}">` +
      `<span class="star-name">${name.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)}</span><span class="mutagen-markers"></span></div>`).join('');
    return `<article class="palace" id="palace-${index}" style="left:${column * CELL}px;top:${row * CELL}px">` +
      `<div class="star-list">${stars}</div><button class="stem-trigger" id="stem-trigger-${index}">甲子</button></article>`;
  }).join('');
  return `<!DOCTYPE html><meta charset="utf-8"><style>
    body { margin: 0; } #chartStage { position: relative; width: ${4 * CELL}px; height: ${4 * CELL}px; }
    .palace { position: absolute; width: ${CELL}px; height: ${CELL}px; box-sizing: border-box; }
    .star-row { display: flex; height: 20px; margin: 4px 30px 0; } .star-name { width: 30px; } .mutagen-markers { width: 0; }
    .stem-trigger { position: absolute; right: 4px; bottom: 4px; width: 30px; height: 16px; border: 0; padding: 0; }
    #relationLayer { position: absolute; inset: 0; width: 100%; height: 100%; overflow: visible; }
  </style><div id="chartStage">${palaces}<svg id="relationLayer"></svg></div>`;
}

const TYPES = ['禄', '权', '科', '忌'];
const BASE_OPTIONS = {
  types: TYPES, typeClass: { 禄: 'lu', 权: 'quan', 科: 'ke', 忌: 'ji' },
  typeColor: { 禄: '#1a7f37', 权: '#7c3aed', 科: '#0969da', 忌: '#cf222e' }, typeCode: { 禄: 'A', 权: 'B', 科: 'C', 忌: 'D' },
  branches: '子丑寅卯辰巳午未申酉戌亥'.split(''), flyingSource: null, flyingRelations: [], activeFlyingTypes: [], showFlyingLines: false,
};

const relation = (source, target, star, type) => ({ source, target, star, type, id: `${source}-${target}-${star}-${type}` });
const entry = (source, target, star, type, kind, hidden = false) => ({ relation: relation(source, target, star, type), kind, hidden });

let browser;
let page;
test.before(async () => {
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 600, height: 600 } });
  await page.setContent(boardHtml());
  for (const script of SCRIPTS) await page.addScriptTag({ path: script });
});
test.after(async () => { await browser?.close(); });

// Draws with the given entries and flying settings and returns what the layer holds.
function drawAndRead(options) {
  return page.evaluate(({ base, options }) => {
    const layer = document.getElementById('relationLayer');
    TeachingRelations.draw({ ...base, ...options, activeFlyingTypes: new Set(options.activeFlyingTypes || base.activeFlyingTypes),
      chartStage: document.getElementById('chartStage'), relationLayer: layer });
    const points = (d) => (d.match(/-?\d*\.?\d+/g) || []).map(Number);
    return {
      viewBox: layer.getAttribute('viewBox'),
      markers: [...layer.querySelectorAll('defs marker')].map((marker) => marker.id),
      groups: [...layer.querySelectorAll('.relation-group')].map((group) => ({
        id: group.dataset.relationId, kind: group.dataset.highlightKind, title: group.querySelector('title').textContent,
        points: points(group.querySelector('path').getAttribute('d')), marker: group.querySelector('path').getAttribute('marker-end'),
        letter: group.querySelector('text')?.textContent ?? null })),
      compound: [...layer.querySelectorAll('.relation-code-compound')].map((text) =>
        [...text.querySelectorAll('tspan')].map((span) => [span.textContent, span.getAttribute('fill')])),
      flying: [...layer.querySelectorAll('.flying-stem-group')].map((group) => ({
        title: group.querySelector('title').textContent, d: group.querySelector('path').getAttribute('d') })),
      injected: layer.querySelectorAll('b').length,
    };
  }, { base: BASE_OPTIONS, options });
}

test('layer view box and one marker per type, prefixed with the layer id', async () => {
  const layer = await drawAndRead({ entries: [] });
  assert.equal(layer.viewBox, '0 0 400 400');
  assert.deepEqual(layer.markers, ['relationLayer-arrow-lu', 'relationLayer-arrow-quan', 'relationLayer-arrow-ke', 'relationLayer-arrow-ji']);
});

test('centrifugal lines leave their palace outwards: up, down, or down then sideways', async () => {
  const layer = await drawAndRead({ entries: [
    entry(7, 7, '紫微', '禄', 'centrifugal'),  // 未: top row
    entry(0, 0, '太阳', '忌', 'centrifugal'),  // 子: bottom row
    entry(3, 3, '武曲', '权', 'centrifugal'),  // 卯: left side
    entry(9, 9, '天同', '科', 'centrifugal'),  // 酉: right side
  ] });
  const [top, bottom, left, right] = layer.groups;
  assert.deepEqual(top.points, [245, 3, 245, 0]);  // 1 px above the name box, straight to the top edge
  assert.equal(top.title, '未宫离心自化禄至紫微');
  assert.equal(top.letter, 'A');
  assert.deepEqual(bottom.points.slice(2), [bottom.points[0], 400]);
  assert.equal(bottom.points[1], 300 + 4 + 20 + 1);
  assert.equal(left.points.length, 6);
  assert.deepEqual(left.points.slice(4), [0, left.points[3]]);
  assert.equal(right.points[4], 400);
  assert.equal(top.marker, 'url(#relationLayer-arrow-lu)');
});

test('opposite palaces share one channel, lanes 4.5 px apart, lower branch first', async () => {
  // 子 and 午 transform each other's stars; the entry order puts 午→子 first on purpose.
  const layer = await drawAndRead({ entries: [
    entry(6, 0, '太阳', '忌', 'centripetal'),
    entry(0, 6, '天机', '禄', 'centripetal'),
  ] });
  const [fromWu, fromZi] = layer.groups;
  assert.equal(fromWu.title, '午宫飞忌至太阳');
  // Raw line: 子's top middle (250, 300) to 午's bottom middle (150, 100). The normal of the 子→午
  // direction is (0.894, -0.447); lane 0 (子→午, source − target = −6) shifts by −2.25 along it,
  // lane 1 (午→子) by +2.25, so the two lines run 4.5 px apart.
  assert.deepEqual(fromZi.points, [247.99, 301.01, 147.99, 101.01]);
  assert.deepEqual(fromWu.points, [152.01, 98.99, 252.01, 298.99]);
});

test('a bundle of 忌 and 权 lines shows one grouped text, B then D', async () => {
  const layer = await drawAndRead({ entries: [
    entry(0, 6, '天机', '忌', 'centripetal'),
    entry(0, 6, '<b>"&\'', '权', 'centripetal'),
  ] });
  assert.deepEqual(layer.compound, [[['B', '#7c3aed'], ['D', '#cf222e']]]);
  assert.equal(layer.groups[1].title, '子宫飞权至<b>"&\'');
  assert.equal(layer.groups[1].id, '0-6-<b>"&\'-权');
  assert.equal(layer.injected, 0);
});

test('hidden entries and entries without a star row draw nothing', async () => {
  const layer = await drawAndRead({ entries: [
    entry(7, 7, '紫微', '禄', 'centrifugal', true),
    entry(7, 7, '不在盘上', '权', 'centrifugal'),
    entry(0, 6, '天机', '科', 'centripetal'),
  ] });
  assert.deepEqual(layer.groups.map((group) => group.id), ['0-6-天机-科']);
});

test('flying curves follow the switches and keep their bends when a type is switched off', async () => {
  const flyingRelations = [relation(6, 0, '太阳', '禄'), relation(6, 6, '天机', '权'), relation(6, 9, '天同', '科'), relation(6, 3, '武曲', '忌')];
  const base = { entries: [], flyingSource: 6, flyingRelations };
  const off = await drawAndRead({ ...base, showFlyingLines: false, activeFlyingTypes: TYPES });
  assert.deepEqual(off.flying, []);
  const all = await drawAndRead({ ...base, showFlyingLines: true, activeFlyingTypes: TYPES });
  assert.deepEqual(all.flying.map((line) => line.title),
    ['午宫发射禄（A）至子宫太阳', '午宫发射权（B）至午宫天机', '午宫发射科（C）至酉宫天同', '午宫发射忌（D）至卯宫武曲']);
  // The curve that stays in 午 bows 24 px to the right of the stem (k = 1 is odd).
  const [startX, startY, controlX, controlY, endX, endY] = (all.flying[1].d.match(/-?\d*\.?\d+/g)).map(Number);
  assert.equal(controlX, startX + 24);
  assert.equal(controlY, (startY + endY) / 2);
  assert.ok(endX > 0);
  const withoutQuan = await drawAndRead({ ...base, showFlyingLines: true, activeFlyingTypes: ['禄', '科', '忌'] });
  assert.deepEqual(withoutQuan.flying.map((line) => line.d), [all.flying[0].d, all.flying[2].d, all.flying[3].d]);
});
