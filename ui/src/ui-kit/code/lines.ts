// The lines of a text without splitting it: one pass records where each line starts, and a
// line becomes a string only when something asks for it. A 5 MB body then costs one typed
// array at first paint instead of a quarter of a million strings.

/** What the fold code reads of a text's lines; a plain string array is one too. */
export interface Lines {
  readonly length: number;
  at(index: number): string | undefined;
}

/** Where each line of `text` starts, plus one past the end as if a line feed followed the last. */
export function lineStarts(text: string): Uint32Array {
  // One pass into a buffer that grows by doubling; a 20 MB body has over a million lines.
  let starts = new Uint32Array(Math.max(16, (text.length >> 6) + 2));
  let n = 1;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) {
    if (n + 1 >= starts.length) {
      const grown = new Uint32Array(starts.length * 2);
      grown.set(starts);
      starts = grown;
    }
    starts[n++] = at + 1;
  }
  starts[n++] = text.length + 1;
  return starts.slice(0, n);
}

export class TextLines implements Lines {
  readonly length: number;
  private readonly starts: Uint32Array;

  /** `starts` as `lineStarts` gives them, when the code worker already counted them. */
  constructor(
    private readonly text: string,
    starts?: Uint32Array,
  ) {
    this.starts = starts ?? lineStarts(text);
    this.length = this.starts.length - 1;
  }

  at(index: number): string | undefined {
    if (index < 0 || index >= this.length) return undefined;
    return this.text.slice(this.starts[index], this.starts[index + 1] - 1);
  }
}
