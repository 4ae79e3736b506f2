// What the rest of the page uses of the command channel.
export { inShell, unavailableText, type ShellBridge, type EventMessage } from './bridge';
export { call, invoke, isAbort, errorText, type InvokeOptions } from './invoke';
export type { Answer, Args, CallName, CommandName, Commands, Events, IntrospectionAnswer, IntrospectionBody, McpChange, ShellCommands, Variables } from './commands';
export { Channel, listen } from './channel';
export { api, mcpApi } from './api';
export {
  collectSoon, setWebviewZoom, appVersion, revealPath, chooseFile, chooseFiles, writeClipboard, ask, showMessage, chooseFolder, chooseSavePath, openUrl, dragDropEvents,
  type MessageKind, type DragDropEvent, type FileFilter,
} from './shell';
