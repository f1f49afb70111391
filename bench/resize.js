'use strict';
// Window resize steps on the chart page in Chromium, counted from a trace of each step: layouts,
// forced layouts (layouts inside script: an event handler, an animation frame, an observer or a
// timer asked for the boxes before the browser would have laid the page out) and board paints (the
// stage's chart-rendered events). The page of an earlier commit ("before", default e07371a) beside
// the current tree ("after") and a blank page (the reference: what a resize costs any page), all
// three taking turns step by step through the same window sizes, as a dragged window edge gives.
// With "sources" the functions that forced a layout are listed per page.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/resize.js [rounds] [baseline commit] [sources]
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, BUILT_APP_DIR, ROOT } = require('../tests/support/browser.js');
const { baselinePayload } = require('./baseline-payload.js');
const { median } = require('./frame-timer.js');

const ROUNDS = Number(process.argv[2]) || 2;
const BASELINE = process.argv[3] || 'e07371a';
const SHOW_SOURCES = process.argv[4] === 'sources';
const START = { width: 1440, height: 900 };
// Width and height together, width alone, height alone, and across the phone layout's edge.
const SIZES = [
  { width: 1400, height: 880 }, { width: 1340, height: 880 }, { width: 1340, height: 820 }, { width: 1280, height: 800 },
  { width: 1180, height: 760 }, { width: 1366, height: 768 }, { width: 1024, height: 700 }, { width: 390, height: 844 },
  { width: 414, height: 896 }, { width: 1440, height: 900 },
];
// Everything a step sets off (the rails' centring waits two frames and 30 ms) is over by then.
const SETTLE_MS = 600;
const TRACE_FILE = path.join(ROOT, 'build', 'bench-resize-trace.json');
const CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.stack', 'blink', 'toplevel'];
// Spans in which script runs: a layout inside one of them was asked for by script.
const SCRIPT_SPANS = ['FunctionCall', 'EvaluateScript', 'EventDispatch', 'TimerFire', 'FireAnimationFrame', 'v8.callFunction'];
// Two boards: one whose stars keep their flow at every size, one with a palace packed on a phone,
// so that a new width refits stars as well as footers.
const BIRTHS = ['199005170830', '199005201230'];
const BLANK_PAGE = 'data:text/html,<!doctype html><title>blank</title><p>blank';

const COUNT_PAINTS = () => {
  window.__boardPaints = 0;
  window.addEventListener('chart-rendered', (event) => {
    if (event.target && event.target.id === 'chartStage') window.__boardPaints += 1;
  }, true);
};

async function openSide(browser, name, url, birth) {
  const board = !!birth;
  const context = await browser.newContext({ viewport: START, deviceScaleFactor: 1 });
  await context.addInitScript(COUNT_PAINTS);
  const page = await context.newPage();
  await page.goto(url);
  if (board) {
    await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
    await page.waitForSelector('#appBoot', { state: 'detached' });
    await page.evaluate((digits) => window.ChartBoard.loadQuick(digits, '男', '测速'), birth);
    await page.waitForFunction((digits) => document.getElementById('chartStage').getAttribute('data-quick-digits') === digits, birth);
  }
  await page.waitForTimeout(SETTLE_MS);
  return { name, context, page, board, steps: [], sources: new Map() };
}

/** The renderer main thread's spans of the traced page. */
function mainThreadSpans(file) {
  const events = JSON.parse(fs.readFileSync(file, 'utf8')).traceEvents;
  const { processId } = events.find((event) => event.name === 'TracingStartedInBrowser').args.data.frames[0];
  const main = events.find((event) => event.name === 'thread_name' && event.args.name === 'CrRendererMain' && event.pid === processId);
  return events.filter((event) => event.pid === main.pid && event.tid === main.tid && event.ph === 'X');
}

function sourceOf(layout) {
  const stack = (layout.args.beginData && layout.args.beginData.stackTrace) || [];
  if (!stack.length) return '(no stack)';
  // The asking function and its caller: a box read alone says little.
  return stack.slice(0, 2).map((frame) => `${frame.functionName || '(anonymous)'} `
    + `${String(frame.url).split('/').pop().replace(/\?.*$/, '')}:${frame.lineNumber}`).join(' < ');
}

