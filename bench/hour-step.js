'use strict';
// Hour steps ("下一时辰" / "上一时辰") on the built page in Chromium, from the click until the chart
// is rendered, with and without the neighbouring models that the board builds while the page is
// idle, side by side in one run. "Without" is the same page whose idle callbacks never come, so
// every step builds its model in the click, as the board did before.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/hour-step.js [steps]
const { launchBrowser, builtPageUrl } = require('../tests/support/browser.js');

const STEPS = Number(process.argv[2]) || 24;
const TARGET_MS = 16;

// Times the frame callbacks of the frame that drew the board, as the board benchmark does.
const INSTRUMENT = () => {
  window.__bench = { callbacks: [] };
  window.addEventListener('chart-rendered', () => { window.__bench.renderedInFrame = true; }, true);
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

const NO_IDLE = () => {
  window.requestIdleCallback = () => 0;
  window.cancelIdleCallback = () => {};
};

const STEP_IN_PAGE = `(id) => new Promise((resolve) => {
  const stage = document.getElementById('chartStage');
  const first = window.__bench.callbacks.length;
  const start = performance.now();
  stage.addEventListener('chart-rendered', function done() {
    stage.removeEventListener('chart-rendered', done);
    setTimeout(() => {
      const callbacks = window.__bench.callbacks.slice(first);
      const frames = new Set(callbacks.filter((c) => c.rendered).map((c) => c.time));
      const paint = callbacks.filter((c) => frames.has(c.time)).reduce((sum, c) => sum + c.ms, 0);
      resolve({ latency: performance.now() - start, handler, work: handler + paint });
    }, 0);
  });
  const t0 = performance.now();
  document.getElementById(id).click();
  const handler = performance.now() - t0;
})`;

// Resolves after every idle callback queued before it, so the neighbours are built when one is kept.
const AFTER_IDLE = (idle) => new Promise((resolve) => {
  if (idle) requestIdleCallback(() => setTimeout(resolve, 0), { timeout: 5000 });
  else setTimeout(resolve, 50);
});

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function stepTimes(browser, withNeighbours) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await context.addInitScript(INSTRUMENT);
  if (!withNeighbours) await context.addInitScript(NO_IDLE);
  const page = await context.newPage();
  await page.goto(builtPageUrl('teaching-chart.html'));
  await page.waitForFunction(() => window.ChartBoard && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  await page.evaluate(() => window.ChartBoard.loadQuick('199005170830', '男', '时辰'));
  const samples = [];
  for (let i = 0; i < STEPS; i += 1) {
    await page.evaluate(AFTER_IDLE, withNeighbours);
    await page.evaluate(AFTER_IDLE, withNeighbours);
    samples.push(await page.evaluate(`(${STEP_IN_PAGE})(${JSON.stringify(i % 4 < 2 ? 'nextHour' : 'previousHour')})`));
  }
  await context.close();
  return samples;
}

async function main() {
  const browser = await launchBrowser();
  try {
    const rows = [['without idle-built neighbours', await stepTimes(browser, false)],
      ['with idle-built neighbours', await stepTimes(browser, true)]];
    console.log('hour step'.padEnd(32), 'latency ms'.padStart(11), 'handler ms'.padStart(11), 'work ms'.padStart(9),
      'work/target'.padStart(12));
    for (const [name, samples] of rows) {
      const [latency, handler, work] = ['latency', 'handler', 'work'].map((key) => median(samples.map((s) => s[key])));
      console.log(name.padEnd(32), latency.toFixed(1).padStart(11), handler.toFixed(1).padStart(11), work.toFixed(1).padStart(9),
        (work / TARGET_MS).toFixed(2).padStart(12));
    }
    console.log(`steps: ${STEPS} each, medians; target ${TARGET_MS} ms of work. latency: click to chart-rendered, frame wait`);
    console.log('included; handler: the click\'s synchronous work; work: handler plus the callbacks of the frame that drew the board.');
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
