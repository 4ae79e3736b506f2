import { describe, expect, it } from 'vitest';
import type { LoadReport, LoadTick } from '../../ipc/commands';
import type { Collection, HttpRequest } from '../../model/types';
import {
  DEFAULT_CONFIG, canStart, loadCommand, chipText, effectiveConfig, figures, fmtBytes, fmtMs, fmtRps, fmtShare, idleFooter, leftOut,
  offeredRequests, readCount, readLimit, readStored, reportFileName, reportFooter, statusTone, summaryText, titleName, verdict,
} from './model';
import { HOSTILE_WORDS, runStubbed } from '../../test/shell';

const req = (id: string, method = 'GET', name = '', url = 'https://api.example.com/' + id): HttpRequest =>
  ({ id, name, method, url, params: [], headers: [], body: { type: 'none' }, auth: { type: 'none' } }) as unknown as HttpRequest;
const tick = (t: Partial<LoadTick>): LoadTick => ({
  elapsedSecs: 1, activeUsers: 0, requests: 0, failed: 0, rps: 0, p50: 0, p95: 0, p99: 0, avg: 0, totalRequests: 0, totalFailed: 0, ...t,
});

describe('stored settings', () => {
  it('gives the defaults without an entry, for bad JSON and without a config', () => {
    for (const text of [null, '{not json', '{"mode":"count"}', '7']) {
      expect(readStored(text)).toEqual({ config: DEFAULT_CONFIG, mode: 'duration' });
    }
  });
  it('overlays a stored config key by key and keeps the count mode', () => {
    const s = readStored('{"mode":"count","config":{"maxRequests":500}}');
    expect(s.mode).toBe('count');
    expect(s.config).toEqual({ ...DEFAULT_CONFIG, maxRequests: 500 });
  });
});

describe('fields', () => {
  it('reads numbers as whole non-negative values under their caps', () => {
    expect(readCount('5000', 1000)).toBe(1000);
    expect(readCount('7200', 3600)).toBe(3600);
    expect(readCount('', 1000)).toBe(0);
    expect(readCount('abc')).toBe(0);
    expect(readCount('-4')).toBe(0);
    expect(readCount('2.9')).toBe(2);
  });
  it('reads a threshold as null when blank', () => {
    expect(readLimit(' ')).toBeNull();
    expect(readLimit('12.5')).toBe(12.5);
    expect(readLimit('-1')).toBe(0);
    expect(readLimit('x')).toBe(0);
  });
  it('can start only with a selection, users and the active limit', () => {
    expect(canStart(DEFAULT_CONFIG, 'duration', 1)).toBe(true);
    expect(canStart({ ...DEFAULT_CONFIG, virtualUsers: 0 }, 'duration', 1)).toBe(false);
    expect(canStart(DEFAULT_CONFIG, 'count', 1)).toBe(false);
    expect(canStart({ ...DEFAULT_CONFIG, maxRequests: 3 }, 'count', 1)).toBe(true);
    expect(canStart(DEFAULT_CONFIG, 'duration', 0)).toBe(false);
  });
  it('zeroes the limit the mode does not use', () => {
    const c = { ...DEFAULT_CONFIG, maxRequests: 50 };
    expect(effectiveConfig(c, 'duration').maxRequests).toBe(0);
    expect(effectiveConfig(c, 'count')).toEqual({ ...c, durationSecs: 0 });
  });
});

