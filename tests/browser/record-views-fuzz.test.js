'use strict';
// Hostile record books fed through local storage into the book view, a grid view and the case
// notes on the built page: whatever the names, notes, events and group names hold, nothing of it
// runs as script, and it shows as text.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser } = require('../support/browser.js');
const { openBoard, loadChart, clickRail } = require('./chart-board-helpers.js');
const { createPayloads } = require('../support/record-payloads.js');
const { press, seedBook, openRecords, answerConfirm, decadesOf } = require('./record-helpers.js');

const SEED = 20240517;
const ROUNDS = 30;
const BIRTH = '199005170830';
const ANCHOR = { date: '1990-05-17', time: '08:30', gender: '男' };

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

// Counts everything that would mean injected code ran: the payloads' own counter and any dialog.
function trapScripts() {
  window.__injected = 0;
  window.alert = window.confirm = window.prompt = () => { window.__injected += 1; };
}

test('hostile books shown in the book view, a grid view and the notes card run no script', async () => {
  const { context, page, log } = await openBoard(browser, { initScript: trapScripts });
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
  try {
    const payloads = createPayloads(SEED);
    const { decades } = await decadesOf(page, BIRTH, '男');
    const decade = decades.findIndex((years) => years.includes(2020));
    await seedBook(page, payloads.store({ records: 1, anchor: ANCHOR }));
    await loadChart(page, BIRTH, '男');
    await clickRail(page, 'decadeOptions', decade);
    await clickRail(page, 'yearOptions', 2020);
    // A second view over its own store instance: the grid view with all its panels.
    await page.evaluate(() => {
      const host = document.createElement('section');
      host.id = 'fuzzGrid';
      document.body.append(host);
      window.__grid = window.ChartLibrary.create({ root: host, records: window.ChartRecords.create({}), confirm: async () => false });
    });

    let shownAsText = 0;
    for (let round = 0; round < ROUNDS; round += 1) {
      await seedBook(page, payloads.store({ records: 24, events: 3, groups: 5, anchor: ANCHOR }));
      // The account component's signal: the board re-reads the book and redraws the notes and the open sheet.
      await page.evaluate(() => window.dispatchEvent(new Event('case-library-changed')));
      await openRecords(page);
      const tabs = await page.$$('#recordsPanel .case-book-tab[data-group-id]');
      await tabs[1 + (round % (tabs.length - 1))].click();
      await page.click('#recordsPanel .case-book-tab[data-group-id=""]');
      await page.click('#recordsPanel .case-book-row[data-id]');
      await page.click('#recordsPanel [data-action="edit"]');
      await page.click('.case-book-dialog .ghost-button');
      await page.click('#recordsPanel [data-action="delete"]');
      const asked = await answerConfirm(page, false);
      assert.equal(asked.markup, 0, 'the confirmation holds text only');
      await press(page, 'closeSheet');

      await page.evaluate((index) => {
        window.__grid.render();
        const rows = document.querySelectorAll('#fuzzGrid .case-row');
        if (rows.length) rows[index % rows.length].click();
        const events = document.querySelectorAll('#fuzzGrid .case-event');
        if (events.length) events[0].click();
      }, round);
      assert.equal(await page.evaluate(() => document.querySelector('.case-library-dialog').open), true, 'the event form is open');
      await page.keyboard.press('Escape');

      if (await page.isVisible('#chartStage .case-notes-card')) await page.click('#chartStage .case-notes-link');
      else await page.click('#chartStage .case-notes-open');
      await page.click('.case-notes-dialog .case-notes-close');

      shownAsText += await page.evaluate(() => Array.from(document.querySelectorAll(
        '#recordsPanel .case-book-name, #recordsPanel .case-book-note, #fuzzGrid .case-row-name, #chartStage .case-notes-line'))
        .filter((node) => /<(img|script|svg)/.test(node.textContent)).length);
      assert.equal(await page.evaluate(() => window.__injected), 0, `round ${round}`);
    }
    assert.ok(payloads.count() >= 10000, `${payloads.count()} hostile values`);
    assert.ok(shownAsText > ROUNDS, 'markup shows as the characters it was written with');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#recordsPanel img, #recordsPanel script, #fuzzGrid img, #fuzzGrid iframe, #chartStage .case-notes-overlay img').length), 0);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(log.pageErrors, []);
  } finally {
    await context.close();
  }
});
