/*
 * teaching-chart-annotations.js — drawings over the chart page: pen strokes, rectangles, arrows and
 * boxed text, kept per chart, and a laser pointer whose fading trace is never stored.
 * Publishes no global object on the page; runs by itself once the page's content is ready.
 * Reads the page elements chartStage, birthClock, caseGender, toggleAnnotation and clearAnnotations,
 * and the board's `chartToast` to say when drawings could not be saved.
 * In Node it exports its pure rules (records, geometry, laser trace, toolbar placement), its state
 * record with the transitions that change it, and its paint rules, for tests.
 *
 * Everything that happens goes through one state record: a transition takes the state and an input
 * (a pointer, a click, a measured box) and returns the next state; the page shell only listens,
 * stores what changed and paints. Stored coordinates are fractions of the drawing surface (the
 * visual viewport), so drawings follow the window when it changes size.
 * @example
 *   rules.parseRecord('{"strokes":[{"points":[{"x":0.1,"y":0.1},{"x":0.2,"y":0.2}]}]}');
 *   // { items: [{ points: [...], type: 'pen' }], rest: {}, legacy: true, unreadable: false }
 *   let state = rules.openChart(rules.freshAnnotations(), '1980.05.20 20:20|男', rules.parseRecord(null));
 *   state = rules.pointerDown(rules.switchOn(state), { id: 1, kind: 'mouse', button: 0, time: 0, px: { x: 380, y: 200 }, at: { x: 0.5, y: 0.5 } });
 *   // state.draft: { type: 'pen', points: [{ x: 0.5, y: 0.5 }], color: '#c53c48', width: 2 }
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['chartToast']),
    ids: Object.freeze(['chartStage', 'birthClock', 'caseGender', 'toggleAnnotation', 'clearAnnotations']),
    creates: Object.freeze(['annotationPalette']),  // the colour trigger's aria-controls names it
  });

  // ---------------------------------------------------------------------------------------------
  // Constants
  // ---------------------------------------------------------------------------------------------

  const RECORD_PREFIX = 'vell-doushu-annotations-v1:';
  const RECENT_KEY = 'vell-doushu-annotation-recent-v1';
  const DOCK_KEY = 'vell-doushu-annotation-dock-v1';
  const LASER_KEY = 'vell-doushu-laser-mode-v1';

  const PALETTE = Object.freeze([
    Object.freeze({ name: '经典', colors: Object.freeze(['#c53c48', '#e05a4e', '#f08a24', '#d9a21b', '#e7c928', '#8fbf2f']) }),
    Object.freeze({ name: '清透', colors: Object.freeze(['#087a4e', '#1aa58a', '#1b9fc1', '#2374d1', '#3858c9', '#6b45c6']) }),
    Object.freeze({ name: '柔彩', colors: Object.freeze(['#9a4bc2', '#c23b9a', '#e05b87', '#8a6048', '#75869b', '#233247']) }),
    Object.freeze({ name: '高亮', colors: Object.freeze(['#ff3b30', '#ff9500', '#ffcc00', '#34c759', '#00c7be', '#007aff', '#af52de', '#ff2d55']) }),
  ]);
  const START_COLOR = '#c53c48';
  const START_WIDTH = 2;
  const RECENT_LIMIT = 8;
  const TEXT_LIMIT = 500;
  const NEW_TEXT_SIZE = 16;

  const DESIGN_WIDTH = 760;        // surface width [px] at which stored widths and sizes are drawn 1:1
  const MISSING_WIDTH_PX = 2.2;
  const MISSING_SIZE_PX = 16;
  const MIN_DRAG = 0.01;           // fraction a rectangle or arrow must span in x or y to be kept
  const MIN_BOX_W = 0.06;
  const MIN_BOX_H = 0.035;
  // Coordinates outside this range cannot come from a drawing on the surface.
  const COORD_MIN = -1;
  const COORD_MAX = 2;
  const MAX_STORED_WIDTH = 64;
  const MAX_STORED_SIZE = 200;
  const MAX_COLOR_LENGTH = 64;
  const FRACTION_DIGITS = 1e5;

  const TEXT_FONT_FAMILY = '-apple-system, BlinkMacSystemFont, "PingFang SC", "Microsoft YaHei", sans-serif';
  const TEXT_BACKING_ALPHA = 0.9;
  const SELECTION_COLOR = '#2374d1';
  const HANDLE_FILL = '#fffdf8';
  const HANDLE_HIT_PX = 16;
  const CORNER_HIT_PX = 12;
  // Touch gets no double click on this page (its zoom guard swallows a quick second tap), so two
  // taps on one text box within this time and distance open its editor.
  const DOUBLE_TAP_MS = 350;
  const DOUBLE_TAP_PX = 24;

  const LASER = Object.freeze({
    dot: Object.freeze({ lifeMs: 520 }),
    line: Object.freeze({ lifeMs: 720 }),
    spacingPx: 7,
    maxSteps: 6,
    maxPoints: 260,
  });

  const DOCK_MARGIN = 4;
  const DOCK_SIDE_PX = 86;
  const DRAG_START_PX = 3;
  const HANDLE_HALF = 20;
  const SNAP_MS = 320;
  const WAVE_MS = 620;
  const EDGE_TAB_WIDTH = 34;

  const CLEAR_QUESTION = '清除当前命盘的所有标注？';
  const MSG = Object.freeze({
    unreadable: '本命盘的标注数据无法读取，已原样保留，新标注未保存。',
    notSaved: '标注未能保存，请检查浏览器存储空间。',
  });

  // The only colour texts the page uses: with anything else (a url(), image-set(), var()…) a stored
  // value could make the offline page fetch an address.
  const HEX_COLOR_RE = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;
  const COLOR_NUMBER = '[+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)%?';
  const FUNCTION_COLOR_RE = new RegExp(`^(?:rgba?|hsla?)\\(\\s*${COLOR_NUMBER}(?:\\s*[,/\\s]\\s*${COLOR_NUMBER}){2,3}\\s*\\)$`, 'i');

  // ---------------------------------------------------------------------------------------------
  // Records (pure)
  // ---------------------------------------------------------------------------------------------

  const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const isCoord = (value) => typeof value === 'number' && Number.isFinite(value) && value >= COORD_MIN && value <= COORD_MAX;
  const roundFraction = (value) => Math.round(value * FRACTION_DIGITS) / FRACTION_DIGITS;

  /** chartKey(clockText: string, genderText: string): string — "1980.05.20 20:20|男". */
  function chartKey(clockText, genderText) {
    return `${String(clockText || '').trim()}|${String(genderText || '').trim()}`;
  }

  /** recordKey(key: string): string — the storage key of a chart's annotation record. */
  function recordKey(key) {
    return RECORD_PREFIX + key;
  }

  /** colorValue(value: any): string | null — the trimmed text of #rgb, #rrggbb, or rgb()/hsl() of numbers; null otherwise. */
  function colorValue(value) {
    if (typeof value !== 'string' || value.length > MAX_COLOR_LENGTH) return null;
    const text = value.trim();
    return HEX_COLOR_RE.test(text) || FUNCTION_COLOR_RE.test(text) ? text : null;
  }

  function colorOf(value) {
    return colorValue(value) || START_COLOR;
  }

  function positiveUpTo(value, limit) {
    return typeof value === 'number' && Number.isFinite(value) && value > 0 && value <= limit ? value : undefined;
  }

  function withOptional(item, name, value) {
    if (value !== undefined) item[name] = value;
    return item;
  }

  function penItem(raw, color) {
    const points = (Array.isArray(raw.points) ? raw.points : [])
      .filter((point) => isRecord(point) && isCoord(point.x) && isCoord(point.y))
      .map((point) => ({ x: point.x, y: point.y }));
    if (points.length < 2) return null;
    return withOptional({ type: 'pen', points, color }, 'width', positiveUpTo(raw.width, MAX_STORED_WIDTH));
  }

  function cornerItem(raw, color) {
    if (![raw.x1, raw.y1, raw.x2, raw.y2].every(isCoord)) return null;
    return withOptional({ type: raw.type, x1: raw.x1, y1: raw.y1, x2: raw.x2, y2: raw.y2, color },
      'width', positiveUpTo(raw.width, MAX_STORED_WIDTH));
  }

  function textItem(raw, color) {
    if (typeof raw.text !== 'string' || !isCoord(raw.x) || !isCoord(raw.y)) return null;
    const item = { type: 'text', x: raw.x, y: raw.y };
    const w = positiveUpTo(raw.w, COORD_MAX);
    const h = positiveUpTo(raw.h, COORD_MAX);
    if (w !== undefined && h !== undefined) Object.assign(item, { w, h });
    item.text = cutText(raw.text);
    withOptional(item, 'size', positiveUpTo(raw.size, MAX_STORED_SIZE));
    item.color = color;
    return item;
  }

  /**
   * normalizeItem(raw: any): object | null
   * A drawable copy of a stored item, or null when its fields cannot be drawn (wrong types,
   * coordinates that no drawing on the surface can have). Unknown types are pen strokes.
   */
  function normalizeItem(raw) {
    if (!isRecord(raw)) return null;
    const color = colorOf(raw.color);
    if (raw.type === 'rect' || raw.type === 'arrow') return cornerItem(raw, color);
    if (raw.type === 'text') return textItem(raw, color);
    return penItem(raw, color);
  }

  const drawnCache = new WeakMap();

  /**
   * drawnItem(item: any): object | null — normalizeItem, remembered per item. Items are never changed
   * in place (a change makes a new item), so what was worked out once stays right.
   */
  function drawnItem(item) {
    if (!item || typeof item !== 'object') return null;
    if (!drawnCache.has(item)) drawnCache.set(item, normalizeItem(item));
    return drawnCache.get(item);
  }

  const readableRecord = (items, rest, legacy) => ({ items, rest, legacy, unreadable: false });
  const UNREADABLE = Object.freeze({ items: Object.freeze([]), rest: Object.freeze({}), legacy: false, unreadable: true });

  /**
   * parseRecord(text: string | null): {items: any[], rest: object, legacy: boolean, unreadable: boolean}
   * Reads a stored annotation record: its items as stored (normalizeItem tells which can be drawn;
   * the others are kept as they are) and its other members (rest). The older {strokes, texts} form
   * reads as the strokes (typed "pen") followed by the texts (typed "text") and is marked legacy so
   * that it is written back in the current form. A value that is not such a record, or cannot be
   * written back as text, is unreadable: it is kept, and nothing is written over it.
   */
  function parseRecord(text) {
    if (text === null || text === undefined) return readableRecord([], {}, false);
    let value;
    try {
      value = JSON.parse(text);
      JSON.stringify(value);
    } catch (error) {
      return UNREADABLE;
    }
    if (!isRecord(value)) return UNREADABLE;
    const { items, strokes, texts, ...rest } = value;
    if (Array.isArray(items)) return readableRecord(items, { ...rest, ...legacyLists(strokes, texts) }, false);
    if (items !== undefined) return UNREADABLE;
    if (strokes === undefined && texts === undefined) return readableRecord([], rest, false);
    if (!(strokes === undefined || Array.isArray(strokes)) || !(texts === undefined || Array.isArray(texts))) return UNREADABLE;
    const typed = (list, type) => (list || []).map((entry) => (isRecord(entry) ? { ...entry, type } : entry));
    return readableRecord(typed(strokes, 'pen').concat(typed(texts, 'text')), rest, true);
  }

  // Old lists beside a current one are not read, but kept.
  function legacyLists(strokes, texts) {
    const kept = {};
    if (strokes !== undefined) kept.strokes = strokes;
    if (texts !== undefined) kept.texts = texts;
    return kept;
  }

  /** serializeRecord(items: any[], rest?: object): string — the stored form {…rest, items}. */
  function serializeRecord(items, rest = {}) {
    return JSON.stringify({ ...rest, items });
  }

  /** cutText(text: string): string — trimmed and cut to its first 500 characters. */
  function cutText(text) {
    return Array.from(String(text).trim()).slice(0, TEXT_LIMIT).join('');
  }

  /** parseRecent(text: string | null): string[] — up to 8 colours, unique ignoring case. */
  function parseRecent(text) {
    let list = [];
    try {
      list = JSON.parse(text);
    } catch (error) {
      return [];
    }
    if (!Array.isArray(list)) return [];
    return list.map(colorValue).filter(Boolean).reduceRight((kept, color) => pushRecent(kept, color), []);
  }

  /** pushRecent(list: string[], color: string): string[] — color first, no case-blind repeat, at most 8. */
  function pushRecent(list, color) {
    const lower = color.toLowerCase();
    return [color].concat(list.filter((entry) => entry.toLowerCase() !== lower)).slice(0, RECENT_LIMIT);
  }

  const sameColor = (a, b) => String(a).toLowerCase() === String(b).toLowerCase();

  /** parseLaserMode(text: any): 'dot' | 'line' — anything but "dot" reads as line. */
  function parseLaserMode(text) {
    return text === 'dot' ? 'dot' : 'line';
  }

  /** parseDock(text: string | null): {x: px, y: px, vertical: boolean} | null. */
  function parseDock(text) {
    let value = null;
    try {
      value = JSON.parse(text);
    } catch (error) {
      return null;
    }
    if (!isRecord(value) || !Number.isFinite(value.x) || !Number.isFinite(value.y)) return null;
    return { x: value.x, y: value.y, vertical: value.vertical === true };
  }

  /** clampWidth(value: any): 1–8 — the stroke setting; a value that is not a number gives 2. */
  function clampWidth(value) {
    const number = Number(value);
    if (value === '' || value === null || !Number.isFinite(number)) return START_WIDTH;
    return Math.min(8, Math.max(1, Math.round(number)));
  }

  // ---------------------------------------------------------------------------------------------
  // Geometry (pure)
  // ---------------------------------------------------------------------------------------------

  /** toFraction(clientX, clientY, box: {left, top, width, height}): {x, y} — rounded fractions of the box. */
  function toFraction(clientX, clientY, box) {
    return {
      x: roundFraction((clientX - box.left) / (box.width || 1)),
      y: roundFraction((clientY - box.top) / (box.height || 1)),
    };
  }

  /** drawnWidth(width: number | undefined, surfaceWidth: px): px. */
  function drawnWidth(width, surfaceWidth) {
    return width === undefined ? MISSING_WIDTH_PX : Math.max(1, width * surfaceWidth / DESIGN_WIDTH);
  }

  /** drawnTextSize(size: number | undefined, surfaceWidth: px): px. */
  function drawnTextSize(size, surfaceWidth) {
    return size === undefined ? MISSING_SIZE_PX : Math.max(11, size * surfaceWidth / DESIGN_WIDTH);
  }

  /** draftKept(draft): whether a finished draft becomes an item (a tap or a tiny drag does not). */
  function draftKept(draft) {
    if (draft.type === 'pen') return draft.points.length > 1;
    // The tolerance keeps a span of exactly 0.01, which subtraction leaves a hair above, out.
    const beyond = (a, b) => Math.abs(b - a) > MIN_DRAG + 1e-9;
    return beyond(draft.x1, draft.x2) || beyond(draft.y1, draft.y2);
  }

  const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

  /** moveBox(box, dx, dy): the box moved by the travel (fractions), kept inside the surface. */
  function moveBox(box, dx, dy) {
    return { x: clamp(box.x + dx, 0, 1 - box.w), y: clamp(box.y + dy, 0, 1 - box.h), w: box.w, h: box.h };
  }

  /**
   * resizeBox(box, corner: 'nw'|'ne'|'sw'|'se', dx, dy): the box with the dragged corner's two edges
   * moved; never smaller than 0.06 × 0.035 of the surface, even when dragged past the opposite edge.
   */
  function resizeBox(box, corner, dx, dy) {
    let left = box.x;
    let right = box.x + box.w;
    let top = box.y;
    let bottom = box.y + box.h;
    if (corner.includes('w')) left += dx; else right += dx;
    if (corner.includes('n')) top += dy; else bottom += dy;
    left = clamp(left, 0, 0.96);
    right = clamp(right, MIN_BOX_W, 1);
    top = clamp(top, 0, 0.975);
    bottom = clamp(bottom, MIN_BOX_H, 1);
    const x = Math.min(left, right - MIN_BOX_W);
    const y = Math.min(top, bottom - MIN_BOX_H);
    return { x, y, w: Math.max(MIN_BOX_W, right - x), h: Math.max(MIN_BOX_H, bottom - y) };
  }

  /** boxCorners(box px): the four corners keyed nw, ne, sw, se. */
  function boxCorners(box) {
    return {
      nw: { x: box.x, y: box.y }, ne: { x: box.x + box.w, y: box.y },
      sw: { x: box.x, y: box.y + box.h }, se: { x: box.x + box.w, y: box.y + box.h },
    };
  }

  function nearCorner(box, point, radius) {
    const corners = boxCorners(box);
    return Object.keys(corners).find((name) => Math.hypot(corners[name].x - point.x, corners[name].y - point.y) <= radius) || null;
  }

  const hasBox = (item) => item.type === 'text' && item.w !== undefined && item.h !== undefined;
  const pxBox = (item, size) => ({ x: item.x * size.width, y: item.y * size.height, w: item.w * size.width, h: item.h * size.height });

  /** cornersOf(item {x1, y1, x2, y2}, size): its two corners in px. */
  function cornersOf(item, size) {
    return [{ x: item.x1 * size.width, y: item.y1 * size.height }, { x: item.x2 * size.width, y: item.y2 * size.height }];
  }

  /**
   * hitText(items, selected: index | -1, point px, size {width, height}): {index, mode, corner} | null
   * The selected box's handles first, then boxes from the topmost down: inside moves, near a corner resizes.
   */
  function hitText(items, selected, point, size) {
    const chosen = items[selected];
    if (chosen && hasBox(chosen)) {
      const corner = nearCorner(pxBox(chosen, size), point, HANDLE_HIT_PX);
      if (corner) return { index: selected, mode: 'resize', corner };
    }
    for (let index = items.length - 1; index >= 0; index -= 1) {
      const item = items[index];
      if (!item || !hasBox(item)) continue;
      const box = pxBox(item, size);
      if (point.x >= box.x && point.x <= box.x + box.w && point.y >= box.y && point.y <= box.y + box.h) {
        return { index, mode: 'move', corner: null };
      }
      const corner = nearCorner(box, point, CORNER_HIT_PX);
      if (corner) return { index, mode: 'resize', corner };
    }
    return null;
  }

  /** editorBox(box px, canvas {width, height}): the text editor's box in px, grown and kept on screen. */
  function editorBox(box, canvas) {
    let { x, y, w, h } = box;
    if (w < 90) {
      w = Math.max(180, 0.24 * canvas.width);
      x = Math.min(x, canvas.width - w - 12);
    }
    if (h < 42) {
      h = Math.max(56, 0.09 * canvas.height);
      y = Math.min(y, canvas.height - h - 12);
    }
    x = Math.max(6, Math.min(x, canvas.width - w - 6));
    y = Math.max(6, Math.min(y, canvas.height - h - 6));
    return { x, y, w, h };
  }

  /** editorActionsAt(box px, canvas): {left, top} of the editor's action bar. */
  function editorActionsAt(box, canvas) {
    return {
      left: Math.max(6, Math.min(canvas.width - 118, box.x + box.w - 112)),
      top: Math.max(6, Math.min(canvas.height - 40, box.y + box.h + 7)),
    };
  }

  /**
   * wrapText(text, maxWidth px, measure(text) → px): string[] — each paragraph wrapped greedily by
   * characters; an empty paragraph gives an empty line.
   */
  function wrapText(text, maxWidth, measure) {
    const lines = [];
    for (const paragraph of String(text).split(/\r?\n/)) {
      let line = '';
      for (const char of Array.from(paragraph)) {
        if (line && measure(line + char) > maxWidth) {
          lines.push(line);
          line = char;
        } else {
          line += char;
        }
      }
      lines.push(line);
    }
    return lines;
  }

  /**
   * textLayout(item {x, y, w, h, text, size}, size {width, height}, measure(text, px) → px):
   * {px, pad, lineHeight, lines, box} — the boxed text as drawn: wrapped inside its width, and its
   * box (px) grown in height to hold every line, never shorter than stored.
   */
  function textLayout(item, size, measure) {
    const px = drawnTextSize(item.size, size.width);
    const pad = Math.max(5, Math.round(px * 0.42));
    const lineHeight = px * 1.38;
    const box = pxBox(item, size);
    const lines = wrapText(item.text, Math.max(0, box.w - 2 * pad), (text) => measure(text, px));
    return { px, pad, lineHeight, lines, box: { ...box, h: Math.max(box.h, 2 * pad + lines.length * lineHeight) } };
  }

  /** arrowHead(from px, to px, lineWidth px): the head's three corners, tip first. */
  function arrowHead(from, to, lineWidth) {
    const length = Math.max(10, lineWidth * 5);
    const angle = Math.atan2(to.y - from.y, to.x - from.x);
    const side = (turn) => ({ x: to.x - length * Math.cos(angle + turn), y: to.y - length * Math.sin(angle + turn) });
    return [{ x: to.x, y: to.y }, side(Math.PI / 6), side(-Math.PI / 6)];
  }

  // ---------------------------------------------------------------------------------------------
  // Laser trace (pure)
  // ---------------------------------------------------------------------------------------------

  /**
   * laserAdd(points, point {x, y px, time ms, color, width}, mode): the new trace. Dot keeps the
   * newest point; line fills the gap with up to 6 evenly spaced points and keeps the newest 260.
   */
  function laserAdd(points, point, mode) {
    if (mode === 'dot') return [point];
    const last = points[points.length - 1];
    if (!last) return [point];
    const distance = Math.hypot(point.x - last.x, point.y - last.y);
    const steps = Math.min(LASER.maxSteps, Math.max(1, Math.ceil(distance / LASER.spacingPx)));
    const added = [];
    for (let step = 1; step <= steps; step += 1) {
      const k = step / steps;
      added.push({ ...point, x: last.x + (point.x - last.x) * k, y: last.y + (point.y - last.y) * k });
    }
    return points.concat(added).slice(-LASER.maxPoints);
  }

  /** laserPrune(points, now ms, mode): the points still alive (520 ms for a dot, 720 ms for a line). */
  function laserPrune(points, now, mode) {
    const life = LASER[mode === 'dot' ? 'dot' : 'line'].lifeMs;
    return points.filter((point) => now - point.time <= life);
  }

  /** hexColor(color): "#rrggbb" of a #rgb or #rrggbb colour (any case); the starting colour otherwise. */
  function hexColor(color) {
    const text = String(color).trim().toLowerCase();
    if (/^#[0-9a-f]{6}$/.test(text)) return text;
    if (/^#[0-9a-f]{3}$/.test(text)) return `#${text[1]}${text[1]}${text[2]}${text[2]}${text[3]}${text[3]}`;
    return START_COLOR;
  }

  // ---------------------------------------------------------------------------------------------
  // Toolbar placement (pure)
  // ---------------------------------------------------------------------------------------------

  /** keepInside(left, top, width, height, view {width, height}): {left, top} 4 px inside the window. */
  function keepInside(left, top, width, height, view) {
    return {
      left: clamp(left, DOCK_MARGIN, Math.max(DOCK_MARGIN, view.width - width - DOCK_MARGIN)),
      top: clamp(top, DOCK_MARGIN, Math.max(DOCK_MARGIN, view.height - height - DOCK_MARGIN)),
    };
  }

  /** wantsVertical(box {left, width}, viewWidth): whether the toolbar sits within 86 px of a side. */
  function wantsVertical(box, viewWidth) {
    return box.left <= DOCK_SIDE_PX || viewWidth - (box.left + box.width) <= DOCK_SIDE_PX;
  }

  /**
   * snapDock(start {left, top}, travel {dx, dy}, size {width, height, collapsed}, view): {x, y, left}
   * Where a released drag docks (whole px): the nearer side, vertically centred on the handle.
   */
  function snapDock(start, travel, size, view) {
    const handleX = start.left + travel.dx + HANDLE_HALF;
    const left = handleX < view.width / 2;
    const width = Math.max(size.width, size.collapsed ? 40 : 72);
    const x = left ? DOCK_MARGIN : view.width - width - DOCK_MARGIN;
    const handleY = start.top + travel.dy + HANDLE_HALF;
    const y = clamp(handleY - size.height / 2, DOCK_MARGIN, Math.max(DOCK_MARGIN, view.height - size.height - DOCK_MARGIN));
    return { x: Math.round(x), y: Math.round(y), left };
  }

  /** edgeTabAt(box {left, top, width, height}, view): {left, top} of the tab that brings the toolbar back. */
  function edgeTabAt(box, view) {
    const onLeft = box.left + box.width / 2 < view.width / 2;
    const centre = box.top + box.height / 2;
    return { left: onLeft ? 0 : view.width - EDGE_TAB_WIDTH, top: clamp(centre - 24, 6, Math.max(6, view.height - 54)), onLeft };
  }

  // ---------------------------------------------------------------------------------------------
  // State
  // ---------------------------------------------------------------------------------------------

  /**
   * freshAnnotations(laserMode?: 'dot' | 'line', recent?: string[]): the module's state at page start.
   * The chart's record: key, items (as stored, drawable or not), rest (its other stored members),
   * unreadable (its stored value cannot be read, so nothing is written over it) and revision (one
   * more for every completed change, each of which writes the record). The tools: on (annotation
   * mode), tool, color, width, laserMode, recent and paletteOpen. The surface: size {width, height
   * px, ratio} and backing (the page's colour behind boxed text, or null). What the hand is doing: pointer (the active pointer's id, or null), draft (the item
   * being drawn), gesture (a text box being moved or resized: {index, mode, corner, from px, box}),
   * selected (the selected text item's index, or -1), editor ({index, box px, text, color} while the
   * text editor is open; index -1 for a new box), lastTap (the last touch on a text box) and laser
   * (the trace, px). The toolbar: bar (freshBar).
   */
  function freshAnnotations(laserMode = 'line', recent = []) {
    return {
      key: '', items: [], rest: {}, unreadable: false, revision: 0,
      on: false, tool: 'pen', color: START_COLOR, width: START_WIDTH, laserMode, recent, paletteOpen: false,
      size: { width: 1, height: 1, ratio: 1 }, backing: null,
      pointer: null, draft: null, gesture: null, selected: -1, editor: null, lastTap: null, laser: [],
      bar: freshBar(),
    };
  }

  /**
   * freshBar(): the toolbar's docking: collapsed, vertical, placed ({left, top} px once it has a
   * position of its own), drag (the handle's pointer {id, x, y, left, top, dx, dy, dragging}), snap (a
   * released drag waiting for the toolbar's measured size), snapping, tab ({left, top, onLeft} of the
   * edge tab that "隐藏" leaves, which turns the mode back on), stored (the dock position to store), and the
   * counts entrance and wave (one more each time the entrance animation or the handle's wave plays).
   */
  function freshBar() {
    return { collapsed: false, vertical: false, placed: null, drag: null, snap: null, snapping: false, tab: null,
      stored: null, entrance: 0, wave: 0 };
  }

  // ---------------------------------------------------------------------------------------------
  // Transitions: (state, input) → the next state, a new record; the same record when the input is
  // ignored. What the page measures comes in as plain records: a pointer on the surface is {id, kind
  // (the pointer type), button, time ms, px {x, y} from the surface's top left, at {x, y} as rounded
  // fractions, samples [{px, at}] (a move's coalesced samples)}; a pointer on the toolbar's handle is
  // {id, kind, button, x, y (client px), up (a release rather than a cancel)}; boxes and the window
  // are {left, top, width, height} px.
  // ---------------------------------------------------------------------------------------------

  const withBar = (state, change) => ({ ...state, bar: { ...state.bar, ...change } });
  const withoutTrace = (laser) => (laser.length ? [] : laser);
  const committed = (state, change) => ({ ...state, ...change, revision: state.revision + 1 });
  const replacedAt = (items, index, item) => items.map((entry, at) => (at === index ? item : entry));
  const removedAt = (items, index) => items.filter((entry, at) => at !== index);

  /** openChart(state, key, parsed: parseRecord's result): that chart's drawings; nothing in hand or selected. */
  function openChart(state, key, parsed) {
    return { ...state, key, items: parsed.items.slice(), rest: parsed.rest, unreadable: parsed.unreadable,
      pointer: null, draft: null, gesture: null, selected: -1, editor: null };
  }

  /** resize(state, view {width, height px}, ratio): the surface's size; the same state when it did not change. */
  function resize(state, view, ratio) {
    const { size } = state;
    if (size.width === view.width && size.height === view.height && size.ratio === ratio) return state;
    return { ...state, size: { width: view.width, height: view.height, ratio } };
  }

  /**
   * fitTextBoxes(state, measure(text, px) → px): every boxed text grown in height to hold its
   * wrapped lines (textLayout), down to the bottom of the surface at most; the same state when each
   * already holds its text. Nothing is written for it: a record keeps its boxes until its next change.
   */
  function fitTextBoxes(state, measure) {
    let items = state.items;
    state.items.forEach((item, index) => {
      const shape = drawnItem(item);
      if (!shape || !hasBox(shape)) return;
      const needed = textLayout(shape, state.size, measure).box.h / state.size.height;
      const h = roundFraction(Math.max(shape.h, Math.min(needed, 1 - shape.y)));
      if (h > shape.h) items = replacedAt(items, index, { ...item, h });
    });
    return items === state.items ? state : { ...state, items };
  }

  /** setBacking(state, color): the page's colour that boxed text is drawn on; the same state when unchanged. */
  function setBacking(state, color) {
    const backing = colorValue(color);
    return backing === state.backing ? state : { ...state, backing };
  }

  function newDraft(state, at) {
    const base = { color: state.color, width: state.width };
    if (state.tool === 'pen') return { type: 'pen', points: [at], ...base };
    const type = state.tool === 'text' ? 'textbox' : state.tool;
    return { type, x1: at.x, y1: at.y, x2: at.x, y2: at.y, ...base };
  }

  const laserPoint = (state, px, time) => ({ x: px.x, y: px.y, time, color: state.color, width: state.width });

  /**
   * pointerDown(state, pointer): a press on the surface while the mode is on, no text is edited and no
   * other pointer is active (mouse: main button only). The laser starts a new trace; the text tool on
   * a text box grabs it (a second quick touch edits it); anything else starts a draft.
   */
  function pointerDown(state, pointer) {
    if (!state.on || state.editor || state.pointer !== null) return state;
    if (pointer.kind === 'mouse' && pointer.button !== 0) return state;
    const pressed = { ...state, pointer: pointer.id };
    if (state.tool === 'laser') return { ...pressed, laser: [laserPoint(state, pointer.px, pointer.time)] };
    if (state.tool === 'text') {
      const hit = hitText(state.items.map(drawnItem), state.selected, pointer.px, state.size);
      if (hit) return pressTextBox(pressed, pointer, hit);
    }
    return { ...pressed, selected: -1, draft: newDraft(state, pointer.at) };
  }

  /** isDoubleTap(previous, tap {index, time ms, x, y px}): a second touch on the same box, soon and near. */
  function isDoubleTap(previous, tap) {
    if (!previous || previous.index !== tap.index || tap.time - previous.time > DOUBLE_TAP_MS) return false;
    return Math.hypot(tap.x - previous.x, tap.y - previous.y) <= DOUBLE_TAP_PX;
  }

  // Touches are remembered for the double tap; mouse presses leave the last touch as it was.
  function pressTextBox(state, pointer, hit) {
    const tap = pointer.kind === 'touch' ? { index: hit.index, time: pointer.time, x: pointer.px.x, y: pointer.px.y } : null;
    if (tap && isDoubleTap(state.lastTap, tap)) return editText({ ...state, lastTap: null }, hit.index);
    const item = drawnItem(state.items[hit.index]);
    return { ...state, lastTap: tap || state.lastTap, selected: hit.index,
      gesture: { ...hit, from: pointer.px, box: { x: item.x, y: item.y, w: item.w, h: item.h } } };
  }

  /**
   * pointerMove(state, pointer): the active pointer moved: the laser adds every sample, a grabbed text
   * box moves or resizes with the travel, a pen draft takes every sample and other drafts move their
   * second corner.
   */
  function pointerMove(state, pointer) {
    if (pointer.id !== state.pointer) return state;
    const { draft, gesture } = state;
    if (state.tool === 'laser' && !draft && !gesture) {
      const laser = pointer.samples.reduce((trace, sample) => laserAdd(trace, laserPoint(state, sample.px, pointer.time), state.laserMode), state.laser);
      return { ...state, laser };
    }
    if (gesture) return moveGesture(state, pointer.px);
    if (!draft) return state;
    if (draft.type === 'pen') return { ...state, draft: { ...draft, points: draft.points.concat(pointer.samples.map((sample) => sample.at)) } };
    return { ...state, draft: { ...draft, x2: pointer.at.x, y2: pointer.at.y } };
  }

  function moveGesture(state, px) {
    const { gesture, size } = state;
    const dx = (px.x - gesture.from.x) / size.width;
    const dy = (px.y - gesture.from.y) / size.height;
    const box = gesture.mode === 'move' ? moveBox(gesture.box, dx, dy) : resizeBox(gesture.box, gesture.corner, dx, dy);
    return { ...state, items: replacedAt(state.items, gesture.index, { ...state.items[gesture.index], ...box }) };
  }

  /**
   * pointerUp(state, id): the active pointer let go (or was cancelled, or left the surface). A moved or
   * resized text box is written; a text box draft opens the editor on the dragged box; a draft that is
   * more than a tap becomes the newest item; smaller drafts vanish.
   */
  function pointerUp(state, id) {
    if (id !== state.pointer) return state;
    const released = dropPointer(state);
    if (state.gesture) return committed(released, {});
    const { draft } = state;
    if (!draft) return released;
    if (draft.type === 'textbox') {
      const [a, b] = cornersOf(draft, state.size);
      return openEditor(released, { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) }, -1);
    }
    return draftKept(draft) ? committed(released, { items: state.items.concat([draft]) }) : released;
  }

  /** dropPointer(state): whatever the active pointer was doing is dropped, without storing it. */
  function dropPointer(state) {
    return { ...state, pointer: null, draft: null, gesture: null };
  }

  /** doubleClick(state, px {x, y}): with the text tool, a double click on a text box edits it. */
  function doubleClick(state, px) {
    if (!state.on || state.tool !== 'text' || state.editor) return state;
    const hit = hitText(state.items.map(drawnItem), state.selected, px, state.size);
    return hit ? editText(state, hit.index) : state;
  }

  function editText(state, index) {
    return openEditor({ ...dropPointer(state), selected: index }, pxBox(drawnItem(state.items[index]), state.size), index);
  }

  // The editor on a dragged box (px) or on item index: its text and colour, or empty in the current colour.
  function openEditor(state, dragged, index) {
    const item = index >= 0 ? drawnItem(state.items[index]) : null;
    const editor = { index, box: editorBox(dragged, state.size), text: item ? item.text : '', color: item ? item.color : state.color };
    return { ...state, editor };
  }

  /** savedBox(box px, size): the editor's box as the rounded fractions a text item stores. */
  function savedBox(box, size) {
    return {
      x: roundFraction(box.x / size.width), y: roundFraction(box.y / size.height),
      w: roundFraction(box.w / size.width), h: roundFraction(box.h / size.height),
    };
  }

  /**
   * commitEditor(state, text): the editor closes and saves: a text (trimmed, first 500 characters) goes
   * into the edited item with the editor's box and the current colour, or into a new item of size 16,
   * and that item is selected; an emptied item is removed; an empty new box stores nothing.
   */
  function commitEditor(state, text) {
    const open = state.editor;
    if (!open) return state;
    const closed = { ...state, editor: null };
    const kept = cutText(text);
    const box = savedBox(open.box, state.size);
    const existing = open.index >= 0 ? state.items[open.index] : null;
    if (!kept) return existing ? committed(closed, { items: removedAt(state.items, open.index), selected: -1 }) : closed;
    if (existing) {
      const item = { ...existing, ...box, text: kept, color: state.color };
      return committed(closed, { items: replacedAt(state.items, open.index, item), selected: open.index });
    }
    const item = { type: 'text', ...box, text: kept, size: NEW_TEXT_SIZE, color: state.color };
    return committed(closed, { items: state.items.concat([item]), selected: state.items.length });
  }

  /** cancelEditor(state): the editor closes and nothing changes. */
  function cancelEditor(state) {
    return state.editor ? { ...state, editor: null } : state;
  }

  /** undo(state): the last drawing on screen goes (items that cannot be drawn stay); written even when none is left. */
  function undo(state) {
    const last = state.items.map(drawnItem).findLastIndex(Boolean);
    return committed(state, { items: last >= 0 ? removedAt(state.items, last) : state.items, selected: -1 });
  }

  /** clearAll(state): every item of the chart goes (asked for first); an open editor closes without saving. */
  function clearAll(state) {
    return committed(state, { items: [], selected: -1, editor: null });
  }

  /** selectTool(state, name): the tool; leaving the laser drops its trace, leaving the text tool its selection. */
  function selectTool(state, name) {
    return { ...state, tool: name, laser: name === 'laser' ? state.laser : withoutTrace(state.laser),
      selected: name === 'text' ? state.selected : -1 };
  }

  /** chooseColor(state, value, remember): a colour value becomes the colour (remembered: first of the recent list); others are ignored. */
  function chooseColor(state, value, remember) {
    const color = colorValue(value);
    if (!color) return state;
    return { ...state, color, recent: remember ? pushRecent(state.recent, color) : state.recent };
  }

  /** pickSwatch(state, value): a swatch's colour, remembered, and the panel closed. */
  function pickSwatch(state, value) {
    return closePalette(chooseColor(state, value, true));
  }

  /** chooseWidth(state, value): the width setting, kept within 1–8 (2 for what is not a number). */
  function chooseWidth(state, value) {
    const width = clampWidth(value);
    return width === state.width ? state : { ...state, width };
  }

  /** chooseLaserMode(state, mode): 'dot', or 'line' for anything else; the trace starts over. */
  function chooseLaserMode(state, mode) {
    return { ...state, laserMode: parseLaserMode(mode), laser: withoutTrace(state.laser) };
  }

  /** laserTick(state, now ms): the trace without its points older than the mode's life. */
  function laserTick(state, now) {
    const laser = laserPrune(state.laser, now, state.laserMode);
    return laser.length === state.laser.length ? state : { ...state, laser };
  }

  /** togglePalette(state): the colour panel opened or closed by its trigger. */
  function togglePalette(state) {
    return { ...state, paletteOpen: !state.paletteOpen };
  }

  /** closePalette(state): the colour panel closed. */
  function closePalette(state) {
    return state.paletteOpen ? { ...state, paletteOpen: false } : state;
  }

  /** switchOn(state): annotation mode on, with the pen and the toolbar out of any edge tab. */
  function switchOn(state) {
    return selectTool(withBar({ ...state, on: true }, { tab: null }), 'pen');
  }

  /**
   * switchOff(state, text): annotation mode off; the editor saves text; the draft, the gesture, the
   * selection and the laser trace go, and the toolbar leaves its edge tab. The drawings stay.
   */
  function switchOff(state, text) {
    const saved = dropPointer(commitEditor(state, text));
    return withBar({ ...saved, on: false, paletteOpen: false, selected: -1, laser: withoutTrace(saved.laser) },
      { tab: null, snapping: false });
  }

  /** pressEscape(state, text): Escape closes the colour panel when it is open, else leaves the mode. */
  function pressEscape(state, text) {
    if (state.paletteOpen) return closePalette(state);
    return state.on ? switchOff(state, text) : state;
  }

  /**
   * hideToEdge(state, box, view, text): "隐藏" ends drawing as switchOff does (the drawings stay, the
   * page takes its clicks again) and leaves a tab at the side the toolbar was on (box: the
   * toolbar's), which switches the mode back on.
   */
  function hideToEdge(state, box, view, text) {
    if (!state.on) return state;
    return withBar(switchOff(state, text), { tab: edgeTabAt(box, view) });
  }

  /** handleDown(state, pointer, box): a press on the toolbar's handle (mouse: main button) may become a drag. */
  function handleDown(state, pointer, box) {
    if (pointer.kind === 'mouse' && pointer.button !== 0) return state;
    return withBar(state, { drag: { id: pointer.id, x: pointer.x, y: pointer.y, left: box.left, top: box.top, dx: 0, dy: 0, dragging: false } });
  }

  /** handleMove(state, pointer): the travel; past 3 px (across plus down) the drag starts and the colour panel closes. */
  function handleMove(state, pointer) {
    const { drag } = state.bar;
    if (!drag || pointer.id !== drag.id) return state;
    const dx = pointer.x - drag.x;
    const dy = pointer.y - drag.y;
    const starts = !drag.dragging && Math.abs(dx) + Math.abs(dy) > DRAG_START_PX;
    const moved = withBar(state, { drag: { ...drag, dx, dy, dragging: drag.dragging || starts } });
    return starts ? closePalette(moved) : moved;
  }

  /** followDrag(state, box, view): the dragged toolbar's place (box: its size now), kept inside the window. */
  function followDrag(state, box, view) {
    const { drag } = state.bar;
    if (!drag) return state;
    return withBar(state, { placed: keepInside(drag.left + drag.dx, drag.top + drag.dy, box.width, box.height, view) });
  }

  /**
   * handleUp(state, pointer): the handle let go. After a drag the toolbar turns vertical (unless
   * collapsed) and waits to snap (snapToSide, once its new size is laid out); a release without a
   * drag is a tap (tapHandle); a cancel without a drag does nothing more.
   */
  function handleUp(state, pointer) {
    const { drag } = state.bar;
    if (!drag || pointer.id !== drag.id) return state;
    if (drag.dragging) {
      return withBar(state, { drag: null, snap: { left: drag.left, top: drag.top, dx: drag.dx, dy: drag.dy },
        snapping: true, vertical: !state.bar.collapsed });
    }
    const released = withBar(state, { drag: null });
    return pointer.up ? tapHandle(released) : released;
  }

  /** snapToSide(state, box, view): the released drag docks at the nearer side (box: the toolbar's size); that dock is stored. */
  function snapToSide(state, box, view) {
    const { snap, collapsed } = state.bar;
    if (!snap) return state;
    const spot = snapDock({ left: snap.left, top: snap.top }, { dx: snap.dx, dy: snap.dy }, { width: box.width, height: box.height, collapsed }, view);
    return withBar(state, { snap: null, placed: { left: spot.x, top: spot.y }, stored: { x: spot.x, y: spot.y, vertical: !collapsed } });
  }

  /** snapEnded(state): the snapping movement is over. */
  function snapEnded(state) {
    return state.bar.snapping ? withBar(state, { snapping: false }) : state;
  }

  /** tapHandle(state): the handle waves and the toolbar folds (closing the colour panel) or unfolds (with its entrance). */
  function tapHandle(state) {
    const collapsed = !state.bar.collapsed;
    const bar = { collapsed, wave: state.bar.wave + 1, entrance: state.bar.entrance + (collapsed ? 0 : 1) };
    return withBar(collapsed ? closePalette(state) : state, bar);
  }

  /** placeStoredDock(state, stored: parseDock's result): the toolbar at its stored dock (vertical unless collapsed). */
  function placeStoredDock(state, stored) {
    if (!stored) return state;
    return withBar(state, { vertical: stored.vertical && !state.bar.collapsed, placed: { left: stored.x, top: stored.y } });
  }

  /** dockVertical(state, box, view): the shown toolbar turns vertical near a side of the window, never while collapsed. */
  function dockVertical(state, box, view) {
    if (!state.on) return state;
    return withBar(state, { vertical: !state.bar.collapsed && wantsVertical(box, view.width) });
  }

  /** keepBarInside(state, box, view): a shown toolbar with a place of its own is kept 4 px inside the window. */
  function keepBarInside(state, box, view) {
    if (!state.on || !state.bar.placed) return state;
    return withBar(state, { placed: keepInside(box.left, box.top, box.width, box.height, view) });
  }

  /** replayEntrance(state): the toolbar's entrance animation plays again. */
  function replayEntrance(state) {
    return withBar(state, { entrance: state.bar.entrance + 1 });
  }

  // ---------------------------------------------------------------------------------------------
  // Paint rules (pure)
  // ---------------------------------------------------------------------------------------------

  const editedIndex = (state) => (state.editor ? state.editor.index : -1);

  function appendedOne(before, after) {
    return after.length === before.length + 1 && before.every((item, index) => after[index] === item);
  }

  /**
   * surfacePlan(before | null, after): {base, overlay} — how the drawing is repainted after a change.
   * base: 'keep', 'append' (one new item on top: painted onto the base) or 'rebuild' (any other change
   * of the items, a completed change, a new size or backing, the edited item); overlay: whether the drawing canvas
   * is painted again (base, draft, selection or editor changed).
   */
  function surfacePlan(before, after) {
    let base = 'keep';
    if (!before || before.size !== after.size || before.backing !== after.backing || editedIndex(before) !== editedIndex(after)) base = 'rebuild';
    else if (before.items !== after.items || before.revision !== after.revision) base = appendedOne(before.items, after.items) ? 'append' : 'rebuild';
    const overlay = base !== 'keep' || before.draft !== after.draft || before.selected !== after.selected || before.editor !== after.editor;
    return { base, overlay };
  }

  /** editorView(editor, size): where the text field and its action bar go (px) and how the field looks. */
  function editorView(editor, size) {
    const { box } = editor;
    return { left: box.x, top: box.y, width: box.w, height: box.h, color: editor.color,
      fontSize: Math.max(14, 16 * size.width / DESIGN_WIDTH), actions: editorActionsAt(box, size) };
  }

  /**
   * paletteAt(anchor, panel, bar: boxes {left, top, right, bottom, width, height}, vertical, view): {left, top}
   * The colour panel beside its trigger, on the side with room, inside the window.
   */
  function paletteAt(anchor, panel, bar, vertical, view) {
    let left = anchor.left;
    let top = anchor.bottom + 8;
    if (vertical) {
      left = anchor.left < view.width / 2 ? bar.right + 8 : bar.left - panel.width - 8;
      top = anchor.top - panel.height / 2;
    } else if (top + panel.height > view.height - 8) {
      top = anchor.top - panel.height - 8;
    }
    return keepInside(left, top, panel.width, panel.height, view);
  }

  // ---------------------------------------------------------------------------------------------
  // Painting (a 2D context in CSS pixels; no page lookups)
  // ---------------------------------------------------------------------------------------------

  /** tracePath(ctx, points px): the smoothed path through the points (quadratic curves via midpoints). */
  function tracePath(ctx, points) {
    ctx.beginPath();
    ctx.moveTo(points[0].x, points[0].y);
    if (points.length === 2) {
      ctx.lineTo(points[1].x, points[1].y);
      return;
    }
    for (let i = 1; i < points.length - 1; i += 1) {
      const next = points[i + 1];
      ctx.quadraticCurveTo(points[i].x, points[i].y, (points[i].x + next.x) / 2, (points[i].y + next.y) / 2);
    }
    const last = points[points.length - 1];
    const before = points[points.length - 2];
    ctx.quadraticCurveTo(before.x, before.y, last.x, last.y);
  }

  function setStroke(ctx, color, width) {
    ctx.strokeStyle = START_COLOR;
    ctx.strokeStyle = color;
    ctx.fillStyle = START_COLOR;
    ctx.fillStyle = color;
    ctx.lineWidth = width;
  }

  function paintPen(ctx, item, size) {
    if (item.points.length < 2) return;
    setStroke(ctx, item.color, drawnWidth(item.width, size.width));
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    tracePath(ctx, item.points.map((p) => ({ x: p.x * size.width, y: p.y * size.height })));
    ctx.stroke();
  }

  function paintRect(ctx, item, size) {
    const [a, b] = cornersOf(item, size);
    setStroke(ctx, item.color, drawnWidth(item.width, size.width));
    ctx.lineJoin = 'miter';
    ctx.strokeRect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
  }

  function paintArrow(ctx, item, size) {
    const [a, b] = cornersOf(item, size);
    const width = drawnWidth(item.width, size.width);
    setStroke(ctx, item.color, width);
    ctx.lineCap = 'round';
    ctx.beginPath();
    ctx.moveTo(a.x, a.y);
    ctx.lineTo(b.x, b.y);
    ctx.stroke();
    const [tip, left, right] = arrowHead(a, b, width);
    ctx.beginPath();
    ctx.moveTo(tip.x, tip.y);
    ctx.lineTo(left.x, left.y);
    ctx.lineTo(right.x, right.y);
    ctx.closePath();
    ctx.fill();
  }

  function fontOf(px) {
    return `600 ${px}px ${TEXT_FONT_FAMILY}`;
  }

  // A measure of text at a drawn size, for textLayout, in the text boxes' font.
  function measureWith(ctx) {
    return (text, px) => {
      ctx.font = fontOf(px);
      return ctx.measureText(text).width;
    };
  }

  function paintBacking(ctx, backing, box) {
    if (!backing) return;
    ctx.save();
    ctx.globalAlpha = TEXT_BACKING_ALPHA;
    ctx.fillStyle = backing;
    ctx.fillRect(box.x, box.y, box.w, box.h);
    ctx.restore();
  }

  // Boxed text wraps inside its box, which grows to hold every line; the page's colour behind it
  // keeps it legible over the stars beneath.
  function paintText(ctx, item, size, backing) {
    const px = drawnTextSize(item.size, size.width);
    ctx.textBaseline = 'top';
    if (!hasBox(item)) {
      ctx.font = fontOf(px);
      const at = { x: item.x * size.width, y: item.y * size.height };
      paintBacking(ctx, backing, { x: at.x - 3, y: at.y - 2, w: ctx.measureText(item.text).width + 6, h: px * 1.38 });
      setStroke(ctx, item.color, 1);
      ctx.fillText(item.text, at.x, at.y);
      return;
    }
    const layout = textLayout(item, size, measureWith(ctx));
    const { box, pad, lineHeight } = layout;
    paintBacking(ctx, backing, box);
    ctx.font = fontOf(px);
    setStroke(ctx, item.color, 1);
    ctx.save();
    ctx.globalAlpha = 0.22;
    ctx.strokeRect(box.x + 0.5, box.y + 0.5, Math.max(0, box.w - 1), Math.max(0, box.h - 1));
    ctx.restore();
    ctx.save();
    ctx.beginPath();
    ctx.rect(box.x + pad, box.y, Math.max(0, box.w - 2 * pad), box.h);
    ctx.clip();
    layout.lines.forEach((line, index) => ctx.fillText(line, box.x + pad, box.y + pad + index * lineHeight));
    ctx.restore();
  }

  /** paintItem(ctx, item, size {width, height}, backing?): one stored item, text on the backing colour; unknown types draw as pen strokes. */
  function paintItem(ctx, item, size, backing = null) {
    if (item.type === 'rect') paintRect(ctx, item, size);
    else if (item.type === 'arrow') paintArrow(ctx, item, size);
    else if (item.type === 'text') paintText(ctx, item, size, backing);
    else paintPen(ctx, item, size);
  }

  function paintTextboxDraft(ctx, draft, size) {
    const [a, b] = cornersOf(draft, size);
    ctx.save();
    setStroke(ctx, draft.color, drawnWidth(draft.width, size.width));
    ctx.setLineDash([6, 4]);
    ctx.strokeRect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
    ctx.restore();
  }

  function paintSelection(ctx, item, size) {
    const box = pxBox(item, size);
    ctx.save();
    ctx.strokeStyle = SELECTION_COLOR;
    ctx.lineWidth = 1.5;
    ctx.setLineDash([5, 4]);
    ctx.strokeRect(box.x, box.y, box.w, box.h);
    ctx.setLineDash([]);
    ctx.fillStyle = HANDLE_FILL;
    for (const corner of Object.values(boxCorners(box))) {
      ctx.beginPath();
      ctx.arc(corner.x, corner.y, 5, 0, Math.PI * 2);
      ctx.fill();
      ctx.stroke();
    }
    ctx.restore();
  }

  function paintLaserDot(ctx, point, now) {
    const life = Math.max(0, 1 - (now - point.time) / LASER.dot.lifeMs);
    const color = hexColor(point.color);
    const radius = 24 + 5 * point.width;
    const glow = ctx.createRadialGradient(point.x, point.y, 0, point.x, point.y, radius);
    glow.addColorStop(0, color);
    glow.addColorStop(0.22, `${color}aa`);
    glow.addColorStop(0.62, `${color}33`);
    glow.addColorStop(1, `${color}00`);
    ctx.globalCompositeOperation = 'lighter';
    ctx.globalAlpha = 0.55 * life;
    ctx.fillStyle = glow;
    ctx.beginPath();
    ctx.arc(point.x, point.y, radius, 0, Math.PI * 2);
    ctx.fill();
    ctx.globalAlpha = 0.95 * life;
    ctx.fillStyle = '#ffffff';
    ctx.beginPath();
    ctx.arc(point.x, point.y, Math.max(2.2, 0.9 * point.width), 0, Math.PI * 2);
    ctx.fill();
  }

  function paintLaserLine(ctx, points) {
    const newest = points[points.length - 1];
    const color = hexColor(newest.color);
    const path = points.length === 1 ? [newest, newest] : points;
    ctx.globalCompositeOperation = 'lighter';
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.strokeStyle = color;
    ctx.shadowColor = color;
    ctx.shadowBlur = 11;
    ctx.globalAlpha = 0.2;
    ctx.lineWidth = Math.max(6, 3.6 * newest.width);
    tracePath(ctx, path);
    ctx.stroke();
    ctx.shadowBlur = 0;
    ctx.shadowColor = 'transparent';
    ctx.globalAlpha = 0.92;
    ctx.lineWidth = Math.max(1.6, newest.width);
    tracePath(ctx, path);
    ctx.stroke();
  }

  /** prepare(ctx, ratio): CSS pixels, full opacity, plain compositing, solid lines. */
  function prepare(ctx, ratio) {
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    ctx.setLineDash([]);
  }

  /** paintBase(ctx, state): every drawable item in list order, except the one in the text editor. */
  function paintBase(ctx, state) {
    const skip = editedIndex(state);
    state.items.forEach((item, index) => {
      const shape = index === skip ? null : drawnItem(item);
      if (shape) paintItem(ctx, shape, state.size, state.backing);
    });
  }

  /** paintOverlay(ctx, state): the draft and the selected text box's outline and handles, over the base. */
  function paintOverlay(ctx, state) {
    const { draft, size } = state;
    if (draft && draft.type === 'textbox') paintTextboxDraft(ctx, draft, size);
    else if (draft) paintItem(ctx, draft, size);
    const chosen = drawnItem(state.items[state.selected]);
    if (chosen && hasBox(chosen) && editedIndex(state) !== state.selected) paintSelection(ctx, chosen, size);
  }

  /** paintLaser(ctx, points, mode, now ms): the trace, a glowing dot at its newest point or a glowing line. */
  function paintLaser(ctx, points, mode, now) {
    if (mode === 'dot') paintLaserDot(ctx, points[points.length - 1], now);
    else paintLaserLine(ctx, points);
  }

  // ---------------------------------------------------------------------------------------------
  // Page shell: listens, runs the transitions on its one state, stores and paints
  // ---------------------------------------------------------------------------------------------

  const VELL_ART = '<svg viewBox="0 0 40 40" aria-hidden="true" focusable="false">'
    + '<path class="vell-tail" d="M29 30c5 1 8-2 8-6" fill="none" stroke-width="2.4" stroke-linecap="round"/>'
    + '<circle class="vell-body" cx="20" cy="21" r="13"/>'
    + '<path class="vell-star" d="M20 2.5l1.6 3.4 3.7.5-2.7 2.5.7 3.7-3.3-1.8-3.3 1.8.7-3.7-2.7-2.5 3.7-.5z"/>'
    + '<circle class="vell-cheek" cx="12.5" cy="25" r="2.2"/><circle class="vell-cheek" cx="27.5" cy="25" r="2.2"/>'
    + '<circle class="vell-eye" cx="15.5" cy="20" r="2"/><circle class="vell-eye" cx="24.5" cy="20" r="2"/>'
    + '<path class="vell-mouth" d="M17.5 26q2.5 2.2 5 0" fill="none" stroke-width="1.6" stroke-linecap="round"/>'
    + '<path class="vell-arm" d="M7.5 22q-3-3-1.5-7" fill="none" stroke-width="2.4" stroke-linecap="round"/>'
    + '</svg>';

  const TOOL_ICONS = Object.freeze({
    pen: '<path d="M4 20l1.2-4.6L16.5 4.1a2 2 0 0 1 2.9 0l.5.5a2 2 0 0 1 0 2.9L8.6 18.8z"/><path d="M14.5 6l3.5 3.5"/>',
    rect: '<rect x="4" y="6" width="16" height="12" rx="1.5"/>',
    arrow: '<path d="M5 19L19 5"/><path d="M10 5h9v9"/>',
    text: '<path d="M5 6V4h14v2"/><path d="M12 4v16"/><path d="M9 20h6"/>',
    laser: '<circle cx="12" cy="12" r="3.2"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>',
  });
  const TOOLS = Object.freeze([['pen', '画笔'], ['rect', '矩形'], ['arrow', '箭头'], ['text', '文字'], ['laser', '激光']]);
  const ACTIONS = Object.freeze([['undo', '撤销'], ['clear', '清空'], ['hide', '隐藏'], ['done', '完成']]);
  const TEXT_TOOL_TITLE = '拖框写字；拖动文字框移动，拖角点缩放，双击改字';

  function start(doc) {
    const stage = doc.getElementById('chartStage');
    if (!stage) return;

    const storage = (() => {
      try {
        return root.localStorage || null;
      } catch (error) {
        return null;
      }
    })();
    const read = (key) => {
      try {
        return storage ? storage.getItem(key) : null;
      } catch (error) {
        return null;
      }
    };
    const write = (key, value) => {
      try {
        if (storage) storage.setItem(key, value);
        return !!storage;
      } catch (error) {
        return false;
      }
    };
    const tell = (message) => {
      if (typeof root.chartToast === 'function') root.chartToast(message, true);
    };

    let state = freshAnnotations(parseLaserMode(read(LASER_KEY)), parseRecent(read(RECENT_KEY)));
    const ui = {};
    const frames = { repaint: 0, base: 0, laser: 0, dock: 0 };
    let audio = null;

    // -------- running the transitions

    /** act(transition, ...inputs): the next state taken, stored and painted; false when the input was ignored. */
    function act(transition, ...inputs) {
      return run(false, transition, inputs);
    }

    /** actInFrame: as act, with the drawing repainted on the next frame (pointer moves come faster than frames). */
    function actInFrame(transition, ...inputs) {
      return run(true, transition, inputs);
    }

    function run(inFrame, transition, inputs) {
      const before = state;
      const next = transition(state, ...inputs);
      if (next === before) return false;
      state = fitted(before, next);
      keep(before);
      paint(before, inFrame);
      return true;
    }

    // Boxed text is fitted to its lines whenever the items or the surface change, before anything
    // is stored or painted.
    const measureText = measureWith(doc.createElement('canvas').getContext('2d'));

    function fitted(before, next) {
      return before && next.items === before.items && next.size === before.size ? next : fitTextBoxes(next, measureText);
    }

    function pageColour() {
      return root.getComputedStyle(doc.documentElement).getPropertyValue('--page-bg').trim();
    }

    // -------- storage

    /** Writes the chart's record; a value that cannot be read is never written over, and a failure is told. */
    function save() {
      if (state.unreadable) tell(MSG.unreadable);
      else if (!write(recordKey(state.key), serializeRecord(state.items, state.rest))) tell(MSG.notSaved);
    }

    function keep(before) {
      if (state.revision !== before.revision) save();
      if (state.recent !== before.recent) write(RECENT_KEY, JSON.stringify(state.recent));
      if (state.bar.stored !== before.bar.stored) write(DOCK_KEY, JSON.stringify(state.bar.stored));
    }

    function currentKey() {
      const clock = doc.getElementById('birthClock');
      const gender = doc.getElementById('caseGender');
      return chartKey(clock ? clock.textContent : '', gender ? gender.textContent : '');
    }

    /** The header's chart key and its parsed record; a record in the older form is written back in the new one. */
    function readChart() {
      const key = currentKey();
      const parsed = parseRecord(read(recordKey(key)));
      if (parsed.legacy) write(recordKey(key), serializeRecord(parsed.items, parsed.rest));
      return [key, parsed];
    }

    // -------- surface

    function makeCanvas(className) {
      const canvas = doc.createElement('canvas');
      canvas.className = className;
      canvas.setAttribute('aria-hidden', 'true');
      doc.body.appendChild(canvas);
      return canvas;
    }

    const context2d = (canvas) => canvas.getContext('2d', { desynchronized: true }) || canvas.getContext('2d');

    ui.canvas = doc.querySelector('canvas.annotation-canvas') || makeCanvas('annotation-canvas');
    ui.laser = doc.querySelector('canvas.annotation-laser') || makeCanvas('annotation-laser');
    ui.base = doc.createElement('canvas');
    const ctx = context2d(ui.canvas);
    const baseCtx = context2d(ui.base);
    const laserCtx = ui.laser.getContext('2d');

    function viewportSize() {
      const view = root.visualViewport;
      const width = view && view.width ? view.width : root.innerWidth;
      const height = view && view.height ? view.height : root.innerHeight;
      return { width: Math.max(1, width || 1), height: Math.max(1, height || 1) };
    }

    /** resizeSurface(): fits the canvases to the viewport; redraws when the size changed. */
    function resizeSurface() {
      act(resize, viewportSize(), root.devicePixelRatio || 1);
    }

    function fitCanvases(before) {
      const { width, height, ratio } = state.size;
      const backing = { width: Math.max(1, Math.round(width * ratio)), height: Math.max(1, Math.round(height * ratio)) };
      if (before && ui.canvas.width === backing.width && ui.canvas.height === backing.height && before.size.ratio === ratio) return;
      for (const canvas of [ui.canvas, ui.laser, ui.base]) {
        canvas.width = backing.width;
        canvas.height = backing.height;
      }
      for (const canvas of [ui.canvas, ui.laser]) {
        canvas.style.width = `${width}px`;
        canvas.style.height = `${height}px`;
      }
    }

    function clearCanvas(context, canvas) {
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.clearRect(0, 0, canvas.width, canvas.height);
    }

    function rebuildBase() {
      clearCanvas(baseCtx, ui.base);
      prepare(baseCtx, state.size.ratio);
      paintBase(baseCtx, state);
    }

    // A new item lies on top of all others, so painting it onto the base equals a rebuild.
    function paintNewest() {
      const shape = drawnItem(state.items[state.items.length - 1]);
      prepare(baseCtx, state.size.ratio);
      if (shape) paintItem(baseCtx, shape, state.size, state.backing);
    }

    function repaintNow() {
      if (frames.repaint) root.cancelAnimationFrame(frames.repaint);
      frames.repaint = 0;
      clearCanvas(ctx, ui.canvas);
      ctx.drawImage(ui.base, 0, 0);
      prepare(ctx, state.size.ratio);
      paintOverlay(ctx, state);
    }

    function scheduleRepaint() {
      frames.repaint = frames.repaint || root.requestAnimationFrame(repaintNow);
    }

    function scheduleBaseRebuild() {
      frames.base = frames.base || root.requestAnimationFrame(() => {
        frames.base = 0;
        rebuildBase();
        repaintNow();
      });
    }

    function paintSurface(before, inFrame) {
      if (!before || before.size !== state.size) fitCanvases(before);
      const plan = surfacePlan(before, state);
      // The editor opening or closing shows at once: the field stands over the drawing.
      const later = inFrame && before && before.editor === state.editor;
      if (plan.base === 'append') paintNewest();
      if (plan.base === 'rebuild' && later) {
        scheduleBaseRebuild();
        return;
      }
      if (plan.base === 'rebuild') rebuildBase();
      if (plan.overlay && later) scheduleRepaint();
      else if (plan.overlay) repaintNow();
    }

    // -------- laser

    function laserFrame() {
      frames.laser = 0;
      const now = root.performance.now();
      act(laserTick, now);
      if (!state.laser.length) return;
      clearCanvas(laserCtx, ui.laser);
      prepare(laserCtx, state.size.ratio);
      paintLaser(laserCtx, state.laser, state.laserMode, now);
      frames.laser = frames.laser || root.requestAnimationFrame(laserFrame);
    }

    function paintLaserTrace(before) {
      if (before && before.laser === state.laser) return;
      if (state.laser.length) {
        frames.laser = frames.laser || root.requestAnimationFrame(laserFrame);
        return;
      }
      if (frames.laser) root.cancelAnimationFrame(frames.laser);
      frames.laser = 0;
      clearCanvas(laserCtx, ui.laser);
    }

    // -------- text editor

    function actionButton(label, className) {
      const node = doc.createElement('button');
      node.type = 'button';
      node.className = className;
      node.textContent = label;
      return node;
    }

    const editorText = () => (ui.editor ? ui.editor.field.value : '');

    function closeEditor(saving) {
      if (!state.editor) return;
      if (saving) act(commitEditor, editorText());
      else act(cancelEditor);
    }

    function showEditor(editor) {
      const view = editorView(editor, state.size);
      const field = doc.createElement('textarea');
      field.className = 'annotation-text-editor';
      field.placeholder = '输入文字';
      field.spellcheck = false;
      field.value = editor.text;
      Object.assign(field.style, {
        left: `${view.left}px`, top: `${view.top}px`, width: `${view.width}px`, height: `${view.height}px`,
        color: view.color, borderColor: view.color, fontSize: `${view.fontSize}px`,
      });
      const bar = doc.createElement('div');
      bar.className = 'annotation-text-actions';
      bar.style.left = `${view.actions.left}px`;
      bar.style.top = `${view.actions.top}px`;
      const ok = actionButton('确定', 'annotation-text-ok');
      const cancel = actionButton('取消', 'annotation-text-cancel');
      bar.append(ok, cancel);
      // The bar must not take the focus: the field's blur would save before 取消 could cancel.
      bar.addEventListener('pointerdown', (event) => event.preventDefault());
      bar.addEventListener('mousedown', (event) => event.preventDefault());
      ok.addEventListener('click', () => closeEditor(true));
      cancel.addEventListener('click', () => closeEditor(false));
      field.addEventListener('blur', () => closeEditor(true));
      field.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          closeEditor(false);
        } else if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
          event.preventDefault();
          closeEditor(true);
        }
      });
      doc.body.append(field, bar);
      ui.editor = { field, bar };
      root.requestAnimationFrame(() => {
        if (!ui.editor || ui.editor.field !== field) return;
        field.focus({ preventScroll: true });
        field.setSelectionRange(field.value.length, field.value.length);
      });
    }

    function paintEditor(before) {
      if (before && before.editor === state.editor) return;
      const shown = ui.editor;
      ui.editor = null;
      if (shown) {
        shown.field.remove();
        shown.bar.remove();
      }
      if (state.editor) showEditor(state.editor);
    }

    // -------- toolbar markup

    function element(tag, className, text) {
      const node = doc.createElement(tag);
      if (className) node.className = className;
      if (text !== undefined) node.textContent = text;
      return node;
    }

    function button(className, label, attributes = {}) {
      const node = element('button', className, label);
      node.type = 'button';
      for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
      return node;
    }

    function iconButton(name, label, attributes) {
      const node = button('annotation-tool', '', attributes);
      node.innerHTML = `<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false">${TOOL_ICONS[name]}</svg>`;
      node.append(element('span', 'annotation-tool-label', label));
      return node;
    }

    function buildToolbar() {
      const bar = element('div', 'annotation-toolbar');
      bar.hidden = true;
      bar.setAttribute('role', 'toolbar');
      bar.setAttribute('aria-label', '标注工具');

      const handle = button('annotation-vell', '', {
        'aria-label': '拖动标注工具栏，点击收起或展开', title: '拖动移动 · 点击收起/展开', 'aria-expanded': 'true',
      });
      handle.innerHTML = VELL_ART;

      const tools = element('div', 'annotation-group annotation-tools');
      for (const [name, label] of TOOLS) {
        const attributes = { 'data-anno-tool': name, 'aria-pressed': 'false' };
        if (name === 'text') attributes.title = TEXT_TOOL_TITLE;
        tools.append(iconButton(name, label, attributes));
      }

      const laserOptions = element('div', 'annotation-group annotation-laser-options');
      laserOptions.id = 'annotationLaserOptions';
      laserOptions.hidden = true;
      laserOptions.append(button('annotation-chip', '点', { 'data-laser-mode': 'dot', 'aria-pressed': 'false' }),
        button('annotation-chip', '线', { 'data-laser-mode': 'line', 'aria-pressed': 'false' }));

      const widthGroup = element('label', 'annotation-group annotation-width');
      const range = element('input');
      Object.assign(range, { type: 'range', id: 'annotationWidth', min: '1', max: '8', step: '1', value: String(state.width) });
      range.setAttribute('aria-label', '标注线条粗细');
      const out = element('output', 'annotation-width-out', String(state.width));
      out.id = 'annotationWidthOut';
      widthGroup.append(element('span', 'annotation-width-label', '粗细'), range, out);

      const colorGroup = element('div', 'annotation-group annotation-color-group');
      const trigger = button('annotation-color-trigger', '', {
        'aria-label': '选择标注颜色', title: '选择标注颜色', 'aria-expanded': 'false', 'aria-controls': 'annotationPalette',
      });
      trigger.id = 'annotationColorTrigger';
      trigger.append(element('span', 'annotation-color-dot'), element('span', 'annotation-color-label', '颜色'));
      colorGroup.append(trigger);

      const actions = element('div', 'annotation-group annotation-actions');
      for (const [name, label] of ACTIONS) actions.append(button('annotation-action', label, { 'data-anno-act': name }));

      bar.append(handle, tools, laserOptions, widthGroup, colorGroup, actions, element('p', 'annotation-hint', '拖出矩形 → 框内输入文字'));
      doc.body.append(bar);
      Object.assign(ui, { toolbar: bar, handle, laserOptions, range, out, trigger, palette: buildPalette() });
      doc.body.append(ui.palette);
    }

    function swatch(value, label) {
      const node = button('annotation-color', '', {
        'data-anno-color': value, title: value, 'aria-label': `${label} ${value}`, 'aria-pressed': 'false',
      });
      node.style.setProperty('--anno-color', value);
      return node;
    }

    function buildPalette() {
      const panel = element('div', 'annotation-palette');
      panel.id = 'annotationPalette';
      panel.hidden = true;
      panel.setAttribute('role', 'dialog');
      panel.setAttribute('aria-label', '标注颜色');
      const head = element('div', 'annotation-palette-head');
      head.append(element('span', 'annotation-palette-title', '标注颜色'),
        button('annotation-palette-close', '×', { 'aria-label': '关闭颜色面板' }));
      const recentSection = element('section', 'annotation-palette-section annotation-recent-section');
      const strip = element('div', 'annotation-swatches');
      strip.id = 'annotationRecent';
      recentSection.append(element('div', 'annotation-palette-name', '最近使用'), strip);
      panel.append(head, recentSection);
      for (const group of PALETTE) {
        const section = element('section', 'annotation-palette-section');
        const swatches = element('div', 'annotation-swatches');
        for (const value of group.colors) swatches.append(swatch(value, '使用颜色'));
        section.append(element('div', 'annotation-palette-name', group.name), swatches);
        panel.append(section);
      }
      const custom = element('label', 'annotation-custom-color');
      const input = element('input');
      Object.assign(input, { type: 'color', id: 'annotationColor', value: hexColor(state.color) });
      input.setAttribute('aria-label', '自定义标注颜色');
      custom.append(element('span', '', '自定义颜色'), input);
      panel.append(custom);
      Object.assign(ui, { recentSection, recentStrip: strip, colorInput: input });
      return panel;
    }

    // -------- toolbar painting

    function setAttr(node, name, value) {
      if (node.getAttribute(name) !== value) node.setAttribute(name, value);
    }

    function paintTool() {
      for (const node of ui.toolbar.querySelectorAll('[data-anno-tool]')) setAttr(node, 'aria-pressed', String(node.dataset.annoTool === state.tool));
      ui.laserOptions.hidden = state.tool !== 'laser';
      ui.toolbar.classList.toggle('text-tool-active', state.tool === 'text');
      ui.canvas.classList.toggle('laser-tool', state.tool === 'laser');
    }

    function paintLaserMode() {
      for (const node of ui.toolbar.querySelectorAll('[data-laser-mode]')) setAttr(node, 'aria-pressed', String(node.dataset.laserMode === state.laserMode));
    }

    function paintWidth() {
      ui.range.value = String(state.width);
      ui.out.textContent = String(state.width);
    }

    function renderRecent() {
      ui.recentStrip.textContent = '';
      for (const value of state.recent) ui.recentStrip.append(swatch(value, '最近使用颜色'));
      ui.recentSection.hidden = state.recent.length === 0;
    }

    function markColor() {
      for (const node of ui.palette.querySelectorAll('.annotation-color')) setAttr(node, 'aria-pressed', String(sameColor(node.dataset.annoColor, state.color)));
      ui.trigger.style.setProperty('--anno-color', state.color);
      if (ui.colorInput.value !== hexColor(state.color)) ui.colorInput.value = hexColor(state.color);
    }

    const viewSize = () => ({ width: root.innerWidth, height: root.innerHeight });
    const barBox = () => ui.toolbar.getBoundingClientRect();

    function paintPalette() {
      ui.palette.hidden = !state.paletteOpen;
      ui.trigger.setAttribute('aria-expanded', String(state.paletteOpen));
      if (!state.paletteOpen) return;
      const inside = paletteAt(ui.trigger.getBoundingClientRect(), ui.palette.getBoundingClientRect(), barBox(), state.bar.vertical, viewSize());
      ui.palette.style.left = `${inside.left}px`;
      ui.palette.style.top = `${inside.top}px`;
    }

    // The toolbar shows its tool, width and colour as the state has them when the mode switches, and
    // afterwards what changed.
    function paintControls(before) {
      const all = !before || before.on !== state.on;
      if (all || before.tool !== state.tool) paintTool();
      if (all || before.laserMode !== state.laserMode) paintLaserMode();
      if (all || before.width !== state.width) paintWidth();
      if (!before || before.recent !== state.recent) renderRecent();
      if (all || before.recent !== state.recent || before.color !== state.color) markColor();
      if (before && before.paletteOpen !== state.paletteOpen) paintPalette();
    }

    function paintMode(before) {
      if (!before || before.on === state.on) return;
      doc.documentElement.classList.toggle('annotation-mode', state.on);
      const entry = doc.getElementById('toggleAnnotation');
      if (entry) entry.setAttribute('aria-pressed', String(state.on));
      ui.toolbar.hidden = !state.on;
    }

    function playEntrance() {
      ui.toolbar.classList.remove('toolbar-in');
      void ui.toolbar.offsetWidth;
      ui.toolbar.classList.add('toolbar-in');
    }

    function paintEdgeTab() {
      if (ui.edgeTab) ui.edgeTab.remove();
      ui.edgeTab = null;
      const at = state.bar.tab;
      if (!at) return;
      const tab = button('annotation-edge-tab', '', { title: '显示标注工具栏', 'aria-label': '显示标注工具栏' });
      tab.innerHTML = VELL_ART;
      tab.classList.toggle('on-left', at.onLeft);
      tab.style.left = `${at.left}px`;
      tab.style.top = `${at.top}px`;
      tab.addEventListener('click', () => setMode(true));
      doc.body.append(tab);
      ui.edgeTab = tab;
    }

    function wave() {
      ui.handle.classList.add('vell-wave');
      root.setTimeout(() => ui.handle.classList.remove('vell-wave'), WAVE_MS);
      chirp();
    }

    function paintBar(before) {
      const was = before ? before.bar : null;
      const { bar } = state;
      if (was === bar) return;
      const node = ui.toolbar;
      node.classList.toggle('collapsed', bar.collapsed);
      setAttr(ui.handle, 'aria-expanded', String(!bar.collapsed));
      node.classList.toggle('dock-vertical', bar.vertical);
      node.classList.toggle('dock-dragging', !!(bar.drag && bar.drag.dragging));
      node.classList.toggle('dock-snapping', bar.snapping);
      node.classList.toggle('edge-hidden', !!bar.tab);
      if (bar.placed && (!was || was.placed !== bar.placed)) {
        node.classList.add('dock-placed');
        node.style.left = `${bar.placed.left}px`;
        node.style.top = `${bar.placed.top}px`;
      }
      if (!was || was.tab !== bar.tab) paintEdgeTab();
      if (was && was.wave !== bar.wave) wave();
      if (was && was.entrance !== bar.entrance) playEntrance();
    }

    function paint(before, inFrame) {
      paintSurface(before, inFrame);
      paintLaserTrace(before);
      paintEditor(before);
      paintMode(before);
      paintControls(before);
      paintBar(before);
    }

    // Two short rising tones; a page without sound just stays quiet.
    function chirp() {
      try {
        const Audio = root.AudioContext || root.webkitAudioContext;
        if (!Audio) return;
        audio = audio || new Audio();
        const t0 = audio.currentTime;
        [[0, 760, 980], [0.075, 1050, 1320]].forEach(([offset, from, to]) => {
          const tone = audio.createOscillator();
          const gain = audio.createGain();
          const begin = t0 + offset;
          tone.type = 'triangle';
          tone.frequency.setValueAtTime(from, begin);
          tone.frequency.exponentialRampToValueAtTime(to, begin + 0.09);
          gain.gain.setValueAtTime(0.0001, begin);
          gain.gain.exponentialRampToValueAtTime(0.055, begin + 0.012);
          gain.gain.exponentialRampToValueAtTime(0.0001, begin + 0.1);
          tone.connect(gain).connect(audio.destination);
          tone.start(begin);
          tone.stop(begin + 0.11);
        });
      } catch (error) {
        // Sound is a nicety.
      }
    }

    // -------- listening: the drawing surface

    function samplesOf(event) {
      const list = typeof event.getCoalescedEvents === 'function' ? event.getCoalescedEvents() : [];
      return list && list.length ? list : [event];
    }

    const pxIn = (sample, box) => ({ x: sample.clientX - box.left, y: sample.clientY - box.top });

    /** The pointer record of an event on the surface; with its coalesced samples for a move. */
    function pointerOf(event, withSamples) {
      const box = ui.canvas.getBoundingClientRect();
      const spot = (sample) => ({ px: pxIn(sample, box), at: toFraction(sample.clientX, sample.clientY, box) });
      const pointer = { id: event.pointerId, kind: event.pointerType, button: event.button, time: root.performance.now(), ...spot(event) };
      if (withSamples) pointer.samples = samplesOf(event).map(spot);
      return pointer;
    }

    function capture(event) {
      try {
        ui.canvas.setPointerCapture(event.pointerId);
      } catch (error) {
        // Pointers the browser no longer tracks cannot be captured; the stroke still follows them.
      }
    }

    function onPointerDown(event) {
      if (!actInFrame(pointerDown, pointerOf(event, false))) return;
      event.preventDefault();
      if (state.pointer === event.pointerId) capture(event);
    }

    function onPointerMove(event) {
      if (event.pointerId === state.pointer) actInFrame(pointerMove, pointerOf(event, true));
    }

    function onDoubleClick(event) {
      act(doubleClick, pxIn(event, ui.canvas.getBoundingClientRect()));
    }

    function onChartRendered() {
      if (currentKey() !== state.key) {
        // Text being typed belongs to the chart it was started on.
        closeEditor(true);
        act(openChart, ...readChart());
      }
      root.requestAnimationFrame(() => resizeSurface());
    }

    // -------- listening: the toolbar

    function setMode(on) {
      if (!on) {
        act(switchOff, editorText());
        return;
      }
      act(switchOn);
      resizeSurface();
      root.requestAnimationFrame(() => {
        if (!state.on) return;
        const stored = parseDock(read(DOCK_KEY));
        act(placeStoredDock, stored);
        act(stored ? keepBarInside : dockVertical, barBox(), viewSize());
        act(replayEntrance);
      });
    }

    function confirmClear() {
      let agreed = false;
      try {
        agreed = root.confirm(CLEAR_QUESTION);
      } catch (error) {
        agreed = false;
      }
      if (agreed) act(clearAll);
    }

    function runAction(name) {
      if (name === 'undo') act(undo);
      else if (name === 'clear') confirmClear();
      else if (name === 'hide') act(hideToEdge, barBox(), viewSize(), editorText());
      else if (name === 'done') setMode(false);
    }

    function onToolbarClick(event) {
      const target = event.target.closest('button');
      if (!target || !ui.toolbar.contains(target)) return;
      if (target.dataset.annoTool) {
        act(selectTool, target.dataset.annoTool);
      } else if (target.dataset.laserMode) {
        act(chooseLaserMode, target.dataset.laserMode);
        write(LASER_KEY, state.laserMode);
      } else if (target === ui.trigger) {
        act(togglePalette);
      } else if (target.dataset.annoAct) {
        runAction(target.dataset.annoAct);
      }
    }

    function onPaletteClick(event) {
      const target = event.target.closest('button');
      if (!target) return;
      if (target.classList.contains('annotation-palette-close')) act(closePalette);
      else if (target.dataset.annoColor) act(pickSwatch, target.dataset.annoColor);
    }

    // Folded or unfolded, the toolbar decides its side and keeps inside the window at its new size.
    function settleBar() {
      act(dockVertical, barBox(), viewSize());
      act(keepBarInside, barBox(), viewSize());
    }

    const handlePointer = (event) => ({ id: event.pointerId, kind: event.pointerType, button: event.button,
      x: event.clientX, y: event.clientY, up: event.type === 'pointerup' });

    function onHandleDown(event) {
      if (!act(handleDown, handlePointer(event), barBox())) return;
      try {
        ui.handle.setPointerCapture(event.pointerId);
      } catch (error) {
        // Without capture the drag still follows the handle.
      }
    }

    function onHandleMove(event) {
      if (!act(handleMove, handlePointer(event)) || !state.bar.drag.dragging) return;
      frames.dock = frames.dock || root.requestAnimationFrame(() => {
        frames.dock = 0;
        act(followDrag, barBox(), viewSize());
      });
    }

    function onHandleUp(event) {
      const folded = state.bar.collapsed;
      if (!act(handleUp, handlePointer(event))) return;
      if (frames.dock) root.cancelAnimationFrame(frames.dock);
      frames.dock = 0;
      if (state.bar.snap) {
        act(snapToSide, barBox(), viewSize());
        root.setTimeout(() => act(snapEnded), SNAP_MS);
      } else if (state.bar.collapsed !== folded) {
        settleBar();
      }
    }

    function onKeyDown(event) {
      if (event.key === 'Escape') act(pressEscape, editorText());
    }

    function onOutsidePress(event) {
      if (!state.paletteOpen) return;
      if (ui.palette.contains(event.target) || ui.trigger.contains(event.target)) return;
      act(closePalette);
    }

    function blockZoom() {
      const cancel = (event) => event.preventDefault();
      doc.addEventListener('gesturestart', cancel, { passive: false });
      doc.addEventListener('touchmove', (event) => {
        if (event.touches && event.touches.length > 1) event.preventDefault();
      }, { passive: false });
      doc.addEventListener('wheel', (event) => {
        if (event.ctrlKey) event.preventDefault();
      }, { passive: false });
    }

    // -------- start

    function wire() {
      const canvas = ui.canvas;
      const release = (event) => act(pointerUp, event.pointerId);
      canvas.addEventListener('pointerdown', onPointerDown);
      canvas.addEventListener('pointermove', onPointerMove);
      canvas.addEventListener('pointerup', release);
      canvas.addEventListener('pointercancel', release);
      canvas.addEventListener('pointerleave', release);
      canvas.addEventListener('dblclick', onDoubleClick);
      ui.toolbar.addEventListener('click', onToolbarClick);
      ui.palette.addEventListener('click', onPaletteClick);
      ui.range.addEventListener('input', () => act(chooseWidth, ui.range.value));
      ui.colorInput.addEventListener('input', () => act(chooseColor, ui.colorInput.value, false));
      ui.colorInput.addEventListener('change', () => act(chooseColor, ui.colorInput.value, true));
      ui.handle.addEventListener('pointerdown', onHandleDown);
      ui.handle.addEventListener('pointermove', onHandleMove);
      ui.handle.addEventListener('pointerup', onHandleUp);
      ui.handle.addEventListener('pointercancel', onHandleUp);
      // The handle is worked by pointer; keyboard users toggle it with Enter or Space.
      ui.handle.addEventListener('click', (event) => {
        if (event.detail !== 0) return;
        act(tapHandle);
        settleBar();
      });
      const toggle = doc.getElementById('toggleAnnotation');
      if (toggle) toggle.addEventListener('click', () => setMode(!state.on));
      const clear = doc.getElementById('clearAnnotations');
      if (clear) clear.addEventListener('click', confirmClear);
      stage.addEventListener('chart-rendered', onChartRendered);
      if (typeof root.ResizeObserver === 'function') new root.ResizeObserver(resizeSurface).observe(stage);
      root.addEventListener('resize', () => {
        resizeSurface();
        // The toolbar is hidden while the mode is off: its box would lay the page out for nothing.
        if (!state.on) return;
        act(keepBarInside, barBox(), viewSize());
        act(dockVertical, barBox(), viewSize());
      });
      doc.addEventListener('keydown', onKeyDown);
      doc.addEventListener('pointerdown', onOutsidePress, true);
      // The theme, the eye-care mode and the background colour all live on the root element.
      if (typeof root.MutationObserver === 'function') {
        new root.MutationObserver(() => act(setBacking, pageColour()))
          .observe(doc.documentElement, { attributes: true, attributeFilter: ['data-theme', 'class', 'style'] });
      }
      blockZoom();
    }

    state = fitted(null, setBacking(openChart(resize(state, viewportSize(), root.devicePixelRatio || 1), ...readChart()), pageColour()));
    buildToolbar();
    wire();
    paint(null, false);
  }

  const rules = Object.freeze({
    PALETTE, START_COLOR,
    chartKey, recordKey, normalizeItem, parseRecord, serializeRecord, cutText, colorValue,
    parseRecent, pushRecent, parseLaserMode, parseDock, clampWidth,
    toFraction, drawnWidth, drawnTextSize, draftKept, moveBox, resizeBox, hitText, editorBox, editorActionsAt,
    wrapText, textLayout, arrowHead, laserAdd, laserPrune, hexColor, keepInside, wantsVertical, snapDock, edgeTabAt,
    freshAnnotations, freshBar,
    openChart, resize, fitTextBoxes, setBacking, pointerDown, pointerMove, pointerUp, dropPointer, doubleClick, isDoubleTap,
    commitEditor, cancelEditor, undo, clearAll, selectTool, chooseColor, pickSwatch, chooseWidth, chooseLaserMode,
    laserTick, togglePalette, closePalette, switchOn, switchOff, pressEscape, hideToEdge,
    handleDown, handleMove, followDrag, handleUp, snapToSide, snapEnded, tapHandle, placeStoredDock, dockVertical,
    keepBarInside, replayEntrance,
    surfacePlan, editorView, paletteAt,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = rules;

  const doc = root.document;
  if (doc && typeof doc.getElementById === 'function') {
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', () => start(doc), { once: true });
    else start(doc);
  }
})(globalThis);
