'use strict';
// Opens the birth editor test host (tests/pages/birth-editor.html), holding the chart page's own
// birth editor form, against the assembled app folder and offers the few page reads and gestures
// the birth editor tests and bench share.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { openPage, BUILT_APP_DIR, ROOT } = require('../support/browser.js');

const HOST_SOURCE = path.join(ROOT, 'tests', 'pages', 'birth-editor.html');
const BASE_RE = /<base href="[^"]*">/;
const FORM_SLOT = "<!-- birth editor form: the chart page's own, put in by the browser test -->";
const FORM_RE = /<form class="sheet-panel birth-editor" id="birthEditor"[^>]*>[\s\S]*?<\/form>/;

/** The birth editor form as the built chart page has it, so the editor is tested on the real markup. */
function pageForm() {
  const page = fs.readFileSync(path.join(BUILT_APP_DIR, 'teaching-chart.html'), 'utf8');
  const form = page.match(FORM_RE);
  if (!form) throw new Error('teaching-chart.html has no birth editor form');
  return form[0];
}

let hostFile = null;
const CLOCK_START = Date.parse('2026-01-01T00:00:00Z');
// Pages whose timers run on a paused clock that only `settle` moves.
const clocked = new WeakSet();

/** hostUrl(): string — file: address of a copy of the host whose base is the built app folder. */
function hostUrl() {
  if (!hostFile) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'birth-editor-'));
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
    const base = pathToFileURL(BUILT_APP_DIR).href + '/';
    const html = fs.readFileSync(HOST_SOURCE, 'utf8').replace(BASE_RE, `<base href="${base}">`)
      .replace(FORM_SLOT, () => pageForm());
    hostFile = path.join(dir, 'birth-editor.html');
    fs.writeFileSync(hostFile, html);
  }
  return pathToFileURL(hostFile).href;
}

/**
 * openHost(context, options?: {realTime?: boolean}): {page, log} — the host page with its editor
 * made and wheels started. The page's clock (timers, animation frames, performance.now) is paused
 * and moves only in `settle`, so what a test sees never depends on how busy the machine is; a
 * benchmark that times the page asks for real time.
 */
async function openHost(context, options = {}) {
  if (!options.realTime) {
    await context.clock.install({ time: CLOCK_START });
    await context.clock.pauseAt(CLOCK_START + 1000);
  }
  const opened = await openPage(context, hostUrl());
  if (!options.realTime) clocked.add(opened.page);
  await opened.page.waitForFunction(() => window.birthHost && document.querySelector('.birth-wheel'));
  return opened;
}

/**
 * settle(page, ms?): runs the page's timers for ms of its clock (waits that long on a real-time page).
 * Wheel reports come 85–100 ms after a gesture; repositioning ends 260 ms after a sync.
 */
const settle = (page, ms = 400) => (clocked.has(page) ? page.clock.runFor(ms) : page.waitForTimeout(ms));

/**
 * scrollToRest(page, name, gesture): runs the gesture (a mouse wheel turn, a swipe) on a wheel and
 * waits for the browser's own scrolling, fling and snap included, to end. That scrolling runs in
 * real time; what the wheel makes of it waits on the page's clock until the next `settle`.
 */
async function scrollToRest(page, name, gesture) {
  const viewport = `[data-wheel="${name}"] .birth-wheel-viewport`;
  await page.$eval(viewport, (element) => {
    element.dataset.scrollEnded = 'no';
    element.addEventListener('scrollend', () => { element.dataset.scrollEnded = 'yes'; }, { once: true });
  });
  await gesture();
  await page.waitForSelector(`${viewport}[data-scroll-ended="yes"]`, { state: 'attached' });
}

/** openSheet(page, input): fill the editor from a birth input and show the sheet. */
async function openSheet(page, input) {
  await page.evaluate((value) => window.birthHost.open(value), input);
  await settle(page);
}

/** readSheet(page): what the carrier fields, the wheels and the preview hold. */
function readSheet(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const selected = (name) => {
      const item = document.querySelector(`[data-wheel="${name}"] .birth-wheel-item.is-selected`);
      return item ? item.textContent : null;
    };
    const count = (name) => document.querySelectorAll(`[data-wheel="${name}"] .birth-wheel-item`).length;
    const shown = (id) => Boolean($(id) && $(id).getClientRects().length);
    return {
      date: $('birthDate').value, time: $('birthTime').value, digits: $('quickDigits').value,
      lunar: [$('birthLunarYear').value, $('birthLunarMonth').value, $('birthLunarDay').value].join('/'),
      place: [$('birthProvince').value, $('birthCity').value, $('birthDistrict').value].join('/'),
      longitude: $('birthLongitude').value, caption: $('longitudeCaption').textContent,
      note: $('regionCoordinateNote').textContent, solarTime: $('useSolarTime').checked,
      calendar: $('lunarCalendar').getAttribute('aria-pressed') === 'true' ? 'lunar' : 'solar',
      regionShown: shown('birthRegionWrap'), solarRowShown: shown('birthSolarRow'),
      calibrationShown: shown('longitudeCalibration'),
      wheels: ['year', 'month', 'day', 'hour', 'minute', 'province', 'city', 'district'].map(selected).join('/'),
      dayCount: count('day'),
      title: $('timePreviewTitle').textContent, clock: $('timePreviewClock').textContent,
      details: $('timePreviewDetails').textContent,
      warning: $('timePreviewWarning').hidden ? '' : $('timePreviewWarning').textContent,
      pending: $('timePreview').classList.contains('is-pending'),
      error: $('editorError').textContent,
      compact: ['sheet', 'sheetBackdrop'].map((id) => $(id).classList.contains('birth-compact')).join('/'),
    };
  });
}

/** pressOnWheel(page, name, key, times?): keyboard moves on a focused wheel, then settle. */
async function pressOnWheel(page, name, key, times = 1) {
  await page.focus(`[data-wheel="${name}"] .birth-wheel-viewport`);
  for (let i = 0; i < times; i += 1) await page.keyboard.press(key);
  await settle(page);
}

/** clickWheelItem(page, name, label): click the item with that label, then settle. */
async function clickWheelItem(page, name, label) {
  await page.locator(`[data-wheel="${name}"] .birth-wheel-item`, { hasText: label }).first().click();
  await settle(page);
}

/** submit(page): press "生成排盘"; returns the host's read birth (null on failure) and the error line. */
async function submit(page) {
  await page.click('#birthSubmit');
  return page.evaluate(() => ({ birth: window.birthHost.submitted, error: document.getElementById('editorError').textContent }));
}

module.exports = { hostUrl, openHost, openSheet, readSheet, pressOnWheel, clickWheelItem, submit, settle, scrollToRest };
