'use strict';
// Screenshot compare timings on the built page in Chromium, in one run: a birth change in the
// dialog (the quick-digit field's change, an hour step, the gender) until its chart is drawn
// (chart-rendered on the dialog's stage), as latency and as script work (the handler plus every
// frame callback up to the paint). Most of a birth change is the chart library building the model,
// so the model alone is timed beside it.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/compare.js [rounds]
const { launchBrowser } = require('../tests/support/browser.js');
const { openBoard } = require('../tests/browser/chart-board-helpers.js');
const { sendFiles, boardPicture } = require('../tests/browser/overlay-helpers.js');
const { FRAME_TIMER, median } = require('./frame-timer.js');

const ROUNDS = Number(process.argv[2]) || 20;
const TARGET_MS = 60;
const BIRTHS = ['199005170830', '198402051420', '200110300215', '197612121845', '196509090505', '202201011111'];

// In the page: runs act() and resolves at the dialog's chart-rendered.
const MEASURE = `(act) => new Promise((resolve) => {
  const stage = document.getElementById('compareChartStage');
  const first = window.__bench.frames.length;
  const start = performance.now();
  stage.addEventListener('chart-rendered', function done() {
    stage.removeEventListener('chart-rendered', done);
    const end = performance.now();
    // The paint's own frame is counted once its callback has returned.
    setTimeout(() => {
      const frames = window.__bench.frames.slice(first);
      resolve({ latency: end - start, sync, work: sync + frames.filter((f) => f.time <= end).reduce((sum, f) => sum + f.ms, 0) });
    }, 0);
  });
  const t0 = performance.now();
  act();
  const sync = performance.now() - t0;
})`;


async function measure(page, source) {
  const result = await page.evaluate(`(${MEASURE})(() => { ${source} })`);
  // Let the dialog's after-paint fit run before the next change.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  return result;
}

async function main() {
  const browser = await launchBrowser();
  try {
    const { context, page } = await openBoard(browser, { viewport: { width: 1440, height: 900 } });
    const picture = await boardPicture(page);
    await context.addInitScript(FRAME_TIMER);
    await page.reload();
    await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
    await sendFiles(page, 'paste', [picture]);
    await page.waitForFunction(() => document.querySelector('.compare-badge').dataset.state === 'failed');

    const samples = { digits: [], step: [], gender: [], model: [] };
    for (let round = 0; round < ROUNDS; round += 1) {
      const digits = BIRTHS[round % BIRTHS.length];
      samples.digits.push(await measure(page, `const field = document.querySelector('.compare-quick');
        field.value = '${digits}'; field.dispatchEvent(new Event('change'));`));
      samples.step.push(await measure(page, "document.querySelectorAll('.compare-step')[1].click();"));
      const gender = round % 2 ? '男' : '女';
      samples.gender.push(await measure(page, `document.querySelector('.compare-gender[data-gender="${gender}"]').click();`));
      samples.model.push({ latency: await page.evaluate((d) => {
        const t = performance.now();
        window.ChartAnalysisCore.getChartAnalysisModel(d, '男');
        return performance.now() - t;
      }, digits) });
    }
    console.log('figure'.padEnd(40), 'latency ms'.padStart(11), 'handler ms'.padStart(11), 'work ms'.padStart(9), 'target'.padStart(8),
      'latency/target'.padStart(15));
    const rows = [
      ['quick digits → dialog chart drawn', samples.digits, TARGET_MS],
      ['下一时辰 → dialog chart drawn', samples.step, TARGET_MS],
      ['gender → dialog chart drawn', samples.gender, TARGET_MS],
      ['chart model alone (no drawing)', samples.model, null],
    ];
    for (const [name, list, target] of rows) {
      const latency = median(list.map((s) => s.latency));
      const handler = median(list.map((s) => s.sync ?? s.latency));
      const work = median(list.map((s) => s.work ?? s.latency));
      console.log(name.padEnd(40), latency.toFixed(1).padStart(11), handler.toFixed(1).padStart(11), work.toFixed(1).padStart(9),
        String(target ?? '-').padStart(8), (target ? (latency / target).toFixed(2) : '-').padStart(15));
    }
    console.log(`rounds: ${ROUNDS}; viewport 1440×900. latency: change to chart-rendered, frame wait included; handler: the`);
    console.log('synchronous change handler (model built there); work: handler plus every animation-frame callback up to the paint.');
    await context.close();
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
