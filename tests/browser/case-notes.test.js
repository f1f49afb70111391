'use strict';
// Case notes on the built board with the real store: the compact bar and the card over the chart,
// the markers on the period buttons, the note form's period rules and the notes dialog; the card
// never lies over the centre's birth card.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { withBoard: onBoard, loadChart, clickRail } = require('./chart-board-helpers.js');
const { bookStore, bookRecord } = require('../support/record-book.js');
const { seedBook, storedBook, storedText, toastText, answerConfirm, decadesOf } = require('./record-helpers.js');

const BIRTH = '199005170830';

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

const withBoard = (body) => onBoard(browser, {}, body);

// A stored record of the board's chart 1990-05-17 08:30 男, with the given note and events.
function chartBook(note, events) {
  const record = { ...bookRecord(0, { note, events }), date: '1990-05-17', time: '08:30', gender: '男', signature: '1990-05-17|08:30|男' };
  return { ...bookStore(0), records: [record] };
}

const overlay = '#chartStage .case-notes-overlay';
const dialog = '.case-notes-dialog';
const overlayButtons = (page) => page.$$eval(`${overlay} button`, (nodes) => nodes.map((node) => node.textContent));
const isOpen = (page) => page.evaluate((selector) => document.querySelector(selector).open, dialog);
const marked = (page, rail) => page.$$eval(`#${rail} .period-button.has-case-events`, (nodes) =>
  nodes.map((node) => [node.dataset.value, node.title, node.querySelectorAll('.case-event-marker.capture-exclude').length]));

test('a chart not in the book shows the bare bar; "＋" saves the chart into the book with its note', async () => {
  await withBoard(async (page) => {
    await loadChart(page, BIRTH, '男', '新人');
    assert.deepEqual(await overlayButtons(page), ['备注', '＋']);
    assert.equal(await page.getAttribute(`${overlay} .case-notes-open`, 'aria-label'), '查看盘中备注');
    assert.equal(await page.getAttribute(`${overlay} .case-notes-add`, 'aria-label'), '添加时运备注');
    assert.equal(await page.evaluate((selector) => document.querySelector(selector).classList.contains('capture-exclude'), overlay), true);

    await page.click(`${overlay} .case-notes-add`);
    assert.equal(await page.textContent(`${dialog} .case-notes-dialog-title`), '添加时运备注');
    assert.equal(await page.inputValue(`${dialog} select`), '', 'the board shows no period, so none is chosen');
    await page.fill(`${dialog} textarea`, '  初中转学  ');
    await page.click(`${dialog} button[type="submit"]`);
    assert.equal(await toastText(page), '时运备注已保存');
    const [record] = (await storedBook(page)).records;
    assert.equal(record.name, '新人');
    assert.deepEqual(record.events.map((event) => [event.text, event.decadeIndex, event.year, event.source]),
      [['初中转学', null, null, '手动记录']]);
    assert.match(record.events[0].id, /^event-/);
    assert.equal(await page.textContent('#favoriteRecord'), '已收藏');
    assert.equal(await isOpen(page), true, 'the list opens after saving');
    assert.deepEqual(await page.$$eval(`${dialog} .case-notes-item strong`, (nodes) => nodes.map((node) => node.textContent)), ['一般记事']);
    await page.click(`${dialog} .case-notes-close`);
    assert.deepEqual(await overlayButtons(page), ['备注 · 1', '＋']);
  });
});

