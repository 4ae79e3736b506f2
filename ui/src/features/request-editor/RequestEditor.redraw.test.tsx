// A key in the body redraws only what shows the body: the URL bar, the tab row and the body's
// tool bar stay as they are until their own data changes, and still act on the newest request.
import { act, fireEvent } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { newRequest } from '../../model/model';
import type { Environment, HttpRequest } from '../../model/types';
import { editorIn, typeText } from '../../test/editor';
import { mount, tick, unmountAll } from '../../test/render';
import { FoldTools } from '../../ui-kit/code';
import { REPORT_LONGEST_MS, REPORT_QUIET_MS } from '../../ui-kit/code/EditorSurface';
import { KeyValueTable } from '../../ui-kit/KeyValueTable';
import { VariableInput } from '../../ui-kit/variables/VariableInput';
import { VariableSourcesProvider, type VariableSources } from '../../ui-kit/variables/sources';
import { RequestEditor, type RequestEditorProps } from './RequestEditor';
import { RequestTabs } from './RequestTabs';

// Each drawn view counts its renders; it still draws as before.
vi.mock('../../ui-kit/variables/VariableInput', async (load) => {
  const m = await load<typeof import('../../ui-kit/variables/VariableInput')>();
  return { ...m, VariableInput: vi.fn(m.VariableInput) };
});
vi.mock('../../ui-kit/KeyValueTable', async (load) => {
  const m = await load<typeof import('../../ui-kit/KeyValueTable')>();
  return { ...m, KeyValueTable: vi.fn(m.KeyValueTable) };
});
vi.mock('../../ui-kit/code', async (load) => {
  const m = await load<typeof import('../../ui-kit/code')>();
  return { ...m, FoldTools: vi.fn(m.FoldTools) };
});
vi.mock('./RequestTabs', async (load) => {
  const m = await load<typeof import('./RequestTabs')>();
  return { ...m, RequestTabs: vi.fn(m.RequestTabs) };
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

const sources: VariableSources = { host: { value: 'shop.test', source: 'environment', sourceName: 'dev' } };
const staging: Environment = { id: 'e', name: 'staging', color: 'green', variables: [] };
const renders = (view: unknown) => vi.mocked(view as () => null).mock.calls.length;

interface Outside {
  loading: boolean;
  env: Environment | null;
}

function start(request: HttpRequest, more: Partial<RequestEditorProps> = {}) {
  const seen: HttpRequest[] = [];
  const sent: HttpRequest[] = [];
  let setOutside: (o: Outside) => void = () => {};
  let current = request;
  function Harness() {
    const [req, setReq] = useState(request);
    const [outside, set] = useState<Outside>({ loading: false, env: null });
    setOutside = set;
    current = req;
    return (
      <VariableSourcesProvider value={sources}>
        <RequestEditor
          request={req}
          onChange={(r) => {
            seen.push(r);
            setReq(r);
          }}
          onSend={() => sent.push(current)}
          onCancel={() => {}}
          onSave={() => {}}
          loading={outside.loading}
          env={outside.env}
          {...more}
        />
      </VariableSourcesProvider>
    );
  }
  const view = mount(<Harness />);
  const $ = (sel: string) => view.container.querySelector<HTMLElement>(sel)!;
  const typeBody = (text: string) => act(() => typeText(editorIn(view.container), text));
  /** One key as a person presses it: its keydown reaches the window, then it types. */
  const pressBody = (key: string) => {
    const editor = editorIn(view.container);
    act(() => void fireEvent.keyDown(editor.contentDOM, { key }));
    act(() => typeText(editor, key));
  };
  const typeUrl = (text: string) => {
    const field = $('[aria-label="URL"]') as HTMLInputElement;
    field.value = text;
    act(() => void fireEvent.input(field));
  };
  const outside = (o: Outside) => act(() => setOutside(o));
  return { ...view, $, typeBody, pressBody, typeUrl, outside, seen, sent, last: () => current };
}

type Ui = ReturnType<typeof start>;
const json = (content: string) => newRequest({ url: 'https://{{host}}/orders', method: 'POST', body: { type: 'json', content } });

describe('a key in the body', () => {
  // Each part: left alone by body keys, then redrawn by a change of its own data.
  const parts: { name: string; view: unknown; own(ui: Ui): void | Promise<void> }[] = [
    { name: 'the URL field, when the URL is typed', view: VariableInput, own: (ui) => ui.typeUrl('https://{{host}}/orders/7') },
    { name: 'the URL field, when the method changes', view: VariableInput, own: (ui) => void fireEvent.change(Object.assign(ui.$('select[aria-label="Method"]'), { value: 'PUT' })) },
    { name: 'the URL field, when a send starts', view: VariableInput, own: (ui) => ui.outside({ loading: true, env: null }) },
    { name: 'the URL field, when the environment changes', view: VariableInput, own: (ui) => ui.outside({ loading: false, env: staging }) },
    { name: 'the tab row, when another tab is chosen', view: RequestTabs, own: (ui) => void act(() => void fireEvent.click(ui.$('[data-tab="headers"]'))) },
    { name: 'the tab row, when the body type changes its label', view: RequestTabs, own: (ui) => void act(() => void fireEvent.click(ui.$('.body-type input[type=radio]'))) },
    { name: 'the fold tools, when typing pauses', view: FoldTools, own: () => tick(400) },
  ];

  it.each(parts)('leaves $name alone, then redraws it', async ({ view, own }) => {
    const ui = start(json('{"a": [1, {"b": 2}]}'));
    act(() => void fireEvent.click(ui.$('[data-tab="body"]')));
    await tick(400);
    const before = renders(view);
    expect(before).toBeGreaterThan(0);
    for (const key of ['x', 'y', 'z']) ui.typeBody(key);
    expect(ui.last().body).toMatchObject({ content: 'xyz{"a": [1, {"b": 2}]}' });
    expect(renders(view)).toBe(before);
    await own(ui);
    await tick(0);
    expect(renders(view)).toBeGreaterThan(before);
  });

  it('leaves the URL field and the tabs alone in a body over the deferring limit too', async () => {
    const ui = start(json(`{"a": "${'x'.repeat(30_000)}"}`));
    act(() => void fireEvent.click(ui.$('[data-tab="body"]')));
    await tick(400);
    const [field, tabs] = [renders(VariableInput), renders(RequestTabs)];
    ui.typeBody('1');
    await tick(REPORT_QUIET_MS + 50);
    expect((ui.last().body as { content: string }).content.startsWith('1{"a"')).toBe(true);
    expect([renders(VariableInput), renders(RequestTabs)]).toEqual([field, tabs]);
  });

  it('leaves the fold tools alone while typing goes on in a body over the deferring limit', async () => {
    const ui = start(json(`{"a": "${'x'.repeat(30_000)}"}`));
    act(() => void fireEvent.click(ui.$('[data-tab="body"]')));
    await tick(400);
    const folds = renders(FoldTools);
    // A key every 100 ms for two and a half report intervals: the reports come, the folding
    // waits for the pause.
    const typed = Math.ceil((2.5 * REPORT_LONGEST_MS) / 100);
    for (let k = 0; k < typed; k += 1) {
      ui.pressBody('1');
      await tick(100);
    }
    const reported = /^1*/.exec((ui.last().body as { content: string }).content)![0].length;
    expect(reported).toBeGreaterThanOrEqual(typed - REPORT_LONGEST_MS / 100 - 2);
    expect(reported).toBeLessThanOrEqual(typed);
    expect(renders(FoldTools)).toBe(folds);
    await tick(1000);
    expect(renders(FoldTools)).toBeGreaterThan(folds);
  });

  it('acts on the newest request from the parts it left alone', async () => {
    const ui = start(json('{"a":1}'));
    act(() => void fireEvent.click(ui.$('[data-tab="body"]')));
    ui.typeBody(' ');
    // Enter in the URL field sends, Beautify re-indents the text as it is now.
    act(() => void fireEvent.keyDown(ui.$('[aria-label="URL"]'), { key: 'Enter' }));
    expect(ui.sent.map((r) => (r.body as { content: string }).content)).toEqual([' {"a":1}']);
    act(() => void fireEvent.click(ui.$('.body-beautify')));
    expect((ui.last().body as { content: string }).content).toBe('{\n  "a": 1\n}');
    // The method control changes the request as typed, body included.
    act(() => void fireEvent.change(Object.assign(ui.$('select[aria-label="Method"]'), { value: 'PATCH' })));
    expect(ui.last()).toMatchObject({ method: 'PATCH', body: { content: '{\n  "a": 1\n}' } });
  });
});

describe('the params table', () => {
  it.each([
    { name: 'a key in the URL path', url: 'https://{{host}}/orders/7?page=2', redraws: false, value: '2' },
    { name: 'a new query value', url: 'https://{{host}}/orders?page=3', redraws: true, value: '3' },
  ])('after $name: redrawn $redraws', ({ url, redraws, value }) => {
    const ui = start(newRequest({ url: 'https://{{host}}/orders', params: [{ key: 'page', value: '2', enabled: true }] }));
    const before = renders(KeyValueTable);
    expect(before).toBeGreaterThan(0);
    ui.typeUrl(url);
    expect(renders(KeyValueTable) > before).toBe(redraws);
    expect((ui.$('.kv-row:not(.trailing) .kv-value') as HTMLInputElement).value).toBe(value);
    expect((ui.$('[aria-label="URL"]') as HTMLInputElement).value).toBe(url);
  });
});
