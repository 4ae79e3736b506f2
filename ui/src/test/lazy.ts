// Parts of the page that are chunks of their own, loaded before a test draws them, so they are
// there at the first draw as in a page that has shown them once.
export async function loadParts(...parts: { load(): Promise<void> }[]): Promise<void> {
  await Promise.all(parts.map((p) => p.load()));
}
