'use strict';
// Two windows of the chart page in one browser profile favouriting charts at the same moment, as
// a hostile timer would: 0, 5 and 20 ms between the two windows' writes, then 60 favourites in
// each window at once, then 90 back to back with the other window's storage events heard between
// presses. Each window reads its own copy of local storage, which the other window's
// writes reach only a few milliseconds later; every record must survive and every "已收藏命例"
// must be true of the book both windows end up with.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser } = require('../support/browser.js');
const { withBoard: onBoard } = require('./chart-board-helpers.js');
const { openSecondPage } = require('./record-helpers.js');

const KEY = 'ziwei-teaching-board-history-v1';
const ROUNDS = 30;
const ROUND_MS = 160;
const BURST = 60;
const BACK_TO_BACK = 90;

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

const pad = (value) => String(value).padStart(2, '0');

/** charts(window, count): distinct births for one window: quick digits, sex and the record signature. */
function charts(window, count) {
  return Array.from({ length: count }, (_, i) => {
    const year = window === 0 ? 1950 + (i % 40) : 1991 + (i % 40);
    const digits = `${year}${pad(1 + (i % 12))}${pad(1 + (i % 28))}${pad(i % 24)}${pad((i * 7) % 60)}`;
    const gender = i % 2 ? '女' : '男';
    return { digits, gender, signature: `${digits.slice(0, 4)}-${digits.slice(4, 6)}-${digits.slice(6, 8)}|`
      + `${digits.slice(8, 10)}:${digits.slice(10, 12)}|${gender}` };
  });
}

// Counts, in each window, the other window's writes that reached it after a write of its own had
// gone over them: writes that, without their repair, would have been lost.
function countOverwrites(key) {
  let own = null;
  window.__overwritten = 0;
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (name, value) {
    setItem.call(this, name, value);
    if (name === key) own = String(value);
  };
  window.addEventListener('storage', (event) => {
    if (event.key !== key || own === null) return;
    if (event.oldValue === own) own = null;
    else window.__overwritten += 1;
  });
}

/**
 * In one window: for each chart, load it, wait for its moment (start + i × every + offset, on the
 * clock both windows share) and press "一键收藏"; the toast each press showed, by signature. With
 * yielding, a press past its moment still waits for a timer, so the storage events and repairs
 * of both windows fall between presses.
 */
function favouriteOnTime({ list, start, every, offset, yielding }) {
  const toasts = [];
  return (async () => {
    for (let i = 0; i < list.length; i += 1) {
      window.ChartBoard.loadQuick(list[i].digits, list[i].gender, `第${i}`);
      const wait = start + i * every + offset - Date.now();
      if (wait > 0 || yielding) await new Promise((resolve) => setTimeout(resolve, Math.max(wait, 0)));
      document.getElementById('favoriteRecord').click();
      toasts.push([list[i].signature, document.querySelector('#toast .toast-message').textContent]);
    }
    return toasts;
  })();
}

/**
 * settled(pages, count): the two windows' stored texts once they agree and hold count records (a
 * repair follows its storage event by a task or two); as they stand after 5 s otherwise, for the
 * assertions to name what is missing.
 */
async function settled(pages, count) {
  const read = () => Promise.all(pages.map((page) => page.evaluate((key) => localStorage.getItem(key), KEY)));
  // Another window's write reaches this one's storage late on a busy machine with two cores.
  const until = Date.now() + 20000;
  let texts = await read();
  while (Date.now() < until && !(texts[0] === texts[1] && JSON.parse(texts[0]).records.length >= count)) texts = await read();
  return texts;
}

/** Both windows' schedules at once; then every favourite must be in the book both windows hold. */
async function race(pages, lists, { every, offsets, total, yielding = false }) {
  // The schedule is on the pages' own clock, which both windows of the context share.
  const start = await pages[0].evaluate(() => Date.now() + 400);
  const toasts = await Promise.all(pages.map((page, i) => page.evaluate(favouriteOnTime,
    { list: lists[i], start, every, offset: offsets[i], yielding })));
  const wanted = lists.flat().map((chart) => chart.signature);
  const texts = await settled(pages, total);
  const missing = (text) => {
    const have = new Set(JSON.parse(text).records.map((record) => `${record.date}|${record.time}|${record.gender}`));
    return wanted.filter((signature) => !have.has(signature));
  };
  assert.deepEqual(missing(texts[0]), [], 'every favourite is in the book');
  assert.equal(texts[0], texts[1], 'both windows hold the same book');
  for (const [signature, text] of toasts.flat()) {
    assert.ok(text === '已收藏命例' || text === '命例与看盘状态已更新', `${signature}: ${text}`);
  }
  return { toasts: toasts.flat(), records: JSON.parse(texts[0]).records.length };
}

test('two windows favouriting at the same moment lose nothing, and every "已收藏命例" is true', async () => {
  await onBoard(browser, { clock: false, initScript: `(${countOverwrites})(${JSON.stringify(KEY)})` }, async (first, context) => {
    const { page: second, errors } = await openSecondPage(context);
    const pages = [first, second];
    let total = 0;
    for (const [round, gap] of [0, 5, 20].entries()) {
      const lists = [0, 1].map((window) => charts(window, ROUNDS * 3).slice(round * ROUNDS, (round + 1) * ROUNDS));
      total += ROUNDS * 2;
      const { toasts, records } = await race(pages, lists, { every: ROUND_MS, offsets: [0, gap], total });
      assert.equal(records, total, `${gap} ms apart: 30 new records from each window`);
      assert.equal(toasts.filter(([, text]) => text === '已收藏命例').length, ROUNDS * 2);
    }
    const lists = [0, 1].map((window) => charts(window, ROUNDS * 3 + BURST).slice(ROUNDS * 3));
    total += BURST * 2;
    const { records } = await race(pages, lists, { every: 0, offsets: [0, 0], total });
    assert.equal(records, total, '60 favourites from each window at once');
    // Back to back again, each window hearing the other between its presses: the windows repair
    // each other's writes as they go, at times both into the very same text, and a press of one
    // may land between the two copies.
    const yielded = [0, 1].map((window) => charts(window, ROUNDS * 3 + BURST + BACK_TO_BACK).slice(ROUNDS * 3 + BURST));
    total += BACK_TO_BACK * 2;
    const after = await race(pages, yielded, { every: 0, offsets: [0, 0], total, yielding: true });
    assert.equal(after.records, total, '90 favourites from each window, back to back');
    const overwritten = await Promise.all(pages.map((page) => page.evaluate(() => window.__overwritten)));
    assert.ok(overwritten[0] + overwritten[1] > 0, 'the windows did write over each other, and were repaired');
    for (const page of pages) assert.equal(await page.textContent('#favoriteRecord'), '已收藏');
    assert.deepEqual(errors, []);
  });
});
