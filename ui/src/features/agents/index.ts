// The agents panel: the top bar's button, the AI agents settings section and the approval
// dialog, all reading the page's one MCP status.
export { AgentsButton } from './AgentsButton';
export { AgentsSettings } from './AgentsSettings';
export { ApprovalHost } from './ApprovalDialog';
export { mcpStatus, useMcpStatus } from './status';
import './agents.css';
