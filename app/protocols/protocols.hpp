#pragma once
// Application state of the gRPC client.

#include <mutex>

namespace molvek_lib::protocols {

/// The table of live gRPC calls by id, guarded by `mutex`; empty at start. The gRPC client's
/// owner adds the table.
struct Protocols {
  std::mutex mutex;
};

}  // namespace molvek_lib::protocols
