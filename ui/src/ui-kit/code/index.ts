// The shared code controls: language choice, markup re-indenting, colouring, fold ranges and
// state, the fold view and tools, the code editor, line diffs and the code worker's jobs.
export { detectLanguage, type Language } from './language';
export { prettyMarkup, tokenizeMarkup, VOID_ELEMENTS, RAW_TEXT_ELEMENTS, type MarkupToken } from './markup';
export { highlightJson, highlightMarkup, highlightReferences, type Piece, type Span } from './highlight';
export { Pieces, renderPieces } from './Pieces';
export { foldRanges, countText, type FoldRange } from './foldRanges';
export { foldInfo, visibleLines, type FoldState } from './foldState';
export { TextLines, lineStarts, type Lines } from './lines';
export { useFoldState } from './useFoldState';
export { FoldView, LONG_LINE, SHOWN_LINE, type FoldViewProps } from './FoldView';
export { FoldTools, type FoldToolsProps } from './FoldTools';
export { CodeEditor, type CodeEditorProps } from './CodeEditor';
export type { EditorControl } from './editorParts';
export { loadEditor } from './LazySurface';
export { diffLines, diffKinds, entriesOf, withContext, diffCounts, DIFF_CELL_LIMIT, type DiffEntry, type DiffGap } from './diff';
export { prettyJson, sortedJson, type CodeJob } from './jobs';
export { forgetKept, runCodeJob, WORKER_THRESHOLD } from './runCodeJob';
export { useRowWindow, FULL_RENDER_ROWS } from './useRowWindow';
export { AssistEditor, assistMenuPosition, type AssistEditorProps } from './AssistEditor';
export {
  acceptItem,
  enterEdit,
  filterItems,
  tabEdit,
  type AssistCompletion,
  type AssistItem,
  type CompleteFn,
  type Edit,
} from './assist';
