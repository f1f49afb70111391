'use strict';
// Annotations on the built page with real pointer events: strokes stored as fractions and redrawn,
// taps and tiny drags, undo and clear, per-chart records, resizing, boxed text, the laser, the
// older stored form, damaged records, Escape, colours and the toolbar's docking.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { withBoard: withBoardIn, loadChart, waitPainted } = require('./chart-board-helpers.js');
const h = require('./overlay-helpers.js');
const { waitToast, toastIsError } = require('./record-helpers.js');

const BIRTH = '199005170830';
const OTHER = '198402051420';
const KEY = '1990.05.17 08:30|男';
const VIEWPORT = { width: 1280, height: 820 };

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

const withBoard = (options, body) => withBoardIn(browser, { viewport: VIEWPORT, ...options, birth: BIRTH }, body);

const wave = (x0, y0, count = 20) => Array.from({ length: count }, (_, i) => [x0 + i * 12, y0 + Math.round(Math.sin(i / 3) * 30)]);

test('a pen stroke is stored as fractions of the surface and drawn again after a reload', async () => {
  await withBoard({}, async (page) => {
    await h.enterAnnotationMode(page);
    const path = wave(300, 400);
    await h.drawPath(page, path);
    const record = await h.storedRecord(page);
    assert.equal(record.items.length, 1);
    const [item] = record.items;
    assert.equal(item.type, 'pen');
    assert.equal(item.color, '#c53c48');
    assert.equal(item.width, 2);
    assert.ok(item.points.length >= path.length, 'every move sample is kept');
    const last = item.points[item.points.length - 1];
    assert.ok(Math.abs(last.x - path[path.length - 1][0] / VIEWPORT.width) < 0.002);
    assert.ok(Math.abs(last.y - path[path.length - 1][1] / VIEWPORT.height) < 0.002);
    assert.ok(item.points.every((p) => p.x > 0 && p.x < 1 && p.y > 0 && p.y < 1));

    await page.reload();
    await page.waitForFunction(() => document.getElementById('chartStage').hasAttribute('data-quick-digits'));
    await loadChart(page, BIRTH);
    const [x, y] = path[10];
    assert.ok(await h.inkAt(page, '.annotation-canvas', x, y) > 100, 'the stroke is painted after the reload');
    assert.equal(await h.inkAt(page, '.annotation-canvas', 640, 150), 0);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('annotation-mode')), false,
      'drawings show outside annotation mode');
  });
});

test('taps and tiny drags store nothing; undo on an empty list writes the empty record', async () => {
  await withBoard({}, async (page) => {
    await h.enterAnnotationMode(page);
    await page.mouse.click(400, 400);
    await page.click('[data-anno-tool="rect"]');
    await h.drag(page, [500, 500], [506, 504]);
    await page.click('[data-anno-tool="arrow"]');
    await page.mouse.click(600, 300);
    assert.equal(await h.storedRecord(page), null, 'nothing was written');
    await page.click('[data-anno-act="undo"]');
    assert.deepEqual(await h.storedRecord(page), { items: [] });

    await h.drag(page, [600, 300], [760, 420]);
    await page.click('[data-anno-tool="rect"]');
    await h.drag(page, [300, 300], [420, 380]);
    assert.deepEqual((await h.storedRecord(page)).items.map((item) => item.type), ['arrow', 'rect']);
    await page.click('[data-anno-act="undo"]');
    assert.deepEqual((await h.storedRecord(page)).items.map((item) => item.type), ['arrow']);
    assert.equal(await h.inkAt(page, '.annotation-canvas', 300, 340), 0, 'the undone rectangle is gone');
  });
});

test('each chart keeps its own drawings; switching back restores the first set', async () => {
  await withBoard({}, async (page) => {
    await h.enterAnnotationMode(page);
    await h.drawPath(page, wave(300, 300));
    assert.equal(await h.chartKeyOf(page), KEY);

    await loadChart(page, OTHER);
    assert.notEqual(await h.chartKeyOf(page), KEY);
    assert.equal(await h.canvasBlank(page, '.annotation-canvas'), true, 'the other chart starts empty');
    await page.click('[data-anno-tool="rect"]');
    await h.drag(page, [700, 500], [900, 600]);
    const otherKey = await h.chartKeyOf(page);

    await loadChart(page, BIRTH);
    assert.ok(await h.inkAt(page, '.annotation-canvas', ...wave(300, 300)[10]) > 100, 'the first stroke is back');
    assert.equal(await h.inkAt(page, '.annotation-canvas', 700, 550), 0, 'the other chart’s rectangle is not shown');
    assert.equal((await h.storedRecord(page, KEY)).items[0].type, 'pen');
    assert.equal((await h.storedRecord(page, otherKey)).items[0].type, 'rect');
  });
});

