// The panel's own records; the suggestion records live with the model.
export type { SuggestedExtraction, SuggestedTest, TestSuggestions } from '../../model/suggestions';
import type { TestSuggestions } from '../../model/suggestions';

/** The AI assistant's status as far as the panel reads it. */
export interface AiStatus {
  configured?: boolean;
  model?: string | null;
}

/** The panel's data per open response. */
export interface IdeasState {
  loading: 'ai' | 'rules' | null;
  data: TestSuggestions | null;
  error: string | null;
}
