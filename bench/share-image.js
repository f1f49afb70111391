'use strict';
// The chart picture in Chromium, from the built file: page at 1280×820: a click on "生成高清图片"
// until the preview shows, for the natal chart with its lines and for the same chart with a year
// and a month selected. The page of an earlier commit ("before", default 6cfdded) is measured
// beside the current one ("after") in the same run, the two taking turns click by click; the
// first click of a page also loads the rendering library and is shown on its own row.
// Printed per side: median, fastest and slowest click-to-preview time, the ratio of the medians
// (after / before), the current tree's median against the 1.5 s target, and the main thread's
// longest task during the click (long-task entries, 50 ms and over).
// Run: node bench/share-image.js [rounds] [baseline commit]
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, builtPageUrl } = require('../tests/support/browser.js');
const { baselinePayload } = require('./baseline-payload.js');

const ROUNDS = Number(process.argv[2]) || 9;
const BASELINE = process.argv[3] || '6cfdded';
const TARGET_MS = 1500;

const INSTRUMENT = () => {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
};

// Clicks the button and resolves when the preview holds a new picture: elapsed ms and the
// longest task that started after the click.
const CLICK_TO_PREVIEW = `() => new Promise((resolve) => {
  const preview = document.getElementById('shareImagePreview');
  const result = document.getElementById('shareImageResult');
  // The same chart gives the same picture, so the preview is emptied first.
  preview.removeAttribute('src');
  result.hidden = true;
  const start = performance.now();
  const check = () => {
    if (!result.hidden && preview.getAttribute('src')) {
      preview.decode().catch(() => {}).then(() => {
        const elapsed = performance.now() - start;
        const tasks = window.__longTasks.filter((task) => task.start >= start);
        resolve({ elapsed, longest: Math.max(0, ...tasks.map((task) => task.duration)) });
      });
    } else {
      requestAnimationFrame(check);
    }
  };
  document.getElementById('createShareImage').click();
  requestAnimationFrame(check);
})`;

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function openChart(browser, url, periods) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, deviceScaleFactor: 1 });
  await context.addInitScript(INSTRUMENT);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.ChartBoard && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  await page.waitForSelector('#appBoot', { state: 'detached' });
  await page.evaluate(() => window.ChartBoard.loadQuick('199005170830', '男', '示例'));
  if (periods) {
    await page.click('#decadeOptions .period-button[data-value="3"]');
    await page.click('#yearOptions .period-button:nth-child(5)');
    await page.waitForSelector('#monthOptions .period-button');
    await page.click('#monthOptions .period-button:nth-child(6)');
  }
  await page.waitForFunction(() => document.querySelectorAll('#relationLayer path').length > 0);
  await page.click('#openShare');
  return { context, page };
}

async function main() {
  const urls = [pathToFileURL(path.join(baselinePayload(BASELINE), 'app', 'teaching-chart.html')).href,
    builtPageUrl('teaching-chart.html')];
  const browser = await launchBrowser();
  const rows = [];
  try {
    for (const [name, periods] of [['natal chart with lines', false], ['with a year and a month', true]]) {
      const sides = [];
      for (const url of urls) sides.push(await openChart(browser, url, periods));
      const firsts = [];
      for (const { page } of sides) firsts.push([await page.evaluate(`(${CLICK_TO_PREVIEW})()`)]);
      rows.push([`${name}, first click (library load)`, firsts]);
      const samples = sides.map(() => []);
      for (let round = 0; round < ROUNDS; round += 1) {
        for (const [index, { page }] of sides.entries()) samples[index].push(await page.evaluate(`(${CLICK_TO_PREVIEW})()`));
      }
      rows.push([name, samples]);
      for (const { context } of sides) await context.close();
    }
  } finally {
    await browser.close();
  }
  console.log(`before = ${BASELINE}, after = the current tree; click to preview, ms`);
  console.log('figure'.padEnd(52), 'side'.padStart(7), 'median'.padStart(8), 'min'.padStart(7), 'max'.padStart(7),
    'a/b'.padStart(6), 'median/target'.padStart(14), 'longest task ms (median / max)'.padStart(32));
  for (const [name, [before, after]] of rows) {
    for (const [side, samples] of [['before', before], ['after', after]]) {
      const times = samples.map((s) => s.elapsed);
      const longest = samples.map((s) => s.longest);
      const ratio = side === 'after' ? (median(times) / median(before.map((s) => s.elapsed))).toFixed(2) : '';
      console.log((side === 'before' ? name : '').padEnd(52), side.padStart(7), median(times).toFixed(0).padStart(8),
        Math.min(...times).toFixed(0).padStart(7), Math.max(...times).toFixed(0).padStart(7), ratio.padStart(6),
        (median(times) / TARGET_MS).toFixed(2).padStart(14), `${median(longest).toFixed(0)} / ${Math.max(...longest).toFixed(0)}`.padStart(32));
    }
  }
  console.log(`rounds: ${ROUNDS} per side after the first click; picture at 1400 pixels wide (scale ${(1400 / 619).toFixed(2)} for this area).`);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
