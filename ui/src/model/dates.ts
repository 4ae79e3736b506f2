// Local date texts. Building an Intl formatter is costly in the web view (a fresh one per
// toLocale*String call with options), so each format is made once and reused.

const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = JSON.stringify(options);
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(undefined, options);
    formatters.set(key, f);
  }
  return f;
}

function format(ms: number, options: Intl.DateTimeFormatOptions): string {
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? '' : formatter(options).format(d);
}

/** "Apr 15, 2027" in the user's locale; '' for a time that is not a date. */
export function localDate(ms: number): string {
  return format(ms, { year: 'numeric', month: 'short', day: 'numeric' });
}

/** Date and time as Date.prototype.toLocaleString writes them; '' for a time that is not a date. */
export function localDateTime(ms: number): string {
  return format(ms, { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' });
}
