'use strict';
// Opens built pages in the system Chromium by their file: address, as the launcher does,
// and records what a page says and asks for so tests can insist on a quiet, offline page.
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
// VELLDOUSHU_PAYLOAD points at another assembled tree (tools/assemble-payload.sh DIR).
const BUILT_APP_DIR = path.join(path.resolve(ROOT, process.env.VELLDOUSHU_PAYLOAD || 'build/payload'), 'app');
const SCREENSHOT_DIR = path.join(ROOT, 'build', 'screenshots');
const BROWSER_CANDIDATES = ['/usr/bin/chromium', '/usr/bin/chromium-browser', '/usr/bin/google-chrome'];

// Keep the browser off the network: this machine has none, and the product never needs one.
const OFFLINE_FLAGS = [
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-quic', '--no-first-run', '--disable-gpu', '--disable-features=Translate,MediaRouter',
];

function browserPath() {
  const fromEnv = process.env.VELLDOUSHU_BROWSER;
  if (fromEnv) return fromEnv;
  const found = BROWSER_CANDIDATES.find((file) => fs.existsSync(file));
  if (!found) throw new Error('No Chromium found; install the Debian package "chromium".');
  return found;
}

/** launchBrowser(): Promise<Browser> — headless Chromium with the offline flags. */
function launchBrowser() {
  return chromium.launch({ executablePath: browserPath(), headless: true, args: OFFLINE_FLAGS });
}

/** builtPageUrl(name: string, query?: string): string — file: address of a built page. */
function builtPageUrl(name, query = '') {
  return pathToFileURL(path.join(BUILT_APP_DIR, name)).href + query;
}

/**
 * openPage(context: BrowserContext, url: string, options?: {waitUntil?: string}): Promise<{page, log}>
 * Opens url in a new page; log collects console errors, page errors and every requested address.
 */
async function openPage(context, url, options = {}) {
  const page = await context.newPage();
  const log = { consoleErrors: [], pageErrors: [], requests: [] };
  page.on('console', (message) => { if (message.type() === 'error') log.consoleErrors.push(message.text()); });
  page.on('pageerror', (error) => log.pageErrors.push(String(error && error.stack || error)));
  page.on('request', (request) => log.requests.push(request.url()));
  await page.goto(url, { waitUntil: options.waitUntil || 'load' });
  return { page, log };
}

/** nonLocalRequests(log): string[] — requests that would leave the local disk. */
function nonLocalRequests(log) {
  return log.requests.filter((url) => !/^(file:|data:|blob:|about:)/.test(url));
}

/** saveScreenshot(page, name: string): Promise<string> — PNG under build/screenshots/. */
async function saveScreenshot(page, name) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = path.join(SCREENSHOT_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// An in-page function (src) → a 2D context holding the image, drawn at its own size.
const IMAGE_CONTEXT = async (src) => {
  const image = new Image();
  image.src = src;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  return context;
};

// An in-page function (src) → {width, height, data}: an image's RGBA pixels.
const IMAGE_PIXELS = `async (src) => {
  const context = await (${IMAGE_CONTEXT})(src);
  const { width, height } = context.canvas;
  return { width, height, data: context.getImageData(0, 0, width, height).data };
}`;

/**
 * withImagePixels(page, body, arg): runs body(imagePixels, arg) in the page, imagePixels being
 * IMAGE_PIXELS; arg must survive JSON. Resolves to what body returns.
 */
function withImagePixels(page, body, arg) {
  return page.evaluate(`(${body})(${IMAGE_PIXELS}, ${JSON.stringify(arg)})`);
}

/**
 * inScreenshot(page, png: Buffer, read: (context, value) => result, value): Promise<result> — read
 * (its source, run in the page) over a 2D context holding the screenshot, given value.
 */
function inScreenshot(page, png, read, value) {
  const src = `data:image/png;base64,${png.toString('base64')}`;
  return page.evaluate(`(async () => (${read})(await (${IMAGE_CONTEXT})(${JSON.stringify(src)}), ${JSON.stringify(value)}))()`);
}

/**
 * screenColours(page, points: [x, y][]): Promise<[r, g, b][]> — what the screen shows at each point
 * (CSS pixels of the viewport), read from a screenshot, so colours are checked as a user sees them.
 */
async function screenColours(page, points) {
  const png = await page.screenshot();
  const ratio = await page.evaluate(() => devicePixelRatio);
  return inScreenshot(page, png, (context, [list, scale]) => list.map(([x, y]) =>
    Array.from(context.getImageData(Math.floor(x * scale), Math.floor(y * scale), 1, 1).data.slice(0, 3))), [points, ratio]);
}

module.exports = { launchBrowser, builtPageUrl, openPage, nonLocalRequests, saveScreenshot, screenColours, inScreenshot,
  withImagePixels,
  BUILT_APP_DIR, SCREENSHOT_DIR, ROOT };
