// The native context menu opens only where it helps: editable fields and selected text.

function editable(target: EventTarget | null): boolean {
  let el = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  for (; el; el = el.parentElement) {
    const tag = el.tagName;
    if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
    const ce = el.getAttribute('contenteditable');
    if (ce !== null && ce.toLowerCase() !== 'false') return true;
  }
  return false;
}

function hasSelection(doc: Document): boolean {
  const sel = doc.getSelection?.();
  return !!sel && !sel.isCollapsed && sel.toString().trim() !== '';
}

/** Installs the capturing guard; returns the function that removes it. */
export function installContextMenuGuard(doc: Document = document): () => void {
  const onMenu = (e: Event) => {
    if (editable(e.target) || hasSelection(doc)) return;
    e.preventDefault();
  };
  doc.addEventListener('contextmenu', onMenu, true);
  return () => doc.removeEventListener('contextmenu', onMenu, true);
}
