import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { newRequest } from '../../model/model';
import type { HttpRequest } from '../../model/types';
import type { Inherited } from '../../model/inherit';
import { RequestEditor, type RequestEditorProps } from './RequestEditor';
import { GrpcCallView, GrpcMessagePane, GrpcSchemaPane, GrpcStartView } from '../grpc';
import { loadParts } from '../../test/lazy';

await loadParts(GrpcMessagePane, GrpcSchemaPane, GrpcCallView, GrpcStartView);

afterEach(() => cleanup());

let last: HttpRequest;
function Harness({ start, ...rest }: { start: HttpRequest } & Partial<RequestEditorProps>) {
  const [request, setRequest] = useState(start);
  last = request;
  return <RequestEditor request={request} onChange={setRequest} onSend={() => {}} onCancel={() => {}} onSave={() => {}} {...rest} />;
}

const typeInto = (field: Element, text: string) => {
  (field as HTMLInputElement).value = text;
  fireEvent.input(field);
};
const tabs = (c: Element) => [...c.querySelectorAll('[role=tab]')].map((t) => t.textContent);
const pane = (c: Element) => c.querySelector('[data-pane]')!.getAttribute('data-pane');
const clickTab = (c: Element, id: string) => fireEvent.click(c.querySelector(`[data-tab=${id}]`)!);
const setMethod = (c: Element, value: string) => {
  const select = c.querySelector('select[aria-label=Method]') as HTMLSelectElement;
  select.value = value;
  fireEvent.change(select);
};

describe('RequestEditor URL field', () => {
  it('shows a typed query as rows of the Params tab', () => {
    const { container, getByLabelText } = render(<Harness start={newRequest()} />);
    typeInto(getByLabelText('URL'), 'https://api.test/items?page=2&sort=name');
    expect(last.url).toBe('https://api.test/items');
    const keys = [...container.querySelectorAll('.kv-row:not(.trailing) .kv-key')].map((k) => (k as HTMLInputElement).value);
    const values = [...container.querySelectorAll('.kv-row:not(.trailing) .kv-value')].map((k) => (k as HTMLInputElement).value);
    expect([keys, values]).toEqual([['page', 'sort'], ['2', 'name']]);
    expect(tabs(container)[0]).toBe('Params (2)');
  });

  it.each([
    // Params stays chosen where the mode has it.
    ['wss://echo.test/socket', 'ws', ['Message', 'Params', 'Headers', 'Auth', 'Docs'], 'params', 'Connect'],
    ['grpcs://api.test:443', 'grpc', ['Message', 'Schema', 'Metadata', 'Auth', 'Vars', 'Tests', 'Docs'], 'message', 'Invoke'],
  ])('typing %s switches the mode', (url, mode, labels, shown, button) => {
    const { container, getByLabelText, getByText } = render(<Harness start={newRequest()} />);
    typeInto(getByLabelText('URL'), url);
    expect(container.querySelector('.request-editor')!.getAttribute('data-mode')).toBe(mode);
    expect(tabs(container)).toEqual(labels);
    expect(pane(container)).toBe(shown);
    expect(getByText(button)).toBeTruthy();
  });

  it('shows the query of a request switched to gRPC once, and leaves no rows after the first edit', () => {
    const start = newRequest({ url: 'h:1', params: [{ key: 'a', value: '1', enabled: true }] });
    const { container, getByLabelText } = render(<Harness start={start} />);
    setMethod(container, 'GRPC');
    const field = getByLabelText('URL') as HTMLInputElement;
    expect(field.value).toBe('h:1?a=1');
    typeInto(field, 'h:1?a=12');
    expect([last.url, last.params]).toEqual(['h:1?a=12', []]);
    expect(field.value).toBe('h:1?a=12');
  });

  it('sends on Enter and hands a pasted curl command to the root', () => {
    const onSend = vi.fn();
    const onPasteCurl = vi.fn();
    const { getByLabelText } = render(<Harness start={newRequest()} onSend={onSend} onPasteCurl={onPasteCurl} />);
    const field = getByLabelText('URL');
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onSend).toHaveBeenCalledTimes(1);
    const paste = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
    Object.defineProperty(paste, 'clipboardData', { value: { getData: () => "curl -X POST 'https://a.test'" } });
    field.dispatchEvent(paste);
    expect(paste.defaultPrevented).toBe(true);
    expect(onPasteCurl).toHaveBeenCalledWith("curl -X POST 'https://a.test'");
  });
});

