'use strict';
// The board's record controls on the built page with the real store and book view: favourite,
// the save panel, opening a record, the record address key, two windows writing in turn, and
// the backup file through the page's hidden controls.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launchBrowser } = require('../support/browser.js');
const { withBoard: onBoard, loadChart, waitPainted, boardState, clickRail } = require('./chart-board-helpers.js');
const { bookStore, bookRecord, storageWith, group } = require('../support/record-book.js');
const { press, seedBook, storedBook, storedText, toastText, toastIsError, waitToast, openRecords, bookRows,
  openSecondPage, seenBy, decadesOf, chooseFileOfSize } = require('./record-helpers.js');

const BIRTH = '199005170830';

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

const withBoard = (options, body) => onBoard(browser, options, body);

test('favourite saves the chart with its view; a second favourite only refreshes it', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH, '女', '林');
    assert.equal(await page.textContent('#favoriteRecord'), '一键收藏');
    await page.click('#favoriteRecord');
    assert.equal(await toastText(page), '已收藏命例');
    assert.equal(await page.textContent('#favoriteRecord'), '已收藏');
    assert.equal(await page.getAttribute('#favoriteRecord', 'aria-pressed'), 'true');
    let book = await storedBook(page);
    assert.equal(book.records.length, 1);
    const [saved] = book.records;
    assert.deepEqual([saved.date, saved.time, saved.gender, saved.name, saved.groupId, saved.signature],
      ['1990-05-17', '08:30', '女', '林', 'ungrouped', '1990-05-17|08:30|女']);
    assert.equal(saved.viewState.v, 1);
    assert.equal(saved.viewState.decadeIndex, null);
    assert.equal(book.groups.length, 14, 'the preset groups were offered to the empty book');

    await clickRail(page, 'decadeOptions', 2);
    await page.click('#favoriteRecord');
    assert.equal(await toastText(page), '命例与看盘状态已更新');
    book = await storedBook(page);
    assert.equal(book.records.length, 1);
    assert.equal(book.records[0].id, saved.id);
    assert.equal(book.records[0].viewState.decadeIndex, 2);
  });
});

test('the save panel: an empty name becomes "匿名", the chosen group and the note are kept', async () => {
  await withBoard({}, async (page) => {
    await loadChart(page, BIRTH, '男', '测试');
    await press(page, 'saveRecord');
    assert.equal(await page.textContent('#sheetTitle'), '保存记录');
    assert.equal(await page.inputValue('#saveName'), '测试');
    assert.equal(await page.inputValue('#saveGroup'), 'ungrouped', 'a new chart goes to the active group');
    await page.fill('#saveName', '   ');
    await page.selectOption('#saveGroup', 'preset-family');
    await page.fill('#saveNote', '  三十岁后转运  ');
    await page.click('#saveForm button[type="submit"]');
    assert.equal(await toastText(page), '记录与看盘状态已保存');
    assert.equal(await page.isVisible('#sheetBackdrop'), false);
    assert.equal(await page.textContent('#caseName'), '匿名');
    let [record] = (await storedBook(page)).records;
    assert.deepEqual([record.name, record.note, record.groupId], ['匿名', '三十岁后转运', 'preset-family']);
    assert.equal((await storedBook(page)).activeGroupId, 'preset-family');

    // Saved again under another name, the chart keeps its one record and takes what was typed.
    await press(page, 'saveRecord');
    assert.equal(await page.inputValue('#saveGroup'), 'preset-family', 'the record\'s own group is offered');
    await page.fill('#saveName', '李四');
    await page.fill('#saveNote', '');
    await page.click('#saveForm button[type="submit"]');
    const book = await storedBook(page);
    assert.equal(book.records.length, 1);
    [record] = book.records;
    assert.deepEqual([record.name, record.note, record.groupId], ['李四', '', 'preset-family']);
    assert.equal(await page.textContent('#caseName'), '李四');
  });
});

