import { describe, expect, it } from 'vitest';
import type { StreamEvent } from './realtime';
import type { HttpResponse } from './response';
import { aboutResponse, answered, failed, IDLE, sending, sendView, streamed, type SendState } from './send';
import { newTab, patchTab } from './tab';

const response = (body: string): HttpResponse => ({
  status: 200, statusText: 'OK', headers: [], body, bodyIsBase64: false, sizeBytes: body.length, timeMs: 1, finalUrl: 'http://h/',
});
const old = response('old');
const open: StreamEvent = { kind: 'open', status: 200, statusText: 'OK', headers: [], sentAtMs: 1, traceId: null };
const event: StreamEvent = { kind: 'event', event: 'm', data: 'a', comment: false, atMs: 2 };
const shownAnswer = answered(old, { checks: { variables: {}, assertions: [] }, responseLabel: 'dev' });

describe('the send slice of a tab', () => {
  it.each<[string, SendState, Partial<ReturnType<typeof sendView>>]>([
    ['a new send keeps the last answer in view', sending(shownAnswer), { loading: true, live: null, response: old, error: null, responseLabel: 'dev' }],
    ['a cancel keeps the answer the tab had', failed(sending(shownAnswer), 'Request cancelled.', null, true), { loading: false, response: old, error: 'Request cancelled.' }],
    ['a failed send shows no response', failed(sending(shownAnswer), 'refused', { exchanges: [] }, false), { loading: false, response: null, error: 'refused', errorTimeline: { exchanges: [] }, checks: null }],
    ['the first open message starts the live record, the old answer still shown', streamed(sending(shownAnswer), [open, event]), { loading: true, live: expect.objectContaining({ status: 200 }), response: old }],
    ['messages before any open leave the send waiting', streamed(sending(IDLE), [event]), { loading: true, live: null }],
    ['messages reaching a tab that no longer sends are dropped', streamed(failed(sending(IDLE), 'Request cancelled.', null, true), [open]), { loading: false, live: null, error: 'Request cancelled.' }],
  ])('%s', (_n, state, view) => {
    expect(sendView(state)).toMatchObject(view);
  });

  it('checks land only on the response they were run for, wherever it is still shown', () => {
    const fresh = response('fresh');
    const checks = { variables: { a: '1' }, assertions: [] };
    expect(sendView(aboutResponse(sending(shownAnswer), old, { checks })).checks).toEqual(checks);
    const newer = answered(fresh);
    expect(aboutResponse(newer, old, { checks })).toBe(newer);
    expect(aboutResponse(IDLE, old, { checks })).toBe(IDLE);
  });

  it('a tab patched with a new send derives every flat field again, and other patches keep them', () => {
    const tab = newTab();
    const [sent] = patchTab([tab], tab.id, { send: answered(old) });
    expect(sent).toMatchObject({ loading: false, response: old, error: null, send: { phase: 'answered' } });
    const [renamed] = patchTab([sent], tab.id, { dirty: true });
    expect(renamed).toMatchObject({ dirty: true, response: old });
  });
});
