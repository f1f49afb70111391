'use strict';
// The annotation module's pure rules: stored records (and the older form), recent colours, the
// width setting, what a finished draft keeps, text-box moves and resizes, hit tests, the editor's
// box, text wrapping, the laser trace and where the toolbar docks.
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../../payload/app/teaching-chart-annotations.js');

const pen = (points, extra = {}) => ({ type: 'pen', points: points.map(([x, y]) => ({ x, y })), color: '#2374d1', width: 3, ...extra });

test('parseRecord: the items as stored and the other members; anything else is unreadable and kept', async (t) => {
  const unreadable = { items: [], rest: {}, legacy: false, unreadable: true };
  const stroke = JSON.stringify({ items: [pen([[0.1, 0.2], [0.3, 0.4]])] });
  const cases = [
    ['nothing stored', null, { items: [], rest: {}, legacy: false, unreadable: false }],
    ['an empty record', '{}', { items: [], rest: {}, legacy: false, unreadable: false }],
    ['members the page does not know', '{"items":[],"v":2,"by":{"name":"王"}}',
      { items: [], rest: { v: 2, by: { name: '王' } }, legacy: false, unreadable: false }],
    ['text that does not parse', '{"items":[', unreadable],
    ['a drawing cut short', stroke.slice(0, stroke.length - 9), unreadable],
    ['a list instead of a record', '[1,2]', unreadable],
    ['a number', '42', unreadable],
    ['items that are not a list', '{"items":"pen"}', unreadable],
    ['old lists that are not lists', '{"strokes":"none"}', unreadable],
    ['nested too deep to be written back', `{"items":[${'['.repeat(20000)}${']'.repeat(20000)}]}`, unreadable],
  ];
  for (const [name, text, expected] of cases) {
    await t.test(name, () => assert.deepEqual(JSON.parse(JSON.stringify(rules.parseRecord(text))), expected));
  }
});

test('items that cannot be drawn are kept as they were', () => {
  const text = JSON.stringify({ items: [null, 7, 'pen', { type: 'pen', points: 'x' }, pen([[0.1, 0.2], [0.3, 0.4]]),
    { type: 'rect', x1: 0.1, y1: null, x2: 0.5, y2: 0.5, mine: true }, { type: 'text', x: 'left', y: 0.1, text: 'x' }], v: 3 });
  const parsed = rules.parseRecord(text);
  assert.equal(parsed.items.length, 7);
  assert.equal(parsed.items.map(rules.normalizeItem).filter(Boolean).length, 1, 'one of them can be drawn');
  assert.equal(rules.serializeRecord(parsed.items, parsed.rest), JSON.stringify({ v: 3, items: JSON.parse(text).items }));
});

