'use strict';
// Four-pillar reverse lookup: the worked cases, year evidence, input errors, and a property check that
// the windows found for a chart's pillars hold the chart's own moment.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const SCRIPTS = ['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-bazi-terms.js',
  'teaching-chart-bazi-core.js', 'teaching-chart-bazi-reverse.js'];
const g = loadScripts(SCRIPTS);
const { ChartBaziReverse: R, ChartBaziCore: core } = g;

const plain = (value) => JSON.parse(JSON.stringify(value));
const brief = (candidates) => plain(candidates).map((c) => [c.date, c.time, c.windowStart, c.windowEnd]);
const MINUTE_MS = 60000;
const DAY_MS = 86400000;

function civil(moment) {
  const d = new Date(moment);
  const pad = (n, w = 2) => String(n).padStart(w, '0');
  return {
    date: `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`,
    time: `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`,
  };
}

test('worked cases', async (t) => {
  await t.test('甲子 庚午 庚辰 壬午 in 1984–2044: one noon window', () => {
    const [only, ...rest] = plain(R.reverse(['甲子', '庚午', '庚辰', '壬午'], { minYear: 1984, maxYear: 2044 }));
    assert.deepEqual(rest, []);
    assert.deepEqual(only, {
      date: '1984-06-15', time: '12:00', gender: '男', quickDigits: '198406151200', hourBranch: '午',
      pillars: ['甲子', '庚午', '庚辰', '壬午'], minuteExact: false, needsTimeConfirmation: true,
      yearEvidence: 'none', windowStart: '1984-06-15 11:00:00', windowEnd: '1984-06-15 13:00:00',
    });
  });

  await t.test('子 hour: late 子 of the previous civil date and early 子', () => {
    assert.deepEqual(brief(R.reverse(['己卯', '丙子', '戊午', '壬子'], { minYear: 1940, maxYear: 2000 })), [
      ['1999-12-31', '23:00', '1999-12-31 23:00:00', '2000-01-01 00:00:00'],
      ['2000-01-01', '00:00', '2000-01-01 00:00:00', '2000-01-01 01:00:00'],
    ]);
  });

  await t.test('a window clipped by 立春 ends at the term to the second', () => {
    const lichun = core.term(2024, '立春');
    assert.equal(core.clock(lichun).slice(0, 16), '2024-02-04 16:27');
    assert.deepEqual(brief(R.reverse(['癸卯', '乙丑', '戊戌', '庚申'], { minYear: 2000, maxYear: 2060 })), [
      ['2024-02-04', '16:00', '2024-02-04 15:00:00', core.clock(lichun)],
    ]);
    // After the term the same double hour is in the next year's 寅 month; its middle (16:00) lies before
    // the term, so the time shown is the first whole minute after it.
    const firstMinute = new Date(Math.ceil(lichun / MINUTE_MS) * MINUTE_MS).toISOString().slice(11, 16);
    assert.deepEqual(brief(R.reverse(['甲辰', '丙寅', '戊戌', '庚申'], { minYear: 2024, maxYear: 2024 })), [
      ['2024-02-04', firstMinute, core.clock(lichun), '2024-02-04 17:00:00'],
    ]);
  });

  await t.test('the five-tiger and five-rat rules rule out impossible pillars', () => {
    assert.ok(R.reverse(['甲子', '丙寅', '甲子', '甲子']).length > 0);
    assert.deepEqual(plain(R.reverse(['甲子', '乙丑', '甲子', '甲子'])), []);
    assert.deepEqual(plain(R.reverse(['甲子', '丙寅', '甲子', '丙子'])), []);
  });

  await t.test('white space of any width and compatibility forms are normalized away', () => {
    // U+2F26 and U+2FA0 are the radical forms of 子 and 辰, as text recognition sometimes gives them.
    const spaced = [' 甲\u2F26', '庚\u3000午', '\t庚 \u2FA0\u3000', '壬午\n'];
    const halfWidth = ['甲子', '庚午', '庚辰', '壬午'];
    assert.deepEqual(brief(R.reverse(spaced, { minYear: 1984, maxYear: 2044 })),
      brief(R.reverse(halfWidth, { minYear: 1984, maxYear: 2044 })));
    assert.deepEqual(plain(R.reverse(spaced, { minYear: 1984, maxYear: 2044 }))[0].pillars, halfWidth);
  });

  await t.test('子 hour windows are clipped at the range start 1900-01-01 00:00', () => {
    const first = core.build({ date: '1900-01-01', time: '00:00', gender: '男' });
    assert.deepEqual(brief(R.reverse(first.names, { minYear: 1900, maxYear: 1900 })), [
      ['1900-01-01', '00:00', '1900-01-01 00:00:00', '1900-01-01 01:00:00'],
    ]);
  });

  await t.test('the range end excludes the next January', () => {
    const late = core.build({ date: '1990-12-31', time: '23:30', gender: '男' });
    assert.deepEqual(brief(R.reverse(late.names, { minYear: 1990, maxYear: 1990 })), [
      ['1990-12-31', '23:00', '1990-12-31 23:00:00', '1991-01-01 00:00:00'],
    ]);
    assert.deepEqual(brief(R.reverse(late.names, { minYear: 1991, maxYear: 1991 })), [
      ['1991-01-01', '00:00', '1991-01-01 00:00:00', '1991-01-01 01:00:00'],
    ]);
  });

  await t.test('gender is copied and anything but 女 is 男', () => {
    const query = ['甲子', '庚午', '庚辰', '壬午'];
    for (const [gender, expected] of [['女', '女'], ['男', '男'], [undefined, '男'], ['female', '男']]) {
      assert.equal(R.reverse(query, { minYear: 1984, maxYear: 1984, gender })[0].gender, expected);
    }
  });
});

