'use strict';
// Board fitting on real charts at desktop and phone sizes: the board keeps its ratio, no star row
// leaves its palace or runs into the footer, a short window never squeezes the work area below
// 540 px. Screenshots of each size, light and dark, natal and with periods, go to build/screenshots.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, openPage, saveScreenshot, BUILT_APP_DIR, ROOT } = require('../support/browser.js');

const HOST_URL = pathToFileURL(path.join(ROOT, 'tests', 'pages', 'renderer.html')).href
  + `?app=${encodeURIComponent(pathToFileURL(BUILT_APP_DIR).href + '/')}`;
const VIEWPORTS = [
  { name: 'desktop-1280', width: 1280, height: 820, ratio: 0.8 },
  { name: 'desktop-1440', width: 1440, height: 900, ratio: 0.8 },
  { name: 'phone-390', width: 390, height: 844, ratio: 1.42 },
  { name: 'desktop-1000', width: 1000, height: 700, ratio: 0.8 },
];
const BIRTHS = [['199005201230', '男'], ['198402150830', '女'], ['200011231945', '男'], ['196512010100', '女'],
  ['197707070707', '男'], ['202302281130', '女']];

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { if (browser) await browser.close(); });

async function openHost(viewport) {
  const context = await browser.newContext({ viewport: { width: viewport.width, height: viewport.height } });
  const { page, log } = await openPage(context, HOST_URL);
  await page.waitForSelector('html[data-host-ready]');
  return { context, page, log };
}

const MIN_COLUMN_GAP = 2;

// Runs in the page: star rows outside their palace or overlapping the footer, star columns run
// together, and the board's size.
function measureBoard(MIN_COLUMN_GAP) {
  const problems = [];
  document.querySelectorAll('#palaceGrid > article.palace').forEach((article) => {
    const palace = article.getBoundingClientRect();
    const footer = article.querySelector('.palace-footer').getBoundingClientRect();
    const band = article.querySelector('.year-role-row').getBoundingClientRect();
    article.querySelectorAll('.star-row').forEach((row) => {
      const box = row.getBoundingClientRect();
      if (box.left < palace.left - 0.5 || box.right > palace.right + 0.5 || box.top < palace.top - 0.5) {
        problems.push(`${row.id} leaves its palace`);
      }
      if (box.bottom > footer.top + 0.5) problems.push(`${row.id} runs into the footer`);
      if (band.height > 0 && box.bottom > band.top + 0.5 && box.right > band.left && box.left < band.right
        && Array.from(article.querySelectorAll('.period-stamp, .year-role-caption, .month-role-caption')).some((node) => {
          const caption = node.getBoundingClientRect();
          return caption.width > 0 && box.bottom > caption.top + 0.5 && box.right > caption.left && box.left < caption.right;
        })) problems.push(`${row.id} covers a period caption`);
    });
  });
  // Star columns side by side, or one under another, keep a visible gap, or two names read as
  // one word (地空陀罗).
  const tightColumns = [];
  document.querySelectorAll('#palaceGrid > article.palace').forEach((article) => {
    const rows = Array.from(article.querySelectorAll('.star-row'), (row) => {
      const badges = row.querySelector('.mutagen-markers');
      const ink = [row.querySelector('.star-name')].concat(badges.children.length ? [badges] : []).map((node) => node.getBoundingClientRect());
      return { id: row.id, box: row.getBoundingClientRect(), top: ink[0].top, bottom: Math.max(...ink.map((box) => box.bottom)) };
    });
    const overlap = (a, b, low, high) => Math.min(a[high], b[high]) - Math.max(a[low], b[low]) > 1;
    rows.forEach((upper) => {
      const beside = rows.filter((other) => other !== upper && other.box.left >= upper.box.right - 0.5
        && overlap(upper.box, other.box, 'top', 'bottom'));
      const below = rows.filter((other) => other !== upper && other.top >= upper.bottom - 0.5
        && overlap(upper.box, other.box, 'left', 'right'));
      const gaps = beside.map((other) => other.box.left - upper.box.right).concat(below.map((other) => other.top - upper.bottom));
      if (gaps.length && Math.min(...gaps) < MIN_COLUMN_GAP) tightColumns.push(`${upper.id} ${Math.min(...gaps).toFixed(2)} px`);
    });
  });
  const stage = document.getElementById('chartStage');
  return { problems, tightColumns, width: stage.clientWidth, height: stage.clientHeight,
    workArea: document.getElementById('workspace').getBoundingClientRect().width };
}

