/*
 * Stem combinations (天干合): links from every palace whose stem belongs to a combining pair to the
 * birth-transformed stars that pair reaches, drawn as animated dashed curves from the palace's
 * natal role to the star's birth badge. Publishes `ChartStemCombine`; reads the type order of
 * `ChartAnalysisCore`. The colours come with each drawing (the renderer's palette).
 *
 * @example
 *   ChartStemCombine.relations(model, ['科']);  // [{ target, star, type: '科', source, pair: '丁壬' }, ...]
 *   ChartStemCombine.draw({ stage, layer, model, types: ['科'], colors });
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore']),
  });

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const TYPE_ORDER = root.ChartAnalysisCore.TYPES;

  // Pairs in evaluation order; 甲己 carries no type of its own (see `jiaJiLinks`).
  const TYPED_PAIRS = Object.freeze([
    Object.freeze({ pair: '丁壬', type: '科' }),
    Object.freeze({ pair: '乙庚', type: '禄' }),
    Object.freeze({ pair: '丙辛', type: '忌' }),
    Object.freeze({ pair: '戊癸', type: '权' }),
  ]);
  const JIA_JI = '甲己';
  const CORNER_PALACES = Object.freeze([2, 8, 5, 11]);

  const STYLE = Object.freeze({
    ordinary: Object.freeze({ width: 1.5, dash: '5 4', marker: 7, gap: 4, energy: 2.6 }),
    cause: Object.freeze({ width: 3.6, dash: '7 5', marker: 10, gap: 6, energy: 4.8 }),
  });
  const MARKER_SHAPE = 'M1 1 Q0 1 1 2 L7 5 L1 8 Q0 9 1 9 L9 5 Z';
  const ENERGY_SPEED = 85;  // [px/s] of the bright dash

  // ---- Links --------------------------------------------------------------------------------------

  /** Whether the stem is one of the pair's two stems (a whole stem, never a part of the pair's text). */
  function inPair(pair, stem) {
    return Array.from(pair).includes(stem);
  }

  function birthTargets(model) {
    const targets = [];
    for (const palace of model.palaces || []) {
      for (const star of palace.stars || []) {
        if (star.birthMutagen) {
          targets.push({ target: palace.branchIndex, star: star.name, type: String(star.birthMutagen).charAt(0) });
        }
      }
    }
    return targets;
  }

  function jiaJiLinks(model, targets, enabled) {
    const stemAt = new Map((model.palaces || []).map((palace) => [palace.branchIndex, palace.stem]));
    const eligible = targets.filter((target) => CORNER_PALACES.includes(target.target));
    const local = eligible.filter((target) => inPair(JIA_JI, stemAt.get(target.target)));
    const reached = local.length ? local : eligible;
    const links = [];
    for (const palace of model.palaces || []) {
      if (!inPair(JIA_JI, palace.stem)) continue;
      for (const target of reached) {
        if (enabled.has(target.type)) links.push({ ...target, source: palace.branchIndex, pair: JIA_JI });
      }
    }
    return links;
  }

  /**
   * relations(model: object, types?: string[]): object[]
   * The combination links of the model for the enabled types, in pair order, then source palace
   * order, then birth target order. Each link: {target, star, type, source, pair}.
   */
  function relations(model, types) {
    const enabled = new Set(types || []);
    if (!model || !enabled.size) return [];
    const targets = birthTargets(model);
    const links = [];
    for (const { pair, type } of TYPED_PAIRS) {
      if (!enabled.has(type)) continue;
      for (const palace of model.palaces || []) {
        if (!inPair(pair, palace.stem)) continue;
        for (const target of targets) {
          if (target.type === type) links.push({ ...target, source: palace.branchIndex, pair });
        }
      }
    }
    return links.concat(jiaJiLinks(model, targets, enabled));
  }

  // ---- Geometry -----------------------------------------------------------------------------------

  const FULL_TURN = 2 * Math.PI;

  function normaliseAngle(angle) {
    let value = angle % FULL_TURN;
    if (value > Math.PI) value -= FULL_TURN;
    if (value <= -Math.PI) value += FULL_TURN;
    return value;
  }

  /**
   * circlePorts(circle: {x, y, rx, ry}, starts: {x, y, gap?}[], gap?: number): {x, y, ux, uy, angle}[]
   * Entry ports around an ellipse, one per start at its own index: each start's direction from the
   * centre, spread to at least min(30°, a full turn ÷ count) apart and kept centred on those directions.
   */
  function circlePorts(circle, starts, gap = 4) {
    const count = starts.length;
    if (!count) return [];
    const order = starts
      .map((start, index) => ({ index, angle: Math.atan2(start.y - circle.y, start.x - circle.x) }))
      .sort((a, b) => a.angle - b.angle);

    // Begin just after the largest empty arc, so the group is unwrapped in one piece.
    let first = 0;
    let largest = -1;
    for (let i = 0; i < count; i += 1) {
      const next = i + 1 < count ? order[i + 1].angle : order[0].angle + FULL_TURN;
      const arc = next - order[i].angle;
      if (arc > largest) {
        largest = arc;
        first = (i + 1) % count;
      }
    }
    const sequence = [];
    for (let k = 0; k < count; k += 1) {
      const item = order[(first + k) % count];
      let angle = item.angle;
      while (k > 0 && angle < sequence[k - 1].angle) angle += FULL_TURN;
      sequence.push({ index: item.index, angle });
    }

    const separation = Math.min(Math.PI / 6, FULL_TURN / count);
    const adjusted = [];
    sequence.forEach((item, k) => {
      adjusted.push(k === 0 ? item.angle : Math.max(item.angle, adjusted[k - 1] + separation));
    });
    const meanPush = adjusted.reduce((sum, angle, k) => sum + (angle - sequence[k].angle), 0) / count;

    const ports = new Array(count);
    sequence.forEach((item, k) => {
      const angle = adjusted[k] - meanPush;
      const ownGap = Number.isFinite(starts[item.index].gap) ? starts[item.index].gap : gap;
      const ux = Math.cos(angle);
      const uy = Math.sin(angle);
      ports[item.index] = { x: circle.x + ux * (circle.rx + ownGap), y: circle.y + uy * (circle.ry + ownGap),
        ux, uy, angle: normaliseAngle(angle) };
    });
    return ports;
  }

  function formatNumber(value) {
    return String(Math.round(value * 100) / 100);
  }

  /**
   * curvePath(start: {x, y}, end: {x, y, ux?, uy?}, maxBend?: number): string
   * Cubic path data bowing to the left of the line and entering the end along its outward direction.
   */
  function curvePath(start, end, maxBend = 40) {
    const dx = end.x - start.x;
    const dy = end.y - start.y;
    const length = Math.hypot(dx, dy) || 1;
    const bend = Math.min(maxBend, Math.max(8, 0.14 * length), 0.3 * length);
    const first = { x: (start.x + end.x) / 2 - dy / length * bend, y: (start.y + end.y) / 2 + dx / length * bend };
    const approach = Math.min(12, Math.max(3, 0.35 * length));
    const hasDirection = Number.isFinite(end.ux) && Number.isFinite(end.uy);
    const ux = hasDirection ? end.ux : -dx / length;
    const uy = hasDirection ? end.uy : -dy / length;
    const second = { x: end.x + ux * approach, y: end.y + uy * approach };
    return `M${formatNumber(start.x)} ${formatNumber(start.y)} C${formatNumber(first.x)} ${formatNumber(first.y)} ` +
      `${formatNumber(second.x)} ${formatNumber(second.y)} ${formatNumber(end.x)} ${formatNumber(end.y)}`;
  }

  /**
   * betweenGlyphs(first: {left, top, right, bottom}, second: same): {x, y}
   * The point between two character boxes, across the axis on which their centres lie further apart.
   */
  function betweenGlyphs(first, second) {
    const firstCentre = { x: (first.left + first.right) / 2, y: (first.top + first.bottom) / 2 };
    const secondCentre = { x: (second.left + second.right) / 2, y: (second.top + second.bottom) / 2 };
    if (Math.abs(secondCentre.y - firstCentre.y) > Math.abs(secondCentre.x - firstCentre.x)) {
      return { x: (firstCentre.x + secondCentre.x) / 2, y: (first.bottom + second.top) / 2 };
    }
    return { x: (first.right + second.left) / 2, y: (firstCentre.y + secondCentre.y) / 2 };
  }

  // ---- Drawing ------------------------------------------------------------------------------------

  function characterBoxes(element, count) {
    const walker = element.ownerDocument.createTreeWalker(element, 4 /* NodeFilter.SHOW_TEXT */);
    const boxes = [];
    const range = element.ownerDocument.createRange();
    for (let node = walker.nextNode(); node && boxes.length < count; node = walker.nextNode()) {
      const characters = Array.from(node.data);
      let offset = 0;
      for (const character of characters) {
        if (boxes.length >= count) break;
        if (character.trim()) {
          range.setStart(node, offset);
          range.setEnd(node, offset + character.length);
          boxes.push(range.getBoundingClientRect());
        }
        offset += character.length;
      }
    }
    return boxes;
  }

  /** Page-coordinate anchor on the source palace's role box, or null. */
  function anchorPoint(palace) {
    const box = palace.querySelector('.natal-role') || palace.querySelector('.decade-role');
    if (!box) return null;
    const cells = box.children;
    if (cells.length >= 2) return betweenGlyphs(cells[0].getBoundingClientRect(), cells[1].getBoundingClientRect());
    const text = (box.textContent || '').replace(/\s+/g, '');
    if (Array.from(text).length >= 2) {
      const glyphs = characterBoxes(box, 2);
      if (glyphs.length === 2) return betweenGlyphs(glyphs[0], glyphs[1]);
    }
    const rect = box.getBoundingClientRect();
    return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
  }

  function layerMapper(stage) {
    const rect = stage.getBoundingClientRect();
    const scaleX = rect.width ? stage.clientWidth / rect.width : 1;
    const scaleY = rect.height ? stage.clientHeight / rect.height : 1;
    return (point) => ({ x: (point.x - rect.left) * scaleX, y: (point.y - rect.top) * scaleY });
  }

  function svgElement(document, name, attributes) {
    const element = document.createElementNS(SVG_NS, name);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
    return element;
  }

  function markerId(stage, type, cause) {
    return `stem-combine-${stage.id}-${TYPE_ORDER.indexOf(type)}${cause ? '-cause' : ''}`;
  }

  function markerDefs(document, stage, colors) {
    const defs = svgElement(document, 'defs', {});
    for (const type of TYPE_ORDER) {
      for (const cause of [false, true]) {
        const size = cause ? STYLE.cause.marker : STYLE.ordinary.marker;
        const marker = svgElement(document, 'marker', { id: markerId(stage, type, cause), viewBox: '0 0 10 10',
          refX: 9, refY: 5, orient: 'auto', markerUnits: 'userSpaceOnUse', markerWidth: size, markerHeight: size });
        marker.appendChild(svgElement(document, 'path', { d: MARKER_SHAPE, fill: colors[type] || '' }));
        defs.appendChild(marker);
      }
    }
    return defs;
  }

  function selectorId(id) {
    return root.CSS && typeof root.CSS.escape === 'function' ? root.CSS.escape(id) : id.replace(/[^\w-]/g, '\\$&');
  }

  /** Links with their start, gap and badge ellipse in layer coordinates, grouped by badge. */
  function placedLinkGroups(stage, model, links) {
    const toLayer = layerMapper(stage);
    const palaces = new Map((model.palaces || []).map((palace) => [palace.branchIndex, palace]));
    const groups = new Map();
    for (const link of links) {
      const sourceElement = stage.querySelector(`#${selectorId(`palace-${link.source}`)}`);
      const row = stage.querySelector(`#${selectorId(`star-${link.target}-${link.star}`)}`);
      const badge = row && row.querySelector('[data-mutagen-source="birth"]');
      const anchor = sourceElement && anchorPoint(sourceElement);
      if (!anchor || !badge) continue;
      const cause = Boolean(palaces.get(link.source) && palaces.get(link.source).isCausePalace);
      const badgeRect = badge.getBoundingClientRect();
      const topLeft = toLayer({ x: badgeRect.left, y: badgeRect.top });
      const bottomRight = toLayer({ x: badgeRect.right, y: badgeRect.bottom });
      const circle = { x: (topLeft.x + bottomRight.x) / 2, y: (topLeft.y + bottomRight.y) / 2,
        rx: (bottomRight.x - topLeft.x) / 2, ry: (bottomRight.y - topLeft.y) / 2 };
      const key = `${link.target}|${link.star}`;
      if (!groups.has(key)) groups.set(key, { circle, links: [] });
      const start = toLayer(anchor);
      groups.get(key).links.push({ link, cause, start: { ...start, gap: cause ? STYLE.cause.gap : STYLE.ordinary.gap },
        sourceStemBranch: palaces.get(link.source) ? palaces.get(link.source).stemBranch : '' });
    }
    return groups;
  }

  function linkPaths(document, stage, placed, port, index, colors, maxBend) {
    const { link, cause, start } = placed;
    const style = cause ? STYLE.cause : STYLE.ordinary;
    const d = curvePath(start, port, maxBend);
    const color = colors[link.type] || '';
    const line = svgElement(document, 'path', {
      d, fill: 'none', stroke: color, 'stroke-width': style.width, 'stroke-dasharray': style.dash,
      'marker-end': `url(#${markerId(stage, link.type, cause)})`, 'stroke-linecap': 'round',
      class: cause ? 'stem-combine-line cause-combine-line' : 'stem-combine-line',
      'data-origin': 'natal-role', 'data-source-x': formatNumber(start.x), 'data-source-y': formatNumber(start.y),
      'data-pair': link.pair, 'data-type': link.type, 'data-source': link.source, 'data-target': link.target,
      'data-cause': cause ? 'true' : 'false', 'data-entry-x': formatNumber(port.x), 'data-entry-y': formatNumber(port.y),
      'data-circle-x': formatNumber(placed.circle.x), 'data-circle-y': formatNumber(placed.circle.y),
      'data-circle-rx': formatNumber(placed.circle.rx), 'data-circle-ry': formatNumber(placed.circle.ry),
    });
    const title = svgElement(document, 'title', {});
    title.textContent = `${cause ? '来因宫 · ' : ''}${link.pair}合${link.type}：${placed.sourceStemBranch} → ${link.star}生年${link.type}`;
    line.appendChild(title);
    const seconds = Math.min(4, Math.max(1.8, Math.hypot(port.x - start.x, port.y - start.y) / ENERGY_SPEED));
    const energy = svgElement(document, 'path', {
      d, fill: 'none', stroke: color, 'stroke-width': style.energy, 'stroke-dasharray': '4 96', pathLength: 100,
      'stroke-linecap': 'round', class: 'stem-combine-energy', 'aria-hidden': 'true',
    });
    energy.style.setProperty('--energy-duration', `${seconds.toFixed(2)}s`);
    energy.style.setProperty('--energy-delay', `${formatNumber(-0.4 * index)}s`);
    return [line, energy];
  }

  /**
   * draw(options: {stage, layer, model, types, colors}): undefined
   * Replaces the stem combination group of the relation layer with the current links.
   */
  function draw({ stage, layer, model, types, colors }) {
    if (!stage || !layer) return;
    const document = layer.ownerDocument;
    const palette = colors || {};
    const group = svgElement(document, 'g', { 'data-stem-combine': '', 'pointer-events': 'none' });
    group.appendChild(markerDefs(document, stage, palette));
    // Without links nothing is measured: reading boxes here would force a layout on every paint.
    const allLinks = model ? relations(model, types) : [];
    if (allLinks.length) {
      const maxBend = Math.max(18, 0.08 * stage.clientWidth);
      for (const { circle, links } of placedLinkGroups(stage, model, allLinks).values()) {
        const ports = circlePorts(circle, links.map((placed) => placed.start));
        links.forEach((placed, index) => {
          for (const path of linkPaths(document, stage, { ...placed, circle }, ports[index], index, palette, maxBend)) {
            group.appendChild(path);
          }
        });
      }
    }
    // The old group goes only now: removing it before the boxes are read would lay the page out again.
    const previous = layer.querySelector('[data-stem-combine]');
    if (previous) previous.remove();
    layer.appendChild(group);
  }

  root.ChartStemCombine = Object.freeze({ relations, circlePorts, curvePath, betweenGlyphs, draw });
})(globalThis);
