'use strict';
// Generated stored values (readable books full of markup and script, and every damaged shape)
// fed through local storage into the book view, a grid view and the case notes on the built page:
// whatever the names, notes, events and group names hold, nothing of it runs as script, it shows
// as text, and the page keeps working.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser } = require('../support/browser.js');
const { openBoard, loadChart, clickRail } = require('./chart-board-helpers.js');
const { createRecordFuzz, TRAP, STORAGE_KEY } = require('../support/record-fuzz.js');
const { openRecords, decadesOf } = require('./record-helpers.js');

const SEED = 0x0b00c5;
const VALUES = 10000;
const BATCH = 250;
const BIRTH = '199005170830';
const ANCHOR = { date: '1990-05-17', time: '08:30', gender: '男' };

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

// Counts everything that would mean injected code ran, or could run later: calls of the payloads'
// trap and of the page's dialogs, and any element of the kinds the payloads carry that appears in
// the record views (the moment it appears, before an image could fail to load).
function trapScripts(trap) {
  window.__injected = 0;
  window[trap] = () => { window.__injected += 1; };
  window.alert = window.confirm = window.prompt = () => { window.__injected += 1; };
  const VIEWS = '#recordsPanel, #fuzzGrid, .case-notes-overlay, dialog';
  const KINDS = 'img, script, iframe, svg, details, object, embed, a[href], [onerror], [onload]';
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.nodeType !== 1 || !node.closest(VIEWS)) continue;
        if (node.matches(KINDS) || node.querySelector(KINDS)) window.__injected += 1;
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

// In the page: store each value, let the board redraw the open book and the notes as it does for a
// change from elsewhere, redraw the grid view, and now and then open the dialogs that show texts.
async function showValues({ key, anchor, texts, from }) {
  const click = (selector) => { const node = document.querySelector(selector); if (node) node.click(); return !!node; };
  const closeDialogs = () => document.querySelectorAll('dialog[open]').forEach((dialog) => dialog.close());
  let asText = 0;
  texts.forEach((text, i) => {
    if (text === null) localStorage.removeItem(key);
    else localStorage.setItem(key, anchored(text));
    window.dispatchEvent(new Event('case-library-changed'));
    window.__grid.render();
    if ((from + i) % 25 === 0) {
      click('#recordsPanel .case-book-row[data-id]');
      click('#recordsPanel [data-action="edit"]');
      closeDialogs();
      click('#fuzzGrid .case-row:last-child');
      click('#fuzzGrid .case-event');
      closeDialogs();
      if (!click('#chartStage .case-notes-link')) click('#chartStage .case-notes-open');
      asText += shownAsText();
      closeDialogs();
    }
  });
  // Let observers, image errors and other pending handlers run before counting.
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  return { injected: window.__injected, asText, markup: document.querySelectorAll(
    '#recordsPanel img, #recordsPanel script, #recordsPanel iframe, #fuzzGrid img, #fuzzGrid iframe, #chartStage .case-notes-overlay img, dialog img, dialog iframe').length };

  function shownAsText() {
    return Array.from(document.querySelectorAll('#recordsPanel .case-book-name, #recordsPanel .case-book-note, '
      + '#fuzzGrid .case-row-name, #chartStage .case-notes-line, .case-notes-dialog .case-notes-text'))
      .filter((node) => /<(img|script|svg|iframe)/.test(node.textContent)).length;
  }

  // A readable book's first record becomes the board's chart, so the notes card shows its texts.
  function anchored(text) {
    try {
      const value = JSON.parse(text);
      const first = value && Array.isArray(value.records) && value.records[0];
      if (!first || typeof first !== 'object') return text;
      Object.assign(first, anchor, { signature: `${anchor.date}|${anchor.time}|${anchor.gender}` });
      return JSON.stringify(value);
    } catch (error) {
      return text; // not JSON, or nested deeper than the page can write back: stored as generated
    }
  }
}

test('generated stored values shown in the book view, a grid view and the notes run no script', async () => {
  const { context, page, log } = await openBoard(browser, { initScript: `(${trapScripts})(${JSON.stringify(TRAP)})` });
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
  try {
    const { decades } = await decadesOf(page, BIRTH, '男');
    const decade = decades.findIndex((years) => years.includes(2024));
    await loadChart(page, BIRTH, '男');
    await clickRail(page, 'decadeOptions', decade);
    await clickRail(page, 'yearOptions', 2024);
    await page.evaluate(() => {
      const host = document.createElement('section');
      host.id = 'fuzzGrid';
      document.body.append(host);
      window.__grid = window.ChartLibrary.create({ root: host, records: window.ChartRecords.create({}), confirm: async () => false });
    });
    await openRecords(page);

    const fuzz = createRecordFuzz(SEED);
    const kinds = new Set();
    let asText = 0;
    for (let from = 0; from < VALUES; from += BATCH) {
      const texts = Array.from({ length: BATCH }, () => {
        const { kind, text } = fuzz.storedText();
        kinds.add(kind);
        return text;
      });
      const shown = await page.evaluate(showValues, { key: STORAGE_KEY, anchor: ANCHOR, texts, from });
      assert.equal(shown.injected, 0, `values ${from}–${from + BATCH - 1}`);
      assert.equal(shown.markup, 0, `values ${from}–${from + BATCH - 1}: no element made from a text`);
      asText += shown.asText;
    }
    assert.ok(kinds.size >= 10, [...kinds].join());
    assert.ok(asText > 100, 'markup shows as the characters it was written with');
    assert.deepEqual(dialogs, []);
    assert.deepEqual(log.pageErrors, []);

    // Through it all the board kept working: a clean book still opens and draws.
    await page.evaluate((key) => localStorage.setItem(key, JSON.stringify({ groups: [], records: [] })), STORAGE_KEY);
    await page.evaluate(() => window.dispatchEvent(new Event('case-library-changed')));
    assert.equal(await page.textContent('#recordsPanel .case-book-empty'), '还没有命例，点“添加”开始。');
  } finally {
    await context.close();
  }
});
