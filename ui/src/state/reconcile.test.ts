import { describe, expect, it } from 'vitest';
import { newRequest } from '../model/model';
import { newTab, type Tab } from '../model/tab';
import type { Collection, HttpRequest } from '../model/types';
import { offerStale, rebased, reconcileTabs, sortedJson } from './reconcile';

const req = (id: string, url: string, more: Partial<HttpRequest> = {}) => newRequest({ id, name: id, url, ...more });
const coll = (...requests: HttpRequest[]): Collection => ({ id: 'c', name: 'C', path: '/f', requests });
const tabOn = (r: HttpRequest, dirty: boolean, request: HttpRequest = r): Tab => ({
  ...newTab(structuredClone(request), { collectionId: 'c', requestId: r.id }),
  dirty,
});

describe('rebased', () => {
  const base = req('a', 'http://h/a', { headers: [{ key: 'X', value: '1', enabled: true }], folderId: 'f1' });
  it.each([
    ['a field only the user changed stays the user\'s', { url: 'http://h/mine' }, {}, { url: 'http://h/mine', name: 'a' }],
    ['a field only the agent changed takes the agent\'s', {}, { name: 'Agent' }, { url: 'http://h/a', name: 'Agent' }],
    ['both changed different fields: both stay', { url: 'http://h/mine' }, { name: 'Agent' }, { url: 'http://h/mine', name: 'Agent' }],
    ['both changed one field: the user\'s stays', { url: 'http://h/mine' }, { url: 'http://h/agent' }, { url: 'http://h/mine', name: 'a' }],
  ])('%s', (_n, mine, theirs, want) => {
    const out = rebased({ ...base, ...mine }, base, { ...base, ...theirs, folderId: 'f2' });
    expect({ url: out.url, name: out.name }).toEqual(want);
    expect(out.folderId).toBe('f2');
    expect(out.headers).toEqual(base.headers);
  });
  it('a list the agent changed and the user did not takes the agent\'s, compared whatever its members\' order', () => {
    const mine = { ...base, headers: [{ enabled: true, value: '1', key: 'X' }] };
    const theirs = { ...base, headers: [{ key: 'X-Agent', value: '2', enabled: true }] };
    expect(rebased(mine, base, theirs).headers).toEqual(theirs.headers);
  });
});

describe('sortedJson', () => {
  it('ignores member order, null members and folderId', () => {
    const a = { ...req('a', 'u'), folderId: 'x', description: undefined } as HttpRequest;
    const b = JSON.parse(JSON.stringify({ mockExample: null, ...req('a', 'u'), folderId: null }));
    expect(sortedJson(a)).toBe(sortedJson(b));
    expect(sortedJson(req('a', 'u'))).not.toBe(sortedJson(req('a', 'v')));
  });
});

describe('reconcileTabs', () => {
  const A = req('A', 'http://h/a');
  const moved = { ...A, folderId: 'F' };
  const changed = { ...A, url: 'http://h/changed' };
  const edited = { ...A, url: 'http://h/my-edit' };
  it.each([
    ['equal but for folderId: the tab is left alone', tabOn(A, false), coll(moved), { dirty: false, diskChanged: undefined, url: A.url, source: true }],
    ['changed, clean tab: takes the disk version', tabOn(A, false), coll(changed), { dirty: false, diskChanged: false, url: changed.url, source: true }],
    ['changed, dirty tab: keeps its edits with the banner', tabOn(A, true, edited), coll(changed), { dirty: true, diskChanged: true, url: edited.url, source: true }],
    ['gone: detached and dirty', tabOn(A, false), coll(), { dirty: true, diskChanged: false, url: A.url, source: false }],
  ])('%s', (_, tab, after, want) => {
    const out = reconcileTabs({ tabs: [tab], activeId: tab.id }, coll(A), after, coll(A));
    const t = out.tabs[0];
    expect(out.tabs).toHaveLength(1);
    expect({ dirty: t.dirty, diskChanged: t.diskChanged, url: t.request.url, source: t.source !== null }).toEqual(want);
  });

  it('leaves tabs of other collections alone and returns the same state when nothing changed', () => {
    const other: Tab = { ...newTab(A, { collectionId: 'other', requestId: 'A' }) };
    const s = { tabs: [other, tabOn(A, false)], activeId: other.id };
    expect(reconcileTabs(s, coll(A), coll(moved), coll(A))).toBe(s);
  });

  describe('a request saved in the program but not yet on disk', () => {
    const mine = { ...A, url: 'http://h/saved-in-app' };
    it('keeps the program version in a clean tab, now dirty with the banner', () => {
      const tab = tabOn(mine, false);
      const out = reconcileTabs({ tabs: [tab], activeId: tab.id }, coll(mine), coll(changed), coll(A));
      expect(out.tabs[0]).toMatchObject({ dirty: true, diskChanged: true, request: { url: mine.url } });
    });
    it('opens a dirty tab for it when none was open', () => {
      const blank = newTab();
      const out = reconcileTabs({ tabs: [blank], activeId: blank.id }, coll(mine), coll(changed), coll(A));
      expect(out.tabs).toHaveLength(2);
      expect(out.tabs[1]).toMatchObject({ dirty: true, diskChanged: true, source: { requestId: 'A' }, request: { url: mine.url } });
      expect(out.activeId).toBe(blank.id);
    });
    it('keeps a request added in the program that the folder never had', () => {
      const added = req('N', 'http://h/new');
      const out = reconcileTabs({ tabs: [], activeId: '' }, coll(A, added), coll(A), coll(A));
      expect(out.tabs.map((t) => [t.request.id, t.source, t.dirty])).toEqual([['N', null, true]]);
    });
    it('opens nothing when the disk already holds that version', () => {
      const s = { tabs: [], activeId: '' };
      expect(reconcileTabs(s, coll(mine), coll(mine), coll(A))).toBe(s);
    });
  });
});

describe('offerStale', () => {
  const A = req('A', 'http://h/a/editor');
  it('opens each kept version the folder stands in for in a dirty tab, with the banner where the folder holds the request', () => {
    const blank = newTab();
    const out = offerStale({ tabs: [blank], activeId: blank.id }, coll(A), [req('A', 'http://h/a/mine'), req('Z', 'http://h/z/mine')]);
    expect(out.activeId).toBe(blank.id);
    expect(out.tabs.slice(1).map((t) => ({ url: t.request.url, dirty: t.dirty, diskChanged: t.diskChanged, source: t.source?.requestId ?? null }))).toEqual([
      { url: 'http://h/a/mine', dirty: true, diskChanged: true, source: 'A' },
      { url: 'http://h/z/mine', dirty: true, diskChanged: false, source: null },
    ]);
  });
  it('returns the same state when nothing is offered', () => {
    const s = { tabs: [newTab()], activeId: 'x' };
    expect(offerStale(s, coll(A), [])).toBe(s);
  });
});
