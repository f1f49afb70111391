'use strict';
// 紫占 on the built page: refused reports leave the board alone, accepted ones cast a temporary
// chart of the last 90 days named after the question, the fixed-sex draws, and texts set as text.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { openBoard, waitPainted } = require('./chart-board-helpers.js');
const { press } = require('./overlay-helpers.js');

// The page's clock is set, so "today" and the 90-day window are known.
const TODAY = new Date('2024-03-10T09:00:00+08:00');
const WINDOW = { first: '2023-12-12', last: '2024-03-10' };

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

async function withPanel(body) {
  const { context, page, log } = await openBoard(browser, { clock: TODAY });
  try {
    await press(page, 'openZizhan');
    await page.waitForSelector('#zizhanPanel:not([hidden]) #zjNumberBtn');
    await body(page);
    assert.deepEqual(log.pageErrors, []);
  } finally {
    await context.close();
  }
}

const boardInput = (page) => page.evaluate(() => {
  const input = window.VellChartAPI.getInput();
  return { date: input.date, time: input.time, gender: input.gender, name: input.name, note: input.note,
    digits: window.VellChartAPI.getModel().quickDigits, caseName: document.getElementById('caseName').textContent };
});

async function cast(page, { question = '', number = null, button }) {
  if (!(await page.isVisible('#zizhanPanel'))) {
    await press(page, 'openZizhan');
    await page.waitForSelector('#zizhanPanel:not([hidden])');
  }
  await page.fill('#zjQuestion', question);
  // Set as a value: the field's three-character limit would cut 1000 or 12.5 while typing.
  if (number !== null) await page.evaluate((value) => { document.getElementById('zjNumbers').value = value; }, number);
  const before = await page.evaluate(() => window.VellChartAPI.getModel());
  await page.click(`#${button}`);
  return before;
}

test('refused reports show the message and leave the board and the sheet as they were', async () => {
  await withPanel(async (page) => {
    assert.equal(await page.textContent('#zjChart'), '选择一种起盘方式', 'opening the panel readies it');
    assert.equal(await page.textContent('#sheetTitle'), '紫占');
    assert.equal(await page.getAttribute('#zjNumbers', 'maxlength'), '3');
    const board = await boardInput(page);
    for (const report of ['0', '1000', '12.5', '', ' ', 'abc']) {
      await cast(page, { number: report, button: 'zjNumberBtn' });
      assert.equal(await page.textContent('#zjMeta'), '报数必须是 1–999 的整数', JSON.stringify(report));
      assert.equal(await page.isVisible('#zizhanPanel'), true, 'the sheet stays open');
      assert.deepEqual(await boardInput(page), board, 'the board is unchanged');
    }
  });
});

test('accepted reports cast a temporary chart of the last 90 days; two casts of one number differ', async () => {
  await withPanel(async (page) => {
    const casts = [];
    for (const [question, number] of [['这次合作能否成？', '1'], ['', '999'], ['', '999']]) {
      await cast(page, { question, number, button: 'zjNumberBtn' });
      await waitPainted(page);
      assert.equal(await page.isVisible('#sheetBackdrop'), false, 'the sheet closes');
      const shown = await boardInput(page);
      casts.push(shown);
      assert.ok(shown.date >= WINDOW.first && shown.date <= WINDOW.last, `${shown.date} in the window`);
      assert.match(shown.time, /^([01]\d|2[0-3]):[0-5]\d$/);
      const label = `报数 ${number}`;
      const sex = shown.gender === '女' ? '女盘' : '男盘';
      assert.equal(shown.note, question ? `紫占 · ${label} · ${sex} · ${question}` : `紫占 · ${label} · ${sex}`);
      assert.equal(shown.name, question || '紫占');
      assert.equal(shown.caseName, question || '紫占');
    }
    assert.notDeepEqual([casts[1].date, casts[1].time], [casts[2].date, casts[2].time], 'the same number casts another chart');
  });
});

