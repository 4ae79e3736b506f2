// Line diff of two texts: common head and tail first, then a longest-common-subsequence table
// over the middle, bounded in cells. No Preact here; large texts run through the code worker.

export type DiffKind = 'same' | 'add' | 'del';

export interface DiffEntry {
  kind: DiffKind;
  text: string;
  /** Line number in the old text, from 1, or null for an added line. */
  a: number | null;
  /** Line number in the new text, from 1, or null for a deleted line. */
  b: number | null;
}

export interface DiffGap {
  kind: 'gap';
  count: number;
}

/** Up to this many cells (16 MB of counts) the middle gets the table; past it the greedy search below. */
export const DIFF_CELL_LIMIT = 4_000_000;
/** Past this many inserted plus deleted lines a middle too large for the table is shown as replaced wholesale. */
export const DIFF_EDIT_LIMIT = 2000;

export const SAME = 0;
export const ADD = 1;
export const DEL = 2;

/** The kinds of the diff entries in order, one byte each (SAME, ADD, DEL). */
export function diffKinds(oldLines: readonly string[], newLines: readonly string[]): Uint8Array {
  const out = new Uint8Array(oldLines.length + newLines.length);
  let k = 0;
  let head = 0;
  const minLen = Math.min(oldLines.length, newLines.length);
  while (head < minLen && oldLines[head] === newLines[head]) head += 1;
  let tail = 0;
  while (tail < minLen - head && oldLines[oldLines.length - 1 - tail] === newLines[newLines.length - 1 - tail]) tail += 1;
  for (let i = 0; i < head; i += 1) out[k++] = SAME;
  const m = oldLines.length - head - tail;
  const n = newLines.length - head - tail;
  // Lines as small numbers, so both searches compare integers instead of strings.
  const ids = new Map<string, number>();
  const idOf = (s: string) => {
    let id = ids.get(s);
    if (id === undefined) ids.set(s, (id = ids.size));
    return id;
  };
  const A = new Int32Array(m);
  const B = new Int32Array(n);
  if (m * n > DIFF_CELL_LIMIT) {
    for (let i = 0; i < m; i += 1) A[i] = idOf(oldLines[head + i]);
    for (let j = 0; j < n; j += 1) B[j] = idOf(newLines[head + j]);
    // Two large bodies that differ in a few scattered lines: the greedy search finds them in
    // time proportional to the lines times the changes.
    const few = fewEdits(A, B, DIFF_EDIT_LIMIT);
    if (few) {
      out.set(few, k);
      k += few.length;
    } else {
      for (let i = 0; i < m; i += 1) out[k++] = DEL;
      for (let j = 0; j < n; j += 1) out[k++] = ADD;
    }
  } else if (m > 0 || n > 0) {
    for (let i = 0; i < m; i += 1) A[i] = idOf(oldLines[head + i]);
    for (let j = 0; j < n; j += 1) B[j] = idOf(newLines[head + j]);
    const w = n + 1;
    const L = new Uint32Array((m + 1) * w);
    for (let i = m - 1; i >= 0; i -= 1) {
      const row = i * w;
      const below = row + w;
      const ai = A[i];
      for (let j = n - 1; j >= 0; j -= 1) {
        L[row + j] = ai === B[j] ? L[below + j + 1] + 1 : Math.max(L[below + j], L[row + j + 1]);
      }
    }
    let i = 0;
    let j = 0;
    while (i < m || j < n) {
      if (i < m && j < n && A[i] === B[j]) {
        out[k++] = SAME;
        i += 1;
        j += 1;
      } else if (j < n && (i >= m || L[i * w + j + 1] >= L[(i + 1) * w + j])) {
        // On a tie the addition comes first.
        out[k++] = ADD;
        j += 1;
      } else {
        out[k++] = DEL;
        i += 1;
      }
    }
  }
  for (let t = 0; t < tail; t += 1) out[k++] = SAME;
  return out.slice(0, k);
}

