// Keeps folder-backed collections in step with their folders: the watch list, reloads on
// "collection-folder-changed", git status 300 ms after "collection-folder-touched" and on
// focus, and the notices. It also remembers, per folder, the copy last loaded from or written
// to it, so that a reload can tell an unsaved program edit from a disk change.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, errorText, inShell, listen } from '../ipc';
import type { GitStatus } from '../ipc/commands';
import type { Collection, Workspace } from '../model/types';
import { failuresIn } from './autosave';
import { createNoticeStrip, type NoticeStrip } from './folderNotices';
import { offerStale, reconcileTabs } from './reconcile';
import type { RootStore } from './rootState';

export const GIT_DELAY_MS = 300;

/** The sorted paths of every collection that has one (failed loads included), repeats kept. */
export function watchList(w: Workspace | null): string[] {
  return (w?.collections ?? []).flatMap((c) => (typeof c.path === 'string' ? [c.path] : [])).sort();
}

const sameGit = (a: GitStatus | undefined, b: GitStatus) =>
  !!a && a.branch === b.branch && a.changed === b.changed && a.ahead === b.ahead && a.behind === b.behind;

/** A folder that changed on disk while its collection held edits not yet written to it. */
export interface FolderConflict {
  path: string;
  collectionId: string;
  name: string;
  /** The collection as the folder holds it now. */
  theirs: Collection;
}

/**
 * The folder-backed collections of a saved workspace that their folders now hold: not those the
 * answer names as failed or left alone ("changed"), nor those reported changed while it ran.
 */
export function heldAfterSave(w: Workspace, answer: unknown, reported: ReadonlySet<string>): Collection[] {
  const failed = new Set(failuresIn(answer).map((f) => f.id));
  const left = new Set(changedIn(answer));
  return w.collections.filter((c) => c.path && c.error === undefined && !reported.has(c.path) && !left.has(c.path) && !failed.has(c.id));
}

/** The paths a `save_workspace` answer says were left alone. */
export function changedIn(answer: unknown): string[] {
  const changed = (answer as { changed?: unknown } | null)?.changed;
  return Array.isArray(changed) ? changed.filter((p): p is string => typeof p === 'string') : [];
}

/** What the page says of kept edits that met a newer version on disk (see Collection.staleEdits). */
export function staleNotice(name: string, stale: NonNullable<Collection['staleEdits']>): string {
  const n = stale.count;
  const open = stale.requests.length > 0 ? ', and yours are open in unsaved tabs' : '';
  return `${n} kept change${n === 1 ? '' : 's'} to “${name}” met a newer version on disk: the folder's version stays${open}.`;
}

/** Whether a collection holds edits that its folder, as last read or written, does not. */
export function hasUnsavedEdits(current: Collection, base: Collection | null): boolean {
  if (!base || current === base || current.error !== undefined) return false;
  return JSON.stringify(current) !== JSON.stringify(base);
}

export interface FolderSync {
  git: Record<string, GitStatus>;
  /** Folders changed on disk while edits were pending: the user chooses, nothing is dropped. */
  conflicts: FolderConflict[];
  /** Writes the program's copy over the folder. */
  keepMine(path: string): Promise<void>;
  /** Replaces the program's copy with the folder's. */
  takeTheirs(path: string): void;
  notices: NoticeStrip;
  reload(path: string): Promise<void>;
  /** A folder's content as the program last read or wrote it. */
  remember(collection: Collection): void;
  /** For the autosave: which folders a save is about to write, then its answer. */
  saving(workspace: Workspace): (answer?: unknown) => void;
}

