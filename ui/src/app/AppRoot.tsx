// The root view: owns the workspace and the tabs for the life of the page; every change of
// either goes through here, the components below only report what the user did.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { listen } from '../ipc';
import { useAutosave } from '../workspace/autosave';
import { loadWorkspace } from '../workspace/load';
import { applyMcpChange, type McpChange } from '../workspace/mcpChange';
import type { Workspace } from '../workspace/types';
import { activeEnvironment } from './derived';
import { envColorStyle } from './envColor';
import { Frame, Loading } from './Frame';

export function AppRoot() {
  const [workspace, setWorkspace] = useState<Workspace | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    const job = new AbortController();
    loadWorkspace(job.signal).then(
      (r) => {
        setWorkspace(r.workspace);
        setLoadError(r.error);
      },
      () => {},
    );
    return () => job.abort();
  }, []);

  // Applied to the latest workspace value, never to a copy taken earlier.
  useEffect(
    () => listen<McpChange>('mcp-change', (change) => setWorkspace((w) => (w ? applyMcpChange(w, change) : w))),
    [],
  );

  useAutosave(workspace, loadError === null);

  const envStyle = useMemo(() => (workspace ? envColorStyle(activeEnvironment(workspace)) : undefined), [workspace]);

  if (!workspace) return <Loading />;
  return <Frame loadError={loadError} envStyle={envStyle} />;
}
