#pragma once
// A streamed send's server-sent events on their way to the page's channel.

#include <chrono>
#include <cstdint>

#include "app/commands/event_batcher.hpp"
#include "core/http/streamed.hpp"

namespace molvek_lib::send {

/// The window of a stream's events that reach the page together, and what one such batch
/// carries at most (events, and bytes of their data): about what the page draws in a frame.
inline constexpr std::chrono::milliseconds kStreamBatchWindow{50};
inline constexpr std::size_t kStreamBatchEvents = 1000;
inline constexpr std::size_t kStreamBatchBytes = std::size_t{256} << 10;

/// A batch of a stream's events is {"kind": "batch", "events": [...], "skipped": n,
/// "skippedBytes": b}: the older events of its window counted (comments left out, as the page
/// counts them) and the bytes of their data.
struct StreamBatchTraits {
  using Item = molvek::http::SseEvent;
  static commands::json message(const Item& record) { return molvek::http::stream_event_message(record); }
  static std::size_t bytes(const Item& record) { return record.data.size(); }
  static constexpr std::size_t kEvents = kStreamBatchEvents;
  static constexpr std::size_t kBytes = kStreamBatchBytes;
  struct Skipped {
    std::uint64_t events = 0;
    std::uint64_t bytes = 0;
    bool any = false;
    void add(const Item& record) {
      any = true;
      if (!record.comment) ++events;
      bytes += record.data.size();
    }
    bool empty() const { return !any; }
    void write(commands::json& batch) const {
      batch["skipped"] = events;
      batch["skippedBytes"] = bytes;
    }
  };
};

using StreamEventBatcher = commands::EventBatcher<StreamBatchTraits>;

}  // namespace molvek_lib::send