test('opening a record from the book restores its saved view and closes the sheet', async () => {
  await withBoard({}, async (page) => {
    const { decades } = await decadesOf(page, '195001050428', '男');
    const view = { v: 1, decadeIndex: 3, year: decades[3][4], allStars: true, birthTypes: ['忌', '禄'], flyingLines: true,
      taiji: { active: true, entity: 5, roleIndex: 1 } };
    await seedBook(page, bookStore(6, { record: (i) => (i === 4 ? { name: '周五', viewState: view } : {}) }));
    await openRecords(page);
    assert.equal((await bookRows(page)).length, 6);
    await page.dblclick('#recordsPanel .case-book-row[data-id="record-4"]');
    await waitPainted(page);
    assert.equal(await page.isVisible('#sheetBackdrop'), false);
    assert.equal(await page.textContent('#caseName'), '周五');
    const state = await boardState(page);
    assert.deepEqual([state.decadeIndex, state.year, state.allStars, state.flyingLines, state.birthTypes, state.taiji.active,
      state.taiji.roleIndex], [3, decades[3][4], true, true, ['禄', '忌'], true, 1]);

    // Select and "排盘" open too; a record without a view opens on the natal chart.
    await openRecords(page);
    await page.click('#recordsPanel .case-book-row[data-id="record-1"]');
    await page.click('#recordsPanel [data-action="open"]');
    await waitPainted(page);
    assert.equal((await boardState(page)).decadeIndex, null);
    assert.equal(await page.textContent('#birthClock'), '1950.01.02 01:07');
  });
});

test('the record address key opens that record at start; an unknown id is ignored', async () => {
  const view = { v: 1, decadeIndex: 2, allStars: true };
  const store = bookStore(3, { record: (i) => (i === 2 ? { name: '地址', viewState: view } : {}) });
  await withBoard({ storage: storageWith(store), query: '?record=record-2' }, async (page) => {
    await waitPainted(page);
    assert.equal(await page.textContent('#caseName'), '地址');
    assert.deepEqual([(await boardState(page)).decadeIndex, (await boardState(page)).allStars], [2, true]);
    assert.equal(await page.evaluate(() => location.search), '', 'the key is dropped from the address');
  });
  await withBoard({ storage: storageWith(store), query: '?record=record-9' }, async (page) => {
    assert.equal(await page.textContent('#caseName'), '当前时间');
    assert.equal(await page.isVisible('#toast'), false);
  });
});

test('two windows writing in turn both keep their changes, and each sees the other\'s', async () => {
  await withBoard({}, async (first, context) => {
    const { page: second, errors } = await openSecondPage(context);
    await loadChart(first, '198001010800', '男', '甲');
    await loadChart(second, '198001010800', '男', '甲');
    await first.click('#favoriteRecord');
    await second.waitForFunction(() => document.getElementById('favoriteRecord').textContent === '已收藏');

    // Each window writes once the other's last write has reached it, as a user's turns would.
    await loadChart(second, '198502020900', '女', '乙');
    await seenBy(first, () => second.click('#favoriteRecord'));
    await loadChart(first, '199003031000', '男', '丙');
    await seenBy(second, () => first.click('#favoriteRecord'));
    await press(second, 'saveRecord');
    await second.fill('#saveNote', '第二个窗口的备注');
    await seenBy(first, () => second.click('#saveForm button[type="submit"]'));

    const book = await storedBook(first);
    assert.deepEqual(book.records.map((record) => [record.name, record.note]).sort(),
      [['丙', ''], ['乙', '第二个窗口的备注'], ['甲', '']]);
    await openRecords(first);
    assert.deepEqual((await bookRows(first)).sort(), ['丙', '乙', '甲']);
    assert.deepEqual(errors, []);
  });
});

