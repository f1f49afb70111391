'use strict';
// Palace board renderer in headless Chromium on the test host page: a full rebuild (grid, fitting,
// relation lines) and the patches (flying source, decade, year, month), each as the median time
// from `render` to `chart-rendered`, as the paint's own work inside its animation frame, and as the
// number of layouts the browser ran per change.
// Run: node bench/renderer.js [runs]   (VELLDOUSHU_PAYLOAD picks the assembled tree, as the tests do)
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, BUILT_APP_DIR, ROOT } = require('../tests/support/browser.js');

const RUNS = Number(process.argv[2]) || 30;
const TARGETS_MS = { full: 60, patch: 16 };
const HOST_URL = pathToFileURL(path.join(ROOT, 'tests', 'pages', 'renderer.html')).href
  + `?app=${encodeURIComponent(pathToFileURL(BUILT_APP_DIR).href + '/')}`;

// Runs in the page: times one state change. `latency` spans render → chart-rendered (frame wait
// included); `work` starts in the same animation frame as the renderer's paint, just before it.
function timeChange(change) {
  const host = window.RendererHost;
  if (change.kind === 'model') {
    // The model is built before the clock starts: only the renderer is measured.
    const model = ChartAnalysisCore.getChartAnalysisModel(change.digits, '男');
    change = { patch: { model, taiji: { active: false, entity: model.decades[0].bigLife, roleIndex: 0 } } };
  }
  return new Promise((resolve) => {
    const stage = document.getElementById('chartStage');
    let frameStart = 0;
    const start = performance.now();
    stage.addEventListener('chart-rendered', () => {
      const end = performance.now();
      resolve({ latency: end - start, work: end - frameStart });
    }, { once: true });
    requestAnimationFrame(() => { frameStart = performance.now(); });
    Object.assign(host.state, change.patch);
    host.renderer.render(host.state);
  });
}

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/** The browser's own count of layouts so far: unlike times, it does not vary from run to run. */
async function layoutCount(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((metric) => metric.name === 'LayoutCount').value;
}

async function measure(page, cdp, name, changes) {
  const latencies = [];
  const works = [];
  const layoutsBefore = await layoutCount(cdp);
  for (let run = 0; run < RUNS; run += 1) {
    for (const change of changes(run)) {
      const result = await page.evaluate(timeChange, change);
      latencies.push(result.latency);
      works.push(result.work);
    }
  }
  const layouts = (await layoutCount(cdp) - layoutsBefore) / latencies.length;
  return { name, latency: median(latencies), work: median(works), layouts, samples: latencies.length };
}

async function benchmark(page, cdp) {
  await page.evaluate(() => RendererHost.load('199005201230', '男'));
  const decades = await page.evaluate(() => RendererHost.state.model.decades.map((decade) => ({
    bigLife: decade.bigLife, years: decade.years.map((year) => year.year) })));
  const ROLES = await page.evaluate(() => ChartAnalysisCore.ROLES);
  const monthItem = (year, shift) => ({ id: `${year}-${shift + 1}-normal`, label: `${shift + 1}月`,
    rolesByEntity: ROLES.map((_, branch) => ROLES[(((shift - branch) % 12) + 12) % 12]) });
  const results = [];
  results.push(await measure(page, cdp, 'full rebuild (new model)', (run) => [
    { kind: 'model', digits: run % 2 ? '198402150830' : '199005201230' }]));
  await page.evaluate(() => RendererHost.load('199005201230', '男'));
  results.push(await measure(page, cdp, 'patch: flying source on/off', (run) => [
    { patch: { flyingSource: run % 12 } }, { patch: { flyingSource: null } }]));
  results.push(await measure(page, cdp, 'patch: decade', (run) => [
    { patch: { decadeIndex: 1 + (run % 9), year: null, monthId: null, monthItem: null } }]));
  await page.evaluate(() => RendererHost.update({ decadeIndex: 3 }));
  results.push(await measure(page, cdp, 'patch: year', (run) => [
    { patch: { year: decades[3].years[run % 10], monthId: null, monthItem: null } }]));
  await page.evaluate((year) => RendererHost.update({ year }), decades[3].years[4]);
  results.push(await measure(page, cdp, 'patch: month', (run) => {
    const item = monthItem(decades[3].years[4], run % 12);
    return [{ patch: { monthId: item.id, monthItem: item } }];
  }));
  return results;
}

async function main() {
  const browser = await launchBrowser();
  try {
    for (const viewport of [{ width: 1280, height: 820 }, { width: 390, height: 844 }]) {
      const page = await browser.newPage({ viewport });
      await page.goto(HOST_URL);
      await page.waitForSelector('html[data-host-ready]');
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Performance.enable');
      const results = await benchmark(page, cdp);
      console.log(`\n${viewport.width}×${viewport.height}, ${RUNS} runs per change (medians, ms)`);
      console.log('change                          render→event   paint work   work/target   layouts');
      const full = results[0];
      for (const result of results) {
        const target = result === full ? TARGETS_MS.full : TARGETS_MS.patch;
        console.log(`${result.name.padEnd(32)}${result.latency.toFixed(2).padStart(12)}${result.work.toFixed(2).padStart(13)}`
          + `${(result.work / target).toFixed(2).padStart(14)}${result.layouts.toFixed(1).padStart(10)}`);
      }
      const patches = results.slice(1);
      const slowestPatch = patches.reduce((worst, result) => (result.work > worst.work ? result : worst));
      console.log(`slowest patch / full rebuild (paint work): ${(slowestPatch.work / full.work).toFixed(2)}`);
      await page.close();
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => { console.error(error); process.exitCode = 1; });
