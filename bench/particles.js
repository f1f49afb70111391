'use strict';
// Star dust in Chromium on the built page, in one run:
//   1. script time of one dust frame at 1440×900 under the dark theme with the pointer inside:
//      the page's own frames (its particle count for that window) and frames of a scene with the
//      largest count, 132 particles, drawn by the same frame function on a canvas of that size;
//   2. the board's patches (flying source, decade, year, month), driven as the board benchmark
//      drives them, on two pages side by side: one with the dust running, one with it stopped
//      (reduced motion: a single still frame), rounds interleaved.
// Figures are medians (and 95th percentiles for the dust); the dust's target is 2 ms, and it may
// add at most 20 % to a patch.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/particles.js [rounds]
const { launchBrowser, builtPageUrl } = require('../tests/support/browser.js');
const { median } = require('./frame-timer.js');
const { PAINT_TIMER, measurePaint } = require('./paint-timer.js');

const ROUNDS = Number(process.argv[2]) || 15;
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

/** The page's own dust frames while the board stands still. */
async function pageDustFrames(page) {
  await page.evaluate(() => { window.__bench.callbacks = []; });
  await page.waitForFunction((count) => window.__bench.callbacks.filter((c) => c.name === 'tick').length >= count, FRAMES, { timeout: 60000 });
  return page.evaluate(() => ({
    ms: window.__bench.callbacks.filter((c) => c.name === 'tick').map((c) => c.ms),
    particles: Number(document.getElementById('chartParticleCanvas').dataset.particles),
  }));
}

/** Frames of a 132-particle scene of the same window, drawn by the page's frame function. */
function cappedSceneFrames(page) {
  return page.evaluate(({ frames, width, height }) => new Promise((resolve) => {
    const { ChartParticles } = window;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    const scene = ChartParticles.createScene({ width, height, dark: true });
    scene.particles = ChartParticles.makeParticles(132, width, height);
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
  }), { frames: FRAMES, ...VIEWPORT });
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

async function main() {
  const browser = await launchBrowser();
  try {
    const running = await openPage(browser, 'no-preference');
    const stopped = await openPage(browser, 'reduce');

    const own = await pageDustFrames(running.page);
    const capped = await cappedSceneFrames(running.page);
    console.log(`dust frame at ${VIEWPORT.width}×${VIEWPORT.height}, dark, pointer inside, all links (${FRAMES} frames)`);
    console.log('scene'.padEnd(28), 'median ms'.padStart(10), 'p95 ms'.padStart(8), 'median/target'.padStart(14));
    for (const [name, times] of [[`page (${own.particles} particles)`, own.ms], ['132 particles', capped]]) {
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
