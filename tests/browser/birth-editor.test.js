'use strict';
// The birth editor sheet in real Chromium with the real calendar, solar time and region table:
// wheels driven by keys, clicks and scrolling; the carrier fields and the preview read back.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, nonLocalRequests } = require('../support/browser.js');
const { openHost, openSheet, readSheet, pressOnWheel, clickWheelItem, submit, settle, scrollToRest } = require('./birth-editor-host.js');

const SOLAR = { gender: '男', calendar: 'solar', lunarBirth: null, timeBasis: 'standard', location: null, daylightSaving: false };
const DESKTOP = { width: 1280, height: 820 };
const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36';

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { if (browser) await browser.close(); });

// The digits field as typing fills it: its value and one input event.
function typeDigits(page, digits) {
  return page.$eval('#quickDigits', (field, value) => {
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, digits);
}

async function withHost(options, run) {
  const context = await browser.newContext({ viewport: DESKTOP, ...options });
  try {
    const { page, log } = await openHost(context);
    await run(page);
    assert.deepEqual(log.pageErrors, []);
    assert.deepEqual(log.consoleErrors, []);
    assert.deepEqual(nonLocalRequests(log), []);
  } finally {
    await context.close();
  }
}

test('solar wheels write the carrier fields and keep the day inside the month', async (t) => {
  await withHost({}, async (page) => {
    const cases = [
      { name: '31 January, month down: February of a common year has 28 days',
        date: '2023-01-31', wheel: 'month', key: 'ArrowDown', times: 1, date2: '2023-02-28', wheels: '2023/2月/28日', days: 28 },
      { name: '31 January, month down in a leap year: 29 February', date: '2024-01-31', wheel: 'month', key: 'ArrowDown',
        times: 1, date2: '2024-02-29', wheels: '2024/2月/29日', days: 29 },
      { name: '29 February, year up: 28 February of 2025', date: '2024-02-29', wheel: 'year', key: 'ArrowDown', times: 1,
        date2: '2025-02-28', wheels: '2025/2月/28日', days: 28 },
      { name: 'PageUp moves five days', date: '2023-03-20', wheel: 'day', key: 'PageUp', times: 1,
        date2: '2023-03-15', wheels: '2023/3月/15日', days: 31 },
      { name: 'the year stops at 2100', date: '2099-06-01', wheel: 'year', key: 'PageDown', times: 1,
        date2: '2100-06-01', wheels: '2100/6月/1日', days: 30 },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        await openSheet(page, { ...SOLAR, date: c.date, time: '12:00' });
        await pressOnWheel(page, c.wheel, c.key, c.times);
        const sheet = await readSheet(page);
        assert.equal(sheet.date, c.date2);
        assert.equal(sheet.wheels.split('/').slice(0, 3).join('/'), c.wheels);
        assert.equal(sheet.dayCount, c.days);
        assert.equal(sheet.digits, c.date2.replace(/-/g, '') + '1200');
        assert.match(sheet.clock, new RegExp('^' + c.date2.replace(/-/g, '\\.') + ' 12:00 · 午时$'));
      });
    }

    await t.test('hour and minute wheels write HH:MM; a click picks an item', async () => {
      await openSheet(page, { ...SOLAR, date: '2000-01-01', time: '12:00' });
      await pressOnWheel(page, 'hour', 'ArrowDown');
      await clickWheelItem(page, 'minute', '01');
      const sheet = await readSheet(page);
      assert.equal(sheet.time, '13:01');
      assert.equal(sheet.wheels.split('/').slice(3, 5).join('/'), '13/01');
      assert.equal(sheet.clock, '2000.01.01 13:01 · 未时');
      assert.equal(sheet.warning, '此盘出生时间在时辰边界，请区分到底是午时还是未时。');
    });

    await t.test('dragging a wheel with the mouse moves it by the dragged rows', async () => {
      await openSheet(page, { ...SOLAR, date: '1980-05-20', time: '12:00' });
      const box = await page.locator('[data-wheel="month"] .birth-wheel-viewport').boundingBox();
      const x = box.x + box.width / 2;
      await page.mouse.move(x, box.y + box.height - 10);
      await page.mouse.down();
      for (let step = 1; step <= 6; step += 1) await page.mouse.move(x, box.y + box.height - 10 - step * 15);
      await page.mouse.up();
      await settle(page, 500);
      const sheet = await readSheet(page);
      assert.equal(sheet.date, '1980-08-20');
      assert.equal(sheet.wheels.split('/')[1], '8月');
    });

    await t.test('a press let go outside the wheel does not turn hovering into dragging', async () => {
      await openSheet(page, { ...SOLAR, date: '2000-01-15', time: '12:00' });
      const viewport = '[data-wheel="day"] .birth-wheel-viewport';
      const box = await page.locator(viewport).boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 400, y + 300);   // out of the wheel in one move, before any drag began
      await page.mouse.up();
      await page.mouse.move(x, y - 20);
      await page.mouse.move(x, y - 80, { steps: 4 });
      await settle(page, 500);
      const sheet = await readSheet(page);
      assert.equal(sheet.date, '2000-01-15');
      assert.equal(sheet.wheels.split('/')[2], '15日');
      assert.equal(await page.locator(viewport).evaluate((element) => element.classList.contains('is-dragging')), false);
    });

    await t.test('scrolling a wheel reports the item it comes to rest on', async () => {
      await openSheet(page, { ...SOLAR, date: '1980-05-20', time: '12:00' });
      await page.hover('[data-wheel="year"] .birth-wheel-viewport');
      await scrollToRest(page, 'year', () => page.mouse.wheel(0, 150));
      await settle(page, 700);
      const sheet = await readSheet(page);
      const year = sheet.wheels.split('/')[0];
      assert.notEqual(year, '1980');
      assert.equal(sheet.date, `${year}-05-20`);
    });
  });
});

