// The run loop with the request step, the pause and the clock replaced: iterations against
// rows, the flow of extracted values, bail, the pauses, the counts and the streamed results;
// the records' JSON forms and the pass rule.
#include <gtest/gtest.h>

#include "core/runner/runner.hpp"
#include "tests/runner/support.hpp"

using namespace molvek::runner;
using molvek::Variables;
using molvek::model::HttpRequest;
namespace asio = boost::asio;

namespace {

HttpRequest request(std::string id) {
  HttpRequest r;
  r.id = id;
  r.name = id;
  r.url = "http://h/" + id;
  return r;
}

// A fake world: each step records what it saw; `script` decides the result.
struct World {
  std::vector<std::pair<std::string, Variables>> seen;  // request id, variables given
  std::vector<std::string> log;                          // "run a", "pause 500", in order
  std::chrono::steady_clock::time_point clock{};
  std::function<void(const HttpRequest&, const Variables&, RequestResult&)> script;

  RunHooks hooks() {
    RunHooks h;
    h.runOne = [this](const HttpRequest& r, const Variables& v, const RunOptions&) -> asio::awaitable<RequestResult> {
      seen.emplace_back(r.id, v);
      log.push_back("run " + r.id);
      RequestResult out;
      out.requestId = r.id;
      out.name = r.name;
      out.method = "GET";
      out.url = r.url;
      out.status = 200;
      out.passed = true;
      if (script) script(r, v, out);
      clock += std::chrono::milliseconds(10);
      co_return out;
    };
    h.pause = [this](std::uint64_t ms) -> asio::awaitable<void> {
      log.push_back("pause " + std::to_string(ms));
      clock += std::chrono::milliseconds(ms);
      co_return;
    };
    h.now = [this] { return clock; };
    return h;
  }

  RunReport run(std::vector<HttpRequest> requests, Variables vars, std::vector<DataRow> rows, std::uint64_t iterations,
                RunOptions options = {}, std::vector<RequestResult>* streamed = nullptr) {
    return test::run_sync([&](asio::any_io_executor ex) {
      return run_collection(ex, requests, vars, rows, iterations, options,
                            [streamed](const RequestResult& r) { if (streamed) streamed->push_back(r); }, hooks());
    });
  }
};

std::vector<DataRow> rows(std::size_t n) {
  std::vector<DataRow> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({{"row", std::to_string(i + 1)}});
  return out;
}

}  // namespace

