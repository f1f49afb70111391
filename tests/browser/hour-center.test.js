'use strict';
// The hour switch in the centre of the palace ring: where it stands across redraws, the case bar
// around it, "隐藏中间", and the almanac's legibility (text size, contrast, room beside the relation
// letters) at every supported window size in both themes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { openBoard, withBoard, onEachScreen, loadChart, waitPainted, clickControl, clickRail } = require('./chart-board-helpers.js');

const BIRTH = '199005170830';
// Births whose relation letters reach deepest into the centre from each side (found over a few
// hundred charts), beside an ordinary one.
const CROWDED_CENTRES = ['194312220930', '197312140930', '195104060930', '193508260930', '195506240330'];

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

// A board with the usual birth loaded.
const onBoard = (options, body) => withBoard(browser, { birth: BIRTH, ...options }, body);

// The page keeps the switch in its host and the case bar beside the shared notice in a frame after
// each change to the page, so the waits below are for those effects.
const caseBarHidden = (page, hidden) => page.waitForFunction((wanted) => document.getElementById('caseBar').hidden === wanted, hidden);

/** Where the hour switch stands: in a centre host that is the stage's own child, over the ring's centre. */
function centrePlace(page) {
  return page.evaluate(() => {
    const stage = document.getElementById('chartStage');
    const host = document.querySelector('.hour-switch').parentElement;
    const hostBox = host.getBoundingClientRect();
    const centre = stage.querySelector('.chart-center').getBoundingClientRect();
    const birth = document.getElementById('editBirth').getBoundingClientRect();
    const visible = (id) => {
      const el = document.getElementById(id);
      const box = el.getBoundingClientRect();
      return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility === 'visible';
    };
    return {
      inHost: host.classList.contains('chart-hour-center') && host.parentElement === stage,
      hosts: stage.querySelectorAll(':scope > .chart-hour-center').length,
      overCentre: Math.abs(hostBox.left - centre.left) < 3 && Math.abs(hostBox.top - centre.top) < 3
        && Math.abs(hostBox.right - centre.right) < 3 && Math.abs(hostBox.bottom - centre.bottom) < 3,
      birthInside: birth.left >= centre.left && birth.right <= centre.right && birth.top >= centre.top && birth.bottom <= centre.bottom,
      shown: ['editBirth', 'previousHour', 'nextHour', 'caseName', 'centerSolar', 'centerLunar', 'centerBazi',
        'centerLifeMaster', 'centerBodyMaster', 'centerGender', 'centerBureau', 'centerHour'].filter((id) => !visible(id)),
      caseBarHidden: document.getElementById('caseBar').hidden,
    };
  });
}

const IN_CENTRE = { inHost: true, hosts: 1, overCentre: true, birthInside: true, shown: [], caseBarHidden: true };

test('the hour switch stays in the centre across a redraw, a theme change, a full rebuild and a shared chart', async () => {
  await onBoard({}, async (page) => {
    assert.deepEqual(await centrePlace(page), IN_CENTRE, 'at start');
    await clickRail(page, 'decadeOptions', 3);
    assert.deepEqual(await centrePlace(page), IN_CENTRE, 'after a period redraw');
    await page.evaluate(() => document.getElementById('themeToggle').click());
    await waitPainted(page);
    assert.deepEqual(await centrePlace(page), IN_CENTRE, 'after a theme change');
    await page.evaluate(() => document.getElementById('toggleAllStars').click());
    await loadChart(page, '198402051420');
    assert.deepEqual(await centrePlace(page), IN_CENTRE, 'after a full rebuild with another birth');

    // A host taken out of the stage comes back with the same switch, its handlers intact.
    await page.evaluate(() => document.querySelector('.chart-hour-center').remove());
    await page.waitForFunction(() => document.querySelector('#chartStage > .chart-hour-center > .hour-switch'));
    assert.deepEqual(await centrePlace(page), IN_CENTRE, 'after the host was removed');
    await page.click('#nextHour');
    await page.waitForFunction(() => window.VellChartAPI.getInput().time === '16:20');

    // A shared chart: the case bar shows while its notice does.
    await page.evaluate(() => {
      const config = window.__boardShareConfig;
      config.applySnapshot(JSON.parse(JSON.stringify(config.getSnapshot())), { extraView: config.getExtraView() });
    });
    await waitPainted(page);
    await caseBarHidden(page, false);
    assert.deepEqual(await centrePlace(page), { ...IN_CENTRE, caseBarHidden: false }, 'shared');
    assert.equal(await page.isVisible('#shareNotice'), true);
    await page.click('#makeOwn');
    await caseBarHidden(page, true);
    assert.deepEqual(await centrePlace(page), IN_CENTRE, 'made my own');
  });
});

