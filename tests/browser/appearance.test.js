'use strict';
// Appearance on the built page: the theme colours, the background swatches, eye care, the star-dust
// canvas (counts, opacity, still frame, stopping while hidden) and storage that fails. The board's
// animation frames run on Playwright's clock; the dust's, drawn by a worker, on their own.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot, screenColours, inScreenshot } = require('../support/browser.js');
const { openBoard, withBoard, onEachScreen, loadChart, clickControl } = require('./chart-board-helpers.js');

const BIRTH = '199005170830';
const CLOCK = Date.parse('2026-03-01T04:00:00Z');

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

// A board with the usual birth loaded.
const onBoard = (options, body) => withBoard(browser, { birth: BIRTH, ...options }, body);

const rootVar = (page, name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
const pageColour = (page) => page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
const pressedSwatches = (page) => page.$$eval('#backgroundSwatches [aria-pressed="true"]', (list) => list.map((b) => b.title));
const reload = async (page) => {
  await page.reload();
  await page.waitForFunction(() => document.getElementById('chartStage').hasAttribute('data-quick-digits'));
};

test('the theme colours of both themes', async () => {
  const table = {
    '--ink': ['#233247', '#e5edf7'], '--muted': ['#74849a', '#a0b0c5'], '--surface': ['#fff', '#1d2d40'],
    '--line': ['#d4dee9', '#3b516a'], '--accent': ['#2374d1', '#7cb6f1'], '--soft': ['#edf4fc', '#243f60'],
  };
  await onBoard({}, async (page) => {
    for (const [index, theme] of ['light', 'dark'].entries()) {
      if (theme === 'dark') await clickControl(page, '#themeToggle');
      for (const [name, values] of Object.entries(table)) assert.equal(await rootVar(page, name), values[index], `${theme} ${name}`);
    }
    assert.equal(await pageColour(page), 'rgb(18, 30, 44)', 'the dark page colour');
  });
});

test('background swatches: six colours, stored, kept over a reload, and set aside by the dark theme', async () => {
  await onBoard({ viewport: { width: 1280, height: 820 } }, async (page) => {
    const swatches = await page.$$eval('#backgroundSwatches > button', (list) => list.map((b) => [
      b.title, b.getAttribute('aria-label'), b.dataset.value, getComputedStyle(b).backgroundColor]));
    assert.deepEqual(swatches, [
      ['米纸', '背景色：米纸', '#f3f0e8', 'rgb(243, 240, 232)'], ['原蓝', '背景色：原蓝', '#e8eef5', 'rgb(232, 238, 245)'],
      ['暖白', '背景色：暖白', '#f7f4ee', 'rgb(247, 244, 238)'], ['浅灰', '背景色：浅灰', '#eef0f2', 'rgb(238, 240, 242)'],
      ['淡青', '背景色：淡青', '#e8f1ee', 'rgb(232, 241, 238)'], ['浅杏', '背景色：浅杏', '#f5ece6', 'rgb(245, 236, 230)'],
    ]);
    assert.deepEqual(await pressedSwatches(page), ['米纸']);
    assert.equal(await pageColour(page), 'rgb(243, 240, 232)');
    for (const [name, colour] of swatches.map((s) => [s[0], s[3]])) {
      await clickControl(page, `#backgroundSwatches [title="${name}"]`);
      assert.deepEqual(await pressedSwatches(page), [name]);
      assert.equal(await pageColour(page), colour, name);
      await saveScreenshot(page, `background-${name}`);
    }
    await clickControl(page, '#backgroundSwatches [title="淡青"]');
    assert.equal(await page.evaluate(() => localStorage.getItem('lanqi_background_v1')), '#e8f1ee');
    await reload(page);
    assert.deepEqual(await pressedSwatches(page), ['淡青']);
    assert.equal(await pageColour(page), 'rgb(232, 241, 238)');

    await clickControl(page, '#themeToggle');
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--page')), '');
    assert.equal(await pageColour(page), 'rgb(18, 30, 44)', 'the dark theme keeps its own page');
    assert.deepEqual(await pressedSwatches(page), ['淡青'], 'and shows the chosen swatch');
    await clickControl(page, '#themeToggle');
    assert.equal(await pageColour(page), 'rgb(232, 241, 238)', 'back to light, back to the chosen colour');
  });
});

test('choosing a colour: the menu stays open, each swatch shows its name and its tint, the chosen one its check', async (t) => {
  await onEachScreen(browser, t, { birth: BIRTH }, async (page, { width, theme }) => {
    const menuOpen = () => page.evaluate(() => !document.getElementById('headerSettingsMenu').hidden);
    await page.click('#openHeaderSettings');
    await page.locator('#backgroundSwatches').scrollIntoViewIfNeeded();
    for (const name of ['原蓝', '浅杏', '米纸']) {
      await page.click(`#backgroundSwatches [title="${name}"]`);
      assert.equal(await menuOpen(), true, `${name}: the menu stays open for the next choice`);
      assert.deepEqual(await pressedSwatches(page), [name]);
    }
    const keys = await page.$$eval('#backgroundSwatches > button', (list) => list.map((button) => {
      const box = button.getBoundingClientRect();
      const check = getComputedStyle(button.querySelector('.swatch-check'), '::after');
      return { name: button.querySelector('.swatch-name').textContent, shown: button.querySelector('.swatch-name').getClientRects().length > 0,
        width: box.width, height: box.height, ring: getComputedStyle(button).borderTopColor,
        check: check.content !== 'none' && check.content !== '' };
    }));
    assert.deepEqual(keys.map((key) => [key.name, key.shown]), ['米纸', '原蓝', '暖白', '浅灰', '淡青', '浅杏'].map((name) => [name, true]));
    assert.equal(new Set(keys.map((key) => key.ring)).size, 6, 'six rings of six tints');
    assert.deepEqual(keys.filter((key) => key.check).map((key) => key.name), ['米纸'], 'the check on the chosen one only');
    for (const key of keys) assert.ok(key.width >= 32 && key.height >= 32, `${key.name}: ${key.width}×${key.height}`);
    await saveScreenshot(page, `background-menu-${width}-${theme}`);
    await page.keyboard.press('Escape');
    assert.equal(await menuOpen(), false, 'Escape still closes it');
  });
});

test('a stored colour outside the table gives 米纸', async () => {
  for (const stored of ['#123456', 'purple', '']) {
    await onBoard({ storage: { lanqi_background_v1: stored } }, async (page) => {
      assert.deepEqual(await pressedSwatches(page), ['米纸'], stored);
      assert.equal(await pageColour(page), 'rgb(243, 240, 232)', stored);
    });
  }
});

test('eye care: the wash, the softer chart, the switch label, and the stored choice', async () => {
  await onBoard({}, async (page) => {
    const eyeCare = () => page.evaluate(() => {
      const root = document.documentElement;
      const toggle = document.getElementById('eyeCareToggle');
      const wash = getComputedStyle(document.body, '::after');
      return {
        on: root.classList.contains('eye-care'), attribute: root.getAttribute('data-eye-care'),
        pressed: toggle.getAttribute('aria-pressed'), label: toggle.getAttribute('aria-label'),
        wash: wash.content !== 'none' && wash.position === 'fixed' ? wash.mixBlendMode : 'none',
        filter: getComputedStyle(document.getElementById('chartStage')).filter,
        page: getComputedStyle(root).backgroundColor,
      };
    });
    assert.deepEqual(await eyeCare(), { on: false, attribute: '0', pressed: 'false', label: '开启护眼模式', wash: 'none',
      filter: 'none', page: 'rgb(243, 240, 232)' });
    await clickControl(page, '#eyeCareToggle');
    const on = { on: true, attribute: '1', pressed: 'true', label: '关闭护眼模式', wash: 'multiply',
      filter: 'saturate(0.92) contrast(0.97)', page: 'rgb(233, 233, 216)' };
    assert.deepEqual(await eyeCare(), on);
    assert.equal(await page.evaluate(() => localStorage.getItem('teaching_eye_care_mode')), '1');
    await saveScreenshot(page, 'eye-care-light');
    await reload(page);
    assert.deepEqual(await eyeCare(), on, 'after a reload');
    await clickControl(page, '#themeToggle');
    assert.equal((await eyeCare()).page, 'rgb(18, 30, 44)', 'the dark theme keeps its page under eye care');
    await saveScreenshot(page, 'eye-care-dark');
    await clickControl(page, '#eyeCareToggle');
    assert.equal(await page.evaluate(() => localStorage.getItem('teaching_eye_care_mode')), '0');
    assert.equal((await eyeCare()).on, false);
  });
});

test('settings still apply for the visit when storage fails', async () => {
  const { context, page, log } = await openBoard(browser, {});
  try {
    await context.addInitScript(() => {
      Storage.prototype.getItem = () => { throw new Error('storage is off'); };
      Storage.prototype.setItem = () => { throw new Error('storage is off'); };
    });
    await reload(page);
    await loadChart(page, BIRTH);
    assert.deepEqual(await pressedSwatches(page), ['米纸']);
    await clickControl(page, '#backgroundSwatches [title="浅杏"]');
    await clickControl(page, '#eyeCareToggle');
    await clickControl(page, '#toggleCenterHour');
    const classes = await page.evaluate(() => document.documentElement.className);
    assert.match(classes, /eye-care/);
    assert.match(classes, /hide-center-hour/);
    assert.deepEqual(await pressedSwatches(page), ['浅杏']);
    assert.deepEqual(log.pageErrors, []);
  } finally {
    await context.close();
  }
});

/** The dust's canvas: its particle count, backing size and opacity. */
const dust = (page) => page.evaluate(() => {
  const canvas = document.getElementById('chartParticleCanvas');
  return { count: Number(canvas.dataset.particles), width: canvas.width, height: canvas.height,
    opacity: getComputedStyle(canvas).opacity };
});

// Everything but the dust hidden, over no background: a screenshot then shows the dust alone, as the
// screen does, wherever it is drawn (a worker draws it).
const DUST_ALONE = `html, body { background: transparent !important; }
  *, *::before, *::after { visibility: hidden !important; } #chartParticleCanvas { visibility: visible !important; }`;

/**
 * dustPicture(page, palette?: [r, g, b][], away?: {x, y, r}): {drawn, sum, seen, near} — the dust on
 * the screen: pixels drawn and a checksum of them; pixels seen clearly enough to tell their colour,
 * and how many lie near each colour of the palette. Colours are told only outside the circle away
 * (CSS px), where the pointer's glow, drawn over the dots gathering to it, tints them.
 */
async function dustPicture(page, palette = [], away = { x: 0, y: 0, r: 0 }) {
  await page.evaluate((css) => document.head.append(Object.assign(document.createElement('style'), { id: 'dust-alone', textContent: css })), DUST_ALONE);
  const png = await page.screenshot({ omitBackground: true });
  await page.evaluate(() => document.getElementById('dust-alone').remove());
  const scale = await page.evaluate(() => devicePixelRatio);
  return inScreenshot(page, png, (context, [colours, circle]) => {
    const { width } = context.canvas;
    const pixels = context.getImageData(0, 0, width, context.canvas.height).data;
    const tinted = (i) => Math.hypot((i / 4) % width - circle.x, Math.floor(i / 4 / width) - circle.y) < circle.r;
    let drawn = 0;
    let sum = 0;
    let seen = 0;
    const near = colours.map(() => 0);
    for (let i = 0; i < pixels.length; i += 4) {
      if (!pixels[i + 3]) continue;
      drawn += 1;
      sum = (sum * 31 + pixels[i + 3] + i) % 1000000007;
      if (pixels[i + 3] < 48 || !colours.length || tinted(i)) continue;
      seen += 1;
      const gaps = colours.map((c) => Math.hypot(c[0] - pixels[i], c[1] - pixels[i + 1], c[2] - pixels[i + 2]));
      const nearest = gaps.indexOf(Math.min(...gaps));
      if (gaps[nearest] <= 40) near[nearest] += 1;
    }
    return { drawn, sum, seen, near };
  }, [palette, { x: away.x * scale, y: away.y * scale, r: away.r * scale }]);
}

// The dust's frames run on their own clock (a worker's), so motion is told by the screen: moving, a
// later picture differs within a few; still, none of the next few does.
const SCREENS = 6;
async function dustMoves(page, from) {
  for (let i = 0; i < SCREENS; i += 1) if ((await dustPicture(page)).sum !== from.sum) return true;
  return false;
}

/** Waits for the dust's canvas to report count particles on a backing of size, then reads it. */
async function settledDust(page, count, [width, height]) {
  await page.waitForFunction(([c, w, h]) => {
    const canvas = document.getElementById('chartParticleCanvas');
    return Number(canvas.dataset.particles) === c && canvas.width === w && canvas.height === h;
  }, [count, width, height], { timeout: 5000 }).catch(() => {});
  return dust(page);
}

test('star dust: particle counts and backing size for window sizes and settings', async () => {
  const cases = [
    // [options, settings to switch on, expected count, backing size]
    [{ viewport: { width: 1440, height: 900 }, deviceScaleFactor: 2, storage: { teaching_theme_mode: 'dark' } }, [], 123, [2304, 1440]],
    [{ viewport: { width: 1920, height: 1080 }, storage: { teaching_theme_mode: 'dark' } }, [], 132, [1920, 1080]],
    [{ viewport: { width: 1280, height: 820 } }, [], 49, [1280, 820]],
    [{ viewport: { width: 390, height: 844 }, isMobile: true, deviceScaleFactor: 3 }, [], 40, [624, 1350]],
    [{ viewport: { width: 390, height: 844 }, isMobile: true, storage: { teaching_theme_mode: 'dark' } }, [], 64, [390, 844]],
    [{ viewport: { width: 1440, height: 900 }, storage: { teaching_theme_mode: 'dark', teaching_eye_care_mode: '1' } }, [], 38, [1440, 900]],
    [{ viewport: { width: 1440, height: 900 }, reducedMotion: 'reduce', storage: { teaching_theme_mode: 'dark' } }, [], 36, [1440, 900]],
    // The theme rebuilds the dust at once; eye care waits for the next rebuild.
    [{ viewport: { width: 1280, height: 820 } }, ['#themeToggle'], 99, [1280, 820]],
    [{ viewport: { width: 1280, height: 820 }, storage: { teaching_theme_mode: 'dark' } }, ['#eyeCareToggle'], 99, [1280, 820]],
  ];
  for (const [options, switches, count, size] of cases) {
    await onBoard(options, async (page) => {
      for (const selector of switches) await clickControl(page, selector);
      const seen = await settledDust(page, count, size);
      assert.deepEqual([seen.count, seen.width, seen.height], [count, ...size], `${JSON.stringify(options)} ${switches}`);
    });
  }
  await onBoard({ viewport: { width: 1280, height: 820 }, storage: { teaching_theme_mode: 'dark' } }, async (page) => {
    await clickControl(page, '#eyeCareToggle');
    await page.setViewportSize({ width: 1200, height: 820 });
    assert.equal((await settledDust(page, 38, [1200, 820])).count, 38, 'eye care after a rebuild');
  });
});

test('star dust opacity follows the theme, eye care, annotating, reduced motion and small windows', async () => {
  const cases = [
    [{}, [], '0.9'],
    [{ storage: { teaching_theme_mode: 'dark' } }, [], '1'],
    [{ storage: { teaching_eye_care_mode: '1', teaching_theme_mode: 'dark' } }, [], '0.55'],
    [{ storage: { teaching_theme_mode: 'dark' } }, ['annotation-mode'], '0.28'],
    [{ reducedMotion: 'reduce', storage: { teaching_theme_mode: 'dark' } }, [], '0.7'],
    [{ viewport: { width: 390, height: 844 }, isMobile: true, storage: { teaching_theme_mode: 'dark' } }, [], '0.8'],
  ];
  for (const [options, classes, opacity] of cases) {
    await onBoard(options, async (page) => {
      await page.evaluate((list) => {
        const canvas = document.getElementById('chartParticleCanvas');
        canvas.style.transition = 'none';
        for (const name of list) document.documentElement.classList.add(name);
      }, classes);
      assert.equal((await dust(page)).opacity, opacity, JSON.stringify(options) + classes);
    });
  }
});

test('with reduced motion the dust is one still frame, also after a theme change', async () => {
  await onBoard({ viewport: { width: 800, height: 600 }, reducedMotion: 'reduce', clock: CLOCK }, async (page) => {
    await settledDust(page, 36, [800, 600]);
    const first = await dustPicture(page);
    assert.ok(first.drawn > 0, 'a frame is drawn');
    assert.equal(await dustMoves(page, first), false, 'nothing moves');
    await page.evaluate(() => document.getElementById('themeToggle').click());
    let dark = first;
    for (let i = 0; i < SCREENS && dark.sum === first.sum; i += 1) dark = await dustPicture(page);
    assert.ok(dark.drawn > 0 && dark.sum !== first.sum, 'the dark theme draws its own still frame');
    assert.equal(await dustMoves(page, dark), false, 'and it stays still');
  });
});

test('a hidden page draws no dust; shown again, the dust moves on', async () => {
  await onBoard({ viewport: { width: 800, height: 600 }, clock: CLOCK }, async (page) => {
    await settledDust(page, 40, [800, 600]);
    assert.equal(await dustMoves(page, await dustPicture(page)), true, 'the dust moves while the page shows');
    const setVisibility = (state) => page.evaluate((value) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => value });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
    await setVisibility('hidden');
    // A frame asked for before the page hid may still come; after it nothing changes.
    await dustPicture(page);
    assert.equal(await dustMoves(page, await dustPicture(page)), false, 'nothing is drawn while hidden');
    await setVisibility('visible');
    assert.equal(await dustMoves(page, await dustPicture(page)), true, 'drawing starts again');
  });
});

