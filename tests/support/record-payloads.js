'use strict';
// Deterministic hostile record books: stored values whose names, notes, gender, dates, event texts,
// sources and group names carry markup, script and odd text, some of them of the wrong type, so
// a suite can show them in the record views and insist that none of it runs.
//
// Every payload that would run bumps the page's counter `window.__injected`.

const BUMP = 'window.__injected=(window.__injected||0)+1';

const SCRIPTED = Object.freeze([
  `<img src=x onerror="${BUMP}">`,
  `<script>${BUMP}</script>`,
  `<svg onload="${BUMP}"></svg>`,
  `"><img src=x onerror=${BUMP}>`,
  `'><svg/onload=${BUMP}>`,
  `</span></div><img src=x onerror="${BUMP}">`,
  `<a href="javascript:${BUMP}">链接</a>`,
  `<iframe srcdoc="<script>parent.__injected=(parent.__injected||0)+1</script>"></iframe>`,
  `<details open ontoggle="${BUMP}">x</details>`,
  `<input autofocus onfocus="${BUMP}">`,
  `<body onload="${BUMP}">`,
  `<style>@import "javascript:${BUMP}"</style>`,
  `" onmouseover="${BUMP}" x="`,
  `' onfocus='${BUMP}' autofocus x='`,
  `<object data="javascript:${BUMP}"></object>`,
  `<math><mtext><table><mglyph><style><img src=x onerror="${BUMP}">`,
  `<template><script>${BUMP}</script></template><img src=x onerror="${BUMP}">`,
  `\${${BUMP}}`,
  `{{constructor.constructor('${BUMP}')()}}`,
]);

const ODD = Object.freeze([
  '', ' ', '\t\n', '&amp;&lt;&gt;', '&#60;script&#62;', '\u202e倒序文字', '\u200b\u200d', '\u0000\u0007\u001f',
  '😀👨‍👩‍👧', '𠀀𠀁𠀂', 'مرحبا', 'a'.repeat(300), '名'.repeat(1200), '<b>粗体</b>', '<!-- 注释 -->', '</dialog>',
  '\\"转义\\"', 'null', 'undefined', '0', '-1',
]);

const WRONG_TYPES = Object.freeze([
  () => 42, () => -0.5, () => true, () => null, () => [], () => ['<b>x</b>'], () => ({ text: `<img src=x onerror="${BUMP}">` }),
  () => ({ toString: null }), () => ({ a: { b: { c: { d: [1, [2, [3]]] } } } }),
]);

/** mulberry32(seed): a deterministic generator of numbers in [0, 1). */
function mulberry32(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * createPayloads(seed): { text, value, store, count } — text() a hostile string, value() a hostile
 * string or a value of the wrong type, store(options) a book full of them; count() how many
 * values were made so far.
 */
function createPayloads(seed) {
  const random = mulberry32(seed);
  let made = 0;
  const pick = (list) => list[Math.floor(random() * list.length)];

  function text() {
    made += 1;
    const roll = random();
    if (roll < 0.55) return pick(SCRIPTED);
    if (roll < 0.8) return `${pick(['张', '王', '李', ''])}${pick(SCRIPTED)}${pick(ODD)}`;
    return pick(ODD) || pick(SCRIPTED);
  }

  function value() {
    if (random() < 0.15) {
      made += 1;
      return pick(WRONG_TYPES)();
    }
    return text();
  }

  // Non-empty text, for the fields the store requires to be non-empty strings.
  const filled = () => text() || '<i>空</i>';
  // An event text the store accepts: trimmed, 1 to 4000 characters.
  const eventText = () => (text().trim() || '<u>空</u>').slice(0, 4000);

  /**
   * store({ records, events, groups, anchor }): a stored book; anchor (optional) is a record whose
   * chart the board can open and whose note and events are hostile too.
   */
  function store(options = {}) {
    const groups = Array.from({ length: options.groups || 4 }, (_, i) => ({ id: `group-${i}`, name: text() }));
    const event = (recordIndex, n) => ({
      id: `event-${recordIndex}-${n}`, decadeIndex: n % 3 === 0 ? null : n % 11, year: n % 2 ? 2020 : null,
      text: eventText(), source: value(), extra: value(),
    });
    const record = (i, birth) => ({
      id: `record-${i}`, date: birth ? birth.date : filled(), time: birth ? birth.time : filled(),
      gender: birth ? birth.gender : filled(), name: value(), note: value(),
      groupId: i % 3 ? `group-${i % groups.length}` : 'ungrouped', usedAt: 1000 - i,
      viewState: random() < 0.3 ? { v: 1, decadeIndex: value(), heluo: [value()] } : undefined,
      events: Array.from({ length: options.events || 3 }, (_, n) => event(i, n)),
    });
    const records = Array.from({ length: options.records || 20 }, (_, i) => record(i));
    if (options.anchor) records.unshift(record('anchor', options.anchor));
    return { activeGroupId: 'ungrouped', groups: [...groups, { id: 'ungrouped', name: '未分组' }], records, groupDefaultsVersion: 1 };
  }

  return { text, value, store, count: () => made };
}

module.exports = { createPayloads, SCRIPTED, BUMP };
