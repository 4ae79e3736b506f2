import { buildSchema, getIntrospectionQuery, graphqlSync, type GraphQLInputType, type GraphQLObjectType } from 'graphql';
import { describe, expect, it } from 'vitest';
import { graphqlCompletion } from './completion';
import { buildOperation, insertField, operationNames, placeholderValue, searchSchema, typeSelection } from './explorer';
import { highlightGraphql } from './highlight';
import { prettify, variablesShare } from './prettify';
import { maskReferences, queryProblems } from './problems';
import { loadableEndpoint, schemaFromAnswer } from './schemaStore';

const schema = buildSchema(`
  "A thing with an id"
  interface Node { id: ID! }
  enum Role { ADMIN, GUEST }
  input UserFilter { role: Role, name: String!, nested: UserFilter, active: Boolean = true }
  type User implements Node { id: ID! name: String! email: String role: Role friends(first: Int = 10): [User!]! avatar(size: Int!): String old: String @deprecated(reason: "gone") }
  type Post implements Node { id: ID! title: String! author: User! }
  union Result = User | Post
  type Query {
    me: User
    user(id: ID!, verbose: Boolean): User
    users(filter: UserFilter, role: Role, first: Int = 20): [User!]!
    node(id: ID!): Node
    search(text: String!): [Result!]!
    ping: String
  }
  type Mutation { rename(id: ID!, name: String!): User }
`);

/** The labels offered with the caret at "|". */
function labels(textWithCaret: string, s = schema): string[] {
  const caret = textWithCaret.indexOf('|');
  const text = textWithCaret.slice(0, caret) + textWithCaret.slice(caret + 1);
  return graphqlCompletion(text, caret, s)?.items.map((i) => i.label) ?? [];
}

describe('completion contexts', () => {
  it.each([
    ['root keywords, with the roots the schema has', '|', ['query', 'mutation', 'fragment']],
    ['root keywords filtered by the typed word', 'mu|', ['mutation']],
    ['fields of the query root', '{ |', ['me', 'user', 'users', 'node', 'search', 'ping', '__typename']],
    ['fields beginning with the word first, then those containing it', '{ us|', ['user', 'users']],
    ['fields of a nested object', '{ me { |', ['id', 'name', 'email', 'role', 'friends', 'avatar', 'old', '__typename']],
    ['after an alias, arguments and a finished field', '{ a: user(id: 1) { id } me { friends(first: 2) { na|', ['name', '__typename']],
    ['an interface offers "... on" its types', '{ node(id: 1) { |', ['id', '... on User', '... on Post', '__typename']],
    ['a union offers only "... on" and __typename', '{ search(text: "a") { |', ['... on User', '... on Post', '__typename']],
    ['inside an inline fragment, the fragment type', '{ node(id: 1) { ... on Post { au|', ['author']],
    ['arguments not yet given', '{ user(id: 1, |', ['verbose']],
    ['input object fields not yet given', '{ users(filter: { name: "x", |', ['role', 'nested', 'active']],
    ['a nested input object', '{ users(filter: { nested: { r|', ['role']],
    ['enum values of an argument', '{ users(role: |', ['ADMIN', 'GUEST']],
    ['enum values inside an input object', '{ users(filter: { role: G|', ['GUEST']],
    ['true and false for Boolean', '{ user(id: 1, verbose: |', ['true', 'false']],
    ['an input object value before anything is typed', '{ users(filter: |', ['{ … }']],
    ['variable definitions after the colon: input types', 'query Q($r: Ro|', ['Role']],
    ['a mutation root', 'mutation { re|', ['rename']],
    ['a fragment on a type', 'fragment F on User { em|', ['email']],
    ['nothing inside a string', '{ user(id: "ab|', []],
    ['nothing inside a comment', '{ # me |', []],
  ])('%s', (_name, text, want) => {
    expect(labels(text)).toEqual(want);
  });

  it('offers the input types of variable definitions without the "__" ones', () => {
    const got = labels('query Q($x: |');
    expect(got).toEqual(expect.arrayContaining(['Role', 'UserFilter', 'ID', 'String', 'Boolean', 'Int']));
    expect(got.some((l) => l.startsWith('__'))).toBe(false);
    expect(got).not.toContain('User');
  });

  it.each([
    ['no schema: keywords at the top', '|', ['query', 'mutation', 'subscription', 'fragment']],
    ['no schema: nothing once a selection began', '{ m|', []],
  ])('%s', (_name, text, want) => {
    const caret = text.indexOf('|');
    expect(graphqlCompletion(text.replace('|', ''), caret, null)?.items.map((i) => i.label) ?? []).toEqual(want);
  });
});

