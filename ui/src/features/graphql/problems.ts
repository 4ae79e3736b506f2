// Live problems of a query: `{{name}}` references stand in as strings of the same length, so
// the lines and columns of the toolkit's messages stay those of the text the user sees.
import { GraphQLError, parse, validate, type GraphQLSchema } from 'graphql';
import { REFERENCE } from './tokens';

export interface Problem {
  message: string;
  line: number | null;
}

/** How many validation errors are listed. */
export const PROBLEM_LIMIT = 8;

/** Each reference becomes a quoted string of "x" of the same total length. */
export function maskReferences(text: string): string {
  return text.replace(REFERENCE, (ref) => `"${'x'.repeat(ref.length - 2)}"`);
}

function lineOf(e: GraphQLError): number | null {
  return e.locations?.[0]?.line ?? null;
}

export function queryProblems(query: string, schema: GraphQLSchema | null): Problem[] {
  if (query.trim() === '') return [];
  const text = maskReferences(query);
  let doc;
  try {
    doc = parse(text);
  } catch (e) {
    const err = e instanceof GraphQLError ? e : null;
    const message = (err?.message ?? String(e)).replace(/^Syntax Error: /, 'Syntax: ');
    return [{ message, line: err ? lineOf(err) : null }];
  }
  if (!schema) return [];
  return validate(schema, doc, undefined, { maxErrors: PROBLEM_LIMIT + 1 })
    .slice(0, PROBLEM_LIMIT)
    .map((e) => ({ message: e.message, line: lineOf(e) }));
}
