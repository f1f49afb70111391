'use strict';
// The header's settings menu on the built page: what start-up moves into it, every moved control
// working from the open menu, the keyboard, and the placement that follows the trigger on a phone.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { openBoard, withBoard, waitPainted, clickControl } = require('./chart-board-helpers.js');

const BIRTH = '199005170830';

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

// A board with the usual birth loaded.
const onBoard = (options, body) => withBoard(browser, { birth: BIRTH, ...options }, body);

const menuOpen = (page) => page.evaluate(() => !document.getElementById('headerSettingsMenu').hidden);
const focusedId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);
// The menu follows the page in its scroll listener; the scroll event comes with the next frame.
const scrollPage = (page, y) => page.evaluate((top) => new Promise((resolve) => {
  addEventListener('scroll', () => resolve(), { capture: true, once: true });
  window.scrollTo(0, top);
}), y);
// A render of the board: each call moves to another decade, so every call renders and paints.
const nextRender = async (page) => {
  await page.evaluate(() => window.ChartBoard.setPeriod({
    decadeIndex: window.ChartBoard.getPeriod().decadeIndex === 1 ? 2 : 1, year: null }));
  await waitPainted(page);
};

test('start-up gathers the tools into the menu groups and decorates every item', async () => {
  const { context, page, log } = await openBoard(browser, {});
  try {
    await context.addInitScript(() => {
      // A mobile label on two controls before the scripts run: the menu must drop it.
      document.addEventListener('readystatechange', () => {
        if (document.readyState !== 'interactive') return;
        for (const id of ['saveRecord', 'openZizhan']) document.getElementById(id).setAttribute('data-mobile-label', '短');
      });
    });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.classList.contains('header-menu-ready'));
    const layout = await page.evaluate(() => Array.from(document.querySelectorAll('#headerSettingsMenu .header-menu-group'), (group) => [
      group.querySelector('.header-menu-label').textContent,
      Array.from(group.querySelectorAll('.header-menu-items > *'), (el) => el.id || el.className),
    ]));
    assert.deepEqual(layout, [
      ['看盘工具', ['toolButtons']],
      ['常用操作', ['baziMode', 'baziPalaces']],
      ['排盘与记录', ['saveRecord', 'openRecords']],
      ['文字盘与打印', ['copyChartText', 'downloadChartText', 'printChart']],
      ['命盘显示', ['toggleChildhoodLimit', 'toggleCenterHour']],
      ['进阶看盘', ['toggleDayHourRails', 'toggleMinorLimit', 'togglePeriodStars', 'toggleSanfang', 'toggleSpirits',
        'toggleSpiritsBoshi', 'toggleSpiritsSuiqian', 'toggleSpiritsJiangqian']],
      ['八字工具', ['baziTools']],
      ['占卜', ['openZizhan']],
      ['标注', ['toggleAnnotation', 'clearAnnotations']],
      ['背景颜色', Array(6).fill('background-swatch header-menu-item')],
      ['外观与账户', ['toolActions']],
    ]);
    const facts = await page.evaluate(() => ({
      toolsBarHidden: document.getElementById('toolsBar').hidden,
      modeSwitchHidden: document.getElementById('chartModeSwitch').hidden,
      appearance: Array.from(document.querySelectorAll('#toolActions > button'), (b) => b.id),
      undecorated: Array.from(document.querySelectorAll('#headerSettingsMenu button'))
        .filter((b) => !b.classList.contains('header-menu-item') || b.getAttribute('role') !== 'menuitem'
          || b.hasAttribute('data-mobile-label'))
        .map((b) => b.id || b.textContent),
      icons: Object.fromEntries(Array.from(document.querySelectorAll('#headerSettingsMenu button'), (b) => [
        b.id || b.textContent, /^url\("data:image\/svg\+xml,/.test(b.style.getPropertyValue('--header-item-icon'))
          && getComputedStyle(b, '::before').width === '24px'])),
    }));
    assert.equal(facts.toolsBarHidden, true);
    assert.equal(facts.modeSwitchHidden, true, 'the emptied mode switch is hidden');
    assert.deepEqual(facts.appearance, ['eyeCareToggle', 'themeToggle']);
    assert.deepEqual(facts.undecorated, []);
    for (const id of ['saveRecord', 'themeToggle', 'eyeCareToggle', 'openBaziSettings', 'baziTaiji', 'baziDetails', 'baziNow',
      'openSihua', 'taijiPick', 'toggleAllStars', 'openRecords', 'toggleCenterHour', 'openZizhan', 'copyChartText',
      'downloadChartText', 'printChart', 'toggleDayHourRails', 'toggleMinorLimit', 'togglePeriodStars', 'toggleSanfang',
      'toggleSpirits', 'toggleSpiritsJiangqian']) {
      assert.equal(facts.icons[id], true, `${id} carries its 24 px icon`);
    }
    for (const text of ['合A', '合D', '米纸', '浅杏']) assert.equal(facts.icons[text], false, `"${text}" has no icon`);
    assert.deepEqual(log.pageErrors, []);
  } finally {
    await context.close();
  }
});

