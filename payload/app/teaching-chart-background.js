/*
 * teaching-chart-background.js — the page colour of the light theme, chosen from six swatches in
 * the settings menu and kept in local storage; the dark theme keeps its own page colour while the
 * chosen swatch stays pressed. The six colours lie close together, so each swatch also carries its
 * name and a border in its own tint made stronger (`tintRing`), and the chosen one a check.
 * Publishes `ChartBackground` (the colour table and its rules); reads no other globals.
 *
 * @example ChartBackground.normalizeColor('#123456');  // '#f3f0e8' (米纸), the default
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    ids: Object.freeze(['backgroundSwatches']),
  });

  const BACKGROUND_KEY = 'lanqi_background_v1';
  const COLORS = Object.freeze([
    Object.freeze({ name: '米纸', color: '#f3f0e8' }),
    Object.freeze({ name: '原蓝', color: '#e8eef5' }),
    Object.freeze({ name: '暖白', color: '#f7f4ee' }),
    Object.freeze({ name: '浅灰', color: '#eef0f2' }),
    Object.freeze({ name: '淡青', color: '#e8f1ee' }),
    Object.freeze({ name: '浅杏', color: '#f5ece6' }),
  ]);
  const DEFAULT_COLOR = COLORS[0].color;

  // How much stronger than the colour's own tint its ring is drawn: enough to tell six pale colours apart.
  const RING_STRENGTH = 6;

  /**
   * tintRing(color: '#rrggbb'): '#rrggbb' — the colour's departure from white, RING_STRENGTH times
   * over (each channel clamped to 0–255): the same hue, strong enough to be seen at a glance.
   */
  function tintRing(color) {
    const channels = [1, 3, 5].map((at) => parseInt(color.slice(at, at + 2), 16));
    return '#' + channels.map((value) => Math.max(0, Math.min(255, 255 - RING_STRENGTH * (255 - value)))
      .toString(16).padStart(2, '0')).join('');
  }

  /** normalizeColor(value: unknown): string — a table colour; anything else gives the default. */
  function normalizeColor(value) {
    return COLORS.some((entry) => entry.color === value) ? value : DEFAULT_COLOR;
  }

  const doc = root.document;

  function readSetting() {
    try {
      return root.localStorage.getItem(BACKGROUND_KEY);
    } catch (error) {
      return null;
    }
  }

  function writeSetting(value) {
    try {
      root.localStorage.setItem(BACKGROUND_KEY, value);
    } catch (error) {
      // A colour that cannot be kept still applies to this visit.
    }
  }

  function swatchButton({ name, color }) {
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = 'background-swatch';
    button.style.setProperty('--swatch-color', color);
    button.style.setProperty('--swatch-ring', tintRing(color));
    button.title = name;
    button.setAttribute('aria-label', `背景色：${name}`);
    button.dataset.value = color;
    const check = doc.createElement('span');
    check.className = 'swatch-check';
    check.setAttribute('aria-hidden', 'true');
    const label = doc.createElement('span');
    label.className = 'swatch-name';
    label.textContent = name;
    button.append(check, label);
    return button;
  }

  function start() {
    const swatches = doc.getElementById('backgroundSwatches');
    const rootElement = doc.documentElement;
    let current = normalizeColor(readSetting());

    // The board writes the theme on every render: unchanged values are left alone, since a style
    // write on the root restyles the whole page.
    function apply() {
      const page = rootElement.getAttribute('data-theme') === 'dark' ? '' : current;
      if (rootElement.style.getPropertyValue('--page') !== page) {
        if (page) rootElement.style.setProperty('--page', page);
        else rootElement.style.removeProperty('--page');
      }
      if (!swatches) return;
      for (const button of swatches.querySelectorAll('.background-swatch')) {
        const pressed = button.dataset.value === current ? 'true' : 'false';
        if (button.getAttribute('aria-pressed') !== pressed) button.setAttribute('aria-pressed', pressed);
      }
    }

    if (swatches) {
      if (!swatches.children.length) swatches.append(...COLORS.map(swatchButton));
      swatches.addEventListener('click', (event) => {
        const button = event.target.closest('.background-swatch');
        if (!button || !swatches.contains(button)) return;
        current = normalizeColor(button.dataset.value);
        writeSetting(current);
        apply();
      });
    }
    apply();
    if (typeof root.MutationObserver === 'function') {
      new root.MutationObserver(apply).observe(rootElement, { attributes: true, attributeFilter: ['data-theme'] });
    }
  }

  const api = Object.freeze({ BACKGROUND_KEY, COLORS, DEFAULT_COLOR, normalizeColor, tintRing });
  root.ChartBackground = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  if (doc) start();
})(globalThis);
