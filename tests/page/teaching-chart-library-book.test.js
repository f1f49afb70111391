'use strict';
// The book view's register rows as markup: every text escaped, the empty line and the ruled rows.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const { ChartLibraryBook: book } = loadScripts(['teaching-chart-library.js', 'teaching-chart-library-book.js'],
  { libraries: false });

const RULED = '<div class="case-book-row is-ruled" aria-hidden="true"></div>';
const record = (fields) => ({ id: 'record-1', date: '1990-05-17', time: '08:30', gender: '男', name: '张三', note: '', ...fields });

test('a row shows name, gender, date with time and time basis, and note', () => {
  const markup = book.rowsMarkup([record({ timeBasis: 'solar', note: ' 性格温和 ' })], 'record-1');
  assert.ok(markup.startsWith('<div class="case-book-row is-selected" role="row" data-id="record-1" aria-selected="true" tabindex="0">'));
  assert.match(markup, /<span class="case-book-name" role="cell" title="张三">张三<\/span>/);
  assert.match(markup, /<span class="case-book-gender" role="cell">男<\/span>/);
  assert.match(markup, /<b>1990-05-17<\/b><small>08:30 真太阳时<\/small>/);
  assert.match(markup, /<span class="case-book-note" role="cell" title="性格温和">性格温和<\/span>/);
  assert.ok(markup.endsWith(RULED.repeat(10)));
});

test('missing texts read "匿名", "—" and "无"; an unselected row is out of the tab order', () => {
  const markup = book.rowsMarkup([record({ name: '  ', gender: '', note: null, timeBasis: 'standard' })], null);
  assert.match(markup, /aria-selected="false" tabindex="-1"/);
  assert.match(markup, />匿名<\/span>/);
  assert.match(markup, /role="cell">—<\/span>/);
  assert.match(markup, /title="无">无<\/span>/);
  assert.match(markup, /08:30 标准时间/);
});

test('an empty book shows the empty line and still ten ruled rows', () => {
  assert.equal(book.rowsMarkup([], null),
    '<div class="case-book-empty" role="row"><span role="cell">还没有命例，点“添加”开始。</span></div>' + RULED.repeat(10));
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
