#pragma once
// A streamed send's server-sent events on their way to the page's channel.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/commands/call.hpp"
#include "core/http/streamed.hpp"

namespace molvek_lib::send {

/// The window of a stream's events that reach the page together, and what one such batch
/// carries at most (events, and bytes of their data): about what the page draws in a frame.
inline constexpr std::chrono::milliseconds kStreamBatchWindow{50};
inline constexpr std::size_t kStreamBatchEvents = 1000;
inline constexpr std::size_t kStreamBatchBytes = std::size_t{256} << 10;

/// A flood of events must not queue for the page faster than it reads them: every answer of
/// every command waits behind what is queued. The first event after a quiet window goes at once,
/// as its own message; the others of a window go together at its end as one message
///   {"kind": "batch", "events": [...], "skipped": n, "skippedBytes": b}
/// holding the window's newest events (at most kStreamBatchEvents and kStreamBatchBytes of
/// data); the older ones are counted in "skipped" (comments left out, as the page counts) and
/// their data in "skippedBytes". Order is kept. Any thread; a send that fails drops the message.
class StreamEventBatcher : public std::enable_shared_from_this<StreamEventBatcher> {
 public:
  StreamEventBatcher(boost::asio::any_io_executor ex, commands::Channel channel,
                     std::chrono::milliseconds window = kStreamBatchWindow);
  void push(const molvek::http::SseEvent& record);
  /// Sends what waits, at once; nothing is sent afterwards. Before the command answers.
  void close();

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    commands::json message;
    std::size_t bytes;
    bool comment;
  };
  void send_pending();  // under mutex_
  void send(const commands::json& message);

  std::mutex mutex_;
  boost::asio::steady_timer timer_;  // used under mutex_ only
  commands::Channel channel_;
  std::chrono::milliseconds window_;
  Clock::time_point lastSent_{};
  bool scheduled_ = false;
  bool closed_ = false;
  std::deque<Pending> pending_;
  std::size_t pendingBytes_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint64_t skippedBytes_ = 0;
};

}  // namespace molvek_lib::send
