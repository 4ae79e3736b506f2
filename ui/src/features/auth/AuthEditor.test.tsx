import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import type { Auth } from '../../model/types';
import { AuthEditor, type AuthEditorProps } from './AuthEditor';

let ipc: IpcDouble | undefined;
afterEach(() => {
  cleanup();
  ipc?.uninstall();
  ipc = undefined;
});

/** A stateful owner, as the request editor is: every change comes back as the new auth. */
function open(auth: Auth, inherited?: AuthEditorProps['inherited']) {
  ipc = installIpcDouble({ oauth2_token: () => null });
  const changes: Auth[] = [];
  let current = auth;
  const view = render(<AuthEditor auth={current} inherited={inherited} variables={{}} options={{}} onChange={(a) => changes.push(a)} />);
  const choose = (type: string) => {
    fireEvent.change(screen.getByLabelText('Type'), { target: { value: type } });
    current = changes.at(-1) ?? current;
    view.rerender(<AuthEditor auth={current} inherited={inherited} variables={{}} options={{}} onChange={(a) => changes.push(a)} />);
  };
  const options = () => [...view.container.querySelectorAll('select[aria-label="Type"] option')].map((o) => o.textContent);
  return { ...view, changes, choose, options };
}

describe('AuthEditor', () => {
  it.each([
    [{ type: 'basic', username: 'ann', password: 'pw' }, 'bearer', { type: 'bearer', token: '' }],
    [{ type: 'bearer', token: 't' }, 'basic', { type: 'basic', username: '', password: '' }],
    [{ type: 'apiKey', key: 'K', value: 'v', location: 'query' }, 'apiKey', null],
    [{ type: 'basic', username: 'ann', password: 'pw' }, 'apiKey', { type: 'apiKey', key: 'X-API-Key', value: '', location: 'header' }],
    [{ type: 'bearer', token: 't' }, 'none', { type: 'none' }],
    [{ type: 'oauth2', grant: 'password', tokenUrl: 'x' }, 'inherit', { type: 'inherit' }],
  ])('from %o, choosing %s gives %o', (from, type, fresh) => {
    const v = open(from, { auth: { type: 'none' } });
    v.choose(type);
    // Choosing the type already shown changes nothing.
    if (fresh === null) expect(v.changes).toEqual([]);
    else expect(v.changes.at(-1)).toEqual(fresh);
  });

  it('basic to bearer and back gives empty fields, not the old ones', () => {
    const v = open({ type: 'basic', username: 'ann', password: 'pw' });
    v.choose('bearer');
    v.choose('basic');
    expect((screen.getByLabelText('Username') as HTMLInputElement).value).toBe('');
    const password = screen.getByLabelText('Password') as HTMLInputElement;
    expect([password.type, password.value]).toEqual(['password', '']);
  });

  it.each([
    ['a bearer token', { type: 'bearer', token: 'tk-123' }, 'Token', 'token'],
    ['a client secret', { type: 'oauth2', grant: 'clientCredentials', tokenUrl: 'http://t', clientId: 'app', clientSecret: 'tk-123' }, 'Client secret', 'clientSecret'],
  ] as const)('masks %s until shown, and edits it either way', (_n, auth, label, key) => {
    const v = open(auth as Auth);
    const field = () => screen.getByLabelText(label) as HTMLInputElement;
    expect([field().type, field().value]).toEqual(['password', 'tk-123']);
    fireEvent.click(screen.getByLabelText(`Show ${label.toLowerCase()}`));
    expect(field().type).toBe('text');
    expect(field().value).toBe('tk-123');
    fireEvent.input(field(), { target: { value: 'tk-456' } });
    expect(v.changes.at(-1)?.[key]).toBe('tk-456');
    fireEvent.click(screen.getByLabelText(`Hide ${label.toLowerCase()}`));
    expect(field().type).toBe('password');
  });

  it.each([
    ['a variable', '{{token}}', true],
    ['a variable with blanks', ' {{ token }} ', true],
    ['two variables', '{{a}}{{b}}', true],
    ['a variable and text', 'Bearer {{token}}', false],
    ['a token', 'tk-123', false],
    ['an empty field', '', false],
  ])('a bearer field holding %s is shown: %s', (_n, token, shown) => {
    open({ type: 'bearer', token });
    const field = screen.getByLabelText('Token') as HTMLInputElement;
    expect(field.type === 'password').toBe(!shown);
    expect(field.value).toBe(token);
  });

  it('offers inheriting only where there is a parent', () => {
    expect(open({ type: 'none' }).options()).toEqual(['No auth', 'Basic auth', 'Bearer token', 'API key', 'OAuth 2.0']);
    cleanup();
    expect(open({ type: 'none' }, { auth: { type: 'none' } }).options()[0]).toBe('Inherit from parent');
  });

  it.each([
    [{ auth: { type: 'bearer', token: 'x' }, authFrom: 'folder “Admin”' }, 'Uses Bearer token from folder “Admin”.'],
    [{ auth: { type: 'none' } }, 'No folder or collection above sets auth, so none is sent.'],
  ])('the inherit note for %o', (inherited, note) => {
    const v = open({ type: 'inherit' }, inherited);
    expect(v.container.querySelector('.auth-note')!.textContent).toBe(note);
  });

  it('keeps a type it does not know until another is chosen', () => {
    const v = open({ type: 'digest', realm: 'r' });
    expect((screen.getByLabelText('Type') as HTMLSelectElement).value).toBe('digest');
    expect(v.changes).toEqual([]);
  });

  it('edits the API key fields in place', () => {
    const v = open({ type: 'apiKey', key: 'X-API-Key', value: '', location: 'header' });
    fireEvent.input(screen.getByLabelText('Value'), { target: { value: '{{key}}' } });
    expect(v.changes.at(-1)).toEqual({ type: 'apiKey', key: 'X-API-Key', value: '{{key}}', location: 'header' });
    fireEvent.change(screen.getByLabelText('Add to'), { target: { value: 'query' } });
    expect(v.changes.at(-1)!.location).toBe('query');
  });
});
