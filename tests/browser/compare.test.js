'use strict';
// The screenshot compare dialog on the built page: pasted, dropped and chosen pictures, the failure
// badge without a recognition engine, manual entry, hour steps, the time editor's double hours and
// lunar days, applying to the board (the case at the dialog's moment, with the way back), stale
// picture results, Escape, bad files, released picture addresses and the picture's zoom and pan.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { openBoard, withBoard: withBoardIn, waitPainted, boardState } = require('./chart-board-helpers.js');
const h = require('./overlay-helpers.js');

let browser;
let picture;
test.before(async () => {
  browser = await launchBrowser();
  const { context, page } = await openBoard(browser);
  picture = await h.boardPicture(page);
  await context.close();
});
test.after(async () => { await browser?.close(); });

const TEXT_FILE = { name: 'notes.txt', type: 'text/plain', base64: Buffer.from('命盘').toString('base64') };
const BROKEN_PNG = { name: 'broken.png', type: 'image/png', base64: Buffer.from('not really a picture').toString('base64') };

const withBoard = (options, body) => withBoardIn(browser, options, body);

const boardDigits = (page) => page.evaluate(() => window.VellChartAPI.getModel().quickDigits);
const dialogShown = (page) => page.evaluate(() => {
  const modal = document.getElementById('compareModal');
  return !!modal && !modal.hidden;
});
const badge = (page) => page.evaluate(() => {
  const node = document.querySelector('.compare-badge');
  return { text: node.textContent, state: node.dataset.state };
});

async function pasteAndSettle(page, file = picture) {
  const taken = await h.sendFiles(page, 'paste', [file]);
  await page.waitForFunction(() => document.querySelector('.compare-badge').dataset.state === 'failed');
  return taken;
}

async function typeDigits(page, digits) {
  await page.fill('.compare-quick', digits);
  await page.locator('.compare-quick').dispatchEvent('change');
}

const waitCompareChart = (page, digits) => page.waitForFunction(
  (value) => document.getElementById('compareChartStage').getAttribute('data-quick-digits') === value, digits);

test('a pasted picture opens with the failure badge and no chart; typed digits draw one and enable apply', async () => {
  await withBoard({}, async (page) => {
    const board = await boardDigits(page);
    await page.evaluate(() => {
      window.__quizClears = 0;
      window.addEventListener('chart-quiz-clear', () => { window.__quizClears += 1; });
    });
    assert.equal(await pasteAndSettle(page), true, 'the paste is taken over');
    assert.deepEqual(await badge(page), { text: '图片识别失败（点击可直接输入时间）', state: 'failed' });
    const view = await page.evaluate(() => {
      const img = document.querySelector('.compare-picture-img');
      return {
        tag: document.querySelector('.compare-tag').textContent, mask: document.querySelector('.compare-mask').hidden,
        stage: document.getElementById('compareChartStage').hidden, apply: document.querySelector('.compare-apply').disabled,
        steps: [...document.querySelectorAll('.compare-step')].map((b) => b.disabled), hours: document.querySelector('.compare-hours').disabled,
        clock: document.querySelector('.compare-clock').textContent, picture: img.src.startsWith('blob:') && img.naturalWidth > 0,
        locked: document.body.classList.contains('compare-open'), clears: window.__quizClears,
      };
    });
    assert.deepEqual(view, { tag: '支持右侧手动微调或【修改时间】', mask: true, stage: true, apply: true, steps: [true, true],
      hours: true, clock: '请选择出生日期或手动修改出生时间', picture: true, locked: true, clears: 1 });

    await typeDigits(page, '19800520');
    await waitCompareChart(page, '198005201200');
    await typeDigits(page, '198005202020');
    await waitCompareChart(page, '198005202020');
    assert.deepEqual(await badge(page), { text: '已修改：198005202020', state: 'success' });
    assert.equal(await page.textContent('.compare-tag'), '手动设定: 1980-05-20 20:20');
    assert.equal(await page.textContent('.compare-clock-main'), '1980.05.20 20:20');
    assert.equal(await page.textContent('.compare-clock-sub'), '戌时 ✎');
    assert.equal(await page.inputValue('.compare-hours'), '10');
    assert.equal(await page.isDisabled('.compare-apply'), false);
    assert.equal(await page.getAttribute('#compareChartStage', 'data-all-stars'), 'true', 'all stars at first');

    // Digits the parser refuses change nothing; gender and star set redraw.
    await typeDigits(page, '19800231');
    assert.equal(await page.getAttribute('#compareChartStage', 'data-quick-digits'), '198005202020');
    await page.click('.compare-gender[data-gender="女"]');
    await page.waitForFunction(() => document.querySelector('#compareChartStage .palace') && document.querySelector('.compare-gender[data-gender="女"]').getAttribute('aria-pressed') === 'true');
    await page.click('.compare-chip[aria-pressed]:not(.compare-gender)');
    await page.waitForFunction(() => document.getElementById('compareChartStage').getAttribute('data-all-stars') === 'false');
    assert.equal(await boardDigits(page), board, 'the board is untouched');
  });
});

