'use strict';
// Chart board timings on the built page in Chromium, all measured in one run:
//   first chart on screen after navigation, "生成排盘" to chart-rendered, a full rebuild, the
//   patches (flying source, decade, year, month) and a year click to a filled month rail.
// Each figure is a median; its ratio to the target is printed beside it (below 1 is within).
// "生成排盘" has no target of its own: most of it is the chart library building the model.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/chart-board.js [rounds]
const { launchBrowser, builtPageUrl } = require('../tests/support/browser.js');

const ROUNDS = Number(process.argv[2]) || 15;
const BIRTHS = ['199005170830', '198402051420', '200110300215', '197612121845'];

// Times every animation-frame callback, so a paint's frame work (the board's paint and whatever
// else runs in that frame) can be told from the frame wait.
const INSTRUMENT = () => {
  window.__bench = { firstChart: null, callbacks: [], yearClick: 0, railFilled: null };
  document.addEventListener('period-rail-filled', () => {
    window.__bench.railFilled = performance.now() - window.__bench.yearClick;
  });
  window.addEventListener('chart-rendered', () => {
    if (window.__bench.firstChart === null) window.__bench.firstChart = performance.now();
    window.__bench.renderedInFrame = true;
  }, true);
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => raf((time) => {
    const start = performance.now();
    window.__bench.renderedInFrame = false;
    try {
      callback(time);
    } finally {
      window.__bench.callbacks.push({ time, ms: performance.now() - start, rendered: window.__bench.renderedInFrame });
    }
  });
};

// Runs act() and resolves when the next chart-rendered arrives: latency and work in ms.
const MEASURE_IN_PAGE = `(act) => new Promise((resolve) => {
  const stage = document.getElementById('chartStage');
  const first = window.__bench.callbacks.length;
  const start = performance.now();
  stage.addEventListener('chart-rendered', function done() {
    stage.removeEventListener('chart-rendered', done);
    setTimeout(() => {
      const callbacks = window.__bench.callbacks.slice(first);
      const paintFrames = new Set(callbacks.filter((c) => c.rendered).map((c) => c.time));
      const paint = callbacks.filter((c) => paintFrames.has(c.time)).reduce((sum, c) => sum + c.ms, 0);
      resolve({ latency: performance.now() - start, sync: syncTime, work: syncTime + paint });
    }, 0);
  });
  const t0 = performance.now();
  act();
  const syncTime = performance.now() - t0;
})`;

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function measure(page, actSource) {
  return page.evaluate(`(${MEASURE_IN_PAGE})(() => { ${actSource} })`);
}

function report(rows) {
  console.log('figure'.padEnd(36), 'latency ms'.padStart(11), 'handler ms'.padStart(11), 'work ms'.padStart(9),
    'target'.padStart(8), 'work/target'.padStart(12));
  for (const [name, samples, target] of rows) {
    const latency = median(samples.map((s) => s.latency));
    const handler = samples[0].sync === undefined ? NaN : median(samples.map((s) => s.sync));
    const work = median(samples.map((s) => s.work ?? s.latency));
    console.log(name.padEnd(36), latency.toFixed(1).padStart(11), (Number.isNaN(handler) ? '-' : handler.toFixed(1)).padStart(11),
      work.toFixed(1).padStart(9), String(target ?? '-').padStart(8), (target ? (work / target).toFixed(2) : '-').padStart(12));
  }
}

async function firstChartTimes(browser) {
  const samples = [];
  for (let i = 0; i < Math.min(ROUNDS, 8); i += 1) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    await context.addInitScript(INSTRUMENT);
    const page = await context.newPage();
    await page.goto(builtPageUrl('teaching-chart.html'));
    await page.waitForFunction(() => window.__bench.firstChart !== null);
    const value = await page.evaluate(() => window.__bench.firstChart);
    samples.push({ latency: value, work: value });
    await context.close();
  }
  return samples;
}

async function main() {
  const browser = await launchBrowser();
  try {
    const first = await firstChartTimes(browser);
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    await context.addInitScript(INSTRUMENT);
    const page = await context.newPage();
    await page.goto(builtPageUrl('teaching-chart.html'));
    await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage').hasAttribute('data-quick-digits'));

    const generate = [];
    const rebuild = [];
    const patches = { source: [], decade: [], year: [], month: [] };
    const monthRail = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const digits = BIRTHS[round % BIRTHS.length];
      await page.click('#editBirth');
      await page.evaluate((value) => {
        const field = document.getElementById('quickDigits');
        field.value = value;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }, digits);
      generate.push(await measure(page, "document.getElementById('birthSubmit').click();"));
      rebuild.push(await measure(page, "document.getElementById('toggleAllStars').click();"));
      await measure(page, "document.getElementById('toggleAllStars').click();");
      patches.source.push(await measure(page, "document.querySelector('#palace-4 .palace-flying-trigger').click();"));
      patches.decade.push(await measure(page, "document.querySelector('#decadeOptions .period-button[data-value=\"3\"]').click();"));
      const yearValue = await page.getAttribute(`#yearOptions .period-button:nth-child(${1 + (round % 10)})`, 'data-value');
      patches.year.push(await measure(page, `window.__bench.yearClick = performance.now(); window.__bench.railFilled = null;
        document.querySelector('#yearOptions .period-button[data-value="${yearValue}"]').click();`));
      await page.waitForFunction(() => window.__bench.railFilled !== null);
      monthRail.push({ latency: await page.evaluate(() => window.__bench.railFilled) });
      await page.waitForSelector('#monthOptions .period-button');
      patches.month.push(await measure(page, "document.querySelector('#monthOptions .period-button:nth-child(3)').click();"));
    }
    report([
      ['first chart on screen (navigation)', first, 1500],
      ['生成排盘 → chart-rendered', generate, null],
      ['full rebuild (all stars)', rebuild, 60],
      ['patch: flying source', patches.source, 16],
      ['patch: decade', patches.decade, 16],
      ['patch: year', patches.year, 16],
      ['patch: month', patches.month, 16],
      ['year click → filled month rail', monthRail, 100],
    ]);
    console.log(`rounds: ${ROUNDS}. latency: click to chart-rendered, frame wait included; handler: the controller's synchronous`);
    console.log('work in the click (load, state, rails, render call); work: handler plus every frame callback of the frame that');
    console.log('drew the board.');
    await context.close();
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