test('a resize keeps drawings at their fractions and rescales line widths', async () => {
  await withBoard({}, async (page) => {
    await h.enterAnnotationMode(page);
    await page.fill('#annotationWidth', '8');
    await h.drawPath(page, [[200, 410], [400, 410], [600, 410], [800, 410]]);
    const wide = await h.inkedRun(page, 500, 380, 440);
    assert.ok(Math.abs(wide - 8 * 1280 / 760) <= 2, `width at 1280 px: ${wide}`);

    await page.setViewportSize({ width: 640, height: 820 });
    await page.waitForFunction(() => document.querySelector('.annotation-canvas').width === 640);
    assert.ok(await h.inkAt(page, '.annotation-canvas', 250, 410) > 100, 'the line follows to half the width');
    const narrow = await h.inkedRun(page, 250, 380, 440);
    assert.ok(Math.abs(narrow - 8 * 640 / 760) <= 2, `width at 640 px: ${narrow}`);
  });
});

test('boxed text: 500 characters at most, grown to hold them; moved, resized to its minimum and edited', async () => {
  await withBoard({}, async (page) => {
    await h.enterAnnotationMode(page);
    await page.click('[data-anno-tool="text"]');
    assert.equal(await page.isVisible('.annotation-hint'), true, 'the text tool shows its hint');
    await h.drag(page, [400, 300], [700, 420]);
    const long = Array.from({ length: 600 }, (_, i) => '命宫财帛官禄'[i % 6]).join('');
    await h.typeInTextEditor(page, `  ${long}  `);
    await page.click('.annotation-text-ok');
    let [item] = (await h.storedRecord(page)).items;
    assert.equal(item.type, 'text');
    assert.equal(item.text, long.slice(0, 500));
    assert.equal(item.size, 16);
    assert.ok(Math.abs(item.x - 400 / 1280) < 0.002 && Math.abs(item.w - 300 / 1280) < 0.002);
    assert.ok(Math.abs(item.y + item.h - 1) < 0.002, `500 characters fill the box down to the window's edge: ${JSON.stringify(item)}`);
    await page.click('[data-anno-act="undo"]');

    await h.drag(page, [400, 300], [700, 420]);
    await h.typeInTextEditor(page, '命宫');
    await page.click('.annotation-text-ok');
    // Moving the box by its inside.
    await h.drag(page, [550, 360], [650, 400]);
    [item] = (await h.storedRecord(page)).items;
    assert.ok(Math.abs(item.x - 500 / 1280) < 0.002 && Math.abs(item.y - 340 / 820) < 0.002, JSON.stringify(item));

    // Its bottom right handle dragged far past the top left corner: as narrow as a box goes, as tall as its lines.
    const corner = [(item.x + item.w) * 1280, (item.y + item.h) * 820];
    await h.drag(page, corner, [20, 20]);
    [item] = (await h.storedRecord(page)).items;
    assert.ok(item.w >= 0.06 - 1e-9 && item.w < 0.0601, `width ${item.w}`);
    assert.ok(item.h >= 0.035 - 1e-9, `height ${item.h}`);

    // A double click edits it; an emptied text removes it.
    const inside = [(item.x + item.w / 2) * 1280, (item.y + item.h / 2) * 820];
    await page.mouse.dblclick(inside[0], inside[1]);
    await page.waitForSelector('.annotation-text-editor');
    assert.equal(await page.inputValue('.annotation-text-editor'), '命宫');
    await page.fill('.annotation-text-editor', '   ');
    await page.click('.annotation-text-ok');
    assert.deepEqual(await h.storedRecord(page), { items: [] });
  });
});

