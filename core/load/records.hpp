#pragma once
// The records the load tester exchanges with the page: the configuration of a run, the progress
// of each second and the final report. Unlike most records they are written with every key (an
// unset limit as null), compact, keys in declaration order; floats as the shortest text that
// reads back to the same double, integers as unsigned 64-bit values. Every record also reads
// from an array of its values in field order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/util/result.hpp"

namespace molvek::load {

/// Pass limits of a run; an unset one is not applied.
struct Thresholds {
  std::optional<double> p95Ms;
  std::optional<double> p99Ms;
  std::optional<double> errorRate;  // percent
  std::optional<double> minRps;
  bool operator==(const Thresholds&) const = default;
  static const json::RecordDef<Thresholds>& json_record();
};

/// The settings of one run; every key may be absent. The engine checks the ranges.
struct LoadConfig {
  std::uint64_t virtualUsers = 10;
  std::uint64_t durationSecs = 30;  // 0: no time limit
  std::uint64_t maxRequests = 0;    // 0: no budget
  std::uint64_t rampUpSecs = 0;
  std::uint64_t thinkTimeMs = 0;
  Thresholds thresholds;
  bool operator==(const LoadConfig&) const = default;
  static const json::RecordDef<LoadConfig>& json_record();
};

/// Response times of a set of attempts in milliseconds; all 0 for no attempt.
struct LatencySummary {
  double min = 0, avg = 0, p50 = 0, p90 = 0, p95 = 0, p99 = 0, max = 0;
  bool operator==(const LatencySummary&) const = default;
  static const json::RecordDef<LatencySummary>& json_record();
};

struct RequestStats {
  std::string requestId;
  std::string name;  // its name, else "{method} {url}"
  std::string method;
  std::uint64_t requests = 0;
  std::uint64_t failed = 0;
  LatencySummary latency;
  bool operator==(const RequestStats&) const = default;
  static const json::RecordDef<RequestStats>& json_record();
};

/// One entry of a tally: a status key ("200", "error") or a failure text, and how often.
struct Count {
  std::string key;
  std::uint64_t count = 0;
  bool operator==(const Count&) const = default;
  static const json::RecordDef<Count>& json_record();
};

/// The progress of one window (about a second) of a run.
struct LoadTick {
  double elapsedSecs = 0;
  std::uint64_t activeUsers = 0;
  std::uint64_t requests = 0;
  std::uint64_t failed = 0;
  double rps = 0;
  double p50 = 0, p95 = 0, p99 = 0, avg = 0;
  std::uint64_t totalRequests = 0;
  std::uint64_t totalFailed = 0;
  bool operator==(const LoadTick&) const = default;
  static const json::RecordDef<LoadTick>& json_record();
};

/// The outcome of one set limit: name "p95", "p99", "error rate" or "rps".
struct ThresholdResult {
  std::string name;
  double limit = 0;
  double actual = 0;
  bool passed = false;
  bool operator==(const ThresholdResult&) const = default;
  static const json::RecordDef<ThresholdResult>& json_record();
};

/// Of each response body, the bytes a virtual user keeps for its checks; the rest is counted in
/// bytesReceived and dropped (a report's bodiesCut says how often). Without checks none is kept.
inline constexpr std::uint64_t kKeptBodyBytes = std::uint64_t{1} << 20;

/// The result of a run; every key may be absent on reading ({} is an empty report).
struct LoadReport {
  LoadConfig config;
  std::uint64_t startedAtMs = 0;
  std::uint64_t durationMs = 0;
  bool stopped = false;
  std::uint64_t requests = 0;
  std::uint64_t failed = 0;
  std::uint64_t iterations = 0;
  double rps = 0;
  double errorRate = 0;  // percent
  std::uint64_t bytesReceived = 0;
  LatencySummary latency;
  std::vector<RequestStats> perRequest;
  std::vector<Count> statuses;
  std::vector<Count> errors;
  std::vector<LoadTick> timeline;
  std::vector<ThresholdResult> thresholds;
  std::vector<std::string> skipped;
  std::uint64_t bodiesCut = 0;  // responses whose checks read only their first kKeptBodyBytes
  bool operator==(const LoadReport&) const = default;
  static const json::RecordDef<LoadReport>& json_record();
};

/// Readers of JSON values ("config" and "report" arguments); errors carry the kit's texts
/// ("missing field `avg`", "invalid type: null, expected struct Thresholds"). Pure, any thread.
Result<LoadConfig> read_config(const json::Value& value);
Result<LoadReport> read_report(const json::Value& value);

/// Compact JSON text, keys in table order. Never fails.
std::string write_report(const LoadReport& report);
std::string write_tick(const LoadTick& tick);

}  // namespace molvek::load
