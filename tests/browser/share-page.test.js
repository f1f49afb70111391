'use strict';
// The shared-chart import page against a stub account service on loopback, which also serves the
// built pages (the page asks its own origin): the card, the failure states, the import into the
// record book (replace in place, a new book, an unreadable book left alone) and the way to the
// chart page with the record open.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { launchBrowser, builtPageUrl, BUILT_APP_DIR, saveScreenshot } = require('../support/browser.js');

const STORE_KEY = 'ziwei-teaching-board-history-v1';
const RECORD = Object.freeze({
  id: 'record-3f2b', signature: '1990-05-17|08:30|女', date: '1990-05-17', time: '08:30', gender: '女', name: '林晓',
  note: '<b>粗体</b> & "引号"\n第二行 <img src=x onerror="window.__injected=1">', groupId: 'ungrouped',
  createdAt: 1700000000000, usedAt: 1700000000000, timeBasis: 'standard', location: null, boundaryMinutes: 10,
  calendar: 'solar', lunarBirth: null, daylightSaving: false,
  events: [{ id: 'event-1', decadeIndex: 2, year: 2010, text: '升学', source: '手动记录' }],
});
const ANNOTATIONS = Object.freeze({ '199005170830|女': { v: 1, strokes: [{ tool: 'pen', points: [[0.1, 0.2], [0.3, 0.4]] }] } });
const OWNER = '<img src=x onerror="window.__injected=2">老师';

const SHARES = {
  good: { status: 200, body: { share: { record: RECORD, annotations: ANNOTATIONS, owner: OWNER } } },
  plain: { status: 200, body: { share: { record: { ...RECORD, note: '', name: '' } } } },
  noid: { status: 200, body: { share: { record: { ...RECORD, id: '' } } } },
  badevents: { status: 200, body: { share: { record: { ...RECORD, events: [{ id: 'a', text: '' }] } } } },
  // Written as text: nested past what JSON.stringify can write.
  deep: { status: 200, body: JSON.stringify({ share: { record: { ...RECORD, viewState: '@@' } } })
    .replace('"@@"', `${'['.repeat(6000)}${']'.repeat(6000)}`) },
  revoked: { status: 404, body: { error: '分享已被撤销' } },
  gone: { status: 410, body: '<html>gone</html>' },
  garbled: { status: 200, body: 'not json at all' },
  drop: { drop: true },
};

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css',
  '.png': 'image/png', '.jpg': 'image/jpeg' };

/** The stub: built pages as static files and the account service's share answers. */
function startSite() {
  const seen = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const share = /^\/api\/public\/shares\/([^/]+)$/.exec(url.pathname);
    if (share) {
      seen.push({ token: decodeURIComponent(share[1]), cookie: req.headers.cookie || '' });
      const answer = SHARES[decodeURIComponent(share[1])] || { status: 404, body: { error: '没有这个分享' } };
      if (answer.drop) {
        req.socket.destroy();
        return;
      }
      res.writeHead(answer.status, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body));
      return;
    }
    const file = path.join(BUILT_APP_DIR, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ''));
    if (!file.startsWith(BUILT_APP_DIR) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    server.unref();
    resolve({ origin: `http://127.0.0.1:${server.address().port}`, seen,
      close: () => { server.closeAllConnections(); server.close(); } });
  }));
}

let browser;
let site;
test.before(async () => {
  browser = await launchBrowser();
  site = await startSite();
});
test.after(async () => {
  site?.close();
  await browser?.close();
});

/** A fresh browser profile with the given stored values, on the share page of that token. */
async function openSharePage(token, storage = {}, init = null) {
  const context = await browser.newContext({ viewport: { width: 900, height: 900 } });
  await context.addCookies([{ name: 'session', value: 'abc123', url: site.origin }]);
  await context.addInitScript((entries) => {
    if (location.pathname.endsWith('/share.html') && !sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      for (const [key, value] of entries) localStorage.setItem(key, value);
    }
  }, Object.entries(storage));
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const query = token === null ? '' : `?token=${encodeURIComponent(token)}`;
  await page.goto(`${site.origin}/share.html${query}`);
  await page.waitForFunction(() => !/正在打开命盘/.test(document.getElementById('shareCard').textContent));
  return { context, page, errors };
}

