'use strict';
// The period rails on the built page: the mouse wheel scrolls a rail along its row until the rail's
// end, and the pressed period is brought to the middle smoothly, without the rail jumping under the
// pointer first; a rail that can still scroll shows a cue at that end, and choosing a period never
// scrolls the page. Frames and timers run on Playwright's clock.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { withBoard, clickRail, modelFacts } = require('./chart-board-helpers.js');

const BIRTH = '199005170830';

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

// A board with the usual birth loaded.
const onBoard = (options, body) => withBoard(browser, { birth: BIRTH, ...options }, body);

const railScroll = (page, id) => page.$eval(`#${id}`, (rail) => ({
  left: rail.scrollLeft, max: rail.scrollWidth - rail.clientWidth, page: window.scrollY,
}));

/** How far the rail's pressed button sits from the rail's middle, and whether the rail is at an end. */
const pressedOffset = (page, id) => page.$eval(`#${id}`, (rail) => {
  const button = rail.querySelector('.period-button[aria-pressed="true"]').getBoundingClientRect();
  const box = rail.getBoundingClientRect();
  const atEnd = rail.scrollLeft <= 0 || rail.scrollLeft >= rail.scrollWidth - rail.clientWidth - 1;
  return { offset: (button.left + button.width / 2) - (box.left + rail.clientLeft + rail.clientWidth / 2), atEnd };
});

test('a mouse wheel over the year rail scrolls the rail, not the page, until its end; then the page', async () => {
  await onBoard({ viewport: { width: 1000, height: 600 } }, async (page) => {
    await clickRail(page, 'decadeOptions', 3);
    // A chosen year unfolds the month row under the board, so the page itself can scroll.
    const firstYear = await page.getAttribute('#yearOptions .period-button:first-child', 'data-value');
    await clickRail(page, 'yearOptions', firstYear);
    await page.waitForSelector('#monthOptions .period-button');
    await page.$eval('#yearOptions', (rail) => rail.scrollTo({ left: 0, behavior: 'instant' }));
    let state = await railScroll(page, 'yearOptions');
    assert.ok(state.max > 150, `the year rail overflows by ${state.max} px`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollHeight > innerHeight + 30), 'the page can scroll');
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.hover('#yearOptions .period-button:first-child');
    let steps = 0;
    let previous = -1;
    while (state.left < state.max - 1 && steps < 20) {
      await page.mouse.wheel(0, 60);
      await page.waitForFunction(([before]) => document.getElementById('yearOptions').scrollLeft > before, [state.left]);
      previous = state.left;
      state = await railScroll(page, 'yearOptions');
      assert.ok(state.left > previous, 'the rail moved');
      assert.equal(state.page, 0, 'the page stays put while the rail can move');
      steps += 1;
    }
    assert.ok(steps >= 2, `the rail took ${steps} turns to its end`);
    await page.mouse.wheel(0, 60);
    await page.waitForFunction(() => window.scrollY > 0);
    assert.equal((await railScroll(page, 'yearOptions')).left, state.left, 'at its end the rail gives the turn to the page');

    // Back the other way: the rail first, down to its start.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.hover('#yearOptions .period-button:last-child');
    await page.mouse.wheel(0, -60);
    await page.waitForFunction(([before]) => document.getElementById('yearOptions').scrollLeft < before, [state.left]);
    assert.equal((await railScroll(page, 'yearOptions')).page, 0);
  });
});

