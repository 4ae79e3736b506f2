// The cURL dialog: one pasted command becomes a request in a tab; a failure stays in the footer.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../ipc';
import { Modal } from '../../ui-kit';

export interface CurlImportDialogProps {
  onImport(command: string): Promise<void>;
  onClose(): void;
}

const PLACEHOLDER = "curl 'https://api.example.com/users/1' \\\n  -H 'Authorization: Bearer …'";

export function CurlImportDialog({ onImport, onClose }: CurlImportDialogProps) {
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  useEffect(() => field.current?.focus(), []);
  const ready = text.trim() !== '';
  const run = async () => {
    if (!ready) return;
    setError(null);
    try {
      await onImport(text);
      onClose();
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <Modal closeOn={['escape', 'backdrop']}
      title="Import cURL"
      wide
      onClose={onClose}
      class="curl-dialog"
      footer={
        <>
          <span class="import-error" role={error ? 'alert' : undefined}>
            {error ?? ''}
          </span>
          <span class="spacer" />
          <button type="button" class="btn btn-primary" disabled={!ready} onClick={() => void run()}>
            Import
          </button>
        </>
      }
    >
      <p>Paste a cURL command, e.g. from your browser's DevTools → Network → Copy as cURL (bash or cmd).</p>
      <textarea
        ref={field}
        class="input mono curl-paste"
        aria-label="cURL command"
        spellcheck={false}
        placeholder={PLACEHOLDER}
        value={text}
        onInput={(e) => {
          setText(e.currentTarget.value);
          setError(null);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void run();
          }
        }}
      />
    </Modal>
  );
}
