'use strict';
// The chart page's head and inline scripts: load order, offline behaviour, splash and zoom guard.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, builtPageUrl, openPage, nonLocalRequests, saveScreenshot, BUILT_APP_DIR } =
  require('../support/browser.js');

const STYLE_SHEETS = [
  'teaching-chart.css?v=71', 'teaching-chart-palaces.css?v=95', 'teaching-chart-taiji.css?v=14',
  'teaching-chart-birth-picker.css?v=1', 'teaching-chart-birth-wheel.css?v=5', 'teaching-chart-bazi-reverse-ui.css?v=2',
  'teaching-chart-compare.css?v=10', 'teaching-chart-bazi.css?v=23', 'teaching-chart-header.css?v=12',
  'teaching-chart-library.css?v=5', 'teaching-chart-library-book.css?v=2', 'teaching-chart-notes.css?v=1',
  'teaching-chart-zizhan.css?v=2', 'teaching-chart-particles.css?v=1',
];
const SCRIPTS = [
  'iztro.min.js', 'chart-analysis-core.js?v=3', 'teaching-chart-calendar.js?v=1', 'teaching-chart-solar-time.js?v=2',
  'teaching-chart-months.js?v=2', 'teaching-chart-regions.js?v=1', 'teaching-chart-time-editor.js?v=5',
  'teaching-chart-birth-picker.js?v=1', 'teaching-chart-birth-wheel.js?v=16', 'teaching-chart-bazi-reverse-ui.js?v=2',
  'teaching-blackboard-relations.js?v=33', 'teaching-chart-records.js?v=5', 'teaching-chart-share.js?v=25',
  'teaching-chart-stem-combine.js?v=4', 'teaching-chart-taiji-renderer.js?v=44', 'teaching-chart-compare.js?v=13',
  'vendor/lunar-1.7.7.js', 'teaching-chart-bazi-terms.js?v=1', 'teaching-chart-bazi-core.js?v=2',
  'teaching-chart-bazi-reverse.js?v=1', 'vendor/openfate-branch-interactions-2.0.0.js',
  'teaching-chart-bazi-interactions.js?v=1', 'teaching-chart-bazi-reference-options.js?v=1',
  'teaching-chart-bazi.js?v=28', 'teaching-chart-library.js?v=4', 'teaching-chart-library-book.js?v=2',
  'teaching-chart-notes.js?v=1', 'teaching-chart.js?v=44', 'teaching-chart-background.js?v=1',
  'teaching-chart-eye-care.js?v=1', 'teaching-chart-header.js?v=9', 'teaching-chart-period-scroll.js?v=3',
  'teaching-chart-hour-center.js?v=3', 'teaching-chart-annotations.js?v=22', 'teaching-chart-zizhan.js?v=3',
  'teaching-chart-particles.js?v=1',
];

let browser;
test.before(async () => { browser = await launchBrowser(); });
test.after(async () => { await browser?.close(); });

// The page alone in a folder with only its icons: its scripts are missing, so no chart is ever drawn and only
// the inline parts act. The splash and zoom rules are timed with a virtual clock.
function lonePageUrl() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'chart-page-'));
  fs.copyFileSync(path.join(BUILT_APP_DIR, 'teaching-chart.html'), path.join(dir, 'teaching-chart.html'));
  fs.cpSync(path.join(BUILT_APP_DIR, 'icons'), path.join(dir, 'icons'), { recursive: true });
  return pathToFileURL(path.join(dir, 'teaching-chart.html')).href;
}

async function openWithClock(url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
  await page.clock.pauseAt(new Date('2026-01-01T00:00:01Z'));
  await page.goto(url);
  return { context, page };
}

const splashState = (page) => page.evaluate(() => {
  const boot = document.getElementById('appBoot');
  return boot ? (boot.classList.contains('hide') ? 'fading' : 'shown') : 'removed';
});

