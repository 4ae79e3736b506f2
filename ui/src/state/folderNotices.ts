// The strip of the folder sync's notices: the three latest, an information notice gone after
// 4 s, an error after 8 s.
import { createStore } from './store';

export interface FolderNotice {
  id: number;
  kind: 'info' | 'error';
  text: string;
}

export const NOTICE_LIMIT = 3;
const LIFETIME_MS = { info: 4000, error: 8000 } as const;

export interface NoticeStrip {
  readonly notices: ReturnType<typeof createStore<FolderNotice[]>>;
  push(kind: FolderNotice['kind'], text: string): void;
}

export function createNoticeStrip(): NoticeStrip {
  const notices = createStore<FolderNotice[]>([]);
  let next = 1;
  return {
    notices,
    push(kind, text) {
      const id = next++;
      notices.set((list) => [...list, { id, kind, text }].slice(-NOTICE_LIMIT));
      setTimeout(() => notices.set((list) => list.filter((n) => n.id !== id)), LIFETIME_MS[kind]);
    },
  };
}
