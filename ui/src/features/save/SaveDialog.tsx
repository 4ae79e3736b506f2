// Where a request is saved: its name, the collection (or a new one) and the folder.
import { useEffect, useRef, useState } from 'preact/hooks';
import { foldersWithDepth } from '../../model/tree';
import type { Collection } from '../../model/types';
import type { SaveTarget } from '../../state/save';
import { Modal } from '../../ui-kit';

export interface SaveDialogProps {
  collections: Collection[];
  defaultName: string;
  onSave(name: string, target: SaveTarget, folderId: string | null): void;
  onClose(): void;
}

const NEW = '__new__';
const ROOT = '';
const INDENT = '\u00a0\u00a0';

export function SaveDialog({ collections, defaultName, onSave, onClose }: SaveDialogProps) {
  const [name, setName] = useState(defaultName);
  // An index into the list, so that collections sharing an id stay apart.
  const [choice, setChoice] = useState(collections.length > 0 ? '0' : NEW);
  const [folderId, setFolderId] = useState(ROOT);
  const [newName, setNewName] = useState('My collection');
  const nameField = useRef<HTMLInputElement>(null);
  // Once: focusing on every render would pull the caret out of the other fields.
  useEffect(() => nameField.current?.focus(), []);

  const chosen = choice === NEW ? undefined : collections[Number(choice)];
  const folders = chosen ? foldersWithDepth(chosen) : [];
  const ready = name.trim() !== '' && (chosen !== undefined || newName.trim() !== '');
  const save = () => {
    if (!ready) return;
    if (chosen) onSave(name.trim(), { id: chosen.id }, folderId === ROOT ? null : folderId);
    else onSave(name.trim(), { newName: newName.trim() }, null);
  };

  return (
    <Modal closeOn={['escape', 'backdrop']}
      title="Save request"
      onClose={onClose}
      class="save-dialog"
      footer={
        <>
          <button type="button" class="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" class="btn btn-primary" disabled={!ready} onClick={save}>
            Save
          </button>
        </>
      }
    >
      <label class="field">
        <span>Name</span>
        <input
          class="input"
          value={name}
          ref={nameField}
          onInput={(e) => setName(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') save();
          }}
        />
      </label>
      <label class="field">
        <span>Collection</span>
        <select
          class="input"
          value={choice}
          onChange={(e) => {
            setChoice(e.currentTarget.value);
            setFolderId(ROOT);
          }}
        >
          {collections.map((c, i) => (
            <option key={i} value={String(i)}>
              {c.name}
            </option>
          ))}
          <option value={NEW}>+ New collection…</option>
        </select>
      </label>
      {folders.length > 0 && (
        <label class="field">
          <span>Folder</span>
          <select class="input" value={folderId} onChange={(e) => setFolderId(e.currentTarget.value)}>
            <option value={ROOT}>(collection root)</option>
            {folders.map(({ folder, depth }) => (
              <option key={folder.id} value={folder.id}>
                {INDENT.repeat(depth) + folder.name}
              </option>
            ))}
          </select>
        </label>
      )}
      {choice === NEW && (
        <label class="field">
          <span>New collection</span>
          <input class="input" value={newName} onInput={(e) => setNewName(e.currentTarget.value)} />
        </label>
      )}
    </Modal>
  );
}
