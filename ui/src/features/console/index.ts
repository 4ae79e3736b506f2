// What other features may use of the console.
export { ConsolePanel, ConsoleView, type ConsoleViewProps } from './ConsolePanel';
export { ConsoleToggle, isConsoleShortcut } from './ConsoleToggle';
export { entryFailed } from './consoleText';
