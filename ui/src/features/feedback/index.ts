// Feedback: the store and dialog, the current view it names, and the General section's stores.
import './feedback.css';

export { feedbackStore, setCurrentView, currentView, MESSAGE_LIMIT, type FeedbackState } from './feedbackStore';
export { FeedbackDialog, systemLine } from './FeedbackDialog';
export { generalStores } from './generalStores';
