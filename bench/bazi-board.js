'use strict';
// Bazi board timings on the built page in Chromium, all measured in one run:
//   switching from the Zi Wei board to the Bazi board (a birth the Bazi board has not drawn yet)
//   until the table and its relation lines are on the page, a Bazi year step and a luck step.
// The page of an earlier commit ("before", default 6cfdded) is measured beside the current one
// ("after"), the two taking turns round by round so both meet the same machine load.
// Each figure is a median; the current figure's ratio to the target is printed beside it (below 1
// is within). The script time of a step is the whole page's (the controller also redraws the
// hidden Zi Wei board and refits its tool buttons); the Bazi board's own part (its render and the
// line overlay) is printed beside it.
// A year step is also shown to keep the table: the table element survives and the only elements
// created outside the line overlay are counted, beside the count for a new birth.
// Run: VELLDOUSHU_PAYLOAD=build/<you>/payload node bench/bazi-board.js [rounds] [baseline commit]
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, BUILT_APP_DIR } = require('../tests/support/browser.js');
const { baselinePayload } = require('./baseline-payload.js');
const { median } = require('./frame-timer.js');

const ROUNDS = Number(process.argv[2]) || 15;
const BASELINE = process.argv[3] || '6cfdded';
const BIRTHS = ['199005170830', '198402051420', '200110300215', '197612121845', '196001090830'];

// Times every animation-frame callback; a frame the Bazi board asks for while it renders is its
// line overlay, and the end of that callback is when the lines are drawn.
const INSTRUMENT = () => {
  window.__bench = { callbacks: [], linesDrawn: 0, added: 0, baziRender: 0, rendering: false };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => {
    const overlay = window.__bench.rendering;
    return raf((time) => {
      const start = performance.now();
      try {
        callback(time);
      } finally {
        const end = performance.now();
        window.__bench.callbacks.push({ time, start, ms: end - start, overlay });
        if (overlay) window.__bench.linesDrawn = end;
      }
    });
  };
  // The board's render, timed as the controller calls it.
  let board;
  Object.defineProperty(window, 'ChartBazi', {
    configurable: true,
    get: () => board,
    set: (value) => {
      board = Object.freeze({ create: (config) => {
        const handle = value.create(config);
        return Object.freeze({ ...handle, render: () => {
          const start = performance.now();
          window.__bench.rendering = true;
          try {
            handle.render();
          } finally {
            window.__bench.rendering = false;
            window.__bench.baziRender += performance.now() - start;
          }
        } });
      } });
    },
  });
  document.addEventListener('DOMContentLoaded', () => {
    const area = document.getElementById('baziArea');
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.target.closest && record.target.closest('.bz-overlay')) continue;
        for (const node of record.addedNodes) if (node.nodeType === 1) window.__bench.added += 1 + node.querySelectorAll('*').length;
      }
    }).observe(area, { childList: true, subtree: true });
  });
};

// Runs act() and resolves once the lines of the render it causes are drawn: latency (act to
// lines, frame wait included), the synchronous handler, the overlay frame's work, elements added.
// Two frames first, so that no overlay frame asked for earlier (a resize after the switch) is pending.
const MEASURE_IN_PAGE = `(act) => new Promise((settled) => requestAnimationFrame(() => requestAnimationFrame(settled)))
  .then(() => new Promise((resolve) => {
  const bench = window.__bench;
  const table = document.querySelector('#baziArea .bz-table');
  const firstCallback = bench.callbacks.length;
  bench.linesDrawn = 0;
  bench.added = 0;
  bench.baziRender = 0;
  const start = performance.now();
  act();
  const sync = performance.now() - start;
  (function wait() {
    if (!bench.linesDrawn) { requestAnimationFrame(wait); return; }
    setTimeout(() => {
      // Every callback of the frame whose overlay callback drew the lines, before or after it.
      const frames = bench.callbacks.slice(firstCallback);
      const drawnIn = frames.filter((c) => c.overlay).pop();
      const frame = drawnIn ? frames.filter((c) => c.time === drawnIn.time) : [];
      const frameWork = frame.reduce((sum, c) => sum + c.ms, 0);
      const overlay = frame.filter((c) => c.overlay).reduce((sum, c) => sum + c.ms, 0);
      resolve({ latency: bench.linesDrawn - start, sync, work: sync + frameWork, board: bench.baziRender + overlay, added: bench.added,
        tableKept: !!table && table === document.querySelector('#baziArea .bz-table') });
    }, 0);
  })();
}))`;