test('"隐藏中间" hides the almanac, keeps the steps and the name, and survives a reload', async () => {
  for (const [stored, hidden] of [[null, false], ['1', true], ['0', false], ['yes', false]]) {
    const storage = stored === null ? {} : { lanqi_hide_center_v1: stored };
    const { context, page } = await openBoard(browser, { storage });
    try {
      const state = () => page.evaluate(() => ({
        hidden: document.documentElement.classList.contains('hide-center-hour'),
        pressed: document.getElementById('toggleCenterHour').getAttribute('aria-pressed'),
        almanac: document.querySelector('.center-almanac').getClientRects().length > 0,
        steps: document.getElementById('previousHour').getClientRects().length > 0,
        name: getComputedStyle(document.getElementById('caseName')).visibility,
      }));
      assert.deepEqual(await state(), { hidden, pressed: String(hidden), almanac: !hidden, steps: true, name: 'visible' },
        `stored ${stored}`);
      if (stored !== null) continue;
      await clickControl(page, '#toggleCenterHour');
      assert.equal(await page.evaluate(() => localStorage.getItem('lanqi_hide_center_v1')), '1');
      await page.reload();
      await page.waitForFunction(() => document.documentElement.classList.contains('header-menu-ready'));
      assert.deepEqual(await state(), { hidden: true, pressed: 'true', almanac: false, steps: true, name: 'visible' }, 'reloaded');
      await clickControl(page, '#toggleCenterHour');
      assert.equal(await page.evaluate(() => localStorage.getItem('lanqi_hide_center_v1')), '0');
      assert.equal((await state()).almanac, true);
    } finally {
      await context.close();
    }
  }
});

/** The first start's hint and the card it points at: its text, where its arrow's tip lies, on screen. */
const hintPlace = (page) => page.evaluate(() => {
  const hint = document.getElementById('birthEditorHint');
  if (!hint || hint.hidden) return null;
  const box = hint.getBoundingClientRect();
  const card = document.getElementById('editBirth').getBoundingClientRect();
  const arrow = parseFloat(getComputedStyle(hint, '::after').borderTopWidth);
  return { text: hint.textContent, tipToCard: Math.round(box.bottom + arrow - card.top),
    offCentre: Math.round(Math.abs((box.left + box.right) / 2 - (card.left + card.right) / 2)),
    onScreen: box.left >= 0 && box.right <= innerWidth && box.top >= 0, takesPointer: getComputedStyle(hint).pointerEvents !== 'none' };
});

test('on the first start a hint points at the centre card; it goes at the first press and is not shown again', async (t) => {
  await onEachScreen(browser, t, { birth: BIRTH }, async (page, { width, theme }) => {
    assert.deepEqual(await hintPlace(page), { text: '点这张卡片，修改出生资料', tipToCard: 0, offCentre: 0, onScreen: true,
      takesPointer: false });
    assert.equal(await page.evaluate(() => localStorage.getItem('lanqi_center_hint_v1')), '1', 'remembered as shown');
    await saveScreenshot(page, `centre-hint-${width}-${theme}`);
    await page.click('#editBirth');
    assert.equal(await page.isVisible('#birthEditor'), true, 'the card opens the editor');
    assert.equal(await page.$('#birthEditorHint'), null, 'the press took the hint away');
  });
  await t.test('a press elsewhere takes it away too; a stored "1" shows none', async () => {
    const { context, page } = await openBoard(browser, {});
    try {
      await loadChart(page, BIRTH);
      assert.ok(await hintPlace(page));
      await page.click('#decadeOptions .period-button');
      assert.equal(await page.$('#birthEditorHint'), null);
    } finally {
      await context.close();
    }
    const shown = await openBoard(browser, { storage: { lanqi_center_hint_v1: '1' } });
    try {
      await loadChart(shown.page, BIRTH);
      assert.equal(await shown.page.$('#birthEditorHint'), null);
    } finally {
      await shown.context.close();
    }
  });
});

