'use strict';
// Chart board timings on the built page in Chromium, all measured in one run:
//   first chart on screen after navigation, "生成排盘" to chart-rendered, a full rebuild, the
//   patches (flying source, decade, year, month) and a year click to a filled month rail.
// The page of an earlier commit ("before", default 8fb610f) is measured beside the current one
// ("after"), the two taking turns round by round so both meet the same machine load. Each figure
// is a median; the ratio of the current figure to its target is printed beside it (below 1 is
// within). "生成排盘" has no target of its own: most of it is the chart library building the model.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/chart-board.js [rounds] [baseline commit]
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, BUILT_APP_DIR } = require('../tests/support/browser.js');
const { baselinePayload } = require('./baseline-payload.js');
const { median } = require('./frame-timer.js');
const { PAINT_TIMER, measurePaint } = require('./paint-timer.js');

const ROUNDS = Number(process.argv[2]) || 15;
const BASELINE = process.argv[3] || '8fb610f';
const BIRTHS = ['199005170830', '198402051420', '200110300215', '197612121845'];

// What the board benchmark reads besides the frame callbacks: the first chart on screen and the
// month rail filled after a year click.
const BOARD_EVENTS = () => {
  window.__bench = { firstChart: null, yearClick: 0, railFilled: null };
  document.addEventListener('period-rail-filled', () => {
    window.__bench.railFilled = performance.now() - window.__bench.yearClick;
  });
  window.addEventListener('chart-rendered', () => {
    if (window.__bench.firstChart === null) window.__bench.firstChart = performance.now();
  }, true);
};

function report(rows) {
  console.log(`before = ${BASELINE}, after = the current tree; work = handler plus the painting frame (medians, ms)`);
  console.log('figure'.padEnd(36), 'before'.padStart(8), 'after'.padStart(8), 'after/before'.padStart(13),
    'handler'.padStart(8), 'latency'.padStart(8), 'target'.padStart(7), 'work/target'.padStart(12));
  const work = (samples) => median(samples.map((s) => s.work ?? s.latency));
  for (const [name, [before, after], target] of rows) {
    const handler = after[0].sync === undefined ? '-' : median(after.map((s) => s.sync)).toFixed(1);
    console.log(name.padEnd(36), work(before).toFixed(1).padStart(8), work(after).toFixed(1).padStart(8),
      (work(after) / work(before)).toFixed(2).padStart(13), handler.padStart(8),
      median(after.map((s) => s.latency)).toFixed(1).padStart(8), String(target ?? '-').padStart(7),
      (target ? (work(after) / target).toFixed(2) : '-').padStart(12));
  }
  const rebuild = rows.find(([name]) => name.startsWith('full rebuild'))[1].map(work);
  const patches = rows.filter(([name]) => name.startsWith('patch')).map(([, sides]) => sides.map(work));
  const share = (side) => Math.max(...patches.map((pair) => pair[side])) / rebuild[side];
  console.log(`slowest patch / full rebuild: before ${share(0).toFixed(2)}, after ${share(1).toFixed(2)} (target 0.25)`);
}

/** Navigation to the first chart on screen, the pages taking turns: one sample list per page. */
async function firstChartTimes(browser, urls) {
  const samples = urls.map(() => []);
  for (let i = 0; i < Math.min(ROUNDS, 8); i += 1) {
    for (const [side, url] of urls.entries()) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
      await context.addInitScript(BOARD_EVENTS);
      await context.addInitScript(PAINT_TIMER);
      const page = await context.newPage();
      await page.goto(url);
      await page.waitForFunction(() => window.__bench.firstChart !== null);
      const value = await page.evaluate(() => window.__bench.firstChart);
      samples[side].push({ latency: value, work: value });
      await context.close();
    }
  }
  return samples;
}

async function openBoard(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await context.addInitScript(BOARD_EVENTS);
  await context.addInitScript(PAINT_TIMER);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  return { context, page, generate: [], rebuild: [], source: [], decade: [], year: [], month: [], monthRail: [] };
}

/** One round on one page: a new birth, then the rebuild, the patches and the month rail. */
async function round(side, index) {
  const { page } = side;
  await page.click('#editBirth');
  await page.evaluate((value) => {
    const field = document.getElementById('quickDigits');
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, BIRTHS[index % BIRTHS.length]);
  side.generate.push(await measurePaint(page, "document.getElementById('birthSubmit').click();"));
  side.rebuild.push(await measurePaint(page, "document.getElementById('toggleAllStars').click();"));
  await measurePaint(page, "document.getElementById('toggleAllStars').click();");
  side.source.push(await measurePaint(page, "document.querySelector('#palace-4 .palace-flying-trigger').click();"));
  side.decade.push(await measurePaint(page, "document.querySelector('#decadeOptions .period-button[data-value=\"3\"]').click();"));
  const yearValue = await page.getAttribute(`#yearOptions .period-button:nth-child(${1 + (index % 10)})`, 'data-value');
  side.year.push(await measurePaint(page, `window.__bench.yearClick = performance.now(); window.__bench.railFilled = null;
    document.querySelector('#yearOptions .period-button[data-value="${yearValue}"]').click();`));
  await page.waitForFunction(() => window.__bench.railFilled !== null);
  side.monthRail.push({ latency: await page.evaluate(() => window.__bench.railFilled) });
  await page.waitForSelector('#monthOptions .period-button');
  side.month.push(await measurePaint(page, "document.querySelector('#monthOptions .period-button:nth-child(3)').click();"));
}

async function main() {
  const urls = [pathToFileURL(path.join(baselinePayload(BASELINE), 'app', 'teaching-chart.html')).href,
    pathToFileURL(path.join(BUILT_APP_DIR, 'teaching-chart.html')).href];
  const browser = await launchBrowser();
  try {
    const first = await firstChartTimes(browser, urls);
    const sides = [];
    for (const url of urls) sides.push(await openBoard(browser, url));
    for (let index = 0; index < ROUNDS; index += 1) {
      for (const side of sides) await round(side, index);
    }
    const both = (key) => sides.map((side) => side[key]);
    report([
      ['first chart on screen (navigation)', first, 1500],
      ['生成排盘 → chart-rendered', both('generate'), null],
      ['full rebuild (all stars)', both('rebuild'), 60],
      ['patch: flying source', both('source'), 16],
      ['patch: decade', both('decade'), 16],
      ['patch: year', both('year'), 16],
      ['patch: month', both('month'), 16],
      ['year click → filled month rail', both('monthRail'), 100],
    ]);
    console.log(`rounds: ${ROUNDS}. latency: click to chart-rendered, frame wait included; handler: the controller's synchronous`);
    console.log('work in the click (load, state, rails, render call); work: handler plus every frame callback of the frame that');
    console.log('drew the board.');
    for (const side of sides) await side.context.close();
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
