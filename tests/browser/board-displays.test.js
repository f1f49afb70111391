'use strict';
// The board's optional displays on the built page: day and hour rails below the month, the small
// limit, period stars, the twelve-spirit cycles and the 三方四正 outline. With all of them off the
// board's markup equals the reference taken from the tree before they existed; switched on they are
// stored, restored, saved with a record, shared, pictured, and laid out without overlaps.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { launchBrowser, builtPageUrl, SCREENSHOT_DIR } = require('../support/browser.js');
const { openBoard, withBoard, loadChart, waitPainted, clickRail, clickControl, modelFacts } = require('./chart-board-helpers.js');
const markup = require('../support/board-markup.js');
const REFERENCE = require('./board-markup-reference.json');

const BIRTH = '199005170830';
const CLOCK = markup.CLOCK;
const KEYS = Object.freeze({ dayHourRails: 'teaching_day_hour_rails_v1', minorLimit: 'teaching_minor_limit_v1',
  periodStars: 'teaching_period_stars_v1', spiritCycles: 'teaching_twelve_spirits_v1', sanfang: 'teaching_sanfang_v1' });
const ALL_ON = Object.freeze({ [KEYS.dayHourRails]: '1', [KEYS.minorLimit]: '1', [KEYS.periodStars]: '1',
  [KEYS.spiritCycles]: 'changsheng,boshi,suiqian,jiangqian', [KEYS.sanfang]: '1' });
const SWITCHES = Object.freeze(['toggleDayHourRails', 'toggleMinorLimit', 'togglePeriodStars', 'toggleSanfang', 'toggleSpirits']);

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

/** waitDetail(page): the painted board shows the state's day and hour as well as its other periods. */
async function waitDetail(page) {
  await waitPainted(page);
  await page.waitForFunction(() => {
    const state = window.VellChartAPI.getState();
    const stage = document.getElementById('chartStage');
    return stage.getAttribute('data-day') === state.dayId
      && stage.getAttribute('data-hour') === (state.hourIndex === null ? null : String(state.hourIndex));
  });
}

/** Decade 3, its third year and that year's second month, the way a user picks them. */
async function pickMonth(page) {
  await clickRail(page, 'decadeOptions', 3);
  const year = await page.getAttribute('#yearOptions .period-button:nth-child(3)', 'data-value');
  await clickRail(page, 'yearOptions', year);
  await page.waitForSelector('#monthOptions .period-button:nth-child(2)');
  await page.click('#monthOptions .period-button:nth-child(2)');
  await waitDetail(page);
}

async function clickDetail(page, rail, position) {
  await page.click(`#${rail} .period-button:nth-child(${position})`);
  await waitDetail(page);
}

const captionsOf = (page, kind) => page.$$eval(`#chartStage .${kind}-role-caption`, (spans) => spans.map((span) => span.textContent));

test('every display off: the board\'s markup equals the reference, on a first start and with unreadable stored values', async (t) => {
  const unreadable = { [KEYS.dayHourRails]: 'true', [KEYS.minorLimit]: 'on', [KEYS.periodStars]: '{"v":1}',
    [KEYS.spiritCycles]: 'changsheng,elsewhere', [KEYS.sanfang]: '0' };
  for (const [name, storage] of [['first start', undefined], ['unreadable values', unreadable]]) {
    await t.test(name, async () => {
      const captured = markup.digests(await markup.captureBoardMarkup(browser, { storage }));
      assert.deepEqual(captured, REFERENCE);
    });
  }
});

