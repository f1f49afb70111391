'use strict';
// The record library in the records sheet of the built page, with the real store: the book view
// (the register, its tabs, editing, deletion, search, the rescue of a book that cannot be read)
// and the grid view (paging, groups, period events, the backup size limit).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { withBoard: onBoard, waitPainted, boardState } = require('./chart-board-helpers.js');
const { bookStore, group, STORAGE_KEY } = require('../support/record-book.js');
const { press, seedBook, storedBook, storedText, toastText, toastIsError, waitToast, openRecords, answerConfirm,
  scrollBook, bookRows, withoutBookView, decadesOf, chooseFileOfSize } = require('./record-helpers.js');

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

function withBook(store, body, options = {}) {
  return onBoard(browser, options, async (page) => {
    await seedBook(page, store);
    await openRecords(page);
    await body(page);
  });
}

const withGrid = (store, body) => withBook(store, body, { initScript: withoutBookView });

const FAMILY = [group('g-family', '家人'), group('g-study', '学习案例')];

// ---- Book view ------------------------------------------------------------------------------

test('book view: the register always ends in ten ruled rows of the record rows\' height', async () => {
  await withBook(bookStore(0), async (page) => {
    assert.equal(await page.textContent('#recordsPanel .case-book-empty'), '还没有命例，点“添加”开始。');
    assert.equal(await page.locator('#recordsPanel .case-book-row.is-ruled').count(), 10);
    assert.equal(await page.isHidden('#caseCloudControls'), true, 'the reserved element is hidden while empty');
    await press(page, 'closeSheet');

    await seedBook(page, bookStore(3));
    await openRecords(page);
    assert.deepEqual(await bookRows(page), ['王伟', '李芳', '张娜']);
    const heights = await page.$$eval('#recordsPanel .case-book-row', (rows) => rows.map((row) => row.getBoundingClientRect().height));
    assert.equal(heights.length, 13);
    assert.ok(heights.every((height) => Math.abs(height - heights[0]) < 0.5 && height > 40), heights.join());
    assert.equal(await page.getAttribute('#recordsPanel .case-book-row[data-id="record-0"]', 'aria-selected'), 'true',
      'the first record is selected');
  });
});

test('book view: a group tab filters the book and decides where "添加" then saves', async () => {
  await withBook(bookStore(4, { groups: FAMILY, record: (i) => ({ groupId: i % 2 ? 'g-family' : 'ungrouped' }) }), async (page) => {
    const tabs = await page.$$eval('#recordsPanel .case-book-tab', (nodes) => nodes.map((node) => node.textContent));
    assert.deepEqual(tabs, ['全部', '家人', '学习案例', '未分组', '＋']);
    await page.click('#recordsPanel .case-book-tab >> text=家人');
    assert.deepEqual(await bookRows(page), ['李芳', '刘敏']);
    assert.equal(await page.getAttribute('#recordsPanel .case-book-tab[data-group-id="g-family"]', 'aria-selected'), 'true');
    assert.equal((await storedBook(page)).activeGroupId, 'g-family');

    await page.click('#recordsPanel .case-book-foot >> text=添加');
    assert.equal(await page.textContent('#sheetTitle'), '出生资料');
    await page.click('#birthSubmit');
    await waitPainted(page);
    await page.click('#favoriteRecord');
    const book = await storedBook(page);
    assert.equal(book.records.length, 5);
    assert.equal(book.records[0].groupId, 'g-family', 'the new chart went into the group being looked at');

    await openRecords(page);
    assert.equal((await bookRows(page)).length, 5, 'opening the sheet again shows the whole book');
    await page.click('#recordsPanel .case-book-tab >> text=家人');
    await page.click('#recordsPanel .case-book-tab >> text=全部');
    assert.equal((await storedBook(page)).activeGroupId, 'ungrouped', '"全部" makes the default group active');
  });
});

