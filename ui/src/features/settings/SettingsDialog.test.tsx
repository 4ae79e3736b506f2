import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { SendOptions } from '../../model/types';
import { SettingsDialog } from './SettingsDialog';

afterEach(() => cleanup());

function open(section: string, options: SendOptions, hosted?: Parameters<typeof SettingsDialog>[0]['hosted']) {
  const changes: SendOptions[] = [];
  const view = render(
    <SettingsDialog section={section} onSection={() => {}} options={options} onOptions={(o) => changes.push(o)} onClose={() => {}} hosted={hosted} />,
  );
  return { ...view, changes };
}

describe('SettingsDialog', () => {
  it('Requests: files outside the collection folder are refused until the switch is turned on', () => {
    const { getByRole, changes } = open('requests', { timeoutMs: 5000 });
    const sw = getByRole('switch', { name: 'Allow files outside the collection folder' });
    expect(sw.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(sw);
    expect(changes).toEqual([{ timeoutMs: 5000, allowFilesOutsideCollection: true }]);
  });

  it('Requests: an option turned on shows as on and turns off', () => {
    const { getByRole, changes } = open('requests', { allowFilesOutsideCollection: true });
    fireEvent.click(getByRole('switch', { name: 'Allow files outside the collection folder' }));
    expect(changes).toEqual([{ allowFilesOutsideCollection: false }]);
  });

  // Options stored before a switch existed lack its field: the switch shows what a send does then.
  it.each([
    ['Follow redirects', 'true'],
    ['Add trace headers', 'true'],
    ['Send and store cookies', 'true'],
    ['Allow files outside the collection folder', 'false'],
  ])('Requests: %s shows the send\'s default when the stored options lack it', (name, shown) => {
    const { getByRole } = open('requests', {});
    expect(getByRole('switch', { name }).getAttribute('aria-checked')).toBe(shown);
  });

  it('draws a hosted section with the options and hands its changes on', () => {
    const { getByText, changes } = open('proxy', { cookies: true }, {
      proxy: (q) => <button type="button" onClick={() => q.onChange({ ...q.options, trace: false })}>proxy here</button>,
    });
    fireEvent.click(getByText('proxy here'));
    expect(changes).toEqual([{ cookies: true, trace: false }]);
  });
});