test('switched on and off again through the menu, the board returns to the reference markup', async () => {
  const entry = markup.CASES.find((c) => c.name === 'year, month, source, tints, reference point');
  const reference = REFERENCE.find((r) => r.name === entry.name && r.viewport === 'desktop');
  const { context, page, log } = await openBoard(browser, { clock: CLOCK, storage: ALL_ON });
  try {
    await markup.playCase(page, entry);
    await page.waitForSelector('#dayOptions .period-button');
    await clickDetail(page, 'dayOptions', 4);
    await clickDetail(page, 'hourOptions', 7);
    assert.ok((await captionsOf(page, 'hour')).length === 12, 'the hour frame is on the board');
    // Switches that leave the periods as they are patch the palaces in place; the rails' switch
    // takes the day away, which moves the reference point to the month's frame like another month would.
    const articles = await page.evaluateHandle(() => Array.from(document.querySelectorAll('#palaceGrid > article')));
    for (const id of ['togglePeriodStars', 'toggleSpirits', 'toggleMinorLimit', 'toggleSanfang']) {
      await clickControl(page, `#${id}`);
      await markup.settle(page);
    }
    const kept = await page.evaluate((before) => before.every((article, i) => article === document.querySelectorAll('#palaceGrid > article')[i]),
      articles);
    assert.ok(kept, 'no switch rebuilt the grid: each was a patch');
    await clickControl(page, '#toggleDayHourRails');
    await markup.settle(page);
    assert.deepEqual(await page.evaluate(() => ['dayHourRails', 'minorLimit', 'periodStars', 'sanfang']
      .map((key) => window.VellChartAPI.getState()[key])), [false, false, false, false]);
    const now = markup.digests([{ name: entry.name, viewport: 'desktop', ...(await markup.boardMarkup(page)) }])[0];
    assert.deepEqual(now, reference);
    assert.deepEqual(log.pageErrors, []);
  } finally {
    await context.close();
  }
});

test('the day and hour rails by mouse: frames, captions, deselection and the rows that come and go', async () => {
  await withBoard(browser, { clock: CLOCK, storage: { [KEYS.dayHourRails]: '1' }, birth: BIRTH }, async (page) => {
    assert.equal(await page.isHidden('#dayPeriodRow'), true, 'no day row before a month is chosen');
    await pickMonth(page);
    const month = await page.evaluate(() => {
      const item = window.VellChartAPI.getState().monthItem;
      return { first: item.dayRange[0], last: item.dayRange[1], startDate: item.startDate };
    });
    const days = await page.$$eval('#dayOptions .period-button', (buttons) => buttons.map((b) => b.dataset.value));
    assert.equal(days.length, month.last - month.first + 1);
    assert.equal(days[0], month.startDate);
    assert.equal(await page.textContent('#dayOptions .period-button:first-child .period-name'), month.first === 1 ? '初一' : '十六');
    assert.equal(await page.isHidden('#hourPeriodRow'), true);
    // The day rail came after start-up and still takes the mouse wheel along its row.
    await page.$eval('#dayOptions', (rail) => rail.scrollTo({ left: 0, behavior: 'instant' }));
    await page.hover('#dayOptions .period-button:first-child');
    await page.mouse.wheel(0, 80);
    await page.waitForFunction(() => document.getElementById('dayOptions').scrollLeft > 0);

    await clickDetail(page, 'dayOptions', 5);
    const day = await page.evaluate(() => window.VellChartAPI.getState().dayItem);
    assert.equal(await page.getAttribute('#chartStage', 'data-day'), day.id);
    await page.waitForFunction((id) => (document.querySelector('#hourOptions .period-button') || {}).title?.includes(id), day.id);
    const dayCaptions = await page.$$eval('#chartStage article', (articles) => articles.map((a) => [Number(a.dataset.entity),
      (a.querySelector('.day-role-caption') || {}).textContent]));
    for (const [entity, text] of dayCaptions) {
      const role = day.rolesByEntity[entity];
      assert.equal(text, `日${role === '交友' ? '友' : role.charAt(0)}`, `palace ${entity}`);
    }
    assert.equal(await page.$eval(`#palace-${day.dayLife} .day-role-caption`, (span) => span.classList.contains('life')), true);
    assert.deepEqual(await page.$$eval('#hourOptions .period-button .period-name', (names) => names.map((n) => n.textContent)),
      ['子时', '丑时', '寅时', '卯时', '辰时', '巳时', '午时', '未时', '申时', '酉时', '戌时', '亥时']);

    await clickDetail(page, 'hourOptions', 1);
    const hour = await page.evaluate(() => window.VellChartAPI.getState().hourItem);
    assert.deepEqual([hour.index, hour.hourLife], [0, day.dayLife], 'the 子 hour stands on the day\'s palace');
    assert.equal(await page.$eval(`#palace-${hour.hourLife} .hour-role-caption`, (span) => span.textContent), '时命');
    assert.equal(await page.getAttribute('#hourOptions .period-button:first-child', 'aria-pressed'), 'true');

    await clickDetail(page, 'hourOptions', 1);
    assert.equal(await page.getAttribute('#chartStage', 'data-hour'), null, 'the same hour again deselects it');
    await clickDetail(page, 'dayOptions', 5);
    assert.deepEqual([await page.getAttribute('#chartStage', 'data-day'), await page.isHidden('#hourPeriodRow')], [null, true]);
    assert.deepEqual(await captionsOf(page, 'day'), []);

    // Another month clears the day; switching the rails off takes the rows away.
    await clickDetail(page, 'dayOptions', 2);
    await page.click('#monthOptions .period-button:nth-child(3)');
    await waitDetail(page);
    assert.equal(await page.getAttribute('#chartStage', 'data-day'), null);
    await clickControl(page, '#toggleDayHourRails');
    await page.waitForSelector('#dayPeriodRow', { state: 'detached' });
    assert.equal(await page.$('#hourPeriodRow'), null);
  });
});

