// Which view the pane shows: the choice belongs to the pane, survives new responses and tab
// switches, and follows the rules of a change of the response, the pinned record or the stream's
// text (views.ts).
import { useMemo, useRef, useState } from 'preact/hooks';
import type { HttpResponse } from '../../model/response';
import type { PinnedResponse } from '../../model/tab';
import { aiText } from '../realtime';
import { viewAfterChange, type ViewId } from './views';

export function useViewChoice(response: HttpResponse | null, pinned: PinnedResponse | null) {
  const [, redraw] = useState(0);
  const selected = useRef<ViewId>('pretty');
  // The Pretty and Raw views stay mounted once shown for this response, so switching between
  // them does not split and fold a large body again.
  const visited = useRef<{ response: HttpResponse | null; views: Set<'pretty' | 'raw'> }>({ response: null, views: new Set() });
  const seen = useRef<{ response: HttpResponse | null; pinned: PinnedResponse | null; streamText: boolean }>({ response: null, pinned: null, streamText: false });
  const streamText = useMemo(() => !!response?.sse && aiText(response.sse.events) !== null, [response]);
  const change = {
    responseChanged: seen.current.response !== response,
    pinnedChanged: seen.current.pinned !== pinned,
    streamTextChanged: seen.current.streamText !== streamText,
  };
  if (change.responseChanged || change.pinnedChanged || change.streamTextChanged) {
    if (response)
      selected.current = viewAfterChange(selected.current, {
        ...change,
        hasSse: !!response.sse,
        streamText,
        comparing: pinned !== null && pinned.response !== response,
      });
    seen.current = { response, pinned, streamText };
  }
  const select = (id: ViewId) => {
    selected.current = id;
    redraw((n) => n + 1);
  };

  return { selected, select, visited, streamText };
}
