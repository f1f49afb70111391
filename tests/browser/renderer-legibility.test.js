'use strict';
// Text that carries information on the chart board stays readable from the back of a room on the
// built page at 1280×820, light and dark: its computed colour, composited over everything beneath
// it, reaches a contrast of 4.5:1, it renders at 11 px or more (12 px on the hour steps), and every
// control on the board offers a pointer target of at least 32 × 32 px, while the palaces still hold
// their stars. Tinted star names take the type palette the board fixes; their figures are reported
// beside the others but not held to the mark.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, saveScreenshot } = require('../support/browser.js');
const { openBoard, loadChart, waitPainted, modelFacts, clickRail, clickControl } = require('./chart-board-helpers.js');

const BIRTHS = ['199005170830', '197111050230'];
const MIN_CONTRAST = 4.5;
const MIN_TARGET_PX = 32;

// What is measured, by label: information text whose colour the board chooses, and its least size.
const TEXTS = [
  ['age range', '#chartStage .decade-range:not(.before-limit)', 11],
  ['起限前', '#chartStage .decade-range.before-limit', 11],
  ['natal role', '#chartStage .natal-role > span', 11],
  ['big role', '#chartStage .decade-role', 11],
  ['stem and branch', '#chartStage .stem-text, #chartStage .branch-text', 11],
  ['star name', '#chartStage .star-row:not(.has-ptags) .star-name', 11],
  ['minor star', '#chartStage .star-row.small:not(.has-ptags) .star-name', 11],
  ['age stamp', '#chartStage .period-stamp', 11],
  ['year caption', '#chartStage .year-role-caption', 11],
  ['month caption', '#chartStage .month-role-caption', 11],
  ['reference number', '#chartStage .taiji-sequence', 11],
  ['reference label', '#chartStage .taiji-context', 11],
  ['seal', '#chartStage .flag-glyph', 11],
  ['birth badge', '#chartStage .mutagen-text', 11],
  ['period tag', '#chartStage .pt b', 11],
  ['hour step', '#chartStage .hour-step', 12],
  ['centre card label', '#chartStage .almanac-label, #chartStage .pillar-head', 11],
  ['centre card value', '#chartStage .almanac-value, #chartStage .pillar-body, #chartStage .case-name', 11],
  ['case notes', '#chartStage .case-notes-overlay button', 11],
  ['rail label', '.period-label', 11],
  ['period name', '.period-options .period-name', 11],
  ['period years', '.period-options .period-range, .period-options .period-solar', 11],
];
const FIXED = [['tinted name (palette)', '#chartStage .tint-char', 0]];
// Controls a teacher points at on the board: their boxes, by label.
const TARGETS = [
  ['period button', '.period-options .period-button'],
  ['hour step', '#chartStage .hour-step'],
  ['case notes', '#chartStage .case-notes-overlay button'],
  ['header button', '.app-header button'],
];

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
    const figures = Array.from(document.querySelectorAll(selector))
      .filter((element) => element.getClientRects().length && getComputedStyle(element).visibility !== 'hidden')
      .map((element) => {
        let fade = 1;
        for (let node = element; node && node.nodeType === 1; node = node.parentElement) fade *= Number(getComputedStyle(node).opacity);
        const text = parse(getComputedStyle(element).color);
        const beneath = backdrop(element);
        return { contrast: ratio(over({ ...text, a: text.a * fade }, beneath), beneath),
          size: parseFloat(getComputedStyle(element).fontSize), text: element.textContent };
      });
    const lowest = (key) => figures.reduce((low, figure) => (figure[key] < low[key] ? figure : low), figures[0]);
    return { label, count: figures.length, contrast: figures.length ? lowest('contrast') : null, size: figures.length ? lowest('size') : null };
  });
}

// Runs in the page: the smallest pointer target per label, and what no longer fits its palace (a
// star row outside it or into its footer or captions, footer text wider than its box).
function measureBoard(targets) {
  const smallest = targets.map(([label, selector]) => {
    const boxes = Array.from(document.querySelectorAll(selector))
      .filter((element) => element.getClientRects().length && getComputedStyle(element).visibility !== 'hidden')
      .map((element) => { const box = element.getBoundingClientRect(); return { width: box.width, height: box.height, text: element.textContent.trim() }; });
    const least = boxes.reduce((low, box) => (!low || Math.min(box.width, box.height) < Math.min(low.width, low.height) ? box : low), null);
    return { label, least };
  });
  const overflows = [];
  document.querySelectorAll('#palaceGrid > article.palace').forEach((article) => {
    const palace = article.getBoundingClientRect();
    const footer = article.querySelector('.palace-footer').getBoundingClientRect();
    const captions = Array.from(article.querySelectorAll('.period-stamp, .year-role-caption, .month-role-caption'),
      (node) => node.getBoundingClientRect()).filter((box) => box.width > 0);
    article.querySelectorAll('.star-row').forEach((row) => {
      const box = row.querySelector('.star-name').getBoundingClientRect();
      if (box.left < palace.left - 0.5 || box.right > palace.right + 0.5 || box.top < palace.top - 0.5) overflows.push(`${row.id} leaves its palace`);
      if (box.bottom > footer.top + 0.5) overflows.push(`${row.id} runs into the footer`);
      if (captions.some((caption) => box.bottom > caption.top + 0.5 && box.right > caption.left && box.left < caption.right)) {
        overflows.push(`${row.id} runs into a caption`);
      }
    });
    article.querySelectorAll('.palace-footer *, .year-role-row *').forEach((node) => {
      const box = node.getBoundingClientRect();
      if (box.width && (box.left < palace.left - 0.5 || box.right > palace.right + 0.5)) overflows.push(`${article.id} ${node.className} leaves its palace`);
    });
  });
  const card = document.getElementById('editBirth');
  if (card.scrollWidth > card.clientWidth + 0.5) overflows.push(`the centre card runs ${card.scrollWidth - card.clientWidth} px past its edge`);
  return { smallest, overflows };
}

