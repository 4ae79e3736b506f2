// The short text a tab shows for its request.
import { displayName } from './model';
import type { HttpRequest } from './types';

/** The name when there is one (or no URL); else the host and the last two path parts. */
export function tabLabel(request: Pick<HttpRequest, 'name' | 'url'>): string {
  if (request.name !== '' || request.url === '') return displayName(request);
  // Any scheme: a WebSocket URL's "ws://" would otherwise read as its host.
  const bare = request.url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/[?#].*$/s, '');
  const parts = bare.split('/').filter((p) => p !== '');
  if (parts.length === 0) return displayName(request);
  const [host, ...path] = parts;
  if (path.length === 0) return host;
  return (path.length > 2 ? '…/' : '/') + path.slice(-2).join('/');
}
