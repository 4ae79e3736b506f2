import { cleanup, render } from '@testing-library/preact';
import { afterEach, expect, it } from 'vitest';
import type { VariableSources } from '../../state/derived';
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
