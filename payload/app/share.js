/*
 * share.js — the shared-chart import page: asks the site's account service for the record named
 * by the address's `token`, shows it read-only, and on request copies it and its annotations into
 * this browser's record book and opens it on the chart page.
 * Publishes `ChartShareImport`; reads `ChartRecords`, the record store, which checks the shared record
 * and writes it: a stored book the store cannot read stays as it is.
 *
 * Opened from the installed files there is no service to ask: the page says that the link needs
 * the web site, and asks for nothing.
 * The page is one state record (freshImport) changed by pure transitions, from loading the share
 * to importing it; the page's own code only asks the service and the record store and paints.
 * @example
 *   ChartShareImport.importRecord({ id: 'record-1', date: '1990-05-17', time: '08:30', gender: '女' }, ChartRecords, localStorage);
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['ChartRecords']),
    ids: Object.freeze(['shareCard', 'toast']),
  });

  const ANNOTATION_PREFIX = 'vell-doushu-annotations-v1:';
  const TOAST_MS = 2400;

  const MSG = Object.freeze({
    loading: '正在打开命盘…',
    wait: '请稍候',
    noTokenTitle: '分享链接无效',
    noToken: '缺少 token。',
    unavailable: '分享不可用',
    gone: '分享不存在或已失效',
    network: '无法连接分享服务，请检查网络后重试。',
    needsSite: '分享链接需要在网站上打开；从本机文件打开的页面无法读取分享。',
    unreadableAnswer: '分享服务的回应无法读取。',
    heading: '云枢命阁 · 分享命盘',
    importLabel: '导入到本机并打开命盘',
    home: '返回首页',
    hint: '导入后会加入你当前的命例簿，不会覆盖其他命例。',
    missingRecord: '分享的命例不存在',
    badRecord: '分享的命例资料不完整，未导入。',
    deepRecord: '分享的命例数据层级过深，未导入。',
    unreadableStore: (reason) => `本机命例簿的数据无法读取（${reason}），已原样保留，未导入。`,
    noStore: '本机命例簿组件未能载入，无法导入。',
    storageFailed: '无法写入本机存储，命例簿未改变。',
    imported: '已导入，正在打开命盘',
  });

  function fault(message, cause) {
    const error = new Error(message);
    if (cause) error.cause = cause;
    return error;
  }

  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const isText = (value) => typeof value === 'string' && value.length > 0;

  // ---- Pure rules -------------------------------------------------------------------------------

  /** cardModel(share): the texts of the read-only card, straight from the service's `share`. */
  function cardModel(share) {
    const record = share.record;
    const owner = typeof share.owner === 'string' && share.owner.trim() ? share.owner : '一位朋友';
    return {
      from: `来自 ${owner} · 只读分享`,
      name: typeof record.name === 'string' && record.name ? record.name : '未命名',
      birth: `${String(record.date || '')} ${String(record.time || '')} · ${record.gender === '女' ? '女' : '男'}`,
      id: `命例簿 ID：${String(record.id || '')}`,
      note: typeof record.note === 'string' ? record.note : '',
    };
  }

  /**
   * checkedRecord(record, Records): the shared record as the record store reads it; throws the
   * user-facing message when it cannot be imported.
   */
  function checkedRecord(record, Records) {
    if (!isObject(record) || !isText(record.id)) throw fault(MSG.missingRecord);
    try {
      return Records.checkRecord(record);
    } catch (error) {
      throw fault(error.kind === 'depth' ? MSG.deepRecord : MSG.badRecord, error);
    }
  }

  /** Why the store refused to write: the book does not read, the account guard, or storage itself. */
  function refusalOf(store, reports) {
    const plan = store.repairPlan();
    if (plan) return MSG.unreadableStore(plan.reason);
    const last = reports[reports.length - 1];
    return last && last.kind === 'account' ? last.message : MSG.storageFailed;
  }

  /**
   * importRecord(record, Records, storage): puts the shared record into the book in storage (in
   * place of the record of its id, or appended) through the record store; returns the stored
   * record or throws the message the page shows, leaving a book the store cannot read untouched.
   */
  function importRecord(record, Records, storage) {
    const shared = checkedRecord(record, Records);
    const reports = [];
    const store = Records.create({ storage, onError: (message, error) => reports.push({ message, kind: error && error.kind }) });
    try {
      const saved = store.putRecord(shared);
      if (!saved) throw fault(refusalOf(store, reports));
      return saved;
    } finally {
      store.destroy();
    }
  }

  /** annotationEntries(annotations): [storage key, JSON text] of each shared annotation record that can be written. */
  function annotationEntries(annotations) {
    if (!isObject(annotations)) return [];
    return Object.keys(annotations).flatMap((chartKey) => {
      try {
        return [[ANNOTATION_PREFIX + chartKey, JSON.stringify(annotations[chartKey])]];
      } catch (error) {
        return []; // nested past what can be written as text
      }
    });
  }

  /** writeAnnotations(entries, storage): each shared drawing where this browser keeps none for that chart. */
  function writeAnnotations(entries, storage) {
    for (const [key, value] of entries) {
      try {
        // Drawings already kept for that chart are the user's own: they stay as they are.
        if (storage.getItem(key) === null) storage.setItem(key, value);
      } catch (error) {
        // A drawing that does not fit is left out; the record is what matters.
      }
    }
  }


  /** chartAddress(id): the chart page's address that opens the stored record. */
  const chartAddress = (id) => `./teaching-chart.html?record=${encodeURIComponent(id)}`;

  // ---- Page state and transitions (pure: each returns a new record) ---------------------------

  /**
   * freshImport(): the page as it opens: {stage, token, share, message, address}. stage: 'loading'
   * (the share is asked for), 'invalid' (no token), 'failed' (no share to show), 'shown' (the card),
   * 'importing', 'imported' (the page goes to address) or 'refused' (the card's line says why);
   * message: the text the stage shows.
   */
  function freshImport() {
    return { stage: 'loading', token: '', share: null, message: MSG.wait, address: '' };
  }

  /** tokenRead(page, token): the address's token; without one (or an empty one) the link is invalid. */
  function tokenRead(page, token) {
    if (!token) return { ...page, stage: 'invalid', message: MSG.noToken };
    return { ...page, token };
  }

  /** shareLoaded(page, share): the service's share is shown, its card with the import button and hint. */
  const shareLoaded = (page, share) => ({ ...page, stage: 'shown', share, message: MSG.hint });

  /** shareFailed(page, message): nothing to show: no connection, an unreadable answer or a refused share. */
  const shareFailed = (page, message) => ({ ...page, stage: 'failed', share: null, message });

  /**
   * fromDisk(page): the page was opened from the installed files, where the site's service is not:
   * a share still to be asked for fails at once, saying the link needs the web site.
   */
  const fromDisk = (page) => (page.stage === 'loading' ? shareFailed(page, MSG.needsSite) : page);

  /** importAsked(page): the import button of the shown share (pressed again after a refusal, it tries again). */
  const importAsked = (page) => ({ ...page, stage: 'importing' });

  /** importDone(page, saved): the record is in the book; the page says so and opens it on the chart page. */
  const importDone = (page, saved) => ({ ...page, stage: 'imported', message: MSG.imported, address: chartAddress(saved.id) });

  /** importRefused(page, message): the book is unchanged; the card's line says why. */
  const importRefused = (page, message) => ({ ...page, stage: 'refused', message });

  // ---- Service ------------------------------------------------------------------------------------

  /** fetchShare(token): the service's `share`; fails with the message the card shows. */
  async function fetchShare(token) {
    let response;
    try {
      response = await root.fetch(`/api/public/shares/${encodeURIComponent(token)}`, { credentials: 'same-origin' });
    } catch (error) {
      throw fault(MSG.network, error);
    }
    let answer;
    try {
      answer = await response.json();
    } catch (error) {
      if (!response.ok) throw fault(MSG.gone, error);
      throw fault(MSG.unreadableAnswer, error);
    }
    if (!response.ok) throw fault(isObject(answer) && isText(answer.error) ? answer.error : MSG.gone);
    if (!isObject(answer) || !isObject(answer.share) || !isObject(answer.share.record)) throw fault(MSG.gone);
    return answer.share;
  }

  // ---- Page ---------------------------------------------------------------------------------------

  function element(doc, tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function homeLink(doc) {
    const link = element(doc, 'a', 'btn ghost', MSG.home);
    link.href = './index.html';
    return link;
  }

  function showState(doc, title, message) {
    const card = doc.getElementById('shareCard');
    card.replaceChildren(element(doc, 'h1', 'card-title', title), element(doc, 'p', 'muted', message));
    return card;
  }

  function showFailure(doc, message) {
    showState(doc, MSG.unavailable, message).appendChild(homeLink(doc));
  }

  let toastTimer = 0;

  function toast(doc, message) {
    const box = doc.getElementById('toast');
    if (!box) return;
    box.textContent = message;
    box.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { box.hidden = true; }, TOAST_MS);
  }

  function showCard(doc, share, onImport) {
    const model = cardModel(share);
    const card = doc.getElementById('shareCard');
    const parts = [
      element(doc, 'h1', 'card-title', MSG.heading),
      element(doc, 'p', 'muted', model.from),
      element(doc, 'h2', 'record-name', model.name),
      element(doc, 'p', 'record-birth', model.birth),
      element(doc, 'p', 'muted record-id', model.id),
    ];
    if (model.note) parts.push(element(doc, 'div', 'record-note', model.note));
    const button = element(doc, 'button', 'btn primary', MSG.importLabel);
    button.type = 'button';
    button.id = 'importBtn';
    const actions = element(doc, 'div', 'actions');
    actions.append(button, homeLink(doc));
    const message = element(doc, 'p', 'msg', MSG.hint);
    message.id = 'shareMsg';
    message.setAttribute('role', 'status');
    parts.push(actions, message);
    card.replaceChildren(...parts);
    button.addEventListener('click', onImport);
    return message;
  }

  /** importShare(share): the shared record and drawings into this browser's storage; the stored record, or throws the message. */
  function importShare(share) {
    const Records = root.ChartRecords;
    if (!Records || typeof Records.create !== 'function' || typeof Records.checkRecord !== 'function') throw fault(MSG.noStore);
    let storage;
    try {
      storage = root.localStorage;
    } catch (error) {
      throw fault(MSG.storageFailed, error);
    }
    const saved = importRecord(share.record, Records, storage);
    writeAnnotations(annotationEntries(share.annotations), storage);
    return saved;
  }

  function start(doc) {
    let page = freshImport();
    let line = null;

    // Painted on entering a stage; 'loading' is the page's own markup and 'importing' shows nothing.
    function show(next) {
      page = next;
      if (page.stage === 'invalid') showState(doc, MSG.noTokenTitle, page.message);
      else if (page.stage === 'failed') showFailure(doc, page.message);
      else if (page.stage === 'shown') line = showCard(doc, page.share, onImport);
      else if (page.stage === 'refused') {
        line.textContent = page.message;
        line.classList.add('error');
      } else if (page.stage === 'imported') {
        toast(doc, page.message);
        root.location.assign(page.address);
      }
    }

    function onImport() {
      show(importAsked(page));
      let saved;
      try {
        saved = importShare(page.share);
      } catch (error) {
        show(importRefused(page, error.message));
        return;
      }
      show(importDone(page, saved));
    }

    async function load() {
      show(tokenRead(page, new URLSearchParams(root.location.search).get('token')));
      if (root.location.protocol === 'file:') show(fromDisk(page));
      if (page.stage !== 'loading') return;
      try {
        show(shareLoaded(page, await fetchShare(page.token)));
      } catch (error) {
        show(shareFailed(page, error.message));
      }
    }

    load();
  }

  const api = Object.freeze({ MESSAGES: MSG, cardModel, checkedRecord, importRecord, annotationEntries, writeAnnotations,
    chartAddress, freshImport, tokenRead, fromDisk, shareLoaded, shareFailed, importAsked, importDone, importRefused });
  root.ChartShareImport = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  if (root.document && root.document.getElementById('shareCard')) start(root.document);
})(globalThis);
