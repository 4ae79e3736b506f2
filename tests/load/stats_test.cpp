// The arithmetic of a run against brute-force references and the worked figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "core/load/engine.hpp"
#include "core/load/stats.hpp"

namespace {

namespace load = molvek::load;
using load::Sample;

// Nearest rank by counting: the smallest sample with at least p × n samples at or below it.
double brute_rank(const std::vector<Sample>& samples, double p) {
  // The product stays fractional: p = 0.95 over 10 samples needs 9.5, which only a count of 10
  // satisfies, so the answer is the largest sample.
  const double need = p * static_cast<double>(samples.size());
  for (Sample candidate : samples) {
    std::size_t at_or_below = 0;
    for (Sample s : samples) at_or_below += s <= candidate;
    bool smallest = true;
    for (Sample s : samples) {
      // Only strictly smaller samples can disqualify the candidate. Equal ones are skipped, or
      // ties would rule each other out.
      if (s >= candidate) continue;
      std::size_t below = 0;
      for (Sample t : samples) below += t <= s;
      if (static_cast<double>(below) >= need) smallest = false;
    }
    // Samples are whole microseconds and summaries are milliseconds, hence the division.
    if (static_cast<double>(at_or_below) >= need && smallest) return candidate / 1000.0;
  }
  // Reached only for an empty input, since the largest sample has all n at or below it.
  return 0;
}

TEST(LoadStats, PercentilesMatchBruteForceOnGeneratedSamples) {
  std::mt19937 rng(7);
  // The sizes sit where a rank steps. For p99, 99 samples need 98.01 and take the 99th, 100 need
  // 99 and also take the 99th, and 101 need 99.99 and take the 100th.
  for (std::size_t n : {1u, 2u, 3u, 10u, 19u, 20u, 99u, 100u, 101u, 257u}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(std::to_string(n) + " samples, round " + std::to_string(round));
      std::vector<Sample> samples(n);
      std::uniform_int_distribution<Sample> d(0, round == 0 ? 5u : 5'000'000u);  // round 0: many ties
      for (auto& s : samples) s = d(rng);
      // latency_summary sorts the vector it is given, so it gets a copy and the reference works on
      // the original order.
      auto copy = samples;
      auto summary = load::latency_summary(copy);
      EXPECT_TRUE(std::is_sorted(copy.begin(), copy.end()));
      // Exact equality is fair here because both sides pick one integer sample and divide it by
      // 1000. The average below is a computed sum and gets a tolerance instead.
      EXPECT_EQ(summary.p50, brute_rank(samples, 0.5));
      EXPECT_EQ(summary.p90, brute_rank(samples, 0.9));
      EXPECT_EQ(summary.p95, brute_rank(samples, 0.95));
      EXPECT_EQ(summary.p99, brute_rank(samples, 0.99));
      EXPECT_EQ(summary.min, *std::min_element(samples.begin(), samples.end()) / 1000.0);
      EXPECT_EQ(summary.max, *std::max_element(samples.begin(), samples.end()) / 1000.0);
      double sum = 0;
      for (Sample s : samples) sum += s;
      EXPECT_DOUBLE_EQ(summary.avg, sum / static_cast<double>(n) / 1000.0);
    }
  }
}

