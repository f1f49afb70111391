'use strict';
// Loads the page's own script files into a fresh vm context, the way the page loads them:
// plain scripts sharing one global object, with the real libraries in front of them.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..');
const APP_DIR = path.join(ROOT, 'payload', 'app');

// Library files are not committed; the page's names map to the installed packages.
const LIBRARY_FILES = Object.freeze({
  'iztro.min.js': path.join(ROOT, 'node_modules', 'iztro', 'dist', 'iztro.min.js'),
  'vendor/lunar-1.7.7.js': path.join(ROOT, 'node_modules', 'lunar-javascript', 'lunar.js'),
  'vendor/html2canvas.min.js': path.join(ROOT, 'node_modules', 'html2canvas', 'dist', 'html2canvas.min.js'),
});

const scriptCache = new Map();

function compiledScript(name) {
  let script = scriptCache.get(name);
  if (!script) {
    const file = LIBRARY_FILES[name] || path.join(APP_DIR, name);
    script = new vm.Script(fs.readFileSync(file, 'utf8'), { filename: file });
    scriptCache.set(name, script);
  }
  return script;
}

/**
 * loadScripts(names: string[], options?: {globals?: object, libraries?: boolean, exportsOf?: string}): object
 * Runs iztro and lunar-javascript (unless libraries is false), then each named page script
 * (paths relative to payload/app), in one new context; returns that context's global object.
 * The script named by exportsOf runs with a `module` object, and what it puts in module.exports
 * is the global's `moduleExports`; only that script sees one, since the lunar library would
 * otherwise export itself there instead of publishing its globals.
 * @example const { ChartAnalysisCore } = loadScripts(['chart-analysis-core.js']);
 */
function loadScripts(names, options = {}) {
  const sandbox = { console, setTimeout, clearTimeout, setInterval, clearInterval, queueMicrotask,
    URL, TextEncoder, TextDecoder, structuredClone, ...(options.globals || {}) };
  const context = vm.createContext(sandbox);
  const global = vm.runInContext('this', context);
  global.window = global;
  global.self = global;
  const libraries = options.libraries === false ? [] : ['iztro.min.js', 'vendor/lunar-1.7.7.js'];
  for (const name of [...libraries, ...names]) {
    const exporting = name === options.exportsOf;
    if (exporting) global.module = { exports: {} };
    compiledScript(name).runInContext(context);
    if (exporting) {
      global.moduleExports = global.module.exports;
      delete global.module;
    }
  }
  return global;
}

module.exports = { loadScripts, ROOT, APP_DIR, LIBRARY_FILES };
