// The timeout field of the Requests section: seconds as typed, milliseconds as stored.

/** The milliseconds a typed text stands for, or null when it is not a number above 0. */
export function parseTimeout(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  // A tiny positive value still means a time limit, never none: at least 1 ms.
  return Number.isFinite(n) && n > 0 ? Math.max(1, Math.round(n * 1000)) : null;
}

/** "Last checked {when}". */
export function checkedWhen(at: number | null, now: number): string {
  if (at === null) return 'not yet';
  const minutes = Math.round((now - at) / 60000);
  if (now - at < 60000) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  if (minutes < 24 * 60) return `${Math.round(minutes / 60)} h ago`;
  return new Date(at).toLocaleDateString();
}

/** "macOS", "Windows" or "Linux" by the platform string, else the string, or "Unknown". */
export function systemName(platform: string): string {
  if (platform.includes('Mac')) return 'macOS';
  if (platform.includes('Win')) return 'Windows';
  if (platform.includes('Linux')) return 'Linux';
  return platform === '' ? 'Unknown' : platform;
}