test('the head links the style sheets and deferred scripts in load order', async () => {
  const context = await browser.newContext();
  const { page, log } = await openPage(context, builtPageUrl('teaching-chart.html'));
  const head = await page.evaluate(() => ({
    sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((link) => link.getAttribute('href')),
    scripts: [...document.querySelectorAll('script[src]')].map((script) => ({ src: script.getAttribute('src'), defer: script.defer })),
    viewport: document.querySelector('meta[name="viewport"]').content,
    // A browser in another language must not offer to translate the page over its header.
    translate: document.documentElement.translate,
  }));
  assert.deepEqual(head.sheets, STYLE_SHEETS.map((name) => `./${name}`));
  assert.deepEqual(head.scripts.map((script) => script.src), SCRIPTS.map((name) => `./${name}`));
  assert.ok(head.scripts.every((script) => script.defer));
  assert.equal(head.viewport, 'width=device-width, initial-scale=1, minimum-scale=1, maximum-scale=1, user-scalable=no');
  assert.equal(head.translate, false);
  assert.deepEqual(log.pageErrors, []);
  assert.deepEqual(nonLocalRequests(log), []);
  assert.ok(!log.requests.some((url) => url.includes('offline-sw.js')));
  await context.close();
});

// Records registrations instead of making them, so the rule can be seen on any origin. Where the browser
// hides service workers (plain http away from loopback) a stand-in appears, so the page's own rule decides.
const RECORD_REGISTRATIONS = () => {
  window.registeredWorkers = [];
  const register = (url) => {
    window.registeredWorkers.push(url);
    return Promise.resolve({ update: () => Promise.resolve() });
  };
  if (navigator.serviceWorker) navigator.serviceWorker.register = register;
  else if (window.location.protocol === 'http:') Object.defineProperty(navigator, 'serviceWorker', { value: { register } });
};

