'use strict';
// Chart engine figures, measured side by side in one run:
// 1. getChartAnalysisModel against one bare astrolabe call of the library for the same births
//    (target: within 1.2x);
// 2. createMonths for a year not asked before, against the literal scheme of an astrolabe per
//    lunar-date probe plus one month scope per period (targets: <= 60 ms a year, >= 15x faster).
// The literal results are compared with the module's, so a fast but wrong list shows here too.
// Run: node bench/chart-engine.js
const { loadScripts } = require('../tests/support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-months.js']);
const core = g.ChartAnalysisCore;
const astro = g.iztro.astro;
const DAY_MS = 86400000;

const BIRTHS = ['199001011230', '198502150000', '202006101430', '197306200700', '200106151900', '193407011100',
  '206512312200', '190003310300', '209506150500', '196811111111', '197707072300', '201212120130'];
const hourIndex = (hour) => (hour === 23 ? 0 : Math.floor((hour + 1) / 2));
const dayText = (ms) => new Date(ms).toISOString().slice(0, 10);

function millis(run) {
  const started = process.hrtime.bigint();
  run();
  return Number(process.hrtime.bigint() - started) / 1e6;
}

const mean = (values) => values.reduce((sum, value) => sum + value, 0) / values.length;
const fmt = (value) => value.toFixed(2).padStart(8);

// ---- The literal scheme: library probes for the calendar, a month scope per period ----

function libraryLunar(ms) {
  return astro.bySolar(dayText(ms), 0, '男', true, 'zh-CN').rawDates.lunarDate;
}

function literalCalendar(year) {
  let cursor = Date.UTC(year, 0, 1);
  cursor -= (libraryLunar(cursor).lunarDay - 1) * DAY_MS;
  const result = [];
  for (let step = 0; step < 18; step += 1) {
    const here = libraryLunar(cursor);
    if (here.lunarYear > year) break;
    const probe = cursor + 30 * DAY_MS;
    const next = probe - (libraryLunar(probe).lunarDay - 1) * DAY_MS;
    if (here.lunarYear === year) {
      result.push({ month: here.lunarMonth, isLeap: here.isLeap, start: cursor, dayCount: (next - cursor) / DAY_MS });
    }
    cursor = next;
  }
  return result;
}

function literalMonths(astrolabe, year) {
  const periods = [];
  for (const month of literalCalendar(year)) {
    const parts = month.isLeap ? [1, 16] : [1];
    for (const firstDay of parts) {
      const startDate = dayText(month.start + (firstDay - 1) * DAY_MS);
      const scope = astrolabe.horoscope(startDate, 0).monthly;
      periods.push({ startDate, monthLifeBranch: astrolabe.palaces[scope.index].earthlyBranch });
    }
  }
  return periods;
}

// ---- 1. Model against one bare library call ----

const parsedBirths = BIRTHS.map((digits) => ({ digits, parsed: core.parseQuickBirthInput(digits) }));
for (const { digits } of parsedBirths.slice(0, 3)) core.getChartAnalysisModel(digits, '男');  // warm up
const modelMs = [];
const bareMs = [];
for (let round = 0; round < 4; round += 1) {
  for (const { digits, parsed } of parsedBirths) {
    const sex = round % 2 ? '男' : '女';
    const bare = () => bareMs.push(millis(() => astro.bySolar(parsed.date, hourIndex(parsed.hour), sex, true, 'zh-CN')));
    const full = () => modelMs.push(millis(() => core.getChartAnalysisModel(digits, sex)));
    // Alternate which goes first, so neither gains from the other warming the library up.
    if (round % 2) { full(); bare(); } else { bare(); full(); }
  }
}
console.log('getChartAnalysisModel against one astro.bySolar (mean of', modelMs.length, 'each)');
console.log(`  model ${fmt(mean(modelMs))} ms   bare ${fmt(mean(bareMs))} ms   ratio ${(mean(modelMs) / mean(bareMs)).toFixed(3)}`);

// ---- 2. A fresh year's monthly periods ----

const YEARS = [2020, 2023, 2031, 1995, 2047, 1958];
const model = core.getChartAnalysisModel(BIRTHS[0], '男');
const parsed = core.parseQuickBirthInput(BIRTHS[0]);
const astrolabe = astro.bySolar(parsed.date, hourIndex(parsed.hour), '男', true, 'zh-CN');
const fastMs = [];
const literalMs = [];
let mismatches = 0;
for (const year of YEARS) {
  let fast;
  let literal;
  fastMs.push(millis(() => { fast = g.ChartMonths.createMonths(model, year); }));
  literalMs.push(millis(() => { literal = literalMonths(astrolabe, year); }));
  const same = fast.length === literal.length && fast.every((period, i) =>
    period.startDate === literal[i].startDate && period.monthLifeBranch === literal[i].monthLifeBranch);
  if (!same) mismatches += 1;
}
const cachedMs = millis(() => g.ChartMonths.createMonths(model, YEARS[0]));
console.log(`createMonths for a fresh year (years ${YEARS.join(', ')})`);
console.log(`  fast  ${fmt(mean(fastMs))} ms (max ${fastMs.reduce((a, b) => Math.max(a, b)).toFixed(2)} ms, first ` +
  `${fastMs[0].toFixed(2)} ms)   literal ${fmt(mean(literalMs))} ms   ratio ${(mean(literalMs) / mean(fastMs)).toFixed(1)}x`);
console.log(`  cached year ${cachedMs.toFixed(3)} ms; years whose lists differ from the literal scheme: ${mismatches}`);