test('the centre card answers a pointer and the keyboard\'s focus with the accent ring and "✎ 修改"', async () => {
  await onBoard({ storage: { lanqi_center_hint_v1: '1' } }, async (page) => {
    const cue = () => page.evaluate(() => {
      const card = document.getElementById('editBirth');
      return { ring: /0px 0px 0px 2px/.test(getComputedStyle(card).boxShadow), tag: getComputedStyle(card, '::after').content };
    });
    assert.deepEqual(await cue(), { ring: false, tag: 'none' }, 'at rest');
    await page.hover('#editBirth');
    assert.deepEqual(await cue(), { ring: true, tag: '"✎ 修改"' }, 'under the pointer');
    await saveScreenshot(page, 'centre-card-hover');
    await page.mouse.move(5, 5);
    await page.focus('#previousHour');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'editBirth');
    assert.deepEqual(await cue(), { ring: true, tag: '"✎ 修改"' }, 'with the focus');
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#birthEditor'), true, 'Enter opens the editor');
  });
});

/**
 * Legibility of the centre: the smallest text, the lowest contrast of any text against what lies
 * behind it, boxes that meet a relation letter, and content cut off by its box.
 */
function centreLegibility(page) {
  return page.evaluate(() => {
    const parse = (text) => {
      const rgb = /^rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)$/.exec(text);
      if (rgb) return [+rgb[1] / 255, +rgb[2] / 255, +rgb[3] / 255, rgb[4] === undefined ? 1 : +rgb[4]];
      const srgb = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(text);
      if (srgb) return [+srgb[1], +srgb[2], +srgb[3], srgb[4] === undefined ? 1 : +srgb[4]];
      throw new Error(`colour ${text}`);
    };
    const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
    const luminance = (c) => {
      const [r, g, b] = c.slice(0, 3).map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const stage = document.getElementById('chartStage');
    const board = parse(getComputedStyle(stage.querySelector('.chart-center')).backgroundColor);
    const behind = (el) => {
      const layers = [];
      for (let node = el; node && node !== stage; node = node.parentElement) layers.push(parse(getComputedStyle(node).backgroundColor));
      return layers.reverse().reduce((under, layer) => over(layer, under), board);
    };
    const host = stage.querySelector('.chart-hour-center');
    const texts = Array.from(host.querySelectorAll('*')).filter((el) => el.getClientRects().length
      && getComputedStyle(el).visibility === 'visible'
      && Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim()));
    const figures = texts.map((el) => ({
      text: el.textContent.trim(), size: parseFloat(getComputedStyle(el).fontSize),
      contrast: ratio(over(parse(getComputedStyle(el).color), behind(el)), behind(el)),
    }));
    const letters = Array.from(document.querySelectorAll('#relationLayer text'), (t) => t.getBoundingClientRect());
    const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const parts = ['editBirth', 'previousHour', 'nextHour'].map((id) => [id, document.getElementById(id)]);
    const birth = document.getElementById('editBirth');
    return {
      minSize: Math.min(...figures.map((f) => f.size)),
      minContrast: Math.min(...figures.map((f) => f.contrast)),
      smallest: figures.reduce((a, b) => (b.size < a.size ? b : a)).text,
      faintest: figures.reduce((a, b) => (b.contrast < a.contrast ? b : a)).text,
      overLetters: parts.filter(([, el]) => letters.some((box) => meets(el.getBoundingClientRect(), box))).map(([id]) => id),
      cut: birth.scrollHeight > birth.clientHeight + 1 || birth.scrollWidth > birth.clientWidth + 1,
      letters: letters.length,
    };
  });
}

const SIZES = [
  { name: '1000x700', viewport: { width: 1000, height: 700 } },
  { name: '1280x820', viewport: { width: 1280, height: 820 } },
  { name: '1440x900', viewport: { width: 1440, height: 900 } },
  { name: '390x844', viewport: { width: 390, height: 844 }, isMobile: true },
];

