'use strict';
// Annotation timings on the built page in Chromium, with real mouse input, all in one run:
//   a 200-point pen stroke over a drawing that already holds 500 strokes, beside the same stroke
//   over an empty drawing: script time per pointer move (its handler plus its share of the repaint
//   frame), median and worst; the laser line's animation frame; committing the stroke.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/annotations.js [rounds]
const { launchBrowser } = require('../tests/support/browser.js');
const { openBoard, loadChart } = require('../tests/browser/chart-board-helpers.js');
const { RECORD_PREFIX, chartKeyOf, enterAnnotationMode } = require('../tests/browser/overlay-helpers.js');
const { FRAME_TIMER, median } = require('./frame-timer.js');

const ROUNDS = Number(process.argv[2]) || 5;
const BIRTH = '199005170830';
const VIEWPORT = { width: 1280, height: 820 };
const TARGETS = { move: 4, laser: 2 };

// Times every pointer move's and pointer up's listeners (window capture runs first, window bubble
// last), beside the frame timer, so a move's own work and the repaint frame it asked for can be added.
const EVENT_TIMER = () => {
  const bench = Object.assign(window.__bench, { moves: [], ups: [] });
  const timeEvent = (name, list) => {
    let started = 0;
    window.addEventListener(name, () => { started = performance.now(); }, true);
    window.addEventListener(name, () => { list().push({ ms: performance.now() - started, frame: bench.frame }); });
  };
  timeEvent('pointermove', () => bench.moves);
  timeEvent('pointerup', () => bench.ups);
};

// 500 strokes of 60 points spread over the surface, as a teacher's busy board might hold.
function busyRecord() {
  const items = [];
  for (let i = 0; i < 500; i += 1) {
    const x0 = (i * 37 % 100) / 110;
    const y0 = (i * 53 % 100) / 110;
    const points = [];
    for (let k = 0; k < 60; k += 1) points.push({ x: Math.round((x0 + k * 0.0015) * 1e5) / 1e5, y: Math.round((y0 + Math.sin(k / 6) * 0.02 + 0.03) * 1e5) / 1e5 });
    items.push({ type: 'pen', points, color: ['#c53c48', '#2374d1', '#087a4e'][i % 3], width: 1 + (i % 8) });
  }
  return JSON.stringify({ items });
}

const worst = (values) => Math.max(...values);

async function strokeCosts(page) {
  await page.evaluate(() => Object.assign(window.__bench, { moves: [], ups: [], frames: [], frame: 0 }));
  await page.mouse.move(150, 200);
  await page.mouse.down();
  for (let i = 1; i < 200; i += 1) await page.mouse.move(150 + i * 5, 200 + Math.round(Math.sin(i / 9) * 120) + i);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const { moves, frames } = await page.evaluate(() => window.__bench);
  await page.mouse.up();
  // Committing the stroke (store, rebuild of the drawing's base, repaint) runs inside pointerup.
  const commit = await page.evaluate(() => window.__bench.ups[window.__bench.ups.length - 1].ms);
  // Each move pays its own handler plus an equal share of the frame it was painted in.
  const perFrame = new Map();
  for (const move of moves) perFrame.set(move.frame, (perFrame.get(move.frame) || 0) + 1);
  const costs = moves.map((move) => {
    const frame = frames[move.frame];
    return move.ms + (frame ? frame.ms / perFrame.get(move.frame) : 0);
  });
  return { costs, frames: frames.map((f) => f.ms), commit };
}

async function strokeRound(browser, storage) {
  const { context, page } = await openBoard(browser, { viewport: VIEWPORT, storage });
  await context.addInitScript(FRAME_TIMER);
  await context.addInitScript(EVENT_TIMER);
  await page.reload();
  await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  await loadChart(page, BIRTH);
  await enterAnnotationMode(page);
  const result = await strokeCosts(page);
  await context.close();
  return result;
}

async function laserRound(browser) {
  const { context, page } = await openBoard(browser, { viewport: VIEWPORT });
  await context.addInitScript(FRAME_TIMER);
  await context.addInitScript(EVENT_TIMER);
  await page.reload();
  await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  await enterAnnotationMode(page);
  await page.click('[data-anno-tool="laser"]');
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
  await page.evaluate(() => { window.__bench.moves = []; window.__bench.frames = []; });
  await page.mouse.move(200, 300);
  await page.mouse.down();
  for (let i = 0; i < 240; i += 1) await page.mouse.move(200 + (i * 13) % 900, 300 + Math.round(Math.cos(i / 7) * 180));
  await page.mouse.up();
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 800)));
  const { moves, frames } = await page.evaluate(() => window.__bench);
  await context.close();
  return { frames: frames.map((f) => f.ms), moves: moves.map((m) => m.ms) };
}

function row(name, values, target) {
  const med = median(values);
  console.log(name.padEnd(44), med.toFixed(2).padStart(9), worst(values).toFixed(2).padStart(9), String(values.length).padStart(7),
    String(target ?? '-').padStart(8), (target ? (med / target).toFixed(2) : '-').padStart(10));
}

async function main() {
  const browser = await launchBrowser();
  try {
    const probe = await openBoard(browser, { viewport: VIEWPORT });
    await loadChart(probe.page, BIRTH);
    const key = await chartKeyOf(probe.page);
    await probe.context.close();
    const busy = { [RECORD_PREFIX + key]: busyRecord() };
    const samples = { busy: [], empty: [], busyFrames: [], emptyFrames: [], commits: [], laserFrames: [], laserMoves: [] };
    for (let round = 0; round < ROUNDS; round += 1) {
      const full = await strokeRound(browser, busy);
      const bare = await strokeRound(browser, {});
      samples.busy.push(...full.costs);
      samples.busyFrames.push(...full.frames);
      samples.commits.push(full.commit);
      samples.empty.push(...bare.costs);
      samples.emptyFrames.push(...bare.frames);
      const laser = await laserRound(browser);
      samples.laserFrames.push(...laser.frames);
      samples.laserMoves.push(...laser.moves);
    }
    console.log('figure'.padEnd(44), 'median ms'.padStart(9), 'worst ms'.padStart(9), 'samples'.padStart(7), 'target'.padStart(8), 'med/target'.padStart(10));
    row('pen move, 500 strokes drawn (handler+share)', samples.busy, TARGETS.move);
    row('pen move, empty drawing (handler+share)', samples.empty, TARGETS.move);
    row('pen repaint frame, 500 strokes drawn', samples.busyFrames, null);
    row('pen repaint frame, empty drawing', samples.emptyFrames, null);
    row('laser line animation frame', samples.laserFrames, TARGETS.laser);
    row('laser pointer move handler', samples.laserMoves, null);
    row('pointerup committing the stroke (500 drawn)', samples.commits, null);
    console.log(`busy/empty ratio of the median move: ${(median(samples.busy) / median(samples.empty)).toFixed(2)}`);
    console.log(`rounds: ${ROUNDS}; viewport ${VIEWPORT.width}×${VIEWPORT.height}; moves are Playwright mouse moves (real input events).`);
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
