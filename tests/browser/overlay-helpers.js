'use strict';
// Steps shared by the annotation, divination and screenshot-compare suites: annotation mode and
// drawing with the mouse (real pointer events), reading the drawing canvas, and pasting or dropping
// files the way the browser hands them to the page.

const RECORD_PREFIX = 'vell-doushu-annotations-v1:';

const { press } = require('./chart-board-helpers.js');

/** chartKeyOf(page): the annotation key of the chart in the header. */
const chartKeyOf = (page) => page.evaluate(() => `${document.getElementById('birthClock').textContent.trim()}|`
  + document.getElementById('caseGender').textContent.trim());

/** storedRecord(page, key?): the parsed annotation record of a chart (the header's chart by default), or null. */
async function storedRecord(page, key) {
  const chart = key || await chartKeyOf(page);
  const text = await page.evaluate((name) => localStorage.getItem(name), RECORD_PREFIX + chart);
  return text === null ? null : JSON.parse(text);
}

async function enterAnnotationMode(page) {
  await press(page, 'toggleAnnotation');
  await page.waitForSelector('.annotation-toolbar:not([hidden])');
  await page.waitForFunction(() => document.documentElement.classList.contains('annotation-mode'));
}

/** drawPath(page, points [[x, y] px]): one mouse press moved through the points. */
async function drawPath(page, points) {
  const [first, ...rest] = points;
  await page.mouse.move(first[0], first[1]);
  await page.mouse.down();
  for (const [x, y] of rest) await page.mouse.move(x, y);
  await page.mouse.up();
}

/** drag(page, from, to, steps): a straight mouse drag. */
async function drag(page, from, to, steps = 8) {
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move(to[0], to[1], { steps });
  await page.mouse.up();
}

/**
 * inkAt(page, selector, x, y, radius?): the highest alpha (0–255) of a canvas within a square around
 * a point given in CSS pixels of the viewport.
 */
function inkAt(page, selector, x, y, radius = 2) {
  return page.evaluate(([sel, px, py, r]) => {
    const canvas = document.querySelector(sel);
    const ratio = canvas.width / canvas.getBoundingClientRect().width;
    const size = Math.max(1, Math.round((2 * r + 1) * ratio));
    const data = canvas.getContext('2d').getImageData(Math.round((px - r) * ratio), Math.round((py - r) * ratio), size, size).data;
    let alpha = 0;
    for (let i = 3; i < data.length; i += 4) alpha = Math.max(alpha, data[i]);
    return alpha;
  }, [selector, x, y, radius]);
}

/** inkedRun(page, x, fromY, toY): the length in px of painted pixels in one column of the drawing canvas. */
function inkedRun(page, x, fromY, toY) {
  return page.evaluate(([px, y0, y1]) => {
    const canvas = document.querySelector('.annotation-canvas');
    const data = canvas.getContext('2d').getImageData(Math.round(px), Math.round(y0), 1, Math.round(y1 - y0)).data;
    let count = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 100) count += 1;
    return count;
  }, [x, fromY, toY]);
}

/** canvasBlank(page, selector): whether a canvas has no painted pixel at all. */
function canvasBlank(page, selector) {
  return page.evaluate((sel) => {
    const canvas = document.querySelector(sel);
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 3; i < data.length; i += 4) if (data[i]) return false;
    return true;
  }, selector);
}

/**
 * sendFiles(page, kind 'paste' | 'drop', files [{name, type, base64}], target?): dispatches the event
 * with a DataTransfer holding the files on the target (the document by default); returns whether the
 * page took it over (default prevented).
 */
function sendFiles(page, kind, files, target = null) {
  return page.evaluate(([eventKind, list, selector]) => {
    const transfer = new DataTransfer();
    for (const file of list) {
      const bytes = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], file.name, { type: file.type }));
    }
    const node = selector ? document.querySelector(selector) : document;
    const event = eventKind === 'paste'
      ? new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true })
      : new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true });
    node.dispatchEvent(event);
    return event.defaultPrevented;
  }, [kind, files, target]);
}

/** typeInTextEditor(page, text): types into the box text editor once it has taken the focus (a frame after it opens). */
async function typeInTextEditor(page, text) {
  await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('annotation-text-editor'));
  await page.keyboard.insertText(text);
}

/** boardPicture(page): a PNG of the page's own board, standing in for another program's screenshot. */
async function boardPicture(page) {
  return { name: 'screenshot.png', type: 'image/png', base64: (await page.locator('#chartStage').screenshot()).toString('base64') };
}

module.exports = {
  RECORD_PREFIX, press, chartKeyOf, storedRecord, enterAnnotationMode, drawPath, drag, inkAt, inkedRun,
  canvasBlank, sendFiles, typeInTextEditor, boardPicture,
};