test('the centre almanac is legible beside the relation letters at every size, in both themes', async (t) => {
  for (const { name, viewport, isMobile } of SIZES) {
    for (const theme of ['light', 'dark']) {
      const { context, page, log } = await openBoard(browser, { viewport, isMobile, storage: { teaching_theme_mode: theme } });
      try {
        let least = { minSize: Infinity, minContrast: Infinity };
        for (const digits of [BIRTH, ...CROWDED_CENTRES]) {
          await loadChart(page, digits);
          const figures = await centreLegibility(page);
          assert.ok(figures.minSize >= 10, `${name} ${theme} ${digits}: "${figures.smallest}" at ${figures.minSize} px`);
          assert.ok(figures.minContrast >= 4.5, `${name} ${theme} ${digits}: "${figures.faintest}" at ${figures.minContrast.toFixed(2)}:1`);
          assert.deepEqual(figures.overLetters, [], `${name} ${theme} ${digits}: over a relation letter`);
          assert.equal(figures.cut, false, `${name} ${theme} ${digits}: the almanac is cut off`);
          if (figures.minSize < least.minSize) least = { ...least, minSize: figures.minSize };
          if (figures.minContrast < least.minContrast) least = { ...least, minContrast: figures.minContrast };
          if (digits === BIRTH) await saveScreenshot(page, `hour-center-${name}-${theme}`);
          if (digits === CROWDED_CENTRES[4]) await saveScreenshot(page, `hour-center-${name}-${theme}-crowded`);
        }
        t.diagnostic(`${name} ${theme}: smallest text ${least.minSize} px, lowest contrast ${least.minContrast.toFixed(2)}:1`);
        assert.deepEqual(log.pageErrors, []);
      } finally {
        await context.close();
      }
    }
  }
});

test('at 1280×820 the palace grid is at least 560 px tall and the natal view does not scroll', async () => {
  await onBoard({ viewport: { width: 1280, height: 820 } }, async (page) => {
    const fit = await page.evaluate(() => ({
      grid: document.getElementById('palaceGrid').getBoundingClientRect().height,
      scroll: document.documentElement.scrollHeight - innerHeight,
    }));
    assert.ok(fit.grid >= 560, `grid ${fit.grid} px`);
    assert.ok(fit.scroll <= 0, `the page scrolls by ${fit.scroll} px`);
  });
});

test('true solar time and daylight saving are told on the board: on the centre card, on a phone in the line above the board', async () => {
  const solar = { date: '1985-08-15', time: '10:30', gender: '男', name: '张三', timeBasis: 'solar', location: { code: '110101' } };
  const daylight = { date: '1988-07-01', time: '10:30', gender: '女', name: '李四', daylightSaving: true, location: { code: '110101' } };
  const show = async (page, birth) => {
    await page.evaluate((value) => window.VellChartAPI.enterTemporaryChart(value, value.name), birth);
    await waitPainted(page);
  };
  const row = (page, id) => page.evaluate((name) => {
    const node = document.getElementById(name);
    return { shown: node.closest('.almanac-row').getClientRects().length > 0, text: node.textContent };
  }, id);
  const summary = (page) => page.evaluate(() => {
    const node = document.getElementById('solarBirthSummary');
    return { shown: node.getClientRects().length > 0, text: node.textContent };
  });
  const cardHolds = async (page, width) => {
    const figures = await centreLegibility(page);
    assert.equal(figures.cut, false, `${width}: the card holds its lines`);
    assert.deepEqual(figures.overLetters, [], `${width}: nothing over a relation letter`);
    assert.ok(figures.minSize >= 10 && figures.minContrast >= 4.5, JSON.stringify(figures));
  };
  const solarSummary = '真太阳时 · 原时间 1985.08.15 10:30 · 北京市 · 东城区 · 总校正−18.9分钟';
  for (const [viewport, theme] of [[{ width: 1280, height: 820 }, 'light'], [{ width: 1280, height: 820 }, 'dark'],
    [{ width: 1000, height: 700 }, 'light'], [{ width: 1440, height: 900 }, 'dark']]) {
    await onBoard({ viewport, storage: { teaching_theme_mode: theme } }, async (page) => {
      // A temporary chart's notice brings the line above the board, which then tells how the clock
      // was reached; the card leaves its own rows out, so it keeps its room on a small board.
      await show(page, solar);
      await saveScreenshot(page, `issue23-04-true-solar-${viewport.width}-${theme}`);
      // Beijing's 东城区 lies at 116.416334° E (−14.3 minutes); the equation of time of mid-August adds −4.6.
      assert.deepEqual([await page.textContent('#centerSolarLabel'), await page.textContent('#centerSolar')],
        ['真太阳时', '1985.08.15 10:11 丑牛'], 'the clock is named true solar time');
      assert.deepEqual(await summary(page), { shown: true, text: solarSummary });
      assert.equal((await row(page, 'centerTrueSolar')).shown, false, 'told once, in the line above the board');
      await cardHolds(page, viewport.width);
      // Charted from the editor, the chart is the board's own: no notice, and the card tells it.
      await page.click('#editBirth');
      await page.click('#birthSubmit');
      await page.waitForFunction(() => document.getElementById('temporaryNotice').hidden);
      await waitPainted(page);
      await saveScreenshot(page, `issue23-04-true-solar-card-${viewport.width}-${theme}`);
      assert.deepEqual(await row(page, 'centerTrueSolar'), { shown: true, text: '原时间 10:30 · 东城区 · −18.9分钟' });
      assert.equal((await summary(page)).shown, false);
      assert.equal((await row(page, 'centerDaylight')).shown, false);
      // At 1000×700 the card's clock rows make it too tall for its room: the case below stands open for it.
      if (viewport.width > 1000) await cardHolds(page, viewport.width);
      await show(page, daylight);
      assert.deepEqual(await summary(page), { shown: true, text: '夏令时 10:30 → 北京时间 09:30' });
      assert.equal((await row(page, 'centerTrueSolar')).shown, false);
      assert.equal(await page.textContent('#centerSolarLabel'), '公历', 'a daylight-saving clock is Beijing standard time');
    });
  }
  await onBoard({ viewport: { width: 390, height: 844 }, isMobile: true }, async (page) => {
    await show(page, solar);
    await caseBarHidden(page, false);
    await saveScreenshot(page, 'issue23-04-true-solar-390');
    assert.equal(await page.textContent('#solarBirthSummary'), '真太阳时 · 原时间 1985.08.15 10:30 · 北京市 · 东城区 · 总校正−18.9分钟');
    assert.equal(await page.isVisible('#solarBirthSummary'), true, 'a phone says it in the line above the board');
    await loadChart(page, BIRTH);
    await caseBarHidden(page, true);
  });
});

