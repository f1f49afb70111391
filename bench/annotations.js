'use strict';
// Annotation timings on the built page in Chromium, with real mouse input, all in one run:
//   a 200-point pen stroke over a drawing that already holds 500 strokes, beside the same stroke
//   over an empty drawing: script time per pointer move (its handler plus its share of the repaint
//   frame), median and worst; the laser line's animation frame; committing the stroke.
// The page of an earlier commit ("before", default 397f461) is measured beside the current one
// ("after"), the two taking turns round by round so both meet the same machine load.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/annotations.js [rounds] [baseline commit]
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, BUILT_APP_DIR } = require('../tests/support/browser.js');
const { openBoard, loadChart } = require('../tests/browser/chart-board-helpers.js');
const { RECORD_PREFIX, chartKeyOf, enterAnnotationMode, storedRecord } = require('../tests/browser/overlay-helpers.js');
const { baselinePayload } = require('./baseline-payload.js');
const { FRAME_TIMER, median } = require('./frame-timer.js');

const ROUNDS = Number(process.argv[2]) || 5;
const BASELINE = process.argv[3] || '397f461';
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

/** The page at url (one side of the comparison) with the timers in, painted and in annotation mode. */
async function openTimed(browser, storage, url) {
  const { context, page } = await openBoard(browser, { viewport: VIEWPORT, storage });
  await context.addInitScript(FRAME_TIMER);
  await context.addInitScript(EVENT_TIMER);
  await page.goto(url);
  await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  // The start-up splash lies over the page until it leaves; a stroke under it would draw nothing.
  await page.waitForSelector('#appBoot', { state: 'detached' });
  await loadChart(page, BIRTH);
  await enterAnnotationMode(page);
  return { context, page };
}

async function strokeRound(browser, storage, url) {
  const { context, page } = await openTimed(browser, storage, url);
  const result = await strokeCosts(page);
  const stored = await storedRecord(page);
  const stroke = stored && stored.items[stored.items.length - 1];
  if (!stroke || !(stroke.points.length >= 200)) throw new Error(`the measured stroke was not stored (${url})`);
  await context.close();
  return result;
}

async function laserRound(browser, url) {
  const { context, page } = await openTimed(browser, {}, url);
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

function row(name, [before, after], target) {
  const med = median(after);
  console.log(name.padEnd(44), median(before).toFixed(2).padStart(9), med.toFixed(2).padStart(9), (med / median(before)).toFixed(2).padStart(8),
    worst(after).toFixed(2).padStart(9), String(after.length).padStart(7), String(target ?? '-').padStart(7),
    (target ? (med / target).toFixed(2) : '-').padStart(10));
}

async function measureSide(browser, busy, url, samples) {
  const full = await strokeRound(browser, busy, url);
  const bare = await strokeRound(browser, {}, url);
  samples.busy.push(...full.costs);
  samples.busyFrames.push(...full.frames);
  samples.commits.push(full.commit);
  samples.empty.push(...bare.costs);
  samples.emptyFrames.push(...bare.frames);
  const laser = await laserRound(browser, url);
  samples.laserFrames.push(...laser.frames);
  samples.laserMoves.push(...laser.moves);
}

async function main() {
  const urls = [pathToFileURL(path.join(baselinePayload(BASELINE), 'app', 'teaching-chart.html')).href,
    pathToFileURL(path.join(BUILT_APP_DIR, 'teaching-chart.html')).href];
  const browser = await launchBrowser();
  try {
    const probe = await openBoard(browser, { viewport: VIEWPORT });
    await loadChart(probe.page, BIRTH);
    const key = await chartKeyOf(probe.page);
    await probe.context.close();
    const busy = { [RECORD_PREFIX + key]: busyRecord() };
    const fresh = () => ({ busy: [], empty: [], busyFrames: [], emptyFrames: [], commits: [], laserFrames: [], laserMoves: [] });
    const sides = [fresh(), fresh()];
    for (let round = 0; round < ROUNDS; round += 1) {
      for (const [index, url] of urls.entries()) await measureSide(browser, busy, url, sides[index]);
    }
    const both = (key) => sides.map((side) => side[key]);
    console.log(`before = ${BASELINE}, after = the current tree; medians and the current tree's worst, ms`);
    console.log('figure'.padEnd(44), 'before'.padStart(9), 'after'.padStart(9), 'a/b'.padStart(8), 'worst'.padStart(9),
      'samples'.padStart(7), 'target'.padStart(7), 'med/target'.padStart(10));
    row('pen move, 500 strokes drawn (handler+share)', both('busy'), TARGETS.move);
    row('pen move, empty drawing (handler+share)', both('empty'), TARGETS.move);
    row('pen repaint frame, 500 strokes drawn', both('busyFrames'), null);
    row('pen repaint frame, empty drawing', both('emptyFrames'), null);
    row('laser line animation frame', both('laserFrames'), TARGETS.laser);
    row('laser pointer move handler', both('laserMoves'), null);
    row('pointerup committing the stroke (500 drawn)', both('commits'), null);
    const [before, after] = sides;
    console.log(`busy/empty ratio of the median move: before ${(median(before.busy) / median(before.empty)).toFixed(2)}, `
      + `after ${(median(after.busy) / median(after.empty)).toFixed(2)}`);
    console.log(`rounds: ${ROUNDS}; viewport ${VIEWPORT.width}×${VIEWPORT.height}; moves are Playwright mouse moves (real input events).`);
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
