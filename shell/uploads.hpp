#pragma once
// Large call arguments that the page sends in several uploads: one scheme request carries at
// most a few MB, so the web engine never copies a body of hundreds of MB on the page's thread.
// The parts of one set arrive in order, are bounded in size, count and idle time, the open sets
// together by bytes, and the command gets their text as if it had come in one body. The parts are kept apart until then:
// growing one string by hundreds of MB copies it again at each doubling, on the main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

namespace molvek::shell::detail {

struct UploadLimits {
  std::size_t maxBytes = std::size_t{1} << 30;  // the joined text of one set, as one body may hold
  std::size_t maxPartBytes = std::size_t{16} << 20;
  std::size_t maxParts = 1024;
  std::size_t maxSets = 4;                      // open at once in one view
  // All open sets of one view together: a few sets of a call's size each would otherwise hold
  // gigabytes while their calls wait.
  std::size_t maxOpenBytes = std::size_t{1} << 30;
  // A set without a new part for this long is dropped. The page sends the parts of a set back
  // to back, each a few MB, so a set that waits this long has been abandoned.
  std::chrono::milliseconds idle{10000};
};

/// The open upload sets of one view, by the id the page gave each (one per call). Main thread.
class Uploads {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Uploads(UploadLimits limits = {}) : limits_(limits) {}

  const UploadLimits& limits() const { return limits_; }

  /// Adds part `index` of set `id`: part 0 opens the set, each later part must be the next.
  /// A refused part drops its set, so a later part cannot fill a gap.
  Status add(std::uint64_t id, std::size_t index, std::string bytes, Clock::time_point now);

  /// Takes the parts of set `id`, in order, which the page says holds `count` parts; joined,
  /// they are the call's text.
  Result<std::vector<std::string>> take(std::uint64_t id, std::size_t count, Clock::time_point now);

  /// Forgets set `id` (the page gave up on it); unknown ids do nothing.
  void drop(std::uint64_t id);

  /// Drops the sets that had no part for `limits().idle`; how many went.
  std::size_t drop_idle(Clock::time_point now);

  /// Open sets.
  std::size_t open() const { return sets_.size(); }
  /// The bytes the open sets hold together.
  std::size_t open_bytes() const { return openBytes_; }

  void clear() {
    sets_.clear();
    openBytes_ = 0;
  }

 private:
  struct Set {
    std::vector<std::string> parts;
    std::size_t bytes = 0;
    Clock::time_point last;
  };

  UploadLimits limits_;
  std::map<std::uint64_t, Set> sets_;
  std::size_t openBytes_ = 0;
};

/// A bound in bytes as a person reads it: "16 MiB", "8 bytes".
std::string size_text(std::size_t bytes);

/// "<id>/<count>" as the page names a finished set; nullopt when malformed.
std::optional<std::pair<std::uint64_t, std::size_t>> parse_upload_spec(std::string_view spec);

}  // namespace molvek::shell::detail