test('pasting into a focused field: text passes through, an image still opens the dialog', async () => {
  await withBoard({}, async (page) => {
    await page.click('#editBirth');
    await page.focus('#clientName');
    const textTaken = await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.setData('text/plain', '张三');
      const event = new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true });
      document.activeElement.dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(textTaken, false);
    assert.equal(await dialogShown(page), false);
    assert.equal(await h.sendFiles(page, 'paste', [picture], '#clientName'), true);
    assert.equal(await dialogShown(page), true);
  });
});

test('hour steps cross midnight; the double-hour list sets its hour', async () => {
  await withBoard({}, async (page) => {
    await pasteAndSettle(page);
    await typeDigits(page, '199001012330');
    await waitCompareChart(page, '199001012330');
    await page.click('.compare-step >> text=下一时辰');
    await waitCompareChart(page, '199001020130');
    assert.equal(await page.textContent('.compare-clock-main'), '1990.01.02 01:30');
    assert.equal(await page.inputValue('.compare-quick'), '199001020130');
    await page.click('.compare-step >> text=上一时辰');
    await page.click('.compare-step >> text=上一时辰');
    await waitCompareChart(page, '199001012130');
    await page.selectOption('.compare-hours', '5');
    await waitCompareChart(page, '199001011000');
    assert.equal(await page.textContent('.compare-clock-sub'), '巳时 ✎');
  });
});

test('the time editor: double-hour buttons keep the minutes, the preview follows, 确定 takes the birth', async () => {
  await withBoard({}, async (page) => {
    await pasteAndSettle(page);
    await typeDigits(page, '198005202020');
    await waitCompareChart(page, '198005202020');
    await page.click('.compare-badge');
    await page.waitForSelector('.compare-editor-backdrop:not([hidden])');
    assert.equal(await page.inputValue('.cte-quick'), '198005202020');
    assert.equal(await page.getAttribute('.cte-hour[aria-pressed="true"]', 'data-hour'), '10');
    assert.equal(await page.inputValue('.cte-name'), '', '匿名 shows as an empty name');
    for (const [branch, time] of [['子', '00:20'], ['巳', '10:20']]) {
      await page.click(`.cte-hour >> text=${branch}时`);
      assert.equal(await page.inputValue('.cte-solar-time'), time, branch);
      assert.equal(await page.inputValue('.cte-quick'), `19800520${time.replace(':', '')}`);
      assert.equal(await page.getAttribute('.cte-hour[aria-pressed="true"]', 'title'), branch === '子' ? '子时 (23:00-01:00)' : '巳时 (09:00-11:00)');
    }
    const preview = await page.textContent('.cte-preview-main');
    assert.match(preview, /^公历 1980-05-20 10:20（巳时 · [水木金土火][二三四五六]局）$/);
    assert.match(await page.textContent('.cte-preview-sub'), /^农历 .+ · 干支：.+（男）$/);
    await page.click('.cte-gender[data-gender="女"]');
    await page.fill('.cte-name', '  李四 ');
    await page.click('.cte-ok');
    await waitCompareChart(page, '198005201020');
    assert.equal(await page.isVisible('.compare-editor'), false);
    assert.deepEqual(await badge(page), { text: '已修改：198005201020 (巳时)', state: 'success' });
    assert.equal(await page.textContent('.compare-tag'), '手动设定: 1980-05-20 10:20 (巳时)');
    assert.equal(await page.getAttribute('.compare-gender[data-gender="女"]', 'aria-pressed'), 'true');

    // Digits the parser refuses keep the editor open behind the page's alert.
    await page.click('.compare-clock');
    await page.fill('.cte-quick', '1980052');
    const alerts = [];
    page.once('dialog', (dialog) => { alerts.push(dialog.message()); dialog.accept(); });
    await page.click('.cte-ok');
    assert.deepEqual(alerts, ['请输入正确的出生年月日时。']);
    assert.equal(await page.isVisible('.compare-editor'), true);
    await page.click('.cte-cancel');
    assert.equal(await page.getAttribute('#compareChartStage', 'data-quick-digits'), '198005201020');
  });
});

