// The records of the program's own services: crash reports, feedback, updates and the MCP
// server's status.

/** One stored crash or error report; `time` in Unix milliseconds. */
export interface CrashReport {
  id: string;
  installId: string;
  time: number;
  app: string;
  os: string;
  arch: string;
  bundle: string;
  kind: string;
  fatal: boolean;
  message: string;
  stack: string;
  view: string | null;
}

/** The running copy: its version, system, processor and installation kind. */
export interface SystemInfo {
  app: string;
  os: string;
  arch: string;
  bundle: string;
}

export type FeedbackKind = 'bug' | 'idea' | 'praise' | 'other';

export interface Feedback {
  kind: FeedbackKind;
  message: string;
  email?: string | null;
  system: boolean;
  view?: string | null;
}

export interface ReleaseChange {
  type: string;
  title: string;
}

/** A newer release offered by the update service. */
export interface UpdateInfo {
  current: string;
  version: string;
  date: string | null;
  title: string | null;
  notes: string | null;
  changes: ReleaseChange[];
  download: string;
  installable: boolean;
  bundle: string;
}

/** A progress message of an update's install. */
export type UpdateEvent = { type: 'downloading'; done: number; total?: number | null } | { type: 'installing' } | { type: 'restarting' };

export type McpAccess = 'read' | 'ask' | 'write';

export interface McpSettings {
  enabled: boolean;
  port: number;
  token: string;
  access: McpAccess;
  revealSecrets: boolean;
}

/** One tool call of an agent; `at` in Unix milliseconds. */
export interface McpActivity {
  id: number;
  at: number;
  client: string;
  tool: string;
  summary: string;
  outcome: 'ok' | 'error' | 'denied' | 'waiting';
  error: string | null;
  write: boolean;
}

/** An agent's request that waits for the user's answer. */
export interface McpApproval {
  id: number;
  client: string;
  tool: string;
  title: string;
  detail: string;
  env: { name: string; color: string | null; protected: boolean } | null;
  destructive: boolean;
  /** False when the agent has no session of the server's, so trust could not stick to it. */
  canTrust: boolean;
}

export interface McpStatus {
  settings: McpSettings;
  running: boolean;
  url: string;
  error: string | null;
  stdioCommand: string;
  trusted: string[];
  activity: McpActivity[];
  pending: McpApproval[];
}
