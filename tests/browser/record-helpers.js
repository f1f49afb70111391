'use strict';
// Shared steps for the record suites: the book in local storage, the records sheet, toasts and
// the page's confirmation dialog, on the built chart page with the real store and views.
const { builtPageUrl } = require('../support/browser.js');
const { STORAGE_KEY } = require('../support/record-book.js');
const { press } = require('./chart-board-helpers.js');

/** seedBook(page, store): write the book into local storage; the store reads it at its next operation. */
function seedBook(page, store) {
  return page.evaluate(([key, text]) => localStorage.setItem(key, text), [STORAGE_KEY, JSON.stringify(store)]);
}

/** storedBook(page): the book as stored, parsed. */
const storedBook = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), STORAGE_KEY);

/** storedText(page): the stored text itself, for byte-for-byte comparisons. */
const storedText = (page) => page.evaluate((key) => localStorage.getItem(key), STORAGE_KEY);

/** toastText(page): the message of the last toast. */
const toastText = (page) => page.textContent('#toast .toast-message');

const toastIsError = (page) => page.evaluate(() => document.getElementById('toast').classList.contains('error'));

/** waitToast(page, text): wait until the last toast says text. */
function waitToast(page, text) {
  return page.waitForFunction((wanted) => {
    const node = document.querySelector('#toast .toast-message');
    return node && node.textContent === wanted;
  }, text);
}

/** openRecords(page): open the records sheet through the board's own control. */
async function openRecords(page) {
  await press(page, 'openRecords');
  await page.waitForSelector('#recordsPanel', { state: 'visible' });
}

/** answerConfirm(page, yes): read the board's confirmation and answer it. */
async function answerConfirm(page, yes) {
  await page.waitForSelector('#confirmModalBackdrop', { state: 'visible' });
  const asked = await page.evaluate(() => ({
    title: document.getElementById('confirmDialogTitle').textContent,
    message: document.getElementById('confirmDialogMessage').textContent,
    markup: document.getElementById('confirmDialogMessage').children.length,
  }));
  await page.click(yes ? '#confirmOkBtn' : '#confirmCancelBtn');
  return asked;
}

/**
 * scrollBook(page, top): scrolls the records sheet and waits for the book to draw the rows then in
 * sight, which it does a frame after the scroll.
 */
async function scrollBook(page, top) {
  await page.evaluate((value) => { document.querySelector('.sheet-body').scrollTop = value; }, top);
  await page.waitForFunction(() => {
    const body = document.querySelector('.sheet-body').getBoundingClientRect();
    return Array.from(document.querySelectorAll('#recordsPanel .case-book-row[data-id]')).some((row) => {
      const box = row.getBoundingClientRect();
      return box.bottom > body.top && box.top < body.bottom;
    });
  });
}

/** bookRows(page): the names of the book view's record rows, top to bottom. */
const bookRows = (page) => page.$$eval('#recordsPanel .case-book-row[data-id] .case-book-name', (cells) => cells.map((cell) => cell.textContent));

// The chart page uses the book view whenever it is loaded; a grid-view suite keeps it from
// publishing itself so the board makes the grid view instead.
function withoutBookView() {
  Object.defineProperty(window, 'ChartLibraryBook', { configurable: true, get: () => undefined, set: () => {} });
}

/** openSecondPage(context): another window of the chart page in the same browser profile. */
async function openSecondPage(context) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error && error.stack || error)));
  await page.goto(builtPageUrl('teaching-chart.html'));
  await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  await page.waitForSelector('#appBoot', { state: 'detached' });
  return { page, errors };
}

/**
 * chooseFileOfSize(page, selector, bytes): choose, in the file input at selector, a file of that
 * many spaces, made inside the page (a file the size of the backup limit is too big to send in).
 */
function chooseFileOfSize(page, selector, bytes) {
  return page.evaluate(([target, size]) => {
    const input = document.querySelector(target);
    const carrier = new DataTransfer();
    carrier.items.add(new File([new Uint8Array(size).fill(32)], 'backup.json', { type: 'application/json' }));
    input.files = carrier.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, [selector, bytes]);
}

/**
 * seenBy(other, write): runs write, a step that writes the book in another window, and resolves once
 * `other` has heard of it by its storage event; until then that window may still read the book as it
 * was, and a write of its own would be made from that.
 */
async function seenBy(other, write) {
  await other.evaluate((key) => {
    window.__bookWritten = new Promise((resolve) => {
      const heard = (event) => {
        if (event.key !== key) return;
        removeEventListener('storage', heard);
        resolve();
      };
      addEventListener('storage', heard);
    });
  }, STORAGE_KEY);
  await write();
  await other.evaluate(() => window.__bookWritten);
}

/** decadesOf(page, digits, gender): the years of each period of that chart, from the page's engine. */
function decadesOf(page, digits, gender) {
  return page.evaluate(([d, g]) => {
    const model = window.ChartAnalysisCore.getChartAnalysisModel(d, g);
    const years = (period) => period.years.map((entry) => entry.year);
    return { childhood: years(window.ChartAnalysisCore.getChildhoodPeriod(model)), decades: model.decades.map(years) };
  }, [digits, gender]);
}

module.exports = {
  press, seedBook, storedBook, storedText, toastText, toastIsError, waitToast, openRecords, answerConfirm, scrollBook, bookRows,
  withoutBookView, openSecondPage, seenBy, decadesOf, chooseFileOfSize,
};
