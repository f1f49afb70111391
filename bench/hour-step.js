'use strict';
// Hour steps ("下一时辰") and the idle builds of the neighbouring hours' models behind them, on the
// built page in Chromium: the page of an earlier commit ("before", default 397f461) beside the
// current tree ("after"), each with the star dust running (the default) and with reduced motion
// (no animation, so the browser grants long idle periods), all four pages taking turns step by step.
// Each step walks on to an hour not seen before, after the page has had its chance to build the
// neighbours (it settles until both are built, or for 2.5 s). Every idle callback of the page is
// timed: a build that started without the room its deadline said, or one over 50 ms (a long task),
// is counted. The reference is one chart model built alone on the same page.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/hour-step.js [steps] [baseline commit]
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, BUILT_APP_DIR } = require('../tests/support/browser.js');
const { baselinePayload } = require('./baseline-payload.js');
const { median } = require('./frame-timer.js');
const { PAINT_TIMER, COUNT_BUILDS, measurePaint } = require('./paint-timer.js');

const STEPS = Number(process.argv[2]) || 12;
const BASELINE = process.argv[3] || '397f461';
const TARGET_MS = 16;
const LONG_TASK_MS = 50;
const SETTLE_MS = 2500;

// Times every idle callback: its start, its length and the time its deadline left.
const IDLE_TIMER = () => {
  window.__bench = Object.assign(window.__bench || {}, { idle: [] });
  const request = window.requestIdleCallback.bind(window);
  window.requestIdleCallback = (callback, options) => request((deadline) => {
    const start = performance.now();
    const room = deadline.timeRemaining();
    try {
      callback(deadline);
    } finally {
      window.__bench.idle.push({ start, ms: performance.now() - start, room });
    }
  }, options);
};

const builtSoFar = (page) => page.evaluate(() => window.__bench.builds.length);

async function openPage(browser, url, reducedMotion) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, reducedMotion });
  await context.addInitScript(PAINT_TIMER);
  await context.addInitScript(IDLE_TIMER);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.ChartBoard && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  await page.evaluate(COUNT_BUILDS);
  await page.evaluate(() => window.ChartBoard.loadQuick('199005170830', '男', '时辰'));
  return { context, page, steps: [], model: [], idleBuilds: 0, mark: await builtSoFar(page) };
}

/** Waits until the page has built both neighbours since `from` builds, or SETTLE_MS has passed. */
async function settle(page, from) {
  await page.waitForFunction((count) => window.__bench.builds.length >= count, from + 2, { timeout: SETTLE_MS }).catch(() => {});
}

async function step(side) {
  const { page } = side;
  await settle(page, side.mark);
  side.idleBuilds += (await builtSoFar(page)) - side.mark;
  side.model.push(await page.evaluate(() => {
    const start = performance.now();
    window.ChartAnalysisCore.getChartAnalysisModel('198402051420', '男');
    return performance.now() - start;
  }));
  // The mark is taken as the click returns: the step's own build is in it, no idle build yet.
  side.steps.push(await measurePaint(page, "document.getElementById('nextHour').click(); window.__bench.mark = window.__bench.builds.length;"));
  side.mark = await page.evaluate(() => window.__bench.mark);
}

function quantile(values, q) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

async function main() {
  const urls = [['before', pathToFileURL(path.join(baselinePayload(BASELINE), 'app', 'teaching-chart.html')).href],
    ['after', pathToFileURL(path.join(BUILT_APP_DIR, 'teaching-chart.html')).href]];
  const browser = await launchBrowser();
  try {
    const sides = [];
    for (const [motion, reducedMotion] of [['dust running', 'no-preference'], ['reduced motion', 'reduce']]) {
      for (const [tree, url] of urls) sides.push({ name: `${tree}, ${motion}`, ...(await openPage(browser, url, reducedMotion)) });
    }
    // Idle callbacks from here on are the ones the steps' loads set off.
    for (const side of sides) await side.page.evaluate(() => { window.__bench.idle = []; });
    for (let i = 0; i < STEPS; i += 1) {
      for (const side of sides) await step(side);
    }
    console.log(`before = ${BASELINE}, after = the current tree; ${STEPS} steps forward on each page, medians in ms`);
    console.log('page'.padEnd(24), 'step work'.padStart(10), 'p90'.padStart(6), 'latency'.padStart(8), 'handler'.padStart(8),
      'work/16'.padStart(8), 'model'.padStart(6), 'idle builds'.padStart(12), 'slowest idle task'.padStart(18),
      'past deadline'.padStart(14), 'long tasks'.padStart(11));
    for (const side of sides) {
      const idle = await side.page.evaluate(() => window.__bench.idle);
      const builds = idle.filter((task) => task.ms > 5);
      const work = side.steps.map((s) => s.work);
      console.log(side.name.padEnd(24), median(work).toFixed(1).padStart(10), quantile(work, 0.9).toFixed(1).padStart(6),
        median(side.steps.map((s) => s.latency)).toFixed(1).padStart(8), median(side.steps.map((s) => s.sync)).toFixed(1).padStart(8),
        (median(work) / TARGET_MS).toFixed(2).padStart(8), median(side.model).toFixed(1).padStart(6),
        `${side.idleBuilds}/${2 * STEPS}`.padStart(12), Math.max(0, ...idle.map((task) => task.ms)).toFixed(1).padStart(18),
        String(builds.filter((task) => task.ms > task.room).length).padStart(14),
        String(idle.filter((task) => task.ms > LONG_TASK_MS).length).padStart(11));
    }
    console.log('step work: the click\'s handler plus the callbacks of the frame that drew the board (target 16 ms); model: one');
    console.log('chart model built alone; idle builds: neighbours built before the steps; slowest idle task: the longest idle');
    console.log('callback; past deadline: idle builds that ran longer than their deadline left; long tasks: idle callbacks');
    console.log(`over ${LONG_TASK_MS} ms.`);
    for (const side of sides) await side.context.close();
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
