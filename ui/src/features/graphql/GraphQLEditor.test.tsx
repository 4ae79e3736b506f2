import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { buildSchema, getIntrospectionQuery, graphqlSync } from 'graphql';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GraphQLEditor, type GraphQLBody } from './GraphQLEditor';
import { createSchemaStore, type Introspect } from './schemaStore';

const schema = buildSchema('type User { id: ID! name: String } type Query { me: User user(id: ID!): User }');
const answer = { status: 200, statusText: 'OK', body: JSON.stringify(graphqlSync({ schema, source: getIntrospectionQuery() })) };

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Harness(props: { endpoint: string; introspect: Introspect; autoLoad?: boolean; store: ReturnType<typeof createSchemaStore>; initial?: Partial<GraphQLBody> }) {
  const [body, setBody] = useState<GraphQLBody>({ type: 'graphql', query: '', variables: '', operationName: null, ...props.initial });
  return (
    <>
      <GraphQLEditor body={body} onChange={setBody} endpoint={props.endpoint} introspect={props.introspect} autoLoad={props.autoLoad} store={props.store} />
      <output data-testid="body">{JSON.stringify(body)}</output>
    </>
  );
}
/** Advances the fake clock and lets the answers it releases render. */
const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const body = () => JSON.parse(screen.getByTestId('body').textContent!) as GraphQLBody;

describe('GraphQLEditor', () => {
  it.each([
    ['another endpoint', (v: ReturnType<typeof render>, h: (e: string) => preact.JSX.Element) => v.rerender(h('http://127.0.0.1:4001/graphql'))],
    ['closing the editor', (v: ReturnType<typeof render>) => act(() => v.unmount())],
  ])('stops an introspection on its way on %s, and the endpoint is not marked failed', async (_name, leave) => {
    const signals: AbortSignal[] = [];
    // As the command does: it rejects once its signal aborts.
    const introspect: Introspect = (signal) => {
      signals.push(signal);
      return new Promise((_, reject) => signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    };
    const store = createSchemaStore();
    const harness = (endpoint: string) => <Harness endpoint={endpoint} introspect={introspect} store={store} />;
    const view = render(harness('http://127.0.0.1:4000/graphql'));
    await wait(1000);
    expect(signals.map((s) => s.aborted)).toEqual([false]);
    await leave(view, harness);
    expect(signals[0].aborted).toBe(true);
    await wait(0);
    expect(store.get('http://127.0.0.1:4000/graphql')).toMatchObject({ loading: false, error: null, schema: null });
  });

  it.each([
    ['a settled http URL loads after 1 s', 'http://127.0.0.1:4000/graphql', true, 1],
    ['a URL without a host never loads', 'http://', true, 0],
    ['a protected environment does not load by itself', 'http://127.0.0.1:4000/graphql', false, 0],
  ])('%s', async (_name, endpoint, autoLoad, calls) => {
    const introspect = vi.fn(async () => answer);
    render(<Harness endpoint={endpoint} introspect={introspect} autoLoad={autoLoad} store={createSchemaStore()} />);
    await wait(999);
    expect(introspect).toHaveBeenCalledTimes(0);
    await wait(1);
    expect(introspect).toHaveBeenCalledTimes(calls);
  });

  it('waits for the endpoint to stay unchanged while it is typed', async () => {
    const introspect = vi.fn(async () => answer);
    const store = createSchemaStore();
    const { rerender } = render(<Harness endpoint="http://a" introspect={introspect} store={store} />);
    for (const url of ['http://ap', 'http://api', 'http://api.test/graphql']) {
      await wait(500);
      rerender(<Harness endpoint={url} introspect={introspect} store={store} />);
    }
    await wait(1000);
    expect(introspect).toHaveBeenCalledTimes(1);
    expect(store.get('http://api.test/graphql').schema).not.toBeNull();
    expect(screen.getByText('Queries')).toBeTruthy();
  });

  it('reloads from the explorer, shows a failure and keeps the schema it had; a declined reload changes nothing', async () => {
    const store = createSchemaStore();
    let next: Awaited<ReturnType<Introspect>> | Error = answer;
    const introspect = vi.fn(async () => {
      if (next instanceof Error) throw next;
      return next;
    });
    render(<Harness endpoint="http://x.test/" introspect={introspect} autoLoad={false} store={store} />);
    expect(screen.getByText('No schema yet.')).toBeTruthy();
    const reload = screen.getByTitle('Load the schema again (introspection)');
    await act(async () => {
      fireEvent.click(reload);
    });
    expect(screen.getByText(/types$/).textContent).toBe('5 types');
    next = { status: 401, statusText: 'Unauthorized', body: '<html>no</html>' };
    await act(async () => {
      fireEvent.click(reload);
    });
    expect(store.get('http://x.test/')).toMatchObject({ error: 'HTTP 401 Unauthorized', loading: false });
    expect(store.get('http://x.test/').schema).not.toBeNull();
    next = null;
    await act(async () => {
      fireEvent.click(reload);
    });
    expect(store.get('http://x.test/').error).toBe('HTTP 401 Unauthorized');
  });

  it('shows a failure without a schema with its text', async () => {
    const store = createSchemaStore();
    render(<Harness endpoint="http://x.test/" introspect={async () => Promise.reject({ message: 'Could not resolve host', timeline: null })} store={store} />);
    await wait(1000);
    expect(screen.getByText('Could not load the schema')).toBeTruthy();
    expect(screen.getByText('Could not resolve host')).toBeTruthy();
  });

  it('adds a root field to a blank query as an operation with its variables', async () => {
    const store = createSchemaStore();
    render(<Harness endpoint="http://x.test/" introspect={async () => answer} store={store} />);
    await wait(1000);
    const add = screen.getAllByTitle('Add to the query');
    fireEvent.click(add[1]);
    expect(body()).toMatchObject({ query: 'query User($id: ID!) {\n  user(id: $id) {\n    id\n    name\n  }\n}\n', variables: '{\n  "id": ""\n}' });
  });

  it('lists problems 250 ms after a change, with {{x}} standing in as a string', async () => {
    const store = createSchemaStore();
    render(<Harness endpoint="http://x.test/" introspect={async () => answer} store={store} initial={{ query: '{\n  user(id: {{id}}) { nope }\n}' }} />);
    await wait(1000);
    await wait(250);
    expect(Array.from(document.querySelectorAll('.gql-problem')).map((p) => p.textContent)).toEqual([
      'Line 2Cannot query field "nope" on type "User". Did you mean "name"?',
    ]);
  });

  it('offers the operation picker for two named operations and Beautify leaves text that is not JSON', () => {
    render(
      <Harness endpoint="" introspect={async () => answer} store={createSchemaStore()} initial={{ query: 'query A { me { id } } query B { me { id } }', variables: '{ not json' }} />,
    );
    const picker = screen.getByTitle('Operation to run') as HTMLSelectElement;
    expect(Array.from(picker.options).map((o) => o.textContent)).toEqual(['Run: pick an operation…', 'Run: A', 'Run: B']);
    fireEvent.change(picker, { target: { value: 'B' } });
    expect(body().operationName).toBe('B');
    fireEvent.click(screen.getByText('Beautify'));
    expect(body().variables).toBe('{ not json');
    expect(screen.getByText('Enter the GraphQL endpoint URL to load its schema.')).toBeTruthy();
  });
});
