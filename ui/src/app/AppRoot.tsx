// The root view: owns the workspace and the tabs for the life of the page; every change of
// either goes through here, the components below only report what the user did.
import { useEffect, useMemo } from 'preact/hooks';
import { listen } from '../ipc';
import { useAutosave } from '../workspace/autosave';
import { loadWorkspace } from '../workspace/load';
import { applyMcpChange, type McpChange } from '../workspace/mcpChange';
import { activeEnvironment } from './derived';
import { envColorStyle } from './envColor';
import { Frame, Loading } from './Frame';
import { useRootState } from './rootState';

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
