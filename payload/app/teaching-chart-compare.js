/*
 * teaching-chart-compare.js — screenshot compare (截图排盘比对): a chart picture that another program
 * drew on the left, this system's chart on the right, for a birth time the user sets or adjusts until
 * both agree; "应用并关闭" hands that birth (always standard time) to the board.
 * Publishes `ChartCompare` with `init`, `processImage`, `openTimeEditor` and `closeTimeEditor`.
 * Reads ChartAnalysisCore (tables, double hours, years) when it loads and, when used, ChartAnalysisCore,
 * ChartCalendar, ChartSolarTime, ChartRenderer and chartToast.
 * In Node it exports its pure rules (double hours, quick digits, hour steps, lunar days, fitting) for tests.
 *
 * No text-recognition engine is part of the system: a picture opens with recognition reported as
 * failed, and the birth is entered by hand. The dialog draws on a private view state and never
 * touches the board until "应用并关闭".
 * @example
 *   const compare = ChartCompare.init({ onApply: (birth) => loadBirth(birth) });
 *   compare.openWithFile(file);  // shows the picture and a chart for the birth typed beside it
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartAnalysisCore', 'ChartCalendar', 'ChartSolarTime', 'ChartRenderer']),
    optionalGlobals: Object.freeze(['chartToast']),  // looked up when used; absent, or published by a later script
    creates: Object.freeze(['compareTitle', 'compareEditorTitle']),
  });

  // ---------------------------------------------------------------------------------------------
  // Constants
  // ---------------------------------------------------------------------------------------------

  const core = root.ChartAnalysisCore;
  const { BRANCHES, TYPES, MIN_YEAR, MAX_YEAR, pad2 } = core;
  const HOUR_LABELS = Object.freeze(BRANCHES.map((branch, index) => {
    const from = (index * 2 + 23) % 24;
    const to = (index * 2 + 1) % 24;
    return `${core.hourName(index)} (${pad2(from)}:00-${pad2(to)}:00)`;
  }));
  const DAY_DIGITS = Object.freeze(['一', '二', '三', '四', '五', '六', '七', '八', '九', '十']);

  const START_BIRTH = Object.freeze({ date: '1980-05-20', time: '20:20', gender: '男', name: '匿名', quickDigits: '198005202020' });
  const SOLAR_MIN = `${MIN_YEAR}-01-01`;
  const SOLAR_MAX = `${MAX_YEAR}-12-31`;
  // The quick-digit fields take 8, 10 or 12 digits (separators dropped) of a day the calendar has.
  const BIRTH_DIGITS = Object.freeze({ lengths: Object.freeze([8, 10, 12]), realDay: true });
  const ZOOM = Object.freeze({ min: 0.5, max: 3.5, step: 0.25, wheel: 0.15 });
  const LOAD_TIMEOUT_MS = 10000;
  const PHONE_WIDTH = 600;
  const NARROW_WIDTH = 768;
  // Self-transformation arrows stand about 25 px outside the palace ring; the stage keeps room for
  // them at its sides.
  const ARROW_ROOM = 24;

  const TEXT = Object.freeze({
    title: '截图排盘比对',
    parsing: '正在解析图片…',
    tagBusy: 'OCR 识别中…',
    maskTitle: '正在智能识别截图排盘…',
    maskLine: '定位中宫命盘文字，提取出生公历/农历与时辰…',
    maskTitle2: '正在识别中宫时间与农历数据…',
    maskLine2: '高精度匹配中宫干支与数字…',
    timeout: '图片读取超时，请重新选择图片',
    undecodable: '无法读取图片，请更换有效的图片文件',
    failed: '图片识别失败',
    clickToEnter: '（点击可直接输入时间）',
    tagFailed: '支持右侧手动微调或【修改时间】',
    noBirth: '请选择出生日期',
    noBirthLine: '或手动修改出生时间',
    badDigits: '请输入正确的出生年月日时。',
    notImage: '这不是图片文件，请粘贴或拖入排盘截图',
    lunarPending: '农历计算中…',
    footer: '核对命盘无误后，点击「应用并关闭」即可同步至此页排盘。',
  });

  // ---------------------------------------------------------------------------------------------
  // Rules (pure; calendar services are passed in)
  // ---------------------------------------------------------------------------------------------

  /** hourIndexOf(time "HH:MM"): 0–11 — the engine's double hour of the time's hour. */
  function hourIndexOf(time) {
    return core.hourIndex(Number(String(time).slice(0, 2)));
  }

  /** branchOf(time): the branch character of the time's double hour. */
  function branchOf(time) {
    return BRANCHES[hourIndexOf(time)];
  }

  /** doubleHourTime(index 0–11, time): the double hour's even hour with the time's minutes (子 → 00). */
  function doubleHourTime(index, time) {
    return `${pad2(index * 2)}:${String(time || '00:00').slice(3, 5) || '00'}`;
  }

  /** representativeTime(index 0–11): the time the double-hour list sets, its even hour on the hour. */
  function representativeTime(index) {
    return `${pad2(index * 2)}:00`;
  }

  /** clockText(date, time): "1980.05.20 20:20". */
  function clockText(date, time) {
    return `${date.replace(/-/g, '.')} ${time}`;
  }

  /**
   * parseBirthDigits(text, services {calendar}): {date, time, quickDigits} | null
   * 8, 10 or 12 digits (other characters dropped) that the engine's parser accepts and that name a
   * real calendar day.
   */
  function parseBirthDigits(text, services) {
    const parsed = services.calendar.parseQuickDigits(text, BIRTH_DIGITS);
    if (!parsed) return null;
    return { date: parsed.date, time: parsed.time, quickDigits: services.calendar.quickDigits(parsed.date, parsed.time) };
  }

  /** stepBirth({date, time}, hours, services {solarTime, calendar}): the standard birth moved by hours, or null. */
  function stepBirth(birth, hours, services) {
    try {
      const shifted = services.solarTime.shiftStandardBirth(
        { date: birth.date, time: birth.time, calendar: 'solar', timeBasis: 'standard' }, hours);
      const time = shifted.time.slice(0, 5);
      return { date: shifted.date, time, quickDigits: services.calendar.quickDigits(shifted.date, time) };
    } catch (error) {
      return null;
    }
  }

  /** clampZoom(value): the zoom kept within 0.5–3.5, on hundredths so steps do not drift. */
  function clampZoom(value) {
    return Math.min(ZOOM.max, Math.max(ZOOM.min, Math.round(value * 100) / 100));
  }

  /** lunarDayLabel(day 1–30): 初一 … 初十, 十一 … 十九, 二十, 廿一 … 廿九, 三十. */
  function lunarDayLabel(day) {
    if (day <= 10) return `初${DAY_DIGITS[day - 1]}`;
    if (day < 20) return `十${DAY_DIGITS[day - 11]}`;
    if (day === 20) return '二十';
    if (day < 30) return `廿${DAY_DIGITS[day - 21]}`;
    return '三十';
  }

  /** monthValue({month, isLeap}): the lunar month list's value, "5" or "5-leap". */
  function monthValue(entry) {
    return `${entry.month}${entry.isLeap ? '-leap' : ''}`;
  }

  /**
   * keepLunar(choice {year, month, isLeap, day}, months [{month, isLeap, days}]): {month, isLeap, day}
   * The chosen month when the year has it (else the year's first month), the day cut to its length.
   */
  function keepLunar(choice, months) {
    const month = months.find((entry) => entry.month === choice.month && entry.isLeap === choice.isLeap)
      || months.find((entry) => entry.month === choice.month && !entry.isLeap) || months[0];
    return { month: month.month, isLeap: month.isLeap, day: Math.min(Math.max(1, choice.day), month.days) };
  }

  /** stageWidthFor({availableWidth, availableHeight, allStars}): px, or null when there is no room. */
  function stageWidthFor({ availableWidth, availableHeight, allStars }) {
    if (!(availableWidth > 0) || !(availableHeight > 0)) return null;
    const ratio = allStars ? 0.96 : 0.935;
    const fitted = Math.floor(Math.min(availableWidth, availableHeight / ratio));
    return Math.max(fitted, Math.min(440, availableWidth));
  }

  /** shrinkWidthFor({availableHeight, width, height}): a narrower width when the drawn board is too tall, else null. */
  function shrinkWidthFor({ availableHeight, width, height }) {
    if (!(availableHeight > 260) || !(height > availableHeight + 2)) return null;
    const next = Math.max(420, Math.floor(width * availableHeight / height));
    return Math.abs(next - width) > 2 ? next : null;
  }

  // ---------------------------------------------------------------------------------------------
  // Dialog
  // ---------------------------------------------------------------------------------------------

  let controller = null;

  function services() {
    return { core: root.ChartAnalysisCore, calendar: root.ChartCalendar, solarTime: root.ChartSolarTime };
  }

  const quickDigitsOf = (date, time) => services().calendar.quickDigits(date, time);

  /** create(doc, onApply): the dialog's controller; its markup is built on first use. */
  function create(doc, onApply) {
    const birth = { ...START_BIRTH };
    let chosen = false;
    let allStars = true;
    let request = 0;
    let shown = false;
    let ui = null;
    let renderer = null;
    let view = null;
    let model = null;
    let narrowTab = 'chart';
    const picture = { zoom: 1, x: 0, y: 0, url: '', drag: null };
    let editor = null;
    let fitFrame = 0;

    // -------- building

    function h(tag, props = {}, children = []) {
      const node = doc.createElement(tag);
      for (const [name, value] of Object.entries(props)) {
        if (name === 'text') node.textContent = value;
        else if (name === 'class') node.className = value;
        else if (name.startsWith('data-') || name.startsWith('aria-') || name === 'role' || name === 'title') node.setAttribute(name, value);
        else node[name] = value;
      }
      for (const child of [].concat(children)) if (child) node.append(child);
      return node;
    }

    const actionButton = (className, text, props = {}) => h('button', { type: 'button', class: className, text, ...props });

    function build() {
      if (ui) return;
      const u = {};
      u.close = actionButton('compare-close', '×', { title: '关闭弹窗 (Esc)', 'aria-label': '关闭' });
      u.tabs = h('div', { class: 'compare-tabs', role: 'tablist' }, [
        actionButton('compare-tab', '核对命盘', { 'data-compare-tab': 'chart', role: 'tab' }),
        actionButton('compare-tab', '原图对照', { 'data-compare-tab': 'picture', role: 'tab' }),
      ]);

      u.zoomOut = actionButton('compare-tool', '-', { 'aria-label': '缩小图片' });
      u.zoomReset = actionButton('compare-tool', '100%', { 'aria-label': '还原图片大小' });
      u.zoomIn = actionButton('compare-tool', '+', { 'aria-label': '放大图片' });
      u.replace = actionButton('compare-tool compare-replace', '更换图片');
      u.file = h('input', { type: 'file', accept: 'image/*', hidden: true, class: 'compare-file' });
      u.img = h('img', { class: 'compare-picture-img', alt: '粘贴的截图', draggable: false });
      u.view = h('div', { class: 'compare-picture-view' }, [u.img]);
      u.tag = h('p', { class: 'compare-tag' });
      u.picturePanel = h('section', { class: 'compare-panel compare-picture-panel' }, [
        h('div', { class: 'compare-panel-head' }, [
          h('h3', { class: 'compare-panel-title', text: '粘贴的截图 (原盘)' }),
          h('div', { class: 'compare-tools' }, [u.zoomOut, u.zoomReset, u.zoomIn, u.replace, u.file]),
        ]),
        u.view, u.tag, h('p', { class: 'compare-hint', text: '支持滚轮缩放与拖拽平移' }),
      ]);

      u.previous = actionButton('compare-step', '上一时辰');
      u.next = actionButton('compare-step', '下一时辰');
      u.clockMain = h('span', { class: 'compare-clock-main' });
      u.clockSub = h('span', { class: 'compare-clock-sub' });
      u.clock = h('button', { type: 'button', class: 'compare-clock', title: '修改出生时间' }, [u.clockMain, u.clockSub]);
      u.badge = actionButton('compare-badge', '');
      u.edit = actionButton('compare-chip', '📅 修改时间');
      u.stars = actionButton('compare-chip', '全部星曜', { 'aria-pressed': 'true' });
      u.male = actionButton('compare-chip compare-gender', '男', { 'data-gender': '男' });
      u.female = actionButton('compare-chip compare-gender', '女', { 'data-gender': '女' });
      u.quick = h('input', { type: 'text', class: 'compare-quick', maxLength: 12, placeholder: '198005202020', inputMode: 'numeric',
        autocomplete: 'off', 'aria-label': '快捷数字' });
      u.hours = h('select', { class: 'compare-hours', 'aria-label': '时辰' },
        [h('option', { value: '', text: '时辰' })].concat(HOUR_LABELS.map((label, index) => h('option', { value: String(index), text: label }))));

      u.stage = h('section', { class: 'chart-stage compare-stage', id: 'compareChartStage', 'aria-label': '比对命盘' });
      u.grid = h('div', { class: 'palace-grid', id: 'comparePalaceGrid' });
      u.layer = doc.createElementNS('http://www.w3.org/2000/svg', 'svg');
      u.layer.setAttribute('class', 'relation-layer');
      u.layer.id = 'compareRelationLayer';
      u.layer.setAttribute('aria-hidden', 'true');
      u.stage.append(u.grid, u.layer);
      u.placeholder = h('div', { class: 'compare-placeholder', 'aria-hidden': 'true' });
      u.maskTitle = h('div', { class: 'compare-mask-title' });
      u.maskLine = h('div', { class: 'compare-mask-line' });
      u.mask = h('div', { class: 'compare-mask', hidden: true, role: 'status' },
        [h('div', { class: 'compare-spinner', 'aria-hidden': 'true' }), u.maskTitle, u.maskLine]);
      u.wrap = h('div', { class: 'compare-chart-wrap' }, [u.stage, u.placeholder]);
      u.chartPanel = h('section', { class: 'compare-panel compare-chart-panel' }, [
        h('div', { class: 'compare-controls' }, [
          h('div', { class: 'compare-clock-row' }, [u.previous, u.clock, u.next]),
          u.badge,
          h('div', { class: 'compare-control-row' }, [u.edit, u.stars, h('span', { class: 'compare-genders' }, [u.male, u.female]), u.quick, u.hours]),
        ]),
        h('div', { class: 'compare-chart-area' }, [u.wrap, u.mask]),
      ]);

      u.cancel = actionButton('ghost-button compare-cancel', '取消');
      u.apply = actionButton('primary-button compare-apply', '应用并关闭');
      u.dialog = h('div', { class: 'compare-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'compareTitle', tabIndex: -1 }, [
        h('header', { class: 'compare-head' }, [h('h2', { class: 'compare-title', id: 'compareTitle', text: TEXT.title }), u.close]),
        u.tabs,
        h('div', { class: 'compare-body' }, [u.picturePanel, u.chartPanel]),
        h('footer', { class: 'compare-foot' }, [h('p', { class: 'compare-foot-line', text: TEXT.footer }),
          h('div', { class: 'compare-foot-actions' }, [u.cancel, u.apply])]),
      ]);
      u.editor = buildEditor();
      u.backdrop = h('div', { class: 'compare-backdrop', id: 'compareModal', hidden: true }, [u.dialog, u.editor.backdrop]);
      doc.body.append(u.backdrop);
      ui = u;
      wireDialog();
    }

    function wireDialog() {
      ui.close.addEventListener('click', hideModal);
      ui.cancel.addEventListener('click', hideModal);
      ui.apply.addEventListener('click', apply);
      ui.tabs.addEventListener('click', (event) => {
        const tab = event.target.closest('[data-compare-tab]');
        if (tab) showTab(tab.dataset.compareTab);
      });
      ui.zoomOut.addEventListener('click', () => setZoom(picture.zoom - ZOOM.step));
      ui.zoomIn.addEventListener('click', () => setZoom(picture.zoom + ZOOM.step));
      ui.zoomReset.addEventListener('click', () => {
        picture.x = 0;
        picture.y = 0;
        setZoom(1);
      });
      ui.replace.addEventListener('click', () => ui.file.click());
      ui.file.addEventListener('change', () => {
        const file = ui.file.files && ui.file.files[0];
        ui.file.value = '';
        if (file) openWithFile(file);
      });
      ui.view.addEventListener('wheel', (event) => {
        event.preventDefault();
        setZoom(picture.zoom + (event.deltaY < 0 ? ZOOM.wheel : -ZOOM.wheel));
      }, { passive: false });
      ui.view.addEventListener('pointerdown', startPan);
      ui.view.addEventListener('pointermove', movePan);
      ui.view.addEventListener('pointerup', endPan);
      ui.view.addEventListener('pointercancel', endPan);

      ui.previous.addEventListener('click', () => step(-2));
      ui.next.addEventListener('click', () => step(2));
      for (const opener of [ui.clock, ui.badge, ui.edit]) opener.addEventListener('click', openTimeEditor);
      ui.stars.addEventListener('click', () => {
        allStars = !allStars;
        redraw();
      });
      for (const button of [ui.male, ui.female]) {
        button.addEventListener('click', () => {
          birth.gender = button.dataset.gender;
          redraw();
        });
      }
      ui.quick.addEventListener('change', () => {
        const parsed = parseBirthDigits(ui.quick.value, services());
        if (!parsed) return;
        Object.assign(birth, parsed);
        chosen = true;
        setBadge(`已修改：${parsed.quickDigits}`, 'success');
        setTag(`手动设定: ${parsed.date} ${parsed.time}`);
        redraw();
      });
      ui.hours.addEventListener('change', () => {
        if (ui.hours.value === '' || !chosen) return;
        birth.time = representativeTime(Number(ui.hours.value));
        birth.quickDigits = quickDigitsOf(birth.date, birth.time);
        redraw();
      });
      ui.stage.addEventListener('chart-rendered', () => {
        fitFrame = fitFrame || root.requestAnimationFrame(() => {
          fitFrame = 0;
          shrinkStage();
        });
      });
      if (typeof root.ResizeObserver === 'function') new root.ResizeObserver(() => fitAndRender()).observe(ui.wrap);
      root.addEventListener('resize', () => {
        if (shown) fitAndRender();
      });
    }

    // -------- showing and closing

    function showDialog() {
      build();
      if (!shown) {
        shown = true;
        ui.backdrop.hidden = false;
        doc.body.classList.add('compare-open');
        showTab(narrowTab);
        ui.dialog.focus({ preventScroll: true });
      }
    }

    function showModal() {
      showDialog();
      redraw();
    }

    function hideModal() {
      request += 1;
      if (!ui) return;
      hideMask();
      closeTimeEditor();
      ui.backdrop.hidden = true;
      doc.body.classList.remove('compare-open');
      shown = false;
    }

    function apply() {
      if (!chosen) return;
      hideModal();
      onApply({ date: birth.date, time: birth.time, gender: birth.gender, name: birth.name,
        quickDigits: birth.quickDigits, timeBasis: 'standard' });
    }

    function showTab(name) {
      narrowTab = name === 'picture' ? 'picture' : 'chart';
      ui.dialog.dataset.tab = narrowTab;
      for (const tab of ui.tabs.querySelectorAll('[data-compare-tab]')) {
        tab.setAttribute('aria-selected', String(tab.dataset.compareTab === narrowTab));
      }
      if (narrowTab === 'chart') fitAndRender();
    }

    function setBadge(text, kind) {
      ui.badge.textContent = text;
      ui.badge.dataset.state = kind;
    }

    function setTag(text) {
      ui.tag.textContent = text;
    }

    function showMask(title, line) {
      ui.maskTitle.textContent = title;
      ui.maskLine.textContent = line;
      ui.mask.hidden = false;
    }

    function hideMask() {
      if (ui) ui.mask.hidden = true;
    }

    // -------- picture

    /** openWithFile(file): opens an image file in the dialog; anything else is ignored. */
    function openWithFile(file) {
      if (!file || !/^image\//.test(String(file.type || ''))) return false;
      const id = ++request;
      root.dispatchEvent(new root.Event('chart-quiz-clear'));
      build();
      birth.name = '匿名';
      chosen = false;
      picture.zoom = 1;
      picture.x = 0;
      picture.y = 0;
      applyTransform();
      if (picture.url) root.URL.revokeObjectURL(picture.url);
      picture.url = root.URL.createObjectURL(file);
      ui.img.hidden = false;
      ui.img.src = picture.url;
      showDialog();
      setBadge(TEXT.parsing, 'busy');
      setTag(TEXT.tagBusy);
      showMask(TEXT.maskTitle, TEXT.maskLine);
      redraw();
      const failed = (message) => {
        setBadge(`${message || TEXT.failed}${TEXT.clickToEnter}`, 'failed');
        setTag(TEXT.tagFailed);
      };
      loadPicture(picture.url)
        .then(() => {
          if (id !== request) return;
          showMask(TEXT.maskTitle2, TEXT.maskLine2);
          // Recognition would run here; without an engine it fails at once.
          failed(TEXT.failed);
        }, (error) => {
          if (id !== request) return;
          ui.img.hidden = true;
          failed(error.message);
        })
        .finally(() => {
          if (id !== request) return;
          hideMask();
          redraw();
        });
      return true;
    }

    function loadPicture(url) {
      return new Promise((resolve, reject) => {
        const probe = new root.Image();
        const timer = root.setTimeout(() => reject(new Error(TEXT.timeout)), LOAD_TIMEOUT_MS);
        probe.onload = () => {
          root.clearTimeout(timer);
          resolve();
        };
        probe.onerror = () => {
          root.clearTimeout(timer);
          reject(new Error(TEXT.undecodable));
        };
        probe.src = url;
      });
    }

    function applyTransform() {
      if (!ui) return;
      ui.img.style.transform = `translate(${picture.x}px, ${picture.y}px) scale(${picture.zoom})`;
    }

    function setZoom(value) {
      picture.zoom = clampZoom(value);
      applyTransform();
    }

    function startPan(event) {
      if (!event.isPrimary || (event.pointerType === 'mouse' && event.button !== 0)) return;
      event.preventDefault();
      picture.drag = { id: event.pointerId, x: event.clientX - picture.x, y: event.clientY - picture.y };
      try {
        ui.view.setPointerCapture(event.pointerId);
      } catch (error) {
        // The pan still follows the pointer while it stays over the picture.
      }
      ui.view.classList.add('grabbing');
    }

    function movePan(event) {
      if (!picture.drag || event.pointerId !== picture.drag.id) return;
      picture.x = event.clientX - picture.drag.x;
      picture.y = event.clientY - picture.drag.y;
      applyTransform();
    }

    function endPan(event) {
      if (!picture.drag || event.pointerId !== picture.drag.id) return;
      picture.drag = null;
      ui.view.classList.remove('grabbing');
    }

    // -------- chart side

    function step(hours) {
      if (!chosen) return;
      const moved = stepBirth(birth, hours, services());
      if (!moved) return;
      Object.assign(birth, moved);
      redraw();
    }

    function updateControls() {
      ui.apply.disabled = !chosen;
      ui.previous.disabled = !chosen;
      ui.next.disabled = !chosen;
      ui.hours.disabled = !chosen;
      ui.stars.setAttribute('aria-pressed', String(allStars));
      for (const button of [ui.male, ui.female]) button.setAttribute('aria-pressed', String(button.dataset.gender === birth.gender));
      if (!ui.badge.textContent) setBadge(TEXT.noBirth + TEXT.clickToEnter, 'neutral');
    }

    function destroyRenderer() {
      if (renderer) renderer.destroy();
      renderer = null;
    }

    function viewStateFor(next) {
      const first = next.decades && next.decades[0];
      const theme = doc.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
      return {
        model: next, decadeIndex: null, year: null, monthId: null, monthItem: null,
        birthTypes: TYPES.slice(), selfTypes: TYPES.slice(), flyingTypes: TYPES.slice(), combineTypes: [],
        periodMutagens: false, decadeTypes: TYPES.slice(), yearTypes: TYPES.slice(), flyingLines: false,
        flyingSource: null, selected: [], allStars, theme,
        taiji: { active: false, entity: first ? first.bigLife : 0, roleIndex: 0 }, heluo: [], taijiPicking: false,
      };
    }

    function modelFor(digits, gender) {
      if (model && model.quickDigits === digits && model.basicInfo.gender === gender) return model;
      return services().core.getChartAnalysisModel(digits, gender);
    }

    /** redraw(): the chart side for the current birth; a failure leaves the previous drawing. */
    function redraw() {
      if (!ui) return;
      updateControls();
      if (!chosen) {
        destroyRenderer();
        ui.stage.hidden = true;
        ui.placeholder.hidden = false;
        ui.clockMain.textContent = TEXT.noBirth;
        ui.clockSub.textContent = TEXT.noBirthLine;
        ui.clock.classList.add('empty');
        ui.quick.value = '';
        ui.hours.value = '';
        model = null;
        view = null;
        return;
      }
      ui.clock.classList.remove('empty');
      ui.clockMain.textContent = clockText(birth.date, birth.time);
      ui.clockSub.textContent = `${branchOf(birth.time)}时 ✎`;
      ui.quick.value = birth.quickDigits;
      ui.hours.value = String(hourIndexOf(birth.time));
      try {
        model = modelFor(birth.quickDigits, birth.gender);
        view = viewStateFor(model);
        ui.stage.hidden = false;
        ui.placeholder.hidden = true;
        if (!renderer) {
          renderer = root.ChartRenderer.create({ stage: ui.stage, grid: ui.grid, layer: ui.layer, onAction() {} });
        }
        fitStage();
        renderer.render(view);
      } catch (error) {
        console.warn('teaching-chart-compare: chart not drawn', error);
      }
    }

    // The height ratios used for fitting already leave the arrows room above and below the board.
    function wrapRoom() {
      return { width: ui.wrap.clientWidth - 16 - 2 * ARROW_ROOM, height: ui.wrap.clientHeight - 16 };
    }

    function fitStage() {
      if (!shown || ui.stage.hidden) return false;
      if (root.innerWidth <= PHONE_WIDTH) {
        ui.stage.style.width = '';
        return true;
      }
      const room = wrapRoom();
      const width = stageWidthFor({ availableWidth: room.width, availableHeight: room.height, allStars });
      if (width === null) return false;
      const text = `${width}px`;
      if (ui.stage.style.width === text) return false;
      ui.stage.style.width = text;
      return true;
    }

    function fitAndRender() {
      if (fitStage() && renderer && view) renderer.render(view);
    }

    function shrinkStage() {
      if (!shown || ui.stage.hidden || !renderer || root.innerWidth <= PHONE_WIDTH) return;
      const next = shrinkWidthFor({ availableHeight: wrapRoom().height, width: ui.stage.offsetWidth, height: ui.stage.offsetHeight });
      if (next === null) return;
      ui.stage.style.width = `${next}px`;
      renderer.render(view);
    }

    // -------- time editor

    function buildEditor() {
      const e = {};
      e.close = actionButton('compare-close', '×', { 'aria-label': '关闭' });
      e.quick = h('input', { type: 'text', class: 'cte-quick', maxLength: 12, inputMode: 'numeric', autocomplete: 'off', placeholder: '198005202020' });
      e.solarTab = actionButton('cte-tab', '公历', { 'data-cte-tab': 'solar' });
      e.lunarTab = actionButton('cte-tab', '农历', { 'data-cte-tab': 'lunar' });
      e.solarDate = h('input', { type: 'date', class: 'cte-solar-date', min: SOLAR_MIN, max: SOLAR_MAX, 'aria-label': '公历日期' });
      e.solarTime = h('input', { type: 'time', class: 'cte-solar-time', 'aria-label': '出生时间' });
      e.lunarYear = h('input', { type: 'number', class: 'cte-lunar-year', min: MIN_YEAR, max: MAX_YEAR, 'aria-label': '农历年' });
      e.lunarMonth = h('select', { class: 'cte-lunar-month', 'aria-label': '农历月' });
      e.lunarDay = h('select', { class: 'cte-lunar-day', 'aria-label': '农历日' });
      e.lunarTime = h('input', { type: 'time', class: 'cte-lunar-time', 'aria-label': '出生时间' });
      e.solarFields = h('div', { class: 'cte-fields cte-solar' }, [e.solarDate, e.solarTime]);
      e.lunarFields = h('div', { class: 'cte-fields cte-lunar' }, [
        h('label', { class: 'cte-year' }, [e.lunarYear, h('span', { text: '年' })]), e.lunarMonth, e.lunarDay, e.lunarTime]);
      e.hours = h('div', { class: 'cte-hours' }, BRANCHES.map((branch, index) =>
        actionButton('cte-hour', `${branch}时`, { title: HOUR_LABELS[index], 'data-hour': String(index), 'aria-pressed': 'false' })));
      e.male = actionButton('cte-gender', '男', { 'data-gender': '男' });
      e.female = actionButton('cte-gender', '女', { 'data-gender': '女' });
      e.name = h('input', { type: 'text', class: 'cte-name', maxLength: 20, placeholder: '匿名', autocomplete: 'off' });
      e.preview1 = h('div', { class: 'cte-preview-main' });
      e.preview2 = h('div', { class: 'cte-preview-sub' });
      e.cancel = actionButton('ghost-button cte-cancel', '取消');
      e.ok = actionButton('primary-button cte-ok', '确定并重新排盘');
      const row = (label, control) => h('div', { class: 'cte-row' }, [h('span', { class: 'cte-label', text: label }), control]);
      e.panel = h('div', { class: 'compare-editor', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'compareEditorTitle' }, [
        h('header', { class: 'cte-head' }, [
          h('div', {}, [h('h3', { id: 'compareEditorTitle', class: 'cte-title', text: '修改出生时间' }),
            h('p', { class: 'cte-subtitle', text: '支持公历、农历与快捷数字，修改后实时重排' })]),
          e.close,
        ]),
        row('快捷数字输入', h('div', { class: 'cte-quick-box' }, [e.quick,
          h('p', { class: 'cte-hint', text: '支持 8 位（年月日）、10 位（年月日时）或 12 位（年月日时分）' })])),
        h('div', { class: 'cte-tabs', role: 'group', 'aria-label': '历法' }, [e.solarTab, e.lunarTab]),
        e.solarFields, e.lunarFields,
        row('时辰', e.hours),
        row('性别', h('div', { class: 'cte-genders' }, [e.male, e.female])),
        row('姓名/称呼', e.name),
        h('div', { class: 'cte-preview' }, [e.preview1, e.preview2]),
        h('div', { class: 'cte-actions' }, [e.cancel, e.ok]),
      ]);
      e.backdrop = h('div', { class: 'compare-editor-backdrop', hidden: true }, [e.panel]);
      wireEditor(e);
      return e;
    }

    function wireEditor(e) {
      e.close.addEventListener('click', closeTimeEditor);
      e.cancel.addEventListener('click', closeTimeEditor);
      e.ok.addEventListener('click', confirmEditor);
      e.quick.addEventListener('input', () => {
        const parsed = parseBirthDigits(e.quick.value, services());
        if (!parsed) return;
        Object.assign(editor, parsed);
        fillEditor({ lunar: false, quick: false });
      });
      for (const tab of [e.solarTab, e.lunarTab]) {
        tab.addEventListener('click', () => {
          editor.tab = tab.dataset.cteTab;
          fillEditor();
        });
      }
      const solarChanged = () => {
        const date = e.solarDate.value;
        const time = e.solarTime.value || '12:00';
        if (!/^\d{4}-\d{2}-\d{2}$/.test(date) || date < SOLAR_MIN || date > SOLAR_MAX) return;
        const parsed = parseBirthDigits(quickDigitsOf(date, time), services());
        if (!parsed) return;
        Object.assign(editor, parsed);
        fillEditor();
      };
      e.solarDate.addEventListener('change', solarChanged);
      e.solarTime.addEventListener('change', solarChanged);
      e.lunarYear.addEventListener('change', () => lunarChanged('year'));
      e.lunarMonth.addEventListener('change', () => lunarChanged('month'));
      e.lunarDay.addEventListener('change', () => lunarChanged('day'));
      e.lunarTime.addEventListener('change', () => {
        const time = e.lunarTime.value || '12:00';
        editor.time = time;
        editor.quickDigits = quickDigitsOf(editor.date, time);
        fillEditor({ lunar: false });
      });
      e.hours.addEventListener('click', (event) => {
        const button = event.target.closest('[data-hour]');
        if (!button) return;
        editor.time = doubleHourTime(Number(button.dataset.hour), editor.time);
        editor.quickDigits = quickDigitsOf(editor.date, editor.time);
        fillEditor();
      });
      for (const button of [e.male, e.female]) {
        button.addEventListener('click', () => {
          editor.gender = button.dataset.gender;
          fillEditor({ lunar: false });
        });
      }
    }

    /** openTimeEditor(): the editor on the dialog's birth, solar tab first. */
    function openTimeEditor() {
      if (!ui || !shown) return;
      editor = { tab: 'solar', date: birth.date, time: birth.time, gender: birth.gender, name: birth.name, quickDigits: birth.quickDigits, lunar: null };
      const e = ui.editor;
      e.name.value = birth.name === '匿名' ? '' : birth.name;
      fillEditor();
      e.backdrop.hidden = false;
      e.quick.focus({ preventScroll: true });
    }

    /** closeTimeEditor(): closes the editor without changes. */
    function closeTimeEditor() {
      if (!ui || ui.editor.backdrop.hidden) return;
      ui.editor.backdrop.hidden = true;
      editor = null;
    }

    function lunarMonths(year) {
      return services().calendar.monthsInYear(year);
    }

    function fillLunarFields() {
      const e = ui.editor;
      try {
        const lunar = services().calendar.toLunar(editor.date);
        editor.lunar = { year: lunar.year, month: lunar.month, isLeap: lunar.isLeap, day: lunar.day };
      } catch (error) {
        return false;
      }
      e.lunarYear.value = String(editor.lunar.year);
      fillLunarLists(lunarMonths(editor.lunar.year));
      e.lunarTime.value = editor.time;
      return true;
    }

    function fillLunarLists(months) {
      const e = ui.editor;
      const lunar = editor.lunar;
      e.lunarMonth.replaceChildren(...months.map((entry) => h('option', { value: monthValue(entry), text: entry.label })));
      e.lunarMonth.value = monthValue(lunar);
      const month = months.find((entry) => entry.month === lunar.month && entry.isLeap === lunar.isLeap);
      const days = month ? month.days : 30;
      const options = [];
      for (let day = 1; day <= days; day += 1) options.push(h('option', { value: String(day), text: lunarDayLabel(day) }));
      e.lunarDay.replaceChildren(...options);
      e.lunarDay.value = String(lunar.day);
    }

    function lunarChanged(field) {
      const e = ui.editor;
      if (!editor.lunar) return;
      const choice = { ...editor.lunar };
      if (field === 'year') {
        const year = Number(e.lunarYear.value);
        if (!Number.isInteger(year) || year < MIN_YEAR || year > MAX_YEAR) return;
        choice.year = year;
      } else if (field === 'month') {
        const [month, leap] = e.lunarMonth.value.split('-');
        choice.month = Number(month);
        choice.isLeap = leap === 'leap';
      } else {
        choice.day = Number(e.lunarDay.value);
      }
      let months;
      let date;
      try {
        months = lunarMonths(choice.year);
        Object.assign(choice, keepLunar(choice, months));
        date = services().calendar.toSolar(choice);
      } catch (error) {
        e.preview2.textContent = TEXT.lunarPending;
        return;
      }
      editor.lunar = choice;
      fillLunarLists(months);
      const time = e.lunarTime.value || '12:00';
      const parsed = parseBirthDigits(quickDigitsOf(date, time), services());
      if (!parsed) {
        e.preview2.textContent = TEXT.lunarPending;
        return;
      }
      Object.assign(editor, parsed);
      fillEditor({ lunar: false });
    }

    /** fillEditor({lunar, quick}): every field from the editor state (the lunar ones and the digits unless told not to). */
    function fillEditor(options = {}) {
      const e = ui.editor;
      const lunarTab = editor.tab === 'lunar';
      e.solarTab.setAttribute('aria-pressed', String(!lunarTab));
      e.lunarTab.setAttribute('aria-pressed', String(lunarTab));
      e.solarFields.hidden = lunarTab;
      e.lunarFields.hidden = !lunarTab;
      if (options.quick !== false) e.quick.value = editor.quickDigits;
      e.solarDate.value = editor.date;
      e.solarTime.value = editor.time;
      if (options.lunar !== false) fillLunarFields();
      else e.lunarTime.value = editor.time;
      const index = hourIndexOf(editor.time);
      for (const button of e.hours.querySelectorAll('[data-hour]')) {
        button.setAttribute('aria-pressed', String(Number(button.dataset.hour) === index));
      }
      for (const button of [e.male, e.female]) button.setAttribute('aria-pressed', String(button.dataset.gender === editor.gender));
      fillPreview();
    }

    function fillPreview() {
      const e = ui.editor;
      const branch = branchOf(editor.time);
      try {
        const next = modelFor(editor.quickDigits, editor.gender);
        const info = next.basicInfo;
        e.preview1.textContent = `公历 ${editor.date} ${editor.time}（${branch}时 · ${info.fiveElementsBureau}）`;
        e.preview2.textContent = `农历 ${info.lunarDate} · 干支：${info.chineseDate}（${editor.gender}）`;
      } catch (error) {
        e.preview1.textContent = `公历 ${editor.date} ${editor.time}（${branch}时）`;
        e.preview2.textContent = TEXT.lunarPending;
      }
    }

    function confirmEditor() {
      const parsed = parseBirthDigits(ui.editor.quick.value, services());
      if (!parsed) {
        root.alert(TEXT.badDigits);
        return;
      }
      const name = ui.editor.name.value.trim() || '匿名';
      Object.assign(birth, parsed, { gender: editor.gender, name });
      chosen = true;
      const branch = branchOf(birth.time);
      setBadge(`已修改：${birth.quickDigits} (${branch}时)`, 'success');
      setTag(`手动设定: ${birth.date} ${birth.time} (${branch}时)`);
      closeTimeEditor();
      redraw();
    }

    // -------- page-wide listeners

    function notifyNotImage() {
      if (typeof root.chartToast === 'function') root.chartToast(TEXT.notImage, true);
    }

    function onPaste(event) {
      const items = Array.from((event.clipboardData && event.clipboardData.items) || []);
      const images = items.filter((item) => String(item.type).includes('image'));
      if (images.length) {
        event.preventDefault();
        const file = images.map((item) => item.getAsFile()).find(Boolean);
        if (file) openWithFile(file);
        return;
      }
      if (items.some((item) => item.kind === 'file')) {
        event.preventDefault();
        notifyNotImage();
      }
    }

    function onDrop(event) {
      const files = event.dataTransfer && event.dataTransfer.files;
      if (!files || !files.length) return;
      // A file dropped on the page must never replace the page itself.
      event.preventDefault();
      if (/^image\//.test(String(files[0].type || ''))) openWithFile(files[0]);
      else notifyNotImage();
    }

    function onEscape(event) {
      if (!shown || event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (ui && !ui.editor.backdrop.hidden) closeTimeEditor();
      else hideModal();
    }

    doc.addEventListener('paste', onPaste);
    doc.addEventListener('dragover', (event) => event.preventDefault());
    doc.addEventListener('drop', onDrop);
    root.addEventListener('keydown', onEscape, true);

    return Object.freeze({ openWithFile, showModal, openTimeEditor, closeTimeEditor, hideModal });
  }

  /** init({onApply(birth)}): installs the page-wide listeners once and returns the dialog's controller. */
  function init(options = {}) {
    if (controller) return controller;
    const onApply = typeof options.onApply === 'function' ? options.onApply : () => {};
    controller = create(root.document, onApply);
    return controller;
  }

  /** processImage(picture: Blob): opens a picture in the dialog made by init; false before init. */
  function processImage(picture) {
    return controller ? controller.openWithFile(picture) : false;
  }

  function openTimeEditor() {
    if (controller) controller.openTimeEditor();
  }

  function closeTimeEditor() {
    if (controller) controller.closeTimeEditor();
  }

  root.ChartCompare = Object.freeze({ init, processImage, openTimeEditor, closeTimeEditor });

  const rules = Object.freeze({
    BRANCHES, HOUR_LABELS, hourIndexOf, branchOf, doubleHourTime, representativeTime, clockText,
    parseBirthDigits, stepBirth, clampZoom, lunarDayLabel, monthValue, keepLunar, stageWidthFor, shrinkWidthFor,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = rules;
})(globalThis);
