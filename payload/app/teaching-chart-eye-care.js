/*
 * teaching-chart-eye-care.js — the eye-care switch ("护眼"): a warm wash over the page and a softer
 * chart (the style sheets react to the root's class "eye-care"), kept in local storage.
 * Publishes `ChartEyeCare` (the stored setting's rule and the switch's label); reads no other globals.
 *
 * @example ChartEyeCare.isOn('1');  // true
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    ids: Object.freeze(['eyeCareToggle']),
  });

  const EYE_CARE_KEY = 'teaching_eye_care_mode';
  const ON_CLASS = 'eye-care';

  /** isOn(stored: string | null): boolean — only "1" switches eye care on. */
  function isOn(stored) {
    return stored === '1';
  }

  /** toggleLabel(on: boolean): string — what the switch does when pressed next. */
  function toggleLabel(on) {
    return on ? '关闭护眼模式' : '开启护眼模式';
  }

  const doc = root.document;

  function readSetting() {
    try {
      return root.localStorage.getItem(EYE_CARE_KEY);
    } catch (error) {
      return null;
    }
  }

  function writeSetting(value) {
    try {
      root.localStorage.setItem(EYE_CARE_KEY, value);
    } catch (error) {
      // A setting that cannot be kept still applies to this visit.
    }
  }

  function apply(on) {
    const rootElement = doc.documentElement;
    rootElement.classList.toggle(ON_CLASS, on);
    rootElement.setAttribute('data-eye-care', on ? '1' : '0');
    const toggle = doc.getElementById('eyeCareToggle');
    if (!toggle) return;
    toggle.setAttribute('aria-pressed', on ? 'true' : 'false');
    toggle.setAttribute('aria-label', toggleLabel(on));
  }

  function start() {
    apply(isOn(readSetting()));
    const toggle = doc.getElementById('eyeCareToggle');
    if (!toggle) return;
    toggle.addEventListener('click', () => {
      const on = !doc.documentElement.classList.contains(ON_CLASS);
      writeSetting(on ? '1' : '0');
      apply(on);
    });
  }

  const api = Object.freeze({ EYE_CARE_KEY, isOn, toggleLabel });
  root.ChartEyeCare = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  if (doc) start();
})(globalThis);