describe('RequestEditor method and tabs', () => {
  it('shows a lower-case method as text and stores what is typed upper-cased', () => {
    const { container } = render(<Harness start={newRequest({ method: 'get' })} />);
    expect(container.querySelector('select[aria-label=Method]')).toBeNull();
    const field = container.querySelector('input[aria-label=Method]')!;
    typeInto(field, 'propfind');
    expect(last.method).toBe('PROPFIND');
  });

  it('a blank custom method becomes GET when the field is left', () => {
    const { container } = render(<Harness start={newRequest({ method: 'X' })} />);
    const field = container.querySelector('input[aria-label=Method]')!;
    (field as HTMLInputElement).focus();
    typeInto(field, '  ');
    act(() => (field as HTMLInputElement).blur());
    expect(last.method).toBe('GET');
  });

  it('returns to the chosen tab when the mode returns', () => {
    const { container } = render(<Harness start={newRequest({ method: 'POST' })} />);
    clickTab(container, 'examples');
    setMethod(container, 'GRPC');
    expect(pane(container)).toBe('message');
    setMethod(container, 'POST');
    expect(pane(container)).toBe('examples');
  });

  it.each([
    ['GET', 'POST'],
    ['PUT', 'PUT'],
  ])('choosing GraphQL with %s leaves the method %s', (method, after) => {
    const { container, getByText } = render(<Harness start={newRequest({ method })} />);
    clickTab(container, 'body');
    fireEvent.click(getByText('GraphQL'));
    expect([last.body.type, last.method]).toEqual(['graphql', after]);
  });
});

describe('InheritedHeaders in the Headers tab', () => {
  const inherited: Inherited = { auth: { type: 'none' }, headers: [{ key: 'Accept', value: 'application/json', enabled: true, from: 'collection “Shop”' }] };
  it.each([
    ['an enabled own accept header overrides it', true, true],
    ['a disabled own header does not', false, false],
  ])('%s', (_name, enabled, struck) => {
    const start = newRequest({ headers: [{ key: 'accept', value: '*/*', enabled }] });
    const { container } = render(<Harness start={start} inherited={inherited} />);
    clickTab(container, 'headers');
    const row = container.querySelector('.inherited-row')!;
    expect(row.textContent).toBe('Acceptapplication/jsonfrom collection “Shop”');
    expect(row.classList.contains('overridden')).toBe(struck);
    expect(row.getAttribute('title')).toBe(struck ? 'Overridden by this request' : null);
  });
});

describe('RequestEditor URL text while typing', () => {
  it.each([
    ['a lone "?"', 'https://a.test/x?', 'https://a.test/x', []],
    ['a fragment', 'https://a.test/x?p=1#top', 'https://a.test/x', [{ key: 'p', value: '1', enabled: true }]],
    ['an empty pair', 'https://a.test/x?p=1&', 'https://a.test/x', [{ key: 'p', value: '1', enabled: true }]],
  ])('keeps %s on the screen and out of the stored request', (_name, text, url, params) => {
    const { getByLabelText } = render(<Harness start={newRequest()} />);
    const field = getByLabelText('URL') as HTMLInputElement;
    typeInto(field, text);
    expect(field.value).toBe(text);
    expect([last.url, last.params]).toEqual([url, params]);
  });

  it('shows the joined URL again once the rows change', () => {
    const { getByLabelText, container } = render(<Harness start={newRequest()} />);
    const field = getByLabelText('URL') as HTMLInputElement;
    typeInto(field, 'https://a.test/x?');
    const key = container.querySelector('.kv-row.trailing .kv-key') as HTMLInputElement;
    typeInto(key, 'q');
    expect(field.value).toBe('https://a.test/x?q');
  });
});

describe('RequestEditor in gRPC mode', () => {
  const grpc = { describe: async () => null, session: null, onSendMessage: () => {}, onEnd: () => {} };

  it('shows the gRPC message and schema panes, whose edits change the request’s gRPC block', () => {
    const { container } = render(<Harness start={newRequest({ method: 'GRPC', url: 'grpc://h:1' })} grpc={grpc} endpoint="grpc://h:1" />);
    expect(container.querySelector('.grpc-composer')).not.toBeNull();
    clickTab(container, 'schema');
    expect(pane(container)).toBe('schema');
    fireEvent.click([...container.querySelectorAll('.seg-item')].find((b) => b.textContent === 'Proto files')!);
    expect(last.grpc).toMatchObject({ source: 'proto', protoFiles: [] });
    expect(tabs(container)[1]).toBe('Schema · proto');
  });

  it('leaves the gRPC panes out without the gRPC block', () => {
    const { container } = render(<Harness start={newRequest({ method: 'GRPC', url: 'grpc://h:1' })} />);
    expect(container.querySelector('.grpc-composer')).toBeNull();
    clickTab(container, 'schema');
    expect(container.querySelector('.grpc-schema')).toBeNull();
  });

  it('offers Cancel while the tab’s call runs', () => {
    const session = { id: 'c', state: 'open' as const, call: 'bidi' as const, halfClosed: false, startedAt: 0, events: [], error: null };
    const { container } = render(<Harness start={newRequest({ method: 'GRPC', url: 'grpc://h:1' })} grpc={{ ...grpc, session }} />);
    expect(container.querySelector('.url-bar .btn-primary')!.textContent).toBe('Cancel');
  });
});
