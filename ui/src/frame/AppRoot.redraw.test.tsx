// A key in the request redraws only what shows the request: the hosts around it stay as they
// are until their own data changes.
import { fireEvent } from '@testing-library/preact';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import { Sidebar } from '../features/sidebar';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import { defaultWorkspace, newRequest } from '../model/model';
import { newTab, type Tab } from '../model/tab';
import type { RootActions } from '../state/rootState';
import type { Workspace } from '../model/types';
import { mount, tick } from '../test/render';
import { AppRoot } from './AppRoot';
import { StartPanel } from './StartPanel';
import { TabBar } from './TabBar';
import { TabBarHost } from './TabBarHost';
import { ResponseViewer } from '../features/response-viewer';
import { SplitHandle } from './SplitHandle';
import { TopBar } from './TopBar';
import { useRootSlate } from '../test/rootSlate';

// Each drawn view counts its renders; it still draws as before.
vi.mock('./TopBar', async (load) => {
  const m = await load<typeof import('./TopBar')>();
  return { ...m, TopBar: vi.fn(m.TopBar) };
});
vi.mock('./StartPanel', async (load) => {
  const m = await load<typeof import('./StartPanel')>();
  return { ...m, StartPanel: vi.fn(m.StartPanel) };
});
vi.mock('../features/sidebar', async (load) => {
  const m = await load<typeof import('../features/sidebar')>();
  return { ...m, Sidebar: vi.fn(m.Sidebar) };
});
vi.mock('../features/response-viewer', async (load) => {
  const m = await load<typeof import('../features/response-viewer')>();
  return { ...m, ResponseViewer: vi.fn(m.ResponseViewer) };
});
vi.mock('./SplitHandle', async (load) => {
  const m = await load<typeof import('./SplitHandle')>();
  return { ...m, SplitHandle: vi.fn(m.SplitHandle) };
});
vi.mock('./TabBar', async (load) => {
  const m = await load<typeof import('./TabBar')>();
  return { ...m, TabBar: vi.fn(m.TabBar) };
});
let ipc: IpcDouble | undefined;
useRootSlate(() => {
  ipc?.uninstall();
  ipc = undefined;
});

const workspace: Workspace = {
  ...defaultWorkspace(),
  collections: [{ id: 'c', name: 'Shop', requests: [newRequest({ id: 'r', name: 'Orders', url: 'https://shop/orders' })] }],
  environments: [{ id: 'e', name: 'staging', variables: [] }],
  activeEnvironmentId: 'e',
};

async function start() {
  ipc = installIpcDouble({ load_workspace: () => workspace, save_workspace: () => null });
  const view = mount(<AppRoot />);
  await tick(0);
  const $ = (sel: string) => view.container.querySelector<HTMLElement>(sel);
  const click = (el: Element | null) => act(() => void fireEvent.click(el!));
  const typeUrl = async (text: string) => {
    const field = $('[aria-label="URL"]') as HTMLInputElement;
    field.value = text;
    act(() => void fireEvent.input(field));
    await tick(0);
  };
  const pickEnvironment = (name: string) => {
    click($('.env-trigger'));
    click([...view.container.querySelectorAll('.env-menu .menu-item')].find((b) => b.textContent === name) ?? null);
  };
  return { ...view, $, click, typeUrl, pickEnvironment };
}

type Ui = Awaited<ReturnType<typeof start>>;
const renders = (view: unknown) => vi.mocked(view as () => null).mock.calls.length;

const hosts: { name: string; view: unknown; own(ui: Ui): Promise<void> | void }[] = [
  { name: 'the top bar, when the console opens', view: TopBar, own: (ui) => ui.click(ui.$('.console-toggle')) },
  { name: 'the sidebar, when a stored request opens', view: Sidebar, own: (ui) => ui.click(ui.$('.request-row')) },
  { name: 'the start panel, when the URL is cleared', view: StartPanel, own: (ui) => ui.typeUrl('') },
  { name: 'the top bar, when the environment changes', view: TopBar, own: (ui) => ui.pickEnvironment('No environment') },
  { name: 'the response viewer, when the environment changes', view: ResponseViewer, own: (ui) => ui.pickEnvironment('No environment') },
  {
    name: 'the split handle, when it is moved',
    view: SplitHandle,
    own: (ui) => act(() => void fireEvent.keyDown(ui.$('.split-handle')!, { key: 'ArrowDown' })),
  },
];

describe('redraws while the URL is typed', () => {
  it.each(hosts)('leaves $name alone, then redraws it', async ({ view, own }) => {
    const ui = await start();
    await ui.typeUrl('h');
    const before = renders(view);
    expect(before).toBeGreaterThan(0);
    for (const text of ['ht', 'htt', 'http://x']) await ui.typeUrl(text);
    expect(renders(view)).toBe(before);
    await own(ui);
    await tick(0);
    expect(renders(view)).toBeGreaterThan(before);
  });

  it('still shows what the hosts draw after the typing', async () => {
    const ui = await start();
    await ui.typeUrl('https://shop/orders?page=2');
    ui.click(ui.$('.console-toggle'));
    expect(ui.$('.console-toggle')!.getAttribute('aria-pressed')).toBe('true');
    ui.pickEnvironment('No environment');
    expect(ui.$('.env-name')!.textContent).toBe('No environment');
    ui.click(ui.$('.request-row'));
    await tick(0);
    expect(ui.$('.request-row')!.className).toContain('active');
    expect((ui.$('[aria-label="URL"]') as HTMLInputElement).value).toBe('https://shop/orders');
  });
});

describe('the tab bar', () => {
  const orders = newTab(newRequest({ name: 'Orders', url: 'https://shop/orders', body: { type: 'json', content: '{}' } }));
  const other = newTab(newRequest({ url: 'https://shop/items/7' }));
  const edited = (tab: Tab, request: Partial<Tab['request']>, more: Partial<Tab> = {}): Tab => ({ ...tab, request: { ...tab.request, ...request }, ...more });
  const cases: { name: string; next: Tab[]; redraws: boolean; titles: string[] }[] = [
    { name: 'a key in a body', next: [edited(orders, { body: { type: 'json', content: '{"a"}' } }), other], redraws: false, titles: ['Orders', '/items/7'] },
    { name: 'a send starting', next: [{ ...orders, loading: true }, other], redraws: false, titles: ['Orders', '/items/7'] },
    { name: 'the tab dirtied', next: [{ ...orders, dirty: true }, other], redraws: true, titles: ['Orders', '/items/7'] },
    { name: 'the tab renamed', next: [edited(orders, { name: 'All orders' }), other], redraws: true, titles: ['All orders', '/items/7'] },
    { name: 'a new label from the URL', next: [orders, edited(other, { url: 'https://shop/items/8' })], redraws: true, titles: ['Orders', '/items/8'] },
    { name: 'a tab closed', next: [orders], redraws: true, titles: ['Orders'] },
  ];
  const actions = { focusTab: vi.fn(), updateTabs: vi.fn() } as unknown as RootActions;
  const onNew = () => {};
  const closing = () => {};
  it.each(cases)('after $name: redrawn $redraws', ({ next, redraws, titles }) => {
    const host = (tabs: Tab[]) => <TabBarHost tabs={tabs} activeId={orders.id} actions={actions} onNew={onNew} closing={closing} />;
    const view = mount(host([orders, other]));
    const before = renders(TabBar);
    act(() => render(host(next), view.container));
    expect(renders(TabBar) > before).toBe(redraws);
    expect([...view.container.querySelectorAll('.tab-title')].map((e) => e.textContent)).toEqual(titles);
  });
});
