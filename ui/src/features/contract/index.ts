export { ContractTab, type ContractTabProps } from './ContractTab';
export { ContractSettings, type ContractSettingsProps } from './ContractSettings';
export { DriftDialog, type DriftDialogProps } from './DriftDialog';
export { DriftBanner, EndpointList } from './parts';
export { useContracts, contractArgs, refreshKey, type ContractStates } from './useContracts';
export * from './model';
