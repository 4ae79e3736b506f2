import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { HttpResponse } from '../../model/response';
import { ResponseViewer } from '../response-viewer';
import type { TestSuggestions } from './types';

afterEach(() => cleanup());

const response: HttpResponse = {
  status: 200, statusText: 'OK', headers: [['content-type', 'application/json']], body: '{"id":7}', bodyIsBase64: false,
  sizeBytes: 8, timeMs: 12, finalUrl: 'http://h/',
};
const ideas: TestSuggestions = {
  source: 'rules',
  summary: null,
  tests: [{ assertion: { source: 'body', path: '$.id', op: 'exists', expected: '', enabled: true }, reason: 'r', passed: true, actual: '7', message: '$.id exists' }],
  extract: [],
};
const button = (c: Element, text: string) => [...c.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

describe('Test ideas in the response pane', () => {
  it('lists the tab once opened, shows the rules answer, and keeps it when asking again fails', async () => {
    const generate = vi.fn<(mode: 'ai' | 'rules', signal: AbortSignal) => Promise<TestSuggestions>>().mockResolvedValueOnce(ideas).mockRejectedValueOnce('Command suggest_tests failed');
    const onAdd = vi.fn();
    const { container, getByText } = render(
      <ResponseViewer response={response} onGenerateTests={generate} onAddChecks={onAdd} onAiStatus={() => Promise.reject(new Error('no'))} />,
    );
    expect(container.querySelector('[data-view=suggest]')).toBeNull();
    fireEvent.click(container.querySelector('button[title="Suggest tests for this response (AI or quick rules)"]')!);
    expect(container.querySelector('[data-view=suggest]')!.textContent).toBe('Test ideas');
    fireEvent.click(button(container, 'Quick suggestions'));
    await waitFor(() => getByText('Quick suggestions · 1 of 1 pass on this response'));
    expect(generate).toHaveBeenCalledWith('rules', expect.any(AbortSignal));
    fireEvent.click(button(container, 'Regenerate'));
    await waitFor(() => getByText('Command suggest_tests failed'));
    getByText('$.id exists');
    fireEvent.click(button(container, 'Add 1 test'));
    expect(onAdd).toHaveBeenCalledWith([ideas.tests[0].assertion], []);
  });

  it.each([
    ['another response', (v: ReturnType<typeof render>) => v.rerender(viewer({ ...response, body: '{"id":8}' }))],
    ['closing the view', (v: ReturnType<typeof render>) => act(() => v.unmount())],
  ])('%s stops the ideas on their way', async (_name, leave) => {
    const signals: AbortSignal[] = [];
    generate = (_mode, signal) => {
      signals.push(signal);
      return new Promise(() => {});
    };
    const view = render(viewer(response));
    fireEvent.click(view.container.querySelector('button[title="Suggest tests for this response (AI or quick rules)"]')!);
    fireEvent.click(button(view.container, 'Quick suggestions'));
    expect(signals.map((s) => s.aborted)).toEqual([false]);
    leave(view);
    expect(signals[0].aborted).toBe(true);
  });
});

let generate: (mode: 'ai' | 'rules', signal: AbortSignal) => Promise<TestSuggestions> = () => new Promise(() => {});
const viewer = (r: HttpResponse) => (
  <ResponseViewer response={r} onGenerateTests={(mode, signal) => generate(mode, signal)} onAddChecks={() => {}} onAiStatus={() => Promise.reject(new Error('no'))} />
);
