import type { EnvColor, Environment } from '../../model/types';

export const ENV_COLORS: EnvColor[] = ['red', 'orange', 'yellow', 'green', 'teal', 'blue', 'purple', 'gray'];

/** The frame's --env variable for an environment's colour, or nothing without one. */
export function envColorStyle(env: Environment | undefined): Record<string, string> | undefined {
  const color = env?.color;
  return color && ENV_COLORS.includes(color) ? { '--env': `var(--env-${color})` } : undefined;
}
