'use strict';
// The chart as text and on paper, on the built page: "复制文字盘" and "下载文字盘" from the settings
// menu, the sheet that shows the text where the clipboard is refused, and the printed page as
// Chromium's PDF printer makes it, read back with poppler's tools (pages, size, text) and turned into
// pictures under build/screenshots/ to be looked at.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchBrowser, SCREENSHOT_DIR } = require('../support/browser.js');
const { openBoard, waitPainted, clickControl } = require('./chart-board-helpers.js');

// 12:00 in 天山区 is 09:46:49 true solar time, 巳时 instead of 午时; the name carries markup.
const NAME = '<b>张</b>三';
const SOLAR_BIRTH = {
  date: '1990-07-01', time: '12:00', gender: '男', calendar: 'solar', timeBasis: 'solar', daylightSaving: false,
  boundaryMinutes: 10, location: { code: '650102', provinceCode: '65', cityCode: '6501', province: '新疆维吾尔自治区',
    city: '乌鲁木齐市', district: '天山区', longitude: 87.631986 },
};
const ROLES = ['命宫', '兄弟', '夫妻', '子女', '财帛', '疾厄', '迁移', '交友', '官禄', '田宅', '福德', '父母'];
const CLOCK = new Date('2026-03-01T04:00:00Z');
const DESKTOP = { width: 1280, height: 820 };
const PHONE = { width: 390, height: 844 };
// A4 in PDF points.
const LANDSCAPE = '841.92 x 594.96';
const PORTRAIT = '594.96 x 841.92';

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

/** A board showing the true-solar birth; options go to openBoard. */
async function withSolarBoard(options, body) {
  const { context, page, log } = await openBoard(browser, { clock: CLOCK, ...options });
  try {
    await page.evaluate(([birth, name]) => window.VellChartAPI.enterTemporaryChart(birth, name), [SOLAR_BIRTH, NAME]);
    await waitPainted(page);
    await body(page, context);
    assert.deepEqual(log.pageErrors, []);
  } finally {
    await context.close();
  }
}

/** The text chart of the board as it stands, from the page's own modules. */
const boardText = (page) => page.evaluate(() => window.ChartSharing.chartText(window.VellChartAPI.getModel(),
  window.VellChartAPI.getState(), window.__boardShareConfig.getBirthTimeInfo(), window.VellChartAPI.getInput().name));

const toastText = (page) => page.evaluate(() => {
  const toast = document.getElementById('toast');
  return toast.hidden ? '' : toast.textContent;
});

test('"复制文字盘" puts the chart as text on the clipboard and says so; "下载文字盘" saves the same text', async () => {
  await withSolarBoard({}, async (page, context) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.evaluate(() => window.ChartBoard.setPeriod({ decadeIndex: 3, year: 2025 }));
    await waitPainted(page);
    const expected = await boardText(page);
    assert.match(expected, /^云枢命阁 · 紫微斗数文字盘\n/);
    assert.ok(expected.includes('\n姓名：<b>张</b>三\n'), 'the name as it was written');
    assert.ok(expected.includes('\n排盘时间：1990.07.01 09:46:49 · 巳时\n'));
    assert.ok(expected.includes('\n流年：2025年 · 乙巳 · 36岁 · 流年命宫在巳（本官禄）\n'), 'the chosen year');

    await clickControl(page, '#copyChartText');
    await page.waitForFunction(() => (document.querySelector('#toast .toast-message') || {}).textContent === '文字盘已复制，可粘贴到笔记或消息中');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected);
    assert.equal(await page.evaluate(() => document.getElementById('sheetBackdrop').hidden), true, 'no sheet when copying worked');

    const [download] = await Promise.all([page.waitForEvent('download'), clickControl(page, '#downloadChartText')]);
    assert.equal(download.suggestedFilename(), '命盘-199007010946.txt');
    const saved = fs.readFileSync(await download.path());
    assert.notDeepEqual([...saved.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'plain UTF-8, no byte-order mark');
    assert.equal(saved.toString('utf8'), expected);
    assert.equal(await toastText(page), '文字盘已下载：命盘-199007010946.txt');
  });
});