test('a text box holds every line on a backing of the page colour; a stored box that clipped its lines shows them all', async () => {
  const old = { type: 'text', x: 0.25, y: 0.3, w: 0.12, h: 0.04, text: '旧框里的第一行文字和第二行文字', size: 16, color: '#233247' };
  await withBoard({ storage: { [h.RECORD_PREFIX + KEY]: JSON.stringify({ items: [old] }) } }, async (page) => {
    await h.enterAnnotationMode(page);
    await page.click('[data-anno-tool="text"]');
    // One line high, two lines of text: the box the user dragged is 36 px tall.
    await h.drag(page, [700, 300], [900, 336]);
    await h.typeInTextEditor(page, '第一行\n第二行');
    await page.click('.annotation-text-ok');
    await saveScreenshot(page, 'issue23-02-text-boxes');
    const [stored, made] = (await h.storedRecord(page)).items;
    // Drawn 26.9 px high (16 × 1280 / 760), lines 37.2 px apart, 11 px inside the box's edge: the lower
    // half of the second line's first character.
    const secondLine = [700 + 11 + 13, 300 + 11 + 37.2 + 20];
    // Letters are opaque; the backing lets 10 % of what lies beneath through.
    assert.ok(await h.inkAt(page, '.annotation-canvas', ...secondLine, 4) > 240, 'the second line is drawn whole');
    assert.ok(made.h * 820 >= 11 + 2 * 37.2 + 11 - 1, `the new box grew to hold two lines: ${made.h * 820} px`);
    const backing = await h.inkAt(page, '.annotation-canvas', 705, 330, 0);
    assert.ok(backing > 200 && backing < 240, `the page colour backs the box: alpha ${backing}`);
    const oldBottom = (old.y + old.h) * 820;
    assert.ok(await h.inkAt(page, '.annotation-canvas', old.x * 1280 + 20, oldBottom + 20, 8) > 240, 'the old box shows its lines below its stored edge');
    assert.deepEqual(Object.keys(stored).sort(), Object.keys(old).sort(), 'the stored box keeps its format');
  });
});

test('the text editor: 取消 and Escape store nothing and keep annotation mode on', async () => {
  await withBoard({}, async (page) => {
    await h.enterAnnotationMode(page);
    await page.click('[data-anno-tool="text"]');
    await h.drag(page, [300, 300], [500, 400]);
    await h.typeInTextEditor(page, '不要');
    await page.click('.annotation-text-cancel');
    assert.equal(await page.locator('.annotation-text-editor').count(), 0);
    await h.drag(page, [300, 300], [500, 400]);
    await h.typeInTextEditor(page, '也不要');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.annotation-text-editor').count(), 0);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('annotation-mode')), true,
      'Escape in the editor does not leave the mode');
    assert.equal(await h.storedRecord(page), null);
    await h.drag(page, [300, 300], [500, 400]);
    await h.typeInTextEditor(page, '保存');
    await page.keyboard.press('Control+Enter');
    assert.equal((await h.storedRecord(page)).items[0].text, '保存');
  });
});

test('on a touch screen two quick taps on a text box open its editor, with no double click from the browser', async () => {
  const start = new Date('2024-06-01T10:00:00+08:00');
  const box = { type: 'text', x: 0.2, y: 0.4, w: 0.5, h: 0.1, text: '触屏', size: 16, color: '#233247' };
  await withBoard({ viewport: { width: 390, height: 844 }, isMobile: true, clock: start,
    storage: { [h.RECORD_PREFIX + KEY]: JSON.stringify({ items: [box] }) } }, async (page) => {
    await h.enterAnnotationMode(page);
    await page.click('[data-anno-tool="text"]');
    await page.evaluate(() => {
      window.__doubleClicks = 0;
      document.addEventListener('dblclick', () => { window.__doubleClicks += 1; }, true);
    });
    // A paused clock puts the taps 0 ms apart for the page, well inside the page's double-tap guard.
    await page.clock.pauseAt(new Date(start.getTime() + 60000));
    const [x, y] = [0.45 * 390, 0.45 * 844];
    await page.touchscreen.tap(x, y);
    assert.equal(await page.locator('.annotation-text-editor').count(), 0, 'one tap only selects');
    await page.touchscreen.tap(x, y);
    await page.waitForSelector('.annotation-text-editor');
    assert.equal(await page.inputValue('.annotation-text-editor'), '触屏');
    assert.equal(await page.evaluate(() => window.__doubleClicks), 0);
  });
});

