'use strict';
// The board's markup (the chart stage with its palaces and relation layer, and the period board
// with its rails) for a fixed set of births and periods, as the built page draws it. The board
// suite compares a run of the current tree, every optional display switched off, against a
// reference taken from a tree without those displays; this script writes that reference.
//
// The reference keeps a digest of each markup; --full prints the markups themselves, for a diff.
//
// Write the reference (from the tree in build/payload, or another assembled one):
//   VELLDOUSHU_PAYLOAD=build/<tree>/payload node tests/support/board-markup.js > tests/browser/board-markup-reference.json
const crypto = require('node:crypto');
const { launchBrowser } = require('./browser.js');
const { openBoard, loadChart, waitPainted } = require('../browser/chart-board-helpers.js');

// A Sunday morning in China: the month rail's "当前" badge depends on the date.
const CLOCK = Date.parse('2026-03-01T04:00:00Z');
const VIEWPORTS = Object.freeze({ desktop: { width: 1280, height: 820 }, phone: { width: 390, height: 844 } });

// Each step is a user's action; `month` and `year` pick the rail's button at that position (from 1).
const CASES = Object.freeze([
  { name: 'natal', birth: '199005170830', gender: '女', steps: [] },
  { name: 'decade', birth: '198402051420', gender: '男', steps: [['decade', 3]] },
  { name: 'year, month, source, tints, reference point', birth: '199005170830', gender: '女',
    steps: [['decade', 4], ['year', 3], ['month', 2], ['press', 'togglePeriodMutagens'], ['source', 4], ['taiji', 7]] },
  { name: 'leap half month in the dark theme', birth: '200110300215', gender: '男',
    steps: [['period', { year: 2023 }], ['monthId', '2023-2-leap-second'], ['press', 'themeToggle']] },
  { name: 'all stars, first decade year', birth: '197612121845', gender: '女',
    steps: [['decade', 0], ['year', 5], ['press', 'toggleAllStars']] },
]);

async function settle(page) {
  await waitPainted(page);
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  })));
}

async function clickNth(page, rail, position) {
  await page.waitForSelector(`#${rail} .period-button:nth-child(${position})`);
  await page.click(`#${rail} .period-button:nth-child(${position})`);
  await settle(page);
}

const STEPS = {
  decade: (page, value) => page.click(`#decadeOptions .period-button[data-value="${value}"]`).then(() => settle(page)),
  year: (page, position) => clickNth(page, 'yearOptions', position),
  month: (page, position) => clickNth(page, 'monthOptions', position),
  monthId: async (page, id) => {
    await page.waitForSelector(`#monthOptions .period-button[data-value="${id}"]`);
    await page.click(`#monthOptions .period-button[data-value="${id}"]`);
    await settle(page);
  },
  period: async (page, period) => {
    await page.evaluate((value) => window.ChartBoard.setPeriod(value), period);
    await settle(page);
  },
  press: async (page, id) => {
    await page.evaluate((target) => document.getElementById(target).click(), id);
    await settle(page);
  },
  source: async (page, entity) => {
    await page.evaluate((index) => document.querySelector(`#palace-${index} .palace-flying-trigger`).click(), entity);
    await settle(page);
  },
  taiji: async (page, entity) => {
    await page.evaluate((index) => {
      document.getElementById('taijiPick').click();
      document.querySelector(`#palace-${index} .palace-flying-trigger`).click();
    }, entity);
    await settle(page);
  },
};

/**
 * boardMarkup(page): the chart stage and the period board as the page holds them now. A rail's
 * scroll cue follows its scroll position, which a rail's markup does not hold either (and which
 * moves while the pressed period is scrolled to the middle), so the cue's state is left out.
 */
function boardMarkup(page) {
  return page.evaluate(() => {
    const periods = document.getElementById('periodBoard').cloneNode(true);
    periods.querySelectorAll('.rail-more-start, .rail-more-end').forEach((row) => row.classList.remove('rail-more-start', 'rail-more-end'));
    periods.querySelectorAll('.rail-cue').forEach((arrow) => arrow.removeAttribute('hidden'));
    return { stage: document.getElementById('chartStage').outerHTML, periods: periods.outerHTML };
  });
}

/** playCase(page, entry): load the case's birth and take its steps. */
async function playCase(page, entry) {
  await loadChart(page, entry.birth, entry.gender);
  for (const [kind, value] of entry.steps) await STEPS[kind](page, value);
  await settle(page);
}

/**
 * captureBoardMarkup(browser, options?: {storage, viewports}): [{name, viewport, stage, periods}] —
 * every case on a fresh board per viewport; storage is written before the page loads.
 */
async function captureBoardMarkup(browser, options = {}) {
  const results = [];
  for (const [viewportName, viewport] of Object.entries(options.viewports || VIEWPORTS)) {
    for (const entry of CASES) {
      const { context, page } = await openBoard(browser, { viewport, clock: CLOCK, storage: options.storage,
        isMobile: viewport.width <= 600 });
      try {
        await playCase(page, entry);
        results.push({ name: entry.name, viewport: viewportName, ...(await boardMarkup(page)) });
      } finally {
        await context.close();
      }
    }
  }
  return results;
}

const digest = (text) => crypto.createHash('sha256').update(text).digest('hex');

/** digests(captured): the reference form of captured markups: name, viewport and a digest of each part. */
function digests(captured) {
  return captured.map(({ name, viewport, stage, periods }) => ({ name, viewport, stage: digest(stage), periods: digest(periods) }));
}

module.exports = { CASES, CLOCK, VIEWPORTS, captureBoardMarkup, boardMarkup, playCase, settle, digests };

if (require.main === module) {
  (async () => {
    const browser = await launchBrowser();
    try {
      const captured = await captureBoardMarkup(browser);
      const output = process.argv.includes('--full') ? captured : digests(captured);
      process.stdout.write(`${JSON.stringify(output, null, 1)}\n`);
    } finally {
      await browser.close();
    }
  })().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}