// What each theme paints: the page colour, the surface colour of cards, and the three dust colours
// (dot, gold, line).
const THEME_LOOK = {
  light: { page: [243, 240, 232], surface: [255, 255, 255], dust: [[78, 112, 150], [160, 116, 54], [96, 126, 158]] },
  dark: { page: [18, 30, 44], surface: [29, 45, 64], dust: [[204, 225, 248], [231, 196, 126], [150, 185, 220]] },
};
const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
/** The colour seen most often among samples, with its share of them. */
function commonest(samples) {
  const counts = new Map();
  for (const sample of samples) counts.set(sample.join(), (counts.get(sample.join()) || 0) + 1);
  const [colour, count] = [...counts].sort((a, b) => b[1] - a[1])[0];
  return { colour: colour.split(',').map(Number), share: count / samples.length };
}

/** The board as it lies on the screen: where the page shows through, the dust, and the centre's birth card. */
const boardLook = (page) => page.evaluate(() => {
  const grid = (box, step, keep) => {
    const points = [];
    for (let y = box.top + step / 2; y < box.bottom; y += step) {
      for (let x = box.left + step / 2; x < box.right; x += step) if (keep(document.elementFromPoint(x, y))) points.push([x, y]);
    }
    return points;
  };
  const pagePoints = grid({ left: 0, top: 0, right: innerWidth, bottom: innerHeight }, 10,
    (element) => element === document.body || element === document.documentElement);
  const card = document.getElementById('editBirth');
  const cardBox = card.getBoundingClientRect();
  const centre = document.querySelector('#chartStage .chart-center').getBoundingClientRect();
  const canvas = document.getElementById('chartParticleCanvas');
  const canvasBox = canvas.getBoundingClientRect();
  const shown = (id) => {
    const box = document.getElementById(id).getBoundingClientRect();
    return box.width > 0 && box.left >= 0 && box.right <= innerWidth && box.top >= 0 && box.bottom <= innerHeight;
  };
  return {
    pagePoints, cardPoints: grid(cardBox, 4, (element) => element === card),
    canvas: [canvasBox.left, canvasBox.top, canvasBox.width, canvasBox.height],
    opacity: getComputedStyle(canvas).opacity,
    cardInCentre: cardBox.left >= centre.left && cardBox.right <= centre.right && cardBox.top >= centre.top
      && cardBox.bottom <= centre.bottom,
    inSight: ['editBirth', 'previousHour', 'nextHour'].filter(shown),
    texts: ['caseName', 'centerSolar', 'centerHour'].map((id) => document.getElementById(id).textContent),
  };
});

