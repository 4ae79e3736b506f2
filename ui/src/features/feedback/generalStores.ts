// What the settings dialog's General section reads of the update and feedback stores.
import { idleStores, type GeneralStores, type UpdateState } from '../settings';
import { serviceBase, updateStore, type UpdateStoreState } from '../updates';
import { feedbackStore } from './feedbackStore';

function asUpdateState(s: UpdateStoreState): UpdateState {
  return {
    status: s.status,
    update: s.info ? { version: s.info.version, title: s.info.title ?? undefined, installable: s.info.installable } : null,
    skipped: s.skipped,
    error: s.error ?? null,
    lastChecked: s.checkedAt ?? null,
    auto: s.auto,
  };
}

export const generalStores: GeneralStores = {
  update: {
    state: () => asUpdateState(updateStore.state.value),
    check: () => void updateStore.check(false),
    setAuto: updateStore.setAuto,
    unskip: updateStore.unskip,
    openDialog: () => updateStore.setOpen(true),
    openPage: (path) => {
      const base = serviceBase();
      if (base !== null) void updateStore.openPage(`${base}${path}`);
    },
  },
  crash: idleStores.crash,
  feedback: { open: () => feedbackStore.setOpen(true) },
  get site() {
    return serviceBase();
  },
};