/**
 * The shortest edit script of A into B by the greedy O((N+M)D) search, as SAME/ADD/DEL kinds in
 * order; null when it needs more than `limit` insertions and deletions. Keeps the furthest
 * reach of each diagonal per step (memory of the order of limit squared), then walks back.
 */
export function fewEdits(A: Int32Array, B: Int32Array, limit: number): Uint8Array | null {
  const N = A.length;
  const M = B.length;
  const off = limit + 1;
  const V = new Int32Array(2 * limit + 3);
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= limit && found < 0; d += 1) {
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && V[off + k - 1] < V[off + k + 1]) ? V[off + k + 1] : V[off + k - 1] + 1;
      let y = x - k;
      while (x < N && y < M && A[x] === B[y]) {
        x += 1;
        y += 1;
      }
      V[off + k] = x;
      if (x >= N && y >= M) {
        found = d;
        break;
      }
    }
    trace.push(V.slice(off - d, off + d + 1));
  }
  if (found < 0) return null;
  const kinds = new Uint8Array(N + M);
  let at = kinds.length;
  let x = N;
  let y = M;
  for (let d = found; d > 0; d -= 1) {
    const prev = trace[d - 1];
    const reach = (k: number) => prev[k + d - 1];
    const k = x - y;
    const down = k === -d || (k !== d && reach(k - 1) < reach(k + 1));
    const pk = down ? k + 1 : k - 1;
    const px = reach(pk);
    const py = px - pk;
    while (x > px && y > py) {
      kinds[--at] = SAME;
      x -= 1;
      y -= 1;
    }
    kinds[--at] = down ? ADD : DEL;
    if (down) y -= 1;
    else x -= 1;
  }
  while (x > 0 && y > 0) {
    kinds[--at] = SAME;
    x -= 1;
    y -= 1;
  }
  return kinds.slice(at);
}

/** The entries for the kinds of `diffKinds`, with line numbers counted over the whole texts. */
export function entriesOf(kinds: Uint8Array, oldLines: readonly string[], newLines: readonly string[]): DiffEntry[] {
  const out: DiffEntry[] = new Array(kinds.length);
  let a = 0;
  let b = 0;
  for (let k = 0; k < kinds.length; k += 1) {
    const kind = kinds[k];
    if (kind === SAME) out[k] = { kind: 'same', text: newLines[b], a: ++a, b: ++b };
    else if (kind === ADD) out[k] = { kind: 'add', text: newLines[b], a: null, b: ++b };
    else out[k] = { kind: 'del', text: oldLines[a], a: ++a, b: null };
  }
  return out;
}

export function diffLines(oldText: string, newText: string): DiffEntry[] {
  const oldLines = oldText.split('\n');
  const newLines = newText.split('\n');
  return entriesOf(diffKinds(oldLines, newLines), oldLines, newLines);
}

/** Every entry within `context` entries of a change stays; each other run becomes one gap. */
export function withContext(entries: readonly DiffEntry[], context = 3): (DiffEntry | DiffGap)[] {
  const keep = new Uint8Array(entries.length);
  let last = -Infinity;
  for (let k = 0; k < entries.length; k += 1) {
    if (entries[k].kind !== 'same') last = k;
    if (k - last <= context) keep[k] = 1;
  }
  last = Infinity;
  for (let k = entries.length - 1; k >= 0; k -= 1) {
    if (entries[k].kind !== 'same') last = k;
    if (last - k <= context) keep[k] = 1;
  }
  const out: (DiffEntry | DiffGap)[] = [];
  let gap = 0;
  for (let k = 0; k < entries.length; k += 1) {
    if (keep[k]) {
      if (gap > 0) out.push({ kind: 'gap', count: gap });
      gap = 0;
      out.push(entries[k]);
    } else {
      gap += 1;
    }
  }
  if (gap > 0) out.push({ kind: 'gap', count: gap });
  return out;
}

export function diffCounts(entries: readonly DiffEntry[]): { added: number; deleted: number } {
  let added = 0;
  let deleted = 0;
  for (const e of entries) {
    if (e.kind === 'add') added += 1;
    else if (e.kind === 'del') deleted += 1;
  }
  return { added, deleted };
}
