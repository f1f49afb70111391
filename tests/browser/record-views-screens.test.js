'use strict';
// Screenshots of the record views in both themes on a desktop and a phone (build/screenshots/),
// with the layout faults a user would see checked on each: nothing wider than the sheet, a
// register whose rows are all of one height, long texts clipped inside their cells, and the
// notes card inside the chart's centre square.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { withBoard: onBoard, loadChart, clickRail } = require('./chart-board-helpers.js');
const { bookStore, bookRecord, group } = require('../support/record-book.js');
const { seedBook, openRecords, scrollBook, withoutBookView, decadesOf } = require('./record-helpers.js');

const SCREENS = [
  ['desktop', { viewport: { width: 1280, height: 820 } }],
  ['phone', { viewport: { width: 390, height: 844 }, isMobile: true }],
];
const THEMES = ['light', 'dark'];
const LONG_NAME = '欧阳非常非常长的名字用来看截断是否整齐好看';
const LONG_NOTE = '性格温和，事业起伏较大，三十岁后转运；四十岁换城市，婚姻稳定，子女两人。这是一段很长的备注，看它换行与截断是否整齐。';
const GROUPS = [group('g-family', '家人'), group('g-study', '学习案例'), group('g-clients', '客户'), group('g-long', '名字很长的一个分组用来看标签')];

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

function book(count) {
  return bookStore(count, { groups: GROUPS, record: (i) => ({
    name: i === 1 ? LONG_NAME : undefined, note: i % 3 ? LONG_NOTE : '', events: i % 4,
    groupId: GROUPS[i % GROUPS.length].id, viewState: i % 2 ? { v: 1, decadeIndex: 2 } : undefined,
  }) });
}

const boardOptions = (screen, theme, extra = {}) => ({ ...screen, ...extra, storage: { teaching_theme_mode: theme } });

// Layout faults of the open sheet: anything wider than it, and register rows of another height.
function sheetFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const body = document.querySelector('.sheet-body');
    if (body.scrollWidth > body.clientWidth + 1) faults.push(`sheet scrolls sideways: ${body.scrollWidth} > ${body.clientWidth}`);
    const rows = Array.from(document.querySelectorAll('#recordsPanel .case-book-row'))
      .map((row) => row.getBoundingClientRect()).filter((box) => box.height > 0);
    if (rows.some((box) => Math.abs(box.height - rows[0].height) > 0.5)) faults.push('register rows differ in height');
    for (const cell of document.querySelectorAll('#recordsPanel .case-book-row > span, #recordsPanel .case-row > span')) {
      const row = cell.parentElement.getBoundingClientRect();
      const box = cell.getBoundingClientRect();
      if (box.width && (box.right > row.right + 0.5 || box.bottom > row.bottom + 0.5)) faults.push(`a cell leaves its row: ${cell.className}`);
    }
    return faults;
  });
}


for (const [screenName, screen] of SCREENS) {
  for (const theme of THEMES) {
    const suffix = `${theme}-${screenName}`;

    test(`book view screens, ${suffix}: empty, one page, many pages, search results, backup dialog`, async () => {
      await onBoard(browser, boardOptions(screen, theme), async (page) => {
        const shots = [
          ['empty', bookStore(0), null],
          ['one-page', book(4), null],
          ['many-pages', book(60), (p) => scrollBook(p, 900)],
          ['search', book(60), (p) => p.fill('#recordsPanel .case-book-search', '转运')],
        ];
        for (const [name, store, act] of shots) {
          await seedBook(page, store);
          await openRecords(page);
          if (act) await act(page);
          await saveScreenshot(page, `record-book-${name}-${suffix}`);
          assert.deepEqual(await sheetFaults(page), [], name);
          await page.click('#closeSheet');
        }
        await openRecords(page);
        await page.click('#recordsPanel [data-action="backup"]');
        await saveScreenshot(page, `record-book-backup-${suffix}`);
        const dialogBox = await page.locator('.case-book-dialog').boundingBox();
        const viewport = page.viewportSize();
        assert.ok(dialogBox.x >= 0 && dialogBox.x + dialogBox.width <= viewport.width, 'the dialog fits the window');
      });
    });

    test(`grid view screens, ${suffix}`, async () => {
      await onBoard(browser, boardOptions(screen, theme, { initScript: withoutBookView }), async (page) => {
        await seedBook(page, book(23));
        await openRecords(page);
        await page.click('#recordsPanel .case-row[data-id="record-1"]');
        await page.evaluate(() => { document.querySelector('.sheet-body').scrollTop = 0; });
        await saveScreenshot(page, `record-grid-${suffix}`);
        assert.deepEqual(await sheetFaults(page), []);
        await page.click('#recordsPanel [data-action="backup"]');
        await saveScreenshot(page, `record-grid-backup-${suffix}`);
      });
    });

    test(`case notes screens, ${suffix}: the bar and the card`, async () => {
      await onBoard(browser, boardOptions(screen, theme), async (page) => {
        const { decades } = await decadesOf(page, '199005170830', '男');
        const d = decades.findIndex((years) => years.includes(2020));
        const record = { ...bookRecord(0, { note: LONG_NOTE, events: [
          { id: 'e1', decadeIndex: d, year: 2020, text: `换工作，去了另一座城市。${LONG_NOTE}` },
          { id: 'e2', decadeIndex: d, year: null, text: '整段大运忙于事业' },
        ] }), date: '1990-05-17', time: '08:30', gender: '男' };
        await seedBook(page, { ...bookStore(0), records: [record] });
        await loadChart(page, '199005170830', '男', '盘中备注');
        await saveScreenshot(page, `case-notes-bar-${suffix}`);
        await clickRail(page, 'decadeOptions', d);
        await clickRail(page, 'yearOptions', 2020);
        await saveScreenshot(page, `case-notes-card-${suffix}`);
        const fits = await page.evaluate(() => {
          const stage = document.getElementById('chartStage').getBoundingClientRect();
          const card = document.querySelector('#chartStage .case-notes-card').getBoundingClientRect();
          const centre = { left: stage.left + stage.width / 4, right: stage.right - stage.width / 4,
            top: stage.top + stage.height / 4, bottom: stage.bottom - stage.height / 4 };
          return card.left >= centre.left - 0.5 && card.right <= centre.right + 0.5 && card.top >= centre.top - 0.5
            && card.bottom <= centre.bottom + 0.5;
        });
        assert.equal(fits, true, 'the card stays inside the chart\'s centre square');
        // The birth card and hour steps share the centre: none of them may lie over the notes.
        const covered = await page.evaluate(() => {
          const card = document.querySelector('#chartStage .case-notes-card');
          const box = card.getBoundingClientRect();
          const points = [0.1, 0.5, 0.9].flatMap((fx) => [0.2, 0.5, 0.8].map((fy) => [box.left + fx * box.width, box.top + fy * box.height]));
          return points.filter(([x, y]) => !card.contains(document.elementFromPoint(x, y))).length;
        });
        assert.equal(covered, 0, 'nothing lies over the notes card');
        await page.click('#chartStage .case-notes-link');
        await saveScreenshot(page, `case-notes-dialog-${suffix}`);
      });
    });
  }
}