async function periodView(page) {
  return page.evaluate(() => {
    const { model } = RendererHost.state;
    const decade = model.decades[3];
    const year = decade.years[5];
    const ROLES = ChartAnalysisCore.ROLES;
    const months = RendererHost.months(year.year);
    const monthLife = (year.yearLife + 1) % 12;
    const monthItem = months ? months[2]
      : { id: `${year.year}-3-normal`, label: '三月', rolesByEntity: ROLES.map((_, b) => ROLES[((monthLife - b) % 12 + 12) % 12]) };
    return RendererHost.update({ decadeIndex: 3, year: year.year, monthId: monthItem.id, monthItem, periodMutagens: true,
      flyingSource: decade.bigLife, taiji: { active: true, entity: decade.bigLife, roleIndex: 0 }, heluo: ['hetu_1_6'] });
  });
}

for (const viewport of VIEWPORTS) {
  test(`${viewport.name}: the board keeps its ratio and every star row stays inside its palace`, async () => {
    const { context, page, log } = await openHost(viewport);
    for (const [digits, gender] of BIRTHS) {
      for (const view of ['natal', 'periods', 'all-stars']) {
        const theme = view === 'periods' ? 'dark' : 'light';
        await page.evaluate(([d, g, all, t]) => RendererHost.load(d, g, { allStars: all, theme: t }),
          [digits, gender, view === 'all-stars', theme]);
        if (view === 'periods') assert.equal(await periodView(page), true);
        const board = await page.evaluate(measureBoard, MIN_COLUMN_GAP);
        assert.ok(Math.abs(board.height - board.width * viewport.ratio) <= 1.5,
          `${digits} ${view}: ${board.width}×${board.height} keeps ${viewport.ratio}`);
        if (view !== 'all-stars') assert.deepEqual(board.problems, [], `${digits} ${view}`);
        assert.deepEqual(board.tightColumns, [], `${digits} ${view}: star columns closer than ${MIN_COLUMN_GAP} px`);
        if (viewport.ratio === 0.8) assert.ok(board.width <= 900, 'the desktop board is never wider than 900 px');
      }
    }
    assert.deepEqual(log.pageErrors, []);
    for (const theme of ['light', 'dark']) {
      await page.evaluate(([d, g, t]) => RendererHost.load(d, g, { theme: t }), [...BIRTHS[0], theme]);
      await saveScreenshot(page, `renderer-${viewport.name}-${theme}-natal`);
      await periodView(page);
      await saveScreenshot(page, `renderer-${viewport.name}-${theme}-periods`);
      await page.evaluate(() => RendererHost.update({ allStars: true }));
      await saveScreenshot(page, `renderer-${viewport.name}-${theme}-periods-all-stars`);
    }
    await context.close();
  });
}

test('a short desktop window keeps the work area at least 540 px wide and the board at 0.8', async () => {
  for (const height of [480, 620]) {
    const { context, page } = await openHost({ width: 1280, height });
    await page.evaluate(() => RendererHost.load('199005201230', '男'));
    const board = await page.evaluate(measureBoard, MIN_COLUMN_GAP);
    assert.ok(board.workArea >= 540, `work area ${board.workArea} px at height ${height}`);
    assert.ok(Math.abs(board.height - board.width * 0.8) <= 1.5);
    if (height === 620) assert.ok(board.width < 887, 'a shorter window gives a narrower board than 820 px does');
    await context.close();
  }
});

// Runs in the page: rows of one palace that overlap each other or stand in an emitting star's way out.
function measureCrowdedPalace(index) {
  const article = document.getElementById(`palace-${index}`);
  const rows = Array.from(article.querySelectorAll('.star-row')).map((row) => ({ id: row.id, box: row.getBoundingClientRect(),
    name: row.querySelector('.star-name').getBoundingClientRect(), emitting: row.classList.contains('emitting-star') }));
  const problems = [];
  rows.forEach((a, i) => rows.slice(i + 1).forEach((b) => {
    const overlapX = Math.min(a.box.right, b.box.right) - Math.max(a.box.left, b.box.left);
    const overlapY = Math.min(a.box.bottom, b.box.bottom) - Math.max(a.box.top, b.box.top);
    if (overlapX > 0.5 && overlapY > 0.5) problems.push(`${a.id} overlaps ${b.id}`);
  }));
  const top = [5, 6, 7, 8].includes(index);
  rows.filter((row) => row.emitting).forEach((row) => {
    const centre = (row.name.left + row.name.right) / 2;
    rows.filter((other) => other !== row && other.box.left - 0.5 < centre && other.box.right + 0.5 > centre).forEach((other) => {
      if (top ? other.box.top < row.box.top - 0.5 : other.box.bottom > row.box.bottom + 0.5) {
        problems.push(`${other.id} blocks the line of ${row.id}`);
      }
    });
  });
  const list = article.querySelector('.star-list');
  return { problems, rows: rows.length, fitted: ['packed-stars', 'dense-fit', 'wide-stars'].filter((name) => list.classList.contains(name)) };
}

