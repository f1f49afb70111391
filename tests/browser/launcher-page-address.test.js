'use strict';
// The launcher's Linux twin run from a folder whose path holds '#', '%' and '?', with a stand-in
// browser that keeps its arguments: the page address it hands over must open the chart page in
// Chromium, not a folder or a missing file that the characters would otherwise name.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchBrowser, openPage, BUILT_APP_DIR, ROOT } = require('../support/browser.js');

const LAUNCHER = path.join(ROOT, 'build', 'host', 'launcher', 'velldoushu-launcher');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The stand-in browser starts after the launcher has ended; its file appears whole, by a rename.
async function waitForFile(file) {
  for (let tries = 0; !fs.existsSync(file); tries += 1) {
    if (tries > 600) throw new Error(`the stand-in browser wrote no ${file}`);
    await sleep(50);
  }
  return fs.readFileSync(file, 'utf8');
}

test('the POSIX launcher opens the page from a folder named with #, % and ?', async () => {
  assert.ok(fs.existsSync(LAUNCHER), `${LAUNCHER} is not built (make build)`);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'launcher-address-'));
  const browser = await launchBrowser();
  try {
    const home = path.join(work, 'C#dev', '100% me?');
    fs.mkdirSync(home, { recursive: true });
    fs.copyFileSync(LAUNCHER, path.join(home, 'velldoushu-launcher'));
    fs.symlinkSync(BUILT_APP_DIR, path.join(home, 'app'));
    const record = path.join(work, 'arguments.txt');
    const standIn = path.join(work, 'stand-in-browser');
    fs.writeFileSync(standIn, `#!/bin/sh\nprintf '%s\\n' "$@" > "$RECORD.part" && /bin/mv "$RECORD.part" "$RECORD"\n`,
      { mode: 0o755 });
    // An empty search path: should the stand-in not be taken, no real browser or opener is either.
    const run = spawnSync(path.join(home, 'velldoushu-launcher'), [],
      { env: { VELLDOUSHU_BROWSER: standIn, RECORD: record, PATH: path.join(work, 'no-programs') } });
    assert.equal(run.status, 0);
    const args = (await waitForFile(record)).split('\n');
    assert.equal(args[1], `--user-data-dir=${home}/data`);
    const address = args[0].slice('--app='.length);

    const context = await browser.newContext();
    const { page, log } = await openPage(context, address);
    assert.equal(await page.evaluate(() => decodeURIComponent(location.pathname)), `${home}/app/teaching-chart.html`);
    await page.waitForFunction(() => window.VellChartAPI && document.getElementById('chartStage'));
    assert.deepEqual(log.pageErrors, []);
    await context.close();
    // Only the three characters are encoded; the space stays as it is.
    assert.equal(address, `file://${work}/C%23dev/100%25 me%3F/app/teaching-chart.html`);
  } finally {
    await browser.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
