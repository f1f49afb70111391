'use strict';
// Hour steps ("下一时辰" / "上一时辰") on the built page in Chromium, from the click until the chart
// is rendered, with and without the neighbouring models that the board builds while the page is
// idle, side by side in one run. "Without" is the same page whose idle callbacks never come, so
// every step builds its model in the click, as the board did before.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/hour-step.js [steps]
const { launchBrowser, builtPageUrl } = require('../tests/support/browser.js');
const { median } = require('./frame-timer.js');
const { PAINT_TIMER, measurePaint } = require('./paint-timer.js');

const STEPS = Number(process.argv[2]) || 24;
const TARGET_MS = 16;

const NO_IDLE = () => {
  window.requestIdleCallback = () => 0;
  window.cancelIdleCallback = () => {};
};

// Resolves after every idle callback queued before it, so the neighbours are built when one is kept.
const AFTER_IDLE = (idle) => new Promise((resolve) => {
  if (idle) requestIdleCallback(() => setTimeout(resolve, 0), { timeout: 5000 });
  else setTimeout(resolve, 50);
});

async function stepTimes(browser, withNeighbours) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await context.addInitScript(PAINT_TIMER);
  if (!withNeighbours) await context.addInitScript(NO_IDLE);
  const page = await context.newPage();
  await page.goto(builtPageUrl('teaching-chart.html'));
  await page.waitForFunction(() => window.ChartBoard && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  await page.evaluate(() => window.ChartBoard.loadQuick('199005170830', '男', '时辰'));
  const samples = [];
  for (let i = 0; i < STEPS; i += 1) {
    await page.evaluate(AFTER_IDLE, withNeighbours);
    await page.evaluate(AFTER_IDLE, withNeighbours);
    const button = i % 4 < 2 ? 'nextHour' : 'previousHour';
    samples.push(await measurePaint(page, `document.getElementById('${button}').click();`));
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
      const [latency, handler, work] = ['latency', 'sync', 'work'].map((key) => median(samples.map((s) => s[key])));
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
