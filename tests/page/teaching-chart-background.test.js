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