test('a click on a half-hidden year holds the rail still, then centres the year smoothly', async () => {
  await onBoard({ viewport: { width: 1280, height: 820 }, clock: Date.parse('2026-03-01T04:00:00Z') }, async (page) => {
    const facts = await modelFacts(page);
    await clickRail(page, 'decadeOptions', 3);
    // The year that the rail's right edge cuts in two.
    const target = await page.$eval('#yearOptions', (rail) => {
      const edge = rail.getBoundingClientRect().right;
      const cut = Array.from(rail.children).find((b) => {
        const box = b.getBoundingClientRect();
        return box.left < edge - 10 && box.right > edge + 1;
      });
      const box = cut.getBoundingClientRect();
      return { value: cut.dataset.value, x: (box.left + edge) / 2, y: box.top + box.height / 2 };
    });
    assert.ok(facts.decades[3].years.some((y) => String(y.year) === target.value));
    await page.clock.pauseAt(Date.parse('2026-03-01T04:00:10Z'));
    const buttonLeft = () => page.$eval(`#yearOptions [data-value="${target.value}"]`, (b) => b.getBoundingClientRect().left);
    const before = await buttonLeft();
    await page.mouse.click(target.x, target.y);
    // Paint, the board's own re-centring and the hold: the button stays under the pointer.
    for (let frame = 0; frame < 3; frame += 1) {
      await page.clock.runFor(16);
      assert.equal(await buttonLeft(), before, `frame ${frame + 1}: the year did not move`);
    }
    assert.equal(await page.getAttribute(`#yearOptions [data-value="${target.value}"]`, 'aria-pressed'), 'true');
    await page.clock.runFor(60);
    await page.clock.resume();
    await page.waitForFunction((value) => {
      const rail = document.getElementById('yearOptions');
      const button = rail.querySelector(`[data-value="${value}"]`).getBoundingClientRect();
      const box = rail.getBoundingClientRect();
      return Math.abs(button.left + button.width / 2 - (box.left + rail.clientWidth / 2)) < 2
        || rail.scrollLeft >= rail.scrollWidth - rail.clientWidth - 1;
    }, target.value);
    assert.ok(await buttonLeft() < before - 100, 'the year came towards the middle');
  });
});

test('the pressed period is centred when its rail changes and when the window is resized', async () => {
  await onBoard({ viewport: { width: 1000, height: 700 } }, async (page) => {
    await clickRail(page, 'decadeOptions', 2);
    // A pressed state that changes with no paint (as a render's patch does) still brings its year to the middle.
    await page.$eval('#yearOptions', (rail) => {
      for (const button of rail.children) button.setAttribute('aria-pressed', 'false');
      rail.lastElementChild.setAttribute('aria-pressed', 'true');
    });
    await page.waitForFunction(() => {
      const rail = document.getElementById('yearOptions');
      return rail.scrollLeft >= rail.scrollWidth - rail.clientWidth - 1;
    });
    assert.equal((await pressedOffset(page, 'yearOptions')).atEnd, true, 'the last year is brought in; the rail stops at its end');

    // A decade far along the rail: a narrower window leaves it off-centre until the rail is centred again.
    await page.evaluate(() => window.ChartBoard.setPeriod({ decadeIndex: 6, year: null }));
    await page.waitForFunction(() => {
      const rail = document.getElementById('decadeOptions');
      const button = rail.querySelector('[aria-pressed="true"]').getBoundingClientRect();
      const box = rail.getBoundingClientRect();
      return Math.abs(button.left + button.width / 2 - (box.left + rail.clientWidth / 2)) < 2;
    });
    await page.setViewportSize({ width: 820, height: 700 });
    await page.waitForFunction(() => {
      const rail = document.getElementById('decadeOptions');
      const button = rail.querySelector('[aria-pressed="true"]').getBoundingClientRect();
      const box = rail.getBoundingClientRect();
      return Math.abs(button.left + button.width / 2 - (box.left + rail.clientWidth / 2)) < 2;
    });
    const { offset } = await pressedOffset(page, 'decadeOptions');
    assert.ok(Math.abs(offset) < 2, `after the resize the decade sits ${offset} px from the middle`);
  });
});

/** Which ends of a rail's row show the cue (its arrow shown, within the rail, and the rail faded there). */
const cueOf = (page, id) => page.$eval(`#${id}`, (rail) => {
  const row = rail.parentElement;
  const railBox = rail.getBoundingClientRect();
  const arrow = (end) => {
    const node = row.querySelector(`.rail-cue-${end}`);
    if (!node || !node.getClientRects().length) return null;
    const box = node.getBoundingClientRect();
    return { inRail: box.left >= railBox.left - 0.5 && box.right <= railBox.right + 0.5 };
  };
  const start = arrow('start');
  const end = arrow('end');
  return { start: !!start, end: !!end, inRail: [start, end].every((cue) => !cue || cue.inRail),
    faded: getComputedStyle(rail).maskImage !== 'none' };
});