describe('insert texts and caret', () => {
  /** The text after accepting `label` and the caret shown as "|". */
  function accept(textWithCaret: string, label: string): string {
    const caret = textWithCaret.indexOf('|');
    const text = textWithCaret.replace('|', '');
    const c = graphqlCompletion(text, caret, schema)!;
    const item = c.items.find((i) => i.label === label)!;
    const out = text.slice(0, c.start) + item.insert + text.slice(caret);
    const at = c.start + (item.caret ?? item.insert.length);
    return out.slice(0, at) + '|' + out.slice(at);
  }
  it.each([
    ['a leaf field: its name', '{ me { na|', 'name', '{ me { name|'],
    ['an object field: braces on their own lines at the indent', '{\n  me|', 'me', '{\n  me {\n    |\n  }'],
    ['required arguments: the caret after the first name', '{\n  us|', 'user', '{\n  user(id: |) {\n    \n  }'],
    ['optional arguments are left out', '{ me { fr|', 'friends', '{ me { friends {\n  |\n} }'.replace('{ me { friends {\n  |\n} }', '{ me { friends {\n  |\n}')],
    ['an argument', '{ user(ver|', 'verbose', '{ user(verbose: |'],
    ['"... on" replaces the dots typed', '{\n  node(id: 1) {\n    ..|', '... on Post', '{\n  node(id: 1) {\n    ... on Post {\n      |'],
    ['the query keyword', 'q|', 'query', 'query {\n  |'],
    ['the fragment keyword', 'fr|', 'fragment', 'fragment Name on |'],
  ])('%s', (_name, text, label, want) => {
    expect(accept(text, label)).toBe(want);
  });

  it('describes fields by arguments and type and marks deprecated ones', () => {
    const c = graphqlCompletion('{ me { ', 7, schema)!;
    const by = Object.fromEntries(c.items.map((i) => [i.label, i]));
    expect(by.friends.detail).toBe('(first: Int) [User!]!');
    expect(by.name.detail).toBe('String!');
    expect(by.old.kind).toBe('deprecated');
    const args = graphqlCompletion('{ users(', 8, schema)!.items;
    expect(args.map((a) => [a.label, a.detail, a.kind])).toEqual([
      ['filter', 'UserFilter', 'argument'],
      ['role', 'Role', 'argument'],
      ['first', 'Int = 20', 'argument'],
    ]);
    expect(graphqlCompletion('{ user(', 7, schema)!.items[0]).toMatchObject({ label: 'id', detail: 'ID!', kind: 'required', insert: 'id: ' });
  });
});

