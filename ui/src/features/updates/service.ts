// The product's web service, a setting of the build that only the core knows: the page asks
// it once and keeps its answer, never an address of its own. `null`: this copy has no service.
import { signal } from '@preact/signals';
import { call } from '../../ipc';

/** undefined until the core has answered. */
const base = signal<string | null | undefined>(undefined);
let asked: Promise<string | null> | null = null;

/** Asks the core for the service once; later calls share the answer. A failed ask reads as none. */
export function loadServiceBase(): Promise<string | null> {
  asked ??= call('service_base', {}).then(
    (answer) => (typeof answer === 'string' && answer !== '' ? answer.replace(/\/+$/, '') : null),
    () => null,
  ).then((answer) => {
    base.value = answer;
    return answer;
  });
  return asked;
}

/** The service's base address, or null while unknown and when the copy has none. */
export function serviceBase(): string | null {
  if (base.value === undefined) void loadServiceBase();
  return base.value ?? null;
}

/** The service's host name, or null without a service. */
export function serviceHost(): string | null {
  const b = serviceBase();
  return b === null ? null : b.replace(/^https?:\/\//, '').replace(/[/:].*$/, '');
}

/** The address of one of the service's pages, or null without a service. */
export function servicePage(path: string): string | null {
  const b = serviceBase();
  return b === null ? null : `${b}${path}`;
}

/** Tests: forget the answer. */
export function resetServiceBase(): void {
  base.value = undefined;
  asked = null;
}
