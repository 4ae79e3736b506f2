#include "core/load/stats.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace molvek::load {

void record_attempt(LoadTally& tally, const AttemptOutcome& outcome) {
  tally.samples.push_back(outcome.micros);
  tally.window.push_back(outcome.micros);
  tally.bytesReceived += outcome.bytes;
  if (outcome.bodyCut) ++tally.bodiesCut;
  ++tally.statuses[outcome.status ? std::to_string(*outcome.status) : std::string("error")];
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

void merge_tally(LoadTally& into, LoadTally&& part) {
  auto append = [](std::vector<Sample>& to, std::vector<Sample>& from) {
    if (to.empty()) to.swap(from);
    else to.insert(to.end(), from.begin(), from.end());
  };
  append(into.samples, part.samples);
  append(into.window, part.window);
  if (into.perRequest.size() < part.perRequest.size()) into.perRequest.resize(part.perRequest.size());
  for (std::size_t i = 0; i < part.perRequest.size(); ++i) {
    append(into.perRequest[i].samples, part.perRequest[i].samples);
    into.perRequest[i].failed += part.perRequest[i].failed;
  }
  for (const auto& [key, n] : part.statuses) into.statuses[key] += n;
  for (auto& [text, n] : part.errors) {
    if (auto it = into.errors.find(text); it != into.errors.end()) it->second += n;
    else if (into.errors.size() < kMaxErrorKeys) into.errors.emplace(text, n);
  }
  into.windowFailed += part.windowFailed;
  into.failed += part.failed;
  into.bytesReceived += part.bytesReceived;
  into.bodiesCut += part.bodiesCut;
}

LatencySummary latency_summary(std::vector<Sample>& samples) {
  LatencySummary s;
  const std::size_t n = samples.size();
  if (n == 0) return s;
  std::sort(samples.begin(), samples.end());
  const std::uint64_t sum = std::accumulate(samples.begin(), samples.end(), std::uint64_t{0});
  auto ms = [](Sample v) { return static_cast<double>(v) / 1000.0; };
  auto rank = [&](double p) {
    double k = std::ceil(p * static_cast<double>(n));
    std::size_t i = k < 1 ? 1 : (k > static_cast<double>(n) ? n : static_cast<std::size_t>(k));
    return ms(samples[i - 1]);
  };
  s.min = ms(samples.front());
  s.max = ms(samples.back());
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
  if (out.size() > limit) out.resize(limit);
  return out;
}

Sample to_sample(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  return us >= 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<Sample>(us);
}

double to_seconds(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0.0;
  auto whole = elapsed.count() / 1'000'000'000;
  auto nanos = elapsed.count() % 1'000'000'000;
  return static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
}

std::uint64_t to_millis(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(elapsed.count() / 1'000'000);
}

double per_second(std::uint64_t count, double seconds) {
  return static_cast<double>(count) / std::max(seconds, 0.001);
}

double error_rate(std::uint64_t failed, std::uint64_t requests) {
  return requests == 0 ? 0.0 : static_cast<double>(failed) * 100.0 / static_cast<double>(requests);
}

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