describe('requests and names', () => {
  const collection = { id: 'c', name: 'Orders API', requests: [], folders: [] } as unknown as Collection;
  const list = [req('a', 'GET', 'List'), req('w', 'ws'), req('g', 'GRPC'), req('b', 'POST', '', 'http://x.test/b')];
  it('leaves WebSocket and gRPC requests out and counts them', () => {
    expect(offeredRequests(list).map((r) => r.id)).toEqual(['a', 'b']);
    expect(leftOut(list)).toBe(2);
    expect(idleFooter(null, 2, 2)).toBe(
      'Environment: No environment · each virtual user loops over 2 requests with its own cookies and connection · 2 WebSocket or gRPC requests left out',
    );
    expect(idleFooter('Prod', 1, 0)).toBe('Environment: Prod · each virtual user loops over the request with its own cookies and connection');
  });
  it('titles by the only selected request, else the collection', () => {
    expect(titleName(collection, list, new Set(['b']))).toBe('x.test/b');
    expect(titleName(collection, list, new Set(['a', 'b']))).toBe('Orders API');
  });
  it('makes file names and the confirmation text', () => {
    expect(reportFileName('Orders API / v2', 'html')).toBe('Orders-API-v2-load-test.html');
    expect(reportFileName('a_b.c-d', 'json')).toBe('a_b.c-d-load-test.json');
    expect(summaryText(DEFAULT_CONFIG, 'duration', 'Orders')).toBe('Load test · 10 virtual users · 30s · “Orders”');
    expect(summaryText({ ...DEFAULT_CONFIG, maxRequests: 500 }, 'count', 'x')).toBe('Load test · 10 virtual users · 500 requests · “x”');
  });
});

describe('formats', () => {
  it('formats milliseconds, throughput, bytes and shares', () => {
    expect(fmtMs(1234)).toBe('1.23 s');
    expect(fmtMs(150.4)).toBe('150 ms');
    expect(fmtMs(12.34)).toBe('12.3 ms');
    expect(fmtRps(123.4)).toBe('123');
    expect(fmtRps(12.34)).toBe('12.3');
    expect(fmtBytes(1023)).toBe('1023 B');
    expect(fmtBytes(1024)).toBe('1.0 KB');
    expect(fmtBytes(1048576)).toBe('1.0 MB');
    expect(fmtShare(0.5)).toBe('0.50%');
    expect(fmtShare(12.345)).toBe('12.3%');
    expect(fmtShare(0)).toBe('0.0%');
  });
  it('writes threshold chips and status tones', () => {
    expect(chipText({ name: 'error rate', limit: 1, actual: 2.345, passed: false })).toEqual({ actual: 'error rate 2.35%', limit: '(≤ 1%)' });
    expect(chipText({ name: 'rps', limit: 50, actual: 48.25, passed: false })).toEqual({ actual: 'rps 48.3 req/s', limit: '(≥ 50 req/s)' });
    expect(chipText({ name: 'p95', limit: 500, actual: 412.34, passed: true })).toEqual({ actual: 'p95 412.3 ms', limit: '(≤ 500 ms)' });
    expect(['200', '301', '404', '503', 'error', '1'].map(statusTone)).toEqual(['ok', 'warn', 'fail', 'fail', 'fail', '']);
  });
});

describe('figures', () => {
  const report = {
    requests: 200, failed: 1, durationMs: 2500, stopped: true, iterations: 100, bytesReceived: 2048, rps: 80, skipped: [],
    latency: { min: 1, avg: 2, p50: 2, p90: 3, p95: 4, p99: 5, max: 6 }, thresholds: [], timeline: [],
  } as unknown as LoadReport;
  it('takes the last tick while running and the report after', () => {
    const ticks = [tick({ elapsedSecs: 1, totalRequests: 10 }), tick({ elapsedSecs: 2, totalRequests: 40, totalFailed: 2, p50: 7 })];
    const live = figures({ ...DEFAULT_CONFIG, durationSecs: 8 }, 'duration', ticks, null);
    expect(live).toMatchObject({ totalRequests: 40, totalFailed: 2, errorShare: 5, elapsed: 2, progress: 0.25, span: 8 });
    expect(live.latency).toEqual({ p50: 7, p95: 0, p99: 0 });
    const counted = figures({ ...DEFAULT_CONFIG, maxRequests: 80 }, 'count', ticks, null);
    expect(counted.progress).toBe(0.5);
    expect(counted.span).toBe(2);
    const done = figures(DEFAULT_CONFIG, 'duration', ticks, report);
    expect(done).toMatchObject({ totalRequests: 200, totalFailed: 1, elapsed: 2.5, progress: 1 });
    expect(figures(DEFAULT_CONFIG, 'count', [], null)).toMatchObject({ totalRequests: 0, errorShare: 0, latency: null, span: 1 });
  });
  it('draws the verdict and the footer', () => {
    expect(verdict(report)).toBeNull();
    expect(verdict({ ...report, thresholds: [{ name: 'p95', limit: 1, actual: 2, passed: false }] })).toBe('fail');
    expect(reportFooter(report)).toBe('200 requests in 2.5s (stopped) · 100 iterations · 2.0 KB received');
  });
});

