'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartParticles } = loadScripts(['teaching-chart-particles.js'], { libraries: false });
const close = (actual, expected, message, within = 1e-9) =>
  assert.ok(Math.abs(actual - expected) < within, `${message}: ${actual} ≠ ${expected}`);

// Counts worked by hand from the rule: reduced motion 36; else eye care 38; else (dark) 64 below 620 px
// wide, otherwise min(132, floor(area / 10,500)); else (light) 40 below 620 px, otherwise
// min(76, floor(area / 21,000)).
test('particle counts follow the window size and the settings', () => {
  const cases = [
    // [width, height, settings, count, the arithmetic]
    [1440, 900, { reducedMotion: true, dark: true, eyeCare: true }, 36, 'reduced motion wins'],
    [390, 844, { reducedMotion: true }, 36, 'reduced motion, narrow'],
    [1440, 900, { eyeCare: true, dark: true }, 38, 'eye care wins over dark'],
    [390, 844, { eyeCare: true }, 38, 'eye care, narrow'],
    [390, 844, { dark: true }, 64, 'dark, 390 < 620'],
    [619, 900, { dark: true }, 64, 'dark, 619 < 620'],
    [620, 900, { dark: true }, 53, '558,000 / 10,500 = 53.14'],
    [1440, 900, { dark: true }, 123, '1,296,000 / 10,500 = 123.43'],
    [1155, 1200, { dark: true }, 132, '1,386,000 / 10,500 = 132 exactly, the cap'],
    [1154, 1200, { dark: true }, 131, '1,384,800 / 10,500 = 131.89'],
    [1920, 1080, { dark: true }, 132, '2,073,600 / 10,500 = 197.49, capped'],
    [390, 844, {}, 40, 'light, 390 < 620'],
    [620, 900, {}, 26, '558,000 / 21,000 = 26.57'],
    [1280, 820, {}, 49, '1,049,600 / 21,000 = 49.98'],
    [1440, 900, {}, 61, '1,296,000 / 21,000 = 61.71'],
    [1330, 1200, {}, 76, '1,596,000 / 21,000 = 76 exactly, the cap'],
    [1329, 1200, {}, 75, '1,594,800 / 21,000 = 75.94'],
    [1920, 1080, {}, 76, '2,073,600 / 21,000 = 98.74, capped'],
  ];
  for (const [width, height, settings, count, arithmetic] of cases) {
    assert.equal(ChartParticles.particleCount({ width, height, ...settings }), count,
      `${width}×${height} ${JSON.stringify(settings)}: ${arithmetic}`);
  }
});

test('colours: eye care wins over the dark theme', () => {
  const { PALETTES, palette } = ChartParticles;
  assert.equal(palette({ dark: false, eyeCare: false }), PALETTES.light);
  assert.equal(palette({ dark: true, eyeCare: false }), PALETTES.dark);
  assert.equal(palette({ dark: true, eyeCare: true }), PALETTES.eyeCare);
  assert.deepEqual(Array.from(PALETTES.eyeCare.gold), [146, 105, 55]);
});

test('the canvas backing size caps the pixel ratio at 1.6 and rounds down', () => {
  const cases = [
    [1440, 900, 2, { width: 2304, height: 1440, ratio: 1.6 }],
    [1366, 768, 1.25, { width: 1707, height: 960, ratio: 1.25 }],
    [390, 844, 3, { width: 624, height: 1350, ratio: 1.6 }],
    [800, 600, undefined, { width: 800, height: 600, ratio: 1 }],
    [800, 600, 0, { width: 800, height: 600, ratio: 1 }],
  ];
  for (const [width, height, ratio, expected] of cases) {
    assert.deepEqual({ ...ChartParticles.canvasSize(width, height, ratio) }, expected, `${width}×${height} @${ratio}`);
  }
});

test('new particles take their place, drift, size and colour from the random source', () => {
  const low = ChartParticles.makeParticles(1, 1000, 500, () => 0)[0];
  assert.deepEqual({ ...low }, { x: 0, y: 0, vx: -0.1, vy: -0.1, r: 0.55, phase: 0, gold: true });
  const high = ChartParticles.makeParticles(1, 1000, 500, () => 0.999999)[0];
  close(high.vx, 0.1, 'vx', 1e-5); close(high.r, 2.05, 'r', 1e-5);
  assert.equal(high.gold, false);
  // The gold flag takes its own draw: below 0.24 is gold.
  const draws = [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.23];
  let i = 0;
  assert.equal(ChartParticles.makeParticles(1, 10, 10, () => draws[i++])[0].gold, true);
  assert.equal(ChartParticles.createScene({ width: 1440, height: 900, dark: true }).particles.length, 123);
});

