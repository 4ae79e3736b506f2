// Reading and writing JSON texts of many MB without holding the page's thread: one
// `JSON.parse` of a 176 MB answer (or one `JSON.stringify` of a workspace that size) blocks
// every frame for seconds. Both work in slices of a few ms and give the event loop a turn
// between them; small subtrees still go through the engine's own parser and serialiser, so the
// result is the one `JSON.parse` or `JSON.stringify` gives.

/** How the work is cut into slices. */
export interface SliceOptions {
  /** The longest a slice runs before the page gets a turn, in ms. */
  budgetMs?: number;
  /** A subtree whose text is at most this many characters goes to the engine in one piece. */
  chunkChars?: number;
  /** The deepest nesting of containers larger than `chunkChars`. */
  maxDepth?: number;
  /** Gives the page a turn; settles when the next slice may run. */
  pause?: () => Promise<void>;
  now?: () => number;
}

export const SLICE_BUDGET_MS = 6;
export const SLICE_CHUNK_CHARS = 1 << 16;
export const SLICE_MAX_DEPTH = 1000;

/** A turn of the event loop without the clamp of nested timers: frames and input go first. */
export function pauseForPage(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

function clock(): () => number {
  return typeof performance !== 'undefined' ? () => performance.now() : () => Date.now();
}

/** Runs `step` until it returns true, pausing whenever a slice used its budget. */
class Slicer {
  private readonly budget: number;
  private readonly pause: () => Promise<void>;
  private readonly now: () => number;
  private started: number;

  constructor(options: SliceOptions) {
    this.budget = options.budgetMs ?? SLICE_BUDGET_MS;
    this.pause = options.pause ?? pauseForPage;
    this.now = options.now ?? clock();
    this.started = this.now();
  }

  /** Whether the slice used its budget (then `turn` must be awaited). */
  spent(): boolean {
    return this.now() - this.started >= this.budget;
  }

  async turn(): Promise<void> {
    await this.pause();
    this.started = this.now();
  }
}

const QUOTE = 0x22;
const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
}

/** The parts of one text, read by position as if they were joined. */
class Source {
  private readonly parts: string[];
  private readonly starts: number[] = [];
  readonly length: number;
  /** The part the last look-up landed in. */
  private at = 0;
  /** The first occurrence of each searched character at or after the position asked last. */
  private readonly found = new Map<string, { from: number; index: number }>();

  constructor(parts: readonly string[]) {
    this.parts = parts.filter((p) => p.length > 0);
    let start = 0;
    for (const p of this.parts) {
      this.starts.push(start);
      start += p.length;
    }
    this.length = start;
  }

  private locate(pos: number): number {
    let k = this.at;
    while (k + 1 < this.parts.length && pos >= this.starts[k + 1]) k += 1;
    while (k > 0 && pos < this.starts[k]) k -= 1;
    this.at = k;
    return k;
  }

  /** The UTF-16 unit at `pos`, or -1 past the end. */
  code(pos: number): number {
    if (pos >= this.length) return -1;
    const k = this.locate(pos);
    return this.parts[k].charCodeAt(pos - this.starts[k]);
  }

  slice(from: number, to: number): string {
    const k = this.locate(from);
    const end = this.starts[k] + this.parts[k].length;
    if (to <= end) return this.parts[k].slice(from - this.starts[k], to - this.starts[k]);
    const pieces = [this.parts[k].slice(from - this.starts[k])];
    for (let j = k + 1; j < this.parts.length && this.starts[j] < to; j += 1)
      pieces.push(this.parts[j].slice(0, to - this.starts[j]));
    return pieces.join('');
  }

  /** The position of the next `ch` at or after `from`, or the text's length. */
  find(ch: string, from: number): number {
    const last = this.found.get(ch);
    if (last && last.from <= from && from <= last.index) return last.index;
    let index = this.length;
    if (from < this.length) {
      for (let k = this.locate(from); k < this.parts.length; k += 1) {
        const local = this.parts[k].indexOf(ch, Math.max(0, from - this.starts[k]));
        if (local >= 0) {
          index = this.starts[k] + local;
          break;
        }
      }
    }
    this.found.set(ch, { from, index });
    return index;
  }

  skipSpace(pos: number): number {
    while (pos < this.length && isSpace(this.code(pos))) pos += 1;
    return pos;
  }

  /**
   * The end of the string literal opening at `pos` (after its closing quote), or the length;
   * -1 once it is known to be longer than `limit` characters.
   */
  stringEnd(pos: number, limit = Infinity): number {
    let i = pos + 1;
    for (;;) {
      if (i - pos > limit) return -1;
      const quote = this.find('"', i);
      const escape = this.find('\\', i);
      if (escape < quote) {
        i = escape + 2;
        continue;
      }
      const end = Math.min(quote + 1, this.length);
      return end - pos <= limit ? end : -1;
    }
  }

