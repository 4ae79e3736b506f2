import { describe, expect, it } from 'vitest';

import {
  axisTicks, certValidity, chainRole, DAY_MS, durationText, hopPathText, hopTone, laneSegments, originOf, phaseSums, phaseTimeText,
  redirectBadge, requestAsSent, resolvedText, shownBody, spanOf, splitOrigin, timingFoot, tlsOfHop,
} from './networkText';
import { brindlowLink, initialTarget } from './traceLink';
import { CA, cert, FAILED_HANDSHAKE, hop, NOW, REDIRECTED, REUSED } from './testLogs';

describe('durations', () => {
  it.each<[number, string]>([
    [0.5, '0.50 ms'],
    [12.34, '12.3 ms'],
    [250.4, '250 ms'],
    [1500, '1.50 s'],
    [12000, '12.0 s'],
    [0, '0.00 ms'],
    [Number.NaN, '—'],
  ])('%s ms reads %j', (ms, text) => expect(durationText(ms)).toBe(text));
});

describe('axis ticks', () => {
  it.each<[number, string[]]>([
    [130, ['0 ms', '50.0 ms', '100 ms']],
    [1, ['0 ms', '0.25 ms', '0.50 ms', '0.75 ms', '1 ms']],
    [4000, ['0 ms', '1 s', '2 s', '3 s', '4 s']],
  ])('a span of %s ms', (span, labels) => expect(axisTicks(span).map((t) => t.label)).toEqual(labels));

  it.each([
    [9, 4, ['0 ms', '2.50 ms', '5 ms', '7.50 ms']],
    [9, 2, ['0 ms', '5 ms']],
    [9, 1, ['0 ms']],
    [9, 0, ['0 ms']],
  ])('a span of %s ms in a lane with room for %s steps', (span, steps, labels) =>
    expect(axisTicks(span, steps).map((t) => t.label)).toEqual(labels));

  // The first send's hop began 80 ms in; its 25 ms bar sat at the far right of a 0-100 ms axis.
  it('scales the axis to the hops drawn, from the first hop\'s start', () => {
    const late = { exchanges: [hop({ timing: { start: 80, prepare: 0, dns: 5, connect: 5, tls: 0, wait: 10, download: 5, total: 25 } })] };
    expect(originOf(late)).toBe(80);
    expect(spanOf(late)).toBe(25);
    const segments = laneSegments(late.exchanges[0], spanOf(late), originOf(late));
    expect(segments[0].left).toBe(0);
    const last = segments[segments.length - 1];
    expect(last.left + last.width).toBeCloseTo(1);
    expect(axisTicks(spanOf(late)).map((t) => t.label)).toEqual(['0 ms', '10.0 ms', '20.0 ms']);
  });

  it('the span is the latest end, at least 1 ms', () => {
    expect(spanOf(REDIRECTED)).toBeCloseTo(19.4);
    expect(spanOf({ exchanges: [hop({ timing: { start: 0, prepare: 0, dns: 0, connect: 0, tls: 0, wait: 0, download: 0, total: null } })] })).toBe(1);
  });
});

