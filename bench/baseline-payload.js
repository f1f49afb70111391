'use strict';
// An assembled tree of an earlier commit, so a benchmark can measure it beside the current tree in
// one run: the commit's own page files and assembly script, with today's pinned libraries.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..');

/** baselinePayload(commit: string): string — the payload folder (holding app/) of that commit, built once. */
function baselinePayload(commit) {
  const tree = path.join(ROOT, 'build', `bench-baseline-${commit}`);
  const payload = path.join(tree, 'build', 'payload');
  if (fs.existsSync(path.join(payload, 'app', 'teaching-chart.html'))) return payload;
  fs.rmSync(tree, { recursive: true, force: true });
  fs.mkdirSync(tree, { recursive: true });
  const archive = execFileSync('git', ['archive', commit, 'payload', 'tools'], { cwd: ROOT, maxBuffer: 1 << 30 });
  execFileSync('tar', ['-x', '-C', tree], { input: archive });
  fs.symlinkSync(path.join(ROOT, 'node_modules'), path.join(tree, 'node_modules'));
  execFileSync(path.join(tree, 'tools', 'assemble-payload.sh'), [payload], { cwd: tree, stdio: 'ignore' });
  return payload;
}

module.exports = { baselinePayload };
