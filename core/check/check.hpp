#pragma once
// Checks of one response: extractions copy values into variables, assertions state what the
// response must hold. One function set for every caller: the check after each send, the
// collection runner, the load tester, the test suggestions and the approval texts.
// Everything here is computation on values in memory: pure, re-entrant, never fails.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/check/document.hpp"
#include "core/http/response.hpp"
#include "core/json/json.hpp"
#include "core/model/checks.hpp"
#include "core/model/request.hpp"
#include "core/resolve/variables.hpp"

namespace molvek::check {

/// The outcome of one assertion. `assertion` is as stored on the request (a template in
/// `expected` stays as written); `actual` is the value read, whole, or absent when not found.
/// `secret`: the check reads a secret or compares with one (secrets::check_reads_secret, or its
/// resolved expected text holds one); its message then shows neither the value nor the expected
/// text ("header X-Api-Key == <hidden>: got <hidden>"), and a viewer who may have chosen the
/// expected text (an agent) is not told whether it passed. Not written to JSON.
struct AssertionResult {
  model::Assertion assertion;
  bool passed = false;
  std::optional<std::string> actual;  // written as null when absent
  std::string message;
  bool secret = false;
  bool operator==(const AssertionResult&) const = default;
  static const json::RecordDef<AssertionResult>& json_record();
};

/// What one run of a request's checks found.
struct CheckOutcome {
  std::vector<AssertionResult> assertions;       // one per enabled assertion, in list order
  std::map<std::string, std::string> extracted;  // trimmed variable name to value
};

/// Reads values from one response, parsing its body as JSON at most once however many paths
/// are read. Borrows the response; one thread at a time.
class ValueReader {
 public:
  explicit ValueReader(const http::HttpResponse& response) : response_(response) {}
  /// The value of `source` at `path` (see extract_value), or nullopt when not found.
  std::optional<std::string> read(model::ValueSource source, std::string_view path);
  /// The body as one JSON document; nullptr when it is base64 or not JSON.
  const JsonDocument* document();
  const http::HttpResponse& response() const { return response_; }

 private:
  const http::HttpResponse& response_;
  std::optional<std::optional<JsonDocument>> document_;  // outer: parsed yet
};

/// One value of a response: "status" and "time" in decimal; "header" the first header whose
/// name equals the trimmed path ignoring ASCII case; "body" the raw body for an empty path or
/// "$", else the JSON value at the path (a string's content, anything else as compact JSON).
/// Nothing for a base64 body, a body that is not JSON, a malformed path or one leading nowhere.
std::optional<std::string> extract_value(const http::HttpResponse& response, model::ValueSource source,
                                         std::string_view path);

/// The value at `path` inside `root`, or nullptr when the path is malformed or leads nowhere.
/// The path language: one leading "$", keys after ".", "[n]" indices (negative from the end),
/// "['key']" or "[\"key\"]" quoted keys where a backslash escapes a quote or a backslash.
const json::Value* lookup_json_path(const json::Value& root, std::string_view path);
/// The same lookup inside a parsed body.
std::optional<JsonNode> lookup_json_path(const JsonNode& root, std::string_view path);

/// Runs the request's enabled extractions, then its enabled assertions with each expected text
/// resolved against the variables and the values just extracted. The body is parsed once. The
/// secrets a check is judged against: the variables' (secrets::SecretSet::add_named) and the
/// values extracted from a secret (an `$.access_token`, an echo of a saved value).
/// `judged`: which results the secret rule judges. `every` (what a person or an agent reads);
/// `failed` for a caller that reads only failed results' messages (the load tester, on every
/// response): a passed result then has no message and `secret` false, and the secrets are
/// gathered only once a check fails.
enum class Judged { every, failed };
CheckOutcome run_checks(const model::HttpRequest& request, const http::HttpResponse& response,
                        const Variables& variables, Judged judged = Judged::every);

/// The marker a check's message shows in place of a secret value or expected text.
inline constexpr std::string_view kHiddenInMessage = "<hidden>";

/// One assertion with its expected text as it is (not resolved), judged by the shape rules only.
AssertionResult evaluate_assertion(const model::Assertion& assertion, const http::HttpResponse& response);
/// The same, reading through a reader that may already hold the parsed body.
AssertionResult evaluate_assertion(const model::Assertion& assertion, ValueReader& reader);

/// The readable form of an assertion: 'status == 200', '$.id exists', 'header x does not exist'.
std::string describe_assertion(const model::Assertion& assertion);

}  // namespace molvek::check
