'use strict';
// The Bazi board on the built page: mode switch, coupling with the Zi Wei board both ways, period
// limits, restored views, picks and the Taiji anchor, the palace view, settings in storage, every
// table cell against the four-pillar core in the page, and the relation lines' geometry.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { withBoard: withBoardIn, onEachScreen, press, loadChart, waitPainted, baziLinesDrawn } = require('./chart-board-helpers.js');

const BIRTH_1984 = '198406151200'; // 甲子 庚午 庚辰 壬午; luck from 1991, so 1984–1990 is 起运前
const EARLY_LUCK = '198403041200'; // a day before 惊蛰: the luck starts in its own Bazi year
// With the year 2032 this chart shows every kind of relation: 13 lines, stem clashes and both
// three-branch groups among them.
const ALL_KINDS = { digits: '196001090830', year: 2032 };
const CLOCK_2026 = new Date('2026-05-01T10:00:00+08:00');

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

const withBoard = (options, body) => withBoardIn(browser, options, body);

async function openBazi(page) {
  await press(page, 'baziMode');
  await page.waitForSelector('#baziArea .bz-lines', { state: 'attached' });
}

/**
 * Loads a birth while the Bazi board shows: the board writes its table, or its message, within the
 * load (the hidden Zi Wei stage does not repaint, so its wait does not apply).
 */
async function loadInBazi(page, digits, gender = '男') {
  assert.equal(await page.evaluate(([d, g]) => window.ChartBoard.loadQuick(d, g, '测试'), [digits, gender]), true);
}

async function zwPeriod(page, decadeIndex, year) {
  assert.equal(await page.evaluate(([d, y]) => window.ChartBoard.setPeriod({ decadeIndex: d, year: y }), [decadeIndex, year]), true);
}

/** The chart with every relation kind, on the Bazi board at its year, lines drawn. */
async function showAllKinds(page, name = '测试') {
  await loadChart(page, ALL_KINDS.digits, '男', name);
  await openBazi(page);
  await baziLinesDrawn(page, () => zwPeriod(page, null, ALL_KINDS.year));
}

const zwState = (page) => page.evaluate(() => window.ChartBoard.getPeriod());

/** The two period titles: the bare pillar (from the element spans, as the picture export reads it) and the years. */
function periodTitles(page) {
  return page.evaluate(() => Object.fromEntries(['decade', 'year'].map((kind) => {
    const title = document.querySelector(`.bz-current-${kind} .bz-period-title`);
    const chars = [...title.querySelectorAll('strong .bz-element')].map((el) => el.textContent).join('');
    return [kind, { pillar: chars || title.querySelector('strong').textContent, years: title.querySelector('small').textContent }];
  })));
}

/** The in-page core's chart of the current birth (standard time, so the effective clock is the input's). */
function coreChart(page, settings) {
  return page.evaluate((given) => {
    const input = window.VellChartAPI.getInput();
    const chart = window.ChartBaziCore.build({ date: input.date, time: input.time, gender: input.gender }, given);
    return { names: chart.names, baziYear: chart.baziYear, startYear: chart.luck.startYear, dayStem: chart.dayStem,
      decades: chart.decades.map((d) => ({ name: d.name, year: d.year, age: d.age })) };
  }, settings || {});
}

const headTitles = (page) => page.$$eval('#baziArea .bz-head .bz-head-title', (els) => els.map((el) => el.textContent));
const cellText = (page, row, slot) => page.textContent(`#baziArea .bz-row-${row} td.bz-slot-${slot}`);
const glyph = (kind, slot) => `#baziArea .bz-glyph[data-kind="${kind}"][data-slot="${slot}"]`;
const readout = (page) => page.textContent('#baziArea .bz-readout');
/** readoutGroups(text): the read-out as {label, columns[]}, one entry per "label：columns、columns". */
const readoutGroups = (text) => text.split('  ·  ').map((part) => {
  const [label, columns] = part.split('：');
  return { label, columns: columns.split('、') };
});
const lineIds = (page) => page.$$eval('#baziArea .bz-line', (els) => els.map((el) => el.getAttribute('data-id')));

