import { describe, expect, it } from 'vitest';
import { newRequest } from '../model/model';
import { newTab, type Tab } from '../model/tab';
import { tabLabel } from '../model/tabLabel';
import {
  close, closeOthers, closeToTheRight, duplicate, isBlank, keepMyEdits, loadDiskVersion, openHistory, openStored,
  pastedCurl, rename, type TabsState,
} from './tabs';

const tab = (id: string, over: Partial<Tab> = {}): Tab => ({ ...newTab(newRequest({ id: `r-${id}` })), id, ...over });
const state = (ids: string[], activeId: string, over: Record<string, Partial<Tab>> = {}): TabsState => ({
  tabs: ids.map((id) => tab(id, over[id])),
  activeId,
});
const ids = (s: TabsState) => s.tabs.map((t) => t.id);

describe('tabLabel', () => {
  it.each([
    ['named', { name: 'Orders', url: 'https://h/a' }, 'Orders'],
    ['no URL', { name: '', url: '' }, 'Untitled request'],
    ['three path parts and a query', { name: '', url: 'https://h/a/b/c?x=1' }, '…/b/c'],
    ['one path part', { name: '', url: 'http://h/a' }, '/a'],
    ['two path parts and a fragment', { name: '', url: 'h/a/b#top' }, '/a/b'],
    ['host only', { name: '', url: 'https://h' }, 'h'],
    ['empty parts dropped', { name: '', url: 'https://h//a///' }, '/a'],
    ['only a query', { name: '', url: '?q=1' }, '?q=1'],
    ['a WebSocket URL', { name: '', url: 'ws://127.0.0.1:8088/ws' }, '/ws'],
    ['a secure WebSocket host', { name: '', url: 'WSS://h.test' }, 'h.test'],
    ['a variable before the path', { name: '', url: '{{base}}/api/users' }, '/api/users'],
  ])('%s', (_n, request, label) => {
    expect(tabLabel(request)).toBe(label);
  });
});

describe('closing tabs', () => {
  it.each([
    ['the only tab leaves one new blank tab', ['a'], 'a', 'a', 1, null],
    ['the active first of three focuses the new first', ['a', 'b', 'c'], 'a', 'a', 2, 'b'],
    ['the active third focuses the second', ['a', 'b', 'c'], 'c', 'c', 2, 'b'],
    ['an inactive tab keeps the focus', ['a', 'b', 'c'], 'c', 'a', 2, 'c'],
    ['an unknown id changes nothing', ['a', 'b'], 'a', 'zz', 2, 'a'],
  ])('%s', (_n, list, activeId, closing, count, focused) => {
    const { next, ended } = close(state(list, activeId), closing);
    expect(next.tabs).toHaveLength(count);
    if (focused === null) {
      expect(isBlank(next.tabs[0])).toBe(true);
      expect(next.activeId).toBe(next.tabs[0].id);
    } else expect(next.activeId).toBe(focused);
    expect(ended.map((t) => t.id)).toEqual(list.includes(closing) ? [closing] : []);
  });

  it('closes the others and the ones to the right, focusing the tab when its focus went', () => {
    const s = state(['a', 'b', 'c', 'd'], 'd');
    expect(closeOthers(s, 'b')).toMatchObject({ next: { activeId: 'b' } });
    expect(closeOthers(s, 'b').ended.map((t) => t.id)).toEqual(['a', 'c', 'd']);
    const right = closeToTheRight(s, 'b');
    expect([ids(right.next), right.next.activeId, right.ended.map((t) => t.id)]).toEqual([['a', 'b'], 'b', ['c', 'd']]);
    expect(closeToTheRight({ ...s, activeId: 'a' }, 'b').next.activeId).toBe('a');
  });
});

