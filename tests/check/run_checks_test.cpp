#include <gtest/gtest.h>

#include "core/check/check.hpp"

namespace molvek::check {
namespace {

using model::Assertion;
using model::AssertionOp;
using model::Extraction;
using model::ValueSource;

http::HttpResponse json_response() {
  http::HttpResponse r;
  r.status = 201;
  r.headers = {{"X-Request-Id", "r-9"}};
  r.body = R"({"id":"u-7","name":"Ann","items":[{"id":1},{"id":2}]})";
  return r;
}

TEST(RunChecks, ExtractionsComeFirstAndResultsKeepTheTemplate) {
  model::HttpRequest req;
  req.extract = {
      {"id", ValueSource::body, "$.id", true},
      {" id ", ValueSource::body, "$.items[-1].id", true},  // same trimmed name: the later value wins
      {"  ", ValueSource::body, "$.name", true},            // blank: skipped
      {"off", ValueSource::body, "$.name", false},
      {"missing", ValueSource::body, "$.nope", true},      // nothing found: nothing stored
      {"rid", ValueSource::header, "x-request-id", true},
  };
  req.assertions = {
      {ValueSource::body, "$.items[-1].id", AssertionOp::eq, "{{id}}", true},
      {ValueSource::status, "", AssertionOp::eq, "{{expected}}", true},
      {ValueSource::body, "$.name", AssertionOp::eq, "Bob", false},  // disabled: no result
      {ValueSource::header, "x-request-id", AssertionOp::eq, "{{ rid }}", true},
      {ValueSource::body, "{{path}}", AssertionOp::exists, "", true},  // paths are never resolved
  };
  const Variables vars{{"expected", "200"}, {"id", "caller's"}, {"path", "$.id"}};
  const CheckOutcome out = run_checks(req, json_response(), vars);

  EXPECT_EQ(out.extracted, (std::map<std::string, std::string>{{"id", "2"}, {"rid", "r-9"}}));
  ASSERT_EQ(out.assertions.size(), 4u);
  EXPECT_TRUE(out.assertions[0].passed);
  EXPECT_EQ(out.assertions[0].message, "$.items[-1].id == 2");
  EXPECT_EQ(out.assertions[0].assertion, req.assertions[0]);
  EXPECT_EQ(out.assertions[0].assertion.expected, "{{id}}");
  EXPECT_FALSE(out.assertions[1].passed);
  EXPECT_EQ(out.assertions[1].message, "status == 200: got 201");
  EXPECT_EQ(out.assertions[1].actual, "201");
  EXPECT_TRUE(out.assertions[2].passed);
  EXPECT_EQ(out.assertions[2].message, "header x-request-id == r-9");
  EXPECT_FALSE(out.assertions[3].passed);
  EXPECT_EQ(out.assertions[3].message, "{{path}} exists: value not found");
}

TEST(RunChecks, NothingToRun) {
  const CheckOutcome out = run_checks(model::HttpRequest{}, json_response(), {});
  EXPECT_TRUE(out.assertions.empty());
  EXPECT_TRUE(out.extracted.empty());
}

TEST(AssertionResultJson, OrderNullsAndRequiredKeys) {
  AssertionResult r{{ValueSource::status, "", AssertionOp::eq, "200", true}, false, std::nullopt, "status == 200: value not found"};
  EXPECT_EQ(json::to_text(r),
            R"({"assertion":{"source":"status","path":"","op":"eq","expected":"200","enabled":true},"passed":false,)"
            R"("actual":null,"message":"status == 200: value not found"})");
  r.actual = "404";
  auto back = json::read_value<AssertionResult>(json::to_value(r));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, r);

  auto without_actual = json::read_text<AssertionResult>(R"({"assertion":{"op":"eq"},"passed":true,"message":"m"})");
  ASSERT_TRUE(without_actual.ok());
  EXPECT_EQ(without_actual->actual, std::nullopt);
  for (const char* text : {R"({"passed":true,"message":"m"})", R"({"assertion":{"op":"eq"},"message":"m"})",
                           R"({"assertion":{"op":"eq"},"passed":true})"}) {
    SCOPED_TRACE(text);
    auto bad = json::read_text<AssertionResult>(text);
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().message.starts_with("missing field `")) << bad.error().message;
  }
}

}  // namespace
}  // namespace molvek::check

