'use strict';
// The record store over Chromium's real local storage: two pages of one browser writing in turn,
// the storage event between them, a real quota refusal and a stored value that cannot be read.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, openPage, nonLocalRequests, BUILT_APP_DIR, ROOT } = require('../support/browser.js');

const HOST_URL = pathToFileURL(path.join(ROOT, 'tests', 'pages', 'records.html')).href
  + `?app=${encodeURIComponent(pathToFileURL(BUILT_APP_DIR).href + '/')}`;
const KEY = 'ziwei-teaching-board-history-v1';
const NOT_SAVED = '记录未能保存，请检查浏览器存储空间或权限。';

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { if (browser) await browser.close(); });

/** Pages of one fresh browser context (one local storage), each with a store made. */
async function openPages(count, options = { initializeDefaultGroups: true }) {
  const context = await browser.newContext();
  const pages = [];
  for (let i = 0; i < count; i += 1) {
    const { page, log } = await openPage(context, HOST_URL);
    await page.waitForSelector('html[data-host-ready]');
    await page.evaluate((settings) => RecordsHost.make(settings), options);
    pages.push({ page, log });
  }
  return { context, pages };
}

const host = (page, fn, arg) => page.evaluate(fn, arg);
const storedText = (page, key = KEY) => page.evaluate((name) => localStorage.getItem(name), key);

// A page reads local storage from its own copy, which another page's write reaches a moment
// later, with the storage event. Writing in turn means writing after that, as a person does.
async function turn(writer, reader, operation, arg) {
  const heard = await host(reader.page, () => RecordsHost.current.changes.length);
  const result = await host(writer.page, operation, arg);
  await reader.page.waitForFunction((count) => RecordsHost.current.changes.length > count, heard);
  return result;
}

test('two pages of one browser writing in turn keep each other\'s changes', async () => {
  const { context, pages: [a, b] } = await openPages(2);
  const saved = await turn(a, b, () => RecordsHost.current.store.save({ date: '1990-05-17', time: '08:30', gender: '男',
    name: '甲页' }, { v: 1 }));
  assert.deepEqual(await host(b.page, () => RecordsHost.current.changes.at(-1).records.map((record) => record.name)),
    ['甲页'], 'the other page hears of it through the storage event and passes it on');
  await turn(b, a, () => RecordsHost.current.store.save({ date: '1991-01-02', time: '09:00', gender: '女', name: '乙页' }));
  const group = await turn(a, b, () => RecordsHost.current.store.addGroup('甲页的组'));
  await turn(b, a, (id) => RecordsHost.current.store.upsertEvent(id, { text: '乙页记的事', year: 2010 }), saved.id);
  await turn(a, b, ([id, groupId]) => RecordsHost.current.store.update(id, { groupId }), [saved.id, group.id]);
  await turn(b, a, () => RecordsHost.current.store.removeGroup('preset-family'));
  const book = JSON.parse(await storedText(a.page));
  assert.deepEqual(book.records.map((record) => record.name).sort(), ['乙页', '甲页']);
  const first = book.records.find((record) => record.id === saved.id);
  assert.deepEqual([first.groupId, first.events.map((event) => event.text)], [group.id, ['乙页记的事']]);
  assert.ok(book.groups.some((g) => g.name === '甲页的组') && !book.groups.some((g) => g.id === 'preset-family'));
  assert.equal(book.groups.filter((g) => g.id.startsWith('preset-')).length, 12, 'presets offered once, not per page');
  for (const { page, log } of [a, b]) {
    assert.deepEqual(await host(page, () => RecordsHost.current.errors), []);
    assert.deepEqual([log.pageErrors, nonLocalRequests(log)], [[], []]);
  }
  // Page a wrote the presets, its record, its group and the update: the window event follows a
  // page's own writes only.
  assert.equal(await host(a.page, () => RecordsHost.current.windowEvents), 4);
  await context.close();
});

test('a full local storage refuses the save and keeps the stored book as it was', async () => {
  const { context, pages: [{ page }] } = await openPages(1);
  await host(page, () => RecordsHost.current.store.save({ date: '1990-05-17', time: '08:30', gender: '男', name: '留' }));
  // Fill the rest of the origin's quota, leaving too little for a record with a long note.
  await host(page, () => {
    const chunk = 'x'.repeat(1 << 16);
    let filler = '';
    for (;;) {
      try { localStorage.setItem('filler', filler + chunk); filler += chunk; } catch (error) { break; }
    }
    for (let size = chunk.length >> 1; size > 16; size >>= 1) {
      try { localStorage.setItem('filler', filler + 'y'.repeat(size)); filler += 'y'.repeat(size); } catch (error) { /* smaller */ }
    }
  });
  const before = await storedText(page);
  const result = await host(page, () => RecordsHost.current.store.save({ date: '2000-01-01', time: '12:00', gender: '女',
    name: '满', note: '很长的备注'.repeat(200) }));
  assert.equal(result, null);
  assert.equal(await storedText(page), before);
  const [errors, names] = await host(page, () => [RecordsHost.current.errors,
    RecordsHost.current.store.query('').map((record) => record.name)]);
  assert.deepEqual(errors.map(([message, name]) => [message, name]), [[NOT_SAVED, 'QuotaExceededError']]);
  assert.deepEqual(names, ['留'], 'the store does not claim the unsaved record');
  await host(page, () => localStorage.removeItem('filler'));
  assert.ok(await host(page, () => RecordsHost.current.store.save({ date: '2000-01-01', time: '12:00', gender: '女',
    name: '满', note: '很长的备注'.repeat(200) })), 'saved once there is room');
  await context.close();
});

test('a stored value that cannot be read is kept and every write refused', async () => {
  const context = await browser.newContext();
  const { page } = await openPage(context, HOST_URL);
  await page.waitForSelector('html[data-host-ready]');
  const broken = '{"groups":[{"name":"无标识"}],"records":[]}';
  await host(page, (text) => localStorage.setItem('ziwei-teaching-board-history-v1', text), broken);
  await host(page, () => RecordsHost.make({ initializeDefaultGroups: true }));
  const results = await host(page, () => {
    const store = RecordsHost.current.store;
    return [store.save({ date: '1990-05-17', time: '08:30', gender: '男' }), store.addGroup('新组'),
      store.importStore({ groups: [], records: [] }), store.load()];
  });
  assert.deepEqual(results, [null, null, null, null]);
  assert.equal(await storedText(page), broken);
  const refused = '本地记录无法读取，未能保存。原数据已保留，可在命例簿中导出或修复。';
  assert.deepEqual(await host(page, () => RecordsHost.current.errors.map(([message]) => message)),
    ['无法读取本地记录。原数据已保留，请检查浏览器存储。', refused, refused, refused], 'read once, then each write answered');
  await context.close();
});
