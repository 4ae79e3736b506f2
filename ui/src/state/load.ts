// The workspace at start: the stored one, migrated, or the default.
import { api, errorText } from '../ipc';
import { migrateLegacyMock } from '../model/migrate';
import { defaultWorkspace } from '../model/model';
import type { Collection, Workspace } from '../model/types';

const list = <T>(v: T[] | undefined): T[] => (Array.isArray(v) ? v : []);

export type LoadResult = { workspace: Workspace; error: null } | { workspace: Workspace; error: string };

function migrateCollection(collection: Collection): Collection {
  return { ...collection, requests: list(collection.requests).map(migrateLegacyMock) };
}

/** The stored workspace with its legacy blocks migrated and any missing part at its default. */
export function normalise(stored: Partial<Workspace>): Workspace {
  const base = defaultWorkspace();
  return {
    ...base,
    ...stored,
    collections: list(stored.collections).map(migrateCollection),
    history: list(stored.history),
    environments: list(stored.environments),
    activeEnvironmentId: stored.activeEnvironmentId ?? null,
    options: stored.options && typeof stored.options === 'object' ? stored.options : base.options,
  };
}

/** Loads the stored workspace; a failure gives the default workspace and the failure's text. */
export async function loadWorkspace(signal?: AbortSignal): Promise<LoadResult> {
  try {
    const stored = await api.loadWorkspace(signal);
    if (stored === null || stored === undefined) return { workspace: defaultWorkspace(), error: null };
    return { workspace: normalise(stored), error: null };
  } catch (e) {
    if (signal?.aborted) throw e;
    return { workspace: defaultWorkspace(), error: errorText(e) };
  }
}