test('the mode switch shows the same birth and period and keeps them on the way back', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH_1984);
    await zwPeriod(page, null, 2030);
    await waitPainted(page);
    const chart = await coreChart(page);
    await openBazi(page);

    const chrome = await page.evaluate(() => ({
      mode: document.documentElement.getAttribute('data-chart-mode'),
      bazi: !document.getElementById('baziArea').hidden, ziwei: !document.getElementById('captureArea').hidden,
      button: ['textContent', 'title'].map((key) => document.getElementById('baziMode')[key]),
      label: document.getElementById('baziMode').getAttribute('aria-label'),
      pressed: document.getElementById('baziMode').getAttribute('aria-pressed'),
      palaces: !document.getElementById('baziPalaces').hidden, tools: !document.getElementById('baziTools').hidden,
    }));
    assert.deepEqual(chrome, { mode: 'bazi', bazi: true, ziwei: false, button: ['紫微', '切回紫微排盘'],
      label: '紫微，点击切换紫微排盘', pressed: 'true', palaces: true, tools: true });
    assert.equal(await page.isVisible('#openSihua'), false, 'the Zi Wei tools give way');
    assert.deepEqual(await headTitles(page), ['流年', '大运', '年柱', '月柱', '日柱', '时柱']);
    for (let i = 0; i < 4; i += 1) {
      const shown = (await page.textContent(`${glyph('stem', i + 2)} .bz-glyph-char`)) + (await page.textContent(`${glyph('branch', i + 2)} .bz-glyph-char`));
      assert.equal(shown, chart.names[i]);
    }
    const decade = chart.decades.findIndex((d) => d.year <= 2030 && 2030 <= d.year + 9);
    assert.deepEqual(await periodTitles(page), {
      decade: { pillar: chart.decades[decade].name, years: `${chart.decades[decade].year}–${chart.decades[decade].year + 9}年` },
      year: { pillar: '庚戌', years: '2030年' },
    });
    assert.equal(await page.textContent('#baziArea .bz-caption'), '测试的八字四柱与所选运年');

    // Keys on the mode button: Home is Zi Wei, End is Bazi, the arrows toggle; the focus stays.
    // The mode button lives in the settings menu: a keyboard user reaches it there.
    await page.click('#openHeaderSettings');
    await page.focus('#baziMode');
    await page.keyboard.press('Home');
    await waitPainted(page);
    assert.deepEqual(await page.evaluate(() => [document.documentElement.getAttribute('data-chart-mode'),
      document.activeElement.id, document.getElementById('baziMode').textContent]), ['ziwei', 'baziMode', '八字']);
    assert.deepEqual(await zwState(page), { decadeIndex: 4, year: 2030 });
    assert.equal(await page.isVisible('#captureArea'), true);
    assert.ok((await page.evaluate(() => document.querySelectorAll('#palaceGrid .palace').length)) > 0);
    assert.equal(await page.isVisible('#baziPalaces'), false);
    await page.keyboard.press('End');
    assert.equal(await page.getAttribute('html', 'data-chart-mode'), 'bazi');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.getAttribute('html', 'data-chart-mode'), 'ziwei');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.getAttribute('html', 'data-chart-mode'), 'bazi');
    assert.equal((await periodTitles(page)).year.years, '2030年');
  });
});

test('the Zi Wei board and the Bazi board move each other\'s period', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH_1984);
    await openBazi(page);
    const chart = await coreChart(page);
    await zwPeriod(page, null, 2030);
    assert.equal((await periodTitles(page)).year.years, '2030年');
    assert.equal((await periodTitles(page)).decade.pillar, chart.decades[3].name);

    await page.click('[data-action="year-next"]');
    assert.equal((await periodTitles(page)).year.years, '2031年');
    assert.equal((await zwState(page)).year, 2031);
    assert.equal((await periodTitles(page)).decade.pillar, chart.decades[4].name, '2031 opens the next luck pillar');

    await page.click('[data-action="decade-next"]');
    assert.deepEqual(await periodTitles(page), {
      decade: { pillar: chart.decades[5].name, years: `${chart.decades[5].year}–${chart.decades[5].year + 9}年` },
      year: { pillar: (await page.evaluate((y) => window.ChartBaziCore.yearPillar(y), chart.decades[5].year)), years: `${chart.decades[5].year}年` },
    });
    assert.equal((await zwState(page)).year, chart.decades[5].year);

    // A Zi Wei decade without a year maps onto the same luck index at its first year.
    await zwPeriod(page, 2, null);
    assert.equal((await periodTitles(page)).year.years, `${chart.decades[2].year}年`);
    // The Zi Wei childhood period maps onto 起运前.
    await zwPeriod(page, -1, null);
    assert.deepEqual((await periodTitles(page)).decade, { pillar: '起运前', years: '1984–1990年' });

    // The pickers: ten luck pillars after 起运前, each with years and start age; choosing one notifies.
    await page.click('[data-action="decade-pick"]');
    assert.equal(await page.textContent('#sheetTitle'), '选择大运');
    const items = await page.$$eval('#baziPeriodPanel .bz-picker-item', (els) => els.map((el) => el.textContent));
    assert.equal(items.length, 11);
    assert.equal(items[0], '起运前1984–1990年');
    assert.equal(items[1], `${chart.decades[0].name}${chart.decades[0].year}–${chart.decades[0].year + 9}年 · ${chart.decades[0].age}岁起`);
    await page.click('#baziPeriodPanel .bz-picker-item >> nth=4');
    assert.equal(await page.isVisible('#sheetBackdrop'), false);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-action')), 'decade-pick');
    assert.equal((await zwState(page)).year, chart.decades[3].year);
    await page.click('[data-action="year-pick"]');
    assert.equal(await page.textContent('#baziPeriodPanel .bz-picker-note'), `选择${chart.decades[3].year}–${chart.decades[3].year + 9}年的流年。`);
    const second = await page.textContent('#baziPeriodPanel .bz-picker-item >> nth=1');
    assert.equal(second, `${await page.evaluate((y) => window.ChartBaziCore.yearPillar(y), chart.decades[3].year + 1)}${chart.decades[3].year + 1}年 · ${chart.decades[3].year + 1 - 1984 + 1}岁`);
    await page.click('#baziPeriodPanel .bz-picker-item >> nth=1');
    assert.equal((await zwState(page)).year, chart.decades[3].year + 1);
  });
});

