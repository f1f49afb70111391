/*
 * teaching-chart-period-wheel.js — steps the chart page's selected period back and forth.
 * No page of the application loads this script: add it after the chart page's scripts to move
 * through decades, years or months one at a time (a presenter's remote, a lesson page's buttons).
 * It presses the period buttons themselves, so the board handles each step as a click.
 * Publishes `ChartPeriodWheel`; reads only the document.
 *
 * @example
 *   ChartPeriodWheel.step(document, 'decadeOptions', 1);  // '4' — the value of the decade now pressed
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    ids: Object.freeze(['decadeOptions', 'yearOptions', 'monthOptions']),
  });

  const RAILS = PAGE_NEEDS.ids;

  /**
   * step(doc: Document, railId: 'decadeOptions' | 'yearOptions' | 'monthOptions', offset: integer):
   * presses the button `offset` places from the pressed one (from before the first when none is
   * pressed) and returns its value; null when the rail has no button there.
   */
  function step(doc, railId, offset) {
    if (!RAILS.includes(railId) || !Number.isInteger(offset) || offset === 0) return null;
    const rail = doc.getElementById(railId);
    const buttons = rail ? Array.from(rail.querySelectorAll('.period-button')) : [];
    const pressed = buttons.findIndex((button) => button.getAttribute('aria-pressed') === 'true');
    const from = pressed >= 0 ? pressed : (offset > 0 ? -1 : buttons.length);
    const target = buttons[from + offset];
    if (!target || target.disabled) return null;
    target.click();
    return target.dataset.value === undefined ? null : target.dataset.value;
  }

  root.ChartPeriodWheel = Object.freeze({ step, RAILS });
})(globalThis);
