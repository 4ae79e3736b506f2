// The lines of a text without splitting it: one pass records where each line starts, and a
// line becomes a string only when something asks for it. A 5 MB body then costs one typed
// array at first paint instead of a quarter of a million strings.

/** What the fold code reads of a text's lines; a plain string array is one too. */
export interface Lines {
  readonly length: number;
  at(index: number): string | undefined;
}

export class TextLines implements Lines {
  readonly length: number;
  private readonly starts: Uint32Array;

  constructor(private readonly text: string) {
    let count = 1;
    for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) count += 1;
    const starts = new Uint32Array(count + 1);
    let k = 1;
    for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) starts[k++] = at + 1;
    // One past the end, as if a line feed followed the last line.
    starts[count] = text.length + 1;
    this.starts = starts;
    this.length = count;
  }

  at(index: number): string | undefined {
    if (index < 0 || index >= this.length) return undefined;
    return this.text.slice(this.starts[index], this.starts[index + 1] - 1);
  }
}
