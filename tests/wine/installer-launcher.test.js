'use strict';
// The real Windows installer and launcher under Wine, in a throwaway prefix with its own
// display (Xvfb) and home folder. The installer must unpack exactly the tree that the
// assembled payload holds now; a stand-in browser of ours records how the launcher starts it.
//
// Under Wine 8 the shortcut script cannot succeed (its ChrW raises, and so do the start-menu
// folder and an icon location without an index), so the second completion text is expected.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../..');
const WINE = '/usr/lib/wine/wine64';
const WINESERVER = '/usr/lib/wine/wineserver';
const WIN_BUILD = path.resolve(ROOT, process.env.VELLDOUSHU_WIN_BUILD || 'build/win');
const PAYLOAD = path.resolve(ROOT, process.env.VELLDOUSHU_PAYLOAD || 'build/payload');
const INSTALLER = path.join(WIN_BUILD, 'installer', 'VellDoushuSetup.exe');
const LAUNCHER = path.join(WIN_BUILD, 'launcher', 'VellDoushu.exe');
const SCREENSHOT = path.join(ROOT, 'build', 'screenshots', 'installer-message-box.png');
// The Win32 platform layer, built into the probe that shows a message through it.
const NATIVE = path.join(ROOT, 'native');
const NATIVE_SOURCES = ['platform_win.cpp', 'paths.cpp', 'command_line.cpp', 'write_all.cpp']
  .map((name) => path.join(NATIVE, name));

const DONE = '云枢命阁 安装完成';
const FAILED = '云枢命阁安装失败';
const BROWSER_SWITCHES = ['--no-first-run', '--disable-features=Translate', '--window-size=1280,820'];

function wineProblem() {
  if (!fs.existsSync(WINE)) return `Wine is not installed (${WINE} missing)`;
  const version = spawnSync(WINE, ['--version'], { encoding: 'utf8' });
  if (version.status !== 0) return `Wine cannot start: ${version.error || version.stderr}`;
  return null;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Everything the suite makes lives here and goes away afterwards.
const state = { work: null, env: null, xvfb: null, drive: null, user: null, helpers: {} };

function unixPath(windowsPath) {
  assert.match(windowsPath, /^C:\\/);
  return path.join(state.drive, ...windowsPath.slice(3).split('\\'));
}

function windowsPath(file) {
  return 'Z:' + path.resolve(file).replace(/\//g, '\\');
}

function runWine(args, { wait = true, cwd, env = state.env } = {}) {
  const child = spawn(WINE, args, { env, stdio: 'ignore', cwd });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return wait ? exited : { child, exited };
}

// Waits until every program in the prefix has ended (the prefix's server with them), so a
// program started in the background has done all it would do; the next Wine run starts it again.
function wineEnded() {
  return new Promise((resolve) => spawn(WINESERVER, ['-w'], { env: state.env, stdio: 'ignore' }).on('exit', resolve));
}

function xdotool(...args) {
  return spawnSync('xdotool', args, { env: state.env, encoding: 'utf8' });
}

async function waitFor(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function compileHelper(name, extra, outputName = `${name}.exe`) {
  const output = path.join(state.work, outputName);
  const source = path.join(__dirname, 'helpers', `${name}.cpp`);
  const build = spawnSync('x86_64-w64-mingw32-g++-posix',
    ['-std=c++20', '-O1', '-municode', '-static', '-s', source, '-o', output, ...extra], { encoding: 'utf8' });
  assert.equal(build.status, 0, build.stderr);
  return output;
}

async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('error', (error) => reject(new Error(`Xvfb cannot start: ${error.message}`)));
    xvfb.on('exit', () => reject(new Error('Xvfb ended before it gave a display')));
  });
  return { xvfb, display: `:${display}` };
}

