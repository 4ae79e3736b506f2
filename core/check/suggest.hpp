#pragma once
// Test suggestions: checks that hold for one response today (status, time, content type and a
// walk of a JSON body) and extractions worth saving for the next request, each evaluated
// against that same response. The AI assistant evaluates its own proposals with the same two
// functions.

#include <optional>
#include <string>
#include <vector>

#include "core/check/check.hpp"

namespace molvek::check {

/// A proposal before evaluation: the check and one line saying why it is worth having.
struct ProposedTest {
  model::Assertion assertion;
  std::string reason;
};
struct ProposedExtraction {
  model::Extraction extraction;
  std::string reason;
};

/// A proposed assertion with the outcome of evaluate_assertion on the response.
struct SuggestedTest {
  model::Assertion assertion;
  std::string reason;
  bool passed = false;
  std::optional<std::string> actual;  // null when not found
  std::string message;
  bool operator==(const SuggestedTest&) const = default;
  static const json::RecordDef<SuggestedTest>& json_record();
};

/// A proposed extraction with what extract_value reads now.
struct SuggestedExtraction {
  model::Extraction extraction;
  std::string reason;
  std::optional<std::string> value;  // null when not found
  bool operator==(const SuggestedExtraction&) const = default;
  static const json::RecordDef<SuggestedExtraction>& json_record();
};

/// The answer of a suggestion source: "rules" here, "ai" for the AI assistant.
struct TestSuggestions {
  std::string source;
  std::optional<std::string> summary;  // null for "rules"
  std::vector<SuggestedTest> tests;
  std::vector<SuggestedExtraction> extract;
  bool operator==(const TestSuggestions&) const = default;
  static const json::RecordDef<TestSuggestions>& json_record();
};

/// Only this many proposals of each kind go on to evaluation.
inline constexpr std::size_t kMaxSuggestedTests = 14;
inline constexpr std::size_t kMaxSuggestedExtractions = 4;

/// The rule-based suggestions of one response, evaluated; source "rules". Never fails; the
/// body is parsed once. A body that is base64 or not JSON gives the status, time and
/// content-type proposals only.
TestSuggestions suggest_tests(const http::HttpResponse& response);

/// Appends the proposals of the JSON value at `path` (depth 0 at the root) to both lists.
void suggest_body_tests(const JsonNode& value, const std::string& path, int depth, std::vector<ProposedTest>& tests,
                        std::vector<ProposedExtraction>& extractions);

/// Evaluates proposed tests in order, dropping one whose source, trimmed path and operator
/// repeat an earlier one's; expected values are used as proposed (not resolved).
std::vector<SuggestedTest> evaluate_suggestions(const std::vector<ProposedTest>& tests, ValueReader& reader);
std::vector<SuggestedTest> evaluate_suggestions(const std::vector<ProposedTest>& tests, const http::HttpResponse& response);
/// Reads proposed extractions in order, dropping blank variable names and repeated trimmed ones.
std::vector<SuggestedExtraction> evaluate_suggested_extractions(const std::vector<ProposedExtraction>& extractions,
                                                                ValueReader& reader);
std::vector<SuggestedExtraction> evaluate_suggested_extractions(const std::vector<ProposedExtraction>& extractions,
                                                                const http::HttpResponse& response);

}  // namespace molvek::check