test('a backup exported and imported again leaves the book as it was; an import merges', async () => {
  await withBoard({}, async (page) => {
    const store = bookStore(3, { groups: [group('g-family', '家人')],
      record: (i) => ({ note: i === 1 ? '旧备注' : '', events: i, groupId: i === 2 ? 'g-family' : 'ungrouped' }) });
    await seedBook(page, store);
    const before = await storedText(page);
    await openRecords(page);
    await page.click('#recordsPanel [data-action="backup"]');
    assert.equal(await page.textContent('.case-book-dialog .case-dialog-title'), '备份 / 恢复');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('.case-book-dialog >> text=导出备份')]);
    assert.match(download.suggestedFilename(), /^vell-doushu-records-\d{4}-\d{2}-\d{2}\.json$/);
    const exported = fs.readFileSync(await download.path(), 'utf8');
    assert.equal(await toastText(page), '已导出 3 条命例');
    assert.deepEqual(JSON.parse(exported), JSON.parse(before));
    assert.equal(exported, JSON.stringify(JSON.parse(before), null, 2), 'two-space indentation');
    await page.click('.case-book-dialog >> text=关闭');

    const choose = async (name, text) => {
      await page.click('#recordsPanel [data-action="backup"]');
      await page.setInputFiles('.case-book-dialog input[type="file"]', { name, mimeType: 'application/json', buffer: Buffer.from(text) });
      assert.equal(await page.evaluate(() => document.querySelector('.case-book-dialog').open), false, 'the dialog closes');
    };
    await choose('backup.json', exported);
    await waitToast(page, '已导入：新增 0 条，合并 3 条，共 3 条');
    assert.equal(await storedText(page), before, 'nothing changed, not even the stored text');
    assert.equal(await page.inputValue('#importRecordsFile'), '', 'the page\'s file input is emptied');

    const incoming = JSON.parse(exported);
    incoming.records[0].events = [{ id: 'event-new', decadeIndex: 1, year: null, text: '新事件' }];
    incoming.records[0].name = '改名不算';
    incoming.records.push(bookRecord(40, { name: '新来的' }));
    incoming.groups.push(group('g-other', '家人'));
    await choose('merge.json', JSON.stringify(incoming));
    await waitToast(page, '已导入：新增 1 条，合并 3 条，共 4 条');
    const merged = await storedBook(page);
    assert.deepEqual(merged.records.map((record) => record.name), [...store.records.map((record) => record.name), '新来的']);
    assert.deepEqual(merged.records[0].events.map((event) => event.text), ['新事件']);
    assert.deepEqual(merged.groups.map((item) => item.name), ['家人', '未分组'], 'groups merge by name');
    assert.deepEqual((await bookRows(page)).length, 4, 'the open sheet redraws');

    const kept = await storedText(page);
    await choose('broken.json', '{"groups": [');
    await waitToast(page, '备份文件格式不正确，现有记录未改变。');
    assert.equal(await toastIsError(page), true);
    assert.equal(await storedText(page), kept);
  });
});

test('a book of six with two of one birth and a member the page does not know survives export and import into an empty profile', async () => {
  const twin = (id, name, note) => ({ ...bookRecord(5), id, name, note });
  const store = { ...bookStore(4), sharedBy: { teacher: '王老师', lesson: 3 } };
  store.records.push(twin('record-twin-a', '双甲', '甲的备注'), twin('record-twin-b', '双乙', '乙的备注'));
  let exported;
  await withBoard({}, async (page) => {
    await seedBook(page, store);
    await openRecords(page);
    await page.click('#recordsPanel [data-action="backup"]');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('.case-book-dialog >> text=导出备份')]);
    exported = fs.readFileSync(await download.path(), 'utf8');
    assert.equal(await toastText(page), '已导出 6 条命例');
  });
  await withBoard({}, async (page) => {
    await openRecords(page);
    await page.click('#recordsPanel [data-action="backup"]');
    await page.setInputFiles('.case-book-dialog input[type="file"]', { name: 'backup.json', mimeType: 'application/json',
      buffer: Buffer.from(exported) });
    await waitToast(page, '已导入：新增 6 条，共 6 条');
    const book = await storedBook(page);
    assert.deepEqual(book.records.map((record) => [record.id, record.name, record.note]),
      store.records.map((record) => [record.id, record.name, record.note]));
    assert.deepEqual(book.sharedBy, store.sharedBy, 'the member the page does not know is kept');
    assert.equal((await bookRows(page)).length, 6);
  });
});

test('the book view\'s backup file is held to the store\'s size limit before it is read', async () => {
  await withBoard({}, async (page) => {
    await seedBook(page, bookStore(2));
    const before = await storedText(page);
    const limit = await page.evaluate(() => window.ChartRecords.BACKUP.limitBytes);
    await openRecords(page);
    await page.click('#recordsPanel [data-action="backup"]');
    await page.evaluate(() => {
      window.__reads = 0;
      const text = Blob.prototype.text;
      Blob.prototype.text = function () { window.__reads += 1; return text.call(this); };
    });
    await chooseFileOfSize(page, '.case-book-dialog input[type="file"]', limit + 1);
    await waitToast(page, '备份文件超过 64MB，请检查后重试。');
    assert.equal(await toastIsError(page), true);
    assert.equal(await page.evaluate(() => window.__reads), 0, 'the file was never read');
    assert.equal(await storedText(page), before);
    assert.equal(await page.inputValue('#importRecordsFile'), '', 'the page\'s file input is emptied');
    await page.click('#recordsPanel [data-action="backup"]');
    await chooseFileOfSize(page, '.case-book-dialog input[type="file"]', limit);
    await waitToast(page, '备份文件格式不正确，现有记录未改变。');
    assert.equal(await page.evaluate(() => window.__reads), 1, 'a file of the limit itself is read');
  });
});