test('the day and hour rails by keyboard: one tab stop, arrows, Home and End, Enter chooses', async () => {
  await withBoard(browser, { clock: CLOCK, storage: { [KEYS.dayHourRails]: '1' }, birth: BIRTH }, async (page) => {
    await pickMonth(page);
    const tabStops = await page.$$eval('#dayOptions .period-button', (buttons) => buttons.filter((b) => b.tabIndex === 0).length);
    assert.equal(tabStops, 1);
    await page.focus('#dayOptions .period-button:first-child');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.parentElement.id + ':' + [...document.activeElement.parentElement.children]
      .indexOf(document.activeElement)), 'dayOptions:2');
    await page.keyboard.press('Enter');
    await waitDetail(page);
    const chosen = await page.$eval('#dayOptions .period-button:nth-child(3)', (b) => b.dataset.value);
    assert.equal(await page.getAttribute('#chartStage', 'data-day'), chosen);
    await page.keyboard.press('End');
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('#dayOptions').lastElementChild), true);
    await page.keyboard.press('Home');
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('#dayOptions').firstElementChild), true);

    await page.focus('#hourOptions .period-button:first-child');
    await page.keyboard.press('End');
    await page.keyboard.press('Space');
    await waitDetail(page);
    assert.equal(await page.getAttribute('#chartStage', 'data-hour'), '11');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.value), '11', 'the focus stays on the chosen hour');
  });
});

test('settings: stored when switched, restored after a reload, with the board they show', async () => {
  await withBoard(browser, { clock: CLOCK, birth: BIRTH }, async (page) => {
    for (const id of SWITCHES.concat('toggleSpiritsBoshi')) assert.equal(await page.getAttribute(`#${id}`, 'aria-pressed'), 'false', id);
    assert.equal(await page.isDisabled('#toggleSpiritsBoshi'), true, 'the other cycles wait for 长生');
    for (const id of SWITCHES) await clickControl(page, `#${id}`);
    await clickControl(page, '#toggleSpiritsSuiqian');
    const stored = await page.evaluate((keys) => Object.fromEntries(Object.values(keys).map((key) => [key, localStorage.getItem(key)])), KEYS);
    assert.deepEqual(stored, { [KEYS.dayHourRails]: '1', [KEYS.minorLimit]: '1', [KEYS.periodStars]: '1',
      [KEYS.spiritCycles]: 'changsheng,suiqian', [KEYS.sanfang]: '1' });
    await page.reload();
    await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
    for (const id of SWITCHES.concat('toggleSpiritsSuiqian')) assert.equal(await page.getAttribute(`#${id}`, 'aria-pressed'), 'true', id);
    assert.equal(await page.getAttribute('#toggleSpiritsBoshi', 'aria-pressed'), 'false');
    await page.waitForSelector('#palace-0 .palace-spirits');
    assert.equal(await page.$$eval('#palace-0 .palace-spirits .spirit', (spans) => spans.map((s) => s.className).join(' ')),
      'spirit spirit-changsheng spirit spirit-suiqian');
    assert.equal(await page.$eval('#chartStage', (stage) => stage.classList.contains('sanfang-on')), true);
  });
});

