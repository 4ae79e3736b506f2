import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { canonicalBody, statusAndHeaderText, type ComparedResponse } from './compare';
import { ResponseDiff } from './ResponseDiff';

afterEach(cleanup);

const response = (over: Partial<ComparedResponse> = {}): ComparedResponse => ({
  status: 200,
  statusText: 'OK',
  headers: [['Content-Type', 'application/json']],
  body: '{"a": 1, "b": [1, 2]}',
  bodyIsBase64: false,
  sizeBytes: 20,
  timeMs: 12,
  ...over,
});

describe('canonical texts', () => {
  it.each([
    ['JSON members sorted at every depth, integer-like names too', '{"b": {"z": 1, "y": 2}, "a": [{"d": 1, "c": 2}], "10": 0, "9": 0}',
      '{\n  "10": 0,\n  "9": 0,\n  "a": [\n    {\n      "c": 2,\n      "d": 1\n    }\n  ],\n  "b": {\n    "y": 2,\n    "z": 1\n  }\n}'],
    ['a body that is not JSON stays as it is', '<a>x</a>', '<a>x</a>'],
    ['empty objects and lists', '{"a": {}, "b": []}', '{\n  "a": {},\n  "b": []\n}'],
  ])('%s', (_name, body, expected) => {
    expect(canonicalBody(response({ body }))).toBe(expected);
  });

  it('a base64 body is its size', () => {
    expect(canonicalBody(response({ body: 'AAAA', bodyIsBase64: true, sizeBytes: 3 }))).toBe('<binary, 3 bytes>');
  });

  it('status and headers: lower-case names, sorted, volatile headers left out', () => {
    const r = response({
      status: 404,
      statusText: 'Not Found',
      headers: [['X-B', '2'], ['Date', 'x'], ['ETag', '"1"'], ['age', '3'], ['CF-Ray', 'r'], ['NEL', 'n'], ['Report-To', 't'],
        ['X-Request-Id', 'i'], ['X-Amzn-Trace-Id', 't'], ['Content-Type', 'text/plain'], ['x-a', '1']],
    });
    expect(statusAndHeaderText(r)).toBe('404 Not Found\ncontent-type: text/plain\nx-a: 1\nx-b: 2');
  });
});

describe('ResponseDiff', () => {
  it('JSON bodies differing only in member order: no differences, with the remark on sorted keys', async () => {
    render(<ResponseDiff before={response()} beforeLabel="pinned" after={response({ body: '{"b": [1, 2], "a": 1}' })} afterLabel="current" />);
    await screen.findByText('No differences in the body (JSON compared with keys sorted).', { normalizer: (s) => s });
    expect(document.querySelector('.diff-labels')!.textContent).toBe('pinned (200, 12 ms) → current (200, 12 ms)');
    expect(screen.getByText('+0')).toBeTruthy();
    expect(screen.getByText('−0')).toBeTruthy();
  });

  it('responses differing only in Date and ETag: no differences in Status & headers mode', async () => {
    const before = response({ headers: [['Date', 'Mon'], ['ETag', '"1"'], ['X', '1']], body: 'one' });
    const after = response({ headers: [['date', 'Tue'], ['etag', '"2"'], ['X', '1']], body: 'two' });
    render(<ResponseDiff before={before} beforeLabel="a" after={after} afterLabel="b" />);
    await screen.findByText('+1');
    fireEvent.click(screen.getByText('Status & headers'));
    await screen.findByText('No differences.', { normalizer: (s) => s });
  });

  it('a base64 body of 512 bytes against 513: the new size is added before the old size is deleted', async () => {
    const before = response({ bodyIsBase64: true, sizeBytes: 512, body: 'x' });
    const after = response({ bodyIsBase64: true, sizeBytes: 513, body: 'y' });
    const { container } = render(<ResponseDiff before={before} beforeLabel="a" after={after} afterLabel="b" />);
    await screen.findByText('+1');
    const rows = [...container.querySelectorAll('.diff-row')].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ['', '1', '+', '<binary, 513 bytes>'],
      ['1', '', '−', '<binary, 512 bytes>'],
    ]);
    expect(container.querySelector('.diff-row.diff-add')).not.toBeNull();
  });

  it('shows gaps as unchanged line counts and body text only as text', async () => {
    const lines = Array.from({ length: 20 }, (_, i) => `"<img src=x onerror=alert(${i})>"`);
    const changed = [...lines];
    changed[10] = '"<script>alert(1)</script>"';
    const { container } = render(
      <ResponseDiff before={response({ body: lines.join('\n') })} beforeLabel="a" after={response({ body: changed.join('\n') })} afterLabel="b" />,
    );
    await screen.findByText('⋯ 7 unchanged lines');
    expect(screen.getAllByText(/unchanged lines/)).toHaveLength(2);
    expect(container.querySelector('script, img')).toBeNull();
    expect(screen.getByText('"<script>alert(1)</script>"')).toBeTruthy();
  });
});