test('book view: deleting asks first, naming the record as text', async () => {
  const name = '<b onclick="x()">甲</b>';
  await withBook(bookStore(2, { record: (i) => (i === 1 ? { name } : {}) }), async (page) => {
    await page.click('#recordsPanel .case-book-row[data-id="record-1"]');
    await page.click('#recordsPanel [data-action="delete"]');
    const asked = await answerConfirm(page, false);
    assert.deepEqual(asked, { title: '删除命例', message: `删除「${name}」这条命例？`, markup: 0 });
    assert.equal((await storedBook(page)).records.length, 2, 'no: nothing removed');

    await page.click('#recordsPanel [data-action="delete"]');
    await answerConfirm(page, true);
    assert.equal(await toastText(page), '命例已删除');
    assert.deepEqual((await storedBook(page)).records.map((record) => record.id), ['record-0']);
    assert.deepEqual(await bookRows(page), ['王伟']);
  });
  await withBook(bookStore(0), async (page) => {
    for (const action of ['edit', 'delete', 'open']) {
      await page.click(`#recordsPanel [data-action="${action}"]`);
      assert.equal(await toastText(page), '请先选择一条命例', action);
      assert.equal(await toastIsError(page), true);
    }
  });
});

test('book view: "修改" changes name, group and note; "＋" adds a group; the search filters', async () => {
  await withBook(bookStore(5, { groups: FAMILY, record: (i) => ({ note: i === 3 ? '事业起伏' : '' }) }), async (page) => {
    await page.click('#recordsPanel .case-book-row[data-id="record-2"]');
    await page.click('#recordsPanel [data-action="edit"]');
    const dialog = '.case-book-dialog';
    assert.equal(await page.textContent(`${dialog} .case-dialog-title`), '修改命例');
    assert.equal(await page.inputValue(`${dialog} input[type="text"]`), '张娜');
    await page.fill(`${dialog} input[type="text"]`, '  张娜娜 ');
    await page.selectOption(`${dialog} select`, 'g-study');
    await page.fill(`${dialog} textarea`, '婚姻专题');
    await page.click(`${dialog} button[type="submit"]`);
    assert.equal(await toastText(page), '命例已修改');
    const record = (await storedBook(page)).records.find((item) => item.id === 'record-2');
    assert.deepEqual([record.name, record.groupId, record.note], ['张娜娜', 'g-study', '婚姻专题']);
    assert.equal(await page.textContent('#recordsPanel .case-book-row[data-id="record-2"] .case-book-note'), '婚姻专题');

    for (const [term, names] of [['事业', ['刘敏']], ['195001030214', ['张娜娜']], ['1950-01-0', ['王伟', '李芳', '张娜娜', '刘敏', '陈静']],
      ['没有这个人', []]]) {
      await page.fill('#recordsPanel .case-book-search', term);
      assert.deepEqual(await bookRows(page), names, term);
    }
    await saveScreenshot(page, 'issue23-10-search-no-match');
    assert.equal(await page.textContent('#recordsPanel .case-book-empty'), '没有符合条件的命例。',
      'a search that finds nothing in a book of records says so');
    await page.fill('#recordsPanel .case-book-search', '');

    await page.click('#recordsPanel .case-book-add-group');
    await page.fill(`${dialog} input[type="text"]`, ' 新组 ');
    await page.click(`${dialog} button[type="submit"]`);
    assert.equal(await toastText(page), '分组已添加');
    const book = await storedBook(page);
    const added = book.groups.find((item) => item.name === '新组');
    assert.ok(added);
    assert.equal(book.activeGroupId, added.id);
    assert.ok((await page.$$eval('#recordsPanel .case-book-tab', (nodes) => nodes.map((node) => node.textContent))).includes('新组'));
  });
});

