import type { EnvColor } from '../../model/types';

/** The environment colours in swatch order; the style sheet gives each a light and a dark value. */
export const ENV_COLORS: { id: EnvColor; label: string }[] = [
  { id: 'red', label: 'Red' },
  { id: 'orange', label: 'Orange' },
  { id: 'yellow', label: 'Yellow' },
  { id: 'green', label: 'Green' },
  { id: 'teal', label: 'Teal' },
  { id: 'blue', label: 'Blue' },
  { id: 'purple', label: 'Purple' },
  { id: 'gray', label: 'Gray' },
];

/** The frame's --env variable for an environment's colour, or nothing without one. */
export function envColorStyle(env: { color?: string | null } | null | undefined): Record<string, string> | undefined {
  const color = env?.color;
  return color && ENV_COLORS.some((c) => c.id === color) ? { '--env': `var(--env-${color})` } : undefined;
}

/** The name of the environment added after `count` others. */
export function nextEnvironmentName(count: number): string {
  return `Environment ${count + 1}`;
}