test('normalizeItem: the drawable form of a stored item, or null', async (t) => {
  const cases = [
    { name: 'every kind in order', text: JSON.stringify({ items: [
      pen([[0.1, 0.2], [0.3, 0.4]]),
      { type: 'rect', x1: 0.1, y1: 0.1, x2: 0.5, y2: 0.6, color: '#087a4e', width: 2 },
      { type: 'arrow', x1: 0.9, y1: 0.1, x2: 0.5, y2: 0.5, color: '#c53c48', width: 8 },
      { type: 'text', x: 0.2, y: 0.3, w: 0.25, h: 0.1, text: '命宫', size: 16, color: '#233247' },
    ] }), items: [
      pen([[0.1, 0.2], [0.3, 0.4]]),
      { type: 'rect', x1: 0.1, y1: 0.1, x2: 0.5, y2: 0.6, color: '#087a4e', width: 2 },
      { type: 'arrow', x1: 0.9, y1: 0.1, x2: 0.5, y2: 0.5, color: '#c53c48', width: 8 },
      { type: 'text', x: 0.2, y: 0.3, w: 0.25, h: 0.1, text: '命宫', size: 16, color: '#233247' },
    ] },
    { name: 'wrong types and absurd coordinates', text: JSON.stringify({ items: [
      null, 7, 'pen',
      { type: 'pen', points: 'x' },
      { type: 'pen', points: [{ x: '0.1', y: 0.1 }, { x: 0.2, y: 0.2 }] },
      { type: 'pen', points: [{ x: 1e9, y: 0.1 }, { x: 0.2, y: 0.2 }] },
      { type: 'rect', x1: 0.1, y1: null, x2: 0.5, y2: 0.5 },
      { type: 'arrow', x1: 0.1, y1: 0.1, x2: -50, y2: 0.5 },
      { type: 'text', x: 0.1, y: 0.1, text: 12 },
      { type: 'text', x: 'left', y: 0.1, text: 'x' },
    ] }), items: [] },
    { name: 'an unknown or missing type is a pen stroke', text: JSON.stringify({ items: [
      { type: 'circle', points: [{ x: 0.1, y: 0.1 }, { x: 0.2, y: 0.2 }], color: '#ff3b30' },
      { points: [{ x: 0.3, y: 0.3 }, { x: 0.4, y: 0.4 }] },
    ] }), items: [
      { type: 'pen', points: [{ x: 0.1, y: 0.1 }, { x: 0.2, y: 0.2 }], color: '#ff3b30' },
      { type: 'pen', points: [{ x: 0.3, y: 0.3 }, { x: 0.4, y: 0.4 }], color: '#c53c48' },
    ] },
    { name: 'a single-point stroke and bad points inside a good stroke', text: JSON.stringify({ items: [
      { type: 'pen', points: [{ x: 0.1, y: 0.1 }] },
      { type: 'pen', points: [{ x: 0.1, y: 0.1 }, null, { x: 0.2 }, { x: 0.3, y: 0.3 }], color: '#087a4e' },
    ] }), items: [{ type: 'pen', points: [{ x: 0.1, y: 0.1 }, { x: 0.3, y: 0.3 }], color: '#087a4e' }] },
    { name: 'odd widths, sizes and colours fall back', text: JSON.stringify({ items: [
      { type: 'rect', x1: 0, y1: 0, x2: 1, y2: 1, width: 1e6, color: 5 },
      { type: 'text', x: 0.5, y: 0.5, w: 0.2, text: 'no height', size: -3, color: '' },
    ] }), items: [
      { type: 'rect', x1: 0, y1: 0, x2: 1, y2: 1, color: '#c53c48' },
      { type: 'text', x: 0.5, y: 0.5, text: 'no height', color: '#c53c48' },
    ] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.deepEqual(rules.parseRecord(c.text).items.map(rules.normalizeItem).filter(Boolean), c.items);
    });
  }
});

test('the older {strokes, texts} form reads as strokes then texts and is marked for rewriting', () => {
  const stored = JSON.stringify({
    texts: [{ x: 0.5, y: 0.5, text: '旧字', color: '#233247' }],
    strokes: [{ points: [{ x: 0.1, y: 0.1 }, { x: 0.2, y: 0.3 }], color: '#c53c48', width: 4 }, { points: [] }],
  });
  const parsed = rules.parseRecord(stored);
  assert.equal(parsed.legacy, true);
  assert.deepEqual(parsed.items, [
    { type: 'pen', points: [{ x: 0.1, y: 0.1 }, { x: 0.2, y: 0.3 }], color: '#c53c48', width: 4 },
    { type: 'pen', points: [] },
    { type: 'text', x: 0.5, y: 0.5, text: '旧字', color: '#233247' },
  ], 'the stroke that cannot be drawn is kept too');
  assert.deepEqual(JSON.parse(rules.serializeRecord(parsed.items, parsed.rest)), { items: parsed.items });
  assert.deepEqual(rules.parseRecord(JSON.stringify({ strokes: [], texts: [] })), { items: [], rest: {}, legacy: true, unreadable: false });
  assert.deepEqual(rules.parseRecord(JSON.stringify({ items: [], strokes: [1] })).rest, { strokes: [1] },
    'old lists beside the current one are kept, not read');
});

