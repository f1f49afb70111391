'use strict';
// The landing page from the installed files: particle counts by window size, reduced motion, the
// mark's tilt, a press's burst, the links into the chart page, and screenshots; from disk it and
// the import page ask only for files of the installed tree, and their links lead only there.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { fileURLToPath } = require('node:url');
const { launchBrowser, builtPageUrl, openPage, nonLocalRequests, saveScreenshot, screenColours, BUILT_APP_DIR } = require('../support/browser.js');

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

// Served by a web site, the pages the site itself adds (download, account) are there to go to.
const SITE_ORIGIN = 'http://landing.test';
const SITE_LINKS = [['下载', './download.html'], ['下载安装包 →', './download.html'], ['云端账号', './cloud.html'],
  ['登录云端账号', './cloud.html'], ['登录 / 注册 →', './cloud.html']];

/** The page's links as [text, href], and the texts that stand in their place. */
const linksOf = (page) => page.evaluate(() => ({
  links: Array.from(document.querySelectorAll('a'), (a) => [a.textContent.trim(), a.getAttribute('href'), !a.hidden]),
  notes: Array.from(document.querySelectorAll('.site-note'), (note) => note.textContent),
}));

test('links lead into the chart page; narrow windows keep only "开始排盘 →" in the top bar', async () => {
  const { context, page } = await openLanding({ viewport: { width: 600, height: 900 } });
  try {
    const { links } = await linksOf(page);
    const chart = links.filter(([, href]) => href === './teaching-chart.html').map(([text]) => text);
    assert.deepEqual(chart, ['开始排盘 →', '开始排盘 →', '打开应用 →', '打开应用 →', '打开应用 →']);
    for (const [text, href] of [['功能', '#features'], ['全平台', '#devices']]) {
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

test('the web site\'s own pages: linked where a site serves the page, hidden or named as needing it from disk', async (t) => {
  await t.test('served by a site: every link to the site\'s pages is there', async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      await context.route(`${SITE_ORIGIN}/**`, (route) => {
        const file = path.join(BUILT_APP_DIR, new URL(route.request().url()).pathname);
        return fs.existsSync(file) ? route.fulfill({ path: file }) : route.fulfill({ status: 404 });
      });
      const page = await context.newPage();
      await page.goto(`${SITE_ORIGIN}/index.html`);
      const { links, notes } = await linksOf(page);
      for (const [text, href] of SITE_LINKS) assert.ok(links.some((link) => link[0] === text && link[1] === href && link[2]), text);
      assert.deepEqual(notes, []);
    } finally {
      await context.close();
    }
  });
  await t.test('from disk: the top bar\'s and the hero\'s are hidden, the others give way to a note', async () => {
    const { context, page } = await openLanding();
    try {
      const { links, notes } = await linksOf(page);
      assert.deepEqual(links.filter(([, href]) => /download|cloud/.test(href)).map(([text, , shown]) => [text, shown]),
        [['下载', false], ['云端账号', false], ['登录云端账号', false]]);
      assert.deepEqual(notes, ['云端账号需在网站上登录', '安装包需在网站上下载']);
      assert.equal(await page.isVisible('text=云端账号需在网站上登录'), true);
    } finally {
      await context.close();
    }
  });
});

/** inTree(address): a file: address of a file the installed tree holds (query and fragment aside). */
function inTree(address) {
  const url = new URL(address);
  if (url.protocol !== 'file:') return false;
  url.search = '';
  url.hash = '';
  const file = fileURLToPath(url);
  return file.startsWith(BUILT_APP_DIR + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile();
}

test('from disk the landing and import pages ask only for files of the tree, and lead only there', async (t) => {
  const pages = [['landing', 'index.html', ''], ['import with a token', 'share.html', '?token=good'],
    ['import without a token', 'share.html', '']];
  for (const [name, file, query] of pages) {
    await t.test(name, async () => {
      const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
      try {
        const { page, log } = await openPage(context, builtPageUrl(file, query));
        if (file === 'share.html') await page.waitForFunction(() => !/正在打开命盘/.test(document.getElementById('shareCard').textContent));
        await page.evaluate(() => document.fonts.ready);
        assert.deepEqual(log.requests.filter((address) => !address.startsWith('data:') && !inTree(address)), [], 'requests outside the tree');
        const targets = await page.$$eval('a[href]', (anchors) => anchors.filter((a) => !a.hidden && a.getClientRects().length)
          .map((a) => a.href).filter((href) => !href.includes('#') || href.split('#')[0] !== location.href.split('#')[0]));
        assert.deepEqual(targets.filter((address) => !inTree(address)), [], 'links outside the tree');
        assert.deepEqual(log.pageErrors, []);
        if (file === 'share.html' && query) {
          assert.equal(await page.textContent('#shareCard .card-title'), '分享不可用');
          assert.equal(await page.textContent('#shareCard .muted'), '分享链接需要在网站上打开；从本机文件打开的页面无法读取分享。');
        }
        await saveScreenshot(page, `from-disk-${file.replace('.html', '')}${query ? '-token' : ''}`);
      } finally {
        await context.close();
      }
    });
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
  // The text a reader sees: hidden elements left out.
  const shownText = (element) => {
    const copy = element.cloneNode(true);
    copy.querySelectorAll('[hidden]').forEach((node) => node.remove());
    return copy.textContent;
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
    hero: Array.from(document.querySelectorAll('.hero .rise'), (element) => [shownText(element).trim().replace(/\s+/g, ' '),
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
        // From disk the account link beside the button is hidden: the account lives on the web site.
        ['一阁藏星象，一盘见天机。', true, '1'], ['开始排盘 →', true, '1'], ['无需注册本地运行离线可用', true, '1'],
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