const cardTexts = (page) => page.evaluate(() => [...document.getElementById('shareCard').children].map((child) => child.textContent));
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

test('the card shows every shared text as text, with the note\'s line breaks', async () => {
  const { context, page, errors } = await openSharePage('good');
  try {
    assert.deepEqual(await cardTexts(page), [
      '云枢命阁 · 分享命盘', `来自 ${OWNER} · 只读分享`, '林晓', '1990-05-17 08:30 · 女', '命例簿 ID：record-3f2b', RECORD.note,
      '导入到本机并打开命盘返回首页', '导入后会加入你当前的命例簿，不会覆盖其他命例。',
    ]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#shareCard img, #shareCard b').length), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.equal(await page.$eval('.record-note', (note) => getComputedStyle(note).whiteSpace), 'pre-wrap');
    assert.equal(await page.getAttribute('#shareCard a', 'href'), './index.html');
    assert.equal(await page.title(), '云枢命阁 · 分享命盘');
    assert.equal(await page.getAttribute('html', 'translate'), 'no');
    const request = site.seen.at(-1);
    assert.deepEqual(request, { token: 'good', cookie: 'session=abc123' });
    assert.deepEqual(errors, []);
    await saveScreenshot(page, 'share-page-card');
  } finally {
    await context.close();
  }
});

test('defaults for a record without name or note and a share without owner', async () => {
  const { context, page } = await openSharePage('plain');
  try {
    const texts = await cardTexts(page);
    assert.equal(texts[1], '来自 一位朋友 · 只读分享');
    assert.equal(texts[2], '未命名');
    assert.equal(await page.$('.record-note'), null);
  } finally {
    await context.close();
  }
});

test('what the page says when there is nothing to show', async (t) => {
  const cases = [
    ['no token', null, ['分享链接无效', '缺少 token。']],
    ['an empty token', '', ['分享链接无效', '缺少 token。']],
    ['a refused share with its reason', 'revoked', ['分享不可用', '分享已被撤销', '返回首页']],
    ['a refusal without an answer', 'gone', ['分享不可用', '分享不存在或已失效', '返回首页']],
    ['an answer that is not JSON', 'garbled', ['分享不可用', '分享服务的回应无法读取。', '返回首页']],
    ['no connection', 'drop', ['分享不可用', '无法连接分享服务，请检查网络后重试。', '返回首页']],
  ];
  for (const [name, token, expected] of cases) {
    await t.test(name, async () => {
      const before = site.seen.length;
      const { context, page } = await openSharePage(token);
      try {
        assert.deepEqual(await cardTexts(page), expected);
        if (token === null || token === '') assert.equal(site.seen.length, before, 'no request without a token');
        assert.equal(await page.$('#importBtn'), null);
      } finally {
        await context.close();
      }
    });
  }
});

test('opened from the installed files the service cannot be reached', async () => {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(builtPageUrl('share.html', '?token=good'));
    await page.waitForFunction(() => /分享不可用/.test(document.getElementById('shareCard').textContent));
    assert.deepEqual((await cardTexts(page)).slice(0, 1), ['分享不可用']);
  } finally {
    await context.close();
  }
});

