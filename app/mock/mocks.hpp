#pragma once
// Application state of the mock server.

#include <mutex>

namespace molvek_lib::mock {

/// The running mock server, guarded by `mutex`; none runs at start. The mock server's owner adds
/// the server handle here (held across awaits, so it should become an asynchronous lock).
struct Mocks {
  std::mutex mutex;
};

}  // namespace molvek_lib::mock