namespace molvek::check {
namespace {

// Which checks read a secret, by the one rule. Such a check's message holds neither
// the value it read nor what it expected, right guess or wrong; the others read as before.
TEST(RunChecks, AChecksMessageHidesTheSecretItReads) {
  http::HttpResponse r;
  r.status = 200;
  r.headers = {{"X-Echo", "Zq8%2BKp2/Vw9%3DLr4Tx6N"}, {"X-Api-Key", "plain-looking"}, {"X-Trace", "t-1"}};
  r.body = R"({"access_token":"at-Q7mP2xL9","note":"see eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U","id":"u-7"})";
  const Variables vars{{"secret:key", "Zq8+Kp2/Vw9=Lr4Tx6N"}, {"baseUrl", "https://api.test"}};
  struct Case {
    const char* name;
    Assertion check;
    bool secret;
    const char* message;  // of the wrong guess
  } const cases[] = {
      {"a saved secret echoed percent-encoded", {ValueSource::header, "x-echo", AssertionOp::matches, "Zz*", true}, true,
       "header x-echo matches <hidden>: got <hidden>"},
      {"a secret-named header", {ValueSource::header, "X-Api-Key", AssertionOp::eq, "nope", true}, true,
       "header X-Api-Key == <hidden>: got <hidden>"},
      {"a secret-named member", {ValueSource::body, "$.access_token", AssertionOp::matches, "at-Zz*", true}, true,
       "$.access_token matches <hidden>: got <hidden>"},
      {"a credential by its shape", {ValueSource::body, "$.note", AssertionOp::contains, "eyJzz", true}, true,
       "$.note contains <hidden>: got <hidden>"},
      {"the whole body holding one", {ValueSource::body, "", AssertionOp::contains, "zz", true}, true,
       "body contains <hidden>: got <hidden>"},
      {"compared with a secret", {ValueSource::status, "", AssertionOp::eq, "{{secret:key}}", true}, true,
       "status == <hidden>: got <hidden>"},
      {"compared with an extracted secret", {ValueSource::body, "$.id", AssertionOp::eq, "{{tok}}", true}, true,
       "$.id == <hidden>: got <hidden>"},
      {"a plain header", {ValueSource::header, "x-trace", AssertionOp::eq, "t-2", true}, false,
       "header x-trace == t-2: got t-1"},
      {"a plain member", {ValueSource::body, "$.id", AssertionOp::eq, "u-8", true}, false, "$.id == u-8: got u-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::HttpRequest req;
    req.extract = {{"tok", ValueSource::body, "$.access_token", true}};
    req.assertions = {c.check};
    const CheckOutcome out = run_checks(req, r, vars);
    ASSERT_EQ(out.assertions.size(), 1u);
    EXPECT_EQ(out.assertions[0].secret, c.secret);
    EXPECT_FALSE(out.assertions[0].passed);
    EXPECT_EQ(out.assertions[0].message, c.message);
    // The load tester's mode judges a failed check as every other caller does.
    EXPECT_EQ(run_checks(req, r, vars, Judged::failed).assertions, out.assertions);
  }
}

TEST(RunChecks, OnlyFailedChecksAreJudgedWhenOnlyTheirMessagesAreRead) {
  http::HttpResponse r;
  r.status = 200;
  r.body = R"({"access_token":"at-Q7mP2xL9"})";
  model::HttpRequest req;
  req.extract = {{"tok", ValueSource::body, "$.access_token", true}};
  req.assertions = {{ValueSource::status, "", AssertionOp::eq, "200", true},
                    {ValueSource::body, "$.access_token", AssertionOp::eq, "at-Q7mP2xL9", true},
                    {ValueSource::body, "$.access_token", AssertionOp::eq, "at-wrong", true}};
  const Variables vars{{"secret:key", "Zq8+Kp2/Vw9=Lr4Tx6N"}};
  const CheckOutcome every = run_checks(req, r, vars);
  const CheckOutcome failed = run_checks(req, r, vars, Judged::failed);
  ASSERT_EQ(failed.assertions.size(), 3u);
  EXPECT_EQ(failed.extracted, every.extracted);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(failed.assertions[i].passed);
    EXPECT_EQ(failed.assertions[i].message, "");  // not read, so not made
    EXPECT_EQ(every.assertions[i].passed, true);
  }
  EXPECT_EQ(every.assertions[0].message, "status == 200");
  EXPECT_EQ(failed.assertions[2], every.assertions[2]);
  EXPECT_EQ(failed.assertions[2].message, "$.access_token == <hidden>: got <hidden>");
}

}  // namespace
}  // namespace molvek::check