async function views(page, digits) {
  const measure = async () => ({ texts: await page.evaluate(measureTexts, TEXTS.concat(FIXED)), board: await page.evaluate(measureBoard, TARGETS) });
  await loadChart(page, digits);
  const facts = await modelFacts(page);
  const shown = [['natal', await measure()]];
  await clickRail(page, 'decadeOptions', 3);
  shown.push(['decade', await measure()]);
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
  shown.push(['year, month, source, reference point, all stars, tints', await measure()]);
  // Back to the core stars for the next chart.
  await clickControl(page, '#toggleAllStars');
  await clickControl(page, '#togglePeriodMutagens');
  await waitPainted(page);
  return shown;
}

test('the board at 1280×820, light and dark: text of 11 px (hour steps 12) at 4.5:1, targets of 32 × 32 px, palaces that hold their stars', async (t) => {
  const seen = new Map();
  const targets = new Map();
  const least = (label) => [...TEXTS, ...FIXED].find(([name]) => name === label)[2];
  for (const theme of ['light', 'dark']) {
    const { context, page, log } = await openBoard(browser, { viewport: { width: 1280, height: 820 }, storage: { teaching_theme_mode: theme } });
    for (const digits of BIRTHS) {
      for (const [view, { texts, board }] of await views(page, digits)) {
        const where = `${theme} ${digits} ${view}`;
        for (const figure of texts) {
          if (!figure.count) continue;
          const key = `${theme} ${figure.label}`;
          const low = seen.get(key);
          seen.set(key, { contrast: Math.min(low ? low.contrast : Infinity, figure.contrast.contrast),
            size: Math.min(low ? low.size : Infinity, figure.size.size), fixed: FIXED.some(([label]) => label === figure.label) });
          if (FIXED.some(([label]) => label === figure.label)) continue;
          assert.ok(figure.contrast.contrast >= MIN_CONTRAST,
            `${where}: ${figure.label} "${figure.contrast.text}" ${figure.contrast.contrast.toFixed(2)}:1`);
          assert.ok(figure.size.size >= least(figure.label), `${where}: ${figure.label} "${figure.size.text}" ${figure.size.size} px`);
        }
        for (const { label, least: box } of board.smallest) {
          if (!box) continue;
          const low = targets.get(label);
          if (!low || Math.min(box.width, box.height) < Math.min(low.width, low.height)) targets.set(label, box);
          assert.ok(box.width >= MIN_TARGET_PX && box.height >= MIN_TARGET_PX,
            `${where}: ${label} "${box.text}" ${box.width.toFixed(1)} × ${box.height.toFixed(1)} px`);
        }
        assert.deepEqual(board.overflows, [], `${where}: every palace holds its content`);
      }
    }
    await saveScreenshot(page, `renderer-legibility-1280-${theme}`);
    assert.deepEqual(log.pageErrors, []);
    await context.close();
  }
  for (const label of [...TEXTS, ...FIXED].map(([name]) => name)) {
    assert.ok(seen.has(`light ${label}`) && seen.has(`dark ${label}`), `${label} was shown and measured`);
  }
  for (const [label] of TARGETS) assert.ok(targets.has(label), `${label} was shown and measured`);
  for (const [key, { contrast, size, fixed }] of seen) {
    t.diagnostic(`${key}: lowest contrast ${contrast.toFixed(2)}:1, smallest ${size.toFixed(2)} px${fixed ? ' (palette fixed)' : ''}`);
  }
  for (const [label, box] of targets) t.diagnostic(`smallest ${label}: ${box.width.toFixed(1)} × ${box.height.toFixed(1)} px ("${box.text}")`);
});

test('at 1000×700 and 1440×900 the palaces and the centre card still hold the larger text', async () => {
  for (const [width, height] of [[1000, 700], [1440, 900]]) {
    const { context, page, log } = await openBoard(browser, { viewport: { width, height } });
    for (const digits of BIRTHS) {
      for (const [view, { board }] of await views(page, digits)) {
        assert.deepEqual(board.overflows, [], `${width}×${height} ${digits} ${view}: every palace and the centre card hold their content`);
      }
    }
    assert.deepEqual(log.pageErrors, []);
    await context.close();
  }
});
