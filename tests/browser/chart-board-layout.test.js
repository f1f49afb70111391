'use strict';
// Page layout of the chart board: the board's ratio on desktop and phone, stars inside their
// palaces, the minimum work-area width, the case bar and centre almanac, and screenshots of each.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { openBoard, loadChart, waitPainted, modelFacts, clickRail, clickControl } = require('./chart-board-helpers.js');

const BIRTH = '199005170830';

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

const VIEWPORTS = [
  { name: 'desktop-1280', viewport: { width: 1280, height: 820 }, ratio: 0.8 },
  { name: 'desktop-1440', viewport: { width: 1440, height: 900 }, ratio: 0.8 },
  { name: 'phone-390', viewport: { width: 390, height: 844 }, ratio: 1.42, isMobile: true },
];

/** Geometry of the painted board: stage ratio and every star row that leaves its palace. */
function boardGeometry(page) {
  return page.evaluate(() => {
    const stage = document.getElementById('chartStage');
    const overflow = [];
    for (const palace of stage.querySelectorAll('.palace')) {
      const box = palace.getBoundingClientRect();
      for (const row of palace.querySelectorAll('.star-row')) {
        const r = row.getBoundingClientRect();
        if (r.width === 0) continue;
        if (r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 1 || r.bottom > box.bottom + 1) {
          overflow.push(row.id);
        }
      }
    }
    const work = stage.closest('.workspace');
    return {
      width: stage.clientWidth, height: stage.clientHeight, overflow,
      workWidth: work.getBoundingClientRect().width,
      pageWidth: document.documentElement.scrollWidth, viewportWidth: window.innerWidth,
    };
  });
}

async function selectPeriods(page) {
  const facts = await modelFacts(page);
  await clickRail(page, 'decadeOptions', 3);
  await clickRail(page, 'yearOptions', facts.decades[3].years[4].year);
  await page.waitForSelector('#monthOptions .period-button');
  await clickRail(page, 'monthOptions', await page.getAttribute('#monthOptions .period-button:nth-child(6)', 'data-value'));
}

for (const { name, viewport, ratio, isMobile } of VIEWPORTS) {
  test(`board ratio, star rows and screenshots at ${viewport.width}×${viewport.height}`, async () => {
    for (const theme of ['light', 'dark']) {
      const { context, page, log } = await openBoard(browser, {
        viewport, isMobile, storage: { teaching_theme_mode: theme },
      });
      try {
        await loadChart(page, BIRTH);
        assert.equal(await page.getAttribute('html', 'data-theme'), theme);
        let natalWidth = 0;
        for (const stage of ['natal', 'periods']) {
          if (stage === 'periods') await selectPeriods(page);
          await waitPainted(page);
          const geometry = await boardGeometry(page);
          assert.ok(Math.abs(geometry.height / geometry.width - ratio) < 0.01,
            `${theme} ${stage}: ratio ${geometry.height}/${geometry.width}`);
          assert.deepEqual(geometry.overflow, [], `${theme} ${stage}: star rows outside their palace`);
          assert.ok(geometry.pageWidth <= geometry.viewportWidth, `${theme} ${stage}: no sideways scrolling`);
          if (stage === 'natal') natalWidth = geometry.width;
          else assert.equal(geometry.width, natalWidth, `${theme}: selecting periods keeps the board's size`);
          await saveScreenshot(page, `chart-board-${name}-${theme}-${stage}`);
        }
        assert.deepEqual(log.pageErrors, []);
      } finally {
        await context.close();
      }
    }
  });
}

test('a short desktop window keeps the work area at least 540 px wide', async () => {
  for (const viewport of [{ width: 1280, height: 560 }, { width: 1000, height: 420 }]) {
    const { context, page } = await openBoard(browser, { viewport });
    try {
      await loadChart(page, BIRTH);
      const geometry = await boardGeometry(page);
      assert.ok(geometry.workWidth >= 540, `${viewport.width}×${viewport.height}: work area ${geometry.workWidth}`);
      assert.ok(Math.abs(geometry.height / geometry.width - 0.8) < 0.01);
      await saveScreenshot(page, `chart-board-short-${viewport.width}x${viewport.height}`);
    } finally {
      await context.close();
    }
  }
});