test('book view: a long book draws the rows in sight and scrolls, clicks and steps through them all', async () => {
  await withBook(bookStore(500), async (page) => {
    const table = '#recordsPanel .case-book-table';
    assert.equal(await page.getAttribute(table, 'aria-rowcount'), '501');
    const drawn = () => page.$$eval('#recordsPanel .case-book-row[data-id]', (rows) => rows.map((row) => row.dataset.id));
    assert.ok((await drawn()).length < 80, 'only the rows near the top are in the page');
    const sizes = await page.evaluate(() => ({
      rows: document.querySelector('#recordsPanel .case-book-rows').getBoundingClientRect().height,
      row: document.querySelector('#recordsPanel .case-book-row').getBoundingClientRect().height,
    }));
    assert.ok(Math.abs(sizes.rows - 510 * sizes.row) < 2, 'the register is as tall as 500 rows and ten ruled ones');

    await page.click('#recordsPanel .case-book-row[data-id="record-2"]');
    await scrollBook(page, 1e6);
    assert.ok((await drawn()).includes('record-499'));
    const tail = await page.evaluate(() => {
      const last = Array.from(document.querySelectorAll('#recordsPanel .case-book-row[data-id]')).pop();
      const ruled = [];
      for (let node = last.nextElementSibling; node; node = node.nextElementSibling) ruled.push(node.className);
      return { id: last.dataset.id, ruled };
    });
    assert.deepEqual(tail, { id: 'record-499', ruled: Array(10).fill('case-book-row is-ruled') },
      'the ten ruled rows follow the last record directly');
    await page.dblclick('#recordsPanel .case-book-row[data-id="record-497"]');
    await waitPainted(page);
    assert.equal(await page.textContent('#birthClock'), '1951.05.13 17:59', 'a row drawn after scrolling opens its own record');

    await openRecords(page);
    await page.focus('#recordsPanel .case-book-row[data-id="record-0"]');
    // A step onto a row not drawn yet selects it at once; the focus follows when the book draws it,
    // a frame after the scroll.
    for (let i = 0; i < 40; i += 1) await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.activeElement.getAttribute('aria-selected') === 'true');
    const focused = await page.evaluate(() => {
      const row = document.activeElement;
      const body = document.querySelector('.sheet-body').getBoundingClientRect();
      const box = row.getBoundingClientRect();
      return { id: row.dataset.id, selected: row.getAttribute('aria-selected'), inSight: box.top >= body.top && box.bottom <= body.bottom };
    });
    assert.deepEqual(focused, { id: 'record-40', selected: 'true', inSight: true });
    await page.keyboard.press('Enter');
    await waitPainted(page);
    assert.equal(await page.textContent('#birthClock'), '1950.02.10 16:40');

    await openRecords(page);
    await scrollBook(page, 5000);
    await page.fill('#recordsPanel .case-book-search', '1950-12');
    assert.equal(await page.evaluate(() => document.querySelector('.sheet-body').scrollTop), 0, 'a search starts at the top');
    assert.equal((await drawn()).length, 31);
  });
});

const REFUSED = '本地记录无法读取，未能保存。原数据已保留，可在命例簿中导出或修复。';

/** storeRaw(page, text): the stored text exactly as given (it may be more than JSON.stringify could write). */
const storeRaw = (page, text) => page.evaluate(([key, value]) => localStorage.setItem(key, value), [STORAGE_KEY, text]);

async function downloaded(page, act) {
  const [download] = await Promise.all([page.waitForEvent('download'), act()]);
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(await download.path()) };
}

