/*
 * teaching-chart-header.js — the header's settings menu ("设置"): gathers the page's tool controls
 * into the menu's groups (moving the controls themselves, so their ids, handlers and pressed states
 * stay with them), draws an outline icon before each item and makes the menu a keyboard-operable
 * pop-up that follows its trigger on narrow windows. A control or group its table lists that the page
 * lacks is named with `console.error` (the skin entry excepted: it comes only with a skin component).
 * Publishes `ChartHeader` (pure rules: icons, placement, keyboard moves); reads no other globals.
 *
 * @example ChartHeader.menuPlacement({ viewportWidth: 390, viewportHeight: 844, triggerTop: 8, triggerBottom: 38 });
 *          // { mode: 'fixed', top: 44, right: 10, maxHeight: 790 }
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  // The ids are the menu and its groups, and the controls of other modules moved into them.
  const PAGE_NEEDS = Object.freeze({
    ids: Object.freeze(['openHeaderSettings', 'headerSettingsMenu', 'toolsBar', 'headerToolActions', 'toolButtons',
      'headerMainActions', 'baziMode', 'baziPalaces', 'chartModeSwitch', 'headerRecordActions', 'saveRecord',
      'headerBaziActions', 'baziTools', 'toolActions', 'headerAppearanceActions', 'themeToggle', 'openChartSkins']),
  });
  // The skin component's entry, which only that component adds; the page runs without it.
  const SKIN_ENTRY = 'openChartSkins';

  // ---------------------------------------------------------------------------------------------
  // Constants
  // ---------------------------------------------------------------------------------------------

  const NARROW_MAX_WIDTH = 760;
  const MENU_GAP = 6;
  const MENU_EDGE = 8;
  const MENU_MIN_ROOM = 48;
  const MENU_RIGHT = 10;
  const MENU_BOTTOM = 10;

  const ICON_STROKE = '#74849a';
  const ICON_STROKE_WIDTH = 1.6;

  // Twelve points on a ring, the drawing of each twelve-spirit cycle's switch.
  const SPIRIT_RING = Array.from({ length: 12 }, (_, i) => {
    const angle = (i * Math.PI) / 6;
    return `<circle cx="${(12 + 7.4 * Math.sin(angle)).toFixed(1)}" cy="${(12 - 7.4 * Math.cos(angle)).toFixed(1)}" r=".9"/>`;
  }).join('') + '<circle cx="12" cy="12" r="2.4"/>';

  // 24×24 outline drawings, stroked in one colour and width.
  const ICON_SHAPES = Object.freeze({
    saveRecord: '<path d="M5 4h10.6L20 8.4V19a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z"/>'
      + '<path d="M8 4v4.5h6.5V4"/><path d="M7.5 20v-6.5h9V20"/>',
    openChartSkins: '<path d="M8.6 4 4 6.6l1.9 3.9 2.3-1.1V20h7.6V9.4l2.3 1.1L20 6.6 15.4 4'
      + 'c-.6 1.5-1.9 2.4-3.4 2.4S9.2 5.5 8.6 4z"/>',
    themeToggle: '<path d="M19.6 14.7A8 8 0 1 1 9.3 4.4a6.3 6.3 0 0 0 10.3 10.3z"/>',
    eyeCareToggle: '<path d="M2.8 12S6.3 5.8 12 5.8 21.2 12 21.2 12 17.7 18.2 12 18.2 2.8 12 2.8 12z"/>'
      + '<circle cx="12" cy="12" r="3"/>',
    openBaziSettings: '<path d="M4 8h3.4M11.8 8H20M4 16h8.2M16.6 16H20"/>'
      + '<circle cx="9.6" cy="8" r="2.2"/><circle cx="14.4" cy="16" r="2.2"/>',
    baziTaiji: '<circle cx="12" cy="12" r="8.2"/><path d="M12 3.8a4.1 4.1 0 0 1 0 8.2 4.1 4.1 0 0 0 0 8.2"/>'
      + '<circle cx="12" cy="7.9" r=".9"/><circle cx="12" cy="16.1" r=".9"/>',
    baziDetails: '<rect x="3.8" y="5" width="16.4" height="14" rx="1.6"/><path d="M3.8 9.8h16.4M3.8 14.4h16.4M9.6 5v14"/>',
    baziNow: '<circle cx="12" cy="12" r="6.6"/><circle cx="12" cy="12" r="1.2"/>'
      + '<path d="M12 2.6v4M12 17.4v4M2.6 12h4M17.4 12h4"/>',
    openSihua: '<circle cx="8" cy="8" r="2.8"/><circle cx="16" cy="8" r="2.8"/>'
      + '<circle cx="8" cy="16" r="2.8"/><circle cx="16" cy="16" r="2.8"/>',
    taijiPick: '<path d="M12 20.8s-6.2-5.5-6.2-10.6a6.2 6.2 0 0 1 12.4 0c0 5.1-6.2 10.6-6.2 10.6z"/>'
      + '<circle cx="12" cy="10.2" r="2.2"/>',
    openHeluo: '<circle cx="6.5" cy="6.5" r="1.3"/><circle cx="12" cy="6.5" r="1.3"/><circle cx="17.5" cy="6.5" r="1.3"/>'
      + '<circle cx="6.5" cy="12" r="1.3"/><circle cx="12" cy="12" r="1.3"/><circle cx="17.5" cy="12" r="1.3"/>'
      + '<circle cx="6.5" cy="17.5" r="1.3"/><circle cx="12" cy="17.5" r="1.3"/><circle cx="17.5" cy="17.5" r="1.3"/>',
    toggleAllStars: '<path d="m12 3.9 2.5 5.1 5.6.8-4 3.9 1 5.6-5.1-2.7-5.1 2.7 1-5.6-4-3.9 5.6-.8z"/>',
    togglePeriodMutagens: '<path d="M19 12a7 7 0 0 1-12.1 4.8M5 12a7 7 0 0 1 12.1-4.8"/>'
      + '<path d="M17.4 3.6v3.6h-3.6M6.6 20.4v-3.6h3.6"/>',
    baziMode: '<path d="M3.6 5h16.8M3.6 19h16.8M6.8 5v14M10.3 5v14M13.7 5v14M17.2 5v14"/>',
    baziPalaces: '<path d="M12 4 3.8 8.4 12 12.8l8.2-4.4z"/><path d="m3.8 12.2 8.2 4.4 8.2-4.4"/>'
      + '<path d="m3.8 15.8 8.2 4.4 8.2-4.4"/>',
    openRecords: '<path d="M5.2 5.6A1.6 1.6 0 0 1 6.8 4H19v13.6H6.8a1.6 1.6 0 0 0-1.6 1.6z"/>'
      + '<path d="M5.2 19.2a1.6 1.6 0 0 0 1.6 1.6H19v-3.2M9 8.2h6"/>',
    toggleChildhoodLimit: '<path d="M12 20.4v-8.2"/><path d="M12 12.2C12 8.6 9.5 6 5.4 6c0 3.6 2.5 6.2 6.6 6.2z"/>'
      + '<path d="M12 13.8c0-3.1 2.3-5.2 5.8-5.2 0 3.1-2.3 5.2-5.8 5.2z"/>',
    toggleCenterHour: '<rect x="3.8" y="3.8" width="16.4" height="16.4" rx="2"/><rect x="8.6" y="8.6" width="6.8" height="6.8" rx="1"/>'
      + '<path d="M5.6 18.4 18.4 5.6"/>',
    openZizhan: '<circle cx="12" cy="10.4" r="6.2"/><path d="M9 8.6a3.3 3.3 0 0 1 3-1.8"/>'
      + '<path d="M8.4 15.6 7 20h10l-1.4-4.4"/>',
    toggleAnnotation: '<path d="m4.2 19.8 1-4.4L15.6 5a1.9 1.9 0 0 1 2.7 0l.7.7a1.9 1.9 0 0 1 0 2.7L8.6 18.8z"/>'
      + '<path d="m13.8 6.8 3.4 3.4"/>',
    copyChartText: '<rect x="8.2" y="8.2" width="11.6" height="11.6" rx="1.6"/>'
      + '<path d="M15.8 8.2V5.8a1.6 1.6 0 0 0-1.6-1.6H5.8a1.6 1.6 0 0 0-1.6 1.6v8.4a1.6 1.6 0 0 0 1.6 1.6h2.4"/>',
    downloadChartText: '<path d="M12 4v10.4M7.8 10.2 12 14.4l4.2-4.2"/><path d="M4.6 15.6v2.8a1.6 1.6 0 0 0 1.6 1.6h11.6a1.6 1.6 0 0 0 1.6-1.6v-2.8"/>',
    printChart: '<path d="M7.4 8.6V4h9.2v4.6"/><rect x="3.8" y="8.6" width="16.4" height="7.4" rx="1.6"/>'
      + '<path d="M7.4 13.4h9.2V20H7.4z"/>',
    clearAnnotations: '<path d="M8.6 19.6 3.9 14.9a1.6 1.6 0 0 1 0-2.3l7.7-7.7a1.6 1.6 0 0 1 2.3 0l5.2 5.2a1.6 1.6 0 0 1 0 2.3'
      + 'l-7.4 7.2z"/><path d="M8.6 19.6H20M9.3 9.3l5.4 5.4"/>',
    toggleDayHourRails: '<rect x="4" y="5.2" width="16" height="14.6" rx="1.6"/><path d="M4 9.6h16M8.4 3.6v3.2M15.6 3.6v3.2"/>'
      + '<circle cx="12" cy="14.6" r="2.6"/><path d="M12 13.4v1.2l.9.6"/>',
    toggleMinorLimit: '<circle cx="12" cy="12" r="7.6"/><path d="M12 4.4v3M12 12l3.2-2.4"/><circle cx="12" cy="12" r="1"/>',
    togglePeriodStars: '<path d="m9 4.6 1.4 3.4 3.4 1.4-3.4 1.4L9 14.2l-1.4-3.4-3.4-1.4 3.4-1.4z"/>'
      + '<path d="m16.6 12.8.9 2.1 2.1.9-2.1.9-.9 2.1-.9-2.1-2.1-.9 2.1-.9z"/>',
    toggleSanfang: '<rect x="3.8" y="3.8" width="16.4" height="16.4" rx="1.6"/><path d="M7.6 16.4 12 7.6l4.4 8.8zM12 7.6v8.8"/>',
    toggleSpirits: SPIRIT_RING,
    toggleSpiritsBoshi: SPIRIT_RING,
    toggleSpiritsSuiqian: SPIRIT_RING,
    toggleSpiritsJiangqian: SPIRIT_RING,
  });

  const KEY_MOVES = Object.freeze({ ArrowDown: 'next', ArrowUp: 'previous', Home: 'first', End: 'last' });

  // ---------------------------------------------------------------------------------------------
  // Pure rules
  // ---------------------------------------------------------------------------------------------

  /** iconSvg(id: string): string | null — the item's 24×24 outline drawing as SVG markup. */
  function iconSvg(id) {
    const shape = Object.prototype.hasOwnProperty.call(ICON_SHAPES, id) ? ICON_SHAPES[id] : null;
    if (!shape) return null;
    return '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none"'
      + ` stroke="${ICON_STROKE}" stroke-width="${ICON_STROKE_WIDTH}" stroke-linecap="round" stroke-linejoin="round">`
      + `${shape}</svg>`;
  }

  /** iconAddress(id: string): string | null — the drawing as a CSS image address (a data: url). */
  function iconAddress(id) {
    const svg = iconSvg(id);
    return svg ? `url("data:image/svg+xml,${encodeURIComponent(svg)}")` : null;
  }

  /**
   * menuPlacement({viewportWidth, viewportHeight, triggerTop, triggerBottom}): placement of the open menu.
   * Wide windows keep the menu's own styles ({mode: 'own'}); on narrow ones the menu is fixed under
   * its trigger ({mode: 'fixed', top, right, maxHeight} in px), or closes when the trigger is out of view.
   */
  function menuPlacement({ viewportWidth, viewportHeight, triggerTop, triggerBottom }) {
    if (viewportWidth > NARROW_MAX_WIDTH) return { mode: 'own' };
    if (triggerBottom <= 0 || triggerTop >= viewportHeight) return { mode: 'close' };
    const top = Math.max(MENU_EDGE, Math.min(triggerBottom + MENU_GAP, viewportHeight - MENU_MIN_ROOM));
    return { mode: 'fixed', top, right: MENU_RIGHT, maxHeight: Math.max(0, viewportHeight - top - MENU_BOTTOM) };
  }

  /**
   * focusTarget(key: string, index: number, count: number): number | null — the item a key moves to.
   * Arrow keys step and wrap; Home and End go to the ends; index −1 means no item has focus yet.
   */
  function focusTarget(key, index, count) {
    const move = KEY_MOVES[key];
    if (!move || count <= 0) return null;
    if (move === 'first') return 0;
    if (move === 'last') return count - 1;
    if (index < 0) return move === 'next' ? 0 : count - 1;
    return (index + (move === 'next' ? 1 : count - 1)) % count;
  }

  // ---------------------------------------------------------------------------------------------
  // Page: moving the controls in
  // ---------------------------------------------------------------------------------------------

  const doc = root.document;
  const $ = (id) => doc.getElementById(id);

  /** Every listed element the page lacks is named on the console: its control would stay out of the menu unseen. */
  function reportMissing() {
    for (const id of PAGE_NEEDS.ids) {
      if (id !== SKIN_ENTRY && !$(id)) console.error(`teaching-chart-header: the page has no #${id} for the settings menu`);
    }
  }

  function decorate(control) {
    if (!control) return;
    control.classList.add('header-menu-item');
    control.setAttribute('role', 'menuitem');
    control.removeAttribute('data-mobile-label');
    const icon = control.id ? iconAddress(control.id) : null;
    if (icon) control.style.setProperty('--header-item-icon', icon);
  }

  function moveInto(mount, element, before = null) {
    if (!mount || !element) return;
    mount.insertBefore(element, before);
    if (element.matches('button, a')) decorate(element);
  }

  function hasVisibleButton(container) {
    return Array.from(container.querySelectorAll('button')).some((button) => !button.hidden);
  }

  function moveSkinEntry(appearance) {
    moveInto(appearance, $(SKIN_ENTRY));
    moveInto(appearance, $('themeToggle'));
  }

  /** A skin component may add its entry to the tool actions after start-up: move it once when it comes. */
  function watchSkinEntry(appearance, toolActions) {
    if ($(SKIN_ENTRY)) {
      moveSkinEntry(appearance);
      return;
    }
    if (!toolActions || typeof root.MutationObserver !== 'function') return;
    const observer = new root.MutationObserver(() => {
      if (!$(SKIN_ENTRY)) return;
      observer.disconnect();
      moveSkinEntry(appearance);
    });
    observer.observe(toolActions, { childList: true, subtree: true });
  }

  function gatherControls(menu) {
    const toolsBar = $('toolsBar');
    moveInto($('headerToolActions'), $('toolButtons'));
    if (toolsBar) toolsBar.hidden = true;

    const main = $('headerMainActions');
    moveInto(main, $('baziMode'));
    moveInto(main, $('baziPalaces'));
    const modeSwitch = $('chartModeSwitch');
    if (modeSwitch && !hasVisibleButton(modeSwitch)) modeSwitch.hidden = true;

    const recordMount = $('headerRecordActions');
    moveInto(recordMount, $('saveRecord'), recordMount ? recordMount.firstChild : null);
    moveInto($('headerBaziActions'), $('baziTools'));
    const toolActions = $('toolActions');
    const appearance = $('headerAppearanceActions');
    moveInto(appearance, toolActions);
    watchSkinEntry(appearance, toolActions);

    menu.querySelectorAll('button, a').forEach(decorate);
  }

  // ---------------------------------------------------------------------------------------------
  // Page: the pop-up
  // ---------------------------------------------------------------------------------------------

  const PLACEMENT_PROPERTIES = ['position', 'top', 'right', 'left', 'max-height'];

  function createMenu(trigger, menu) {
    const container = trigger.closest('.header-settings') || menu.parentElement;

    const isOpen = () => !menu.hidden;
    const items = () => Array.from(menu.querySelectorAll('button, a[href]'))
      .filter((item) => !item.disabled && item.getClientRects().length > 0);

    function clearPlacement() {
      PLACEMENT_PROPERTIES.forEach((property) => menu.style.removeProperty(property));
    }

    function viewportHeight() {
      return root.visualViewport ? root.visualViewport.height : root.innerHeight;
    }

    function place() {
      if (!isOpen()) return;
      const box = trigger.getBoundingClientRect();
      const placement = menuPlacement({ viewportWidth: root.innerWidth, viewportHeight: viewportHeight(),
        triggerTop: box.top, triggerBottom: box.bottom });
      if (placement.mode === 'close') {
        close();
      } else if (placement.mode === 'own') {
        clearPlacement();
      } else {
        menu.style.position = 'fixed';
        menu.style.top = `${placement.top}px`;
        menu.style.right = `${placement.right}px`;
        menu.style.left = 'auto';
        menu.style.maxHeight = `${placement.maxHeight}px`;
      }
    }

    function open() {
      menu.hidden = false;
      trigger.setAttribute('aria-expanded', 'true');
      place();
    }

    function close() {
      menu.hidden = true;
      trigger.setAttribute('aria-expanded', 'false');
      clearPlacement();
    }

    function focusItem(key) {
      const list = items();
      const target = focusTarget(key, list.indexOf(doc.activeElement), list.length);
      if (target !== null) list[target].focus();
    }

    function onTriggerKey(event) {
      if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
      event.preventDefault();
      if (!isOpen()) open();
      focusItem(event.key === 'ArrowDown' ? 'Home' : 'End');
    }

    // From the trigger or the menu, Escape closes only the menu: a sheet open behind it, or a palace
    // choice under way, must not see it.
    function onContainerEscape(event) {
      if (event.key !== 'Escape' || !isOpen()) return;
      event.preventDefault();
      event.stopPropagation();
      close();
      trigger.focus();
    }

    // An item that takes a key itself (the mode button's Home and End) keeps it.
    function onMenuKey(event) {
      if (event.defaultPrevented || !KEY_MOVES[event.key]) return;
      event.preventDefault();
      focusItem(event.key);
    }

    // Focus goes back to the trigger before the item acts, so a sheet it opens returns focus there.
    // Items of a group marked to stay (the background colours) leave the menu open, so the next
    // choice is one click away and the page behind shows each one.
    function onMenuClick(event) {
      const item = event.target.closest('button, a');
      if (!isOpen() || !item || !menu.contains(item) || item.closest('[data-menu-stays]')) return;
      trigger.focus();
      close();
    }

    function closeOutside(event) {
      if (isOpen() && !container.contains(event.target)) close();
    }

    trigger.addEventListener('click', () => (isOpen() ? close() : open()));
    trigger.addEventListener('keydown', onTriggerKey);
    container.addEventListener('keydown', onContainerEscape);
    menu.addEventListener('keydown', onMenuKey);
    menu.addEventListener('click', onMenuClick, true);
    doc.addEventListener('pointerdown', closeOutside, true);
    doc.addEventListener('focusin', closeOutside);
    doc.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || !isOpen()) return;
      close();
      trigger.focus();
    });
    root.addEventListener('resize', place);
    root.addEventListener('scroll', place, { capture: true, passive: true });
    if (root.visualViewport) root.visualViewport.addEventListener('resize', place);
  }

  function start() {
    reportMissing();
    const trigger = $('openHeaderSettings');
    const menu = $('headerSettingsMenu');
    if (!trigger || !menu) return;
    gatherControls(menu);
    createMenu(trigger, menu);
    doc.documentElement.classList.add('header-menu-ready');
  }

  const api = Object.freeze({ ICON_STROKE, ICON_STROKE_WIDTH, iconSvg, iconAddress, menuPlacement, focusTarget });
  root.ChartHeader = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  if (doc) start();
})(globalThis);
