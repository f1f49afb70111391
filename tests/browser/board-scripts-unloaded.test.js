'use strict';
// The two scripts the tree carries that no page loads, added to the chart page by hand: the tool
// controls by name, and stepping the selected period.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { launchBrowser, BUILT_APP_DIR } = require('../support/browser.js');
const { openBoard, loadChart, waitPainted } = require('./chart-board-helpers.js');

let browser;
let board;
test.before(async () => {
  browser = await launchBrowser();
  board = await openBoard(browser);
  await loadChart(board.page, '199005170830');
  for (const name of ['teaching-chart-tools-menu.js', 'teaching-chart-period-wheel.js']) {
    await board.page.addScriptTag({ path: path.join(BUILT_APP_DIR, name) });
  }
});
test.after(async () => {
  await board?.context.close();
  await browser?.close();
});

test('the tool controls by name, pressed through their own handlers', async () => {
  const { page } = board;
  const tools = await page.evaluate(() => window.ChartToolsMenu.list(document));
  assert.deepEqual(tools.map((tool) => tool.id), ['openSihua', 'taijiPick', 'openHeluo', 'toggleAllStars', 'togglePeriodMutagens',
    'saveRecord', 'eyeCareToggle', 'themeToggle', 'combine-禄', 'combine-权', 'combine-科', 'combine-忌']);
  assert.deepEqual(tools.find((tool) => tool.id === 'toggleAllStars'), { id: 'toggleAllStars', label: '全部星曜', pressed: false, enabled: true });
  assert.equal(await page.evaluate(() => window.ChartToolsMenu.press(document, 'toggleAllStars')), true);
  await waitPainted(page);
  assert.equal(await page.evaluate(() => window.VellChartAPI.getState().allStars), true);
  const after = await page.evaluate(() => window.ChartToolsMenu.list(document).find((tool) => tool.id === 'toggleAllStars'));
  assert.deepEqual([after.label, after.pressed], ['核心星曜', true]);
  assert.equal(await page.evaluate(() => window.ChartToolsMenu.press(document, 'combine-科')), true);
  assert.deepEqual(await page.evaluate(() => window.VellChartAPI.getState().combineTypes), ['科']);
  assert.equal(await page.evaluate(() => window.ChartToolsMenu.press(document, 'no-such-tool')), false);
});

test('stepping the selected period presses the next or previous button of its rail', async () => {
  const { page } = board;
  const step = (rail, offset) => page.evaluate(([r, o]) => window.ChartPeriodWheel.step(document, r, o), [rail, offset]);
  const decade = () => page.evaluate(() => window.VellChartAPI.getState().decadeIndex);
  assert.equal(await step('decadeOptions', 1), '0', 'from no decade to the first');
  assert.equal(await decade(), 0);
  assert.equal(await step('decadeOptions', 2), '2');
  assert.equal(await decade(), 2);
  assert.equal(await step('decadeOptions', -1), '1');
  assert.equal(await step('decadeOptions', -5), null, 'nothing before the first');
  assert.equal(await decade(), 1);
  const years = await page.$$eval('#yearOptions .period-button', (buttons) => buttons.map((button) => button.dataset.value));
  assert.equal(await step('yearOptions', -1), years.at(-1), 'from no year backwards to the last');
  for (const [rail, offset] of [['decadeOptions', 0], ['decadeOptions', 1.5], ['palaceGrid', 1]]) {
    assert.equal(await step(rail, offset), null, `${rail} ${offset}`);
  }
});
