#pragma once
// The application state of the folder watcher, and the process-wide registry of the fingerprints
// that this process's own loads and writes recorded.

#include <memory>
#include <mutex>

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

}  // namespace molvek_lib::folders