test('stored texts and new texts are trimmed and cut to their first 500 characters', () => {
  const long = '字'.repeat(600);
  assert.equal(rules.cutText(`  ${long}  `), '字'.repeat(500));
  // A character outside the basic plane counts once and is never split.
  assert.equal(rules.cutText('😀'.repeat(501)), '😀'.repeat(500));
  const parsed = rules.parseRecord(JSON.stringify({ items: [{ type: 'text', x: 0, y: 0, text: long }] }));
  assert.equal(rules.normalizeItem(parsed.items[0]).text.length, 500, 'drawn cut');
  assert.equal(parsed.items[0].text.length, 600, 'kept whole');
});

test('recent colours: most recent first, one entry per colour ignoring case, at most 8', () => {
  let list = [];
  for (const color of ['#c53c48', '#087a4e', '#C53C48']) list = rules.pushRecent(list, color);
  assert.deepEqual(list, ['#C53C48', '#087a4e']);
  const nine = ['#000001', '#000002', '#000003', '#000004', '#000005', '#000006', '#000007', '#000008', '#000009'];
  assert.deepEqual(nine.reduce(rules.pushRecent, []), nine.slice(1).reverse());
  assert.deepEqual(rules.parseRecent(JSON.stringify(['#aaaaaa', '#AAAAAA', 3, '', '#bbbbbb'])), ['#aaaaaa', '#bbbbbb']);
  assert.deepEqual(rules.parseRecent(JSON.stringify(['url(https://example.com/a.png)', 'image-set("x.png" 1x)', ' #abc ',
    'rgb(1, 2, 3)', 'red'])), ['#abc', 'rgb(1, 2, 3)']);
  assert.deepEqual(rules.parseRecent(JSON.stringify(nine)), nine.slice(0, 8));
  for (const bad of [null, 'oops', '{"a":1}']) assert.deepEqual(rules.parseRecent(bad), []);
});

test('only colour values pass, wherever a stored colour is used', () => {
  const cases = [
    ['#c53c48', '#c53c48'], ['#ABC', '#ABC'], ['  #087a4e ', '#087a4e'], ['rgb(12, 34, 56)', 'rgb(12, 34, 56)'],
    ['rgba(12 34 56 / 50%)', 'rgba(12 34 56 / 50%)'], ['hsl(120, 50%, 40.5%)', 'hsl(120, 50%, 40.5%)'], ['HSLA(.5,1%,2%,0.3)', 'HSLA(.5,1%,2%,0.3)'],
    ['url(https://example.com/x.png)', null], ['image-set("https://example.com/x.png" 1x)', null], ['var(--x)', null],
    ['rgb(var(--x), 1, 2)', null], ['#abc;background:url(x)', null], ['red', null], ['#abcd', null], ['rgb(1, 2)', null],
    ['', null], [12, null], [`#${'a'.repeat(80)}`, null],
  ];
  for (const [value, expected] of cases) assert.equal(rules.colorValue(value), expected, JSON.stringify(value));
  const hostile = JSON.stringify({ items: [{ type: 'rect', x1: 0, y1: 0, x2: 1, y2: 1, color: 'url(https://example.com/x)' }] });
  assert.equal(rules.normalizeItem(rules.parseRecord(hostile).items[0]).color, '#c53c48', 'drawn in the starting colour');
});

test('stored settings: laser mode, dock position and the width setting', () => {
  const laser = [['dot', 'dot'], ['line', 'line'], ['DOT', 'line'], [null, 'line'], ['', 'line']];
  for (const [stored, mode] of laser) assert.equal(rules.parseLaserMode(stored), mode, String(stored));
  assert.deepEqual(rules.parseDock('{"x":4,"y":120,"vertical":true}'), { x: 4, y: 120, vertical: true });
  assert.deepEqual(rules.parseDock('{"x":4,"y":120,"vertical":"yes"}'), { x: 4, y: 120, vertical: false });
  for (const bad of [null, '{', '{"x":"4","y":1}', '[4,5]']) assert.equal(rules.parseDock(bad), null, String(bad));
  const widths = [['5', 5], [0, 1], [12, 8], ['abc', 2], ['', 2], [null, 2], [3.6, 4], [NaN, 2]];
  for (const [value, width] of widths) assert.equal(rules.clampWidth(value), width, String(value));
});

