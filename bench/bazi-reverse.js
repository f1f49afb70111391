'use strict';
// Whole-range (1900–2100) four-pillar reverse lookups against the 50 ms budget, measured side by side
// with single chart builds in the same run: the lookup should cost a few dozen builds at most.
// Run: node bench/bazi-reverse.js
const { loadScripts } = require('../tests/support/load-scripts.js');

const SCRIPTS = ['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-bazi-terms.js',
  'teaching-chart-bazi-core.js', 'teaching-chart-bazi-reverse.js'];
const BUDGET_MS = 50;
const QUERIES = 40;

function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

function births(count) {
  const next = random(7);
  const start = Date.UTC(1900, 0, 1);
  const span = Date.UTC(2101, 0, 1) - start;
  return Array.from({ length: count }, () => {
    const iso = new Date(start + Math.floor(next() * span / 60000) * 60000).toISOString();
    return { date: iso.slice(0, 10), time: iso.slice(11, 16), gender: next() < 0.5 ? '男' : '女' };
  });
}

function timeEach(items, run) {
  return items.map((item) => {
    const started = process.hrtime.bigint();
    run(item);
    return Number(process.hrtime.bigint() - started) / 1e6;
  });
}

const stats = (ms) => {
  const sorted = [...ms].sort((a, b) => a - b);
  const mean = ms.reduce((sum, x) => sum + x, 0) / ms.length;
  return { mean, median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
};
const fmt = (x) => x.toFixed(2).padStart(7);

// Cold: the first lookup in a fresh page, table rows and library caches still empty.
const cold = loadScripts(SCRIPTS);
const coldBirth = births(1)[0];
const coldNames = [...cold.ChartBaziCore.build(coldBirth).names];
const [coldMs] = timeEach([coldNames], (names) => cold.ChartBaziReverse.reverse(names));

const g = loadScripts(SCRIPTS);
const sample = births(QUERIES);
const queries = sample.map((birth) => ({ birth, names: [...g.ChartBaziCore.build(birth).names] }));
let candidates = 0;
const lookupMs = timeEach(queries, ({ names, birth }) => {
  candidates += g.ChartBaziReverse.reverse(names, { gender: birth.gender }).length;
});
// Builds of the same births, interleaved in the same order, so the library's per-year caches see the
// same churn of years as the lookups' verifying builds do.
const buildMs = timeEach(queries, ({ birth }) => g.ChartBaziCore.build(birth));

const lookup = stats(lookupMs);
const build = stats(buildMs);
console.log(`bazi reverse lookup, 1900–2100, ${QUERIES} pillar sets from random births (${candidates} candidates)`);
console.log('                     mean  median     max   (ms)');
console.log(`  lookup          ${fmt(lookup.mean)} ${fmt(lookup.median)} ${fmt(lookup.max)}`);
console.log(`  single build    ${fmt(build.mean)} ${fmt(build.median)} ${fmt(build.max)}`);
console.log(`  cold first lookup ${fmt(coldMs)}`);
console.log(`ratio lookup/build (mean): ${(lookup.mean / build.mean).toFixed(1)}`);
console.log(`ratio worst lookup/budget ${BUDGET_MS} ms: ${(lookup.max / BUDGET_MS).toFixed(2)}` +
  `  (cold: ${(coldMs / BUDGET_MS).toFixed(2)})`);