test('a Windows mouse wheel moves one item per notch, at most one per 140 ms', async () => {
  await withHost({ userAgent: WINDOWS_UA }, async (page) => {
    await openSheet(page, { ...SOLAR, date: '2000-01-01', time: '10:00' });
    await page.hover('[data-wheel="hour"] .birth-wheel-viewport');
    // The page's clock stands still between notches unless the test moves it; a wheel marks the
    // item it moves to at once and reports it to the field later.
    const hourWheel = async () => (await readSheet(page)).wheels.split('/')[3];
    for (let i = 0; i < 4; i += 1) await page.mouse.wheel(0, 100);   // a burst at one instant
    assert.equal(await hourWheel(), '11');
    await settle(page, 139);
    assert.equal((await readSheet(page)).time, '11:00');
    await page.mouse.wheel(0, 100);   // 139 ms after the burst: too soon
    assert.equal(await hourWheel(), '11');
    await settle(page, 1);
    await page.mouse.wheel(0, 100);   // 140 ms after it: the next item
    assert.equal(await hourWheel(), '12');
    await settle(page);
    assert.equal((await readSheet(page)).time, '12:00');
    await page.mouse.wheel(0, -100);
    await settle(page);
    assert.equal((await readSheet(page)).time, '11:00');
  });
});

test('a finger swipe on a phone moves a wheel, which comes to rest centred on an item', async () => {
  await withHost({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true }, async (page) => {
    await openSheet(page, { ...SOLAR, date: '1980-05-20', time: '12:00' });
    const box = await page.locator('[data-wheel="year"] .birth-wheel-viewport').boundingBox();
    const touch = await page.context().newCDPSession(page);
    const x = box.x + box.width / 2;
    let y = box.y + box.height - 10;
    await scrollToRest(page, 'year', async () => {
      await touch.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
      for (let step = 0; step < 10; step += 1) {
        y -= 10;
        await touch.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y }] });
      }
      await touch.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    });
    await settle(page, 1200);
    const sheet = await readSheet(page);
    const year = Number(sheet.wheels.split('/')[0]);
    const scrollTop = await page.evaluate(() => document.querySelector('[data-wheel="year"] .birth-wheel-viewport').scrollTop);
    assert.ok(year > 1980, `moved forward (${year})`);
    assert.equal(scrollTop, (year - 1900) * 30);
    assert.equal(sheet.date, `${year}-05-20`);
  });
});

