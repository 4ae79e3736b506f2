// The root view: owns the workspace and the tabs for the life of the page; every change of
// either goes through here, the components below only report what the user did.
import { useEffect, useMemo } from 'preact/hooks';
import { listen } from '../ipc';
import { useAutosave } from '../state/autosave';
import { loadWorkspace } from '../state/load';
import { applyMcpChange, type McpChange } from '../model/mcpChange';
import { activeEnvironment } from '../state/derived';
import { envColorStyle } from '../features/environments';
import { Frame, Loading } from './Frame';
import { useRootState } from '../state/rootState';

export function AppRoot() {
  const { state, actions } = useRootState();
  const { workspace, loadError } = state;

  useEffect(() => {
    const job = new AbortController();
    loadWorkspace(job.signal).then((r) => actions.loaded(r.workspace, r.error), () => {});
    return () => job.abort();
  }, [actions]);

  useEffect(
    () => listen<McpChange>('mcp-change', (change) => actions.updateWorkspace((w) => applyMcpChange(w, change))),
    [actions],
  );

  useAutosave(workspace, loadError === null);

  const envStyle = useMemo(() => (workspace ? envColorStyle(activeEnvironment(workspace)) : undefined), [workspace]);

  if (!workspace) return <Loading />;
  return <Frame loadError={loadError} envStyle={envStyle} />;
}
