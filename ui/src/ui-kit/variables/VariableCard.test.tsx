import { cleanup, render } from '@testing-library/preact';
import { afterEach, expect, it } from 'vitest';
import type { SecretHome } from '../../model/secretHome';
import type { VariableSources } from '../../state/derived';
import { SecretHomeProvider } from './sources';
import { cardPosition, VariableCard } from './VariableCard';
import { menuPosition } from './VariableAssist';

afterEach(() => cleanup());

const SOURCES: VariableSources = {
  host: { value: 'api.example.com', source: 'environment', sourceName: 'dev' },
  base: { value: 'b'.repeat(401), source: 'collection', sourceName: 'Shop' },
  empty: { value: '', source: 'runtime' },
  'secret:token': { value: 'hunter2', source: 'collection', sourceName: 'Shop' },
};
const BOX = { left: 10, top: 10, width: 40, height: 16 };

it.each([
  ['environment value', 'host', 'Environment · dev', 'api.example.com'],
  ['collection value cut at 400', 'base', 'Collection · Shop', 'b'.repeat(400) + '…'],
  ['empty runtime value', 'empty', 'Extracted this session', '(empty)'],
  ['secret: name and source shown, value masked', 'secret:token', 'Collection · Shop', '••••••••'],
  ['dynamic name', '$guid', 'Dynamic', 'A random UUID v4, new on every send. e.g. 6f1c2a9e-4b7d-4e0a-9c35-2d8b1f7e5a10'],
  ['missing name', 'nope', 'Not defined', 'Not in the active environment or collection. It is sent as typed, braces included.'],
])('%s', (_name, name, label, body) => {
  const { container } = render(<VariableCard name={name} sources={SOURCES} box={BOX} />);
  expect(container.querySelector('code')!.textContent).toBe(`{{${name}}}`);
  expect(container.querySelector('.var-card-source')!.textContent).toBe(label);
  expect(container.querySelector('.var-card-body')!.textContent).toBe(body);
  expect(container.textContent).not.toContain('hunter2');
});

it.each<[string, SecretHome, string]>([
  ['a folder collection: its .env by its path', { kind: 'folder', collection: 'Shop', path: '/home/ann/shop/' },
    'Secrets of “Shop” are read from /home/ann/shop/.env: a line secret:myKey=… there gives it a value.'],
  ['a workspace collection: no place for one', { kind: 'workspace', collection: 'Shop' },
    '“Shop” is kept in the workspace, which has no place for a secret’s value. Saved as files in a folder (git), it reads its secrets from that folder’s .env.'],
  ['a request in no collection', { kind: 'none' }, 'This request is in no collection. A secret’s value is read from the .env of a collection folder.'],
])('a secret without a value says where its value is read from, for %s', (_name, home, where) => {
  const { container } = render(
    <SecretHomeProvider value={home}>
      <VariableCard name="secret:myKey" sources={SOURCES} box={BOX} />
    </SecretHomeProvider>,
  );
  expect(container.querySelector('.var-card-source')!.textContent).toBe('Not defined');
  expect(container.querySelector('.var-card-where')!.textContent).toBe(where);
});

it('says nothing of secrets for a plain name without a value', () => {
  const { container } = render(
    <SecretHomeProvider value={{ kind: 'folder', collection: 'Shop', path: '/s' }}>
      <VariableCard name="nope" sources={SOURCES} box={BOX} />
    </SecretHomeProvider>,
  );
  expect(container.querySelector('.var-card-where')).toBeNull();
});

const VIEW = { width: 1000, height: 800 };
it.each([
  ['below the token', { left: 100, top: 100, width: 40, height: 16 }, { left: 100, top: 122 }],
  ['kept inside the right edge', { left: 900, top: 100, width: 40, height: 16 }, { left: 660, top: 122 }],
  ['above the token near the bottom', { left: 100, top: 700, width: 40, height: 16 }, { left: 100, bottom: 106 }],
])('card placement: %s', (_name, box, expected) => {
  expect(cardPosition(box, VIEW)).toEqual(expected);
});

it.each([
  ['under the marker', { left: 100, top: 100, width: 0, height: 14 }, 18, { left: 100, top: 122 }],
  ['the marker taller than the line', { left: 100, top: 100, width: 0, height: 30 }, 18, { left: 100, top: 134 }],
  ['kept 470 px from the right edge', { left: 900, top: 100, width: 0, height: 14 }, 18, { left: 530, top: 122 }],
  ['at least 8 px from the left', { left: -20, top: 100, width: 0, height: 14 }, 18, { left: 8, top: 122 }],
  ['flipped above near the bottom', { left: 100, top: 700, width: 0, height: 14 }, 18, { left: 100, top: 432 }],
  ['stays below while there is room', { left: 100, top: 150, width: 0, height: 14 }, 18, { left: 100, top: 172 }],
])('menu placement: %s', (_name, marker, lineHeight, expected) => {
  expect(menuPosition(marker, lineHeight, VIEW)).toEqual(expected);
});
