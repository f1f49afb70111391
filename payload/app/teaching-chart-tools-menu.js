/*
 * teaching-chart-tools-menu.js — the chart page's tool controls by name, for a page of one's own.
 * No page of the application loads this script: add it after the chart page's scripts to list
 * the board's tools and press them by id (a teacher's lesson page, a recorded demonstration).
 * Publishes `ChartToolsMenu`; reads only the document, never the controller's state.
 *
 * @example
 *   ChartToolsMenu.list(document);           // [{ id: 'openSihua', label: '四化', pressed: false, enabled: true }, ...]
 *   ChartToolsMenu.press(document, 'toggleAllStars');  // true
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  // The ids are the page's tool controls, in the order of its tool row and its actions.
  const PAGE_NEEDS = Object.freeze({
    ids: Object.freeze(['openSihua', 'taijiPick', 'openHeluo', 'toggleAllStars', 'togglePeriodMutagens', 'saveRecord',
      'eyeCareToggle', 'themeToggle']),
  });

  const TOOL_IDS = PAGE_NEEDS.ids;
  const COMBINE_SELECTOR = '[data-combine-type]';

  function toolControls(doc) {
    const named = TOOL_IDS.map((id) => doc.getElementById(id)).filter(Boolean);
    return [...named, ...doc.querySelectorAll(COMBINE_SELECTOR)];
  }

  const idOf = (control) => control.id || `combine-${control.getAttribute('data-combine-type')}`;

  /** list(doc: Document): [{id, label, pressed, enabled}] of the tool controls the page has. */
  function list(doc) {
    return toolControls(doc).map((control) => ({
      id: idOf(control),
      label: control.textContent.trim(),
      pressed: control.getAttribute('aria-pressed') === 'true',
      enabled: !control.disabled,
    }));
  }

  /** press(doc: Document, id: string): clicks that tool control; false when there is none or it is disabled. */
  function press(doc, id) {
    const control = toolControls(doc).find((candidate) => idOf(candidate) === id);
    if (!control || control.disabled) return false;
    control.click();
    return true;
  }

  root.ChartToolsMenu = Object.freeze({ list, press });
})(globalThis);