test('a luck start inside the Bazi year has no 起运前; dates before and after the chart clamp', async () => {
  await withBoard({ clock: CLOCK_2026 }, async (page) => {
    await loadChart(page, EARLY_LUCK);
    const chart = await coreChart(page);
    assert.equal(chart.startYear, chart.baziYear, 'fixture');
    await openBazi(page);
    await zwPeriod(page, null, chart.baziYear);
    assert.equal(await page.isDisabled('[data-action="decade-prev"]'), true);
    assert.equal(await page.isDisabled('[data-action="year-prev"]'), true);
    assert.doesNotMatch(await page.textContent('#baziArea'), /起运前/);
    await page.click('[data-action="decade-pick"]');
    assert.equal(await page.locator('#baziPeriodPanel .bz-picker-item').count(), 10);
    assert.doesNotMatch(await page.textContent('#baziPeriodPanel'), /起运前/);
    await press(page, 'closeSheet');

    // A birth after the current year: the year clamps to the Bazi year.
    await loadInBazi(page, '209003151000');
    assert.deepEqual((await periodTitles(page)).year, { pillar: '庚戌', years: '2090年' });
    await press(page, 'baziNow');
    assert.equal((await periodTitles(page)).year.years, '2090年');
    // A birth whose tenth luck pillar ended before now: the year clamps to its last year.
    await loadInBazi(page, '190003151000');
    const old = await coreChart(page);
    const last = old.decades[9].year + 9;
    assert.ok(last < 2026, 'fixture');
    assert.equal((await periodTitles(page)).year.years, `${last}年`);
    assert.equal(await page.isDisabled('[data-action="year-next"]'), true);
    assert.equal(await page.isDisabled('[data-action="decade-next"]'), true);
  });
});

test('a restored view keeps its Bazi period; a year out of range is left for the controller\'s period', async () => {
  await withBoard({ clock: CLOCK_2026 }, async (page) => {
    await loadChart(page, BIRTH_1984);
    const apply = (zwYear, baziView) => page.evaluate(([year, view]) => {
      const config = window.__boardShareConfig;
      const snapshot = config.getSnapshot();
      snapshot.DecadeIndex = null;
      snapshot.LunarYear = year;
      return config.applySnapshot(snapshot, { extraView: { baziView: view } });
    }, [zwYear, baziView]);
    await apply(null, { v: 1, mode: 'bazi', decade: 4, year: 2035, detailed: false, taiji: { slot: 3, kind: 'stem' }, settings: { shenshaLayout: 'off' } });
    assert.equal(await page.getAttribute('html', 'data-chart-mode'), 'bazi');
    assert.equal((await periodTitles(page)).year.years, '2035年');
    assert.equal(await page.locator('#baziArea .bz-row-hidden').count(), 0, 'details off');
    assert.equal(await cellText(page, 'god', 3), '太极点');
    const view = await page.evaluate(() => window.__boardShareConfig.getExtraView().baziView);
    assert.deepEqual({ ...view, settings: view.settings.shenshaLayout }, { v: 1, mode: 'bazi', settings: 'off', decade: 4, year: 2035, detailed: false, taiji: { slot: 3, kind: 'stem' } });
    assert.equal(await page.evaluate(() => localStorage.getItem('teaching_bazi_settings_v1')), null, 'a restored view is not written to storage');

    await apply(null, { v: 1, mode: 'bazi', decade: 3, year: 2300 });
    assert.equal((await periodTitles(page)).year.years, '2026年', 'no Zi Wei year: the current year');
    await apply(2030, { v: 1, mode: 'bazi', decade: 3, year: 2300 });
    assert.equal((await periodTitles(page)).year.years, '2030年', 'the Zi Wei year fills it');
    await apply(2030, { v: 2, mode: 'ziwei' });
    assert.equal(await page.getAttribute('html', 'data-chart-mode'), 'bazi', 'another version is ignored');
    await apply(null, { v: 1, mode: 'ziwei' });
    assert.equal(await page.getAttribute('html', 'data-chart-mode'), 'ziwei');
  });
});

test('pick mode: a glyph outside the open scopes is refused; a pick shows only its own relations', async () => {
  const storage = { teaching_bazi_relation_v2: JSON.stringify({ showAll: false, decade: false, year: false }) };
  await withBoard({ storage }, async (page) => {
    await loadChart(page, BIRTH_1984);
    await openBazi(page);
    assert.deepEqual(await lineIds(page), []);
    assert.equal(await readout(page), '已关闭全部展示。单击已勾选范围里的干支，把线路加进来。再点已选的字则取消。');
    assert.equal(await page.getAttribute(glyph('stem', 1), 'title'), '当前范围未在设置中打开，长按或双击立太极');
    await page.click(glyph('stem', 1));
    assert.equal(await page.getAttribute(glyph('stem', 1), 'aria-pressed'), 'false');
    assert.deepEqual(await lineIds(page), []);

    // The day stem 庚 clashes with the year stem 甲 and with nothing else among the natal stems.
    assert.equal(await page.getAttribute(glyph('stem', 4), 'title'), '点击叠加关系线，长按或双击立太极');
    await baziLinesDrawn(page, () => page.click(glyph('stem', 4)));
    assert.equal(await page.getAttribute(glyph('stem', 4), 'aria-pressed'), 'true');
    assert.deepEqual(await lineIds(page), ['chong:stem:甲庚相冲:2-4']);
    assert.equal(await page.getAttribute(glyph('stem', 4), 'data-target'), 'true', 'a pick pins its glyph');
    assert.equal(await readout(page), '甲庚相冲：年柱–日柱');
    // Picking the year branch 子 adds its clashes with both 午; unpicking the day stem removes its line.
    await page.click(glyph('branch', 2));
    await baziLinesDrawn(page, () => page.click(glyph('stem', 4)));
    assert.deepEqual(await lineIds(page), ['chong:branch:子午相冲:2-3', 'chong:branch:子午相冲:2-5']);
    assert.equal(await readout(page), '子午相冲：年柱–月柱、年柱–时柱', 'one label, naming both pairs');
  });
});

