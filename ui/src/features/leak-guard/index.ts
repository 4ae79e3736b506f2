// What other parts of the page use of the leak guard. AppRoot creates one guard
// (`createLeakGuard`), draws `LeakGuardHost` and hands the guard down through `LeakGuardContext`;
// an action that sends data out awaits `guardCollection` or `guardText` before going on.
export { createLeakGuard, scanCollection, type GuardAnswer, type GuardOptions, type LeakGuard, type OpenGuard, type TextGuardOptions } from './guard';
export { LeakGuardContext, useLeakGuard } from './context';
export { LeakGuardDialog, type LeakGuardDialogProps } from './LeakGuardDialog';
export { LeakGuardHost } from './LeakGuardHost';
export { useLeakCounts } from './leakCounts';
export { environmentAsCollection, moveEnvironmentVariable, moveToSecrets, secretNameFor, type EnvironmentMove } from './moveToSecrets';
export { dropIgnored, ignoredIds } from './ignoreList';
export { isCollectionFinding, type Finding, type LeakFinding, type Scope, type TextFinding } from './findings';
