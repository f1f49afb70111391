'use strict';
// Record view timings on the built page in Chromium with 2,000 records in storage (each with a
// note and three events), all measured in one run:
//   "命例簿" pressed until the book view is drawn (the handler's script, then the frame that
//   shows it), a search typed into the book view (the store's own search has its own figure), a
//   page turn of the grid view, "一键收藏" on the board (a new record, then the same chart saved
//   again: the store's save with the real local storage, and the redraws it sets off), and a
//   decade click on the board (which redraws the case notes) beside the same click with an empty book.
// Each figure is a median; its ratio to the target is printed beside it (below 1 is within).
// Then, with 5,000 records (a note and three events each): "命例簿" pressed and every keystroke of
// searches typed one character at a time into the book view, on the page of an earlier commit
// ("before", default 397f461) and the current tree ("after"), the two pages taking turns round by
// round; 90th percentiles of the script and of the time until drawn, against one frame (16.7 ms).
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/record-views.js [rounds] [baseline commit]
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, builtPageUrl, BUILT_APP_DIR } = require('../tests/support/browser.js');
const { bookStore, storageWith } = require('../tests/support/record-book.js');
const { baselinePayload } = require('./baseline-payload.js');

const ROUNDS = Number(process.argv[2]) || 15;
const BASELINE = process.argv[3] || '397f461';
const RECORDS = 2000;
const LARGE_RECORDS = 5000;
const FRAME_MS = 16.7;
const SEARCHES = ['1951', '事业', '王伟', '2024'];
const withNote = { record: (i) => ({ note: `第${i}位：性格温和，事业起伏较大，三十岁后转运。`, events: 3 }) };
const BOOK = bookStore(RECORDS, withNote);

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Runs act() in the page: its own script time, and the time until the frame after it was drawn.
const TIME_IN_PAGE = `(act) => new Promise((resolve) => {
  const start = performance.now();
  act();
  const script = performance.now() - start;
  requestAnimationFrame(() => setTimeout(() => resolve({ script, drawn: performance.now() - start }), 0));
})`;

const timeIt = (page, actSource) => page.evaluate(`(${TIME_IN_PAGE})(() => { ${actSource} })`);

async function openPage(browser, book, gridView, url = builtPageUrl('teaching-chart.html')) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await context.addInitScript((entries) => {
    if (localStorage.getItem('__bench-seeded')) return;
    for (const [key, value] of entries) localStorage.setItem(key, value);
    localStorage.setItem('__bench-seeded', '1');
  }, Object.entries(storageWith(book)));
  if (gridView) {
    await context.addInitScript(() => Object.defineProperty(window, 'ChartLibraryBook',
      { configurable: true, get: () => undefined, set: () => {} }));
  }
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.ChartBoard && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  await page.waitForSelector('#appBoot', { state: 'detached' });
  return { context, page };
}

async function bookFigures(browser) {
  const { context, page } = await openPage(browser, BOOK, false);
  const open = [];
  const search = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    open.push(await timeIt(page, "document.getElementById('openRecords').click()"));
    const rows = await page.getAttribute('#recordsPanel .case-book-table', 'aria-rowcount') - 1;
    if (rows !== RECORDS) throw new Error(`the book shows ${rows} rows`);
    search.push(await timeIt(page, `const field = document.querySelector('#recordsPanel .case-book-search');
      field.value = '${i % 2 ? '事业' : '1951'}'; field.dispatchEvent(new Event('input'));`));
    await page.evaluate(() => document.getElementById('closeSheet').click());
  }
  await context.close();
  return { open, search };
}

async function gridFigures(browser) {
  const { context, page } = await openPage(browser, BOOK, true);
  await page.evaluate(() => document.getElementById('openRecords').click());
  const turns = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    turns.push(await timeIt(page, "document.querySelector('#recordsPanel [aria-label=\"下一页\"]').click()"));
  }
  const pageNow = await page.textContent('#recordsPanel [aria-current="page"]');
  if (Number(pageNow) !== ROUNDS + 1) throw new Error(`the grid view is on page ${pageNow}`);
  await context.close();
  return { turns };
}

async function favouriteFigures(browser) {
  const { context, page } = await openPage(browser, BOOK, false);
  const added = [];
  const again = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    await page.evaluate((hour) => window.ChartBoard.loadQuick(`20010203${String(hour).padStart(2, '0')}00`, '女', '收藏'), i % 24);
    added.push(await timeIt(page, "document.getElementById('favoriteRecord').click()"));
    again.push(await timeIt(page, "document.getElementById('favoriteRecord').click()"));
  }
  // The floor under any save: the browser writing the whole book, a new string of the same text.
  const writes = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    writes.push(await timeIt(page, `const key = 'ziwei-teaching-board-history-v1'; const text = localStorage.getItem(key);
      localStorage.setItem(key, text.slice(0, 1) + text.slice(1));`));
  }
  const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)).records.length, 'ziwei-teaching-board-history-v1');
  if (stored !== RECORDS + Math.min(ROUNDS, 24)) throw new Error(`the book holds ${stored} records`);
  await context.close();
  return { added, again, writes };
}

