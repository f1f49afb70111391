/*
 * Record library, book view: the record store as a ruled register, every matching record in one
 * scrolling list under group tabs, with editing, deletion, new groups and the backup dialog that
 * drives the page's own backup controls.
 * Publishes `ChartLibraryBook` ({ create, rowsMarkup }); reads `ChartLibrary` (its labels and
 * text-safe building blocks), so it is defined only when the grid view's script came first.
 *
 * Rows are written as markup in one pass for speed; every text in them is escaped.
 * @example
 *   const book = ChartLibraryBook.create({ root: panel, records, onOpen, onCreate, confirm, toast });
 *   book.open();
 */
(function (root) {
  'use strict';

  const Library = root.ChartLibrary;
  if (!Library) return;
  const { el, button, field, input, select, dialogForm, createDialog, viewContext, readStore, queryRecords } = Library.kit;
  const { escapeHtml, asText, displayName, timeBasisLabel, DEFAULT_GROUP_ID, UNNAMED_GROUP } = Library;

  // ---- Constants ------------------------------------------------------------------------------

  const RULED_ROWS = 10;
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
   * rowsMarkup(list: record[], selectedId: string | null): string — the register's rows: one per
   * record (name, gender, date with time and time basis, note), the empty line when there are
   * none, then ten ruled blank rows.
   */
  function rowsMarkup(list, selectedId) {
    const rows = list.map((record) => {
      const selected = record.id === selectedId;
      const name = escapeHtml(displayName(record.name));
      const note = escapeHtml(asText(record.note).trim() || '无');
      return `<div class="case-book-row${selected ? ' is-selected' : ''}" role="row" data-id="${escapeHtml(record.id)}"`
        + ` aria-selected="${selected}" tabindex="${selected ? 0 : -1}">`
        + `<span class="case-book-name" role="cell" title="${name}">${name}</span>`
        + `<span class="case-book-gender" role="cell">${escapeHtml(asText(record.gender) || '—')}</span>`
        + `<span class="case-book-birth" role="cell"><b>${escapeHtml(record.date)}</b>`
        + `<small>${escapeHtml(record.time)} ${timeBasisLabel(record)}</small></span>`
        + `<span class="case-book-note" role="cell" title="${note}">${note}</span></div>`;
    });
    if (!rows.length) rows.push(`<div class="case-book-empty" role="row"><span role="cell">${MSG.empty}</span></div>`);
    const ruled = '<div class="case-book-row is-ruled" aria-hidden="true"></div>';
    return rows.join('') + ruled.repeat(RULED_ROWS);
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
    const view = { filter: '', search: '', selected: null, acting: false, destroyed: false };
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
      table.setAttribute('role', 'table');
      table.setAttribute('aria-label', '命例簿');
      frame.append(
        el(doc, 'div', 'case-book-bar', [search, cloud,
          button(doc, '备份 / 恢复', { className: 'ghost-button', action: 'backup' }),
          button(doc, '＋ 新建', { className: 'primary-button', action: 'create' })]),
        tabs, table,
        el(doc, 'div', 'case-book-foot', [
          button(doc, '添加', { className: 'ghost-button', action: 'create' }),
          button(doc, '修改', { className: 'ghost-button', action: 'edit' }),
          button(doc, '删除', { className: 'ghost-button case-danger', action: 'delete' }),
          button(doc, '排盘', { className: 'primary-button', action: 'open' }),
        ]),
      );
      return { frame, search, tabs, rows };
    }

    // -- Redraw --

    function draw() {
      if (view.destroyed) return;
      const store = readStore(records);
      if (view.filter && !store.groups.some((group) => group.id === view.filter)) view.filter = '';
      const list = queryRecords(records, view.search, view.filter);
      if (!list.some((record) => record.id === view.selected)) view.selected = list.length ? list[0].id : null;
      drawTabs(store.groups);
      parts.rows.innerHTML = rowsMarkup(list, view.selected);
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
      const rows = parts.rows;
      for (const row of rows.querySelectorAll('.case-book-row.is-selected')) markRow(row, false);
      const row = Array.from(rows.querySelectorAll('.case-book-row[data-id]')).find((item) => item.dataset.id === id);
      view.selected = row ? id : null;
      if (row) markRow(row, true);
      return row;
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
      const current = event.target.closest('.case-book-row[data-id]');
      if (!current) return;
      if (event.key === 'Enter') {
        ACTIONS.open();
      } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        const sibling = event.key === 'ArrowDown' ? current.nextElementSibling : current.previousElementSibling;
        if (!sibling || !sibling.dataset.id) return;
        selectRow(sibling.dataset.id).focus();
      } else return;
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
      parts.search.value = '';
      draw();
    }

    function destroy() {
      view.destroyed = true;
      dialog.remove();
      host.replaceChildren();
    }

    parts.frame.addEventListener('click', onClick);
    parts.rows.addEventListener('dblclick', onDoubleClick);
    parts.rows.addEventListener('keydown', onRowKey);
    parts.search.addEventListener('input', onSearch);
    draw();

    return Object.freeze({ open, render, destroy });
  }

  root.ChartLibraryBook = Object.freeze({ create, rowsMarkup });
})(globalThis);
