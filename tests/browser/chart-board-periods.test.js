'use strict';
// The board controller on the built page: period flow, reference point, hour steps, views and
// snapshots, with the real engine, calendar and renderer.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser } = require('../support/browser.js');
const { openBoard, withBoard: withBoardIn, press, loadChart, waitPainted, boardState, modelFacts, clickRail, clickControl, fixIndex } =
  require('./chart-board-helpers.js');

const BIRTH = '199005170830';

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });
const withBoard = (options, body) => withBoardIn(browser, options, body);

const pick = (page, entity) => page.click(`#palace-${entity} .palace-flying-trigger`);

async function placeTaijiOn(page, entity) {
  await clickControl(page, '#taijiPick');
  await pick(page, entity);
  await waitPainted(page);
}

test('decade, year and month selection and the rails that follow them', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH);
    const facts = await modelFacts(page);
    assert.equal(await page.isVisible('#yearPeriodRow'), false, 'year row hidden without a decade');
    assert.equal(await page.locator('#decadeOptions .period-button').count(), 10);

    await clickRail(page, 'decadeOptions', 2);
    assert.equal((await boardState(page)).decadeIndex, 2);
    const yearValues = await page.$$eval('#yearOptions .period-button', (els) => els.map((el) => Number(el.dataset.value)));
    assert.deepEqual(yearValues, facts.decades[2].years.map((y) => y.year));
    assert.equal(await page.isVisible('#monthPeriodRow'), false, 'month row hidden without a year');

    const year = facts.decades[2].years[3].year;
    await clickRail(page, 'yearOptions', year);
    assert.equal((await boardState(page)).year, year);
    await page.waitForSelector('#monthOptions .period-button');
    const months = await page.evaluate((y) => window.ChartMonths.createMonths(window.VellChartAPI.getModel(), y)
      .map((m) => ({ id: m.id, label: m.label })), year);
    const shown = await page.$$eval('#monthOptions .period-button', (els) => els.map((el) => ({
      id: el.dataset.value, label: el.querySelector('.period-name').textContent })));
    assert.deepEqual(shown, months);

    await clickRail(page, 'monthOptions', months[4].id);
    assert.equal((await boardState(page)).monthId, months[4].id);
    assert.equal(await page.getAttribute('#monthOptions .period-button[aria-pressed="true"]', 'data-value'), months[4].id);

    // Another decade clears year and month; the same decade again returns to the natal view.
    await clickRail(page, 'decadeOptions', 5);
    let state = await boardState(page);
    assert.deepEqual([state.decadeIndex, state.year, state.monthId], [5, null, null]);
    assert.equal(await page.isVisible('#monthPeriodRow'), false);
    await clickRail(page, 'decadeOptions', 5);
    state = await boardState(page);
    assert.deepEqual([state.decadeIndex, state.year], [null, null]);
    assert.equal(await page.isVisible('#yearPeriodRow'), false);
  });
});

test('the reference point keeps its role as the frame changes', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH);
    const facts = await modelFacts(page);
    await clickRail(page, 'decadeOptions', 3);
    const bigLife3 = facts.decades[3].bigLife;
    // 兄弟 of the decade frame is one step back from its life palace.
    await placeTaijiOn(page, fixIndex(bigLife3 - 1));
    let state = await boardState(page);
    assert.deepEqual(state.taiji, { active: true, entity: fixIndex(bigLife3 - 1), roleIndex: 1 });
    assert.equal(await page.textContent('#contextHint'), `${'子丑寅卯辰巳午未申酉戌亥'[fixIndex(bigLife3 - 1)]}宫 · 大兄立极`);

    const year = facts.decades[3].years[2];
    await clickRail(page, 'yearOptions', year.year);
    state = await boardState(page);
    assert.deepEqual(state.taiji, { active: true, entity: fixIndex(year.yearLife - 1), roleIndex: 1 });

    await clickRail(page, 'decadeOptions', 6);
    state = await boardState(page);
    assert.deepEqual([state.year, state.monthId], [null, null]);
    assert.deepEqual(state.taiji, { active: true, entity: fixIndex(facts.decades[6].bigLife - 1), roleIndex: 1 });

    // Escape ends a choice under way and leaves the point where it stands.
    await clickControl(page, '#taijiPick');
    assert.equal((await boardState(page)).taiji.active, false, 'the pick button switches an active point off');
    await clickControl(page, '#taijiPick');
    assert.equal(await page.textContent('#taijiPick'), '选宫立极');
    assert.match(await page.textContent('#contextHint'), /^请点选一个宫位，以大运宫职立太极$/);
    await page.keyboard.press('Escape');
    assert.equal((await boardState(page)).taijiPicking, false);
    await placeTaijiOn(page, state.taiji.entity);

    // The same palace again switches the reference point off.
    await page.dblclick(`#palace-${state.taiji.entity} .palace-flying-trigger`);
    await waitPainted(page);
    assert.equal((await boardState(page)).taiji.active, false);
  });
});

