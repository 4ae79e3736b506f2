import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { createStore } from '../../state/store';
import type { McpStatus } from '../../model/services';
import type { McpStatusStore } from './status';
import { ApprovalDialog, ApprovalHost, toolPhrase } from './ApprovalDialog';
import { approval, status } from './fixtures';

afterEach(() => cleanup());

function fakeSource(initial: McpStatus): McpStatusStore {
  const store = createStore<McpStatus | null>(initial);
  return { store, start() {}, listen: () => () => {} };
}

function answers(result: () => Promise<unknown> = () => Promise.resolve(null)) {
  const got: [number, boolean, boolean][] = [];
  return { got, answer: (id: number, allow: boolean, trust: boolean) => (got.push([id, allow, trust]), result()) };
}

const buttons = (c: Element) => [...c.querySelectorAll('.modal-footer button')] as HTMLButtonElement[];

describe('ApprovalDialog', () => {
  it('names what the tool wants to do', () => {
    const cases: [string, string][] = [
      ['send_request', 'send a request'], ['run_collection', 'run requests'], ['save_request', 'save a request'],
      ['create_collection', 'create a collection'], ['set_variable', 'change a variable'], ['list_requests', 'use Molvek'],
    ];
    for (const [tool, phrase] of cases) expect(toolPhrase(tool)).toBe(phrase);
  });

  it('opens with Allow focused; Escape denies and never reaches the page below', () => {
    const a = answers();
    let below = 0;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && below++;
    window.addEventListener('keydown', onKey);
    const { getByText } = render(<ApprovalDialog approval={approval(4)} more={0} answer={a.answer} />);
    expect(document.activeElement).toBe(getByText('Allow').closest('button'));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    window.removeEventListener('keydown', onKey);
    expect(a.got).toEqual([[4, false, false]]);
    expect(below).toBe(0);
  });

  it('the backdrop and the close button deny; a click inside does not', async () => {
    const a = answers(() => Promise.reject('gone'));
    const { container, getByText, getByLabelText } = render(<ApprovalDialog approval={approval(5)} more={0} answer={a.answer} />);
    fireEvent.mouseDown(getByText('GET http://127.0.0.1:9/orders/5'));
    expect(a.got).toEqual([]);
    fireEvent.mouseDown(container.querySelector('.modal-backdrop')!);
    expect(a.got).toEqual([[5, false, false]]);
    // The answer failed, so the dialog takes the next one.
    await act(async () => {});
    fireEvent.click(getByLabelText('Close'));
    expect(a.got).toEqual([[5, false, false], [5, false, false]]);
  });

  it('Tab keeps the focus inside the dialog', () => {
    const { container } = render(<ApprovalDialog approval={approval(6)} more={0} answer={answers().answer} />);
    const inside = container.querySelector('.mcp-approve')!;
    for (let i = 0; i < 6; i++) {
      fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: i % 3 === 0 });
      expect(inside.contains(document.activeElement)).toBe(true);
    }
  });

  it('Allow sends the trust box; both buttons stay off until the answer fails', async () => {
    let fail!: (e: unknown) => void;
    const a = answers(() => new Promise((_, reject) => (fail = reject)));
    const { container, getByText, getByRole } = render(<ApprovalDialog approval={approval(7)} more={0} answer={a.answer} />);
    expect(getByText('Don’t ask again for claude-code until Molvek quits')).toBeTruthy();
    fireEvent.click(getByRole('checkbox'));
    fireEvent.click(getByText('Allow'));
    expect(a.got).toEqual([[7, true, true]]);
    expect(buttons(container).map((b) => b.disabled)).toEqual([true, true]);
    fireEvent.click(getByText('Deny'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(a.got).toHaveLength(1);
    await act(async () => fail('no such approval'));
    expect(buttons(container).map((b) => b.disabled)).toEqual([false, false]);
  });

  it('a protected environment offers no trust and says why; a destructive call warns', () => {
    const a = answers();
    const env = { name: 'Production', color: 'red', protected: true };
    const { container, queryByRole, getByText } = render(
      <ApprovalDialog approval={approval(8, { env, destructive: true, detail: 'DELETE http://127.0.0.1:9/orders/8' })} more={0} answer={a.answer} />,
    );
    expect(queryByRole('checkbox')).toBeNull();
    expect(getByText('Protected environments always ask.')).toBeTruthy();
    expect(getByText('Allow').closest('button')!.classList.contains('mcp-allow-danger')).toBe(true);
    expect(container.querySelector('.mcp-approve-line')!.textContent).toBe('with Production through send_request');
    expect(container.querySelector('pre')!.textContent).toBe('DELETE http://127.0.0.1:9/orders/8');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(a.got).toEqual([[8, false, false]]);
  });

  it('says "with no environment" only for the senders', () => {
    const line = (tool: string) => {
      const { container, unmount } = render(<ApprovalDialog approval={approval(9, { tool })} more={0} answer={answers().answer} />);
      const text = container.querySelector('.mcp-approve-line')!.textContent;
      unmount();
      return text;
    };
    expect(line('run_collection')).toBe('with no environment through run_collection');
    expect(line('save_request')).toBe('through save_request');
  });
});

describe('ApprovalHost', () => {
  it('shows the oldest approval, then the next one at once with the box unticked', () => {
    const source = fakeSource(status({ pending: [approval(1), approval(2), approval(3)] }));
    const a = answers();
    const { container, getByRole, getByText } = render(<ApprovalHost source={source} answer={a.answer} />);
    expect(container.querySelector('.modal-title')!.textContent).toBe('claude-code wants to send a request');
    expect(getByText('GET http://127.0.0.1:9/orders/1')).toBeTruthy();
    expect(container.querySelector('.mcp-approve-line')!.textContent).toBe('with no environment through send_request · 2 more waiting');
    fireEvent.click(getByRole('checkbox'));
    fireEvent.click(getByText('Allow'));
    act(() => source.store.set(status({ pending: [approval(2), approval(3)] })));
    expect(getByText('GET http://127.0.0.1:9/orders/2')).toBeTruthy();
    expect((getByRole('checkbox') as HTMLInputElement).checked).toBe(false);
    expect(buttons(container).map((b) => b.disabled)).toEqual([false, false]);
    expect(document.activeElement).toBe(getByText('Allow').closest('button'));
    act(() => source.store.set(status({ pending: [] })));
    expect(container.querySelector('.mcp-approve')).toBeNull();
    expect(a.got).toEqual([[1, true, true]]);
  });
});
