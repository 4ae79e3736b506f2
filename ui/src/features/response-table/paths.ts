// JSON paths as assertions and extractions use them: "$", ".name" for plain names, "['name']"
// for the rest, "[index]" for list elements; and the reader that walks a document along one.

const PLAIN_NAME = /^[A-Za-z_$][A-Za-z0-9_$-]*$/;

/**
 * The path of a member below `base`. A quoted key escapes backslashes as well as quotes: with
 * only the quote escaped, a key ending in a backslash would close its own bracket early.
 */
export function childPath(base: string, key: string): string {
  if (key !== '$' && PLAIN_NAME.test(key)) return `${base}.${key}`;
  return `${base}['${key.replace(/[\\']/g, (c) => `\\${c}`)}']`;
}

export function indexPath(base: string, index: number): string {
  return `${base}[${index}]`;
}

type Segment = string | number;

/** The segments of a path, or null when it does not read; a leading "$" is optional. */
export function parsePath(path: string): Segment[] | null {
  const out: Segment[] = [];
  let i = path.startsWith('$') ? 1 : 0;
  while (i < path.length) {
    const c = path[i];
    if (c === '.') {
      let end = i + 1;
      while (end < path.length && path[end] !== '.' && path[end] !== '[') end += 1;
      if (end === i + 1) return null;
      out.push(path.slice(i + 1, end));
      i = end;
    } else if (c === '[') {
      const quote = path[i + 1];
      if (quote === "'" || quote === '"') {
        let key = '';
        let j = i + 2;
        for (; j < path.length && path[j] !== quote; j += 1) {
          if (path[j] === '\\') j += 1;
          if (j < path.length) key += path[j];
        }
        if (j >= path.length || path[j + 1] !== ']') return null;
        out.push(key);
        i = j + 2;
      } else {
        const close = path.indexOf(']', i);
        if (close < 0) return null;
        const text = path.slice(i + 1, close).trim();
        if (!/^-?\d+$/.test(text)) return null;
        out.push(Number(text));
        i = close + 1;
      }
    } else {
      return null;
    }
  }
  return out;
}

export function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

/** The value at `path` in `doc`, or undefined when the path is invalid or leads nowhere. */
export function valueAtPath(doc: unknown, path: string): unknown {
  const segments = parsePath(path);
  if (!segments) return undefined;
  let v: unknown = doc;
  for (const s of segments) {
    if (typeof s === 'number' && Array.isArray(v)) {
      const at = s < 0 ? v.length + s : s;
      if (at < 0 || at >= v.length) return undefined;
      v = v[at];
    } else if (isPlainObject(v)) {
      const k = String(s);
      if (!own(v, k)) return undefined;
      v = v[k];
    } else {
      return undefined;
    }
  }
  return v;
}

/** How a breadcrumb names a drilled path: its last segment, a dot segment without its dot. */
export function lastSegment(path: string): string {
  // Walk the segments so that a "." or "[" inside a quoted key is not taken for a boundary.
  let start = -1;
  let i = path.startsWith('$') ? 1 : 0;
  while (i < path.length) {
    start = i;
    if (path[i] === '.') {
      i += 1;
      while (i < path.length && path[i] !== '.' && path[i] !== '[') i += 1;
    } else if (path[i + 1] === "'" || path[i + 1] === '"') {
      const quote = path[i + 1];
      i += 2;
      while (i < path.length && path[i] !== quote) i += path[i] === '\\' ? 2 : 1;
      i += 2;
    } else {
      const close = path.indexOf(']', i);
      i = close < 0 ? path.length : close + 1;
    }
  }
  if (start < 0) return path;
  return path[start] === '.' ? path.slice(start + 1) : path.slice(start);
}