describe('command line for CI', () => {
  const base = { folder: '/work/shop', environmentActive: false, only: null, config: DEFAULT_CONFIG, mode: 'duration' as const };
  const tail = ' --html load-report.html';
  it.each([
    ['the defaults', {}, 'molvek load /work/shop -u 10 -d 30s'],
    ['no folder', { folder: null }, 'molvek load path/to/collection -u 10 -d 30s'],
    ['an environment', { environmentActive: true }, 'molvek load /work/shop --env path/to/variables-file -u 10 -d 30s'],
    ['one request', { only: 'Create "user"' }, `molvek load /work/shop --filter 'Create "user"' -u 10 -d 30s`],
    ['a request count', { mode: 'count' as const, config: { ...DEFAULT_CONFIG, maxRequests: 500 } }, 'molvek load /work/shop -u 10 -d 0 -n 500'],
    ['a count kept in time mode', { config: { ...DEFAULT_CONFIG, maxRequests: 500 } }, 'molvek load /work/shop -u 10 -d 30s'],
    ['ramp-up and think time', { config: { ...DEFAULT_CONFIG, rampUpSecs: 5, thinkTimeMs: 250 } }, 'molvek load /work/shop -u 10 -d 30s --ramp-up 5s --think 250'],
    [
      'every threshold',
      { config: { ...DEFAULT_CONFIG, thresholds: { minRps: 50, errorRate: 0.5, p99Ms: 800, p95Ms: 300 } } },
      'molvek load /work/shop -u 10 -d 30s --p95 300 --p99 800 --max-errors 0.5% --min-rps 50',
    ],
    ['thresholds unset', { config: { ...DEFAULT_CONFIG, thresholds: { p95Ms: null, errorRate: 0 } } }, 'molvek load /work/shop -u 10 -d 30s --max-errors 0%'],
    [
      'everything',
      {
        environmentActive: true, only: 'List', mode: 'count' as const,
        config: { virtualUsers: 50, durationSecs: 60, maxRequests: 2000, rampUpSecs: 10, thinkTimeMs: 100, thresholds: { p95Ms: 200 } },
      },
      'molvek load /work/shop --env path/to/variables-file --filter List -u 50 -d 0 -n 2000 --ramp-up 10s --think 100 --p95 200',
    ],
  ])('with %s', (_, over, head) => {
    expect(loadCommand({ ...base, ...over })).toBe(head + tail);
  });
});

describe('the command line pasted into a shell', () => {
  const base = { folder: '/work/shop', environmentActive: false, only: null, config: DEFAULT_CONFIG, mode: 'duration' as const };
  it.each(HOSTILE_WORDS)('passes %j as one word and runs nothing else', (word) => {
    const out = runStubbed('molvek', loadCommand({ ...base, folder: `/srv/${word}`, only: word }));
    expect(out).toEqual({ args: ['load', `/srv/${word}`, '--filter', word, '-u', '10', '-d', '30s', '--html', 'load-report.html'], created: [] });
  });
  // Pasted unedited, the placeholders are words: "<x y>" would be redirections.
  it('leaves its placeholders as plain words', () => {
    const out = runStubbed('molvek', loadCommand({ ...base, folder: null, environmentActive: true }));
    expect(out).toEqual({ args: ['load', 'path/to/collection', '--env', 'path/to/variables-file', '-u', '10', '-d', '30s', '--html', 'load-report.html'], created: [] });
  });
});
