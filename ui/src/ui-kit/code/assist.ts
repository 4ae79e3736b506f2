// The editing rules of the assist editor, as pure functions of the text and the caret: the
// completion answer's shape, when the menu opens by itself, accepting an item, Tab and Enter.

export interface AssistItem {
  label: string;
  detail?: string;
  /** The badge beside the label. */
  kind?: string;
  /** What replaces the typed part. */
  insert: string;
  /** Where the caret lands inside `insert`; its end when absent. */
  caret?: number;
  doc?: string;
}

export interface AssistCompletion {
  /** Where the replaced range begins: the start of the word or string being typed. */
  start: number;
  items: AssistItem[];
}

export type CompleteFn = (text: string, caret: number, explicit: boolean) => AssistCompletion | null;

export interface Edit {
  value: string;
  caret: number;
}

/** The items whose label contains `word` (any case), those that begin with it first, order kept. */
export function filterItems<T extends { label: string }>(items: readonly T[], word: string): T[] {
  if (word === '') return items.slice();
  const w = word.toLowerCase();
  const first: T[] = [];
  const rest: T[] = [];
  for (const item of items) {
    const label = item.label.toLowerCase();
    if (label.startsWith(w)) first.push(item);
    else if (label.includes(w)) rest.push(item);
  }
  return first.concat(rest);
}

/** Typing may open the menu only after a name character or one of { ( , : " and white space. */
export function typingMayOpen(before: string): boolean {
  return /[A-Za-z0-9_$\{\(,:\s"]$/.test(before);
}

/** An automatic answer that starts at the caret (nothing typed) shows only after { ( or ". */
export function showsUntyped(before: string): boolean {
  return /[\{\(]\s*$|"\s*$/.test(before);
}

/** After an accepted item: the caret stands after { or (, or after : with an optional quote. */
export function reopensAfter(before: string): boolean {
  return /[\{\(]\s*$|:\s*"?$/.test(before);
}

/**
 * Replaces from `start` to the end of the word after the caret (name characters plus one
 * closing quote) by the item's insert; a closing quote the insert lacks stays in the text.
 */
export function acceptItem(value: string, caret: number, start: number, item: AssistItem): Edit {
  const rest = /^[A-Za-z0-9_$]*"?/.exec(value.slice(caret))?.[0] ?? '';
  let end = caret + rest.length;
  if (rest.endsWith('"') && !item.insert.endsWith('"')) end -= 1;
  const next = value.slice(0, start) + item.insert + value.slice(end);
  return { value: next, caret: start + (item.caret ?? item.insert.length) };
}

/** Tab: the selection becomes two spaces. */
export function tabEdit(value: string, from: number, to: number): Edit {
  return { value: `${value.slice(0, from)}  ${value.slice(to)}`, caret: from + 2 };
}

/**
 * Enter: a line break with the line's indent, two more spaces after an opening bracket, and
 * when a closing bracket follows, a second line break that moves it to a line of its own.
 */
export function enterEdit(value: string, from: number, to: number): Edit {
  const lineStart = value.lastIndexOf('\n', from - 1) + 1;
  const line = value.slice(lineStart, from);
  const indent = /^[ \t]*/.exec(line)?.[0] ?? '';
  const opens = /[\{\[\(]\s*$/.test(line);
  let after = value.slice(to);
  let insert = `\n${indent}${opens ? '  ' : ''}`;
  const caret = from + insert.length;
  if (opens && /^\s*[\}\]\)]/.test(after)) {
    insert += `\n${indent}`;
    after = after.replace(/^[ \t]+/, '');
  }
  return { value: value.slice(0, from) + insert + after, caret };
}