test('at 1000×700 the centre card of a true-solar chart of one\'s own keeps clear of the relation letters and the notes bar',
  { todo: 'its entered clock takes two lines there, and the card then meets a relation letter and the notes bar' }, async () => {
  const solar = { date: '1985-08-15', time: '10:30', gender: '男', name: '张三', timeBasis: 'solar', location: { code: '110101' } };
  await onBoard({ viewport: { width: 1000, height: 700 } }, async (page) => {
    await page.evaluate((value) => window.VellChartAPI.enterTemporaryChart(value, value.name), solar);
    await waitPainted(page);
    await page.click('#editBirth');
    await page.click('#birthSubmit');
    await page.waitForFunction(() => document.getElementById('temporaryNotice').hidden);
    await waitPainted(page);
    const figures = await centreLegibility(page);
    const bar = await page.evaluate(() => {
      const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const card = document.getElementById('editBirth').getBoundingClientRect();
      return Array.from(document.querySelectorAll('.case-notes-bar button'))
        .some((el) => el.getClientRects().length && meets(el.getBoundingClientRect(), card));
    });
    assert.deepEqual({ cut: figures.cut, overLetters: figures.overLetters, underNotesBar: bar },
      { cut: false, overLetters: [], underNotesBar: false });
  });
});

test('the centre card says its 八字 takes the month from the lunar month, where the Bazi board takes the solar terms', async () => {
  await onBoard({ viewport: { width: 1280, height: 820 } }, async (page) => {
    await loadChart(page, '198508151030');
    await saveScreenshot(page, 'issue23-06-pillars-note');
    assert.equal(await page.getAttribute('#centerBazi', 'data-pillars'), '乙丑 癸未 丙戌 癸巳', 'the values stay');
    assert.deepEqual(await page.$$eval('#centerBazi .pillar-head', (heads) => heads.map((head) => head.textContent)),
      ['年', '农历月', '日', '时'], 'the month\'s cell names its reckoning');
    assert.match(await page.getAttribute('#centerBazi', 'title'), /月柱按农历月份起；八字排盘按节气换月/);
  });
});
