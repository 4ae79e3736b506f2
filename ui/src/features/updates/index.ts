// Update notices: the store, the pill, the dialogs, and the service's address.
import './updates.css';

export {
  updateStore, startUpdateChecks, offer, percent, megabytes, runningVersion,
  UPDATE_AUTO_KEY, UPDATE_SKIP_KEY, UPDATE_NEWS_KEY, type UpdateStoreState,
} from './updateStore';
export { UpdatePill, UpdateDialog, WhatsNewDialog, ChangeList, manualUpdateText, progressText } from './UpdateViews';
export { serviceBase, serviceHost, servicePage, loadServiceBase } from './service';