  /**
   * The end of the value starting at `pos`, when its text is at most `limit` characters, else
   * -1. It only finds the bounds; the engine checks the text. A value cut off by the end of the
   * text ends there (the engine then says what is missing).
   */
  valueEnd(pos: number, limit: number): number {
    const bound = pos + limit;
    const c = this.code(pos);
    if (c === QUOTE) return this.stringEnd(pos, limit);
    if (c !== OPEN_ARRAY && c !== OPEN_OBJECT) {
      let i = pos;
      while (i < this.length && i <= bound) {
        const d = this.code(i);
        if (d === COMMA || d === CLOSE_ARRAY || d === CLOSE_OBJECT || isSpace(d)) break;
        i += 1;
      }
      return i <= bound ? i : -1;
    }
    let depth = 0;
    let i = pos;
    while (i < this.length) {
      if (i > bound) return -1;
      const d = this.code(i);
      if (d === QUOTE) {
        i = this.stringEnd(i, bound - i);
        if (i < 0) return -1;
        continue;
      }
      if (d === OPEN_ARRAY || d === OPEN_OBJECT) depth += 1;
      else if (d === CLOSE_ARRAY || d === CLOSE_OBJECT) {
        depth -= 1;
        if (depth === 0) return i + 1 <= bound ? i + 1 : -1;
      }
      i += 1;
    }
    return this.length <= bound ? this.length : -1;
  }
}

/** A container being filled, larger than one chunk. */
interface Open {
  value: unknown[] | Record<string, unknown>;
  array: boolean;
  key: string;
}

function put(into: Open, value: unknown): void {
  if (into.array) (into.value as unknown[]).push(value);
  else if (into.key === '__proto__')
    // As JSON.parse does: an own property, not the prototype.
    Object.defineProperty(into.value, '__proto__', { value, writable: true, enumerable: true, configurable: true });
  else (into.value as Record<string, unknown>)[into.key] = value;
}

function invalid(what: string, pos: number): SyntaxError {
  return new SyntaxError(`The text is not valid JSON: ${what} at character ${pos}`);
}

function what(c: number): string {
  return c < 0 ? 'the text ends' : `unexpected "${String.fromCharCode(c)}"`;
}

const BACKSLASH = 0x5c;

/** Whether the character at `at` of a piece that starts outside any escape is escaped. */
function escaped(piece: string, at: number): boolean {
  let run = 0;
  while (at - run - 1 >= 0 && piece.charCodeAt(at - run - 1) === BACKSLASH) run += 1;
  return run % 2 === 1;
}

/** The first quote of the piece that ends its string, or -1. */
function closingQuote(piece: string): number {
  for (let q = piece.indexOf('"'); q >= 0; q = piece.indexOf('"', q + 1)) if (!escaped(piece, q)) return q;
  return -1;
}

/** Where a piece of a string may be cut without splitting an escape ("\\n", "\\u00e9"). */
function escapeSafeCut(piece: string): number {
  let cut = piece.length;
  // A run of backslashes at the end starts after a character that ends an escape or is none.
  while (cut > 0 && piece.charCodeAt(cut - 1) === BACKSLASH) cut -= 1;
  const u = piece.lastIndexOf('\\u', cut - 1);
  if (u >= 0 && u + 6 > cut && !escaped(piece, u)) cut = u;
  return cut > 0 ? cut : piece.length;
}

/**
 * Parses the text that `parts` make when joined, in slices (see SliceOptions), without joining
 * them. Resolves with what `JSON.parse` of the joined text gives; rejects with a SyntaxError
 * that names the character where the text stops being JSON, or where containers nest deeper
 * than `maxDepth`.
 */