/** One resize step of one page: {layouts, forced, paints} and the sources of its forced layouts. */
async function traceStep(browser, side, size) {
  const paintsBefore = side.board ? await side.page.evaluate(() => window.__boardPaints) : 0;
  await browser.startTracing(side.page, { path: TRACE_FILE, categories: CATEGORIES });
  await side.page.setViewportSize(size);
  await side.page.waitForTimeout(SETTLE_MS);
  await browser.stopTracing();
  const paints = side.board ? (await side.page.evaluate(() => window.__boardPaints)) - paintsBefore : 0;
  const spans = mainThreadSpans(TRACE_FILE);
  const layouts = spans.filter((span) => span.name === 'Layout');
  const scripts = spans.filter((span) => SCRIPT_SPANS.includes(span.name));
  const forced = layouts.filter((layout) => scripts.some((script) => script.ts <= layout.ts
    && script.ts + script.dur >= layout.ts + layout.dur));
  forced.forEach((layout) => side.sources.set(sourceOf(layout), (side.sources.get(sourceOf(layout)) || 0) + 1));
  side.steps.push({ layouts: layouts.length, forced: forced.length, paints });
}

function summary(side) {
  const of = (key) => side.steps.map((step) => step[key]);
  const text = (key) => `${median(of(key))} (${Math.min(...of(key))}–${Math.max(...of(key))})`;
  return { layouts: text('layouts'), forced: text('forced'), paints: side.board ? text('paints') : '-',
    median: (key) => median(of(key)) };
}

async function main() {
  const browser = await launchBrowser();
  try {
    const before = pathToFileURL(path.join(baselinePayload(BASELINE), 'app', 'teaching-chart.html')).href;
    const after = pathToFileURL(path.join(BUILT_APP_DIR, 'teaching-chart.html')).href;
    const sides = [];
    for (const birth of BIRTHS) {
      sides.push(await openSide(browser, `before, ${birth}`, before, birth), await openSide(browser, `after, ${birth}`, after, birth));
    }
    sides.push(await openSide(browser, 'blank page', BLANK_PAGE, null));
    for (let round = 0; round < ROUNDS; round += 1) {
      for (const size of SIZES) {
        // Taking turns, so the machine's load falls on every page alike.
        for (const side of sides) await traceStep(browser, side, size);
      }
    }
    const steps = ROUNDS * SIZES.length;
    console.log(`window resize steps from ${START.width}×${START.height}: ${SIZES.map((s) => `${s.width}×${s.height}`).join(' → ')}`);
    console.log(`(${steps} steps per page, pages taking turns; per step: median (least–most))`);
    console.log('page'.padEnd(26), 'layouts'.padStart(12), 'forced'.padStart(12), 'board paints'.padStart(14));
    const figures = sides.map(summary);
    sides.forEach((side, index) => {
      const figure = figures[index];
      console.log(side.name.padEnd(26), figure.layouts.padStart(12), figure.forced.padStart(12), figure.paints.padStart(14));
    });
    const blank = figures[figures.length - 1];
    console.log(`\nbefore → after, medians per step (blank page: ${blank.median('layouts')} layout, `
      + `${blank.median('forced')} forced)`);
    BIRTHS.forEach((birth, index) => {
      const [old, now] = [figures[2 * index], figures[2 * index + 1]];
      const arrow = (key) => `${old.median(key)} → ${now.median(key)}`;
      const worst = (key) => Math.max(...sides[2 * index + 1].steps.map((step) => step[key]));
      console.log(`${birth}: layouts ${arrow('layouts')}, forced ${arrow('forced')}, board paints ${arrow('paints')}; `
        + `after, worst step: ${worst('paints')} paint(s), ${worst('forced')} forced (target: 1 paint, at most 3 forced)`);
    });
    if (SHOW_SOURCES) {
      sides.forEach((side) => {
        console.log(`\nforced layouts of ${side.name}, by the function that asked (over ${steps} steps):`);
        Array.from(side.sources).sort((a, b) => b[1] - a[1]).forEach(([source, count]) => console.log(`  ${String(count).padStart(4)}  ${source}`));
      });
    }
    for (const side of sides) await side.context.close();
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
