'use strict';
// The page shell of the board controller: what each load leaves in the status line, the period rails
// by keyboard, outside callers handing values that cannot be read, and names of any length.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { withBoard: withBoardIn, loadChart, waitPainted, boardState, clickRail, clickControl } = require('./chart-board-helpers.js');

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });
const withBoard = (options, body) => withBoardIn(browser, options, body);

test('the status line holds only the chart\'s own messages; the hour warning stays by the hour as a badge', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, '200001011305');
    await saveScreenshot(page, 'issue23-05-hour-badge');
    const badge = () => page.evaluate(() => {
      const node = document.getElementById('centerHourBadge');
      return node && { shown: !node.hidden && node.getClientRects().length > 0, text: node.textContent, title: node.title };
    });
    const warning = '时辰边界提醒：此盘出生时间在时辰边界，请区分到底是午时还是未时。 当前按未时排盘。';
    assert.deepEqual(await badge(), { shown: true, text: '时辰边界', title: warning });
    assert.equal(await page.textContent('#status'), warning);
    assert.equal(await page.textContent('#status .status-title'), '时辰边界提醒：', 'the status line reads as a titled notice');

    await page.evaluate(() => window.chartToast('记录与看盘状态已保存'));
    assert.equal(await page.textContent('#status'), warning, 'an action\'s toast is not the chart\'s message');
    await page.clock.runFor(6000);
    await page.waitForSelector('#toast', { state: 'hidden' });
    assert.equal((await badge()).shown, true, 'the badge outlives the toast');
    await page.click('#centerHourBadge');
    assert.equal(await page.textContent('#toast .toast-title'), '时辰边界提醒', 'a tap on the badge tells its warning');
    assert.equal(await page.isVisible('#sheetBackdrop'), false, 'and does not open the birth editor');

    await loadChart(page, '199005170830');
    assert.equal(await page.textContent('#status'), '', 'a chart without a warning shows none of the last one\'s');
    assert.equal((await badge()).shown, false);
    await page.evaluate(() => window.chartToast('坏了', true));
    assert.deepEqual(await page.evaluate(() => [document.getElementById('status').textContent,
      document.getElementById('status').classList.contains('error')]), ['', false]);
    await page.click('#nextHour');
    await page.waitForFunction(() => window.VellChartAPI.getInput().time === '10:30');
    assert.equal(await page.textContent('#status'), '', 'an hour step is a load too');
  });
});

test('a period rail is one tab stop; arrow keys, Home and End move along it', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, '199005170830');
    const stops = (rail) => page.$$eval(`#${rail} .period-button`, (buttons) => buttons
      .filter((button) => button.tabIndex === 0).map((button) => button.dataset.value));
    assert.deepEqual(await stops('decadeOptions'), ['0'], 'without a choice the first button is the stop');
    await clickRail(page, 'decadeOptions', 3);
    assert.deepEqual(await stops('decadeOptions'), ['3'], 'the pressed decade is the stop');
    await page.focus('#decadeOptions .period-button[data-value="3"]');
    const focused = () => page.evaluate(() => document.activeElement.dataset.value);
    const steps = [['ArrowRight', '4'], ['ArrowRight', '5'], ['ArrowLeft', '4'], ['End', '9'], ['ArrowRight', '9'], ['Home', '0'],
      ['ArrowLeft', '0']];
    for (const [key, value] of steps) {
      await page.keyboard.press(key);
      assert.equal(await focused(), value, key);
    }
    assert.deepEqual(await stops('decadeOptions'), ['0'], 'the stop follows the focus');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await waitPainted(page);
    assert.equal((await boardState(page)).decadeIndex, 1, 'Enter chooses the focused decade');
    await page.keyboard.press('Tab');
    const year = await page.evaluate(() => window.VellChartAPI.getState().model.decades[1].years[0].year);
    assert.equal(await focused(), String(year), 'Tab goes on to the year rail\'s stop, not the next decade');
  });
});

