'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartBackground } = loadScripts(['teaching-chart-background.js'], { libraries: false });

test('a stored colour is kept only when it is one of the six, else 米纸 is used', () => {
  const table = Array.from(ChartBackground.COLORS, ({ name, color }) => `${name} ${color}`);
  assert.deepEqual(table, ['米纸 #f3f0e8', '原蓝 #e8eef5', '暖白 #f7f4ee', '浅灰 #eef0f2', '淡青 #e8f1ee', '浅杏 #f5ece6']);
  for (const { color } of ChartBackground.COLORS) assert.equal(ChartBackground.normalizeColor(color), color);
  for (const stored of [null, undefined, '', '#123456', '#F3F0E8', ' #e8eef5', 'red', '米纸', 42, {}]) {
    assert.equal(ChartBackground.normalizeColor(stored), '#f3f0e8', String(stored));
  }
});

test('each swatch\'s ring is its colour\'s own tint made stronger: the six close colours tell apart', () => {
  const channels = (color) => [1, 3, 5].map((at) => parseInt(color.slice(at, at + 2), 16));
  const distance = (a, b) => Math.hypot(...channels(a).map((value, i) => value - channels(b)[i]));
  const order = (color) => [0, 1, 2].sort((i, j) => channels(color)[j] - channels(color)[i] || i - j).join();
  const colors = ChartBackground.COLORS.map((entry) => entry.color);
  const rings = colors.map(ChartBackground.tintRing);
  for (let i = 0; i < colors.length; i += 1) {
    assert.match(rings[i], /^#[0-9a-f]{6}$/);
    assert.equal(order(rings[i]), order(colors[i]), `${colors[i]}: the ring keeps the colour's hue`);
    for (let j = i + 1; j < colors.length; j += 1) {
      // 米纸 and 暖白 lie 4.9 apart, far below what the eye tells apart on a small key.
      assert.ok(distance(rings[i], rings[j]) >= 25, `${colors[i]} and ${colors[j]}: rings ${rings[i]}, ${rings[j]}`);
    }
  }
  assert.equal(ChartBackground.tintRing('#ffffff'), '#ffffff', 'white has no tint to show');
  assert.equal(ChartBackground.tintRing('#102030'), '#000000', 'a dark colour clamps at black');
});