test('a record saved with a day and an hour opens at them again in a page loaded anew',
  { todo: 'about one run in four on two cores the saved record is gone from storage when the page has loaded anew' }, async () => {
  const { context, page, log } = await openBoard(browser, { clock: CLOCK, storage: { [KEYS.dayHourRails]: '1' } });
  try {
    await loadChart(page, BIRTH, '女', '日时');
    await pickMonth(page);
    await clickDetail(page, 'dayOptions', 9);
    await clickDetail(page, 'hourOptions', 4);
    const picked = () => page.evaluate(() => {
      const state = window.VellChartAPI.getState();
      return { monthId: state.monthId, dayId: state.dayId, hourIndex: state.hourIndex };
    });
    const chosen = await picked();
    await page.click('#favoriteRecord');
    const record = await page.evaluate(() => JSON.parse(localStorage.getItem('ziwei-teaching-board-history-v1')).records
      .find((entry) => entry.name === '日时'));
    assert.deepEqual([record.viewState.dayId, record.viewState.hourIndex], [chosen.dayId, chosen.hourIndex]);
    // The page's address names the record, as the import page opens one: a new load shows it.
    const address = builtPageUrl('teaching-chart.html', `?record=${encodeURIComponent(record.id)}`);
    await page.goto(address);
    await page.waitForFunction((id) => document.getElementById('chartStage').getAttribute('data-day') === id, chosen.dayId)
      .catch(async (error) => {
        const facts = await page.evaluate(() => ({ address: location.href, digits: window.VellChartAPI.getState().model.quickDigits,
          stored: String(localStorage.getItem('ziwei-teaching-board-history-v1')).includes(new URLSearchParams(location.search).get('record')),
          status: document.getElementById('status').textContent }));
        throw new Error(`${error.message}; the board holds ${JSON.stringify({ ...(await picked()), ...facts, errors: log.pageErrors })}`);
      });
    await waitDetail(page);
    assert.deepEqual(await picked(), chosen);
    assert.equal(await page.getAttribute(`#dayOptions .period-button[data-value="${chosen.dayId}"]`, 'aria-pressed'), 'true');
    assert.equal(await page.getAttribute(`#hourOptions .period-button[data-value="${chosen.hourIndex}"]`, 'aria-pressed'), 'true');
    assert.equal(await page.$eval(`#palace-${await page.evaluate(() => window.VellChartAPI.getState().hourItem.hourLife)} .hour-role-caption`,
      (span) => span.textContent), '时命');
    assert.deepEqual(log.pageErrors, []);
  } finally {
    await context.close();
  }
});

