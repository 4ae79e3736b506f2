// Changes that AI agents made through the MCP server, applied to the latest workspace.
import { HISTORY_LIMIT } from './model';
import type { Workspace } from './types';

export interface McpChange {
  list: string;
  item: { id: string; [field: string]: unknown };
}

/** Replaces one element in place (matched by id) or appends it. */
function upsert<T extends { id: string }>(list: T[], item: T): T[] {
  const at = list.findIndex((x) => x.id === item.id);
  return at < 0 ? [...list, item] : list.map((x, i) => (i === at ? item : x));
}

export function applyMcpChange(workspace: Workspace, change: McpChange): Workspace {
  const item = change?.item;
  if (!item || typeof item !== 'object') return workspace;
  switch (change.list) {
    case 'history':
      return { ...workspace, history: [item as never, ...workspace.history].slice(0, HISTORY_LIMIT) };
    case 'collections':
      return { ...workspace, collections: upsert(workspace.collections, item as never) };
    case 'environments':
      return { ...workspace, environments: upsert(workspace.environments, item as never) };
    default:
      return workspace;
  }
}
