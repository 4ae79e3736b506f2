export { TestIdeas, type TestIdeasProps } from './TestIdeas';
export type { AiStatus, IdeasState, SuggestedExtraction, SuggestedTest, TestSuggestions } from './types';
export * from './selection';
