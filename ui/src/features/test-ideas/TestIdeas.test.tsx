import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TestIdeas } from './TestIdeas';
import type { IdeasState, TestSuggestions } from './types';

afterEach(() => cleanup());

const data: TestSuggestions = {
  source: 'rules',
  summary: null,
  tests: [
    { assertion: { source: 'status', path: '', op: 'eq', expected: '200', enabled: true }, reason: 'status reason', passed: true, actual: '200', message: 'status == 200' },
    { assertion: { source: 'body', path: '$.gone', op: 'exists', expected: '', enabled: true }, reason: 'gone', passed: false, actual: null, message: '$.gone exists: value not found' },
  ],
  extract: [{ extraction: { variable: 'id', source: 'body', path: '$.id', enabled: true }, reason: 'Reuse `id` in the next request', value: '7' }],
};
const state = (d: TestSuggestions | null, loading: IdeasState['loading'] = null): IdeasState => ({ loading, data: d, error: null });
const button = (c: Element, text: string) => [...c.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith(text)) as HTMLButtonElement;

describe('TestIdeas', () => {
  it('offers quick suggestions only while the AI status cannot be read', async () => {
    const onGenerate = vi.fn();
    const { container, getByText } = render(
      <TestIdeas state={state(null)} existingAssertions={[]} existingExtract={[]} onGenerate={onGenerate} onAdd={() => {}} loadAiStatus={() => Promise.reject(new Error('not built'))} />,
    );
    await waitFor(() => getByText('Quick suggestions work without a key.'));
    expect(button(container, 'Generate with AI').disabled).toBe(true);
    expect(container.querySelector('input[type=password]')).toBeNull();
    fireEvent.click(button(container, 'Quick suggestions'));
    expect(onGenerate).toHaveBeenCalledWith('rules');
  });

  it('shows the loading rows, fading', () => {
    const { container, getByText } = render(<TestIdeas state={state(null, 'rules')} existingAssertions={[]} existingExtract={[]} onGenerate={() => {}} onAdd={() => {}} />);
    getByText('Looking at the response…');
    const rows = [...container.querySelectorAll<HTMLElement>('.ideas-placeholder')].map((r) => Number(r.style.opacity));
    expect(rows.map((o) => o.toFixed(2))).toEqual(['1.00', '0.84', '0.68', '0.52', '0.36']);
  });

  it('ticks what passes, marks duplicates, and adds the ticked ones', () => {
    const onAdd = vi.fn();
    const { container, getByText } = render(
      <TestIdeas
        state={state(data)}
        existingAssertions={[]}
        existingExtract={[{ variable: 'id', path: '$.other' }]}
        onGenerate={() => {}}
        onAdd={onAdd}
      />,
    );
    getByText('Quick suggestions · 1 of 2 pass on this response');
    getByText('Already saved by this request');
    const boxes = [...container.querySelectorAll<HTMLInputElement>('input[type=checkbox]')];
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([[true, false], [false, false], [false, true]]);
    expect(getByText('not found')).toBeTruthy();
    fireEvent.click(button(container, 'None'));
    expect(button(container, 'Add').textContent).toBe('Add tests');
    expect(button(container, 'Add').disabled).toBe(true);
    fireEvent.click(button(container, 'All'));
    expect(button(container, 'Add').textContent).toBe('Add 2 tests');
    fireEvent.click(button(container, 'Add'));
    expect(onAdd).toHaveBeenCalledWith([data.tests[0].assertion, data.tests[1].assertion], []);
    getByText("Added 2 tests. They run on every send; edit them in the request's Tests tab.");
    expect(button(container, 'Add').textContent).toBe('Add tests');
  });

  it('reads "Add 0 tests + 1 variable" when only a variable is ticked', () => {
    const { container } = render(<TestIdeas state={state(data)} existingAssertions={[]} existingExtract={[]} onGenerate={() => {}} onAdd={() => {}} />);
    fireEvent.click(button(container, 'None'));
    expect(button(container, 'Add').textContent).toBe('Add 0 tests + 1 variable');
  });
});