test('the laser draws a fading trace, stores nothing, and a stored dot mode survives a reload', async () => {
  const start = new Date('2024-06-01T10:00:00+08:00');
  await withBoard({ clock: start }, async (page) => {
    await h.enterAnnotationMode(page);
    await page.click('[data-anno-tool="laser"]');
    assert.equal(await page.isVisible('#annotationLaserOptions'), true);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.annotation-canvas')).cursor), 'none');
    await page.clock.pauseAt(new Date(start.getTime() + 60000));
    await page.mouse.move(300, 300);
    await page.mouse.down();
    await page.mouse.move(600, 360, { steps: 6 });
    await page.clock.runFor(20);
    assert.ok(await h.inkAt(page, '.annotation-laser', 600, 360) > 0, 'the line trace is painted');
    await page.mouse.up();
    await page.clock.runFor(600);
    assert.equal(await h.canvasBlank(page, '.annotation-laser'), false, 'a line lasts 720 ms');
    await page.clock.runFor(200);
    assert.equal(await h.canvasBlank(page, '.annotation-laser'), true, 'and then it is gone');
    assert.equal(await h.canvasBlank(page, '.annotation-canvas'), true, 'nothing reached the drawing');
    assert.equal(await h.storedRecord(page), null);

    await page.click('[data-laser-mode="dot"]');
    assert.equal(await page.evaluate(() => localStorage.getItem('vell-doushu-laser-mode-v1')), 'dot');
    await page.mouse.move(800, 300);
    await page.mouse.down();
    await page.mouse.move(900, 300, { steps: 4 });
    await page.clock.runFor(20);
    assert.ok(await h.inkAt(page, '.annotation-laser', 900, 300) > 0);
    assert.equal(await h.inkAt(page, '.annotation-laser', 800, 300, 1), 0, 'a dot keeps only its newest point');
    await page.mouse.up();
    await page.clock.runFor(600);
    assert.equal(await h.canvasBlank(page, '.annotation-laser'), true, 'a dot lasts 520 ms');
  });
  for (const [stored, pressed] of [['dot', 'dot'], ['beam', 'line']]) {
    await withBoard({ storage: { 'vell-doushu-laser-mode-v1': stored } }, async (page) => {
      await h.enterAnnotationMode(page);
      await page.click('[data-anno-tool="laser"]');
      assert.equal(await page.getAttribute('[data-laser-mode][aria-pressed="true"]', 'data-laser-mode'), pressed, stored);
    });
  }
});

test('a record in the older form is drawn and written back in the new form', async () => {
  const legacy = { strokes: [{ points: [{ x: 0.2, y: 0.5 }, { x: 0.5, y: 0.5 }], color: '#087a4e', width: 6 }],
    texts: [{ x: 0.6, y: 0.3, w: 0.2, h: 0.1, text: '旧记', size: 16, color: '#233247' }] };
  await withBoard({ storage: { [h.RECORD_PREFIX + KEY]: JSON.stringify(legacy) } }, async (page) => {
    const record = await h.storedRecord(page, KEY);
    assert.deepEqual(record.items.map((item) => item.type), ['pen', 'text']);
    assert.equal(record.strokes, undefined);
    assert.ok(await h.inkAt(page, '.annotation-canvas', 0.35 * 1280, 0.5 * 820) > 100);
  });
});

