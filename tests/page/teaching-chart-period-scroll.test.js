'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartPeriodScroll } = loadScripts(['teaching-chart-period-scroll.js'], { libraries: false });

test('a wheel turn scrolls the rail only when it is mostly vertical and the rail can still move that way', () => {
  const cases = [
    // [deltaX, deltaY, position, max] → rail scroll (0: the page scrolls)
    [0, 100, 0, 300, 100],
    [0, -100, 150, 300, -100],
    [30, 100, 0, 300, 100],
    [0, 100, 300, 300, 0],
    [0, 100, 299.4, 300, 0],
    [0, 100, 298, 300, 100],
    [0, -100, 0, 300, 0],
    [0, -100, 0.6, 300, 0],
    [100, 20, 0, 300, 0],
    [80, 80, 0, 300, 0],
    [-80, -80, 100, 300, 0],
    [0, 100, 0, 0, 0],
    [0, 100, 0, -4, 0],
    [0, 0, 0, 300, 0],
  ];
  for (const [deltaX, deltaY, position, max, expected] of cases) {
    assert.equal(ChartPeriodScroll.wheelScroll({ deltaX, deltaY, position, max }), expected,
      `wheel ${deltaX},${deltaY} at ${position} of ${max}`);
  }
});

test('the centred offset puts the item mid-rail, never before the start nor past the end', () => {
  const cases = [
    // An 80 px button in a 500 px rail that starts at x = 100.
    [{ position: 0, railStart: 100, railSize: 500, itemStart: 700, itemSize: 80, max: 900 }, 390],
    [{ position: 390, railStart: 100, railSize: 500, itemStart: 310, itemSize: 80, max: 900 }, 390],
    [{ position: 200, railStart: 100, railSize: 500, itemStart: 0, itemSize: 80, max: 900 }, 0],
    [{ position: 0, railStart: 100, railSize: 500, itemStart: 1400, itemSize: 80, max: 900 }, 900],
    [{ position: 0, railStart: 100, railSize: 500, itemStart: 120, itemSize: 80, max: 0 }, 0],
  ];
  for (const [box, expected] of cases) {
    assert.equal(ChartPeriodScroll.centredOffset(box), expected, JSON.stringify(box));
  }
});

test('the scroll cue marks each end the rail can still move towards', () => {
  const cases = [
    // [position, max] → [cue at the start, cue at the end]
    [0, 300, false, true],
    [150, 300, true, true],
    [300, 300, true, false],
    [0.6, 300, false, true],
    [299.4, 300, true, false],
    [0, 0, false, false],
    [0, 0.5, false, false],
    [0, -4, false, false],
  ];
  for (const [position, max, start, end] of cases) {
    assert.deepEqual({ ...ChartPeriodScroll.scrollCue({ position, max }) }, { start, end }, `at ${position} of ${max}`);
  }
});
