'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartStemCombine } = loadScripts(['chart-analysis-core.js', 'teaching-chart-stem-combine.js'], { libraries: false });
const ALL_TYPES = ['禄', '权', '科', '忌'];

// A model with only what the links read: stems by branch, and birth-transformed stars.
function model(stems, birthStars) {
  return {
    palaces: Array.from(stems, (stem, branchIndex) => ({
      branchIndex, stem, stemBranch: stem + '子丑寅卯辰巳午未申酉戌亥'[branchIndex],
      stars: birthStars.filter((star) => star.at === branchIndex).map((star) => ({ name: star.name, birthMutagen: star.type })),
    })),
  };
}
// Arrays made inside the script context have that context's prototype; compare plain copies.
const plainLinks = (links) => Array.from(links, ({ source, target, star, type, pair }) => `${pair}:${source}->${target}${star}${type}`);

test('relations link pairs to the birth stars of their type, in pair, source and target order', async (t) => {
  const cases = [
    { name: 'a 科 star in a 丁 palace is reached from the 丁 palace and the 壬 palace',
      stems: '丙丁戊己庚辛壬癸甲乙丙丁', stars: [{ at: 1, name: '文昌', type: '科' }], types: ['科'],
      expected: ['丁壬:1->1文昌科', '丁壬:6->1文昌科', '丁壬:11->1文昌科'] },
    { name: 'only the enabled types link',
      stems: '丙丁戊己庚辛壬癸甲乙丙丁', stars: [{ at: 1, name: '文昌', type: '科' }, { at: 3, name: '太阳', type: '禄' }],
      types: ['禄'], expected: ['乙庚:4->3太阳禄', '乙庚:9->3太阳禄'] },
    { name: 'pairs come in their fixed order whatever the order of the types',
      stems: '丙丁戊己庚辛壬癸甲乙丙丁', stars: [{ at: 2, name: '天机', type: '权' }, { at: 7, name: '巨门', type: '忌' }],
      types: ['权', '忌'], expected: ['丙辛:0->7巨门忌', '丙辛:5->7巨门忌', '丙辛:10->7巨门忌', '戊癸:2->2天机权', '戊癸:7->2天机权',
        '甲己:3->2天机权', '甲己:8->2天机权'] },
    { name: '甲己 reaches only the corner stars in 甲 or 己 palaces when there are any',
      stems: '丙丁戊乙庚辛壬癸甲乙丙己', stars: [{ at: 2, name: '天同', type: '禄' }, { at: 11, name: '廉贞', type: '忌' }],
      types: ['忌'], expected: ['丙辛:0->11廉贞忌', '丙辛:5->11廉贞忌', '丙辛:10->11廉贞忌', '甲己:8->11廉贞忌', '甲己:11->11廉贞忌'] },
    { name: '甲己 reaches every corner star when no corner palace has 甲 or 己',
      stems: '丙丁戊乙庚辛壬癸甲乙丙丁', stars: [{ at: 2, name: '天同', type: '禄' }, { at: 5, name: '廉贞', type: '忌' }],
      types: ['禄', '忌'], expected: ['乙庚:3->2天同禄', '乙庚:4->2天同禄', '乙庚:9->2天同禄',
        '丙辛:0->5廉贞忌', '丙辛:5->5廉贞忌', '丙辛:10->5廉贞忌', '甲己:8->2天同禄', '甲己:8->5廉贞忌'] },
    { name: '甲己 draws nothing without a corner birth star',
      stems: '丙丁戊乙庚辛壬癸甲乙丙丁', stars: [{ at: 1, name: '文曲', type: '科' }], types: ALL_TYPES,
      expected: ['丁壬:1->1文曲科', '丁壬:6->1文曲科', '丁壬:11->1文曲科'] },
    { name: 'a palace without a stem belongs to no pair',
      stems: ['', ...'丁戊乙庚辛壬癸甲乙丙丁'], stars: [{ at: 2, name: '天同', type: '禄' }], types: ['禄'],
      expected: ['乙庚:3->2天同禄', '乙庚:4->2天同禄', '乙庚:9->2天同禄', '甲己:8->2天同禄'] },
    { name: 'no types, no links', stems: '丙丁戊己庚辛壬癸甲乙丙丁', stars: [{ at: 1, name: '文昌', type: '科' }],
      types: [], expected: [] },
  ];
  for (const { name, stems, stars, types, expected } of cases) {
    await t.test(name, () => assert.deepEqual(plainLinks(ChartStemCombine.relations(model(stems, stars), types)), expected));
  }
  assert.deepEqual(plainLinks(ChartStemCombine.relations(model('丙丁戊己庚辛壬癸甲乙丙丁', [{ at: 1, name: '文昌', type: '科' }]))), []);
});