test('double clicks and holds: a stem toggles the Taiji anchor, a branch does nothing', async () => {
  await withBoard({ clock: CLOCK_2026 }, async (page) => {
    await loadChart(page, BIRTH_1984);
    await openBazi(page);
    await page.clock.pauseAt(new Date(CLOCK_2026.getTime() + 3600000));
    const gods = () => page.$$eval('#baziArea .bz-row-god td', (els) => els.map((el) => el.textContent));
    const before = await gods();
    assert.equal(before[4], '日主');

    await page.dblclick(glyph('branch', 3));
    assert.deepEqual(await gods(), before);
    await page.mouse.move(2, 2);
    assert.equal(await page.getAttribute(glyph('branch', 3), 'data-target'), null, 'the two clicks pinned and unpinned it');

    await page.dblclick(glyph('stem', 3));
    const anchored = await gods();
    assert.equal(anchored[3], '太极点');
    assert.equal(anchored[4], await page.evaluate(() => window.ChartBaziInteractions.tenGod('庚', '庚')), '日主 counts from the anchor');
    assert.equal(await page.textContent('#baziTaiji'), '重选太极');
    assert.match(await page.getAttribute(glyph('stem', 3), 'title'), /长按或双击取消太极$/);
    await page.dblclick(glyph('stem', 3));
    assert.deepEqual(await gods(), before);
    assert.equal(await page.textContent('#baziTaiji'), '立太极');

    // Two clicks further apart than a double click only pin and unpin.
    await page.click(glyph('stem', 2));
    await page.clock.fastForward(600);
    await page.click(glyph('stem', 2));
    assert.deepEqual(await gods(), before);

    // A touch hold on a stem toggles the anchor; a hold that moves does not.
    const touch = (type, slot, dx = 0) => page.evaluate(([kind, s, x]) => {
      const el = document.querySelector(`#baziArea .bz-glyph[data-kind="stem"][data-slot="${s}"]`);
      const box = el.getBoundingClientRect();
      el.dispatchEvent(new PointerEvent(kind, { bubbles: true, pointerType: 'touch', isPrimary: true, button: 0,
        clientX: box.left + 5 + x, clientY: box.top + 5 }));
    }, [type, slot, dx]);
    await touch('pointerdown', 1);
    await touch('pointermove', 1, 14);
    await page.clock.runFor(600);
    assert.deepEqual(await gods(), before, 'a moved hold');
    await touch('pointerdown', 1);
    await page.clock.runFor(600);
    assert.equal((await gods())[1], '太极点');
    await touch('pointerup', 1);
    // Moving to 起运前 empties the luck column and drops the anchor on it.
    await page.click('[data-action="decade-pick"]');
    await page.click('#baziPeriodPanel .bz-picker-item >> nth=0');
    assert.deepEqual((await periodTitles(page)).decade.pillar, '起运前');
    assert.equal(await page.textContent('#baziTaiji'), '立太极');

    // The Taiji button: picking a stem sets the anchor, branches are disabled meanwhile.
    await press(page, 'baziTaiji');
    assert.equal(await page.textContent('#baziTaiji'), '取消选点');
    assert.equal(await page.isDisabled(glyph('branch', 2)), true);
    assert.equal(await page.getAttribute(glyph('stem', 5), 'title'), '点击立太极，长按或双击立太极');
    await page.click(glyph('stem', 5));
    assert.equal((await gods())[5], '太极点');
    assert.equal(await page.textContent('#baziTaiji'), '重选太极');
  });
});

test('the palace view shows 身宫 命宫 胎元 and returns to the normal view when the year steps', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH_1984);
    await openBazi(page);
    await zwPeriod(page, null, 2030);
    await press(page, 'baziPalaces');
    assert.deepEqual(await headTitles(page), ['身宫', '命宫', '胎元', '年柱', '月柱', '日柱', '时柱']);
    assert.equal(await page.getAttribute('#baziPalaces', 'aria-pressed'), 'true');
    assert.equal(await page.textContent('#baziArea .bz-caption'), '测试的八字四柱与身宫、命宫、胎元');
    const palaces = await page.evaluate(() => {
      const input = window.VellChartAPI.getInput();
      const chart = window.ChartBaziCore.build({ date: input.date, time: input.time, gender: input.gender });
      return [chart.shen, chart.ming, chart.tai];
    });
    for (const [i, slot] of [6, 7, 8].entries()) {
      assert.equal((await page.textContent(`#baziArea .bz-row-stem td.bz-slot-${slot} .bz-glyph-char`)) +
        (await page.textContent(`#baziArea .bz-row-branch td.bz-slot-${slot} .bz-glyph-char`)), palaces[i]);
    }
    assert.equal(await cellText(page, 'shensha', 7), '—');
    // The period relations still count: the read-out lists them although their columns are hidden.
    assert.match(await readout(page), /相冲/);

    await page.click('[data-action="year-next"]');
    assert.deepEqual(await headTitles(page), ['流年', '大运', '年柱', '月柱', '日柱', '时柱']);
    assert.equal(await page.getAttribute('#baziPalaces', 'aria-pressed'), 'false');
    await press(page, 'baziPalaces');
    await zwPeriod(page, null, 2040);
    assert.equal((await headTitles(page))[0], '流年', 'a period from the Zi Wei board leaves the palace view too');
  });
});