test('the offline worker is registered only over https or from loopback', async (t) => {
  const html = fs.readFileSync(path.join(BUILT_APP_DIR, 'teaching-chart.html'));
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(request.url.startsWith('/teaching-chart.html') ? html : '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const served = `http://127.0.0.1:${server.address().port}/teaching-chart.html`;
  // Every other origin is answered inside the browser, so no request leaves the machine.
  const routed = (origin) => `${origin}/teaching-chart.html?routed`;
  const cases = [
    ['file:', lonePageUrl(), []],
    ['loopback', served, ['./offline-sw.js']],
    ['localhost', routed('http://localhost:8080'), ['./offline-sw.js']],
    ['IPv6 loopback', routed('http://[::1]:8080'), ['./offline-sw.js']],
    ['https', routed('https://charts.example.test'), ['./offline-sw.js']],
    ['plain http elsewhere', routed('http://charts.example.test'), []],
    ['a host name that only starts like a loopback address', routed('http://127.example.test'), []],
  ];
  for (const [name, url, expected] of cases) {
    await t.test(name, async () => {
      const context = await browser.newContext();
      await context.addInitScript(RECORD_REGISTRATIONS);
      await context.route((address) => address.port !== String(server.address().port), (route) =>
        route.fulfill({ contentType: 'text/html; charset=utf-8', body: route.request().url().endsWith('?routed') ? html : '' }));
      const page = await context.newPage();
      await page.goto(url);
      assert.deepEqual(await page.evaluate(() => window.registeredWorkers), expected);
      await context.close();
    });
  }
  server.close();
});

test('the splash hides at the first of its three moments', async (t) => {
  const cases = [
    { name: 'no chart at all', act: null, stillShownAt: 7990, fadingBy: 8000 },
    { name: 'first chart-rendered', act: 'rendered', stillShownAt: 319, fadingBy: 320 },
    { name: 'a palace appears', act: 'palace', stillShownAt: 300, fadingBy: 120 + 420 },
  ];
  for (const { name, act, stillShownAt, fadingBy } of cases) {
    await t.test(name, async () => {
      const { context, page } = await openWithClock(lonePageUrl());
      if (act === 'rendered') {
        await page.evaluate(() => document.getElementById('chartStage').dispatchEvent(new CustomEvent('chart-rendered')));
      } else if (act === 'palace') {
        await page.evaluate(() => { const div = document.createElement('div'); div.className = 'palace'; document.body.append(div); });
      }
      if (!act) await saveScreenshot(page, 'page-shell-splash');
      await page.clock.runFor(stillShownAt);
      assert.equal(await splashState(page), 'shown');
      await page.clock.runFor(fadingBy - stillShownAt);
      assert.equal(await splashState(page), 'fading');
      await page.clock.runFor(380);
      assert.equal(await splashState(page), 'removed');
      await context.close();
    });
  }
});

test('the zoom guard cancels zoom gestures and nothing else', async () => {
  const { context, page } = await openWithClock(lonePageUrl());
  const cancelled = await page.evaluate(() => {
    const fire = (event) => !document.body.dispatchEvent(event);
    const wheel = (init) => fire(new WheelEvent('wheel', { cancelable: true, bubbles: true, deltaY: 100, ...init }));
    const key = (init) => fire(new KeyboardEvent('keydown', { cancelable: true, bubbles: true, ...init }));
    return {
      ctrlWheel: wheel({ ctrlKey: true }), metaWheel: wheel({ metaKey: true }), plainWheel: wheel({}),
      dblclick: fire(new MouseEvent('dblclick', { cancelable: true, bubbles: true })),
      ctrlPlus: key({ key: '+', ctrlKey: true }), ctrlZero: key({ key: '0', ctrlKey: true }),
      metaMinus: key({ key: '-', metaKey: true }), ctrlEquals: key({ key: '=', ctrlKey: true }),
      plainPlus: key({ key: '+' }), ctrlA: key({ key: 'a', ctrlKey: true }),
      gesture: fire(new Event('gesturestart', { cancelable: true, bubbles: true })),
    };
  });
  assert.deepEqual(cancelled, {
    ctrlWheel: true, metaWheel: true, plainWheel: false, dblclick: true,
    ctrlPlus: true, ctrlZero: true, metaMinus: true, ctrlEquals: true, plainPlus: false, ctrlA: false,
    gesture: true,
  });
  await context.close();
});

test('the zoom guard cancels double taps and pinches, not single taps or one-finger moves', async () => {
  const { context, page } = await openWithClock(lonePageUrl());
  // Each step waits `after` milliseconds, then fires a touch event with `fingers` touches still down.
  const steps = [
    { name: 'first tap', type: 'touchend', after: 0, fingers: 0, cancelled: false },
    { name: 'second tap 319 ms later', type: 'touchend', after: 319, fingers: 0, cancelled: true },
    { name: 'tap 321 ms after that', type: 'touchend', after: 321, fingers: 0, cancelled: false },
    { name: 'quick lift with a finger left', type: 'touchend', after: 100, fingers: 1, cancelled: false },
    { name: 'one-finger move', type: 'touchmove', after: 0, fingers: 1, cancelled: false },
    { name: 'two-finger move', type: 'touchmove', after: 0, fingers: 2, cancelled: true },
  ];
  const seen = [];
  for (const { type, after, fingers } of steps) {
    await page.clock.runFor(after);
    seen.push(await page.evaluate(([eventType, count]) => {
      const touches = Array.from({ length: count }, (_, identifier) => new Touch({ identifier, target: document.body }));
      return !document.body.dispatchEvent(new TouchEvent(eventType, { cancelable: true, bubbles: true, touches }));
    }, [type, fingers]));
  }
  assert.deepEqual(seen, steps.map((step) => step.cancelled), steps.map((step) => step.name).join(', '));
  const gestures = await page.evaluate(() => ['gesturestart', 'gesturechange', 'gestureend']
    .map((name) => !document.body.dispatchEvent(new Event(name, { cancelable: true, bubbles: true }))));
  assert.deepEqual(gestures, [true, true, true]);
  await context.close();
});

test('the Android class follows the user-agent text', async (t) => {
  for (const [userAgent, expected] of [['Mozilla/5.0 (Linux; ANDROID 14) Mobile', true], ['Mozilla/5.0 (X11; Linux x86_64)', false]]) {
    await t.test(userAgent, async () => {
      const context = await browser.newContext({ userAgent });
      const page = await context.newPage();
      await page.goto(lonePageUrl());
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('is-android-app')), expected);
      await context.close();
    });
  }
});
