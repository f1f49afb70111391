/*
 * teaching-chart-annotations.js — drawings over the chart page: pen strokes, rectangles, arrows and
 * boxed text, kept per chart, and a laser pointer whose fading trace is never stored.
 * Publishes no global object on the page; runs by itself once the page's content is ready.
 * Reads the page elements chartStage, birthClock, caseGender, toggleAnnotation and clearAnnotations,
 * and the board's `chartToast` to say when drawings could not be saved.
 * In Node it exports its pure rules (records, geometry, laser trace, toolbar placement) for tests.
 *
 * Stored coordinates are fractions of the drawing surface (the visual viewport), so drawings follow
 * the window when it changes size.
 * @example
 *   rules.parseRecord('{"strokes":[{"points":[{"x":0.1,"y":0.1},{"x":0.2,"y":0.2}]}]}');
 *   // { items: [{ points: [...], type: 'pen' }], rest: {}, legacy: true, unreadable: false }
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['chartToast']),
    ids: Object.freeze(['chartStage', 'birthClock', 'caseGender', 'toggleAnnotation', 'clearAnnotations',
      'annotationLaserOptions']),
    creates: Object.freeze(['annotationLaserOptions', 'annotationPalette']),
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

  function cornersOf(item, size) {
    return [{ x: item.x1 * size.width, y: item.y1 * size.height }, { x: item.x2 * size.width, y: item.y2 * size.height }];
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

  function paintText(ctx, item, size) {
    const px = drawnTextSize(item.size, size.width);
    ctx.font = fontOf(px);
    ctx.textBaseline = 'top';
    setStroke(ctx, item.color, 1);
    if (!hasBox(item)) {
      ctx.fillText(item.text, item.x * size.width, item.y * size.height);
      return;
    }
    const box = pxBox(item, size);
    ctx.save();
    ctx.globalAlpha = 0.22;
    ctx.strokeRect(box.x + 0.5, box.y + 0.5, Math.max(0, box.w - 1), Math.max(0, box.h - 1));
    ctx.restore();
    const pad = Math.max(5, Math.round(px * 0.42));
    const inner = { x: box.x + pad, y: box.y + pad, w: Math.max(0, box.w - 2 * pad), h: Math.max(0, box.h - 2 * pad) };
    ctx.save();
    ctx.beginPath();
    ctx.rect(inner.x, inner.y, inner.w, inner.h);
    ctx.clip();
    const lineHeight = px * 1.38;
    wrapText(item.text, inner.w, (text) => ctx.measureText(text).width).some((line, index) => {
      const top = inner.y + index * lineHeight;
      if (top > box.y + box.h) return true;
      ctx.fillText(line, inner.x, top);
      return false;
    });
    ctx.restore();
  }

  /** paintItem(ctx, item, size {width, height}): one stored item; unknown types draw as pen strokes. */
  function paintItem(ctx, item, size) {
    if (item.type === 'rect') paintRect(ctx, item, size);
    else if (item.type === 'arrow') paintArrow(ctx, item, size);
    else if (item.type === 'text') paintText(ctx, item, size);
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

  // ---------------------------------------------------------------------------------------------
  // Page module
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

    const ui = {};
    let key = '';
    // The chart's items as stored, drawable or not, and its other stored members; while the stored
    // value cannot be read it stays as it is and new drawings are shown but not saved.
    let items = [];
    let rest = {};
    let unreadable = false;
    const drawnItems = new WeakMap();
    let modeOn = false;
    let tool = 'pen';
    let color = START_COLOR;
    let width = START_WIDTH;
    let laserMode = parseLaserMode(read(LASER_KEY));
    let recent = parseRecent(read(RECENT_KEY));
    let draft = null;
    let gesture = null;
    let selected = -1;
    let editor = null;
    let laserPoints = [];
    let activePointer = null;
    let size = { width: 1, height: 1, ratio: 1 };
    const frames = { repaint: 0, base: 0, laser: 0, dock: 0 };
    let dock = null;
    let collapsed = false;
    let audio = null;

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

    /** resizeSurface(force?: true): fits the canvases to the viewport; redraws when the size changed. */
    function resizeSurface(force) {
      const view = viewportSize();
      const ratio = root.devicePixelRatio || 1;
      const same = size.width === view.width && size.height === view.height && size.ratio === ratio;
      if (same && force !== true) return;
      const backing = { width: Math.max(1, Math.round(view.width * ratio)), height: Math.max(1, Math.round(view.height * ratio)) };
      if (ui.canvas.width !== backing.width || ui.canvas.height !== backing.height || size.ratio !== ratio) {
        for (const canvas of [ui.canvas, ui.laser, ui.base]) {
          canvas.width = backing.width;
          canvas.height = backing.height;
        }
        for (const canvas of [ui.canvas, ui.laser]) {
          canvas.style.width = `${view.width}px`;
          canvas.style.height = `${view.height}px`;
        }
      }
      size = { width: view.width, height: view.height, ratio };
      rebuildBase();
      repaintNow();
    }

    function prepare(context) {
      context.setTransform(size.ratio, 0, 0, size.ratio, 0, 0);
      context.globalAlpha = 1;
      context.globalCompositeOperation = 'source-over';
      context.setLineDash([]);
    }

    function clearCanvas(context, canvas) {
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.clearRect(0, 0, canvas.width, canvas.height);
    }

    /** The drawable form of an item (cached until the item changes), or null for one that cannot be drawn. */
    function drawn(item) {
      if (!item || typeof item !== 'object') return null;
      if (!drawnItems.has(item)) drawnItems.set(item, normalizeItem(item));
      return drawnItems.get(item);
    }

    function changeItem(item, changes) {
      Object.assign(item, changes);
      drawnItems.delete(item);
    }

    function rebuildBase() {
      clearCanvas(baseCtx, ui.base);
      prepare(baseCtx);
      const skip = editor && editor.index >= 0 ? editor.index : -1;
      items.forEach((item, index) => {
        const shape = index === skip ? null : drawn(item);
        if (shape) paintItem(baseCtx, shape, size);
      });
    }

    function repaintNow() {
      if (frames.repaint) root.cancelAnimationFrame(frames.repaint);
      frames.repaint = 0;
      clearCanvas(ctx, ui.canvas);
      ctx.drawImage(ui.base, 0, 0);
      prepare(ctx);
      if (draft && draft.type === 'textbox') paintTextboxDraft(ctx, draft, size);
      else if (draft) paintItem(ctx, draft, size);
      const chosen = drawn(items[selected]);
      if (chosen && hasBox(chosen) && !(editor && editor.index === selected)) paintSelection(ctx, chosen, size);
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

    /** Writes the chart's record; a value that cannot be read is never written over, and a failure is told. */
    function save() {
      if (unreadable) tell(MSG.unreadable);
      else if (!write(recordKey(key), serializeRecord(items, rest))) tell(MSG.notSaved);
    }

    function changed() {
      save();
      rebuildBase();
      repaintNow();
    }

    // A new item lies on top of all others, so painting it onto the base equals a rebuild.
    function appended(item) {
      items.push(item);
      save();
      const shape = drawn(item);
      prepare(baseCtx);
      if (shape) paintItem(baseCtx, shape, size);
      repaintNow();
    }

    // -------- chart record

    function currentKey() {
      const clock = doc.getElementById('birthClock');
      const gender = doc.getElementById('caseGender');
      return chartKey(clock ? clock.textContent : '', gender ? gender.textContent : '');
    }

    function loadRecord() {
      key = currentKey();
      const parsed = parseRecord(read(recordKey(key)));
      items = parsed.items.slice();
      rest = parsed.rest;
      unreadable = parsed.unreadable;
      if (parsed.legacy) write(recordKey(key), serializeRecord(items, rest));
      selected = -1;
      draft = null;
      gesture = null;
    }

    function onChartRendered() {
      if (currentKey() !== key) {
        // Text being typed belongs to the chart it was started on.
        if (editor) closeEditor(true);
        endPointer();
        loadRecord();
        rebuildBase();
        repaintNow();
      }
      root.requestAnimationFrame(() => resizeSurface());
    }

    // -------- pointer input

    function pointOf(event) {
      return toFraction(event.clientX, event.clientY, ui.canvas.getBoundingClientRect());
    }

    function pxOf(event) {
      const box = ui.canvas.getBoundingClientRect();
      return { x: event.clientX - box.left, y: event.clientY - box.top };
    }

    function capture(event) {
      try {
        ui.canvas.setPointerCapture(event.pointerId);
      } catch (error) {
        // Pointers the browser no longer tracks cannot be captured; the stroke still follows them.
      }
    }

    function samplesOf(event) {
      const list = typeof event.getCoalescedEvents === 'function' ? event.getCoalescedEvents() : [];
      return list && list.length ? list : [event];
    }

    function newDraft(point) {
      const base = { color, width };
      if (tool === 'pen') return { type: 'pen', points: [point], ...base };
      const type = tool === 'text' ? 'textbox' : tool;
      return { type, x1: point.x, y1: point.y, x2: point.x, y2: point.y, ...base };
    }

    function onPointerDown(event) {
      if (!modeOn || editor || activePointer !== null) return;
      if (event.pointerType === 'mouse' && event.button !== 0) return;
      event.preventDefault();
      activePointer = event.pointerId;
      if (tool === 'laser') {
        capture(event);
        laserPoints = [];
        addLaserSamples([event]);
        return;
      }
      if (tool === 'text') {
        const hit = hitText(items.map(drawn), selected, pxOf(event), size);
        if (hit && isDoubleTap(event, hit)) {
          activePointer = null;
          editText(hit.index);
          return;
        }
        if (hit) {
          startGesture(event, hit);
          return;
        }
      }
      capture(event);
      selected = -1;
      draft = newDraft(pointOf(event));
      scheduleRepaint();
    }

    function onPointerMove(event) {
      if (event.pointerId !== activePointer) return;
      if (tool === 'laser' && !draft && !gesture) {
        addLaserSamples(samplesOf(event));
        return;
      }
      if (gesture) {
        updateGesture(event);
        return;
      }
      if (!draft) return;
      if (draft.type === 'pen') {
        for (const sample of samplesOf(event)) draft.points.push(pointOf(sample));
      } else {
        const point = pointOf(event);
        draft.x2 = point.x;
        draft.y2 = point.y;
      }
      scheduleRepaint();
    }

    function onPointerEnd(event) {
      if (event.pointerId !== activePointer) return;
      finishPointer();
    }

    function finishPointer() {
      activePointer = null;
      if (gesture) {
        gesture = null;
        changed();
        return;
      }
      const finished = draft;
      draft = null;
      if (!finished) return;
      if (finished.type === 'textbox') {
        const [a, b] = cornersOf(finished, size);
        repaintNow();
        openEditor({ x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) }, -1);
        return;
      }
      if (draftKept(finished)) {
        appended(finished);
      } else {
        repaintNow();
      }
    }

    /** Drops whatever the active pointer was doing, without storing it. */
    function endPointer() {
      activePointer = null;
      draft = null;
      gesture = null;
    }

    function editText(index) {
      endPointer();
      selected = index;
      openEditor(pxBox(drawn(items[index]), size), index);
    }

    function onDoubleClick(event) {
      if (!modeOn || tool !== 'text' || editor) return;
      const hit = hitText(items.map(drawn), selected, pxOf(event), size);
      if (hit) editText(hit.index);
    }

    let lastTap = null;

    function isDoubleTap(event, hit) {
      if (event.pointerType !== 'touch') return false;
      const tap = { index: hit.index, time: root.performance.now(), ...pxOf(event) };
      const previous = lastTap;
      lastTap = tap;
      if (!previous || previous.index !== tap.index || tap.time - previous.time > DOUBLE_TAP_MS) return false;
      if (Math.hypot(tap.x - previous.x, tap.y - previous.y) > DOUBLE_TAP_PX) return false;
      lastTap = null;
      return true;
    }

    // -------- text gestures

    function startGesture(event, hit) {
      capture(event);
      selected = hit.index;
      const item = drawn(items[hit.index]);
      gesture = { ...hit, from: pxOf(event), box: { x: item.x, y: item.y, w: item.w, h: item.h } };
      scheduleBaseRebuild();
    }

    function updateGesture(event) {
      const point = pxOf(event);
      const dx = (point.x - gesture.from.x) / size.width;
      const dy = (point.y - gesture.from.y) / size.height;
      const box = gesture.mode === 'move' ? moveBox(gesture.box, dx, dy) : resizeBox(gesture.box, gesture.corner, dx, dy);
      changeItem(items[gesture.index], box);
      scheduleBaseRebuild();
    }

    // -------- text editor

    function openEditor(dragged, index) {
      const canvasSize = { width: size.width, height: size.height };
      const box = editorBox(dragged, canvasSize);
      const item = index >= 0 ? drawn(items[index]) : null;
      const field = doc.createElement('textarea');
      field.className = 'annotation-text-editor';
      field.placeholder = '输入文字';
      field.spellcheck = false;
      field.value = item ? item.text : '';
      Object.assign(field.style, {
        left: `${box.x}px`, top: `${box.y}px`, width: `${box.w}px`, height: `${box.h}px`,
        color: item ? item.color : color, borderColor: item ? item.color : color,
        fontSize: `${Math.max(14, 16 * size.width / DESIGN_WIDTH)}px`,
      });
      const bar = doc.createElement('div');
      bar.className = 'annotation-text-actions';
      const at = editorActionsAt(box, canvasSize);
      bar.style.left = `${at.left}px`;
      bar.style.top = `${at.top}px`;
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
      editor = { field, bar, index, box };
      rebuildBase();
      repaintNow();
      root.requestAnimationFrame(() => {
        if (!editor || editor.field !== field) return;
        field.focus({ preventScroll: true });
        field.setSelectionRange(field.value.length, field.value.length);
      });
    }

    function actionButton(label, className) {
      const button = doc.createElement('button');
      button.type = 'button';
      button.className = className;
      button.textContent = label;
      return button;
    }

    function closeEditor(save) {
      const open = editor;
      if (!open) return;
      editor = null;
      open.field.remove();
      open.bar.remove();
      if (save) saveEditor(open);
      rebuildBase();
      repaintNow();
    }

    function saveEditor(open) {
      const text = cutText(open.field.value);
      const box = {
        x: roundFraction(open.box.x / size.width), y: roundFraction(open.box.y / size.height),
        w: roundFraction(open.box.w / size.width), h: roundFraction(open.box.h / size.height),
      };
      const existing = open.index >= 0 ? items[open.index] : null;
      if (!text) {
        if (!existing) return;
        items.splice(open.index, 1);
        selected = -1;
        save();
        return;
      }
      if (existing) {
        changeItem(existing, { ...box, text, color });
        selected = open.index;
      } else {
        items.push({ type: 'text', ...box, text, size: NEW_TEXT_SIZE, color });
        selected = items.length - 1;
      }
      save();
    }

    // -------- laser

    function addLaserSamples(samples) {
      const box = ui.canvas.getBoundingClientRect();
      const now = root.performance.now();
      for (const sample of samples) {
        laserPoints = laserAdd(laserPoints, { x: sample.clientX - box.left, y: sample.clientY - box.top, time: now, color, width }, laserMode);
      }
      frames.laser = frames.laser || root.requestAnimationFrame(laserFrame);
    }

    function laserFrame() {
      frames.laser = 0;
      const now = root.performance.now();
      laserPoints = laserPrune(laserPoints, now, laserMode);
      clearCanvas(laserCtx, ui.laser);
      if (!laserPoints.length) return;
      prepare(laserCtx);
      if (laserMode === 'dot') paintLaserDot(laserCtx, laserPoints[laserPoints.length - 1], now);
      else paintLaserLine(laserCtx, laserPoints);
      frames.laser = root.requestAnimationFrame(laserFrame);
    }

    function clearLaser() {
      laserPoints = [];
      if (frames.laser) root.cancelAnimationFrame(frames.laser);
      frames.laser = 0;
      clearCanvas(laserCtx, ui.laser);
    }

    function setLaserMode(mode, store) {
      laserMode = parseLaserMode(mode);
      clearLaser();
      if (store) write(LASER_KEY, laserMode);
      for (const button of ui.toolbar.querySelectorAll('[data-laser-mode]')) {
        button.setAttribute('aria-pressed', String(button.dataset.laserMode === laserMode));
      }
    }

    // -------- toolbar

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
      Object.assign(range, { type: 'range', id: 'annotationWidth', min: '1', max: '8', step: '1', value: String(width) });
      range.setAttribute('aria-label', '标注线条粗细');
      const out = element('output', 'annotation-width-out', String(width));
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
      Object.assign(ui, { toolbar: bar, handle, range, out, trigger, palette: buildPalette() });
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
      Object.assign(input, { type: 'color', id: 'annotationColor', value: hexColor(color) });
      input.setAttribute('aria-label', '自定义标注颜色');
      custom.append(element('span', '', '自定义颜色'), input);
      panel.append(custom);
      Object.assign(ui, { recentSection, recentStrip: strip, colorInput: input });
      return panel;
    }

    function renderRecent() {
      ui.recentStrip.textContent = '';
      for (const value of recent) ui.recentStrip.append(swatch(value, '最近使用颜色'));
      ui.recentSection.hidden = recent.length === 0;
      markColor();
    }

    function markColor() {
      for (const node of ui.palette.querySelectorAll('.annotation-color')) {
        node.setAttribute('aria-pressed', String(sameColor(node.dataset.annoColor, color)));
      }
      ui.trigger.style.setProperty('--anno-color', color);
      if (ui.colorInput.value !== hexColor(color)) ui.colorInput.value = hexColor(color);
    }

    function setColor(value, remember) {
      const safe = colorValue(value);
      if (!safe) return;
      color = safe;
      if (remember) {
        recent = pushRecent(recent, safe);
        write(RECENT_KEY, JSON.stringify(recent));
        renderRecent();
      } else {
        markColor();
      }
    }

    function setWidth(value) {
      width = clampWidth(value);
      ui.range.value = String(width);
      ui.out.textContent = String(width);
    }

    function selectTool(name) {
      tool = name;
      for (const node of ui.toolbar.querySelectorAll('[data-anno-tool]')) {
        node.setAttribute('aria-pressed', String(node.dataset.annoTool === name));
      }
      doc.getElementById('annotationLaserOptions').hidden = name !== 'laser';
      ui.toolbar.classList.toggle('text-tool-active', name === 'text');
      ui.canvas.classList.toggle('laser-tool', name === 'laser');
      if (name !== 'laser') clearLaser();
      if (name !== 'text' && selected >= 0) {
        selected = -1;
        repaintNow();
      }
    }

    function openPalette() {
      ui.palette.hidden = false;
      ui.trigger.setAttribute('aria-expanded', 'true');
      placePalette();
    }

    function closePalette() {
      if (ui.palette.hidden) return;
      ui.palette.hidden = true;
      ui.trigger.setAttribute('aria-expanded', 'false');
    }

    // Beside the trigger, on the side with room, and inside the window.
    function placePalette() {
      const view = { width: root.innerWidth, height: root.innerHeight };
      const anchor = ui.trigger.getBoundingClientRect();
      const panel = ui.palette.getBoundingClientRect();
      const vertical = ui.toolbar.classList.contains('dock-vertical');
      let left = anchor.left;
      let top = anchor.bottom + 8;
      if (vertical) {
        left = anchor.left < view.width / 2 ? ui.toolbar.getBoundingClientRect().right + 8 : ui.toolbar.getBoundingClientRect().left - panel.width - 8;
        top = anchor.top - panel.height / 2;
      } else if (top + panel.height > view.height - 8) {
        top = anchor.top - panel.height - 8;
      }
      const inside = keepInside(left, top, panel.width, panel.height, view);
      ui.palette.style.left = `${inside.left}px`;
      ui.palette.style.top = `${inside.top}px`;
    }

    function onToolbarClick(event) {
      const target = event.target.closest('button');
      if (!target || !ui.toolbar.contains(target)) return;
      if (target.dataset.annoTool) selectTool(target.dataset.annoTool);
      else if (target.dataset.laserMode) setLaserMode(target.dataset.laserMode, true);
      else if (target === ui.trigger) {
        if (ui.palette.hidden) openPalette();
        else closePalette();
      } else if (target.dataset.annoAct) runAction(target.dataset.annoAct);
    }

    function onPaletteClick(event) {
      const target = event.target.closest('button');
      if (!target) return;
      if (target.classList.contains('annotation-palette-close')) closePalette();
      else if (target.dataset.annoColor) {
        setColor(target.dataset.annoColor, true);
        closePalette();
      }
    }

    function runAction(name) {
      if (name === 'undo') {
        // Undo takes back the last drawing on screen; items that cannot be drawn stay as they were.
        const last = items.map(drawn).findLastIndex(Boolean);
        if (last >= 0) items.splice(last, 1);
        selected = -1;
        changed();
      } else if (name === 'clear') {
        confirmClear();
      } else if (name === 'hide') {
        hideToEdge();
      } else if (name === 'done') {
        setMode(false);
      }
    }

    function confirmClear() {
      let agreed = false;
      try {
        agreed = root.confirm(CLEAR_QUESTION);
      } catch (error) {
        agreed = false;
      }
      if (!agreed) return;
      if (editor) closeEditor(false);
      items = [];
      selected = -1;
      changed();
    }

    // -------- docking

    const viewSize = () => ({ width: root.innerWidth, height: root.innerHeight });

    function replayEntrance() {
      ui.toolbar.classList.remove('toolbar-in');
      void ui.toolbar.offsetWidth;
      ui.toolbar.classList.add('toolbar-in');
    }

    function placeAt(left, top) {
      ui.toolbar.classList.add('dock-placed');
      ui.toolbar.style.left = `${left}px`;
      ui.toolbar.style.top = `${top}px`;
    }

    function keepToolbarInside() {
      if (!ui.toolbar.classList.contains('dock-placed') || ui.toolbar.hidden) return;
      const box = ui.toolbar.getBoundingClientRect();
      const inside = keepInside(box.left, box.top, box.width, box.height, viewSize());
      placeAt(inside.left, inside.top);
    }

    function decideDocking() {
      if (ui.toolbar.hidden) return;
      if (collapsed) {
        ui.toolbar.classList.remove('dock-vertical');
        return;
      }
      ui.toolbar.classList.toggle('dock-vertical', wantsVertical(ui.toolbar.getBoundingClientRect(), root.innerWidth));
    }

    function applyStoredDock() {
      const stored = parseDock(read(DOCK_KEY));
      if (stored) {
        ui.toolbar.classList.toggle('dock-vertical', stored.vertical && !collapsed);
        placeAt(stored.x, stored.y);
        keepToolbarInside();
      } else {
        decideDocking();
      }
    }

    function onHandleDown(event) {
      if (event.pointerType === 'mouse' && event.button !== 0) return;
      const box = ui.toolbar.getBoundingClientRect();
      dock = { id: event.pointerId, x: event.clientX, y: event.clientY, left: box.left, top: box.top, dx: 0, dy: 0, dragging: false };
      try {
        ui.handle.setPointerCapture(event.pointerId);
      } catch (error) {
        // Without capture the drag still follows the handle.
      }
    }

    function onHandleMove(event) {
      if (!dock || event.pointerId !== dock.id) return;
      dock.dx = event.clientX - dock.x;
      dock.dy = event.clientY - dock.y;
      if (!dock.dragging && Math.abs(dock.dx) + Math.abs(dock.dy) > DRAG_START_PX) {
        dock.dragging = true;
        closePalette();
        ui.toolbar.classList.add('dock-dragging');
      }
      if (dock.dragging) {
        frames.dock = frames.dock || root.requestAnimationFrame(() => {
          frames.dock = 0;
          if (!dock) return;
          const box = ui.toolbar.getBoundingClientRect();
          const inside = keepInside(dock.left + dock.dx, dock.top + dock.dy, box.width, box.height, viewSize());
          placeAt(inside.left, inside.top);
        });
      }
    }

    function onHandleUp(event) {
      if (!dock || event.pointerId !== dock.id) return;
      const finished = dock;
      dock = null;
      if (frames.dock) root.cancelAnimationFrame(frames.dock);
      frames.dock = 0;
      if (finished.dragging) snapToSide(finished);
      else if (event.type === 'pointerup') tapHandle();
    }

    function snapToSide(drag) {
      const bar = ui.toolbar;
      bar.classList.remove('dock-dragging');
      bar.classList.add('dock-snapping');
      bar.classList.toggle('dock-vertical', !collapsed);
      const box = bar.getBoundingClientRect();
      const spot = snapDock({ left: drag.left, top: drag.top }, { dx: drag.dx, dy: drag.dy },
        { width: box.width, height: box.height, collapsed }, viewSize());
      placeAt(spot.x, spot.y);
      write(DOCK_KEY, JSON.stringify({ x: spot.x, y: spot.y, vertical: !collapsed }));
      root.setTimeout(() => bar.classList.remove('dock-snapping'), SNAP_MS);
    }

    function tapHandle() {
      ui.handle.classList.add('vell-wave');
      root.setTimeout(() => ui.handle.classList.remove('vell-wave'), WAVE_MS);
      chirp();
      collapsed = !collapsed;
      ui.toolbar.classList.toggle('collapsed', collapsed);
      ui.handle.setAttribute('aria-expanded', String(!collapsed));
      if (collapsed) closePalette();
      else replayEntrance();
      decideDocking();
      keepToolbarInside();
    }

    function hideToEdge() {
      closePalette();
      removeEdgeTab();
      const at = edgeTabAt(ui.toolbar.getBoundingClientRect(), viewSize());
      const tab = button('annotation-edge-tab', '', { title: '显示标注工具栏', 'aria-label': '显示标注工具栏' });
      tab.innerHTML = VELL_ART;
      tab.classList.toggle('on-left', at.onLeft);
      tab.style.left = `${at.left}px`;
      tab.style.top = `${at.top}px`;
      tab.addEventListener('click', () => {
        removeEdgeTab();
        ui.toolbar.classList.remove('edge-hidden');
        replayEntrance();
      });
      doc.body.append(tab);
      ui.edgeTab = tab;
      ui.toolbar.classList.add('edge-hidden');
    }

    function removeEdgeTab() {
      if (ui.edgeTab) ui.edgeTab.remove();
      ui.edgeTab = null;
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

    // -------- mode

    function setMode(on) {
      const entry = doc.getElementById('toggleAnnotation');
      if (on) {
        modeOn = true;
        doc.documentElement.classList.add('annotation-mode');
        if (entry) entry.setAttribute('aria-pressed', 'true');
        ui.toolbar.hidden = false;
        removeEdgeTab();
        ui.toolbar.classList.remove('edge-hidden');
        resizeSurface();
        selectTool('pen');
        setColor(color, false);
        setWidth(width);
        root.requestAnimationFrame(() => {
          if (!modeOn) return;
          applyStoredDock();
          replayEntrance();
        });
        return;
      }
      modeOn = false;
      doc.documentElement.classList.remove('annotation-mode');
      if (entry) entry.setAttribute('aria-pressed', 'false');
      ui.toolbar.hidden = true;
      removeEdgeTab();
      ui.toolbar.classList.remove('edge-hidden', 'dock-snapping');
      closePalette();
      if (editor) closeEditor(true);
      endPointer();
      selected = -1;
      clearLaser();
      repaintNow();
    }

    function onKeyDown(event) {
      if (event.key !== 'Escape') return;
      if (!ui.palette.hidden) closePalette();
      else if (modeOn) setMode(false);
    }

    function onOutsidePress(event) {
      if (ui.palette.hidden) return;
      if (ui.palette.contains(event.target) || ui.trigger.contains(event.target)) return;
      closePalette();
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
      canvas.addEventListener('pointerdown', onPointerDown);
      canvas.addEventListener('pointermove', onPointerMove);
      canvas.addEventListener('pointerup', onPointerEnd);
      canvas.addEventListener('pointercancel', onPointerEnd);
      canvas.addEventListener('pointerleave', (event) => { if (event.pointerId === activePointer) finishPointer(); });
      canvas.addEventListener('dblclick', onDoubleClick);
      ui.toolbar.addEventListener('click', onToolbarClick);
      ui.palette.addEventListener('click', onPaletteClick);
      ui.range.addEventListener('input', () => setWidth(ui.range.value));
      ui.colorInput.addEventListener('input', () => setColor(ui.colorInput.value, false));
      ui.colorInput.addEventListener('change', () => setColor(ui.colorInput.value, true));
      ui.handle.addEventListener('pointerdown', onHandleDown);
      ui.handle.addEventListener('pointermove', onHandleMove);
      ui.handle.addEventListener('pointerup', onHandleUp);
      ui.handle.addEventListener('pointercancel', onHandleUp);
      // The handle is worked by pointer; keyboard users toggle it with Enter or Space.
      ui.handle.addEventListener('click', (event) => { if (event.detail === 0) tapHandle(); });
      const toggle = doc.getElementById('toggleAnnotation');
      if (toggle) toggle.addEventListener('click', () => setMode(!modeOn));
      const clear = doc.getElementById('clearAnnotations');
      if (clear) clear.addEventListener('click', confirmClear);
      stage.addEventListener('chart-rendered', onChartRendered);
      if (typeof root.ResizeObserver === 'function') new root.ResizeObserver(resizeSurface).observe(stage);
      root.addEventListener('resize', () => {
        resizeSurface();
        keepToolbarInside();
        decideDocking();
      });
      doc.addEventListener('keydown', onKeyDown);
      doc.addEventListener('pointerdown', onOutsidePress, true);
      blockZoom();
    }

    loadRecord();
    buildToolbar();
    setLaserMode(laserMode, false);
    selectTool('pen');
    renderRecent();
    wire();
    resizeSurface(true);
  }

  const rules = Object.freeze({
    PALETTE, START_COLOR,
    chartKey, recordKey, normalizeItem, parseRecord, serializeRecord, cutText, colorValue,
    parseRecent, pushRecent, parseLaserMode, parseDock, clampWidth,
    toFraction, drawnWidth, drawnTextSize, draftKept, moveBox, resizeBox, hitText, editorBox, editorActionsAt,
    wrapText, arrowHead, laserAdd, laserPrune, hexColor, keepInside, wantsVertical, snapDock, edgeTabAt,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = rules;

  const doc = root.document;
  if (doc && typeof doc.getElementById === 'function') {
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', () => start(doc), { once: true });
    else start(doc);
  }
})(globalThis);