test('settings and relation preferences are applied, kept in storage and survive a reload', async () => {
  await withBoard({}, async (page) => {
    await showAllKinds(page);
    assert.ok((await lineIds(page)).some((id) => id.startsWith('chong:')), 'fixture has clashes');
    await press(page, 'openBaziSettings');
    assert.equal(await page.textContent('#sheetTitle'), '八字排盘设置');
    const form = '#baziSettingsPanel form';
    assert.deepEqual(await page.$$eval(`${form} .bz-select > span`, (els) => els.map((el) => el.textContent)),
      ['年柱分界', '月柱分界', '农历闰月', '子时换日', '命宫安法', '起运折算', '星运长生', '小运排法', '小运范围', '人元司令', '参考神煞']);
    assert.equal(await page.isDisabled(`${form} select[name="leapRule"]`), true);
    await page.selectOption(`${form} select[name="monthRule"]`, 'lunar');
    assert.equal(await page.isDisabled(`${form} select[name="leapRule"]`), false);
    await page.selectOption(`${form} select[name="monthRule"]`, 'jie');
    await page.selectOption(`${form} select[name="shenshaLayout"]`, 'category');
    await page.selectOption(`${form} select[name="growthRule"]`, 'nayin');
    await page.uncheck(`${form} input[name="chong"]`);
    await baziLinesDrawn(page, () => page.click(`${form} button[type="submit"]`));
    assert.equal(await page.isVisible('#sheetBackdrop'), false);
    assert.ok(!(await lineIds(page)).some((id) => id.startsWith('chong:')));
    assert.ok((await page.locator('#baziArea .bz-spirit-title').count()) > 0, 'spirits grouped by category');
    const stored = await page.evaluate(() => [localStorage.getItem('teaching_bazi_settings_v1'), localStorage.getItem('teaching_bazi_relation_v2')].map(JSON.parse));
    assert.equal(stored[0].shenshaLayout, 'category');
    assert.equal(stored[0].growthRule, 'nayin');
    assert.equal(Object.keys(stored[0]).length, 11);
    assert.equal(stored[1].chong, false);
    assert.equal(Object.keys(stored[1]).length, 10);

    // 恢复默认 fills the form only; closing the sheet changes nothing.
    await press(page, 'openBaziSettings');
    await page.click(`${form} button:has-text("恢复默认")`);
    assert.equal(await page.inputValue(`${form} select[name="shenshaLayout"]`), 'pillar');
    assert.equal(await page.isChecked(`${form} input[name="chong"]`), true);
    await press(page, 'closeSheet');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('teaching_bazi_settings_v1'))).shenshaLayout, 'category');

    await page.reload();
    await page.waitForFunction(() => window.ChartBoard && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
    await showAllKinds(page);
    assert.ok(!(await lineIds(page)).some((id) => id.startsWith('chong:')));
    assert.ok((await page.locator('#baziArea .bz-spirit-title').count()) > 0);
    await press(page, 'openBaziSettings');
    assert.equal(await page.inputValue(`${form} select[name="growthRule"]`), 'nayin');
    assert.equal(await page.isChecked(`${form} input[name="chong"]`), false);
  });
});

test('malformed stored settings and preferences give the defaults', async () => {
  const storage = { teaching_bazi_settings_v1: '{"yearRule":', teaching_bazi_relation_v2: '[false,false]' };
  await withBoard({ storage }, async (page) => {
    await showAllKinds(page);
    const groups = new Set((await lineIds(page)).map((id) => id.split(':')[0]));
    assert.deepEqual([...groups].sort(), ['chong', 'hai', 'he', 'hui', 'ju', 'po', 'xing']);
    await press(page, 'openBaziSettings');
    const values = await page.$$eval('#baziSettingsPanel select', (els) => els.map((el) => el.value));
    assert.deepEqual(values, ['lichun', 'jie', 'current', 'normal_23', 'zhongqi', 'nian', 'stem', 'hour', 'all', 'zpzq', 'pillar']);
    assert.ok(await page.$$eval('#baziSettingsPanel input[type="checkbox"]', (els) => els.every((el) => el.checked)));
  });
});

test('a chart that cannot be built: settings stay as they were, the board shows the message', async () => {
  await withBoard({}, async (page, context) => {
    // The core is wrapped as the page publishes it, so a test can make its build fail.
    await context.addInitScript(() => {
      let real;
      let failing = false;
      window.__failBaziBuild = (on) => { failing = on; };
      Object.defineProperty(window, 'ChartBaziCore', {
        configurable: true,
        get: () => real,
        set: (core) => {
          real = Object.freeze({ ...core, build: (...args) => {
            if (!failing) return core.build(...args);
            const error = new Error('八字节气数据未加载或年份超出支持范围。');
            error.kind = 'range';
            throw error;
          } });
        },
      });
    });
    await page.reload();
    await page.waitForFunction(() => window.ChartBoard && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
    await loadChart(page, BIRTH_1984);
    await openBazi(page);
    await page.evaluate(() => window.__failBaziBuild(true));
    await press(page, 'openBaziSettings');
    await page.selectOption('#baziSettingsPanel select[name="yearRule"]', 'lunar');
    await page.click('#baziSettingsPanel button[type="submit"]');
    assert.equal(await page.textContent('#baziSettingsPanel .bz-settings-error'), '八字节气数据未加载或年份超出支持范围。');
    assert.equal(await page.isVisible('#baziSettingsPanel'), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('teaching_bazi_settings_v1')), null);
    assert.equal((await page.evaluate(() => window.__boardShareConfig.getExtraView().baziView)).settings.yearRule, 'lichun');
    await press(page, 'closeSheet');
    assert.equal(await page.locator('#baziArea .bz-table').count(), 1, 'the kept chart still shows');

    await loadInBazi(page, '199005170830');
    assert.equal(await page.textContent('#baziArea [role="alert"]'), '八字节气数据未加载或年份超出支持范围。');
    assert.equal(await page.locator('#baziArea .bz-table').count(), 0, 'no table of the previous birth');
    await page.evaluate(() => window.__failBaziBuild(false));
    await loadInBazi(page, '199005180830');
    assert.equal(await page.locator('#baziArea .bz-table').count(), 1);
  });
});

