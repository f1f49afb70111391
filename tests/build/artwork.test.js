'use strict';
// The artwork that the tree carries without a page showing it: the QR image decodes (with zbar)
// to our own text, in two colours at 360 × 360; the light brand mark is a 1024 × 1024 JPEG.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..', '..');
const APP = path.join(path.resolve(ROOT, process.env.VELLDOUSHU_PAYLOAD || 'build/payload'), 'app');

/** pngChunks(buffer): the chunks of a PNG stream as {type, data}. */
function pngChunks(buffer) {
  assert.deepEqual([...buffer.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const chunks = [];
  for (let at = 8; at < buffer.length; ) {
    const length = buffer.readUInt32BE(at);
    chunks.push({ type: buffer.toString('latin1', at + 4, at + 8), data: buffer.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
  }
  return chunks;
}

test('the QR image decodes to the text of artwork/author-qr.txt and has two colours', () => {
  const file = path.join(APP, 'assets', 'author-qr.png');
  const decoded = execFileSync('zbarimg', ['--quiet', '--raw', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const text = fs.readFileSync(path.join(ROOT, 'artwork', 'author-qr.txt'), 'utf8').trim();
  assert.equal(decoded.trim(), text);
  assert.match(text, /云枢命阁/);
  const chunks = pngChunks(fs.readFileSync(file));
  const header = chunks[0].data;
  assert.equal(chunks[0].type, 'IHDR');
  assert.deepEqual([header.readUInt32BE(0), header.readUInt32BE(4)], [360, 360]);
  assert.deepEqual([header[8], header[9]], [1, 3], 'one bit per pixel over a palette');
  assert.equal(chunks.find((chunk) => chunk.type === 'PLTE').data.length, 2 * 3);
});

test('the light brand mark is a 1024 × 1024 JPEG', () => {
  const jpeg = fs.readFileSync(path.join(APP, 'assets', 'brand-logo-light.jpg'));
  assert.deepEqual([...jpeg.subarray(0, 2)], [0xff, 0xd8]);
  // Walk the markers to the frame header (SOF0–SOF2), which holds height and width.
  let at = 2;
  while (at < jpeg.length && !(jpeg[at + 1] >= 0xc0 && jpeg[at + 1] <= 0xc2)) at += 2 + jpeg.readUInt16BE(at + 2);
  assert.ok(at < jpeg.length, 'a frame header');
  assert.deepEqual([jpeg.readUInt16BE(at + 7), jpeg.readUInt16BE(at + 5)], [1024, 1024]);
});
