'use strict';
// Shared steps for the chart board suites: open the built page, wait for a painted board and reach
// the controller through the page's own published objects.
const assert = require('node:assert/strict');
const { builtPageUrl, openPage } = require('../support/browser.js');

// The board hands each optional module it creates its options (sharing: the snapshot reader and
// applier; the record library: opening a record). The suites read those options by wrapping the
// module's `create` as the page publishes it, under the window member named beside the module;
// while a module is not installed a stand-in takes its place.
const CAPTURE_OPTIONS = (captures) => {
  const standIns = {
    ChartSharing: () => ({ captureImage: async () => null, shareImage: async () => null, downloadImage: async () => null }),
    ChartRecords: () => ({
      getStore: () => ({ activeGroupId: 'ungrouped', groups: [], records: [] }), load: () => null, save: () => null,
    }),
    ChartLibraryBook: () => ({ open() {}, render() {} }),
  };
  for (const [name, member] of captures) {
    let real;
    const create = (config) => {
      window[member] = config;
      return real && typeof real.create === 'function' ? real.create(config) : standIns[name]();
    };
    Object.defineProperty(window, name, {
      configurable: true,
      // Page modules publish frozen objects, whose create an inheriting object could not shadow.
      get: () => Object.freeze(real ? { ...real, create } : { create }),
      set: (value) => { real = value; },
    });
  }
};
const SHARING_CAPTURE = [['ChartSharing', '__boardShareConfig']];
const RECORDS_CAPTURE = [['ChartRecords', '__boardRecordsConfig'], ['ChartLibraryBook', '__boardLibraryConfig']];

// Each paint of the board leaves what it drew for waitPainted: the view in the renderer's own terms
// and the stage's size. The stage's `chart-rendered` comes at the end of a paint, which draws the
// controller's state of that moment at the size in the event. A listener on the window in the capture
// phase hears the stage's event, which does not bubble.
const RECORD_PAINTS = () => {
  window.addEventListener('chart-rendered', (event) => {
    if (event.target.id !== 'chartStage' || !window.VellChartAPI) return;
    window.__painted = { view: window.ChartRenderer.rules.viewKey(window.VellChartAPI.getState()), size: event.detail };
  }, true);
};

// The board opens on the present moment (its chart, the current year and month on the rails, the
// Bazi board's year): every board starts at this one unless a test gives its own clock.
const BOARD_CLOCK = new Date('2026-05-01T10:30:00+08:00');

/**
 * openBoard(browser, options?): a fresh page with a painted board; options.viewport, clock (the
 * moment the page starts at, running on from there; BOARD_CLOCK when none is given; false for a
 * case that stands in for the page's timers itself and asserts nothing of the date), query,
 * storage, deviceScaleFactor, reducedMotion, captureRecords (a record store and library, stand-ins while
 * none is installed) and initScript (run in every page of the context before the page's own scripts).
 */
async function openBoard(browser, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1280, height: 820 },
    timezoneId: options.timezoneId || 'Asia/Shanghai',
    deviceScaleFactor: options.deviceScaleFactor || 1,
    reducedMotion: options.reducedMotion || 'no-preference',
    isMobile: !!options.isMobile,
    hasTouch: !!options.isMobile,
  });
  if (options.storage) {
    await context.addInitScript((entries) => {
      for (const [key, value] of entries) localStorage.setItem(key, value);
    }, Object.entries(options.storage));
  }
  await context.addInitScript(RECORD_PAINTS);
  await context.addInitScript(CAPTURE_OPTIONS, options.captureRecords ? SHARING_CAPTURE.concat(RECORDS_CAPTURE) : SHARING_CAPTURE);
  if (options.initScript) await context.addInitScript(options.initScript);
  const page = await context.newPage();
  if (options.clock !== false) await page.clock.install({ time: options.clock || BOARD_CLOCK });
  const log = { pageErrors: [], consoleErrors: [] };
  page.on('pageerror', (error) => log.pageErrors.push(String(error && error.stack || error)));
  page.on('console', (message) => { if (message.type() === 'error') log.consoleErrors.push(message.text()); });
  await page.goto(builtPageUrl('teaching-chart.html', options.query || ''));
  await page.waitForFunction(() => window.VellChartAPI && window.ChartBoard
    && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  await page.waitForSelector('#appBoot', { state: 'detached' });
  return { context, page, log };
}

/**
 * withBoard(browser, options, body): a fresh board (openBoard's options, and options.birth loaded
 * first when given), body(page, context), no page errors; the context is closed after.
 */
async function withBoard(browser, options, body) {
  const { context, page, log } = await openBoard(browser, options);
  try {
    if (options.birth) await loadChart(page, options.birth);
    await body(page, context);
    assert.deepEqual(log.pageErrors, []);
  } finally {
    await context.close();
  }
}