function measure(page, actSource) {
  return page.evaluate(`(${MEASURE_IN_PAGE})(() => { ${actSource} })`);
}

function report(rows) {
  console.log(`before = ${BASELINE}, after = the current tree (medians, ms; the target applies to the after figure)`);
  console.log('figure'.padEnd(40), 'side'.padEnd(7), 'latency ms'.padStart(11), 'handler ms'.padStart(11), 'script ms'.padStart(10),
    'board ms'.padStart(9), 'target'.padStart(7), 'ratio'.padStart(6), 'added'.padStart(6), 'table kept'.padStart(11));
  for (const [name, sides, target, targetOf] of rows) {
    const figures = sides.map((samples) => ({
      latency: median(samples.map((s) => s.latency)), handler: median(samples.map((s) => s.sync)), work: median(samples.map((s) => s.work)),
      board: median(samples.map((s) => s.board)), added: median(samples.map((s) => s.added)),
      kept: `${samples.filter((s) => s.tableKept).length}/${samples.length}`,
    }));
    figures.forEach((f, side) => {
      const measured = targetOf === 'latency' ? f.latency : f.work;
      const ratio = target && side === 1 ? (measured / target).toFixed(2) : '-';
      console.log((side ? '' : name).padEnd(40), (side ? 'after' : 'before').padEnd(7), f.latency.toFixed(1).padStart(11),
        f.handler.toFixed(1).padStart(11), f.work.toFixed(1).padStart(10), f.board.toFixed(1).padStart(9),
        String(target || '-').padStart(7), ratio.padStart(6), String(f.added).padStart(6), f.kept.padStart(11));
    });
    const [before, after] = figures;
    console.log(''.padEnd(40), 'a/b'.padEnd(7), (after.latency / before.latency).toFixed(2).padStart(11),
      (after.handler / before.handler).toFixed(2).padStart(11), (after.work / before.work).toFixed(2).padStart(10),
      (after.board / before.board).toFixed(2).padStart(9));
  }
}

async function openSide(browser, appDir) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await context.addInitScript(INSTRUMENT);
  const page = await context.newPage();
  await page.goto(pathToFileURL(path.join(appDir, 'teaching-chart.html')).href);
  await page.waitForFunction(() => window.ChartBoard && document.getElementById('chartStage').hasAttribute('data-quick-digits'));
  return { context, page, switches: [], years: [], lucks: [], births: [] };
}

/** One round on one page: a new birth, the switch, a year step, a luck step, a birth on the Bazi board. */
async function round(side, index) {
  const { page } = side;
  // A new birth on the Zi Wei board, then the switch: the Bazi board builds and draws it afresh.
  await page.evaluate((digits) => window.ChartBoard.loadQuick(digits, '男', '测'), BIRTHS[index % BIRTHS.length]);
  side.switches.push(await measure(page, "document.getElementById('baziMode').click();"));
  await measure(page, 'window.ChartBoard.setPeriod({ decadeIndex: null, year: 2030 });');
  side.years.push(await measure(page, "document.querySelector('[data-action=\"year-next\"]').click();"));
  side.lucks.push(await measure(page, "document.querySelector('[data-action=\"decade-next\"]').click();"));
  side.births.push(await measure(page, `window.ChartBoard.loadQuick('${BIRTHS[(index + 1) % BIRTHS.length]}', '女', '测');`));
  await page.evaluate(() => document.getElementById('baziMode').click());
}

async function main() {
  const before = path.join(baselinePayload(BASELINE), 'app');
  const browser = await launchBrowser();
  try {
    const sides = [await openSide(browser, before), await openSide(browser, BUILT_APP_DIR)];
    for (let index = 0; index < ROUNDS; index += 1) {
      for (const side of sides) await round(side, index);
    }
    const both = (key) => sides.map((side) => side[key]);
    report([
      ['switch Zi Wei → Bazi (table and lines)', both('switches'), 100, 'latency'],
      ['Bazi year step', both('years'), 16, 'script'],
      ['Bazi luck step', both('lucks'), null, 'script'],
      ['new birth on the Bazi board', both('births'), null, 'latency'],
    ]);
    console.log(`rounds: ${ROUNDS}. latency: the click to the drawn lines, frame wait included; handler: the synchronous`);
    console.log('work of the click (the controller\'s redraw of both boards included); script: handler plus the frame that drew');
    console.log('the lines; board: of that, the Bazi board\'s render and its line overlay. added: elements created in the Bazi');
    console.log('area outside the line overlay; table kept: rounds whose table element survived the change. a/b: after / before.');
    for (const side of sides) await side.context.close();
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