test('the chart key joins the header clock and sex', () => {
  assert.equal(rules.chartKey('1980.05.20 20:20', '男'), '1980.05.20 20:20|男');
  assert.equal(rules.chartKey(undefined, undefined), '|');
  assert.equal(rules.recordKey('1980.05.20 20:20|女'), 'vell-doushu-annotations-v1:1980.05.20 20:20|女');
});

test('widths and text sizes follow the surface width, with their minimums', () => {
  const cases = [
    [rules.drawnWidth, 2, 760, 2], [rules.drawnWidth, 8, 1520, 16], [rules.drawnWidth, 1, 380, 1],
    [rules.drawnWidth, undefined, 1520, 2.2],
    [rules.drawnTextSize, 16, 760, 16], [rules.drawnTextSize, 16, 380, 11], [rules.drawnTextSize, undefined, 1520, 16],
  ];
  for (const [fn, value, width, expected] of cases) assert.equal(fn(value, width), expected, `${fn.name}(${value}, ${width})`);
  assert.deepEqual(rules.toFraction(330, 110, { left: 10, top: 10, width: 640, height: 400 }), { x: 0.5, y: 0.25 });
});

test('a finished draft is kept only when it is more than a tap', () => {
  const cases = [
    { name: 'pen tap', draft: pen([[0.5, 0.5]]), kept: false },
    { name: 'pen with two points', draft: pen([[0.5, 0.5], [0.5, 0.5]]), kept: true },
    { name: 'rect within 0.01 both ways', draft: { type: 'rect', x1: 0.5, y1: 0.5, x2: 0.509, y2: 0.495 }, kept: false },
    { name: 'rect exactly 0.01', draft: { type: 'rect', x1: 0.25, y1: 0.5, x2: 0.26, y2: 0.5 }, kept: false },
    { name: 'rect wide enough in x only', draft: { type: 'rect', x1: 0.5, y1: 0.5, x2: 0.512, y2: 0.5 }, kept: true },
    { name: 'arrow tall enough in y only', draft: { type: 'arrow', x1: 0.5, y1: 0.5, x2: 0.5, y2: 0.48 }, kept: true },
  ];
  for (const c of cases) assert.equal(rules.draftKept(c.draft), c.kept, c.name);
});

test('text boxes move inside the surface and resize to at least 0.06 × 0.035', () => {
  const box = { x: 0.4, y: 0.4, w: 0.2, h: 0.1 };
  const near = (actual, expected) => {
    for (const name of ['x', 'y', 'w', 'h']) assert.ok(Math.abs(actual[name] - expected[name]) < 1e-9, `${name}: ${actual[name]} vs ${expected[name]}`);
  };
  near(rules.moveBox(box, 0.1, -0.1), { x: 0.5, y: 0.3, w: 0.2, h: 0.1 });
  near(rules.moveBox(box, 0.9, -0.9), { x: 0.8, y: 0, w: 0.2, h: 0.1 });
  const resizes = [
    { corner: 'se', dx: 0.1, dy: 0.05, box: { x: 0.4, y: 0.4, w: 0.3, h: 0.15 } },
    { corner: 'nw', dx: -0.1, dy: -0.1, box: { x: 0.3, y: 0.3, w: 0.3, h: 0.2 } },
    // Dragged far past the opposite edge: the box keeps its minimum against the edge it left.
    { corner: 'se', dx: -0.5, dy: -0.5, box: { x: 0.1 - 0.06, y: 0, w: 0.06, h: 0.035 } },
    { corner: 'nw', dx: 0.5, dy: 0.5, box: { x: 0.6 - 0.06, y: 0.5 - 0.035, w: 0.06, h: 0.035 } },
    { corner: 'ne', dx: 0.9, dy: -0.9, box: { x: 0.4, y: 0, w: 0.6, h: 0.5 } },
    { corner: 'sw', dx: -0.9, dy: 0.9, box: { x: 0, y: 0.4, w: 0.6, h: 0.6 } },
  ];
  for (const r of resizes) near(rules.resizeBox(box, r.corner, r.dx, r.dy), r.box);
});

