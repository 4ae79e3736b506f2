import { describe, expect, it } from 'vitest';
import type { VariableSources } from '../../state/derived';
import { DYNAMIC_VARIABLES } from './dynamic';
import { acceptCompletion, COMPLETION_LIMIT, completionAt, completionIn, completionItems, hiddenMissing, highlightVariables, SECRET_MASK } from './references';

const env = (names: Record<string, string>, sourceName = 'dev'): VariableSources =>
  Object.fromEntries(Object.entries(names).map(([k, v]) => [k, { value: v, source: 'environment' as const, sourceName }]));

// A compact picture of the split: plain runs as they are, tokens as <name:state>.
const picture = (text: string, sources: VariableSources | null) =>
  highlightVariables(text, sources)
    .map((p) => (typeof p === 'string' ? p : `<${p.name}:${p.state}|${p.text}>`))
    .join('');

describe('highlightVariables', () => {
  const sources = env({ token: 't', a: '1', host: 'h' });
  it.each([
    ['blanks inside the braces', 'Bearer {{ token }}', 'Bearer <token:ok|{{ token }}>'],
    ['back to back', '{{a}}{{host}}', '<a:ok|{{a}}><host:ok|{{host}}>'],
    ['triple braces: the inner reference, outer braces plain', '{{{a}}}', '{<a:ok|{{a}}>}'],
    ['unclosed stays plain', 'x {{abc', 'x {{abc'],
    ['unclosed before a closed one', '{{x {{a}}', '{{x <a:ok|{{a}}>'],
    ['dynamic name', '{{$guid}}', '<$guid:dynamic|{{$guid}}>'],
    ['dynamic names are case-sensitive', '{{$GUID}}', '<$GUID:missing|{{$GUID}}>'],
    ['missing name', '{{nope}}', '<nope:missing|{{nope}}>'],
    ['empty reference', '{{}}', '<:missing|{{}}>'],
    ['inherited object keys are not defined names', '{{constructor}} {{__proto__}}', '<constructor:missing|{{constructor}}> <__proto__:missing|{{__proto__}}>'],
    ['markup stays text', '<b>{{a}}</b>', '<b><a:ok|{{a}}></b>'],
  ])('%s', (_name, text, expected) => {
    expect(picture(text, sources)).toBe(expected);
  });

  it('without sources every name but a dynamic one is missing', () => {
    expect(picture('{{a}} {{$timestamp}}', null)).toBe('<a:missing|{{a}}> <$timestamp:dynamic|{{$timestamp}}>');
  });

  it('a defined $timestamp is ok, not dynamic', () => {
    expect(picture('{{$timestamp}}', env({ $timestamp: '1' }))).toBe('<$timestamp:ok|{{$timestamp}}>');
  });
});

describe('completionAt', () => {
  it.each([
    ['right after {{', 'a {{', 4, { start: 2, query: '' }],
    ['after {{ and a blank', 'a {{ ', 5, { start: 2, query: '' }],
    ['an unclosed {{abc with the caret at its end', '{{abc', 5, { start: 0, query: 'abc' }],
    ['caret inside a closed reference', '{{abc}}', 4, { start: 0, query: 'ab' }],
    ['the inner pair of {{{', '{{{a', 4, { start: 1, query: 'a' }],
    ['a colon ends the name run', '{{secret:', 9, null],
    ['a single brace', '{a', 2, null],
    ['no braces', 'host', 4, null],
    ['caret after the closing braces', '{{a}}', 5, null],
  ])('%s', (_name, text, caret, expected) => {
    expect(completionAt(text, caret)).toEqual(expected);
    // Read from any window that ends at the caret: the same answer, or none where it lies further back.
    for (let from = 0; from <= caret; from += 1) {
      const near = completionIn(text.slice(from, caret), from);
      if (near !== undefined) expect([from, near]).toEqual([from, expected]);
      else expect(from).toBeGreaterThan(0);
    }
  });
  it('a window that holds the whole answer decides, one that may not leaves it open', () => {
    expect(completionIn('x {{ab', 10)).toEqual({ start: 12, query: 'ab' });
    expect(completionIn('x y', 10)).toBeNull();
    expect(completionIn('  ab', 10)).toBeUndefined();
    expect(completionIn('{ab', 10)).toBeUndefined();
  });
});

