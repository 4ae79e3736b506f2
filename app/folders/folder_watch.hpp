#pragma once
// The application state of the folder watcher, and the process-wide registry of the fingerprints
// that this process's own loads and writes recorded.

#include <memory>
#include <mutex>

#include "app/folders/workspace.hpp"
#include "core/store/watch.hpp"

namespace molvek_lib::folders {

/// Created at start with no watcher; the first `collection_folders_watch` creates it, and it then
/// lives for the rest of the process with its event thread and worker.
struct FolderWatch {
  std::mutex mutex;  // held for a whole collection_folders_watch; never with the registry lock
  std::unique_ptr<molvek::store::FolderWatcher> watcher;
};

/// The one registry of the process (created empty on first use; entries only added or replaced).
molvek::store::FingerprintRegistry& known_fingerprints();

/// The workspace saves under way in this process; the program waits for them before it ends.
SavesInFlight& saves_in_flight();

/// How long quitting waits for a save under way: long enough for a large folder, short enough
/// that a hung disk never keeps the program from ending.
inline constexpr std::chrono::seconds kQuitWaitsForSaves{20};

}  // namespace molvek_lib::folders