test('the lunar tab: a 30th carried into a 29-day month becomes the 29th and sets the solar date', async () => {
  await withBoard({}, async (page) => {
    await pasteAndSettle(page);
    await typeDigits(page, '202302101200');
    await waitCompareChart(page, '202302101200');
    await page.click('.compare-chip >> text=修改时间');
    await page.click('.cte-tab[data-cte-tab="lunar"]');
    assert.equal(await page.isVisible('.cte-lunar'), true);
    assert.equal(await page.isVisible('.cte-solar'), false);
    const months = await page.evaluate(() => window.ChartCalendar.monthsInYear(2023));
    const long = months.find((m) => m.days === 30);
    const short = months.find((m) => m.days === 29);
    const value = (m) => `${m.month}${m.isLeap ? '-leap' : ''}`;
    assert.deepEqual(await page.$$eval('.cte-lunar-month option', (els) => els.map((el) => el.textContent)), months.map((m) => m.label));
    await page.selectOption('.cte-lunar-month', value(long));
    await page.selectOption('.cte-lunar-day', '30');
    assert.equal(await page.textContent('.cte-lunar-day option:checked'), '三十');
    await page.selectOption('.cte-lunar-month', value(short));
    assert.equal(await page.inputValue('.cte-lunar-day'), '29');
    assert.equal(await page.locator('.cte-lunar-day option').count(), 29);
    const solar = await page.evaluate((m) => window.ChartCalendar.toSolar({ year: 2023, month: m.month, isLeap: m.isLeap, day: 29 }), short);
    assert.equal(await page.inputValue('.cte-solar-date'), solar);
    assert.equal(await page.inputValue('.cte-quick'), `${solar.replace(/-/g, '')}1200`);
  });
});

test('typed digits draw once they name a whole time; a step or an hour picked renames the badge', async () => {
  await withBoard({}, async (page) => {
    await pasteAndSettle(page);
    await page.fill('.compare-quick', '1990010112');
    assert.equal(await page.getAttribute('#compareChartStage', 'data-quick-digits'), null, 'ten digits wait for Enter');
    await page.fill('.compare-quick', '199001011230');
    await saveScreenshot(page, 'issue23-09-compare-typed');
    await waitCompareChart(page, '199001011230');
    assert.deepEqual(await badge(page), { text: '已修改：199001011230', state: 'success' }, 'twelve digits draw without Enter');
    await page.click('.compare-step >> text=下一时辰');
    await waitCompareChart(page, '199001011430');
    await saveScreenshot(page, 'issue23-09-compare-after-step');
    assert.deepEqual(await badge(page), { text: '已修改：199001011430 (未时)', state: 'success' });
    assert.equal(await page.textContent('.compare-tag'), '手动设定: 1990-01-01 14:30 (未时)');
    await page.selectOption('.compare-hours', '3');
    await waitCompareChart(page, '199001010600');
    assert.deepEqual(await badge(page), { text: '已修改：199001010600 (卯时)', state: 'success' });
  });
});

