// The product's web service, a setting of the build. End-to-end tests point the page at their
// stand-in through local storage; the core opens only pages of its own service anyway.
import { readKey } from '../../state/storage';

const BUILT_IN_BASE = 'https://updates.molvek.invalid';
export const SERVICE_BASE_KEY = 'molvek:service-base';

export function serviceBase(): string {
  return (readKey(SERVICE_BASE_KEY) ?? BUILT_IN_BASE).replace(/\/+$/, '');
}

export function serviceHost(): string {
  return serviceBase().replace(/^https?:\/\//, '').replace(/[/:].*$/, '');
}
