#pragma once
// Application state of the realtime connections: live WebSocket sessions and running
// streamed sends, each table keyed by the id the page chose, each behind its own mutex held
// only to look up, insert or remove one entry.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/commands/call.hpp"
#include "app/commands/event_batcher.hpp"
#include "core/http/streamed.hpp"
#include "core/ws/ws.hpp"
#include "core/util/result.hpp"
#include "core/util/task_hooks.hpp"

namespace molvek_lib::realtime {

/// One command for a live WebSocket session and the session's queue (core/ws).
using molvek::ws::WsBinary;
using molvek::ws::WsClose;
using molvek::ws::WsCommand;
using molvek::ws::WsPing;
using molvek::ws::WsQueue;
using molvek::ws::WsText;
inline constexpr std::size_t kWsQueueRoom = 64;

/// Ends a queue from the session loop's side: later sends fail, and so do senders already
/// waiting for room.
inline void end_queue(WsQueue& queue) { queue.end(); }

/// A sending end of a queue. When the last one goes the session loop reads what is queued,
/// then goes away.
class WsSender {
 public:
  explicit WsSender(std::shared_ptr<WsQueue> queue) : queue_(std::move(queue)) {}
  ~WsSender() { queue_->senders_gone(); }
  WsSender(const WsSender&) = delete;
  WsSender& operator=(const WsSender&) = delete;
  WsQueue& queue() { return *queue_; }

 private:
  std::shared_ptr<WsQueue> queue_;
};

struct Realtime {
  /// The event loop of every WebSocket session: one thread, so a message and the answer sent
  /// from its event stay on it (on the shared pool each round trip woke a second thread).
  /// First member, so it goes last: stopped before the tables go, its work destroyed after.
  boost::asio::thread_pool wsLoop{1};
  Realtime() { boost::asio::post(wsLoop, molvek::util::prepare_thread); }
  ~Realtime();
  Realtime(const Realtime&) = delete;
  Realtime& operator=(const Realtime&) = delete;

  std::mutex sessionsMutex;
  std::map<std::string, std::shared_ptr<WsSender>> sessions;
  std::mutex streamsMutex;
  std::map<std::string, std::shared_ptr<molvek::http::StopSignal>> streams;

  /// Stores a session's sending end under `id`, replacing (and dropping) an earlier one.
  void add_session(const std::string& id, std::shared_ptr<WsSender> sender);
  /// Removes the entry under `id` when there is one.
  void remove_session(const std::string& id);
  /// Removes the entry under `id` only while it is `own` (a session retiring itself leaves a
  /// newer session under a reused id alone).
  void remove_session_if(const std::string& id, const std::weak_ptr<WsSender>& own);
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

using molvek::ws::WsEventSink;

/// The window of a session's events that reach the page together, and what one such batch
/// carries at most (events, and bytes of their data).
inline constexpr std::chrono::milliseconds kWsBatchWindow{50};
inline constexpr std::size_t kWsBatchEvents = 500;
inline constexpr std::size_t kWsBatchBytes = std::size_t{4} << 20;
/// The most of one message's data the page is sent: a message of tens of MB cost the page a
/// parse of its own and the window the bytes in one answer; the page shows its head and size.
inline constexpr std::size_t kWsPageDataBytes = std::size_t{1} << 20;

/// A session's events on their way to its channel: a frame flood must not cost the page one
/// message (and one draw) per frame. A batch is
///   {"kind": "batch", "events": [...], "skipped": n, "skippedTotals": {"sent", "received",
///    "sentBytes", "receivedBytes"}}
/// holding the window's newest events (at most kWsBatchEvents and kWsBatchBytes of data); the
/// older ones are counted in "skipped", and the messages among them in "skippedTotals", so
/// every count stays exact. A message's data past kWsPageDataBytes is sent cut and marked
/// "truncated". "closed" first sends what waits, then itself, and nothing follows it.
struct WsBatchTraits {
  using Item = molvek::ws::WsEvent;
  static commands::json message(const Item& event);
  static std::size_t bytes(const Item& event);
  static constexpr std::size_t kEvents = kWsBatchEvents;
  static constexpr std::size_t kBytes = kWsBatchBytes;
  struct Skipped {
    std::uint64_t events = 0;
    std::uint64_t sent = 0, received = 0, sentBytes = 0, receivedBytes = 0;  // of the skipped messages
    void add(const Item& event);
    bool empty() const { return events == 0; }
    void write(commands::json& batch) const;
  };
};
using WsEventBatcher = commands::EventBatcher<WsBatchTraits>;

/// Delivers one event of session `id` through its batcher; a "closed" event first retires the
/// session's own entry. Never fails: an undeliverable event is dropped.
void emit_ws_event(Realtime& realtime, const std::string& id, const std::weak_ptr<WsSender>& own,
                   WsEventBatcher& batcher, molvek::ws::WsEvent event);

/// The sink of a session: every event through emit_ws_event and one batcher on `ex`. Holds no
/// sending end of the queue, so the session still learns when the last one goes.
WsEventSink make_sink(Realtime& realtime, std::string id, std::weak_ptr<WsSender> own, commands::Channel channel,
                      boost::asio::any_io_executor ex);

}  // namespace molvek_lib::realtime
