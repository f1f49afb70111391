'use strict';
// Text on the palace board that carries information stays readable on the built page at 1280×820,
// light and dark: its computed colour, composited over everything beneath it, reaches a contrast
// of 4.5:1, and it never renders below 9 px. Tinted star names take the type palette the board
// fixes; their figures are reported beside the others but not held to the mark.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { openBoard, loadChart, waitPainted, modelFacts, clickRail, clickControl } = require('./chart-board-helpers.js');

const BIRTHS = ['199005170830', '197111050230'];
const MIN_CONTRAST = 4.5;
const MIN_SIZE_PX = 9;

// What is measured, by label: information text whose colour the board chooses.
const TEXTS = [
  ['age range', '.decade-range:not(.before-limit)'],
  ['起限前', '.decade-range.before-limit'],
  ['natal role', '.natal-role > span'],
  ['big role', '.decade-role'],
  ['stem and branch', '.stem-text, .branch-text'],
  ['star name', '.star-row:not(.has-ptags) .star-name'],
  ['minor star', '.star-row.small:not(.has-ptags) .star-name'],
  ['age stamp', '.period-stamp'],
  ['year caption', '.year-role-caption'],
  ['month caption', '.month-role-caption'],
  ['reference number', '.taiji-sequence'],
  ['reference label', '.taiji-context'],
  ['seal', '.flag-glyph'],
  ['birth badge', '.mutagen-text'],
  ['period tag', '.pt b'],
];
const FIXED = [['tinted name (palette)', '.tint-char']];

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

// Runs in the page: per label the lowest contrast and size over every element shown.
function measureTexts(groups) {
  const parse = (text) => {
    const match = /rgba?\(([^)]+)\)/.exec(text || '');
    if (!match) return null;
    const [r, g, b, a = 1] = match[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  const over = (top, bottom) => {
    const a = top.a + bottom.a * (1 - top.a);
    const mix = (key) => (a ? (top[key] * top.a + bottom[key] * bottom.a * (1 - top.a)) / a : 0);
    return { r: mix('r'), g: mix('g'), b: mix('b'), a };
  };
  const luminance = ({ r, g, b }) => {
    const channel = (value) => { const c = value / 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const ratio = (x, y) => { const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p); return (hi + 0.05) / (lo + 0.05); };
  // Everything painted beneath an element's text: the backgrounds of it and its ancestors, each
  // faded by the opacity of its element and of the element's ancestors.
  const backdrop = (element) => {
    const chain = [];
    for (let node = element; node && node.nodeType === 1; node = node.parentElement) chain.push(node);
    let colour = { r: 255, g: 255, b: 255, a: 1 };
    chain.reverse().forEach((node, depth) => {
      const fade = chain.slice(0, depth + 1).reduce((product, above) => product * Number(getComputedStyle(above).opacity), 1);
      const style = getComputedStyle(node);
      const layers = [parse(style.backgroundColor), parse(style.backgroundImage)].filter(Boolean);
      layers.forEach((layer) => { colour = over({ ...layer, a: layer.a * fade }, colour); });
    });
    return colour;
  };
  return groups.map(([label, selector]) => {
    const figures = Array.from(document.querySelectorAll(`#chartStage ${selector}`))
      .filter((element) => element.getClientRects().length && getComputedStyle(element).visibility !== 'hidden')
      .map((element) => {
        let fade = 1;
        for (let node = element; node && node.id !== 'chartStage'; node = node.parentElement) fade *= Number(getComputedStyle(node).opacity);
        const text = parse(getComputedStyle(element).color);
        const beneath = backdrop(element);
        return { contrast: ratio(over({ ...text, a: text.a * fade }, beneath), beneath),
          size: parseFloat(getComputedStyle(element).fontSize), text: element.textContent };
      });
    const lowest = (key) => figures.reduce((low, figure) => (figure[key] < low[key] ? figure : low), figures[0]);
    return { label, count: figures.length, contrast: figures.length ? lowest('contrast') : null, size: figures.length ? lowest('size') : null };
  });
}

async function views(page, digits) {
  await loadChart(page, digits);
  const facts = await modelFacts(page);
  const shown = [['natal', await page.evaluate(measureTexts, TEXTS.concat(FIXED))]];
  await clickRail(page, 'decadeOptions', 3);
  shown.push(['decade', await page.evaluate(measureTexts, TEXTS.concat(FIXED))]);
  await clickRail(page, 'yearOptions', facts.decades[3].years[4].year);
  await page.waitForSelector('#monthOptions .period-button');
  await clickRail(page, 'monthOptions', await page.getAttribute('#monthOptions .period-button:nth-child(6)', 'data-value'));
  // A flying source, then the reference point on it: the second click of a double click.
  await page.dblclick(`#palace-${facts.decades[3].bigLife} .palace-flying-trigger`);
  await clickControl(page, '#toggleAllStars');
  await clickControl(page, '#togglePeriodMutagens');
  await waitPainted(page);
  await page.waitForFunction(() => document.querySelector('#chartStage .pt b'));
  await page.waitForFunction(() => document.querySelector('#chartStage .taiji-sequence'));
  shown.push(['year, month, source, reference point, all stars, tints', await page.evaluate(measureTexts, TEXTS.concat(FIXED))]);
  return shown;
}

test('information text on the board: 4.5:1 contrast and at least 9 px at 1280×820, light and dark', async (t) => {
  const seen = new Map();
  for (const theme of ['light', 'dark']) {
    const { context, page, log } = await openBoard(browser, { viewport: { width: 1280, height: 820 }, storage: { teaching_theme_mode: theme } });
    for (const digits of BIRTHS) {
      for (const [view, figures] of await views(page, digits)) {
        for (const figure of figures) {
          if (!figure.count) continue;
          const key = `${theme} ${figure.label}`;
          const low = seen.get(key);
          seen.set(key, { contrast: Math.min(low ? low.contrast : Infinity, figure.contrast.contrast),
            size: Math.min(low ? low.size : Infinity, figure.size.size), fixed: FIXED.some(([label]) => label === figure.label) });
          if (FIXED.some(([label]) => label === figure.label)) continue;
          assert.ok(figure.contrast.contrast >= MIN_CONTRAST,
            `${theme} ${digits} ${view}: ${figure.label} "${figure.contrast.text}" ${figure.contrast.contrast.toFixed(2)}:1`);
          assert.ok(figure.size.size >= MIN_SIZE_PX, `${theme} ${digits} ${view}: ${figure.label} "${figure.size.text}" ${figure.size.size} px`);
        }
      }
    }
    await saveScreenshot(page, `renderer-legibility-1280-${theme}`);
    assert.deepEqual(log.pageErrors, []);
    await context.close();
  }
  for (const label of [...TEXTS, ...FIXED].map(([name]) => name)) {
    assert.ok(seen.has(`light ${label}`) && seen.has(`dark ${label}`), `${label} was shown and measured`);
  }
  for (const [key, { contrast, size, fixed }] of seen) {
    t.diagnostic(`${key}: lowest contrast ${contrast.toFixed(2)}:1, smallest ${size.toFixed(2)} px${fixed ? ' (palette fixed)' : ''}`);
  }
});