/** What the fitting wrote: the stage's size and unit, the work area's width, each palace's lists and footers. */
function fittedBoard(page) {
  return page.evaluate(() => {
    const stage = document.getElementById('chartStage');
    return {
      width: stage.clientWidth, height: stage.style.height, unit: stage.style.getPropertyValue('--chart-unit'),
      workWidth: stage.closest('.workspace').style.width,
      lists: Array.from(stage.querySelectorAll('.star-list'), (list) => `${list.className}|${list.style.cssText}`),
      footers: Array.from(stage.querySelectorAll('.period-stamp, .decade-range'), (node) => node.style.cssText),
    };
  });
}

/**
 * widthStep(page, change): runs change(); resolves with the board's paints since, once the stage's
 * own observer has reported its new width and one frame more has run, the frame in which a paint
 * asked for by the renderer's observer would come (this observer reports after the page's).
 */
async function widthStep(page, change) {
  await page.evaluate(() => {
    const stage = document.getElementById('chartStage');
    const before = stage.clientWidth;
    let paints = 0;
    window.__widthStep = new Promise((resolve) => {
      window.addEventListener('chart-rendered', (event) => {
        if (event.target !== stage) return;
        paints += 1;
        // A paint that left the width as it was gets no report: the step is told as it stands.
        if (stage.clientWidth === before) resolve({ paints, before, width: before });
      }, true);
      const observer = new ResizeObserver(() => {
        // Observing reports the present size first.
        if (stage.clientWidth === before) return;
        observer.disconnect();
        requestAnimationFrame(() => resolve({ paints, before, width: stage.clientWidth }));
      });
      observer.observe(stage);
    });
  });
  await change();
  return page.evaluate(() => window.__widthStep);
}

test('a window resize step paints the board once, fitted as a board opened at that size', async () => {
  // Width and height together, height alone (the window's height bounds the board), width alone
  // (its width does), into the phone layout.
  const sizes = [{ width: 1280, height: 820 }, { width: 1280, height: 700 }, { width: 1000, height: 1000 },
    { width: 760, height: 1000 }, { width: 390, height: 844 }];
  const { context, page, log } = await openBoard(browser, { viewport: { width: 1440, height: 900 } });
  try {
    await loadChart(page, BIRTH);
    for (const size of sizes) {
      const step = await widthStep(page, () => page.setViewportSize(size));
      const label = `${size.width}×${size.height}`;
      assert.notEqual(step.width, step.before, `${label}: the stage changed its width`);
      assert.equal(step.paints, 1, `${label}: board paints`);
      await waitPainted(page);
      const fresh = await openBoard(browser, { viewport: size });
      try {
        await loadChart(fresh.page, BIRTH);
        assert.deepEqual(await fittedBoard(page), await fittedBoard(fresh.page), label);
      } finally {
        await fresh.context.close();
      }
    }
    assert.deepEqual(log.pageErrors, []);
  } finally {
    await context.close();
  }
});

test('a work area held narrower than its fitted width still gets a board of its real width', async () => {
  const { context, page } = await openBoard(browser, { viewport: { width: 1440, height: 900 } });
  try {
    await loadChart(page, BIRTH);
    // The fitting reckons the stage's width from the work area's it writes; here the style holds it back.
    const step = await widthStep(page, () => page.addStyleTag({ content: '.workspace { max-width: 600px; }' }));
    assert.equal(step.paints, 1);
    await waitPainted(page);
    const board = await fittedBoard(page);
    assert.ok(board.width < 600, `the stage is inside the held work area: ${board.width}`);
    assert.equal(board.unit, `${board.width / 1120}px`, 'the chart unit is the stage\'s real width over 1120');
    assert.ok(Math.abs(parseFloat(board.height) - board.width * 0.8) < 0.01, `height ${board.height} for ${board.width}`);
  } finally {
    await context.close();
  }
});