test('importing into an empty browser makes the book and opens the record on the chart page', async () => {
  const { context, page, errors } = await openSharePage('good');
  try {
    await Promise.all([page.waitForURL(/\/teaching-chart\.html\?record=record-3f2b$/), page.click('#importBtn')]);
    const store = JSON.parse(await stored(page, STORE_KEY));
    // The chart page's own store has offered its preset groups by now, in front of the default group.
    assert.equal(store.groups.at(-1).id, 'ungrouped');
    assert.deepEqual(store.records.map((record) => [record.id, record.name, record.events.length]), [['record-3f2b', '林晓', 1]]);
    assert.deepEqual(JSON.parse(await stored(page, 'vell-doushu-annotations-v1:199005170830|女')), ANNOTATIONS['199005170830|女']);
    await page.waitForFunction(() => document.getElementById('caseName') && document.getElementById('caseName').textContent === '林晓');
    assert.equal(await page.evaluate(() => window.VellChartAPI.getInput().date), '1990-05-17');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a record already stored is replaced where it stands; the rest of the book is untouched', async () => {
  const other = (id, name) => ({ ...RECORD, id, name, date: '2001-01-08', gender: '男', signature: '2001-01-08|08:30|男', note: '' });
  const book = { activeGroupId: 'group-x', groupDefaultsVersion: 1, custom: { keep: true },
    groups: [{ id: 'group-x', name: '学生' }],
    records: [other('record-a', '甲'), { ...RECORD, name: '旧名字', events: [] }, other('record-c', '丙')] };
  const { context, page } = await openSharePage('good', { [STORE_KEY]: JSON.stringify(book) });
  try {
    await Promise.all([page.waitForURL(/teaching-chart\.html/), page.click('#importBtn')]);
    const store = JSON.parse(await stored(page, STORE_KEY));
    assert.deepEqual(store.records.map((record) => record.id), ['record-a', 'record-3f2b', 'record-c']);
    assert.deepEqual(store.records[0], book.records[0]);
    assert.deepEqual(store.records[2], book.records[2]);
    assert.equal(store.records[1].name, '林晓');
    assert.deepEqual(store.groups.map((group) => group.id), ['ungrouped', 'group-x'],
      'the default group is added in front, as the record store repairs a book');
    assert.deepEqual([store.activeGroupId, store.groupDefaultsVersion, store.custom], ['group-x', 1, { keep: true }]);
  } finally {
    await context.close();
  }
});

test('a book that cannot be read, or a record that cannot be imported, changes nothing', async (t) => {
  const cases = [
    ['stored text that is not JSON', 'good', '{"groups": [', /无法读取.*原样保留/],
    ['a store without its record list', 'good', '{"groups": []}', /无法读取.*原样保留/],
    ['a shared record without an id', 'noid', null, /^分享的命例不存在$/],
    ['a shared record with a bad event', 'badevents', null, /分享的命例资料不完整/],
    ['a shared record with a view 6,000 deep', 'deep', null, /^分享的命例数据层级过深，未导入。$/],
    // The store refuses this book (one record id twice); read as the page once did, its time past
    // 2^53 would be rounded and its repeated member dropped on the way back.
    ['a book the record store refuses', 'good', JSON.stringify({ groups: [], records: [
      { id: 'twice', date: '2000-01-01', time: '01:00', gender: '男', createdAt: 1 },
      { id: 'twice', date: '2001-01-01', time: '02:00', gender: '女' }] })
      .replace('"createdAt":1', '"createdAt":9007199254740993,"gender":"女"'),
    /^本机命例簿的数据无法读取（命例记录格式不正确），已原样保留，未导入。$/],
  ];
  for (const [name, token, value, message] of cases) {
    await t.test(name, async () => {
      const { context, page } = await openSharePage(token, value === null ? {} : { [STORE_KEY]: value });
      try {
        const url = page.url();
        await page.click('#importBtn');
        await page.waitForSelector('#shareMsg.error');
        assert.match(await page.textContent('#shareMsg'), message);
        assert.equal(await stored(page, STORE_KEY), value, 'the stored value byte for byte');
        assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith('vell-doushu-annotations')).length), 0);
        assert.equal(page.url(), url);
      } finally {
        await context.close();
      }
    });
  }
});

test('a full storage leaves the book as it was and says so', async () => {
  const book = JSON.stringify({ activeGroupId: 'ungrouped', groups: [{ id: 'ungrouped', name: '未分组' }], records: [] });
  const { context, page } = await openSharePage('good', { [STORE_KEY]: book }, () => {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'ziwei-teaching-board-history-v1' && sessionStorage.getItem('seeded')) {
        throw new DOMException('full', 'QuotaExceededError');
      }
      return setItem.call(this, key, value);
    };
  });
  try {
    await page.click('#importBtn');
    await page.waitForSelector('#shareMsg.error');
    assert.equal(await page.textContent('#shareMsg'), '无法写入本机存储，命例簿未改变。');
    assert.equal(await stored(page, STORE_KEY), book);
  } finally {
    await context.close();
  }
});