TEST(RunCollection, IterationsAgainstRows) {
  struct Case {
    const char* name;
    std::size_t rows;
    std::uint64_t iterations;
    std::uint64_t expected;
    std::vector<std::string> used;  // the "row" value each iteration saw
  } const cases[] = {
      {"nothing: one", 0, 0, 1, {}},
      {"three without data", 0, 3, 3, {}},
      {"rows alone", 4, 0, 4, {"1", "2", "3", "4"}},
      {"fewer iterations than rows", 4, 2, 2, {"1", "2"}},
      {"more iterations: last row reused", 4, 6, 6, {"1", "2", "3", "4", "4", "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    RunReport report = w.run({request("a")}, {}, rows(c.rows), c.iterations);
    EXPECT_EQ(report.iterations, c.expected);
    ASSERT_EQ(report.results.size(), c.expected);
    EXPECT_EQ(report.data.size(), c.used.size());
    for (std::size_t i = 0; i < c.used.size(); ++i) {
      EXPECT_EQ(w.seen[i].second.at("row"), c.used[i]);
      EXPECT_EQ(report.data[i].at("row"), c.used[i]);
    }
    for (std::size_t i = 0; i < report.results.size(); ++i) EXPECT_EQ(report.results[i].iteration, i);
    EXPECT_EQ(planned_iterations(c.rows, c.iterations), c.expected);
  }
}

TEST(RunCollection, EmptyRequestListStillCountsIterations) {
  World w;
  RunReport report = w.run({}, {{"x", "1"}}, {}, 3);
  EXPECT_TRUE(report.results.empty());
  EXPECT_EQ(report.iterations, 3u);
  EXPECT_EQ(report.totalMs, 0u);
  EXPECT_EQ(report.variables, (Variables{{"x", "1"}}));
}

TEST(RunCollection, ExtractedValuesFlowForwardAndRowsStayOutOfTheRunVariables) {
  World w;
  int n = 0;
  w.script = [&](const HttpRequest& r, const Variables&, RequestResult& out) {
    if (r.id == "login") out.extracted["token"] = "t" + std::to_string(++n);
  };
  std::vector<DataRow> data = {{{"user", "ann"}}, {{"user", "bob"}, {"token", "from-row"}}, {{"user", "cy"}}};
  RunReport report = w.run({request("login"), request("use")}, {{"base", "b"}}, data, 0);
  ASSERT_EQ(w.seen.size(), 6u);
  EXPECT_EQ(w.seen[0].second.count("token"), 0u);
  EXPECT_EQ(w.seen[1].second.at("token"), "t1") << "the next request of the same iteration";
  EXPECT_EQ(w.seen[2].second.at("token"), "from-row") << "a row replaces it at the start of its iteration";
  EXPECT_EQ(w.seen[3].second.at("token"), "t2") << "until an extraction writes it again";
  EXPECT_EQ(w.seen[4].second.at("token"), "t2") << "later iterations start from the run variables";
  EXPECT_EQ(w.seen[4].second.at("user"), "cy");
  EXPECT_EQ(report.variables, (Variables{{"base", "b"}, {"token", "t3"}})) << "no row value in the run variables";
}

TEST(RunCollection, BailEndsAtTheFirstFailure) {
  World w;
  w.script = [](const HttpRequest& r, const Variables&, RequestResult& out) { out.passed = r.id != "b"; };
  RunOptions bail;
  bail.bail = true;
  RunReport report = w.run({request("a"), request("b"), request("c")}, {}, {}, 3, bail);
  ASSERT_EQ(report.results.size(), 2u);
  EXPECT_EQ(report.iterations, 1u);
  EXPECT_EQ(report.passed, 1u);
  EXPECT_EQ(report.failed, 1u);

  World first;
  first.script = [](const HttpRequest&, const Variables&, RequestResult& out) { out.passed = false; };
  RunReport one = first.run({request("a"), request("b")}, {}, rows(4), 0, bail);
  EXPECT_EQ(one.results.size(), 1u);
  EXPECT_EQ(one.iterations, 1u);
  EXPECT_EQ(one.failed, 1u);

  World no_bail;
  no_bail.script = w.script;
  EXPECT_EQ(no_bail.run({request("a"), request("b"), request("c")}, {}, {}, 2).results.size(), 6u);
}

TEST(RunCollection, PausesFallBetweenEveryTwoRequestsAcrossIterations) {
  World w;
  RunOptions options;
  options.delayMs = 500;
  RunReport report = w.run({request("a"), request("b"), request("c")}, {}, {}, 2, options);
  EXPECT_EQ(w.log, (std::vector<std::string>{"run a", "pause 500", "run b", "pause 500", "run c", "pause 500", "run a",
                                             "pause 500", "run b", "pause 500", "run c"}));
  EXPECT_EQ(report.totalMs, 5u * 500 + 6u * 10) << "the injected clock";

  World none;
  none.run({request("a"), request("b")}, {}, {}, 2);
  EXPECT_EQ(std::count_if(none.log.begin(), none.log.end(), [](const std::string& s) { return s.starts_with("pause"); }), 0);
}

TEST(RunCollection, CountsAndStreamedResultsInOrder) {
  World w;
  w.script = [](const HttpRequest& r, const Variables&, RequestResult& out) {
    AssertionResult ok, bad;
    ok.passed = true;
    out.assertions = r.id == "a" ? std::vector<AssertionResult>{ok, ok} : std::vector<AssertionResult>{ok, bad};
    out.passed = r.id == "a";
  };
  std::vector<RequestResult> streamed;
  RunReport report = w.run({request("a"), request("b")}, {}, rows(2), 0, {}, &streamed);
  EXPECT_EQ(report.passed, 2u);
  EXPECT_EQ(report.failed, 2u);
  EXPECT_EQ(report.assertionsPassed, 6u);
  EXPECT_EQ(report.assertionsFailed, 2u);
  EXPECT_EQ(report.passed + report.failed, report.results.size());
  ASSERT_EQ(streamed.size(), 4u);
  EXPECT_EQ(streamed, report.results) << "each streamed with its iteration set";
  EXPECT_EQ(streamed[3].iteration, 1u);
}

TEST(RunCollection, ASinkThatThrowsStopsNothing) {
  World w;
  RunReport report = test::run_sync([&](asio::any_io_executor ex) {
    return run_collection(ex, {request("a"), request("b")}, {}, {}, 1, {},
                          [](const RequestResult&) { throw std::runtime_error("page gone"); }, w.hooks());
  });
  EXPECT_EQ(report.results.size(), 2u);
}

// 100,000 results whose responses were 64 KiB each, not kept: the report holds only the
// records (an absent response or contract costs one pointer). The bound stated: at most 1 KiB a result for a request with two assertions and one
// extracted value (about 100 MB for 100,000 results at most, against 6.4 GB had the bodies
// stayed); the measured figure of 10,000 results is in bench/runner.
TEST(RunCollection, HundredThousandResultsWithoutResponsesStayBounded) {
  World w;
  const std::string body(64 << 10, 'x');
  w.script = [&](const HttpRequest&, const Variables&, RequestResult& out) {
    AssertionResult a;
    a.passed = true;
    a.message = "status == 200";
    out.assertions = {a, a};
    out.extracted["id"] = "12345";
    molvek::http::HttpResponse response;
    response.body = body;
    out.response = response;  // what a step keeps when asked to
    out.response.reset();     // keepResponses false: dropped before the result is stored
  };
  RunReport report = w.run({request("a")}, {}, {}, 100'000);
  ASSERT_EQ(report.results.size(), 100'000u);
  std::size_t bytes = 0;
  for (const RequestResult& r : report.results) {
    EXPECT_FALSE(r.response.has_value());
    bytes += result_footprint(r);
  }
  EXPECT_LE(bytes / report.results.size(), 1024u);
}

TEST(RequestResultJson, KeyOrderNullsAndOmissions) {
  RequestResult r;
  r.requestId = "r1";
  r.name = "List";
  r.method = "GET";
  r.url = "http://h/";
  EXPECT_EQ(molvek::json::to_text(r),
            R"({"iteration":0,"requestId":"r1","name":"List","method":"GET","url":"http://h/","status":null,"timeMs":null,)"
            R"("error":null,"assertions":[],"extracted":{},"passed":false,"response":null})");
  molvek::contract::ContractReport spec;
  spec.spec = "S";
  r.contract = spec;
  EXPECT_TRUE(molvek::json::to_text(r).ends_with(R"("passed":false,"response":null,"contract":{"spec":"S","operation":null,)"
                                                 R"("response":null,"bodyChecked":false,"issues":[],"errors":0,"warnings":0,"infos":0}})"));
  auto back = molvek::json::read_text<RequestResult>(molvek::json::to_text(r));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, r);

  auto missing = molvek::json::read_text<RequestResult>(R"({"requestId":"r","name":"n","method":"GET","url":"u","assertions":[],"passed":true})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `extracted` at line 1 column 83");
  auto defaults = molvek::json::read_text<RequestResult>(
      R"({"requestId":"r","name":"n","method":"GET","url":"u","assertions":[],"extracted":{},"passed":true,"extra":1})");
  ASSERT_TRUE(defaults) << defaults.error().message;
  EXPECT_EQ(defaults->iteration, 0u);
  EXPECT_FALSE(defaults->status);
  auto array = molvek::json::read_text<RequestResult>(R"([2,"r","n","GET","u",404,5,null,[],{},false,null,null])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->iteration, 2u);
  EXPECT_EQ(array->status, 404);
}

TEST(RunOptionsJson, ObjectArrayAndRefusals) {
  auto object = molvek::json::read_text<RunOptions>(R"({"bail":true,"delayMs":250,"other":1})");
  ASSERT_TRUE(object) << object.error().message;
  EXPECT_TRUE(object->bail);
  EXPECT_EQ(object->delayMs, 250u);
  EXPECT_EQ(object->send, molvek::transport::SendOptions{});
  EXPECT_FALSE(object->keepResponses);
  EXPECT_TRUE(object->context.jar && object->context.tokens && !object->context.contract);

  auto array = molvek::json::read_text<RunOptions>(R"([{"timeoutMs":5},false,10])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->send.timeoutMs, 5u);
  EXPECT_EQ(array->delayMs, 10u);

  struct Bad {
    const char* text;
    const char* error;
  } const bad[] = {
      {R"({"bail":true,"bail":false})", "duplicate field `bail` at line 1 column 19"},
      {R"([{},false,0,false,1])", "trailing characters at line 1 column 19"},
      {R"({"delayMs":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 13"},
      {R"({"bail":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 13"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    auto r = molvek::json::read_text<RunOptions>(b.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, b.error);
  }
}

TEST(RunReportJson, EveryKeyWrittenAndAllOptionalOnRead) {
  RunReport report;
  EXPECT_EQ(molvek::json::to_text(report),
            R"({"results":[],"iterations":0,"data":[],"passed":0,"failed":0,"assertionsPassed":0,"assertionsFailed":0,"totalMs":0,"variables":{},"authSecrets":[]})");
  auto empty = molvek::json::read_text<RunReport>("{}");
  ASSERT_TRUE(empty);
  auto twice = molvek::json::read_text<RunReport>(R"({"passed":1,"passed":2})");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message.starts_with("duplicate field `passed`"));
}

TEST(PassRule, AssertionsStatusAndContract) {
  AssertionResult ok, bad;
  ok.passed = true;
  molvek::contract::ContractReport clean, broken, warned;
  broken.errors = 1;
  warned.warnings = 3;
  struct Case {
    const char* name;
    std::vector<AssertionResult> assertions;
    std::uint16_t status;
    const molvek::contract::ContractReport* contract;
    bool passed;
  } const cases[] = {
      {"404 without assertions", {}, 404, nullptr, false},
      {"399 without assertions", {}, 399, nullptr, true},
      {"404 with a passing assertion", {ok}, 404, nullptr, true},
      {"200 with a failing one", {ok, bad}, 200, nullptr, false},
      {"contract error fails a pass", {ok}, 200, &broken, false},
      {"warnings leave it", {}, 200, &warned, true},
      {"a clean report", {}, 200, &clean, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(passes(c.assertions, c.status, c.contract), c.passed);
  }
}

TEST(WebSocketChecks, EnabledAssertionsMarkedNotEvaluated) {
  HttpRequest r = request("ws");
  r.method = "WS";
  r.assertions = {{molvek::model::ValueSource::status, "", molvek::model::AssertionOp::eq, "101", true},
                  {molvek::model::ValueSource::body, "$.x", molvek::model::AssertionOp::exists, "", false}};
  auto marked = unevaluated_websocket_assertions(r);
  ASSERT_EQ(marked.size(), 1u) << "a disabled assertion gives none";
  EXPECT_FALSE(marked[0].passed);
  EXPECT_FALSE(marked[0].actual);
  EXPECT_EQ(marked[0].message, "status == 101: not evaluated (a WebSocket request is checked by its handshake only)");
}
