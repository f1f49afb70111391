'use strict';
// The birth editor sheet's layout on a desktop window and a phone: the selected item of every
// wheel sits in the middle of its viewport, the sheet fits, and screenshots are kept to look at.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { openHost, openSheet } = require('./birth-editor-host.js');
const { onEachScreen } = require('./chart-board-helpers.js');

const VIEWPORTS = [
  { name: 'desktop', width: 1280, height: 820 },
  { name: 'phone', width: 390, height: 844 },
];
const STATES = [
  { name: 'solar', input: { date: '1984-06-15', time: '12:00', calendar: 'solar' } },
  { name: 'lunar', input: { date: '2023-03-31', time: '08:30', calendar: 'lunar',
    lunarBirth: { year: 2023, month: 2, day: 10, isLeap: true } } },
  { name: 'places', input: { date: '1990-07-01', time: '12:00', calendar: 'solar', timeBasis: 'solar',
    location: { code: '650102' } } },
  // Its solar date lies in 2101: the preview says so instead of a clock.
  { name: 'past-2100', input: { date: '2100-12-31', time: '08:30', calendar: 'lunar',
    lunarBirth: { year: 2100, month: 12, day: 29, isLeap: false } } },
];

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { if (browser) await browser.close(); });

// Rectangles of every shown wheel's viewport and selected item, and of the sheet's controls.
function measure(page) {
  return page.evaluate(() => {
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height };
    };
    const wheels = Array.from(document.querySelectorAll('.birth-wheel'))
      .filter((wheel) => wheel.getClientRects().length)
      .map((wheel) => ({
        name: wheel.dataset.wheel,
        viewport: box(wheel.querySelector('.birth-wheel-viewport')),
        item: box(wheel.querySelector('.birth-wheel-item.is-selected')),
      }));
    return { wheels, submit: box(document.getElementById('birthSubmit')), sheet: box(document.getElementById('sheet')),
      page: { width: innerWidth, height: innerHeight } };
  });
}

for (const viewport of VIEWPORTS) {
  test(`birth sheet on a ${viewport.width}×${viewport.height} window`, async (t) => {
    const context = await browser.newContext({ viewport: { width: viewport.width, height: viewport.height } });
    try {
      const { page } = await openHost(context);
      for (const state of STATES) {
        await t.test(state.name, async () => {
          await openSheet(page, { gender: '男', location: null, timeBasis: 'standard', ...state.input });
          const layout = await measure(page);
          const expected = state.name === 'places' ? 8 : 5;
          assert.equal(layout.wheels.length, expected);
          for (const wheel of layout.wheels) {
            assert.equal(wheel.viewport.height, 132, `${wheel.name} viewport height`);
            assert.equal(wheel.item.height, 30, `${wheel.name} item height`);
            const middle = (wheel.viewport.top + wheel.viewport.bottom) / 2;
            const itemMiddle = (wheel.item.top + wheel.item.bottom) / 2;
            assert.ok(Math.abs(middle - itemMiddle) <= 1, `${wheel.name} selected item centred (${itemMiddle} vs ${middle})`);
            assert.ok(wheel.viewport.left >= 0 && wheel.viewport.right <= layout.page.width, `${wheel.name} inside the window`);
          }
          assert.ok(layout.submit.bottom <= layout.page.height, 'the submit button is on screen');
          assert.ok(layout.sheet.right <= layout.page.width && layout.sheet.left >= 0);
          await saveScreenshot(page, `birth-editor-${state.name}-${viewport.name}`);
        });
      }
      await t.test('四柱反查 dialog', async () => {
        await page.click('#baziReverseOpen');
        const box = await page.evaluate(() => {
          const r = document.getElementById('baziReverseDialog').getBoundingClientRect();
          const save = document.querySelector('.bazi-reverse-save').getBoundingClientRect();
          return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, saveBottom: save.bottom };
        });
        assert.ok(box.left >= 0 && box.right <= viewport.width, 'dialog inside the window width');
        assert.ok(box.top >= 0 && box.saveBottom <= viewport.height, '保存结果 on screen');
        await saveScreenshot(page, `birth-editor-reverse-${viewport.name}`);
        await page.click('.bazi-reverse-cancel');
      });
    } finally {
      await context.close();
    }
  });
}

test('shorter windows get the 120 px and 96 px wheels, still centred', async (t) => {
  const cases = [{ height: 700, wheel: 120 }, { height: 560, wheel: 96 }];
  for (const c of cases) {
    await t.test(`${c.height} px high`, async () => {
      const context = await browser.newContext({ viewport: { width: 1280, height: c.height } });
      try {
        const { page } = await openHost(context);
        await openSheet(page, { date: '1984-06-15', time: '12:00', calendar: 'solar', gender: '男' });
        const layout = await measure(page);
        for (const wheel of layout.wheels) {
          assert.equal(wheel.viewport.height, c.wheel);
          const middle = (wheel.viewport.top + wheel.viewport.bottom) / 2;
          assert.ok(Math.abs(middle - (wheel.item.top + wheel.item.bottom) / 2) <= 1.5, `${wheel.name} centred`);
        }
      } finally {
        await context.close();
      }
    });
  }
});

// On the chart page itself: the sheet's foot (preview, error line, actions) with true solar time on,
// whatever part of the form is scrolled into view.
test('on the chart page the birth sheet keeps its actions in view with true solar time on', async (t) => {
  await onEachScreen(browser, t, { birth: '198508151230' }, async (page, { width, theme }) => {
    await page.click('#editBirth');
    await page.click('#birthSolarRow .switch');
    await page.waitForSelector('#birthRegionWrap:not([hidden])');
    const body = page.locator('#sheet .sheet-body');
    for (const [end, scroll] of [['top', 0], ['end', 1e6]]) {
      await body.evaluate((element, top) => { element.scrollTop = top; }, scroll);
      const seen = await page.evaluate(() => {
        const visible = document.querySelector('#sheet .sheet-body').getBoundingClientRect();
        return ['birthSubmit', 'birthCancel', 'baziReverseOpen', 'timePreviewClock'].map((id) => {
          const box = document.getElementById(id).getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return [id, box.top >= visible.top && box.bottom <= Math.min(visible.bottom, innerHeight) && !!hit
            && document.getElementById(id).contains(hit)];
        });
      });
      assert.deepEqual(seen, [['birthSubmit', true], ['birthCancel', true], ['baziReverseOpen', true],
        ['timePreviewClock', true]], `scrolled to the ${end}`);
    }
    await saveScreenshot(page, `birth-editor-page-solar-${width}-${theme}`);
    await page.click('#birthSubmit');
    await page.waitForSelector('#sheetBackdrop', { state: 'hidden' });
    assert.equal(await page.evaluate(() => window.VellChartAPI.getInput().timeBasis), 'solar');
  });
});