describe('hops', () => {
  it.each<[number | null, string]>([
    [null, 'fail'],
    [204, 'ok'],
    [301, 'redirect'],
    [404, 'fail'],
  ])('status %s is %s', (status, tone) => expect(hopTone(status)).toBe(tone));

  it.each<[string, string, string]>([
    ['https://localhost:8443/start?x=1', 'https://localhost:8443', '/start?x=1'],
    ['http://h', 'http://h', '/'],
    ['not a url', '', 'not a url'],
    ['', '', ''],
  ])('%j splits into origin and path', (url, origin, path) => expect(splitOrigin(url)).toEqual({ origin, path }));

  it('a hop to the origin of the one before shows its path only', () => {
    expect(hopPathText(REUSED.exchanges, 0)).toBe('https://localhost:8443/a');
    expect(hopPathText(REUSED.exchanges, 1)).toBe('/b');
    expect(hopPathText(REDIRECTED.exchanges, 1)).toBe('https://127.0.0.1:8443/end');
  });

  it('a reused hop reads "reused" for its connection phases and takes the TLS of an earlier hop', () => {
    const x = REUSED.exchanges[1];
    expect(['prepare', 'dns', 'connect', 'tls', 'wait'].map((k) => phaseTimeText(x, k as never))).toEqual(['0.10 ms', 'reused', 'reused', 'reused', '1.00 ms']);
    expect(phaseTimeText(REDIRECTED.exchanges[1], 'dns')).toBe('—');
    expect(tlsOfHop(REUSED.exchanges, 1)).toBe(REUSED.exchanges[0].tls);
    expect(tlsOfHop([hop({ reused: true, tls: null })], 0)).toBeNull();
    expect(tlsOfHop([hop(), hop({ url: 'http://x/', reused: true, tls: null })], 1)).toBeNull();
  });

  it('lane segments start after the earlier phases and leave out phases with no time', () => {
    const segs = laneSegments(REDIRECTED.exchanges[1], 20);
    expect(segs.map((s) => s.key)).toEqual(['prepare', 'connect', 'tls', 'wait', 'download']);
    expect(segs[1].left).toBeCloseTo((11.2 + 0.2) / 20);
  });

  it('the timing card sums each phase and its foot names the last hop', () => {
    expect(phaseSums(REDIRECTED).find((p) => p.key === 'tls')!.ms).toBeCloseTo(11.5);
    expect(timingFoot(REDIRECTED)).toBe('HTTP/1.1 · 127.0.0.1:8443 · TLSv1.3');
    expect(timingFoot(FAILED_HANDSHAKE)).toBe('127.0.0.1:8443');
    expect(timingFoot({ exchanges: [hop({ remoteAddr: null })] })).toBeNull();
  });

  it.each<[number, string | null]>([
    [1, null],
    [2, '1 redirect'],
    [4, '3 redirects'],
  ])('%s hops give the badge %j', (n, text) => expect(redirectBadge(n)).toBe(text));

  it('at most four DNS answers', () => {
    expect(resolvedText(['a', 'b', 'c', 'd', 'e', 'f'])).toBe('a, b, c, d +2');
    expect(resolvedText([])).toBe('');
  });
});

describe('certificates', () => {
  it.each<[string, number, number, string, string]>([
    ['expired', -30, -3, 'fail', 'expired 3 days ago'],
    ['today', -300, 0.5, 'warn', '0 days left'],
    ['13 days', -300, 13.5, 'warn', '13 days left'],
    ['20 days', -300, 20, 'ok', '20 days left'],
    ['not yet valid', 5, 90, 'ok', '90 days left'],
  ])('%s', (_name, from, until, tone, text) => {
    const v = certValidity({ notBefore: NOW + from * DAY_MS, notAfter: NOW + until * DAY_MS }, NOW);
    expect([v.tone, v.text]).toEqual([tone, text]);
    expect(v.passed).toBeGreaterThanOrEqual(0);
    expect(v.passed).toBeLessThanOrEqual(1);
  });

  it('roles in a chain', () => {
    expect([cert(), CA].map((_, k, c) => chainRole(c, k))).toEqual(['server', 'root']);
    expect([cert(), cert({ subject: 'CN=i' }), cert({ subject: 'CN=x' })].map((_, k, c) => chainRole(c, k))).toEqual(['server', 'intermediate', 'intermediate']);
    expect(chainRole([CA], 0)).toBe('server');
  });
});

describe('request as sent', () => {
  it('the copy text: request line, headers, empty line, body', () => {
    const x = hop({ method: 'POST', httpVersion: null, requestBody: { kind: 'text', text: '{"a":1}', sizeBytes: 7, truncated: false } });
    expect(requestAsSent(x)).toBe(
      'POST /start?x=1 HTTP/1.1\naccept: */*\nx-api: k\ntraceparent: 00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01\n\n{"a":1}',
    );
    expect(shownBody('{"a":1}')).toBe('{\n  "a": 1\n}');
    expect(shownBody('a=1&b')).toBe('a=1&b');
  });
});

describe('trace link', () => {
  it('variables win over the stored target; an unreadable one counts as none', () => {
    expect(initialTarget({ k8sNamespace: 'shop' }, '{"context":"prod","namespace":"x"}')).toEqual({ context: 'prod', namespace: 'shop', service: '' });
    expect(initialTarget({}, '[oops')).toEqual({ context: '', namespace: '', service: '' });
    expect(initialTarget({}, 'null')).toEqual({ context: '', namespace: '', service: '' });
  });

  it('the link holds the id, the set members and since', () => {
    expect(brindlowLink('abc', { context: 'k 1', namespace: '', service: 'api' }, 1700000000000)).toBe(
      'brindlow://trace?id=abc&context=k+1&service=api&since=1700000000000',
    );
    expect(brindlowLink('abc', { context: '', namespace: '', service: '' }, 0)).toBe('brindlow://trace?id=abc');
  });
});

