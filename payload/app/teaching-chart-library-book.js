/*
 * Record library, book view: the record store as a ruled register, every matching record in one
 * scrolling list under group tabs, with editing, deletion, new groups and the backup dialog that
 * drives the page's own backup controls.
 * Publishes `ChartLibraryBook`: `create`, the register's markup rules (`rowsMarkup`,
 * `registerMarkup`, `visibleRange`), its state record and transitions. Loaded without a page
 * (Node), it exports the same rules, state and transitions to `module.exports`, for tests.
 * Reads `ChartLibrary` (its labels and shared building blocks), so it is defined only when the
 * grid view's script came first, and the engine's `escapeHtml`.
 *
 * The view's live state is one record (`freshBook`); what happens to it (the book as read, tabs,
 * search, the selection and its keys, the rows in sight, the dialog) is a pure transition that
 * returns the next record, and the closure in `create` only listens, calls the store and paints.
 * Rows are written as markup in one pass, and only those in sight of the scrolling sheet, so a
 * book of thousands opens at once; every text in them is escaped.
 * @example
 *   const book = ChartLibraryBook.create({ root: panel, records, onOpen, onCreate, confirm, toast });
 *   book.open();
 * @example stepSelection(listRead(freshBook(), [{ id: 'a' }, { id: 'b' }]), 1).selected  // 'b'
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartLibrary', 'ChartAnalysisCore']),
    ids: Object.freeze(['exportRecords', 'importRecordsFile']),
  });

  const Library = root.ChartLibrary;
  if (!Library) return;
  const { el, button, field, input, select, dialogForm, createDialog, createRescue, cloudSlot, viewContext, readStore,
    browseRecords, keepFilter, patch } = Library.kit;
  const { asText, displayName, timeBasisLabel, closeDialog, DEFAULT_GROUP_ID, UNNAMED_GROUP } = Library;
  const { escapeHtml } = root.ChartAnalysisCore;

  // ---- Constants ------------------------------------------------------------------------------

  const [EXPORT_CONTROL, IMPORT_FIELD] = PAGE_NEEDS.ids;
  const RULED_ROWS = 10;
  const RULED_ROW = '<div class="case-book-row is-ruled" aria-hidden="true"></div>';
  // Only the rows in sight and this many on either side are in the page; long books stay quick.
  const OVERSCAN_ROWS = 24;
  const ROW_FALLBACK_PX = 54;
  const NAME_MAX = 20;
  const NOTE_MAX = 200;

  const MSG = Object.freeze({
    empty: '还没有命例，点“添加”开始。',
    noMatch: '没有符合条件的命例。',
    noSelection: '请先选择一条命例',
    updateFailed: '修改失败',
    updated: '命例已修改',
    deleted: '命例已删除',
    groupAdded: '分组已添加',
    importFailed: '导入失败，请重试',
  });

  // ---- Markup ---------------------------------------------------------------------------------

  /**
   * rowsMarkup(list: record[], selectedId: string | null, from?: number): string — one register row
   * per record (name, gender, date with time and time basis, note); from is the list position of
   * the first, for its row number.
   */
  function rowsMarkup(list, selectedId, from = 0) {
    return list.map((record, i) => {
      const selected = record.id === selectedId;
      const name = escapeHtml(displayName(record.name));
      const note = escapeHtml(asText(record.note).trim() || '无');
      return `<div class="case-book-row${selected ? ' is-selected' : ''}" role="row" data-id="${escapeHtml(record.id)}"`
        + ` aria-rowindex="${from + i + 2}" aria-selected="${selected}" tabindex="${selected ? 0 : -1}">`
        + `<span class="case-book-name" role="cell" title="${name}">${name}</span>`
        + `<span class="case-book-gender" role="cell">${escapeHtml(asText(record.gender) || '—')}</span>`
        + `<span class="case-book-birth" role="cell"><b>${escapeHtml(record.date)}</b>`
        + `<small>${escapeHtml(record.time)} ${timeBasisLabel(record)}</small></span>`
        + `<span class="case-book-note" role="cell" title="${note}">${note}</span></div>`;
    }).join('');
  }

  /** emptyLine(search: string): what an empty register says — that nothing matches the search, or that the book is empty. */
  function emptyLine(search) {
    return search ? MSG.noMatch : MSG.empty;
  }

  /**
   * registerMarkup(list, selectedId, range: { start, end, rowHeight }, search?: string): string — the
   * rows of list[start, end) between blank spacers the height of the rows left out, then the empty
   * line (for an empty list, as emptyLine says for the search) and ten ruled blank rows.
   */
  function registerMarkup(list, selectedId, range, search = '') {
    const spacer = (rows) => (rows > 0
      ? `<div class="case-book-spacer" aria-hidden="true" style="height:${rows * range.rowHeight}px"></div>` : '');
    const empty = list.length ? '' : `<div class="case-book-empty" role="row"><span role="cell">${emptyLine(search)}</span></div>`;
    return spacer(range.start) + rowsMarkup(list.slice(range.start, range.end), selectedId, range.start)
      + spacer(list.length - range.end) + empty + RULED_ROW.repeat(RULED_ROWS);
  }

  /**
   * visibleRange({ total, rowHeight, offset, viewport, overscan }): { start, end } — the rows to
   * draw when the list's top lies offset pixels above the top of a viewport that tall, with
   * overscan rows more on either side.
   */
  function visibleRange({ total, rowHeight, offset, viewport, overscan }) {
    const first = Math.min(total, Math.floor(Math.max(0, offset) / rowHeight));
    const count = Math.ceil(Math.max(0, viewport) / rowHeight) + 1;
    return { start: Math.max(0, first - overscan), end: Math.min(total, first + count + overscan) };
  }

  // ---- State ----------------------------------------------------------------------------------

  /**
   * freshBook(): the book view when it is made.
   * filter (a group id, '' for all), search (trimmed text), selected (record id or null), list (the
   * matching records as last read, newest first), listKey (the filter and search that list was read
   * for; null until read), rows ({ start, end } of the list drawn in the page; -1 before any),
   * dialog (what the dialog shows, or null: { kind: 'record', record } | { kind: 'group' } |
   * { kind: 'backup' }), acting (one of the view's own store calls is running), destroyed.
   */
  function freshBook() {
    return { filter: '', search: '', selected: null, list: [], listKey: null, rows: { start: -1, end: -1 }, dialog: null,
      acting: false, destroyed: false };
  }

  // ---- Transitions (state, input) → the next state, a new record; the same record when the input
  // changes nothing ----------------------------------------------------------------------------------

  /** listRead(state, list): the matching records as just read; the selection kept when listed, else the first record. */
  function listRead(state, list) {
    const records = Array.isArray(list) ? list : [];
    const selected = records.some((record) => record.id === state.selected) ? state.selected
      : (records.length ? records[0].id : null);
    return { ...state, list: records, listKey: `${state.filter}\u0000${state.search}`, selected };
  }

  /** chooseTab(state, groupId): a group tab ('' for "全部"): that filter and no selection. */
  function chooseTab(state, groupId) {
    return patch(state, { filter: asText(groupId), selected: null });
  }

  /** typeSearch(state, text): the search text trimmed. */
  function typeSearch(state, text) {
    return patch(state, { search: asText(text).trim() });
  }

  /** selectRow(state, id): a row clicked. */
  function selectRow(state, id) {
    return patch(state, { selected: id });
  }

  /** stepSelection(state, step): the arrow keys: the record step rows down (or up); none past either end. */
  function stepSelection(state, step) {
    const index = state.list.findIndex((record) => record.id === state.selected);
    const next = state.list[index + step];
    return next ? selectRow(state, next.id) : state;
  }

  /** rowsDrawn(state, range): the rows of the list now in the page. */
  function rowsDrawn(state, range) {
    return { ...state, rows: { start: range.start, end: range.end } };
  }

  /** opened(state): the sheet opens on the whole book, nothing selected, from the top. */
  function opened(state) {
    return { ...state, filter: '', search: '', selected: null, listKey: null };
  }

  /** actionStarted(state) / actionEnded(state): one of the view's own store calls runs meanwhile. */
  function actionStarted(state) {
    return patch(state, { acting: true });
  }

  function actionEnded(state) {
    return patch(state, { acting: false });
  }

  /** editRecord(state, record): the dialog "修改命例" of a record. */
  function editRecord(state, record) {
    return { ...state, dialog: { kind: 'record', record } };
  }

  /** newGroup(state): the dialog "新增分组". */
  function newGroup(state) {
    return { ...state, dialog: { kind: 'group' } };
  }

  /** openBackup(state): the dialog "备份 / 恢复". */
  function openBackup(state) {
    return { ...state, dialog: { kind: 'backup' } };
  }

  /** recordSaved(state, saved): a saved record closes its dialog; a refusal keeps it open. */
  function recordSaved(state, saved) {
    return saved ? closeDialog(state) : state;
  }

  /** recordRemoved(state, removed): after a removal (or none to remove) nothing is selected; a failed one (null) changes nothing. */
  function recordRemoved(state, removed) {
    return removed === null ? state : patch(state, { selected: null });
  }

  /** destroyed(state): the view is gone; nothing draws again. */
  function destroyed(state) {
    return patch(state, { destroyed: true });
  }

  // ---- Paint rules ----------------------------------------------------------------------------

  /** activeGroupOf(filter): the store's active group for a tab: that group, the default group for "全部". */
  function activeGroupOf(filter) {
    return filter || DEFAULT_GROUP_ID;
  }

  /** startsAtTop(before, after): another tab or search starts at the top of the book; a redraw after a change stays put. */
  function startsAtTop(before, after) {
    return before.listKey !== after.listKey;
  }

  /** sameRows(state, range): the rows in sight are those already drawn. */
  function sameRows(state, range) {
    return state.rows.start === range.start && state.rows.end === range.end;
  }

  // ---- Book view (DOM shell) --------------------------------------------------------------------

  /**
   * create(options): the book view in options.root; returns { open, render, destroy }. Options:
   * root, records, onOpen(record), onCreate(), confirm(message, title), toast(message, error).
   */
  function create(options) {
    const context = viewContext(options);
    if (!context) return null;
    const { host, records, doc, win, toast, confirm } = context;
    let state = freshBook();
    let scroller = null;
    let scrollFrame = 0;
    const dialog = createDialog(doc, 'case-book-dialog', () => { state = closeDialog(state); });
    const parts = buildFrame();
    const rescue = createRescue(context, parts.rescue, draw);
    host.replaceChildren(parts.frame);

    function buildFrame() {
      const frame = el(doc, 'div', 'case-book');
      const search = input(doc, { type: 'search', class: 'case-book-search', placeholder: '搜索姓名、生日、备注',
        'aria-label': '搜索命例' });
      const tabs = el(doc, 'div', 'case-book-tabs');
      tabs.setAttribute('role', 'tablist');
      tabs.setAttribute('aria-label', '分组');
      const rows = el(doc, 'div', 'case-book-rows');
      rows.setAttribute('role', 'rowgroup');
      const head = el(doc, 'div', 'case-book-head', ['姓名', '性别', '生辰', '备注'].map((label) => {
        const cell = el(doc, 'span', '', label);
        cell.setAttribute('role', 'columnheader');
        return cell;
      }));
      head.setAttribute('role', 'row');
      const table = el(doc, 'div', 'case-book-table', [head, rows]);
      table.setAttribute('aria-rowcount', '1');
      table.setAttribute('role', 'table');
      table.setAttribute('aria-label', '命例簿');
      const rescueSlot = el(doc, 'div', 'case-rescue-slot');
      frame.append(
        el(doc, 'div', 'case-book-bar', [search, cloudSlot(doc),
          button(doc, '备份 / 恢复', { className: 'ghost-button', action: 'backup' }),
          button(doc, '＋ 新建', { className: 'primary-button', action: 'create' })]),
        rescueSlot, tabs, table,
        el(doc, 'div', 'case-book-foot', [
          button(doc, '添加', { className: 'ghost-button', action: 'create' }),
          button(doc, '修改', { className: 'ghost-button', action: 'edit' }),
          button(doc, '删除', { className: 'ghost-button case-danger', action: 'delete' }),
          button(doc, '排盘', { className: 'primary-button', action: 'open' }),
        ]),
      );
      return { frame, search, rescue: rescueSlot, tabs, table, rows };
    }

    // -- Redraw --

    function draw() {
      if (state.destroyed) return;
      let seen = browseRecords(records, state.search, state.filter);
      const before = keepFilter(state, seen.groups);
      if (before.filter !== state.filter) seen = browseRecords(records, before.search, before.filter);
      state = listRead(before, seen.records);
      if (startsAtTop(before, state)) scrollToTop();
      rescue.draw();
      drawTabs(seen.groups);
      parts.table.setAttribute('aria-rowcount', String(state.list.length + 1));
      drawRows(true);
    }

    function findScroller() {
      for (let node = host.parentElement; node; node = node.parentElement) {
        const overflow = win.getComputedStyle(node).overflowY;
        if (overflow === 'auto' || overflow === 'scroll') return node;
      }
      return null;
    }

    function watchScroller() {
      const found = findScroller();
      if (found === scroller) return;
      if (scroller) scroller.removeEventListener('scroll', onScroll);
      scroller = found;
      if (scroller) scroller.addEventListener('scroll', onScroll, { passive: true });
    }

    function scrollToTop() {
      watchScroller();
      const edge = scroller ? scroller.getBoundingClientRect().top + (parseFloat(win.getComputedStyle(scroller).paddingTop) || 0) : 0;
      const top = parts.frame.getBoundingClientRect().top - edge;
      if (top >= 0) return;
      if (scroller) scroller.scrollTop += top;
      else win.scrollBy(0, top);
    }

    /** Draws the rows in sight; force draws even when the same rows are already shown. */
    function drawRows(force) {
      watchScroller();
      const rowHeight = parseFloat(win.getComputedStyle(parts.frame).getPropertyValue('--book-row')) || ROW_FALLBACK_PX;
      const viewportTop = scroller ? scroller.getBoundingClientRect().top : 0;
      const range = visibleRange({
        total: state.list.length, rowHeight, overscan: OVERSCAN_ROWS,
        offset: viewportTop - parts.rows.getBoundingClientRect().top,
        viewport: scroller ? scroller.clientHeight : win.innerHeight,
      });
      if (!force && sameRows(state, range)) return;
      const hadFocus = parts.rows.contains(doc.activeElement);
      state = rowsDrawn(state, range);
      parts.rows.innerHTML = registerMarkup(state.list, state.selected, { ...range, rowHeight }, state.search);
      if (hadFocus) focusSelected();
    }

    function onScroll() {
      // A closed book has no rows in sight; opening it draws them.
      if (scrollFrame || state.destroyed || host.closest('[hidden]')) return;
      scrollFrame = win.requestAnimationFrame(() => {
        scrollFrame = 0;
        drawRows(false);
      });
    }

    function focusSelected() {
      const row = rowOf(state.selected);
      if (row) row.focus({ preventScroll: true });
      return row;
    }

    function rowOf(id) {
      return Array.from(parts.rows.querySelectorAll('.case-book-row[data-id]')).find((item) => item.dataset.id === id) || null;
    }

    function drawTabs(groups) {
      const tab = (id, name) => {
        const node = button(doc, name, { className: 'case-book-tab', action: 'tab', data: { groupId: id } });
        node.setAttribute('role', 'tab');
        node.setAttribute('aria-selected', String(id === state.filter));
        return node;
      };
      parts.tabs.replaceChildren(tab('', '全部'), ...groups.map((group) => tab(group.id, asText(group.name) || UNNAMED_GROUP)),
        button(doc, '＋', { className: 'case-book-tab case-book-add-group', action: 'new-group', label: '新增分组' }));
    }

    // The store's change notice makes the board redraw the open sheet; inside one of this view's
    // own actions that redraw waits for the action's own.
    function render() {
      if (!state.acting) draw();
    }

    function act(call) {
      state = actionStarted(state);
      try {
        return call();
      } finally {
        state = actionEnded(state);
      }
    }

    /** Marks the selected row in the rows drawn, without drawing them again. */
    function markSelection() {
      for (const row of parts.rows.querySelectorAll('.case-book-row.is-selected')) markRow(row, false);
      const row = rowOf(state.selected);
      if (row) markRow(row, true);
    }

    function markRow(row, selected) {
      row.classList.toggle('is-selected', selected);
      row.setAttribute('aria-selected', String(selected));
      row.tabIndex = selected ? 0 : -1;
    }

    // -- Actions --

    function selectedRecord() {
      const record = state.selected ? records.load(state.selected) : null;
      if (!record) {
        toast(MSG.noSelection, true);
        if (state.selected) draw();
      }
      return record;
    }

    /** showDialog(next): take the next state and show its dialog. */
    function showDialog(next) {
      state = next;
      const shown = state.dialog;
      if (!shown) dialog.close();
      else if (shown.kind === 'record') recordForm(shown.record);
      else if (shown.kind === 'group') groupPrompt();
      else if (shown.kind === 'backup') backupDialog();
    }

    const ACTIONS = {
      tab: (node) => {
        state = chooseTab(state, node.dataset.groupId || '');
        act(() => records.setActiveGroup(activeGroupOf(state.filter)));
        draw();
      },
      'new-group': () => showDialog(newGroup(state)),
      create: () => { if (typeof options.onCreate === 'function') options.onCreate(); },
      open: () => { const record = selectedRecord(); if (record && typeof options.onOpen === 'function') options.onOpen(record); },
      edit: () => { const record = selectedRecord(); if (record) showDialog(editRecord(state, record)); },
      delete: () => deleteRecord(),
      backup: () => showDialog(openBackup(state)),
    };

    function onClick(event) {
      const row = event.target.closest('.case-book-row[data-id]');
      if (row && parts.rows.contains(row)) {
        state = selectRow(state, row.dataset.id);
        markSelection();
        return;
      }
      const node = event.target.closest('[data-action]');
      if (node && parts.frame.contains(node) && ACTIONS[node.dataset.action]) ACTIONS[node.dataset.action](node);
    }

    function onDoubleClick(event) {
      const row = event.target.closest('.case-book-row[data-id]');
      if (!row || !parts.rows.contains(row)) return;
      state = selectRow(state, row.dataset.id);
      markSelection();
      ACTIONS.open();
    }

    function onRowKey(event) {
      if (!event.target.closest('.case-book-row[data-id]')) return;
      if (event.key === 'Enter') ACTIONS.open();
      else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') moveSelection(event.key === 'ArrowDown' ? 1 : -1);
      else return;
      event.preventDefault();
    }

    function moveSelection(step) {
      const next = stepSelection(state, step);
      if (next === state) return;
      state = next;
      markSelection();
      const row = focusSelected();
      if (row) row.scrollIntoView({ block: 'nearest' });
    }

    function onSearch() {
      state = typeSearch(state, parts.search.value);
      draw();
    }

    async function deleteRecord() {
      const record = selectedRecord();
      if (!record) return;
      if (!(await confirm(`删除「${displayName(record.name)}」这条命例？`, '删除命例'))) return;
      const removed = act(() => records.remove(record.id));
      if (removed === null) return;
      state = recordRemoved(state, removed);
      draw();
      toast(MSG.deleted);
    }

    function closeButton(text) {
      const node = button(doc, text, { className: 'ghost-button' });
      node.addEventListener('click', () => showDialog(closeDialog(state)));
      return node;
    }

    function recordForm(record) {
      const name = input(doc, { type: 'text', maxlength: NAME_MAX, placeholder: '匿名', value: displayName(record.name) });
      const groups = readStore(records).groups.map((group) => ({ value: group.id, label: asText(group.name) }));
      const group = select(doc, groups, record.groupId);
      const note = input(doc, { rows: 3, maxlength: NOTE_MAX, value: asText(record.note) });
      dialog.show(dialogForm(doc, {
        title: '修改命例',
        body: [field(doc, '姓名', name), field(doc, '分组', group), field(doc, '备注', note)],
        actions: [closeButton('取消'), button(doc, '保存', { className: 'primary-button', type: 'submit' })],
        onSubmit: () => {
          const saved = act(() => records.update(record.id, { name: name.value, note: note.value, groupId: group.value }));
          if (!saved) {
            toast(MSG.updateFailed, true);
            return;
          }
          showDialog(recordSaved(state, saved));
          draw();
          toast(MSG.updated);
        },
      }));
    }

    function groupPrompt() {
      const name = input(doc, { type: 'text', maxlength: 40, value: '' });
      dialog.show(dialogForm(doc, {
        title: '新增分组',
        body: [field(doc, '新分组名称', name)],
        actions: [closeButton('取消'), button(doc, '确定', { className: 'primary-button', type: 'submit' })],
        onSubmit: () => {
          const wanted = name.value.trim();
          showDialog(closeDialog(state));
          if (!wanted || !act(() => records.addGroup(wanted))) return;
          draw();
          toast(MSG.groupAdded);
        },
      }));
    }

    function backupDialog() {
      const exportButton = button(doc, '导出备份', { className: 'primary-button' });
      exportButton.addEventListener('click', () => {
        const control = doc.getElementById(EXPORT_CONTROL);
        if (control) control.click();
      });
      const chooser = input(doc, { type: 'file', accept: '.json,application/json', class: 'case-file-input' });
      chooser.addEventListener('change', () => handOver(chooser));
      dialog.show(dialogForm(doc, {
        title: '备份 / 恢复', caption: '导出文件可保存到 iCloud、微信或电脑；恢复时选择之前导出的 JSON 文件。',
        body: [el(doc, 'div', 'case-backup-actions', [exportButton,
          el(doc, 'label', 'ghost-button case-file-button', ['导入恢复', chooser])])],
        actions: [closeButton('关闭')],
      }));
    }

    // The page's own file input reads and merges the backup; this dialog only passes the file on.
    function handOver(chooser) {
      const file = chooser.files && chooser.files[0];
      if (!file) return;
      try {
        const target = doc.getElementById(IMPORT_FIELD);
        const carrier = new win.DataTransfer();
        carrier.items.add(file);
        target.files = carrier.files;
        showDialog(closeDialog(state));
        target.dispatchEvent(new win.Event('change', { bubbles: true }));
      } catch (error) {
        toast(MSG.importFailed, true);
      } finally {
        chooser.value = '';
      }
    }

    // -- Life cycle --

    function open() {
      state = opened(state);
      parts.search.value = '';
      draw();
    }

    function destroy() {
      state = destroyed(state);
      win.cancelAnimationFrame(scrollFrame);
      if (scroller) scroller.removeEventListener('scroll', onScroll);
      win.removeEventListener('scroll', onScroll);
      win.removeEventListener('resize', onScroll);
      dialog.remove();
      host.replaceChildren();
    }

    parts.frame.addEventListener('click', onClick);
    parts.rows.addEventListener('dblclick', onDoubleClick);
    parts.rows.addEventListener('keydown', onRowKey);
    parts.search.addEventListener('input', onSearch);
    win.addEventListener('scroll', onScroll, { passive: true });
    win.addEventListener('resize', onScroll);
    draw();

    return Object.freeze({ open, render, destroy });
  }

  // ---- Published ------------------------------------------------------------------------------

  const rules = Object.freeze({
    PAGE_NEEDS, rowsMarkup, registerMarkup, visibleRange,
    freshBook, listRead, chooseTab, typeSearch, selectRow, stepSelection, rowsDrawn, opened, actionStarted, actionEnded,
    editRecord, newGroup, openBackup, closeDialog, recordSaved, recordRemoved, destroyed,
    activeGroupOf, startsAtTop, sameRows,
  });

  root.ChartLibraryBook = Object.freeze({ ...rules, create });
  if (typeof module === 'object' && module && module.exports) module.exports = rules;
})(globalThis);