const scrollRail = (page, id, where) => page.$eval(`#${id}`, (rail, to) => {
  const max = rail.scrollWidth - rail.clientWidth;
  rail.scrollTo({ left: to === 'start' ? 0 : to === 'end' ? max : max / 2, behavior: 'instant' });
}, where);

test('a rail that can still scroll shows a fade and an arrow at each such end, and none where it cannot', async () => {
  const sizes = [[1280, 820], [1440, 900], [1000, 700], [390, 844]];
  for (const theme of ['light', 'dark']) {
    for (const [width, height] of sizes) {
      await onBoard({ viewport: { width, height }, isMobile: width < 600, storage: { teaching_theme_mode: theme } }, async (page) => {
        const size = `${theme} ${width}×${height}`;
        const { max } = await railScroll(page, 'decadeOptions');
        assert.ok(max > 20, `${size}: the ten decades overflow their rail by ${max} px`);
        for (const [where, start, end] of [['start', false, true], ['middle', true, true], ['end', true, false]]) {
          await scrollRail(page, 'decadeOptions', where);
          await page.waitForFunction(([s, e]) => {
            const row = document.getElementById('decadePeriodRow');
            return row.classList.contains('rail-more-start') === s && row.classList.contains('rail-more-end') === e;
          }, [start, end]);
          assert.deepEqual(await cueOf(page, 'decadeOptions'), { start, end, inRail: true, faded: true }, `${size}, rail at its ${where}`);
          if (where === 'start') await saveScreenshot(page, `period-rail-cue-${width}-${theme}`);
        }
      });
    }
  }
  // A window wide enough for every decade: nothing to scroll, no cue.
  await onBoard({ viewport: { width: 1920, height: 1080 } }, async (page) => {
    assert.equal((await railScroll(page, 'decadeOptions')).max, 0);
    assert.deepEqual(await cueOf(page, 'decadeOptions'), { start: false, end: false, inRail: true, faded: false });
  });
});

test('choosing a period with the pointer or the keys never scrolls the page', async () => {
  for (const [width, height] of [[1280, 820], [1000, 700]]) {
    await onBoard({ viewport: { width, height } }, async (page) => {
      const facts = await modelFacts(page);
      await clickRail(page, 'decadeOptions', 3);
      await clickRail(page, 'yearOptions', facts.decades[3].years[4].year);
      await page.waitForSelector('#monthOptions .period-button');
      assert.ok(await page.evaluate(() => document.documentElement.scrollHeight > innerHeight), `${width}: the page itself can scroll`);
      const pageTop = () => page.evaluate(() => ({ scroll: window.scrollY, header: document.querySelector('.app-header').getBoundingClientRect().top }));
      // The pointer on the part of a month button the window shows.
      const point = await page.$eval('#monthOptions .period-button[aria-pressed="false"]', (button) => {
        const box = button.getBoundingClientRect();
        return { value: button.dataset.value, x: box.left + box.width / 2, y: Math.min(box.top + 6, innerHeight - 2) };
      });
      await page.mouse.click(point.x, point.y);
      await page.waitForSelector(`#monthOptions .period-button[data-value="${point.value}"][aria-pressed="true"]`);
      assert.deepEqual(await pageTop(), { scroll: 0, header: 0 }, `${width}: a month picked with the pointer`);
      // The keys: the arrows move along the rail and Enter picks; the header stays in view.
      await page.focus(`#monthOptions .period-button[data-value="${point.value}"]`);
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.keyboard.press('ArrowRight');
      const next = await page.evaluate(() => document.activeElement.dataset.value);
      assert.notEqual(next, point.value, 'the focus moved to the next month');
      await page.keyboard.press('Enter');
      await page.waitForSelector(`#monthOptions .period-button[data-value="${next}"][aria-pressed="true"]`);
      assert.deepEqual(await pageTop(), { scroll: 0, header: 0 }, `${width}: a month picked with the keys`);
    });
  }
});
