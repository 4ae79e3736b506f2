// Small views of the gRPC panes: the kind badge and the load button.
import { RefreshCw } from 'lucide-preact';
import type { CallKind } from '../../model/realtime';
import { CALL_KIND_LABELS } from './model';

export function KindBadge({ kind }: { kind: CallKind }) {
  return <span class={`grpc-kind ${kind}`}>{CALL_KIND_LABELS[kind]}</span>;
}

export function LoadButton({ loading, hasSchema, disabled, idle, title, onLoad }: {
  loading: boolean;
  hasSchema: boolean;
  disabled: boolean;
  /** The label without a schema. */
  idle: string;
  title?: string;
  onLoad(): void;
}) {
  return (
    <button type="button" class="btn btn-ghost btn-sm grpc-load" title={title} disabled={disabled || loading} onClick={onLoad}>
      <RefreshCw size={12} class={loading ? 'spin' : undefined} aria-hidden="true" />
      {hasSchema ? 'Reload' : idle}
    </button>
  );
}
