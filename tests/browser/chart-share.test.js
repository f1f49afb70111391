'use strict';
// The chart picture from the installed file: page: the rendering library loaded on first use, the
// prepared copy it draws (heading, vertical text as blocks, vector layers as images, full period
// rails), the decoded PNG, saving, the system share function and the failure messages.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, withImagePixels, BUILT_APP_DIR, SCREENSHOT_DIR } = require('../support/browser.js');
const { seedBook } = require('./record-helpers.js');
const { bookStore, bookRecord } = require('../support/record-book.js');
const { openBoard, loadChart, waitPainted, baziLinesDrawn, modelFacts, clickRail, clickControl } = require('./chart-board-helpers.js');

const BIRTH = '199005170830';

// A lunar birth in Beijing near the 辰/巳 boundary, with a longitude set by hand.
const LUNAR_SOLAR_BIRTH = {
  date: '1990-05-17', time: '09:10', gender: '女', calendar: 'lunar', lunarBirth: { year: 1990, month: 4, day: 23, isLeap: false },
  timeBasis: 'solar', location: { code: '110101', longitude: 116.40739, longitudeOverride: true }, daylightSaving: false,
};

/**
 * Wraps the rendering library as it installs itself, so each export leaves a record of the copy it
 * drew (read inside onclone, where the copy is laid out) and of the canvas.
 */