test('where the browser refuses the clipboard to the page, the copy command still copies the text', async () => {
  await withSolarBoard({}, async (page, context) => {
    // No permission at all: the clipboard's write-text refuses, as a browser set to block it does.
    await context.grantPermissions([]);
    await page.evaluate(() => {
      window.__copied = [];
      document.addEventListener('copy', () => {
        const field = document.activeElement;
        window.__copied.push(field.value.slice(field.selectionStart, field.selectionEnd));
      });
    });
    const expected = await boardText(page);
    await clickControl(page, '#copyChartText');
    await page.waitForFunction(() => (document.querySelector('#toast .toast-message') || {}).textContent === '文字盘已复制，可粘贴到笔记或消息中');
    assert.deepEqual(await page.evaluate(() => window.__copied), [expected]);
    assert.equal(await page.evaluate(() => document.getElementById('sheetBackdrop').hidden), true, 'no sheet when copying worked');
  });
});

test('where the clipboard is refused, the text stands selected in a sheet to be copied by hand', async () => {
  const refuse = () => {
    Object.defineProperty(Navigator.prototype, 'clipboard', { configurable: true,
      get: () => ({ writeText: () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')) }) });
    Document.prototype.execCommand = () => false;
  };
  await withSolarBoard({ initScript: refuse }, async (page) => {
    const expected = await boardText(page);
    await clickControl(page, '#copyChartText');
    await page.waitForFunction(() => !document.getElementById('sheetBackdrop').hidden
      && !document.getElementById('chartTextPanel').hidden);
    const sheet = await page.evaluate(() => {
      const field = document.getElementById('chartTextField');
      return { title: document.getElementById('sheetTitle').textContent, value: field.value, focused: document.activeElement === field,
        selection: [field.selectionStart, field.selectionEnd], readOnly: field.readOnly,
        caption: document.querySelector('#chartTextPanel .panel-caption').textContent,
        toast: (document.querySelector('#toast .toast-message') || {}).textContent };
    });
    assert.equal(sheet.title, '文字盘');
    assert.equal(sheet.value, expected);
    assert.deepEqual(sheet.selection, [0, expected.length], 'the whole text is selected');
    assert.equal(sheet.focused, true);
    assert.equal(sheet.readOnly, true);
    assert.match(sheet.caption, /^未能写入剪贴板/);
    assert.equal((sheet.toast || '').startsWith('文字盘已复制'), false, 'copying is not reported as done');
    await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'chart-text-sheet.png') });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('sheetBackdrop').hidden);
  });
});

// ---------------------------------------------------------------------------------------------
// The printed page
// ---------------------------------------------------------------------------------------------

/** What the screen shows of the board, to compare before and after a print. */
const screenState = (page) => page.evaluate(() => ({
  stage: document.getElementById('chartStage').outerHTML,
  workspace: document.getElementById('workspace').getAttribute('style'),
  bazi: document.getElementById('baziArea').innerHTML,
  root: [document.documentElement.className, document.documentElement.getAttribute('data-theme'),
    document.documentElement.getAttribute('style')],
}));

/**
 * printPage(page, name): the page through Chromium's PDF printer (its own page size), then the PDF's
 * page count and size, its text, and a 110 dpi picture of its first page under build/screenshots/.
 */
async function printPage(page, name) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const pdf = path.join(SCREENSHOT_DIR, `${name}.pdf`);
  await page.pdf({ path: pdf, preferCSSPageSize: true });
  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
  const picture = path.join(SCREENSHOT_DIR, name);
  execFileSync('pdftoppm', ['-r', '110', '-png', '-singlefile', pdf, picture]);
  // The page's mean lightness, 0 (black) to 1 (white).
  const lightness = Number(execFileSync('convert', [`${picture}.png`, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'],
    { encoding: 'utf8' }));
  return {
    pages: Number(/^Pages:\s+(\d+)/m.exec(info)[1]), size: /^Page size:\s+([\d.]+ x [\d.]+)/m.exec(info)[1],
    text: execFileSync('pdftotext', ['-raw', pdf, '-'], { encoding: 'utf8' }), lightness,
  };
}

