'use strict';
// A new birth, from the input until its chart is drawn, in Chromium on the built page: a record
// opened by a double click in the record book, "生成排盘", a 紫占 cast, and in the compare dialog
// quick digits typed into its field and digits typed into its time editor, then "确定并重新排盘".
// Beside them, in the same pages and rounds, the reference: one chart model built alone (the chart
// library's astrolabe and the engine, no drawing) plus one full rebuild (the board's all-stars
// switch; in the compare dialog its own all-stars chip). Every action also counts the models built
// from its first keystroke until the next action (idle builds of the neighbouring hours included),
// by birth: a birth built twice there is a wasted build.
// The page of an earlier commit ("before", default 397f461) and the current tree ("after") take
// turns round by round, so both meet the same machine load. Figures are medians; the target is
// work ≤ 1.3 × (model + rebuild) of the same page.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/new-birth.js [rounds] [baseline commit]
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, BUILT_APP_DIR } = require('../tests/support/browser.js');
const { bookStore, storageWith } = require('../tests/support/record-book.js');
const { sendFiles, boardPicture } = require('../tests/browser/overlay-helpers.js');
const { baselinePayload } = require('./baseline-payload.js');
const { median } = require('./frame-timer.js');
const { PAINT_TIMER, COUNT_BUILDS, measurePaint } = require('./paint-timer.js');

const ROUNDS = Number(process.argv[2]) || 8;
const BASELINE = process.argv[3] || '397f461';
const TARGET_FACTOR = 1.3;
const VIEWPORT = { width: 1280, height: 820 };
const BOOK = bookStore(60);
const BIRTHS = ['199005170830', '198402051420', '200110300215', '197612121845', '196509090505', '202201011111'];
// Between two actions: long enough for the idle builds a load starts (the earlier tree forces them
// within two seconds).
const SETTLE_MS = 2500;

async function openPage(browser, url, seeded) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  if (seeded) {
    await context.addInitScript((entries) => {
      if (localStorage.getItem('__bench-seeded')) return;
      for (const [key, value] of entries) localStorage.setItem(key, value);
      localStorage.setItem('__bench-seeded', '1');
    }, Object.entries(storageWith(BOOK)));
  }
  await context.addInitScript(PAINT_TIMER);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  await page.waitForSelector('#appBoot', { state: 'detached' });
  await page.evaluate(COUNT_BUILDS);
  return { context, page };
}

/** {builds, repeated}: the models built since `first`, and how many of them were a birth built before there. */
async function buildsSince(page, first) {
  const keys = await page.evaluate((from) => window.__bench.builds.slice(from), first);
  return { builds: keys.length, repeated: keys.length - new Set(keys).size };
}

/**
 * Runs an action (statements run in the page, after the typing that leads to it, which counts in
 * its builds), then lets its idle work run out; its figures and builds.
 */
async function action(page, source, stageId, typing = '') {
  const first = await page.evaluate(() => window.__bench.builds.length);
  if (typing) await page.evaluate(typing);
  const figures = await measurePaint(page, source, stageId);
  await page.waitForTimeout(SETTLE_MS);
  return { ...figures, ...(await buildsSince(page, first)) };
}

function modelTime(page, digits) {
  return page.evaluate((quick) => {
    const start = performance.now();
    window.ChartAnalysisCore.getChartAnalysisModel(quick, '男');
    return { work: performance.now() - start };
  }, digits);
}

