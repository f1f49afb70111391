'use strict';
// Star dust in Chromium on the built page, in one run:
//   1. the main thread's time per second at 1440×900 with the pointer inside, from a trace (every
//      task of the page's main thread, so also the canvas work done after a task's script; the
//      page's workers' tasks beside it), with where it goes: the frame's script, the canvas's
//      drawing and hand-off to the screen, the rest; the page of an earlier commit ("before",
//      default 397f461) beside the current tree ("after") under the dark and the light theme, and
//      two references: the page under reduced motion (the dust still) and the floor of any dust
//      drawn each frame on the main thread, a canvas of the window's size on that page of which
//      10×10 pixels change every frame;
//   2. script time of one dust frame at 1440×900 under the dark theme with the pointer inside, a
//      scene of the page's particle count for that window and one of the largest count, 132
//      particles, drawn by the dust's frame function on a canvas of that size in the page;
//   3. the board's patches (flying source, decade, year, month), driven as the board benchmark
//      drives them, on two pages side by side: one with the dust running, one with it stopped
//      (reduced motion: a single still frame), rounds interleaved.
// Figures are medians (and 95th percentiles for the dust frames); the dust's frame target is 2 ms,
// and it may add at most 20 % to a patch.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/particles.js [rounds] [baseline commit]
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, builtPageUrl, BUILT_APP_DIR, ROOT } = require('../tests/support/browser.js');
const { baselinePayload } = require('./baseline-payload.js');
const { median } = require('./frame-timer.js');
const { PAINT_TIMER, measurePaint } = require('./paint-timer.js');

const ROUNDS = Number(process.argv[2]) || 15;
const BASELINE = process.argv[3] || '397f461';
const TRACE_MS = 2000;
const TRACE_FILE = path.join(ROOT, 'build', 'bench-particles-trace.json');
// Trace events by what they are: the canvas's raster and hand-off, and the frame's script.
const CANVAS_EVENTS = ['LayerTreeHost::DoUpdateLayers', 'CanvasRenderingContext2D::FinalizeFrame'];
const SCRIPT_EVENTS = ['FireAnimationFrame'];
const TASK_EVENTS = ['RunTask', 'ThreadControllerImpl::RunTask'];
const FRAMES = 300;
const VIEWPORT = { width: 1440, height: 900 };
const BIRTHS = ['199005170830', '198402051420', '200110300215', '197612121845'];
const DUST_TARGET_MS = 2;
const PATCH_ALLOWANCE = 1.2;

function quantile(values, q) {
  const sorted = values.slice().sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.ceil(at)] - sorted[low]) * (at - low);
}

async function openPage(browser, reducedMotion) {
  const context = await browser.newContext({ viewport: VIEWPORT, reducedMotion, deviceScaleFactor: 1 });
  await context.addInitScript(() => localStorage.setItem('teaching_theme_mode', 'dark'));
  await context.addInitScript(PAINT_TIMER);
  const page = await context.newPage();
  await page.goto(builtPageUrl('teaching-chart.html'));
  await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  await page.waitForSelector('#appBoot', { state: 'detached' });
  await page.mouse.move(VIEWPORT.width * 0.62, VIEWPORT.height * 0.45);
  return { context, page };
}

/** Frames of a scene of count particles in the same window, drawn on the page by the dust's frame function. */
function sceneFrames(page, count) {
  return page.evaluate(({ frames, width, height, count }) => new Promise((resolve) => {
    const { ChartParticles } = window;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    const scene = ChartParticles.createScene({ width, height, dark: true });
    scene.particles = ChartParticles.makeParticles(count, width, height);
    scene.pointer = { inside: true, x: width * 0.62, y: height * 0.45 };
    const times = [];
    const step = (time) => {
      const start = performance.now();
      ChartParticles.drawFrame(ctx, scene, time);
      times.push(performance.now() - start);
      if (times.length < frames) requestAnimationFrame(step);
      else resolve(times);
    };
    requestAnimationFrame(step);
  }), { frames: FRAMES, ...VIEWPORT, count });
}

async function patchRound(page, round) {
  const measure = (act) => measurePaint(page, act);
  await page.evaluate((digits) => window.ChartBoard.loadQuick(digits, '男', '测速'), BIRTHS[round % BIRTHS.length]);
  await page.waitForFunction((digits) => document.getElementById('chartStage').getAttribute('data-quick-digits') === digits,
    BIRTHS[round % BIRTHS.length]);
  const result = {};
  result.source = await measure("document.querySelector('#palace-4 .palace-flying-trigger').click();");
  result.decade = await measure("document.querySelector('#decadeOptions .period-button[data-value=\"3\"]').click();");
  const year = await page.getAttribute(`#yearOptions .period-button:nth-child(${1 + (round % 10)})`, 'data-value');
  result.year = await measure(`document.querySelector('#yearOptions .period-button[data-value="${year}"]').click();`);
  await page.waitForSelector('#monthOptions .period-button');
  result.month = await measure("document.querySelector('#monthOptions .period-button:nth-child(3)').click();");
  return result;
}

