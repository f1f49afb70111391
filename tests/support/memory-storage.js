'use strict';
// A local-storage stand-in for Node suites: string values, a quota counted in UTF-16 code units
// over keys and values like the browser's, and a list of the keys written so tests can insist
// that an operation wrote nothing. A full storage throws from setItem and keeps the old value.

/**
 * createMemoryStorage(options?: {entries?: object, quota?: number}): Storage-like object
 * @example const storage = createMemoryStorage({ entries: { 'some-key': 'text' }, quota: 5000 });
 */
function createMemoryStorage(options = {}) {
  const values = new Map(Object.entries(options.entries || {}).map(([key, value]) => [key, String(value)]));
  const quota = options.quota === undefined ? Infinity : options.quota;
  const writes = [];
  const sizeOf = (key) => (values.has(key) ? key.length + values.get(key).length : 0);
  let used = [...values.keys()].reduce((sum, key) => sum + sizeOf(key), 0);
  return {
    writes,
    getItem: (key) => (values.has(key) ? values.get(key) : null),
    setItem(key, value) {
      const text = String(value);
      const next = used - sizeOf(key) + key.length + text.length;
      if (next > quota) {
        const error = new Error(`The quota has been exceeded (${next} > ${quota}).`);
        error.name = 'QuotaExceededError';
        throw error;
      }
      values.set(key, text);
      used = next;
      writes.push(key);
    },
    removeItem(key) {
      used -= sizeOf(key);
      values.delete(key);
    },
    clear() {
      values.clear();
      used = 0;
    },
    key: (index) => [...values.keys()][index] ?? null,
    get length() {
      return values.size;
    },
  };
}

module.exports = { createMemoryStorage };