TEST(LoadStats, WorkedFigures) {
  // These are 1 to 10 ms, shuffled. p50 takes the 5th, p90 the 9th, and p95 needs 9.5 and so takes
  // the 10th. The average is 55 / 10.
  std::vector<Sample> ten = {10000, 3000, 1000, 2000, 9000, 4000, 5000, 6000, 8000, 7000};
  auto s = load::latency_summary(ten);
  EXPECT_EQ(s.min, 1);
  EXPECT_EQ(s.p50, 5);
  EXPECT_EQ(s.p90, 9);
  EXPECT_EQ(s.p95, 10);
  EXPECT_EQ(s.p99, 10);
  EXPECT_EQ(s.max, 10);
  EXPECT_EQ(s.avg, 5.5);

  std::vector<Sample> one = {1234};
  auto o = load::latency_summary(one);
  for (double v : {o.min, o.avg, o.p50, o.p90, o.p95, o.p99, o.max}) EXPECT_EQ(v, 1.234);

  std::vector<Sample> none;
  EXPECT_EQ(load::latency_summary(none), load::LatencySummary{});

  std::vector<Sample> many(12345);
  // Each value equals its rank, so the result shows which rank was taken: 0.5 × 12345 = 6172.5
  // gives 6173, and 0.99 × 12345 = 12221.55 gives 12222.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<Sample>(i + 1);
  auto m = load::latency_summary(many);
  EXPECT_EQ(m.p50, 6.173);
  EXPECT_EQ(m.p99, 12.222);

  // Two hours are 7,200,000,000 µs, more than 32 bits hold. The sample stops at the maximum
  // instead of wrapping to a short latency, and a negative duration stops at 0.
  EXPECT_EQ(load::to_sample(std::chrono::hours(2)), 4294967295u);
  std::vector<Sample> longest = {load::to_sample(std::chrono::hours(2))};
  EXPECT_EQ(load::latency_summary(longest).max, 4294967.295);
  EXPECT_EQ(load::to_sample(std::chrono::nanoseconds(-5)), 0u);
}

TEST(LoadStats, TopCountsSortByCountThenKey) {
  EXPECT_EQ(load::top_counts({{"200", 5}, {"500", 5}, {"error", 2}}),
            (std::vector<load::Count>{{"200", 5}, {"500", 5}, {"error", 2}}));
  std::map<std::string, std::uint64_t> errors;
  // Counts by i % 4: e3, e7 and e11 get 3, and e2, e6 and e10 get 2. With "a" and "ab" there are
  // 14 keys, so the limit of 10 really cuts. Keys compare as text, which puts e11 before e3.
  for (int i = 0; i < 12; ++i) errors["e" + std::to_string(i)] = static_cast<std::uint64_t>(i % 4);
  errors["ab"] = 3;
  errors["a"] = 3;
  auto top = load::top_counts(errors, 10);
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top[0], (load::Count{"a", 3}));  // a prefix sorts first
  EXPECT_EQ(top[1], (load::Count{"ab", 3}));
  EXPECT_EQ(top[2], (load::Count{"e11", 3}));
  EXPECT_EQ(top[3], (load::Count{"e3", 3}));
  EXPECT_EQ(top[4], (load::Count{"e7", 3}));
  EXPECT_EQ(top[5], (load::Count{"e10", 2}));
  EXPECT_TRUE(load::top_counts({}, 10).empty());
  EXPECT_EQ(load::top_counts({{"x", 1}}, 0).size(), 0u);
}

TEST(LoadStats, RecordAttemptKeepsAtMost200ErrorKeys) {
  load::LoadTally t(2);
  // 201 distinct texts are one more than the table holds, so "failure 200" finds no room.
  for (int i = 0; i < 201; ++i)
    load::record_attempt(t, {1, std::nullopt, 0, 5, "failure " + std::to_string(i)});
  load::record_attempt(t, {0, 503, 10, 7, "HTTP 503"});
  // A text that already has a key is still counted when the table is full.
  load::record_attempt(t, {1, std::nullopt, 0, 5, "failure 0"});
  EXPECT_EQ(t.errors.size(), 200u);
  EXPECT_FALSE(t.errors.count("failure 200"));
  EXPECT_FALSE(t.errors.count("HTTP 503"));  // the 201st distinct text
  EXPECT_EQ(t.errors["failure 0"], 2u);
  // The limit applies to the texts alone: 201 + 1 + 1 attempts all count as failed, and their
  // statuses and samples are all kept.
  EXPECT_EQ(t.failed, 203u);
  EXPECT_EQ(t.perRequest[1].failed, 202u);
  EXPECT_EQ(t.perRequest[0].failed, 1u);
  EXPECT_EQ(t.statuses["error"], 202u);
  EXPECT_EQ(t.statuses["503"], 1u);
  EXPECT_EQ(t.samples.size(), 203u);
  EXPECT_EQ(t.window.size(), 203u);
  EXPECT_EQ(t.bytesReceived, 10u);
}