test('choosing the same palace twice clears the flying source without a rebuild', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH);
    const first = await page.$('#palaceGrid > .palace');
    await pick(page, 4);
    await waitPainted(page);
    assert.equal((await boardState(page)).flyingSource, 4);
    await pick(page, 4);
    await waitPainted(page);
    assert.equal((await boardState(page)).flyingSource, null);
    assert.ok(await first.evaluate((el) => el.isConnected && el === document.querySelector('#palaceGrid > .palace')),
      'the grid kept its palace nodes');
  });
});

test('hour steps keep the board and the year the new chart still holds', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH);
    const facts = await modelFacts(page);
    const year = facts.decades[2].years[5].year;
    await clickRail(page, 'decadeOptions', 2);
    await clickRail(page, 'yearOptions', year);
    await pick(page, 7);
    await waitPainted(page);
    await page.evaluate(() => {
      window.__quizClears = 0;
      window.addEventListener('chart-quiz-clear', () => { window.__quizClears += 1; });
    });
    await page.click('#nextHour');
    await page.waitForFunction(() => window.VellChartAPI.getInput().time === '10:30');
    await waitPainted(page);
    const state = await boardState(page);
    assert.equal(state.year, year);
    assert.equal(state.flyingSource, null, 'a step clears the flying source');
    assert.equal(await page.evaluate(() => window.__quizClears), 1);
    assert.equal(await page.textContent('#birthClock'), '1990.05.17 10:30');
    await page.click('#previousHour');
    await page.click('#previousHour');
    await page.waitForFunction(() => window.VellChartAPI.getInput().time === '06:30');
    assert.equal((await boardState(page)).year, year);
  });
});

test('stepping is refused at the edge of the supported years', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, '210012312300');
    assert.equal(await page.isDisabled('#nextHour'), true);
    assert.equal(await page.isDisabled('#previousHour'), false);
  });
});

test('apply period: a year wins over its decade, an unknown decade is refused', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH);
    const facts = await modelFacts(page);
    const year = facts.decades[6].years[1].year;
    const cases = [
      [{ decadeIndex: 4, year }, true, 6, year],
      [{ decadeIndex: 4 }, true, 4, null],
      [{ decadeIndex: 12 }, false, 4, null],
      [{ decadeIndex: 'x', year: 1700 }, true, null, null],
    ];
    for (const [period, ok, decade, expectedYear] of cases) {
      assert.equal(await page.evaluate((p) => window.ChartBoard.setPeriod(p), period), ok, JSON.stringify(period));
      const state = await boardState(page);
      assert.deepEqual([state.decadeIndex, state.year], [decade, expectedYear], JSON.stringify(period));
    }
  });
});

test('on a phone the rails scroll the chosen decade, year and month into view', async () => {
  await withBoard({ viewport: { width: 390, height: 844 }, isMobile: true }, async (page) => {
    await loadChart(page, BIRTH);
    const facts = await modelFacts(page);
    const pressedInView = (railId) => page.waitForFunction((id) => {
      const rail = document.getElementById(id);
      const button = rail.querySelector('.period-button[aria-pressed="true"]');
      if (!button) return false;
      const railBox = rail.getBoundingClientRect();
      const box = button.getBoundingClientRect();
      return box.left >= railBox.left - 2 && box.right <= railBox.right + 2;
    }, railId);
    const overflows = (railId) => page.$eval(`#${railId}`, (rail) => rail.scrollWidth > rail.clientWidth);
    assert.ok(await overflows('decadeOptions'), 'the decade rail is wider than a phone');

    // Chosen from elsewhere (a record, a snapshot), not by tapping the button itself.
    const lastYear = facts.decades[9].years[9].year;
    await page.evaluate((year) => window.ChartBoard.setPeriod({ decadeIndex: 9, year }), lastYear);
    await waitPainted(page);
    await pressedInView('decadeOptions');
    await pressedInView('yearOptions');
    await page.waitForSelector('#monthOptions .period-button');
    const lastMonth = await page.$eval('#monthOptions .period-button:last-child', (el) => el.dataset.value);
    // A script click: it does not scroll the button into view the way a pointer would.
    await page.evaluate((id) => document.querySelector(`#monthOptions .period-button[data-value="${id}"]`).click(), lastMonth);
    await waitPainted(page);
    await pressedInView('monthOptions');

    await page.evaluate(() => window.ChartBoard.setPeriod({ decadeIndex: 0 }));
    await waitPainted(page);
    await pressedInView('decadeOptions');
  });
});

