// Prettify of a query that may hold `{{name}}` references: each stands in as a numbered string
// while the toolkit prints, and comes back afterwards.
import { parse, print } from 'graphql';
import { REFERENCE } from './tokens';

/** The printed query, or null when it does not parse. */
export function prettify(query: string): string | null {
  const refs: string[] = [];
  const masked = query.replace(REFERENCE, (ref) => {
    refs.push(ref);
    return `"\uE000${refs.length - 1}\uE000"`;
  });
  let printed: string;
  try {
    printed = print(parse(masked));
  } catch {
    return null;
  }
  return printed.replace(/"\uE000(\d+)\uE000"/g, (_m, i: string) => refs[Number(i)]);
}

/** The variables pane's share of the editor height while dragging the divider, 12 to 70 %. */
export function variablesShare(paneBottom: number, pointerY: number, paneHeight: number): number {
  if (paneHeight <= 0) return 32;
  return Math.min(70, Math.max(12, ((paneBottom - pointerY) / paneHeight) * 100));
}
