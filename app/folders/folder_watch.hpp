#pragma once
// The application state of the collection folders: the folder watcher, the registry of the
// fingerprints that this process's own loads and writes recorded, and the saves under way.

#include <memory>
#include <mutex>

#include "app/folders/workspace.hpp"
#include "core/store/watch.hpp"

namespace molvek_lib::folders {

/// Registered at start. The watcher is created by the first `collection_folders_watch` and then
/// lives for the rest of the process with its event thread and worker; it holds FINGERPRINTS,
/// which is declared first so that it outlives the watcher.
struct FolderWatch {
  /// The one registry of the process (entries only added or replaced).
  molvek::store::FingerprintRegistry fingerprints;
  /// The workspace saves under way in this process; the program waits for them before it ends.
  SavesInFlight saves;
  std::mutex mutex;  // held for a whole collection_folders_watch; never with the registry lock
  std::unique_ptr<molvek::store::FolderWatcher> watcher;
};

/// How long quitting waits for a save under way: long enough for a large folder, short enough
/// that a hung disk never keeps the program from ending.
inline constexpr std::chrono::seconds kQuitWaitsForSaves{20};

}  // namespace molvek_lib::folders
