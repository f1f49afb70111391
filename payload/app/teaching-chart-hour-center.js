/*
 * teaching-chart-hour-center.js — puts the hour switch (上一时辰, the birth button with its almanac,
 * 下一时辰) into the empty centre of the palace ring and keeps it there across every redraw; hides
 * the rest of the case bar unless a notice shows (a shared chart, a temporary one) or, on a phone,
 * the birth summary; and offers "隐藏中间". On the page's first start a hint above the birth button
 * says that it opens the birth editor; it goes at the first press anywhere and is not shown again.
 * Publishes `ChartHourCenter` (the stored setting's rule, when the case bar shows); reads no other globals.
 *
 * The switch's host is a child of `chartStage` beside the renderer's grid and layer. It survives
 * every redraw because the renderer writes only its grid, its layer and the stage's own attributes
 * and never replaces the stage's other children (the contract stated in the renderer's header).
 *
 * @example ChartHourCenter.isHidden('1');  // true
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  // It moves the case bar's hour switch into a host it adds to chartStage, and shows the case bar
  // only while shareNotice or temporaryNotice does (on a phone, also while solarBirthSummary does).
  const PAGE_NEEDS = Object.freeze({
    ids: Object.freeze(['chartStage', 'caseBar', 'shareNotice', 'temporaryNotice', 'solarBirthSummary', 'toggleCenterHour',
      'editBirth']),
    creates: Object.freeze(['birthEditorHint']),
  });

  const HIDE_KEY = 'lanqi_hide_center_v1';
  // "1" once the first start's hint has been shown.
  const HINT_KEY = 'lanqi_center_hint_v1';
  const HINT_TEXT = '点这张卡片，修改出生资料';
  // The hint's arrow tip stands this far above the card's top edge.
  const HINT_GAP_PX = 6;
  const HOST_CLASS = 'chart-hour-center';
  const HIDDEN_CLASS = 'hide-center-hour';
  const PHONE_QUERY = '(max-width: 600px)';

  /** isHidden(stored: string | null): boolean — only "1" hides the centre; anything else shows it. */
  function isHidden(stored) {
    return stored === '1';
  }

  /** storedValue(hidden: boolean): string — what the setting stores. */
  function storedValue(hidden) {
    return hidden ? '1' : '0';
  }

  const doc = root.document;
  const $ = (id) => doc.getElementById(id);

  function readSetting(key) {
    try {
      return root.localStorage.getItem(key);
    } catch (error) {
      return null;
    }
  }

  function writeSetting(key, value) {
    try {
      root.localStorage.setItem(key, value);
    } catch (error) {
      // A setting that cannot be kept still applies to this visit.
    }
  }

  function centreHost(stage) {
    const existing = Array.from(stage.children).find((child) => child.classList.contains(HOST_CLASS));
    if (existing) return existing;
    const host = doc.createElement('div');
    host.className = HOST_CLASS;
    stage.appendChild(host);
    return host;
  }

  const shown = (id) => !!$(id) && !$(id).hidden;

  /**
   * caseBarShown({notice, summary, phone}): the case bar shows while its notice does, and on a phone
   * while the birth summary does, since the centre card has no room there for how the clock was reached.
   */
  function caseBarShown({ notice, summary, phone }) {
    return notice || (phone && summary);
  }

  /** Keeps the hour switch in its centre host and the case bar showing only its notices (and a phone's summary). */
  function settle(hourSwitch, phone) {
    const stage = $('chartStage');
    if (stage && hourSwitch) {
      const host = centreHost(stage);
      if (hourSwitch.parentElement !== host) host.appendChild(hourSwitch);
    }
    const caseBar = $('caseBar');
    if (caseBar) {
      const show = caseBarShown({ notice: shown('shareNotice') || shown('temporaryNotice'), summary: shown('solarBirthSummary'),
        phone: !!(phone && phone.matches) });
      if (caseBar.hidden === show) caseBar.hidden = !show;
    }
  }

  function applyHidden(hidden) {
    doc.documentElement.classList.toggle(HIDDEN_CLASS, hidden);
    const toggle = $('toggleCenterHour');
    if (toggle) toggle.setAttribute('aria-pressed', hidden ? 'true' : 'false');
  }

  /**
   * hintPlace(card: its box in the window): where the hint's arrow tip goes in the window (the
   * middle of the card's top edge, a little above it), or null while the card is not laid out (the
   * Bazi board shows).
   */
  function hintPlace(card) {
    if (!(card.width > 0 && card.height > 0)) return null;
    return { left: card.left + card.width / 2, top: card.top - HINT_GAP_PX };
  }

  /**
   * The first start's hint: shown when it has never been, and remembered at once; it follows the
   * card on every paint, resize and scroll and goes at the first press anywhere or key, the card's
   * own included. It takes no pointer and, outside the chart area, stays out of its picture.
   */
  function offerHint() {
    const card = $('editBirth');
    if (!card || !doc.body || readSetting(HINT_KEY) === '1') return;
    writeSetting(HINT_KEY, '1');
    const hint = doc.createElement('div');
    hint.id = 'birthEditorHint';
    hint.className = 'birth-editor-hint';
    hint.textContent = HINT_TEXT;
    doc.body.appendChild(hint);
    const place = () => {
      const spot = hintPlace(card.getBoundingClientRect());
      hint.hidden = !spot;
      if (spot) hint.style.transform = `translate(${spot.left}px, ${spot.top}px) translate(-50%, -100%)`;
    };
    const dismiss = () => {
      hint.remove();
      root.removeEventListener('chart-rendered', place, true);
      root.removeEventListener('resize', place);
      root.removeEventListener('scroll', place, true);
      doc.removeEventListener('pointerdown', dismiss, true);
      doc.removeEventListener('keydown', dismiss, true);
    };
    root.addEventListener('chart-rendered', place, true);
    root.addEventListener('resize', place);
    root.addEventListener('scroll', place, { capture: true, passive: true });
    doc.addEventListener('pointerdown', dismiss, true);
    doc.addEventListener('keydown', dismiss, true);
    place();
  }

  function start() {
    applyHidden(isHidden(readSetting(HIDE_KEY)));
    const toggle = $('toggleCenterHour');
    if (toggle) {
      toggle.addEventListener('click', () => {
        const hidden = !doc.documentElement.classList.contains(HIDDEN_CLASS);
        writeSetting(HIDE_KEY, storedValue(hidden));
        applyHidden(hidden);
      });
    }
    // Held from the start: a host taken out of the stage takes the switch with it, handlers and all.
    const hourSwitch = doc.querySelector('.hour-switch');
    const phone = typeof root.matchMedia === 'function' ? root.matchMedia(PHONE_QUERY) : null;
    settle(hourSwitch, phone);
    if (phone) phone.addEventListener('change', () => settle(hourSwitch, phone));
    offerHint();
    // Settled after any change of the page, not on "chart-rendered": a host taken out of the stage
    // must come back without waiting for a redraw, and the controller shows and hides the share
    // notice on renders that repaint nothing (making a shared chart one's own fires no event).
    // Settled before the next frame, so the board is laid out and painted once at its final size
    // rather than again after the case bar appears.
    if (typeof root.MutationObserver !== 'function' || !doc.body) return;
    new root.MutationObserver(() => settle(hourSwitch, phone))
      .observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
  }

  const api = Object.freeze({ HIDE_KEY, HINT_KEY, isHidden, storedValue, caseBarShown, hintPlace });
  root.ChartHourCenter = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  if (doc) start();
})(globalThis);
