/*
 * Relation lines over the palace board: self transformations (centrifugal lines from a star out of
 * the board, centripetal lines between opposite palaces) and the dashed flying curves of the chosen
 * source palace. Publishes `TeachingRelations` with one operation, `draw`, which rewrites the whole
 * relation layer from the laid-out palace boxes in one markup string.
 *
 * @example TeachingRelations.draw({ chartStage, relationLayer, entries, flyingSource: null, ... });
 * Reads `ChartAnalysisCore` (markup escaping) when it loads.
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore']),
  });

  const { escapeHtml } = root.ChartAnalysisCore;

  const PARALLEL_LINE_GAP = 4.5;  // [px] between parallel centripetal lines of one channel
  const STAR_LINE_OFFSET = 1;     // [px] centrifugal lines start this far outside the star
  const INITIAL_BEND_DROP = 12;   // [px] provisional bend of side routes; the board refines it
  const SAME_PALACE_BOW = 24;     // [px] sideways pull of a flying curve that stays in its palace
  const FALLBACK_FLYING_COLOR = '#c72d3c';
  const FALLBACK_MARKER_CLASS = 'ji';

  const PALACE_OUTWARD_DIRECTION = Object.freeze({
    5: 'top', 6: 'top', 7: 'top', 8: 'top',
    0: 'bottom', 1: 'bottom', 2: 'bottom', 11: 'bottom',
    3: 'left', 4: 'left',
    9: 'right', 10: 'right',
  });

  // ---- Markup helpers -------------------------------------------------------------------------

  function formatNumber(value) {
    return String(Math.round(value * 100) / 100);
  }

  function pointText(point) {
    return `${formatNumber(point.x)} ${formatNumber(point.y)}`;
  }

  function selectorId(id) {
    return root.CSS && typeof root.CSS.escape === 'function' ? root.CSS.escape(id) : id.replace(/[^\w-]/g, '\\$&');
  }

  // ---- Geometry ---------------------------------------------------------------------------------

  /** Stage frame: its page box, transform scale and drawn size in untransformed pixels. */
  function stageFrame(stage) {
    const rect = stage.getBoundingClientRect();
    const layoutWidth = stage.offsetWidth;
    const scale = rect.width && layoutWidth ? rect.width / layoutWidth : 1;
    return { rect, scale, width: rect.width / scale, height: rect.height / scale };
  }

  function boxIn(frame, element) {
    const rect = element.getBoundingClientRect();
    const left = (rect.left - frame.rect.left) / frame.scale;
    const top = (rect.top - frame.rect.top) / frame.scale;
    const width = rect.width / frame.scale;
    const height = rect.height / frame.scale;
    return { left, top, width, height, right: left + width, bottom: top + height,
      cx: left + width / 2, cy: top + height / 2 };
  }

  function outwardDirection(index) {
    return PALACE_OUTWARD_DIRECTION[index] || 'top';
  }

  /** The point of a palace's edge that faces the board's centre. */
  function innerBoundaryPoint(box, index) {
    switch (index) {
      case 6: case 7: return { x: box.cx, y: box.bottom };
      case 0: case 1: return { x: box.cx, y: box.top };
      case 3: case 4: return { x: box.right, y: box.cy };
      case 9: case 10: return { x: box.left, y: box.cy };
      case 5: return { x: box.right, y: box.bottom };
      case 8: return { x: box.left, y: box.bottom };
      case 11: return { x: box.left, y: box.top };
      case 2: return { x: box.right, y: box.top };
      default: return { x: box.cx, y: box.cy };
    }
  }

  function channelKey(entry) {
    const { source, target } = entry.relation;
    return entry.kind === 'centripetal'
      ? `centripetal-${Math.min(source, target)}-${Math.max(source, target)}`
      : `centrifugal-${target}`;
  }

  /** Lane of every entry within its channel; hidden entries get lane 0 of 1. */
  function assignLanes(entries, types) {
    const lanes = new Map();
    const channels = new Map();
    for (const entry of entries) {
      if (entry.hidden) {
        lanes.set(entry, { laneIndex: 0, laneCount: 1 });
        continue;
      }
      const key = channelKey(entry);
      if (!channels.has(key)) channels.set(key, []);
      channels.get(key).push(entry);
    }
    const typeOrder = (entry) => types.indexOf(entry.relation.type);
    for (const group of channels.values()) {
      const sorted = group.slice().sort((a, b) =>
        (a.relation.source - a.relation.target) - (b.relation.source - b.relation.target) || typeOrder(a) - typeOrder(b));
      sorted.forEach((entry, laneIndex) => lanes.set(entry, { laneIndex, laneCount: sorted.length }));
    }
    return lanes;
  }

  function hasBadge(markers) {
    return Boolean(markers && markers.children.length);
  }

  function centrifugalPoints(frame, entry, row) {
    const nameElement = row.querySelector('.star-name') || row;
    const markers = row.querySelector('.mutagen-markers');
    const nameBox = boxIn(frame, nameElement);
    const bottomBox = hasBadge(markers) ? boxIn(frame, markers) : nameBox;
    const direction = outwardDirection(entry.relation.target);
    if (direction === 'top') {
      const start = { x: nameBox.cx, y: nameBox.top - STAR_LINE_OFFSET };
      return [start, { x: start.x, y: 0 }];
    }
    const start = { x: bottomBox.cx, y: bottomBox.bottom + STAR_LINE_OFFSET };
    if (direction === 'bottom') return [start, { x: start.x, y: frame.height }];
    const bend = { x: start.x, y: start.y + INITIAL_BEND_DROP };
    return [start, bend, { x: direction === 'left' ? 0 : frame.width, y: bend.y }];
  }

  function centripetalPoints(frame, entry, palaceBoxes, lane) {
    const { source, target } = entry.relation;
    let start = innerBoundaryPoint(palaceBoxes.get(source), source);
    let end = innerBoundaryPoint(palaceBoxes.get(target), target);
    if (lane.laneCount > 1) {
      // One normal for both directions, so opposite lines fan out side by side.
      const low = source < target ? start : end;
      const high = source < target ? end : start;
      const length = Math.hypot(high.x - low.x, high.y - low.y) || 1;
      const normal = { x: -(high.y - low.y) / length, y: (high.x - low.x) / length };
      const offset = (lane.laneIndex - (lane.laneCount - 1) / 2) * PARALLEL_LINE_GAP;
      start = { x: start.x + normal.x * offset, y: start.y + normal.y * offset };
      end = { x: end.x + normal.x * offset, y: end.y + normal.y * offset };
    }
    return [start, end];
  }

  function pathData(points) {
    return `M${points.map(pointText).join(' L')}`;
  }

  function centre(box) {
    return { x: box.cx, y: box.cy };
  }

  function flyingCurve(start, end, k, samePalace) {
    if (samePalace) {
      const control = { x: start.x + (k % 2 === 0 ? -SAME_PALACE_BOW : SAME_PALACE_BOW), y: (start.y + end.y) / 2 };
      return `M${pointText(start)} Q${pointText(control)} ${pointText(end)}`;
    }
    const dx = end.x - start.x;
    const dy = end.y - start.y;
    const length = Math.hypot(dx, dy) || 1;
    const push = Math.min(0.16 * length, 38) + (k - 1.5) * 6;
    const control = { x: (start.x + end.x) / 2 - dy / length * push, y: (start.y + end.y) / 2 + dx / length * push };
    return `M${pointText(start)} Q${pointText(control)} ${pointText(end)}`;
  }

  // ---- Layer content ----------------------------------------------------------------------------

  function markerMarkup(prefix, options) {
    const markers = options.types.map((type) => {
      const typeClass = options.typeClass[type];
      return `<marker id="${escapeHtml(`${prefix}arrow-${typeClass}`)}" viewBox="0 0 10 10" refX="9" refY="5" ` +
        `markerWidth="6" markerHeight="6" orient="auto"><path d="M0 0 L10 5 L0 10 Z" ` +
        `fill="${escapeHtml(options.typeColor[type])}"/></marker>`;
    });
    return `<defs>${markers.join('')}</defs>`;
  }

  function selfLineMarkup(entry, points, prefix, options, branches) {
    const { relation, kind } = entry;
    const typeClass = options.typeClass[relation.type];
    const color = escapeHtml(options.typeColor[relation.type]);
    const title = kind === 'centrifugal'
      ? `${branches[relation.source]}宫离心自化${relation.type}至${relation.star}`
      : `${branches[relation.source]}宫飞${relation.type}至${relation.star}`;
    const end = points[points.length - 1];
    const letter = kind === 'centrifugal'
      ? `<text class="relation-code" data-self-badge="1" fill="${color}" x="${formatNumber(end.x)}" ` +
        `y="${formatNumber(end.y)}">${escapeHtml(options.typeCode[relation.type])}</text>`
      : '';
    return `<g class="relation-group" data-relation-id="${escapeHtml(relation.id)}" ` +
      `data-highlight-kind="${escapeHtml(kind)}" data-relation-type="${escapeHtml(relation.type)}" ` +
      `data-source-entity="${escapeHtml(relation.source)}" data-target-entity="${escapeHtml(relation.target)}">` +
      `<title>${escapeHtml(title)}</title>` +
      `<path class="relation-path ${escapeHtml(kind)}" d="${pathData(points)}" fill="none" stroke="${color}" ` +
      `marker-end="url(#${escapeHtml(`${prefix}arrow-${typeClass}`)})"/>${letter}</g>`;
  }

  function bundleMarkup(bundle, options) {
    const average = (key) => ({
      x: bundle.reduce((sum, item) => sum + item[key].x, 0) / bundle.length,
      y: bundle.reduce((sum, item) => sum + item[key].y, 0) / bundle.length,
    });
    const start = average('start');
    const end = average('end');
    const length = Math.hypot(start.x - end.x, start.y - end.y) || 1;
    const d = { x: (start.x - end.x) / length, y: (start.y - end.y) / length };
    const n = { x: -d.y, y: d.x };
    const x = end.x + 20 * d.x + 4 * n.x;
    const y = end.y + 20 * d.y + 4 * n.y + 4;
    const present = new Set(bundle.map((item) => item.type));
    const spans = options.types.filter((type) => present.has(type)).map((type) =>
      `<tspan fill="${escapeHtml(options.typeColor[type])}">${escapeHtml(options.typeCode[type])}</tspan>`);
    return `<text class="relation-code relation-code-compound" text-anchor="middle" x="${formatNumber(x)}" ` +
      `y="${formatNumber(y)}">${spans.join('')}</text>`;
  }

  function flyingMarkup(stage, frame, prefix, options, branches) {
    if (options.flyingSource == null || !options.showFlyingLines) return '';
    const source = options.flyingSource;
    const trigger = stage.querySelector(`#${selectorId(`stem-trigger-${source}`)}`) ||
      stage.querySelector(`#${selectorId(`palace-${source}`)}`);
    if (!trigger) return '';
    const start = centre(boxIn(frame, trigger));
    const active = options.activeFlyingTypes || new Set();
    return (options.flyingRelations || []).map((relation, k) => {
      if (!active.has(relation.type)) return '';
      const row = stage.querySelector(`#${selectorId(`star-${relation.target}-${relation.star}`)}`);
      if (!row) return '';
      const end = centre(boxIn(frame, row));
      const color = escapeHtml(options.typeColor[relation.type] || FALLBACK_FLYING_COLOR);
      const markerClass = options.typeClass[relation.type] || FALLBACK_MARKER_CLASS;
      const title = `${branches[relation.source]}宫发射${relation.type}（${options.typeCode[relation.type] || ''}）` +
        `至${branches[relation.target]}宫${relation.star}`;
      return `<g class="flying-stem-group"><title>${escapeHtml(title)}</title>` +
        `<path class="relation-path flying-stem-dash" d="${flyingCurve(start, end, k, relation.target === source)}" ` +
        `fill="none" stroke="${color}" marker-end="url(#${escapeHtml(`${prefix}arrow-${markerClass}`)})"/></g>`;
    }).join('');
  }

  /**
   * draw(options: object): undefined
   * Replaces the relation layer's content and view box: arrow markers, self lines with their
   * letters, grouped letters of centripetal bundles and the flying curves, in that order.
   */
  function draw(options) {
    const stage = options.chartStage;
    const layer = options.relationLayer;
    if (!stage || !layer) return;
    const frame = stageFrame(stage);
    const prefix = layer.id ? `${layer.id}-` : '';
    const branches = options.branches;
    const entries = options.entries || [];
    const lanes = assignLanes(entries, options.types);
    const palaceBoxes = new Map();
    const palaceBox = (index) => {
      if (!palaceBoxes.has(index)) {
        const element = stage.querySelector(`#${selectorId(`palace-${index}`)}`);
        palaceBoxes.set(index, element ? boxIn(frame, element) : null);
      }
      return palaceBoxes.get(index);
    };

    const lines = [];
    const bundles = new Map();
    for (const entry of entries) {
      if (entry.hidden) continue;
      const { relation } = entry;
      const row = stage.querySelector(`#${selectorId(`star-${relation.target}-${relation.star}`)}`);
      if (!row || !palaceBox(relation.target) || !palaceBox(relation.source)) continue;
      const points = entry.kind === 'centripetal'
        ? centripetalPoints(frame, entry, palaceBoxes, lanes.get(entry))
        : centrifugalPoints(frame, entry, row);
      lines.push(selfLineMarkup(entry, points, prefix, options, branches));
      if (entry.kind === 'centripetal') {
        const key = `${relation.source}->${relation.target}`;
        if (!bundles.has(key)) bundles.set(key, []);
        bundles.get(key).push({ start: points[0], end: points[points.length - 1], type: relation.type });
      }
    }
    const letters = [...bundles.values()].map((bundle) => bundleMarkup(bundle, options));

    // The flying curves measure too: every box is read before the layer changes.
    const markup = markerMarkup(prefix, options) + lines.join('') + letters.join('') +
      flyingMarkup(stage, frame, prefix, options, branches);
    layer.setAttribute('viewBox', `0 0 ${formatNumber(frame.width)} ${formatNumber(frame.height)}`);
    layer.innerHTML = markup;
  }

  root.TeachingRelations = Object.freeze({ draw });
})(globalThis);
