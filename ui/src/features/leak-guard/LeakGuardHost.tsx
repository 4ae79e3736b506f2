// Draws the guard's open dialog, if any, with the collection as it now stands.
import { memo } from 'preact/compat';
import type { Collection } from '../../model/types';
import type { LeakGuard } from './guard';
import { LeakGuardDialog } from './LeakGuardDialog';

export const LeakGuardHost = memo(function LeakGuardHost({ guard, collections }: { guard: LeakGuard; collections: Collection[] }) {
  const open = guard.open.state.value;
  if (!open) return null;
  const collection = open.collectionId === null ? null : (collections.find((c) => c.id === open.collectionId) ?? null);
  const { options } = open;
  return (
    <LeakGuardDialog
      key={open.serial}
      title={options.title}
      when={options.when}
      findings={open.findings}
      collection={collection}
      folder={!!collection?.path}
      continueLabel={options.continueLabel}
      fixLabel={options.fixLabel}
      onMove={collection ? (findings) => void guard.move(findings) : undefined}
      onIgnore={guard.ignore}
      onContinue={options.continueLabel ? (fix) => open.answer(fix ? 'fix' : 'continue') : undefined}
      onClose={() => open.answer('cancel')}
      error={open.error}
    />
  );
});