test('He-Luo buttons switch the reference point on at the current life palace', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH);
    const facts = await modelFacts(page);
    await clickRail(page, 'decadeOptions', 2);
    await clickControl(page, '#openHeluo');
    await page.click('#heluoControls [data-heluo="hetu_1_6"]');
    await waitPainted(page);
    let state = await boardState(page);
    assert.deepEqual(state.taiji, { active: true, entity: facts.decades[2].bigLife, roleIndex: 0 });
    assert.deepEqual(state.heluo, ['hetu_1_6']);
    assert.match(await page.textContent('#contextHint'), / · 大命立极 · 一六共宗$/);
    assert.equal(await page.getAttribute('#heluoControls [data-heluo="hetu_1_6"]', 'aria-pressed'), 'true');
    await page.click('#clearHeluo');
    state = await boardState(page);
    assert.deepEqual([state.taiji.active, state.heluo], [false, []]);
  });
});

test('the transformation panel: type buttons and the all-on/all-off switch', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH);
    // A combination type brings its birth badges back.
    await clickControl(page, '#openSihua');
    await page.click('#sihuaControls [data-list="birthTypes"][data-type="科"]');
    await page.keyboard.press('Escape');
    await clickControl(page, '.combine-button[data-combine-type="科"]');
    let combined = await boardState(page);
    assert.deepEqual([combined.combineTypes, combined.birthTypes], [['科'], ['禄', '权', '科', '忌']]);
    assert.equal(await page.getAttribute('.combine-button[data-combine-type="科"]', 'aria-pressed'), 'true');
    await clickControl(page, '.combine-button[data-combine-type="科"]');
    combined = await boardState(page);
    assert.deepEqual(combined.combineTypes, []);
    await clickControl(page, '#openSihua');
    await page.click('#sihuaControls [data-list="selfTypes"][data-type="权"]');
    let state = await boardState(page);
    assert.deepEqual(state.selfTypes, ['禄', '科', '忌']);
    // Not everything is on: the switch fills every list and turns the lines on.
    await page.click('#allSihua');
    state = await boardState(page);
    assert.deepEqual([state.selfTypes, state.flyingLines], [['禄', '权', '科', '忌'], true]);
    assert.equal(await page.isChecked('#flyingLines'), true);
    await page.click('#allSihua');
    state = await boardState(page);
    assert.deepEqual([state.birthTypes, state.selfTypes, state.flyingTypes, state.flyingLines], [[], [], [], false]);
    assert.deepEqual([state.decadeTypes, state.yearTypes], [[], []], 'every list the panel shows, the period ones too');
    // Tab wraps inside the open sheet.
    await page.focus('#closeSheet');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'allSihua');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'closeSheet');
    // Escape closes the sheet and focus returns to what opened it: the settings menu's trigger.
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#sheetBackdrop'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'openHeaderSettings');
  });
});

test('the childhood switch offers the childhood period and clears it when turned off', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH);
    const childhood = await page.evaluate(() => window.ChartAnalysisCore.getChildhoodPeriod(window.VellChartAPI.getModel()));
    assert.ok(childhood.years.length > 0, 'the fixture has a childhood period');
    assert.equal(await page.locator('#decadeOptions .period-button[data-value="-1"]').count(), 0);
    await press(page, 'toggleChildhoodLimit');
    assert.equal(await page.textContent('#decadeOptions .period-button[data-value="-1"]'),
      `童限1–${childhood.endAge}岁`);
    await clickRail(page, 'decadeOptions', -1);
    await clickRail(page, 'yearOptions', childhood.years[0].year);
    await press(page, 'toggleChildhoodLimit');
    const state = await boardState(page);
    assert.deepEqual([state.decadeIndex, state.year], [null, null]);
    assert.equal(await page.evaluate(() => localStorage.getItem('teaching_childhood_limit')), '0');
  });
});