test('year evidence narrows or empties the result', () => {
  // These pillars occur twice in 1900–2100 (the calendar library's own eight characters agree), so the
  // evidence picks one or none.
  const pillars = ['甲子', '庚午', '庚辰', '壬午'];
  const all = plain(R.reverse(pillars));
  assert.deepEqual(all.map((c) => `${c.date} ${c.time}`), ['1924-06-30 12:00', '1984-06-15 12:00']);
  for (const c of all) {
    const [y, m, d] = c.date.split('-').map(Number);
    const eight = g.Solar.fromYmdHms(y, m, d, 12, 0, 0).getLunar().getEightChar();
    assert.deepEqual([eight.getYear(), eight.getMonth(), eight.getDay(), eight.getTime()], pillars, c.date);
  }
  const cases = [
    [{ birthYear: 1984 }, ['1984-06-15'], 'birth_year'],
    [{ yearAgeHints: [{ year: 2000, age: 17 }] }, ['1984-06-15'], 'year_age'],
    [{ yearAgeHints: [{ year: 2000, age: 17 }, { year: 2010, age: 27 }] }, ['1984-06-15'], 'year_age'],
    [{ birthYear: 1984, yearAgeHints: [{ year: 2000, age: 17 }] }, ['1984-06-15'], 'birth_year'],
    // 2000 at 25 implies 1976, which conflicts with 1977
    [{ birthYear: 1977, yearAgeHints: [{ year: 2000, age: 25 }] }, [], null],
    [{ yearAgeHints: [{ year: 2000, age: 17 }, { year: 2000, age: 18 }] }, [], null],
    // an implied year before 1900
    [{ yearAgeHints: [{ year: 1901, age: 10 }] }, [], null],
    // an expected year outside the range
    [{ birthYear: 1984, minYear: 1985 }, [], null],
    [{ birthYear: 1985 }, [], null],
  ];
  for (const [options, dates, source] of cases) {
    const result = plain(R.reverse(pillars, options));
    assert.deepEqual(result.map((c) => c.date), dates, JSON.stringify(options));
    for (const candidate of result) assert.equal(candidate.yearEvidence, source);
  }
});

test('input errors carry their message and kind', () => {
  const pillars = ['甲子', '庚午', '庚辰', '壬午'];
  const cases = [
    [['甲子', '庚午', '庚辰'], {}, '八字反查需要年、月、日、时四柱。', 'type'],
    ['甲子庚午庚辰壬午', {}, '八字反查需要年、月、日、时四柱。', 'type'],
    [['甲子', '庚午', '庚辰', 7], {}, '四柱须为干支文字。', 'type'],
    [['甲子', '庚午', '庚辰', '甲丑'], {}, '四柱中存在无效干支。', 'range'],
    [['甲子', '庚午', '庚辰', '壬'], {}, '四柱中存在无效干支。', 'range'],
    [['甲子', '庚午', '庚辰', 'AB'], {}, '四柱中存在无效干支。', 'range'],
    [pillars, { minYear: 1899 }, '起始年份须在1900—2100年之间。', 'range'],
    [pillars, { minYear: 1984.5 }, '起始年份须在1900—2100年之间。', 'range'],
    [pillars, { minYear: '1984' }, '起始年份须在1900—2100年之间。', 'range'],
    [pillars, { maxYear: 2101 }, '结束年份须在1900—2100年之间。', 'range'],
    [pillars, { minYear: 2000, maxYear: 1999 }, '起始年份不得晚于结束年份。', 'range'],
    [pillars, { birthYear: 1850 }, '出生年份须在1900—2100年之间。', 'range'],
    [pillars, { yearAgeHints: { year: 2000, age: 17 } }, '年岁证据须为数组。', 'type'],
    [pillars, { yearAgeHints: [{ year: 2000, age: 0 }] }, '年岁证据须包含有效的年份与1—120虚岁。', 'range'],
    [pillars, { yearAgeHints: [{ year: 2000, age: 121 }] }, '年岁证据须包含有效的年份与1—120虚岁。', 'range'],
    [pillars, { yearAgeHints: [{ year: 2101, age: 5 }] }, '年岁证据须包含有效的年份与1—120虚岁。', 'range'],
    [pillars, { yearAgeHints: [null] }, '年岁证据须包含有效的年份与1—120虚岁。', 'range'],
    // a malformed hint fails even after a conflicting one
    [pillars, { birthYear: 1977, yearAgeHints: [{ year: 2000, age: 25 }, { year: 'x', age: 1 }] },
      '年岁证据须包含有效的年份与1—120虚岁。', 'range'],
  ];
  for (const [input, options, message, kind] of cases) {
    assert.throws(() => R.reverse(input, options), (error) => error.message === message && error.kind === kind,
      `${JSON.stringify(input)} ${JSON.stringify(options)}`);
  }
});

