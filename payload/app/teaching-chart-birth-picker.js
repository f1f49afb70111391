/*
 * Calendar-grid birth date picker. Publishes `ChartBirthPicker` ({ create, refresh, close }).
 *
 * The sheet picks dates on its scroll wheels (`ChartBirthWheel`); the grid picker's triggers
 * sit among carrier fields that are never displayed, so no user can reach it. The controller
 * still creates, refreshes and closes it, and these operations keep that wiring valid while
 * doing nothing.
 * @example
 *   const picker = ChartBirthPicker.create(document);
 *   picker.refresh(); picker.close();
 */
(function (root) {
  'use strict';

  // What this script takes from the page: nothing, neither another script's global nor an
  // element. tests/build checks that against the pages.
  const PAGE_NEEDS = Object.freeze({});

  /** refresh(): nothing to redraw; the wheels show the date. */
  function refresh() {}

  /** close(): nothing is ever open. */
  function close() {}

  const handle = Object.freeze({ refresh, close });

  /** create(doc?: Document): {refresh, close} — the picker's handle. */
  function create() {
    return handle;
  }

  root.ChartBirthPicker = Object.freeze({ create, refresh, close });
})(globalThis);
