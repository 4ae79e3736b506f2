// Blocks of old stored workspaces turned into today's records at load.
import type { HttpRequest } from './types';

/** A request's legacy mock block becomes its "mock" example (unless it already has examples). */
export function migrateLegacyMock(request: HttpRequest): HttpRequest {
  if (!('mock' in request)) return request;
  const { mock, ...rest } = request;
  if (!mock || (rest.examples && rest.examples.length > 0)) return rest;
  return {
    ...rest,
    examples: [
      {
        id: 'mock',
        name: 'Mock',
        status: mock.status ?? 200,
        headers: mock.headers ?? [],
        body: mock.body ?? '',
        delayMs: mock.delayMs ?? 0,
      },
    ],
    mockExample: 'mock',
  };
}
