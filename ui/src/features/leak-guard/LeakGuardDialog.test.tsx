import { cleanup, render } from '@testing-library/preact';
import { afterEach, expect, it } from 'vitest';
import { newRequest } from '../../model/model';
import type { Collection } from '../../model/types';
import type { LeakFinding } from './findings';
import { LeakGuardDialog } from './LeakGuardDialog';

afterEach(() => cleanup());

const finding: LeakFinding = {
  id: 'f1', rule: 'aws-access-key', label: 'AWS access key', severity: 'high', ownerKind: 'request', ownerId: 'r',
  ownerName: 'Upload', place: 'URL', field: { kind: 'url' }, masked: 'AKIAQ7…••••', value: 'AKIAQ7RT2XKZQ7RT2XKZ',
};

it.each([
  ['a folder: its .env by its path', '/home/ann/files', true, 'The value is written to /home/ann/files/.env, which git ignores.'],
  ['the workspace', undefined, false, 'The value stays in this computer’s workspace, with the collection.'],
])('"Move to secret" says where it writes the value: %s', (_name, path, folder, text) => {
  const collection: Collection = { id: 'c', name: 'Files', requests: [newRequest({ id: 'r' })], variables: [], ...(path ? { path } : {}) };
  const { container } = render(
    <LeakGuardDialog title="Before" when="in the files" findings={[finding]} collection={collection} folder={folder}
      onMove={() => {}} onIgnore={() => {}} onClose={() => {}} />,
  );
  expect(document.body.querySelector('.leak-after-env')?.textContent).toBe(text);
  container.remove();
});