test('snapshots: the 大 prefix, He-Luo activation and the shared mode', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH);
    const facts = await modelFacts(page);
    await clickRail(page, 'decadeOptions', 3);
    await placeTaijiOn(page, fixIndex(facts.decades[3].bigLife - 1));
    const snap = () => page.evaluate(() => window.__boardShareConfig.getSnapshot());
    let snapshot = await snap();
    assert.equal(snapshot.Taiji.Role, '大兄');
    assert.equal(snapshot.QuickDigits, BIRTH);
    assert.deepEqual([snapshot.V, snapshot.DecadeIndex, snapshot.LunarYear], [1, 3, null]);
    await clickRail(page, 'yearOptions', facts.decades[3].years[0].year);
    snapshot = await snap();
    assert.equal(snapshot.Taiji.Role, '兄');

    // A view with decade 4 and a year of decade 6 opens decade 6; He-Luo keys activate the point.
    const year6 = await page.evaluate(() =>
      window.ChartAnalysisCore.getChartAnalysisModel('198811020415', '女').decades[6].years[4].year);
    await page.evaluate((y) => window.__boardShareConfig.applySnapshot({
      V: 1, QuickDigits: '198811020415', Gender: '女', Name: '', Note: '', DecadeIndex: 4, LunarYear: y,
      Sihua: { Birth: ['忌', '禄', '忌', 'X'], Self: ['科'], Flying: ['禄', '权', '科', '忌'], Lines: 1 },
      Taiji: { Active: false, Entity: 99, Role: '大官' }, HeLuo: ['luoshu_9_1', 'nope', 'luoshu_9_1'],
      Display: { AllStars: false },
    }, { extraView: { monthId: 'bogus', source: 3, combineTypes: ['禄'] } }), year6);
    await waitPainted(page);
    const state = await boardState(page);
    assert.deepEqual([state.decadeIndex, state.year], [6, year6]);
    assert.deepEqual(state.birthTypes, ['禄', '忌']);
    assert.deepEqual(state.selfTypes, ['科']);
    assert.equal(state.flyingLines, true);
    assert.equal(state.flyingSource, 3);
    assert.deepEqual(state.combineTypes, [], 'combinations are not taken from a share');
    assert.equal(state.monthId, null);
    assert.deepEqual(state.heluo, ['luoshu_9_1']);
    assert.equal(state.taiji.active, true);
    assert.equal(state.taiji.roleIndex, 8);
    assert.equal(await page.textContent('#caseName'), '匿名');
    // The notice shows at once; the case bar around it follows a frame later.
    await page.waitForSelector('#shareNotice', { state: 'visible' });
    assert.equal(await page.isDisabled('#nextHour'), true);

    // Shared mode refuses editing until the chart is made one's own.
    await page.click('#editBirth');
    assert.equal(await page.isVisible('#sheetBackdrop'), false);
    assert.equal(await page.textContent('#toast .toast-message'), '请先点击“作为我的命盘”，再编辑或保存');
    await page.click('#makeOwn');
    assert.equal(await page.isVisible('#shareNotice'), false);
    assert.equal(await page.textContent('#toast .toast-message'), '已作为你的命盘，可以编辑和保存');
    assert.equal(await page.isDisabled('#nextHour'), false);
  });
});

test('snapshot failures and unverifiable true-solar metadata', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH);
    const failures = await page.evaluate(() => {
      const apply = window.__boardShareConfig.applySnapshot;
      const attempt = (snapshot) => { try { apply(snapshot, {}); return 'applied'; } catch (error) { return error.message; } };
      return [attempt(null), attempt({ V: 2, QuickDigits: '199001011230' }), attempt({ V: 1, QuickDigits: '1990' })];
    });
    assert.deepEqual(failures, ['分享命盘版本暂不支持。', '分享命盘版本暂不支持。', '分享出生资料不完整。']);
    assert.equal(await page.evaluate(() => window.VellChartAPI.getModel().quickDigits), BIRTH, 'the chart stayed');

    // Metadata claiming a true-solar birth that resolves elsewhere: the quick digits win.
    await page.evaluate(() => window.__boardShareConfig.applySnapshot({
      V: 1, QuickDigits: '199007011200', Gender: '男', Name: '甲', Note: '', DecadeIndex: null, LunarYear: null,
      Sihua: {}, Taiji: {}, HeLuo: [], Display: {},
    }, { extraView: { solar: { v: 1, basis: 'solar', standardDigits: '199007011200', calendar: 'solar',
      location: { code: '650102' }, daylightSaving: false, boundaryMinutes: 10 } } }));
    await waitPainted(page);
    const input = await page.evaluate(() => window.VellChartAPI.getInput());
    assert.deepEqual([input.date, input.time, input.timeBasis], ['1990-07-01', '12:00', 'standard']);
    assert.equal(await page.textContent('#toast .toast-message'), '分享的换算资料无法验证，已按分享时的排盘时间显示。');
    assert.ok(await page.evaluate(() => document.getElementById('toast').classList.contains('error')));
  });
});

