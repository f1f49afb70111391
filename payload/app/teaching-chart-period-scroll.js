/*
 * teaching-chart-period-scroll.js — the period rails (decade, year and month rows, and the day and
 * hour rows while the board offers them): a vertical mouse
 * wheel scrolls a rail along its own axis while the rail can still move that way, and the pressed
 * period is brought to the middle of its rail with a smooth scroll, two frames and 30 ms after it
 * is asked for. A rail that can still scroll towards an end shows a cue there (a fade, from the
 * row's classes, and an arrow of the row's own), so hidden periods are not missed.
 * Publishes `ChartPeriodScroll` (pure rules: the wheel decision, the centred offset and the cue);
 * reads no other globals.
 *
 * @example ChartPeriodScroll.wheelScroll({ deltaX: 0, deltaY: 120, position: 0, max: 300 });  // 120
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    ids: Object.freeze(['chartStage', 'periodBoard']),
  });

  const RAIL_SELECTOR = '.period-options';
  const PRESSED_SELECTOR = '.period-button[aria-pressed="true"]';
  const CENTRE_DELAY_MS = 30;
  const END_TOLERANCE = 1;     // [px] a rail this close to its end counts as there
  const LINE_PIXELS = 16;      // [px] per wheel line, for wheels that count in lines

  // ---------------------------------------------------------------------------------------------
  // Pure rules
  // ---------------------------------------------------------------------------------------------

  /**
   * wheelScroll({deltaX, deltaY, position, max}): number — how far the rail takes a wheel turn (px,
   * along its own axis), or 0 when the page should scroll instead: the turn is mostly sideways, the
   * rail cannot scroll, or it is already at its end in the turn's direction.
   */
  function wheelScroll({ deltaX, deltaY, position, max }) {
    if (!(Math.abs(deltaY) > Math.abs(deltaX)) || !(max > 0)) return 0;
    if (deltaY > 0 && position >= max - END_TOLERANCE) return 0;
    if (deltaY < 0 && position <= END_TOLERANCE) return 0;
    return deltaY;
  }

  /**
   * centredOffset({position, railStart, railSize, itemStart, itemSize, max}): number — the scroll
   * offset (px) that puts the item in the middle of the rail, never before the start nor past max.
   * Starts are viewport coordinates of the rail's client area and of the item.
   */
  function centredOffset({ position, railStart, railSize, itemStart, itemSize, max }) {
    const target = position + (itemStart - railStart) - (railSize - itemSize) / 2;
    return Math.min(Math.max(0, max), Math.max(0, target));
  }

  /**
   * scrollCue({position, max}): {start, end} — whether the rail can still scroll towards its start
   * and towards its end (a rail within END_TOLERANCE of an end counts as there).
   */
  function scrollCue({ position, max }) {
    if (!(max > END_TOLERANCE)) return { start: false, end: false };
    return { start: position > END_TOLERANCE, end: position < max - END_TOLERANCE };
  }

  // ---------------------------------------------------------------------------------------------
  // Page
  // ---------------------------------------------------------------------------------------------

  const doc = root.document;

  const enhanced = new WeakSet();
  // The latest request per rail; an earlier one still in flight gives way to it.
  const latestRequest = new Map();
  // A clicked rail stays where the pointer found it until its smooth centring starts.
  const heldOffsets = new Map();

  const isVertical = (rail) => root.getComputedStyle(rail).flexDirection.startsWith('column');

  function wheelPixels(event, rail, vertical) {
    if (event.deltaMode === 1) return LINE_PIXELS;
    if (event.deltaMode === 2) return vertical ? rail.clientHeight : rail.clientWidth;
    return 1;
  }

  function onWheel(event) {
    const rail = event.currentTarget;
    const vertical = isVertical(rail);
    const unit = wheelPixels(event, rail, vertical);
    const amount = wheelScroll({
      deltaX: event.deltaX * unit,
      deltaY: event.deltaY * unit,
      position: vertical ? rail.scrollTop : rail.scrollLeft,
      max: vertical ? rail.scrollHeight - rail.clientHeight : rail.scrollWidth - rail.clientWidth,
    });
    if (!amount) return;
    event.preventDefault();
    heldOffsets.delete(rail);
    rail.scrollBy(vertical ? { top: amount, behavior: 'instant' } : { left: amount, behavior: 'instant' });
  }

  function centre(rail) {
    const button = rail.querySelector(PRESSED_SELECTOR);
    if (!button || !rail.isConnected) return;
    const vertical = isVertical(rail);
    const railBox = rail.getBoundingClientRect();
    const box = button.getBoundingClientRect();
    const position = vertical ? rail.scrollTop : rail.scrollLeft;
    const target = centredOffset(vertical
      ? { position, railStart: railBox.top + rail.clientTop, railSize: rail.clientHeight, itemStart: box.top,
        itemSize: box.height, max: rail.scrollHeight - rail.clientHeight }
      : { position, railStart: railBox.left + rail.clientLeft, railSize: rail.clientWidth, itemStart: box.left,
        itemSize: box.width, max: rail.scrollWidth - rail.clientWidth });
    if (Math.abs(target - position) < 1) return;
    rail.scrollTo(vertical ? { top: target, behavior: 'smooth' } : { left: target, behavior: 'smooth' });
  }

  const CUE_GLYPHS = Object.freeze({ start: '‹', end: '›' });

  /** cueArrow(row, end): the row's arrow for one end, made once; a control's cue, left out of pictures. */
  function cueArrow(row, end) {
    const existing = row.querySelector(`:scope > .rail-cue-${end}`);
    if (existing) return existing;
    const arrow = doc.createElement('span');
    arrow.className = `rail-cue rail-cue-${end} capture-exclude`;
    arrow.setAttribute('aria-hidden', 'true');
    arrow.textContent = CUE_GLYPHS[end];
    arrow.hidden = true;
    row.append(arrow);
    return arrow;
  }

  /** showCue(rail): mark the rail's row with the ends it can still scroll to, and where the rail lies in it. */
  function showCue(rail) {
    const row = rail.parentElement;
    if (!row) return;
    const vertical = isVertical(rail);
    const cue = scrollCue(vertical
      ? { position: rail.scrollTop, max: rail.scrollHeight - rail.clientHeight }
      : { position: rail.scrollLeft, max: rail.scrollWidth - rail.clientWidth });
    row.classList.toggle('rail-more-start', cue.start);
    row.classList.toggle('rail-more-end', cue.end);
    cueArrow(row, 'start').hidden = !cue.start;
    cueArrow(row, 'end').hidden = !cue.end;
    row.style.setProperty('--rail-start', `${rail.offsetLeft}px`);
    row.style.setProperty('--rail-end', `${Math.max(0, row.clientWidth - rail.offsetLeft - rail.offsetWidth)}px`);
  }

  function restoreHeld() {
    heldOffsets.forEach((offset, rail) => {
      if (Math.abs(rail.scrollLeft - offset.left) > 0.5 || Math.abs(rail.scrollTop - offset.top) > 0.5) {
        rail.scrollTo({ left: offset.left, top: offset.top, behavior: 'instant' });
      }
    });
  }

  /** requestCentre(rail): centre the rail's pressed period two frames and 30 ms from now. */
  function requestCentre(rail) {
    const request = (latestRequest.get(rail) || 0) + 1;
    latestRequest.set(rail, request);
    root.requestAnimationFrame(() => root.requestAnimationFrame(() => {
      restoreHeld();
      root.setTimeout(() => {
        if (latestRequest.get(rail) !== request) return;
        heldOffsets.delete(rail);
        centre(rail);
      }, CENTRE_DELAY_MS);
    }));
  }

  function onRailClick(event) {
    const rail = event.currentTarget;
    if (!event.target.closest('.period-button')) return;
    if (!heldOffsets.has(rail)) heldOffsets.set(rail, { left: rail.scrollLeft, top: rail.scrollTop });
    requestCentre(rail);
  }

  function enhance(rail) {
    if (enhanced.has(rail)) return;
    enhanced.add(rail);
    rail.addEventListener('wheel', onWheel, { passive: false });
    // On the way down, before the board's own listener redraws: the offset is read from the layout
    // the click found, which costs nothing, instead of forcing a layout of the redrawn page.
    rail.addEventListener('click', onRailClick, true);
    rail.addEventListener('scroll', () => showCue(rail), { passive: true });
    if (typeof root.MutationObserver === 'function') {
      new root.MutationObserver(() => { requestCentre(rail); showCue(rail); }).observe(rail, {
        childList: true, subtree: true, attributes: true, attributeFilter: ['aria-pressed'],
      });
    }
    if (typeof root.ResizeObserver === 'function') new root.ResizeObserver(() => showCue(rail)).observe(rail);
    requestCentre(rail);
    showCue(rail);
  }

  function start() {
    const rails = () => Array.from(doc.querySelectorAll(RAIL_SELECTOR));
    rails().forEach(enhance);
    root.addEventListener('resize', () => rails().forEach(requestCentre));
    // The day and hour rows come and go with their display setting.
    const board = doc.getElementById('periodBoard');
    if (board && typeof root.MutationObserver === 'function') {
      new root.MutationObserver(() => rails().forEach(enhance)).observe(board, { childList: true });
    }
    // The board's own re-centring after a paint comes in the next frame; a held rail is put back
    // in that same frame, before anything is drawn.
    const stage = doc.getElementById('chartStage');
    if (stage) {
      stage.addEventListener('chart-rendered', () => {
        if (heldOffsets.size) root.requestAnimationFrame(restoreHeld);
      });
    }
  }

  const api = Object.freeze({ wheelScroll, centredOffset, scrollCue });
  root.ChartPeriodScroll = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  if (doc) start();
})(globalThis);