test('period buttons with notes are marked; the card shows the notes of the period on the board', async () => {
  await withBoard(async (page) => {
    const { decades } = await decadesOf(page, BIRTH, '男');
    const d = decades.findIndex((years) => years.includes(2020));
    const other = d === 0 ? 1 : 0;
    await seedBook(page, chartBook('', [
      { id: 'e-year', decadeIndex: d, year: 2020, text: '二〇二〇年换工作' },
      { id: 'e-decade', decadeIndex: other, year: null, text: '整段大运搬家' },
    ]));
    await loadChart(page, BIRTH, '男');
    assert.deepEqual((await marked(page, 'decadeOptions')).sort(),
      [[String(d), '1 条时运备注', 1], [String(other), '1 条时运备注', 1]].sort());
    assert.deepEqual(await overlayButtons(page), ['备注 · 2', '＋'], 'the natal board has no notes of its own');

    await clickRail(page, 'decadeOptions', d);
    assert.deepEqual(await marked(page, 'yearOptions'), [['2020', '1 条时运备注', 1]]);
    assert.deepEqual(await overlayButtons(page), ['备注 · 2', '＋'], 'a year note does not show on its decade');
    await clickRail(page, 'yearOptions', 2020);
    assert.equal(await page.textContent(`${overlay} .case-notes-title`), '时运记事');
    assert.deepEqual(await page.$$eval(`${overlay} .case-notes-line`, (nodes) => nodes.map((node) => node.textContent)),
      ['2020年 二〇二〇年换工作']);

    await page.click(`${overlay} .case-notes-hide`);
    assert.deepEqual(await overlayButtons(page), ['备注 · 2', '＋']);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'case-notes-chip case-notes-open');
    await page.click(`${overlay} .case-notes-open`);
    assert.equal(await page.textContent(`${overlay} .case-notes-title`), '时运记事');

    await clickRail(page, 'yearOptions', 2021);
    assert.deepEqual(await overlayButtons(page), ['备注 · 2', '＋'], 'a year without notes shows the bar');
    await clickRail(page, 'decadeOptions', other);
    assert.deepEqual(await page.$$eval(`${overlay} .case-notes-line`, (nodes) => nodes.map((node) => node.textContent)),
      [`第${other + 1}大运 整段大运搬家`]);
    await clickRail(page, 'decadeOptions', other);
    assert.deepEqual(await marked(page, 'yearOptions'), [], 'no year rail, no year markers');
  });
});

test('the notes card lies under the centre card, clear of its rows, or gives way to the bar where it has no room', async () => {
  const sizes = [[1280, 820, 'card'], [1440, 900, 'card'], [1000, 700, 'bar'], [390, 844, 'card']];
  for (const theme of ['light', 'dark']) {
    for (const [width, height, shows] of sizes) {
      await onBoard(browser, { viewport: { width, height }, isMobile: width < 600, storage: { teaching_theme_mode: theme } }, async (page) => {
        const size = `${theme} ${width}×${height}`;
        const { decades } = await decadesOf(page, BIRTH, '男');
        const d = decades.findIndex((years) => years.includes(2020));
        await seedBook(page, chartBook('', [
          { id: 'e-1', decadeIndex: d, year: 2020, text: '二〇二〇年换工作，搬去南方' },
          { id: 'e-2', decadeIndex: d, year: 2020, text: '同年与合伙人分家' },
        ]));
        await loadChart(page, BIRTH, '男');
        await clickRail(page, 'decadeOptions', d);
        await clickRail(page, 'yearOptions', 2020);
        const drawn = await page.waitForSelector(`${overlay} > .case-notes-card, ${overlay} > .case-notes-bar`);
        assert.equal(await drawn.evaluate((node) => (node.matches('.case-notes-card') ? 'card' : 'bar')), shows, size);
        const covered = await page.evaluate((selector) => {
          const shown = document.querySelector(selector).firstElementChild.getBoundingClientRect();
          const rows = ['#editBirth .case-name', '#editBirth .almanac-row', '#centerLifeMaster', '#centerBodyMaster', '#centerHour'];
          return rows.flatMap((row) => Array.from(document.querySelectorAll(row)))
            .filter((node) => node.getClientRects().length)
            .filter((node) => {
              const box = node.getBoundingClientRect();
              return box.bottom > shown.top + 0.5 && box.top < shown.bottom - 0.5 && box.right > shown.left && box.left < shown.right;
            })
            .map((node) => node.textContent.trim().slice(0, 12));
        }, overlay);
        assert.deepEqual(covered, [], `${size}: the ${shows} covers none of the centre card's rows`);
        await saveScreenshot(page, `case-notes-centre-${width}-${theme}`);
        if (shows === 'card') {
          const firstLine = await page.$eval(`${overlay} .case-notes-lines`, (lines) => {
            const box = lines.getBoundingClientRect();
            const line = lines.firstElementChild.getBoundingClientRect();
            return line.top >= box.top - 0.5 && line.bottom <= box.bottom + 0.5;
          });
          assert.ok(firstLine, `${size}: the first note is shown whole`);
        } else {
          await page.click(`${overlay} .case-notes-open`);
          await page.waitForFunction((selector) => document.querySelector(selector).open, dialog);
          assert.deepEqual(await page.$$eval(`${dialog} .case-notes-item strong`, (nodes) => nodes.length), 2, `${size}: "备注" lists the notes`);
        }
      });
    }
  }
});