test('lunar wheels follow the year\'s own months', async (t) => {
  await withHost({}, async (page) => {
    const months = await page.evaluate(() => [2023, 2024].map((year) => ChartCalendar.monthsInYear(year).map((m) => m.label)));
    assert.ok(months[0].includes('闰二月') && !months[1].some((label) => label.startsWith('闰')), 'fixture years');

    await t.test('from a leap month to a year without it: the year\'s first month', async () => {
      await openSheet(page, { ...SOLAR, calendar: 'lunar', date: '2023-03-31', time: '08:30',
        lunarBirth: { year: 2023, month: 2, day: 10, isLeap: true } });
      let sheet = await readSheet(page);
      assert.equal(sheet.wheels.split('/').slice(0, 3).join('/'), '2023/闰二月/初十');
      assert.equal(sheet.date, '2023-03-31');
      await pressOnWheel(page, 'year', 'ArrowDown');
      sheet = await readSheet(page);
      const expected = await page.evaluate(() => ChartCalendar.toSolar({ year: 2024, month: 1, day: 10, isLeap: false }));
      assert.equal(sheet.lunar, '2024/1/10');
      assert.equal(sheet.wheels.split('/').slice(0, 3).join('/'), '2024/正月/初十');
      assert.equal(sheet.date, expected);
      assert.equal(sheet.digits, '202401100830');
      assert.equal(sheet.details, `对应公历 ${expected} 08:30`);
    });

    await t.test('a thirtieth day shrinks to a short month\'s 29th', async () => {
      const [long, short] = await page.evaluate(() => {
        const list = ChartCalendar.monthsInYear(2023).filter((m) => !m.isLeap);
        const at = list.findIndex((m, i) => m.days === 30 && list[i + 1] && list[i + 1].days === 29);
        return [list[at], list[at + 1]];
      });
      await openSheet(page, { ...SOLAR, calendar: 'lunar', date: '2023-01-01', time: '08:30',
        lunarBirth: { year: 2023, month: long.month, day: 30, isLeap: false } });
      await pressOnWheel(page, 'month', 'ArrowDown', long.month === 2 ? 2 : 1);   // 2023's leap month follows 二月
      const sheet = await readSheet(page);
      assert.equal(sheet.lunar, `2023/${short.month}/29`);
      assert.equal(sheet.dayCount, 29);
    });

    await t.test('eight digits with the leap choice for a year without that leap month change nothing', async () => {
      await openSheet(page, { ...SOLAR, calendar: 'lunar', date: '2023-03-31', time: '08:30',
        lunarBirth: { year: 2023, month: 2, day: 10, isLeap: true } });
      await typeDigits(page, '20240210');
      const sheet = await readSheet(page);
      assert.equal(sheet.lunar, '2023/2-leap/10');
      assert.equal(sheet.time, '08:30');
      assert.equal(sheet.clock, '该农历日期不存在');
      assert.equal(sheet.details, '该农历日期不存在，请检查大小月与闰月。');
      assert.ok(sheet.pending);
    });
  });
});

