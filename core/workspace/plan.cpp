#include "core/workspace/plan.hpp"

namespace molvek::workspace {

FolderAction plan_folder(const FolderFacts& f) {
  // Edits the journal keeps are looked at whatever the page handed over, and never in step.
  if (f.handedUnchanged && !f.journalHolds) return FolderAction::skip;
  if (f.inStep && !f.inStepFailed && !f.journalHolds && !f.unreadable && f.oursOnDisk) return FolderAction::write_in_step;
  if (!f.converts) return FolderAction::convert;
  // A copy that does not read: an unreadable folder's is the stored one, already named.
  if (!*f.converts) return f.unreadable ? FolderAction::skip : FolderAction::refuse;
  if (f.unreadable) return f.baseKnown ? FolderAction::keep_unreadable : FolderAction::skip;
  if (!f.oursOnDisk) return FolderAction::report_changed;
  if (f.undecided) return FolderAction::wait_for_choice;
  if (!f.edited) return FolderAction::in_step;
  return FolderAction::write;
}

std::string_view name_of(FolderAction action) {
  switch (action) {
    case FolderAction::skip: return "skip";
    case FolderAction::write_in_step: return "write in step";
    case FolderAction::convert: return "convert";
    case FolderAction::refuse: return "refuse";
    case FolderAction::keep_unreadable: return "keep unreadable";
    case FolderAction::report_changed: return "report changed";
    case FolderAction::wait_for_choice: return "wait for choice";
    case FolderAction::in_step: return "in step";
    case FolderAction::write: return "write";
  }
  return "?";
}

}  // namespace molvek::workspace