const degrees = (radians) => radians * 180 / Math.PI;

test('circlePorts spreads crowded ports at least 30° apart around their mean direction', async (t) => {
  const circle = { x: 100, y: 100, rx: 10, ry: 6 };
  const towards = (angleDegrees, gap) => {
    const radians = angleDegrees * Math.PI / 180;
    return { x: 100 + 50 * Math.cos(radians), y: 100 + 50 * Math.sin(radians), ...(gap === undefined ? {} : { gap }) };
  };
  // Three starts within 7° of each other: pushed 30° apart, the middle one on the group's mean.
  const crowded = [
    ['east', [-4, 0, 3], [-30.333, -0.333, 29.667]],
    ['across the ±180° seam', [178, -179, 176], [178.333, -151.667, 148.333]],
  ];
  for (const [name, directions, expected] of crowded) {
    await t.test(name, () => {
      const ports = ChartStemCombine.circlePorts(circle, directions.map((angle) => towards(angle)));
      assert.deepEqual(Array.from(ports, (port) => Math.round(degrees(port.angle) * 1000) / 1000), expected);
    });
  }
  await t.test('ports sit on the ellipse enlarged by each start\'s gap', () => {
    const ports = ChartStemCombine.circlePorts(circle, [towards(0), towards(180, 6)]);
    assert.deepEqual(Array.from(ports, ({ x, y, ux, uy }) => [x, y, ux, uy].map((v) => Math.round(v * 1e6) / 1e6 + 0)),
      [[114, 100, 1, 0], [84, 100, -1, 0]]);
  });
  await t.test('far-apart starts keep their own directions', () => {
    const ports = ChartStemCombine.circlePorts(circle, [towards(90), towards(-90)]);
    assert.deepEqual(Array.from(ports, (port) => Math.round(degrees(port.angle))), [90, -90]);
  });
});

test('curvePath bows left of the line and enters the badge along its outward direction', () => {
  const cases = [
    [{ x: 0, y: 0 }, { x: 100, y: 0 }, undefined, 'M0 0 C50 14 88 0 100 0'],
    [{ x: 0, y: 0 }, { x: 100, y: 0, ux: 0, uy: 1 }, undefined, 'M0 0 C50 14 100 12 100 0'],
    [{ x: 0, y: 0 }, { x: 0, y: 400 }, 40, 'M0 0 C-40 200 0 388 0 400'],
    [{ x: 0, y: 0 }, { x: 10, y: 0 }, 40, 'M0 0 C5 3 6.5 0 10 0'],
  ];
  for (const [start, end, maxBend, expected] of cases) assert.equal(ChartStemCombine.curvePath(start, end, maxBend), expected);
});

test('betweenGlyphs finds the gap between side-by-side or stacked characters', () => {
  const box = (left, top, size = 10) => ({ left, top, right: left + size, bottom: top + size });
  assert.deepEqual({ ...ChartStemCombine.betweenGlyphs(box(0, 0), box(14, 2)) }, { x: 12, y: 6 });
  assert.deepEqual({ ...ChartStemCombine.betweenGlyphs(box(0, 0), box(1, 12)) }, { x: 5.5, y: 11 });
});
