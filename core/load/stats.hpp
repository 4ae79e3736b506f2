#pragma once
// The arithmetic of a run: the live tally the virtual users fill, the latency summary with
// nearest-rank percentiles, sorted counts, and the run-level formulas. Every attempt stays in
// memory as a 4-byte sample, so percentiles are exact.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/load/records.hpp"

namespace molvek::load {

/// One attempt's latency in microseconds, saturated at 4,294,967,295.
using Sample = std::uint32_t;

/// At most this many distinct failure texts are tallied; later new texts count only as failed.
inline constexpr std::size_t kMaxErrorKeys = 200;

/// What a virtual user hands over for one finished attempt.
struct AttemptOutcome {
  std::size_t index = 0;                // position in the run's HTTP requests
  std::optional<std::uint16_t> status;  // none: no response
  std::uint64_t bytes = 0;
  Sample micros = 0;
  std::optional<std::string> failure;
  bool bodyCut = false;  // the checks read only the first kKeptBodyBytes of the body
};

struct RequestTally {
  std::vector<Sample> samples;
  std::uint64_t failed = 0;
};

/// The statistics of one run. Not synchronised itself: its owner holds it behind one mutex.
struct LoadTally {
  explicit LoadTally(std::size_t requests = 0) : perRequest(requests) {}
  std::vector<Sample> samples;  // every recorded attempt
  std::vector<Sample> window;   // since the last tick
  std::vector<RequestTally> perRequest;
  std::map<std::string, std::uint64_t> statuses;
  std::map<std::string, std::uint64_t> errors;
  std::uint64_t windowFailed = 0;
  std::uint64_t failed = 0;
  std::uint64_t bytesReceived = 0;
  std::uint64_t bodiesCut = 0;
};

/// Adds one attempt (the caller holds the tally's mutex). Never fails.
void record_attempt(LoadTally& tally, const AttemptOutcome& outcome);

/// Adds the counts of `part` to `into`: statuses, failures, bytes, cut bodies, each request's
/// failures, failure texts within the same bound (a text new to `into` past it counts only as
/// failed, as it already does in `failed`). The samples stay with each part: latency_summary
/// reads them where they are, so a long run's samples (most of its memory) are never copied.
void merge_counts(LoadTally& into, const LoadTally& part);

/// Sorts `samples` ascending in place and summarises them in milliseconds.
LatencySummary latency_summary(std::vector<Sample>& samples);

/// Sorts each part ascending in place and summarises them together, as latency_summary of
/// their concatenation would.
LatencySummary latency_summary(const std::vector<std::vector<Sample>*>& parts);

/// The map as a list by count descending, ties by key bytewise, cut to `limit` entries.
std::vector<Count> top_counts(const std::map<std::string, std::uint64_t>& tally,
                              std::size_t limit = std::numeric_limits<std::size_t>::max());

/// Saturating microseconds of a duration (0 when negative).
Sample to_sample(std::chrono::nanoseconds elapsed);

/// Seconds of a duration as a double (0 when negative).
double to_seconds(std::chrono::nanoseconds elapsed);

/// Whole milliseconds of a duration, truncated (0 when negative).
std::uint64_t to_millis(std::chrono::nanoseconds elapsed);

/// Attempts per second over `seconds`, which counts as at least a millisecond.
double per_second(std::uint64_t count, double seconds);

/// failed × 100 / requests, 0 for no request.
double error_rate(std::uint64_t failed, std::uint64_t requests);

/// The results of the limits that are set, in the order p95, p99, error rate, rps.
std::vector<ThresholdResult> evaluate_thresholds(const Thresholds& limits, const LoadReport& report);

}  // namespace molvek::load
