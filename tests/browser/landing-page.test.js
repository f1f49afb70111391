'use strict';
// The landing page from the installed files: particle counts by window size, reduced motion, the
// mark's tilt, a press's burst, the links into the chart page, and screenshots.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, builtPageUrl, openPage, nonLocalRequests, saveScreenshot } = require('../support/browser.js');

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

async function openLanding(options = {}) {
  const context = await browser.newContext({ viewport: options.viewport || { width: 1400, height: 900 },
    deviceScaleFactor: options.scale || 1, reducedMotion: options.reducedMotion || 'no-preference', isMobile: !!options.isMobile });
  const { page, log } = await openPage(context, builtPageUrl('index.html'));
  return { context, page, log };
}

const view = (page) => page.evaluate(() => window.ChartLanding.view());

test('the field holds as many particles as its window asks for', async (t) => {
  const cases = [
    [{ width: 1400, height: 900 }, 1, 180, 1400],
    [{ width: 2000, height: 1200 }, 1, 230, 2000],
    [{ width: 600, height: 900 }, 1, 105, 600],
    [{ width: 1400, height: 900 }, 2, 180, 2240],
  ];
  for (const [viewport, scale, count, canvasWidth] of cases) {
    await t.test(`${viewport.width}×${viewport.height} at ${scale}×`, async () => {
      const { context, page, log } = await openLanding({ viewport, scale });
      try {
        await page.waitForFunction(() => window.ChartLanding.view().frames >= 3);
        const field = await view(page);
        assert.equal(field.count, count);
        assert.equal(field.running, true);
        assert.equal(field.width, canvasWidth, 'a pixel ratio capped at 1.6');
        assert.deepEqual(nonLocalRequests(log), []);
        assert.deepEqual(log.pageErrors, []);
      } finally {
        await context.close();
      }
    });
  }
});

test('with reduced motion the content shows at once over a still field of 60', async () => {
  const { context, page } = await openLanding({ reducedMotion: 'reduce' });
  try {
    const field = await view(page);
    assert.deepEqual([field.count, field.running, field.frames], [60, false, 1]);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal((await view(page)).frames, 1, 'no further frames');
    const hero = await page.$$eval('.rise', (elements) => elements.map((element) => getComputedStyle(element).opacity));
    assert.ok(hero.length >= 6 && hero.every((opacity) => opacity === '1'), hero.join());
    assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
  } finally {
    await context.close();
  }
});

test('the animation stops while the page is hidden and resumes when it shows', async () => {
  const { context, page } = await openLanding();
  try {
    const setVisibility = (state) => page.evaluate((value) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => value });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
    await setVisibility('hidden');
    assert.equal((await view(page)).running, false);
    await setVisibility('visible');
    assert.equal((await view(page)).running, true);
  } finally {
    await context.close();
  }
});

test('dragging the mark stops at 30 and 24 degrees; a press sends a wave and 34 sparks', async () => {
  const { context, page } = await openLanding();
  try {
    const tilt = () => page.$eval('#mark', (mark) => [mark.style.getPropertyValue('--tilt-x'), mark.style.getPropertyValue('--tilt-y')]);
    assert.deepEqual(await tilt(), ['-5.00deg', '3.00deg']);
    const box = await page.locator('#mark').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    const burst = await view(page);
    assert.deepEqual([burst.waves, burst.sparks], [1, 34]);
    await page.mouse.move(x + 600, y + 10, { steps: 6 });
    assert.equal((await tilt())[1], '30.00deg');
    assert.equal(await page.$eval('#mark', (mark) => mark.classList.contains('dragging')), true);
    await page.mouse.move(x + 600, y + 900, { steps: 6 });
    assert.deepEqual(await tilt(), ['-24.00deg', '30.00deg']);
    await page.mouse.up();
    const after = await page.locator('#mark').boundingBox();
    await page.mouse.move(after.x + after.width * 0.75, after.y + after.height * 0.25);
    assert.deepEqual(await tilt(), ['3.00deg', '3.75deg'], 'a mouse over the mark turns it toward itself');
  } finally {
    await context.close();
  }
});

test('links lead into the chart page; narrow windows keep only "开始排盘 →" in the top bar', async () => {
  const { context, page } = await openLanding({ viewport: { width: 600, height: 900 } });
  try {
    const links = await page.$$eval('a', (anchors) => anchors.map((a) => [a.textContent.trim(), a.getAttribute('href')]));
    const chart = links.filter(([, href]) => href === './teaching-chart.html').map(([text]) => text);
    assert.deepEqual(chart, ['开始排盘 →', '开始排盘 →', '打开应用 →', '打开应用 →', '打开应用 →']);
    for (const [text, href] of [['功能', '#features'], ['全平台', '#devices'], ['下载', './download.html'],
      ['下载安装包 →', './download.html'], ['云端账号', './cloud.html'], ['登录云端账号', './cloud.html'], ['登录 / 注册 →', './cloud.html']]) {
      assert.ok(links.some((link) => link[0] === text && link[1] === href), text);
    }
    const shown = await page.$$eval('.nav a', (anchors) => anchors.filter((a) => getComputedStyle(a).display !== 'none').map((a) => a.textContent));
    assert.deepEqual(shown, ['开始排盘 →']);
    assert.equal(await page.title(), '云枢命阁 · 星图在手，心中有数');
    assert.equal(await page.getAttribute('html', 'translate'), 'no');
    await Promise.all([page.waitForURL(/teaching-chart\.html$/), page.click('.hero .button-gold')]);
  } finally {
    await context.close();
  }
});

test('screenshots of the landing page', async () => {
  for (const [name, viewport, isMobile] of [['desktop', { width: 1400, height: 900 }, false], ['phone', { width: 390, height: 844 }, true]]) {
    const { context, page } = await openLanding({ viewport, isMobile, reducedMotion: 'reduce' });
    try {
      await saveScreenshot(page, `landing-${name}`);
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      await saveScreenshot(page, `landing-${name}-end`);
    } finally {
      await context.close();
    }
  }
});
