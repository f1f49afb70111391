'use strict';
// The record store's read of a book of 5,000 records in Chromium on the built page, after another
// window changed the stored text (so nothing read before can be reused), beside JSON.parse of the
// same text in the same page and round: the page of an earlier commit ("before", default 397f461)
// and the current tree ("after"), two books (names only; a note and three events per record),
// the pages taking turns round by round. The read is a store over the page's local storage loading
// one record; a save of a record after the same change is timed too (its read and its write), in
// rounds of its own.
// Target: the read at most 3 × JSON.parse of the same text.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/record-read.js [rounds] [baseline commit]
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, BUILT_APP_DIR } = require('../tests/support/browser.js');
const { bookStore, storageWith, STORAGE_KEY } = require('../tests/support/record-book.js');
const { baselinePayload } = require('./baseline-payload.js');
const { median } = require('./frame-timer.js');

const ROUNDS = Number(process.argv[2]) || 21;
const BASELINE = process.argv[3] || '397f461';
const RECORDS = 5000;
const TARGET = 3;
const BOOKS = [
  ['names only', bookStore(RECORDS)],
  ['note and 3 events', bookStore(RECORDS, { record: (i) => ({ note: `第${i}位：性格温和，事业起伏较大，三十岁后转运。`, events: 3 }) })],
];

async function openPage(browser, url, book) {
  const context = await browser.newContext();
  await context.addInitScript((entries) => {
    if (localStorage.getItem('__bench-seeded')) return;
    for (const [key, value] of entries) localStorage.setItem(key, value);
    localStorage.setItem('__bench-seeded', '1');
  }, Object.entries(storageWith(book)));
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.ChartRecords && window.ChartBoard);
  await page.evaluate(() => { window.__benchStore = window.ChartRecords.create({ storage: localStorage }); });
  return { context, page, parse: [], read: [], save: [] };
}

// In the page: another window's write (one space more or less after the JSON), then either the
// parse of the new text and the store's read of it, or a save of a stored birth.
const ROUND = ([key, what]) => {
  const text = localStorage.getItem(key);
  localStorage.setItem(key, text.endsWith(' ') ? text.trimEnd() : `${text} `);
  const time = (operation) => {
    const start = performance.now();
    operation();
    return performance.now() - start;
  };
  if (what === 'save') return { save: time(() => window.__benchStore.save({ date: '1950-01-08', time: '07:49', gender: '女' })) };
  const changed = localStorage.getItem(key);
  return { parse: time(() => JSON.parse(changed)), read: time(() => window.__benchStore.load('record-7')) };
};

async function main() {
  const urls = [['before', pathToFileURL(path.join(baselinePayload(BASELINE), 'app', 'teaching-chart.html')).href],
    ['after', pathToFileURL(path.join(BUILT_APP_DIR, 'teaching-chart.html')).href]];
  const browser = await launchBrowser();
  try {
    const sides = [];
    for (const [bookName, book] of BOOKS) {
      for (const [tree, url] of urls) sides.push({ name: `${bookName}, ${tree}`, ...(await openPage(browser, url, book)) });
    }
    // The saves come after the reads: the garbage a save leaves would fall on the next round's parse.
    for (const what of ['read', 'save']) {
      for (let round = 0; round < ROUNDS; round += 1) {
        for (const side of sides) {
          const figures = await side.page.evaluate(ROUND, [STORAGE_KEY, what]);
          for (const [key, value] of Object.entries(figures)) side[key].push(value);
        }
      }
    }
    const lengths = await Promise.all(sides.map((side) => side.page.evaluate((key) => localStorage.getItem(key).length, STORAGE_KEY)));
    console.log(`${RECORDS} records; before = ${BASELINE}, after = the current tree; ${ROUNDS} rounds, medians in ms`);
    console.log('book, tree'.padEnd(28), 'characters'.padStart(11), 'JSON.parse'.padStart(11), 'read'.padStart(7),
      'read/parse'.padStart(11), 'save'.padStart(7), ` within ${TARGET}×`);
    sides.forEach((side, index) => {
      const [parse, read, save] = ['parse', 'read', 'save'].map((key) => median(side[key]));
      console.log(side.name.padEnd(28), String(lengths[index]).padStart(11), parse.toFixed(2).padStart(11), read.toFixed(2).padStart(7),
        (read / parse).toFixed(2).padStart(11), save.toFixed(2).padStart(7), read / parse <= TARGET ? ' yes' : ' no');
    });
    console.log('read: the store loading one record after another window\'s write (getItem, parse, checks, the copy handed');
    console.log('out); save: a save of a stored birth after another such write (its read, the new text and the write).');
    for (const side of sides) await side.context.close();
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
