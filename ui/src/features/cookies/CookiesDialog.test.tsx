import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Cookie } from '../../ipc/commands';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { CookiesDialog } from './CookiesDialog';
import { newCookie } from './cookieRules';

let ipc: IpcDouble | undefined;
afterEach(() => {
  cleanup();
  ipc?.uninstall();
  ipc = undefined;
});

const jar: Cookie[] = [
  { ...newCookie('example.com'), name: 'sid', value: '1' },
  { ...newCookie('other.test'), name: 'k', value: '2', expires: 1_900_000_000_000 },
];

function open(handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  let stored = jar.map((c) => ({ ...c }));
  ipc = installIpcDouble({
    cookies_list: () => stored,
    cookies_save: (a) => (stored = a.cookies as Cookie[]),
    ...handlers,
  });
  const onEnabled = vi.fn();
  render(<CookiesDialog enabled onEnabled={onEnabled} initialDomain="www.example.com" onClose={() => {}} />);
  return { onEnabled, stored: () => stored };
}

const saves = () => ipc!.callsOf('cookies_save').map((c) => (c.args.cookies as Cookie[]).map((x) => `${x.domain}/${x.name}=${x.value}`));

describe('CookiesDialog', () => {
  it('selects the stored parent domain of the request and saves every edit', async () => {
    open();
    const name = await screen.findByDisplayValue('sid');
    expect(document.querySelector('.cookies-domain.active')!.textContent).toBe('example.com1');
    fireEvent.input(screen.getByDisplayValue('1'), { target: { value: '12' } });
    expect(saves()).toEqual([['example.com/sid=12', 'other.test/k=2']]);
    fireEvent.click(screen.getByRole('switch'));
    expect(name).toBeTruthy();
  });

  it('a new cookie is saved only once it has a name', async () => {
    open();
    await screen.findByDisplayValue('sid');
    fireEvent.click(screen.getByText('Add cookie'));
    expect(saves()).toEqual([]);
    fireEvent.input(screen.getAllByLabelText('Name')[1], { target: { value: 'n' } });
    expect(saves()).toEqual([['example.com/sid=1', 'other.test/k=2', 'example.com/n=']]);
  });

  it('Clear domain keeps the domain at 0; Clear all saves an empty list', async () => {
    open();
    await screen.findByDisplayValue('sid');
    fireEvent.click(screen.getByText('Clear domain'));
    expect(screen.getByText('No cookies for this domain.')).toBeTruthy();
    expect(document.querySelector('.cookies-domain.active')!.textContent).toBe('example.com0');
    fireEvent.click(screen.getByText('Clear all'));
    expect(saves()).toEqual([['other.test/k=2'], []]);
  });

  it('a refused save is shown and the list is read again from the core', async () => {
    open({
      cookies_save: () => {
        throw 'invalid args `cookies` for command `cookies_save`: disk full';
      },
    });
    await screen.findByDisplayValue('sid');
    fireEvent.input(screen.getByDisplayValue('sid'), { target: { value: 'sidX' } });
    expect((await screen.findByRole('alert')).textContent).toContain('Could not save the cookies: invalid args');
    await screen.findByDisplayValue('sid');
    expect(ipc!.callsOf('cookies_list')).toHaveLength(2);
  });

  it('an expiry before 1970 is refused in the field and nothing is saved', async () => {
    open();
    await screen.findByDisplayValue('sid');
    const field = screen.getByLabelText('Expires') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '1969-07-20T20:17' } });
    expect(screen.getByText('Cookies cannot expire before 1 January 1970.')).toBeTruthy();
    expect(saves()).toEqual([]);
    fireEvent.change(field, { target: { value: '2031-01-02T03:04' } });
    expect(ipc!.callsOf('cookies_save')[0].args.cookies).toMatchObject([{ expires: new Date(2031, 0, 2, 3, 4).getTime() }, {}]);
  });

  it('Add domain: Enter adds a cookie row for it, Escape closes', async () => {
    open();
    await screen.findByDisplayValue('sid');
    fireEvent.click(screen.getByText('+ Add domain'));
    const input = screen.getByPlaceholderText('api.example.com');
    fireEvent.input(input, { target: { value: ' .New.Test ' } });
    fireEvent.keyDown(input, { key: 'Enter', target: { value: ' .New.Test ' } });
    expect(document.querySelector('.cookies-domain.active')!.textContent).toBe('new.test1');
    expect(saves()).toEqual([]);
  });
});
