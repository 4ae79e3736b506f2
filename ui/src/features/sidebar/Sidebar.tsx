// The resizable column at the left: the Collections and History tabs. It always opens on
// Collections; its width lives in local storage.
import { useEffect, useRef, useState } from 'preact/hooks';
import { CollectionTree } from './CollectionTree';
import { HistoryList } from './HistoryList';
import { clampWidth, resetWidth, storedWidth, storeWidth, widthStep } from './layout';
import type { SidebarProps } from './types';
import './sidebar.css';

function publish(w: number): void {
  document.documentElement.style.setProperty('--sidebar-w', `${w}px`);
}

export function Sidebar(p: SidebarProps) {
  const [tab, setTab] = useState<'collections' | 'history'>('collections');
  const [width, setWidthState] = useState(storedWidth);
  const [dragging, setDragging] = useState(false);
  const box = useRef<HTMLElement>(null);
  const drag = useRef<{ start: number; x: number } | null>(null);

  useEffect(() => publish(width), [width]);

  return (
    <aside class="sidebar" ref={box}>
      <div class="tabs sidebar-tabs" role="tablist">
        <button type="button" role="tab" class={tab === 'collections' ? 'active' : ''} onClick={() => setTab('collections')}>
          Collections
        </button>
        <button type="button" role="tab" class={tab === 'history' ? 'active' : ''} onClick={() => setTab('history')}>
          History
        </button>
      </div>
      {tab === 'collections' ? <CollectionTree {...p} /> : <HistoryList {...p} />}
      <div
        class={dragging ? 'sidebar-resizer dragging' : 'sidebar-resizer'}
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize sidebar"
        title="Drag to resize · double-click to reset"
        tabIndex={0}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
          drag.current = { start: box.current?.getBoundingClientRect().width ?? width, x: e.clientX };
          document.body.classList.add('resizing-sidebar');
          setDragging(true);
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (d) setWidthState(clampWidth(d.start + e.clientX - d.x, window.innerWidth));
        }}
        onPointerUp={() => endDrag()}
        onPointerCancel={() => endDrag()}
        onDblClick={() => setWidthState(resetWidth())}
        onKeyDown={(e) => {
          if (e.key === 'Home') {
            e.preventDefault();
            setWidthState(resetWidth());
            return;
          }
          const step = widthStep(e.key, e.shiftKey);
          if (step === null) return;
          e.preventDefault();
          // From the latest width, not this render's: a held key's presses can come before a redraw.
          setWidthState((w) => {
            const next = clampWidth(w + step, window.innerWidth);
            storeWidth(next);
            return next;
          });
        }}
      />
    </aside>
  );

  function endDrag() {
    if (!drag.current) return;
    drag.current = null;
    document.body.classList.remove('resizing-sidebar');
    setDragging(false);
    setWidthState((w) => {
      storeWidth(w);
      return w;
    });
  }
}