/** A page of one tree at 1440×900 with the pointer inside, under a theme, with or without reduced motion. */
async function dustPage(browser, url, theme, reducedMotion = 'no-preference') {
  const context = await browser.newContext({ viewport: VIEWPORT, reducedMotion, deviceScaleFactor: 1 });
  await context.addInitScript((value) => localStorage.setItem('teaching_theme_mode', value), theme);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  await page.waitForSelector('#appBoot', { state: 'detached' });
  await page.mouse.move(VIEWPORT.width * 0.62, VIEWPORT.height * 0.45);
  return { context, page, samples: [] };
}

// On the still page: a canvas of the window's size behind the page of which 10×10 pixels change
// every frame, the least any dust drawn each frame costs.
const TOUCHED_CANVAS = ({ width, height }) => {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  canvas.style.cssText = `position:fixed;left:0;top:0;width:${width}px;height:${height}px;pointer-events:none;z-index:-1`;
  document.body.prepend(canvas);
  const ctx = canvas.getContext('2d');
  const step = (time) => {
    ctx.clearRect(0, 0, 10, 10);
    ctx.fillStyle = `rgba(120, 140, 160, ${0.2 + 0.2 * Math.sin(time * 0.001)})`;
    ctx.fillRect(0, 0, 10, 10);
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
};

// Busy: the union of a thread's tasks, the outer ones (which hold the canvas work after a task's
// script) as well as the inner ones, so each moment counts once; in µs.
function busyOf(spans) {
  let busy = 0;
  let end = -Infinity;
  for (const span of spans.filter((event) => TASK_EVENTS.includes(event.name))) {
    const from = Math.max(span.ts, end);
    if (span.ts + span.dur > from) {
      busy += span.ts + span.dur - from;
      end = span.ts + span.dur;
    }
  }
  return busy;
}

/**
 * {busy, canvas, script, worker}: ms per second over TRACE_MS, from a trace: on the page's main
 * thread, and the tasks of the page's workers (where the dust may be drawn) beside it.
 */
async function traceMainThread(browser, page) {
  await browser.startTracing(page, { path: TRACE_FILE, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel', 'cc', 'blink'] });
  await page.waitForTimeout(TRACE_MS);
  await browser.stopTracing();
  const events = JSON.parse(fs.readFileSync(TRACE_FILE, 'utf8')).traceEvents;
  // Every page has its own renderer; the traced page's is named where the trace starts.
  const { processId } = events.find((event) => event.name === 'TracingStartedInBrowser').args.data.frames[0];
  const main = events.find((event) => event.name === 'thread_name' && event.args.name === 'CrRendererMain' && event.pid === processId);
  const workers = new Set(events.filter((event) => event.name === 'thread_name' && event.pid === processId
    && /DedicatedWorker/.test(event.args.name)).map((event) => event.tid));
  const threadSpans = (tid) => events.filter((event) => event.pid === main.pid && event.tid === tid && event.ph === 'X' && event.dur)
    .sort((a, b) => a.ts - b.ts);
  const spans = threadSpans(main.tid);
  const seconds = TRACE_MS / 1000;
  const worker = [...workers].reduce((sum, tid) => sum + busyOf(threadSpans(tid)), 0);
  const total = (names) => spans.filter((span) => names.includes(span.name)).reduce((sum, span) => sum + span.dur, 0);
  const perSecond = (us) => us / 1000 / seconds;
  return { busy: perSecond(busyOf(spans)), canvas: perSecond(total(CANVAS_EVENTS)), script: perSecond(total(SCRIPT_EVENTS)),
    worker: perSecond(worker) };
}

async function mainThreadFigures(browser) {
  const urls = [pathToFileURL(path.join(baselinePayload(BASELINE), 'app', 'teaching-chart.html')).href,
    pathToFileURL(path.join(BUILT_APP_DIR, 'teaching-chart.html')).href];
  const sides = [];
  for (const theme of ['dark', 'light']) {
    for (const [index, url] of urls.entries()) {
      sides.push({ name: `${index ? 'after' : 'before'}, ${theme}`, theme, ...(await dustPage(browser, url, theme)) });
    }
  }
  sides.push({ name: 'after, reduced motion', ...(await dustPage(browser, urls[1], 'dark', 'reduce')) });
  const floor = { name: 'window canvas, 10×10 changed', ...(await dustPage(browser, urls[1], 'dark', 'reduce')) };
  await floor.page.evaluate(TOUCHED_CANVAS, VIEWPORT);
  sides.push(floor);
  const rounds = Math.max(3, Math.min(ROUNDS, 5));
  for (let round = 0; round < rounds; round += 1) {
    for (const side of sides) side.samples.push(await traceMainThread(browser, side.page));
  }
  console.log(`main thread at ${VIEWPORT.width}×${VIEWPORT.height}, pointer inside; before = ${BASELINE}, after = the current tree`);
  console.log(`(${rounds} traces of ${TRACE_MS / 1000} s per page, pages taking turns; medians in ms per second)`);
  console.log('page'.padEnd(30), 'busy'.padStart(7), 'canvas'.padStart(7), 'script'.padStart(7), 'other'.padStart(7),
    'after/before'.padStart(13), 'of the floor'.padStart(13), 'worker'.padStart(8));
  const figure = (side, key) => median(side.samples.map((sample) => sample[key]));
  for (const side of sides) {
    const before = side.theme && sides.find((other) => other.name === `before, ${side.theme}`);
    const ratio = before && before !== side ? (figure(side, 'busy') / figure(before, 'busy')).toFixed(2) : '-';
    const other = figure(side, 'busy') - figure(side, 'canvas') - figure(side, 'script');
    console.log(side.name.padEnd(30), figure(side, 'busy').toFixed(1).padStart(7), figure(side, 'canvas').toFixed(1).padStart(7),
      figure(side, 'script').toFixed(1).padStart(7), other.toFixed(1).padStart(7), ratio.padStart(13),
      (figure(side, 'busy') / figure(floor, 'busy')).toFixed(2).padStart(13), figure(side, 'worker').toFixed(1).padStart(8));
  }
  console.log('busy: the main thread\'s tasks; canvas: the canvas\'s raster and hand-off to the screen (layer update,');
  console.log('frame finalisation); script: the animation-frame callbacks; other: frame scheduling and the rest;');
  console.log('worker: the tasks of the page\'s workers, off the main thread (where the dust may be drawn).\n');
  for (const side of sides) await side.context.close();
}

async function main() {
  const browser = await launchBrowser();
  try {
    await mainThreadFigures(browser);
    const running = await openPage(browser, 'no-preference');
    const stopped = await openPage(browser, 'reduce');

    const particles = Number(await running.page.getAttribute('#chartParticleCanvas', 'data-particles'));
    const own = await sceneFrames(running.page, particles);
    const capped = await sceneFrames(running.page, 132);
    console.log(`dust frame's script at ${VIEWPORT.width}×${VIEWPORT.height}, dark, pointer inside, all links (${FRAMES} frames)`);
    console.log('scene'.padEnd(28), 'median ms'.padStart(10), 'p95 ms'.padStart(8), 'median/target'.padStart(14));
    for (const [name, times] of [[`the page's (${particles} particles)`, own], ['132 particles', capped]]) {
      const mid = median(times);
      console.log(name.padEnd(28), mid.toFixed(3).padStart(10), quantile(times, 0.95).toFixed(3).padStart(8),
        (mid / DUST_TARGET_MS).toFixed(2).padStart(14));
    }

    const samples = { running: [], stopped: [] };
    for (let round = 0; round < ROUNDS; round += 1) {
      // Interleaved, so the machine's load falls on both pages alike.
      samples.running.push(await patchRound(running.page, round));
      samples.stopped.push(await patchRound(stopped.page, round));
    }
    console.log(`\nboard patches, dust running vs stopped (${ROUNDS} rounds, medians)`);
    console.log('patch'.padEnd(10), 'work run'.padStart(9), 'work stop'.padStart(10), 'ratio'.padStart(6),
      'latency run'.padStart(12), 'latency stop'.padStart(13), 'ratio'.padStart(6), ' within 20 %');
    for (const patch of ['source', 'decade', 'year', 'month']) {
      const figure = (side, key) => median(samples[side].map((s) => s[patch][key]));
      const work = [figure('running', 'work'), figure('stopped', 'work')];
      const latency = [figure('running', 'latency'), figure('stopped', 'latency')];
      const ratio = work[0] / work[1];
      console.log(patch.padEnd(10), work[0].toFixed(2).padStart(9), work[1].toFixed(2).padStart(10), ratio.toFixed(2).padStart(6),
        latency[0].toFixed(1).padStart(12), latency[1].toFixed(1).padStart(13), (latency[0] / latency[1]).toFixed(2).padStart(6),
        ratio <= PATCH_ALLOWANCE ? ' yes' : ' no');
    }
    console.log('work: the click handler plus every frame callback of the frame that drew the board (the dust frame included');
    console.log('when it falls there); latency: click to chart-rendered, frame wait included.');
    await running.context.close();
    await stopped.context.close();
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
