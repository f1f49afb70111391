'use strict';
// Chart models on the built page: the neighbouring hours' models are built only in an idle period
// that leaves room for a build (the star dust, drawn on the page, draws no frame while one waits),
// an hour step takes them, and no birth's model is built twice (a step back, the board's own birth
// loaded again, the compare editor's 确定 after its preview). The page's idle callbacks run when a case says so,
// with the deadline it gives; every astrolabe the chart library makes (one per model) is counted.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser } = require('../support/browser.js');
const { openBoard, withBoard: withBoardIn, loadChart, waitPainted } = require('./chart-board-helpers.js');
const h = require('./overlay-helpers.js');

// Before the page's scripts: idle callbacks wait for window.__idle.run(ms), which runs them with a
// deadline of ms; the library global, once set, counts its astrolabe calls in window.__builds.
const IDLE_AND_BUILDS = () => {
  const pending = new Map();
  let nextId = 1;
  window.requestIdleCallback = (callback) => {
    pending.set(nextId, callback);
    nextId += 1;
    return nextId - 1;
  };
  window.cancelIdleCallback = (id) => pending.delete(id);
  window.__idle = {
    pending: () => pending.size,
    run(ms) {
      const callbacks = [...pending.values()];
      pending.clear();
      for (const callback of callbacks) callback({ didTimeout: false, timeRemaining: () => ms });
    },
  };
  window.__builds = 0;
  let library;
  Object.defineProperty(window, 'iztro', {
    configurable: true,
    get: () => library,
    set(value) {
      const astro = { ...value.astro };
      const bySolar = astro.bySolar;
      astro.bySolar = (...args) => {
        window.__builds += 1;
        return bySolar(...args);
      };
      library = { ...value, astro };
    },
  });
};

// A browser that cannot hand a canvas to a worker: the page draws the star dust itself, and
// window.__dustSum() is a checksum of what it shows.
const DUST_ON_PAGE = () => {
  delete HTMLCanvasElement.prototype.transferControlToOffscreen;
  window.__dustSum = () => {
    const canvas = document.getElementById('chartParticleCanvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let sum = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i]) sum = (sum * 31 + data[i] + i) % 1000000007;
    return sum;
  };
};

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

// The page clock's own idle callbacks would take the place of the stand-in above.
const withBoard = (body) => withBoardIn(browser, { clock: false, initScript: IDLE_AND_BUILDS }, body);
const builds = (page) => page.evaluate(() => window.__builds);
const idleAsked = (page) => page.waitForFunction(() => window.__idle.pending() > 0);
const runIdle = (page, ms) => page.evaluate((deadline) => window.__idle.run(deadline), ms);
const boardDigits = (page) => page.evaluate(() => window.VellChartAPI.getModel().quickDigits);

async function stepHour(page, id, digits) {
  await page.click(`#${id}`);
  await page.waitForFunction((value) => window.VellChartAPI.getModel().quickDigits === value, digits);
  await waitPainted(page);
}

test('the neighbouring hours are built only when the idle deadline leaves room; a step takes its model', async () => {
  await withBoard(async (page) => {
    await loadChart(page, '199005170830');
    const loaded = await builds(page);
    await idleAsked(page);
    await runIdle(page, 1);
    assert.equal(await builds(page), loaded, 'a deadline of 1 ms has no room for a build');
    await idleAsked(page);
    await runIdle(page, 1000);
    assert.equal(await builds(page), loaded + 2, 'a long idle period builds both neighbours');

    await stepHour(page, 'nextHour', '199005171030');
    assert.equal(await builds(page), loaded + 2, 'the step took the neighbour built while idle');
    await idleAsked(page);
    await runIdle(page, 1000);
    assert.equal(await builds(page), loaded + 3, 'of the new neighbours only 12:30 is built; 08:30 is held');
    await stepHour(page, 'previousHour', '199005170830');
    assert.equal(await builds(page), loaded + 3, 'stepping back builds nothing');
  });
});

const dustSum = (page) => page.evaluate(() => window.__dustSum());
const twoFrames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

test('drawn on the page, the star dust draws no frame while a neighbour waits for an idle period with room, and draws again once it is built', async () => {
  const initScript = `(${IDLE_AND_BUILDS})(); (${DUST_ON_PAGE})();`;
  await withBoardIn(browser, { clock: false, initScript }, async (page) => {
    await loadChart(page, '199005170830');
    const loaded = await builds(page);
    await idleAsked(page);
    await runIdle(page, 1);
    const held = await dustSum(page);
    await twoFrames(page);
    assert.equal(await dustSum(page), held, 'no dust frame while the build waits');
    await idleAsked(page);
    await runIdle(page, 1000);
    assert.equal(await builds(page), loaded + 2);
    await page.waitForFunction((sum) => window.__dustSum() !== sum, held);
  });
});

test('the board\'s own birth loaded again is not built again', async () => {
  await withBoard(async (page) => {
    await loadChart(page, '198402051420', '女');
    const loaded = await builds(page);
    await page.evaluate(() => document.getElementById('editBirth').click());
    await page.click('#birthSubmit');
    await waitPainted(page);
    assert.equal(await boardDigits(page), '198402051420');
    await loadChart(page, '198402051420', '女', '再看一次');
    assert.equal(await builds(page), loaded);
    await loadChart(page, '198402051420', '男');
    assert.equal(await builds(page), loaded + 1, 'the other sex is another model');
  });
});

test('the compare editor\'s 确定 draws with the model its preview built', async () => {
  await withBoard(async (page) => {
    const source = await openBoard(browser);
    const picture = await h.boardPicture(source.page);
    await source.context.close();
    await h.sendFiles(page, 'paste', [picture]);
    await page.waitForFunction(() => document.querySelector('.compare-badge').dataset.state === 'failed');
    await page.fill('.compare-quick', '198005202020');
    await page.locator('.compare-quick').dispatchEvent('change');
    await page.waitForFunction(() => document.getElementById('compareChartStage').getAttribute('data-quick-digits') === '198005202020');
    await page.click('.compare-badge');
    await page.waitForSelector('.compare-editor-backdrop:not([hidden])');
    const before = await builds(page);
    await page.fill('.cte-quick', '197612121845');
    await page.waitForFunction(() => document.querySelector('.cte-preview-main').textContent.includes('局'));
    assert.equal(await builds(page), before + 1, 'the preview builds the typed birth');
    await page.click('.cte-ok');
    await page.waitForFunction(() => document.getElementById('compareChartStage').getAttribute('data-quick-digits') === '197612121845');
    assert.equal(await builds(page), before + 1, '确定 builds nothing more');
  });
});
