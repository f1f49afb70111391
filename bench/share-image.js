'use strict';
// The chart picture in Chromium, from the built file: page at 1280×820: a click on "生成高清图片"
// until the preview shows, for the natal chart with its lines and for the same chart with a year
// and a month selected. The page of an earlier commit ("before", default da11a7d) is measured
// beside the current one ("after") in the same run, the two taking turns click by click; the
// first click of a page also loads the rendering library and is shown on its own row.
// Printed per side (medians): click to preview, that time over one full rebuild of the same page
// (the all-stars switch, handler plus its painting frame, measured between the clicks), the longest
// main-thread task during the click (long-task entries, 50 ms and over), and the time to the first
// frame that shows the working state (the button disabled and relabelled).
// Last, the pictures of both sides are compared pixel by pixel: a pixel counts as changed only
// when no pixel within one pixel of it on the other side is close to it, so antialiasing and
// sub-pixel shifts pass; any changed pixel makes the run fail.
// Run: node bench/share-image.js [rounds] [baseline commit]
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, builtPageUrl, withImagePixels } = require('../tests/support/browser.js');
const { baselinePayload } = require('./baseline-payload.js');
const { median } = require('./frame-timer.js');
const { PAINT_TIMER, measurePaint } = require('./paint-timer.js');

const ROUNDS = Number(process.argv[2]) || 9;
const BASELINE = process.argv[3] || 'da11a7d';
const RATIO_TARGET = 40;
const TASK_TARGET_MS = 200;
// Channel difference that still counts as the same colour.
const CLOSE = 48;

const INSTRUMENT = () => {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
};

// Clicks the button and resolves when the preview holds a new picture: elapsed ms, the longest
// task that started after the click, and when a frame first showed the working state.
const CLICK_TO_PREVIEW = `() => new Promise((resolve) => {
  const preview = document.getElementById('shareImagePreview');
  const result = document.getElementById('shareImageResult');
  const button = document.getElementById('createShareImage');
  // The same chart gives the same picture, so the preview is emptied first.
  preview.removeAttribute('src');
  result.hidden = true;
  const start = performance.now();
  let working = null;
  const check = () => {
    if (working === null && button.disabled) working = performance.now() - start;
    if (!result.hidden && preview.getAttribute('src')) {
      preview.decode().catch(() => {}).then(() => {
        const elapsed = performance.now() - start;
        const tasks = window.__longTasks.filter((task) => task.start >= start);
        resolve({ elapsed, longest: Math.max(0, ...tasks.map((task) => task.duration)), working });
      });
    } else {
      requestAnimationFrame(check);
    }
  };
  button.click();
  requestAnimationFrame(check);
})`;

// Both pictures decoded in the page; the pixels of each that have no close match within one
// pixel on the other side.
const COMPARE = async (pixels, [before, after, close]) => {
  const a = await pixels(before);
  const b = await pixels(after);
  if (a.width !== b.width || a.height !== b.height) return { size: [[a.width, a.height], [b.width, b.height]], changed: -1 };
  const near = (p, q, i, x, y) => {
    for (let dy = -1; dy <= 1; dy += 1) {
      for (let dx = -1; dx <= 1; dx += 1) {
        const nx = x + dx;
        const ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= a.width || ny >= a.height) continue;
        const j = (ny * a.width + nx) * 4;
        if (Math.abs(p[i] - q[j]) <= close && Math.abs(p[i + 1] - q[j + 1]) <= close && Math.abs(p[i + 2] - q[j + 2]) <= close) return true;
      }
    }
    return false;
  };
  let differing = 0;
  let changed = 0;
  for (let y = 0; y < a.height; y += 1) {
    for (let x = 0; x < a.width; x += 1) {
      const i = (y * a.width + x) * 4;
      if (a.data[i] === b.data[i] && a.data[i + 1] === b.data[i + 1] && a.data[i + 2] === b.data[i + 2]) continue;
      differing += 1;
      if (!near(a.data, b.data, i, x, y) || !near(b.data, a.data, i, x, y)) changed += 1;
    }
  }
  return { size: [a.width, a.height], differing, changed };
};