/** Tool buttons in the open settings menu whose words wrap or are cut off, and the fitted font. */
function toolWords(page) {
  return page.evaluate(() => {
    const bar = document.getElementById('toolButtons');
    const menu = document.getElementById('headerSettingsMenu').getBoundingClientRect();
    const buttons = Array.from(bar.children).filter((b) => !b.hidden);
    const lines = (button) => {
      const range = document.createRange();
      range.selectNodeContents(button);
      return new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size;
    };
    return {
      wrapped: buttons.filter((b) => lines(b) !== 1).map((b) => b.textContent),
      clipped: buttons.filter((b) => b.scrollWidth > b.clientWidth + 1 || b.getBoundingClientRect().right > menu.right)
        .map((b) => b.textContent),
      font: bar.style.getPropertyValue('--tools-font'),
      words: buttons.map((b) => b.textContent).join(' '),
    };
  });
}

// The page fits the tool font in a frame it asks for when the bar is laid out in the open menu (its
// resize observer), or in the frame after a window resize's own; a frame asked for on the same
// signal, after the page's own listener, comes after the fit.

/** openMenuFitted(page): opens the settings menu and resolves once its tools are fitted. */
function openMenuFitted(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const bar = document.getElementById('toolButtons');
    const observer = new ResizeObserver(() => {
      if (!bar.clientWidth) return;
      observer.disconnect();
      requestAnimationFrame(() => resolve());
    });
    observer.observe(bar);
    document.getElementById('openHeaderSettings').click();
  }));
}

/** resizeFitted(page, size): resizes the window and resolves once the open menu's tools are refitted. */
async function resizeFitted(page, size) {
  await page.evaluate(() => {
    window.__toolsRefitted = new Promise((resolve) => {
      addEventListener('resize', () => requestAnimationFrame(() => requestAnimationFrame(() => resolve())), { once: true });
    });
  });
  await page.setViewportSize(size);
  await page.evaluate(() => window.__toolsRefitted);
}

test('the tool buttons keep their words on one line in the settings menu as the window and the words change', async () => {
  const sizes = [{ width: 1000, height: 700 }, { width: 1280, height: 820 }, { width: 1440, height: 900 },
    { width: 390, height: 844, isMobile: true }];
  for (const { isMobile, ...viewport } of sizes) {
    const { context, page } = await openBoard(browser, { viewport, isMobile });
    try {
      await loadChart(page, BIRTH);
      assert.equal(await page.isVisible('#toolsBar'), false, 'the tools bar gives its buttons to the menu');
      // "立太极" becomes the longer "选宫立极" while a palace is being picked.
      for (const step of ['natal', 'picking']) {
        if (step === 'picking') await page.evaluate(() => document.getElementById('taijiPick').click());
        await openMenuFitted(page);
        const words = await toolWords(page);
        assert.deepEqual(words.wrapped, [], `${viewport.width}px ${step}: ${words.words}`);
        assert.deepEqual(words.clipped, [], `${viewport.width}px ${step}`);
        assert.match(words.font, /^\d+\.\d\dpx$/, 'the font is fitted inside the menu');
        await page.keyboard.press('Escape');
      }
      assert.equal(await page.textContent('#taijiPick'), '选宫立极');
    } finally {
      await context.close();
    }
  }
  // A window resized with the menu open is refitted.
  const { context, page } = await openBoard(browser, { viewport: { width: 1440, height: 900 } });
  try {
    await loadChart(page, BIRTH);
    await openMenuFitted(page);
    await resizeFitted(page, { width: 1000, height: 700 });
    const words = await toolWords(page);
    assert.deepEqual([words.wrapped, words.clipped], [[], []], `1000px after a resize: ${words.words}`);
  } finally {
    await context.close();
  }
});

// A birth whose self transformations leave the ring on every side: two side palaces and five
// top or bottom palaces.
const SELF_LINES_BIRTH = '198010150830';

/** How far the drawn relation marks stay inside the capture area and above the decade rail. */
function selfLineRoom(page) {
  return page.evaluate(() => {
    const capture = document.getElementById('captureArea').getBoundingClientRect();
    const stage = document.getElementById('chartStage').getBoundingClientRect();
    const railTop = document.getElementById('decadePeriodRow').getBoundingClientRect().top;
    const marks = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
    for (const mark of document.querySelectorAll('#relationLayer path, #relationLayer text')) {
      if (mark.closest('defs, mask, marker')) continue;
      const box = mark.getBoundingClientRect();
      if (!box.width && !box.height) continue;
      marks.left = Math.min(marks.left, box.left);
      marks.top = Math.min(marks.top, box.top);
      marks.right = Math.max(marks.right, box.right);
      marks.bottom = Math.max(marks.bottom, box.bottom);
    }
    return {
      leavesRing: marks.left < stage.left && marks.top < stage.top && marks.right > stage.right
        && marks.bottom > stage.bottom,
      room: { left: marks.left - capture.left, top: marks.top - capture.top,
        right: capture.right - marks.right, bottom: railTop - marks.bottom },
    };
  });
}

