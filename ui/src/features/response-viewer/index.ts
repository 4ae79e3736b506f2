// What other features may use of the response viewer.
export { BodyFrame, type BodyFrameProps } from './BodyFrame';
export { ResponseDiff, type ResponseDiffProps } from './ResponseDiff';
export { canonicalBody, statusAndHeaderText, type ComparedResponse } from './compare';