// Crowded palaces made from a real chart by moving the stars of neighbouring palaces into one.
const CROWDED = [
  // Twelve rows in one top palace; star columns keep a visible gap, so they need the corner's room.
  { viewport: VIEWPORTS[2], digits: '199005201230', target: 8, donors: [7], view: 'periods' },
  { viewport: VIEWPORTS[2], digits: '198402150830', target: 1, donors: [2], view: 'natal' },
  { viewport: VIEWPORTS[2], digits: '200011231945', target: 3, donors: [1, 4], view: 'periods' },
  { viewport: VIEWPORTS[0], digits: '196512010100', target: 6, donors: [4, 0], view: 'natal' },
  { viewport: VIEWPORTS[0], digits: '197707070707', target: 10, donors: [3, 4], view: 'periods' },
];

test('crowded palaces are packed or set dense so that no row leaves the palace or blocks a self line', async () => {
  for (const crowded of CROWDED) {
    const { context, page } = await openHost(crowded.viewport);
    await page.evaluate(({ digits, target, donors }) => {
      const model = JSON.parse(JSON.stringify(ChartAnalysisCore.getChartAnalysisModel(digits, '男')));
      const palace = model.palaces[target];
      donors.forEach((donor) => { palace.stars.push(...model.palaces[donor].stars); model.palaces[donor].stars = []; });
      return RendererHost.show(model);
    }, crowded);
    if (crowded.view === 'periods') await periodView(page);
    const label = `${crowded.viewport.name} ${crowded.digits} palace ${crowded.target}`;
    const board = await page.evaluate(measureBoard, MIN_COLUMN_GAP);
    const palace = await page.evaluate(measureCrowdedPalace, crowded.target);
    assert.ok(palace.rows >= 8, `${label} holds ${palace.rows} rows`);
    assert.ok(palace.fitted.length > 0, `${label} needed fitting`);
    assert.deepEqual(board.problems, [], label);
    assert.deepEqual(palace.problems, [], label);
    assert.deepEqual(board.tightColumns, [], label);
    await saveScreenshot(page, `renderer-crowded-${crowded.viewport.name}-${crowded.target}`);
    await context.close();
  }
});

// Runs in the page: star names and badges of one palace that run into one of its seals.
function starsOnSeals(index) {
  const article = document.getElementById(`palace-${index}`);
  const seals = Array.from(article.querySelectorAll('.flag'), (seal) => seal.getBoundingClientRect());
  const hits = [];
  article.querySelectorAll('.star-row').forEach((row) => {
    const ink = [row.querySelector('.star-name'), ...row.querySelectorAll('.mutagen-marker')].map((node) => node.getBoundingClientRect());
    const onSeal = ink.some((box) => seals.some((seal) => box.right > seal.left + 0.5 && box.left < seal.right - 0.5
      && box.bottom > seal.top + 0.5 && box.top < seal.bottom - 0.5));
    if (onSeal) hits.push(row.id);
  });
  return { seals: seals.length, dual: article.classList.contains('dual-flags'), hits };
}

// The chart's 酉 palace is both 来因 and 身宫, so its two seals stand side by side at its top right.
// Given only the small stars of it and its two neighbours, its star cluster spans the list and its
// first line runs up to the seals: flowing, only the list's margin keeps the names off them.
test('a palace with both seals keeps its stars clear of the two, packed or flowing, at every size', async () => {
  const DUAL = { digits: '198508150430', palace: 9, donors: [8, 10] };
  for (const viewport of VIEWPORTS) {
    const { context, page } = await openHost(viewport);
    for (const [smallOnly, allStars] of [[false, false], [false, true], [true, false], [true, true]]) {
      await page.evaluate(({ digits, palace, donors, small, all }) => {
        const model = JSON.parse(JSON.stringify(ChartAnalysisCore.getChartAnalysisModel(digits, '男')));
        if (small) {
          const anchored = (star) => star.group === '主星' || Object.values(ChartAnalysisCore.SIHUA).some((row) => row.includes(star.name));
          model.palaces[palace].stars = [palace, ...donors].flatMap((index) => model.palaces[index].stars).filter((star) => !anchored(star));
        }
        return RendererHost.show(model, { allStars: all });
      }, { ...DUAL, small: smallOnly, all: allStars });
      const label = `${viewport.name} ${smallOnly ? 'small stars of three palaces' : 'its own stars'}${allStars ? ', all stars' : ''}`;
      assert.deepEqual(await page.evaluate(starsOnSeals, DUAL.palace), { seals: 2, dual: true, hits: [] }, label);
      if (smallOnly && allStars) await saveScreenshot(page, `renderer-dual-seals-${viewport.name}`);
    }
    await context.close();
  }
});