test('every cell of the table is the four-pillar core\'s own description', async () => {
  const births = [['198406151200', '男', {}], ['200001010030', '女', {}], ['196211072341', '男', { growthRule: 'nayin' }]];
  for (const [digits, gender, settings] of births) {
    const storage = { teaching_bazi_settings_v1: JSON.stringify(settings) };
    await withBoard({ storage }, async (page) => {
      await loadChart(page, digits, gender);
      await openBazi(page);
      const mismatches = await page.evaluate((given) => {
        const core = window.ChartBaziCore;
        const input = window.VellChartAPI.getInput();
        const chart = core.build({ date: input.date, time: input.time, gender: input.gender }, given);
        const year = Number(document.querySelector('.bz-current-year .bz-period-title small').textContent.slice(0, 4));
        const decade = chart.decades.filter((d) => d.year <= year).pop();
        const pillars = [
          [0, core.describe(core.yearPillar(year), chart.dayStem, chart.settings, chart.names[0], false)],
          [1, decade ? core.describe(decade.name, chart.dayStem, chart.settings, chart.names[0], false) : null],
          ...chart.pillars.map((p, i) => [i + 2, p]),
        ];
        const cell = (row, slot) => document.querySelector(`#baziArea .bz-row-${row} td.bz-slot-${slot}`);
        const problems = [];
        for (const [slot, p] of pillars) {
          if (!p) continue;
          const shown = {
            god: cell('god', slot).textContent, stem: cell('stem', slot).querySelector('.bz-glyph-char').textContent,
            branch: cell('branch', slot).querySelector('.bz-glyph-char').textContent,
            hidden: [...cell('hidden', slot).querySelectorAll('.bz-hidden-item')].map((el) => el.textContent).join(' '),
            growth: cell('growth', slot).textContent, seat: cell('seat', slot).textContent, empty: cell('empty', slot).textContent,
            nayin: cell('nayin', slot).textContent,
          };
          const expected = { god: p.god, stem: p.stem, branch: p.branch, hidden: p.hidden.map((h) => h.stem + h.god).join(' '),
            growth: p.growth, seat: p.seat, empty: p.empty, nayin: p.nayin };
          for (const key of Object.keys(expected)) if (shown[key] !== expected[key]) problems.push(`${slot} ${key}: ${shown[key]} ≠ ${expected[key]}`);
          // Every stem and branch character is drawn in its element's colour class.
          for (const el of cell('hidden', slot).querySelectorAll('.bz-element')) {
            if (!el.classList.contains(`bz-${core.ELEMENTS.indexOf(core.element(el.textContent))}`)) problems.push(`${slot} colour ${el.textContent}`);
          }
        }
        const spirits = window.ChartBaziReferenceOptions.collectShensha(chart.pillars);
        ['年', '月', '日', '时'].forEach((label, i) => {
          const names = spirits.filter((s) => s.pillars.includes(label)).map((s) => s.name);
          const shown = [...cell('shensha', i + 2).querySelectorAll('.bz-spirit')].map((el) => el.textContent);
          if (shown.join() !== names.join()) problems.push(`spirits ${label}: ${shown} ≠ ${names}`);
        });
        return problems;
      }, settings);
      assert.deepEqual(mismatches, [], `${digits} ${gender}`);
    });
  }
});

/** Geometry of the drawn overlay, relative to the table stage. */
function overlayGeometry(page) {
  return page.evaluate(() => {
    const stage = document.querySelector('#baziArea .bz-table-stage');
    const origin = stage.getBoundingClientRect();
    const rel = (rect) => ({ left: rect.left - origin.left, right: rect.right - origin.left, top: rect.top - origin.top, bottom: rect.bottom - origin.top });
    const labels = [...stage.querySelectorAll('.bz-line-label')].map((el) => ({ id: el.getAttribute('data-id'), text: el.textContent, ...rel(el.getBoundingClientRect()) }));
    const lines = [...stage.querySelectorAll('.bz-line')].flatMap((group) => [...group.querySelectorAll('line')].map((line) => ({
      id: group.getAttribute('data-id'), dashed: group.classList.contains('bz-dashed'),
      x1: +line.getAttribute('x1'), y1: +line.getAttribute('y1'), x2: +line.getAttribute('x2'), y2: +line.getAttribute('y2'),
    })));
    const glyphs = [...stage.querySelectorAll('.bz-glyph')].map((el) => ({ kind: el.classList.contains('bz-glyph-stem') ? 'stem' : 'branch',
      slot: el.closest('td').className.match(/bz-slot-(\d)/)[1], ...rel(el.getBoundingClientRect()) }));
    const heads = [...stage.querySelectorAll('.bz-head')].map((el) => ({ slot: el.className.match(/bz-slot-(\d)/)[1], ...rel(el.getBoundingClientRect()) }));
    return { labels, lines, glyphs, heads, width: origin.width };
  });
}

/** Lines that pass through a label other than at its own gaps, and labels that overlap. */
function crossings(geometry) {
  const found = [];
  for (const label of geometry.labels) {
    const box = { left: label.left + 0.5, right: label.right - 0.5, top: label.top + 0.5, bottom: label.bottom - 0.5 };
    for (const line of geometry.lines) {
      const horizontal = line.y1 === line.y2;
      const hit = horizontal
        ? line.y1 > box.top && line.y1 < box.bottom && Math.max(line.x1, line.x2) > box.left && Math.min(line.x1, line.x2) < box.right
        : line.x1 > box.left && line.x1 < box.right && Math.max(line.y1, line.y2) > box.top && Math.min(line.y1, line.y2) < box.bottom;
      if (hit) found.push(`${line.id} crosses the label of ${label.id}`);
    }
  }
  geometry.labels.forEach((a, i) => geometry.labels.slice(i + 1).forEach((b) => {
    if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) found.push(`${a.id} overlaps ${b.id}`);
  }));
  return found;
}

