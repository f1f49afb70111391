'use strict';
// Calendar conversions: ChartCalendar against the literal scheme (one iztro astrolabe per probe),
// measured side by side in one run. Prints milliseconds per call and the ratio.
//   node bench/calendar.js
const { performance } = require('node:perf_hooks');
const { loadScripts } = require('../tests/support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js']);
const astro = g.iztro.astro;

// ---- The literal scheme ---------------------------------------------------------------------------

function literalToLunar(dateText) {
  const { lunarYear, lunarMonth, lunarDay, isLeap } = astro.bySolar(dateText, 0, '男', true, 'zh-CN').rawDates.lunarDate;
  return { year: lunarYear, month: lunarMonth, day: lunarDay, isLeap: Boolean(isLeap) };
}
function literalAstrolabe({ year, month, day, isLeap }) {
  const result = astro.byLunar(`${year}-${month}-${day}`, 0, '男', isLeap, true, 'zh-CN');
  const back = result.rawDates.lunarDate;
  const same = back.lunarYear === year && back.lunarMonth === month && back.lunarDay === day && Boolean(back.isLeap) === isLeap;
  if (!same) throw new Error('not existing');
  return result;
}
function literalToSolar(lunar) {
  const [y, m, d] = literalAstrolabe(lunar).solarDate.split('-');
  return `${y}-${m.padStart(2, '0')}-${d.padStart(2, '0')}`;
}
function literalMonthDays(year, month, isLeap) {
  literalAstrolabe({ year, month, day: 1, isLeap });
  try {
    literalAstrolabe({ year, month, day: 30, isLeap });
    return 30;
  } catch (error) {
    return 29;
  }
}
function literalMonthsInYear(year) {
  const months = [];
  for (let month = 1; month <= 12; month += 1) {
    months.push({ month, isLeap: false, days: literalMonthDays(year, month, false) });
    try {
      months.push({ month, isLeap: true, days: literalMonthDays(year, month, true) });
    } catch (error) {
      // the year has no such leap month
    }
  }
  return months;
}

// ---- Measuring ----------------------------------------------------------------------------------------

function msPerCall(inputs, fn) {
  const start = performance.now();
  for (const input of inputs) fn(input);
  return (performance.now() - start) / inputs.length;
}

function report(name, literalMs, ourMs) {
  console.log(`${name.padEnd(38)} literal ${literalMs.toFixed(3).padStart(9)} ms   ours ${ourMs.toFixed(4).padStart(8)} ms` +
    `   literal/ours ${(literalMs / ourMs).toFixed(0).padStart(7)}`);
}

const { ChartCalendar } = g;
// Dates spread over the range, each in a different year, and their lunar dates.
const dates = Array.from({ length: 20 }, (_, i) => `${1901 + i * 10}-${String(1 + (i % 12)).padStart(2, '0')}-15`);
const lunars = dates.map((date) => literalToLunar(date));

literalToLunar('2000-01-01');  // warm the library's code paths once

// Cold: the first call for a year builds that year's month spans.
report('toLunar, year not yet seen', msPerCall(dates, literalToLunar), msPerCall(dates, ChartCalendar.toLunar));
report('toLunar, year seen before', msPerCall(dates, literalToLunar), msPerCall(dates, ChartCalendar.toLunar));
const freshForSolar = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js']).ChartCalendar;
report('toSolar, year not yet seen', msPerCall(lunars, literalToSolar), msPerCall(lunars, freshForSolar.toSolar));
report('toSolar, year seen before', msPerCall(lunars, literalToSolar), msPerCall(lunars, freshForSolar.toSolar));

// A wheel's worth of neighbouring days within one year, the editor's common case.
const wheelDates = Array.from({ length: 200 }, (_, i) => new Date(Date.UTC(1987, 0, 1 + i)).toISOString().slice(0, 10));
report('toLunar, 200 consecutive days', msPerCall(wheelDates.slice(0, 20), literalToLunar), msPerCall(wheelDates, ChartCalendar.toLunar));

const literalYears = [1985, 2023];
const ourYears = Array.from({ length: 40 }, (_, i) => 1902 + i * 5);  // none seen before
const freshForMonths = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js']).ChartCalendar;
report('monthsInYear, uncached year', msPerCall(literalYears, literalMonthsInYear), msPerCall(ourYears, freshForMonths.monthsInYear));
report('monthsInYear, cached year', msPerCall(literalYears, literalMonthsInYear), msPerCall(ourYears, freshForMonths.monthsInYear));