test('应用并关闭 charts the case at the dialog\'s moment, its name and true solar time kept; 返回原盘 brings back the chart before', async () => {
  await withBoard({}, async (page) => {
    await page.evaluate(() => window.ChartBoard.loadQuick('199005170830', '男', '张三'));
    await waitPainted(page);
    await page.click('#decadeOptions .period-button[data-value="2"]');
    await waitPainted(page);
    await pasteAndSettle(page);
    await typeDigits(page, '198005202020');
    await waitCompareChart(page, '198005202020');
    await page.click('.compare-gender[data-gender="女"]');
    await page.click('.compare-apply');
    await waitPainted(page);
    await page.waitForFunction(() => !document.getElementById('caseBar').hidden || window.VellChartAPI.getInput().name !== '张三');
    await saveScreenshot(page, 'issue23-09-compare-applied');
    await page.waitForSelector('#temporaryNotice', { state: 'visible' });
    assert.equal(await dialogShown(page), false);
    let input = await page.evaluate(() => window.VellChartAPI.getInput());
    assert.deepEqual([input.date, input.time, input.gender, input.name], ['1980-05-20', '20:20', '女', '张三'], 'the case keeps its name');
    assert.equal(await page.textContent('#toast .toast-message'), '已同步调整排盘：1980-05-20 20:20 (戌时)');
    assert.equal(await page.textContent('#temporaryNoticeText'), '原盘：张三 1990.05.17 08:30（未保存）');
    assert.equal(await page.evaluate(() => document.body.classList.contains('compare-open')), false, 'the page scrolls again');

    await page.click('#restoreOriginal');
    await waitPainted(page);
    input = await page.evaluate(() => window.VellChartAPI.getInput());
    assert.deepEqual([input.date, input.time, input.name, (await boardState(page)).decadeIndex], ['1990-05-17', '08:30', '张三', 2],
      'the chart, the view and the period shown before');
    assert.equal(await page.isVisible('#temporaryNotice'), false);

    // A case in true solar time stays in true solar time: its clock is set so that its chart is the moment.
    await page.evaluate(() => window.VellChartAPI.enterTemporaryChart({ date: '1990-07-01', time: '09:00', gender: '男',
      timeBasis: 'solar', location: { code: '110101' } }, '李四'));
    await waitPainted(page);
    await pasteAndSettle(page);
    await typeDigits(page, '198005202020');
    await waitCompareChart(page, '198005202020');
    await page.click('.compare-apply');
    await waitPainted(page);
    input = await page.evaluate(() => window.VellChartAPI.getInput());
    assert.deepEqual([input.name, input.timeBasis, input.location.code], ['李四', 'solar', '110101']);
    assert.equal(await boardDigits(page), '198005202020', 'the board charts the moment checked in the dialog');
    assert.equal(await page.textContent('#temporaryNoticeText'), '原盘：张三 1990.05.17 08:30（未保存）', 'the way back leads to the first chart');
  });
});

test('应用并关闭 over a shared chart shows the applied birth as the user\'s own chart', async () => {
  await withBoard({}, async (page) => {
    await page.evaluate(() => window.__boardShareConfig.applySnapshot({ V: 1, QuickDigits: '199005170830', Gender: '男',
      Name: '分享' }, {}));
    await waitPainted(page);
    // The notice shows at once; the case bar around it follows a frame later.
    await page.waitForSelector('#shareNotice', { state: 'visible' });
    await pasteAndSettle(page);
    await typeDigits(page, '198005202020');
    await waitCompareChart(page, '198005202020');
    await page.click('.compare-apply');
    await waitPainted(page);
    assert.equal(await boardDigits(page), '198005202020');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('shareNotice').hidden,
      document.getElementById('nextHour').disabled]), [true, false], 'no longer locked as a shared chart');
  });
});