test('damaged records draw nothing and never break the page; what cannot be read or drawn is kept as it was', async () => {
  const undrawable = JSON.stringify({ items: [{ type: 'pen', points: [{ x: 'a', y: 1 }, { x: 0.5 }] },
    { type: 'rect', x1: 1e12, y1: 0, x2: 0.5, y2: 0.5 }, { type: 'text', x: 0.5, y: 0.5, text: { html: '<b>x</b>' } }, null, 'pen',
    { type: 'arrow', x1: 0, y1: 0 }, { type: 'text', x: 'left', y: 0.1, text: 'x' }], by: '王老师' });
  const stroke = JSON.stringify({ items: [{ type: 'pen', points: [{ x: 0.2, y: 0.2 }, { x: 0.3, y: 0.3 }], color: '#2374d1' }] });
  const damaged = [
    stroke.slice(0, stroke.length - 12),
    JSON.stringify({ items: 'all of them' }),
    undrawable,
    JSON.stringify({ strokes: [{ points: [{ x: Infinity, y: 0 }] }], texts: [{ x: -40, y: 0.2, text: 'far away' }] }),
  ];
  const births = ['199005170830', '198402051420', '200110300215', '197612121845'];
  const keys = ['1990.05.17 08:30|男', '1984.02.05 14:20|男', '2001.10.30 02:15|男', '1976.12.12 18:45|男'];
  const storage = Object.fromEntries(keys.map((key, i) => [h.RECORD_PREFIX + key, damaged[i]]));
  const stored = (page, key) => page.evaluate((name) => localStorage.getItem(name), h.RECORD_PREFIX + key);
  await withBoard({ storage }, async (page) => {
    await h.enterAnnotationMode(page);
    for (const [index, birth] of births.entries()) {
      await loadChart(page, birth);
      assert.equal(await h.chartKeyOf(page), keys[index]);
      assert.equal(await h.canvasBlank(page, '.annotation-canvas'), true, damaged[index]);
      await page.evaluate(() => document.getElementById('toast').replaceChildren());
      await h.drawPath(page, wave(300, 300));
      if (index < 2) {
        await waitToast(page, '本命盘的标注数据无法读取，已原样保留，新标注未保存。');
        assert.equal(await toastIsError(page), true);
        assert.equal(await stored(page, keys[index]), damaged[index], 'a value that cannot be read is kept byte for byte');
      }
    }
    const kept = JSON.parse(await stored(page, keys[2]));
    assert.deepEqual([kept.items.slice(0, 7), kept.by, kept.items[7].type], [JSON.parse(undrawable).items, '王老师', 'pen'],
      'the seven items that cannot be drawn are still there, before the new stroke');
    const legacy = JSON.parse(await stored(page, keys[3]));
    assert.deepEqual(legacy.items.map((item) => item.type), ['pen', 'text', 'pen'], 'the older form, kept whole in the new one');
  });
});

test('a stroke that storage refuses is drawn and the page says it was not saved', async () => {
  await withBoard({}, async (page) => {
    await h.enterAnnotationMode(page);
    await page.evaluate(() => {
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key.startsWith('vell-doushu-annotations-v1:')) throw new DOMException('full', 'QuotaExceededError');
        return setItem.call(this, key, value);
      };
    });
    await h.drawPath(page, wave(300, 300));
    await waitToast(page, '标注未能保存，请检查浏览器存储空间。');
    assert.equal(await h.storedRecord(page), null);
    assert.ok(await h.inkAt(page, '.annotation-canvas', ...wave(300, 300)[10]) > 100, 'the stroke stays on screen');
  });
});

test('stored colours that are not colour values never reach the page, so the colour panel asks for no address', async () => {
  const hostile = ['url(http://127.0.0.1:9/recent.png)', 'image-set("http://127.0.0.1:9/set.png" 1x)', '#087a4e',
    'rgb(1, 2, 3)', 'url("http://127.0.0.1:9/quoted.png"), #fff', 'var(--x, url(http://127.0.0.1:9/var.png))'];
  const item = { type: 'text', x: 0.2, y: 0.3, w: 0.25, h: 0.1, text: '命宫', size: 16, color: 'url(http://127.0.0.1:9/item.png)' };
  const storage = { 'vell-doushu-annotation-recent-v1': JSON.stringify(hostile),
    [h.RECORD_PREFIX + KEY]: JSON.stringify({ items: [item, { ...item, type: 'rect', x1: 0.5, y1: 0.5, x2: 0.6, y2: 0.6 }] }) };
  await withBoard({ storage }, async (page) => {
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));
    await page.reload();
    await page.waitForFunction(() => document.getElementById('chartStage').hasAttribute('data-quick-digits'));
    await loadChart(page, BIRTH);
    await h.enterAnnotationMode(page);
    await page.click('#annotationColorTrigger');
    assert.deepEqual(await page.$$eval('#annotationRecent [data-anno-color]', (els) => els.map((el) => el.dataset.annoColor)),
      ['#087a4e', 'rgb(1, 2, 3)']);
    await page.click('#annotationRecent [data-anno-color="rgb(1, 2, 3)"]');
    await page.click('[data-anno-tool="text"]');
    await page.mouse.dblclick(0.25 * VIEWPORT.width, 0.33 * VIEWPORT.height);
    await page.waitForSelector('.annotation-text-editor');
    assert.equal(await page.$eval('.annotation-text-editor', (field) => field.style.color), 'rgb(197, 60, 72)',
      'the text drawn and edited in the starting colour');
    // A request that never comes has no event to wait for: the panel's swatches are styled and painted by the
    // second frame after it opens, which is when an address in a colour would be asked for.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.deepEqual(requests.filter((url) => !/^(file|data|blob):/.test(url)), []);
  });
});

