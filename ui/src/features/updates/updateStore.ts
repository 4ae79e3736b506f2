// What is known about updates, and the actions that drive the core's update commands. One
// store for the page; the pill, the dialogs and the settings rows read it.
import { Channel, appVersion, call, errorText } from '../../ipc';
import type { UpdateEvent, UpdateInfo } from '../../ipc/commands';
import { readKey, removeKey, writeKey } from '../../state/storage';
import { createStore } from '../../state/store';
import { loadServiceBase, resetServiceBase } from './service';

export const UPDATE_AUTO_KEY = 'molvek:update-auto';
export const UPDATE_SKIP_KEY = 'molvek:update-skip';
export const UPDATE_NEWS_KEY = 'molvek:update-news';

/** 5 hours 59 minutes: a due check waits this long after the last finished one. */
export const CHECK_INTERVAL_MS = 21_540_000;
export const FIRST_TEST_MS = 4_000;
export const TEST_EVERY_MS = 900_000;

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'current' | 'error' | 'installing';

export interface News {
  version: string;
  title: string | null;
  changes: UpdateInfo['changes'];
}

export interface UpdateStoreState {
  status: UpdateStatus;
  open: boolean;
  auto: boolean;
  skipped: string | null;
  news: News | null;
  info?: UpdateInfo;
  error?: string;
  checkedAt?: number;
  progress?: UpdateEvent;
}

function initial(): UpdateStoreState {
  return { status: 'idle', open: false, auto: readKey(UPDATE_AUTO_KEY) !== 'off', skipped: readKey(UPDATE_SKIP_KEY), news: null };
}

const store = createStore<UpdateStoreState>(initial());
const merge = (change: Partial<UpdateStoreState>) => store.set((s) => ({ ...s, ...change }));

/** The offered release: the known one unless it is the skipped version. */
export function offer(s: UpdateStoreState): UpdateInfo | undefined {
  return s.info && s.info.version !== s.skipped ? s.info : undefined;
}

/** The download's percentage, or none without a known total. */
export function percent(p: UpdateEvent | undefined): number | undefined {
  if (!p || p.type !== 'downloading' || !p.total) return undefined;
  return Math.min(100, Math.round((p.done / p.total) * 100));
}

/** Bytes as megabytes with one decimal. */
export function megabytes(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(1);
}

export const updateStore = {
  state: store.state,
  get: store.get,

  async check(manual = false): Promise<void> {
    // A copy without a service checks nothing: no request, and no time of a check that never was.
    if ((await loadServiceBase()) === null) return;
    const s = store.get();
    if (s.status === 'checking' || s.status === 'installing') return;
    merge({ ...(manual ? { open: true } : {}), status: 'checking', error: undefined });
    try {
      const answer = await call('update_check', {});
      merge({ status: answer ? 'available' : 'current', info: answer ?? undefined, checkedAt: Date.now() });
    } catch (e) {
      const known = store.get().info !== undefined;
      merge({ status: manual ? 'error' : known ? 'available' : 'idle', error: errorText(e), checkedAt: Date.now() });
    }
  },

  async install(): Promise<void> {
    const info = store.get().info;
    if (!info || !info.installable) return;
    merge({ status: 'installing', progress: { type: 'downloading', done: 0 }, error: undefined });
    writeKey(UPDATE_NEWS_KEY, JSON.stringify({ version: info.version, title: info.title, changes: info.changes }));
    const onEvent = new Channel<UpdateEvent>((m) => merge({ progress: m }));
    try {
      await call('update_install', { onEvent });
    } catch (e) {
      removeKey(UPDATE_NEWS_KEY);
      merge({ status: 'error', error: errorText(e), progress: undefined });
    }
  },

  skip(): void {
    const version = store.get().info?.version ?? null;
    if (version === null) removeKey(UPDATE_SKIP_KEY);
    else writeKey(UPDATE_SKIP_KEY, version);
    merge({ skipped: version, open: false });
  },

  unskip(): void {
    removeKey(UPDATE_SKIP_KEY);
    merge({ skipped: null });
  },

  setAuto(on: boolean): void {
    if (on) removeKey(UPDATE_AUTO_KEY);
    else writeKey(UPDATE_AUTO_KEY, 'off');
    merge({ auto: on });
  },

  setOpen(open: boolean): void {
    const s = store.get();
    if (!open && s.status === 'error') merge({ status: s.info ? 'available' : 'idle', error: undefined });
    merge({ open });
  },

  async openPage(url?: string): Promise<void> {
    const base = await loadServiceBase();
    if (base === null) return;
    const address = url ?? store.get().info?.download ?? `${base}/download`;
    try {
      await call('update_open_page', { url: address });
    } catch (e) {
      merge({ error: errorText(e) });
    }
  },

  closeNews(): void {
    merge({ news: null });
  },
};

/** The running version as the shell tells it; null when it cannot. */
export async function runningVersion(): Promise<string | null> {
  try {
    const v: unknown = await appVersion();
    return typeof v === 'string' && v !== '' ? v : null;
  } catch {
    return null;
  }
}

async function whatsNew(): Promise<void> {
  const raw = readKey(UPDATE_NEWS_KEY);
  if (raw === null) return;
  removeKey(UPDATE_NEWS_KEY);
  let note: News;
  try {
    note = JSON.parse(raw) as News;
  } catch {
    return;
  }
  if (note && typeof note === 'object' && note.version === (await runningVersion())) merge({ news: note });
}

function dueCheck(): void {
  const s = store.get();
  if (!s.auto) return;
  if (s.checkedAt === undefined || Date.now() - s.checkedAt >= CHECK_INTERVAL_MS) void updateStore.check(false);
}

let started = false;
let stop = () => {};

/** Once per page: the what's-new note, and the automatic checks at 4 s, every 15 minutes and on focus. */
export function startUpdateChecks(): void {
  if (started) return;
  started = true;
  void whatsNew();
  const first = setTimeout(dueCheck, FIRST_TEST_MS);
  const every = setInterval(dueCheck, TEST_EVERY_MS);
  window.addEventListener('focus', dueCheck);
  stop = () => {
    clearTimeout(first);
    clearInterval(every);
    window.removeEventListener('focus', dueCheck);
  };
}

/** Tests: a fresh store read from local storage, and the checks not yet started. */
export function resetUpdateStore(): void {
  stop();
  store.set(initial());
  started = false;
  resetServiceBase();
}