async function boardFigures(browser, book) {
  const { context, page } = await openPage(browser, book, false);
  await page.evaluate((digits) => window.ChartBoard.loadQuick(digits, '男', '对照'), book.records.length ? '195001010000' : '199005170830');
  const clicks = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    clicks.push(await timeIt(page, `document.querySelector('#decadeOptions .period-button[data-value="${i % 4}"]').click()`));
  }
  await context.close();
  return clicks;
}

/** One round on a page: the book opened, then each search typed a character at a time. */
async function largeBookRound(side) {
  const { page } = side;
  side.open.push(await timeIt(page, "document.getElementById('openRecords').click()"));
  const rows = await page.getAttribute('#recordsPanel .case-book-table', 'aria-rowcount') - 1;
  if (rows !== LARGE_RECORDS) throw new Error(`the book shows ${rows} rows`);
  for (const search of SEARCHES) {
    for (let length = 1; length <= search.length; length += 1) {
      side.keys.push(await timeIt(page, `const field = document.querySelector('#recordsPanel .case-book-search');
        field.value = '${search.slice(0, length)}'; field.dispatchEvent(new Event('input'));`));
    }
  }
  await page.evaluate(() => document.getElementById('closeSheet').click());
}

const p90 = (values) => {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(0.9 * sorted.length))];
};

async function largeBookFigures(browser) {
  const book = bookStore(LARGE_RECORDS, withNote);
  const sides = [];
  for (const [name, url] of [['before', pathToFileURL(path.join(baselinePayload(BASELINE), 'app', 'teaching-chart.html')).href],
    ['after', pathToFileURL(path.join(BUILT_APP_DIR, 'teaching-chart.html')).href]]) {
    sides.push({ name, ...(await openPage(browser, book, false, url)), open: [], keys: [] });
  }
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const side of sides) await largeBookRound(side);
  }
  console.log(`\n${LARGE_RECORDS} records, ${ROUNDS} rounds; before = ${BASELINE}, after = the current tree; 90th percentiles in ms`);
  console.log('figure'.padEnd(36), 'before'.padStart(8), 'after'.padStart(8), 'after/before'.padStart(13), 'after/frame'.padStart(12));
  for (const [name, list, field] of [['book opened: script', 'open', 'script'], ['book opened: until drawn', 'open', 'drawn'],
    ['search keystroke: script', 'keys', 'script'], ['search keystroke: until drawn', 'keys', 'drawn']]) {
    const [before, after] = sides.map((side) => p90(side[list].map((sample) => sample[field])));
    console.log(name.padEnd(36), before.toFixed(1).padStart(8), after.toFixed(1).padStart(8), (after / before).toFixed(2).padStart(13),
      (after / FRAME_MS).toFixed(2).padStart(12));
  }
  console.log(`(${sides[1].open.length} openings and ${sides[1].keys.length} keystrokes per page)`);
  for (const side of sides) await side.context.close();
}

function row(name, samples, field, target) {
  const value = median(samples.map((sample) => sample[field]));
  console.log(name.padEnd(44), value.toFixed(1).padStart(9), String(target ?? '-').padStart(8),
    (target ? (value / target).toFixed(2) : '-').padStart(8));
  return value;
}

(async () => {
  const browser = await launchBrowser();
  try {
    const { open, search } = await bookFigures(browser);
    const { turns } = await gridFigures(browser);
    const { added, again, writes } = await favouriteFigures(browser);
    const full = await boardFigures(browser, BOOK);
    const empty = await boardFigures(browser, bookStore(0));
    console.log(`${RECORDS} records, ${ROUNDS} rounds, medians in ms`);
    console.log('figure'.padEnd(44), 'ms'.padStart(9), 'target'.padStart(8), 'ratio'.padStart(8));
    row('records sheet: handler script', open, 'script');
    row('records sheet: until the book view is drawn', open, 'drawn', 100);
    row('book view search: script', search, 'script');
    row('grid view page turn: script', turns, 'script', 16);
    row('grid view page turn: until drawn', turns, 'drawn');
    row('一键收藏, a new record: script', added, 'script', 20);
    row('一键收藏, the same chart again: script', again, 'script', 20);
    row('localStorage.setItem of the book alone', writes, 'script');
    const withBook = row('decade click, 2,000 records: script', full, 'script');
    const without = row('decade click, empty book: script', empty, 'script');
    console.log('decade click with the book / without it'.padEnd(44), (withBook / without).toFixed(2).padStart(9));
    await largeBookFigures(browser);
  } finally {
    await browser.close();
  }
})();