test('Escape closes the colour panel first, then leaves annotation mode', async () => {
  await withBoard({}, async (page) => {
    await h.enterAnnotationMode(page);
    assert.equal(await page.getAttribute('#toggleAnnotation', 'aria-pressed'), 'true');
    await page.click('#annotationColorTrigger');
    assert.equal(await page.isVisible('#annotationPalette'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#annotationPalette'), false);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('annotation-mode')), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('annotation-mode')), false);
    assert.equal(await page.isVisible('.annotation-toolbar'), false);
    assert.equal(await page.getAttribute('#toggleAnnotation', 'aria-pressed'), 'false');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.annotation-canvas')).pointerEvents), 'none',
      'the page underneath takes the pointer again');
  });
});

test('colours: swatches, the recent strip (8 at most, newest first) and the custom colour', async () => {
  await withBoard({}, async (page) => {
    await h.enterAnnotationMode(page);
    assert.equal(await page.isVisible('.annotation-recent-section'), false, 'no recent strip at first');
    const chosen = ['#087a4e', '#1aa58a', '#1b9fc1', '#2374d1', '#3858c9', '#6b45c6', '#9a4bc2', '#c23b9a', '#e05b87'];
    for (const color of chosen.concat(['#1b9fc1'])) {
      await page.click('#annotationColorTrigger');
      await page.click(`.annotation-palette-section:not(.annotation-recent-section) [data-anno-color="${color}"]`);
    }
    const recent = await page.$$eval('#annotationRecent [data-anno-color]', (els) => els.map((el) => el.dataset.annoColor));
    assert.deepEqual(recent, ['#1b9fc1', '#e05b87', '#c23b9a', '#9a4bc2', '#6b45c6', '#3858c9', '#2374d1', '#1aa58a']);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vell-doushu-annotation-recent-v1'))), recent);
    await page.click('#annotationColorTrigger');
    assert.deepEqual(await page.$$eval('#annotationPalette [aria-pressed="true"]', (els) => els.map((el) => el.dataset.annoColor)),
      ['#1b9fc1', '#1b9fc1'], 'the current colour is pressed in the recent strip and its group');
    await page.mouse.click(200, 700);
    assert.equal(await page.isVisible('#annotationPalette'), false, 'a press outside closes the panel');
    await h.drawPath(page, wave(300, 300));
    assert.equal((await h.storedRecord(page)).items[0].color, '#1b9fc1');

    await page.click('#annotationColorTrigger');
    await page.evaluate(() => {
      const input = document.getElementById('annotationColor');
      input.value = '#123456';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    assert.equal(await page.getAttribute('#annotationRecent [data-anno-color]:first-child', 'data-anno-color'), '#123456');
  });
});

test('clearing asks first; only a confirmed clear empties the chart', async () => {
  await withBoard({}, async (page) => {
    await h.enterAnnotationMode(page);
    await h.drawPath(page, wave(300, 300));
    const questions = [];
    page.once('dialog', (dialog) => { questions.push(dialog.message()); dialog.dismiss(); });
    await page.click('[data-anno-act="clear"]');
    assert.equal((await h.storedRecord(page)).items.length, 1);
    page.once('dialog', (dialog) => { questions.push(dialog.message()); dialog.accept(); });
    await h.press(page, 'clearAnnotations');
    assert.deepEqual(await h.storedRecord(page), { items: [] });
    assert.deepEqual(questions, ['清除当前命盘的所有标注？', '清除当前命盘的所有标注？']);
    assert.equal(await h.canvasBlank(page, '.annotation-canvas'), true);
  });
});

test('while drawing the header and the rails take their clicks; "隐藏" ends drawing, the drawings stay, its tab resumes', async () => {
  await withBoard({}, async (page) => {
    const centre = async (selector) => {
      const box = await page.locator(selector).boundingBox();
      return [box.x + box.width / 2, box.y + box.height / 2];
    };
    const clickAt = async (selector) => page.mouse.click(...await centre(selector));
    await h.enterAnnotationMode(page);
    await h.drawPath(page, wave(300, 300));

    await clickAt('#openHeaderSettings');
    await saveScreenshot(page, 'issue23-01-drawing-settings-open');
    assert.equal(await page.getAttribute('#openHeaderSettings', 'aria-expanded'), 'true', '设置 opens its menu while drawing');
    await clickAt('#openHeaderSettings');
    assert.equal(await page.getAttribute('#openHeaderSettings', 'aria-expanded'), 'false');
    await clickAt('#decadeOptions .period-button[data-value="2"]');
    assert.equal(await page.evaluate(() => window.VellChartAPI.getState().decadeIndex), 2, 'a decade is chosen while drawing');
    await waitPainted(page);

    await page.click('[data-anno-act="hide"]');
    await saveScreenshot(page, 'issue23-01-after-hide');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('annotation-mode')), false, '隐藏 ends drawing');
    assert.equal(await page.isVisible('.annotation-toolbar'), false);
    assert.ok(await h.inkAt(page, '.annotation-canvas', ...wave(300, 300)[10]) > 100, 'the drawings stay');
    const time = await page.evaluate(() => window.VellChartAPI.getInput().time);
    await clickAt('#nextHour');
    assert.notEqual(await page.evaluate(() => window.VellChartAPI.getInput().time), time, '下一时辰 takes its click');
    await waitPainted(page);

    await page.click('.annotation-edge-tab');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('annotation-mode')), true, 'the tab resumes drawing');
    assert.equal(await page.locator('.annotation-edge-tab').count(), 0);
    assert.equal(await page.isVisible('[data-anno-act="done"]'), true);
  });
});

