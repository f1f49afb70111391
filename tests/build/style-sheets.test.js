'use strict';
// The chart picture is drawn by html2canvas 1.4.1, which gives up on a whole picture when it meets a
// colour written in a CSS colour function it does not know (colour-mix results compute to color()).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const APP = path.resolve(__dirname, '..', '..', 'payload', 'app');
const UNREADABLE_COLOUR = /\b(color-mix|color|oklch|oklab|lab|lch|hwb)\(/;

test('the page styles use only colour forms the picture export can read', () => {
  const sheets = fs.readdirSync(APP).filter((name) => /\.(css|html)$/.test(name));
  assert.ok(sheets.includes('teaching-chart.css'));
  const found = sheets.flatMap((name) => fs.readFileSync(path.join(APP, name), 'utf8').split('\n')
    .map((line, i) => [name, i + 1, line]).filter(([, , line]) => UNREADABLE_COLOUR.test(line)));
  assert.deepEqual(found.map(([name, line, text]) => `${name}:${line}: ${text.trim()}`), []);
});