test('the chart page opens with every control the menu gathers found: nothing is reported on the console', async () => {
  const { context, page, log } = await openBoard(browser, {});
  try {
    await page.waitForFunction(() => document.documentElement.classList.contains('header-menu-ready'));
    assert.deepEqual(log.consoleErrors, []);
    assert.deepEqual(log.pageErrors, []);
  } finally {
    await context.close();
  }
});

test('a control missing from the page is named on the console; the others still reach the menu', async () => {
  const { context, page, log } = await openBoard(browser, {
    // Taken out once the markup is parsed, before the deferred scripts run.
    initScript: () => document.addEventListener('readystatechange', () => {
      if (document.readyState === 'interactive') document.getElementById('saveRecord').remove();
    }),
  });
  try {
    await page.waitForFunction(() => document.documentElement.classList.contains('header-menu-ready'));
    assert.deepEqual(log.consoleErrors, ['teaching-chart-header: the page has no #saveRecord for the settings menu']);
    const groups = await page.evaluate(() => ({
      records: Array.from(document.querySelectorAll('#headerRecordActions > *'), (el) => el.id),
      appearance: Array.from(document.querySelectorAll('#headerAppearanceActions > *'), (el) => el.id),
      tools: Array.from(document.querySelectorAll('#headerToolActions > *'), (el) => el.id),
    }));
    assert.deepEqual(groups, { records: ['openRecords'], appearance: ['toolActions'], tools: ['toolButtons'] });
    assert.deepEqual(log.pageErrors, []);
  } finally {
    await context.close();
  }
});

test('a skin entry added after start-up moves into the appearance group once, with the theme switch after it', async () => {
  await onBoard({}, async (page) => {
    await page.evaluate(() => {
      const entry = document.createElement('button');
      entry.id = 'openChartSkins';
      entry.textContent = '皮肤';
      entry.setAttribute('data-mobile-label', '皮');
      document.getElementById('toolActions').appendChild(entry);
    });
    await page.waitForFunction(() => document.getElementById('openChartSkins').parentElement.id === 'headerAppearanceActions');
    const entry = await page.evaluate(() => {
      const mount = document.getElementById('headerAppearanceActions');
      const skin = document.getElementById('openChartSkins');
      return { order: Array.from(mount.children, (el) => el.id), role: skin.getAttribute('role'),
        label: skin.hasAttribute('data-mobile-label'), icon: !!skin.style.getPropertyValue('--header-item-icon') };
    });
    assert.deepEqual(entry, { order: ['toolActions', 'openChartSkins', 'themeToggle'], role: 'menuitem', label: false, icon: true });
    // Watched once: moving the entry back is left alone.
    await page.evaluate(() => document.getElementById('toolActions').appendChild(document.getElementById('openChartSkins')));
    await nextRender(page);
    assert.equal(await page.evaluate(() => document.getElementById('openChartSkins').parentElement.id), 'toolActions');
  });
});

