// The crash-reports section of the general settings, answered by the crash store.
import { crashStore } from './crashStore';

export const crashSettings = {
  consent: () => crashStore.state.value.consent,
  setConsent: (yes: boolean) => crashStore.setConsent(yes ? 'yes' : 'no'),
  waiting: () => crashStore.state.value.pending.length,
  refresh: () => void crashStore.refresh(),
  openReview: () => crashStore.setReview('manual'),
};