/** printing(page, name): the printed page, and the screen's board equal again to what it was before. */
async function printing(page, name) {
  const before = await screenState(page);
  const printed = await printPage(page, name);
  await page.waitForFunction((wanted) => {
    const now = document.getElementById('chartStage').outerHTML === wanted.stage
      && document.getElementById('workspace').getAttribute('style') === wanted.workspace
      && document.getElementById('baziArea').innerHTML === wanted.bazi;
    return now && document.documentElement.className === wanted.root[0];
  }, before, { timeout: 5000 }).catch(() => null);
  const after = await screenState(page);
  for (const key of Object.keys(before)) {
    const [a, b] = [JSON.stringify(after[key]), JSON.stringify(before[key])];
    const at = [...a].findIndex((ch, i) => ch !== b[i]);
    assert.equal(a, b, `after printing, ${key} differs from before at ${at}: …${a.slice(at - 80, at + 80)}… was …${b.slice(at - 80, at + 80)}…`);
  }
  return printed;
}

const squeeze = (text) => text.replace(/\s+/g, '');

function assertChartPage(printed, size) {
  assert.equal(printed.pages, 1);
  assert.equal(printed.size, size);
  const text = squeeze(printed.text);
  assert.ok(text.includes(squeeze('<b>张</b>三 男 公历 1990.07.01 12:00')), 'the heading\'s name line, markup as text');
  assert.ok(text.includes(squeeze('真太阳时 1990.07.01 09:46:49 · 巳时')));
  assert.ok(text.includes(squeeze('新疆维吾尔自治区 · 乌鲁木齐市 · 天山区 · 87.632°E')));
  for (const role of ROLES) assert.ok(text.includes(role), `${role} is on the page`);
  for (const control of ['上一时辰', '下一时辰', '一键收藏', '设置', '备注', '第1大运']) {
    assert.equal(text.includes(control), false, `no "${control}" on paper`);
  }
  assert.ok(printed.lightness > 0.9, `white paper with black ink (mean lightness ${printed.lightness})`);
}

test('"打印" and the browser\'s print give one A4 landscape page: heading and board, no controls', async () => {
  const countPrints = () => { window.__prints = 0; window.print = () => { window.__prints += 1; }; };
  await withSolarBoard({ viewport: DESKTOP, initScript: countPrints }, async (page) => {
    await clickControl(page, '#printChart');
    assert.equal(await page.evaluate(() => window.__prints), 1, 'the menu item asks the browser to print');

    const natal = await printing(page, 'print-desktop');
    assertChartPage(natal, LANDSCAPE);
    assert.ok(squeeze(natal.text).includes('原局'), 'the heading\'s period line');

    // A year with its period transformations, a stem combination and the dark theme: still light paper.
    await page.evaluate(() => {
      for (const id of ['togglePeriodMutagens', 'themeToggle']) document.getElementById(id).click();
      document.querySelector('[data-combine-type="禄"]').click();
      window.ChartBoard.setPeriod({ decadeIndex: 3, year: 2025 });
    });
    await waitPainted(page);
    const year = await printing(page, 'print-desktop-year-dark');
    assertChartPage(year, LANDSCAPE);
    assert.ok(squeeze(year.text).includes(squeeze('第4大运 · 36–45岁 · 2025年')));
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark', 'the screen stays dark');
  });
});

test('a phone\'s window prints one A4 portrait page', async () => {
  await withSolarBoard({ viewport: PHONE, isMobile: true }, async (page) => {
    assertChartPage(await printing(page, 'print-phone'), PORTRAIT);
  });
});

test('with the Bazi board shown, the page carries the Bazi table under the heading', async () => {
  for (const [name, viewport, size] of [['print-bazi-desktop', DESKTOP, LANDSCAPE], ['print-bazi-phone', PHONE, PORTRAIT]]) {
    await withSolarBoard({ viewport, isMobile: viewport === PHONE }, async (page) => {
      await page.evaluate(() => document.getElementById('baziMode').click());
      await page.waitForFunction(() => !document.getElementById('baziArea').hidden && document.querySelector('.bz-line'));
      const printed = await printing(page, name);
      assert.equal(printed.pages, 1, name);
      assert.equal(printed.size, size, name);
      const text = squeeze(printed.text);
      for (const part of ['<b>张</b>三', '八字四柱·大运', '年柱', '月柱', '日柱', '时柱', '纳音']) {
        assert.ok(text.includes(squeeze(part)), `${name}: ${part}`);
      }
      assert.equal(text.includes('定位今年'), false, `${name}: no controls`);
    });
  }
});
