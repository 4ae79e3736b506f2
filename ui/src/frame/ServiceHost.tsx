// The program's own services over the page: feedback, updates and crash reports, with the view
// their reports name and the update checks they run.
import { memo } from 'preact/compat';
import { useEffect } from 'preact/hooks';
import { CrashConsentPrompt, CrashReviewDialog } from '../features/crash';
import { FeedbackDialog, setCurrentView } from '../features/feedback';
import { UpdateDialog, WhatsNewDialog, startUpdateChecks } from '../features/updates';
import type { PanelId } from '../state/rootState';

export const ServiceHost = memo(function ServiceHost({ panel }: { panel: PanelId | null }) {
  useEffect(() => setCurrentView(panel), [panel]);
  useEffect(startUpdateChecks, []);
  return (
    <>
      <FeedbackDialog />
      <UpdateDialog />
      <WhatsNewDialog />
      <CrashReviewDialog />
      <CrashConsentPrompt />
    </>
  );
});
