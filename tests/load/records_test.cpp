// The load records both ways: defaults, the integer and float rules, the reader's texts, the
// array forms, and the exact compact text written.

#include <gtest/gtest.h>

#include "core/load/records.hpp"

namespace {

using molvek::load::LoadConfig;
using molvek::load::LoadReport;
using molvek::load::LoadTick;
using Json = molvek::json::Value;

// Parses the text into a Json value first, then runs the config reader on it, and flattens the
// outcome to one string: "ok" on success, otherwise the reader's message. A table row can then
// expect acceptance or an exact error in the same column.
std::string config_error(const char* text) {
  auto r = molvek::load::read_config(Json::parse(text));
  return r ? std::string("ok") : r.error().message;
}

// Same shape as config_error, but through read_report, so nested records are reached by way of the
// report's fields.
std::string report_error(const char* text) {
  auto r = molvek::load::read_report(Json::parse(text));
  return r ? std::string("ok") : r.error().message;
}

TEST(LoadRecords, EmptyConfigTakesTheDefaults) {
  // The ASSERT_TRUE that follows each read ends the test on failure, so the result is dereferenced
  // only when it holds a value.
  auto c = molvek::load::read_config(Json::parse("{}"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->virtualUsers, 10u);
  EXPECT_EQ(c->durationSecs, 30u);
  EXPECT_EQ(c->maxRequests, 0u);
  EXPECT_EQ(c->rampUpSecs, 0u);
  EXPECT_EQ(c->thinkTimeMs, 0u);
  EXPECT_EQ(c->thresholds, molvek::load::Thresholds{});
}

TEST(LoadRecords, BudgetOnlyAndDefaultDuration) {
  // An explicit 0 for durationSecs must survive as 0 and not be replaced by the default; the
  // second read shows that only an absent key yields 30, even when maxRequests is given.
  auto a = molvek::load::read_config(Json::parse(R"({"maxRequests":100,"durationSecs":0})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->durationSecs, 0u);
  EXPECT_EQ(a->maxRequests, 100u);
  auto b = molvek::load::read_config(Json::parse(R"({"maxRequests":100})"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->durationSecs, 30u);
}

TEST(LoadRecords, ConfigReaderTexts) {
  // A negative integer is an invalid value, while a fraction or a string is an invalid type.
  // Arrays fill fields by position: [1,2,3] is accepted with the remaining fields left out, but
  // seven items exceed the six config fields and five exceed the four in thresholds. Unknown keys
  // are ignored.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"virtualUsers":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"virtualUsers":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"virtualUsers":"10"})", "invalid type: string \"10\", expected u64"},
      {R"({"thresholds":null})", "invalid type: null, expected struct Thresholds"},
      {R"({"thresholds":{"p95Ms":"x"}})", "invalid type: string \"x\", expected f64"},
      {R"({"thresholds":[1,2,3,4,5]})", "invalid length 5, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct LoadConfig"},
      {R"([1,2,3])", "ok"},
      {R"([1,2,3,4,5,{},7])", "invalid length 7, expected fewer elements in array"},
      {R"({"unknown":1,"thresholds":[300]})", "ok"},
  };
  for (const auto& c : cases) {
    // Adds the input text to a failure message, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(config_error(c.json), c.error);
  }
}

TEST(LoadRecords, DuplicateKeyInTextIsRefused) {
  // Goes straight from text to the record, so the message carries a position. Column 32 is the
  // closing quote of the second key: the first pair and its comma end at column 18, and the
  // 14-character quoted key fills 19 to 32.
  auto r = molvek::json::read_text<LoadConfig>(R"({"virtualUsers":1,"virtualUsers":2})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "duplicate field `virtualUsers` at line 1 column 32");
}

TEST(LoadRecords, ThresholdsNullAndNumbersWriteBack) {
  // Null is accepted for a single threshold and means unset, unlike null for the whole thresholds
  // object, which the table above refuses. The integer 300 is stored as a double and written back
  // as 300.0.
  auto c = molvek::load::read_config(Json::parse(R"({"thresholds":{"p95Ms":300,"errorRate":null}})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->thresholds.p95Ms, 300.0);
  EXPECT_FALSE(c->thresholds.errorRate);
  EXPECT_EQ(molvek::json::to_text(c->thresholds), R"({"p95Ms":300.0,"p99Ms":null,"errorRate":null,"minRps":null})");
}

TEST(LoadRecords, ReportReaderTexts) {
  // An empty report is accepted, but the nested rows are strict: a tick object without avg fails,
  // and arrays need their full length, so 10 items fail for a tick where 11 pass.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"{}", "ok"},
      {R"({"timeline":[{"elapsedSecs":1,"activeUsers":1,"requests":1,"failed":0,"rps":1,"p50":1,"p95":1,"p99":1,"totalRequests":1,"totalFailed":0}]})",
       "missing field `avg`"},
      {R"({"timeline":[[1,1,1,0,1,1,1,1,1,1]]})", "invalid length 10, expected struct LoadTick with 11 elements"},
      {R"({"timeline":[[1,1,1,0,1,1,1,1,1,1,0]]})", "ok"},
      {R"({"latency":[1,2,3]})", "invalid length 3, expected struct LatencySummary with 7 elements"},
      {R"({"perRequest":[["id","n","GET",1,0]]})", "invalid length 5, expected struct RequestStats with 6 elements"},
      {R"({"statuses":[["200"]]})", "invalid length 1, expected struct Count with 2 elements"},
      {R"({"statuses":[{"key":"200","count":-1}]})", "invalid value: integer `-1`, expected u64"},
      {R"({"thresholds":[["p95",1,2]]})", "invalid length 3, expected struct ThresholdResult with 4 elements"},
      {R"({"latency":{"min":null,"avg":0,"p50":0,"p90":0,"p95":0,"p99":0,"max":0}})", "invalid type: null, expected f64"},
      {R"({"config":null})", "invalid type: null, expected struct LoadConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct LoadReport"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(report_error(c.json), c.error);
  }
}

TEST(LoadRecords, WrittenReportHasEveryKeyInOrder) {
  // Only a few fields are set, so the expected text also pins how untouched ones are written:
  // zeros, empty arrays, null thresholds and the config defaults.
  LoadReport r;
  r.rps = 12.0;
  r.errorRate = 0.1;
  r.latency.p50 = 1.234;
  r.statuses.push_back({"200", 5});
  LoadTick t;
  t.elapsedSecs = 1.0;
  // Needs all 17 significant digits, so a writer that rounds would break both the text comparison
  // and the equality check after reading back.
  t.rps = 249.90003998400638;
  r.timeline.push_back(t);
  r.skipped.push_back("socket");
  const std::string text = molvek::load::write_report(r);
  EXPECT_EQ(text,
            R"({"config":{"virtualUsers":10,"durationSecs":30,"maxRequests":0,"rampUpSecs":0,"thinkTimeMs":0,)"
            R"("thresholds":{"p95Ms":null,"p99Ms":null,"errorRate":null,"minRps":null}},"startedAtMs":0,)"
            R"("durationMs":0,"stopped":false,"requests":0,"failed":0,"iterations":0,"rps":12.0,"errorRate":0.1,)"
            R"("bytesReceived":0,"latency":{"min":0.0,"avg":0.0,"p50":1.234,"p90":0.0,"p95":0.0,"p99":0.0,"max":0.0},)"
            R"("perRequest":[],"statuses":[{"key":"200","count":5}],"errors":[],"timeline":[{"elapsedSecs":1.0,)"
            R"("activeUsers":0,"requests":0,"failed":0,"rps":249.90003998400638,"p50":0.0,"p95":0.0,"p99":0.0,"avg":0.0,)"
            R"("totalRequests":0,"totalFailed":0}],"thresholds":[],"skipped":["socket"],"bodiesCut":0})");
  auto back = molvek::load::read_report(Json::parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
}

TEST(LoadRecords, NonFiniteFloatsAreNull) {
  LoadTick t;
  // JSON has no infinity, so the writer puts null in its place. Only the writing side is checked
  // here.
  t.rps = std::numeric_limits<double>::infinity();
  EXPECT_NE(molvek::load::write_tick(t).find(R"("rps":null)"), std::string::npos);
}

TEST(LoadRecords, LargestIntegersRoundTrip) {
  // This is 2^64 - 1, the largest u64. Passing through a double would round it to
  // 18446744073709551616, so both reading and writing must keep it as an integer.
  auto r = molvek::load::read_report(Json::parse(R"({"bytesReceived":18446744073709551615})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytesReceived, 18446744073709551615ull);
  EXPECT_NE(molvek::load::write_report(*r).find("18446744073709551615"), std::string::npos);
}

}  // namespace
