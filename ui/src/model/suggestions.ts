// The test suggestions as `suggest_tests` and `ai_generate_tests` answer them.
import type { Assertion, Extraction } from './types';

export interface SuggestedTest {
  assertion: Assertion;
  reason: string;
  passed: boolean;
  actual: string | null;
  message: string;
}

export interface SuggestedExtraction {
  extraction: Extraction;
  reason: string;
  value: string | null;
}

export interface TestSuggestions {
  source: 'rules' | 'ai';
  summary: string | null;
  tests: SuggestedTest[];
  extract: SuggestedExtraction[];
}
