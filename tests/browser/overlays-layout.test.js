'use strict';
// Layout of the overlays on desktop and phone, light and dark, with a screenshot of each: the
// annotation toolbar floating and docked, a chart with every drawing kind, the laser, the 紫占
// panel and its chart, and the screenshot compare dialog with a pasted picture and its editor.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { openBoard, loadChart, waitPainted } = require('./chart-board-helpers.js');
const h = require('./overlay-helpers.js');

const BIRTH = '199005170830';
const VIEWPORTS = [
  { name: 'desktop', viewport: { width: 1280, height: 820 } },
  { name: 'phone', viewport: { width: 390, height: 844 }, isMobile: true },
];

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

/** The box of an element, and whether it lies wholly inside the viewport. */
const placement = (page, selector) => page.evaluate((sel) => {
  const box = document.querySelector(sel).getBoundingClientRect();
  return { left: box.left, top: box.top, right: box.right, bottom: box.bottom,
    inside: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight };
}, selector);

async function drawEveryKind(page, width, height) {
  const at = (fx, fy) => [Math.round(fx * width), Math.round(fy * height)];
  await page.fill('#annotationWidth', '4');
  await h.drawPath(page, Array.from({ length: 16 }, (_, i) => at(0.12 + i * 0.02, 0.36 + Math.sin(i / 2.5) * 0.04)));
  await page.click('[data-anno-tool="rect"]');
  await h.drag(page, at(0.42, 0.46), at(0.62, 0.56));
  await page.click('[data-anno-tool="arrow"]');
  await h.drag(page, at(0.76, 0.28), at(0.62, 0.42));
  await page.click('[data-anno-tool="text"]');
  await h.drag(page, at(0.1, 0.62), at(0.72, 0.7));
  await h.typeInTextEditor(page, '命宫化禄入财帛，留意第三大运。');
  await page.click('.annotation-text-ok');
}