test('bad files: a chosen non-image does nothing, a pasted or dropped one is refused with a message', async () => {
  await withBoard({}, async (page) => {
    const board = await boardDigits(page);
    const chooser = page.waitForEvent('filechooser');
    await page.click('#openPasteOcr');
    await (await chooser).setFiles({ name: TEXT_FILE.name, mimeType: TEXT_FILE.type, buffer: Buffer.from('命盘') });
    assert.equal(await dialogShown(page), false);
    assert.equal(await page.inputValue('#pasteOcrFile'), '', 'the chooser is reset');

    assert.equal(await h.sendFiles(page, 'paste', [TEXT_FILE]), true);
    assert.equal(await page.textContent('#toast'), '这不是图片文件，请粘贴或拖入排盘截图');
    assert.equal(await dialogShown(page), false);
    assert.equal(await h.sendFiles(page, 'drop', [TEXT_FILE]), true, 'a dropped file never replaces the page');
    assert.equal(await dialogShown(page), false);
    assert.equal(await boardDigits(page), board);

    // A picture that does not decode opens the dialog for manual entry and says why.
    await pasteAndSettle(page, BROKEN_PNG);
    assert.deepEqual(await badge(page), { text: '无法读取图片，请更换有效的图片文件（点击可直接输入时间）', state: 'failed' });
    assert.equal(await page.isVisible('.compare-picture-img'), false);
    assert.equal(await boardDigits(page), board);

    // The header's chooser with a real picture.
    await page.keyboard.press('Escape');
    const second = page.waitForEvent('filechooser');
    await page.click('#openPasteOcr');
    await (await second).setFiles({ name: picture.name, mimeType: picture.type, buffer: Buffer.from(picture.base64, 'base64') });
    await page.waitForFunction(() => document.querySelector('.compare-badge').textContent === '图片识别失败（点击可直接输入时间）');
    assert.equal(await page.isVisible('.compare-picture-img'), true);
  });
});

test('a dropped picture opens the dialog; dragging over the page is always allowed', async () => {
  await withBoard({}, async (page) => {
    const allowed = await page.evaluate(() => {
      const event = new DragEvent('dragover', { dataTransfer: new DataTransfer(), bubbles: true, cancelable: true });
      document.getElementById('chartStage').dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(allowed, true);
    assert.equal(await h.sendFiles(page, 'drop', [picture], '#chartStage'), true);
    await page.waitForFunction(() => document.querySelector('.compare-badge').dataset.state === 'failed');
    assert.equal(await dialogShown(page), true);
  });
});

// Holds the dialog's picture loads until the test lets each one finish.
const HOLD_PICTURES = () => {
  window.__probes = [];
  window.Image = function HeldImage() {
    const probe = { onload: null, onerror: null, src: '' };
    window.__probes.push(probe);
    return probe;
  };
  window.__finish = (index, outcome) => window.__probes[index][outcome === 'load' ? 'onload' : 'onerror']();
};

test('a closed dialog or a newer picture makes an older picture’s result void', async () => {
  await withBoard({}, async (page) => {
    await page.evaluate(HOLD_PICTURES);
    await h.sendFiles(page, 'paste', [picture]);
    assert.deepEqual(await badge(page), { text: '正在解析图片…', state: 'busy' });
    assert.equal(await page.textContent('.compare-tag'), 'OCR 识别中…');
    assert.equal(await page.textContent('.compare-mask-title'), '正在智能识别截图排盘…');
    assert.equal(await page.isVisible('.compare-mask'), true);
    await page.keyboard.press('Escape');
    assert.equal(await dialogShown(page), false);

    await h.sendFiles(page, 'paste', [BROKEN_PNG]);
    // The held load settles in promise reactions, which have run before the page takes the next call.
    await page.evaluate(() => window.__finish(0, 'load'));
    assert.deepEqual(await badge(page), { text: '正在解析图片…', state: 'busy' }, 'the first picture’s load changes nothing');
    assert.equal(await page.isVisible('.compare-mask'), true);
    await page.evaluate(() => window.__finish(1, 'error'));
    await page.waitForFunction(() => document.querySelector('.compare-badge').dataset.state === 'failed');
    assert.deepEqual(await badge(page), { text: '无法读取图片，请更换有效的图片文件（点击可直接输入时间）', state: 'failed' });
    assert.equal(await page.isVisible('.compare-mask'), false);
  });
});

test('a picture that does not load within 10 s times out', async () => {
  await withBoard({ clock: new Date('2024-06-01T10:00:00+08:00') }, async (page) => {
    await page.evaluate(HOLD_PICTURES);
    await h.sendFiles(page, 'paste', [picture]);
    await page.clock.runFor(9000);
    assert.equal((await badge(page)).state, 'busy');
    await page.clock.runFor(1100);
    await page.waitForFunction(() => document.querySelector('.compare-badge').dataset.state === 'failed');
    assert.deepEqual(await badge(page), { text: '图片读取超时，请重新选择图片（点击可直接输入时间）', state: 'failed' });
  });
});

test('Escape closes the editor first, then the dialog, and reaches no other handler while it is open', async () => {
  await withBoard({}, async (page) => {
    await page.evaluate(() => {
      window.__pageEscapes = 0;
      document.addEventListener('keydown', (event) => { if (event.key === 'Escape') window.__pageEscapes += 1; });
    });
    await pasteAndSettle(page);
    await page.click('.compare-chip >> text=修改时间');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('.compare-editor'), false);
    assert.equal(await dialogShown(page), true);
    await page.keyboard.press('Escape');
    assert.equal(await dialogShown(page), false);
    assert.equal(await page.evaluate(() => window.__pageEscapes), 0);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__pageEscapes), 1, 'with the dialog closed Escape reaches the page');

    for (const close of ['.compare-close', '.compare-cancel']) {
      await pasteAndSettle(page);
      await page.click(close);
      assert.equal(await dialogShown(page), false, close);
    }
  });
});