test('a matching true-solar share keeps its place and basis', async () => {
  await withBoard({}, async (page) => {
    // 12:00 in 天山区 is 09:46 true solar time (longitude 87.63° E).
    await page.evaluate(() => window.__boardShareConfig.applySnapshot({
      V: 1, QuickDigits: '199007010946', Gender: '男', Name: '乙', Note: '', DecadeIndex: null, LunarYear: null,
      Sihua: {}, Taiji: {}, HeLuo: [], Display: {},
    }, { extraView: { solar: { v: 1, basis: 'solar', standardDigits: '199007011200', calendar: 'solar',
      location: { code: '650102' }, daylightSaving: false, boundaryMinutes: 10 } } }));
    await waitPainted(page);
    const input = await page.evaluate(() => window.VellChartAPI.getInput());
    assert.deepEqual([input.time, input.timeBasis, input.location.code], ['12:00', 'solar', '650102']);
    assert.equal(await page.textContent('#timeBasisLabel'), '真太阳时');
    assert.match(await page.textContent('#solarBirthSummary'), /^真太阳时 · 原时间 1990\.07\.01 12:00 · .*天山区 · 总校正−13\d\.\d分钟$/);
    const extra = await page.evaluate(() => window.__boardShareConfig.getExtraView());
    assert.equal(extra.solar.standardDigits, '199007011200');
  });
});

test('a birth the calendar refuses leaves the chart as it was', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH);
    const messages = await page.evaluate(() => {
      const api = window.VellChartAPI;
      const attempt = (birth) => { try { api.enterTemporaryChart(birth, ''); return 'loaded'; } catch (e) { return e.message; } };
      return [
        attempt({ date: '1990-5-17', time: '08:30', gender: '男' }),
        attempt({ date: '1990-02-30', time: '08:30', gender: '男' }),
        attempt({ date: '1899-12-31', time: '08:30', gender: '男' }),
        attempt({ date: '1990-05-17', time: '24:30', gender: '男' }),
      ];
    });
    assert.deepEqual(messages, ['出生日期或时间无效，请检查输入。', '出生日期或时间无效，请检查输入。',
      '出生时间须在 1900—2100 年之间。', '出生日期或时间无效，请检查输入。']);
    assert.equal(await page.evaluate(() => window.VellChartAPI.getModel().quickDigits), BIRTH);
  });
});

test('temporary charts restore the original birth', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH, '女', '原盘');
    await page.evaluate(() => window.VellChartAPI.enterTemporaryChart({ date: '2001-03-04', time: '05:06', gender: '男' }, ''));
    await waitPainted(page);
    assert.equal(await page.textContent('#caseName'), '紫占');
    assert.equal(await page.textContent('#birthClock'), '2001.03.04 05:06');
    assert.equal(await page.evaluate(() => window.VellChartAPI.restoreOriginalChart()), true);
    await waitPainted(page);
    assert.equal(await page.textContent('#caseName'), '原盘');
    assert.equal(await page.evaluate(() => window.VellChartAPI.restoreOriginalChart()), false);
  });
});