// A run's shards give what one tally of all its attempts gives: counts summed, failure texts
// bounded, and percentiles over the shards' samples as over their concatenation.
TEST(LoadStats, ShardsAddUpToOneTally) {
  load::LoadTally whole(2), parts[3] = {load::LoadTally(2), load::LoadTally(2), load::LoadTally(2)};
  std::mt19937 rng(11);
  for (int i = 0; i < 500; ++i) {
    const std::size_t index = rng() % 2;
    const bool error = rng() % 5 == 0;
    // A transport error has no status and is tallied under "error". A 200 leaves the failure text
    // empty and counts as a success.
    const std::optional<std::uint16_t> status = error ? std::nullopt : std::optional<std::uint16_t>(rng() % 2 ? 200 : 503);
    std::optional<std::string> failure;
    if (error) failure = "refused";
    else if (*status == 503) failure = "HTTP 503";
    // Few distinct values: ranks fall inside runs of equal samples.
    const load::AttemptOutcome o{index, status, rng() % 100, static_cast<Sample>(rng() % 40 * 250), failure, rng() % 9 == 0};
    // The same outcome goes into the whole tally and into one shard, so any difference afterwards
    // comes from the merging.
    load::record_attempt(whole, o);
    load::record_attempt(parts[rng() % 2], o);  // the third shard stays empty
  }
  load::LoadTally merged(2);
  for (const auto& p : parts) load::merge_counts(merged, p);
  EXPECT_EQ(merged.statuses, whole.statuses);
  EXPECT_EQ(merged.errors, whole.errors);
  EXPECT_EQ(merged.failed, whole.failed);
  EXPECT_EQ(merged.windowFailed, whole.windowFailed);
  EXPECT_EQ(merged.bytesReceived, whole.bytesReceived);
  EXPECT_EQ(merged.bodiesCut, whole.bodiesCut);
  // Percentiles cannot be added up like counts, so they are taken from the shards' own sample
  // lists, passed by pointer.
  EXPECT_EQ(load::latency_summary({&parts[0].samples, &parts[1].samples, &parts[2].samples}),
            load::latency_summary(whole.samples));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(merged.perRequest[i].failed, whole.perRequest[i].failed);
    EXPECT_EQ(load::latency_summary({&parts[0].perRequest[i].samples, &parts[1].perRequest[i].samples}),
              load::latency_summary(whole.perRequest[i].samples));
  }
  std::vector<Sample> none;
  EXPECT_EQ(load::latency_summary({&none, &none}), load::LatencySummary{});

  // 150 distinct texts in each of two shards: the sum keeps 200 of them, every failure counted.
  load::LoadTally a(1), b(1), all(1);
  // Each shard stays under the limit of 200 by itself, and only the merge goes past it with 300
  // distinct texts. The bound must therefore hold in merge_counts as well.
  for (int i = 0; i < 150; ++i) {
    load::record_attempt(a, {0, std::nullopt, 0, 1, "a" + std::to_string(i)});
    load::record_attempt(b, {0, std::nullopt, 0, 1, "b" + std::to_string(i)});
  }
  load::merge_counts(all, a);
  load::merge_counts(all, b);
  EXPECT_EQ(all.errors.size(), 200u);
  EXPECT_EQ(all.failed, 300u);
}

