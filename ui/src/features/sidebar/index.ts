// What other parts of the page use of the sidebar.
export { Sidebar } from './Sidebar';
export { gitStatusText, type DropTarget, type Dragged } from './treeRows';
export type { SidebarProps, DriftMark } from './types';
export { UndoToast, useUndoOffer, UNDO_MS, type UndoOffer } from './UndoToast';
