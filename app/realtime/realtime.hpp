#pragma once
// Application state of the realtime connections: live WebSocket sessions and running
// streamed sends, each table keyed by the id the page chose, each behind its own mutex held
// only to look up, insert or remove one entry.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/http/streamed.hpp"
#include "core/util/result.hpp"

namespace molvek_lib::realtime {

/// One command for a live WebSocket session; never leaves the process.
struct WsText {
  std::string text;  // variables already substituted
};
struct WsBinary {
  std::string bytes;
};
struct WsPing {};
struct WsClose {
  std::uint16_t code = 1000;
  std::string reason;
};
using WsCommand = std::variant<WsText, WsBinary, WsPing, WsClose>;

/// A session's bounded command queue (room for 64): senders wait for room; the session loop
/// holds the only receiving end.
using WsQueue = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, WsCommand)>;
inline constexpr std::size_t kWsQueueRoom = 64;

/// Ends a queue from the session loop's side: later sends fail, and so do senders already
/// waiting for room (closing alone leaves them waiting).
inline void end_queue(WsQueue& queue) {
  queue.cancel();
  queue.close();
}

/// A sending end of a queue. The queue closes when its last sending end is gone, which the
/// session loop reads as "going away".
class WsSender {
 public:
  explicit WsSender(std::shared_ptr<WsQueue> queue) : queue_(std::move(queue)) {}
  ~WsSender() { queue_->close(); }
  WsSender(const WsSender&) = delete;
  WsSender& operator=(const WsSender&) = delete;
  WsQueue& queue() { return *queue_; }

 private:
  std::shared_ptr<WsQueue> queue_;
};

struct Realtime {
  std::mutex sessions_mutex;
  std::map<std::string, std::shared_ptr<WsSender>> sessions;
  std::mutex streams_mutex;
  std::map<std::string, std::shared_ptr<molvek::http::StopSignal>> streams;

  /// Stores a session's sending end under `id`, replacing (and dropping) an earlier one.
  void add_session(const std::string& id, std::shared_ptr<WsSender> sender);
  /// Removes the entry under `id` when there is one.
  void remove_session(const std::string& id);
  /// Stores a stream's stop signal under `id`, replacing an earlier one (which can then no
  /// longer be stopped).
  void add_stream(const std::string& id, std::shared_ptr<molvek::http::StopSignal> stop);
  /// Removes the entry under `id`, whichever send stored it.
  void remove_stream(const std::string& id);
  /// Removes the entry under `id` and fires it; an unknown id changes nothing.
  void stop_stream(const std::string& id);
};

/// Queues `command` for the session `id`, waiting for room; fails with "the connection is
/// closed" when no session is registered under the id or its loop has ended. Any thread.
boost::asio::awaitable<molvek::Status> queue_ws_command(Realtime& realtime, std::string id, WsCommand command);

}  // namespace molvek_lib::realtime
