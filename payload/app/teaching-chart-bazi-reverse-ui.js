/*
 * Four-pillar reverse lookup dialog ("四柱反查") of the birth editor sheet.
 * Publishes `ChartBaziReverseDialog` ({ open, close }); reads `ChartAnalysisCore` (stems, branches,
 * years) when it loads and, when used, `ChartBaziReverse`, `ChartBaziCore` and `ChartBirthWheel`
 * (all looked up late: the Bazi scripts load after this one, so the tables come from the engine).
 *
 * The user picks eight characters and a sixty-year range; the earliest matching moment is
 * written into the editor's date and time fields and the wheels re-read them.
 * @example
 *   document.getElementById('baziReverseOpen').click();   // opens the modal dialog
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore', 'ChartBirthWheel']),
    optionalGlobals: Object.freeze(['ChartBaziCore', 'ChartBaziReverse']),
    ids: Object.freeze(['baziReverseOpen', 'birthEditor', 'birthDate', 'birthTime', 'solarCalendar', 'lunarCalendar']),
    creates: Object.freeze(['baziReverseTitle']),
  });

  // ---- Constants -------------------------------------------------------------------------

  const { STEMS, BRANCHES, MIN_YEAR, MAX_YEAR } = root.ChartAnalysisCore;
  const NOT_APPLICABLE = 'N/A';
  const STEM_CELLS = STEMS.concat([NOT_APPLICABLE, NOT_APPLICABLE]);
  const COLUMN_TITLES = ['年干', '年支', '月干', '月支', '日干', '日支', '时干', '时支'];
  const RANGE_YEARS = 60;
  const FIRST_START_YEAR = MIN_YEAR;
  const LAST_START_YEAR = MAX_YEAR - RANGE_YEARS;
  const DEFAULT_START_YEAR = 1984;
  const BIRTH_SPAN_YEARS = 30;
  const NO_MATCH = '没有找到匹配时间，请调整四柱或年份范围。';
  const DATE_RE = /^(\d{4})-\d{2}-\d{2}$/;

  // ---- Pure helpers ----------------------------------------------------------------------

  /** rangeFrom(start: number): {start, end} — a sixty-year range starting within 1900–2040. */
  function rangeFrom(start) {
    const first = Math.min(LAST_START_YEAR, Math.max(FIRST_START_YEAR, start));
    return { start: first, end: first + RANGE_YEARS };
  }

  /** Column choices (stem/branch cell indices) from four pillar names, or null when unreadable. */
  function cellsOfPillars(names) {
    if (!Array.isArray(names) || names.length !== 4) return null;
    const cells = [];
    for (const name of names) {
      const chars = Array.from(String(name));
      if (chars.length !== 2) return null;
      const [stem, branch] = chars;
      const stemIndex = STEMS.indexOf(stem);
      const branchIndex = BRANCHES.indexOf(branch);
      if (stemIndex < 0 || branchIndex < 0) return null;
      cells.push(stemIndex, branchIndex);
    }
    return cells;
  }

  /** The four pillar names of the chosen cells ("N/A" passes through for the lookup to refuse). */
  function pillarsOfCells(cells) {
    const pillars = [];
    for (let column = 0; column < 8; column += 2) {
      pillars.push(STEM_CELLS[cells[column]] + BRANCHES[cells[column + 1]]);
    }
    return pillars;
  }

  // ---- The dialog ------------------------------------------------------------------------

  function create(doc) {
    const trigger = doc.getElementById('baziReverseOpen');
    if (!trigger) return null;
    const byId = (id) => doc.getElementById(id);
    let cells = [0, 0, 0, 0, 0, 0, 0, 0];   // 甲子 four times until a birth is read
    let range = rangeFrom(DEFAULT_START_YEAR);
    let gender = '男';

    const make = (tag, className, text) => {
      const element = doc.createElement(tag);
      if (className) element.className = className;
      if (text !== undefined) element.textContent = text;
      return element;
    };
    const button = (className, text, label) => {
      const element = make('button', className, text);
      element.type = 'button';
      if (label) { element.setAttribute('aria-label', label); element.title = label; }
      return element;
    };

    const dialog = make('dialog', 'bazi-reverse-dialog');
    dialog.id = 'baziReverseDialog';
    dialog.setAttribute('aria-labelledby', 'baziReverseTitle');
    const card = make('div', 'bazi-reverse-card');
    const header = make('div', 'bazi-reverse-header');
    const title = make('h2', 'bazi-reverse-title', '四柱反查');
    title.id = 'baziReverseTitle';
    const closeButton = button('bazi-reverse-close', '×', '关闭');
    header.append(title, closeButton);

    const grid = make('div', 'bazi-reverse-grid');
    const columnButtons = COLUMN_TITLES.map((heading, column) => {
      const group = make('div', 'bazi-reverse-column');
      group.setAttribute('role', 'group');
      group.setAttribute('aria-label', heading);
      group.appendChild(make('div', 'bazi-reverse-heading', heading));
      const labels = column % 2 === 0 ? STEM_CELLS : BRANCHES;
      const buttons = labels.map((text, cell) => {
        const choice = button('bazi-reverse-cell', text);
        choice.dataset.column = String(column);
        choice.dataset.cell = String(cell);
        group.appendChild(choice);
        return choice;
      });
      grid.appendChild(group);
      return buttons;
    });

    const error = make('p', 'bazi-reverse-error');
    error.setAttribute('role', 'alert');
    const rangeRow = make('div', 'bazi-reverse-range');
    const earlier = button('bazi-reverse-step', '←', '往前60年');
    const later = button('bazi-reverse-step', '→', '往后60年');
    const rangeText = make('span', 'bazi-reverse-range-text');
    rangeRow.append(earlier, rangeText, later);
    const sexRow = make('div', 'bazi-reverse-sex');
    const sexButtons = { 男: button('bazi-reverse-sex-button', '乾造'), 女: button('bazi-reverse-sex-button', '坤造') };
    sexRow.append(sexButtons['男'], sexButtons['女']);
    const actions = make('div', 'bazi-reverse-actions');
    const cancel = button('bazi-reverse-cancel', '取消');
    const save = button('bazi-reverse-save', '保存结果');
    actions.append(cancel, save);
    card.append(header, grid, error, rangeRow, sexRow, actions);
    dialog.appendChild(card);
    doc.body.appendChild(dialog);

    function render() {
      columnButtons.forEach((buttons, column) => {
        buttons.forEach((choice, cell) => choice.setAttribute('aria-pressed', String(cells[column] === cell)));
      });
      rangeText.textContent = range.start + ' ~ ' + range.end;
      for (const [sex, choice] of Object.entries(sexButtons)) choice.setAttribute('aria-pressed', String(sex === gender));
    }

    function editorGender() {
      const checked = doc.querySelector('#birthEditor input[name="gender"]:checked');
      return checked && checked.value === '女' ? '女' : '男';
    }

    /** Selection from the editor's current birth, when its pillars can be built. */
    function readEditor() {
      gender = editorGender();
      const date = byId('birthDate') ? byId('birthDate').value : '';
      const time = byId('birthTime') ? byId('birthTime').value : '';
      const core = root.ChartBaziCore;
      try {
        const built = core && core.build({ date, time, gender });
        const read = built && cellsOfPillars(built.names);
        if (read) cells = read;
      } catch (problem) {
        // an unusable birth keeps the previous selection
      }
      const year = DATE_RE.exec(date);
      if (year) range = rangeFrom(Number(year[1]) - BIRTH_SPAN_YEARS);
    }

    function open() {
      readEditor();
      error.textContent = '';
      render();
      if (!dialog.open) dialog.showModal();
    }

    function close() {
      if (dialog.open) dialog.close();
    }

    function writeField(id, value) {
      const element = byId(id);
      if (!element) return;
      element.value = value;
      element.dispatchEvent(new Event('change', { bubbles: true }));
    }

    function applyCandidate(candidate) {
      const lunarButton = byId('lunarCalendar');
      const solarButton = byId('solarCalendar');
      if (lunarButton && lunarButton.getAttribute('aria-pressed') === 'true' && solarButton) solarButton.click();
      writeField('birthDate', candidate.date);
      writeField('birthTime', candidate.time);
      for (const radio of doc.querySelectorAll('#birthEditor input[name="gender"]')) {
        radio.checked = radio.value === gender;
      }
      if (root.ChartBirthWheel) root.ChartBirthWheel.refresh();
      close();
      root.dispatchEvent(new CustomEvent('vell-toast', { detail: '已反查 ' + candidate.date + ' ' + candidate.time }));
    }

    function saveResult() {
      error.textContent = '';
      try {
        const lookup = root.ChartBaziReverse;
        if (!lookup) throw new Error('八字反查组件未加载，请刷新后重试。');
        const found = lookup.reverse(pillarsOfCells(cells), { minYear: range.start, maxYear: range.end, gender });
        if (!found.length) { error.textContent = NO_MATCH; return; }
        applyCandidate(found[0]);
      } catch (problem) {
        error.textContent = (problem && problem.message) || '反查失败';
      }
    }

    grid.addEventListener('click', (event) => {
      const choice = event.target.closest('.bazi-reverse-cell');
      if (!choice) return;
      cells[Number(choice.dataset.column)] = Number(choice.dataset.cell);
      render();
    });
    for (const [sex, choice] of Object.entries(sexButtons)) {
      choice.addEventListener('click', () => { gender = sex; render(); });
    }
    earlier.addEventListener('click', () => { range = rangeFrom(range.start - RANGE_YEARS); render(); });
    later.addEventListener('click', () => { range = rangeFrom(range.start + RANGE_YEARS); render(); });
    closeButton.addEventListener('click', close);
    cancel.addEventListener('click', close);
    save.addEventListener('click', saveResult);
    // A click on the dialog box itself, outside its card, lands on the backdrop.
    dialog.addEventListener('click', (event) => { if (event.target === dialog) close(); });
    // The sheet beneath traps Tab and closes on Escape; inside the modal both belong to the dialog.
    dialog.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' || event.key === 'Tab') event.stopPropagation();
    });
    trigger.addEventListener('click', open);
    render();
    return Object.freeze({ open, close });
  }

  let dialogHandle = null;

  function boot() {
    if (!dialogHandle) dialogHandle = create(document);
  }

  if (typeof document !== 'undefined') {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot, { once: true });
    else boot();
  }

  root.ChartBaziReverseDialog = Object.freeze({
    open: () => dialogHandle && dialogHandle.open(),
    close: () => dialogHandle && dialogHandle.close(),
  });
})(globalThis);
