/*
 * Record library, book view: the record store as a ruled register, every matching record in one
 * scrolling list under group tabs, with editing, deletion, new groups and the backup dialog that
 * drives the page's own backup controls.
 * Publishes `ChartLibraryBook` ({ create, rowsMarkup, registerMarkup, visibleRange }); reads `ChartLibrary` (its labels and
 * text-safe building blocks), so it is defined only when the grid view's script came first, and
 * the engine's `escapeHtml`.
 *
 * Rows are written as markup in one pass, and only those in sight of the scrolling sheet, so a
 * book of thousands opens at once; every text in them is escaped.
 * @example
 *   const book = ChartLibraryBook.create({ root: panel, records, onOpen, onCreate, confirm, toast });
 *   book.open();
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartLibrary', 'ChartAnalysisCore']),
    ids: Object.freeze(['exportRecords', 'importRecordsFile']),
    creates: Object.freeze(['caseCloudControls']),
  });

  const Library = root.ChartLibrary;
  if (!Library) return;
  const { el, button, field, input, select, dialogForm, createDialog, viewContext, readStore, queryRecords, drawRescue } = Library.kit;
  const { asText, displayName, timeBasisLabel, DEFAULT_GROUP_ID, UNNAMED_GROUP } = Library;
  const { escapeHtml } = root.ChartAnalysisCore;

  // ---- Constants ------------------------------------------------------------------------------

  const RULED_ROWS = 10;
  const RULED_ROW = '<div class="case-book-row is-ruled" aria-hidden="true"></div>';
  // Only the rows in sight and this many on either side are in the page; long books stay quick.
  const OVERSCAN_ROWS = 24;
  const ROW_FALLBACK_PX = 54;
  const NAME_MAX = 20;
  const NOTE_MAX = 200;
  const EXPORT_CONTROL = 'exportRecords';
  const IMPORT_FIELD = 'importRecordsFile';

  const MSG = Object.freeze({
    empty: '还没有命例，点“添加”开始。',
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

  /**
   * registerMarkup(list, selectedId, range: { start, end, rowHeight }): string — the rows of
   * list[start, end) between blank spacers the height of the rows left out, then the empty line
   * (for an empty list) and ten ruled blank rows.
   */
  function registerMarkup(list, selectedId, range) {
    const spacer = (rows) => (rows > 0
      ? `<div class="case-book-spacer" aria-hidden="true" style="height:${rows * range.rowHeight}px"></div>` : '');
    const empty = list.length ? '' : `<div class="case-book-empty" role="row"><span role="cell">${MSG.empty}</span></div>`;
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

  // ---- Book view ------------------------------------------------------------------------------

  /**
   * create(options): the book view in options.root; returns { open, render, destroy }. Options:
   * root, records, onOpen(record), onCreate(), confirm(message, title), toast(message, error).
   */
  function create(options) {
    const context = viewContext(options);
    if (!context) return null;
    const { host, records, doc, win, toast, confirm } = context;
    const view = { filter: '', search: '', selected: null, list: [], listKey: null, acting: false, destroyed: false };
    const shown = { start: -1, end: -1 };
    let scroller = null;
    let scrollFrame = 0;
    const dialog = createDialog(doc, 'case-book-dialog');
    const parts = buildFrame();
    host.replaceChildren(parts.frame);

    function buildFrame() {
      const frame = el(doc, 'div', 'case-book');
      const search = input(doc, { type: 'search', class: 'case-book-search', placeholder: '搜索姓名、生日、备注',
        'aria-label': '搜索命例' });
      const cloud = el(doc, 'div', 'case-cloud-controls');
      cloud.id = 'caseCloudControls';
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
      const rescue = el(doc, 'div', 'case-rescue-slot');
      frame.append(
        el(doc, 'div', 'case-book-bar', [search, cloud,
          button(doc, '备份 / 恢复', { className: 'ghost-button', action: 'backup' }),
          button(doc, '＋ 新建', { className: 'primary-button', action: 'create' })]),
        rescue, tabs, table,
        el(doc, 'div', 'case-book-foot', [
          button(doc, '添加', { className: 'ghost-button', action: 'create' }),
          button(doc, '修改', { className: 'ghost-button', action: 'edit' }),
          button(doc, '删除', { className: 'ghost-button case-danger', action: 'delete' }),
          button(doc, '排盘', { className: 'primary-button', action: 'open' }),
        ]),
      );
      return { frame, search, rescue, tabs, table, rows };
    }

    // -- Redraw --

    function draw() {
      if (view.destroyed) return;
      const store = readStore(records);
      if (view.filter && !store.groups.some((group) => group.id === view.filter)) view.filter = '';
      const list = queryRecords(records, view.search, view.filter);
      if (!list.some((record) => record.id === view.selected)) view.selected = list.length ? list[0].id : null;
      // Another tab or search starts at the top of the book; a redraw after a change stays put.
      const listKey = `${view.filter}\u0000${view.search}`;
      if (listKey !== view.listKey) scrollToTop();
      view.listKey = listKey;
      view.list = list;
      drawRescue(context, parts.rescue, draw);
      drawTabs(store.groups);
      parts.table.setAttribute('aria-rowcount', String(list.length + 1));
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
        total: view.list.length, rowHeight, overscan: OVERSCAN_ROWS,
        offset: viewportTop - parts.rows.getBoundingClientRect().top,
        viewport: scroller ? scroller.clientHeight : win.innerHeight,
      });
      if (!force && range.start === shown.start && range.end === shown.end) return;
      const hadFocus = parts.rows.contains(doc.activeElement);
      Object.assign(shown, range);
      parts.rows.innerHTML = registerMarkup(view.list, view.selected, { ...range, rowHeight });
      if (hadFocus) focusSelected();
    }

    function onScroll() {
      if (scrollFrame || view.destroyed) return;
      scrollFrame = win.requestAnimationFrame(() => {
        scrollFrame = 0;
        drawRows(false);
      });
    }

    function focusSelected() {
      const row = rowOf(view.selected);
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
        node.setAttribute('aria-selected', String(id === view.filter));
        return node;
      };
      parts.tabs.replaceChildren(tab('', '全部'), ...groups.map((group) => tab(group.id, asText(group.name) || UNNAMED_GROUP)),
        button(doc, '＋', { className: 'case-book-tab case-book-add-group', action: 'new-group', label: '新增分组' }));
    }

    // The store's change notice makes the board redraw the open sheet; inside one of this view's
    // own actions that redraw waits for the action's own.
    function render() {
      if (!view.acting) draw();
    }

    function act(step) {
      view.acting = true;
      try {
        return step();
      } finally {
        view.acting = false;
      }
    }

    function selectRow(id) {
      for (const row of parts.rows.querySelectorAll('.case-book-row.is-selected')) markRow(row, false);
      view.selected = id;
      const row = rowOf(id);
      if (row) markRow(row, true);
      return row;
    }

    function moveSelection(step) {
      const index = view.list.findIndex((record) => record.id === view.selected);
      const next = view.list[index + step];
      if (!next) return;
      selectRow(next.id);
      const row = focusSelected();
      if (row) row.scrollIntoView({ block: 'nearest' });
    }

    function markRow(row, selected) {
      row.classList.toggle('is-selected', selected);
      row.setAttribute('aria-selected', String(selected));
      row.tabIndex = selected ? 0 : -1;
    }

    // -- Actions --

    function selectedRecord() {
      const record = view.selected ? records.load(view.selected) : null;
      if (!record) {
        toast(MSG.noSelection, true);
        if (view.selected) draw();
      }
      return record;
    }

    const ACTIONS = {
      tab: (node) => {
        view.filter = node.dataset.groupId || '';
        act(() => records.setActiveGroup(view.filter || DEFAULT_GROUP_ID));
        view.selected = null;
        draw();
      },
      'new-group': () => groupPrompt(),
      create: () => { if (typeof options.onCreate === 'function') options.onCreate(); },
      open: () => { const record = selectedRecord(); if (record && typeof options.onOpen === 'function') options.onOpen(record); },
      edit: () => { const record = selectedRecord(); if (record) editRecord(record); },
      delete: () => deleteRecord(),
      backup: () => backupDialog(),
    };

    function onClick(event) {
      const row = event.target.closest('.case-book-row[data-id]');
      if (row && parts.rows.contains(row)) {
        selectRow(row.dataset.id);
        return;
      }
      const node = event.target.closest('[data-action]');
      if (node && parts.frame.contains(node) && ACTIONS[node.dataset.action]) ACTIONS[node.dataset.action](node);
    }

    function onDoubleClick(event) {
      const row = event.target.closest('.case-book-row[data-id]');
      if (!row || !parts.rows.contains(row)) return;
      selectRow(row.dataset.id);
      ACTIONS.open();
    }

    function onRowKey(event) {
      if (!event.target.closest('.case-book-row[data-id]')) return;
      if (event.key === 'Enter') ACTIONS.open();
      else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') moveSelection(event.key === 'ArrowDown' ? 1 : -1);
      else return;
      event.preventDefault();
    }

    function onSearch() {
      view.search = parts.search.value.trim();
      draw();
    }

    async function deleteRecord() {
      const record = selectedRecord();
      if (!record) return;
      if (!(await confirm(`删除「${displayName(record.name)}」这条命例？`, '删除命例'))) return;
      const removed = act(() => records.remove(record.id));
      if (removed === null) return;
      view.selected = null;
      draw();
      toast(MSG.deleted);
    }

    function editRecord(record) {
      const name = input(doc, { type: 'text', maxlength: NAME_MAX, placeholder: '匿名', value: displayName(record.name) });
      const groups = readStore(records).groups.map((group) => ({ value: group.id, label: asText(group.name) }));
      const group = select(doc, groups, record.groupId);
      const note = input(doc, { rows: 3, maxlength: NOTE_MAX, value: asText(record.note) });
      const cancel = button(doc, '取消', { className: 'ghost-button' });
      cancel.addEventListener('click', dialog.close);
      dialog.show(dialogForm(doc, {
        title: '修改命例',
        body: [field(doc, '姓名', name), field(doc, '分组', group), field(doc, '备注', note)],
        actions: [cancel, button(doc, '保存', { className: 'primary-button', type: 'submit' })],
        onSubmit: () => {
          const saved = act(() => records.update(record.id, { name: name.value, note: note.value, groupId: group.value }));
          if (!saved) {
            toast(MSG.updateFailed, true);
            return;
          }
          dialog.close();
          draw();
          toast(MSG.updated);
        },
      }));
    }

    function groupPrompt() {
      const name = input(doc, { type: 'text', maxlength: 40, value: '' });
      const cancel = button(doc, '取消', { className: 'ghost-button' });
      cancel.addEventListener('click', dialog.close);
      dialog.show(dialogForm(doc, {
        title: '新增分组',
        body: [field(doc, '新分组名称', name)],
        actions: [cancel, button(doc, '确定', { className: 'primary-button', type: 'submit' })],
        onSubmit: () => {
          const wanted = name.value.trim();
          dialog.close();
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
      const close = button(doc, '关闭', { className: 'ghost-button' });
      close.addEventListener('click', dialog.close);
      dialog.show(dialogForm(doc, {
        title: '备份 / 恢复', caption: '导出文件可保存到 iCloud、微信或电脑；恢复时选择之前导出的 JSON 文件。',
        body: [el(doc, 'div', 'case-backup-actions', [exportButton,
          el(doc, 'label', 'ghost-button case-file-button', ['导入恢复', chooser])])],
        actions: [close],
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
        dialog.close();
        target.dispatchEvent(new win.Event('change', { bubbles: true }));
      } catch (error) {
        toast(MSG.importFailed, true);
      } finally {
        chooser.value = '';
      }
    }

    // -- Life cycle --

    function open() {
      view.filter = '';
      view.search = '';
      view.selected = null;
      view.listKey = null;
      parts.search.value = '';
      draw();
    }

    function destroy() {
      view.destroyed = true;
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

  root.ChartLibraryBook = Object.freeze({ create, rowsMarkup, registerMarkup, visibleRange });
})(globalThis);
