// What other parts of the page use of the environments feature.
export { ENV_COLORS, envColorStyle } from './envColor';