test('hit tests: handles of the selected box, then boxes from the top down', () => {
  const size = { width: 1000, height: 500 };
  const items = [
    { type: 'text', x: 0.1, y: 0.1, w: 0.3, h: 0.4, text: 'below' },
    pen([[0.1, 0.1], [0.2, 0.2]]),
    { type: 'text', x: 0.2, y: 0.2, w: 0.3, h: 0.2, text: 'above' },
    { type: 'text', x: 0.8, y: 0.8, text: 'no box' },
  ];
  const cases = [
    { name: 'overlap goes to the topmost', point: { x: 300, y: 150 }, selected: -1, hit: { index: 2, mode: 'move', corner: null } },
    { name: 'only the lower box', point: { x: 120, y: 60 }, selected: -1, hit: { index: 0, mode: 'move', corner: null } },
    { name: 'just outside a corner resizes it', point: { x: 508, y: 208 }, selected: -1, hit: { index: 2, mode: 'resize', corner: 'se' } },
    { name: 'selected box handles reach 16 px', point: { x: 410, y: 260 }, selected: 0, hit: { index: 0, mode: 'resize', corner: 'se' } },
    { name: 'unselected corners reach only 12 px', point: { x: 410, y: 260 }, selected: -1, hit: null },
    { name: 'a text without a box is not hit', point: { x: 805, y: 405 }, selected: -1, hit: null },
    { name: 'empty space', point: { x: 700, y: 50 }, selected: -1, hit: null },
  ];
  for (const c of cases) assert.deepEqual(rules.hitText(items, c.selected, c.point, size), c.hit, c.name);
});

test('the text editor grows a small box and stays on screen', () => {
  const canvas = { width: 1280, height: 800 };
  const cases = [
    { name: 'large box as dragged', box: { x: 100, y: 100, w: 300, h: 120 }, out: { x: 100, y: 100, w: 300, h: 120 } },
    { name: 'a tap grows to the minimum box', box: { x: 100, y: 100, w: 0, h: 0 }, out: { x: 100, y: 100, w: 307.2, h: 72 } },
    { name: 'near the bottom right corner', box: { x: 1270, y: 790, w: 5, h: 5 }, out: { x: 1280 - 307.2 - 12, y: 800 - 72 - 12, w: 307.2, h: 72 } },
    { name: 'off the top left', box: { x: -40, y: -40, w: 200, h: 100 }, out: { x: 6, y: 6, w: 200, h: 100 } },
  ];
  for (const c of cases) assert.deepEqual(rules.editorBox(c.box, canvas), c.out, c.name);
  assert.deepEqual(rules.editorActionsAt({ x: 100, y: 100, w: 300, h: 120 }, canvas), { left: 288, top: 227 });
  assert.deepEqual(rules.editorActionsAt({ x: 1100, y: 700, w: 180, h: 90 }, canvas), { left: 1162, top: 760 });
});

test('text wraps greedily by characters; paragraphs and empty lines are kept', () => {
  const measure = (text) => Array.from(text).length * 10;
  assert.deepEqual(rules.wrapText('一二三四五六七', 30, measure), ['一二三', '四五六', '七']);
  assert.deepEqual(rules.wrapText('ab\n\ncd', 100, measure), ['ab', '', 'cd']);
  assert.deepEqual(rules.wrapText('abc', 30, measure), ['abc']);
  // A character wider than the box still gets a line of its own instead of looping.
  assert.deepEqual(rules.wrapText('xy', 5, measure), ['x', 'y']);
});

