// Status records for the agents panel's tests.
import type { McpActivity, McpApproval, McpStatus } from '../../model/services';

export const TOKEN = 'f00dcafe'.repeat(7) + 'beef1234';

export function status(patch: Partial<McpStatus> = {}): McpStatus {
  return {
    settings: { enabled: true, port: 7791, token: TOKEN, access: 'ask', revealSecrets: false },
    running: true,
    url: 'http://127.0.0.1:7791/mcp',
    error: null,
    stdioCommand: '/usr/bin/molvek',
    trusted: [],
    activity: [],
    pending: [],
    ...patch,
  };
}

export function approval(id: number, patch: Partial<McpApproval> = {}): McpApproval {
  return {
    id, client: 'claude-code', tool: 'send_request', title: `GET http://127.0.0.1:9/orders/${id}`, detail: '', env: null, destructive: false, canTrust: true,
    ...patch,
  };
}

export function activity(id: number, patch: Partial<McpActivity> = {}): McpActivity {
  return { id, at: Date.now(), client: 'claude-code', tool: 'list_collections', summary: '', outcome: 'ok', error: null, write: false, ...patch };
}
