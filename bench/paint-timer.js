'use strict';
// Shared by the board benchmarks: an init script that times every animation-frame callback, so a
// paint's frame work (the board's paint and whatever else runs in that frame) can be told from the
// frame wait, and the in-page measure of one action until the board is drawn.

/**
 * PAINT_TIMER: an init script; window.__bench.callbacks then holds {time, ms, rendered, name} per
 * callback, `rendered` when a chart-rendered event fired inside it. Another init script added
 * before it may set up window.__bench with fields of its own.
 */
const PAINT_TIMER = () => {
  window.__bench = Object.assign(window.__bench || {}, { callbacks: [] });
  window.addEventListener('chart-rendered', () => { window.__bench.renderedInFrame = true; }, true);
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => raf((time) => {
    const start = performance.now();
    window.__bench.renderedInFrame = false;
    try {
      callback(time);
    } finally {
      window.__bench.callbacks.push({ time, ms: performance.now() - start, rendered: window.__bench.renderedInFrame,
        name: callback.name });
    }
  });
};

// Runs act() and resolves at the next chart-rendered of the stage: latency (until that event), the
// handler's own time (sync) and work = the handler plus every callback of the frame that drew it.
const MEASURE_IN_PAGE = `(stageId, act) => new Promise((resolve) => {
  const stage = document.getElementById(stageId);
  const first = window.__bench.callbacks.length;
  const start = performance.now();
  stage.addEventListener('chart-rendered', function done() {
    stage.removeEventListener('chart-rendered', done);
    const latency = performance.now() - start;
    // The painting frame's callbacks are counted once they have returned.
    setTimeout(() => {
      const callbacks = window.__bench.callbacks.slice(first);
      const paintFrames = new Set(callbacks.filter((c) => c.rendered).map((c) => c.time));
      const paint = callbacks.filter((c) => paintFrames.has(c.time)).reduce((sum, c) => sum + c.ms, 0);
      resolve({ latency, sync: syncTime, work: syncTime + paint });
    }, 0);
  });
  const t0 = performance.now();
  act();
  const syncTime = performance.now() - t0;
})`;

/**
 * COUNT_BUILDS: run in a loaded page; window.__bench.builds then lists every astrolabe the chart
 * library makes from then on (one per chart model) by its birth (date, double hour, sex). The engine
 * reads the library's global at every call, so a wrapped copy of it sees every build.
 */
const COUNT_BUILDS = () => {
  const library = window.iztro;
  const astro = { ...library.astro };
  const bySolar = astro.bySolar;
  window.__bench.builds = [];
  astro.bySolar = (...args) => {
    window.__bench.builds.push(args.slice(0, 3).join('|'));
    return bySolar(...args);
  };
  window.iztro = { ...library, astro };
};

/**
 * measurePaint(page, actSource, stageId?): {latency, sync, work} in ms of the statements actSource
 * run in the page, until the chart of that stage (default the board's, chartStage) is drawn.
 */
function measurePaint(page, actSource, stageId = 'chartStage') {
  return page.evaluate(`(${MEASURE_IN_PAGE})(${JSON.stringify(stageId)}, () => { ${actSource} })`);
}

module.exports = { PAINT_TIMER, COUNT_BUILDS, measurePaint };
