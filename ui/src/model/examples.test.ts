import { describe, expect, it } from 'vitest';
import {
  EXAMPLE_TEMPLATES, defaultExample, exampleAsResponse, exampleFromResponse, exampleFromTemplate, exampleLabel, statusTone,
  uniqueExampleName,
} from './examples';
import { newRequest } from './model';
import type { HttpResponse } from './response';
import type { MockExample } from './types';

const ex = (id: string, status: number, name = ''): MockExample => ({ id, name, status });
const response = (status: number, patch: Partial<HttpResponse> = {}): HttpResponse => ({
  status, statusText: '', headers: [], body: '', bodyIsBase64: false, sizeBytes: 0, timeMs: 1, finalUrl: '', ...patch,
});

describe('examples model', () => {
  it('labels, tones and the default rule', () => {
    expect([exampleLabel(ex('a', 200)), exampleLabel(ex('a', 418)), exampleLabel(ex('a', 200, ' Hi '))]).toEqual(['200 OK', '418', 'Hi']);
    expect([199, 300, 404, 500].map(statusTone)).toEqual(['ok', 'redirect', 'warn', 'fail']);
    const r = { ...newRequest(), examples: [ex('a', 500), ex('b', 201), ex('c', 200)] };
    expect(defaultExample(r)?.id).toBe('b');
    expect(defaultExample({ ...r, mockExample: 'c' })?.id).toBe('c');
    expect(defaultExample({ ...r, mockExample: 'gone', examples: [ex('x', 404)] })?.id).toBe('x');
    expect(defaultExample(newRequest())).toBeNull();
  });

  it('names from templates and responses stay unique', () => {
    const ok = exampleFromTemplate(EXAMPLE_TEMPLATES[0]);
    expect(ok).toMatchObject({ name: 'OK', status: 200, headers: [{ key: 'Content-Type', value: 'application/json', enabled: true }], delayMs: 0 });
    expect(exampleFromTemplate(EXAMPLE_TEMPLATES[2]).headers).toEqual([]);
    expect(uniqueExampleName('OK', [ok])).toBe('OK 2');
    expect(uniqueExampleName('ok', [ok, { ...ok, name: 'OK 2' }])).toBe('ok 3');

    const request = { ...newRequest(), body: { type: 'json' as const, content: '  {"a":1}  ' } };
    const saved = exampleFromResponse(
      response(404, {
        body: '{"e":1}',
        headers: [['X-Request-Id', '1'], ['X-Rate-Limit', '5'], ['Content-Type', 'application/json'], ['Date', 'x'], ['x-mocked-by', 'M']],
      }),
      request,
    );
    expect(saved).toMatchObject({ name: 'Not Found', status: 404, body: '{\n  "e": 1\n}', requestBody: '{"a":1}', delayMs: 0 });
    expect(saved.headers).toEqual([{ key: 'X-Rate-Limit', value: '5', enabled: true }, { key: 'Content-Type', value: 'application/json', enabled: true }]);
    expect(exampleFromResponse(response(404), { ...request, examples: [saved] }).name).toBe('Not Found 2');
    expect(exampleFromResponse(response(299), newRequest()).name).toBe('Status 299');
    expect(exampleFromResponse(response(200, { body: 'AAE=', bodyIsBase64: true }), newRequest())).toMatchObject({ body: '', requestBody: null });
  });

  it('an example shown as a response', () => {
    const shown = exampleAsResponse({ ...ex('a', 201), body: 'grün', delayMs: 30, headers: [{ key: 'A', value: '1' }, { key: 'B', value: '2', enabled: false }, { key: '', value: 'x' }] });
    expect(shown).toEqual({ status: 201, statusText: 'Created', headers: [['A', '1']], body: 'grün', bodyIsBase64: false, sizeBytes: 5, timeMs: 30, finalUrl: '' });
  });
});