// The users of each loop record into that loop's shard; a tick reads them all.
TEST(LoadStats, TickWindowsPartitionTheSamples) {
  load::LoadShared shared;
  shared.requests.resize(1);
  shared.split_tally(3);
  std::mt19937 rng(3);
  std::vector<Sample> all;
  std::uint64_t failed = 0;
  double previous = 0;
  for (int w = 0; w < 6; ++w) {
    SCOPED_TRACE(w);
    std::vector<Sample> window;
    std::uint64_t window_failed = 0;
    // The third window is forced empty to cover a tick without samples, between windows of up to
    // 299.
    const int n = w == 2 ? 0 : static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) {
      Sample s = rng() % 100000;
      bool fails = rng() % 7 == 0;
      // An arbitrary user number is mapped to one of the three shards, so a window's samples lie
      // scattered over them.
      load::record_attempt(shared.shard_of(rng()).tally, {0, 200, 1, s, fails ? std::optional<std::string>("x") : std::nullopt});
      window.push_back(s);
      all.push_back(s);
      window_failed += fails;
    }
    failed += window_failed;
    // The snapshot also closes the window: the next tick's counts start from zero, while the
    // totals keep growing over the run.
    auto tick = load::tick_snapshot(shared, previous);
    auto expected = load::latency_summary(window);  // sorted: the merged window's order is the shards
    EXPECT_EQ(tick.requests, window.size());
    EXPECT_EQ(tick.failed, window_failed);
    EXPECT_EQ(tick.p50, expected.p50);
    EXPECT_EQ(tick.p95, expected.p95);
    EXPECT_EQ(tick.p99, expected.p99);
    EXPECT_EQ(tick.avg, expected.avg);
    EXPECT_EQ(tick.totalRequests, all.size());
    EXPECT_EQ(tick.totalFailed, failed);
    EXPECT_EQ(tick.elapsedSecs, std::round(tick.elapsedSecs * 1000) / 1000);
    // Two ticks may fall in the same rounded millisecond, so the time can repeat but must not go
    // back.
    EXPECT_GE(tick.elapsedSecs, previous);
    if (n == 0) {
      EXPECT_EQ(tick.rps, 0);
      EXPECT_EQ(tick.p50, 0);
    }
    // Ticks a moment apart divide by a millisecond at least, never by the tiny span.
    EXPECT_LE(tick.rps, static_cast<double>(window.size()) / 0.001);
    // The next tick measures its rate from this tick's time.
    previous = tick.elapsedSecs;
  }
}

