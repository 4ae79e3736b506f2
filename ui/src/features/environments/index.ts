// What other parts of the page use of the environments feature.
export { ENV_COLORS, envColorStyle, nextEnvironmentName } from './envColor';
export { EnvironmentsDialog, type EnvironmentsDialogProps } from './EnvironmentsDialog';
export { EnvironmentPicker, pickerHint, type EnvironmentPickerProps } from './EnvironmentPicker';
