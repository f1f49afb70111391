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

test('boxed text as drawn: wrapped inside its width, its box grown to hold every line, fitted on the state', async (t) => {
  // Every character 1 em wide; on a 760 px surface size 16 is drawn 16 px high, padding 7 (16 × 0.42 rounded), lines 22.08 px.
  const measure = (text, px) => Array.from(text).length * px;
  const size = { width: 760, height: 500 };
  const two = { type: 'text', x: 0.1, y: 0.1, w: 0.2, h: 0.05, text: '一二三四五六七八九十', size: 16, color: '#233247' };
  await t.test('152 px wide, 138 inside: 8 characters a line, two lines need 7 + 2 × 22.08 + 7 px', () => {
    const layout = rules.textLayout(two, size, measure);
    assert.deepEqual(layout.lines, ['一二三四五六七八', '九十']);
    assert.deepEqual([layout.px, layout.pad], [16, 7]);
    near(layout.box, { x: 76, y: 50, w: 152, h: 58.16 }, 'grown box');
    near(rules.textLayout({ ...two, h: 0.2 }, size, measure).box, { h: 100 }, 'a taller box keeps its height');
  });
  const state = { ...rules.resize(rules.freshAnnotations(), size, 1), items: [two, LINE] };
  await t.test('fitTextBoxes grows a box that clips its lines, as a fraction of the surface, and writes nothing', () => {
    const next = rules.fitTextBoxes(state, measure);
    assert.equal(next.items[0].h, 0.11632);
    assert.deepEqual({ ...next.items[0], h: 0.05 }, two, 'the stored format is kept');
    assert.equal(next.items[1], LINE);
    assert.equal(next.revision, state.revision);
    assert.equal(rules.fitTextBoxes(next, measure), next, 'boxes that hold their text: the same state');
  });
  await t.test('near the bottom it grows to the surface\'s edge at most; one line never shrinks a box', () => {
    const low = { ...two, y: 0.95 };
    assert.equal(rules.fitTextBoxes({ ...state, items: [low] }, measure).items[0].h, 0.05);
    const short = { ...two, text: '一', h: 0.3 };
    const kept = { ...state, items: [short] };
    assert.equal(rules.fitTextBoxes(kept, measure), kept);
  });
  await t.test('setBacking takes a colour value only; a new backing rebuilds the base', () => {
    const lit = rules.setBacking(state, '#e8eef5');
    assert.equal(lit.backing, '#e8eef5');
    assert.equal(rules.setBacking(lit, '#e8eef5'), lit);
    assert.equal(rules.setBacking(lit, 'url(x)').backing, null);
    assert.deepEqual(rules.surfacePlan(lit, rules.setBacking(lit, '#121e2c')), { base: 'rebuild', overlay: true });
  });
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

// ------------------------------------------------------------------------------------------------
// Transitions: each case starts from a state and expects the next one, worked out by hand.
// The surface is 1000 × 500 px, so 100 px across is 0.1 and 50 px down is 0.1.
// ------------------------------------------------------------------------------------------------

const SIZE = { width: 1000, height: 500 };
const BOX = { type: 'text', x: 0.1, y: 0.1, w: 0.3, h: 0.2, text: '命宫', size: 16, color: '#233247' };  // 100–400 × 50–150 px
const LINE = { type: 'pen', points: [{ x: 0.6, y: 0.6 }, { x: 0.7, y: 0.7 }], color: '#c53c48', width: 2 };

/** A state with annotation mode on, the 1000 × 500 surface and the given items, changed by `change`. */
function drawing(change = {}, items = [BOX, LINE]) {
  const opened = rules.openChart(rules.freshAnnotations(), '1990.05.17 08:30|男', { items, rest: {}, unreadable: false });
  return { ...rules.switchOn(rules.resize(opened, SIZE, 1)), ...change };
}

/** A pointer on the surface at (x, y) px; its fractions are its input, as the page measures them. */
function at(x, y, extra = {}) {
  return { id: 1, kind: 'mouse', button: 0, time: 1000, px: { x, y }, at: { x: x / 1000, y: y / 500 }, ...extra };
}

function moveTo(points, extra = {}) {
  const [x, y] = points[points.length - 1];
  return at(x, y, { samples: points.map(([px, py]) => ({ px: { x: px, y: py }, at: { x: px / 1000, y: py / 500 } })), ...extra });
}

/** The fields of `next` named in `expected`, for comparing only what a case is about. */
function fieldsOf(next, expected) {
  return Object.fromEntries(Object.keys(expected).map((name) => [name, next[name]]));
}

const near = (actual, expected, name) => {
  for (const key of Object.keys(expected)) assert.ok(Math.abs(actual[key] - expected[key]) < 1e-9, `${name} ${key}: ${actual[key]} vs ${expected[key]}`);
};

test('pointerDown: what a press starts, and the presses that are ignored', async (t) => {
  const ignored = [
    ['mode off', drawing({ on: false }), at(500, 250)],
    ['the text editor open', drawing({ editor: { index: -1, box: { x: 0, y: 0, w: 200, h: 60 }, text: '', color: '#c53c48' } }), at(500, 250)],
    ['a second finger while the first draws', drawing({ pointer: 7 }), at(500, 250, { id: 8, kind: 'touch' })],
    ['a right click', drawing(), at(500, 250, { button: 2 })],
  ];
  for (const [name, state, pointer] of ignored) await t.test(name, () => assert.equal(rules.pointerDown(state, pointer), state));

  const cases = [
    ['the pen starts a stroke at the point and drops the selection', drawing({ selected: 0 }), at(500, 250),
      { pointer: 1, selected: -1, draft: { type: 'pen', points: [{ x: 0.5, y: 0.5 }], color: '#c53c48', width: 2 } }],
    ['a rectangle starts with both corners at the point, in the current colour and width', drawing({ tool: 'rect', color: '#087a4e', width: 5 }), at(500, 250),
      { pointer: 1, draft: { type: 'rect', x1: 0.5, y1: 0.5, x2: 0.5, y2: 0.5, color: '#087a4e', width: 5 } }],
    ['the text tool on empty space drags out a box', drawing({ tool: 'text' }), at(700, 400),
      { pointer: 1, gesture: null, draft: { type: 'textbox', x1: 0.7, y1: 0.8, x2: 0.7, y2: 0.8, color: '#c53c48', width: 2 } }],
    ['the text tool inside a box grabs it to move', drawing({ tool: 'text' }), at(200, 100),
      { pointer: 1, selected: 0, draft: null, gesture: { index: 0, mode: 'move', corner: null, from: { x: 200, y: 100 }, box: { x: 0.1, y: 0.1, w: 0.3, h: 0.2 } } }],
    ['just outside its bottom right corner grabs it to resize', drawing({ tool: 'text' }), at(405, 155),
      { selected: 0, gesture: { index: 0, mode: 'resize', corner: 'se', from: { x: 405, y: 155 }, box: { x: 0.1, y: 0.1, w: 0.3, h: 0.2 } } }],
    ['the laser starts a new trace at the point', drawing({ tool: 'laser', laser: [{ x: 1, y: 1, time: 0, color: '#000000', width: 1 }] }), at(300, 200),
      { pointer: 1, draft: null, laser: [{ x: 300, y: 200, time: 1000, color: '#c53c48', width: 2 }] }],
  ];
  for (const [name, state, pointer, expected] of cases) {
    await t.test(name, () => assert.deepEqual(fieldsOf(rules.pointerDown(state, pointer), expected), expected));
  }
});

test('pointerDown: two touches on one text box within 350 ms and 24 px open its editor', async (t) => {
  const first = { index: 0, time: 1000, x: 200, y: 100 };
  const touch = (x, y, time) => at(x, y, { kind: 'touch', time });
  const editor = { index: 0, box: { x: 100, y: 50, w: 300, h: 100 }, text: '命宫', color: '#233247' };
  const cases = [
    ['a second touch 350 ms later and 11 px away edits', first, touch(210, 105, 1350),
      { pointer: null, gesture: null, selected: 0, lastTap: null, editor }],
    ['351 ms later it grabs the box and becomes the first touch', first, touch(210, 105, 1351),
      { editor: null, gesture: { index: 0, mode: 'move', corner: null, from: { x: 210, y: 105 }, box: { x: 0.1, y: 0.1, w: 0.3, h: 0.2 } },
        lastTap: { index: 0, time: 1351, x: 210, y: 105 } }],
    ['30 px away it grabs the box', first, touch(230, 105, 1100), { editor: null, lastTap: { index: 0, time: 1100, x: 230, y: 105 } }],
    ['on another box it grabs that box', { ...first, index: 2 }, touch(210, 105, 1100), { editor: null, selected: 0 }],
    ['a mouse never double-taps and leaves the last touch alone', first, at(210, 105, { time: 1100 }), { editor: null, lastTap: first }],
  ];
  for (const [name, lastTap, pointer, expected] of cases) {
    await t.test(name, () => {
      const next = rules.pointerDown(drawing({ tool: 'text', lastTap }, [BOX, LINE, { ...BOX, y: 0.6 }]), pointer);
      assert.deepEqual(fieldsOf(next, expected), expected);
    });
  }
});

test('pointerMove: drafts follow the pointer, grabbed boxes move and resize, the laser fills its trace', async (t) => {
  const grabbed = (mode, corner, from) => drawing({ tool: 'text', pointer: 1, selected: 0,
    gesture: { index: 0, mode, corner, from, box: { x: 0.1, y: 0.1, w: 0.3, h: 0.2 } } });
  const cases = [
    ['a pen stroke takes every coalesced sample', drawing({ pointer: 1, draft: { type: 'pen', points: [{ x: 0.5, y: 0.25 }], color: '#c53c48', width: 2 } }),
      moveTo([[510, 255], [520, 260]]), (next) => assert.deepEqual(next.draft.points, [{ x: 0.5, y: 0.25 }, { x: 0.51, y: 0.51 }, { x: 0.52, y: 0.52 }])],
    ['a rectangle moves its second corner to the pointer', drawing({ tool: 'rect', pointer: 1, draft: { type: 'rect', x1: 0.5, y1: 0.25, x2: 0.5, y2: 0.25, color: '#c53c48', width: 2 } }),
      moveTo([[510, 255], [600, 300]]), (next) => assert.deepEqual(next.draft, { type: 'rect', x1: 0.5, y1: 0.25, x2: 0.6, y2: 0.6, color: '#c53c48', width: 2 })],
    ['a box moved by 100 px right and 50 px down', grabbed('move', null, { x: 200, y: 100 }), moveTo([[300, 150]]), (next) => {
      near(next.items[0], { x: 0.2, y: 0.2, w: 0.3, h: 0.2 }, 'moved');
      assert.deepEqual(Object.keys(next.items[0]), Object.keys(BOX), 'its other members stay, in their order');
      assert.equal(next.items[0].text, '命宫');
      assert.equal(next.items[1], LINE);
    }],
    ['a box dragged past the right edge stops there', grabbed('move', null, { x: 200, y: 100 }), moveTo([[1200, 100]]),
      (next) => near(next.items[0], { x: 0.7, y: 0.1, w: 0.3, h: 0.2 }, 'at the edge')],
    ['its top left corner dragged 50 px left and 100 px up', grabbed('resize', 'nw', { x: 100, y: 50 }), moveTo([[50, 0]]),
      (next) => near(next.items[0], { x: 0.05, y: 0, w: 0.35, h: 0.3 }, 'grown')],
    ['its bottom right corner dragged past the top left', grabbed('resize', 'se', { x: 400, y: 150 }), moveTo([[0, 0]]),
      (next) => near(next.items[0], { x: 0, y: 0, w: 0.06, h: 0.035 }, 'smallest, against the edges it was dragged to')],
    ['the laser line fills a 21 px gap with three points', drawing({ tool: 'laser', pointer: 1, laser: [{ x: 0, y: 0, time: 900, color: '#c53c48', width: 2 }] }),
      moveTo([[21, 0]], { time: 1000 }), (next) => assert.deepEqual(next.laser.map((p) => [p.x, p.time]), [[0, 900], [7, 1000], [14, 1000], [21, 1000]])],
    ['the laser dot keeps only the newest sample', drawing({ tool: 'laser', laserMode: 'dot', pointer: 1, laser: [{ x: 0, y: 0, time: 900, color: '#c53c48', width: 2 }] }),
      moveTo([[40, 0], [80, 10]]), (next) => assert.deepEqual(next.laser, [{ x: 80, y: 10, time: 1000, color: '#c53c48', width: 2 }])],
  ];
  for (const [name, state, pointer, check] of cases) {
    await t.test(name, () => {
      const next = rules.pointerMove(state, pointer);
      check(next);
      assert.equal(next.revision, state.revision, 'nothing is written while the pointer is down');
    });
  }
  await t.test('another pointer, or a pointer with nothing in hand, changes nothing', () => {
    const state = drawing({ pointer: 1, draft: { type: 'pen', points: [{ x: 0.5, y: 0.25 }], color: '#c53c48', width: 2 } });
    assert.equal(rules.pointerMove(state, moveTo([[600, 300]], { id: 2 })), state);
    const idle = drawing({ pointer: 1 });
    assert.equal(rules.pointerMove(idle, moveTo([[600, 300]])), idle);
  });
});

test('pointerUp: what a release keeps, writes or opens', async (t) => {
  const pen = (points) => ({ type: 'pen', points: points.map(([x, y]) => ({ x, y })), color: '#c53c48', width: 2 });
  const rect = (x2, y2) => ({ type: 'rect', x1: 0.5, y1: 0.5, x2, y2, color: '#c53c48', width: 2 });
  const textbox = (x1, y1, x2, y2) => ({ type: 'textbox', x1, y1, x2, y2, color: '#087a4e', width: 2 });
  const cases = [
    ['a pen tap vanishes', { draft: pen([[0.5, 0.5]]) }, { items: [BOX, LINE], revision: 0, editor: null }],
    ['a pen stroke becomes the newest item and is written', { draft: pen([[0.5, 0.5], [0.52, 0.5]]) },
      { items: [BOX, LINE, pen([[0.5, 0.5], [0.52, 0.5]])], revision: 1 }],
    ['a rectangle 0.005 across vanishes', { tool: 'rect', draft: rect(0.505, 0.5) }, { items: [BOX, LINE], revision: 0 }],
    ['a rectangle 0.02 down is kept', { tool: 'rect', draft: rect(0.5, 0.52) }, { items: [BOX, LINE, rect(0.5, 0.52)], revision: 1 }],
    ['a dragged text box opens the editor on that box, storing nothing yet', { tool: 'text', color: '#087a4e', draft: textbox(0.4, 0.3, 0.1, 0.1) },
      { items: [BOX, LINE], revision: 0, editor: { index: -1, box: { x: 100, y: 50, w: 300, h: 100 }, text: '', color: '#087a4e' } }],
    ['a text tap opens an editor of the smallest size, 240 × 56 px here', { tool: 'text', draft: textbox(0.1, 0.2, 0.1, 0.2) },
      { editor: { index: -1, box: { x: 100, y: 100, w: 240, h: 56 }, text: '', color: '#c53c48' } }],
    ['a moved text box is written once, on release', { tool: 'text', selected: 0, gesture: { index: 0, mode: 'move', corner: null, from: { x: 0, y: 0 }, box: BOX } },
      { gesture: null, selected: 0, items: [BOX, LINE], revision: 1 }],
    ['the laser lets go of its trace only when it fades', { tool: 'laser', laser: [{ x: 1, y: 2, time: 900, color: '#c53c48', width: 2 }] },
      { laser: [{ x: 1, y: 2, time: 900, color: '#c53c48', width: 2 }], revision: 0 }],
  ];
  for (const [name, change, expected] of cases) {
    await t.test(name, () => {
      const next = rules.pointerUp(drawing({ pointer: 1, ...change }), 1);
      assert.deepEqual(fieldsOf(next, { pointer: null, draft: null, ...expected }), { pointer: null, draft: null, ...expected });
    });
  }
  await t.test('the release of another pointer changes nothing', () => {
    const state = drawing({ pointer: 1, draft: pen([[0.5, 0.5], [0.6, 0.5]]) });
    assert.equal(rules.pointerUp(state, 2), state);
  });
});

test('commitEditor and cancelEditor: what the text editor saves when it closes', async (t) => {
  const editing = (index, box, color = '#2374d1') => drawing({ tool: 'text', color, selected: index,
    editor: { index, box, text: index >= 0 ? '命宫' : '', color: '#233247' } });
  const newBox = { x: 100, y: 50, w: 300, h: 100 };
  const cases = [
    ['a new box with text becomes a new item, selected, in the current colour', editing(-1, newBox), '  新字  ',
      { editor: null, selected: 2, revision: 1, items: [BOX, LINE, { type: 'text', x: 0.1, y: 0.1, w: 0.3, h: 0.2, text: '新字', size: 16, color: '#2374d1' }] }],
    ['a new box left empty stores nothing', editing(-1, newBox), ' \n ', { editor: null, revision: 0, items: [BOX, LINE] }],
    ['an edited box takes the new text, the editor’s box and the current colour', editing(0, { x: 123.456, y: 50, w: 300, h: 100 }), '财帛',
      { editor: null, selected: 0, revision: 1, items: [{ ...BOX, x: 0.12346, text: '财帛', color: '#2374d1' }, LINE] }],
    ['an emptied box is removed', editing(0, newBox), '   ', { editor: null, selected: -1, revision: 1, items: [LINE] }],
    ['600 characters are cut to their first 500', editing(-1, newBox), '字'.repeat(600),
      { items: [BOX, LINE, { type: 'text', x: 0.1, y: 0.1, w: 0.3, h: 0.2, text: '字'.repeat(500), size: 16, color: '#2374d1' }] }],
  ];
  for (const [name, state, text, expected] of cases) {
    await t.test(name, () => assert.deepEqual(fieldsOf(rules.commitEditor(state, text), expected), expected));
  }
  await t.test('cancel closes without a change; with no editor both do nothing', () => {
    const state = editing(0, newBox);
    assert.deepEqual(fieldsOf(rules.cancelEditor(state), { editor: null, items: [BOX, LINE], revision: 0, selected: 0 }),
      { editor: null, items: [BOX, LINE], revision: 0, selected: 0 });
    const idle = drawing();
    assert.equal(rules.commitEditor(idle, 'x'), idle);
    assert.equal(rules.cancelEditor(idle), idle);
  });
});

test('doubleClick: with the text tool a double click on a box edits it', async (t) => {
  const editor = { index: 0, box: { x: 100, y: 50, w: 300, h: 100 }, text: '命宫', color: '#233247' };
  await t.test('on a box', () => assert.deepEqual(fieldsOf(rules.doubleClick(drawing({ tool: 'text' }), { x: 250, y: 100 }), { editor, selected: 0 }),
    { editor, selected: 0 }));
  for (const [name, state, point] of [['empty space', drawing({ tool: 'text' }), { x: 700, y: 400 }], ['the pen', drawing(), { x: 250, y: 100 }],
    ['mode off', drawing({ tool: 'text', on: false }), { x: 250, y: 100 }], ['while editing', drawing({ tool: 'text', editor }), { x: 250, y: 100 }]]) {
    await t.test(name, () => assert.equal(rules.doubleClick(state, point), state));
  }
});

test('undo and clear: what goes, and that each writes the record', async (t) => {
  const undrawable = [7, { type: 'rect', x1: 'a' }];
  const cases = [
    ['undo takes the last drawing on screen and keeps what cannot be drawn', rules.undo, drawing({ selected: 0 }, [LINE, BOX, ...undrawable]),
      { items: [LINE, ...undrawable], selected: -1, revision: 1 }],
    ['undo with nothing drawable still writes', rules.undo, drawing({}, undrawable), { items: undrawable, revision: 1 }],
    ['undo on an empty list writes the empty record', rules.undo, drawing({}, []), { items: [], revision: 1 }],
    ['clear empties the chart and closes the editor unsaved', rules.clearAll,
      drawing({ selected: 0, editor: { index: 0, box: { x: 0, y: 0, w: 100, h: 50 }, text: '命宫', color: '#233247' } }),
      { items: [], selected: -1, editor: null, revision: 1 }],
  ];
  for (const [name, transition, state, expected] of cases) {
    await t.test(name, () => assert.deepEqual(fieldsOf(transition(state), expected), expected));
  }
});

test('one text box from drag to undo: the record is written after each completed step only', () => {
  let state = drawing({ tool: 'text' }, []);
  const writes = [];
  const step = (transition, ...inputs) => {
    const next = transition(state, ...inputs);
    if (next.revision !== state.revision) writes.push(next.items.map((item) => item.text));
    state = next;
  };
  step(rules.pointerDown, at(100, 50));
  step(rules.pointerMove, moveTo([[250, 100], [400, 150]]));
  step(rules.pointerUp, 1);
  step(rules.commitEditor, '太阳');
  step(rules.pointerDown, at(200, 100, { id: 2 }));
  step(rules.pointerMove, moveTo([[250, 125]], { id: 2 }));
  step(rules.pointerMove, moveTo([[300, 150]], { id: 2 }));
  step(rules.pointerUp, 2);
  near(state.items[0], { x: 0.2, y: 0.2, w: 0.3, h: 0.2 }, 'moved box');
  step(rules.undo);
  assert.deepEqual(writes, [['太阳'], ['太阳'], []], 'written when saved, when let go after the move, and on undo');
});

test('tools, colours, width and the laser mode', async (t) => {
  const trace = [{ x: 1, y: 1, time: 0, color: '#c53c48', width: 2 }];
  const cases = [
    ['leaving the laser drops its trace', rules.selectTool(drawing({ tool: 'laser', laser: trace }), 'pen'), { tool: 'pen', laser: [] }],
    ['choosing the laser keeps it', rules.selectTool(drawing({ tool: 'laser', laser: trace }), 'laser'), { tool: 'laser', laser: trace }],
    ['leaving the text tool drops the selection', rules.selectTool(drawing({ tool: 'text', selected: 0 }), 'rect'), { tool: 'rect', selected: -1 }],
    ['choosing the text tool keeps it', rules.selectTool(drawing({ tool: 'text', selected: 0 }), 'text'), { selected: 0 }],
    ['a colour while the custom colour moves is not remembered', rules.chooseColor(drawing({ recent: ['#087a4e'] }), ' #ABC ', false),
      { color: '#ABC', recent: ['#087a4e'] }],
    ['a final choice goes first in the recent list, once ignoring case', rules.chooseColor(drawing({ recent: ['#abc', '#087a4e'] }), '#ABC', true),
      { color: '#ABC', recent: ['#ABC', '#087a4e'] }],
    ['a swatch is remembered and closes the panel', rules.pickSwatch(drawing({ paletteOpen: true }), '#1b9fc1'),
      { color: '#1b9fc1', recent: ['#1b9fc1'], paletteOpen: false }],
    ['width 5 from the range', rules.chooseWidth(drawing(), '5'), { width: 5 }],
    ['a width that is not a number is 2', rules.chooseWidth(drawing({ width: 6 }), 'x'), { width: 2 }],
    ['the dot mode starts a new trace', rules.chooseLaserMode(drawing({ tool: 'laser', laser: trace }), 'dot'), { laserMode: 'dot', laser: [] }],
    ['any other mode is the line', rules.chooseLaserMode(drawing({ laserMode: 'dot' }), 'beam'), { laserMode: 'line' }],
    ['the panel opens and closes by its trigger', rules.togglePalette(drawing()), { paletteOpen: true }],
  ];
  for (const [name, next, expected] of cases) await t.test(name, () => assert.deepEqual(fieldsOf(next, expected), expected));
  await t.test('what is no colour, or no change, is ignored', () => {
    const state = drawing();
    for (const value of ['red', 'url(https://example.com/x.png)', '', 12]) assert.equal(rules.chooseColor(state, value, true), state, String(value));
    assert.equal(rules.chooseWidth(state, '2'), state);
    assert.equal(rules.closePalette(state), state);
  });
});

test('laserTick: a line point lives 720 ms, a dot 520 ms', async (t) => {
  const trace = [0, 300, 600].map((time) => ({ x: time, y: 0, time, color: '#c53c48', width: 2 }));
  const cases = [
    ['line at 1000 ms keeps the two youngest', 'line', 1000, [300, 600]],
    ['line at 1020 ms keeps 300 (exactly 720 ms old)', 'line', 1020, [300, 600]],
    ['line at 1021 ms keeps one', 'line', 1021, [600]],
    ['dot at 1000 ms keeps one', 'dot', 1000, [600]],
    ['dot at 1121 ms keeps none', 'dot', 1121, []],
  ];
  for (const [name, laserMode, now, kept] of cases) {
    await t.test(name, () => assert.deepEqual(rules.laserTick(drawing({ laserMode, laser: trace }), now).laser.map((p) => p.time), kept));
  }
  await t.test('nothing old enough: the same state', () => {
    const state = drawing({ laser: trace });
    assert.equal(rules.laserTick(state, 700), state);
  });
});

test('the mode: on with the pen, off keeping the drawings and saving the text being typed', async (t) => {
  const trace = [{ x: 1, y: 1, time: 0, color: '#c53c48', width: 2 }];
  const off = drawing({ on: false, tool: 'laser', laser: trace, bar: { ...rules.freshBar(), tab: { left: 0, top: 6, onLeft: true } } });
  await t.test('switchOn', () => {
    const expected = { on: true, tool: 'pen', laser: [] };
    const next = rules.switchOn(off);
    assert.deepEqual(fieldsOf(next, expected), expected);
    assert.equal(next.bar.tab, null, 'the edge tab goes');
  });
  const busy = drawing({ tool: 'text', selected: 0, paletteOpen: true, pointer: 3, draft: { type: 'pen', points: [] }, laser: trace,
    editor: { index: -1, box: { x: 500, y: 250, w: 200, h: 100 }, text: '', color: '#c53c48' },
    bar: { ...rules.freshBar(), tab: { left: 0, top: 6, onLeft: true }, snapping: true } });
  await t.test('switchOff', () => {
    const next = rules.switchOff(busy, '记');
    const expected = { on: false, paletteOpen: false, pointer: null, draft: null, gesture: null, selected: -1, editor: null, laser: [], revision: 1 };
    assert.deepEqual(fieldsOf(next, expected), expected);
    assert.deepEqual(next.items[2], { type: 'text', x: 0.5, y: 0.5, w: 0.2, h: 0.2, text: '记', size: 16, color: '#c53c48' });
    assert.deepEqual([next.bar.tab, next.bar.snapping], [null, false]);
  });
  await t.test('"隐藏" ends drawing like switchOff, saving the text, and leaves the tab that turns it back on', () => {
    const box = { left: 1124, top: 300, width: 72, height: 400 };
    const hidden = rules.hideToEdge(busy, box, { width: 1200, height: 800 }, '记');
    const expected = { on: false, paletteOpen: false, pointer: null, draft: null, selected: -1, editor: null, revision: 1 };
    assert.deepEqual(fieldsOf(hidden, expected), expected);
    assert.deepEqual(hidden.items, rules.switchOff(busy, '记').items, 'the drawings and the typed text stay');
    assert.deepEqual(hidden.bar.tab, { left: 1166, top: 476, onLeft: false });
    assert.equal(rules.switchOn(hidden).bar.tab, null, 'the tab switches the mode on and goes');
    assert.equal(rules.hideToEdge(hidden, box, { width: 1200, height: 800 }, ''), hidden, 'nothing to hide while off');
  });
  await t.test('Escape closes the colour panel first, then leaves the mode', () => {
    const first = rules.pressEscape(drawing({ paletteOpen: true }), '');
    assert.deepEqual([first.paletteOpen, first.on], [false, true]);
    assert.equal(rules.pressEscape(first, '').on, false);
    const idle = drawing({ on: false });
    assert.equal(rules.pressEscape(idle, ''), idle);
  });
});

test('openChart and resize: another chart’s drawings, another surface', () => {
  const busy = drawing({ pointer: 1, selected: 0, draft: { type: 'pen', points: [] }, gesture: { index: 0 }, revision: 4 });
  const parsed = { items: [LINE], rest: { by: '王' }, unreadable: true };
  const next = rules.openChart(busy, '1984.02.05 14:20|女', parsed);
  const expected = { key: '1984.02.05 14:20|女', items: [LINE], rest: { by: '王' }, unreadable: true, pointer: null, selected: -1,
    draft: null, gesture: null, editor: null, revision: 4 };
  assert.deepEqual(fieldsOf(next, expected), expected);
  assert.notEqual(next.items, parsed.items, 'the state keeps its own list');
  assert.equal(rules.resize(busy, { width: 1000, height: 500 }, 1), busy);
  assert.deepEqual(rules.resize(busy, { width: 1000, height: 500 }, 2).size, { width: 1000, height: 500, ratio: 2 });
});

test('the toolbar handle: a drag past 3 px snaps to a side and is stored; a tap folds and unfolds', async (t) => {
  const view = { width: 1200, height: 800 };
  const handle = (x, y, extra = {}) => ({ id: 5, kind: 'mouse', button: 0, x, y, up: true, ...extra });
  const pressed = rules.handleDown(drawing({ paletteOpen: true }), handle(520, 80), { left: 500, top: 60, width: 700, height: 46 });
  await t.test('a press remembers the toolbar’s place; a right click is ignored', () => {
    assert.deepEqual(pressed.bar.drag, { id: 5, x: 520, y: 80, left: 500, top: 60, dx: 0, dy: 0, dragging: false });
    const state = drawing();
    assert.equal(rules.handleDown(state, handle(520, 80, { button: 2 }), { left: 500, top: 60 }), state);
  });
  const travels = [
    ['3 px across is still a tap', 523, 80, false, true],
    ['2 across and 1 down is still a tap', 522, 81, false, true],
    ['2 across and 2 down starts the drag and closes the colour panel', 522, 82, true, false],
  ];
  for (const [name, x, y, dragging, paletteOpen] of travels) {
    await t.test(name, () => {
      const next = rules.handleMove(pressed, handle(x, y));
      assert.deepEqual([next.bar.drag.dx, next.bar.drag.dy, next.bar.drag.dragging, next.paletteOpen], [x - 520, y - 80, dragging, paletteOpen]);
    });
  }
  await t.test('another pointer is ignored', () => assert.equal(rules.handleMove(pressed, handle(700, 700, { id: 6 })), pressed));
  const dragged = rules.handleMove(pressed, handle(-80, 280));
  await t.test('the dragged toolbar follows, 4 px inside the window', () => {
    assert.deepEqual(rules.followDrag(dragged, { width: 72, height: 300 }, view).bar.placed, { left: 4, top: 260 });
    assert.deepEqual(rules.followDrag(rules.handleMove(pressed, handle(2000, 2000)), { width: 72, height: 300 }, view).bar.placed, { left: 1124, top: 496 });
  });
  await t.test('released, it turns vertical and waits for its size; then snaps left and is stored', () => {
    const released = rules.handleUp(dragged, handle(-80, 280));
    assert.deepEqual(fieldsOf(released.bar, { drag: null, snap: { left: 500, top: 60, dx: -600, dy: 200 }, snapping: true, vertical: true, wave: 0 }),
      { drag: null, snap: { left: 500, top: 60, dx: -600, dy: 200 }, snapping: true, vertical: true, wave: 0 });
    // Handle centre 500 − 600 + 20 = −80 (left half); top 60 + 200 + 20 − 500 / 2 = 30.
    const snapped = rules.snapToSide(released, { width: 72, height: 500 }, view);
    assert.deepEqual([snapped.bar.snap, snapped.bar.placed, snapped.bar.stored], [null, { left: 4, top: 30 }, { x: 4, y: 30, vertical: true }]);
    assert.equal(rules.snapEnded(snapped).bar.snapping, false);
  });
  await t.test('collapsed, it snaps right at its own width, not vertical', () => {
    const folded = { ...pressed, bar: { ...pressed.bar, collapsed: true } };
    const released = rules.handleUp(rules.handleMove(folded, handle(820, 100)), handle(820, 100));
    assert.equal(released.bar.vertical, false);
    // Handle centre 500 + 300 + 20 = 820 (right half): 1200 − 40 − 4; top 60 + 20 + 20 − 23 = 77.
    assert.deepEqual(rules.snapToSide(released, { width: 40, height: 46 }, view).bar.stored, { x: 1156, y: 77, vertical: false });
  });
  await t.test('a release without a drag is a tap: fold (panel closed), then unfold with the entrance', () => {
    const folded = rules.handleUp(pressed, handle(520, 80));
    assert.deepEqual(fieldsOf(folded.bar, { drag: null, collapsed: true, wave: 1, entrance: 0 }), { drag: null, collapsed: true, wave: 1, entrance: 0 });
    assert.equal(folded.paletteOpen, false);
    const unfolded = rules.tapHandle(folded);
    assert.deepEqual(fieldsOf(unfolded.bar, { collapsed: false, wave: 2, entrance: 1 }), { collapsed: false, wave: 2, entrance: 1 });
  });
  await t.test('a cancel without a drag only lets go', () => {
    const cancelled = rules.handleUp(pressed, handle(520, 80, { up: false }));
    assert.deepEqual(cancelled.bar, { ...pressed.bar, drag: null });
  });
});

test('the toolbar’s side, place, stored dock and edge tab', async (t) => {
  const view = { width: 1200, height: 800 };
  const placed = (change = {}) => drawing({ bar: { ...rules.freshBar(), placed: { left: 4, top: 30 }, ...change } });
  const cases = [
    ['a stored dock places it, vertical', rules.placeStoredDock(drawing(), { x: 4, y: 120, vertical: true }).bar, { placed: { left: 4, top: 120 }, vertical: true }],
    ['a stored vertical dock is not vertical while collapsed', rules.placeStoredDock(drawing({ bar: { ...rules.freshBar(), collapsed: true } }), { x: 4, y: 120, vertical: true }).bar,
      { vertical: false }],
    ['within 86 px of the left edge it turns vertical', rules.dockVertical(drawing(), { left: 86, width: 700 }, view).bar, { vertical: true }],
    ['within 86 px of the right edge too', rules.dockVertical(drawing(), { left: 414, width: 700 }, view).bar, { vertical: true }],
    ['87 px from both it lies across', rules.dockVertical(placed({ vertical: true }), { left: 87, width: 1026 }, view).bar, { vertical: false }],
    ['never while collapsed', rules.dockVertical(drawing({ bar: { ...rules.freshBar(), collapsed: true } }), { left: 4, width: 40 }, view).bar, { vertical: false }],
    ['a placed toolbar past the bottom comes back inside', rules.keepBarInside(placed(), { left: -10, top: 790, width: 72, height: 400 }, view).bar,
      { placed: { left: 4, top: 396 } }],
    ['hidden on the right, its tab is 34 px from the edge at its middle less 24', rules.hideToEdge(drawing({ paletteOpen: true }), { left: 1124, top: 300, width: 72, height: 400 }, view).bar,
      { tab: { left: 1166, top: 476, onLeft: false } }],
  ];
  for (const [name, bar, expected] of cases) await t.test(name, () => assert.deepEqual(fieldsOf(bar, expected), expected));
  await t.test('hidden, not shown, or without a place of its own, it is left alone', () => {
    const off = drawing({ on: false });
    assert.equal(rules.dockVertical(off, { left: 4, width: 72 }, view), off);
    assert.equal(rules.keepBarInside(off, { left: -10, top: 0, width: 72, height: 40 }, view), off);
    const free = drawing();
    assert.equal(rules.keepBarInside(free, { left: -10, top: 0, width: 72, height: 40 }, view), free);
    assert.equal(rules.placeStoredDock(free, null), free);
    assert.equal(rules.hideToEdge(drawing({ paletteOpen: true }), { left: 4, top: 0, width: 72, height: 40 }, view).paletteOpen, false);
  });
});

test('surfacePlan: a new item is painted onto the base, other changes rebuild it, pointer moves only repaint', async (t) => {
  const state = drawing();
  const drafted = { ...state, draft: { type: 'pen', points: [{ x: 0.5, y: 0.5 }] } };
  const cases = [
    ['first paint', null, state, { base: 'rebuild', overlay: true }],
    ['a draft moved', state, drafted, { base: 'keep', overlay: true }],
    ['a stroke kept', drafted, { ...state, items: state.items.concat([LINE]), revision: 1 }, { base: 'append', overlay: true }],
    ['an item replaced (a box moved)', state, { ...state, items: [{ ...BOX, x: 0.2 }, LINE] }, { base: 'rebuild', overlay: true }],
    ['an item removed and one added', state, { ...state, items: [LINE, BOX, BOX], revision: 1 }, { base: 'rebuild', overlay: true }],
    ['a gesture let go (written, nothing else)', state, { ...state, revision: 1 }, { base: 'rebuild', overlay: true }],
    ['a box selected', state, { ...state, selected: 0 }, { base: 'keep', overlay: true }],
    ['the editor opened on an item', state, { ...state, editor: { index: 0 } }, { base: 'rebuild', overlay: true }],
    ['the editor opened on a new box', state, { ...state, editor: { index: -1 } }, { base: 'keep', overlay: true }],
    ['a new size', state, { ...state, size: { width: 500, height: 500, ratio: 1 } }, { base: 'rebuild', overlay: true }],
    ['the laser or the toolbar only', state, { ...state, laser: [{}], paletteOpen: true }, { base: 'keep', overlay: false }],
  ];
  for (const [name, before, after, expected] of cases) await t.test(name, () => assert.deepEqual(rules.surfacePlan(before, after), expected));
});

test('editorView and paletteAt: where the text field, its buttons and the colour panel go', () => {
  const editor = { index: -1, box: { x: 100, y: 50, w: 300, h: 100 }, text: '', color: '#087a4e' };
  assert.deepEqual(rules.editorView(editor, { width: 1520, height: 800 }),
    { left: 100, top: 50, width: 300, height: 100, color: '#087a4e', fontSize: 32, actions: { left: 288, top: 157 } });
  assert.equal(rules.editorView(editor, { width: 380, height: 800 }).fontSize, 14, 'never below 14 px');
  const view = { width: 1280, height: 820 };
  const panel = { width: 236, height: 330 };
  const bar = { left: 4, right: 76, top: 100, bottom: 700 };
  // Below the trigger there is no room (790 + 8 + 330 > 812): above it, 8 px off.
  assert.deepEqual(rules.paletteAt({ left: 600, top: 760, bottom: 790 }, panel, bar, false, view), { left: 600, top: 422 });
  assert.deepEqual(rules.paletteAt({ left: 600, top: 60, bottom: 90 }, panel, bar, false, view), { left: 600, top: 98 });
  // Docked on the left: right of the toolbar, centred on the trigger, kept 4 px inside.
  assert.deepEqual(rules.paletteAt({ left: 20, top: 100, bottom: 130 }, panel, bar, true, view), { left: 84, top: 4 });
  assert.deepEqual(rules.paletteAt({ left: 1230, top: 400, bottom: 430 }, panel, { left: 1204, right: 1276 }, true, view), { left: 960, top: 235 });
});