export async function parseSliced(parts: readonly string[], options: SliceOptions = {}): Promise<unknown> {
  const src = new Source(parts);
  const chunk = options.chunkChars ?? SLICE_CHUNK_CHARS;
  const maxDepth = options.maxDepth ?? SLICE_MAX_DEPTH;
  const slicer = new Slicer(options);
  const parse = (from: number, to: number): unknown => {
    try {
      return JSON.parse(src.slice(from, to));
    } catch (e) {
      throw new SyntaxError(`The text is not valid JSON in the value at character ${from}: ${e instanceof Error ? e.message : String(e)}`);
    }
  };
  // The string literal opening at `from`, in pieces of about `chunk` characters that never cut an
  // escape: its value, and the position after its closing quote.
  const longString = async (from: number): Promise<[string, number]> => {
    const pieces: string[] = [];
    const size = Math.max(chunk, 16);
    for (let i = from + 1; ; ) {
      if (slicer.spent()) await slicer.turn();
      const piece = src.slice(i, Math.min(i + size, src.length));
      if (piece.length === 0) throw new SyntaxError(`The text is not valid JSON in the value at character ${from}: the text ends inside the string`);
      const close = closingQuote(piece);
      const cut = close >= 0 ? close : i + piece.length < src.length ? escapeSafeCut(piece) : piece.length;
      try {
        pieces.push(JSON.parse(`"${piece.slice(0, cut)}"`) as string);
      } catch (e) {
        throw new SyntaxError(`The text is not valid JSON in the value at character ${from}: ${e instanceof Error ? e.message : String(e)}`);
      }
      i += cut;
      if (close >= 0) return [pieces.join(''), i + 1];
    }
  };
  const stack: Open[] = [];
  let pos = src.skipSpace(0);
  let expectValue = true;

  // After "{" or ",": the key and its colon; false at the object's end.
  const readKey = (top: Open): void => {
    if (src.code(pos) !== QUOTE) throw invalid(`${what(src.code(pos))} where a key was expected`, pos);
    const end = src.stringEnd(pos);
    top.key = parse(pos, end) as string;
    pos = src.skipSpace(end);
    if (src.code(pos) !== COLON) throw invalid(`${what(src.code(pos))} where ":" was expected`, pos);
    pos = src.skipSpace(pos + 1);
  };

  for (;;) {
    if (slicer.spent()) await slicer.turn();
    if (expectValue) {
      const c = src.code(pos);
      if (c < 0) throw invalid('the text ends where a value was expected', pos);
      let end = src.valueEnd(pos, chunk);
      if (end < 0 && (c === OPEN_ARRAY || c === OPEN_OBJECT)) {
        if (stack.length >= maxDepth) throw invalid(`containers nest deeper than ${maxDepth} levels`, pos);
        const array = c === OPEN_ARRAY;
        const top: Open = { value: array ? [] : {}, array, key: '' };
        stack.push(top);
        pos = src.skipSpace(pos + 1);
        const close = src.code(pos);
        if (close === (array ? CLOSE_ARRAY : CLOSE_OBJECT)) {
          expectValue = false;
          continue;
        }
        if (!array) readKey(top);
        continue;
      }
      let value: unknown;
      if (end < 0 && c === QUOTE) {
        // A string of many MB (the raw text of a body) is decoded a chunk at a time.
        [value, end] = await longString(pos);
      } else {
        if (end < 0) end = src.valueEnd(pos, Infinity);
        value = parse(pos, end);
      }
      pos = src.skipSpace(end);
      if (stack.length === 0) {
        if (pos < src.length) throw invalid(`${what(src.code(pos))} after the value`, pos);
        return value;
      }
      put(stack[stack.length - 1], value);
      expectValue = false;
      continue;
    }
    const top = stack[stack.length - 1];
    const c = src.code(pos);
    if (c === COMMA) {
      pos = src.skipSpace(pos + 1);
      if (!top.array) readKey(top);
      expectValue = true;
      continue;
    }
    if (c !== (top.array ? CLOSE_ARRAY : CLOSE_OBJECT))
      throw invalid(`${what(c)} where "," or "${top.array ? ']' : '}'}" was expected`, pos);
    stack.pop();
    pos = src.skipSpace(pos + 1);
    if (stack.length === 0) {
      if (pos < src.length) throw invalid(`${what(src.code(pos))} after the value`, pos);
      return top.value;
    }
    put(stack[stack.length - 1], top.value);
  }
}

/** Texts joined into parts of about this many characters. */
const PART_CHARS = 1 << 20;

/** Collects small texts into parts of about PART_CHARS characters. */
class Parts {
  readonly done: string[] = [];
  private pieces: string[] = [];
  private size = 0;

  push(text: string): void {
    this.pieces.push(text);
    this.size += text.length;
    if (this.size >= PART_CHARS) this.cut();
  }

  cut(): string[] {
    if (this.pieces.length > 0) this.done.push(this.pieces.join(''));
    this.pieces = [];
    this.size = 0;
    return this.done;
  }
}