test('calendar switch and true solar time', async (t) => {
  await withHost({}, async (page) => {
    await t.test('switching to lunar with true solar time on turns it off and hides the place wheels', async () => {
      await openSheet(page, { ...SOLAR, date: '1990-07-01', time: '12:00', timeBasis: 'solar',
        location: { code: '650102' } });
      let sheet = await readSheet(page);
      assert.ok(sheet.regionShown && sheet.solarTime);
      assert.equal(sheet.title, '真太阳时 · 用于排盘');
      assert.equal(sheet.clock, '1990.07.01 09:46:49 · 巳时');
      assert.equal(sheet.details, '经度校正 −129.5 分 · 均时差 −3.7 分');
      assert.equal(sheet.warning, '真太阳时计算后的时辰由午时变为巳时，请核对出生时间。');
      await page.click('#lunarCalendar');
      await settle(page);
      sheet = await readSheet(page);
      assert.equal(sheet.calendar, 'lunar');
      assert.equal(sheet.solarTime, false);
      assert.equal(sheet.regionShown, false);
      assert.equal(sheet.solarRowShown, false);
      assert.equal(sheet.title, '标准时间 · 用于排盘');
      assert.equal(sheet.clock, '1990.07.01 12:00 · 午时');
      const lunar = await page.evaluate(() => ChartCalendar.toLunar('1990-07-01'));
      assert.equal(sheet.lunar, `${lunar.year}/${lunar.month}${lunar.isLeap ? '-leap' : ''}/${lunar.day}`);
      await page.click('#solarCalendar');
      await settle(page);
      sheet = await readSheet(page);
      assert.equal(sheet.date, '1990-07-01');
      assert.ok(sheet.solarRowShown && !sheet.regionShown);
    });

    await t.test('lunar 2100 腊月廿九 lies past 2100: the preview says so and 公历 takes the last day charted', async () => {
      await openSheet(page, { ...SOLAR, calendar: 'lunar', date: '2100-12-31', time: '08:30',
        lunarBirth: { year: 2100, month: 12, day: 1, isLeap: false } });
      await page.focus('[data-wheel="day"] .birth-wheel-viewport');
      for (const key of ['PageDown', 'PageDown', 'PageDown', 'PageDown', 'PageDown', 'ArrowDown', 'ArrowDown', 'ArrowDown']) {
        await page.keyboard.press(key);
      }
      await settle(page);
      let sheet = await readSheet(page);
      assert.equal(sheet.wheels.split('/').slice(0, 3).join('/'), '2100/腊月/廿九');
      assert.equal(sheet.lunar, '2100/12/29');
      assert.equal(sheet.clock, '日期超出 1900—2100 年');
      assert.equal(sheet.details, '出生时间须在 1900—2100 年之间。');
      assert.ok(sheet.pending);

      await page.click('#solarCalendar');
      await settle(page);
      sheet = await readSheet(page);
      assert.equal(sheet.calendar, 'solar');
      assert.equal(sheet.date, '2100-12-31');
      assert.equal(sheet.wheels.split('/').slice(0, 3).join('/'), '2100/12月/31日');
      assert.equal(sheet.clock, '2100.12.31 08:30 · 辰时');
      assert.ok(!sheet.pending);

      await page.click('#lunarCalendar');
      await settle(page);
      sheet = await readSheet(page);
      assert.equal(sheet.calendar, 'lunar');
      assert.equal(sheet.lunar, '2100/12/1');
      assert.equal(sheet.clock, '2100.12.31 08:30 · 辰时');
    });

    await t.test('lunar digits whose day falls past 2100 say the date is out of range, not missing', async () => {
      await openSheet(page, { ...SOLAR, calendar: 'lunar', date: '2100-12-31', time: '08:30',
        lunarBirth: { year: 2100, month: 12, day: 1, isLeap: false } });
      await typeDigits(page, '210012200830');
      const sheet = await readSheet(page);
      assert.equal(sheet.clock, '日期超出 1900—2100 年');
      assert.equal(sheet.details, '出生时间须在 1900—2100 年之间。');
      assert.equal(sheet.lunar, '2100/12/1');
    });

    await t.test('true solar time with no place selects 北京市 东城区 and its longitude', async () => {
      await openSheet(page, { ...SOLAR, date: '1990-11-03', time: '12:58' });
      assert.equal((await readSheet(page)).regionShown, false);
      await page.click('#useSolarTime');
      await settle(page);
      const sheet = await readSheet(page);
      assert.equal(sheet.place, '11/1101/110101');
      assert.equal(sheet.wheels.split('/').slice(5).join('/'), '北京市/北京市/东城区');
      assert.equal(sheet.longitude, '116.416334');
      assert.equal(sheet.caption, '东经 116.4163°');
      assert.equal(sheet.title, '真太阳时 · 用于排盘');
      assert.ok(sheet.regionShown && !sheet.pending);
    });

    await t.test('a province on the wheel brings its first city and district', async () => {
      await openSheet(page, { ...SOLAR, date: '1990-11-03', time: '12:58', timeBasis: 'solar', location: { code: '110101' } });
      await clickWheelItem(page, 'province', '新疆维吾尔自治区');
      const sheet = await readSheet(page);
      const expected = await page.evaluate(() => {
        const province = ChartRegionData.provinces.find((p) => p.code === '65');
        const city = province.cities[0];
        return { place: ['65', city.code, city.districts[0].code].join('/'), longitude: String(city.districts[0].longitude) };
      });
      assert.equal(sheet.place, expected.place);
      assert.equal(sheet.longitude, expected.longitude);
    });

    await t.test('a Taiwan district opens the calibration block and asks for a longitude', async () => {
      await openSheet(page, { ...SOLAR, date: '1990-11-03', time: '12:58', timeBasis: 'solar', location: { code: '110101' } });
      await clickWheelItem(page, 'province', '台湾');
      let sheet = await readSheet(page);
      assert.match(sheet.place, /^71\//);
      assert.ok(sheet.calibrationShown);
      assert.equal(sheet.longitude, '');
      assert.equal(sheet.caption, '此地区暂无经度，请输入');
      assert.equal(sheet.note, '此地区缺少中心坐标，请输入已知出生地经度。');
      assert.ok(sheet.pending);
      const failed = await submit(page);
      assert.equal(failed.birth, null);
      assert.equal(failed.error, '请输入出生地经度，范围为东经 73° 至 136°。');
      await page.fill('#birthLongitude', '121.5');
      sheet = await readSheet(page);
      assert.equal(sheet.caption, '东经 121.5000°');
      assert.equal(sheet.title, '真太阳时 · 用于排盘');
      const done = await submit(page);
      assert.equal(done.error, '');
      assert.equal(done.birth.location.longitude, 121.5);
      assert.equal(done.birth.location.longitudeOverride, true);
      assert.equal(done.birth.timeBasis, 'solar');
    });

    const overrideCases = [
      { typed: '116.41633405', override: false, longitude: 116.416334 },
      { typed: '116.4164', override: true, longitude: 116.4164 },
    ];
    for (const c of overrideCases) {
      await t.test(`a typed longitude of ${c.typed} is ${c.override ? '' : 'not '}an override`, async () => {
        await openSheet(page, { ...SOLAR, date: '1990-11-03', time: '12:58', timeBasis: 'solar', location: { code: '110101' } });
        await page.fill('#birthLongitude', c.typed);
        const done = await submit(page);
        assert.equal(done.birth.location.longitude, c.longitude);
        assert.equal(done.birth.location.longitudeOverride === true, c.override);
      });
    }

    for (const typed of ['0x78', '0b1110100', '1.2e2']) {
      await t.test(`a typed longitude of ${typed} is no longitude`, async () => {
        await openSheet(page, { ...SOLAR, date: '1990-11-03', time: '12:58', timeBasis: 'solar', location: { code: '110101' } });
        await page.fill('#birthLongitude', typed);
        const sheet = await readSheet(page);
        assert.equal(sheet.caption, '此地区暂无经度，请输入');
        assert.equal(sheet.details, '请输入出生地经度，范围为东经 73° 至 136°。');
        assert.ok(sheet.pending);
        const failed = await submit(page);
        assert.equal(failed.birth, null);
        assert.equal(failed.error, '请输入出生地经度，范围为东经 73° 至 136°。');
      });
    }

    await t.test('reopening keeps a calibrated longitude', async () => {
      await openSheet(page, { ...SOLAR, date: '1990-11-03', time: '12:58', timeBasis: 'solar',
        location: { code: '110101', longitude: 116.5, longitudeOverride: true } });
      const sheet = await readSheet(page);
      assert.equal(sheet.longitude, '116.5');
      const done = await submit(page);
      assert.equal(done.birth.location.longitude, 116.5);
      assert.equal(done.birth.location.longitudeOverride, true);
    });
  });
});

test('a failed submit\'s message leaves once its cause is gone, and only then', async (t) => {
  const BEIJING = { ...SOLAR, date: '1990-11-03', time: '12:58', timeBasis: 'solar', location: { code: '110101' } };
  const LONGITUDE = '请输入出生地经度，范围为东经 73° 至 136°。';
  const cases = [
    { name: 'a longitude typed', change: (page) => page.fill('#birthLongitude', '116.4'), error: '' },
    { name: 'switching to 农历, which turns true solar time off', error: '', change: async (page) => {
      await page.click('#lunarCalendar');
      await settle(page);
    } },
    { name: 'true solar time switched off', change: (page) => page.click('#birthSolarRow .switch'), error: '' },
    { name: 'another hour: the longitude is still missing', change: (page) => pressOnWheel(page, 'hour', 'ArrowDown'), error: LONGITUDE },
    { name: 'a name typed: the longitude is still missing', change: (page) => page.fill('#clientName', '林'), error: LONGITUDE },
    { name: 'a longitude out of range: still the same cause', change: (page) => page.fill('#birthLongitude', '140'), error: LONGITUDE },
  ];
  await withHost({}, async (page) => {
    for (const c of cases) {
      await t.test(c.name, async () => {
        await openSheet(page, BEIJING);
        await page.fill('#birthLongitude', '');
        assert.equal((await submit(page)).error, LONGITUDE);
        await c.change(page);
        assert.equal((await readSheet(page)).error, c.error);
      });
    }
  });
});

test('stored places, digits and submit', async (t) => {
  await withHost({}, async (page) => {
    await t.test('a stored district code that is gone loads as no location', async () => {
      await openSheet(page, { ...SOLAR, date: '1988-07-01', time: '10:30',
        location: { code: '999999', province: '北京市', city: '北京市', district: '东城区', longitude: 116.4 } });
      const sheet = await readSheet(page);
      assert.equal(sheet.place, '//');
      assert.equal(sheet.caption, '请选择区县');
      const done = await submit(page);
      assert.equal(done.birth.location, null);
      assert.equal(done.birth.boundaryMinutes, 10);
    });

    await t.test('daylight saving without a place waits for one', async () => {
      await openSheet(page, { ...SOLAR, date: '1988-07-01', time: '10:30', daylightSaving: true });
      const sheet = await readSheet(page);
      assert.equal(sheet.title, '标准时间');
      assert.equal(sheet.clock, '请选择出生地');
      assert.equal(sheet.details, '请完整选择出生省、市、区县。');
      assert.ok(sheet.pending);
      assert.equal((await submit(page)).error, '请完整选择出生省、市、区县。');
    });

    await t.test('daylight saving kept from the input shows its correction', async () => {
      await openSheet(page, { ...SOLAR, date: '1988-07-01', time: '10:30', daylightSaving: true,
        location: { code: '110101' } });
      const sheet = await readSheet(page);
      assert.equal(sheet.clock, '1988.07.01 09:30 · 巳时');
      assert.equal(sheet.details, '中国大陆该日期适用夏令时，已减去 1 小时。');
    });

    const digitCases = [
      { digits: '19900615', date: '1990-06-15', time: '00:00' },
      { digits: '1990061514', date: '1990-06-15', time: '14:00' },
      { digits: '199006151430', date: '1990-06-15', time: '14:30' },
      { digits: '19900615143', date: '2001-02-03', time: '04:05' },
    ];
    for (const c of digitCases) {
      await t.test(`${c.digits.length} digits give ${c.date} ${c.time}`, async () => {
        await openSheet(page, { ...SOLAR, date: '2001-02-03', time: '04:05' });
        await typeDigits(page, c.digits);
        const sheet = await readSheet(page);
        assert.equal(sheet.date, c.date);
        assert.equal(sheet.time, c.time);
      });
    }

    await t.test('eleven digits fail on submit with the digits message', async () => {
      const done = await submit(page);
      assert.equal(done.birth, null);
      assert.equal(done.error, '请输入 8、10 或 12 位快捷数字。');
    });

    await t.test('the open sheet is compact; 取消 closes it and drops the mark', async () => {
      assert.equal((await readSheet(page)).compact, 'true/true');
      await page.click('#birthCancel');
      await settle(page, 50);
      assert.equal(await page.isHidden('#sheetBackdrop'), true);
      assert.equal((await readSheet(page)).compact, 'false/false');
    });
  });
});

test('四柱反查 finds the earliest date of four pillars and writes it into the editor', async (t) => {
  await withHost({}, async (page) => {
    const choose = async (pillars) => {
      const chars = Array.from(pillars.replace(/ /g, ''));
      for (let column = 0; column < 8; column += 1) {
        await page.locator('.bazi-reverse-column').nth(column).getByRole('button', { name: chars[column], exact: true }).click();
      }
    };
    const rangeText = () => page.textContent('.bazi-reverse-range-text');

    await t.test('opening reads the editor\'s pillars and a range around its year', async () => {
      await openSheet(page, { ...SOLAR, date: '1984-06-15', time: '12:00' });
      await page.click('#baziReverseOpen');
      const pressed = await page.$$eval('.bazi-reverse-cell[aria-pressed="true"]', (cells) => cells.map((c) => c.textContent).join(''));
      assert.equal(pressed, '甲子庚午庚辰壬午');
      assert.equal(await rangeText(), '1954 ~ 2014');
      assert.equal(await page.getAttribute('.bazi-reverse-sex-button >> text=乾造', 'aria-pressed'), 'true');
      await page.click('.bazi-reverse-cancel');
      assert.equal(await page.evaluate(() => document.getElementById('baziReverseDialog').open), false);
    });

    await t.test('the range moves by 60 years and stays within 1900–2100', async () => {
      await openSheet(page, { ...SOLAR, date: '1925-03-01', time: '12:00' });
      await page.click('#baziReverseOpen');
      assert.equal(await rangeText(), '1900 ~ 1960');
      await page.click('[aria-label="往前60年"]');
      assert.equal(await rangeText(), '1900 ~ 1960');
      for (const expected of ['1960 ~ 2020', '2020 ~ 2080', '2040 ~ 2100', '2040 ~ 2100']) {
        await page.click('[aria-label="往后60年"]');
        assert.equal(await rangeText(), expected);
      }
      await page.click('[aria-label="往前60年"]');
      assert.equal(await rangeText(), '1980 ~ 2040');
      await page.click('.bazi-reverse-close');
    });

    await t.test('pillars that cannot occur leave the dialog open with the message', async () => {
      await page.click('#baziReverseOpen');
      await choose('甲子 乙丑 庚辰 壬午');
      await page.click('.bazi-reverse-save');
      assert.equal(await page.textContent('.bazi-reverse-error'), '没有找到匹配时间，请调整四柱或年份范围。');
      assert.equal(await page.evaluate(() => document.getElementById('baziReverseDialog').open), true);
      await page.click('.bazi-reverse-close');
    });

    await t.test('甲子 庚午 庚辰 壬午 gives 1984-06-15 12:00 in a lunar, female editor', async () => {
      await openSheet(page, { ...SOLAR, calendar: 'lunar', date: '2010-01-01', time: '03:00',
        lunarBirth: { year: 2009, month: 11, day: 17, isLeap: false } });
      await page.click('#baziReverseOpen');
      assert.equal(await rangeText(), '1980 ~ 2040');
      await choose('甲子 庚午 庚辰 壬午');
      await page.click('.bazi-reverse-sex-button >> text=坤造');
      await page.click('.bazi-reverse-save');
      await settle(page);
      const sheet = await readSheet(page);
      assert.equal(await page.evaluate(() => document.getElementById('baziReverseDialog').open), false);
      assert.equal(sheet.calendar, 'solar');
      assert.equal(sheet.date, '1984-06-15');
      assert.equal(sheet.time, '12:00');
      assert.equal(sheet.wheels.split('/').slice(0, 5).join('/'), '1984/6月/15日/12/00');
      assert.equal(sheet.clock, '1984.06.15 12:00 · 午时');
      assert.equal(await page.evaluate(() => document.querySelector('input[name="gender"]:checked').value), '女');
      assert.deepEqual(await page.evaluate(() => window.birthHost.toasts), ['已反查 1984-06-15 12:00']);
    });
  });
});