test('book view: a book that cannot be read is shown with its rescue; saves are refused with the reason each time', async () => {
  await withBook(bookStore(0), async (page) => {
    // Three sound records and one whose view nests 5,000 deep: the whole book cannot be read.
    const text = JSON.stringify(bookStore(4, { record: (i) => (i === 2 ? { viewState: '@@' } : {}) }))
      .replace('"@@"', `${'['.repeat(5000)}${']'.repeat(5000)}`);
    await storeRaw(page, text);
    await press(page, 'closeSheet');
    for (let i = 0; i < 2; i += 1) {
      await page.evaluate(() => document.getElementById('toast').replaceChildren());
      await page.click('#favoriteRecord');
      await waitToast(page, REFUSED);
    }
    await press(page, 'saveRecord');
    await page.evaluate(() => document.getElementById('toast').replaceChildren());
    await page.click('#saveForm button[type="submit"]');
    await waitToast(page, REFUSED);
    assert.equal(await storedText(page), text, 'nothing written');

    await openRecords(page);
    assert.equal(await page.textContent('#recordsPanel .case-rescue-text'), '命例簿数据无法读取（数据嵌套超过 100 层），原数据已原样保留。');
    const raw = await downloaded(page, () => page.click('#recordsPanel .case-rescue >> text=导出原始数据'));
    assert.match(raw.name, /^命例簿原始数据-\d{4}-\d{2}-\d{2}\.txt$/);
    assert.ok(raw.bytes.equals(Buffer.from(text, 'utf8')), 'the stored text byte for byte');
    assert.equal(await toastText(page), '原始数据已导出');

    await page.click('#recordsPanel .case-rescue >> text=修复命例簿');
    const asked = await answerConfirm(page, false);
    assert.deepEqual([asked.title, asked.message], ['修复命例簿',
      '修复会先导出原始数据文件，再保留 3 条能读取的命例，移出 1 条无法读取的命例（原样留在该文件中）。确定修复？']);
    assert.equal(await storedText(page), text, 'a "no" changes nothing');

    await page.click('#recordsPanel .case-rescue >> text=修复命例簿');
    const saved = await downloaded(page, () => answerConfirm(page, true));
    assert.ok(saved.bytes.equals(Buffer.from(text, 'utf8')), 'the raw data is saved first');
    await waitToast(page, '命例簿已修复：保留 3 条，移出 1 条');
    assert.deepEqual((await storedBook(page)).records.map((record) => record.id), ['record-0', 'record-1', 'record-3']);
    assert.deepEqual(await bookRows(page), ['王伟', '李芳', '刘敏']);
    assert.equal(await page.isHidden('#recordsPanel .case-rescue-slot'), true);
    await press(page, 'closeSheet');
    await page.click('#favoriteRecord');
    await waitToast(page, '已收藏命例');
  });
});

test('book view: raw data holding a lone surrogate is exported unit for unit, as UTF-16', async () => {
  await withBook(bookStore(0), async (page) => {
    const store = bookStore(2);
    store.records[1].id = store.records[0].id;
    const text = JSON.stringify(store).replace('"name":"王伟"', '"name":"王\ud800伟"');
    await storeRaw(page, text);
    await openRecords(page);
    assert.equal(await page.textContent('#recordsPanel .case-rescue-text'), '命例簿数据无法读取（命例记录格式不正确），原数据已原样保留。');
    const raw = await downloaded(page, () => page.click('#recordsPanel .case-rescue >> text=导出原始数据'));
    const units = Buffer.alloc(2 + text.length * 2);
    units.writeUInt16LE(0xfeff, 0);
    for (let i = 0; i < text.length; i += 1) units.writeUInt16LE(text.charCodeAt(i), 2 + i * 2);
    assert.ok(raw.bytes.equals(units));
  });
});

// ---- Grid view ------------------------------------------------------------------------------

const pagerText = (page) => page.$$eval('#recordsPanel .case-pager-pages > *', (nodes) => nodes.map((node) => node.textContent).join(' '));
const gridRows = (page) => page.$$eval('#recordsPanel .case-row .case-row-name', (nodes) => nodes.map((node) => node.textContent));

test('grid view: five records a page; the bar shows the ends and the neighbours of the page', async () => {
  await withGrid(bookStore(12), async (page) => {
    assert.equal(await pagerText(page), '‹ 1 2 3 ›');
    assert.equal(await page.textContent('#recordsPanel .case-pager-total'), '共 12 条 · 每页 5 条');
    assert.equal(await page.isDisabled('#recordsPanel [aria-label="上一页"]'), true);
    await page.click('#recordsPanel [aria-label="第 3 页"]');
    assert.deepEqual(await gridRows(page), ['徐勇', '孙军']);
    assert.equal(await page.isDisabled('#recordsPanel [aria-label="下一页"]'), true);
    assert.equal(await page.getAttribute('#recordsPanel [aria-label="第 3 页"]', 'aria-current'), 'page');
  });
  await withGrid(bookStore(40), async (page) => {
    assert.equal(await pagerText(page), '‹ 1 2 … 8 ›');
    for (let i = 0; i < 4; i += 1) await page.click('#recordsPanel [aria-label="下一页"]');
    assert.equal(await pagerText(page), '‹ 1 … 4 5 6 … 8 ›');
    assert.equal((await gridRows(page)).length, 5);
  });
});