test('the arrow head has its tip at the end and sides 30° back along the shaft', () => {
  const [tip, left, right] = rules.arrowHead({ x: 0, y: 0 }, { x: 100, y: 0 }, 4);
  assert.deepEqual(tip, { x: 100, y: 0 });
  const length = 20;
  for (const corner of [left, right]) {
    assert.ok(Math.abs(Math.hypot(corner.x - 100, corner.y) - length) < 1e-9);
    assert.ok(Math.abs(Math.abs(corner.y) - length / 2) < 1e-9);
  }
  const [, short] = rules.arrowHead({ x: 0, y: 0 }, { x: 0, y: 50 }, 1);
  assert.ok(Math.abs(Math.hypot(short.x, short.y - 50) - 10) < 1e-9, 'head length is at least 10 px');
});

test('laser trace: dot keeps the newest point, line fills gaps and keeps at most 260', () => {
  const at = (x, y, time = 0) => ({ x, y, time, color: '#ff3b30', width: 2 });
  assert.deepEqual(rules.laserAdd([at(0, 0), at(5, 5)], at(100, 100), 'dot'), [at(100, 100)]);
  const gaps = [[3, 1], [7, 1], [7.5, 2], [21, 3], [70, 6], [700, 6]];
  for (const [distance, steps] of gaps) {
    const trace = rules.laserAdd([at(0, 0)], at(distance, 0), 'line');
    assert.equal(trace.length, 1 + steps, `distance ${distance}`);
    assert.deepEqual(trace[trace.length - 1], at(distance, 0));
    const spacing = trace.slice(1).map((p, i) => p.x - trace[i].x);
    assert.ok(spacing.every((s) => Math.abs(s - distance / steps) < 1e-9), `even spacing at ${distance}`);
  }
  let long = [];
  for (let i = 0; i < 100; i += 1) long = rules.laserAdd(long, at(i * 50, 0), 'line');
  assert.equal(long.length, 260);
  assert.deepEqual(long[259], at(99 * 50, 0));
  const aged = [at(0, 0, 0), at(1, 0, 300), at(2, 0, 600)];
  assert.equal(rules.laserPrune(aged, 1000, 'dot').length, 1);
  assert.equal(rules.laserPrune(aged, 1000, 'line').length, 2);
  assert.equal(rules.laserPrune(aged, 1400, 'line').length, 0);
  assert.equal(rules.hexColor('#ABC'), '#aabbcc');
  assert.equal(rules.hexColor('red'), rules.START_COLOR);
});

test('toolbar docking: the nearer side, centred on the handle, kept 4 px inside', () => {
  const view = { width: 1200, height: 800 };
  const size = { width: 72, height: 500, collapsed: false };
  assert.deepEqual(rules.snapDock({ left: 500, top: 60 }, { dx: -300, dy: 200 }, size, view), { x: 4, y: 30, left: true });
  assert.deepEqual(rules.snapDock({ left: 500, top: 60 }, { dx: 300, dy: 600 }, size, view), { x: 1124, y: 296, left: false });
  assert.deepEqual(rules.snapDock({ left: 500, top: 60 }, { dx: 300, dy: -100 }, { width: 40, height: 46, collapsed: true }, view),
    { x: 1156, y: 4, left: false });
  assert.deepEqual(rules.keepInside(-20, 900, 100, 60, view), { left: 4, top: 736 });
  assert.equal(rules.wantsVertical({ left: 80, width: 700 }, 1200), true);
  assert.equal(rules.wantsVertical({ left: 420, width: 700 }, 1200), true);
  assert.equal(rules.wantsVertical({ left: 250, width: 700 }, 1200), false);
  assert.deepEqual(rules.edgeTabAt({ left: 4, top: 0, width: 72, height: 40 }, view), { left: 0, top: 6, onLeft: true });
  assert.deepEqual(rules.edgeTabAt({ left: 1124, top: 300, width: 72, height: 400 }, view), { left: 1166, top: 476, onLeft: false });
});
