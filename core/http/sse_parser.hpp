#pragma once
// Incremental parser of "text/event-stream" bodies. Pieces may be split at any byte; each
// record comes out as soon as the line that completes it has arrived. Differs from the HTML
// event-stream rules on purpose: comments are reported, id and retry belong to their own
// block only, a block without data is dropped, and the end of the body completes what is
// pending.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/response.hpp"

namespace molvek::http {

/// A server that never ends a line or an event would otherwise grow the parser's buffers
/// without bound.
inline constexpr std::size_t kMaxSseLineBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxSseEventBytes = std::size_t{1} << 20;

class SseParser {
 public:
  explicit SseParser(std::size_t max_line = kMaxSseLineBytes, std::size_t max_event = kMaxSseEventBytes)
      : max_line_(max_line), max_event_(max_event) {}

  /// Takes the next piece of the body; returns the records it completed, in line order.
  /// One parser per streamed body, used by one task. Past a bound (a line longer than
  /// `max_line`, an event's data larger than `max_event`) error() is set and the parser takes
  /// nothing more: the stream is to end.
  std::vector<SseEvent> feed(std::string_view piece);

  /// Why the parser stopped: "a line of the event stream is longer than 1 MiB", "an event of
  /// the event stream is larger than 1 MiB"; none while it reads.
  const std::optional<std::string>& error() const { return error_; }

  /// Called once when the body has ended for any reason: completes an unterminated last
  /// line and a pending event.
  std::vector<SseEvent> finish();

  /// Handles one complete line (without its terminator), appending any record it completes.
  void process_line(std::string_view line, std::vector<SseEvent>& out);

 private:
  void end_line(std::vector<SseEvent>& out);
  void take_line(std::string_view bytes, std::vector<SseEvent>& out);

  void fail(std::string_view what, std::size_t limit);

  std::size_t max_line_, max_event_;
  std::optional<std::string> error_;
  std::optional<std::uint64_t> retry_;
  std::string line_;
  std::string event_type_;
  std::string data_;
  std::optional<std::string> id_;
  bool after_cr_ = false;
  bool bom_seen_ = false;
  bool has_data_ = false;
};

}  // namespace molvek::http