function recordExports() {
  let library;
  window.__exports = [];
  const boxIn = (outer, element) => {
    const a = outer.getBoundingClientRect();
    const b = element.getBoundingClientRect();
    return { left: b.left - a.left, top: b.top - a.top, width: b.width, height: b.height };
  };
  const describe = (copy) => {
    const stage = copy.querySelector('#chartStage');
    const heading = copy.querySelector('.export-chart-heading');
    const drawing = stage && [...stage.querySelectorAll(':scope > img')].find((img) => img.src.startsWith('data:image/svg+xml')
      && /<svg[^>]*class="relation-layer/.test(decodeURIComponent(img.src)));
    const view = copy.ownerDocument.defaultView;
    return {
      height: copy.getBoundingClientRect().height,
      heading: heading && { height: heading.getBoundingClientRect().height,
        rows: [...heading.children].map((row) => row.textContent),
        warningRows: [...heading.querySelectorAll('.export-heading-warning')].map((row) => row.textContent) },
      svgLeft: copy.querySelectorAll('svg').length,
      relationImage: drawing && { ...boxIn(stage, drawing), src: drawing.src },
      starNames: [...copy.querySelectorAll('.star-name')].map((name) => ({
        writingMode: view.getComputedStyle(name).writingMode,
        blocks: [...name.children].filter((child) => !child.classList.contains('period-tags')).map((child) => ({
          text: child.textContent, height: child.getBoundingClientRect().height, color: view.getComputedStyle(child).color })),
        tags: [...name.querySelectorAll('.pt')].map((tag) => ({ ...boxIn(name, tag), position: view.getComputedStyle(tag).position })),
      })),
      // Per selector of window.__leftOut: how many of its elements the copy still shows.
      shown: Object.fromEntries((window.__leftOut || []).map((selector) => [selector,
        [...copy.querySelectorAll(selector)].filter((element) => element.checkVisibility({ visibilityProperty: true })).length])),
      rows: [...copy.querySelectorAll('.period-options')].map((row) => ({
        id: row.id, display: view.getComputedStyle(row).display, box: boxIn(copy, row),
        cue: [...row.parentElement.querySelectorAll('.rail-cue')].some((arrow) => arrow.getClientRects().length
          && view.getComputedStyle(arrow).visibility !== 'hidden') || view.getComputedStyle(row).maskImage !== 'none',
        buttons: [...row.querySelectorAll('.period-button')].map((button) => ({ ...boxIn(copy, button),
          value: button.dataset.value, text: button.textContent,
          sizes: ['.period-name', '.period-range'].map((part) => button.querySelector(part))
            .map((part) => (part ? parseFloat(view.getComputedStyle(part).fontSize) : null)) })),
      })),
    };
  };
  Object.defineProperty(window, 'html2canvas', {
    configurable: true,
    get: () => library,
    set: (real) => {
      library = async (element, options) => {
        const record = { scale: options.scale, width: options.width, height: options.height, backgroundColor: options.backgroundColor,
          // What the first frame after the click showed, if it came before the library started copying.
          firstFrame: window.__firstFrame || null };
        // The live layer as the module measured it, a moment before this call.
        const stage = document.getElementById('chartStage');
        const layer = document.getElementById('relationLayer');
        if (stage && layer && stage.offsetWidth) record.liveLayer = boxIn(stage, layer);
        window.__exports.push(record);
        const canvas = await real(element, { ...options, onclone: async (doc, copy) => {
          await options.onclone(doc, copy);
          record.copy = describe(copy);
          if (window.__whileRendering) window.__whileRendering();
        } });
        record.canvas = { width: canvas.width, height: canvas.height };
        return canvas;
      };
    },
  });
}

/** What the live page shows: the area, stage, relation layer, star names and period rails. */
function liveFacts(page) {
  return page.evaluate(() => {
    const area = document.getElementById('captureArea');
    const stage = document.getElementById('chartStage');
    const a = area.getBoundingClientRect();
    const s = stage.getBoundingClientRect();
    const layer = document.getElementById('relationLayer').getBoundingClientRect();
    const text = (name) => [...name.childNodes].filter((node) => !(node.classList && node.classList.contains('period-tags')))
      .map((node) => node.textContent).join('').trim();
    return {
      area: { width: a.width, height: a.height, offsetWidth: area.offsetWidth, offsetHeight: area.offsetHeight },
      stage: { width: s.width, height: s.height },
      layer: { left: layer.left - s.left, top: layer.top - s.top, width: layer.width, height: layer.height },
      starNames: [...stage.querySelectorAll('.star-name')].map(text),
      starColours: [...stage.querySelectorAll('.star-name')].map((name) => {
        const tints = [...name.querySelectorAll('.tint-char')];
        return tints.length ? tints.map((span) => getComputedStyle(span).color)
          : Array.from(text(name), () => getComputedStyle(name).color);
      }),
      rows: [...area.querySelectorAll('.period-options')].map((row) => ({ id: row.id,
        values: [...row.querySelectorAll('.period-button')].map((button) => button.dataset.value) })),
      // What shows behind the board: its own colour, or the page's where the area lets the page through.
      background: [getComputedStyle(area).backgroundColor, getComputedStyle(document.body).backgroundColor]
        .find((colour) => !/^rgba\(.*, 0\)$/.test(colour)),
    };
  });
}

/**
 * Decodes the preview PNG in the page: size, distinct colours, the share of pixels unlike the
 * area's own background, read at `at` (device pixels, inside the area's rounded corner).
 */
function decodePicture(page, at) {
  return withImagePixels(page, async (pixels, at) => {
    const { width, height, data } = await pixels(document.getElementById('shareImagePreview').src);
    const key = (i) => (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    const origin = (Math.round(at) * width + Math.round(at)) * 4;
    const colours = new Set();
    let inked = 0;
    let samples = 0;
    for (let i = 0; i < data.length; i += 4 * 7) {
      samples += 1;
      colours.add(key(i));
      if (Math.abs(data[i] - data[origin]) + Math.abs(data[i + 1] - data[origin + 1]) > 60) inked += 1;
    }
    return { width, height, colours: colours.size, inked: inked / samples,
      corner: [data[origin], data[origin + 1], data[origin + 2]] };
  }, at);
}

async function exportPicture(page) {
  await page.click('#openShare');
  const count = await page.evaluate(() => window.__exports.length);
  await page.click('#createShareImage');
  await page.waitForFunction((n) => window.__exports.length > n && window.__exports[n].canvas
    && !document.getElementById('shareImageResult').hidden, count);
  return page.evaluate((n) => window.__exports[n], count);
}

async function openSharingBoard(options = {}) {
  const board = await openBoard(browser, options);
  await board.page.evaluate(recordExports);
  return board;
}

function pngSize(buffer) {
  assert.equal(buffer.subarray(1, 4).toString('latin1'), 'PNG');
  return { width: buffer.readUInt32BE(16), height: buffer.readUInt32BE(20) };
}

let browser;
test.before(async () => {
  browser = await launchBrowser();
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
});
test.after(async () => { await browser?.close(); });

test('a lunar true-solar birth near an hour boundary: heading, blocks, images and every period button', async () => {
  const { context, page, log } = await openSharingBoard();
  try {
    await page.evaluate((birth) => window.VellChartAPI.enterTemporaryChart(birth, '林晓'), LUNAR_SOLAR_BIRTH);
    await waitPainted(page);
    const facts = await modelFacts(page);
    await clickRail(page, 'decadeOptions', 3);
    await clickRail(page, 'yearOptions', facts.decades[3].years[4].year);
    await page.waitForSelector('#monthOptions .period-button');
    await clickControl(page, '#togglePeriodMutagens');
    await waitPainted(page);
    assert.ok(await page.$$eval('#chartStage .tint-char', (spans) => spans.length) > 0, 'period transformations tint names');
    const live = await liveFacts(page);
    await page.locator('#captureArea').screenshot({ path: path.join(SCREENSHOT_DIR, 'share-lunar-solar-board.png') });
    assert.equal(await page.evaluate(() => typeof window.html2canvas), 'undefined', 'the library waits for the first picture');

    const record = await exportPicture(page);
    const { copy } = record;
    assert.ok(log.consoleErrors.every((text) => !/html2canvas|taint|SecurityError/i.test(text)), log.consoleErrors.join('\n'));
    assert.deepEqual(log.pageErrors, []);

    // Heading: the name line, then lunar birth, true solar time, place, warning and period.
    assert.equal(copy.heading.height, 132);
    assert.equal(copy.heading.rows.length, 6);
    assert.match(copy.heading.rows[0], /^林晓女公历 1990\.05\.17 09:10$/);
    assert.deepEqual(copy.heading.rows.slice(1, 3), ['农历 1990年4月23日（原输入）', copy.heading.rows[2]]);
    assert.match(copy.heading.rows[2], /^真太阳时 1990\.05\.17 08:59:\d\d · 辰时$/);
    assert.equal(copy.heading.rows[3], '北京市 · 东城区 · 116.4074°E（经度已微调）');
    assert.deepEqual(copy.heading.warningRows, [copy.heading.rows[4]]);
    assert.match(copy.heading.rows[4], /辰时.*巳时/);
    assert.match(copy.heading.rows[5], /^第4大运 · \d+–\d+岁 · \d{4}年$/);

    // The picture is the area plus the heading plus the grown rails, at a scale for 1400 pixels.
    const width = Math.ceil(live.area.width);
    assert.equal(record.width, width);
    assert.equal(record.scale, Math.max(2, 1400 / width));
    assert.ok(record.height > Math.ceil(live.area.height) + 132, 'the month grid adds height');
    assert.ok(Math.abs(copy.height - record.height) <= 1, `copy ${copy.height} for a picture of ${record.height}`);
    assert.deepEqual(record.canvas, { width: Math.floor(width * record.scale), height: Math.floor(record.height * record.scale) });

    // Vertical names are blocks of one character each, in the names' own order; no vertical text is left.
    assert.deepEqual(copy.starNames.map((name) => name.blocks.map((b) => b.text).join('')), live.starNames);
    for (const name of copy.starNames) {
      assert.equal(name.writingMode, 'horizontal-tb');
      const heights = name.blocks.map((b) => b.height);
      assert.ok(Math.max(...heights) - Math.min(...heights) < 0.01, 'blocks share one advance');
      for (const tag of name.tags) assert.equal(tag.position, 'absolute');
    }
    assert.ok(copy.starNames.some((name) => name.tags.length > 0), 'the year brings period tags');
    assert.deepEqual(copy.starNames.map((name) => name.blocks.map((b) => b.color)), live.starColours, 'each character keeps its colour');

    // Vector layers became images; the relation image holds its arrows and letters.
    assert.equal(copy.svgLeft, 0);
    assert.ok(copy.relationImage.width >= live.layer.width + 20);
    assert.ok(Math.abs((copy.relationImage.width - live.layer.width) / 2 + copy.relationImage.left - live.layer.left) < 0.6);

    // Every period button is in the picture, inside its rail.
    assert.deepEqual(copy.rows.map((row) => ({ id: row.id, values: row.buttons.map((b) => b.value) })), live.rows);
    for (const row of copy.rows) {
      for (const button of row.buttons) {
        assert.ok(button.left >= row.box.left - 0.5 && button.left + button.width <= row.box.left + row.box.width + 0.5
          && button.top >= row.box.top - 0.5 && button.top + button.height <= row.box.top + row.box.height + 0.5,
        `${row.id} ${button.value} inside its rail`);
      }
    }
    const months = copy.rows.find((row) => row.id === 'monthOptions');
    assert.equal(months.display, 'grid');
    assert.ok(new Set(months.buttons.map((b) => Math.round(b.top))).size >= 2, 'months in more than one grid row');

    // The PNG: the canvas size, drawn (not blank), the board's background at the corner.
    const png = await decodePicture(page, 16 * record.scale);
    assert.deepEqual([png.width, png.height], [record.canvas.width, record.canvas.height]);
    assert.ok(png.colours > 200 && png.inked > 0.03, JSON.stringify(png));
    assert.equal(`rgb(${png.corner.join(', ')})`, live.background);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#downloadShareImage')]);
    assert.equal(download.suggestedFilename(), '命盘-199005170859.png');
    const saved = fs.readFileSync(await download.path());
    assert.deepEqual(pngSize(saved), { width: png.width, height: png.height });
    assert.equal(await page.textContent('#shareError'), '');
    fs.writeFileSync(path.join(SCREENSHOT_DIR, 'share-lunar-solar-picture.png'), saved);
  } finally {
    await context.close();
  }
});

// What the board shows for working with it and the picture leaves out: the hour steps, and the case
// notes of a stored chart (their card over the board and the markers on the period buttons).
const LEFT_OUT = [
  { what: 'the hour steps', selector: '.hour-step' },
  { what: 'the case-notes card', selector: '.case-notes-overlay' },
  { what: 'the markers of noted periods', selector: '.case-event-marker' },
];

test('the picture leaves out the controls and the case notes shown on the board', async () => {
  const { context, page } = await openSharingBoard();
  try {
    const record = { ...bookRecord(0, { note: '课堂示例', events: [
      { id: 'e-decade', decadeIndex: 3, year: null, text: '整段大运搬家' },
      { id: 'e-other', decadeIndex: 5, year: null, text: '换工作' },
    ] }), date: '1990-05-17', time: '08:30', gender: '男', signature: '1990-05-17|08:30|男' };
    await seedBook(page, { ...bookStore(0), records: [record] });
    await loadChart(page, BIRTH);
    await clickRail(page, 'decadeOptions', 3);
    const selectors = LEFT_OUT.map(({ selector }) => selector);
    await page.evaluate((list) => { window.__leftOut = list; }, selectors);
    const live = await page.evaluate((list) => Object.fromEntries(list.map((selector) => [selector,
      [...document.querySelectorAll(`#captureArea ${selector}`)].filter((element) => element.checkVisibility()).length])), selectors);
    await page.locator('#captureArea').screenshot({ path: path.join(SCREENSHOT_DIR, 'share-left-out-board.png') });
    const { copy } = await exportPicture(page);
    for (const { what, selector } of LEFT_OUT) {
      assert.ok(live[selector] > 0, `the board shows ${what}`);
      assert.equal(copy.shown[selector], 0, `the picture shows none of ${what}`);
    }
    const src = await page.getAttribute('#shareImagePreview', 'src');
    fs.writeFileSync(path.join(SCREENSHOT_DIR, 'share-left-out-picture.png'), Buffer.from(src.split(',')[1], 'base64'));
  } finally {
    await context.close();
  }
});

test('the PNG is the same whether a worker or the page itself encodes it', async () => {
  // Where the browser offers no worker the page encodes the canvas itself; toBlob is counted so
  // each side is known to have taken its own way.
  const countToBlob = () => {
    window.__toBlobCalls = 0;
    const toBlob = HTMLCanvasElement.prototype.toBlob;
    HTMLCanvasElement.prototype.toBlob = function (...args) {
      window.__toBlobCalls += 1;
      return toBlob.apply(this, args);
    };
  };
  const withoutWorker = () => { delete window.Worker; };
  const pictures = [];
  for (const initScript of [countToBlob, `(${countToBlob})(); (${withoutWorker})();`]) {
    const { context, page } = await openSharingBoard({ initScript });
    try {
      await loadChart(page, BIRTH);
      await exportPicture(page);
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#downloadShareImage')]);
      pictures.push({ toBlobCalls: await page.evaluate(() => window.__toBlobCalls),
        preview: await page.getAttribute('#shareImagePreview', 'src'), saved: fs.readFileSync(await download.path()) });
    } finally {
      await context.close();
    }
  }
  const [worker, page] = pictures;
  assert.deepEqual([worker.toBlobCalls, page.toBlobCalls], [0, 1]);
  assert.match(worker.preview, /^data:image\/png;base64,/);
  assert.equal(worker.preview, page.preview);
  assert.ok(worker.saved.equals(page.saved), 'the saved files are the same bytes');
  assert.equal(worker.saved.toString('base64'), worker.preview.split(',')[1], 'the file is the picture shown');
});

test('an absolutely placed relation layer with lines inside the board becomes an image 20 pixels larger, 10 up and left', async () => {
  const { context, page } = await openSharingBoard();
  try {
    await loadChart(page, BIRTH);
    // Flying lines of one palace only: every line ends inside the board.
    await page.evaluate(() => window.__boardShareConfig.applySnapshot({
      V: 1, QuickDigits: '199005170830', Gender: '男', Sihua: { Birth: ['禄'], Self: [], Flying: ['禄', '权', '科', '忌'], Lines: true },
    }, { extraView: { source: 4 } }));
    await waitPainted(page);
    // The layer is redrawn a frame after the board: wait until it holds only the flying lines.
    await page.waitForFunction(() => !document.querySelector('#relationLayer .relation-group')
      && document.querySelectorAll('#relationLayer .flying-stem-group path').length > 0);
    const { copy, liveLayer } = await exportPicture(page);
    assert.deepEqual([copy.relationImage.width, copy.relationImage.height], [liveLayer.width + 20, liveLayer.height + 20]);
    assert.deepEqual([copy.relationImage.left, copy.relationImage.top], [liveLayer.left - 10, liveLayer.top - 10]);
    const svg = decodeURIComponent(copy.relationImage.src.replace(/^data:image\/svg\+xml;charset=utf-8,/, ''));
    assert.match(svg, /^<svg[^>]+xmlns="http:\/\/www\.w3\.org\/2000\/svg"/);
    assert.doesNotMatch(svg, /file:/, 'references stay inside the image');
    assert.match(svg, /marker-end:url\(#[^)]+\)/);
    assert.match(svg, /stroke:rgb\(/, 'styles are inlined');
  } finally {
    await context.close();
  }
});

test('the share sheet: the button while working, a stale picture, the system share and its fallback', async (t) => {
  await t.test('without a system share function the picture is shown with a hint', async () => {
    const { context, page } = await openSharingBoard();
    try {
      await page.evaluate(() => { Object.defineProperty(navigator, 'share', { value: undefined, configurable: true }); });
      await loadChart(page, BIRTH);
      await page.click('#openShare');
      assert.equal(await page.isHidden('#shareImageResult'), true);
      await page.evaluate(() => {
        window.__whileRendering = () => {
          const button = document.getElementById('createShareImage');
          window.__buttonWhileWorking = { disabled: button.disabled, text: button.textContent };
          window.__whileRendering = null;
        };
      });
      await page.click('#createShareImage');
      await page.waitForSelector('#shareImageResult:not([hidden])');
      assert.deepEqual(await page.evaluate(() => window.__buttonWhileWorking), { disabled: true, text: '正在生成…' });
      // Once the library is loaded nothing else waits: the frame after the click still comes first.
      await page.evaluate(() => {
        const button = document.getElementById('createShareImage');
        button.addEventListener('click', () => requestAnimationFrame(() => {
          window.__firstFrame = { disabled: button.disabled, text: button.textContent };
        }), { once: true });
      });
      await page.click('#createShareImage');
      await page.waitForFunction(() => window.__exports.length === 2 && window.__exports[1].canvas
        && !document.getElementById('createShareImage').disabled);
      assert.deepEqual(await page.evaluate(() => window.__exports[1].firstFrame), { disabled: true, text: '正在生成…' },
        'the working state is drawn before the long work starts');
      assert.equal(await page.textContent('#createShareImage'), '生成高清图片 ↓');
      await page.click('#systemShareImage');
      await page.waitForFunction(() => document.getElementById('toast').textContent.includes('此浏览器不支持系统分享'));
      assert.equal(await page.textContent('#shareError'), '');

      // A new period makes the picture stale: saving asks for a new one.
      await page.click('#closeSheet');
      await clickRail(page, 'decadeOptions', 2);
      await page.click('#openShare');
      assert.equal(await page.isHidden('#shareImageResult'), true, 'opening the sheet hides an earlier picture');
      await page.evaluate(() => document.getElementById('downloadShareImage').click());
      assert.equal(await page.textContent('#shareError'), '请先生成当前命盘的高清图片。');
    } finally {
      await context.close();
    }
  });

  await t.test('the system share gets the PNG file; a cancelled share says nothing', async () => {
    const { context, page } = await openSharingBoard();
    try {
      await page.evaluate(() => {
        window.__shared = [];
        let answer = 'ok';
        window.__shareAnswer = (value) => { answer = value; };
        Object.defineProperty(navigator, 'canShare', { value: (data) => Array.isArray(data.files), configurable: true });
        Object.defineProperty(navigator, 'share', { configurable: true, value: async (data) => {
          window.__shared.push({ title: data.title, files: data.files.map((file) => [file.name, file.type, file.size]) });
          if (answer !== 'ok') throw new DOMException('user said no', answer);
        } });
      });
      await loadChart(page, BIRTH);
      await exportPicture(page);
      await page.click('#systemShareImage');
      await page.waitForFunction(() => document.getElementById('toast').textContent === '图片已分享');
      const [shared] = await page.evaluate(() => window.__shared);
      assert.equal(shared.title, '云枢命阁');
      assert.deepEqual(shared.files.map(([name, type]) => [name, type]), [['命盘-199005170830.png', 'image/png']]);
      assert.ok(shared.files[0][2] > 10000);

      await page.evaluate(() => { document.getElementById('toast').textContent = ''; window.__shareAnswer('AbortError'); });
      // The stand-in refuses in the same turn as the call, so the page has answered once it was asked.
      await page.click('#systemShareImage');
      await page.waitForFunction(() => window.__shared.length === 2);
      assert.equal(await page.textContent('#toast'), '');
      assert.equal(await page.textContent('#shareError'), '');

      await page.evaluate(() => window.__shareAnswer('NotAllowedError'));
      await page.click('#systemShareImage');
      await page.waitForFunction(() => document.getElementById('toast').textContent.includes('此浏览器不支持系统分享'));
    } finally {
      await context.close();
    }
  });
});

test('a chart changed while the picture renders is not passed off as the current one', async () => {
  const { context, page } = await openSharingBoard();
  try {
    await loadChart(page, BIRTH);
    await page.evaluate(() => { window.__whileRendering = () => { window.ChartBoard.setPeriod({ decadeIndex: 2 }); }; });
    await page.click('#openShare');
    await page.click('#createShareImage');
    await page.waitForFunction(() => document.getElementById('shareError').textContent);
    assert.equal(await page.textContent('#shareError'), '排盘已更新，请重新生成图片。');
    assert.equal(await page.isHidden('#shareImageResult'), true);
    assert.equal(await page.isEnabled('#createShareImage'), true);
  } finally {
    await context.close();
  }
});

test('a tree without the rendering library reports it and can try again', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'share-tree-'));
  try {
    fs.cpSync(BUILT_APP_DIR, path.join(dir, 'app'), { recursive: true });
    fs.rmSync(path.join(dir, 'app', 'vendor', 'html2canvas.min.js'));
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    const page = await context.newPage();
    await page.goto(pathToFileURL(path.join(dir, 'app', 'teaching-chart.html')).href);
    await page.waitForFunction(() => document.getElementById('chartStage').hasAttribute('data-quick-digits'));
    await page.click('#openShare');
    for (let attempt = 0; attempt < 2; attempt += 1) {
      await page.click('#createShareImage');
      await page.waitForFunction(() => document.getElementById('shareError').textContent);
      assert.equal(await page.textContent('#shareError'), '图片组件加载失败，请检查网络后重试。');
      await page.evaluate(() => { document.getElementById('shareError').textContent = ''; });
    }
    assert.equal(await page.evaluate(() => document.querySelectorAll('script[src*="html2canvas"]').length), 0);
    await context.close();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

const PICTURES = [
  { name: 'desktop-light-natal', viewport: { width: 1280, height: 820 }, theme: 'light', periods: false },
  { name: 'desktop-dark-periods', viewport: { width: 1280, height: 820 }, theme: 'dark', periods: true },
  { name: 'phone-light-periods', viewport: { width: 390, height: 844 }, theme: 'light', periods: true, isMobile: true },
  { name: 'phone-dark-natal', viewport: { width: 390, height: 844 }, theme: 'dark', periods: false, isMobile: true },
];

for (const { name, viewport, theme, periods, isMobile } of PICTURES) {
  test(`picture beside the live board: ${name}`, async () => {
    const { context, page } = await openSharingBoard({ viewport, isMobile, storage: { teaching_theme_mode: theme } });
    try {
      await loadChart(page, BIRTH);
      if (periods) {
        const facts = await modelFacts(page);
        await clickRail(page, 'decadeOptions', 3);
        await clickRail(page, 'yearOptions', facts.decades[3].years[4].year);
        await page.waitForSelector('#monthOptions .period-button');
        // The filled month row takes room from the board, which fits itself in a paint.
        await waitPainted(page);
      }
      const live = await liveFacts(page);
      await page.locator('#captureArea').screenshot({ path: path.join(SCREENSHOT_DIR, `share-${name}-board.png`) });
      const record = await exportPicture(page);
      assert.ok(record.canvas.width >= 1400);
      assert.deepEqual(record.copy.rows.map((row) => row.buttons.length), live.rows.map((row) => row.values.length));
      assert.deepEqual(record.copy.rows.filter((row) => row.cue).map((row) => row.id), [], 'every period is laid out: no scroll cue');
      const smallNames = record.copy.rows.flatMap((row) => row.buttons)
        .filter(({ sizes: [name, years] }) => name !== null && years !== null && name < years)
        .map(({ text, sizes }) => `${text} ${sizes.join(' < ')}`);
      assert.deepEqual(smallNames, [], 'a period\'s name is never smaller than its ages');
      const png = await decodePicture(page, 16 * record.scale);
      assert.ok(png.colours > 100 && png.inked > 0.03, JSON.stringify(png));
      assert.equal(`rgb(${png.corner.join(', ')})`, live.background);
      const src = await page.getAttribute('#shareImagePreview', 'src');
      fs.writeFileSync(path.join(SCREENSHOT_DIR, `share-${name}-picture.png`), Buffer.from(src.split(',')[1], 'base64'));
    } finally {
      await context.close();
    }
  });
}

const BAZI_PICTURES = [
  { name: 'bazi-desktop-light-periods', viewport: { width: 1280, height: 820 }, theme: 'light', decade: 3 },
  { name: 'bazi-desktop-dark-natal', viewport: { width: 1280, height: 820 }, theme: 'dark', decade: null },
  { name: 'bazi-phone-light-periods', viewport: { width: 390, height: 844 }, theme: 'light', decade: 3, isMobile: true },
];

for (const { name, viewport, theme, decade, isMobile } of BAZI_PICTURES) {
  test(`the Bazi area's picture beside the live board: ${name}`, async () => {
    const { context, page, log } = await openSharingBoard({ viewport, isMobile, storage: { teaching_theme_mode: theme } });
    try {
      await loadChart(page, BIRTH);
      if (decade !== null) await clickRail(page, 'decadeOptions', decade);
      await baziLinesDrawn(page, () => clickControl(page, '#baziMode'));
      const live = await page.evaluate(() => {
        const area = document.getElementById('baziArea');
        const title = (block) => {
          const button = area.querySelector(`.${block} .bz-period-title`);
          return [[...button.querySelectorAll('strong .bz-element')].map((glyph) => glyph.textContent).join(''),
            button.querySelector('small').textContent];
        };
        return { width: area.getBoundingClientRect().width, decade: title('bz-current-decade'), year: title('bz-current-year'),
          background: getComputedStyle(document.body).backgroundColor };
      });
      await page.locator('#baziArea').screenshot({ path: path.join(SCREENSHOT_DIR, `share-${name}-board.png`) });
      const record = await exportPicture(page);
      assert.equal(record.width, Math.ceil(live.width));
      assert.deepEqual(record.copy.heading.rows.slice(1),
        [`八字四柱 · 大运 ${live.decade.join(' ')} / 流年 ${live.year.join(' ')}`]);
      assert.equal(record.copy.heading.height, 14 + 18 * 2 + 2);
      assert.equal(record.backgroundColor, live.background, 'a transparent area takes the page background');
      const png = await decodePicture(page, 4);
      assert.ok(png.colours > 100 && png.inked > 0.03, JSON.stringify(png));
      assert.equal(`rgb(${png.corner.join(', ')})`, live.background);
      assert.deepEqual(log.pageErrors, []);
      const src = await page.getAttribute('#shareImagePreview', 'src');
      fs.writeFileSync(path.join(SCREENSHOT_DIR, `share-${name}-picture.png`), Buffer.from(src.split(',')[1], 'base64'));
    } finally {
      await context.close();
    }
  });
}