export function useFolderSync(store: RootStore, workspace: Workspace | null): FolderSync {
  const [git, setGit] = useState<Record<string, GitStatus>>({});
  const notices = useMemo(createNoticeStrip, []);
  const baseline = useRef(new Map<string, Collection>());
  /** Paths reported changed while a save was under way: that save did not write them. */
  const declined = useRef<Set<string> | null>(null);
  const loadedOnce = useRef(false);
  const [conflicts, setConflicts] = useState<FolderConflict[]>([]);
  const settle = useCallback((path: string) => setConflicts((l) => l.filter((c) => c.path !== path)), []);

  // The workspace's values are never changed in place: the copy is the collection itself (a copy
  // of a folder of 10,000 requests after every save held the page for a frame or more).
  const remember = useCallback((c: Collection) => {
    if (c.path && c.error === undefined) baseline.current.set(c.path, c);
  }, []);

  // The folders as the workspace load read them.
  useEffect(() => {
    if (!workspace || loadedOnce.current) return;
    loadedOnce.current = true;
    const stale: Collection[] = [];
    for (const c of workspace.collections) {
      remember(c);
      // Edits an earlier run could not write to the folder came back with it; the autosave writes them.
      const kept = c.path ? c.pendingEdits ?? 0 : 0;
      if (kept > 0) notices.push('info', `Kept ${kept} change${kept === 1 ? '' : 's'} to “${c.name}” that its folder did not hold yet.`);
      if (c.path && c.staleEdits) stale.push(c);
    }
    if (stale.length === 0) return;
    // Kept edits of requests another program changed since: the folder's version stays, the
    // user's opens beside it, as "Take theirs" leaves it.
    const plain = new Map<string, Collection>();
    for (const c of stale) {
      const { staleEdits: _offered, ...rest } = c;
      plain.set(c.id, rest);
      remember(rest);
    }
    store.actions.updateBoth((s) => {
      let tabs = s.tabs;
      for (const c of stale) tabs = offerStale(tabs, c, c.staleEdits?.requests ?? []);
      const collections = s.workspace.collections.map((c) => (c.staleEdits ? plain.get(c.id) ?? c : c));
      return { workspace: { ...s.workspace, collections }, tabs };
    });
    for (const c of stale) if (c.staleEdits) notices.push('info', staleNotice(c.name, c.staleEdits));
  }, [workspace, remember, notices, store]);

  const askGit = useCallback((path: string) => {
    api.collectionGitStatus(path).then(
      (status) => {
        if (!status) return;
        setGit((m) => (sameGit(m[path], status) ? m : { ...m, [path]: status }));
      },
      () => {},
    );
  }, []);

  // The folder's copy replaces the program's; open tabs keep their own unsaved edits.
  const takeLoaded = useCallback(
    (before: Collection, after: Collection) => {
      const base = baseline.current.get(after.path ?? '') ?? null;
      remember(after);
      store.actions.updateBoth((s) => {
        const current = s.workspace.collections.find((c) => c.id === before.id) ?? before;
        return {
          workspace: { ...s.workspace, collections: s.workspace.collections.map((c) => (c.id === before.id ? after : c)) },
          tabs: reconcileTabs(s.tabs, current, after, base),
        };
      });
    },
    [store, remember],
  );

  const reload = useCallback(
    async (path: string) => {
      const before = store.peek().workspace?.collections.find((c) => c.path === path);
      if (!before) return;
      try {
        // The page's version may stay on the copy it derives from (a conflict the user answers later).
        const loaded = await api.collectionFolderLoad(path, false, before.folderBase);
        const { pendingEdits, ...rest } = loaded;
        const after: Collection = { ...rest, id: before.id, path };
        const current = store.peek().workspace?.collections.find((c) => c.id === before.id) ?? before;
        if (current.error !== undefined) {
          // The folder reads again: what the user changed while it could not be read goes over it.
          // An edit of a request the folder changed meanwhile (a merge resolved) is offered, not laid over.
          const { staleEdits, ...written } = await api.collectionKeepMine(current, path);
          const merged: Collection = { ...written, id: before.id, path };
          const now = store.peek().workspace?.collections.find((c) => c.id === before.id) ?? current;
          takeLoaded(now, merged);
          if (staleEdits) store.actions.updateBoth((s) => ({ workspace: s.workspace, tabs: offerStale(s.tabs, merged, staleEdits.requests) }));
          const kept = pendingEdits ?? 0;
          notices.push('info', kept > 0 ? `Reloaded “${merged.name}” from disk, with your ${kept} change${kept === 1 ? '' : 's'} it did not hold yet.` : `Reloaded “${merged.name}” from disk.`);
          if (staleEdits) notices.push('info', staleNotice(merged.name, staleEdits));
          return;
        }
        // Edits the folder does not hold yet are never dropped without a word: the user chooses.
        if ((pendingEdits ?? 0) > 0 || hasUnsavedEdits(current, baseline.current.get(path) ?? null)) {
          const conflict = { path, collectionId: before.id, name: current.name, theirs: after };
          setConflicts((l) => [...l.filter((c) => c.path !== path), conflict]);
          return;
        }
        takeLoaded(before, after);
        notices.push('info', `Reloaded “${after.name}” from disk.`);
      } catch (e) {
        const text = errorText(e).split('\n')[0];
        store.actions.updateWorkspace((w) => ({
          ...w,
          collections: w.collections.map((c) => (c.id === before.id ? { ...c, error: errorText(e) } : c)),
        }));
        notices.push('error', `Could not read “${before.name}” from disk: ${text}`);
      }
    },
    [store, notices, takeLoaded],
  );

  const takeTheirs = useCallback(
    (path: string) => {
      const conflict = conflicts.find((c) => c.path === path);
      settle(path);
      const before = store.peek().workspace?.collections.find((c) => c.id === conflict?.collectionId);
      if (conflict && before) takeLoaded(before, conflict.theirs);
    },
    [conflicts, settle, store, takeLoaded],
  );

  // Only what the user changed goes over the folder; every other request is the folder's.
  const keepMine = useCallback(
    async (path: string) => {
      const conflict = conflicts.find((c) => c.path === path);
      const mine = store.peek().workspace?.collections.find((c) => c.id === conflict?.collectionId);
      if (!conflict || !mine) return settle(path);
      try {
        const merged: Collection = { ...(await api.collectionKeepMine(mine, path)), id: mine.id, path };
        const now = store.peek().workspace?.collections.find((c) => c.id === mine.id) ?? mine;
        takeLoaded(now, merged);
        settle(path);
      } catch (e) {
        notices.push('error', `Could not save “${mine.name}”: ${errorText(e).split('\n')[0]}`);
      }
    },
    [conflicts, settle, store, takeLoaded, notices],
  );

  // The watch list follows the set of paths; each path's git status is asked afresh.
  const paths = watchList(workspace);
  const key = workspace ? JSON.stringify(paths) : null;
  const watched = useRef('[]');
  useEffect(() => {
    if (key === null || key === watched.current || !inShell()) return;
    watched.current = key;
    const list: string[] = JSON.parse(key);
    api.collectionFoldersWatch(list).catch((e) => console.error('watch failed', e));
    for (const p of new Set(list)) askGit(p);
  }, [key, askGit]);

  useEffect(() => {
    const timers = new Map<string, ReturnType<typeof setTimeout>>();
    const stopChanged = listen<{ path: string }>('collection-folder-changed', (e) => {
      if (!e || typeof e.path !== 'string') return;
      declined.current?.add(e.path);
      void reload(e.path);
    });
    const stopTouched = listen<{ path: string }>('collection-folder-touched', (e) => {
      if (!e || typeof e.path !== 'string') return;
      clearTimeout(timers.get(e.path));
      timers.set(
        e.path,
        setTimeout(() => {
          timers.delete(e.path);
          askGit(e.path);
        }, GIT_DELAY_MS),
      );
    });
    const onFocus = () => {
      for (const p of new Set(watchList(store.peek().workspace))) askGit(p);
    };
    window.addEventListener('focus', onFocus);
    return () => {
      stopChanged();
      stopTouched();
      window.removeEventListener('focus', onFocus);
      for (const t of timers.values()) clearTimeout(t);
    };
  }, [reload, askGit, store]);

  const saving = useCallback(
    (w: Workspace) => {
      const reported = new Set<string>();
      declined.current = reported;
      return (answer?: unknown) => {
        if (declined.current === reported) declined.current = null;
        // A folder that could not be written, or was left alone, still holds what it held before.
        for (const c of heldAfterSave(w, answer, reported)) remember(c);
      };
    },
    [remember],
  );

  return { git, notices, reload, remember, saving, conflicts, keepMine, takeTheirs };
}