test('男盘随机 and 女盘随机 fix the sex and show the drawn number; 随机排一张盘 shows none', async () => {
  await withPanel(async (page) => {
    for (const [button, gender] of [['zjMaleBtn', '男'], ['zjFemaleBtn', '女'], ['zjMaleBtn', '男'], ['zjFemaleBtn', '女']]) {
      await cast(page, { number: '', button });
      await waitPainted(page);
      const shown = await boardInput(page);
      assert.equal(shown.gender, gender, button);
      const drawn = await page.inputValue('#zjNumbers');
      assert.match(drawn, /^\d{1,3}$/);
      assert.ok(Number(drawn) >= 1 && Number(drawn) <= 999);
      assert.equal(shown.note, `紫占 · 报数 ${drawn}（随机） · ${gender}盘`);
      assert.equal(shown.name, '紫占');
    }
    await cast(page, { number: '', button: 'zjRandomBtn' });
    await waitPainted(page);
    const random = await boardInput(page);
    assert.match(random.note, new RegExp(`^紫占 · 报数 ${await page.inputValue('#zjNumbers')}（随机） · (男|女)盘$`));
    await cast(page, { number: '', button: 'zjPlateBtn' });
    await waitPainted(page);
    assert.equal(await page.inputValue('#zjNumbers'), '', 'the plate draw is not shown');
    assert.match((await boardInput(page)).note, /^紫占 · 随机排盘 · (男|女)盘$/);
  });
});

test('a question with markup stays text; a missing chart library is reported in the panel', async () => {
  await withPanel(async (page) => {
    await cast(page, { question: '<img src=x onerror="window.hit=1">成否', number: '7', button: 'zjNumberBtn' });
    await waitPainted(page);
    assert.equal(await page.textContent('#caseName'), '<img src=x onerror="window.hit=1">成否');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#caseName img, #zjMeta img').length), 0);
    assert.equal(await page.evaluate(() => window.hit), undefined);

    const board = await boardInput(page);
    await page.evaluate(() => { window.iztro = undefined; });
    await cast(page, { number: '7', button: 'zjNumberBtn' });
    assert.equal(await page.textContent('#zjMeta'), '紫微引擎未加载');
    assert.equal(await page.textContent('#zjChart'), '请刷新后重试');
    assert.deepEqual(await boardInput(page), board);
  });
});

test('after a cast "返回原盘" brings back the chart, view and period shown before, until another chart is loaded', async () => {
  await withPanel(async (page) => {
    await page.click('#closeSheet');
    await page.evaluate(() => window.ChartBoard.loadQuick('199005170830', '男', '张三'));
    await waitPainted(page);
    await page.click('#decadeOptions .period-button[data-value="3"]');
    await waitPainted(page);
    const year = await page.evaluate(() => window.VellChartAPI.getState().model.decades[3].years[2].year);
    await page.click(`#yearOptions .period-button[data-value="${year}"]`);
    await waitPainted(page);
    for (const number of ['7', '8']) {
      await cast(page, { question: '能否成', number, button: 'zjNumberBtn' });
      await waitPainted(page);
    }
    // The case bar around the notice follows the notice a frame later.
    await page.waitForFunction(() => !document.getElementById('caseBar').hidden || !document.getElementById('temporaryNotice'));
    await saveScreenshot(page, 'issue23-03-after-cast');
    await page.waitForSelector('#temporaryNotice', { state: 'visible' });
    assert.equal(await page.textContent('#temporaryNoticeText'), '原盘：张三 1990.05.17 08:30（未保存）', 'the first chart, through two casts');
    await page.click('#restoreOriginal');
    await waitPainted(page);
    const back = await page.evaluate(() => {
      const state = window.VellChartAPI.getState();
      return { name: window.VellChartAPI.getInput().name, decade: state.decadeIndex, year: state.year };
    });
    assert.deepEqual(back, { name: '张三', decade: 3, year });
    assert.equal(await page.isVisible('#temporaryNotice'), false);

    await cast(page, { number: '9', button: 'zjNumberBtn' });
    await waitPainted(page);
    await page.evaluate(() => window.ChartBoard.loadQuick('198402051420', '女', '王五'));
    await waitPainted(page);
    assert.equal(await page.isVisible('#temporaryNotice'), false, 'another chart ends the way back');
    assert.equal(await page.textContent('#toast .toast-message'), '原盘“张三”未保存，已无法返回。', 'an unsaved original is not lost without a word');
  });
});
