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

class SseParser {
 public:
  SseParser() = default;

  /// Takes the next piece of the body; returns the records it completed, in line order.
  /// One parser per streamed body, used by one task; never fails.
  std::vector<SseEvent> feed(std::string_view piece);

  /// Called once when the body has ended for any reason: completes an unterminated last
  /// line and a pending event.
  std::vector<SseEvent> finish();

  /// Handles one complete line (without its terminator), appending any record it completes.
  void process_line(std::string_view line, std::vector<SseEvent>& out);

 private:
  void end_line(std::vector<SseEvent>& out);
  void take_line(std::string_view bytes, std::vector<SseEvent>& out);

  std::optional<std::uint64_t> retry_;
  std::string line_;
  std::string event_type_;
  std::string data_;
  std::optional<std::string> id_;
  bool after_cr_ = false;
  bool bom_seen_ = false;
  bool has_data_ = false;
};

/// True when `bytes` is valid UTF-8.
bool is_utf8(std::string_view bytes);

/// UTF-8 with every invalid sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

}  // namespace molvek::http
