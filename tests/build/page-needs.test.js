'use strict';
// Every page script says at its top what it takes from the page: `PAGE_NEEDS`, the globals of the
// scripts before it and the element ids it reads, moves or fills. These cases hold each table to
// the pages that load the script and to the script's own code, so that neither can drift: a
// script moved before the script it reads, an element taken out of a page, or a new lookup left
// out of the table fails here instead of on a user's page.
// `globals` must be published by a script loaded earlier on every page that loads the script;
// `optionalGlobals` are looked up when used, and come from a later script, a library the script
// fetches itself or a component outside the tree (one the page always publishes earlier belongs in
// `globals`); `ids` must be in the page's markup, in a script's `creates`, or an outside component's.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { APP_DIR, LIBRARY_FILES } = require('../support/load-scripts.js');

const PAGES = Object.freeze(['teaching-chart.html', 'share.html', 'index.html']);
// The scripts that no page loads are written to be added after the chart page's own scripts.
const HOST_OF_UNLOADED = 'teaching-chart.html';
// What a site serving the pages may add, and the page runs without; none of it is in the tree.
const OUTSIDE = Object.freeze({ globals: ['ChartOCR', 'ChartQuizFavorites', 'ChartSkins'], ids: ['openChartSkins'] });
// Libraries fetched only when needed, by the scripts that name their address.
const ON_DEMAND = Object.freeze({ 'vendor/html2canvas.min.js': 'html2canvas' });
// Words of a script that are also element ids of its page but name something else there.
const NOT_IDS = Object.freeze({ 'teaching-chart-taiji-renderer.js': ['flyingLines'] });  // a board state field
const MEMBERS = Object.freeze(['globals', 'optionalGlobals', 'ids', 'creates']);

