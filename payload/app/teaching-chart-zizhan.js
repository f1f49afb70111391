/*
 * teaching-chart-zizhan.js — 紫占: the user states a question and reports a number (or asks for a
 * random draw); the page casts a Zi Wei chart for a random minute of the last 90 days and shows it
 * on the board as a temporary chart named after the question.
 * Publishes `VellZizhan` with `open()`; reads `ChartAnalysisCore` (padding) when it loads and the chart
 * library `iztro` and `VellChartAPI` when casting.
 * In Node it exports its pure rules (seed, generator, refusal, cast plan) for tests.
 *
 * The number and the draw only feed the randomness, together with the moment.
 * @example
 *   rules.castPlan({ mode: 'male', question: '', number: 7, seed: 12345, today: { year: 2024, month: 3, day: 1 } });
 *   // { birth: { date: '2024-…', time: '…', gender: '男', note: '紫占 · 报数 7（随机） · 男盘' }, name: '紫占' }
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore', 'iztro', 'VellChartAPI']),
    ids: Object.freeze(['zizhanPanel']),
    creates: Object.freeze(['zjQuestion', 'zjNumbers', 'zjNumberBtn']),
  });

  // ---------------------------------------------------------------------------------------------
  // Constants
  // ---------------------------------------------------------------------------------------------

  const { pad2 } = root.ChartAnalysisCore;
  const MODES = Object.freeze(['number', 'plate', 'random', 'male', 'female']);
  const MESSAGES = Object.freeze({
    badNumber: '报数必须是 1–999 的整数',
    noEngine: '紫微引擎未加载',
    retry: '请刷新后重试',
    failed: '起盘失败',
    start: '输入报数，或直接随机起盘',
    choose: '选择一种起盘方式',
  });
  const DEFAULT_NAME = '紫占';

  const FNV_OFFSET = 2166136261;
  const FNV_PRIME = 16777619;
  const LCG_MULTIPLIER = 1664525;
  const LCG_INCREMENT = 1013904223;
  const TWO_32 = 4294967296;
  const LOOKBACK_DAYS = 90;
  const DAY_MS = 86400000;
  const MAX_REPORT = 999;

  // ---------------------------------------------------------------------------------------------
  // Rules (pure)
  // ---------------------------------------------------------------------------------------------

  /** fnv1a(text: string): uint32 — 32-bit FNV-1a, one step per character (its first UTF-16 unit). */
  function fnv1a(text) {
    let hash = FNV_OFFSET;
    for (const char of String(text)) {
      hash ^= char.charCodeAt(0);
      hash = Math.imul(hash, FNV_PRIME) >>> 0;
    }
    return hash >>> 0;
  }

  /** createLcg(seed: uint32): () => number in [0, 1) — state × 1664525 + 1013904223 mod 2^32. */
  function createLcg(seed) {
    let state = seed >>> 0;
    return () => {
      state = (Math.imul(state, LCG_MULTIPLIER) + LCG_INCREMENT) >>> 0;
      return state / TWO_32;
    };
  }

  /** numberFromRandom(value: uint32): 1–999 — a draw from a uniformly random 32-bit value. */
  function numberFromRandom(value) {
    return ((value >>> 0) % MAX_REPORT) + 1;
  }

  /** parseReport(text): 1–999 or null — the trimmed text must be a whole number in range. */
  function parseReport(text) {
    const trimmed = String(text == null ? '' : text).trim();
    if (!/^\d+$/.test(trimmed)) return null;
    const number = Number(trimmed);
    return number >= 1 && number <= MAX_REPORT ? number : null;
  }

  /** seedText(number, nowMs, pseudo, extra): the text whose hash seeds a cast. */
  function seedText(number, nowMs, pseudo, extra) {
    return `${number}-${nowMs}-${pseudo}-${extra}`;
  }

  /** reportLabel(mode, number): how the number entered the cast, for the chart's note. */
  function reportLabel(mode, number) {
    if (mode === 'plate') return '随机排盘';
    if (mode === 'number') return `报数 ${number}`;
    return `报数 ${number}（随机）`;
  }

  // Calendar arithmetic on the date alone, so no device time zone or daylight saving moves it.
  function daysBefore(today, days) {
    const moved = new Date(Date.UTC(today.year, today.month - 1, today.day) - days * DAY_MS);
    return `${moved.getUTCFullYear()}-${pad2(moved.getUTCMonth() + 1)}-${pad2(moved.getUTCDate())}`;
  }

  /**
   * castPlan({mode, question, number, seed, today: {year, month, day}}): {birth, name}
   * The temporary birth {date, time, gender, note} and the chart's name. Draws in order: days back
   * (0–89), hour, minute and, unless the mode fixes it, the sex.
   */
  function castPlan({ mode, question, number, seed, today }) {
    const draw = createLcg(seed);
    const back = Math.floor(draw() * LOOKBACK_DAYS);
    const hour = Math.floor(draw() * 24);
    const minute = Math.floor(draw() * 60);
    let gender;
    if (mode === 'male') gender = '男';
    else if (mode === 'female') gender = '女';
    else gender = draw() > 0.5 ? '女' : '男';
    const asked = String(question || '').trim();
    const note = `紫占 · ${reportLabel(mode, number)} · ${gender === '女' ? '女盘' : '男盘'}${asked ? ` · ${asked}` : ''}`;
    return {
      birth: { date: daysBefore(today, back), time: `${pad2(hour)}:${pad2(minute)}`, gender, note },
      name: asked || DEFAULT_NAME,
    };
  }

  // ---------------------------------------------------------------------------------------------
  // Panel state and transitions (pure: each returns a new record)
  // ---------------------------------------------------------------------------------------------

  /**
   * freshPanel(): what the panel shows at page start: the status line {text, error}, the message box
   * {text, error} and cast, the planned cast {plan, numberText} until the board has taken it (null
   * otherwise; numberText is the drawn number the number field shows, or null).
   */
  function freshPanel() {
    return { status: { text: '', error: false }, box: { text: MESSAGES.start, error: false }, cast: null };
  }

  /** openPanel(panel): readied for a new cast: no status, the message to choose a way. */
  function openPanel(panel) {
    return { ...panel, status: { text: '', error: false }, box: { text: MESSAGES.choose, error: false }, cast: null };
  }

  // The modes that draw a number and show it in the number field.
  const SHOWS_DRAW = Object.freeze(['random', 'male', 'female']);

  /**
   * requestCast(panel, {mode, question, numberText, engineLoaded, drawn, entropy: {nowMs, pseudo, extra}, today}): the next panel
   * A cast of the mode with the reported number (mode number) or the drawn one, seeded by the number
   * and the entropy; refused without the chart library or with a bad report.
   */
  function requestCast(panel, { mode, question, numberText, engineLoaded, drawn, entropy, today }) {
    if (!engineLoaded) {
      return { ...panel, status: { text: MESSAGES.noEngine, error: true }, box: { text: MESSAGES.retry, error: true }, cast: null };
    }
    const number = mode === 'number' ? parseReport(numberText) : drawn;
    if (number === null) return { ...panel, status: { text: MESSAGES.badNumber, error: true }, cast: null };
    const seed = fnv1a(seedText(number, entropy.nowMs, entropy.pseudo, entropy.extra));
    const plan = castPlan({ mode, question, number, seed, today });
    return { ...panel, cast: { plan, numberText: SHOWS_DRAW.includes(mode) ? String(number) : null } };
  }

  /** castEntered(panel): the board shows the cast; the status line reads its note. */
  function castEntered(panel) {
    return { ...panel, status: { text: panel.cast.plan.birth.note, error: false }, cast: null };
  }

  /** castFailed(panel, message?): the failure in the status line and the message box, "起盘失败" without a message. */
  function castFailed(panel, message) {
    const text = message || MESSAGES.failed;
    return { ...panel, status: { text, error: true }, box: { text, error: true }, cast: null };
  }

  // ---------------------------------------------------------------------------------------------
  // Panel shell: reads the fields and the randomness, runs the transitions, paints
  // ---------------------------------------------------------------------------------------------

  const BUTTONS = Object.freeze([
    ['zjNumberBtn', 'number', '报数起盘', 'primary-button'],
    ['zjPlateBtn', 'plate', '随机排一张盘', 'ghost-button'],
    ['zjRandomBtn', 'random', '随机起盘', 'ghost-button'],
    ['zjMaleBtn', 'male', '男盘随机', 'ghost-button'],
    ['zjFemaleBtn', 'female', '女盘随机', 'ghost-button'],
  ]);

  function cryptoUint32() {
    try {
      const values = new Uint32Array(1);
      root.crypto.getRandomValues(values);
      return values[0];
    } catch (error) {
      return null;
    }
  }

  function drawNumber() {
    const value = cryptoUint32();
    return numberFromRandom(value === null ? Math.floor(Math.random() * TWO_32) : value);
  }

  function localToday() {
    const now = new Date();
    return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
  }

  function createPanel(doc, panelNode) {
    const make = (tag, props = {}, text) => {
      const node = doc.createElement(tag);
      Object.assign(node, props);
      if (text !== undefined) node.textContent = text;
      return node;
    };
    const field = (id, label, props) => {
      const row = make('div', { className: 'zj-field' });
      row.append(make('label', { htmlFor: id, className: 'zj-label' }, label), make('input', { id, type: 'text', ...props }));
      return row;
    };
    const question = field('zjQuestion', '所问', { maxLength: 60, placeholder: '例如：这次合作能否成？', autocomplete: 'off' });
    const numbers = field('zjNumbers', '报数（1–999）', { maxLength: 3, placeholder: '报数 1–999', autocomplete: 'off', inputMode: 'numeric' });
    const actions = make('div', { className: 'zj-actions' });
    for (const [id, mode, label, style] of BUTTONS) {
      const button = make('button', { id, type: 'button', className: `${style} zj-button` }, label);
      button.dataset.zjMode = mode;
      actions.append(button);
    }
    const meta = make('p', { id: 'zjMeta', className: 'zj-meta' });
    meta.setAttribute('role', 'status');
    meta.setAttribute('aria-live', 'polite');
    const box = make('div', { id: 'zjChart', className: 'zj-chart zj-empty' }, MESSAGES.start);
    panelNode.textContent = '';
    panelNode.classList.add('zj-panel');
    panelNode.append(make('p', { className: 'panel-caption zj-caption' }, '报数或随机起一张紫占盘，心中所问，以盘应之。'),
      question, numbers, actions, meta, box);

    const questionInput = question.querySelector('input');
    const numberInput = numbers.querySelector('input');
    let panel = freshPanel();

    // Texts go in as text, never as markup.
    function paint() {
      const { status } = panel;
      if (meta.textContent !== status.text) meta.textContent = status.text;
      meta.classList.toggle('zj-error', status.error);
      if (box.textContent !== panel.box.text) box.textContent = panel.box.text;
      box.classList.toggle('zj-empty', !panel.box.error);
      box.classList.toggle('zj-error', panel.box.error);
    }

    function cast(mode) {
      const library = root.iztro;
      const extra = cryptoUint32();
      panel = requestCast(panel, {
        mode, question: questionInput.value, numberText: numberInput.value, engineLoaded: !!(library && library.astro),
        drawn: drawNumber(), entropy: { nowMs: Date.now(), pseudo: Math.random(), extra: extra === null ? Math.random() : extra },
        today: localToday(),
      });
      const planned = panel.cast;
      if (planned) {
        if (planned.numberText !== null) numberInput.value = planned.numberText;
        try {
          const api = root.VellChartAPI;
          if (!api || typeof api.enterTemporaryChart !== 'function') throw new Error(MESSAGES.failed);
          api.enterTemporaryChart(planned.plan.birth, planned.plan.name);
          panel = castEntered(panel);
        } catch (error) {
          panel = castFailed(panel, error && error.message);
        }
      }
      paint();
    }

    actions.addEventListener('click', (event) => {
      const button = event.target.closest('[data-zj-mode]');
      if (button) cast(button.dataset.zjMode);
    });
    numberInput.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        cast('number');
      }
    });

    return {
      open() {
        panel = openPanel(panel);
        paint();
      },
    };
  }

  let panelHandle = null;

  /** open(): readies the panel for a new cast; the controller calls it each time it shows the panel. */
  function open() {
    if (panelHandle) panelHandle.open();
  }

  root.VellZizhan = Object.freeze({ open });

  const rules = Object.freeze({
    MODES, MESSAGES, fnv1a, createLcg, numberFromRandom, parseReport, seedText, reportLabel, castPlan,
    freshPanel, openPanel, requestCast, castEntered, castFailed,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = rules;

  const doc = root.document;
  if (doc && typeof doc.getElementById === 'function') {
    const startPanel = () => {
      const panel = doc.getElementById('zizhanPanel');
      if (panel) panelHandle = createPanel(doc, panel);
    };
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', startPanel, { once: true });
    else startPanel();
  }
})(globalThis);
