/*
 * Collects attempts into a tally and reduces tallies to the figures of a report. record_attempt
 * feeds the samples and counters, merge_counts joins the counters of several tallies, and
 * latency_summary ranks the samples across them. evaluate_thresholds comes last, because it reads
 * latency, error rate and throughput from a report that must already hold them.
 */
#include "core/load/stats.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace molvek::load {

void record_attempt(LoadTally& tally, const AttemptOutcome& outcome) {
  // The latency is stored separately for the run, the window and the request: latency_summary
  // reorders the list it is given, so no two summaries may share one.
  tally.samples.push_back(outcome.micros);
  tally.window.push_back(outcome.micros);
  tally.bytesReceived += outcome.bytes;
  if (outcome.bodyCut) ++tally.bodiesCut;
  // Status and failure are independent: a 200 whose checks failed counts under "200" here and as a
  // failure below.
  ++tally.statuses[outcome.status ? std::to_string(*outcome.status) : std::string("error")];
  // An index outside the request list still counts in the run's totals, only without a per-request
  // entry.
  RequestTally* request = outcome.index < tally.perRequest.size() ? &tally.perRequest[outcome.index] : nullptr;
  if (request) request->samples.push_back(outcome.micros);
  if (!outcome.failure) return;
  ++tally.windowFailed;
  ++tally.failed;
  if (request) ++request->failed;
  // The key set is bounded: a hostile server cannot grow it with endless distinct texts.
  if (auto it = tally.errors.find(*outcome.failure); it != tally.errors.end()) ++it->second;
  else if (tally.errors.size() < kMaxErrorKeys) tally.errors.emplace(*outcome.failure, 1);
}

void merge_counts(LoadTally& into, const LoadTally& part) {
  // Only grows, so `into` may start without requests and the parts may differ in length.
  if (into.perRequest.size() < part.perRequest.size()) into.perRequest.resize(part.perRequest.size());
  for (std::size_t i = 0; i < part.perRequest.size(); ++i) into.perRequest[i].failed += part.perRequest[i].failed;
  for (const auto& [key, n] : part.statuses) into.statuses[key] += n;
  // Once the key limit is reached, the order of merging decides which texts are kept: those of the
  // parts merged first.
  for (const auto& [text, n] : part.errors) {
    if (auto it = into.errors.find(text); it != into.errors.end()) it->second += n;
    else if (into.errors.size() < kMaxErrorKeys) into.errors.emplace(text, n);
  }
  into.windowFailed += part.windowFailed;
  into.failed += part.failed;
  into.bytesReceived += part.bytesReceived;
  into.bodiesCut += part.bodiesCut;
}

// The braces make a list of one pointer, which selects the overload for several parts.
LatencySummary latency_summary(std::vector<Sample>& samples) { return latency_summary(std::vector{&samples}); }

LatencySummary latency_summary(const std::vector<std::vector<Sample>*>& parts) {
  LatencySummary s;
  std::size_t n = 0;
  // Being 64 bits wide and passed as accumulate's start value, this keeps the addition from
  // wrapping at 32 bits.
  std::uint64_t sum = 0;
  Sample low = std::numeric_limits<Sample>::max(), high = 0;
  for (auto* part : parts) {
    if (part->empty()) continue;
    std::sort(part->begin(), part->end());
    n += part->size();
    sum = std::accumulate(part->begin(), part->end(), sum);
    low = std::min(low, part->front());
    high = std::max(high, part->back());
  }
  // Must come before the average and the ranks: both need at least one sample.
  if (n == 0) return s;
  auto ms = [](Sample v) { return static_cast<double>(v) / 1000.0; };
  // The k-th smallest of all (1-based): the least value with at least k samples at or below it,
  // found by halving the range of values; each count is a binary search in every sorted part.
  auto kth = [&](std::size_t k) {
    // For parts {1, 5} and {3, 9} with k = 2 the range goes from 1..9 to 1..5, 1..3 and 3..3, so
    // the answer is 3. The count only rises at a value that occurs, so the result is a real
    // sample, found in at most 32 rounds.
    std::uint64_t lo = low, hi = high;
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      std::size_t at_or_below = 0;
      for (auto* part : parts)
        at_or_below += static_cast<std::size_t>(std::upper_bound(part->begin(), part->end(), static_cast<Sample>(mid)) - part->begin());
      if (at_or_below >= k) hi = mid;
      else lo = mid + 1;
    }
    return static_cast<Sample>(lo);
  };
  auto rank = [&](double p) {
    // Nearest rank without interpolation: of 10 samples p50 is the 5th and p95 the 10th, since 9.5
    // rounds up. The clamp keeps the rank within 1..n.
    double k = std::ceil(p * static_cast<double>(n));
    std::size_t i = k < 1 ? 1 : (k > static_cast<double>(n) ? n : static_cast<std::size_t>(k));
    return ms(kth(i));
  };
  s.min = ms(low);
  s.max = ms(high);
  s.avg = (static_cast<double>(sum) / static_cast<double>(n)) / 1000.0;
  s.p50 = rank(0.5);
  s.p90 = rank(0.9);
  s.p95 = rank(0.95);
  s.p99 = rank(0.99);
  return s;
}

std::vector<Count> top_counts(const std::map<std::string, std::uint64_t>& tally, std::size_t limit) {
  std::vector<Count> out;
  out.reserve(tally.size());
  for (const auto& [key, count] : tally) out.push_back({key, count});
  // std::string compares bytewise as unsigned chars, a prefix first; the map is in that order.
  std::stable_sort(out.begin(), out.end(), [](const Count& a, const Count& b) { return a.count > b.count; });
  // Cut only after sorting, so the entries dropped are the rarest.
  if (out.size() > limit) out.resize(limit);
  return out;
}

Sample to_sample(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  // Fractions are dropped, so 1999 ns gives 1. The cap is reached after about 71 minutes.
  return us >= 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<Sample>(us);
}

double to_seconds(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0.0;
  // Split because a double holds nanosecond counts exactly only up to 2^53, about 104 days; the
  // fraction is converted by itself.
  auto whole = elapsed.count() / 1'000'000'000;
  auto nanos = elapsed.count() % 1'000'000'000;
  return static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
}

std::uint64_t to_millis(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(elapsed.count() / 1'000'000);
}

double per_second(std::uint64_t count, double seconds) {
  // 5 attempts in 0 seconds give 5000 per second, not infinity.
  return static_cast<double>(count) / std::max(seconds, 0.001);
}

double error_rate(std::uint64_t failed, std::uint64_t requests) {
  return requests == 0 ? 0.0 : static_cast<double>(failed) * 100.0 / static_cast<double>(requests);
}

// A value equal to its limit passes. The names are also keys: the HTML page picks unit and sign by
// them.
std::vector<ThresholdResult> evaluate_thresholds(const Thresholds& limits, const LoadReport& report) {
  std::vector<ThresholdResult> out;
  if (limits.p95Ms) out.push_back({"p95", *limits.p95Ms, report.latency.p95, report.latency.p95 <= *limits.p95Ms});
  if (limits.p99Ms) out.push_back({"p99", *limits.p99Ms, report.latency.p99, report.latency.p99 <= *limits.p99Ms});
  if (limits.errorRate)
    out.push_back({"error rate", *limits.errorRate, report.errorRate, report.errorRate <= *limits.errorRate});
  if (limits.minRps) out.push_back({"rps", *limits.minRps, report.rps, report.rps >= *limits.minRps});
  return out;
}

}  // namespace molvek::load