const TABLE = /const PAGE_NEEDS = Object\.freeze\(\{([\s\S]*?)\}\);/g;
const MEMBER = /(\w+): Object\.freeze\(\[([^\]]*)\]\)/g;
const LITERAL = /'([^'\\]*)'/g;
const PUBLISHED = /\b(?:root|globalThis|window)\.([A-Za-z_$][\w$]*)\s*=(?!=)/g;
const GLOBAL_READ = /\b(?:root|globalThis|window)\.([A-Za-z_$][\w$]*)\b(?!\s*=(?!=))/g;
const QUOTED_WORD = /(['"`])([A-Za-z][\w-]*)\1/g;

const textOf = (name) => fs.readFileSync(LIBRARY_FILES[name] || path.join(APP_DIR, name), 'utf8');

/** Our page scripts: the .js files of the app folder itself (libraries lie in vendor/ or come from npm). */
function ourScripts() {
  return fs.readdirSync(APP_DIR).filter((name) => name.endsWith('.js')).sort();
}

/** The page's external scripts in load order, its inline scripts and the ids of its markup. */
function readPage(page) {
  const html = fs.readFileSync(path.join(APP_DIR, page), 'utf8').replace(/<!--[\s\S]*?-->/g, '');
  const scripts = [];
  const inline = [];
  for (const [, attributes, body] of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
    const src = /\bsrc="\.\/([^"?]+)/.exec(attributes);
    if (src) scripts.push(src[1]);
    else inline.push(body);
  }
  const markup = html.replace(/<script\b[^>]*>[\s\S]*?<\/script>/g, '');
  const ids = new Set(Array.from(markup.matchAll(/\sid="([^"]+)"/g), (match) => match[1]));
  return { scripts, inline, ids };
}

/** pageNeeds(name): the script's table as { globals, optionalGlobals, ids, creates, problems }. */
function pageNeeds(name) {
  const text = textOf(name);
  const tables = Array.from(text.matchAll(TABLE));
  const needs = { globals: [], optionalGlobals: [], ids: [], creates: [], problems: [] };
  if (tables.length !== 1) {
    needs.problems.push(`${name}: ${tables.length} PAGE_NEEDS tables, not one`);
    return needs;
  }
  const body = tables[0][1];
  for (const [, member, list] of body.matchAll(MEMBER)) {
    if (!MEMBERS.includes(member)) needs.problems.push(`${name}: ${member} is not a member of the table`);
    const values = Array.from(list.matchAll(LITERAL), (match) => match[1]);
    const rest = list.replace(LITERAL, '').replace(/[\s,]/g, '');
    if (rest) needs.problems.push(`${name}: ${member} holds more than string literals: ${rest}`);
    if (new Set(values).size !== values.length) needs.problems.push(`${name}: ${member} lists a name twice`);
    needs[member] = values;
  }
  const outside = body.replace(MEMBER, '').replace(/\/\/[^\n]*/g, '').replace(/[\s,]/g, '');
  if (outside) needs.problems.push(`${name}: the table holds more than its members: ${outside}`);
  const both = needs.globals.filter((global) => needs.optionalGlobals.includes(global));
  if (both.length) needs.problems.push(`${name}: both needed and optional: ${both.join(', ')}`);
  return needs;
}

// After these a slash starts a regular expression, after anything else it divides.
const BEFORE_REGEX = /(?:^|[(,=:[!&|?{};+\-*%<>~^]|\breturn|\btypeof)\s*$/;

/** The text with its comments blanked out; strings, templates and regular expressions kept. */
function withoutComments(text) {
  let out = '';
  let i = 0;
  const copyQuoted = (quote) => {
    const start = i++;
    while (i < text.length && text[i] !== quote) i += text[i] === '\\' ? 2 : 1;
    i += 1;
    out += text.slice(start, i);
  };
  while (i < text.length) {
    const two = text.slice(i, i + 2);
    if (two === '//') {
      while (i < text.length && text[i] !== '\n') i += 1;
    } else if (two === '/*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? text.length : end + 2;
      out += ' ';
    } else if (text[i] === "'" || text[i] === '"' || text[i] === '`') {
      copyQuoted(text[i]);
    } else if (text[i] === '/' && BEFORE_REGEX.test(out.slice(-12))) {
      const start = i++;
      let inClass = false;
      while (i < text.length && (inClass || text[i] !== '/') && text[i] !== '\n') {
        if (text[i] === '[') inClass = true;
        else if (text[i] === ']') inClass = false;
        i += text[i] === '\\' ? 2 : 1;
      }
      i += 1;
      out += text.slice(start, i);
    } else {
      out += text[i];
      i += 1;
    }
  }
  return out;
}

/** The script's code without its table and comments, so only what it does is scanned. */
function codeOf(name) {
  return withoutComments(textOf(name).replace(TABLE, ''));
}

const libraryGlobals = new Map();

/** published(name): the globals a script or library puts on the page. */
function published(name) {
  if (ON_DEMAND[name]) return [ON_DEMAND[name]];
  if (!LIBRARY_FILES[name]) return Array.from(new Set(Array.from(textOf(name).matchAll(PUBLISHED), (m) => m[1])));
  if (!libraryGlobals.has(name)) {
    // A library's globals are whatever running it adds to an empty window.
    const context = vm.createContext({});
    const global = vm.runInContext('this', context);
    global.window = global;
    global.self = global;
    const before = new Set(Object.keys(global));
    vm.runInContext(textOf(name), context);
    libraryGlobals.set(name, Object.keys(global).filter((key) => !before.has(key)));
  }
  return libraryGlobals.get(name);
}

/** The pages with the scripts each loads, the unloaded scripts added after the chart page's own. */
function pagesWithScripts() {
  const pages = PAGES.map((page) => ({ page, ...readPage(page) }));
  const loaded = new Set(pages.flatMap(({ scripts }) => scripts));
  const unloaded = ourScripts().filter((name) => !loaded.has(name));
  const host = pages.find(({ page }) => page === HOST_OF_UNLOADED);
  host.scripts = host.scripts.concat(unloaded);
  return pages;
}

/** Ids the code names: by lookup calls, id selectors, and any quoted word that is an id of its pages. */
function idsUsed(name, code, knownIds) {
  const lookups = new Set(['getElementById', '$']);
  // Helpers of the script whose first parameter is an element id (`on(id, …)`, `openSheet(panelId, …)`).
  const helpers = [/function\s+([A-Za-z_$][\w$]*)\s*\(\s*(?:id|[a-z]\w*Id)\b/g,
    /(?:const|let)\s+([A-Za-z_$][\w$]*)\s*=\s*\(\s*(?:id|[a-z]\w*Id)\b/g];
  for (const helper of helpers) for (const match of code.matchAll(helper)) lookups.add(match[1]);
  const used = new Set();
  for (const lookup of lookups) {
    const call = new RegExp(`(?:^|[^\\w$])${lookup.replace('$', '\\$')}\\(\\s*['"\`]([A-Za-z][\\w-]*)['"\`]`, 'g');
    for (const match of code.matchAll(call)) used.add(match[1]);
  }
  for (const match of code.matchAll(/querySelector(?:All)?\(\s*(['"`])(.*?)\1/g)) {
    for (const id of match[2].matchAll(/#([A-Za-z][\w-]*)(?![\w$-])/g)) used.add(id[1]);
  }
  for (const match of code.matchAll(QUOTED_WORD)) {
    const aRole = /role['"]?\s*[:,]\s*$/.test(code.slice(Math.max(0, match.index - 12), match.index));
    if (knownIds.has(match[2]) && !aRole) used.add(match[2]);
  }
  (NOT_IDS[name] || []).forEach((word) => used.delete(word));
  return used;
}

/** Every id some page has, some script makes, or an outside component brings. */
function allIds() {
  const ids = new Set(OUTSIDE.ids);
  for (const page of PAGES) readPage(page).ids.forEach((id) => ids.add(id));
  for (const name of ourScripts()) pageNeeds(name).creates.forEach((id) => ids.add(id));
  return ids;
}

/** Every global a script or library of the pages publishes, or an outside component or on-demand library brings. */
function allGlobals() {
  return new Set([...OUTSIDE.globals, ...Object.values(ON_DEMAND),
    ...pagesWithScripts().flatMap(({ scripts }) => scripts.flatMap(published))]);
}

/** The globals of the libraries a script fetches itself, by their address. */
function onDemandGlobals(name) {
  return Object.keys(ON_DEMAND).filter((library) => textOf(name).includes(`./${library}`))
    .map((library) => ON_DEMAND[library]);
}

test('every page script of ours carries one table of what it takes from the page, in the fixed shape', () => {
  const scripts = ourScripts();
  assert.ok(scripts.includes('teaching-chart.js') && scripts.includes('share.js'), 'the app folder is read');
  assert.deepEqual(scripts.flatMap((name) => pageNeeds(name).problems), []);
});

test('each table holds on every page that loads its script: globals published before it, ids on the page', () => {
  const problems = [];
  for (const { page, scripts } of pagesWithScripts()) {
    const ours = scripts.filter((name) => !LIBRARY_FILES[name] && !name.startsWith('vendor/'));
    const needs = new Map(ours.map((name) => [name, pageNeeds(name)]));
    const ids = new Set([...readPage(page).ids, ...OUTSIDE.ids, ...ours.flatMap((name) => needs.get(name).creates)]);
    const onPage = new Set(scripts.flatMap(published));
    const earlier = new Set();
    for (const name of scripts) {
      const table = needs.get(name);
      if (table) {
        const onDemand = onDemandGlobals(name);
        for (const global of table.globals) {
          if (!earlier.has(global)) problems.push(`${page}: ${name} needs ${global}, which no script before it publishes`);
        }
        for (const global of table.optionalGlobals) {
          if (earlier.has(global)) {
            problems.push(`${page}: ${name} lists ${global} as optional, yet the page always publishes it before`);
          }
          else if (!onPage.has(global) && !onDemand.includes(global) && !OUTSIDE.globals.includes(global)) {
            problems.push(`${page}: ${name} looks up ${global}, which nothing on the page publishes`);
          }
        }
        for (const id of table.ids) {
          if (!ids.has(id)) problems.push(`${page}: ${name} needs #${id}, which neither the page nor a script gives`);
        }
      }
      published(name).forEach((global) => earlier.add(global));
    }
  }
  assert.deepEqual(problems, []);
});

test('each table lists every id and global its code uses, and nothing the code no longer uses', () => {
  const knownIds = allIds();
  const knownGlobals = allGlobals();
  const problems = [];
  for (const name of ourScripts()) {
    const table = pageNeeds(name);
    const code = codeOf(name);
    const own = new Set(published(name));
    const listedIds = new Set([...table.ids, ...table.creates]);
    const listedGlobals = new Set([...table.globals, ...table.optionalGlobals]);
    for (const id of idsUsed(name, code, knownIds)) {
      if (!listedIds.has(id)) problems.push(`${name}: uses #${id}, which its table does not list`);
    }
    for (const [, global] of code.matchAll(GLOBAL_READ)) {
      if (knownGlobals.has(global) && !own.has(global) && !listedGlobals.has(global)) {
        problems.push(`${name}: reads ${global}, which its table does not list`);
        listedGlobals.add(global);
      }
    }
    for (const member of MEMBERS) {
      if (code.includes(`PAGE_NEEDS.${member}`)) continue;  // the code reads these names through the table
      for (const value of table[member]) {
        if (!new RegExp(`(?:^|[^\\w$-])${value.replace('$', '\\$')}(?![\\w$-])`).test(code)) {
          problems.push(`${name}: lists ${value} in ${member}, which its code never names`);
        }
      }
    }
  }
  assert.deepEqual(problems, []);
});

test("the pages' inline scripts find their elements in the page's own markup", () => {
  const problems = [];
  for (const page of PAGES) {
    const { inline, ids } = readPage(page);
    for (const body of inline) {
      for (const [, id] of body.matchAll(/getElementById\(\s*['"]([^'"]+)['"]\s*\)/g)) {
        if (!ids.has(id)) problems.push(`${page}: an inline script looks up #${id}, which the page does not have`);
      }
    }
  }
  assert.deepEqual(problems, []);
});
