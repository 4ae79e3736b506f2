import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble } from '../../ipc/testing/ipcDouble';
import type { Collection, Environment } from '../../model/types';
import type { LeakFinding } from '../leak-guard';
import { EnvironmentPicker } from './EnvironmentPicker';
import { EnvironmentsDialog } from './EnvironmentsDialog';
import { envColorStyle } from './envColor';

afterEach(() => cleanup());

const env = (id: string, name: string, more: Partial<Environment> = {}): Environment => ({ id, name, variables: [], ...more });

function Harness({ start, seen, onMove }: { start: Environment[]; seen: Environment[][]; onMove?(id: string, f: LeakFinding): void }) {
  const [list, setList] = useState(start);
  return (
    <EnvironmentsDialog
      onMoveToSecret={onMove}
      environments={list}
      onChange={(next) => {
        seen.push(next);
        setList(next);
      }}
      onClose={() => {}}
    />
  );
}

function setup(start: Environment[], onMove?: (id: string, f: LeakFinding) => void) {
  const seen: Environment[][] = [];
  const view = render(<Harness start={start} seen={seen} onMove={onMove} />);
  const $ = (css: string) => view.container.querySelector<HTMLElement>(css);
  const $$ = (css: string) => [...view.container.querySelectorAll<HTMLElement>(css)];
  const button = (text: string) => $$('button').find((b) => b.textContent?.trim() === text)!;
  return { ...view, seen, $, $$, button, last: () => seen[seen.length - 1] };
}

describe('EnvironmentsDialog', () => {
  it('says when a row holds a value under no name, which no request can use', () => {
    const rows = (...kv: [string, string][]) => kv.map(([key, value]) => ({ key, value, enabled: true }));
    const note = (ui: ReturnType<typeof setup>) => ui.$('.env-unnamed')?.textContent ?? null;
    const one = setup([env('a', 'Dev', { variables: rows(['base', 'http://h'], ['', 'tk-1']) })]);
    expect(note(one)).toBe('A row has a value but no name: it is not used until it has one.');
    // Naming the row takes the note away.
    fireEvent.input(one.$$('.kv-row:not(.trailing) input.kv-key, .kv-row:not(.trailing) .kv-key input')[1], { target: { value: 'token' } });
    expect(note(one)).toBeNull();
    cleanup();
    const two = setup([env('a', 'Dev', { variables: rows(['', 'a'], ['', 'b'], ['', '']) })]);
    expect(note(two)).toBe('2 rows have a value but no name: they are not used until they have one.');
  });

  it('names the added one by the count, even when that name exists, and opens its name', () => {
    const ui = setup([env('a', 'Environment 3'), env('b', 'Dev')]);
    fireEvent.click(ui.button('+ Add environment'));
    expect(ui.last().map((e) => e.name)).toEqual(['Environment 3', 'Dev', 'Environment 3']);
    expect(ui.$('.env-item.selected input')).not.toBeNull();
  });

  it('deleting selects the first remaining; deleting the last leaves the empty text', () => {
    const ui = setup([env('a', 'A'), env('b', 'B')]);
    fireEvent.click(ui.$$('.env-item')[1]);
    fireEvent.click(ui.button('Delete'));
    expect(ui.$('.env-item.selected')?.textContent).toBe('A');
    fireEvent.click(ui.button('Delete'));
    expect(ui.container.textContent).toContain('Create an environment to store values like base URLs and tokens.');
  });

  it('moves the check mark between swatches; "No color" clears it; the switch sets protected', () => {
    const ui = setup([env('a', 'A', { color: 'red' })]);
    fireEvent.click(ui.$('[aria-label="Blue"]')!);
    expect(ui.last()[0].color).toBe('blue');
    expect(ui.$$('.swatch.on').map((s) => s.getAttribute('aria-label'))).toEqual(['Blue']);
    fireEvent.click(ui.$('[aria-label="No color"]')!);
    expect(ui.last()[0].color).toBeNull();
    expect(envColorStyle(ui.last()[0])).toBeUndefined();
    fireEvent.click(ui.$('[role="switch"]')!);
    expect(ui.last()[0].protected).toBe(true);
  });

  it('marks a variable that holds a secret in plain text, as the scanner judges a collection\'s, and offers to move it', async () => {
    const TOKEN = 'tk_live_9f3a7c2e41b8d6f0';
    const found = (index: number): LeakFinding => ({
      id: `f${index}`, rule: 'secret-field', label: 'Secret value', severity: 'medium', ownerKind: 'collection', ownerId: 'a',
      ownerName: 'Dev', place: 'Variable token', field: { kind: 'variable', index }, masked: 'tk_liv…••••', value: TOKEN,
    });
    // The scanner's rule stands in: a row named "token" holding the literal.
    const ipc = installIpcDouble({
      leaks_scan_collection: (a) => (a.collection as Collection).variables!.flatMap((v, i) => (v.key === 'token' && v.value === TOKEN ? [found(i)] : [])),
    });
    try {
      const onMove = vi.fn();
      const ui = setup([env('a', 'Dev', { variables: [{ key: 'base', value: 'http://h', enabled: true }, { key: 'token', value: TOKEN, enabled: true }] })], onMove);
      const hint = () => ui.$('.env-secrets')?.textContent ?? null;
      await waitFor(() => expect(hint()).toBe('1 secret stored in plain text with this environment.Secret valueVariable tokentk_liv…•••• Move to secret'));
      expect(ipc.callsOf('leaks_scan_collection').at(-1)!.args).toMatchObject({
        scope: { kind: 'export' }, collection: { variables: [{ key: 'base' }, { key: 'token', value: TOKEN }] },
      });
      fireEvent.click(ui.button('Move to secret'));
      expect(onMove).toHaveBeenCalledWith('a', found(1));
      // Renamed by hand, the row is no longer what was found: the mark goes with the next scan.
      fireEvent.input(ui.$$('input[aria-label="Variable"]')[1], { target: { value: 'note' } });
      await waitFor(() => expect(hint()).toBeNull());
    } finally {
      ipc.uninstall();
    }
  });

  it('a rename to blank text keeps the old name', () => {
    const ui = setup([env('a', 'A')]);
    fireEvent.click(ui.button('Rename'));
    const field = ui.$('.env-item input') as HTMLInputElement;
    field.value = '   ';
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(ui.seen).toEqual([]);
  });
});

describe('EnvironmentPicker', () => {
  it('shows the lock and hint of a protected environment and tints only with a colour', () => {
    const list = [env('a', 'Prod', { protected: true }), env('b', 'Dev', { color: 'green' })];
    const chosen: (string | null)[] = [];
    const view = render(<EnvironmentPicker environments={list} activeId="a" onChange={(id) => chosen.push(id)} />);
    const trigger = view.container.querySelector<HTMLElement>('.env-trigger')!;
    expect(trigger.title).toBe('Prod (protected: asks before sending)');
    expect(trigger.className).not.toContain('tinted');
    expect(trigger.querySelector('.env-lock')).not.toBeNull();
    fireEvent.click(trigger);
    const options = [...view.container.querySelectorAll<HTMLElement>('[role="option"]')];
    expect(options.map((o) => o.textContent)).toEqual(['No environment', 'Prod', 'Dev']);
    fireEvent.click(options[0]);
    expect(chosen).toEqual([null]);
    expect(view.container.querySelector('[role="listbox"]')).toBeNull();
  });
});