test('the month rail marks the China date, in any device time zone, and moves at China midnight', async () => {
  // 2026-03-18 23:59:50 in China is still the 18th there but the 18th 08:59 in Los Angeles too;
  // the badge must follow China, so the clock sits just before a lunar month boundary in China.
  const boundary = await (async () => {
    const { context, page } = await openBoard(browser, {});
    const found = await page.evaluate(() => {
      const model = window.VellChartAPI.getModel();
      const months = window.ChartMonths.createMonths(model, 2026);
      return months[2].startDate;
    });
    await context.close();
    return found;
  })();
  const midnightUtc = Date.parse(`${boundary}T00:00:00+08:00`);
  await withBoard({ timezoneId: 'America/Los_Angeles', clock: midnightUtc - 10000 }, async (page) => {
    await loadChart(page, BIRTH);
    const decade = await page.evaluate(() => window.VellChartAPI.getState().model.decades
      .findIndex((d) => d.years.some((y) => y.year === 2026)));
    await clickRail(page, 'decadeOptions', decade);
    await clickRail(page, 'yearOptions', 2026);
    await page.waitForSelector('#monthOptions .period-current');
    const current = () => page.$$eval('#monthOptions .period-button', (els) => els
      .filter((el) => el.querySelector('.period-current')).map((el) => el.dataset.value));
    const months = await page.evaluate(() => window.ChartMonths.createMonths(window.VellChartAPI.getModel(), 2026).map((m) => m.id));
    assert.deepEqual(await current(), [months[1]]);
    await page.clock.runFor(20000);
    await page.waitForFunction((id) => {
      const badge = document.querySelector('#monthOptions .period-current');
      return badge && badge.closest('.period-button').dataset.value === id;
    }, months[2]);
    assert.deepEqual(await current(), [months[2]]);
  });
});

test('a birth near an hour boundary warns with the hour it is charted in, typed or shared', async () => {
  const loads = {
    typed: (page) => loadChart(page, '200001011305'),
    shared: async (page) => {
      await page.evaluate(() => window.__boardShareConfig.applySnapshot({
        V: 1, QuickDigits: '200001011305', Gender: '男', Name: '丙', Note: '', DecadeIndex: null, LunarYear: null,
        Sihua: {}, Taiji: {}, HeLuo: [], Display: {},
      }, {}));
      await waitPainted(page);
    },
  };
  for (const [how, load] of Object.entries(loads)) {
    await withBoard({}, async (page) => {
      await load(page);
      assert.equal(await page.textContent('#toast .toast-title'), '时辰边界提醒', how);
      assert.equal(await page.textContent('#toast .toast-message'),
        '此盘出生时间在时辰边界，请区分到底是午时还是未时。 当前按未时排盘。', how);
      assert.equal(await page.textContent('#hourName'), '未时', how);
    });
  }
});

test('a chart that fails to load over a shared chart leaves it shared and locked', async () => {
  const SHARED = { V: 1, QuickDigits: '199005170830', Gender: '女', Name: '分享', Note: '', DecadeIndex: null,
    LunarYear: null, Sihua: {}, Taiji: {}, HeLuo: [], Display: {} };
  const BAD_BIRTH = { date: '1990-02-30', time: '08:30', gender: '男' };
  const attempts = {
    'temporary chart': (bad) => {
      try { window.VellChartAPI.enterTemporaryChart(bad, ''); } catch (error) { return error.message; }
      return 'loaded';
    },
    'record': (bad) => {
      window.__boardLibraryConfig.onOpen({ id: 'record-bad', ...bad, name: '坏', note: '' });
      return document.querySelector('#toast .toast-message').textContent;
    },
  };
  for (const [what, attempt] of Object.entries(attempts)) {
    await withBoard({ captureRecords: true }, async (page) => {
      await page.evaluate((snapshot) => window.__boardShareConfig.applySnapshot(snapshot, {}), SHARED);
      await waitPainted(page);
      const message = await page.evaluate(`(${attempt})(${JSON.stringify(BAD_BIRTH)})`);
      assert.equal(message, '出生日期或时间无效，请检查输入。', what);
      assert.equal(await page.evaluate(() => window.VellChartAPI.getInput().name), '分享', what);
      assert.equal(await page.evaluate(() => window.VellChartAPI.restoreOriginalChart()), false,
        `${what}: no chart was replaced, so there is none to go back to`);
      await page.click('#editBirth');
      assert.equal(await page.isVisible('#sheetBackdrop'), false, `${what}: editing stays refused`);
      assert.equal(await page.textContent('#toast .toast-message'), '请先点击“作为我的命盘”，再编辑或保存', what);
    });
  }
});

