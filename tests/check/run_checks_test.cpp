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
