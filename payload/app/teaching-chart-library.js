/*
 * Record library, grid view: three panels over the record store (groups, a paged list of five
 * records, the selected record's detail) with dialogs to edit and move a record, manage groups and
 * period events, and export or import a backup file.
 * Publishes `ChartLibrary`: `create` and `eventLabel`, the pure rules of the view (paging, labels,
 * group order, year ranges) and the text-safe building blocks the book view shares (`kit`).
 * Reads `ChartCalendar` (quick digits) when it loads and `ChartRecords` for the backup size limit;
 * the store instance comes in through `create`.
 *
 * Every text of a record, a group or a backup reaches the page as a text node or escaped.
 * @example
 *   const view = ChartLibrary.create({ root: panel, records, onOpen, onCreate, onSelectEvent,
 *     getDecades, confirm, toast });
 *   view.setSelected('record-…');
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

  const PAGE_SIZE = 5;
  const GROUP_PREVIEW = 9;
  const NARROW_GROUPS_QUERY = '(max-width: 680px)';
  const NARROW_DETAIL_QUERY = '(max-width: 1000px)';
  const BOOK_EVENTS = Object.freeze(['chart-records-changed', 'case-library-changed', 'storage']);
  const DEFAULT_GROUP_ID = 'ungrouped';
  const DEFAULT_GROUP_NAME = '未分组';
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
      { id: '', name: '全部命例', count: records.length },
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
   * createDialog(doc, className): one modal dialog a view reuses for all its forms.
   * show(content) replaces what it shows; ask(confirm, message, title) puts the page's confirmation
   * on top by closing the dialog meanwhile and opens it again afterwards.
   */
  function createDialog(doc, className) {
    const dialog = el(doc, 'dialog', `case-dialog ${className}`);
    let returnFocus = null;
    let pausing = false;
    // The board's own keys (Escape closes the sheet, Tab wraps inside it) must not act through the dialog.
    dialog.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' || event.key === 'Tab') event.stopPropagation();
    });
    dialog.addEventListener('close', () => {
      if (pausing) return;
      const back = returnFocus;
      returnFocus = null;
      if (back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
    });
    dialog.addEventListener('click', (event) => {
      if (event.target === dialog) dialog.close();
    });

    function open() {
      if (!dialog.isConnected) doc.body.append(dialog);
      if (!dialog.open) dialog.showModal();
    }

    function show(content) {
      if (!dialog.open && !pausing) returnFocus = doc.activeElement;
      dialog.replaceChildren(content);
      open();
      const first = dialog.querySelector('input:not([type="file"]), textarea, select, button[type="submit"], button');
      if (first) first.focus({ preventScroll: true });
    }

    async function ask(confirm, message, title) {
      const wasOpen = dialog.open;
      pausing = wasOpen;
      if (wasOpen) dialog.close();
      try {
        return !!(await confirm(message, title));
      } finally {
        if (wasOpen && dialog.isConnected) open();
        pausing = false;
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

  /** repairQuestion(plan): what the repair will do, asked before it runs. */
  function repairQuestion(plan) {
    if (!plan.parsed) return '命例簿数据已损坏，读不出命例。修复会先导出原始数据文件，再建立空的命例簿。确定修复？';
    const moved = plan.setAside ? `，移出 ${plan.setAside} 条无法读取的命例（原样留在该文件中）` : '';
    return `修复会先导出原始数据文件，再保留 ${plan.kept} 条能读取的命例${moved}。确定修复？`;
  }

  /**
   * rescueBar(context, plan, onRepaired): the notice over a book the store cannot read, offering
   * "导出原始数据" (the stored text itself as a file) and "修复命例簿" (after a confirmation, the
   * same file first, then the book keeps every record that reads). Each action reads the stored
   * text again when pressed.
   */
  function rescueBar(context, plan, onRepaired) {
    const { doc, records, toast, confirm } = context;
    const fileName = () => `命例簿原始数据-${utcDay(new Date())}.txt`;
    const current = () => {
      const now = records.repairPlan();
      if (!now) onRepaired();
      return now;
    };
    const exportRaw = (text) => downloadBlob(doc, rawFile(doc.defaultView, text), fileName());
    const exportButton = button(doc, '导出原始数据', { className: 'ghost-button' });
    exportButton.addEventListener('click', () => {
      const now = current();
      if (!now) return;
      exportRaw(now.text);
      toast(MSG.rawExported);
    });
    const repairButton = button(doc, '修复命例簿', { className: 'primary-button' });
    repairButton.addEventListener('click', async () => {
      const now = current();
      if (!now || !(await confirm(repairQuestion(now), '修复命例簿'))) return;
      exportRaw(now.text);
      const result = records.repair(now.text);
      if (!result) return;
      onRepaired();
      toast(`命例簿已修复：保留 ${result.kept} 条，移出 ${result.setAside} 条`);
    });
    const bar = el(doc, 'div', 'case-rescue', [
      el(doc, 'p', 'case-rescue-text', `命例簿数据无法读取（${plan.reason}），原数据已原样保留。`),
      el(doc, 'div', 'case-rescue-actions', [exportButton, repairButton]),
    ]);
    bar.setAttribute('role', 'alert');
    return bar;
  }

  /** drawRescue(context, slot, onRepaired): the rescue bar in slot while the book cannot be read, else nothing. */
  function drawRescue(context, slot, onRepaired) {
    const plan = typeof context.records.repairPlan === 'function' ? context.records.repairPlan() : null;
    if (plan) slot.replaceChildren(rescueBar(context, plan, onRepaired));
    else slot.replaceChildren();
    slot.hidden = !plan;
  }

  /** importedMessage(result): the grid view's result line, naming records merged into stored ones. */
  function importedMessage(result) {
    return `已导入 ${result.added} 条命例${result.merged ? `，合并 ${result.merged} 条` : ''}`;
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

  // ---- Grid view ------------------------------------------------------------------------------

  /**
   * create(options): the grid view in options.root; returns { render, open, editEvents,
   * setSelected, destroy }. Options: root, records, onOpen(record), onCreate(),
   * onSelectEvent(record, event), getDecades(record), confirm(message, title), toast(message, error).
   */
  function create(options) {
    const context = viewContext(options);
    if (!context) return null;
    const { host, records, doc, win, toast, confirm } = context;
    const view = { filter: '', search: '', page: 1, selected: null, expanded: false, destroyed: false };
    const narrowGroups = win.matchMedia(NARROW_GROUPS_QUERY);
    const narrowDetail = win.matchMedia(NARROW_DETAIL_QUERY);
    const dialog = createDialog(doc, 'case-library-dialog');
    const parts = buildFrame();
    let pendingFrame = 0;

    host.replaceChildren(parts.frame);

    function buildFrame() {
      const frame = el(doc, 'div', 'case-library');
      const cloud = el(doc, 'div', 'case-cloud-controls');
      cloud.id = 'caseCloudControls';
      const intro = el(doc, 'header', 'case-library-intro', [
        el(doc, 'div', 'case-library-heading', [
          el(doc, 'small', 'case-library-kicker', '排盘与记录'),
          el(doc, 'h3', 'case-library-title', '命例簿'),
          el(doc, 'p', 'case-library-lead', '分组管理命例，随时打开命盘继续查看。'),
        ]),
        el(doc, 'div', 'case-library-actions', [
          cloud,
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
      const listTitle = el(doc, 'h4', 'case-panel-title');
      const listCount = el(doc, 'span', 'case-list-count');
      const search = input(doc, { type: 'search', class: 'case-search', placeholder: '搜索姓名、生日、备注或快捷数字',
        'aria-label': '搜索命例' });
      const rows = el(doc, 'div', 'case-rows');
      const pager = el(doc, 'nav', 'case-pager');
      pager.setAttribute('aria-label', '分页');
      const list = el(doc, 'section', 'case-panel case-list', [
        el(doc, 'div', 'case-panel-head', [listTitle, listCount]),
        search,
        el(doc, 'div', 'case-list-columns', [el(doc, 'span', '', '命例'), el(doc, 'span', '', '出生时间'),
          el(doc, 'span', '', '所属分组')]),
        rows, pager,
      ]);
      const detail = el(doc, 'section', 'case-panel case-detail');
      detail.setAttribute('aria-live', 'polite');
      const rescue = el(doc, 'div', 'case-rescue-slot');
      frame.append(intro, rescue, el(doc, 'div', 'case-library-panels', [groups, list, detail]));
      return { frame, rescue, groupList, groupToggle, listTitle, listCount, search, rows, pager, detail };
    }

    // -- Redraw --

    // The book as last read. A page turn, a row choice and the group toggle are cut from it; a
    // change of the store (announced by this page's stores, by another window through the storage
    // event, or by the board asking for a redraw) and any other filter or search read it again.
    let lastRead = null;

    function readBook() {
      const key = `${view.filter}\u0000${view.search}`;
      if (lastRead && lastRead.key === key) return lastRead;
      const store = readStore(records);
      if (view.filter && !store.groups.some((group) => group.id === view.filter)) view.filter = '';
      const list = queryRecords(records, view.search, view.filter);
      lastRead = { key: `${view.filter}\u0000${view.search}`, store, list };
      return lastRead;
    }

    function onBookChanged() {
      lastRead = null;
      scheduleDraw();
    }

    function redraw() {
      lastRead = null;
      draw();
    }

    function draw() {
      if (view.destroyed) return;
      const { store, list } = readBook();
      const pages = pageCount(list.length);
      view.page = Math.min(Math.max(1, view.page), pages);
      const shown = list.slice((view.page - 1) * PAGE_SIZE, view.page * PAGE_SIZE);
      if (!shown.some((record) => record.id === view.selected)) view.selected = shown.length ? shown[0].id : null;
      const names = new Map(store.groups.map((group) => [group.id, asText(group.name)]));
      drawRescue(context, parts.rescue, redraw);
      drawGroups(groupEntries(store));
      drawList(list.length, shown, pages, names);
      drawDetail(shown.find((record) => record.id === view.selected) || null, names);
    }

    // Changes made elsewhere are drawn once per frame, and only while the view is on screen:
    // opening the sheet draws it anyway.
    function scheduleDraw() {
      if (view.destroyed || pendingFrame) return;
      pendingFrame = win.requestAnimationFrame(() => {
        pendingFrame = 0;
        if (host.getClientRects().length) draw();
      });
    }

    function drawGroups(entries) {
      const narrow = narrowGroups.matches;
      const folded = narrow && entries.length > GROUP_PREVIEW;
      const visible = folded && !view.expanded ? entries.slice(0, GROUP_PREVIEW) : entries;
      parts.groupList.replaceChildren(...visible.map((entry) => {
        const node = button(doc, [el(doc, 'span', 'case-group-name', entry.name || UNNAMED_GROUP),
          el(doc, 'span', 'case-group-count', String(entry.count))], {
          className: 'case-group', action: 'group', data: { groupId: entry.id } });
        node.setAttribute('aria-pressed', String(entry.id === view.filter));
        return node;
      }));
      parts.groupToggle.hidden = !folded;
      parts.groupToggle.textContent = view.expanded ? '收起分组 ↑' : `展开全部 ${entries.length} 个分组 ↓`;
      parts.frame.classList.toggle('is-narrow', narrow);
    }

    function drawList(total, shown, pages, names) {
      parts.listTitle.textContent = view.filter ? groupLabel(names, view.filter) : '全部命例';
      parts.listCount.textContent = `${total} 条命例`;
      if (parts.search.value.trim() !== view.search) parts.search.value = view.search;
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
      row.setAttribute('aria-pressed', String(record.id === view.selected));
      return row;
    }

    function drawPager(total, pages) {
      const previous = button(doc, '‹', { className: 'case-page-step', action: 'page', label: '上一页',
        data: { page: String(view.page - 1) } });
      previous.disabled = view.page <= 1;
      const next = button(doc, '›', { className: 'case-page-step', action: 'page', label: '下一页',
        data: { page: String(view.page + 1) } });
      next.disabled = view.page >= pages;
      const numbers = pageNumbers(view.page, pages).map((entry) => {
        if (entry === '…') return el(doc, 'span', 'case-page-gap', '…');
        const node = button(doc, String(entry), { className: 'case-page', action: 'page', label: `第 ${entry} 页`,
          data: { page: String(entry) } });
        if (entry === view.page) node.setAttribute('aria-current', 'page');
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

    const selectedRecord = () => (view.selected ? records.load(view.selected) : null);

    const ACTIONS = {
      group: (node) => { view.filter = node.dataset.groupId || ''; view.page = 1; draw(); },
      'toggle-groups': () => { view.expanded = !view.expanded; draw(); },
      row: (node) => {
        view.selected = node.dataset.id;
        draw();
        if (narrowDetail.matches) parts.detail.scrollIntoView({ block: 'start' });
      },
      page: (node) => { view.page = Number(node.dataset.page) || 1; draw(); },
      event: (node) => {
        const record = selectedRecord();
        const event = record && listOf(record.events).find((item) => asText(item.id) === node.dataset.eventId);
        if (!event) return;
        if (typeof options.onSelectEvent === 'function') options.onSelectEvent(record, event);
        else eventForm(record.id, event);
      },
      open: () => { const record = selectedRecord(); if (record && typeof options.onOpen === 'function') options.onOpen(record); },
      edit: () => { const record = selectedRecord(); if (record) editRecord(record); },
      delete: () => deleteRecord(),
      'manage-events': () => { if (view.selected) eventList(view.selected); },
      'manage-groups': () => groupManager(),
      'new-group': () => groupForm(null),
      backup: () => backupDialog(),
      create: () => { if (typeof options.onCreate === 'function') options.onCreate(); },
    };

    function onClick(event) {
      const node = event.target.closest('[data-action]');
      if (!node || !parts.frame.contains(node) || node.disabled) return;
      const action = ACTIONS[node.dataset.action];
      if (action) action(node);
    }

    function onSearch() {
      view.search = parts.search.value.trim();
      view.page = 1;
      draw();
    }

    async function deleteRecord() {
      const id = view.selected;
      if (!id || !(await dialog.ask(confirm, '删除这条命例？', '删除命例'))) return;
      if (records.remove(id)) view.selected = null;
      draw();
    }

    // -- Dialogs --

    function cancelButton(text, back) {
      const node = button(doc, text, { className: 'ghost-button' });
      node.addEventListener('click', back || dialog.close);
      return node;
    }

    const submitButton = (text) => button(doc, text, { className: 'primary-button', type: 'submit' });

    function groupChoices(store) {
      return groupEntries(store).slice(1).map((entry) => ({ value: entry.id, label: entry.name }));
    }

    function editRecord(record) {
      const name = input(doc, { type: 'text', required: true, maxlength: 80, value: displayName(record.name) });
      const group = select(doc, groupChoices(readStore(records)), record.groupId);
      const note = input(doc, { rows: 5, maxlength: 4000, value: asText(record.note) });
      dialog.show(dialogForm(doc, {
        title: '编辑命例',
        caption: `${asText(record.date)} ${asText(record.time)} · ${asText(record.gender)}`,
        body: [field(doc, '名称', name), field(doc, '分组', group), field(doc, '一般备注', note)],
        actions: [cancelButton('取消'), submitButton('保存')],
        onSubmit: () => {
          if (!records.update(record.id, { name: name.value, note: note.value, groupId: group.value })) return;
          dialog.close();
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
          groupForm(group, groupManager);
        } else if (await dialog.ask(confirm, '删除此分组？其中的命例会移至未分组。', '删除分组')) {
          records.removeGroup(group.id);
          draw();
          groupManager();
        }
      });
      const add = button(doc, '＋ 新建分组', { className: 'primary-button' });
      add.addEventListener('click', () => groupForm(null, groupManager));
      dialog.show(dialogForm(doc, {
        title: '管理分组', caption: '删除分组后，其中的命例会移至未分组。', body: [list],
        actions: [cancelButton('关闭'), add],
      }));
    }

    function groupForm(group, back) {
      const name = input(doc, { type: 'text', required: true, maxlength: 40, placeholder: '输入分组名称',
        value: group ? asText(group.name) : '' });
      dialog.show(dialogForm(doc, {
        title: group ? '重命名分组' : '新建分组',
        body: [field(doc, '分组名称', name)],
        actions: [cancelButton('取消', back), submitButton('保存')],
        onSubmit: () => {
          const wanted = name.value.trim();
          if (!wanted) return MSG.groupName;
          // A second group of the same name is refused here in words, before the store refuses it.
          const clash = group && readStore(records).groups.some((item) => item.id !== group.id && asText(item.name) === wanted);
          if (clash) return MSG.groupExists;
          const saved = group ? records.renameGroup(group.id, wanted) : records.addGroup(wanted);
          if (saved) {
            view.filter = saved.id;
            view.page = 1;
            dialog.close();
            draw();
          }
          return '';
        },
      }));
    }

    function eventList(recordId) {
      const record = records.load(recordId);
      if (!record) {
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
        if (node.dataset.action === 'edit-event') eventForm(recordId, event);
        else if (await dialog.ask(confirm, '删除这条时运事件？', '删除事件')) {
          records.removeEvent(recordId, event.id);
          draw();
          eventList(recordId);
        }
      });
      const add = button(doc, '＋ 添加事件', { className: 'primary-button' });
      add.addEventListener('click', () => eventForm(recordId, null));
      dialog.show(dialogForm(doc, {
        title: '大运流年事件', caption: `${displayName(record.name)} · 事件可以绑定大运，也可以指定流年。`,
        body: [list], actions: [cancelButton('关闭'), add],
      }));
    }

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

    function eventForm(recordId, event) {
      const record = records.load(recordId);
      if (!record) return;
      const { periods, failed } = decadeChoices(record, options.getDecades);
      if (failed) toast(MSG.noDecades, true);
      const own = event && Number.isInteger(event.decadeIndex) ? event.decadeIndex : '';
      const decade = select(doc, eventDecadeChoices(periods, event), own);
      const year = input(doc, { type: 'number', min: YEAR_MIN, max: YEAR_MAX, step: 1, inputmode: 'numeric',
        placeholder: '如 2022；留空表示整段大运', value: event && Number.isInteger(event.year) ? String(event.year) : '' });
      const text = input(doc, { rows: 4, required: true, maxlength: 4000, value: event ? asText(event.text) : '' });
      dialog.show(dialogForm(doc, {
        title: event ? '编辑时运事件' : '添加时运事件',
        body: [field(doc, '大运', decade), field(doc, '流年（可选）', year), field(doc, '事件内容', text)],
        actions: [cancelButton('返回', () => eventList(recordId)), submitButton('保存事件')],
        onSubmit: () => {
          const decadeIndex = optionalInteger(decade.value);
          const yearValue = optionalInteger(year.value);
          const period = periods.find((item) => item.index === decadeIndex);
          const outside = decadeIndex === null ? '' : yearOutsideMessage(yearValue, period);
          if (outside) return outside;
          const base = event ? { ...event } : { source: MANUAL_SOURCE };
          if (records.upsertEvent(recordId, { ...base, decadeIndex, year: yearValue, text: text.value })) {
            draw();
            eventList(recordId);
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
        actions: [cancelButton('关闭')],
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
      dialog.close();
      draw();
      toast(importedMessage(result));
    }

    // -- Life cycle --

    function setSelected(id) {
      view.filter = '';
      view.search = '';
      parts.search.value = '';
      lastRead = null;
      const index = readBook().list.findIndex((record) => record.id === id);
      view.page = index >= 0 ? Math.floor(index / PAGE_SIZE) + 1 : 1;
      view.selected = index >= 0 ? id : null;
      draw();
    }

    function editEvents(recordId, eventId) {
      const record = records.load(recordId);
      if (!record) return;
      const event = listOf(record.events).find((item) => asText(item.id) === asText(eventId));
      if (event) eventForm(recordId, event);
      else eventList(recordId);
    }

    function destroy() {
      if (view.destroyed) return;
      view.destroyed = true;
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

  const kit = Object.freeze({
    el, button, field, input, select, dialogForm, createDialog, viewContext, readStore, queryRecords, drawRescue,
  });

  root.ChartLibrary = Object.freeze({
    create, eventLabel, asText, displayName, badgeText, timeBasisLabel,
    pageCount, pageNumbers, groupEntries, yearRange, yearOutsideMessage, decadeChoices, utcDay, repairQuestion, importedMessage,
    PAGE_SIZE, DEFAULT_GROUP_ID, UNNAMED_GROUP, kit,
  });
})(globalThis);