describe('completionItems', () => {
  it.each([
    // Prefix matches first, then by name; dynamic ones only when nothing else matched.
    ['prefix class, then name', 'ho', env({ shost: '1', host: '2', Hotel: '3' }), ['host', 'Hotel', 'shost']],
    ['no variable matched: dynamic names containing the query', 'uid', env({ host: '1' }), ['$guid', '$randomUUID']],
    ['a $ query lists dynamic names after variables', '$ti', env({ $tick: '1' }), ['$tick', '$timestamp']],
    ['dynamic ties keep the list order', 'timestamp', env({ host: '1' }), ['$timestamp', '$isoTimestamp']],
    ['a defined dynamic name hides the built-in one', '$timestamp', env({ $timestamp: '1' }), ['$timestamp']],
    ['secrets are offered while typing the word secret', 'secr', env({ 'secret:TOKEN': 'x', host: 'h' }), ['secret:TOKEN']],
  ])('%s', (_name, query, sources, names) => {
    expect(completionItems(query, sources).map((i) => i.name)).toEqual(names);
  });

  it('right after {{ lists the defined names, then every dynamic name, at most 50', () => {
    const many = env(Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`v${String(i).padStart(2, '0')}`, 'x'])));
    const items = completionItems('', many);
    expect(items).toHaveLength(COMPLETION_LIMIT);
    expect(items.slice(0, 40).every((i) => !i.dynamic)).toBe(true);
    expect(items.slice(40).map((i) => i.name)).toEqual(DYNAMIC_VARIABLES.slice(0, 10).map((d) => d.name));
    const few = completionItems('', env({ a: '1' }));
    expect(few).toHaveLength(1 + DYNAMIC_VARIABLES.length);
  });

  it.each([
    ['short value', { v: { value: 'abc', source: 'environment', sourceName: 'dev' } }, 'abc', 'dev'],
    ['empty value', { v: { value: '', source: 'environment', sourceName: 'dev' } }, '(empty)', 'dev'],
    ['long value cut at 60', { v: { value: 'x'.repeat(61), source: 'collection', sourceName: 'Shop' } }, 'x'.repeat(60) + '…', 'collection'],
    ['60 characters are kept whole', { v: { value: 'y'.repeat(60), source: 'runtime' } }, 'y'.repeat(60), 'runtime'],
    ['environment without a name', { v: { value: '1', source: 'environment', sourceName: '' } }, '1', 'env'],
    ['a secret never shows its value', { 'secret:v': { value: 'hunter2', source: 'collection', sourceName: 'Shop' } }, SECRET_MASK, 'collection'],
  ] as Array<[string, VariableSources, string, string]>)('detail and badge: %s', (_name, sources, detail, badge) => {
    const [item] = completionItems('v', sources);
    expect([item.detail, item.badge, item.dynamic]).toEqual([detail, badge, false]);
  });
});

describe('acceptCompletion', () => {
  it.each([
    ['caret between ab and c inside {{abc}}', 'x {{abc}} y', 6, 2, 'name', 'x {{name}} y', 10],
    ['no closing braces: the rest stays', '{{ab rest', 4, 0, 'abc', '{{abc}} rest', 7],
    ['blanks before the closing braces go too', '{{a  }}!', 3, 0, 'host', '{{host}}!', 8],
    ['right after {{ at the end', 'url/{{', 6, 4, '$guid', 'url/{{$guid}}', 13],
    ['a later reference is not eaten', '{{a {{b}}', 3, 0, 'x', '{{x}} {{b}}', 5],
  ])('%s', (_name, text, caret, start, name, value, at) => {
    expect(acceptCompletion(text, caret, start, name)).toEqual({ value, caret: at });
  });
});

describe('hiddenMissing: names the inherited auth and headers would send as typed', () => {
  const sources = { baseUrl: { value: 'http://h', source: 'collection' as const } };
  it('names an inherited auth and header reference without a value, once each', () => {
    const got = hiddenMissing(
      { value: { type: 'bearer', token: '{{petToken}}' }, from: 'collection “Pets”' },
      [
        { key: 'X-Key', value: '{{ petToken }} {{apiKey}}', from: 'folder “Store”' },
        { key: 'X-Base', value: '{{baseUrl}}', from: 'folder “Store”' },
      ],
      [],
      sources,
    );
    expect(got).toEqual([
      { name: 'petToken', from: 'auth from collection “Pets”' },
      { name: 'apiKey', from: 'header X-Key from folder “Store”' },
    ]);
  });
  it('leaves out the auth the request sets itself, headers it overrides and disabled ones', () => {
    const got = hiddenMissing(
      null,
      [
        { key: 'X-Key', value: '{{a}}', from: 'f' },
        { key: 'X-Off', value: '{{b}}', enabled: false, from: 'f' },
      ],
      [{ key: 'x-key', enabled: true }],
      sources,
    );
    expect(got).toEqual([]);
  });
});
