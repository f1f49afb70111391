/*
 * Record library, grid view: three panels over the record store (groups, a paged list of five
 * records, the selected record's detail) with dialogs to edit and move a record, manage groups and
 * period events, and export or import a backup file.
 * Publishes `ChartLibrary`: `create` and `eventLabel`, the pure rules of the view (paging, labels,
 * group order, year ranges), its state record and transitions, and the building blocks the book
 * view shares (`kit`). Loaded without a page (Node), it exports the same rules, state and
 * transitions to `module.exports`, for tests.
 * Reads `ChartCalendar` (quick digits) when it loads and `ChartRecords` for the backup size limit;
 * the store instance comes in through `create`.
 *
 * The view's live state is one record (`freshGrid`). What happens to it (reading the book, paging,
 * groups, search, the selection, the dialog from open to commit) is a pure transition that returns
 * the next record; the closure in `create` only listens, calls the store and paints.
 * Every text of a record, a group or a backup reaches the page as a text node or escaped.
 * @example
 *   const view = ChartLibrary.create({ root: panel, records, onOpen, onCreate, onSelectEvent,
 *     getDecades, confirm, toast });
 *   view.setSelected('record-…');
 * @example chooseGroup(turnPage(freshGrid(), 3), 'g1')  // { …, filter: 'g1', page: 1 }
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartCalendar', 'ChartRecords']),
    creates: Object.freeze(['caseCloudControls']),
  });

  const Calendar = root.ChartCalendar;

  // ---- Constants ------------------------------------------------------------------------------

  const [CLOUD_ID] = PAGE_NEEDS.creates;
  const PAGE_SIZE = 5;
  const GROUP_PREVIEW = 9;
  const NARROW_GROUPS_QUERY = '(max-width: 680px)';
  const NARROW_DETAIL_QUERY = '(max-width: 1000px)';
  const BOOK_EVENTS = Object.freeze(['chart-records-changed', 'case-library-changed', 'storage']);
  const DEFAULT_GROUP_ID = 'ungrouped';
  const DEFAULT_GROUP_NAME = '未分组';
  const ALL_RECORDS = '全部命例';
  const UNNAMED_GROUP = '未命名分组';
  const ANONYMOUS = '匿名';
  const MANUAL_SOURCE = '手动记录';
  const FALLBACK_DECADES = 10;
  const YEAR_MIN = 1800;
  const YEAR_MAX = 2300;

  const MSG = Object.freeze({
    updated: '命例已更新',
    eventSaved: '时运事件已保存',
    exported: '备份已导出',
    exportFailed: '导出失败',
    rawExported: '原始数据已导出',
    unreadable: '备份文件无法读取，请选择有效的 JSON 文件。',
    noDecades: '出生资料需要检查，暂未计算大运年份范围。',
    groupName: '分组名称须为 1–40 字。',
    groupExists: '已存在同名分组。',
  });

  // ---- Pure rules -----------------------------------------------------------------------------

  /** asText(value: any): string — strings as they are, numbers and booleans written out, else ''. */
  function asText(value) {
    if (typeof value === 'string') return value;
    return typeof value === 'number' || typeof value === 'boolean' ? String(value) : '';
  }

  /** displayName(name: any): string — the trimmed name, "匿名" when there is none. */
  function displayName(name) {
    return asText(name).trim() || ANONYMOUS;
  }

  /** badgeText(name: any): string — the first character of the name ("匿" when empty). */
  function badgeText(name) {
    return Array.from(displayName(name))[0];
  }

  /** timeBasisLabel(record): "真太阳时" for true solar time, else "标准时间". */
  function timeBasisLabel(record) {
    return record && record.timeBasis === 'solar' ? '真太阳时' : '标准时间';
  }

  /** eventLabel(event): "第3大运 · 2020年", "童限", "2020年" or "未指定时运". */
  function eventLabel(event) {
    const decade = event && event.decadeIndex;
    const year = event && event.year;
    const parts = [];
    if (decade === -1) parts.push('童限');
    else if (Number.isInteger(decade) && decade >= 0) parts.push(`第${decade + 1}大运`);
    if (Number.isInteger(year)) parts.push(`${year}年`);
    return parts.join(' · ') || '未指定时运';
  }

  /** pageCount(total: number): number — pages of five, at least one. */
  function pageCount(total) {
    return Math.max(1, Math.ceil(total / PAGE_SIZE));
  }

  /**
   * pageNumbers(page: number, pages: number): Array<number | '…'> — the page bar's entries: all
   * pages up to five, else the first, the last and the current one with its neighbours.
   * @example pageNumbers(5, 8)  // [1, '…', 4, 5, 6, '…', 8]
   */
  function pageNumbers(page, pages) {
    const all = Array.from({ length: pages }, (_, i) => i + 1);
    if (pages <= 5) return all;
    const shown = all.filter((n) => n === 1 || n === pages || Math.abs(n - page) <= 1);
    return shown.flatMap((n, i) => (i > 0 && n - shown[i - 1] > 1 ? ['…', n] : [n]));
  }

  /**
   * groupEntries(store): [{ id, name, count }] — "全部命例" (id ''), the groups other than the
   * default one in stored order, then "未分组"; the store itself is not reordered.
   */
  function groupEntries(store) {
    const records = listOf(store && store.records);
    const counts = new Map();
    for (const record of records) counts.set(record.groupId, (counts.get(record.groupId) || 0) + 1);
    const entry = (id, name) => ({ id, name, count: counts.get(id) || 0 });
    return [
      { id: '', name: ALL_RECORDS, count: records.length },
      ...listOf(store && store.groups).filter((group) => group.id !== DEFAULT_GROUP_ID)
        .map((group) => entry(group.id, asText(group.name))),
      entry(DEFAULT_GROUP_ID, DEFAULT_GROUP_NAME),
    ];
  }

  /** groupLabel(names: Map<id, name>, id): the group's name; "未分组" when the group is gone. */
  function groupLabel(names, id) {
    if (!names.has(id)) return DEFAULT_GROUP_NAME;
    return names.get(id) || UNNAMED_GROUP;
  }

  /** yearRange(period): { start, end } of a period's years, or null when it has none. */
  function yearRange(period) {
    if (!period) return null;
    if (Number.isInteger(period.startYear) && Number.isInteger(period.endYear)) {
      return { start: period.startYear, end: period.endYear };
    }
    const years = listOf(period.years).map((entry) => (entry && typeof entry === 'object' ? entry.year : entry))
      .filter(Number.isInteger);
    return years.length ? { start: Math.min(...years), end: Math.max(...years) } : null;
  }

  /** yearOutsideMessage(year, period): the refusal for a year outside the period, or ''. */
  function yearOutsideMessage(year, period) {
    const range = yearRange(period);
    if (year === null || !range || (year >= range.start && year <= range.end)) return '';
    return `此大运的流年范围为 ${range.start}–${range.end}。`;
  }

  /**
   * decadeChoices(record, getDecades): { periods, failed } — the record's periods from the board,
   * ten plain decades when the board offers none, and failed when computing them threw.
   */
  function decadeChoices(record, getDecades) {
    const plain = Array.from({ length: FALLBACK_DECADES }, (_, i) => ({ index: i, label: `第${i + 1}大运` }));
    if (typeof getDecades !== 'function') return { periods: plain, failed: false };
    try {
      const periods = listOf(getDecades(record)).filter((period) => period && Number.isInteger(period.index));
      return { periods, failed: false };
    } catch (error) {
      return { periods: plain, failed: true };
    }
  }

  /**
   * eventDecadeChoices(periods, event): [{ value, label }] of the event form's "大运": none, the
   * childhood period, every decade with its age range when known, and the event's own decade when
   * the chart does not list it.
   */
  function eventDecadeChoices(periods, event) {
    const withRange = (period, label) => (period && period.range ? `${label} · ${period.range}` : label);
    const childhood = periods.find((period) => period.index === -1);
    const choices = [{ value: '', label: '不指定大运' }, { value: -1, label: withRange(childhood, '童限') },
      ...periods.filter((period) => period.index >= 0)
        .map((period) => ({ value: period.index, label: withRange(period, asText(period.label) || `第${period.index + 1}大运`) }))];
    // An event tied to a decade this chart does not list keeps it instead of losing it on save.
    const own = event && event.decadeIndex;
    if (Number.isInteger(own) && !choices.some((choice) => choice.value === own)) {
      choices.push({ value: own, label: eventLabel({ decadeIndex: own }) });
    }
    return choices;
  }

  /** utcDay(date: Date): "YYYY-MM-DD" in universal time. */
  function utcDay(date) {
    return date.toISOString().slice(0, 10);
  }

  function listOf(value) {
    return Array.isArray(value) ? value : [];
  }

  function optionalInteger(text) {
    const trimmed = String(text || '').trim();
    return trimmed === '' ? null : Number(trimmed);
  }

  /** repairQuestion(plan): what the repair will do, asked before it runs. */
  function repairQuestion(plan) {
    if (!plan.parsed) return '命例簿数据已损坏，读不出命例。修复会先导出原始数据文件，再建立空的命例簿。确定修复？';
    const moved = plan.setAside ? `，移出 ${plan.setAside} 条无法读取的命例（原样留在该文件中）` : '';
    return `修复会先导出原始数据文件，再保留 ${plan.kept} 条能读取的命例${moved}。确定修复？`;
  }

  /** repairedMessage(result): the toast after a repair. */
  function repairedMessage(result) {
    return `命例簿已修复：保留 ${result.kept} 条，移出 ${result.setAside} 条`;
  }

  /** rescueText(plan): the rescue bar's notice, naming why the book does not read. */
  function rescueText(plan) {
    return `命例簿数据无法读取（${plan.reason}），原数据已原样保留。`;
  }

  /** importedMessage(result): the grid view's result line, naming records merged into stored ones. */
  function importedMessage(result) {
    return `已导入 ${result.added} 条命例${result.merged ? `，合并 ${result.merged} 条` : ''}`;
  }

  /** patch(state, change): state with change applied; the very same record when change alters nothing. */
  function patch(state, change) {
    return Object.keys(change).every((key) => state[key] === change[key]) ? state : { ...state, ...change };
  }

  // ---- Shared by both views: filter, dialog focus and the rescue flow -------------------------

  /** keepFilter(state, groups): a group filter that names no group of the book is dropped. */
  function keepFilter(state, groups) {
    return !state.filter || listOf(groups).some((group) => group.id === state.filter) ? state : patch(state, { filter: '' });
  }

  /**
   * freshDialog(): a view dialog's focus record: pausing (closed only while a confirmation is on
   * top) and returnFocus (what had the focus before the dialog opened, given back when it closes).
   */
  function freshDialog() {
    return { pausing: false, returnFocus: null };
  }

  /** dialogShown(focus, open, active): the focus to give back is the one held when the dialog first opens. */
  function dialogShown(focus, open, active) {
    return open || focus.pausing ? focus : patch(focus, { returnFocus: active });
  }

  /** dialogPaused(focus, open): a confirmation goes on top; an open dialog closes meanwhile. */
  function dialogPaused(focus, open) {
    return patch(focus, { pausing: open });
  }

  /** dialogResumed(focus): the confirmation is answered. */
  function dialogResumed(focus) {
    return patch(focus, { pausing: false });
  }

  /** focusOnClose(focus): what a closing dialog gives the focus back to; nothing while paused. */
  function focusOnClose(focus) {
    return focus.pausing ? null : focus.returnFocus;
  }

  /** dialogClosed(focus): closed for good (not for a confirmation): the focus is given back once. */
  function dialogClosed(focus) {
    return focus.pausing ? focus : patch(focus, { returnFocus: null });
  }

  /**
   * freshRescue(): the rescue bar's record: plan (the store's repair plan while the book does not
   * read, else null) and asking (the repair question is out).
   */
  function freshRescue() {
    return { plan: null, asking: false };
  }

  /** rescueRead(rescue, plan): the book read again; without a plan the bar goes. */
  function rescueRead(rescue, plan) {
    return plan ? patch(rescue, { plan }) : patch(rescue, { plan: null, asking: false });
  }

  /** repairAsked(rescue, plan): "修复命例簿" pressed with the plan read just now; ignored while asking. */
  function repairAsked(rescue, plan) {
    if (rescue.asking) return rescue;
    return plan ? { plan, asking: true } : freshRescue();
  }

  /** repairAnswered(rescue): the repair question answered, yes or no. */
  function repairAnswered(rescue) {
    return patch(rescue, { asking: false });
  }

  /** repairDone(rescue, result): the store's repair result; a repaired book needs no bar. */
  function repairDone(rescue, result) {
    return result ? rescueRead(rescue, null) : rescue;
  }

  // ---- Grid view: state -----------------------------------------------------------------------

  /**
   * freshGrid(): the grid view when it is made.
   * filter (a group id, '' for all), search (trimmed text), page (from 1), selected (record id or
   * null), seek (a record id whose page the next settle goes to, or null), expanded (the group list
   * unfolded on a narrow window), read (the book as last read for a filter and search: { key,
   * store, list }, null when it must be read again), dialog (what the dialog shows, or null:
   * { kind: 'record', record } | { kind: 'groups' } | { kind: 'group', group, back } |
   * { kind: 'events', recordId } | { kind: 'event', recordId, event } | { kind: 'backup' }),
   * destroyed.
   */
  function freshGrid() {
    return { filter: '', search: '', page: 1, selected: null, seek: null, expanded: false, read: null, dialog: null,
      destroyed: false };
  }

  // ---- Grid view: transitions (state, input) → the next state, a new record; the same record
  // when the input changes nothing ---------------------------------------------------------------

  const readKey = (state) => `${state.filter}\u0000${state.search}`;

  /** needsRead(state): whether the book must be read before drawing (nothing read yet, a change, another filter or search). */
  function needsRead(state) {
    return !state.read || state.read.key !== readKey(state);
  }

  /** bookRead(state, store, list): the book and the matching records (newest first) as just read. */
  function bookRead(state, store, list) {
    return { ...state, read: { key: readKey(state), store, list: listOf(list) } };
  }

  /** bookChanged(state): the store changed (this page, another window, the board): read again at the next draw. */
  function bookChanged(state) {
    return patch(state, { read: null });
  }

  /**
   * settlePage(state): the page and selection for the list as read: a sought record's page with it
   * selected (page 1 and none when it is not listed), the page clamped to 1…pages, and the selection
   * kept when it is on the page, else the page's first record.
   */
  function settlePage(state) {
    const list = state.read ? state.read.list : [];
    let { page, selected } = state;
    if (state.seek !== null) {
      const index = list.findIndex((record) => record.id === state.seek);
      page = index >= 0 ? Math.floor(index / PAGE_SIZE) + 1 : 1;
      selected = index >= 0 ? state.seek : null;
    }
    page = Math.min(Math.max(1, page), pageCount(list.length));
    const shown = list.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE);
    if (!shown.some((record) => record.id === selected)) selected = shown.length ? shown[0].id : null;
    return patch(state, { page, selected, seek: null });
  }

  /** chooseGroup(state, groupId): the list filtered by a group ('' for all), from page 1. */
  function chooseGroup(state, groupId) {
    return patch(state, { filter: asText(groupId), page: 1 });
  }

  /** toggleGroups(state): the narrow window's group list unfolded or folded. */
  function toggleGroups(state) {
    return { ...state, expanded: !state.expanded };
  }

  /** chooseRow(state, id): a row selected. */
  function chooseRow(state, id) {
    return patch(state, { selected: id });
  }

  /** turnPage(state, page): a page of the bar (clamped at the next settle); not a number is page 1. */
  function turnPage(state, page) {
    return patch(state, { page: Number(page) || 1 });
  }

  /** typeSearch(state, text): the search text trimmed, from page 1. */
  function typeSearch(state, text) {
    return patch(state, { search: asText(text).trim(), page: 1 });
  }

  /** showRecord(state, id): no filter or search, the book read again, and the page holding the record. */
  function showRecord(state, id) {
    return { ...state, filter: '', search: '', read: null, seek: id };
  }

  /** editRecord(state, record): the dialog "编辑命例" of a record. */
  function editRecord(state, record) {
    return { ...state, dialog: { kind: 'record', record } };
  }

  /** manageGroups(state): the dialog "管理分组". */
  function manageGroups(state) {
    return { ...state, dialog: { kind: 'groups' } };
  }

  /** editGroup(state, group, fromManager): the group form, for a new group (group null) or a rename; back to the manager when it came from there. */
  function editGroup(state, group, fromManager) {
    return { ...state, dialog: { kind: 'group', group: group || null, back: fromManager ? 'groups' : null } };
  }

  /** manageEvents(state, recordId): the dialog "大运流年事件" of a record. */
  function manageEvents(state, recordId) {
    return { ...state, dialog: { kind: 'events', recordId } };
  }

  /** editEvent(state, recordId, event): the event form, for a new event (event null) or an edit. */
  function editEvent(state, recordId, event) {
    return { ...state, dialog: { kind: 'event', recordId, event: event || null } };
  }

  /** openBackup(state): the dialog "导入 / 导出命例". */
  function openBackup(state) {
    return { ...state, dialog: { kind: 'backup' } };
  }

  /** closeDialog(state): no dialog. */
  function closeDialog(state) {
    return patch(state, { dialog: null });
  }

  /** dialogBack(state): a form's "取消" or "返回": the group form back to the manager it came from, the event form to its list, else closed. */
  function dialogBack(state) {
    const dialog = state.dialog;
    if (dialog && dialog.kind === 'group' && dialog.back === 'groups') return manageGroups(state);
    if (dialog && dialog.kind === 'event') return manageEvents(state, dialog.recordId);
    return closeDialog(state);
  }

  /** recordSaved(state, saved): the record form closes once the store took the change; a refusal keeps it open. */
  function recordSaved(state, saved) {
    return saved ? closeDialog(state) : state;
  }

  /** groupSaved(state, group): a saved group closes its form and filters the list by it, from page 1. */
  function groupSaved(state, group) {
    return group ? patch(state, { filter: group.id, page: 1, dialog: null }) : state;
  }

  /** eventSaved(state, saved): a stored event returns the dialog to the record's event list. */
  function eventSaved(state, saved) {
    return saved && state.dialog && state.dialog.kind === 'event' ? manageEvents(state, state.dialog.recordId) : state;
  }

  /** recordRemoved(state, removed): a removed record leaves no selection (the next settle picks one). */
  function recordRemoved(state, removed) {
    return removed ? patch(state, { selected: null }) : state;
  }

  /** imported(state, result): a merged backup closes the dialog. */
  function imported(state, result) {
    return result ? closeDialog(state) : state;
  }

  /** destroyed(state): the view is gone; nothing draws again. */
  function destroyed(state) {
    return patch(state, { destroyed: true });
  }

  // ---- Grid view: paint rules and form checks -------------------------------------------------

  /** shownRecords(state): the records of the current page. */
  function shownRecords(state) {
    const list = state.read ? state.read.list : [];
    return list.slice((state.page - 1) * PAGE_SIZE, state.page * PAGE_SIZE);
  }

  /** listTitle(state, names): the list panel's title: the filtered group's name, or "全部命例". */
  function listTitle(state, names) {
    return state.filter ? groupLabel(names, state.filter) : ALL_RECORDS;
  }

  /**
   * groupPanel(entries, { narrow, expanded }): { entries, folded, toggle } — on a narrow window with
   * more than nine entries (folded), only the first nine until unfolded; toggle is the text of the
   * button that unfolds or folds them (shown only when folded).
   */
  function groupPanel(entries, { narrow, expanded }) {
    const folded = narrow && entries.length > GROUP_PREVIEW;
    return {
      entries: folded && !expanded ? entries.slice(0, GROUP_PREVIEW) : entries,
      folded,
      toggle: expanded ? '收起分组 ↑' : `展开全部 ${entries.length} 个分组 ↓`,
    };
  }

  /** groupChoices(store): the record form's "分组" choices, in display order. */
  function groupChoices(store) {
    return groupEntries(store).slice(1).map((entry) => ({ value: entry.id, label: entry.name }));
  }

  /**
   * checkGroupName(text, groups, group): { name } to save, or { error }: a blank name, or for a
   * rename another group's name (refused here in words, before the store refuses it).
   */
  function checkGroupName(text, groups, group) {
    const name = asText(text).trim();
    if (!name) return { error: MSG.groupName };
    const clash = group && listOf(groups).some((item) => item.id !== group.id && asText(item.name) === name);
    return clash ? { error: MSG.groupExists } : { name };
  }

  /** eventFormStart(event): { decade, year, text } the event form opens with; all empty for a new event. */
  function eventFormStart(event) {
    return {
      decade: event && Number.isInteger(event.decadeIndex) ? event.decadeIndex : '',
      year: event && Number.isInteger(event.year) ? String(event.year) : '',
      text: event ? asText(event.text) : '',
    };
  }

  /**
   * eventToStore(values: { decade, year, text }, periods, event): { event } to store (the edited
   * event's members, or the hand-entered source for a new one), or { error } for a year outside
   * the chosen decade's range.
   */
  function eventToStore(values, periods, event) {
    const decadeIndex = optionalInteger(values.decade);
    const year = optionalInteger(values.year);
    const period = periods.find((item) => item.index === decadeIndex);
    const outside = decadeIndex === null ? '' : yearOutsideMessage(year, period);
    if (outside) return { error: outside };
    const base = event ? { ...event } : { source: MANUAL_SOURCE };
    return { event: { ...base, decadeIndex, year, text: values.text } };
  }

  // ---- Text-safe building blocks (shared with the book view) ----------------------------------

  /** el(doc, tag, className?, content?): an element whose strings become text nodes. */
  function el(doc, tag, className, content) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) put(node, content);
    return node;
  }

  function put(node, content) {
    for (const item of [].concat(content)) {
      if (item === null || item === undefined || item === false) continue;
      node.append(typeof item === 'string' || typeof item === 'number' ? String(item) : item);
    }
  }

  /** button(doc, text, options?): a plain button; options: className, action, label, data, type. */
  function button(doc, text, options = {}) {
    const node = el(doc, 'button', options.className || '', text);
    node.type = options.type || 'button';
    if (options.action) node.dataset.action = options.action;
    if (options.label) node.setAttribute('aria-label', options.label);
    for (const [key, value] of Object.entries(options.data || {})) node.dataset[key] = value;
    return node;
  }

  /** field(doc, label, control): a labelled form row. */
  function field(doc, label, control) {
    const row = el(doc, 'label', 'case-field');
    row.append(el(doc, 'span', 'case-field-label', label), control);
    return row;
  }

  /** input(doc, attributes): an input with the given attributes and value. */
  function input(doc, attributes) {
    const node = doc.createElement(attributes.rows ? 'textarea' : 'input');
    for (const [key, value] of Object.entries(attributes)) {
      if (key === 'value') node.value = asText(value);
      else if (value === true) node.setAttribute(key, '');
      else if (value !== false && value !== undefined && value !== null) node.setAttribute(key, String(value));
    }
    return node;
  }

  /** select(doc, choices: [{ value, label }], chosen): a select with one choice marked. */
  function select(doc, choices, chosen) {
    const node = doc.createElement('select');
    for (const choice of choices) {
      const option = el(doc, 'option', '', choice.label);
      option.value = String(choice.value);
      option.selected = String(choice.value) === String(chosen);
      node.append(option);
    }
    return node;
  }

  /**
   * dialogForm(doc, parts): the content of a view dialog: a form with a heading, an optional
   * caption, the body rows, an error line and the action buttons (the submit button last).
   */
  function dialogForm(doc, parts) {
    const form = el(doc, 'form', 'case-dialog-form');
    const head = el(doc, 'header', 'case-dialog-head', el(doc, 'h3', 'case-dialog-title', parts.title));
    if (parts.caption) head.append(el(doc, 'p', 'case-dialog-caption', parts.caption));
    const error = el(doc, 'p', 'case-dialog-error');
    error.setAttribute('role', 'alert');
    const actions = el(doc, 'div', 'case-dialog-actions', parts.actions || []);
    form.append(head, el(doc, 'div', 'case-dialog-body', parts.body || []), error, actions);
    // onSubmit returns the refusal to show in the error line, if there is one.
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      error.textContent = (parts.onSubmit && parts.onSubmit()) || '';
    });
    return form;
  }

  /**
   * createDialog(doc, className, onClosed?): one modal dialog a view reuses for all its forms.
   * show(content) replaces what it shows; ask(confirm, message, title) puts the page's confirmation
   * on top by closing the dialog meanwhile and opens it again afterwards; onClosed runs when it
   * closes for good (a button, Escape, a click beside it).
   */
  function createDialog(doc, className, onClosed) {
    const dialog = el(doc, 'dialog', `case-dialog ${className}`);
    let focus = freshDialog();
    // The board's own keys (Escape closes the sheet, Tab wraps inside it) must not act through the dialog.
    dialog.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' || event.key === 'Tab') event.stopPropagation();
    });
    dialog.addEventListener('close', () => {
      const back = focusOnClose(focus);
      const forGood = !focus.pausing;
      focus = dialogClosed(focus);
      if (back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
      if (forGood && !dialog.open && typeof onClosed === 'function') onClosed();
    });
    dialog.addEventListener('click', (event) => {
      if (event.target === dialog) dialog.close();
    });

    function open() {
      if (!dialog.isConnected) doc.body.append(dialog);
      if (!dialog.open) dialog.showModal();
    }

    function show(content) {
      focus = dialogShown(focus, dialog.open, doc.activeElement);
      dialog.replaceChildren(content);
      open();
      const first = dialog.querySelector('input:not([type="file"]), textarea, select, button[type="submit"], button');
      if (first) first.focus({ preventScroll: true });
    }

    async function ask(confirm, message, title) {
      const wasOpen = dialog.open;
      focus = dialogPaused(focus, wasOpen);
      if (wasOpen) dialog.close();
      try {
        return !!(await confirm(message, title));
      } finally {
        if (wasOpen && dialog.isConnected) open();
        focus = dialogResumed(focus);
      }
    }

    return Object.freeze({
      element: dialog, show, ask,
      isOpen: () => dialog.open,
      close: () => { if (dialog.open) dialog.close(); },
      remove: () => { if (dialog.open) dialog.close(); dialog.remove(); },
    });
  }

  /** pageConfirm(win): the browser's own confirmation as a promise, for views given no confirm. */
  function pageConfirm(win) {
    return (message) => Promise.resolve(!!(win && typeof win.confirm === 'function' && win.confirm(message)));
  }

  /** downloadText(doc, text, fileName): offer a JSON text as a download. */
  function downloadText(doc, text, fileName) {
    downloadBlob(doc, new doc.defaultView.Blob([text], { type: 'application/json' }), fileName);
  }

  function downloadBlob(doc, blob, fileName) {
    const win = doc.defaultView;
    const url = win.URL.createObjectURL(blob);
    const link = el(doc, 'a');
    link.href = url;
    link.download = fileName;
    link.rel = 'noopener';
    doc.body.append(link);
    link.click();
    link.remove();
    win.setTimeout(() => win.URL.revokeObjectURL(url), 1000);
  }

  /** cloudSlot(doc): the empty element reserved for an account component. */
  function cloudSlot(doc) {
    const cloud = el(doc, 'div', 'case-cloud-controls');
    cloud.id = CLOUD_ID;
    return cloud;
  }

  // ---- Rescue of a book the store cannot read ---------------------------------------------------

  const LONE_SURROGATE_RE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/;

  /**
   * rawFile(win, text): the stored text as a file, unchanged: UTF-8, or where the text holds a lone
   * surrogate (which UTF-8 cannot carry) UTF-16 with its byte-order mark, unit for unit.
   */
  function rawFile(win, text) {
    if (!LONE_SURROGATE_RE.test(text)) return new win.Blob([text], { type: 'text/plain' });
    const units = new Uint16Array(text.length + 1);
    units[0] = 0xfeff;
    for (let i = 0; i < text.length; i += 1) units[i + 1] = text.charCodeAt(i);
    return new win.Blob([units], { type: 'text/plain;charset=utf-16le' });
  }

  /**
   * createRescue(context, slot, onRepaired): the notice over a book the store cannot read, in slot,
   * offering "导出原始数据" (the stored text itself as a file) and "修复命例簿" (after a
   * confirmation, the same file first, then the book keeps every record that reads). Each action
   * reads the stored text again when pressed; onRepaired redraws the view once the book reads.
   * Returns { draw }, called on every redraw of the view.
   */
  function createRescue(context, slot, onRepaired) {
    const { doc, records, toast, confirm } = context;
    let rescue = freshRescue();
    const readPlan = () => (typeof records.repairPlan === 'function' ? records.repairPlan() : null);
    const exportRaw = (text) => downloadBlob(doc, rawFile(doc.defaultView, text), `命例簿原始数据-${utcDay(new Date())}.txt`);

    function onExport() {
      rescue = rescueRead(rescue, readPlan());
      if (!rescue.plan) {
        onRepaired();
        return;
      }
      exportRaw(rescue.plan.text);
      toast(MSG.rawExported);
    }

    async function onRepair() {
      const asked = repairAsked(rescue, readPlan());
      if (asked === rescue) return;
      rescue = asked;
      const plan = rescue.plan;
      if (!plan) {
        onRepaired();
        return;
      }
      let yes = false;
      try {
        yes = await confirm(repairQuestion(plan), '修复命例簿');
      } finally {
        rescue = repairAnswered(rescue);
      }
      if (!yes) return;
      exportRaw(plan.text);
      const result = records.repair(plan.text);
      rescue = repairDone(rescue, result);
      if (!result) return;
      onRepaired();
      toast(repairedMessage(result));
    }

    function bar(plan) {
      const exportButton = button(doc, '导出原始数据', { className: 'ghost-button' });
      exportButton.addEventListener('click', onExport);
      const repairButton = button(doc, '修复命例簿', { className: 'primary-button' });
      repairButton.addEventListener('click', onRepair);
      const node = el(doc, 'div', 'case-rescue', [
        el(doc, 'p', 'case-rescue-text', rescueText(plan)),
        el(doc, 'div', 'case-rescue-actions', [exportButton, repairButton]),
      ]);
      node.setAttribute('role', 'alert');
      return node;
    }

    function draw() {
      rescue = rescueRead(rescue, readPlan());
      if (rescue.plan) slot.replaceChildren(bar(rescue.plan));
      else slot.replaceChildren();
      slot.hidden = !rescue.plan;
    }

    return Object.freeze({ draw });
  }

  /**
   * viewContext(options): what a view needs from its options — { host, records, doc, win, toast,
   * confirm } — or null without a root element or a store.
   */
  function viewContext(options) {
    const host = options && options.root;
    const records = options && options.records;
    if (!host || !records) return null;
    const doc = host.ownerDocument;
    const win = doc.defaultView;
    const toast = typeof options.toast === 'function' ? options.toast : () => {};
    const confirm = typeof options.confirm === 'function' ? options.confirm : pageConfirm(win);
    return { host, records, doc, win, toast, confirm };
  }

  /** readStore(records): the store's current value, an empty book when it gives none. */
  function readStore(records) {
    const store = records && typeof records.getStore === 'function' ? records.getStore() : null;
    return { groups: listOf(store && store.groups), records: listOf(store && store.records),
      activeGroupId: store ? store.activeGroupId : DEFAULT_GROUP_ID };
  }

  /** queryRecords(records, term, groupId): matching records, newest first. */
  function queryRecords(records, term, groupId) {
    const filters = groupId ? { term, groupId } : { term };
    return listOf(records && typeof records.query === 'function' ? records.query(filters) : []);
  }

  /**
   * browseRecords(records, term, groupId): {groups, records} — the store's groups and the matching
   * records (read-only), newest first, in one read; empty lists when the store gives none.
   */
  function browseRecords(records, term, groupId) {
    const filters = groupId ? { term, groupId } : { term };
    const seen = records && typeof records.browse === 'function' ? records.browse(filters) : null;
    return { groups: listOf(seen && seen.groups), records: listOf(seen && seen.records) };
  }

  // ---- Grid view (DOM shell) --------------------------------------------------------------------

  /**
   * create(options): the grid view in options.root; returns { render, open, editEvents,
   * setSelected, destroy }. Options: root, records, onOpen(record), onCreate(),
   * onSelectEvent(record, event), getDecades(record), confirm(message, title), toast(message, error).
   */
  function create(options) {
    const context = viewContext(options);
    if (!context) return null;
    const { host, records, doc, win, toast, confirm } = context;
    let state = freshGrid();
    const narrowGroups = win.matchMedia(NARROW_GROUPS_QUERY);
    const narrowDetail = win.matchMedia(NARROW_DETAIL_QUERY);
    const dialog = createDialog(doc, 'case-library-dialog', () => { state = closeDialog(state); });
    const parts = buildFrame();
    const rescue = createRescue(context, parts.rescue, redraw);
    let pendingFrame = 0;

    host.replaceChildren(parts.frame);

    function buildFrame() {
      const frame = el(doc, 'div', 'case-library');
      const intro = el(doc, 'header', 'case-library-intro', [
        el(doc, 'div', 'case-library-heading', [
          el(doc, 'small', 'case-library-kicker', '排盘与记录'),
          el(doc, 'h3', 'case-library-title', '命例簿'),
          el(doc, 'p', 'case-library-lead', '分组管理命例，随时打开命盘继续查看。'),
        ]),
        el(doc, 'div', 'case-library-actions', [
          cloudSlot(doc),
          button(doc, '导入 / 导出', { className: 'ghost-button', action: 'backup' }),
          button(doc, '＋ 新建排盘', { className: 'primary-button', action: 'create' }),
        ]),
      ]);
      const groupList = el(doc, 'div', 'case-group-list');
      const groupToggle = button(doc, '', { className: 'case-group-toggle', action: 'toggle-groups' });
      const groups = el(doc, 'aside', 'case-panel case-groups', [
        el(doc, 'div', 'case-panel-head', [
          el(doc, 'h4', 'case-panel-title', '我的分组'),
          el(doc, 'div', 'case-panel-tools', [
            button(doc, '管理', { className: 'case-link-button', action: 'manage-groups' }),
            button(doc, '＋', { className: 'case-icon-button', action: 'new-group', label: '新建分组' }),
          ]),
        ]),
        groupList, groupToggle,
        el(doc, 'p', 'case-groups-help', '命例可以随时移动分组。'),
        el(doc, 'p', 'case-groups-help', '删除分组不会删除其中的命例。'),
      ]);
      const listTitleNode = el(doc, 'h4', 'case-panel-title');
      const listCount = el(doc, 'span', 'case-list-count');
      const search = input(doc, { type: 'search', class: 'case-search', placeholder: '搜索姓名、生日、备注或快捷数字',
        'aria-label': '搜索命例' });
      const rows = el(doc, 'div', 'case-rows');
      const pager = el(doc, 'nav', 'case-pager');
      pager.setAttribute('aria-label', '分页');
      const list = el(doc, 'section', 'case-panel case-list', [
        el(doc, 'div', 'case-panel-head', [listTitleNode, listCount]),
        search,
        el(doc, 'div', 'case-list-columns', [el(doc, 'span', '', '命例'), el(doc, 'span', '', '出生时间'),
          el(doc, 'span', '', '所属分组')]),
        rows, pager,
      ]);
      const detail = el(doc, 'section', 'case-panel case-detail');
      detail.setAttribute('aria-live', 'polite');
      const rescueSlot = el(doc, 'div', 'case-rescue-slot');
      frame.append(intro, rescueSlot, el(doc, 'div', 'case-library-panels', [groups, list, detail]));
      return { frame, rescue: rescueSlot, groupList, groupToggle, listTitle: listTitleNode, listCount, search, rows, pager, detail };
    }

    // -- Redraw --

    // The book as last read is kept in the state: a page turn, a row choice and the group toggle
    // are cut from it; a change of the store (announced by this page's stores, by another window
    // through the storage event, or by the board asking for a redraw) and any other filter or
    // search read it again.
    function readBook() {
      if (!needsRead(state)) return;
      const store = readStore(records);
      state = keepFilter(state, store.groups);
      state = bookRead(state, store, queryRecords(records, state.search, state.filter));
    }

    function onBookChanged() {
      state = bookChanged(state);
      scheduleDraw();
    }

    function redraw() {
      state = bookChanged(state);
      draw();
    }

    function draw() {
      if (state.destroyed) return;
      readBook();
      state = settlePage(state);
      const { store, list } = state.read;
      const shown = shownRecords(state);
      const names = new Map(store.groups.map((group) => [group.id, asText(group.name)]));
      rescue.draw();
      drawGroups(groupEntries(store));
      drawList(list.length, shown, pageCount(list.length), names);
      drawDetail(shown.find((record) => record.id === state.selected) || null, names);
    }

    // Changes made elsewhere are drawn once per frame, and only while the view is on screen:
    // opening the sheet draws it anyway.
    function scheduleDraw() {
      if (state.destroyed || pendingFrame) return;
      pendingFrame = win.requestAnimationFrame(() => {
        pendingFrame = 0;
        if (host.getClientRects().length) draw();
      });
    }

    function drawGroups(entries) {
      const narrow = narrowGroups.matches;
      const panel = groupPanel(entries, { narrow, expanded: state.expanded });
      parts.groupList.replaceChildren(...panel.entries.map((entry) => {
        const node = button(doc, [el(doc, 'span', 'case-group-name', entry.name || UNNAMED_GROUP),
          el(doc, 'span', 'case-group-count', String(entry.count))], {
          className: 'case-group', action: 'group', data: { groupId: entry.id } });
        node.setAttribute('aria-pressed', String(entry.id === state.filter));
        return node;
      }));
      parts.groupToggle.hidden = !panel.folded;
      parts.groupToggle.textContent = panel.toggle;
      parts.frame.classList.toggle('is-narrow', narrow);
    }

    function drawList(total, shown, pages, names) {
      parts.listTitle.textContent = listTitle(state, names);
      parts.listCount.textContent = `${total} 条命例`;
      if (parts.search.value.trim() !== state.search) parts.search.value = state.search;
      parts.rows.replaceChildren(...(shown.length ? shown.map((record) => recordRow(record, names))
        : [el(doc, 'p', 'case-empty', '没有符合条件的命例。')]));
      drawPager(total, pages);
    }

    function recordRow(record, names) {
      const meta = asText(record.gender) + (record.viewState ? ' · 已保存看盘状态' : '');
      const row = button(doc, [
        el(doc, 'span', 'case-badge', badgeText(record.name)),
        el(doc, 'span', 'case-row-main', [el(doc, 'span', 'case-row-name', displayName(record.name)),
          el(doc, 'span', 'case-row-meta', meta)]),
        el(doc, 'span', 'case-row-time', [el(doc, 'span', '', `${asText(record.date)} ${asText(record.time)}`),
          el(doc, 'span', 'case-row-digits', Calendar.quickDigits(record.date, record.time))]),
        el(doc, 'span', 'case-row-group', groupLabel(names, record.groupId)),
        el(doc, 'span', 'case-row-more', '›'),
      ], { className: 'case-row', action: 'row', data: { id: record.id } });
      row.setAttribute('aria-pressed', String(record.id === state.selected));
      return row;
    }

    function drawPager(total, pages) {
      const { page } = state;
      const previous = button(doc, '‹', { className: 'case-page-step', action: 'page', label: '上一页',
        data: { page: String(page - 1) } });
      previous.disabled = page <= 1;
      const next = button(doc, '›', { className: 'case-page-step', action: 'page', label: '下一页',
        data: { page: String(page + 1) } });
      next.disabled = page >= pages;
      const numbers = pageNumbers(page, pages).map((entry) => {
        if (entry === '…') return el(doc, 'span', 'case-page-gap', '…');
        const node = button(doc, String(entry), { className: 'case-page', action: 'page', label: `第 ${entry} 页`,
          data: { page: String(entry) } });
        if (entry === page) node.setAttribute('aria-current', 'page');
        return node;
      });
      parts.pager.replaceChildren(el(doc, 'span', 'case-pager-total', `共 ${total} 条 · 每页 ${PAGE_SIZE} 条`),
        el(doc, 'span', 'case-pager-pages', [previous, ...numbers, next]));
    }

    function drawDetail(record, names) {
      if (!record) {
        parts.detail.replaceChildren(el(doc, 'p', 'case-empty', '选择命例查看详情'));
        return;
      }
      const entry = (label, value) => el(doc, 'div', 'case-detail-entry', [el(doc, 'dt', '', label), el(doc, 'dd', '', value)]);
      const note = asText(record.note).trim();
      const events = listOf(record.events);
      parts.detail.replaceChildren(
        el(doc, 'p', 'case-detail-caption', '命例详情'),
        el(doc, 'div', 'case-detail-person', [
          el(doc, 'span', 'case-badge', badgeText(record.name)),
          el(doc, 'div', '', [el(doc, 'h4', 'case-detail-name', displayName(record.name)),
            el(doc, 'p', 'case-detail-meta', `${asText(record.gender)} · ${groupLabel(names, record.groupId)}`)]),
        ]),
        el(doc, 'dl', 'case-detail-entries', [entry('出生日期', asText(record.date)), entry('出生时间', asText(record.time)),
          entry('时间方式', timeBasisLabel(record)), entry('快捷数字', Calendar.quickDigits(record.date, record.time))]),
        el(doc, 'p', 'case-detail-caption', '一般备注'),
        el(doc, 'p', note ? 'case-detail-note' : 'case-detail-note is-empty', note || '还没有填写备注'),
        el(doc, 'div', 'case-detail-events-head', [el(doc, 'p', 'case-detail-caption', '大运流年事件'),
          button(doc, '管理事件', { className: 'case-link-button', action: 'manage-events' })]),
        events.length ? el(doc, 'div', 'case-detail-events', events.map((event) => button(doc, [
          el(doc, 'span', 'case-event-label', eventLabel(event)),
          el(doc, 'span', 'case-event-text', asText(event.text)),
          el(doc, 'span', 'case-event-source', asText(event.source) || MANUAL_SOURCE),
        ], { className: 'case-event', action: 'event', data: { eventId: asText(event.id) } })))
          : el(doc, 'p', 'case-empty', '尚无时运事件'),
        el(doc, 'div', 'case-detail-actions', [
          button(doc, '打开命盘 →', { className: 'primary-button', action: 'open' }),
          button(doc, '编辑与移动', { className: 'ghost-button', action: 'edit' }),
          button(doc, '删除', { className: 'ghost-button case-danger', action: 'delete' }),
        ]),
      );
    }

    // -- Actions on the panels --

    /** step(next): take the next state and draw the view. */
    function step(next) {
      state = next;
      draw();
    }

    /** showDialog(next): take the next state and show its dialog. */
    function showDialog(next) {
      state = next;
      paintDialog();
    }

    const selectedRecord = () => (state.selected ? records.load(state.selected) : null);

    const ACTIONS = {
      group: (node) => step(chooseGroup(state, node.dataset.groupId || '')),
      'toggle-groups': () => step(toggleGroups(state)),
      row: (node) => {
        step(chooseRow(state, node.dataset.id));
        if (narrowDetail.matches) parts.detail.scrollIntoView({ block: 'start' });
      },
      page: (node) => step(turnPage(state, node.dataset.page)),
      event: (node) => {
        const record = selectedRecord();
        const event = record && listOf(record.events).find((item) => asText(item.id) === node.dataset.eventId);
        if (!event) return;
        if (typeof options.onSelectEvent === 'function') options.onSelectEvent(record, event);
        else showDialog(editEvent(state, record.id, event));
      },
      open: () => { const record = selectedRecord(); if (record && typeof options.onOpen === 'function') options.onOpen(record); },
      edit: () => { const record = selectedRecord(); if (record) showDialog(editRecord(state, record)); },
      delete: () => deleteRecord(),
      'manage-events': () => { if (state.selected) showDialog(manageEvents(state, state.selected)); },
      'manage-groups': () => showDialog(manageGroups(state)),
      'new-group': () => showDialog(editGroup(state, null, false)),
      backup: () => showDialog(openBackup(state)),
      create: () => { if (typeof options.onCreate === 'function') options.onCreate(); },
    };

    function onClick(event) {
      const node = event.target.closest('[data-action]');
      if (!node || !parts.frame.contains(node) || node.disabled) return;
      const action = ACTIONS[node.dataset.action];
      if (action) action(node);
    }

    function onSearch() {
      step(typeSearch(state, parts.search.value));
    }

    async function deleteRecord() {
      const id = state.selected;
      if (!id || !(await dialog.ask(confirm, '删除这条命例？', '删除命例'))) return;
      // The store announces the change as it removes: the state is taken after that.
      const removed = records.remove(id);
      step(recordRemoved(state, removed));
    }

    // -- Dialogs: each paints what state.dialog names --

    function paintDialog() {
      const shown = state.dialog;
      if (!shown) dialog.close();
      else if (shown.kind === 'record') recordForm(shown.record);
      else if (shown.kind === 'groups') groupManager();
      else if (shown.kind === 'group') groupForm(shown.group);
      else if (shown.kind === 'events') eventList(shown.recordId);
      else if (shown.kind === 'event') eventForm(shown.recordId, shown.event);
      else if (shown.kind === 'backup') backupDialog();
    }

    function backButton(text) {
      const node = button(doc, text, { className: 'ghost-button' });
      node.addEventListener('click', () => showDialog(dialogBack(state)));
      return node;
    }

    const submitButton = (text) => button(doc, text, { className: 'primary-button', type: 'submit' });

    function recordForm(record) {
      const name = input(doc, { type: 'text', required: true, maxlength: 80, value: displayName(record.name) });
      const group = select(doc, groupChoices(readStore(records)), record.groupId);
      const note = input(doc, { rows: 5, maxlength: 4000, value: asText(record.note) });
      dialog.show(dialogForm(doc, {
        title: '编辑命例',
        caption: `${asText(record.date)} ${asText(record.time)} · ${asText(record.gender)}`,
        body: [field(doc, '名称', name), field(doc, '分组', group), field(doc, '一般备注', note)],
        actions: [backButton('取消'), submitButton('保存')],
        onSubmit: () => {
          const saved = records.update(record.id, { name: name.value, note: note.value, groupId: group.value });
          if (!saved) return;
          state = recordSaved(state, saved);
          paintDialog();
          draw();
          toast(MSG.updated);
        },
      }));
    }

    function groupManager() {
      const store = readStore(records);
      const rows = groupEntries(store).slice(1).map((entry) => {
        const tools = entry.id === DEFAULT_GROUP_ID ? [el(doc, 'span', 'case-tag', '默认分组')] : [
          button(doc, '重命名', { className: 'case-link-button', action: 'rename', data: { groupId: entry.id } }),
          button(doc, '删除', { className: 'case-link-button case-danger', action: 'remove', data: { groupId: entry.id } }),
        ];
        return el(doc, 'li', 'case-manage-row', [el(doc, 'span', 'case-manage-name', [entry.name,
          el(doc, 'span', 'case-manage-count', ` · ${entry.count} 条`)]), el(doc, 'span', 'case-manage-tools', tools)]);
      });
      const list = el(doc, 'ul', 'case-manage-list', rows);
      list.addEventListener('click', async (event) => {
        const node = event.target.closest('[data-action]');
        if (!node) return;
        const group = store.groups.find((item) => item.id === node.dataset.groupId);
        if (!group) return;
        if (node.dataset.action === 'rename') {
          showDialog(editGroup(state, group, true));
        } else if (await dialog.ask(confirm, '删除此分组？其中的命例会移至未分组。', '删除分组')) {
          records.removeGroup(group.id);
          draw();
          paintDialog();
        }
      });
      const add = button(doc, '＋ 新建分组', { className: 'primary-button' });
      add.addEventListener('click', () => showDialog(editGroup(state, null, true)));
      dialog.show(dialogForm(doc, {
        title: '管理分组', caption: '删除分组后，其中的命例会移至未分组。', body: [list],
        actions: [backButton('关闭'), add],
      }));
    }

    function groupForm(group) {
      const name = input(doc, { type: 'text', required: true, maxlength: 40, placeholder: '输入分组名称',
        value: group ? asText(group.name) : '' });
      dialog.show(dialogForm(doc, {
        title: group ? '重命名分组' : '新建分组',
        body: [field(doc, '分组名称', name)],
        actions: [backButton('取消'), submitButton('保存')],
        onSubmit: () => {
          const checked = checkGroupName(name.value, readStore(records).groups, group);
          if (checked.error) return checked.error;
          const saved = group ? records.renameGroup(group.id, checked.name) : records.addGroup(checked.name);
          if (saved) {
            state = groupSaved(state, saved);
            paintDialog();
            draw();
          }
          return '';
        },
      }));
    }

    function eventList(recordId) {
      const record = records.load(recordId);
      if (!record) {
        state = closeDialog(state);
        dialog.close();
        draw();
        return;
      }
      const events = listOf(record.events);
      const list = events.length ? el(doc, 'ul', 'case-manage-list', events.map((event) => el(doc, 'li', 'case-manage-event', [
        el(doc, 'div', 'case-manage-event-head', [el(doc, 'strong', 'case-event-label', eventLabel(event)),
          el(doc, 'span', 'case-event-source', asText(event.source) || MANUAL_SOURCE)]),
        el(doc, 'p', 'case-event-text', asText(event.text)),
        el(doc, 'span', 'case-manage-tools', [
          button(doc, '编辑', { className: 'case-link-button', action: 'edit-event', data: { eventId: asText(event.id) } }),
          button(doc, '删除', { className: 'case-link-button case-danger', action: 'remove-event', data: { eventId: asText(event.id) } }),
        ]),
      ]))) : el(doc, 'p', 'case-empty', '尚无时运事件。');
      list.addEventListener('click', async (click) => {
        const node = click.target.closest('[data-action]');
        const event = node && events.find((item) => asText(item.id) === node.dataset.eventId);
        if (!event) return;
        if (node.dataset.action === 'edit-event') showDialog(editEvent(state, recordId, event));
        else if (await dialog.ask(confirm, '删除这条时运事件？', '删除事件')) {
          records.removeEvent(recordId, event.id);
          draw();
          paintDialog();
        }
      });
      const add = button(doc, '＋ 添加事件', { className: 'primary-button' });
      add.addEventListener('click', () => showDialog(editEvent(state, recordId, null)));
      dialog.show(dialogForm(doc, {
        title: '大运流年事件', caption: `${displayName(record.name)} · 事件可以绑定大运，也可以指定流年。`,
        body: [list], actions: [backButton('关闭'), add],
      }));
    }

    function eventForm(recordId, event) {
      const record = records.load(recordId);
      if (!record) return;
      const { periods, failed } = decadeChoices(record, options.getDecades);
      if (failed) toast(MSG.noDecades, true);
      const start = eventFormStart(event);
      const decade = select(doc, eventDecadeChoices(periods, event), start.decade);
      const year = input(doc, { type: 'number', min: YEAR_MIN, max: YEAR_MAX, step: 1, inputmode: 'numeric',
        placeholder: '如 2022；留空表示整段大运', value: start.year });
      const text = input(doc, { rows: 4, required: true, maxlength: 4000, value: start.text });
      dialog.show(dialogForm(doc, {
        title: event ? '编辑时运事件' : '添加时运事件',
        body: [field(doc, '大运', decade), field(doc, '流年（可选）', year), field(doc, '事件内容', text)],
        actions: [backButton('返回'), submitButton('保存事件')],
        onSubmit: () => {
          const checked = eventToStore({ decade: decade.value, year: year.value, text: text.value }, periods, event);
          if (checked.error) return checked.error;
          const saved = records.upsertEvent(recordId, checked.event);
          if (saved) {
            draw();
            showDialog(eventSaved(state, saved));
            toast(MSG.eventSaved);
          }
          return '';
        },
      }));
    }

    function backupDialog() {
      const exportButton = button(doc, '导出备份', { className: 'primary-button' });
      exportButton.addEventListener('click', exportBackup);
      const chooser = input(doc, { type: 'file', accept: '.json,application/json', class: 'case-file-input' });
      chooser.addEventListener('change', () => importBackup(chooser));
      const chooserLabel = el(doc, 'label', 'ghost-button case-file-button', ['导入备份', chooser]);
      dialog.show(dialogForm(doc, {
        title: '导入 / 导出命例', caption: '导出包含全部分组、命例与时运事件；导入会合并数据，保留现有命例。',
        body: [el(doc, 'div', 'case-backup-actions', [exportButton, chooserLabel])],
        actions: [backButton('关闭')],
      }));
    }

    function exportBackup() {
      try {
        const store = records.getStore();
        if (!store) throw new Error(MSG.exportFailed);
        downloadText(doc, JSON.stringify(store, null, 2), `命例簿-${utcDay(new Date())}.json`);
        toast(MSG.exported);
      } catch (error) {
        toast((error && error.message) || MSG.exportFailed, true);
      }
    }

    async function importBackup(chooser) {
      const file = chooser.files && chooser.files[0];
      if (!file) return;
      // The size is known without reading: an oversized file is never read into the page.
      const backup = root.ChartRecords.BACKUP;
      if (file.size > backup.limitBytes) {
        chooser.value = '';
        toast(backup.tooLarge, true);
        return;
      }
      let value;
      try {
        value = JSON.parse(await file.text());
      } catch (error) {
        toast(MSG.unreadable, true);
        return;
      } finally {
        chooser.value = '';
      }
      const result = records.importStore(value);
      if (!result) return;
      showDialog(imported(state, result));
      draw();
      toast(importedMessage(result));
    }

    // -- Life cycle --

    function setSelected(id) {
      parts.search.value = '';
      step(showRecord(state, id));
    }

    function editEvents(recordId, eventId) {
      const record = records.load(recordId);
      if (!record) return;
      const event = listOf(record.events).find((item) => asText(item.id) === asText(eventId));
      showDialog(event ? editEvent(state, recordId, event) : manageEvents(state, recordId));
    }

    function destroy() {
      if (state.destroyed) return;
      state = destroyed(state);
      win.cancelAnimationFrame(pendingFrame);
      for (const type of BOOK_EVENTS) win.removeEventListener(type, onBookChanged);
      narrowGroups.removeEventListener('change', draw);
      dialog.remove();
      host.replaceChildren();
    }

    parts.frame.addEventListener('click', onClick);
    parts.search.addEventListener('input', onSearch);
    for (const type of BOOK_EVENTS) win.addEventListener(type, onBookChanged);
    narrowGroups.addEventListener('change', draw);
    draw();

    return Object.freeze({ render: redraw, open: redraw, editEvents, setSelected, destroy });
  }

  // ---- Published ------------------------------------------------------------------------------

  const kit = Object.freeze({
    el, button, field, input, select, dialogForm, createDialog, createRescue, cloudSlot, viewContext, readStore,
    queryRecords, browseRecords, keepFilter, patch,
  });

  const rules = Object.freeze({
    PAGE_NEEDS, PAGE_SIZE, DEFAULT_GROUP_ID, UNNAMED_GROUP,
    eventLabel, asText, displayName, badgeText, timeBasisLabel, pageCount, pageNumbers, groupEntries, yearRange,
    yearOutsideMessage, decadeChoices, eventDecadeChoices, utcDay, repairQuestion, repairedMessage, rescueText,
    importedMessage,
    keepFilter, freshDialog, dialogShown, dialogPaused, dialogResumed, focusOnClose, dialogClosed,
    freshRescue, rescueRead, repairAsked, repairAnswered, repairDone,
    freshGrid, needsRead, bookRead, bookChanged, settlePage, chooseGroup, toggleGroups, chooseRow, turnPage, typeSearch,
    showRecord, editRecord, manageGroups, editGroup, manageEvents, editEvent, openBackup, closeDialog, dialogBack,
    recordSaved, groupSaved, eventSaved, recordRemoved, imported, destroyed,
    shownRecords, listTitle, groupPanel, groupChoices, checkGroupName, eventFormStart, eventToStore,
  });

  root.ChartLibrary = Object.freeze({ ...rules, create, kit });
  if (typeof module === 'object' && module && module.exports) module.exports = rules;
})(globalThis);
