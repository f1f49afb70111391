'use strict';
// 紫占's pure rules: the FNV-1a seed, the linear congruential draws, the reported number's check,
// the number drawn from a random value and the cast plan (date window, sex, note and name); then the
// panel's transitions: opening, a cast asked for, refused, entered on the board or failed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const rules = loadScripts(['chart-analysis-core.js', 'teaching-chart-zizhan.js'],
  { libraries: false, exportsOf: 'teaching-chart-zizhan.js' }).moduleExports;

test('FNV-1a: the published 32-bit vectors, one step per character', () => {
  const vectors = [['', 0x811c9dc5], ['a', 0xe40c292c], ['foobar', 0xbf9cf968], ['紫', 779490986], ['😀', 931276136]];
  for (const [text, hash] of vectors) assert.equal(rules.fnv1a(text), hash, JSON.stringify(text));
});

test('the generator steps state × 1664525 + 1013904223 modulo 2^32', () => {
  const draw = rules.createLcg(0);
  const states = [1013904223, 1196435762, 3519870697, 2868466484, 1649599747];
  for (const state of states) assert.equal(draw(), state / 4294967296);
  const high = rules.createLcg(0xffffffff);
  const value = high();
  assert.ok(value >= 0 && value < 1);
  assert.equal(value, Number((0xffffffffn * 1664525n + 1013904223n) % 4294967296n) / 4294967296);
});

test('a reported number must be a whole number from 1 to 999', () => {
  const refused = ['0', '1000', '12.5', '', '   ', '-5', '1e2', '+7', 'abc', '５', null, undefined];
  for (const text of refused) assert.equal(rules.parseReport(text), null, JSON.stringify(text));
  const accepted = [['1', 1], ['999', 999], [' 42 ', 42], ['007', 7]];
  for (const [text, number] of accepted) assert.equal(rules.parseReport(text), number, text);
  assert.equal(rules.MESSAGES.badNumber, '报数必须是 1–999 的整数');
});

test('a drawn number is the random value modulo 999 plus 1', () => {
  for (const [value, number] of [[0, 1], [998, 999], [999, 1], [4294967295, 562]]) {
    assert.equal(rules.numberFromRandom(value), number, String(value));
  }
});

const dayNumber = (date) => Date.UTC(Number(date.slice(0, 4)), Number(date.slice(5, 7)) - 1, Number(date.slice(8, 10))) / 86400000;

test('cast dates lie in the 90 days up to today, at any minute, across month and leap-day edges', () => {
  const today = { year: 2024, month: 3, day: 1 };
  const todayNumber = Date.UTC(2024, 2, 1) / 86400000;
  const backs = new Set();
  for (let seed = 1; seed <= 3000; seed += 1) {
    const { birth } = rules.castPlan({ mode: 'random', question: '', number: 5, seed: seed * 2654435761, today });
    const back = todayNumber - dayNumber(birth.date);
    assert.ok(Number.isInteger(back) && back >= 0 && back <= 89, `${birth.date} is ${back} days back`);
    backs.add(back);
    assert.match(birth.time, /^([01]\d|2[0-3]):[0-5]\d$/);
  }
  assert.equal(backs.size, 90, 'every day of the window occurs');
  const dates = new Set();
  for (let seed = 1; seed <= 3000; seed += 1) {
    dates.add(rules.castPlan({ mode: 'plate', question: '', number: 5, seed: seed * 2654435761, today }).birth.date);
  }
  assert.ok(dates.has('2024-02-29') && dates.has('2023-12-03') && !dates.has('2023-12-02'));
});

test('cast modes: the sex, the report label, the note and the chart name', () => {
  const base = { number: 88, seed: 4242, today: { year: 2025, month: 6, day: 15 } };
  const cases = [
    { mode: 'number', question: '这次合作能否成？', label: '报数 88', name: '这次合作能否成？', tail: ' · 这次合作能否成？' },
    { mode: 'plate', question: '', label: '随机排盘', name: '紫占', tail: '' },
    { mode: 'random', question: '  ', label: '报数 88（随机）', name: '紫占', tail: '' },
    { mode: 'male', question: ' 求职 ', label: '报数 88（随机）', name: '求职', tail: ' · 求职', gender: '男' },
    { mode: 'female', question: '', label: '报数 88（随机）', name: '紫占', tail: '', gender: '女' },
  ];
  for (const c of cases) {
    const plan = rules.castPlan({ ...base, mode: c.mode, question: c.question });
    if (c.gender) assert.equal(plan.birth.gender, c.gender, c.mode);
    assert.equal(plan.name, c.name, c.mode);
    assert.equal(plan.birth.note, `紫占 · ${c.label} · ${plan.birth.gender === '女' ? '女盘' : '男盘'}${c.tail}`, c.mode);
  }
  // The fixed-sex modes draw the same day and minute as the others; only the sex draw is skipped.
  const male = rules.castPlan({ ...base, mode: 'male', question: '' }).birth;
  const random = rules.castPlan({ ...base, mode: 'random', question: '' }).birth;
  assert.deepEqual([male.date, male.time], [random.date, random.time]);
  for (let seed = 0; seed < 400; seed += 1) {
    assert.equal(rules.castPlan({ ...base, seed, mode: 'male', question: '' }).birth.gender, '男');
    assert.equal(rules.castPlan({ ...base, seed, mode: 'female', question: '' }).birth.gender, '女');
  }
});