test('the birth editor: filled from the chart, errors kept in the sheet, a good birth loads', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH, '女', '匿名');
    await page.evaluate(() => {
      window.__periods = [];
      window.addEventListener('chart-period', (event) => window.__periods.push(event.detail));
    });
    await page.click('#editBirth');
    assert.equal(await page.textContent('#sheetTitle'), '出生资料');
    assert.equal(await page.inputValue('#clientName'), '', 'the anonymous name is not written into the field');
    assert.equal(await page.isChecked('#birthEditor input[value="女"]'), true);
    assert.equal(await page.inputValue('#quickDigits'), BIRTH);

    const setDigits = (value) => page.evaluate((digits) => {
      const field = document.getElementById('quickDigits');
      field.value = digits;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }, value);
    await setDigits('1990051');
    await page.click('#birthSubmit');
    assert.equal(await page.textContent('#editorError'), '请输入 8、10 或 12 位快捷数字。');
    assert.equal(await page.isVisible('#sheetBackdrop'), true);
    assert.equal(await page.evaluate(() => window.VellChartAPI.getModel().quickDigits), BIRTH);

    await setDigits('198402051420');
    await page.fill('#clientName', '  张三 ');
    await page.check('#birthEditor input[value="男"]');
    await page.click('#birthSubmit');
    await waitPainted(page);
    assert.equal(await page.isVisible('#sheetBackdrop'), false);
    const input = await page.evaluate(() => window.VellChartAPI.getInput());
    assert.deepEqual([input.date, input.time, input.gender, input.name], ['1984-02-05', '14:20', '男', '张三']);
    assert.deepEqual(await page.evaluate(() => window.__periods.at(-1)), { decadeIndex: null, year: null });
  });
});

test('a four-pillar lookup in the birth editor is confirmed by the page\'s toast', async () => {
  await withBoard({}, async (page) => {
    await page.click('#editBirth');
    await page.click('#baziReverseOpen');
    await page.click('[aria-label="往前60年"]');
    assert.match(await page.textContent('.bazi-reverse-range-text'), /^19\d\d ~ 19\d\d$/);
    const chars = Array.from('甲子庚午庚辰壬午');
    for (let column = 0; column < chars.length; column += 1) {
      await page.locator('.bazi-reverse-column').nth(column).getByRole('button', { name: chars[column], exact: true }).click();
    }
    await page.click('.bazi-reverse-save');
    await page.waitForFunction(() => !document.getElementById('toast').hidden);
    assert.match(await page.textContent('#toast'), /已反查 1984-06-15 12:00/);
    assert.equal(await page.isVisible('#sheetBackdrop'), true, 'the birth editor stays open for the user to submit');
  });
});

test('an hour step drops a year the new chart no longer holds', async () => {
  await withBoard({}, async (page) => {
    // Find a birth whose next double hour has a smaller bureau, so its last decade ends earlier.
    const found = await page.evaluate(() => {
      const core = window.ChartAnalysisCore;
      for (let day = 1; day <= 28; day += 1) {
        for (let hour = 1; hour <= 19; hour += 2) {
          const date = `1990-03-${String(day).padStart(2, '0')}`;
          const digits = (h) => `${date.replace(/-/g, '')}${String(h).padStart(2, '0')}00`;
          const now = core.getChartAnalysisModel(digits(hour), '男');
          const next = core.getChartAnalysisModel(digits(hour + 2), '男');
          const lastYear = now.decades[9].years[9].year;
          const held = next.decades.some((d) => d.years.some((y) => y.year === lastYear));
          if (!held) return { digits: digits(hour), lastYear };
        }
      }
      return null;
    });
    assert.ok(found, 'the fixture search found a birth');
    await loadChart(page, found.digits);
    await clickRail(page, 'decadeOptions', 9);
    await clickRail(page, 'yearOptions', found.lastYear);
    await page.click('#nextHour');
    await page.waitForFunction((digits) => window.VellChartAPI.getModel().quickDigits !== digits, found.digits);
    await waitPainted(page);
    const state = await boardState(page);
    assert.deepEqual([state.decadeIndex, state.year, state.monthId], [9, null, null]);
  });
});

