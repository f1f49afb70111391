/*
 * Case notes (时运备注): the period events of the chart record whose signature matches the board's
 * chart. A small card over the centre of the chart shows the events of the period on the board,
 * the decade and year buttons that carry events get a marker, and a dialog lists, adds, edits and
 * deletes events. A note added to a chart that is not in the book saves the chart there first.
 * Publishes `ChartCaseNotes`: `create`, `quizEvents`, `signature`, the pure rules of the card
 * (`eventLabel`, `periodEvents`, `periodCounts`, `noteCount`, `readPeriod`, …), its state record and
 * transitions. Loaded without a page (Node), it exports the same rules, state and transitions to
 * `module.exports`, for tests.
 * Reads `ChartCalendar` (quick digits) when it loads; the store, the board's readers and its dialogs
 * come in through `create`.
 *
 * The component's live state is one record (`freshNotes`); what happens to it (a new chart, the
 * card folded and unfolded, the dialog's list and form, the pause for a confirmation, the focus
 * given back) is a pure transition that returns the next record, and the closure in `create` only
 * listens, calls the store and paints.
 * Every text of a record or an event reaches the page as a text node.
 * @example
 *   const notes = ChartCaseNotes.create({ stage, records, getInput, getModel, getPeriod, getChildhood,
 *     findYearDecade, ensureSaved, toast, confirm });
 *   notes.render();
 * @example collapseCard(chartShown(freshNotes(), '1990-05-17|08:30|男')).expanded  // false
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartCalendar']),
    ids: Object.freeze(['favoriteRecord', 'decadeOptions', 'yearOptions']),
  });

  const Calendar = root.ChartCalendar;

  // ---- Constants ------------------------------------------------------------------------------

  const [FAVORITE_ID, DECADE_RAIL_ID, YEAR_RAIL_ID] = PAGE_NEEDS.ids;
  const MANUAL_SOURCE = '手动记录';
  const CARD_GAP_PX = 4;      // [px] between the centre's birth card and the notes card below it
  const YEAR_MIN = 1900;
  const YEAR_MAX = 2300;
  const TEXT_MAX = 2000;
  const MARK_CLASS = 'has-case-events';
  const MARKER_CLASS = 'case-event-marker';
  const MARK_TITLE = / 条时运备注$/;

  const MSG = Object.freeze({
    outside: '这个流年不在当前命盘的时运范围内。',
    mismatch: '流年不属于所选大运，请调整大运或流年。',
    saved: '时运备注已保存',
  });

  // ---- Pure rules -----------------------------------------------------------------------------

  const listOf = (value) => (Array.isArray(value) ? value : []);
  const asText = (value) => (typeof value === 'string' ? value : (typeof value === 'number' ? String(value) : ''));
  const isDecade = (value) => Number.isInteger(value) && value >= -1;

  /** signature(input): "date|time|gender", the identity of a person's chart in the book. */
  function signature(input) {
    const birth = input || {};
    return [birth.date, birth.time, birth.gender].join('|');
  }

  /** eventLabel(event): "2020年", "童限", "第3大运" or "一般记事". */
  function eventLabel(event) {
    if (Number.isInteger(event && event.year)) return `${event.year}年`;
    const decade = event && event.decadeIndex;
    if (decade === -1) return '童限';
    return isDecade(decade) ? `第${decade + 1}大运` : '一般记事';
  }

  /**
   * periodEvents(events, period: { decadeIndex, year }): the events of the period on the board: a
   * year event of that year, or an event without a year of that decade.
   */
  function periodEvents(events, period) {
    const shown = period || {};
    return listOf(events).filter((event) => {
      if (Number.isInteger(event.year)) return event.year === shown.year;
      return isDecade(event.decadeIndex) && event.decadeIndex === shown.decadeIndex;
    });
  }

  /**
   * periodCounts(events, findYearDecade): { years: Map, decades: Map } — events per year button, and
   * per decade button the events of that decade together with those whose year falls in it.
   */
  function periodCounts(events, findYearDecade) {
    const years = new Map();
    const decades = new Map();
    const bump = (map, key) => map.set(key, (map.get(key) || 0) + 1);
    for (const event of listOf(events)) {
      const held = new Set();
      if (isDecade(event.decadeIndex)) held.add(event.decadeIndex);
      if (Number.isInteger(event.year)) {
        bump(years, event.year);
        const decade = typeof findYearDecade === 'function' ? findYearDecade(event.year) : null;
        if (isDecade(decade)) held.add(decade);
      }
      for (const decade of held) bump(decades, decade);
    }
    return { years, decades };
  }

  /** noteCount(record): the count on the compact button: its events, or 1 for a general note alone. */
  function noteCount(record) {
    if (!record) return 0;
    const events = listOf(record.events).length;
    return events || (asText(record.note).trim() ? 1 : 0);
  }

  /**
   * readPeriod(yearText, decadeText, findYearDecade): { decadeIndex, year } or { error } — the period a
   * note is stored under: the decade of its year when it has one, else the chosen decade.
   */
  function readPeriod(yearText, decadeText, findYearDecade) {
    const chosen = String(decadeText || '') === '' ? null : Number(decadeText);
    const trimmed = String(yearText || '').trim();
    if (trimmed === '') return { decadeIndex: chosen, year: null };
    const year = Number(trimmed);
    const decade = Number.isInteger(year) && year >= YEAR_MIN && year <= YEAR_MAX ? findYearDecade(year) : null;
    if (!isDecade(decade)) return { error: MSG.outside };
    if (chosen !== null && chosen !== decade) return { error: MSG.mismatch };
    return { decadeIndex: decade, year };
  }

  /**
   * readNote(values: { text, year, decade }, findYearDecade): the note the form holds: null for an
   * empty text (saving does nothing), { error } for a refused period, else { text, decadeIndex, year }.
   */
  function readNote(values, findYearDecade) {
    const text = asText(values.text).trim();
    if (!text) return null;
    const chosen = readPeriod(values.year, values.decade, findYearDecade);
    return chosen.error ? chosen : { text, decadeIndex: chosen.decadeIndex, year: chosen.year };
  }

  /**
   * storedEvent(event, note, newId): the event to store for a note: the edited event's members, its
   * id (or one from newId()) and source (or "手动记录"), with the note's period and text.
   */
  function storedEvent(event, note, newId) {
    return { ...(event || {}), id: event && event.id ? event.id : newId(),
      decadeIndex: note.decadeIndex, year: note.year, text: note.text,
      source: event ? event.source : MANUAL_SOURCE };
  }

  /** withEvent(events, stored): the list with the event of the same id replaced, or with it appended. */
  function withEvent(events, stored) {
    const list = listOf(events);
    const at = list.findIndex((item) => item.id === stored.id);
    return at >= 0 ? list.map((item, i) => (i === at ? stored : item)) : list.concat([stored]);
  }

  /** withoutEvent(events, id): the list without the event of that id. */
  function withoutEvent(events, id) {
    return listOf(events).filter((item) => item.id !== id);
  }

  /**
   * quizEvents(context, input, yearToDecade, existing): events for a quiz paper's questions on the
   * first favourite of its chart; none once a record exists, or for another chart.
   */
  function quizEvents(context, input, yearToDecade, existing) {
    if (existing || !context || !input) return [];
    if (asText(context.quickDigits) !== Calendar.quickDigits(input.date, input.time) || context.gender !== input.gender) return [];
    return listOf(context.questions).flatMap((question) => {
      const text = asText(question && question.text).trim();
      if (!text) return [];
      const year = Number.isInteger(question.year) ? question.year : null;
      let decadeIndex = null;
      if (year !== null) {
        const found = typeof yearToDecade === 'function' ? yearToDecade(year) : null;
        decadeIndex = isDecade(found) ? found : null;
      } else if (Number.isInteger(question.decadeIndex) && question.decadeIndex >= -1 && question.decadeIndex <= 9) {
        decadeIndex = question.decadeIndex;
      }
      const key = `quiz:${context.paperId}:${question.id}`;
      return [{ id: key, sourceKey: key, decadeIndex, year, text,
        source: question.answer ? '题目已公布答案' : '题目题面', paperId: context.paperId, questionId: question.id }];
    });
  }

  function ageRange(period) {
    return `${period.startAge}–${period.endAge}岁`;
  }

  /**
   * decadeChoices(childhood, decades, own): [[value, label]] of the form's "大运": "未指定", the
   * childhood period when it has years, every decade with its ages, and the note's own decade when
   * the chart does not list it.
   */
  function decadeChoices(childhood, decades, own) {
    const choices = [['', '未指定']];
    if (childhood && listOf(childhood.years).length) choices.push(['-1', `童限 · ${ageRange(childhood)}`]);
    listOf(decades).forEach((decade, i) => choices.push([String(i), `第${i + 1}大运 · ${ageRange(decade)}`]));
    // A note tied to a decade this chart does not list keeps that decade when it is saved again.
    if (isDecade(own) && !choices.some(([value]) => value === String(own))) choices.push([String(own), eventLabel({ decadeIndex: own })]);
    return choices;
  }

  /**
   * formStart(event, period): { decadeIndex, decade, year, text } the form opens with: an edited
   * note's own period and text, for a new note the board's period; decade and year as the fields
   * hold them ('' where there is none).
   */
  function formStart(event, period) {
    const decadeIndex = event ? event.decadeIndex : period.decadeIndex;
    const year = event ? event.year : period.year;
    return { decadeIndex, decade: isDecade(decadeIndex) ? String(decadeIndex) : '',
      year: Number.isInteger(year) ? String(year) : '', text: event ? asText(event.text) : '' };
  }

  function newEventId(win) {
    try {
      if (win.crypto && typeof win.crypto.randomUUID === 'function') return `event-${win.crypto.randomUUID()}`;
    } catch (error) {
      // Fall through to a time-and-random id.
    }
    return `event-${Date.now().toString(36)}${Math.random().toString(36).slice(2, 10)}`;
  }

  // ---- State ----------------------------------------------------------------------------------

  /**
   * freshNotes(): the component when it is made.
   * expanded (the card shown rather than the compact bar), signature (of the chart last drawn),
   * shownKey (what the card or bar last drawn shows), cramped (the size of the board, as text, at
   * which the card found no room below the centre's birth card; '' while it has), dialog (null, { kind: 'list' }, or
   * { kind: 'form', event } with event null for a new note), pausing (the dialog is closed only for a
   * confirmation) and returnFocus (what had the focus before the dialog opened).
   */
  function freshNotes() {
    return { expanded: true, signature: null, shownKey: '', cramped: '', dialog: null, pausing: false, returnFocus: null };
  }

  // ---- Transitions (state, input) → the next state, a new record; the same record when the input
  // changes nothing ----------------------------------------------------------------------------------

  const patch = (state, change) => (Object.keys(change).every((key) => state[key] === change[key]) ? state : { ...state, ...change });

  /** chartShown(state, signature): the board's chart (null for none); another chart unfolds the card. */
  function chartShown(state, chart) {
    return chart === state.signature ? state : { ...state, signature: chart, expanded: true };
  }

  /** collapseCard(state): "隐藏": the compact bar. */
  function collapseCard(state) {
    return patch(state, { expanded: false });
  }

  /**
   * pressNotes(state, shownCount): "备注": the card unfolds when the period on the board has notes and
   * the board has room for it, else the list opens.
   */
  function pressNotes(state, shownCount) {
    return shownCount && !state.cramped ? patch(state, { expanded: true }) : openList(state);
  }

  /**
   * roomMeasured(state, size, fits): the card measured on a board of this size (text); a card that
   * does not fit gives way to the bar until the board's size changes.
   */
  function roomMeasured(state, size, fits) {
    return patch(state, { cramped: fits ? '' : size });
  }

  /** boardResized(state, size): a board of another size may have the room a smaller one lacked. */
  function boardResized(state, size) {
    return state.cramped && state.cramped !== size ? patch(state, { cramped: '' }) : state;
  }

  /** hostDrawn(state, key): what the card or bar now shows. */
  function hostDrawn(state, key) {
    return patch(state, { shownKey: key });
  }

  /** openList(state): the dialog lists the chart's notes. */
  function openList(state) {
    return { ...state, dialog: { kind: 'list' } };
  }

  /** openForm(state, event): the note form, for a new note (event null) or an edit. */
  function openForm(state, event) {
    return { ...state, dialog: { kind: 'form', event: event || null } };
  }

  /** dialogShown(state, open, active): the focus to give back is the one held when the dialog first opens. */
  function dialogShown(state, open, active) {
    return open || state.pausing ? state : patch(state, { returnFocus: active });
  }

  /** dialogClosed(state): closed for good (not for a confirmation): no dialog, and the focus given back once. */
  function dialogClosed(state) {
    return state.pausing ? state : patch(state, { dialog: null, returnFocus: null });
  }

  /** removeAsked(state): "删除" pressed: the dialog closes while the board's confirmation is on top. */
  function removeAsked(state) {
    return patch(state, { pausing: true });
  }

  /** removeAnswered(state): the confirmation answered (whatever the answer): the list again. */
  function removeAnswered(state) {
    return openList(patch(state, { pausing: false }));
  }

  /** noteSaved(state): a stored note returns the dialog to the list. */
  function noteSaved(state) {
    return openList(state);
  }

  // ---- Paint rules ----------------------------------------------------------------------------

  /**
   * hostView(state, record, shown): { compact, key } — the compact bar when the card is folded or the
   * period on the board has no notes, else the card; key names what it shows, so the same content is
   * not drawn again.
   */
  function hostView(state, record, shown) {
    const compact = !state.expanded || !shown.length || !!state.cramped;
    const key = JSON.stringify(compact ? ['bar', noteCount(record)]
      : ['card', shown.map((event) => [eventLabel(event), asText(event.text)])]);
    return { compact, key };
  }

  /**
   * markView(count, title): { marked, title } of a period button with count notes: marked with the
   * count as its title, or unmarked with a title of ours removed (null) and any other title kept.
   */
  function markView(count, title) {
    if (count > 0) return { marked: true, title: `${count} 条时运备注` };
    return { marked: false, title: MARK_TITLE.test(title) ? null : title };
  }

  /** focusOnClose(state): what a closing dialog gives the focus back to; nothing while paused. */
  function focusOnClose(state) {
    return state.pausing ? null : state.returnFocus;
  }

  // ---- Card, markers and dialog (DOM shell) -------------------------------------------------------

  /**
   * create(options): the notes of the board's chart; returns { render, open, add }, or nothing without
   * options.stage. Options: stage, records, getInput, getModel, getPeriod, getChildhood,
   * findYearDecade(year), ensureSaved(), toast(message), confirm(message, title).
   */
  function create(options) {
    const stage = options && options.stage;
    const records = options && options.records;
    if (!stage || !records) return undefined;
    const doc = stage.ownerDocument;
    const win = doc.defaultView;
    const toast = typeof options.toast === 'function' ? options.toast : () => {};
    const confirm = typeof options.confirm === 'function' ? options.confirm
      : (message) => Promise.resolve(win.confirm(message));
    const findYearDecade = (year) => (typeof options.findYearDecade === 'function' ? options.findYearDecade(year) : null);
    let state = freshNotes();

    const host = el('div', 'case-notes-overlay capture-exclude');
    host.setAttribute('aria-live', 'polite');
    stage.append(host);
    const dialog = makeDialog();

    function el(tag, className, content) {
      const node = doc.createElement(tag);
      if (className) node.className = className;
      for (const item of [].concat(content === undefined ? [] : content)) {
        if (item !== null && item !== false) node.append(item);
      }
      return node;
    }

    function button(text, className, onPress, label) {
      const node = el('button', className, text);
      node.type = 'button';
      if (label) node.setAttribute('aria-label', label);
      node.addEventListener('click', onPress);
      return node;
    }

    function input() {
      return typeof options.getInput === 'function' ? options.getInput() : null;
    }

    function period() {
      const value = typeof options.getPeriod === 'function' ? options.getPeriod() : null;
      return value || { decadeIndex: null, year: null };
    }

    /** The newest record of the board's chart; the search by date keeps the copy small. */
    function currentRecord() {
      const birth = input();
      if (!birth) return null;
      const wanted = signature(birth);
      const found = listOf(records.query(asText(birth.date))).find((record) => record.signature === wanted);
      return found || null;
    }

    // -- Card --

    function render() {
      const birth = input();
      state = chartShown(state, birth ? signature(birth) : null);
      const record = birth ? currentRecord() : null;
      const events = record ? listOf(record.events) : [];
      const shown = periodEvents(events, period());
      showFavorite(!!record);
      drawHost(record, shown);
      fitCard();
      markPeriodButtons(events);
    }

    function showFavorite(saved) {
      const favorite = doc.getElementById(FAVORITE_ID);
      if (!favorite) return;
      favorite.setAttribute('aria-pressed', String(saved));
      const label = saved ? '已收藏' : '一键收藏';
      if (favorite.textContent !== label) favorite.textContent = label;
    }

    function drawHost(record, shown) {
      const view = hostView(state, record, shown);
      // Redrawing identical content would steal the focus from its buttons and repeat the announcement.
      if (!host.isConnected) stage.append(host);
      else if (view.key === state.shownKey) return;
      state = hostDrawn(state, view.key);
      host.replaceChildren(view.compact ? compactBar(record) : card(shown));
    }

    const boardSize = () => `${stage.clientWidth}×${stage.clientHeight}`;

    /**
     * The card lies below the centre's birth card (the style sheet lifts that card to the top of its
     * room while the notes card is shown) and never over it: it takes the room left there, its lines
     * scrolling; when even its heading, one line and its actions do not fit, the bar stands instead.
     */
    function fitCard() {
      const shown = host.querySelector('.case-notes-card');
      const birth = stage.querySelector('.chart-hour-center .birth-button');
      if (!shown || !birth) return;
      shown.style.removeProperty('--notes-room');
      const lines = shown.querySelector('.case-notes-lines');
      const firstLine = lines.firstElementChild;
      const least = shown.offsetHeight - lines.offsetHeight + (firstLine ? firstLine.offsetHeight : 0);
      const floor = host.getBoundingClientRect().bottom - parseFloat(win.getComputedStyle(host).paddingBottom);
      const room = floor - birth.getBoundingClientRect().bottom - CARD_GAP_PX;
      const next = roomMeasured(state, boardSize(), room >= least);
      if (next === state && room >= least) {
        shown.style.setProperty('--notes-room', `${Math.floor(room)}px`);
        return;
      }
      state = next;
      if (state.cramped) render();
      else shown.style.setProperty('--notes-room', `${Math.floor(room)}px`);
    }

    function onBoardPainted() {
      const next = boardResized(state, boardSize());
      if (next !== state) {
        state = next;
        render();
      }
      fitCard();
    }

    function compactBar(record) {
      const count = noteCount(record);
      const notes = button(count ? `备注 · ${count}` : '备注', 'case-notes-chip case-notes-open', onNotesPressed, '查看盘中备注');
      return el('div', 'case-notes-bar', [notes, button('＋', 'case-notes-chip case-notes-add', () => add(), '添加时运备注')]);
    }

    function card(shown) {
      return el('section', 'case-notes-card', [
        el('div', 'case-notes-head', [el('strong', 'case-notes-title', '时运记事'),
          button('隐藏', 'case-notes-hide', collapse, '收起盘中备注')]),
        el('ul', 'case-notes-lines', shown.map((event) => el('li', 'case-notes-line',
          [el('b', '', eventLabel(event)), ' ', asText(event.text)]))),
        el('div', 'case-notes-actions', [button('全部备注', 'case-notes-link', () => open()),
          button('＋ 添加备注', 'case-notes-link', () => add())]),
      ]);
    }

    function collapse() {
      state = collapseCard(state);
      render();
      const notes = host.querySelector('.case-notes-open');
      if (notes) notes.focus({ preventScroll: true });
    }

    function onNotesPressed() {
      const record = currentRecord();
      const next = pressNotes(state, periodEvents(record ? record.events : [], period()).length);
      const opensList = next.dialog !== state.dialog;
      state = next;
      if (opensList) paintDialog();
      else render();
    }

    function markPeriodButtons(events) {
      const counts = periodCounts(events, findYearDecade);
      const rails = [[DECADE_RAIL_ID, 'decade', counts.decades], [YEAR_RAIL_ID, 'year', counts.years]];
      for (const [railId, attribute, map] of rails) {
        const rail = doc.getElementById(railId);
        if (!rail) continue;
        for (const node of rail.querySelectorAll('button')) {
          const value = node.dataset[attribute] !== undefined ? node.dataset[attribute] : node.dataset.value;
          markButton(node, markView(map.get(Number(value)) || 0, node.title));
        }
      }
    }

    function markButton(node, mark) {
      const marker = node.querySelector(`.${MARKER_CLASS}`);
      node.classList.toggle(MARK_CLASS, mark.marked);
      if (mark.marked && !marker) {
        const dot = el('span', `${MARKER_CLASS} capture-exclude`);
        dot.setAttribute('aria-hidden', 'true');
        node.append(dot);
      }
      if (!mark.marked && marker) marker.remove();
      if (mark.title === null) node.removeAttribute('title');
      else if (node.title !== mark.title) node.title = mark.title;
    }

    // -- Dialog --

    function makeDialog() {
      const node = el('dialog', 'case-notes-dialog');
      node.setAttribute('aria-label', '时运备注');
      // Escape and Tab belong to the dialog here, not to the board's sheet behind it.
      node.addEventListener('keydown', (event) => {
        if (event.key === 'Escape' || event.key === 'Tab') event.stopPropagation();
      });
      node.addEventListener('click', (event) => { if (event.target === node) node.close(); });
      node.addEventListener('close', () => {
        const back = focusOnClose(state);
        state = dialogClosed(state);
        if (back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
      });
      return node;
    }

    function showDialog(content) {
      state = dialogShown(state, dialog.open, doc.activeElement);
      dialog.replaceChildren(content);
      if (!dialog.isConnected) doc.body.append(dialog);
      if (!dialog.open) dialog.showModal();
      const first = dialog.querySelector('select, input, textarea, .case-notes-primary');
      if (first) first.focus({ preventScroll: true });
    }

    /** Shows what state.dialog names. */
    function paintDialog() {
      const shown = state.dialog;
      if (shown && shown.kind === 'list') listContent();
      else if (shown && shown.kind === 'form') formContent(shown.event);
    }

    function dialogHead(title, caption, closeLabel) {
      return el('header', 'case-notes-dialog-head', [
        el('div', '', [el('h3', 'case-notes-dialog-title', title), el('p', 'case-notes-dialog-caption', caption)]),
        button('×', 'case-notes-close', () => dialog.close(), closeLabel),
      ]);
    }

    /** open(): the list of the chart's events and its general note. */
    function open() {
      state = openList(state);
      paintDialog();
    }

    /** add(event?): the form for a new note, or for editing the given one. */
    function add(event) {
      state = openForm(state, event);
      paintDialog();
    }

    function listContent() {
      const record = currentRecord();
      const events = record ? listOf(record.events) : [];
      const note = record ? asText(record.note).trim() : '';
      const body = [dialogHead('时运备注', '按大运和流年查看、编辑事件。', '关闭备注')];
      if (note) body.push(el('section', 'case-notes-general', [el('h4', '', '一般备注'), el('p', '', note)]));
      body.push(events.length ? el('ul', 'case-notes-list', events.map((event) => el('li', 'case-notes-item', [
        el('div', 'case-notes-item-head', [el('strong', '', eventLabel(event)),
          el('span', 'case-notes-source', asText(event.source) || MANUAL_SOURCE)]),
        el('p', 'case-notes-text', asText(event.text)),
        el('div', 'case-notes-item-tools', [button('编辑', 'case-notes-link', () => add(event)),
          button('删除', 'case-notes-link case-notes-danger', () => removeEvent(event))]),
      ]))) : el('p', 'case-notes-empty', '还没有时运事件，可添加大运或流年备注。'));
      body.push(el('footer', 'case-notes-dialog-foot', [button('＋ 添加备注', 'primary-button case-notes-primary', () => add())]));
      showDialog(el('div', 'case-notes-dialog-body', body));
    }

    async function removeEvent(event) {
      state = removeAsked(state);
      dialog.close();
      let answer = false;
      try {
        answer = await confirm('删除这条时运备注？', '删除备注');
      } finally {
        state = removeAnswered(state);
      }
      const record = currentRecord();
      if (answer && record && records.update(record.id, { events: withoutEvent(record.events, event.id) })) render();
      paintDialog();
    }

    function formContent(event) {
      const start = formStart(event, period());
      const childhood = typeof options.getChildhood === 'function' ? options.getChildhood() : null;
      const model = typeof options.getModel === 'function' ? options.getModel() : null;
      const decade = el('select', 'case-notes-decade', decadeChoices(childhood, model && model.decades, start.decadeIndex)
        .map(([value, label]) => {
          const option = el('option', '', label);
          option.value = value;
          option.selected = value === start.decade;
          return option;
        }));
      const year = el('input', 'case-notes-year');
      Object.assign(year, { type: 'number', min: String(YEAR_MIN), max: String(YEAR_MAX), step: '1',
        placeholder: '留空表示大运事件', value: start.year });
      const text = el('textarea', 'case-notes-text-field');
      Object.assign(text, { rows: 4, maxLength: TEXT_MAX, required: true, value: start.text });
      const alert = el('p', 'case-notes-alert');
      alert.setAttribute('role', 'alert');
      const submitButton = el('button', 'primary-button', '保存备注');
      submitButton.type = 'submit';
      const form = el('form', 'case-notes-form', [
        el('header', 'case-notes-dialog-head', [el('div', '', [
          el('h3', 'case-notes-dialog-title', `${event ? '编辑' : '添加'}时运备注`),
          el('p', 'case-notes-dialog-caption', '关联到整个大运，或其中的具体流年。')])]),
        el('label', 'case-notes-field', [el('span', '', '大运'), decade]),
        el('label', 'case-notes-field', [el('span', '', '流年（可选）'), year]),
        el('label', 'case-notes-field', [el('span', '', '事件内容'), text]),
        alert,
        el('footer', 'case-notes-dialog-foot', [button('返回', 'ghost-button', () => open()), submitButton]),
      ]);
      form.noValidate = true;
      form.addEventListener('submit', (submit) => {
        submit.preventDefault();
        alert.textContent = '';
        save(event, readNote({ text: text.value, year: year.value, decade: decade.value }, findYearDecade), (message) => {
          alert.textContent = message;
        });
      });
      showDialog(form);
    }

    function save(event, note, showError) {
      if (!note) return;
      if (note.error) {
        showError(note.error);
        return;
      }
      const record = typeof options.ensureSaved === 'function' ? options.ensureSaved() : null;
      if (!record) return;
      const stored = storedEvent(event, note, () => newEventId(win));
      if (!records.update(record.id, { events: withEvent(record.events, stored) })) return;
      toast(MSG.saved);
      render();
      state = noteSaved(state);
      paintDialog();
    }

    stage.addEventListener('chart-rendered', onBoardPainted);
    render();
    return Object.freeze({ render, open, add: () => add() });
  }

  // ---- Published ------------------------------------------------------------------------------

  const rules = Object.freeze({
    PAGE_NEEDS, quizEvents, signature, eventLabel, periodEvents, periodCounts, noteCount, readPeriod, readNote,
    storedEvent, withEvent, withoutEvent, decadeChoices, formStart,
    freshNotes, chartShown, collapseCard, pressNotes, roomMeasured, boardResized, hostDrawn, openList, openForm, dialogShown, dialogClosed,
    removeAsked, removeAnswered, noteSaved,
    hostView, markView, focusOnClose,
  });

  root.ChartCaseNotes = Object.freeze({ ...rules, create });
  if (typeof module === 'object' && module && module.exports) module.exports = rules;
})(globalThis);