// Each moved control, clicked from the open menu: what it does and how its pressed state shows.
const CONTROLS = [
  { selector: '#openSihua', sheet: 'sihuaPanel' },
  { selector: '#openHeluo', sheet: 'heluoPanel' },
  { selector: '#saveRecord', sheet: 'savePanel' },
  { selector: '#openRecords', sheet: 'recordsPanel' },
  { selector: '#openZizhan', sheet: 'zizhanPanel' },
  { selector: '#taijiPick', state: ['taijiPicking', true] },
  { selector: '#toggleAllStars', state: ['allStars', true] },
  { selector: '#togglePeriodMutagens', state: ['periodMutagens', true] },
  { selector: '[data-combine-type="禄"]', state: ['combineTypes', ['禄']] },
  { selector: '[data-combine-type="权"]', state: ['combineTypes', ['权']] },
  { selector: '[data-combine-type="科"]', state: ['combineTypes', ['科']] },
  { selector: '[data-combine-type="忌"]', state: ['combineTypes', ['忌']] },
  { selector: '#themeToggle', state: ['theme', 'dark'], stored: ['teaching_theme_mode', 'dark'] },
  { selector: '#toggleChildhoodLimit', stored: ['teaching_childhood_limit', '1'] },
  { selector: '#toggleCenterHour', stored: ['lanqi_hide_center_v1', '1'], rootClass: 'hide-center-hour' },
  { selector: '#eyeCareToggle', stored: ['teaching_eye_care_mode', '1'], rootClass: 'eye-care' },
  { selector: '.background-swatch[data-value="#e8f1ee"]', stored: ['lanqi_background_v1', '#e8f1ee'], toggles: false, stays: true },
];

test('every moved control works from the open menu and keeps its pressed state through the next render', async () => {
  await onBoard({ captureRecords: true }, async (page) => {
    for (const control of CONTROLS) {
      const name = control.selector;
      await clickControl(page, control.selector);
      assert.equal(await menuOpen(page), !!control.stays, `${name}: the menu ${control.stays ? 'stays open' : 'closes'}`);
      if (control.sheet) {
        const shown = await page.evaluate(() => Array.from(document.querySelectorAll('.sheet-panel'))
          .filter((panel) => !panel.hidden).map((panel) => panel.id));
        assert.deepEqual(shown, [control.sheet], name);
        assert.equal(await page.isVisible('#sheetBackdrop'), true, name);
        await page.keyboard.press('Escape');
        assert.equal(await focusedId(page), 'openHeaderSettings', `${name}: focus comes back to the trigger`);
        continue;
      }
      if (control.state) {
        const [key, value] = control.state;
        assert.deepEqual(await page.evaluate((k) => window.VellChartAPI.getState()[k], key), value, name);
      }
      if (control.stored) {
        assert.equal(await page.evaluate((key) => localStorage.getItem(key), control.stored[0]), control.stored[1], name);
      }
      if (control.rootClass) {
        assert.equal(await page.evaluate((cls) => document.documentElement.classList.contains(cls), control.rootClass), true, name);
      }
      await nextRender(page);
      assert.equal(await page.getAttribute(control.selector, 'aria-pressed'), 'true', `${name}: pressed after a render`);
      if (control.toggles !== false) {
        await clickControl(page, control.selector);
        await nextRender(page);
        assert.equal(await page.getAttribute(control.selector, 'aria-pressed'), 'false', `${name}: released`);
      }
    }
  });
});

test('the keyboard opens the menu, moves through its items with wrap, Home and End, and Escape closes only the menu', async () => {
  await onBoard({}, async (page) => {
    await page.focus('#openHeaderSettings');
    await page.keyboard.press('ArrowDown');
    assert.equal(await menuOpen(page), true);
    assert.equal(await page.getAttribute('#openHeaderSettings', 'aria-expanded'), 'true');
    assert.equal(await focusedId(page), 'openSihua', 'Arrow Down opens on the first item');
    const laidOut = await page.evaluate(() => Array.from(document.querySelectorAll('#headerSettingsMenu button'))
      .filter((b) => !b.disabled && b.getClientRects().length > 0).map((b) => b.id || b.dataset.value || b.textContent));
    assert.equal(laidOut[laidOut.length - 1], 'themeToggle');
    assert.ok(!laidOut.includes('baziPalaces') && !laidOut.includes('openBaziSettings'), 'hidden controls are skipped');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedId(page), 'themeToggle', 'Arrow Up from the first wraps to the last');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedId(page), 'openSihua', 'Arrow Down from the last wraps to the first');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedId(page), laidOut[1]);
    await page.keyboard.press('End');
    assert.equal(await focusedId(page), 'themeToggle');
    await page.keyboard.press('Home');
    assert.equal(await focusedId(page), 'openSihua');
    await page.keyboard.press('Escape');
    assert.equal(await menuOpen(page), false);
    assert.equal(await page.getAttribute('#openHeaderSettings', 'aria-expanded'), 'false');
    assert.equal(await focusedId(page), 'openHeaderSettings');

    // Arrow Up on the closed trigger opens on the last item.
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedId(page), 'themeToggle');
    await page.keyboard.press('Escape');

    // An item that opens a sheet: the sheet gives focus back to the trigger when it closes.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#sihuaPanel'), true);
    assert.equal(await menuOpen(page), false);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#sheetBackdrop'), false);
    assert.equal(await focusedId(page), 'openHeaderSettings');

    // With a sheet open behind the menu, Escape in the menu leaves the sheet open.
    await page.evaluate(() => document.getElementById('openHeluo').click());
    assert.equal(await page.isVisible('#heluoPanel'), true);
    await page.focus('#openHeaderSettings');
    await page.keyboard.press('ArrowDown');
    assert.equal(await menuOpen(page), true);
    await page.keyboard.press('Escape');
    assert.equal(await menuOpen(page), false);
    assert.equal(await page.isVisible('#heluoPanel'), true, 'the sheet stays open');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#sheetBackdrop'), false, 'the next Escape closes the sheet');
  });
});

