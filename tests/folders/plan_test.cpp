// What a save does with one folder-backed collection, from the facts it gathered: every action
// the plan can give, and what decides between them.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/workspace/plan.hpp"

namespace molvek::workspace {
namespace {

// A folder as most saves find it: the page's copy changed, read as a collection, its base known,
// the folder as this process left it.
FolderFacts changed_copy() {
  // Flags not set here keep the defaults of FolderFacts, and rows that switch on one such as
  // inStep, undecided or lockRefused count on it starting off.
  FolderFacts f;
  // This one has three states: true, false, and empty after reset(), which the rows use for a copy
  // that was not read yet.
  f.converts = true;
  f.baseKnown = true;
  f.edited = true;
  f.oursOnDisk = true;
  f.filesKnown = true;
  // Together with filesKnown this leads to write_difference; the rows that clear either one expect
  // write_whole.
  f.requestsOnly = true;
  return f;
}

// Each call starts from a new changed_copy(), so no row sees another's changes. Change must take
// its argument by reference, as the auto& lambdas do, or its edits are lost with the copy.
template <typename Change>
FolderFacts with(Change change) {
  FolderFacts f = changed_copy();
  change(f);
  return f;
}

TEST(FolderPlan, EveryOutcome) {
  struct Case {
    const char* name;
    FolderFacts facts;
    FolderAction action;
  };
  // Rows that set several facts pin which one wins. For example, converts = false alone gives
  // refuse and unreadable alone gives keep_unreadable, but both together give skip. With converts
  // empty, inStep gives write_in_step until a failed attempt, kept journal edits, a change on disk
  // or a refused lock rules it out; then convert is expected.
  const std::vector<Case> cases = {
      {"handed over unchanged, nothing kept", with([](auto& f) { f.handedUnchanged = true; }), FolderAction::skip},
      {"handed over unchanged, the journal keeps edits", with([](auto& f) { f.handedUnchanged = f.journalHolds = true; }), FolderAction::write_difference},
      {"in step", with([](auto& f) { f.inStep = true; f.converts.reset(); }), FolderAction::write_in_step},
      {"in step, that write could not do it", with([](auto& f) { f.inStep = f.inStepFailed = true; f.converts.reset(); }), FolderAction::convert},
      {"in step but the journal keeps edits", with([](auto& f) { f.inStep = f.journalHolds = true; f.converts.reset(); }), FolderAction::convert},
      {"in step but changed on disk", with([](auto& f) { f.inStep = true; f.oursOnDisk = false; f.converts.reset(); }), FolderAction::convert},
      {"not read yet", with([](auto& f) { f.converts.reset(); }), FolderAction::convert},
      {"does not read as a collection", with([](auto& f) { f.converts = false; }), FolderAction::refuse},
      {"the stored copy of an unreadable folder does not read", with([](auto& f) { f.converts = false; f.unreadable = true; }), FolderAction::skip},
      {"unreadable", with([](auto& f) { f.unreadable = true; }), FolderAction::keep_unreadable},
      {"unreadable, edits typed back", with([](auto& f) { f.unreadable = true; f.edited = false; }), FolderAction::keep_unreadable},
      {"unreadable, no base known", with([](auto& f) { f.unreadable = true; f.baseKnown = false; }), FolderAction::skip},
      {"another writer holds the folder's lock", with([](auto& f) { f.lockRefused = true; }), FolderAction::keep_locked},
      {"in step, the lock not had", with([](auto& f) { f.inStep = f.lockRefused = true; f.converts.reset(); }), FolderAction::convert},
      {"changed on disk", with([](auto& f) { f.oursOnDisk = false; }), FolderAction::report_changed},
      {"changed on disk, nothing edited", with([](auto& f) { f.oursOnDisk = false; f.edited = false; }), FolderAction::report_changed},
      {"read again, the user has not chosen", with([](auto& f) { f.undecided = true; }), FolderAction::wait_for_choice},
      {"the folder holds the page's copy", with([](auto& f) { f.edited = false; }), FolderAction::in_step},
      {"requests edited in place", changed_copy(), FolderAction::write_difference},
      {"that difference could not be written alone", with([](auto& f) { f.differenceFailed = true; }), FolderAction::write_whole},
      {"more than requests changed", with([](auto& f) { f.requestsOnly = false; }), FolderAction::write_whole},
      {"the base's files are not known", with([](auto& f) { f.filesKnown = false; }), FolderAction::write_whole},
      {"no base known", with([](auto& f) { f.baseKnown = false; f.filesKnown = f.requestsOnly = false; }), FolderAction::write_whole},
  };
  // The set holds views, so the text name_of returns has to outlive the loop.
  std::set<std::string_view> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing names instead of enum values makes a failure print readable actions.
    EXPECT_EQ(name_of(plan_folder(c.facts)), name_of(c.action));
    // The expected action is collected, not the computed one, so the count below measures what the
    // table covers even when a row fails.
    seen.insert(name_of(c.action));
  }
  // Repeated actions count once: the 23 rows name 11 different ones. The number is kept by hand,
  // so a new action needs both a row and a higher count here.
  EXPECT_EQ(seen.size(), 11u) << "a case for every action";
}

}  // namespace
}  // namespace molvek::workspace