// Runs a program that shows one message box with one of the captions, waits for the box, reads
// caption and text, dismisses it and waits for the exit code. A program that ends without a box
// fails the wait at once.
async function runWithMessageBox(args, captions, { screenshot = false, cwd, env } = {}) {
  const started = Date.now();
  const { exited } = runWine(args, { wait: false, cwd, env });
  let ended = false;
  exited.then(() => { ended = true; });
  const window = await waitFor(() => {
    const found = xdotool('search', '--name', `^(${captions.join('|')})$`);
    if (found.status !== 0 && ended) throw new Error(`${args[0]} ended without showing its message box`);
    return found.status === 0 && found.stdout.trim().split('\n')[0];
  }, 60000, 'the message box');
  const boxAfterMs = Date.now() - started;
  const caption = xdotool('getwindowname', window).stdout.replace(/\n$/, '');
  const textFile = path.join(state.work, 'message.txt');
  fs.rmSync(textFile, { force: true });
  assert.equal(await runWine([state.helpers.readMessageBox, caption, windowsPath(textFile)]), 0);
  const text = fs.readFileSync(textFile, 'utf8');
  if (screenshot) {
    fs.mkdirSync(path.dirname(SCREENSHOT), { recursive: true });
    const shot = spawnSync('import', ['-window', 'root', SCREENSHOT], { env: state.env });
    if (shot.status !== 0) console.log(`no screenshot of the message box (ImageMagick import): ${shot.error || shot.stderr}`);
  }
  await waitFor(() => {
    xdotool('windowfocus', window, 'key', 'Return');
    return xdotool('search', '--name', `^${caption}$`).status !== 0;
  }, 10000, 'the message box to close');
  return { caption, text, exitCode: await exited, boxAfterMs };
}

// The installer, through with-environment when variables are given.
function runInstaller(settings = null, options = {}) {
  const args = settings ? [state.helpers.withEnvironment, ...settings, '--', windowsPath(INSTALLER)] : [INSTALLER];
  return runWithMessageBox(args, [DONE, FAILED], options);
}

function listTree(folder, relative = '') {
  const entries = [];
  for (const name of fs.readdirSync(path.join(folder, relative)).sort()) {
    const item = path.join(relative, name);
    const isFolder = fs.statSync(path.join(folder, item)).isDirectory();
    entries.push(isFolder ? `${item}/` : item);
    if (isFolder) entries.push(...listTree(folder, item));
  }
  return entries;
}

function recordedStart(folder) {
  const file = path.join(folder, 'arguments.txt');
  if (!fs.existsSync(file)) return null;
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  lines.pop();
  return { workDir: lines[0], args: lines.slice(1) };
}

function placeBrowser(programFiles, vendorPath) {
  const folder = path.join(programFiles, ...vendorPath.slice(0, -1));
  fs.mkdirSync(folder, { recursive: true });
  fs.copyFileSync(state.helpers.recordArguments, path.join(folder, vendorPath.at(-1)));
  return folder;
}

const problem = wineProblem();

