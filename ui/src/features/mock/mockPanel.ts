// The pure rules of the mock dialog: the routes shown while stopped, the collection list, the
// footer's counts and the example command of the tip.
import { defaultExample, exampleLabel, type MockRoute, type MockStatus } from '../../model/examples';
import type { Collection } from '../../model/types';

/** The routes a Start would serve, from the collection's requests that have examples. */
export function previewRoutes(collection: Collection | undefined): MockRoute[] {
  if (!collection) return [];
  return collection.requests
    .filter((r) => (r.examples ?? []).length > 0)
    .map((r) => ({
      method: r.method,
      path: r.url,
      name: r.name,
      key: r.id,
      examples: (r.examples ?? []).map((e) => ({ id: e.id, name: exampleLabel(e), status: e.status })),
      selected: defaultExample(r)?.id ?? null,
    }));
}

export function shownRoutes(status: MockStatus, collection: Collection | undefined): MockRoute[] {
  return status.running ? status.routes : previewRoutes(collection);
}

export function collectionOption(c: Collection): string {
  const n = c.requests.filter((r) => (r.examples ?? []).length > 0).length;
  return `${c.name} (${n} mocked)`;
}

/** The port field's value: a number from 1 to 65535, else 4010. */
export function parsePort(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n >= 1 && n <= 65535 ? n : 4010;
}

/** The tip's curl line for the first route's first failing example, or null. */
export function curlTip(status: MockStatus, routes: MockRoute[]): string | null {
  if (!status.running || !status.url) return null;
  const first = routes[0];
  const failing = first?.examples.find((e) => e.status >= 400);
  if (!first || !failing) return null;
  const path = first.path
    .replace(/^\{\{[^}]*\}\}/, '')
    .replace(/^[a-zA-Z][a-zA-Z0-9+.-]*:\/\/[^/]*/, '')
    .replace(/\{\{[^}]*\}\}|:[^/]+/g, '1');
  return `curl "${status.url}${path}" -H "x-mock-response-code: ${failing.status}"`;
}

export function footerText(status: MockStatus, error: string | null, routes: MockRoute[]): string {
  if (error) return error;
  if (status.running) return `● Running at ${status.url} — keeps running when this window is closed`;
  const examples = routes.reduce((n, r) => n + r.examples.length, 0);
  return `Answers with the examples saved on each request (${routes.length} routes, ${examples} examples).`;
}