test('a replaced picture’s address is released; zoom keeps to 0.5–3.5 and the picture pans', async () => {
  await withBoard({}, async (page) => {
    await page.evaluate(() => {
      window.__revoked = [];
      const revoke = URL.revokeObjectURL.bind(URL);
      URL.revokeObjectURL = (url) => { window.__revoked.push(url); revoke(url); };
    });
    await pasteAndSettle(page);
    const first = await page.getAttribute('.compare-picture-img', 'src');
    await pasteAndSettle(page);
    const second = await page.getAttribute('.compare-picture-img', 'src');
    assert.notEqual(first, second);
    assert.deepEqual(await page.evaluate(() => window.__revoked), [first]);

    const transform = () => page.evaluate(() => document.querySelector('.compare-picture-img').style.transform);
    for (let i = 0; i < 12; i += 1) await page.click('.compare-tool >> text=+');
    assert.equal(await transform(), 'translate(0px, 0px) scale(3.5)');
    for (let i = 0; i < 14; i += 1) await page.click('.compare-tool >> text="-"');
    assert.equal(await transform(), 'translate(0px, 0px) scale(0.5)');
    await page.click('.compare-tool >> text=100%');
    const box = await page.locator('.compare-picture-view').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -120);
    await page.waitForFunction(() => document.querySelector('.compare-picture-img').style.transform.endsWith('scale(1.15)'));
    await h.drag(page, [box.x + 100, box.y + 100], [box.x + 160, box.y + 70], 5);
    assert.equal(await transform(), 'translate(60px, -30px) scale(1.15)');
    assert.equal(await page.evaluate(() => window.scrollY), 0, 'the wheel does not scroll the page');
    await page.click('.compare-tool >> text=100%');
    assert.equal(await transform(), 'translate(0px, 0px) scale(1)');
  });
});

test('narrow windows show one side at a time, the chart first', async () => {
  await withBoard({ viewport: { width: 720, height: 900 } }, async (page) => {
    await pasteAndSettle(page);
    await typeDigits(page, '198005202020');
    await waitCompareChart(page, '198005202020');
    assert.equal(await page.isVisible('.compare-chart-panel'), true);
    assert.equal(await page.isVisible('.compare-picture-panel'), false);
    await page.click('.compare-tab >> text=原图对照');
    assert.equal(await page.isVisible('.compare-picture-panel'), true);
    assert.equal(await page.isVisible('.compare-chart-panel'), false);
    await page.click('.compare-tab >> text=核对命盘');
    assert.equal(await page.isVisible('#compareChartStage'), true);
  });
});
