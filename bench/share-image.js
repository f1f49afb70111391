'use strict';
// The chart picture in Chromium, from the built file: page at 1280×820: a click on "生成高清图片"
// until the preview shows, for the natal chart with its lines and for the same chart with a year
// and a month selected. Each row is measured in one run; the first click of a page also loads
// the rendering library and is shown on its own row.
// Printed: median, fastest and slowest click-to-preview time, its ratio to the 1.5 s target, and
// the main thread's longest task during the click (long-task entries, 50 ms and over).
// Run: node bench/share-image.js [rounds]
const { launchBrowser, builtPageUrl } = require('../tests/support/browser.js');

const ROUNDS = Number(process.argv[2]) || 9;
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

async function openChart(browser, periods) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, deviceScaleFactor: 1 });
  await context.addInitScript(INSTRUMENT);
  const page = await context.newPage();
  await page.goto(builtPageUrl('teaching-chart.html'));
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
  const browser = await launchBrowser();
  const rows = [];
  try {
    for (const [name, periods] of [['natal chart with lines', false], ['with a year and a month', true]]) {
      const { context, page } = await openChart(browser, periods);
      const first = await page.evaluate(`(${CLICK_TO_PREVIEW})()`);
      rows.push([`${name}, first click (library load)`, [first]]);
      const samples = [];
      for (let round = 0; round < ROUNDS; round += 1) samples.push(await page.evaluate(`(${CLICK_TO_PREVIEW})()`));
      rows.push([name, samples]);
      await context.close();
    }
  } finally {
    await browser.close();
  }
  console.log('figure'.padEnd(44), 'median ms'.padStart(10), 'min'.padStart(7), 'max'.padStart(7), 'target'.padStart(7),
    'median/target'.padStart(14), 'longest task ms (median / max)'.padStart(32));
  for (const [name, samples] of rows) {
    const times = samples.map((s) => s.elapsed);
    const longest = samples.map((s) => s.longest);
    console.log(name.padEnd(44), median(times).toFixed(0).padStart(10), Math.min(...times).toFixed(0).padStart(7),
      Math.max(...times).toFixed(0).padStart(7), String(TARGET_MS).padStart(7), (median(times) / TARGET_MS).toFixed(2).padStart(14),
      `${median(longest).toFixed(0)} / ${Math.max(...longest).toFixed(0)}`.padStart(32));
  }
  console.log(`rounds: ${ROUNDS} after the first click; picture at 1400 pixels wide (scale ${(1400 / 619).toFixed(2)} for this area).`);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