test('grid view: deleting the only record of the last page moves to the page before', async () => {
  await withGrid(bookStore(11), async (page) => {
    await page.click('#recordsPanel [aria-label="第 3 页"]');
    assert.equal((await gridRows(page)).length, 1);
    await page.click('#recordsPanel .case-detail [data-action="delete"]');
    const asked = await answerConfirm(page, true);
    assert.deepEqual([asked.title, asked.message], ['删除命例', '删除这条命例？']);
    await page.waitForFunction(() => document.querySelector('#recordsPanel [aria-current="page"]').textContent === '2');
    assert.equal(await pagerText(page), '‹ 1 2 ›');
    assert.equal((await storedBook(page)).records.length, 10);
  });
});

test('grid view: renaming a group to a taken name is refused with the dialog still open', async () => {
  await withGrid(bookStore(3, { groups: FAMILY, record: () => ({ groupId: 'g-study' }) }), async (page) => {
    const before = await storedText(page);
    await page.click('#recordsPanel [data-action="manage-groups"]');
    const dialog = '.case-library-dialog';
    assert.deepEqual(await page.$$eval(`${dialog} .case-manage-name`, (nodes) => nodes.map((node) => node.textContent)),
      ['家人 · 0 条', '学习案例 · 3 条', '未分组 · 0 条']);
    await page.click(`${dialog} [data-action="rename"][data-group-id="g-study"]`);
    assert.equal(await page.textContent(`${dialog} .case-dialog-title`), '重命名分组');
    await page.fill(`${dialog} input`, '家人');
    await page.click(`${dialog} button[type="submit"]`);
    assert.equal(await page.textContent(`${dialog} .case-dialog-error`), '已存在同名分组。');
    assert.equal(await page.evaluate((selector) => document.querySelector(selector).open, dialog), true);
    assert.equal(await storedText(page), before, 'the store is unchanged');

    await page.fill(`${dialog} input`, '案例');
    await page.click(`${dialog} button[type="submit"]`);
    assert.equal(await page.evaluate((selector) => document.querySelector(selector).open, dialog), false);
    assert.deepEqual((await storedBook(page)).groups.map((item) => item.name), ['家人', '案例', '未分组']);
    assert.equal(await page.textContent('#recordsPanel .case-list .case-panel-title'), '案例', 'the list shows the renamed group');
    assert.equal(await page.textContent('#recordsPanel .case-list-count'), '3 条命例');
  });
});

test('grid view: an event\'s year must lie in its decade; a chosen event opens the board at its period', async () => {
  await withGrid(bookStore(2), async (page) => {
    const { decades } = await decadesOf(page, '195001010000', '男');
    await page.click('#recordsPanel [data-action="manage-events"]');
    const dialog = '.case-library-dialog';
    assert.equal(await page.textContent(`${dialog} .case-empty`), '尚无时运事件。');
    await page.click(`${dialog} >> text=＋ 添加事件`);
    const labels = await page.$$eval(`${dialog} select option`, (nodes) => nodes.map((node) => node.textContent));
    assert.equal(labels[0], '不指定大运');
    assert.match(labels[1], /^童限/);
    assert.match(labels[4], /^第3大运 · \d+–\d+岁$/);
    await page.selectOption(`${dialog} select`, '2');
    await page.fill(`${dialog} input[type="number"]`, String(decades[3][0]));
    await page.fill(`${dialog} textarea`, '换工作');
    const before = await storedText(page);
    await page.click(`${dialog} button[type="submit"]`);
    assert.equal(await page.textContent(`${dialog} .case-dialog-error`),
      `此大运的流年范围为 ${decades[2][0]}–${decades[2][9]}。`);
    assert.equal(await storedText(page), before);

    await page.fill(`${dialog} input[type="number"]`, String(decades[2][3]));
    await page.click(`${dialog} button[type="submit"]`);
    assert.equal(await toastText(page), '时运事件已保存');
    assert.match(await page.textContent(`${dialog} .case-manage-event`), new RegExp(`第3大运 · ${decades[2][3]}年`));
    const [event] = (await storedBook(page)).records[0].events;
    assert.deepEqual([event.decadeIndex, event.year, event.text, event.source], [2, decades[2][3], '换工作', '手动记录']);
    await page.click(`${dialog} >> text=关闭`);

    await page.click('#recordsPanel .case-detail .case-event');
    await waitPainted(page);
    assert.equal(await page.isVisible('#sheetBackdrop'), false);
    const state = await boardState(page);
    assert.deepEqual([state.decadeIndex, state.year], [2, decades[2][3]]);
    assert.equal(await page.textContent('#caseName'), '王伟');
  });
});

