// The day headings of the history list.

function dayStart(t: number): number {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** "Today", "Yesterday" (the local calendar day before, whatever its length), else the local date. */
export function dayLabel(at: number, now: number, locale?: string): string {
  const day = dayStart(at);
  const today = dayStart(now);
  if (day === today) return 'Today';
  const y = new Date(today);
  y.setDate(y.getDate() - 1);
  if (day === y.getTime()) return 'Yesterday';
  return new Date(at).toLocaleDateString(locale, { weekday: 'short', month: 'short', day: 'numeric' });
}

/** The entries in stored order, a heading before each one whose day label differs from the last. */
export function withDayHeadings<T extends { at: number }>(entries: T[], now: number, locale?: string): (T | { heading: string })[] {
  const out: (T | { heading: string })[] = [];
  let last: string | null = null;
  for (const e of entries) {
    const label = dayLabel(e.at, now, locale);
    if (label !== last) out.push({ heading: label });
    last = label;
    out.push(e);
  }
  return out;
}

/** The history row's URL without a leading "http://" or "https://" written in lower case. */
export function shortUrl(url: string): string {
  return url.replace(/^https?:\/\//, '');
}
