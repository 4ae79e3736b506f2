// GraphQL editor figures in Node against the front end's own code, on a generated schema of
// 2,000 types: from the introspection answer (the response body's text) to working completion
// against the toolkit's own JSON.parse and buildClientSchema of that answer (goal 1.5x; the
// figure against buildClientSchema alone on the parsed answer is printed beside it), the work of one key press with the menu open
// (goal 50 ms) and one validation run (goal 100 ms). Medians of repeated runs.
import { buildClientSchema, buildSchema, getIntrospectionQuery, graphqlSync, type IntrospectionQuery } from 'graphql';
import { it } from 'vitest';
import { graphqlCompletion } from '../../ui/src/features/graphql/completion';
import { highlightGraphql } from '../../ui/src/features/graphql/highlight';
import { queryProblems } from '../../ui/src/features/graphql/problems';
import { schemaFromAnswer } from '../../ui/src/features/graphql/schemaStore';
import { filterItems } from '../../ui/src/ui-kit/code/assist';

// MOLVEK_BENCH_QUICK (make test): a small schema and one run each, only to show the bench still runs.
const QUICK = !!process.env.MOLVEK_BENCH_QUICK && process.env.MOLVEK_BENCH_QUICK !== '0';
// The bench query names the root fields t0 to t39.
const TYPES = QUICK ? 60 : 2000;
/** `n` runs, or one in the quick mode. */
const runs = (n: number) => (QUICK ? 1 : n);

function generatedSdl(): string {
  const parts: string[] = ['enum Status { ACTIVE PAUSED CLOSED }', 'interface Node { id: ID! }'];
  for (let i = 0; i < TYPES - 3; i += 1) {
    const next = `T${(i + 1) % (TYPES - 3)}`;
    parts.push(`"Type number ${i}" type T${i} implements Node {
      id: ID! name: String! title: String code: Int status: Status createdAt: String score: Float
      "The next one" next: ${next} items(first: Int = 10, after: String, status: Status): [${next}!]!
      owner(id: ID!): ${next} tags: [String!]! old: String @deprecated(reason: "use name")
    }`);
  }
  const roots = Array.from({ length: TYPES - 3 }, (_, i) => `t${i}(id: ID!, status: Status): T${i}`);
  parts.push(`type Query { node(id: ID!): Node ${roots.join(' ')} }`);
  return parts.join('\n');
}

function median(runs: number, fn: () => void): number {
  const times: number[] = [];
  for (let k = 0; k < runs; k += 1) {
    const t = performance.now();
    fn();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const figure = (what: string, ms: number, goal: string) => console.log(`${what}: ${ms.toFixed(2)} ms (${goal})`);

it('GraphQL editor figures', () => {
  const schema = buildSchema(generatedSdl());
  const answer = { status: 200, statusText: 'OK', body: JSON.stringify(graphqlSync({ schema, source: getIntrospectionQuery({ descriptions: true, inputValueDeprecation: true }) })) };
  console.log(`schema: ${Object.keys(schema.getTypeMap()).length} types; introspection answer ${(answer.body.length / 1e6).toFixed(1)} MB`);

  // A query of some 400 lines, and the caret inside a nested selection of it.
  const blocks = Array.from({ length: 40 }, (_, i) => `  a${i}: t${i}(id: {{id}}) {\n    id\n    name\n    next {\n      title\n      items(first: 3) { id status }\n    }\n  }`);
  const query = `query Big {\n${blocks.join('\n')}\n  t7(id: 1) {\n    next {\n      \n    }\n  }\n}\n`;
  const caret = query.lastIndexOf('      \n') + 6;

  // The toolkit's own step, on the parsed answer; ours from the text to the first answer of
  // completion. Runs alternate, so both see the same machine.
  const data = JSON.parse(answer.body).data as IntrospectionQuery;
  const baseTimes: number[] = [];
  const ourTimes: number[] = [];
  const buildTimes: number[] = [];
  for (let k = 0; k < runs(11); k += 1) {
    baseTimes.push(median(1, () => {
      buildClientSchema((JSON.parse(answer.body) as { data: IntrospectionQuery }).data).getQueryType()!.getFields();
    }));
    ourTimes.push(median(1, () => {
      const built = schemaFromAnswer(answer);
      if (!('schema' in built)) throw new Error(built.error);
      if (!graphqlCompletion(query, caret, built.schema)) throw new Error('no completion');
    }));
    buildTimes.push(median(1, () => buildClientSchema(data).getQueryType()!.getFields()));
  }
  const mid = (xs: number[]) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const base = mid(baseTimes);
  const ours = mid(ourTimes);
  const buildOnly = mid(buildTimes);
  figure('the toolkit: JSON.parse and buildClientSchema of the answer (baseline)', base, 'reference');
  figure('answer text to working completion', ours, `ratio ${(ours / base).toFixed(2)}x, goal at most 1.5x`);
  figure('  buildClientSchema alone on the parsed answer', buildOnly, `ours is ${(ours / buildOnly).toFixed(2)}x of it`);

  const built = schemaFromAnswer(answer);
  if (!('schema' in built)) throw new Error(built.error);
  const s = built.schema;
  // A key press with the menu open: the completion at the caret, the menu's filter and the colouring.
  const withWord = `${query.slice(0, caret)}ti${query.slice(caret)}`;
  const key = median(runs(25), () => {
    const c = graphqlCompletion(withWord, caret + 2, s);
    filterItems(c?.items ?? [], 'ti');
    highlightGraphql(withWord, null);
  });
  figure('one key press with the menu open (nested selection)', key, 'goal at most 50 ms');
  const rootQuery = `{\n  t1\n}`;
  const rootKey = median(runs(25), () => {
    graphqlCompletion(rootQuery, 5, s);
    highlightGraphql(rootQuery, null);
  });
  figure(`one key press with the menu open (root, ${TYPES - 2} fields)`, rootKey, 'goal at most 50 ms');
  const full = `${query.slice(0, caret)}id${query.slice(caret)}`;
  const found = queryProblems(full, s);
  if (found.length > 0) throw new Error(`the bench query has problems: ${found[0].message}`);
  const validation = median(runs(15), () => queryProblems(full, s));
  figure('one validation run of the 400-line query', validation, 'goal at most 100 ms');
});