async function openChart(browser, url, periods) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, deviceScaleFactor: 1 });
  await context.addInitScript(INSTRUMENT);
  await context.addInitScript(PAINT_TIMER);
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
  return { context, page };
}

/** One full rebuild of the board (the all-stars switch and back; the first of the two is timed). */
async function rebuild(page) {
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('sheetBackdrop').hidden);
  const figures = await measurePaint(page, "document.getElementById('toggleAllStars').click();");
  await measurePaint(page, "document.getElementById('toggleAllStars').click();");
  await page.click('#openShare');
  return figures.work;
}

async function main() {
  const urls = [pathToFileURL(path.join(baselinePayload(BASELINE), 'app', 'teaching-chart.html')).href,
    builtPageUrl('teaching-chart.html')];
  const browser = await launchBrowser();
  const rows = [];
  const comparisons = [];
  try {
    for (const [name, periods] of [['natal chart with lines', false], ['with a year and a month', true]]) {
      const sides = [];
      for (const url of urls) sides.push({ ...(await openChart(browser, url, periods)), rebuilds: [] });
      for (const { page } of sides) await page.click('#openShare');
      const firsts = [];
      for (const side of sides) firsts.push([{ ...(await side.page.evaluate(`(${CLICK_TO_PREVIEW})()`)), rebuild: NaN }]);
      rows.push([`${name}, first click (library load)`, firsts]);
      const samples = sides.map(() => []);
      for (let round = 0; round < ROUNDS; round += 1) {
        for (const [index, side] of sides.entries()) {
          side.rebuilds.push(await rebuild(side.page));
          samples[index].push(await side.page.evaluate(`(${CLICK_TO_PREVIEW})()`));
        }
      }
      for (const [index, side] of sides.entries()) {
        const work = median(side.rebuilds);
        for (const sample of samples[index]) sample.rebuild = work;
        firsts[index][0].rebuild = work;
      }
      rows.push([name, samples]);
      const pictures = [];
      for (const { page } of sides) pictures.push(await page.getAttribute('#shareImagePreview', 'src'));
      comparisons.push([name, await withImagePixels(sides[1].page, COMPARE, [...pictures, CLOSE])]);
      for (const { context } of sides) await context.close();
    }
  } finally {
    await browser.close();
  }
  console.log(`before = ${BASELINE}, after = the current tree; medians in ms`);
  console.log('figure'.padEnd(40), 'side'.padStart(6), 'ready'.padStart(7), 'min'.padStart(6), 'max'.padStart(6),
    'a/b'.padStart(5), 'rebuild'.padStart(8), `ready/rebuild (≤${RATIO_TARGET})`.padStart(21),
    `longest task (≤${TASK_TARGET_MS}) med/max`.padStart(29), 'working shown at'.padStart(17));
  for (const [name, [before, after]] of rows) {
    for (const [side, samples] of [['before', before], ['after', after]]) {
      const times = samples.map((s) => s.elapsed);
      const longest = samples.map((s) => s.longest);
      const ratio = side === 'after' ? (median(times) / median(before.map((s) => s.elapsed))).toFixed(2) : '';
      console.log((side === 'before' ? name : '').padEnd(40), side.padStart(6), median(times).toFixed(0).padStart(7),
        Math.min(...times).toFixed(0).padStart(6), Math.max(...times).toFixed(0).padStart(6), ratio.padStart(5),
        samples[0].rebuild.toFixed(1).padStart(8), (median(times) / samples[0].rebuild).toFixed(1).padStart(21),
        `${median(longest).toFixed(0)} / ${Math.max(...longest).toFixed(0)}`.padStart(29),
        median(samples.map((s) => s.working)).toFixed(0).padStart(17));
    }
  }
  console.log(`rounds: ${ROUNDS} per side after the first click; picture at 1400 pixels wide (scale ${(1400 / 619).toFixed(2)} for this area).`);
  let failed = false;
  for (const [name, result] of comparisons) {
    const fine = result.changed === 0;
    failed = failed || !fine;
    console.log(`pictures before and after, ${name}: ${JSON.stringify(result.size)}, ${result.differing ?? '-'} pixels differ,`
      + ` ${result.changed} beyond antialiasing${fine ? '' : ' — THE PICTURE CHANGED'}`);
  }
  if (failed) process.exitCode = 1;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