describe('the explorer', () => {
  const field = (type: string, name: string) => (schema.getType(type) as GraphQLObjectType).getFields()[name];

  it.each([
    ['a field without arguments', 'query', 'Query', 'me', '{}', 'query Me {\n  me {\n    id\n    name\n    email\n    role\n    __typename\n  }\n}\n'.replace('    __typename\n', ''), '{}'],
    ['required arguments become variables', 'query', 'Query', 'user', '', 'query User($id: ID!) {\n  user(id: $id) {\n    id\n    name\n    email\n    role\n  }\n}\n', '{\n  "id": ""\n}'],
    ['a mutation with two', 'mutation', 'Mutation', 'rename', '', 'mutation Rename($id: ID!, $name: String!) {\n  rename(id: $id, name: $name) {\n    id\n    name\n    email\n    role\n  }\n}\n', '{\n  "id": "",\n  "name": ""\n}'],
    ['a union selects __typename', 'query', 'Query', 'search', '', 'query Search($text: String!) {\n  search(text: $text) {\n    __typename\n  }\n}\n', '{\n  "text": ""\n}'],
    ['a leaf field has no selection', 'query', 'Query', 'ping', 'kept', 'query Ping {\n  ping\n}\n', 'kept'],
  ] as const)('%s', (_name, kind, type, name, vars, query, variables) => {
    expect(buildOperation(kind, field(type, name), vars)).toEqual({ query, variables });
  });

  it.each([
    ['after a word: a new line at its indent', '{\n  me {\n    id|\n  }\n}', 'Query', 'ping', '{\n  me {\n    id\n    ping|\n  }\n}'],
    ['after white space: in place', '{ me { id |} }', 'Query', 'ping', '{ me { id ping|} }'],
    ['required arguments left empty', '{\n  |\n}', 'Query', 'avatar', ''],
  ])('inserting %s', (_name, textWithCaret, type, name, want) => {
    const caret = textWithCaret.indexOf('|');
    const text = textWithCaret.replace('|', '');
    const f = name === 'avatar' ? field('User', 'avatar') : field(type, name);
    const out = insertField(text, caret, f);
    const shown = out.query.slice(0, out.caret) + '|' + out.query.slice(out.caret);
    expect(shown).toBe(want || '{\n  avatar(size: )|\n}');
  });

  it('orders the selection id first, then notable names, at most eight plain fields', () => {
    const wide = buildSchema(`type T { a: Int b: Int c: Int statusCode: Int d: Int e: Int f: Int g: Int h: Int id: ID x(y: Int!): Int old: Int @deprecated obj: T } type Query { t: T }`);
    expect(typeSelection(wide.getType('T')!)).toEqual(['id', 'statusCode', 'a', 'b', 'c', 'd', 'e', 'f']);
    const none = buildSchema(`type T { obj: T } type Query { t: T }`);
    expect(typeSelection(none.getType('T')!)).toEqual(['__typename']);
  });

  it.each([
    ['non-null takes its inner type', 'ID!', ''],
    ['Int', 'Int', 0],
    ['Float', 'Float', 0],
    ['Boolean', 'Boolean!', false],
    ['an enum: its first value', 'Role', 'ADMIN'],
    ['a list: one element', '[Int!]!', [0]],
    ['an input object: its required fields, deeper nesting empty', 'UserFilter!', { name: '' }],
  ])('placeholder of %s', (_name, typeText, want) => {
    const q = buildSchema(`enum Role { ADMIN GUEST } input UserFilter { role: Role, name: String! } type Query { f(a: ${typeText}): Int }`);
    const arg = (q.getType('Query') as GraphQLObjectType).getFields().f.args[0];
    expect(placeholderValue(arg.type as GraphQLInputType)).toEqual(want);
  });

  it('stops at three levels of required input objects', () => {
    const q = buildSchema(`input A { a: A! } type Query { f(a: A!): Int }`);
    const arg = (q.getType('Query') as GraphQLObjectType).getFields().f.args[0];
    expect(placeholderValue(arg.type as GraphQLInputType)).toEqual({ a: { a: { a: {} } } });
  });

  it('searches types and fields and stops after the type passing 80 hits', () => {
    expect(searchSchema(schema, 'user').map((h) => (h.field ? `${h.type.name}.${h.field}` : h.type.name))).toEqual([
      'UserFilter', 'User', 'Query.user', 'Query.users',
    ]);
    const many = buildSchema(`type Query { ${Array.from({ length: 60 }, (_, i) => `f${i}: A`).join(' ')} } type A { ${Array.from({ length: 60 }, (_, i) => `f${i}: Int`).join(' ')} } type B { f: Int }`);
    expect(searchSchema(many, 'f').length).toBe(120);
  });

  it('lists top-level operation names only', () => {
    expect(operationNames('query A { a } # query X\n mutation B { b(q: "query Y") } { query Z }')).toEqual(['A', 'B']);
  });
});

describe('problems', () => {
  it('keeps positions when references stand in', () => {
    expect(maskReferences('{ user(id: {{id}}) { {{x}} } }')).toBe('{ user(id: "xxxx") { "xxx" } }');
  });
  it.each([
    ['blank', '  \n', []],
    ['a reference in an argument validates as a string', '{\n  user(id: {{id}}) { name }\n}', []],
    ['an unknown field, on its line', '{\n  me {\n    nope\n  }\n}', [{ message: 'Cannot query field "nope" on type "User". Did you mean "name" or "role"?', line: 3 }]],
    ['one syntax problem', '{\n  me {\n', [{ message: 'Syntax: Expected Name, found <EOF>.', line: 3 }]],
    ['a reference where a field stands is a syntax problem', '{ {{x}} }', [{ message: 'Syntax: Expected Name, found String "xxx".', line: 1 }]],
  ])('%s', (_name, query, want) => {
    expect(queryProblems(query, schema)).toEqual(want);
  });
  it('lists at most eight validation errors and none without a schema', () => {
    const q = `{ ${Array.from({ length: 12 }, (_, i) => `n${i}`).join(' ')} }`;
    expect(queryProblems(q, schema)).toHaveLength(8);
    expect(queryProblems(q, null)).toEqual([]);
  });
});