// The screens a teacher shows the board on, each judged in both themes.
const SCREENS = Object.freeze([[1280, 820], [1440, 900], [1000, 700], [390, 844]]);

/**
 * onEachScreen(browser, t, options, body): body(page, {width, height, theme}) on a fresh board (as
 * withBoard, options' storage joined by the theme's) at every screen in both themes, a subtest each.
 */
async function onEachScreen(browser, t, options, body) {
  for (const [width, height] of SCREENS) {
    for (const theme of ['light', 'dark']) {
      await t.test(`${width}×${height} ${theme}`, () => withBoard(browser, { ...options, viewport: { width, height },
        isMobile: width <= 600, storage: { ...options.storage, teaching_theme_mode: theme } },
      (page) => body(page, { width, height, theme })));
    }
  }
}

/** press(page, id): activates a control the way the settings menu would (it may sit in the closed menu). */
const press = (page, id) => page.evaluate((target) => document.getElementById(target).click(), id);

/** loadChart(page, digits, gender): load a birth through ChartBoard and wait for its paint. */
async function loadChart(page, digits, gender = '男', name = '测试') {
  const ok = await page.evaluate(([d, g, n]) => window.ChartBoard.loadQuick(d, g, n), [digits, gender, name]);
  if (!ok) throw new Error(`loadQuick refused ${digits}`);
  await waitPainted(page);
}

/**
 * waitPainted(page): wait until the board's last paint drew the controller's present state, every
 * field a paint depends on, at the stage's present size (an action that changes one of them, or the
 * board's room, is followed by a paint; one that changes none has nothing to wait for).
 */
async function waitPainted(page) {
  await page.waitForFunction(() => {
    const painted = window.__painted;
    const stage = document.getElementById('chartStage');
    const present = window.ChartRenderer.rules.viewKey(window.VellChartAPI.getState());
    return !!painted && Object.keys(present).every((field) => painted.view[field] === present[field])
      && painted.size.width === stage.clientWidth && painted.size.height === stage.clientHeight;
  });
}

/**
 * baziLinesDrawn(page, action): runs an action that renders the Bazi board and resolves once its lines
 * are drawn. The board writes its table at once and draws the lines in the frame it asks for then;
 * a frame asked for on the board's chart-rendered, armed before the action, comes after that one.
 */
async function baziLinesDrawn(page, action) {
  await page.evaluate(() => {
    window.__baziLinesDrawn = new Promise((resolve) => document.getElementById('baziArea')
      .addEventListener('chart-rendered', () => requestAnimationFrame(() => resolve()), { once: true }));
  });
  await action();
  await page.evaluate(() => window.__baziLinesDrawn);
}

/** boardState(page): a plain copy of the fields the suites compare. */
function boardState(page) {
  return page.evaluate(() => {
    const s = window.VellChartAPI.getState();
    return {
      decadeIndex: s.decadeIndex, year: s.year, monthId: s.monthId, flyingSource: s.flyingSource,
      taiji: { ...s.taiji }, heluo: s.heluo.slice(), taijiPicking: s.taijiPicking, allStars: s.allStars,
      birthTypes: s.birthTypes.slice(), selfTypes: s.selfTypes.slice(), flyingTypes: s.flyingTypes.slice(),
      decadeTypes: s.decadeTypes.slice(), yearTypes: s.yearTypes.slice(), flyingLines: s.flyingLines,
      combineTypes: s.combineTypes.slice(), theme: s.theme,
    };
  });
}

/** frame(page, kind): life palaces of the current decade and year from the model itself. */
function modelFacts(page) {
  return page.evaluate(() => {
    const s = window.VellChartAPI.getState();
    return { decades: s.model.decades.map((d) => ({ bigLife: d.bigLife, years: d.years.map((y) => ({ year: y.year, yearLife: y.yearLife })) })) };
  });
}

/** clickControl(page, selector): a user's click on a control, opening the settings menu first when it lies there. */
async function clickControl(page, selector) {
  const inClosedMenu = await page.$eval(selector, (el) => {
    const menu = el.closest('#headerSettingsMenu');
    return !!menu && menu.hidden;
  });
  if (inClosedMenu) await page.click('#openHeaderSettings');
  await page.click(selector);
}

async function clickRail(page, railId, value) {
  await page.click(`#${railId} .period-button[data-value="${value}"]`);
  await waitPainted(page);
}

const fixIndex = (value) => ((value % 12) + 12) % 12;

module.exports = { openBoard, withBoard, onEachScreen, press, loadChart, waitPainted, baziLinesDrawn, boardState, modelFacts, clickRail, clickControl, fixIndex };