test('a press or a focus move outside the settings closes the menu', async () => {
  await onBoard({}, async (page) => {
    await page.click('#openHeaderSettings');
    assert.equal(await menuOpen(page), true);
    await page.mouse.click(20, 400);
    assert.equal(await menuOpen(page), false, 'a press outside');
    await page.click('#openHeaderSettings');
    await page.click('#openHeaderSettings');
    assert.equal(await menuOpen(page), false, 'the trigger toggles');
    await page.click('#openHeaderSettings');
    await page.focus('#openShare');
    assert.equal(await menuOpen(page), false, 'focus moved outside');
  });
});

test('on a phone the menu is fixed under its trigger, follows it and closes when it scrolls out of view', async () => {
  await onBoard({ viewport: { width: 390, height: 640 }, isMobile: true }, async (page) => {
    assert.ok(await page.evaluate(() => document.documentElement.scrollHeight > innerHeight + 60), 'the page scrolls');
    await page.click('#openHeaderSettings');
    const placed = () => page.evaluate(() => {
      const menu = document.getElementById('headerSettingsMenu');
      const trigger = document.getElementById('openHeaderSettings').getBoundingClientRect();
      return { open: !menu.hidden, position: menu.style.position, top: parseFloat(menu.style.top), right: menu.style.right,
        maxHeight: parseFloat(menu.style.maxHeight), triggerBottom: trigger.bottom, box: menu.getBoundingClientRect().toJSON() };
    });
    let place = await placed();
    assert.equal(place.position, 'fixed');
    assert.equal(place.right, '10px');
    assert.equal(place.top, place.triggerBottom + 6);
    assert.equal(place.maxHeight, 640 - place.top - 10);
    assert.ok(place.box.left >= 0 && place.box.right <= 390 && place.box.bottom <= 640, JSON.stringify(place.box));
    await saveScreenshot(page, 'header-menu-phone-light');

    await scrollPage(page, 20);
    place = await placed();
    assert.equal(place.open, true, 'still open while the trigger shows');
    assert.equal(place.top, Math.max(8, place.triggerBottom + 6), 'the menu follows the trigger');

    await scrollPage(page, 80);
    place = await placed();
    assert.equal(place.open, false, 'the trigger left the view');
    assert.equal(place.position, '', 'closing removes the placement');
  });
});

test('screenshots of the open menu', async () => {
  const shots = [
    ['desktop-light', { viewport: { width: 1280, height: 820 } }],
    ['desktop-dark', { viewport: { width: 1280, height: 820 }, storage: { teaching_theme_mode: 'dark' } }],
    ['small-desktop-light', { viewport: { width: 1000, height: 700 } }],
    ['phone-dark', { viewport: { width: 390, height: 844 }, isMobile: true, storage: { teaching_theme_mode: 'dark' } }],
  ];
  for (const [name, options] of shots) {
    await onBoard(options, async (page) => {
      await page.click('#openHeaderSettings');
      await page.hover('#toggleAllStars');
      const box = await page.$eval('#headerSettingsMenu', (menu) => {
        const r = menu.getBoundingClientRect();
        return { bottom: r.bottom, right: r.right };
      });
      assert.ok(box.right <= options.viewport.width && box.bottom <= options.viewport.height, `${name}: inside the window`);
      await saveScreenshot(page, `header-menu-${name}`);
    });
  }
});
