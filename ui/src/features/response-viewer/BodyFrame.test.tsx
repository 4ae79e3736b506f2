import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { BodyFrame } from './BodyFrame';

afterEach(cleanup);

function Page({ modal = false }: { modal?: boolean }) {
  return (
    <div>
      <input data-testid="field" />
      <div data-testid="handler" onKeyDown={(e) => e.preventDefault()} />
      <BodyFrame title="Request body" className="request">
        <p>request</p>
      </BodyFrame>
      <BodyFrame title="Response body · 200 OK" info="3 lines" primary className="response">
        <p>response</p>
      </BodyFrame>
      {modal && <div role="dialog" aria-modal="true" />}
    </div>
  );
}

const full = (c: Element) => [...c.querySelectorAll('.body-frame.fullscreen')].map((f) => f.classList.contains('response') ? 'response' : 'request');
const key = (init: KeyboardEventInit, target: Element | Document = document.body) => fireEvent.keyDown(target, init);

describe('BodyFrame full screen', () => {
  it.each<[string, KeyboardEventInit, string[]]>([
    ['"z" maximises the primary frame', { key: 'z' }, ['response']],
    ['"Z" with Shift does nothing', { key: 'Z', shiftKey: true }, []],
    ['Ctrl+z does nothing', { key: 'z', ctrlKey: true }, []],
    ['Meta+z does nothing', { key: 'z', metaKey: true }, []],
    ['Alt+z does nothing', { key: 'z', altKey: true }, []],
    ['"z" while composing does nothing', { key: 'z', isComposing: true }, []],
    ['Escape does nothing outside full screen', { key: 'Escape' }, []],
  ])('%s', (_name, init, expected) => {
    const { container } = render(<Page />);
    key(init);
    expect(full(container)).toEqual(expected);
  });

  it('"z" maximises the frame pressed last, and a handled press is left alone', () => {
    const { container } = render(<Page />);
    fireEvent.pointerDown(screen.getByText('request'));
    key({ key: 'z' }, screen.getByTestId('handler'));
    expect(full(container)).toEqual([]);
    key({ key: 'z' });
    expect(full(container)).toEqual(['request']);
  });

  it.each<[string, KeyboardEventInit, boolean, string[]]>([
    ['Escape leaves full screen', { key: 'Escape' }, false, []],
    ['"z" leaves full screen', { key: 'z' }, false, []],
    ['Escape stays while a modal dialog is open', { key: 'Escape' }, true, ['response']],
  ])('%s', (_name, init, modal, expected) => {
    const { container, rerender } = render(<Page />);
    key({ key: 'z' });
    expect(full(container)).toEqual(['response']);
    rerender(<Page modal={modal} />);
    key(init);
    expect(full(container)).toEqual(expected);
  });

  it('"z" typed into a field neither enters nor leaves full screen; Escape there still leaves', () => {
    const { container } = render(<Page />);
    const field = screen.getByTestId('field');
    field.focus();
    key({ key: 'z' }, field);
    expect(full(container)).toEqual([]);
    fireEvent.click(screen.getAllByTitle('Full screen (z)')[1]);
    expect(full(container)).toEqual(['response']);
    field.focus();
    key({ key: 'z' }, field);
    expect(full(container)).toEqual(['response']);
    key({ key: 'Escape' }, field);
    expect(full(container)).toEqual([]);
  });

  it('"z" opens nothing while a modal dialog is open', () => {
    const { container } = render(<Page modal />);
    key({ key: 'z' });
    expect(full(container)).toEqual([]);
  });

  it('shows the title only in full screen, with the exit hint on the button', () => {
    render(<Page />);
    expect(screen.queryByText('Response body · 200 OK')).toBeNull();
    fireEvent.click(screen.getAllByTitle('Full screen (z)')[1]);
    expect(screen.getByText('Response body · 200 OK')).toBeTruthy();
    expect(screen.getByTitle('Exit full screen (Esc or z)')).toBeTruthy();
  });

  it('forgets a pressed frame that is gone and falls back to the primary one', () => {
    function Two({ withRequest }: { withRequest: boolean }) {
      return (
        <div>
          {withRequest && <BodyFrame title="Request body" className="request"><p>request</p></BodyFrame>}
          <BodyFrame title="Response" primary className="response"><p>response</p></BodyFrame>
        </div>
      );
    }
    const { container, rerender } = render(<Two withRequest />);
    fireEvent.pointerDown(screen.getByText('request'));
    rerender(<Two withRequest={false} />);
    key({ key: 'z' });
    expect(full(container)).toEqual(['response']);
  });
});
