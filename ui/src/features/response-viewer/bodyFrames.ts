// Every BodyFrame on the page, in creation order, and the one key listener they share: "z"
// toggles full screen on the frame the user last pressed (else the first primary one) and
// Escape leaves it. One list for the page, because one key press concerns all frames.

export interface FrameEntry {
  primary: boolean;
  isFull(): boolean;
  setFull(full: boolean): void;
}

const frames: FrameEntry[] = [];
let lastPressed: FrameEntry | null = null;

function inField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || (el as HTMLElement).isContentEditable === true;
}

const modalOpen = () => document.querySelector('[aria-modal="true"]') !== null;

function onKey(e: KeyboardEvent) {
  if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing || e.defaultPrevented) return;
  const z = e.key === 'z';
  const full = frames.find((f) => f.isFull());
  if (full) {
    if ((e.key === 'Escape' && !modalOpen()) || (z && !inField(document.activeElement))) {
      e.preventDefault();
      full.setFull(false);
    }
    return;
  }
  if (!z || inField(document.activeElement) || modalOpen()) return;
  const target = lastPressed ?? frames.find((f) => f.primary);
  if (!target) return;
  e.preventDefault();
  target.setFull(true);
}

/** Adds a frame to the page's list; the returned function removes it again. */
export function registerFrame(entry: FrameEntry): () => void {
  frames.push(entry);
  if (frames.length === 1) document.addEventListener('keydown', onKey);
  return () => {
    const at = frames.indexOf(entry);
    if (at >= 0) frames.splice(at, 1);
    if (lastPressed === entry) lastPressed = null;
    if (frames.length === 0) document.removeEventListener('keydown', onKey);
  };
}

export function framePressed(entry: FrameEntry): void {
  lastPressed = entry;
}
