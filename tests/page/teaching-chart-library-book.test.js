'use strict';
// The book view's register as markup: every text escaped, the empty line, the ruled rows, and
// which rows of a long book are drawn for a scroll position.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartLibraryBook: book } = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js',
  'teaching-chart-library.js', 'teaching-chart-library-book.js'], { libraries: false });

const RULED = '<div class="case-book-row is-ruled" aria-hidden="true"></div>';
const record = (fields) => ({ id: 'record-1', date: '1990-05-17', time: '08:30', gender: '男', name: '张三', note: '', ...fields });
const plain = (value) => JSON.parse(JSON.stringify(value));

test('a row shows name, gender, date with time and time basis, and note', () => {
  const markup = book.rowsMarkup([record({ timeBasis: 'solar', note: ' 性格温和 ' })], 'record-1');
  assert.ok(markup.startsWith('<div class="case-book-row is-selected" role="row" data-id="record-1" aria-rowindex="2" aria-selected="true" tabindex="0">'));
  assert.match(markup, /<span class="case-book-name" role="cell" title="张三">张三<\/span>/);
  assert.match(markup, /<span class="case-book-gender" role="cell">男<\/span>/);
  assert.match(markup, /<b>1990-05-17<\/b><small>08:30 真太阳时<\/small>/);
  assert.match(markup, /<span class="case-book-note" role="cell" title="性格温和">性格温和<\/span><\/div>$/);
});

test('missing texts read "匿名", "—" and "无"; an unselected row is out of the tab order', () => {
  const markup = book.rowsMarkup([record({ name: '  ', gender: '', note: null, timeBasis: 'standard' })], null, 40);
  assert.match(markup, /aria-rowindex="42" aria-selected="false" tabindex="-1"/);
  assert.match(markup, />匿名<\/span>/);
  assert.match(markup, /role="cell">—<\/span>/);
  assert.match(markup, /title="无">无<\/span>/);
  assert.match(markup, /08:30 标准时间/);
});

test('the register: spacers for the rows left out, the empty line, and always ten ruled rows', () => {
  assert.equal(book.registerMarkup([], null, { start: 0, end: 0, rowHeight: 54 }),
    '<div class="case-book-empty" role="row"><span role="cell">还没有命例，点“添加”开始。</span></div>' + RULED.repeat(10));
  const list = Array.from({ length: 100 }, (_, i) => record({ id: `r${i}` }));
  const markup = book.registerMarkup(list, 'r30', { start: 20, end: 50, rowHeight: 54 });
  assert.ok(markup.startsWith('<div class="case-book-spacer" aria-hidden="true" style="height:1080px"></div><div class="case-book-row" role="row" data-id="r20" aria-rowindex="22"'));
  assert.ok(markup.endsWith(`<div class="case-book-spacer" aria-hidden="true" style="height:2700px"></div>${RULED.repeat(10)}`));
  assert.deepEqual(markup.match(/data-id="r\d+"/g).map((item) => item.slice(9, -1)), list.slice(20, 50).map((item) => item.id));
  assert.match(markup, /data-id="r30" aria-rowindex="32" aria-selected="true"/);
  const whole = book.registerMarkup(list.slice(0, 3), null, { start: 0, end: 3, rowHeight: 54 });
  assert.doesNotMatch(whole, /spacer|case-book-empty/, 'a book drawn whole has neither spacers nor the empty line');
});

test('rows drawn for a scroll position: those in sight and the overscan on either side', () => {
  const range = (offset, viewport = 540, total = 2000) => plain(book.visibleRange({ total, rowHeight: 54, offset, viewport, overscan: 24 }));
  const cases = [
    [range(0), { start: 0, end: 35 }],
    [range(-300), { start: 0, end: 35 }, 'a list still below the top of the viewport'],
    [range(5400), { start: 76, end: 135 }],
    [range(5400 + 53), { start: 76, end: 135 }],
    [range(54 * 1995), { start: 1971, end: 2000 }],
    [range(54 * 5000), { start: 1976, end: 2000 }, 'scrolled past the end of a list that just got shorter'],
    [range(0, 0), { start: 0, end: 25 }, 'a hidden view still draws the first rows'],
    [range(900, 540, 0), { start: 0, end: 0 }],
  ];
  for (const [actual, expected, why] of cases) assert.deepEqual(actual, expected, why);
});

test('markup and quotes in any field stay text, in content and in attributes', () => {
  const attack = `"><img src=x onerror=alert(1)>'<script>alert(2)</script>&`;
  const markup = book.rowsMarkup([record({ id: attack, name: attack, note: attack, gender: attack, date: attack, time: attack })], attack);
  assert.doesNotMatch(markup, /<img|<script/);
  const escaped = '&quot;&gt;&lt;img src=x onerror=alert(1)&gt;&#39;&lt;script&gt;alert(2)&lt;/script&gt;&amp;';
  assert.ok(markup.includes(`data-id="${escaped}"`));
  assert.ok(markup.includes(`title="${escaped}">${escaped}</span>`));
  assert.equal(markup.split(escaped).length - 1, 8, 'id, name twice, gender, date, time, note twice');
});
