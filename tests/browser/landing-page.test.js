'use strict';
// The landing page from the installed files: particle counts by window size, reduced motion, the
// mark's tilt, a press's burst, the links into the chart page, and screenshots.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, builtPageUrl, openPage, nonLocalRequests, saveScreenshot, screenColours } = require('../support/browser.js');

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

/** The page as it lies on the screen: where only its background shows, the hero, the mark and the cards. */
const landingLook = (page) => page.evaluate(() => {
  const plain = (element) => {
    for (let node = element; node && node !== document.documentElement; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.backgroundColor !== 'rgba(0, 0, 0, 0)' || style.backgroundImage !== 'none' && node !== document.body) return false;
      if (node === element && (node.tagName === 'IMG' || Array.from(node.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim()))) return false;
    }
    return true;
  };
  const backgroundPoints = [];
  for (let y = 6; y < innerHeight; y += 12) {
    for (let x = 6; x < innerWidth; x += 12) if (plain(document.elementFromPoint(x, y))) backgroundPoints.push([x, y]);
  }
  const unclipped = (element) => {
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && box.left >= 0 && box.right <= innerWidth;
  };
  const button = document.querySelector('.hero .button-gold').getBoundingClientRect();
  return {
    backgroundPoints,
    buttonPoint: [button.left + 8, button.top + button.height / 2],
    scrollsSideways: document.documentElement.scrollWidth > innerWidth,
    hero: Array.from(document.querySelectorAll('.hero .rise'), (element) => [element.textContent.trim().replace(/\s+/g, ' '),
      unclipped(element), getComputedStyle(element).opacity]),
    gold: getComputedStyle(document.querySelector('.hero h1 .gold')).color,
    mark: unclipped(document.getElementById('mark')),
    tags: Array.from(document.querySelectorAll('#mark .tag'), (tag) => (unclipped(tag) ? tag.textContent : `${tag.textContent} cut`)),
    cardColumns: new Set(Array.from(document.querySelectorAll('.card'), (card) => card.getBoundingClientRect().left)).size,
  };
});

const inside = (colour, low, high) => colour.every((value, i) => value >= low[i] && value <= high[i]);

test('the landing page as a user sees it on a desktop and a phone: colours, the hero, the mark, the cards, the end', async () => {
  for (const [name, viewport, isMobile, columns] of [['desktop', { width: 1400, height: 900 }, false, 4],
    ['phone', { width: 390, height: 844 }, true, 1]]) {
    const { context, page, log } = await openLanding({ viewport, isMobile, reducedMotion: 'reduce' });
    try {
      const look = await landingLook(page);
      const [onBackground, [onButton]] = await Promise.all([screenColours(page, look.backgroundPoints),
        screenColours(page, [look.buttonPoint])]);
      // The night sky: a gradient from #0b1422 to #070d17, under a sparse field of stars.
      assert.ok(look.backgroundPoints.length >= 200, `${name}: ${look.backgroundPoints.length} points of bare page`);
      const sky = onBackground.filter((colour) => inside(colour, [6, 12, 22], [12, 21, 35]));
      assert.ok(sky.length >= 0.7 * onBackground.length, `${name}: ${sky.length} of ${onBackground.length} points show the night sky`);
      assert.ok(inside(onButton, [200, 160, 70], [245, 220, 160]), `${name}: the button shows gold, not ${onButton}`);
      assert.equal(look.gold, 'rgb(231, 196, 126)', `${name}: the second line of the slogan in gold`);
      assert.deepEqual(look.hero, [
        ['紫微斗数 · 云枢命阁 LOCAL FIRST', true, '1'], ['星图在手，心中有数', true, '1'], ['一盘在手，推演有据。', true, '1'],
        ['一阁藏星象，一盘见天机。', true, '1'], ['开始排盘 → 登录云端账号', true, '1'], ['无需注册本地运行离线可用', true, '1'],
      ], name);
      assert.equal(look.mark, true, `${name}: the mark in sight`);
      assert.deepEqual(look.tags, ['命宫', '兄弟', '夫妻', '子女', '迁移', '交友', '财帛', '官禄'], name);
      assert.equal(look.cardColumns, columns, `${name}: the platform cards in ${columns} columns`);
      assert.equal(look.scrollsSideways, false, `${name}: nothing reaches past the window's sides`);
      await saveScreenshot(page, `landing-${name}`);

      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      const end = await page.evaluate(() => {
        const footer = document.querySelector('.footer').getBoundingClientRect();
        return { footer: footer.top >= 0 && footer.bottom <= innerHeight + 1 && footer.right <= innerWidth,
          texts: Array.from(document.querySelectorAll('.closing > *, .footer > span'), (element) => element.textContent) };
      });
      assert.deepEqual(end, { footer: true, texts: ['服务器会挂，命盘不会。', '数据留在本机，第一次打开后即可离线使用。',
        'LOCAL · PRIVATE · YOURS', '云枢命阁星图在手，心中有数', '本地优先'] }, `${name}: the end of the page`);
      await saveScreenshot(page, `landing-${name}-end`);
      assert.deepEqual(log.pageErrors, []);
    } finally {
      await context.close();
    }
  }
});
