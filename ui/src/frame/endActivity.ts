import { api } from '../ipc';
import type { Tab } from '../model/tab';
import type { RootStore } from '../state/rootState';

/** Stops what a closing tab still runs; failures are ignored, the tab goes in any case. */
export function endActivity(store: RootStore, tabs: Tab[]): void {
  for (const tab of tabs) {
    const sendId = store.sendIds.get(tab.id);
    if (sendId !== undefined) api.streamStop(sendId).catch(() => {});
    // A call nobody can see any more would run on, a stream without a deadline for ever.
    if (tab.grpc && tab.grpc.state !== 'closed') api.grpcCancel(tab.grpc.id).catch(() => {});
    if (tab.ws && tab.ws.state !== 'closed') {
      store.closingSessions.add(tab.ws.id);
      api.wsClose(tab.ws.id, 1001, 'Tab closed').catch(() => {});
    }
    // An answer still on its way finds no send id and is dropped.
    store.sendIds.delete(tab.id);
    store.compares.get(tab.id)?.abort();
    store.compares.delete(tab.id);
  }
}
