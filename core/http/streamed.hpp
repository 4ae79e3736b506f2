#pragma once
// The streamed send: the ordinary send up to the final response head, then either an
// event stream read piece by piece with no deadline, its records handed out as they are
// parsed, or any other body read whole under the request deadline.
//
//   execute_http ─┬─ stop first ──────────────▶ "Request cancelled." (nothing was opened)
//                 └─ head ─┬─ text/event-stream: onOpen, then pieces ─▶ SseParser ─▶ onRecord*
//                          │      (end, read error as a comment record, or stop) ─▶ finish + sse
//                          └─ other: body under the deadline, stop or read error ─▶ finish | fail

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/http/send.hpp"

namespace molvek::http {

/// A one-shot stop signal: fire() from any thread wakes the send that waits on it. A signal
/// that is dropped without firing never stops anything.
class StopSignal {
 public:
  explicit StopSignal(boost::asio::any_io_executor ex);
  /// Any thread; a second call does nothing.
  void fire();
  bool fired() const;
  /// Completes once the signal has fired; cancellable.
  boost::asio::awaitable<void> wait();
  /// Runs `hook` when the signal fires (at once if it has); the hook runs under the signal's
  /// lock and must only post work. clear_hook() returns once no call of it is running.
  void set_hook(std::function<void()> hook);
  void clear_hook();

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::function<void()> hook_;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

/// The head of an event-stream response, sent once as the "open" message.
struct StreamOpen {
  std::uint16_t status = 0;
  std::string statusText;
  std::vector<HeaderPair> headers;
  std::uint64_t sentAtMs = 0;
  std::optional<std::string> traceId;
};

/// Where the records of a stream go as they are parsed. Called on the send's task, in order.
struct StreamSinks {
  std::function<void(const StreamOpen&)> onOpen;
  /// One stamped record; a sink that cannot deliver it just returns.
  std::function<void(const SseEvent&)> onRecord;
};

/// Bounds on what the response record keeps of an endless stream; every record is still
/// delivered to the sink. Past a bound the record keeps what arrived first.
struct StreamLimits {
  std::size_t maxBodyBytes = std::size_t{64} << 20;
  std::size_t maxRecords = 100000;
  /// A body that is not an event stream is read whole: past this many decoded bytes (or a
  /// head announcing more) the send fails with response_too_large.
  std::uint64_t maxResponseBytes = kMaxResponseBytes;
};

/// Sends `request` and reads its answer as above; any thread. Fails with "Request cancelled."
/// (no hops) when stopped before the head, or with the engine's failure and hops.
boost::asio::awaitable<Outcome<HttpResponse>> send_streamed(boost::asio::any_io_executor ex, Request request,
                                                            transport::SendOptions options,
                                                            std::shared_ptr<cookies::CookieJar> jar,
                                                            std::shared_ptr<StopSignal> stop, StreamSinks sinks,
                                                            StreamLimits limits = {});

/// Whether the first "content-type" header names text/event-stream (case and spaces aside,
/// parameters ignored).
bool is_event_stream(const std::vector<HeaderPair>& headers);

/// A record's JSON as a channel message: {"kind":"event", then the record's keys}.
Json stream_event_message(const SseEvent& record);
/// The "open" message: {"kind":"open","status",...,"traceId"}.
Json stream_open_message(const StreamOpen& open);

}  // namespace molvek::http
