'use strict';
// How long a wheel move takes to reach the preview, in real Chromium on the birth editor sheet.
// Every timer callback in the page is timed; a callback during which the preview clock changed
// is a wheel report (field write, change event, editor refresh, wheel refill). Its script time
// and its time including the forced style and layout are set against one 60 Hz frame.
// Run: tools/assemble-payload.sh build/<you>/payload && VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/birth-wheel.js
const { launchBrowser } = require('../tests/support/browser.js');
const { openHost, openSheet, settle } = require('../tests/browser/birth-editor-host.js');

const FRAME_MS = 1000 / 60;
const MOVES_PER_CASE = 12;

function timeReports() {
  const originalSetTimeout = window.setTimeout;
  window.__reportTimes = [];
  window.setTimeout = function (callback, delay, ...args) {
    if (typeof callback !== 'function') return originalSetTimeout(callback, delay, ...args);
    return originalSetTimeout(function timed() {
      const clock = document.getElementById('timePreviewClock');
      const before = clock ? clock.textContent : '';
      const start = performance.now();
      callback.apply(this, args);
      if (!clock || clock.textContent === before) return;
      const script = performance.now() - start;
      clock.getBoundingClientRect();
      window.__reportTimes.push({ script, layout: performance.now() - start });
    }, delay);
  };
}

const CASES = [
  { name: 'solar day wheel', wheel: 'day', input: { date: '1990-06-15', time: '12:00', calendar: 'solar' } },
  { name: 'solar month wheel', wheel: 'month', input: { date: '1990-06-15', time: '12:00', calendar: 'solar' } },
  { name: 'hour wheel, true solar time', wheel: 'hour',
    input: { date: '1990-06-15', time: '12:00', calendar: 'solar', timeBasis: 'solar', location: { code: '650102' } } },
  { name: 'lunar day wheel', wheel: 'day',
    input: { date: '1990-06-15', time: '12:00', calendar: 'lunar', lunarBirth: { year: 1990, month: 5, day: 10, isLeap: false } } },
  { name: 'lunar year wheel', wheel: 'year',
    input: { date: '1990-06-15', time: '12:00', calendar: 'lunar', lunarBirth: { year: 1990, month: 5, day: 10, isLeap: false } } },
];

function summary(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
}

async function main() {
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    await context.addInitScript(timeReports);
    const { page } = await openHost(context, { realTime: true });
    console.log(`wheel move → preview update, ${MOVES_PER_CASE} moves each, frame = ${FRAME_MS.toFixed(1)} ms`);
    for (const c of CASES) {
      await openSheet(page, { gender: '男', location: null, timeBasis: 'standard', ...c.input });
      await page.evaluate(() => { window.__reportTimes = []; });
      await page.focus(`[data-wheel="${c.wheel}"] .birth-wheel-viewport`);
      for (let i = 0; i < MOVES_PER_CASE; i += 1) {
        await page.keyboard.press(i % 2 ? 'ArrowUp' : 'ArrowDown');
        await settle(page, 250);
      }
      const times = await page.evaluate(() => window.__reportTimes);
      if (times.length !== MOVES_PER_CASE) throw new Error(`${c.name}: ${times.length} of ${MOVES_PER_CASE} moves updated the preview`);
      const script = summary(times.map((t) => t.script));
      const layout = summary(times.map((t) => t.layout));
      console.log(`${c.name.padEnd(30)} script median ${script.median.toFixed(2)} ms (${(script.median / FRAME_MS).toFixed(2)} frame), `
        + `with layout median ${layout.median.toFixed(2)} ms (${(layout.median / FRAME_MS).toFixed(2)} frame), `
        + `max ${layout.max.toFixed(2)} ms (${(layout.max / FRAME_MS).toFixed(2)} frame)`);
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => { console.error(error); process.exitCode = 1; });