test('grid view: a backup over the size limit is refused before it is read; one at the limit is read; a small one is merged', async () => {
  await withGrid(bookStore(2), async (page) => {
    await page.evaluate(() => {
      window.__reads = 0;
      const count = (owner, name) => {
        const original = owner.prototype[name];
        owner.prototype[name] = function (...args) { window.__reads += 1; return original.apply(this, args); };
      };
      ['text', 'arrayBuffer', 'stream', 'slice'].forEach((name) => count(Blob, name));
      ['readAsText', 'readAsArrayBuffer', 'readAsDataURL', 'readAsBinaryString'].forEach((name) => count(FileReader, name));
    });
    const before = await storedText(page);
    const limit = await page.evaluate(() => window.ChartRecords.BACKUP.limitBytes);
    await page.click('#recordsPanel [data-action="backup"]');
    const chooser = '.case-library-dialog input[type="file"]';
    await chooseFileOfSize(page, chooser, limit + 1);
    await waitToast(page, '备份文件超过 64MB，请检查后重试。');
    assert.equal(await toastIsError(page), true);
    assert.equal(await page.evaluate(() => window.__reads), 0, 'the file was never read');
    assert.equal(await storedText(page), before);
    await chooseFileOfSize(page, chooser, limit);
    await waitToast(page, '备份文件无法读取，请选择有效的 JSON 文件。');
    assert.equal(await page.evaluate(() => window.__reads), 1, 'a file of the limit itself is read');

    const backup = JSON.stringify(bookStore(3));
    await page.setInputFiles(chooser, { name: 'small.json', mimeType: 'application/json', buffer: Buffer.from(backup) });
    await waitToast(page, '已导入 1 条命例，合并 2 条');
    assert.equal((await storedBook(page)).records.length, 3);
    assert.equal(await page.evaluate(() => document.querySelector('.case-library-dialog').open), false);

    await page.click('#recordsPanel [data-action="backup"]');
    await page.setInputFiles(chooser, { name: 'bad.json', mimeType: 'application/json', buffer: Buffer.from('not json') });
    await waitToast(page, '备份文件无法读取，请选择有效的 JSON 文件。');
    assert.equal((await storedBook(page)).records.length, 3);
  });
});

test('grid view: a book that cannot be read shows the same rescue, and the repair keeps what reads', async () => {
  await withGrid(bookStore(0), async (page) => {
    const store = bookStore(3);
    store.records[2].events = [{ id: 'e', text: '' }];
    await storeRaw(page, JSON.stringify(store));
    await page.evaluate(() => window.dispatchEvent(new Event('case-library-changed')));
    await page.waitForSelector('#recordsPanel .case-library .case-rescue');
    assert.equal(await page.textContent('#recordsPanel .case-rescue-text'), '命例簿数据无法读取（事件内容须为 1–4000 字），原数据已原样保留。');
    await page.click('#recordsPanel .case-rescue >> text=修复命例簿');
    await downloaded(page, () => answerConfirm(page, true));
    await waitToast(page, '命例簿已修复：保留 2 条，移出 1 条');
    assert.equal(await page.textContent('#recordsPanel .case-list-count'), '2 条命例');
  });
});
