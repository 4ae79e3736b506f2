// Local storage read defensively: a missing key, a storage that throws or a blocked
// storage all read as "nothing", and failed writes are ignored (the value in memory holds).

export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage full or unavailable: the new value lasts for this run only.
  }
}

export function removeKey(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // As for writeKey.
  }
}