describe('opening tabs', () => {
  const stored = newRequest({ id: 'req', name: 'Stored', url: 'https://h/x' });
  const source = { collectionId: 'c', requestId: 'req' };

  it('replaces a blank active tab in place and appends otherwise', () => {
    const blank = state(['a', 'b'], 'b');
    const opened = openStored(blank, stored, source);
    expect(opened.tabs).toHaveLength(2);
    expect(opened.tabs[1]).toMatchObject({ source, dirty: false, request: { name: 'Stored' } });
    expect(opened.tabs[1].request).not.toBe(stored);
    const busy = state(['a'], 'a', { a: { dirty: true } });
    expect(openStored(busy, stored, source).tabs).toHaveLength(2);
  });

  it('focuses the tab already showing the request, even dirty, without touching it', () => {
    const s = openStored(state(['a'], 'a', { a: { dirty: true } }), stored, source);
    const edited = { ...s, tabs: s.tabs.map((t) => (t.source ? { ...t, dirty: true, request: { ...t.request, url: 'mine' } } : t)), activeId: 'a' };
    const again = openStored(edited, { ...stored, url: 'other' }, { collectionId: 'elsewhere', requestId: 'req' });
    expect(again.tabs).toHaveLength(2);
    expect(again.tabs[1].request.url).toBe('mine');
    expect(again.activeId).toBe(again.tabs[1].id);
  });

  it('opens a history entry as a new unsaved tab with a new request id', () => {
    const s = openHistory(state(['a'], 'a', { a: { dirty: true } }), stored);
    expect(s.tabs[1]).toMatchObject({ source: null, dirty: false, request: { name: 'Stored' } });
    expect(s.tabs[1].request.id).not.toBe('req');
  });
});

describe('editing tabs', () => {
  it('duplicates right after, dirty, without source and with a new id', () => {
    const s = duplicate(state(['a', 'b'], 'b', { a: { source: { collectionId: 'c', requestId: 'r-a' } } }), 'a');
    expect(s.tabs.map((t) => t.source)).toEqual([{ collectionId: 'c', requestId: 'r-a' }, null, null]);
    expect(s.tabs[1]).toMatchObject({ dirty: true });
    expect(s.tabs[1].request.id).not.toBe('r-a');
    expect(s.activeId).toBe(s.tabs[1].id);
  });

  it.each([
    ['a new name', 'New', 'New', true],
    ['an empty name', '', 'Old', false],
    ['the same name', 'Old', 'Old', false],
  ])('renaming to %s', (_n, name, after, dirty) => {
    const s = rename(state(['a'], 'a', { a: { request: newRequest({ name: 'Old' }) } }), 'a', name);
    expect([s.tabs[0].request.name, s.tabs[0].dirty]).toEqual([after, dirty]);
  });

  it('loads the disk version or keeps the edits', () => {
    const s = state(['a'], 'a', { a: { dirty: true, diskChanged: true } });
    const disk = newRequest({ id: 'r-a', url: 'disk' });
    expect(loadDiskVersion(s, 'a', disk).tabs[0]).toMatchObject({ dirty: false, diskChanged: false, request: { url: 'disk' } });
    expect(loadDiskVersion(s, 'a', undefined)).toBe(s);
    expect(keepMyEdits(s, 'a').tabs[0]).toMatchObject({ dirty: true, diskChanged: false });
  });

  it.each([
    ['fills a clean, unsaved, empty tab', {}, 1],
    ['appends beside a dirty tab', { dirty: true }, 2],
    ['appends beside a tab with a URL', { request: newRequest({ url: 'x' }) }, 2],
    ['appends beside a stored tab', { source: { collectionId: 'c', requestId: 'r' } }, 2],
  ])('a pasted curl command %s', (_n, over, count) => {
    const s = pastedCurl(state(['a'], 'a', { a: { error: 'old', ...over } }), newRequest({ id: 'from-curl', url: 'https://p/' }));
    expect(s.tabs).toHaveLength(count);
    const shown = s.tabs.find((t) => t.id === s.activeId)!;
    expect(shown).toMatchObject({ dirty: true, error: count === 1 ? null : shown.error, request: { url: 'https://p/' } });
    expect(shown.request.id).not.toBe('from-curl');
  });
});