test('relation lines: one per shown relation, dashed on period columns, clear of every label; focus and emphasis', async () => {
  await withBoard({}, async (page) => {
    await showAllKinds(page);
    const text = await readout(page);
    const groups = readoutGroups(text);
    assert.equal(new Set(groups.map((group) => group.label)).size, groups.length, 'each label once');
    assert.equal(groups.flatMap((group) => group.columns).length, 13, 'every line\'s columns named once');
    const geometry = await overlayGeometry(page);
    assert.deepEqual(geometry.labels.map((l) => l.id).sort(), [...new Set(geometry.lines.map((l) => l.id))].sort());
    assert.equal(geometry.labels.length, 13);
    for (const line of geometry.lines) {
      const slots = line.id.split(':').pop().split('-').map(Number);
      assert.equal(line.dashed, slots.some((slot) => slot <= 1), line.id);
    }
    assert.deepEqual(crossings(geometry), []);
    // Columns line up: a column's stem, branch and head share one centre.
    for (const head of geometry.heads) {
      const centre = (box) => (box.left + box.right) / 2;
      for (const item of geometry.glyphs.filter((g) => g.slot === head.slot)) assert.ok(Math.abs(centre(item) - centre(head)) < 1, `slot ${head.slot}`);
    }
    // Stem lines run above the stems, branch lines below the branches.
    const stemTop = Math.min(...geometry.glyphs.filter((g) => g.kind === 'stem').map((g) => g.top));
    const branchBottom = Math.max(...geometry.glyphs.filter((g) => g.kind === 'branch').map((g) => g.bottom));
    for (const line of geometry.lines) {
      if (line.id.includes(':stem:')) assert.ok(Math.max(line.y1, line.y2) <= stemTop + 0.5, line.id);
      else assert.ok(Math.min(line.y1, line.y2) >= branchBottom - 0.5, line.id);
    }

    // A label click focuses its relation; a second click returns to the full read-out.
    const label = page.locator('#baziArea .bz-line-label[data-id^="he:stem:"]').first();
    const id = await label.getAttribute('data-id');
    await label.click();
    const slots = id.split(':').pop().split('-').map(Number);
    const titles = ['流年', '大运', '年柱', '月柱', '日柱', '时柱'];
    const stems = await Promise.all(slots.map((slot) => page.textContent(`${glyph('stem', slot)} .bz-glyph-char`)));
    assert.equal(await readout(page), `${slots.map((slot, i) => titles[slot] + stems[i]).join('、')} · ${id.split(':')[2]}`);
    assert.equal(await label.getAttribute('aria-pressed'), 'true');
    await label.click();
    assert.equal(await readout(page), text);

    // A glyph click pins emphasis without a redraw; a click on empty table space clears it.
    const table = await page.$('#baziArea .bz-table');
    await page.click(glyph('branch', 4));
    const emphasis = await page.$$eval('#baziArea .bz-line', (els) => els.map((el) => [el.getAttribute('data-id'), el.getAttribute('data-emphasis')]));
    for (const [lineId, state] of emphasis) {
      const hot = !lineId.includes(':stem:') && lineId.split(':').pop().split('-').map(Number).includes(4);
      assert.equal(state, hot ? 'hot' : 'cold', lineId);
    }
    const hotLabels = emphasis.filter(([, state]) => state === 'hot').length;
    assert.equal(readoutGroups(await readout(page)).flatMap((group) => group.columns).length, hotLabels);
    assert.equal(await page.getAttribute(glyph('branch', 4), 'data-target'), 'true');
    assert.equal(await page.evaluate((el) => el.isConnected, table), true);
    await page.click('#baziArea .bz-row-nayin td.bz-slot-3');
    assert.ok((await page.$$eval('#baziArea .bz-line', (els) => els.map((el) => el.getAttribute('data-emphasis')))).every((s) => s === 'none'));
    assert.equal(await readout(page), text);

    // A resize and a theme change redraw the lines over the same table.
    const before = (await overlayGeometry(page)).labels.map((l) => Math.round(l.left));
    await page.setViewportSize({ width: 720, height: 820 });
    await page.waitForFunction((old) => {
      const origin = document.querySelector('#baziArea .bz-table-stage').getBoundingClientRect().left;
      const now = [...document.querySelectorAll('#baziArea .bz-line-label')].map((el) => Math.round(el.getBoundingClientRect().left - origin));
      return now.length === old.length && now.some((x, i) => x !== old[i]);
    }, before);
    assert.deepEqual(crossings(await overlayGeometry(page)), []);
    assert.notDeepEqual((await overlayGeometry(page)).labels.map((l) => Math.round(l.left)), before);
    const stroke = () => page.$eval('#baziArea .bz-line line', (el) => getComputedStyle(el).stroke);
    const light = await stroke();
    await baziLinesDrawn(page, () => press(page, 'themeToggle'));
    assert.notEqual(await stroke(), light);
    assert.equal(await page.evaluate((el) => el.isConnected, table), true);
  });
});

// Screenshots of both views in both themes, on a desktop and a phone, with every relation kind on.
const SHOTS = [
  ['desktop', { viewport: { width: 1280, height: 820 } }],
  ['phone', { viewport: { width: 390, height: 844 }, isMobile: true }],
];

