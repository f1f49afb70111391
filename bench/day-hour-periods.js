'use strict';
// Day and hour periods on the built page in Chromium, measured in one run: a month click on the
// page of an earlier commit ("before", default 2d64236, the tree without day and hour rails) beside
// a month, a day and an hour click on the current tree with the rails on, and a month click with
// them off. Then each optional display switched on and off again on the current tree: its work and
// whether the palace grid was written anew (a switch is meant to patch, never to rebuild).
// The pages take turns round by round, so both meet the same machine load; figures are medians.
// Each click starts with the rails at rest, after the smooth centring of the click before.
// Run: node bench/day-hour-periods.js [rounds] [baseline commit]
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, BUILT_APP_DIR } = require('../tests/support/browser.js');
const { baselinePayload } = require('./baseline-payload.js');
const { median } = require('./frame-timer.js');
const { PAINT_TIMER, measurePaint } = require('./paint-timer.js');

const ROUNDS = Number(process.argv[2]) || 15;
const BASELINE = process.argv[3] || '2d64236';
const BIRTHS = ['199005170830', '198402051420', '200110300215', '197612121845'];
const RAILS_KEY = 'teaching_day_hour_rails_v1';
const SWITCHES = [['流日流时', 'toggleDayHourRails'], ['小限', 'toggleMinorLimit'], ['流曜', 'togglePeriodStars'],
  ['长生十二神', 'toggleSpirits'], ['三方四正', 'toggleSanfang']];

async function openBoard(browser, url, storage) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await context.addInitScript((entries) => { for (const [key, value] of entries) localStorage.setItem(key, value); },
    Object.entries(storage));
  await context.addInitScript(PAINT_TIMER);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  return { context, page, month: [], day: [], hour: [], hourRail: [] };
}

const click = (selector) => `document.querySelector('${selector}').click();`;

// A clicked rail centres its period smoothly a little later; each figure starts once every rail
// has kept its place for five frames, so no click pays for the scrolling of the one before.
function railsAtRest(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const offsets = () => Array.from(document.querySelectorAll('.period-options'), (rail) => rail.scrollLeft).join(',');
    let last = offsets();
    let still = 0;
    const started = performance.now();
    const step = () => {
      const now = offsets();
      still = now === last ? still + 1 : 0;
      last = now;
      if (still >= 5 && performance.now() - started > 100) resolve();
      else requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }));
}

async function measureClick(page, selector) {
  await railsAtRest(page);
  return measurePaint(page, click(selector));
}

// A switch may change nothing the board paints (三方四正 only marks palaces under the pointer), so
// its figure is the handler plus the callbacks of the two frames after it, whether or not they paint.
const MEASURE_SWITCH = `(id) => new Promise((resolve) => {
  const first = window.__bench.callbacks.length;
  const firstPalace = document.querySelector('#palaceGrid > article');
  const t0 = performance.now();
  document.getElementById(id).click();
  const sync = performance.now() - t0;
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
    const frames = window.__bench.callbacks.slice(first).reduce((sum, c) => sum + c.ms, 0);
    resolve({ work: sync + frames, rebuilt: firstPalace !== document.querySelector('#palaceGrid > article') });
  }, 0)));
})`;
const measureSwitch = (page, id) => page.evaluate(`(${MEASURE_SWITCH})(${JSON.stringify(id)})`);

