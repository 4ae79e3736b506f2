// Switching a body to another type keeps what carries over: text between JSON, Raw and
// GraphQL, text rows between the two form types.
import type { Body } from '../../model/types';

export type BodyType = Body['type'];

export const BODY_TYPES: ReadonlyArray<{ type: BodyType; label: string }> = [
  { type: 'none', label: 'None' },
  { type: 'json', label: 'JSON' },
  { type: 'raw', label: 'Raw' },
  { type: 'formUrlEncoded', label: 'x-www-form-urlencoded' },
  { type: 'multipart', label: 'form-data' },
  { type: 'graphql', label: 'GraphQL' },
];

export const RAW_CONTENT_TYPES = ['text/plain', 'application/xml', 'text/html', 'application/javascript', 'text/csv'];

function textOf(body: Body): string {
  if (body.type === 'json' || body.type === 'raw') return body.content;
  if (body.type === 'graphql') return body.query;
  return '';
}

function graphqlFrom(text: string): Body {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = undefined;
  }
  if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
    const o = parsed as Record<string, unknown>;
    if (typeof o.query === 'string') {
      const v = o.variables;
      const variables = v === undefined || v === null || v === false || v === 0 || v === '' ? '' : JSON.stringify(v, null, 2);
      return { type: 'graphql', query: o.query, variables, operationName: null };
    }
  }
  return { type: 'graphql', query: '', variables: '', operationName: null };
}

export function convertBody(body: Body, type: BodyType): Body {
  if (body.type === type) return body;
  const text = textOf(body);
  switch (type) {
    case 'none':
      return { type: 'none' };
    case 'json':
      return { type: 'json', content: text };
    case 'raw':
      return { type: 'raw', content: text, content_type: 'text/plain' };
    case 'formUrlEncoded':
      return {
        type: 'formUrlEncoded',
        fields: body.type === 'multipart' ? body.fields.filter((f) => !f.isFile).map(({ key, value, enabled }) => ({ key, value, ...(enabled === undefined ? {} : { enabled }) })) : [],
      };
    case 'multipart':
      return { type: 'multipart', fields: body.type === 'formUrlEncoded' ? body.fields.map((f) => ({ ...f, isFile: false })) : [] };
    case 'graphql':
      return graphqlFrom(text);
  }
}
