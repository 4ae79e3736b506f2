#pragma once
// Application state of contract checking.

#include <mutex>

namespace molvek_lib::contract {

/// The contract-checking table (loaded documents and snapshots), empty at start; its owner adds
/// it (held across awaits, so it should become an asynchronous lock).
struct Contracts {
  std::mutex mutex;
};

}  // namespace molvek_lib::contract