test('two casts with one number get different seeds and different charts', () => {
  const seeds = [1, 2].map((round) => rules.fnv1a(rules.seedText(12, 1700000000000 + round, 0.25, 987654321)));
  assert.notEqual(seeds[0], seeds[1]);
  const births = seeds.map((seed) => rules.castPlan({ mode: 'number', question: '', number: 12, seed, today: { year: 2024, month: 5, day: 1 } }).birth);
  assert.notDeepEqual([births[0].date, births[0].time], [births[1].date, births[1].time]);
  assert.equal(rules.seedText(12, 1700000000000, 0.25, 987654321), '12-1700000000000-0.25-987654321');
});

// ------------------------------------------------------------------------------------------------
// Panel transitions
// ------------------------------------------------------------------------------------------------

const plain = (value) => JSON.parse(JSON.stringify(value));
const START = { status: { text: '', error: false }, box: { text: '输入报数，或直接随机起盘', error: false }, cast: null };
const CHOOSE = { status: { text: '', error: false }, box: { text: '选择一种起盘方式', error: false }, cast: null };

test('the panel at page start and after opening, also after a failure', () => {
  assert.deepEqual(plain(rules.freshPanel()), START);
  assert.deepEqual(plain(rules.openPanel(rules.freshPanel())), CHOOSE);
  assert.deepEqual(plain(rules.openPanel(rules.castFailed(rules.freshPanel(), '起盘失败'))), CHOOSE);
});

// The expected births were worked out apart from the code: FNV-1a and the generator in BigInt
// arithmetic over the seed text, the days counted back on a calendar.
test('a cast asked for: the number reported or drawn, the seed from number and entropy, the field shows a draw', () => {
  const base = { question: '', numberText: '', engineLoaded: true, drawn: 512,
    entropy: { nowMs: 1700000000000, pseudo: 0.5, extra: 42 }, today: { year: 2024, month: 3, day: 1 } };
  const cases = [
    // Seed text "7-0-0-0": draws 0.2435 0.2349 0.7880 0.0304 → 21 days back, 05:47, 男.
    [{ mode: 'number', numberText: ' 7 ', entropy: { nowMs: 0, pseudo: 0, extra: 0 }, today: { year: 2024, month: 3, day: 10 } },
      { birth: { date: '2024-02-18', time: '05:47', gender: '男', note: '紫占 · 报数 7 · 男盘' }, name: '紫占' }, null],
    // Seed text "512-1700000000000-0.5-42": draws 0.6533 0.8169 0.6222 0.5914 → 58 days back, 19:37, 女.
    [{ mode: 'random', question: ' 问事 ' },
      { birth: { date: '2024-01-03', time: '19:37', gender: '女', note: '紫占 · 报数 512（随机） · 女盘 · 问事' }, name: '问事' }, '512'],
    [{ mode: 'male' }, { birth: { date: '2024-01-03', time: '19:37', gender: '男', note: '紫占 · 报数 512（随机） · 男盘' }, name: '紫占' }, '512'],
    [{ mode: 'female', numberText: '9' },
      { birth: { date: '2024-01-03', time: '19:37', gender: '女', note: '紫占 · 报数 512（随机） · 女盘' }, name: '紫占' }, '512'],
    [{ mode: 'plate', numberText: '9' },
      { birth: { date: '2024-01-03', time: '19:37', gender: '女', note: '紫占 · 随机排盘 · 女盘' }, name: '紫占' }, null],
  ];
  const opened = rules.openPanel(rules.freshPanel());
  for (const [input, plan, numberText] of cases) {
    assert.deepEqual(plain(rules.requestCast(opened, { ...base, ...input })), { ...CHOOSE, cast: { plan, numberText } }, input.mode);
  }
  // A draw changes the cast, the moment too.
  const random = (change) => plain(rules.requestCast(opened, { ...base, mode: 'random', ...change }).cast.plan.birth);
  assert.notDeepEqual(random({ drawn: 513 }), random({}));
  assert.notDeepEqual(random({ entropy: { ...base.entropy, nowMs: 1700000000001 } }), random({}));
});

test('a cast refused: no chart library, or a report outside 1–999; the message box keeps its text on a bad report', () => {
  const opened = rules.openPanel(rules.freshPanel());
  const ask = { mode: 'number', question: '', numberText: '7', engineLoaded: true, drawn: 5,
    entropy: { nowMs: 0, pseudo: 0, extra: 0 }, today: { year: 2024, month: 3, day: 10 } };
  const noEngine = { status: { text: '紫微引擎未加载', error: true }, box: { text: '请刷新后重试', error: true }, cast: null };
  const badNumber = { ...CHOOSE, status: { text: '报数必须是 1–999 的整数', error: true } };
  const cases = [
    [{ engineLoaded: false }, noEngine], [{ engineLoaded: false, mode: 'random' }, noEngine],
    [{ numberText: '0' }, badNumber], [{ numberText: '1000' }, badNumber], [{ numberText: '12.5' }, badNumber], [{ numberText: '' }, badNumber],
  ];
  for (const [change, expected] of cases) assert.deepEqual(plain(rules.requestCast(opened, { ...ask, ...change })), expected, JSON.stringify(change));
});

test('a cast entered shows its note; a failed one its message in both places, 起盘失败 without one', () => {
  const planned = rules.requestCast(rules.openPanel(rules.freshPanel()), { mode: 'number', question: '', numberText: '7', engineLoaded: true,
    drawn: 5, entropy: { nowMs: 0, pseudo: 0, extra: 0 }, today: { year: 2024, month: 3, day: 10 } });
  assert.deepEqual(plain(rules.castEntered(planned)), { ...CHOOSE, status: { text: '紫占 · 报数 7 · 男盘', error: false } });
  for (const [message, text] of [['起盘数据无效', '起盘数据无效'], ['', '起盘失败'], [undefined, '起盘失败']]) {
    assert.deepEqual(plain(rules.castFailed(planned, message)), { status: { text, error: true }, box: { text, error: true }, cast: null }, String(message));
  }
});