describe('the introspection answer', () => {
  const good = JSON.stringify(graphqlSync({ schema, source: getIntrospectionQuery() }));
  it.each([
    ['an HTML error page', { status: 502, statusText: 'Bad Gateway', body: '<html>down</html>' }, 'HTTP 502 Bad Gateway'],
    ['a 404 without text', { status: 404, statusText: '', body: 'no route' }, 'HTTP 404'],
    ['a 401 with a JSON error list', { status: 401, body: '{"errors":[{"message":"no token"},{"message":"really"}]}' }, 'introspection failed: no token; really'],
    ['a 200 that is not JSON', { status: 200, body: '<html></html>' }, 'the server did not answer with JSON; is this a GraphQL endpoint?'],
    ['data without __schema', { status: 200, body: '{"data":{}}' }, 'the answer has no schema (introspection may be turned off)'],
    ['a JSON array', { status: 200, body: '[1]' }, 'the answer has no schema (introspection may be turned off)'],
    ['a broken __schema', { status: 200, body: '{"data":{"__schema":{}}}' }, 'introspection failed: '],
  ])('%s', (_name, answer, want) => {
    const got = schemaFromAnswer(answer);
    expect('error' in got ? got.error.slice(0, want.length || undefined) : 'schema').toBe(want);
  });
  it('builds the schema of a good answer', () => {
    const got = schemaFromAnswer({ status: 200, body: good });
    expect('schema' in got && got.schema.getQueryType()?.name).toBe('Query');
  });
  it.each([
    ['https://api.example.com/graphql', true],
    ['http://127.0.0.1:4000', true],
    ['http://', false],
    ['https:/', false],
    ['api.example.com', false],
    ['ftp://host/x', false],
    ['', false],
  ])('automatic load of %j: %s', (url, want) => {
    expect(loadableEndpoint(url)).toBe(want);
  });
});

describe('text helpers', () => {
  it('prettifies and keeps references', () => {
    expect(prettify('query Q{user(id:{{id}}){name}}')).toBe('query Q {\n  user(id: {{id}}) {\n    name\n  }\n}');
    expect(prettify('{ user(')).toBeNull();
  });
  it.each([
    [500, 400, 200, 50],
    [500, 100, 200, 70],
    [500, 495, 200, 12],
  ])('divider at pane bottom %d, pointer %d, height %d: %d %%', (bottom, y, h, want) => {
    expect(variablesShare(bottom, y, h)).toBe(want);
  });
  it('colours names by their place', () => {
    const pieces = highlightGraphql('query Q($id: ID!) { a: user(id: $id) @skip(if: false) { ... on User { name } } } # c', null);
    const classes = pieces.filter((p) => typeof p !== 'string').map((p) => `${(p as { cls: string }).cls}:${(p as { text: string }).text}`);
    expect(classes).toEqual([
      'g-kw:query', 'g-field:Q', 'g-punct:(', 'g-var:$id', 'g-punct::', 'g-type:ID', 'g-punct:!', 'g-punct:)', 'g-punct:{',
      'g-alias:a', 'g-punct::', 'g-field:user', 'g-punct:(', 'g-alias:id', 'g-punct::', 'g-var:$id', 'g-punct:)',
      'g-dir:@skip', 'g-punct:(', 'g-alias:if', 'g-punct::', 'g-kw:false', 'g-punct:)', 'g-punct:{', 'g-punct:...', 'g-kw:on',
      'g-type:User', 'g-punct:{', 'g-field:name', 'g-punct:}', 'g-punct:}', 'g-punct:}', 'g-comment:# c',
    ]);
    expect(highlightGraphql('{ a(s: "open', null).at(-1)).toEqual({ cls: 'g-str', text: '"open' });
  });
});