// Runs in the page: star rows that run into a period caption of their palace, and captions that do
// not stand on top of whatever they meet (the caption is not what the pointer finds at its centre,
// or its backing lets a star show through).
function starsOnCaptions() {
  const hits = [];
  const hidden = [];
  document.querySelectorAll('#palaceGrid > article.palace').forEach((article) => {
    const captions = Array.from(article.querySelectorAll('.period-stamp, .year-role-caption, .month-role-caption'))
      .map((node) => ({ node, box: node.getBoundingClientRect() })).filter(({ box }) => box.width > 0);
    article.querySelectorAll('.star-row').forEach((row) => {
      const box = row.getBoundingClientRect();
      const met = captions.filter((caption) => box.bottom > caption.box.top + 0.5 && box.top < caption.box.bottom
        && box.right > caption.box.left && box.left < caption.box.right);
      if (met.length) hits.push(row.id);
      met.forEach(({ node, box: at }) => {
        const style = getComputedStyle(node);
        // Pointer events are off inside the palace: the topmost element at a point is read by turning them on.
        node.closest('.palace-content').style.pointerEvents = 'auto';
        const top = document.elementsFromPoint(Math.max(at.left, box.left) + 1, at.top + at.height / 2)
          .find((element) => element.closest('.palace-content') && !element.matches('.palace-content, .palace-body, .year-role-row, .period-context'));
        node.closest('.palace-content').style.removeProperty('pointer-events');
        const opaque = /rgb\(|rgba\([^)]*,\s*1\)/.test(style.backgroundColor);
        if (!top || !node.contains(top) || !opaque) hidden.push(`${node.textContent} under ${row.id}`);
      });
    });
  });
  return { hits, hidden: [...new Set(hidden)] };
}

// 198508151430 holds 紫微 七杀 右弼 铃星 龙池 天哭 天伤 in its 巳 palace: with every star shown, the four
// small ones used to stand in one column beside the three main stars, down into the month caption;
// they now take a row under the main stars. A palace holding more than its room can take keeps its
// captions on top, on a backing of the palace's colour.
test('with every star shown the period captions stay clear and legible, decade by decade', async () => {
  for (const viewport of VIEWPORTS) {
    const { context, page } = await openHost(viewport);
    for (const digits of ['198508151430', ...BIRTHS.map(([birth]) => birth)]) {
      for (const theme of ['light', 'dark']) {
        await page.evaluate(([d, t]) => RendererHost.load(d, '男', { allStars: true, theme: t }), [digits, theme]);
        for (let decadeIndex = 1; decadeIndex <= 9; decadeIndex += 1) {
          await page.evaluate((index) => {
            const year = RendererHost.state.model.decades[index].years[2];
            const ROLES = ChartAnalysisCore.ROLES;
            const months = RendererHost.months(year.year);
            const monthLife = (year.yearLife + 2) % 12;
            const monthItem = months ? months[2]
              : { id: `${year.year}-3-normal`, label: '三月', rolesByEntity: ROLES.map((_, b) => ROLES[((monthLife - b) % 12 + 12) % 12]) };
            return RendererHost.update({ decadeIndex: index, year: year.year, monthId: monthItem.id, monthItem });
          }, decadeIndex);
          const label = `${viewport.name} ${theme} ${digits} decade ${decadeIndex + 1}`;
          const { hits, hidden } = await page.evaluate(starsOnCaptions);
          assert.deepEqual(hidden, [], `${label}: captions on top`);
          if (digits === '198508151430') assert.deepEqual(hits, [], `${label}: no star reaches a caption`);
        }
        if (digits === '198508151430') await saveScreenshot(page, `renderer-all-stars-captions-${viewport.name}-${theme}`);
      }
    }
    await context.close();
  }
});
