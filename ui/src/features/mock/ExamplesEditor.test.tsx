import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it } from 'vitest';
import { newRequest } from '../../model/model';
import type { HttpRequest } from '../../model/types';
import { ExamplesEditor, clampDelay, clampStatus } from './ExamplesEditor';
import { curlTip, parsePort, previewRoutes } from './mockPanel';

afterEach(cleanup);

/** The editor inside a parent that keeps the request, as the request editor does. */
function edit(start: HttpRequest) {
  let current = start;
  function Parent() {
    const [request, setRequest] = useState(start);
    return <ExamplesEditor request={request} onChange={(r) => setRequest((current = r))} />;
  }
  render(<Parent />);
  return { get: () => current };
}

describe('ExamplesEditor', () => {
  it('adds templates with unique names, duplicates, serves and deletes', () => {
    const e = edit({ ...newRequest(), method: 'GET', url: '/users/{{id}}' });
    expect(screen.getByText('Save responses as examples')).toBeTruthy();
    fireEvent.click(document.querySelector('[data-template="200"]')!);
    fireEvent.click(document.querySelector('[data-action="templates"]')!);
    fireEvent.click(screen.getAllByRole('menuitem')[0]);
    expect(e.get().examples!.map((x) => x.name)).toEqual(['OK', 'OK 2']);
    fireEvent.click(screen.getByText('Duplicate'));
    expect(e.get().examples!.map((x) => x.name)).toEqual(['OK', 'OK 2', 'OK 2 copy']);
    fireEvent.click(document.querySelector('[data-action="serve"]')!);
    const served = e.get().examples![2].id;
    expect(e.get().mockExample).toBe(served);
    fireEvent.click(screen.getByText('Delete example'));
    expect(e.get().mockExample).toBeNull();
    expect(document.querySelector('.example-row.active')!.textContent).toContain('OK 2');
  });

  it('clamps the status and the delay', () => {
    expect([clampStatus('700'), clampStatus(''), clampStatus('42'), clampStatus('404')]).toEqual([599, 200, 100, 404]);
    expect([clampDelay('-5'), clampDelay('x'), clampDelay('250')]).toEqual([0, 0, 250]);
    const e = edit({ ...newRequest(), examples: [{ id: 'a', name: '', status: 200 }] });
    fireEvent.input(screen.getByLabelText('Status'), { target: { value: '700' } });
    expect(e.get().examples![0].status).toBe(599);
  });
});

describe('mock dialog rules', () => {
  it('previews routes, reads the port and writes the tip', () => {
    const collection = {
      id: 'c', name: 'C',
      requests: [
        { ...newRequest(), id: 'r1', name: 'User', url: '{{base}}/users/{{id}}/:part', examples: [{ id: 'a', name: '', status: 200 }, { id: 'b', name: 'Gone', status: 404 }] },
        { ...newRequest(), id: 'r2' },
      ],
    };
    const routes = previewRoutes(collection);
    expect(routes).toEqual([{ method: 'GET', path: '{{base}}/users/{{id}}/:part', name: 'User', key: 'r1', examples: [{ id: 'a', name: '200 OK', status: 200 }, { id: 'b', name: 'Gone', status: 404 }], selected: 'a' }]);
    expect([parsePort(''), parsePort('0'), parsePort('8080')]).toEqual([4010, 4010, 8080]);
    expect(curlTip({ running: true, url: 'http://127.0.0.1:4010', routes, hits: [] }, routes)).toBe(
      'curl "http://127.0.0.1:4010/users/1/1" -H "x-mock-response-code: 404"',
    );
    expect(curlTip({ running: false, url: null, routes: [], hits: [] }, routes)).toBeNull();
  });
});