test('the pointer pulls nearby particles, and turns them around it under the dark theme', () => {
  const cases = [
    // Dark: 125 of a 250 reach, so half of 0.055 along the direction, and 0.62 of that across it.
    { dark: true, at: [0, 0], pointer: [125, 0], v: [0.0275, 0.0275 * 0.62] },
    { dark: true, at: [0, 0], pointer: [0, 125], v: [-0.0275 * 0.62, 0.0275] },
    // Light: 85 of a 170 reach, half of 0.018, no turn.
    { dark: false, at: [0, 0], pointer: [85, 0], v: [0.009, 0] },
    { dark: false, at: [0, 0], pointer: [170, 0], v: [0, 0] },
    { dark: true, at: [0, 0], pointer: [0, 251], v: [0, 0] },
    { dark: true, at: [40, 40], pointer: [40, 40], v: [0, 0] },
  ];
  for (const { dark, at, pointer, v } of cases) {
    const particle = { x: at[0], y: at[1], vx: 0, vy: 0 };
    ChartParticles.pullTowards(particle, { inside: true, x: pointer[0], y: pointer[1] }, dark);
    close(particle.vx, v[0], `${dark ? 'dark' : 'light'} ${pointer} vx`);
    close(particle.vy, v[1], `${dark ? 'dark' : 'light'} ${pointer} vy`);
  }
});

test('particles drift, wrap round the window beyond 12 units and slow down', () => {
  const cases = [
    [{ x: 50, y: 50, vx: 1, vy: -1 }, { x: 51, y: 49 }],
    [{ x: -11.5, y: 10, vx: -1, vy: 0 }, { x: 212, y: 10 }],
    [{ x: 212, y: 10, vx: 0.5, vy: 0 }, { x: -12, y: 10 }],
    [{ x: 10, y: 111.9, vx: 0, vy: 0.2 }, { x: 10, y: -12 }],
    [{ x: 10, y: -12, vx: 0, vy: 0 }, { x: 10, y: -12 }],
  ];
  for (const [particle, expected] of cases) {
    const start = { ...particle };
    ChartParticles.moveParticle(particle, 200, 100);
    close(particle.x, expected.x, `x from ${JSON.stringify(start)}`);
    close(particle.y, expected.y, `y from ${JSON.stringify(start)}`);
    close(particle.vx, start.vx * 0.992, 'damped vx');
  }
});

// Opacity 0.20 + 0.46 × pulse, pulse = 0.48 + 0.52 × sin(time × 0.0009 + phase), worked at angles whose sine is known.
test('dots pulse between 0.1816 and 0.66 opacity', () => {
  const cases = [
    // [time ms, phase, opacity, the arithmetic]
    [0, Math.PI / 2, 0.66, 'sin 1: 0.20 + 0.46 × 1.00'],
    [0, -Math.PI / 2, 0.1816, 'sin −1: 0.20 + 0.46 × −0.04'],
    [0, 0, 0.4208, 'sin 0: 0.20 + 0.46 × 0.48'],
    [1000, Math.PI / 6 - 0.9, 0.5404, 'the clock gives 0.9, sin(π/6) = 0.5: 0.20 + 0.46 × 0.74'],
    [1000 * Math.PI / 0.9, -Math.PI / 2, 0.66, 'the clock gives π, sin(π/2): the peak again'],
  ];
  for (const [time, phase, opacity, arithmetic] of cases) {
    close(ChartParticles.dotOpacity(time, phase), opacity, arithmetic, 1e-12);
  }
});

test('a press makes one wave and twenty sparks that fade away frame by frame', () => {
  const { wave, sparks } = ChartParticles.pressBurst(100, 50, () => 0.999999);
  assert.deepEqual({ ...wave }, { x: 100, y: 50, radius: 6, growth: 4.5, life: 1 });
  assert.equal(sparks.length, 20);
  for (const spark of sparks) {
    close(Math.hypot(spark.vx, spark.vy), 1 + 0.999999 * 4.5, 'speed');
    assert.ok(spark.r <= 2.6 && spark.r > 2.59 && spark.life === 1 && spark.gold === false);
  }
  const scene = { waves: [wave], sparks: [{ x: 0, y: 0, vx: 2, vy: 0, r: 1, life: 1, gold: true }] };
  ChartParticles.ageEffects(scene);
  close(scene.waves[0].radius, 10.5, 'wave grows'); close(scene.waves[0].life, 0.972, 'wave fades');
  close(scene.sparks[0].x, 2, 'spark moves'); close(scene.sparks[0].vx, 1.92, 'spark slows'); close(scene.sparks[0].life, 0.974, 'spark fades');
  // 1 / 0.028 and 1 / 0.026: the wave lasts 36 frames, the spark 39.
  for (let frame = 2; frame <= 35; frame += 1) ChartParticles.ageEffects(scene);
  assert.deepEqual([scene.waves.length, scene.sparks.length], [1, 1]);
  ChartParticles.ageEffects(scene);
  assert.deepEqual([scene.waves.length, scene.sparks.length], [0, 1]);
  for (let frame = 37; frame <= 39; frame += 1) ChartParticles.ageEffects(scene);
  assert.equal(scene.sparks.length, 0);
});