test('a snapshot applied back reproduces the board it was taken from', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, '197612121845', '女', '回环');
    const facts = await modelFacts(page);
    await clickRail(page, 'decadeOptions', 4);
    await clickRail(page, 'yearOptions', facts.decades[4].years[6].year);
    await placeTaijiOn(page, 2);
    await clickControl(page, '#openHeluo');
    await page.click('#heluoControls [data-heluo="hetu_3_8"]');
    await page.keyboard.press('Escape');
    await clickControl(page, '#openSihua');
    await page.click('#sihuaControls [data-list="flyingTypes"][data-type="科"]');
    await page.keyboard.press('Escape');
    await pick(page, 9);
    await waitPainted(page);
    const before = await boardState(page);
    await page.evaluate(() => {
      const config = window.__boardShareConfig;
      const snapshot = JSON.parse(JSON.stringify(config.getSnapshot()));
      const extraView = JSON.parse(JSON.stringify(config.getExtraView()));
      window.ChartBoard.resetToNow();
      config.applySnapshot(snapshot, { extraView });
    });
    await waitPainted(page);
    const after = await boardState(page);
    assert.deepEqual({ ...after, combineTypes: [] }, { ...before, combineTypes: [] });
    assert.equal(await page.textContent('#caseName'), '回环');
  });
});

test('ChartBoard: quick loads, refusals and quiz notices', async () => {
  await withBoard({ clock: Date.parse('2026-06-15T02:07:00Z') }, async (page) => {
    await page.evaluate(() => {
      window.__quizClears = 0;
      window.addEventListener('chart-quiz-clear', () => { window.__quizClears += 1; });
    });
    const refusals = await page.evaluate(() => ['19900517083', '1990051708300', '19900517ab30', '199013170830', '', null]
      .map((digits) => window.ChartBoard.loadQuick(digits, '女', 'x')));
    assert.deepEqual(refusals, [false, false, false, false, false, false]);
    assert.equal(await page.evaluate(() => window.ChartBoard.loadQuick('199005170830', '女', '', '庚午 辛巳 乙卯 庚辰')), true);
    await waitPainted(page);
    const input = await page.evaluate(() => window.VellChartAPI.getInput());
    assert.deepEqual([input.name, input.gender, input.note, input.bazi], ['题目', '女', '', '庚午 辛巳 乙卯 庚辰']);
    assert.equal(await page.evaluate(() => window.VellChartAPI.getModel().basicInfo.chineseDateSource), 'source');
    assert.deepEqual(await page.evaluate(() => window.ChartBoard.getPeriod()), { decadeIndex: null, year: null });
    assert.equal(await page.evaluate(() => window.ChartBoard.resetToNow()), true);
    await waitPainted(page);
    const now = await page.evaluate(() => window.VellChartAPI.getInput());
    assert.deepEqual([now.date, now.time, now.name, now.gender], ['2026-06-15', '10:07', '当前时间', '男']);
    assert.equal(await page.evaluate(() => window.__quizClears), 0, 'quick loads keep quizzes');
  });
});

test('the birth summary line names the lunar date, daylight saving and the solar correction', async () => {
  const beijing = { code: '110101' };
  const cases = [
    [{ date: '1990-01-01', time: '08:00', calendar: 'lunar', lunarBirth: { year: 1990, month: 5, day: 3, isLeap: true } },
      /^农历 1990年闰五月初三$/],
    [{ date: '1984-01-01', time: '08:00', calendar: 'lunar', lunarBirth: { year: 1984, month: 12, day: 21, isLeap: false } },
      /^农历 1984年腊月廿一$/],
    [{ date: '1988-07-01', time: '10:30', daylightSaving: true, location: beijing }, /^夏令时 10:30 → 北京时间 09:30$/],
    [{ date: '1995-07-01', time: '10:30', daylightSaving: true, location: beijing }, /^该日期不适用夏令时$/],
    [{ date: '1988-07-01', time: '10:30', daylightSaving: true, timeBasis: 'solar', location: beijing },
      /^夏令时 10:30 → 北京时间 09:30 · 真太阳时 · 原时间 1988\.07\.01 10:30 · 北京市 · 东城区 · 总校正−\d+\.\d分钟$/],
  ];
  await withBoard({}, async (page) => {
    for (const [birth, expected] of cases) {
      await page.evaluate((b) => window.VellChartAPI.enterTemporaryChart({ gender: '男', ...b }, '摘要'), birth);
      await waitPainted(page);
      // Outside shared mode the case bar around the line is hidden; the line itself is filled and shown.
      assert.equal(await page.$eval('#solarBirthSummary', (el) => el.hidden), false, JSON.stringify(birth));
      assert.match(await page.textContent('#solarBirthSummary'), expected);
    }
    await page.evaluate(() => window.VellChartAPI.restoreOriginalChart());
    await waitPainted(page);
    assert.equal(await page.$eval('#solarBirthSummary', (el) => el.hidden), true);
  });
});