test('outside callers: values that cannot be read are refused and leave the board as it was', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, '199005170830', '女', '原盘');
    await clickRail(page, 'decadeOptions', 2);
    const before = await boardState(page);
    const answers = await page.evaluate(() => {
      const cycle = {};
      cycle.self = cycle;
      const hostile = { toString() { throw new Error('no text'); } };
      const board = window.ChartBoard;
      return {
        bigintOverride: board.loadQuick('198001011200', '男', 'x', 10n),
        cycleOverride: board.loadQuick('198001011200', '男', 'x', cycle),
        hostileDigits: board.loadQuick(hostile, '男', 'x'),
        hostileName: board.loadQuick('198001011200', '男', hostile),
        hostilePeriod: board.setPeriod({ get decadeIndex() { throw new Error('no'); } }),
        hostileToast: window.chartToast(hostile),
        input: window.VellChartAPI.getInput().name,
      };
    });
    assert.deepEqual(answers, { bigintOverride: false, cycleOverride: false, hostileDigits: false, hostileName: false,
      hostilePeriod: false, hostileToast: false, input: '原盘' });
    assert.deepEqual(await boardState(page), before);
    assert.equal(await page.evaluate(() => typeof window.VellChartAPI.enterTemporaryChart({ date: '1980-01-01', time: '12:00' }, '临时')),
      'boolean', 'the kept input can still be copied for a temporary chart');
    await waitPainted(page);
    await page.evaluate(() => window.VellChartAPI.restoreOriginalChart());
    await waitPainted(page);
    assert.equal(await page.evaluate(() => window.VellChartAPI.getInput().name), '原盘');
    const applied = await page.evaluate(() => window.__boardShareConfig.applySnapshot({ V: 1, QuickDigits: '198001011200',
      Gender: '男', Name: '分享' }, null));
    assert.equal(applied, true, 'a snapshot applied without options');
    await waitPainted(page);
    assert.equal(await page.textContent('#caseName'), '分享');
  });
});

test('a name of any length keeps to one line inside the birth button and leaves the board where it was', async () => {
  const longName = '很长的名字'.repeat(200);
  for (const viewport of [{ width: 1280, height: 820 }, { width: 390, height: 844 }]) {
    await withBoard({ viewport, isMobile: viewport.width < 600 }, async (page) => {
      await loadChart(page, '199005170830', '男', '短名');
      const top = () => page.evaluate(() => document.getElementById('chartStage').getBoundingClientRect().top);
      const before = await top();
      await loadChart(page, '199005170830', '男', longName);
      assert.equal(await top(), before, `${viewport.width}: the board does not move`);
      const name = await page.evaluate(() => {
        const node = document.getElementById('caseName');
        const box = node.getBoundingClientRect();
        const button = node.closest('.birth-button').getBoundingClientRect();
        return { title: node.title, height: box.height, fontSize: parseFloat(getComputedStyle(node).fontSize),
          clipped: node.scrollWidth > node.clientWidth, overflow: getComputedStyle(node).textOverflow,
          inside: box.left >= button.left && box.right <= button.right };
      });
      assert.equal(name.title, longName, 'the whole name is the tooltip');
      assert.ok(name.height < name.fontSize * 2, `${viewport.width}: the name keeps one line (${name.height} px)`);
      assert.deepEqual([name.clipped, name.overflow, name.inside], [true, 'ellipsis', true]);
      await saveScreenshot(page, `chart-board-long-name-${viewport.width}`);
    });
  }
});

test('the 四化 panel: one press of "全部开启／关闭" switches every type; its hint names a button the menu shows; A–D are told', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, '199005170830');
    await clickControl(page, '#openSihua');
    await page.waitForSelector('#sihuaPanel:not([hidden]) .sihua-type-button');
    const pressed = () => page.$$eval('#sihuaControls .sihua-type-button', (buttons) => buttons.map((button) => button.getAttribute('aria-pressed')));
    assert.ok((await pressed()).every((value) => value === 'true'), 'every type starts on');
    await page.click('#allSihua');
    await saveScreenshot(page, 'issue23-08-sihua-after-one-press');
    assert.ok((await pressed()).every((value) => value === 'false'), 'one press switches every type off');
    assert.equal(await page.isChecked('#flyingLines'), false);
    await page.click('#allSihua');
    assert.ok((await pressed()).every((value) => value === 'true'), 'the next press switches them all on');
    assert.equal(await page.isChecked('#flyingLines'), true);

    const hint = await page.textContent('#periodMutagenHint');
    const named = hint.match(/“([^”]+)”/)[1];
    assert.equal(named, await page.textContent('#togglePeriodMutagens'), 'the hint names the menu\'s own button');
    assert.equal(await page.textContent('#sihuaLegend'), 'A禄B权C科D忌');
  });
});
