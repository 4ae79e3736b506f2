import { cleanup, fireEvent, render } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { useEffect, useRef } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MODAL_LAYER, Modal, type ModalCloser } from './Modal';

afterEach(() => cleanup());

const BOTH: ModalCloser[] = ['escape', 'backdrop'];

function Fields() {
  return (
    <>
      <input aria-label="first" />
      <button type="button" disabled>
        off
      </button>
      <input aria-label="second" />
    </>
  );
}

describe('Modal', () => {
  it.each([
    ['Escape anywhere in the page', BOTH, (_c: HTMLElement) => fireEvent.keyDown(document.body, { key: 'Escape' }), 1],
    ['Escape in a field of the dialog', BOTH, (c: HTMLElement) => fireEvent.keyDown(c.querySelector('input')!, { key: 'Escape' }), 1],
    ['a press on the backdrop', BOTH, (c: HTMLElement) => fireEvent.mouseDown(c.querySelector('.modal-backdrop')!), 1],
    ['the close button', BOTH, (c: HTMLElement) => fireEvent.click(c.querySelector('button[title="Close (Esc)"]')!), 1],
    ['a press inside the dialog', BOTH, (c: HTMLElement) => fireEvent.mouseDown(c.querySelector('.modal-body')!), 0],
    ['another key', BOTH, (_c: HTMLElement) => fireEvent.keyDown(document.body, { key: 'Enter' }), 0],
    ['Escape where only the backdrop closes', ['backdrop'], (c: HTMLElement) => fireEvent.keyDown(c.querySelector('input')!, { key: 'Escape' }), 0],
    ['the backdrop where only Escape closes', ['escape'], (c: HTMLElement) => fireEvent.mouseDown(c.querySelector('.modal-backdrop')!), 0],
    ['the close button where nothing else closes', [], (c: HTMLElement) => fireEvent.click(c.querySelector('button[title="Close (Esc)"]')!), 1],
    ['Escape that a control inside took', BOTH, (c: HTMLElement) => {
      const input = c.querySelector('input')!;
      input.addEventListener('keydown', (e) => e.preventDefault(), { once: true });
      fireEvent.keyDown(input, { key: 'Escape' });
    }, 0],
  ] as const)('%s closes it %i time(s)', (_n, closeOn, press, times) => {
    const onClose = vi.fn();
    const { container } = render(
      <Modal title="T" closeOn={closeOn} onClose={onClose}>
        <Fields />
      </Modal>,
    );
    press(container as HTMLElement);
    expect(onClose).toHaveBeenCalledTimes(times);
  });

  it('lays out header, body and the optional footer with its classes', () => {
    const { container, rerender } = render(<Modal title="Save request" closeOn={BOTH} onClose={() => {}} wide class="extra">x</Modal>);
    expect(container.querySelector('.modal')!.className).toBe('modal wide extra');
    expect(container.querySelector('.modal-title')!.textContent).toBe('Save request');
    expect(container.querySelector('.modal-body')!.textContent).toBe('x');
    expect(container.querySelector('.modal-footer')).toBeNull();
    rerender(<Modal title="T" closeOn={BOTH} onClose={() => {}} footer={<b>ok</b>}>x</Modal>);
    expect(container.querySelector('.modal')!.className).toBe('modal');
    expect(container.querySelector('.modal-footer')!.textContent).toBe('ok');
  });

  it('puts a dialog opened from another above it, wherever it stands in the page', () => {
    // The second dialog is drawn before the first in the page, as the leak guard's warning is
    // drawn before the panel that asked for it.
    function Page({ warning, later }: { warning: boolean; later: boolean }) {
      return (
        <>
          <div class="first-slot">{warning && <Modal title="Warning" closeOn={BOTH} onClose={() => {}} />}</div>
          <div class="second-slot">
            <Modal title="Docs" closeOn={BOTH} onClose={() => {}} />
          </div>
          {later && <Modal title="Later" closeOn={BOTH} onClose={() => {}} />}
        </>
      );
    }
    const layer = (c: HTMLElement, title: string) =>
      Number((c.querySelector(`[aria-label="${title}"]`)!.parentElement as HTMLElement).style.getPropertyValue(MODAL_LAYER));
    const { container, rerender } = render(<Page warning={false} later={false} />);
    expect(layer(container as HTMLElement, 'Docs')).toBe(0);
    rerender(<Page warning later={false} />);
    expect(layer(container as HTMLElement, 'Warning')).toBeGreaterThan(layer(container as HTMLElement, 'Docs'));
    // Closed and opened again, it is on top again; a third goes above both.
    rerender(<Page warning={false} later={false} />);
    rerender(<Page warning later />);
    const [docs, warning, later] = ['Docs', 'Warning', 'Later'].map((t) => layer(container as HTMLElement, t));
    expect(warning).toBeGreaterThan(docs);
    expect(later).toBeGreaterThan(docs);
    expect(later).not.toBe(warning);
  });

  it('stops listening for Escape when it closes', () => {
    const onClose = vi.fn();
    const { unmount } = render(<Modal title="T" closeOn={BOTH} onClose={onClose} />);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => unmount());
    onClose.mockClear();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['the first control of the body', () => <Fields />, 'first'],
    ['the close button when the body has none', () => <p>text</p>, 'Close'],
    ['a control the dialog focused itself', () => {
      function Own() {
        const ref = useRef<HTMLInputElement>(null);
        useEffect(() => ref.current?.focus(), []);
        return (
          <>
            <input aria-label="first" />
            <input aria-label="own" ref={ref} />
          </>
        );
      }
      return <Own />;
    }, 'own'],
  ])('takes the focus on open: %s', (_n, content, label) => {
    const { getByLabelText } = render(<Modal title="T" closeOn={BOTH} onClose={() => {}}>{content()}</Modal>);
    expect(document.activeElement).toBe(getByLabelText(label));
  });

  it('focuses the control it is given', () => {
    function WithFooter() {
      const ok = useRef<HTMLButtonElement>(null);
      return (
        <Modal title="T" closeOn={BOTH} onClose={() => {}} initialFocus={ok} footer={<button ref={ok}>OK</button>}>
          <Fields />
        </Modal>
      );
    }
    const { getByText } = render(<WithFooter />);
    expect(document.activeElement).toBe(getByText('OK'));
  });

  it.each([
    ['Tab', false, ['second', 'OK', 'Close', 'first', 'second']],
    ['Shift+Tab', true, ['Close', 'OK', 'second', 'first', 'Close']],
  ])('%s cycles through the controls inside and skips disabled ones', (_n, shiftKey, order) => {
    const { container } = render(
      <Modal title="T" closeOn={BOTH} onClose={() => {}} footer={<button aria-label="OK">OK</button>}>
        <Fields />
      </Modal>,
    );
    const seen: string[] = [];
    for (let i = 0; i < order.length; i++) {
      fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey });
      seen.push((document.activeElement as HTMLElement).getAttribute('aria-label') ?? '');
      expect(container.querySelector('.modal')!.contains(document.activeElement)).toBe(true);
    }
    expect(seen).toEqual(order);
  });

  it('gives the focus back to where it was when it closes', () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const { unmount } = render(<Modal title="T" closeOn={BOTH} onClose={() => {}}><Fields /></Modal>);
    expect(document.activeElement).not.toBe(opener);
    act(() => unmount());
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it('of two open dialogs only the one opened last closes on Escape', () => {
    const lower = vi.fn();
    const upper = vi.fn();
    const { rerender } = render(<div><Modal title="lower" closeOn={BOTH} onClose={lower}><Fields /></Modal></div>);
    rerender(
      <div>
        <Modal title="lower" closeOn={BOTH} onClose={lower}><Fields /></Modal>
        <Modal title="upper" closeOn={BOTH} onClose={upper}><Fields /></Modal>
      </div>,
    );
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(upper).toHaveBeenCalledTimes(2);
    expect(lower).not.toHaveBeenCalled();
  });
});