test('the board at each size and theme: the page colour, the dust behind the board, the birth card in the centre', async () => {
  for (const [name, viewport, isMobile] of [['1000x700', { width: 1000, height: 700 }], ['1280x820', { width: 1280, height: 820 }],
    ['1440x900', { width: 1440, height: 900 }], ['390x844', { width: 390, height: 844 }, true]]) {
    for (const theme of ['light', 'dark']) {
      await onBoard({ viewport, isMobile, storage: { teaching_theme_mode: theme } }, async (page) => {
        const pointer = { x: viewport.width * 0.8, y: viewport.height * 0.5 };
        await page.mouse.move(pointer.x, pointer.y);
        const where = `${name} ${theme}`;
        const look = await boardLook(page);
        // The glow round the pointer reaches 150 px.
        look.dust = await dustPicture(page, THEME_LOOK[theme].dust, { ...pointer, r: 150 });
        const [onPage, onCard] = await Promise.all([screenColours(page, look.pagePoints), screenColours(page, look.cardPoints)]);
        // Where no element lies, the page colour shows; the dust and, under the dark theme, the glow round the
        // pointer lie over part of it.
        assert.ok(look.pagePoints.length >= 100, `${where}: ${look.pagePoints.length} points of bare page`);
        const bare = commonest(onPage);
        assert.deepEqual(bare.colour, THEME_LOOK[theme].page, `${where}: the page colour`);
        assert.ok(bare.share >= 0.3, `${where}: the page colour at ${Math.round(bare.share * 100)} % of the bare page`);
        // The dust covers the window and takes the theme's colours, most of it the dot colour.
        assert.deepEqual(look.canvas, [0, 0, viewport.width, viewport.height], `${where}: the dust covers the window`);
        assert.equal(look.opacity, { light: isMobile ? '0.8' : '0.9', dark: isMobile ? '0.8' : '1' }[theme], where);
        const near = look.dust.near.reduce((sum, count) => sum + count, 0);
        assert.ok(look.dust.near[0] >= 10 && near >= 0.8 * look.dust.seen,
          `${where}: ${near} of ${look.dust.seen} dust pixels in the theme's colours (${look.dust.near})`);
        // The birth card lies whole in the centre of the ring, over the relation lines (its 6 % see-through lets
        // the centre tint it a little), with the birth on it.
        assert.equal(look.cardInCentre, true, `${where}: the birth card inside the centre`);
        assert.deepEqual(look.inSight, ['editBirth', 'previousHour', 'nextHour'], `${where}: in sight, unclipped`);
        const card = commonest(onCard);
        assert.ok(distance(card.colour, THEME_LOOK[theme].surface) <= 8 && card.share >= 0.8,
          `${where}: the card shows ${card.colour} over ${Math.round(card.share * 100)} %, not ${THEME_LOOK[theme].surface}`);
        assert.deepEqual(look.texts, ['测试', '1990.05.17 08:30 午马', '辰时'], where);
        await saveScreenshot(page, `board-${name}-${theme}`);
      });
    }
  }
});
