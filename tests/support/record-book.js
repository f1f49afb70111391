'use strict';
// Record books for the record view suites and benchmarks: stores in the stored form, built from a
// count, so a suite can fill local storage with a small book or a large one.

const STORAGE_KEY = 'ziwei-teaching-board-history-v1';
const DAY_MS = 86400000;
const FIRST_BIRTH_MS = Date.UTC(1950, 0, 1);
const SAVED_AT_MS = Date.UTC(2024, 0, 1);
const SURNAMES = ['王', '李', '张', '刘', '陈', '杨', '赵', '黄', '周', '吴', '徐', '孙'];
const GIVEN = ['伟', '芳', '娜', '敏', '静', '丽', '强', '磊', '洋', '艳', '勇', '军', '杰', '娟', '涛'];

const pad2 = (value) => String(value).padStart(2, '0');

/** group(id, name): a stored group. */
const group = (id, name) => ({ id, name });

/**
 * bookRecord(index, options?): one stored chart record; a different birth day for every index.
 * options: name, note, groupId, events (a number of events or a list), usedAt, viewState.
 */
function bookRecord(index, options = {}) {
  const birth = new Date(FIRST_BIRTH_MS + index * DAY_MS);
  const date = `${birth.getUTCFullYear()}-${pad2(birth.getUTCMonth() + 1)}-${pad2(birth.getUTCDate())}`;
  const time = `${pad2(index % 24)}:${pad2((index * 7) % 60)}`;
  const gender = index % 2 ? '女' : '男';
  const count = typeof options.events === 'number' ? options.events : 0;
  const events = Array.isArray(options.events) ? options.events : Array.from({ length: count }, (_, n) => ({
    id: `event-${index}-${n}`, decadeIndex: n, year: birth.getUTCFullYear() + 10 * n + 12,
    text: `第${n + 1}件事：搬家、换工作或结婚的记录 ${index}`, source: '手动记录',
  }));
  const record = {
    id: `record-${index}`, signature: `${date}|${time}|${gender}`, date, time, gender,
    name: options.name !== undefined ? options.name : SURNAMES[index % SURNAMES.length] + GIVEN[index % GIVEN.length] + (index > 180 ? index : ''),
    note: options.note !== undefined ? options.note : '',
    groupId: options.groupId || 'ungrouped',
    createdAt: SAVED_AT_MS, usedAt: options.usedAt !== undefined ? options.usedAt : SAVED_AT_MS - index * 1000,
    timeBasis: 'standard', location: null, boundaryMinutes: 10, calendar: 'solar', lunarBirth: null, daylightSaving: false,
  };
  if (events.length) record.events = events;
  if (options.viewState) record.viewState = options.viewState;
  return record;
}

/**
 * bookStore(count, options?): a whole stored store of count records, newest first.
 * options: groups (extra groups before "未分组"), record(index) → options for bookRecord.
 */
function bookStore(count, options = {}) {
  const perRecord = options.record || (() => ({}));
  return {
    activeGroupId: 'ungrouped',
    groups: [...(options.groups || []), group('ungrouped', '未分组')],
    records: Array.from({ length: count }, (_, index) => bookRecord(index, perRecord(index))),
    groupDefaultsVersion: 1,
  };
}

/** storageWith(store): the local-storage entries that hold the store. */
const storageWith = (store) => ({ [STORAGE_KEY]: JSON.stringify(store) });

module.exports = { STORAGE_KEY, bookRecord, bookStore, storageWith, group };
