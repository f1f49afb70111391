'use strict';
// The assembled tree under build/payload is exactly what the installer carries.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const PAYLOAD = path.resolve(__dirname, '..', '..', process.env.VELLDOUSHU_PAYLOAD || 'build/payload');

const INSTALLED_FILES = `VellDoushu.exe; app/COPYRIGHT.md; app/THIRD-PARTY-LICENSES.md; app/assets/author-qr.png;
app/assets/brand-logo-light.jpg; app/assets/iztro.LICENSE; app/chart-analysis-core.js; app/icons/favicon-64.png;
app/icons/icon-1024.png; app/icons/icon-120.png; app/icons/icon-16.png; app/icons/icon-180.png; app/icons/icon-192.png;
app/icons/icon-32.png; app/icons/icon-512.png; app/icons/icon-64.png; app/icons/icon-96.png; app/index.html;
app/iztro.min.js; app/share.html; app/share.js; app/teaching-blackboard-relations.js; app/teaching-chart-annotations.js;
app/teaching-chart-background.js; app/teaching-chart-bazi-core.js; app/teaching-chart-bazi-interactions.js;
app/teaching-chart-bazi-reference-options.js; app/teaching-chart-bazi-reverse-ui.css; app/teaching-chart-bazi-reverse-ui.js;
app/teaching-chart-bazi-reverse.js; app/teaching-chart-bazi-terms.js; app/teaching-chart-bazi.css; app/teaching-chart-bazi.js;
app/teaching-chart-birth-picker.css; app/teaching-chart-birth-picker.js; app/teaching-chart-birth-wheel.css;
app/teaching-chart-birth-wheel.js; app/teaching-chart-calendar.js; app/teaching-chart-compare.css; app/teaching-chart-compare.js;
app/teaching-chart-eye-care.js; app/teaching-chart-header.css; app/teaching-chart-header.js; app/teaching-chart-hour-center.js;
app/teaching-chart-library-book.css; app/teaching-chart-library-book.js; app/teaching-chart-library.css;
app/teaching-chart-library.js; app/teaching-chart-months.js; app/teaching-chart-notes.css; app/teaching-chart-notes.js;
app/teaching-chart-palaces.css; app/teaching-chart-particles.css; app/teaching-chart-particles.js;
app/teaching-chart-period-scroll.js; app/teaching-chart-period-wheel.js; app/teaching-chart-records.js;
app/teaching-chart-regions.js; app/teaching-chart-share.js; app/teaching-chart-solar-time.js;
app/teaching-chart-stem-combine.js; app/teaching-chart-taiji-renderer.js; app/teaching-chart-taiji.css;
app/teaching-chart-time-editor.js; app/teaching-chart-tools-menu.js; app/teaching-chart-zizhan.css;
app/teaching-chart-zizhan.js; app/teaching-chart.css; app/teaching-chart.html; app/teaching-chart.js;
app/vendor/html2canvas.min.js; app/vendor/lunar-1.7.7.js; app/vendor/openfate-branch-interactions-2.0.0.js; icon.ico`
  .split(';').map((name) => name.trim());

function listFiles(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const relative = prefix + entry.name;
    return entry.isDirectory() ? listFiles(path.join(dir, entry.name), `${relative}/`) : [relative];
  });
}

test('the installed file list has the 74 names of the product tree', () => {
  assert.equal(INSTALLED_FILES.length, 74);
});

test('build/payload holds every carried file and nothing else', () => {
  assert.deepEqual(listFiles(PAYLOAD).sort(), INSTALLED_FILES.slice().sort());
});

test('library files are the pinned packages byte for byte', () => {
  const root = path.resolve(__dirname, '..', '..', 'node_modules');
  const pairs = [
    ['app/iztro.min.js', 'iztro/dist/iztro.min.js'],
    ['app/assets/iztro.LICENSE', 'iztro/LICENSE'],
    ['app/vendor/lunar-1.7.7.js', 'lunar-javascript/lunar.js'],
    ['app/vendor/html2canvas.min.js', 'html2canvas/dist/html2canvas.min.js'],
  ];
  for (const [carried, source] of pairs) {
    assert.ok(fs.readFileSync(path.join(PAYLOAD, carried)).equals(fs.readFileSync(path.join(root, source))), carried);
  }
  assert.equal(fs.statSync(path.join(PAYLOAD, 'app/vendor/lunar-1.7.7.js')).size, 435942);
  assert.equal(fs.statSync(path.join(PAYLOAD, 'app/vendor/html2canvas.min.js')).size, 198689);
});

test('page icons are PNGs of the size their names say', () => {
  const icons = listFiles(path.join(PAYLOAD, 'app/icons'));
  assert.ok(icons.length > 0);
  for (const name of icons) {
    const png = fs.readFileSync(path.join(PAYLOAD, 'app/icons', name));
    assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG', name);
    const size = Number(/(\d+)\.png$/.exec(name)[1]);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], name);
  }
});

// Each carried library file and the packages whose code it holds: the bundles ship their dependencies inside.
const LIBRARY_CONTENTS = [
  ['app/iztro.min.js', ['iztro', 'dayjs', 'i18next', 'lunar-lite', 'lunar-typescript']],
  ['app/vendor/lunar-1.7.7.js', ['lunar-javascript']],
  ['app/vendor/html2canvas.min.js', ['html2canvas', 'css-line-break', 'text-segmentation', 'utrie', 'base64-arraybuffer']],
];

test('the licence notes credit every package inside the carried libraries with its own licence and copyright', () => {
  const notes = fs.readFileSync(path.join(PAYLOAD, 'app/THIRD-PARTY-LICENSES.md'), 'utf8');
  const rows = new Map(notes.split('\n').filter((line) => line.startsWith('| '))
    .map((line) => line.split('|').slice(1, -1).map((cell) => cell.trim())).map((cells) => [cells[0], cells]));
  const modules = path.resolve(__dirname, '..', '..', 'node_modules');
  for (const [file, packages] of LIBRARY_CONTENTS) {
    for (const name of packages) {
      const row = rows.get(name);
      assert.ok(row, name);
      const manifest = JSON.parse(fs.readFileSync(path.join(modules, name, 'package.json'), 'utf8'));
      const licence = fs.readFileSync(path.join(modules, name, 'LICENSE'), 'utf8');
      const holder = /Copyright \(c\) (.+)/.exec(licence)[1].trim();
      assert.ok(row.some((cell) => cell.includes(`\`${file.replace(/^app\//, '')}\``)), `${name}: ${file}`);
      assert.ok(row.includes(manifest.license), `${name}: ${manifest.license}`);
      assert.ok(row.includes(`© ${holder}`), `${name}: © ${holder}`);
      if (name === packages[0]) assert.ok(row.includes(manifest.version), `${name}: ${manifest.version}`);
    }
  }
});
