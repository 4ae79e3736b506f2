#pragma once
// Application state of the realtime connections.

#include <mutex>

namespace molvek_lib::realtime {

/// Two tables by id, each behind its own mutex: WebSocket sessions and streamed sends; empty at
/// start. Their owner adds the tables.
struct Realtime {
  std::mutex sessions_mutex;
  std::mutex streams_mutex;
};

}  // namespace molvek_lib::realtime
