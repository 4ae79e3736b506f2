// Crash reports in the page: what other features may use.
export {
  crashStore, installCrashHooks, describeError, openPrivacyPage, useCrash,
  type CrashState, type Consent, type Review,
} from './crashStore';
export { CrashConsentPrompt } from './CrashConsentPrompt';
export { CrashReviewDialog, CrashReportItem, kindLabel } from './CrashReviewDialog';
export { CrashErrorScreen, AppErrorBoundary } from './CrashErrorScreen';
export { crashSettings } from './settingsSeam';
import './crash.css';