for (const { name, viewport, isMobile } of VIEWPORTS) {
  test(`annotation toolbar, drawings and laser at ${name} size`, async () => {
    for (const theme of ['light', 'dark']) {
      const { context, page, log } = await openBoard(browser, { viewport, isMobile, storage: { teaching_theme_mode: theme } });
      try {
        await loadChart(page, BIRTH);
        await h.enterAnnotationMode(page);
        await page.waitForFunction(() => {
          const bar = document.querySelector('.annotation-toolbar');
          return bar.classList.contains('toolbar-in') && bar.getAnimations().length === 0;
        });
        const floating = await placement(page, '.annotation-toolbar');
        assert.ok(floating.inside, `${theme}: the toolbar starts inside the window ${JSON.stringify(floating)}`);
        await saveScreenshot(page, `annotations-toolbar-${name}-${theme}`);

        await drawEveryKind(page, viewport.width, viewport.height);
        await page.click('#annotationColorTrigger');
        assert.ok((await placement(page, '#annotationPalette')).inside, 'the colour panel opens inside the window');
        await saveScreenshot(page, `annotations-drawing-${name}-${theme}`);
        await page.click('.annotation-palette-close');
        assert.deepEqual((await h.storedRecord(page)).items.map((item) => item.type), ['pen', 'rect', 'arrow', 'text']);

        const handle = await page.locator('.annotation-vell').boundingBox();
        await page.evaluate(() => localStorage.removeItem('vell-doushu-annotation-dock-v1'));
        await h.drag(page, [handle.x + 20, handle.y + 20], [30, viewport.height / 2], 8);
        // The release snaps the toolbar once it has measured it: the stored dock says the snap was
        // taken, and the snapping movement is over when its class and transition are gone.
        await page.waitForFunction(() => {
          const bar = document.querySelector('.annotation-toolbar');
          return localStorage.getItem('vell-doushu-annotation-dock-v1') !== null
            && !bar.classList.contains('dock-snapping') && bar.getAnimations().length === 0;
        });
        const docked = await placement(page, '.annotation-toolbar');
        assert.ok(docked.inside && docked.left === 4, `${theme}: docked at the left edge ${JSON.stringify(docked)}`);
        assert.equal(await page.evaluate(() => document.querySelector('.annotation-toolbar').classList.contains('dock-vertical')), true);
        await saveScreenshot(page, `annotations-toolbar-docked-${name}-${theme}`);

        await page.click('[data-anno-tool="laser"]');
        await page.mouse.move(viewport.width * 0.3, viewport.height * 0.3);
        await page.mouse.down();
        await page.mouse.move(viewport.width * 0.8, viewport.height * 0.5, { steps: 12 });
        await saveScreenshot(page, `annotations-laser-${name}-${theme}`);
        await page.mouse.up();
        assert.deepEqual(log.pageErrors, []);
      } finally {
        await context.close();
      }
    }
  });

  test(`紫占 panel and its chart at ${name} size`, async () => {
    for (const theme of ['light', 'dark']) {
      const { context, page, log } = await openBoard(browser, { viewport, isMobile, storage: { teaching_theme_mode: theme } });
      try {
        await h.press(page, 'openZizhan');
        await page.waitForSelector('#zizhanPanel:not([hidden]) #zjNumberBtn');
        await page.fill('#zjQuestion', '这次合作能否成？');
        await page.fill('#zjNumbers', '0');
        await page.click('#zjNumberBtn');
        const overflow = await page.evaluate(() => {
          const panel = document.getElementById('zizhanPanel');
          return [...panel.querySelectorAll('button, input')].filter((el) => el.getBoundingClientRect().right > panel.getBoundingClientRect().right + 1).length;
        });
        assert.equal(overflow, 0, 'no control leaves the panel');
        await saveScreenshot(page, `zizhan-panel-${name}-${theme}`);
        await page.fill('#zjNumbers', '88');
        await page.click('#zjNumberBtn');
        await waitPainted(page);
        assert.equal(await page.textContent('#caseName'), '这次合作能否成？');
        await saveScreenshot(page, `zizhan-chart-${name}-${theme}`);
        assert.deepEqual(log.pageErrors, []);
      } finally {
        await context.close();
      }
    }
  });

  test(`screenshot compare dialog at ${name} size`, async () => {
    for (const theme of ['light', 'dark']) {
      const { context, page, log } = await openBoard(browser, { viewport, isMobile, storage: { teaching_theme_mode: theme } });
      try {
        await loadChart(page, BIRTH);
        await h.sendFiles(page, 'paste', [await h.boardPicture(page)]);
        await page.waitForFunction(() => document.querySelector('.compare-badge').dataset.state === 'failed');
        await page.fill('.compare-quick', '198005202020');
        await page.locator('.compare-quick').dispatchEvent('change');
        await page.waitForFunction(() => document.getElementById('compareChartStage').getAttribute('data-quick-digits') === '198005202020');
        // A frame after its paint the dialog narrows the chart to its room and paints it again.
        await page.waitForFunction(() => {
          const wrap = document.querySelector('.compare-chart-wrap');
          return wrap.scrollWidth <= wrap.clientWidth + 1;
        });
        const dialog = await placement(page, '.compare-dialog');
        assert.ok(dialog.inside, `${theme}: the dialog fits the window ${JSON.stringify(dialog)}`);
        const fit = await page.evaluate(() => {
          const wrap = document.querySelector('.compare-chart-wrap');
          const stage = document.getElementById('compareChartStage');
          return { wide: wrap.scrollWidth <= wrap.clientWidth + 1, theme: stage.getAttribute('data-theme') };
        });
        assert.deepEqual(fit, { wide: true, theme }, 'the chart fits across and follows the theme');
        await saveScreenshot(page, `compare-dialog-${name}-${theme}`);
        if (isMobile) {
          await page.click('.compare-tab >> text=原图对照');
          await saveScreenshot(page, `compare-picture-${name}-${theme}`);
          await page.click('.compare-tab >> text=核对命盘');
        }
        await page.click('.compare-clock');
        await page.waitForSelector('.compare-editor-backdrop:not([hidden])');
        assert.ok((await placement(page, '.compare-editor')).inside, 'the editor fits the window');
        await saveScreenshot(page, `compare-editor-${name}-${theme}`);
        assert.deepEqual(log.pageErrors, []);
      } finally {
        await context.close();
      }
    }
  });
}