TEST(LoadStats, RunFormulas) {
  EXPECT_EQ(load::per_second(0, 0), 0);
  // The span is raised to a millisecond: 5 / 0.001 = 5000, not 5 / 0.0002 = 25000. Above that
  // floor the division is exact.
  EXPECT_EQ(load::per_second(5, 0.0002), 5000);
  EXPECT_EQ(load::per_second(250, 1.0004), 250 / 1.0004);
  EXPECT_EQ(load::error_rate(0, 0), 0);
  EXPECT_EQ(load::error_rate(3, 3), 100);
  // Rounds down: 2999.999999 ms stays 2999.
  EXPECT_EQ(load::to_millis(std::chrono::nanoseconds(2'999'999'999)), 2999u);
}

TEST(LoadStats, ThresholdsInOrderOnlyWhenSet) {
  load::LoadReport r;
  r.latency.p95 = 250;
  r.latency.p99 = 400;
  r.errorRate = 2.5;
  r.rps = 9.5;
  // The two limits left unset give no result row at all, rather than a passing one.
  load::Thresholds only_two;
  only_two.p95Ms = 200;
  only_two.minRps = 10;
  EXPECT_EQ(load::evaluate_thresholds(only_two, r),
            (std::vector<load::ThresholdResult>{{"p95", 200, 250, false}, {"rps", 10, 9.5, false}}));
  // A value equal to its limit passes, for maximums and for the minimum rate alike. Only p99
  // fails, 400 against 399.9.
  load::Thresholds all{250, 399.9, 2.5, 9.5};
  EXPECT_EQ(load::evaluate_thresholds(all, r),
            (std::vector<load::ThresholdResult>{
                {"p95", 250, 250, true}, {"p99", 399.9, 400, false}, {"error rate", 2.5, 2.5, true}, {"rps", 9.5, 9.5, true}}));
  EXPECT_TRUE(load::evaluate_thresholds({}, r).empty());
}

TEST(LoadStats, RampUpDelays) {
  // The expected delay is k × ramp × 1000 / users, rounded down: user 2 of 3 over 1 s waits 2000 /
  // 3 = 666 ms. User 0 starts at once, and the last starts before the ramp-up ends.
  struct Case {
    std::uint64_t users, ramp;
    std::vector<std::uint64_t> delays;
  } cases[] = {
      {4, 2, {0, 500, 1000, 1500}},
      {3, 1, {0, 333, 666}},
      {10, 5, {0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500}},
      {5, 0, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.users) + " users over " + std::to_string(c.ramp) + " s");
    for (std::uint64_t k = 0; k < c.users; ++k) EXPECT_EQ(load::start_delay_ms(k, c.ramp, c.users), c.delays[k]);
  }
  // A product too large for 64 bits gives the maximum, not a small wrapped delay.
  EXPECT_EQ(load::start_delay_ms(999, UINT64_MAX, 1000), UINT64_MAX);
}

TEST(LoadStats, ValidationTexts) {
  // A null error means the config is accepted. Zero switches a limit off, so a run needs at least
  // one of duration and request count. The rows sit on both sides of 1000 users and 3600 s.
  struct Case {
    std::uint64_t users, duration, max;
    const char* error;
  } cases[] = {
      {0, 30, 0, "Virtual users must be between 1 and 1000."},
      {1001, 30, 0, "Virtual users must be between 1 and 1000."},
      {1000, 30, 0, nullptr},
      {1, 0, 0, "Set a duration or a request count."},
      {1, 0, 5, nullptr},
      {1, 3601, 0, "Duration can be at most 3600 seconds."},
      {1, 3600, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.users) + "/" + std::to_string(c.duration) + "/" + std::to_string(c.max));
    load::LoadConfig config;
    config.virtualUsers = c.users;
    config.durationSecs = c.duration;
    config.maxRequests = c.max;
    auto refused = load::validate(config);
    // If a bad config is accepted, "runs" stands in for the message, so the test fails with a
    // readable difference.
    if (c.error) EXPECT_EQ(refused.value_or("runs"), c.error);
    else EXPECT_FALSE(refused);
  }
}

TEST(LoadStats, SkippedMethodsAndOriginKeys) {
  // The whole name must match, ignoring case, so "wss" and "grpcs" are not skipped.
  for (const char* m : {"ws", "WS", "Ws", "grpc", "GRPC", "gRPC"}) EXPECT_TRUE(load::is_skipped_method(m)) << m;
  for (const char* m : {"GET", "wss", "", "grpcs"}) EXPECT_FALSE(load::is_skipped_method(m)) << m;
  // The host is lowercased and the scheme's default port dropped, so different spellings of one
  // origin share a key. Text that does not parse is its own key.
  EXPECT_EQ(load::origin_key("http://Example.com:80/a?b"), "http://example.com");
  EXPECT_EQ(load::origin_key("https://h:8443/x"), "https://h:8443");
  EXPECT_EQ(load::origin_key("not a url"), "not a url");
}

TEST(LoadStats, FailureTextDropsTheUrlPartAndIsBounded) {
  EXPECT_EQ(load::failure_text("error sending request for url (http://x/a): connection refused"),
            "error sending request: connection refused");
  // A closing parenthesis before the "for url (" marker does not end the URL part, so the text
  // stays whole.
  EXPECT_EQ(load::failure_text("a): b for url (x"), "a): b for url (x");
  EXPECT_EQ(load::failure_text("Couldn't connect to server"), "Couldn't connect to server");
  std::string long_text;
  // The bound counts characters, not bytes: 800 bytes are cut to 300 characters, and no two-byte
  // character is split.
  for (int i = 0; i < 400; ++i) long_text += "é";
  auto cut = load::failure_text(long_text);
  EXPECT_EQ(cut.size(), 600u);  // 300 two-byte characters
}

}  // namespace
