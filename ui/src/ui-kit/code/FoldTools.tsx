// Level buttons and collapse/expand-all for a FoldState; nothing when the text has no ranges.
import { ChevronsDownUp, ChevronsUpDown } from 'lucide-preact';
import type { FoldState } from './foldState';

export interface FoldToolsProps {
  folds: FoldState;
  onCollapse?: () => void;
  onExpand?: () => void;
}

export function FoldTools({ folds, onCollapse, onExpand }: FoldToolsProps) {
  if (!folds.foldable) return null;
  const levels = [];
  for (let n = 1; n <= Math.min(3, folds.maxDepth); n += 1) levels.push(n);
  const foldTo = (level: number) => {
    onCollapse?.();
    folds.foldTo(level);
  };
  return (
    <span class="fold-tools">
      {levels.length > 0 && <span class="fold-level-label">Level</span>}
      {levels.map((n) => (
        <button key={n} type="button" class="fold-level" title={`Fold everything deeper than level ${n}`} onClick={() => foldTo(n)}>
          {n}
        </button>
      ))}
      <button type="button" class="fold-all" title="Collapse all" onClick={() => foldTo(0)}>
        <ChevronsDownUp size={13} /> Collapse all
      </button>
      <button
        type="button"
        class="fold-all"
        title="Expand all"
        onClick={() => {
          folds.expandAll();
          onExpand?.();
        }}
      >
        <ChevronsUpDown size={13} /> Expand all
      </button>
    </span>
  );
}