async function boardRound(side, round) {
  const { page } = side;
  const digits = BIRTHS[round % BIRTHS.length];
  side.model.push(await modelTime(page, digits));
  side.rebuild.push(await measurePaint(page, "document.getElementById('toggleAllStars').click();"));
  await measurePaint(page, "document.getElementById('toggleAllStars').click();");

  await page.evaluate(() => document.getElementById('openRecords').click());
  await page.waitForSelector('#recordsPanel .case-book-row[data-id]');
  side.record.push(await action(page, `document.querySelector('#recordsPanel .case-book-row[data-id="record-${round}"]')
    .dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));`, 'chartStage'));

  await page.evaluate(() => document.getElementById('editBirth').click());
  await page.evaluate((value) => {
    const field = document.getElementById('quickDigits');
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, digits);
  side.generate.push(await action(page, "document.getElementById('birthSubmit').click();", 'chartStage'));

  await page.evaluate(() => document.getElementById('openZizhan').click());
  await page.waitForSelector('#zizhanPanel:not([hidden]) #zjNumberBtn');
  await page.fill('#zjQuestion', '这次合作能否成？');
  await page.fill('#zjNumbers', String(11 + round * 7));
  side.zizhan.push(await action(page, "document.getElementById('zjNumberBtn').click();", 'chartStage'));
}

async function compareRound(side, round) {
  const { page } = side;
  const digits = BIRTHS[(round + 3) % BIRTHS.length];
  side.model.push(await modelTime(page, digits));
  side.digits.push(await action(page, `const field = document.querySelector('.compare-quick');
    field.value = '${digits}'; field.dispatchEvent(new Event('change'));`, 'compareChartStage'));
  await page.evaluate(() => document.querySelector('.compare-control-row .compare-chip').click());
  const typed = BIRTHS[(round + 1) % BIRTHS.length];
  side.editor.push(await action(page, "document.querySelector('.cte-ok').click();", 'compareChartStage',
    `const field = document.querySelector('.cte-quick'); field.value = '${typed}'; field.dispatchEvent(new Event('input'));`));
  for (const turn of [0, 1]) {
    const figures = await action(page, "document.querySelectorAll('.compare-control-row .compare-chip')[1].click();", 'compareChartStage');
    if (turn === 0) side.rebuild.push(figures);
  }
}

async function openCompare(browser, url) {
  const side = await openPage(browser, url, false);
  const picture = await boardPicture(side.page);
  await sendFiles(side.page, 'paste', [picture]);
  await side.page.waitForFunction(() => document.querySelector('.compare-badge').dataset.state === 'failed');
  return { ...side, model: [], rebuild: [], digits: [], editor: [] };
}

function report(boards, compares) {
  const m = (list, key) => median(list.map((s) => s[key]));
  console.log(`before = ${BASELINE}, after = the current tree; medians in ms over ${ROUNDS} rounds`);
  console.log('figure'.padEnd(30), 'side'.padEnd(7), 'work'.padStart(6), 'latency'.padStart(8), 'model'.padStart(6),
    'rebuild'.padStart(8), 'target'.padStart(7), 'work/target'.padStart(12), 'latency/target'.padStart(15),
    'builds'.padStart(7), 'repeated'.padStart(9));
  const rows = [['record open (double click)', boards, 'record'], ['生成排盘', boards, 'generate'],
    ['紫占 cast', boards, 'zizhan'], ['compare: quick digits', compares, 'digits'],
    ['compare: time editor, 确定', compares, 'editor']];
  for (const [name, sides, key] of rows) {
    sides.forEach((side, index) => {
      const model = m(side.model, 'work');
      const rebuild = m(side.rebuild, 'work');
      const target = TARGET_FACTOR * (model + rebuild);
      const samples = side[key];
      const builds = samples.reduce((sum, s) => sum + s.builds, 0) / samples.length;
      const repeated = samples.reduce((sum, s) => sum + s.repeated, 0);
      console.log((index ? '' : name).padEnd(30), (index ? 'after' : 'before').padEnd(7), m(samples, 'work').toFixed(1).padStart(6),
        m(samples, 'latency').toFixed(1).padStart(8), model.toFixed(1).padStart(6), rebuild.toFixed(1).padStart(8),
        target.toFixed(1).padStart(7), (m(samples, 'work') / target).toFixed(2).padStart(12),
        (m(samples, 'latency') / target).toFixed(2).padStart(15), builds.toFixed(1).padStart(7), String(repeated).padStart(9));
    });
  }
  console.log('work: the input\'s handler plus every animation-frame callback of the frame that drew the chart; latency:');
  console.log('input to chart-rendered; model: one chart model built alone; rebuild: the all-stars switch (the board\'s, the');
  console.log('dialog\'s for compare); target = 1.3 × (model + rebuild); builds: models built per action, from its typing until');
  console.log('the next action (idle builds included); repeated: over all rounds, builds of a birth already built in that action.');
}

async function main() {
  const urls = [pathToFileURL(path.join(baselinePayload(BASELINE), 'app', 'teaching-chart.html')).href,
    pathToFileURL(path.join(BUILT_APP_DIR, 'teaching-chart.html')).href];
  // A browser of its own for every page: pages of one browser share its compositor, and four
  // animated pages there delay each other's frames.
  const browsers = [];
  const ownBrowser = async () => {
    browsers.push(await launchBrowser());
    return browsers[browsers.length - 1];
  };
  try {
    const boards = [];
    for (const url of urls) {
      boards.push({ ...(await openPage(await ownBrowser(), url, true)), model: [], rebuild: [], record: [], generate: [], zizhan: [] });
    }
    const compares = [];
    for (const url of urls) compares.push(await openCompare(await ownBrowser(), url));
    for (let round = 0; round < ROUNDS; round += 1) {
      for (const side of boards) await boardRound(side, round);
      for (const side of compares) await compareRound(side, round);
    }
    report(boards, compares);
  } finally {
    for (const browser of browsers) await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
