#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/check/suggest.hpp"

namespace molvek::check {
namespace {

using model::AssertionOp;
using model::ValueSource;

json::Value golden(const std::string& file) {
  const char* root = std::getenv("MOLVEK_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(root ? root : ".") / "tests/golden/check" / file);
  return json::Value::parse(in);
}

http::HttpResponse response_of(const json::Value& r) {
  http::HttpResponse out;
  out.status = r.at("status").get<std::uint16_t>();
  out.timeMs = r.at("timeMs").get<std::uint64_t>();
  out.body = r.at("body").get<std::string>();
  out.bodyIsBase64 = r.value("bodyIsBase64", false);
  if (r.contains("headers"))
    for (const auto& h : r.at("headers")) out.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
  return out;
}

// Each row of the table as the golden file writes it.
json::Value test_row(const SuggestedTest& t) {
  const auto a = json::to_value(t.assertion);
  return json::Value::array({a["source"], a["path"], a["op"], a["expected"], t.reason, t.passed});
}
json::Value extraction_row(const SuggestedExtraction& e) {
  return json::Value::array({e.extraction.variable, e.extraction.path, e.reason, e.value ? json::Value(*e.value) : json::Value()});
}

TEST(SuggestTests, GoldenCases) {
  for (const auto& c : golden("suggestions.json")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const TestSuggestions s = suggest_tests(response_of(c["response"]));
    EXPECT_EQ(s.source, "rules");
    EXPECT_EQ(s.summary, std::nullopt);
    json::Value tests = json::Value::array(), extract = json::Value::array();
    for (const auto& t : s.tests) tests.push_back(test_row(t));
    for (const auto& e : s.extract) extract.push_back(extraction_row(e));
    EXPECT_EQ(tests, c["tests"]) << tests.dump(1);
    EXPECT_EQ(extract, c["extract"]) << extract.dump(1);
    for (const auto& t : s.tests) {
      EXPECT_TRUE(t.assertion.enabled);
      EXPECT_EQ(t.message, evaluate_assertion(t.assertion, response_of(c["response"])).message);
    }
  }
}

TEST(SuggestTests, JsonFormAndFailingProposals) {
  http::HttpResponse r;
  r.status = 200;
  r.timeMs = 7;
  r.body = R"({"id":"x"})";
  std::vector<ProposedTest> tests = {
      {{ValueSource::body, "$.id", AssertionOp::eq, "y", true}, "first"},
      {{ValueSource::body, " $.id ", AssertionOp::eq, "x", true}, "same source, trimmed path and op: dropped"},
      {{ValueSource::body, "$.id", AssertionOp::ne, "x", true}, "another op"},
      {{ValueSource::body, "$.nope", AssertionOp::exists, "", true}, "not found"},
  };
  std::vector<ProposedExtraction> extractions = {
      {{"id", ValueSource::body, "$.id", true}, "kept"},
      {{" id ", ValueSource::body, "$.other", true}, "repeated trimmed name: dropped"},
      {{"  ", ValueSource::body, "$.id", true}, "blank: dropped"},
      {{" gone", ValueSource::body, "$.nope", true}, "kept as written, value null"},
  };
  const TestSuggestions s{"ai", "Looks fine", evaluate_suggestions(tests, r), evaluate_suggested_extractions(extractions, r)};
  EXPECT_EQ(json::to_text(s),
            R"({"source":"ai","summary":"Looks fine","tests":[)"
            R"({"assertion":{"source":"body","path":"$.id","op":"eq","expected":"y","enabled":true},"reason":"first","passed":false,"actual":"x","message":"$.id == y: got x"},)"
            R"({"assertion":{"source":"body","path":"$.id","op":"ne","expected":"x","enabled":true},"reason":"another op","passed":false,"actual":"x","message":"$.id != x: got x"},)"
            R"({"assertion":{"source":"body","path":"$.nope","op":"exists","expected":"","enabled":true},"reason":"not found","passed":false,"actual":null,"message":"$.nope exists: value not found"}],)"
            R"("extract":[{"extraction":{"variable":"id","source":"body","path":"$.id","enabled":true},"reason":"kept","value":"x"},)"
            R"({"extraction":{"variable":" gone","source":"body","path":"$.nope","enabled":true},"reason":"kept as written, value null","value":null}]})");
  EXPECT_EQ(json::to_text(suggest_tests(http::HttpResponse{})).substr(0, 34), R"({"source":"rules","summary":null,")");
}

}  // namespace
}  // namespace molvek::check