test('the share form carries a day and an hour; a reader that knows neither keeps the month', async () => {
  await withBoard(browser, { clock: CLOCK, storage: { [KEYS.dayHourRails]: '1' }, birth: BIRTH }, async (page) => {
    await pickMonth(page);
    await clickDetail(page, 'dayOptions', 3);
    await clickDetail(page, 'hourOptions', 6);
    const sent = await page.evaluate(() => {
      const config = window.__boardShareConfig;
      return { snapshot: window.ChartSharing.normalizeSnapshot(config.getSnapshot()),
        extra: window.ChartSharing.sanitizeExtraView(JSON.parse(JSON.stringify(config.getExtraView()))),
        state: { dayId: window.VellChartAPI.getState().dayId, hourIndex: window.VellChartAPI.getState().hourIndex,
          monthId: window.VellChartAPI.getState().monthId } };
    });
    assert.deepEqual([sent.extra.dayId, sent.extra.hourIndex], [sent.state.dayId, sent.state.hourIndex]);
    const older = { ...sent.extra };
    delete older.dayId;
    delete older.hourIndex;
    for (const [name, extra, expected] of [['with them', sent.extra, sent.state],
      ['without them', older, { ...sent.state, dayId: null, hourIndex: null }]]) {
      await loadChart(page, '198402051420', '男');
      await page.evaluate(({ snapshot, extraView }) => window.__boardShareConfig.applySnapshot(snapshot, { extraView }),
        { snapshot: sent.snapshot, extraView: extra });
      await waitDetail(page);
      assert.deepEqual(await page.evaluate(() => ({ dayId: window.VellChartAPI.getState().dayId,
        hourIndex: window.VellChartAPI.getState().hourIndex, monthId: window.VellChartAPI.getState().monthId })), expected, name);
      await page.click('#makeOwn');
    }
  });
});

test('三方四正 follows the pointer and the keyboard focus; a touch hold pins it', async (t) => {
  const outlined = (page) => page.$$eval('#palaceGrid article', (articles) => ({
    focus: articles.filter((a) => a.classList.contains('sanfang-focus')).map((a) => Number(a.dataset.entity)),
    members: articles.filter((a) => a.classList.contains('sanfang-member')).map((a) => Number(a.dataset.entity)).sort((x, y) => x - y),
  }));
  const ring = (index) => [index, (index + 4) % 12, (index + 6) % 12, (index + 8) % 12].sort((x, y) => x - y);
  await t.test('desktop', () => withBoard(browser, { clock: CLOCK, storage: { [KEYS.sanfang]: '1' }, birth: BIRTH }, async (page) => {
    await page.focus('#palace-2 .palace-flying-trigger');
    assert.deepEqual(await outlined(page), { focus: [2], members: ring(2) });
    // The arrow keys walk the ring; the outline goes with the focus: 寅 (2) up to 卯 (3).
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await outlined(page), { focus: [3], members: ring(3) });
    await page.hover('#palace-7');
    assert.deepEqual(await outlined(page), { focus: [7], members: ring(7) }, 'the pointer comes first');
    await page.mouse.move(5, 5);
    assert.deepEqual(await outlined(page), { focus: [3], members: ring(3) }, 'back to the focus when the pointer leaves');
    const style = await page.$eval('#palace-3', (a) => {
      const before = getComputedStyle(a, '::before');
      return { border: before.borderTopStyle, z: before.zIndex, content: getComputedStyle(a.querySelector('.palace-content')).zIndex };
    });
    assert.deepEqual(style, { border: 'solid', z: '0', content: '1' }, 'drawn under the palace content');
    await clickControl(page, '#toggleSanfang');
    await waitPainted(page);
    assert.deepEqual(await outlined(page), { focus: [], members: [] }, 'switched off, nothing is outlined');
  }));
  await t.test('touch', () => withBoard(browser, { clock: CLOCK, storage: { [KEYS.sanfang]: '1' }, birth: BIRTH,
    viewport: { width: 390, height: 844 }, isMobile: true }, async (page) => {
    const taiji = () => page.evaluate(() => window.VellChartAPI.getState().taiji.active);
    const box = await page.locator('#palace-9').boundingBox();
    const cdp = await page.context().newCDPSession(page);
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
    const point = [{ x: box.x + box.width / 2, y: box.y + box.height / 2 }];
    await touch('touchStart', point);
    await page.waitForFunction(() => document.getElementById('palace-9').classList.contains('sanfang-focus'));
    await touch('touchEnd', []);
    assert.deepEqual(await outlined(page), { focus: [9], members: ring(9) });
    assert.equal(await taiji(), false, 'the hold shows the outline instead of placing the reference point');
  }));
});