test('screenshots: both views, light and dark, desktop and phone; the table fits and nothing crosses a label', async () => {
  for (const [device, options] of SHOTS) {
    for (const theme of ['light', 'dark']) {
      await withBoard({ ...options, storage: theme === 'dark' ? { teaching_theme_mode: 'dark' } : {} }, async (page) => {
        await showAllKinds(page, '示例');
        for (const view of ['columns', 'palaces']) {
          if (view === 'palaces') await baziLinesDrawn(page, () => press(page, 'baziPalaces'));
          await page.locator('#baziArea').scrollIntoViewIfNeeded();
          const layout = await page.evaluate(() => {
            const area = document.getElementById('baziArea').getBoundingClientRect();
            const overflowing = [...document.querySelectorAll('#baziArea .bz-cell, #baziArea .bz-head')]
              .filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => `${el.parentElement.className} ${el.className}`);
            const table = document.querySelector('#baziArea .bz-table').getBoundingClientRect();
            return { overflowing, inside: table.left >= area.left - 0.5 && table.right <= area.right + 0.5, areaRight: area.right,
              viewport: innerWidth, pageWidth: document.documentElement.scrollWidth };
          });
          assert.deepEqual(layout.overflowing, [], `${device} ${theme} ${view}: cell content fits`);
          assert.ok(layout.inside && layout.areaRight <= layout.viewport + 0.5, `${device} ${theme} ${view}: the table is on the page`);
          assert.ok(layout.pageWidth <= layout.viewport, `${device} ${theme} ${view}: the page does not scroll sideways`);
          assert.deepEqual(crossings(await overlayGeometry(page)), [], `${device} ${theme} ${view}`);
          const box = await page.locator('#baziArea').boundingBox();
          // Lines a resize moves are redrawn in the next frame, the one the picture is taken from.
          await page.setViewportSize({ width: options.viewport.width, height: Math.max(options.viewport.height, Math.ceil(box.y + box.height + 16)) });
          await saveScreenshot(page, `bazi-board-${view}-${theme}-${device}`);
          await page.setViewportSize(options.viewport);
        }
      });
    }
  }
});

test('the read-out and the strips stay inside the card, and the page footer stays below it', async (t) => {
  await onEachScreen(browser, t, {}, async (page) => {
    await showAllKinds(page);
    const boxes = await page.evaluate(() => {
      const box = (selector) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        return { top: r.top, bottom: r.bottom };
      };
      return { card: box('#baziArea .bz-board'), readout: box('#baziArea .bz-readout'),
        last: box('#baziArea .bz-board > :last-child'), footer: box('.app-footer') };
    });
    assert.ok(boxes.readout.bottom <= boxes.card.bottom && boxes.last.bottom <= boxes.card.bottom, JSON.stringify(boxes));
    assert.ok(boxes.footer.top >= boxes.card.bottom - 0.5, `footer ${boxes.footer.top} under the card's edge ${boxes.card.bottom}`);
  });
});

test('help topics, the palace and month strips, and swipes on the period blocks', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH_1984);
    await openBazi(page);
    await zwPeriod(page, null, 2030);
    assert.equal(await page.isVisible('#baziArea .bz-help'), false);
    await page.click('#baziArea .bz-row-label [aria-label="了解藏干"]');
    assert.equal(await page.textContent('#baziArea .bz-help strong'), '藏干');
    assert.equal(await page.textContent('#baziArea .bz-help p'), '地支内所藏天干按本气、余气展开；每个藏干旁标注其相对日主的十神。');
    await page.click('#baziArea .bz-month-strip [aria-label="了解月令"]');
    assert.equal(await page.textContent('#baziArea .bz-help strong'), '月令');
    await page.click('#baziArea .bz-month-strip [aria-label="了解月令"]');
    assert.equal(await page.isVisible('#baziArea .bz-help'), false);

    const strips = await page.evaluate(() => {
      const input = window.VellChartAPI.getInput();
      const chart = window.ChartBaziCore.build({ date: input.date, time: input.time, gender: input.gender });
      const states = window.ChartBaziCore.monthElementStates(chart.names[1][1]).map((s) => s.element + s.state).join(' ');
      return {
        expected: { palaces: `命宫${chart.ming} 身宫${chart.shen} 胎元${chart.tai}`, month: `月令${chart.names[1][1]} ${states}` },
        shown: {
          palaces: [...document.querySelectorAll('#baziArea .bz-palace-strip .bz-strip-item')].map((el) => el.textContent).join(' '),
          month: [...document.querySelectorAll('#baziArea .bz-month-strip .bz-strip-item')].map((el) => el.textContent).join(' '),
        },
      };
    });
    assert.deepEqual(strips.shown, strips.expected);

    // A swipe to the left is the next period, to the right the previous; the click that follows is ignored.
    const swipe = (block, dx, dy) => page.evaluate(([selector, x, y]) => {
      const target = document.querySelector(`${selector} .bz-period-title`);
      const box = target.getBoundingClientRect();
      const at = (type, ox, oy) => target.dispatchEvent(new PointerEvent(type, { bubbles: true, isPrimary: true, button: 0,
        pointerType: 'touch', clientX: box.left + box.width / 2 + ox, clientY: box.top + box.height / 2 + oy }));
      at('pointerdown', 0, 0);
      at('pointerup', x, y);
      target.click();
    }, [block, dx, dy]);
    await swipe('.bz-current-year', -50, 10);
    assert.equal((await periodTitles(page)).year.years, '2031年');
    assert.equal(await page.isVisible('#sheetBackdrop'), false, 'the click after the swipe opened no picker');
    await swipe('.bz-current-year', 40, -5);
    assert.equal((await periodTitles(page)).year.years, '2030年');
    await swipe('.bz-current-decade', -60, 0);
    assert.equal((await periodTitles(page)).year.years, '2031年', 'the next luck pillar at its first year');
    await swipe('.bz-current-year', -40, 40);
    assert.equal((await periodTitles(page)).year.years, '2031年', 'a drag that is not mostly sideways');
    assert.equal(await page.isVisible('#sheetBackdrop'), true, 'that was a plain click on the title');
  });
});