test('self-transformation arrows and letters stay inside the picture and clear of the period rails', async () => {
  const sizes = [...VIEWPORTS, { name: 'desktop-1920', viewport: { width: 1920, height: 1080 } }];
  for (const { name, viewport, isMobile } of sizes) {
    const { context, page } = await openBoard(browser, { viewport, isMobile });
    try {
      await loadChart(page, SELF_LINES_BIRTH);
      const { leavesRing, room } = await selfLineRoom(page);
      assert.ok(leavesRing, `${name}: the fixture's arrows leave the ring on all four sides`);
      for (const [side, value] of Object.entries(room)) {
        assert.ok(value >= 0, `${name}: arrows pass the ${side} edge by ${-value} px`);
      }
    } finally {
      await context.close();
    }
  }
});

test('the case bar and centre almanac describe the loaded birth', async () => {
  const cases = [
    ['199005170830', '女', '王小明'],
    ['198402050000', '男', ''],
  ];
  const { context, page } = await openBoard(browser, {});
  try {
    for (const [digits, gender, name] of cases) {
      await loadChart(page, digits, gender, name);
      const expected = await page.evaluate(([d, g]) => {
        const model = window.ChartAnalysisCore.getChartAnalysisModel(d, g);
        return model.basicInfo;
      }, [digits, gender]);
      const clock = `${digits.slice(0, 4)}.${digits.slice(4, 6)}.${digits.slice(6, 8)} ${digits.slice(8, 10)}:${digits.slice(10, 12)}`;
      const text = (id) => page.textContent(`#${id}`);
      assert.equal(await text('caseName'), name || '题目');
      assert.equal(await text('caseGender'), gender);
      assert.equal(await text('birthClock'), clock);
      assert.equal(await text('birthZodiac'), expected.birthBranch + expected.zodiac);
      assert.equal(await text('centerSolar'), `${clock} ${expected.birthBranch}${expected.zodiac}`);
      assert.equal(await text('centerLunar'), expected.lunarDate);
      assert.equal(await text('centerBureau'), expected.fiveElementsBureau);
      const pillars = await page.$$eval('#centerBazi .pillar-cell', (cells) => cells.map((c) => c.textContent));
      assert.deepEqual(pillars, expected.chineseDate.split(' ').map((p, i) => ['年', '农历月', '日', '时'][i] + p),
        'the month cell names its reckoning');
      const LIFE = '贪狼 巨门 禄存 文曲 廉贞 武曲 破军 武曲 廉贞 文曲 禄存 巨门'.split(' ');
      const BODY = '火星 天相 天梁 天同 文昌 天机 铃星 天相 天梁 天同 文昌 天机'.split(' ');
      assert.equal(await text('centerLifeMaster'), LIFE[expected.lifeBranchIndex]);
      assert.equal(await text('centerBodyMaster'), BODY[expected.birthBranchIndex]);
      assert.equal(await text('timeBasisLabel'), '标准时间');
      assert.equal(await page.isVisible('#solarBirthSummary'), false);
    }
  } finally {
    await context.close();
  }
});

test('the theme switch stores the choice and colours the page', async () => {
  const { context, page } = await openBoard(browser, {});
  try {
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    assert.equal(await page.textContent('#themeToggle'), '夜间');
    await clickControl(page, '#themeToggle');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    assert.equal(await page.getAttribute('#themeToggle', 'aria-label'), '切换日间模式');
    assert.equal(await page.getAttribute('meta[name="theme-color"]', 'content'), '#121e2c');
    assert.equal(await page.evaluate(() => localStorage.getItem('teaching_theme_mode')), 'dark');
    await page.reload();
    await page.waitForFunction(() => window.VellChartAPI);
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  } finally {
    await context.close();
  }
});