describe('Windows programs under Wine', { skip: problem || false, timeout: 240000 }, () => {
  let installFolder;
  let systemEdge;

  before(async () => {
    for (const file of [INSTALLER, LAUNCHER]) assert.ok(fs.existsSync(file), `${file} is not built`);
    assert.ok(fs.existsSync(path.join(PAYLOAD, 'app', 'teaching-chart.html')), `${PAYLOAD} is not assembled`);
    fs.mkdirSync(path.join(ROOT, 'build'), { recursive: true });
    state.work = fs.mkdtempSync(path.join(ROOT, 'build', 'wine-suite-'));
    const home = path.join(state.work, 'home');
    fs.mkdirSync(home);
    state.helpers.recordArguments = compileHelper('record-arguments', ['-mwindows', '-lshell32']);
    state.helpers.readMessageBox = compileHelper('read-message-box', []);
    state.helpers.withEnvironment = compileHelper('with-environment', []);
    state.helpers.plantedUser32 = compileHelper('planted-user32', ['-shared'], 'user32.dll');
    state.helpers.showMessage = compileHelper('show-message', [...NATIVE_SOURCES, `-I${NATIVE}`,
      '-DUNICODE', '-D_UNICODE', '-DWIN32_LEAN_AND_MEAN', '-DNOMINMAX']);

    const { xvfb, display } = await startDisplay();
    state.xvfb = xvfb;
    state.env = {
      ...process.env,
      HOME: home,  // the prefix links its desktop to the home folder: keep it in here
      // Wine reads command lines and writes window names in the locale's encoding.
      LANG: 'C.UTF-8',
      LC_ALL: 'C.UTF-8',
      DISPLAY: display,
      WINEPREFIX: path.join(state.work, 'prefix'),
      WINEDEBUG: '-all',
      // No add-on installers and no desktop entries for the start menu.
      WINEDLLOVERRIDES: 'mscoree,mshtml=;winemenubuilder.exe=d',
    };
    assert.equal(await runWine(['wineboot', '-i']), 0, 'prefix initialisation');
    // A fresh prefix has no font with Chinese letters; the message box font gets one.
    assert.equal(await runWine(['reg', 'add', 'HKCU\\Software\\Wine\\Fonts\\Replacements', '/v', 'Tahoma',
      '/t', 'REG_SZ', '/d', 'Noto Sans CJK SC', '/f']), 0);
    state.drive = path.join(state.env.WINEPREFIX, 'drive_c');
    state.user = fs.readdirSync(path.join(state.drive, 'users')).find((name) => name !== 'Public');
    installFolder = `C:\\users\\${state.user}\\AppData\\Local\\VellDoushu`;
    systemEdge = placeBrowser(path.join(state.drive, 'Program Files (x86)'),
      ['Microsoft', 'Edge', 'Application', 'msedge.exe']);
  });

  after(async () => {
    if (state.env) await runWine(['wineboot', '-e']).catch(() => {});
    if (state.env) spawnSync(WINESERVER, ['-k'], { env: state.env });
    if (state.xvfb) state.xvfb.kill();
    if (state.work && !process.env.VELLDOUSHU_KEEP_WINE) fs.rmSync(state.work, { recursive: true, force: true });
  });

  it('unpacks the carried tree byte for byte, runs and deletes the script, starts the launcher, reports', async () => {
    const result = await runInstaller(null, { screenshot: true });
    console.log(`installer: message box after ${result.boxAfterMs} ms (unpack, script host, launcher start)`);
    assert.equal(result.caption, DONE);
    assert.equal(result.text, '程序已安装。\n但桌面快捷方式没有创建成功。\n\n'
      + '请打开安装目录，右键 VellDoushu.exe → 发送到 → 桌面快捷方式。\n\n目录：' + installFolder);
    assert.equal(result.exitCode, 0);

    const installed = unixPath(installFolder);
    const carried = listTree(PAYLOAD);
    // "data" is the browser profile the launcher made; nothing else may differ.
    assert.deepEqual(listTree(installed).filter((entry) => !entry.startsWith('data/')), carried);
    for (const entry of carried.filter((item) => !item.endsWith('/'))) {
      assert.ok(fs.readFileSync(path.join(installed, entry)).equals(fs.readFileSync(path.join(PAYLOAD, entry))),
        `${entry} differs`);
    }
    assert.ok(!fs.existsSync(path.join(installed, 'create-shortcut.vbs')));

    const start = await waitFor(() => recordedStart(systemEdge), 20000, 'the launcher to start the browser');
    assert.deepEqual(start, {
      workDir: installFolder,
      args: [`--app=file:///${installFolder.replace(/\\/g, '/')}/app/teaching-chart.html`,
        `--user-data-dir=${installFolder}\\data`, ...BROWSER_SWITCHES],
    });
    assert.ok(fs.statSync(path.join(installed, 'data')).isDirectory());
  });

  it('a second run overwrites carried files in place and keeps files it does not carry', async () => {
    const installed = unixPath(installFolder);
    const page = path.join(installed, 'app', 'teaching-chart.html');
    fs.writeFileSync(page, 'edited');
    fs.writeFileSync(path.join(installed, 'data', 'Local State'), 'profile');
    fs.writeFileSync(path.join(installed, 'notes.txt'), 'mine');
    const result = await runInstaller();
    assert.equal(result.caption, DONE);
    assert.ok(fs.readFileSync(page).equals(fs.readFileSync(path.join(PAYLOAD, 'app', 'teaching-chart.html'))));
    assert.equal(fs.readFileSync(path.join(installed, 'data', 'Local State'), 'utf8'), 'profile');
    assert.equal(fs.readFileSync(path.join(installed, 'notes.txt'), 'utf8'), 'mine');
  });

  it('chooses the user folder from LOCALAPPDATA, then APPDATA, and reports what fails', async () => {
    const blocked = path.join(state.drive, 'blocked');
    fs.mkdirSync(blocked);
    fs.writeFileSync(path.join(blocked, 'VellDoushu'), 'a file where the folder should go');
    // A folder where the last carried file should go: everything before it is written.
    fs.mkdirSync(path.join(state.drive, 'occupied', 'VellDoushu', 'icon.ico'), { recursive: true });
    const cases = [
      { name: 'empty LOCALAPPDATA', settings: ['LOCALAPPDATA=', 'APPDATA=C:\\测试 用户\\Roaming'],
        caption: DONE, textEnd: '\n目录：C:\\测试 用户\\Roaming\\VellDoushu', folder: 'C:\\测试 用户\\Roaming\\VellDoushu' },
      { name: 'neither set', settings: ['LOCALAPPDATA', 'APPDATA='], caption: FAILED, text: '找不到用户目录。' },
      { name: 'folder blocked by a file', settings: ['LOCALAPPDATA=C:\\blocked'], caption: FAILED,
        textStart: 'mkdir C:\\blocked\\VellDoushu: ' },
      { name: 'file blocked by a folder', settings: ['LOCALAPPDATA=C:\\occupied'], caption: FAILED,
        textStart: 'open C:\\occupied\\VellDoushu\\icon.ico: ', folder: 'C:\\occupied\\VellDoushu' },
    ];
    for (const c of cases) {
      const result = await runInstaller(c.settings);
      assert.equal(result.caption, c.caption, c.name);
      assert.equal(result.exitCode, 0, c.name);
      if (c.text) assert.equal(result.text, c.text, c.name);
      if (c.textEnd) assert.ok(result.text.endsWith(c.textEnd), `${c.name}: ${result.text}`);
      if (c.textStart) {
        // The system's own wording follows, without a trailing line break.
        assert.ok(result.text.startsWith(c.textStart), `${c.name}: ${result.text}`);
        assert.match(result.text.slice(c.textStart.length), /^\S.*\S$/, c.name);
      }
      if (c.folder) {
        const installed = unixPath(c.folder);
        assert.ok(fs.readFileSync(path.join(installed, 'VellDoushu.exe')).equals(
          fs.readFileSync(path.join(PAYLOAD, 'VellDoushu.exe'))), c.name);
      }
    }
  });

  it('looks for the script host in absolute PATH folders only, never through the current folder', async () => {
    // A stand-in host that would end with 0 waits in the folder the installer is started from.
    const current = path.join(state.work, 'download folder');
    fs.mkdirSync(current);
    fs.copyFileSync(state.helpers.recordArguments, path.join(current, 'wscript.exe'));
    const result = await runInstaller(['PATH=.;C:\\windows\\system32;C:\\windows'], { cwd: current });
    assert.equal(result.caption, DONE);
    assert.equal(recordedStart(current), null, 'the stand-in in the current folder was started');
    assert.ok(result.text.startsWith('程序已安装。'), result.text);
  });

  it('the platform layer shows a message with the system\'s user32.dll, never one beside the program', async () => {
    // Wine takes its own user32 whatever lies beside a program; told to prefer a native one, it
    // searches as Windows does. It also loads user32 into every GUI program at start, so the probe
    // is a console program that, like the installer on Windows, has none until it shows a message.
    const download = path.join(state.work, 'planted');
    fs.mkdirSync(download);
    const probe = path.join(download, 'show-message.exe');
    fs.copyFileSync(state.helpers.showMessage, probe);
    fs.copyFileSync(state.helpers.plantedUser32, path.join(download, 'user32.dll'));
    const env = { ...state.env, WINEDLLOVERRIDES: `${state.env.WINEDLLOVERRIDES};user32=n,b` };
    const result = await runWithMessageBox([probe], ['planted-user32 probe'], { cwd: download, env });
    assert.deepEqual([result.text, result.exitCode], ['shown', 0]);
    assert.ok(!fs.existsSync(path.join(download, 'planted-user32-called.txt')), 'the planted user32.dll was loaded');
  });

  it('starts the browser on an address that names the page in an app-data folder with # and %', async () => {
    const localAppData = `C:\\users\\${state.user}\\C#dev\\100% me`;
    const folder = `${localAppData}\\VellDoushu`;
    fs.rmSync(path.join(systemEdge, 'arguments.txt'), { force: true });
    const result = await runInstaller([`LOCALAPPDATA=${localAppData}`]);
    assert.equal(result.caption, DONE);
    // A launcher of an earlier case may still write; only this install's start counts.
    const start = await waitFor(() => {
      const recorded = recordedStart(systemEdge);
      return recorded && recorded.workDir === folder && recorded;
    }, 20000, 'the launcher of the install in the folder with # and %');
    const address = start.args[0].slice('--app='.length);
    assert.equal(address, `file:///C:/users/${state.user}/C%23dev/100%25 me/VellDoushu/app/teaching-chart.html`);
    const url = new URL(address);
    assert.deepEqual([url.hash, url.search], ['', '']);
    assert.equal(decodeURIComponent(url.pathname), `/${folder.replace(/\\/g, '/')}/app/teaching-chart.html`);
    assert.equal(start.args[1], `--user-data-dir=${folder}\\data`);
    assert.ok(fs.existsSync(path.join(unixPath(folder), 'app', 'teaching-chart.html')));
  });

  describe('launcher', () => {
    const home = 'C:\\云枢 测试 目录';
    const programFiles = 'C:\\浏览器 程序 (x86)';
    let edge;
    let chrome;

    before(() => {
      const folder = unixPath(home);
      fs.mkdirSync(path.join(folder, 'app'), { recursive: true });
      fs.copyFileSync(LAUNCHER, path.join(folder, 'VellDoushu.exe'));
      fs.copyFileSync(path.join(PAYLOAD, 'app', 'teaching-chart.html'), path.join(folder, 'app', 'teaching-chart.html'));
      edge = placeBrowser(unixPath(programFiles), ['Microsoft', 'Edge', 'Application', 'msedge.exe']);
      chrome = placeBrowser(unixPath(programFiles), ['Google', 'Chrome', 'Application', 'chrome.exe']);
    });

    const runLauncher = () => runWine([state.helpers.withEnvironment, `ProgramFiles(x86)=${programFiles}`,
      '--', `${home}\\VellDoushu.exe`]);

    it('starts the first candidate with exactly the five arguments, from a path with spaces and Chinese', async () => {
      assert.equal(await runLauncher(), 0);
      const start = await waitFor(() => recordedStart(edge), 20000, 'the stand-in browser');
      assert.deepEqual(start, {
        workDir: home,
        args: ['--app=file:///C:/云枢 测试 目录/app/teaching-chart.html', `--user-data-dir=${home}\\data`,
          ...BROWSER_SWITCHES],
      });
      assert.ok(fs.statSync(path.join(unixPath(home), 'data')).isDirectory());
      assert.equal(recordedStart(chrome), null, 'Chrome is never looked at when Edge starts');
    });

    it('does nothing at all when the page is missing', async () => {
      fs.rmSync(path.join(edge, 'arguments.txt'));
      fs.rmSync(path.join(unixPath(home), 'data'), { recursive: true });
      fs.rmSync(path.join(unixPath(home), 'app', 'teaching-chart.html'));
      assert.equal(await runLauncher(), 0);
      await wineEnded();
      assert.equal(recordedStart(edge), null);
      assert.equal(recordedStart(chrome), null);
      assert.ok(!fs.existsSync(path.join(unixPath(home), 'data')));
    });
  });
});
