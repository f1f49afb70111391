'use strict';
// Shared by the overlay benchmarks: an init script that times the animation-frame callbacks of
// every frame, and the median of a list.

/**
 * FRAME_TIMER: an init script; window.__bench.frames then holds {time, ms} per frame (the callbacks
 * of one frame added up) and window.__bench.frame the number of frames run so far.
 */
const FRAME_TIMER = () => {
  const bench = { frames: [], frame: 0 };
  window.__bench = bench;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => raf((time) => {
    const start = performance.now();
    try {
      callback(time);
    } finally {
      const last = bench.frames[bench.frames.length - 1];
      const ms = performance.now() - start;
      if (last && last.time === time) last.ms += ms;
      else {
        bench.frames.push({ time, ms });
        bench.frame = bench.frames.length;
      }
    }
  });
};

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

module.exports = { FRAME_TIMER, median };
