'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartHeader } = loadScripts(['teaching-chart-header.js'], { libraries: false });

test('narrow windows fix the menu under its trigger, wide ones keep its own place, an unseen trigger closes it', () => {
  const cases = [
    // [viewport width, height, trigger top, bottom] → placement
    [{ width: 761, height: 700, top: 8, bottom: 40 }, { mode: 'own' }],
    [{ width: 1280, height: 820, top: -100, bottom: -60 }, { mode: 'own' }],
    [{ width: 760, height: 700, top: 8, bottom: 40 }, { mode: 'fixed', top: 46, right: 10, maxHeight: 644 }],
    [{ width: 390, height: 844, top: 8, bottom: 38 }, { mode: 'fixed', top: 44, right: 10, maxHeight: 790 }],
    // Near the foot of the window the menu keeps 48 px of room; near the head it keeps 8 px.
    [{ width: 390, height: 600, top: 560, bottom: 590 }, { mode: 'fixed', top: 552, right: 10, maxHeight: 38 }],
    [{ width: 390, height: 600, top: -29, bottom: 1 }, { mode: 'fixed', top: 8, right: 10, maxHeight: 582 }],
    [{ width: 390, height: 40, top: 0, bottom: 30 }, { mode: 'fixed', top: 8, right: 10, maxHeight: 22 }],
    [{ width: 390, height: 12, top: 0, bottom: 30 }, { mode: 'fixed', top: 8, right: 10, maxHeight: 0 }],
    [{ width: 390, height: 844, top: -30, bottom: 0 }, { mode: 'close' }],
    [{ width: 390, height: 844, top: 844, bottom: 874 }, { mode: 'close' }],
    [{ width: 390, height: 844, top: 843, bottom: 873 }, { mode: 'fixed', top: 796, right: 10, maxHeight: 38 }],
  ];
  for (const [{ width, height, top, bottom }, expected] of cases) {
    // Objects made inside the script context have its prototype: compare plain copies.
    assert.deepEqual({ ...ChartHeader.menuPlacement({ viewportWidth: width, viewportHeight: height, triggerTop: top, triggerBottom: bottom }) },
      expected, `${width}×${height}, trigger ${top}–${bottom}`);
  }
});

test('arrow keys step through the items and wrap; Home and End go to the ends', () => {
  const cases = [
    ['ArrowDown', -1, 5, 0], ['ArrowDown', 2, 5, 3], ['ArrowDown', 4, 5, 0],
    ['ArrowUp', -1, 5, 4], ['ArrowUp', 3, 5, 2], ['ArrowUp', 0, 5, 4],
    ['Home', 3, 5, 0], ['End', 1, 5, 4], ['End', -1, 1, 0],
    ['ArrowDown', -1, 0, null], ['Tab', 2, 5, null], ['Enter', 2, 5, null],
  ];
  for (const [key, index, count, expected] of cases) {
    assert.equal(ChartHeader.focusTarget(key, index, count), expected, `${key} from ${index} of ${count}`);
  }
});

// The subjects each item's drawing shows; the listed ids must all have one.
const NAMED_ICONS = ['saveRecord', 'openChartSkins', 'themeToggle', 'eyeCareToggle', 'openBaziSettings', 'baziTaiji',
  'baziDetails', 'baziNow'];
const MENU_ITEM_IDS = ['openSihua', 'taijiPick', 'openHeluo', 'toggleAllStars', 'togglePeriodMutagens', 'baziMode',
  'baziPalaces', 'openRecords', 'toggleChildhoodLimit', 'toggleCenterHour', 'openZizhan', 'toggleAnnotation', 'clearAnnotations',
  'copyChartText', 'downloadChartText', 'printChart'];

test('every item icon is a 24×24 outline in one stroke, inside its box', () => {
  for (const id of [...NAMED_ICONS, ...MENU_ITEM_IDS]) {
    const svg = ChartHeader.iconSvg(id);
    assert.ok(svg, `${id} has an icon`);
    assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="#74849a" stroke-width="1\.6" stroke-linecap="round" stroke-linejoin="round">/, id);
    const shapes = svg.replace(/^<svg[^>]*>|<\/svg>$/g, '');
    // Only bare shapes: nothing that sets its own colour, width or fill.
    assert.match(shapes, /^(<(path|circle|rect) [^>]*\/>)+$/, id);
    assert.doesNotMatch(shapes, /fill=|stroke/, id);
    for (const [, cx, cy, r] of shapes.matchAll(/<circle cx="([\d.]+)" cy="([\d.]+)" r="([\d.]+)"\/>/g)) {
      assert.ok(+cx - r >= 1.5 && +cx + +r <= 22.5 && +cy - r >= 1.5 && +cy + +r <= 22.5, `${id}: circle at ${cx},${cy}`);
    }
    for (const [, x, y, w, h] of shapes.matchAll(/<rect x="([\d.]+)" y="([\d.]+)" width="([\d.]+)" height="([\d.]+)"/g)) {
      assert.ok(+x >= 1.5 && +y >= 1.5 && +x + +w <= 22.5 && +y + +h <= 22.5, `${id}: rect at ${x},${y}`);
    }
    for (const [, numbers] of shapes.matchAll(/ d="M([\d.]+ [\d.]+)/g)) {
      assert.ok(numbers.split(' ').every((n) => +n >= 1.5 && +n <= 22.5), `${id}: path starts at ${numbers}`);
    }
  }
});

test('icons travel as data: image addresses; ids without a drawing get none', () => {
  const address = ChartHeader.iconAddress('themeToggle');
  const match = /^url\("data:image\/svg\+xml,(.+)"\)$/.exec(address);
  assert.ok(match, address);
  assert.doesNotMatch(match[1], /["'()<> #]/, 'the encoded drawing cannot end the address early');
  assert.equal(decodeURIComponent(match[1]), ChartHeader.iconSvg('themeToggle'));
  for (const id of ['', 'makeOwn', 'constructor', '__proto__', 'toString']) {
    assert.equal(ChartHeader.iconSvg(id), null, id);
    assert.equal(ChartHeader.iconAddress(id), null, id);
  }
});
