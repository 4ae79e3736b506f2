// The Markdown description of a request, folder or collection, with a live preview beside it.
import { useState } from 'preact/hooks';
import { renderDescription } from './renderDescription';
import './docs.css';

export interface DescriptionEditorProps {
  value: string;
  onChange(value: string): void;
  /** "request", "folder" or "collection", for the placeholder. */
  what: string;
}

export function DescriptionEditor({ value, onChange, what }: DescriptionEditorProps) {
  const [preview, setPreview] = useState(true);
  return (
    <div class={`describe${preview ? ' with-preview' : ''}`}>
      <div class="describe-bar">
        <span class="muted">Markdown · shown in the exported docs. </span>
        <code>**bold**</code> <code>`code`</code> <code>- list</code> <code>[link](https://…)</code>
        <span class="spacer" />
        <button type="button" class={`btn btn-ghost btn-sm${preview ? ' active' : ''}`} onClick={() => setPreview(!preview)}>
          {preview ? 'Editor only' : 'Preview'}
        </button>
      </div>
      <div class="describe-panes">
        <textarea
          class="describe-text"
          aria-label="Description"
          spellcheck
          placeholder={`What does this ${what} do? Who calls it, which fields matter, what can go wrong…`}
          value={value}
          onInput={(e) => onChange(e.currentTarget.value)}
        />
        {preview && (
          <div class="describe-preview md">
            {value.trim() === '' ? <p class="muted">The preview shows up here.</p> : renderDescription(value)}
          </div>
        )}
      </div>
    </div>
  );
}
