// Where the values that a response's checks extract go: into the active environment, which
// then wins over the runtime values of the same names, else into the runtime values.
import type { Workspace } from './types';

export interface ExtractedOutcome {
  workspace: Workspace;
  runtime: Record<string, string>;
}

export function applyExtracted(
  workspace: Workspace,
  runtime: Record<string, string>,
  values: Record<string, string>,
): ExtractedOutcome {
  const names = Object.keys(values);
  if (names.length === 0) return { workspace, runtime };
  const env = workspace.environments.find((e) => e.id === workspace.activeEnvironmentId);
  if (!env) return { workspace, runtime: { ...runtime, ...values } };
  const seen = new Set<string>();
  const variables = env.variables.map((row) => {
    if (!Object.prototype.hasOwnProperty.call(values, row.key)) return row;
    seen.add(row.key);
    return { ...row, value: values[row.key], enabled: true };
  });
  for (const name of names) if (!seen.has(name)) variables.push({ key: name, value: values[name], enabled: true });
  const nextRuntime = { ...runtime };
  for (const name of names) delete nextRuntime[name];
  return {
    workspace: { ...workspace, environments: workspace.environments.map((e) => (e === env ? { ...env, variables } : e)) },
    runtime: nextRuntime,
  };
}