test('the toolbar: dragged to a side it docks vertically and remembers it; tap folds, hide leaves a tab', async () => {
  await withBoard({}, async (page) => {
    await h.enterAnnotationMode(page);
    await page.waitForFunction(() => document.querySelector('.annotation-toolbar').classList.contains('toolbar-in'));
    assert.equal(await page.evaluate(() => document.querySelector('.annotation-toolbar').classList.contains('dock-vertical')), false,
      'floating across the top on a wide window');
    const handle = await page.locator('.annotation-vell').boundingBox();
    await h.drag(page, [handle.x + 20, handle.y + 20], [90, 420], 10);
    await page.waitForFunction(() => !document.querySelector('.annotation-toolbar').classList.contains('dock-snapping'));
    const docked = await page.evaluate(() => {
      const bar = document.querySelector('.annotation-toolbar');
      const box = bar.getBoundingClientRect();
      return { vertical: bar.classList.contains('dock-vertical'), left: box.left, top: box.top, bottom: box.bottom,
        stored: JSON.parse(localStorage.getItem('vell-doushu-annotation-dock-v1')) };
    });
    assert.equal(docked.vertical, true);
    assert.equal(docked.left, 4);
    assert.ok(docked.top >= 4 && docked.bottom <= 820 - 4);
    assert.deepEqual(docked.stored, { x: 4, y: docked.top, vertical: true });

    await page.click('.annotation-vell');
    assert.equal(await page.evaluate(() => document.querySelector('.annotation-toolbar').classList.contains('collapsed')), true);
    assert.equal(await page.getAttribute('.annotation-vell', 'aria-expanded'), 'false');
    await page.click('.annotation-vell');
    assert.equal(await page.getAttribute('.annotation-vell', 'aria-expanded'), 'true');

    await page.click('[data-anno-act="hide"]');
    const tab = await page.locator('.annotation-edge-tab').boundingBox();
    assert.equal(tab.x, 0, 'the tab sits at the side the toolbar was on');
    assert.equal(await page.isVisible('[data-anno-act="done"]'), false);
    await page.click('.annotation-edge-tab');
    assert.equal(await page.locator('.annotation-edge-tab').count(), 0);
    await page.click('[data-anno-act="done"]');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('annotation-mode')), false);

    await page.reload();
    await page.waitForFunction(() => document.getElementById('chartStage').hasAttribute('data-quick-digits'));
    await h.enterAnnotationMode(page);
    await page.waitForFunction(() => document.querySelector('.annotation-toolbar').classList.contains('dock-placed'));
    assert.deepEqual(await page.evaluate(() => {
      const bar = document.querySelector('.annotation-toolbar');
      return [bar.style.left, bar.style.top, bar.classList.contains('dock-vertical')];
    }), ['4px', `${docked.top}px`, true], 'the stored dock is used after a reload');
  });
});