test('the note form refuses a year of another decade, or outside the chart, before saving anything', async () => {
  await withBoard(async (page) => {
    const { decades } = await decadesOf(page, BIRTH, '男');
    await loadChart(page, BIRTH, '男');
    await clickRail(page, 'decadeOptions', 3);
    await page.click(`${overlay} .case-notes-add`);
    assert.equal(await page.inputValue(`${dialog} select`), '3', 'the board\'s decade is chosen');
    const labels = await page.$$eval(`${dialog} select option`, (nodes) => nodes.map((node) => node.textContent));
    assert.equal(labels[0], '未指定');
    assert.match(labels[labels.length - 1], /^第10大运 · \d+–\d+岁$/);
    const before = await storedText(page);
    await page.fill(`${dialog} textarea`, '看看');
    const cases = [[String(decades[5][2]), '流年不属于所选大运，请调整大运或流年。'], ['1850', '这个流年不在当前命盘的时运范围内。'],
      [String(decades[3][2] + 0.5), '这个流年不在当前命盘的时运范围内。']];
    for (const [year, message] of cases) {
      await page.fill(`${dialog} input[type="number"]`, year);
      await page.click(`${dialog} button[type="submit"]`);
      assert.equal(await page.textContent(`${dialog} .case-notes-alert`), message, year);
    }
    assert.equal(await storedText(page), before, 'the chart was not saved for a refused note');
    assert.equal(await page.textContent('#favoriteRecord'), '一键收藏');

    await page.fill(`${dialog} input[type="number"]`, String(decades[5][2]));
    await page.selectOption(`${dialog} select`, '');
    await page.click(`${dialog} button[type="submit"]`);
    const [event] = (await storedBook(page)).records[0].events;
    assert.deepEqual([event.decadeIndex, event.year], [5, decades[5][2]], 'the year decides the decade');
  });
});

test('a general note alone counts one; the list shows it, edits and deletes events', async () => {
  await withBoard(async (page) => {
    await seedBook(page, chartBook('  只有一般备注  ', []));
    await loadChart(page, BIRTH, '男');
    assert.deepEqual(await overlayButtons(page), ['备注 · 1', '＋']);
    await page.focus(`${overlay} .case-notes-open`);
    await page.click(`${overlay} .case-notes-open`);
    assert.equal(await isOpen(page), true, 'no notes for this period: the list opens');
    assert.equal(await page.textContent(`${dialog} .case-notes-general p`), '只有一般备注');
    assert.equal(await page.textContent(`${dialog} .case-notes-empty`), '还没有时运事件，可添加大运或流年备注。');
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page), false);
    assert.equal(await page.isVisible('#sheetBackdrop'), false);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'case-notes-chip case-notes-open', 'focus comes back');

    await seedBook(page, chartBook('', [{ id: 'e1', decadeIndex: 2, year: null, text: '原来的事', source: '题目题面', paperId: 'p1' }]));
    await loadChart(page, BIRTH, '男');
    await page.click(`${overlay} .case-notes-open`);
    assert.equal(await page.textContent(`${dialog} .case-notes-source`), '题目题面');
    await page.click(`${dialog} .case-notes-item-tools >> text=编辑`);
    assert.equal(await page.textContent(`${dialog} .case-notes-dialog-title`), '编辑时运备注');
    assert.equal(await page.inputValue(`${dialog} select`), '2');
    await page.fill(`${dialog} textarea`, '改过的事');
    await page.click(`${dialog} button[type="submit"]`);
    let [event] = (await storedBook(page)).records[0].events;
    assert.deepEqual([event.id, event.text, event.decadeIndex, event.source, event.paperId], ['e1', '改过的事', 2, '题目题面', 'p1'],
      'an edited note keeps its id, source and other members');

    await page.click(`${dialog} .case-notes-item-tools >> text=删除`);
    const asked = await answerConfirm(page, false);
    assert.deepEqual([asked.title, asked.message], ['删除备注', '删除这条时运备注？']);
    await page.waitForFunction((selector) => document.querySelector(selector).open, dialog);
    assert.equal((await storedBook(page)).records[0].events.length, 1, 'no: kept');
    await page.click(`${dialog} .case-notes-item-tools >> text=删除`);
    await answerConfirm(page, true);
    await page.waitForFunction((selector) => document.querySelector(selector).open, dialog);
    [event] = (await storedBook(page)).records[0].events;
    assert.equal(event, undefined);
    assert.equal(await page.textContent(`${dialog} .case-notes-empty`), '还没有时运事件，可添加大运或流年备注。');
  });
});
