/*
 * Binds each load-test record to the table of JSON keys that both reading and writing go through.
 * The two readers and two writers at the end name only the outermost type; nested records such as
 * the latency summary or the timeline entries are handled through their own tables. The order of
 * entries in a table is part of the format: it sets the order of the written keys and the
 * positions when a record is read from an array. Keys entered with field may be absent, those
 * entered with required may not.
 */
#include "core/load/records.hpp"

namespace molvek::load {

// The table is a function-local static, so it is built once on the first call, even with several
// threads calling, and the returned reference stays valid afterwards.
const json::RecordDef<Thresholds>& Thresholds::json_record() {
  // Defaulted optionals: absent and null both leave a limit unset, and null is written back.
  static const auto def = json::RecordDef<Thresholds>("Thresholds")
                              .field("p95Ms", &Thresholds::p95Ms)
                              .field("p99Ms", &Thresholds::p99Ms)
                              .field("errorRate", &Thresholds::errorRate)
                              .field("minRps", &Thresholds::minRps);
  return def;
}

// An absent key leaves the member's initializer in place: {"virtualUsers":50} reads as 50 users
// for 30 seconds with no request budget and no limits set. The thresholds key may be left out, but
// a null there is an error, unlike a null for a single limit inside it.
const json::RecordDef<LoadConfig>& LoadConfig::json_record() {
  static const auto def = json::RecordDef<LoadConfig>("LoadConfig")
                              .field("virtualUsers", &LoadConfig::virtualUsers)
                              .field("durationSecs", &LoadConfig::durationSecs)
                              .field("maxRequests", &LoadConfig::maxRequests)
                              .field("rampUpSecs", &LoadConfig::rampUpSecs)
                              .field("thinkTimeMs", &LoadConfig::thinkTimeMs)
                              .field("thresholds", &LoadConfig::thresholds);
  return def;
}

// A report may omit its latency altogether, but a latency object that is present needs all seven
// keys; without avg it fails with "missing field `avg`".
const json::RecordDef<LatencySummary>& LatencySummary::json_record() {
  static const auto def = json::RecordDef<LatencySummary>("LatencySummary")
                              .required("min", &LatencySummary::min)
                              .required("avg", &LatencySummary::avg)
                              .required("p50", &LatencySummary::p50)
                              .required("p90", &LatencySummary::p90)
                              .required("p95", &LatencySummary::p95)
                              .required("p99", &LatencySummary::p99)
                              .required("max", &LatencySummary::max);
  return def;
}

const json::RecordDef<RequestStats>& RequestStats::json_record() {
  static const auto def = json::RecordDef<RequestStats>("RequestStats")
                              .required("requestId", &RequestStats::requestId)
                              .required("name", &RequestStats::name)
                              .required("method", &RequestStats::method)
                              .required("requests", &RequestStats::requests)
                              .required("failed", &RequestStats::failed)
                              .required("latency", &RequestStats::latency);
  return def;
}

// The key is text because one table serves both tallies of a report, statuses and errors. In array
// form an entry reads as ["200", 42].
const json::RecordDef<Count>& Count::json_record() {
  static const auto def =
      json::RecordDef<Count>("Count").required("key", &Count::key).required("count", &Count::count);
  return def;
}

// Used for the single tick and for each entry of a report's timeline, so a changed key alters both
// outputs. Here avg follows the percentiles, whereas LatencySummary has it second, which matters
// when reading from arrays.
const json::RecordDef<LoadTick>& LoadTick::json_record() {
  static const auto def = json::RecordDef<LoadTick>("LoadTick")
                              .required("elapsedSecs", &LoadTick::elapsedSecs)
                              .required("activeUsers", &LoadTick::activeUsers)
                              .required("requests", &LoadTick::requests)
                              .required("failed", &LoadTick::failed)
                              .required("rps", &LoadTick::rps)
                              .required("p50", &LoadTick::p50)
                              .required("p95", &LoadTick::p95)
                              .required("p99", &LoadTick::p99)
                              .required("avg", &LoadTick::avg)
                              .required("totalRequests", &LoadTick::totalRequests)
                              .required("totalFailed", &LoadTick::totalFailed);
  return def;
}

// These are the outcomes listed under a report's own thresholds key; the limits that were asked
// for sit under config.thresholds as an object.
const json::RecordDef<ThresholdResult>& ThresholdResult::json_record() {
  static const auto def = json::RecordDef<ThresholdResult>("ThresholdResult")
                              .required("name", &ThresholdResult::name)
                              .required("limit", &ThresholdResult::limit)
                              .required("actual", &ThresholdResult::actual)
                              .required("passed", &ThresholdResult::passed);
  return def;
}

// Every key is optional, so {} reads as a report of defaults. Inserting a key anywhere but at the
// end would shift the array positions after it; bodiesCut is the eighteenth value.
const json::RecordDef<LoadReport>& LoadReport::json_record() {
  static const auto def = json::RecordDef<LoadReport>("LoadReport")
                              .field("config", &LoadReport::config)
                              .field("startedAtMs", &LoadReport::startedAtMs)
                              .field("durationMs", &LoadReport::durationMs)
                              .field("stopped", &LoadReport::stopped)
                              .field("requests", &LoadReport::requests)
                              .field("failed", &LoadReport::failed)
                              .field("iterations", &LoadReport::iterations)
                              .field("rps", &LoadReport::rps)
                              .field("errorRate", &LoadReport::errorRate)
                              .field("bytesReceived", &LoadReport::bytesReceived)
                              .field("latency", &LoadReport::latency)
                              .field("perRequest", &LoadReport::perRequest)
                              .field("statuses", &LoadReport::statuses)
                              .field("errors", &LoadReport::errors)
                              .field("timeline", &LoadReport::timeline)
                              .field("thresholds", &LoadReport::thresholds)
                              .field("skipped", &LoadReport::skipped)
                              .field("bodiesCut", &LoadReport::bodiesCut);
  return def;
}

// Checks shape and types only: a config with 0 virtual users is read without error here, as the
// ranges are left to the engine.
Result<LoadConfig> read_config(const json::Value& value) { return json::read_value<LoadConfig>(value); }
Result<LoadReport> read_report(const json::Value& value) { return json::read_value<LoadReport>(value); }

std::string write_report(const LoadReport& report) { return json::to_text(report); }
std::string write_tick(const LoadTick& tick) { return json::to_text(tick); }

}  // namespace molvek::load
