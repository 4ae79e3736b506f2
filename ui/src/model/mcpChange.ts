// Changes that AI agents made through the MCP server, applied to the latest workspace.
import { HISTORY_LIMIT } from './model';
import type { Collection, Environment, HistoryEntry, Workspace } from './types';

/**
 * The event "mcp-change": an agent's edit, one whole element of a list. It comes from outside
 * the page: a list the page does not know is left alone.
 */
export type McpChange = (
  | { list: 'history'; item: HistoryEntry }
  | { list: 'collections'; item: Collection }
  | { list: 'environments'; item: Environment }
) & { seq?: number };

/** Replaces one element in place (matched by id) or appends it. */
function upsert<T extends { id: string }>(list: T[], item: T): T[] {
  const at = list.findIndex((x) => x.id === item.id);
  return at < 0 ? [...list, item] : list.map((x, i) => (i === at ? item : x));
}

/** The workspace as it holds the edit numbered `seq`: the saves name the last one they hold. */
function seen(workspace: Workspace, seq: unknown): Workspace {
  if (typeof seq !== 'number' || !Number.isSafeInteger(seq) || seq <= (workspace.agentSeen ?? 0)) return workspace;
  return { ...workspace, agentSeen: seq };
}

/** The change applied; an element without an id, or a list this page does not know, leaves it alone. */
export function applyMcpChange(workspace: Workspace, change: McpChange): Workspace {
  const item: unknown = change?.item;
  if (!item || typeof item !== 'object' || !('id' in item) || typeof item.id !== 'string') return seen(workspace, change?.seq);
  switch (change.list) {
    case 'history':
      return seen({ ...workspace, history: [change.item, ...workspace.history].slice(0, HISTORY_LIMIT) }, change.seq);
    case 'collections':
      return seen({ ...workspace, collections: upsert(workspace.collections, change.item) }, change.seq);
    case 'environments':
      return seen({ ...workspace, environments: upsert(workspace.environments, change.item) }, change.seq);
    default:
      return seen(workspace, (change as { seq?: unknown }).seq);
  }
}