/** Overlaps between what a palace shows, and text below 9 px, as a teacher would spot them. */
function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const box = (element) => element.getBoundingClientRect();
    const meets = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
    const rgba = (text) => (text.match(/[\d.]+/g) || []).map(Number).concat([1]).slice(0, 4);
    const luminance = ([r, g, b]) => [r, g, b].map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
    // The text's colour against its own box's background laid over the palace's.
    const contrast = (element, article) => {
      const over = (top, below) => top.slice(0, 3).map((v, i) => v * top[3] + below[i] * (1 - top[3]));
      const palace = rgba(getComputedStyle(article).backgroundColor);
      const background = over(rgba(getComputedStyle(element).backgroundColor), palace);
      const [a, b] = [luminance(over(rgba(getComputedStyle(element).color), background)), luminance(background)].sort((x, y) => y - x);
      return (a + 0.05) / (b + 0.05);
    };
    for (const article of document.querySelectorAll('#palaceGrid > article')) {
      const name = article.getAttribute('aria-label');
      const rows = [...article.querySelectorAll('.star-row')].map((row) => ({ text: row.id, box: box(row.querySelector('.star-name')) }));
      const captions = [...article.querySelectorAll('.period-context > span, .period-stamp')].map((span) => ({ text: span.textContent, box: box(span) }));
      const spirits = article.querySelector('.palace-spirits');
      const parts = rows.concat(captions, spirits ? [{ text: 'spirits', box: box(spirits) }] : []);
      parts.forEach((a, i) => parts.slice(i + 1).forEach((b) => { if (meets(a.box, b.box)) faults.push(`${name}: ${a.text} on ${b.text}`); }));
      const article_ = box(article);
      for (const part of parts) {
        if (part.box.left < article_.left - 0.5 || part.box.right > article_.right + 0.5 || part.box.bottom > article_.bottom + 0.5) {
          faults.push(`${name}: ${part.text} outside the palace`);
        }
      }
      for (const text of article.querySelectorAll('.spirit, .period-star .star-name, .period-context > span')) {
        const size = parseFloat(getComputedStyle(text).fontSize);
        if (size < 9) faults.push(`${name}: ${text.textContent} at ${size}px`);
        const ratio = contrast(text, article);
        if (ratio < 4.5) faults.push(`${name}: ${text.textContent} at a contrast of ${ratio.toFixed(2)}`);
      }
    }
    return faults;
  });
}

