'use strict';
// Palace board renderer in headless Chromium on the test host page, the tree of an earlier commit
// ("before", default 8fb610f) beside the current one ("after") in one run, the two pages taking
// turns change by change so both meet the same machine load. For a full rebuild and each patch
// (flying source, decade, year, month) it prints the median work — the synchronous `render` call
// plus the paint's own frame, from the frame's start to `chart-rendered` — and the layouts the
// browser ran per change.
// Run: node bench/renderer.js [runs] [baseline commit]   (VELLDOUSHU_PAYLOAD picks the current tree)
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, BUILT_APP_DIR, ROOT } = require('../tests/support/browser.js');
const { baselinePayload } = require('./baseline-payload.js');

const RUNS = Number(process.argv[2]) || 30;
const BASELINE = process.argv[3] || '8fb610f';
const PATCH_TARGET_MS = 4;
const hostUrl = (appDir) => pathToFileURL(path.join(ROOT, 'tests', 'pages', 'renderer.html')).href
  + `?app=${encodeURIComponent(pathToFileURL(appDir).href + '/')}`;

// Runs in the page: times one state change. `sync` is the render call itself; `paint` starts in
// the same animation frame as the renderer's paint, just before it, and ends at chart-rendered.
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
      resolve({ latency: end - start, work: sync + end - frameStart });
    }, { once: true });
    requestAnimationFrame(() => { frameStart = performance.now(); });
    Object.assign(host.state, change.patch);
    const t0 = performance.now();
    host.renderer.render(host.state);
    const sync = performance.now() - t0;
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

async function openHost(browser, viewport, appDir) {
  const page = await browser.newPage({ viewport });
  await page.goto(hostUrl(appDir));
  await page.waitForSelector('html[data-host-ready]');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  return { page, cdp, works: [], layouts: 0, samples: 0 };
}

/** One change list per run; both trees run the same run before the next one starts. */
async function measure(sides, changes) {
  for (const side of sides) Object.assign(side, { works: [], layouts: 0, samples: 0 });
  for (let run = 0; run < RUNS; run += 1) {
    for (const side of sides) {
      const before = await layoutCount(side.cdp);
      for (const change of changes(run)) {
        side.works.push((await side.page.evaluate(timeChange, change)).work);
        side.samples += 1;
      }
      side.layouts += await layoutCount(side.cdp) - before;
    }
  }
  return sides.map((side) => ({ work: median(side.works), layouts: side.layouts / side.samples }));
}

async function each(sides, action) {
  for (const side of sides) await side.page.evaluate(action);
}

async function benchmark(sides) {
  await each(sides, () => RendererHost.load('199005201230', '男'));
  const { page } = sides[0];
  const years = await page.evaluate(() => RendererHost.state.model.decades[3].years.map((year) => year.year));
  const ROLES = await page.evaluate(() => ChartAnalysisCore.ROLES);
  const monthItem = (year, shift) => ({ id: `${year}-${shift + 1}-normal`, label: `${shift + 1}月`,
    rolesByEntity: ROLES.map((_, branch) => ROLES[(((shift - branch) % 12) + 12) % 12]) });
  const rows = [];
  rows.push(['full rebuild (new model)', await measure(sides, (run) => [
    { kind: 'model', digits: run % 2 ? '198402150830' : '199005201230' }])]);
  await each(sides, () => RendererHost.load('199005201230', '男'));
  rows.push(['patch: flying source on/off', await measure(sides, (run) => [
    { patch: { flyingSource: run % 12 } }, { patch: { flyingSource: null } }])]);
  rows.push(['patch: decade', await measure(sides, (run) => [
    { patch: { decadeIndex: 1 + (run % 9), year: null, monthId: null, monthItem: null } }])]);
  await each(sides, () => RendererHost.update({ decadeIndex: 3 }));
  rows.push(['patch: year', await measure(sides, (run) => [
    { patch: { year: years[run % 10], monthId: null, monthItem: null } }])]);
  await each(sides, () => RendererHost.update({ year: RendererHost.state.model.decades[3].years[4].year }));
  rows.push(['patch: month', await measure(sides, (run) => {
    const item = monthItem(years[4], run % 12);
    return [{ patch: { monthId: item.id, monthItem: item } }];
  })]);
  return rows;
}

function report(viewport, rows) {
  const cell = (value, width, digits = 2) => value.toFixed(digits).padStart(width);
  console.log(`\n${viewport.width}×${viewport.height}, ${RUNS} runs per change, before = ${BASELINE} (medians, ms)`);
  console.log('change                          before     after  after/before   layouts before  after   patch/rebuild');
  const [, [fullBefore, fullAfter]] = rows[0];
  for (const [name, [before, after]] of rows) {
    const share = name.startsWith('patch') ? `${cell(before.work / fullBefore.work, 6)} →${cell(after.work / fullAfter.work, 5)}` : '';
    console.log(`${name.padEnd(30)}${cell(before.work, 8)}${cell(after.work, 10)}${cell(after.work / before.work, 14)}`
      + `${cell(before.layouts, 17, 1)}${cell(after.layouts, 7, 1)}   ${share}`);
  }
  const patches = rows.slice(1).map(([, [, after]]) => after.work);
  console.log(`after: slowest patch ${Math.max(...patches).toFixed(2)} ms (target ${PATCH_TARGET_MS}), `
    + `${(Math.max(...patches) / fullAfter.work).toFixed(2)} of a full rebuild (target 0.25)`);
}

async function main() {
  const before = path.join(baselinePayload(BASELINE), 'app');
  const browser = await launchBrowser();
  try {
    for (const viewport of [{ width: 1280, height: 820 }, { width: 390, height: 844 }]) {
      const sides = [await openHost(browser, viewport, before), await openHost(browser, viewport, BUILT_APP_DIR)];
      report(viewport, await benchmark(sides));
      for (const side of sides) await side.page.close();
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => { console.error(error); process.exitCode = 1; });
