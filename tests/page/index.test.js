'use strict';
// The landing page's own rules, from the script inside index.html: how many particles a window
// gets and how far the mark tilts.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { APP_DIR } = require('../support/load-scripts.js');

const html = fs.readFileSync(path.join(APP_DIR, 'index.html'), 'utf8');
const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1]);
const context = vm.createContext({});
for (const script of scripts) vm.runInContext(script, context);
const { ChartLanding } = context;

test('particle counts by window size and motion setting', () => {
  const cases = [
    [1400, 900, false, 180], [2000, 1200, false, 230], [600, 900, false, 105], [699, 2000, false, 105],
    [700, 700, false, 70], [1400, 900, true, 60], [390, 844, true, 60],
  ];
  for (const [width, height, reduced, count] of cases) {
    assert.equal(ChartLanding.particleCount(width, height, reduced), count, `${width}×${height}${reduced ? ' reduced' : ''}`);
  }
});

test('dragging tilts the mark within 30 and 24 degrees; hovering follows the pointer', () => {
  const start = { x: -5, y: 3 };
  const moved = ChartLanding.dragTilt(start, 50, -50);
  assert.ok(Math.abs(moved.x - 2) < 1e-9 && Math.abs(moved.y - 13) < 1e-9, JSON.stringify(moved));
  assert.deepEqual({ ...ChartLanding.dragTilt(start, 2000, 2000) }, { x: -24, y: 30 });
  assert.deepEqual({ ...ChartLanding.dragTilt(start, -2000, -2000) }, { x: 24, y: -30 });
  assert.deepEqual({ ...ChartLanding.hoverTilt(1, 0) }, { x: 6, y: 7.5 });
  assert.deepEqual({ ...ChartLanding.hoverTilt(0.5, 0.5) }, { x: -0, y: 0 });
});