test('every display on at 1280×820 and 390×844: legible, nothing overlapping, the picture lists the period stars', async (t) => {
  for (const [name, viewport] of [['desktop', { width: 1280, height: 820 }], ['phone', { width: 390, height: 844 }]]) {
    await t.test(name, () => withBoard(browser, { clock: CLOCK, storage: ALL_ON, birth: BIRTH, viewport, isMobile: viewport.width < 600 },
      async (page) => {
        const facts = await modelFacts(page);
        await clickRail(page, 'decadeOptions', 3);
        await clickRail(page, 'yearOptions', facts.decades[3].years[2].year);
        await page.waitForSelector('#monthOptions .period-button:nth-child(2)');
        await page.click('#monthOptions .period-button:nth-child(2)');
        await waitDetail(page);
        await clickDetail(page, 'dayOptions', 5);
        await clickDetail(page, 'hourOptions', 1);
        await clickControl(page, '#togglePeriodMutagens');
        await waitPainted(page);
        await markup.settle(page);
        if (name === 'desktop') await page.hover('#palace-6');
        else await page.focus('#palace-6 .palace-flying-trigger');
        assert.equal(await page.$$eval('#chartStage .period-star', (rows) => rows.length), 50, 'ten stars for each of five periods');
        assert.equal(await page.$$eval('#chartStage .palace-spirits .spirit', (spans) => spans.length), 48);
        assert.equal(await page.$$eval('#chartStage .minor-limit-caption', (spans) => spans.length), 1);
        assert.deepEqual(await layoutFaults(page), []);
        await page.screenshot({ path: path.join(SCREENSHOT_DIR, `board-displays-${name}.png`), fullPage: true });
        await page.locator('#chartStage').screenshot({ path: path.join(SCREENSHOT_DIR, `board-displays-${name}-stage.png`) });
        await clickControl(page, '#themeToggle');
        await page.waitForFunction(() => document.getElementById('chartStage').getAttribute('data-theme') === 'dark');
        await markup.settle(page);
        assert.deepEqual(await layoutFaults(page), [], 'the dark theme');
        await page.locator('#chartStage').screenshot({ path: path.join(SCREENSHOT_DIR, `board-displays-${name}-dark-stage.png`) });
        await clickControl(page, '#themeToggle');
        await page.waitForFunction(() => document.getElementById('chartStage').getAttribute('data-theme') === 'light');
        await markup.settle(page);

        // The picture: the period stars as rebuilt blocks in their tints, the day and hour in the heading.
        const live = await page.$$eval('#chartStage .period-star .star-name', (names) => names.map((n) => [n.textContent, getComputedStyle(n).color]));
        await page.evaluate(() => {
          let library;
          Object.defineProperty(window, 'html2canvas', { configurable: true, get: () => library,
            set: (real) => {
              library = (element, options) => real(element, { ...options, onclone: async (doc, copy) => {
                await options.onclone(doc, copy);
                window.__picture = {
                  heading: [...copy.querySelectorAll('.export-chart-heading > *')].map((row) => row.textContent),
                  stars: [...copy.querySelectorAll('.period-star .star-name')].map((n) => [[...n.children].map((c) => c.textContent).join(''),
                    doc.defaultView.getComputedStyle(n.children[0]).color]),
                  rails: [...copy.querySelectorAll('#dayOptions, #hourOptions')].map((row) => doc.defaultView.getComputedStyle(row).display),
                };
              } });
            } });
        });
        await page.click('#openShare');
        await page.click('#createShareImage');
        await page.waitForFunction(() => window.__picture && !document.getElementById('shareImageResult').hidden);
        const picture = await page.evaluate(() => window.__picture);
        assert.deepEqual(picture.stars, live);
        assert.match(picture.heading[picture.heading.length - 1], /· 流日[初十廿三][^ ]* · 流时子时$/);
        assert.deepEqual(picture.rails, ['grid', 'grid']);
      }));
  }
});

test('the day rail shows the China date as current and the hour frames cross midnight with their day', async () => {
  // 2026-03-01 12:00 in China is 正月十三 of 2026.
  await withBoard(browser, { clock: CLOCK, storage: { [KEYS.dayHourRails]: '1' }, birth: BIRTH }, async (page) => {
    await page.evaluate(() => window.ChartBoard.setPeriod({ year: 2026 }));
    await waitPainted(page);
    await page.waitForSelector('#monthOptions .period-button');
    await page.click('#monthOptions .period-button:first-child');
    await waitDetail(page);
    assert.deepEqual(await page.$$eval('#dayOptions .period-button.current', (buttons) => buttons.map((b) => [b.dataset.value,
      b.querySelector('.period-name').textContent])), [['2026-03-01', '十三']]);
    await page.click('#dayOptions .period-button[data-value="2026-03-01"]');
    await waitDetail(page);
    // The day's hours are written into the rail after the board's paint.
    await page.waitForFunction(() => document.querySelector('#hourOptions .period-button') && document.querySelector('#hourOptions .period-button').title.includes('2026-03-01'));
    assert.equal(await page.getAttribute('#hourOptions .period-button:first-child', 'title'),
      '阳历 2026-02-28 23:00 至 2026-03-01 00:59（含首尾分钟） · ' + await page.textContent('#hourOptions .period-button:first-child .period-range') + '时');
  });
});
