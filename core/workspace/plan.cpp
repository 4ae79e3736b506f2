#include "core/workspace/plan.hpp"

namespace molvek::workspace {

FolderAction plan_folder(const FolderFacts& f) {
  // Edits the journal keeps are looked at whatever the page handed over, and never in step.
  if (f.handedUnchanged && !f.journalHolds) return FolderAction::skip;
  if (f.inStep && !f.inStepFailed && !f.journalHolds && !f.unreadable && !f.lockRefused && f.oursOnDisk)
    return FolderAction::write_in_step;
  if (!f.converts) return FolderAction::convert;
  // A copy that does not read: an unreadable folder's is the stored one, already named.
  if (!*f.converts) return f.unreadable ? FolderAction::skip : FolderAction::refuse;
  if (f.unreadable) return f.baseKnown ? FolderAction::keep_unreadable : FolderAction::skip;
  if (f.lockRefused) return FolderAction::keep_locked;
  if (!f.oursOnDisk) return FolderAction::report_changed;
  if (f.undecided) return FolderAction::wait_for_choice;
  if (!f.edited) return FolderAction::in_step;
  // A ".env" that is no plain file or a secret that changed shows only once the difference is
  // written: the whole folder is then written instead, which refuses it or moves the secret.
  if (f.filesKnown && f.requestsOnly && !f.differenceFailed) return FolderAction::write_difference;
  return FolderAction::write_whole;
}

std::string_view name_of(FolderAction action) {
  switch (action) {
    case FolderAction::skip: return "skip";
    case FolderAction::write_in_step: return "write in step";
    case FolderAction::convert: return "convert";
    case FolderAction::refuse: return "refuse";
    case FolderAction::keep_unreadable: return "keep unreadable";
    case FolderAction::keep_locked: return "keep locked";
    case FolderAction::report_changed: return "report changed";
    case FolderAction::wait_for_choice: return "wait for choice";
    case FolderAction::in_step: return "in step";
    case FolderAction::write_difference: return "write the difference";
    case FolderAction::write_whole: return "write whole";
  }
  return "?";
}

}  // namespace molvek::workspace
