import { cleanup, fireEvent, render } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Modal } from './Modal';

afterEach(() => cleanup());

describe('Modal', () => {
  it.each([
    ['Escape anywhere in the page', (_c: HTMLElement) => fireEvent.keyDown(document.body, { key: 'Escape' }), 1],
    ['a press on the backdrop', (c: HTMLElement) => fireEvent.mouseDown(c.querySelector('.modal-backdrop')!), 1],
    ['the close button', (c: HTMLElement) => fireEvent.click(c.querySelector('button[title="Close (Esc)"]')!), 1],
    ['a press inside the dialog', (c: HTMLElement) => fireEvent.mouseDown(c.querySelector('.modal-body')!), 0],
    ['another key', (_c: HTMLElement) => fireEvent.keyDown(document.body, { key: 'Enter' }), 0],
  ])('%s closes it %i time(s)', (_n, press, times) => {
    const onClose = vi.fn();
    const { container } = render(<Modal title="T" onClose={onClose}>body</Modal>);
    press(container as HTMLElement);
    expect(onClose).toHaveBeenCalledTimes(times);
  });

  it('lays out header, body and the optional footer with its classes', () => {
    const { container, rerender } = render(<Modal title="Save request" onClose={() => {}} wide class="extra">x</Modal>);
    expect(container.querySelector('.modal')!.className).toBe('modal wide extra');
    expect(container.querySelector('.modal-title')!.textContent).toBe('Save request');
    expect(container.querySelector('.modal-body')!.textContent).toBe('x');
    expect(container.querySelector('.modal-footer')).toBeNull();
    rerender(<Modal title="T" onClose={() => {}} footer={<b>ok</b>}>x</Modal>);
    expect(container.querySelector('.modal')!.className).toBe('modal');
    expect(container.querySelector('.modal-footer')!.textContent).toBe('ok');
  });

  it('stops listening for Escape when it closes', () => {
    const onClose = vi.fn();
    const { unmount } = render(<Modal title="T" onClose={onClose} />);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => unmount());
    onClose.mockClear();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });
});