/** A 2D context that keeps each stroke's and fill's segments and arcs with its style. */
function recordingContext() {
  const strokes = [];
  const fills = [];
  let path = [];
  const ctx = {
    globalAlpha: 1, fillStyle: '', strokeStyle: '', lineWidth: 1,
    clearRect() {}, beginPath() { path = []; },
    moveTo(x, y) { path.push(['M', x, y]); }, lineTo(x, y) { path.push(['L', x, y]); },
    arc(x, y, r) { path.push(['A', x, y, r]); },
    stroke() { strokes.push({ style: ctx.strokeStyle, alpha: ctx.globalAlpha, width: ctx.lineWidth, path }); },
    fill() { fills.push({ style: ctx.fillStyle, alpha: ctx.globalAlpha, path }); },
    createRadialGradient() { return { stops: [], addColorStop(at, colour) { this.stops.push([at, colour]); } }; },
  };
  return { ctx, strokes, fills };
}

const still = (x, y, gold = false) => ({ x, y, vx: 0, vy: 0, r: 1, phase: 0, gold });
const segments = (stroke) => stroke.path.filter((step) => step[0] === 'M').length;

test('a frame links near particles, links them to the pointer, and adds the halo only under the dark theme', () => {
  for (const dark of [false, true]) {
    const { ctx, strokes, fills } = recordingContext();
    // A–B are 100 apart (linked), B–C 200 (not); the pointer is 10 from A, 90 from B, 290 from C.
    const scene = { width: 800, height: 600, dark, eyeCare: false, waves: [], sparks: [],
      particles: [still(100, 100, true), still(200, 100), still(400, 100)], pointer: { inside: true, x: 110, y: 100 } };
    ChartParticles.drawFrame(ctx, scene, 0);
    const colours = ChartParticles.palette(scene);
    const links = strokes.find((s) => s.style === `rgba(${colours.line.join(', ')}, 0.3)`);
    assert.equal(segments(links), 1, 'one link');
    assert.deepEqual([links.alpha, links.width], [0.42, 0.55]);
    const pointerLinks = strokes.find((s) => s.style === `rgba(${colours.gold.join(', ')}, 0.48)`);
    assert.equal(segments(pointerLinks), 2, 'two pointer links');
    assert.ok(pointerLinks.path.filter((s) => s[0] === 'L').every((s) => s[1] === 110 && s[2] === 100));
    const dots = fills.filter((f) => f.path.length === 1 && f.path[0][3] === 1);
    assert.deepEqual(dots.map((d) => d.style), [`rgba(${colours.gold.join(', ')}, 0.9)`,
      `rgba(${colours.dot.join(', ')}, 0.78)`, `rgba(${colours.dot.join(', ')}, 0.78)`]);
    const ring = strokes.find((s) => s.path.length === 1 && s.path[0][0] === 'A');
    assert.equal(!!ring, dark, `${dark ? 'dark' : 'light'}: the ring round the pointer`);
    if (dark) close(ring.path[0][3], 56, 'ring radius at time 0');
  }
});

test('without the pointer a frame draws neither pointer links nor halo; waves and sparks fade with their life', () => {
  const { ctx, strokes, fills } = recordingContext();
  const scene = { width: 800, height: 600, dark: true, eyeCare: false, particles: [still(100, 100)],
    pointer: { inside: false, x: 110, y: 100 },
    waves: [{ x: 5, y: 5, radius: 6, growth: 4.5, life: 0.5 }], sparks: [{ x: 9, y: 9, vx: 0, vy: 0, r: 2, life: 0.3, gold: false }] };
  ChartParticles.drawFrame(ctx, scene, 0);
  assert.equal(strokes.filter((s) => s.style.startsWith('rgba(231, 196, 126, 0.48)')).length, 0);
  const wave = strokes.find((s) => s.style === 'rgba(231, 196, 126, 0.7)');
  close(wave.alpha, 0.472, 'wave opacity is its life'); close(wave.path[0][3], 10.5, 'grown wave');
  const spark = fills.find((f) => f.style === 'rgba(118, 216, 194, 0.8)');
  close(spark.alpha, 0.274, 'spark opacity is its life');
});