/** A plain object or array, which the writer may walk itself. */
function walkable(value: unknown): value is unknown[] | Record<string, unknown> {
  if (typeof value !== 'object' || value === null) return false;
  if (Array.isArray(value)) return true;
  if (typeof (value as { toJSON?: unknown }).toJSON === 'function') return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/**
 * Whether the engine writes `value` well within one slice: its members plus its texts' length
 * over 32 stay under `limit`. Looks at no more than that.
 */
function small(value: unknown, limit: number): boolean {
  let left = limit;
  const visit = (v: unknown): boolean => {
    left -= typeof v === 'string' ? 1 + (v.length >> 5) : 1;
    if (left < 0) return false;
    if (typeof v !== 'object' || v === null) return true;
    if (Array.isArray(v)) {
      for (const item of v) if (!visit(item)) return false;
      return true;
    }
    for (const key in v) if (Object.prototype.hasOwnProperty.call(v, key) && !visit((v as Record<string, unknown>)[key])) return false;
    return true;
  };
  return visit(value);
}

/** A container being written, larger than one slice. */
interface Writing {
  value: unknown[] | Record<string, unknown>;
  keys: string[] | null;
  next: number;
  first: boolean;
}

const SMALL_MEMBERS = 4096;

/**
 * Writes `value` as `JSON.stringify` does, in slices (see SliceOptions), as parts of about
 * 1 MiB whose joined text is the JSON text. Rejects with a TypeError for a cyclic value.
 */
export async function stringifySliced(value: unknown, options: SliceOptions = {}): Promise<string[]> {
  const parts = new Parts();
  if (!walkable(value) || small(value, SMALL_MEMBERS)) {
    const text = JSON.stringify(value);
    return text === undefined ? [] : [text];
  }
  const slicer = new Slicer(options);
  const open = new Set<object>();
  const stack: Writing[] = [];
  const enter = (v: unknown[] | Record<string, unknown>, head: string): void => {
    if (open.has(v)) throw new TypeError('The value is cyclic: it cannot be written as JSON');
    open.add(v);
    const array = Array.isArray(v);
    parts.push(head + (array ? '[' : '{'));
    stack.push({ value: v, keys: array ? null : Object.keys(v), next: 0, first: true });
  };
  enter(value, '');
  while (stack.length > 0) {
    if (slicer.spent()) await slicer.turn();
    const top = stack[stack.length - 1];
    const count = top.keys ? top.keys.length : (top.value as unknown[]).length;
    if (top.next >= count) {
      parts.push(top.keys ? '}' : ']');
      open.delete(top.value);
      stack.pop();
      continue;
    }
    const key = top.keys ? top.keys[top.next] : null;
    const member = key === null ? (top.value as unknown[])[top.next] : (top.value as Record<string, unknown>)[key];
    top.next += 1;
    const head = (top.first ? '' : ',') + (key === null ? '' : JSON.stringify(key) + ':');
    if (walkable(member) && !small(member, SMALL_MEMBERS)) {
      top.first = false;
      enter(member, head);
      continue;
    }
    const text = JSON.stringify(member);
    if (text === undefined && key !== null) continue;
    top.first = false;
    parts.push(head + (text ?? 'null'));
  }
  return parts.cut();
}

/** The UTF-8 bytes of the joined parts, encoded and copied a part per step between turns. */
export async function bytesSliced(parts: readonly string[], options: SliceOptions = {}): Promise<Uint8Array> {
  const slicer = new Slicer(options);
  const encoder = new TextEncoder();
  const encoded: Uint8Array[] = [];
  let size = 0;
  for (const part of parts) {
    if (slicer.spent()) await slicer.turn();
    const bytes = encoder.encode(part);
    encoded.push(bytes);
    size += bytes.length;
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const bytes of encoded) {
    if (slicer.spent()) await slicer.turn();
    out.set(bytes, at);
    at += bytes.length;
  }
  return out;
}

/** The bytes of one upload of large arguments: small enough to copy within a slice. */
export const UPLOAD_PART_BYTES = 4 << 20;

/**
 * The UTF-8 bytes of the joined texts as consecutive parts of `partBytes` (the last may be
 * shorter; no UTF-8 sequence is cut), encoded as they are asked for, pausing between slices.
 */
export async function* utf8Parts(
  texts: readonly string[],
  partBytes: number = UPLOAD_PART_BYTES,
  options: SliceOptions = {},
): AsyncGenerator<Uint8Array> {
  if (partBytes < 4) throw new RangeError('a part holds at least one UTF-8 sequence (4 bytes)');
  const slicer = new Slicer(options);
  const encoder = new TextEncoder();
  let part = new Uint8Array(partBytes);
  let at = 0;
  for (const text of texts) {
    let from = 0;
    while (from < text.length) {
      if (slicer.spent()) await slicer.turn();
      const { read, written } = encoder.encodeInto(from === 0 ? text : text.slice(from), part.subarray(at));
      from += read;
      at += written;
      // Full, or the next character does not fit in what is left.
      if (from < text.length) {
        yield part.subarray(0, at);
        part = new Uint8Array(partBytes);
        at = 0;
      }
    }
  }
  if (at > 0) yield part.subarray(0, at);
}
