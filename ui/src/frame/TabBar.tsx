// The row of open tabs with the new-tab button, naming in place and the tab menu.
import { Plus, X } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Tab } from '../model/tab';
import { tabLabel } from '../model/tabLabel';
import { InlineEdit, Menu, MethodBadge, type MenuEntry } from '../ui-kit';
import { rovingMove } from '../ui-kit/roving';

export interface TabBarProps {
  tabs: Tab[];
  activeId: string;
  onSelect(id: string): void;
  onNew(): void;
  onClose(id: string): void;
  onCloseOthers(id: string): void;
  onCloseRight(id: string): void;
  onDuplicate(id: string): void;
  onRename(id: string, name: string): void;
}

/** How far left of the window's right edge the menu must end, in pixels. */
const MENU_ROOM = 190;

export function tooltip(tab: Tab): string {
  const { name, url } = tab.request;
  if (name !== '' && url !== '') return `${name}\n${url}`;
  return url !== '' ? url : tabLabel(tab.request);
}

/** A tab shows unsaved until the core holds its edit: changed since its save, or saved and not answered yet. */
const unsaved = (tab: Tab) => tab.dirty || tab.saving !== undefined;

interface MenuAt {
  id: string;
  x: number;
  y: number;
}

function TabMenu({ at, props, onDone, onRename }: { at: MenuAt; props: TabBarProps; onDone(): void; onRename(): void }) {
  const index = props.tabs.findIndex((t) => t.id === at.id);
  const entries: MenuEntry[] = [
    { label: 'Rename', run: onRename, hint: 'Double-click' },
    { label: 'Duplicate', run: () => props.onDuplicate(at.id) },
    'separator',
    { label: 'Close', run: () => props.onClose(at.id), hint: 'Ctrl/⌘+W' },
    { label: 'Close other tabs', run: () => props.onCloseOthers(at.id), disabled: props.tabs.length <= 1 },
    { label: 'Close tabs to the right', run: () => props.onCloseRight(at.id), disabled: index === props.tabs.length - 1 },
  ];
  const left = Math.max(0, Math.min(at.x, window.innerWidth - MENU_ROOM));
  return <Menu class="tab-menu" entries={entries} left={left} top={at.y} onClose={onDone} />;
}

/** A vertical wheel turn scrolls the tab row sideways; returns whether it did. */
export function scrollSideways(el: HTMLElement, e: Pick<WheelEvent, 'deltaX' | 'deltaY' | 'preventDefault'>): boolean {
  if (e.deltaY === 0 || Math.abs(e.deltaX) > Math.abs(e.deltaY) || el.scrollWidth <= el.clientWidth) return false;
  el.scrollLeft += e.deltaY;
  e.preventDefault();
  return true;
}

export function TabBar(props: TabBarProps) {
  const { tabs, activeId } = props;
  const [naming, setNaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  // The tab the keyboard stands on inside the strip; the strip's one Tab stop is that tab, or the
  // active one once the focus has left the strip.
  const [focused, setFocused] = useState<string | null>(null);
  const row = useRef<HTMLDivElement>(null);
  const stop = focused !== null && tabs.some((t) => t.id === focused) ? focused : activeId;
  const tabAt = (i: number) => row.current?.querySelectorAll<HTMLElement>('.tab')[i];

  const onTabKey = (e: KeyboardEvent, tab: Tab, index: number) => {
    // Keys typed into the name field, or on the close button, are theirs.
    if (e.target !== e.currentTarget || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      props.onSelect(tab.id);
      return;
    }
    if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
      e.preventDefault();
      props.onSelect(tab.id);
      const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
      setMenu({ id: tab.id, x: r.left, y: r.bottom + 2 });
      return;
    }
    const next = e.shiftKey ? null : rovingMove(e.key, index, tabs.length, 'horizontal');
    if (next === null) return;
    e.preventDefault();
    setFocused(tabs[next].id);
    const el = tabAt(next);
    el?.focus({ preventScroll: true });
    el?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  };

  const refocus = useRef<string | null>(null);
  useEffect(() => {
    const id = refocus.current;
    refocus.current = null;
    if (id !== null && naming === null) tabAt(tabs.findIndex((t) => t.id === id))?.focus();
  }, [naming]);

  useEffect(() => {
    const el = row.current?.querySelector<HTMLElement>('.tab.active');
    el?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [activeId, tabs.length]);

  return (
    // The "+" stands beside the scrolling strip, not over it: it never covers a tab.
    <div class="tab-row">
      <div class="tab-bar" role="tablist" ref={row} onWheel={(e) => scrollSideways(e.currentTarget, e)}>
        {tabs.map((tab, index) => {
          const label = tabLabel(tab.request);
          const classes = ['tab', tab.id === activeId ? 'active' : '', unsaved(tab) ? 'dirty' : ''].filter(Boolean).join(' ');
          return (
            <div
              key={tab.id}
              class={classes}
              role="tab"
              aria-selected={tab.id === activeId}
              tabIndex={tab.id === stop ? 0 : -1}
              onKeyDown={(e) => onTabKey(e, tab, index)}
              onFocus={(e) => {
                if (e.target === e.currentTarget) setFocused(tab.id);
              }}
              onBlur={(e) => {
                if (!row.current?.contains(e.relatedTarget as Node | null)) setFocused(null);
              }}
              title={naming === tab.id ? undefined : tooltip(tab)}
              onClick={() => props.onSelect(tab.id)}
              onMouseDown={(e) => {
                if (e.button === 1) e.preventDefault();
              }}
              onAuxClick={(e) => {
                if (e.button === 1) props.onClose(tab.id);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                props.onSelect(tab.id);
                setMenu({ id: tab.id, x: e.clientX, y: e.clientY });
              }}
            >
              <span class="tab-start" />
              <span class="tab-label">
                <MethodBadge method={tab.request.method} />
              {naming === tab.id ? (
                <InlineEdit
                  value={tab.request.name !== '' ? tab.request.name : label}
                  placeholder="Tab name"
                  onDone={(text) => {
                    // Ended from the keyboard (Enter, Escape): the keyboard goes back to the tab.
                    if (row.current?.contains(document.activeElement)) refocus.current = tab.id;
                    setNaming(null);
                    if (text !== null) props.onRename(tab.id, text);
                  }}
                />
              ) : (
                <span class="tab-title" onDblClick={() => setNaming(tab.id)}>
                  {label}
                </span>
              )}
              </span>
              <span class="tab-end">
              {unsaved(tab) && <span class="tab-dot" title="Unsaved changes" />}
              <button
                type="button"
                class="tab-close"
                // The strip is one Tab stop: a tab closes with Ctrl+W once shown.
                tabIndex={-1}
                title="Close (Ctrl/⌘+W)"
                aria-label="Close tab"
                onClick={(e) => {
                  e.stopPropagation();
                  props.onClose(tab.id);
                }}
              >
                <X size={12} />
              </button>
              </span>
            </div>
          );
        })}
      </div>
      <button type="button" class="add-tab icon-btn" title="New tab (Ctrl/⌘+T)" aria-label="New tab" onClick={props.onNew}>
        <Plus size={14} />
      </button>
      {menu && <TabMenu at={menu} props={props} onDone={() => setMenu(null)} onRename={() => setNaming(menu.id)} />}
    </div>
  );
}
