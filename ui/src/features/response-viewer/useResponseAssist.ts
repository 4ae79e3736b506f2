// What the pane asks of AI and the rules about its answer: an explanation, and test ideas. Both
// start over with each new response.
import { useEffect, useState } from 'preact/hooks';
import { isAbort } from '../../ipc';
import type { TestSuggestions } from '../../ipc/commands';
import type { HttpResponse } from '../../model/response';
import { useJob } from '../../ui-kit/hooks';
import type { ViewId } from './views';

export interface Explanation {
  loading: boolean;
  text: string | null;
  error: string | null;
}

export interface Ideas {
  loading: 'ai' | 'rules' | null;
  data: TestSuggestions | null;
  error: string | null;
}

export function useResponseAssist(
  response: HttpResponse | null,
  onExplain: ((signal: AbortSignal) => Promise<string>) | undefined,
  onGenerateTests: ((mode: 'ai' | 'rules', signal: AbortSignal) => Promise<TestSuggestions>) | undefined,
  select: (id: ViewId) => void,
) {
  const [explanation, setExplanation] = useState<Explanation>({ loading: false, text: null, error: null });
  const [ideas, setIdeas] = useState<Ideas>({ loading: null, data: null, error: null });
  // A new response, or leaving the pane, stops the ideas still being asked for.
  const ideasJob = useJob();
  const explainJob = useJob();
  useEffect(() => {
    setExplanation({ loading: false, text: null, error: null });
    explainJob.abort();
    ideasJob.abort();
    setIdeas({ loading: null, data: null, error: null });
  }, [response]);
  const explain = async () => {
    if (!onExplain) return;
    select('ai');
    setExplanation({ loading: true, text: null, error: null });
    try {
      const text = await onExplain(explainJob.start());
      setExplanation({ loading: false, text, error: null });
    } catch (e) {
      if (isAbort(e)) return;
      setExplanation({ loading: false, text: null, error: String((e as { message?: unknown })?.message ?? e) });
    }
  };

  const generate = async (mode: 'ai' | 'rules') => {
    if (!onGenerateTests) return;
    setIdeas((s) => ({ ...s, loading: mode, error: null }));
    try {
      const data = await onGenerateTests(mode, ideasJob.start());
      setIdeas({ loading: null, data, error: null });
    } catch (e) {
      if (isAbort(e)) return;
      setIdeas((s) => ({ ...s, loading: null, error: String((e as { message?: unknown })?.message ?? e) }));
    }
  };
  return { explanation, ideas, explain, generate };
}