/** A new birth, decade 3 and one of its years; then the month and, where the rails are, a day and an hour. */
async function round(side, index) {
  const { page } = side;
  await page.evaluate((digits) => window.ChartBoard.loadQuick(digits, '女', '测'), BIRTHS[index % BIRTHS.length]);
  await page.waitForFunction((digits) => document.getElementById('chartStage').getAttribute('data-quick-digits') === digits,
    BIRTHS[index % BIRTHS.length]);
  await measurePaint(page, click('#decadeOptions .period-button[data-value="3"]'));
  await measurePaint(page, click(`#yearOptions .period-button:nth-child(${1 + (index % 10)})`));
  await page.waitForSelector('#monthOptions .period-button:nth-child(3)');
  side.month.push(await measureClick(page, '#monthOptions .period-button:nth-child(3)'));
  if (!(await page.$('#dayOptions'))) return;
  await page.waitForSelector('#dayOptions .period-button:nth-child(5)');
  await railsAtRest(page);
  await page.evaluate(() => {
    window.__hourFill = null;
    const start = performance.now();
    document.getElementById('hourOptions').addEventListener('period-rail-filled', () => {
      window.__hourFill = performance.now() - start;
    }, { once: true });
  });
  side.day.push(await measurePaint(page, click(`#dayOptions .period-button:nth-child(${2 + (index % 20)})`)));
  await page.waitForFunction(() => window.__hourFill !== null);
  side.hourRail.push({ work: await page.evaluate(() => window.__hourFill), sync: 0 });
  await page.waitForSelector('#hourOptions .period-button');
  side.hour.push(await measureClick(page, `#hourOptions .period-button:nth-child(${1 + (index % 12)})`));
}

/** Each display on, then off, with a day and an hour chosen: work, and whether the grid was rebuilt. */
async function switches(side) {
  const { page } = side;
  const results = SWITCHES.map(([name]) => ({ name, on: [], off: [], rebuilt: 0 }));
  const take = async (result, phase, id) => {
    const sample = await measureSwitch(page, id);
    result[phase].push(sample);
    if (sample.rebuilt) result.rebuilt += 1;
  };
  for (let index = 0; index < ROUNDS; index += 1) {
    for (const [position, [, id]] of SWITCHES.entries()) {
      if (id === 'toggleDayHourRails') continue;
      await take(results[position], 'on', id);
      await take(results[position], 'off', id);
    }
  }
  // The rails' own switch last: off takes the chosen day away, which is a period change.
  for (let index = 0; index < ROUNDS; index += 1) {
    await take(results[0], 'off', 'toggleDayHourRails');
    await take(results[0], 'on', 'toggleDayHourRails');
  }
  return results;
}

const work = (samples) => median(samples.map((s) => s.work));
const handler = (samples) => median(samples.map((s) => s.sync));
function row(name, samples, target) {
  console.log(name.padEnd(50), handler(samples).toFixed(1).padStart(8), work(samples).toFixed(1).padStart(8),
    (work(samples) / target).toFixed(2).padStart(10));
}

async function main() {
  const before = pathToFileURL(path.join(baselinePayload(BASELINE), 'app', 'teaching-chart.html')).href;
  const after = pathToFileURL(path.join(BUILT_APP_DIR, 'teaching-chart.html')).href;
  const browser = await launchBrowser();
  try {
    const sides = [await openBoard(browser, before, {}), await openBoard(browser, after, { [RAILS_KEY]: '1' }),
      await openBoard(browser, after, {})];
    for (let index = 0; index < ROUNDS; index += 1) {
      for (const side of sides) await round(side, index);
    }
    const target = work(sides[0].month);
    console.log(`before = ${BASELINE}; work = the click's handler plus the frame that drew the board (medians of ${ROUNDS}, ms)`);
    console.log('figure'.padEnd(50), 'handler'.padStart(8), 'work'.padStart(8), '/ before'.padStart(10));
    row('before: month click', sides[0].month, target);
    row('after, rails off: month click', sides[2].month, target);
    row('after, rails on: month click (fills the day rail)', sides[1].month, target);
    row('after, rails on: day click', sides[1].day, target);
    row('after, rails on: hour click', sides[1].hour, target);
    console.log('target: a day or an hour click at most what a month click cost before (ratio at most 1)');
    console.log(`day click → its hours written in the hour rail (latency, after the board's paint): ${work(sides[1].hourRail).toFixed(1)} ms`);
    console.log('');
    console.log('display switched on, then off (day and hour chosen)'.padEnd(50), 'on'.padStart(8), 'off'.padStart(8), 'rebuilt'.padStart(9));
    for (const result of await switches(sides[1])) {
      console.log(result.name.padEnd(50), work(result.on).toFixed(1).padStart(8), work(result.off).toFixed(1).padStart(8),
        `${result.rebuilt}/${2 * ROUNDS}`.padStart(9));
    }
    console.log('work of a switch: its handler plus the two frames after it.');
    for (const side of sides) await side.context.close();
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
