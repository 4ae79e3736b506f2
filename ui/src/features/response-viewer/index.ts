// What other features may use of the response viewer.
export { BodyFrame, type BodyFrameProps } from './BodyFrame';
export { ResponseDiff, type ResponseDiffProps } from './ResponseDiff';
export { ResponseViewer, type ResponseViewerProps, type TableViewProps } from './ResponseViewer';
export { TestResults, CompareSelect } from './parts';
export { statusClass, type ViewId } from './views';
export { canonicalBody, statusAndHeaderText, type ComparedResponse } from './compare';