test('without the core the lookup reports a load error', () => {
  const bare = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-bazi-reverse.js']);
  assert.throws(() => bare.ChartBaziReverse.reverse(['甲子', '庚午', '庚辰', '壬午'], {}),
    (error) => error.message === '八字反查组件未加载，请刷新后重试。' && error.kind === 'load');
});

// A small deterministic generator, so a failure can be replayed.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

function checkMoment(moment, gender) {
  const birth = { ...civil(moment), gender };
  const names = [...core.build(birth).names];
  const year = new Date(moment).getUTCFullYear();
  const minYear = Math.min(Math.max(year - 30, 1900), 2040);
  const candidates = plain(R.reverse(names, { minYear, maxYear: minYear + 60, gender }));
  const stamp = core.clock(moment);
  const holding = candidates.filter((c) => c.windowStart <= stamp && stamp < c.windowEnd);
  assert.equal(holding.length, 1, `${birth.date} ${birth.time} ${names.join(' ')}: ${JSON.stringify(brief(candidates))}`);
  for (const [i, candidate] of candidates.entries()) {
    const at = `${candidate.date} ${candidate.time}:00`;
    assert.ok(candidate.windowStart <= at && at < candidate.windowEnd, `${at} outside its window`);
    assert.ok(candidate.windowStart >= `${minYear}-01-01 00:00:00`, candidate.windowStart);
    assert.deepEqual([...core.build({ date: candidate.date, time: candidate.time, gender }).names], names, at);
    if (i > 0) assert.ok(candidates[i - 1].windowEnd <= candidate.windowStart, 'sorted, not overlapping');
  }
}

test('the windows found for a chart\'s pillars hold its moment', async (t) => {
  const next = random(20240204);
  const span = Date.UTC(2101, 0, 1) - Date.UTC(1900, 0, 1);

  await t.test('random moments 1900–2100', () => {
    for (let i = 0; i < 300; i += 1) {
      const moment = Date.UTC(1900, 0, 1) + Math.floor((next() * span) / MINUTE_MS) * MINUTE_MS;
      checkMoment(moment, next() < 0.5 ? '男' : '女');
    }
  });

  await t.test('the minutes either side of a 节', () => {
    const jie = ['立春', '惊蛰', '清明', '立夏', '芒种', '小暑', '立秋', '白露', '寒露', '立冬', '大雪', '小寒'];
    for (let i = 0; i < 80; i += 1) {
      const year = 1900 + Math.floor(next() * 201);
      const moment = core.term(year, jie[Math.floor(next() * 12)]);
      checkMoment(Math.floor(moment / MINUTE_MS) * MINUTE_MS, '男');
      checkMoment(Math.ceil(moment / MINUTE_MS) * MINUTE_MS, '女');
    }
  });

  await t.test('the late 子 hour and the first days of the range', () => {
    for (let i = 0; i < 60; i += 1) {
      const day = Date.UTC(1900, 0, 1) + Math.floor(next() * (span / DAY_MS)) * DAY_MS;
      checkMoment(day + 23 * 3600000 + Math.floor(next() * 60) * MINUTE_MS, '男');
    }
    for (const minutes of [0, 59, 60, 23 * 60 + 30]) checkMoment(Date.UTC(1900, 0, 1) + minutes * MINUTE_MS, '男');
    checkMoment(Date.UTC(2100, 11, 31, 23, 59), '女');
  });
});
