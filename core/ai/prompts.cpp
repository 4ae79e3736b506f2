#include "core/ai/prompts.hpp"

#include <array>

#include "core/ai/mask.hpp"
#include "core/check/check.hpp"
#include "core/http/encoding.hpp"
#include "core/http/send.hpp"
#include "core/resolve/request.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::ai {

const std::string_view kTestsPrompt =
    R"(You write API tests for the desktop API client Molvek, from one real request and its response.
Reply with only a JSON object, no prose and no code fences, in this shape:
{"summary": string (one or two sentences on what this endpoint returns),
 "tests": [{"source": "status" | "body" | "header" | "time", "path": string,
            "op": "eq" | "ne" | "lt" | "lte" | "gt" | "gte" | "contains" | "notContains" | "exists" | "notExists" | "matches",
            "expected": string, "reason": string}],
 "extract": [{"variable": string, "source": "body" | "header", "path": string, "reason": string}]}
Rules:
- path: for body a JSON path like $.data.items[0].id (dot keys, [n] indexes, ['odd key'] quoting; no filters or wildcards);
  for header the header name; empty for status and time.
- "matches" uses * and ? wildcards over the whole value, e.g. "ord_*" or "????-??-??T*".
- Write 6 to 12 tests that would catch real regressions: status, a generous time budget, content type,
  required fields, value formats (ids, dates, emails via matches), business rules visible in the data
  (totals, enums, non-empty lists, numbers in range). Prefer checks that stay true on the next call:
  do not pin volatile values such as timestamps, generated ids or counts that change, use exists/matches/gt instead.
- Every test should pass against this response.
- extract: values a following request would need (tokens, created ids, cursors). camelCase variable names. May be empty.
- reason: at most 10 words, in the user's language if given.
- Skip tests that already exist (listed below, if any).)";

const std::string_view kExplainPrompt =
    "You are an API debugging assistant inside the desktop API client Molvek. Explain the HTTP response to the "
    "developer: what it means, the most likely cause if it is an error, and concrete fixes to try in the request "
    "(headers, body, auth, URL). Be concise: a short paragraph and at most five bullet points, in Markdown. Answer "
    "in the language the user writes in, if a language is given.";

const std::string_view kRequestPrompt =
    R"(You turn a developer's description into one HTTP request for the API client Molvek.
Reply with only a JSON object, no prose and no code fences, in this shape:
{"name": string, "method": string, "url": string (no query string),
 "params": [{"key": string, "value": string, "enabled": true}],
 "headers": [{"key": string, "value": string, "enabled": true}],
 "body": {"type": "none"} | {"type": "json", "content": string} | {"type": "raw", "content": string, "contentType": string}
        | {"type": "formUrlEncoded", "fields": [{"key": string, "value": string, "enabled": true}]},
 "auth": {"type": "none"} | {"type": "bearer", "token": string} | {"type": "basic", "username": string, "password": string}
        | {"type": "apiKey", "key": string, "value": string, "location": "header" | "query"},
 "assertions": [{"source": "status" | "body" | "header" | "time", "path": string, "op": "eq" | "ne" | "lt" | "gt" | "contains" | "exists", "expected": string, "enabled": true}]}
Use {{variable}} placeholders for hosts, secrets and ids when the description does not give a value, preferring the variable names listed as available.
Add one or two sensible assertions (for example the expected status). JSON bodies go in body.content as a pretty-printed JSON string.)";

std::string truncate_chars(std::string_view text, std::size_t limit) {
  std::size_t pos = 0, count = 0;
  while (pos < text.size() && count < limit) {
    bool whole = true;
    pos += util::utf8_step(text, pos, whole);
    ++count;
  }
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "\n…(truncated)";
}

std::optional<std::string_view> first_json_object(std::string_view text) {
  const std::size_t start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  int depth = 0;
  bool in_string = false, escape = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth-- == 1) return text.substr(start, i - start + 1);
    }
  }
  return std::nullopt;
}

namespace {

std::string header_lines(const std::vector<std::pair<std::string, std::string>>& headers, const Masker& masker) {
  std::string out;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i) out += '\n';
    out += headers[i].first + ": " + masker.header(headers[i].first, headers[i].second);
  }
  return out;
}

std::string request_body_text(const resolve::ResolvedBody& body, const Masker& masker) {
  if (const auto* text = std::get_if<resolve::BodyText>(&body)) {
    return truncate_chars(masker.body(text->text), kRequestBodyChars);
  }
  if (const auto* form = std::get_if<resolve::BodyForm>(&body)) {
    resolve::Pairs shown;
    for (const auto& [name, value] : form->fields) shown.emplace_back(name, masker.field(name, value));
    return http::encode_query(shown);
  }
  if (const auto* multipart = std::get_if<resolve::BodyMultipart>(&body)) {
    std::string out;
    for (std::size_t i = 0; i < multipart->parts.size(); ++i) {
      const auto& part = multipart->parts[i];
      if (i) out += '\n';
      out += part.isFile ? part.name + "=<file>" : part.name + "=" + masker.field(part.name, part.value);
    }
    return out;
  }
  return "(none)";
}

}  // namespace

std::string describe_exchange(const model::HttpRequest& request, const Variables& variables,
                              const http::HttpResponse& response) {
  const resolve::ResolvedRequest resolved = resolve::resolve_request(request, variables);
  Masker masker(request, variables, resolved);
  for (const auto& [name, value] : response.headers) masker.learn_header(name, value);
  if (!response.bodyIsBase64) masker.learn_body(response.body);

  std::string out = "Request:\n";
  out += resolved.method + " " + masker.url(resolved.url) + "\n";
  out += header_lines(resolved.headers, masker) + "\n";
  out += "\nRequest body:\n";
  out += request_body_text(resolved.body, masker) + "\n";
  out += "\nResponse: " + std::to_string(response.status) + " " + response.statusText + " in " +
         std::to_string(response.timeMs) + " ms\n";
  out += header_lines(response.headers, masker) + "\n";
  out += "\nResponse body:\n";
  if (response.bodyIsBase64) {
    out += "<binary, " + std::to_string(response.sizeBytes) + " bytes>";
  } else {
    out += truncate_chars(masker.body(response.body), kResponseBodyChars);
  }
  out += '\n';
  return out;
}

std::string tests_user_text(const model::HttpRequest& request, const Variables& variables,
                            const http::HttpResponse& response, const std::optional<std::string>& language) {
  std::string out = describe_exchange(request, variables, response);
  if (!request.assertions.empty()) {
    out += "\nExisting tests:\n";
    // The request's own expected values may name secrets too; the same masker's values apply.
    const resolve::ResolvedRequest resolved = resolve::resolve_request(request, variables);
    Masker masker(request, variables, resolved);
    for (const auto& assertion : request.assertions) out += masker.scrub(check::describe_assertion(assertion)) + "\n";
  }
  if (language) out += "\nUser language: " + *language + "\n";
  return out;
}

std::string explain_user_text(const model::HttpRequest& request, const Variables& variables,
                              const http::HttpResponse& response, const std::optional<std::string>& language) {
  std::string out = describe_exchange(request, variables, response);
  if (language) out += "\nAnswer in this language: " + *language + "\n";
  return out;
}

std::string request_user_text(std::string_view description, const std::optional<model::HttpRequest>& current,
                              const std::vector<std::string>& variable_names) {
  std::string out = "Description: " + std::string(description) + "\n";
  if (!variable_names.empty()) {
    out += "Available variables: ";
    for (std::size_t i = 0; i < variable_names.size(); ++i) out += (i ? ", " : "") + variable_names[i];
    out += "\n";
  }
  if (current && !util::trim_unicode(current->url).empty()) {
    out += "The request currently open (use it as a starting point if relevant): " + current->method + " " +
           current->url + "\n";
  }
  return out;
}

namespace {

// A tag given as a string, or as an object of exactly one member holding null; none otherwise.
template <class E>
std::optional<E> read_tag(const json::Value& v) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    return std::nullopt;
  }
  const auto names = json_enum_names(E{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

const json::Value* member(const json::Value& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A member that must be a string when present: fills `out` and answers false for another type.
bool optional_string(const json::Value& object, std::string_view name, std::string& out) {
  const json::Value* v = member(object, name);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool enabled_ok(const json::Value& object) {
  const json::Value* v = member(object, "enabled");
  return !v || v->is_boolean();
}

std::string reason_of(const json::Value& object) {
  const json::Value* v = member(object, "reason");
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<model::ValueSource> source_of(const json::Value& object, bool& ok) {
  const json::Value* v = member(object, "source");
  if (!v) return model::ValueSource::body;
  auto source = read_tag<model::ValueSource>(*v);
  ok = source.has_value();
  return source;
}

struct TestsAnswer {
  std::optional<std::string> summary;
  std::vector<json::Value> tests;
  std::vector<json::Value> extract;
  static const json::RecordDef<TestsAnswer>& json_record() {
    static const auto def = json::RecordDef<TestsAnswer>("TestsAnswer")
                                .optional("summary", &TestsAnswer::summary)
                                .field("tests", &TestsAnswer::tests)
                                .field("extract", &TestsAnswer::extract);
    return def;
  }
};

}  // namespace

std::optional<check::ProposedTest> read_proposed_test(const json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  check::ProposedTest test;
  bool ok = true;
  auto source = source_of(element, ok);
  if (!ok || !source) return std::nullopt;
  test.assertion.source = *source;
  const json::Value* op = member(element, "op");
  if (!op) return std::nullopt;
  auto parsed_op = read_tag<model::AssertionOp>(*op);
  if (!parsed_op) return std::nullopt;
  test.assertion.op = *parsed_op;
  if (!optional_string(element, "path", test.assertion.path)) return std::nullopt;
  if (const json::Value* expected = member(element, "expected")) {
    if (expected->is_string()) test.assertion.expected = expected->get<std::string>();
    else if (!expected->is_null()) test.assertion.expected = expected->dump(-1, ' ', false, json::Value::error_handler_t::replace);
  }
  if (!enabled_ok(element)) return std::nullopt;
  test.assertion.enabled = true;
  test.reason = reason_of(element);
  return test;
}

std::optional<check::ProposedExtraction> read_proposed_extraction(const json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  check::ProposedExtraction extraction;
  const json::Value* variable = member(element, "variable");
  if (!variable || !variable->is_string()) return std::nullopt;
  extraction.extraction.variable = variable->get<std::string>();
  bool ok = true;
  auto source = source_of(element, ok);
  if (!ok || !source) return std::nullopt;
  extraction.extraction.source = *source;
  if (!optional_string(element, "path", extraction.extraction.path)) return std::nullopt;
  if (!enabled_ok(element)) return std::nullopt;
  extraction.extraction.enabled = true;
  extraction.reason = reason_of(element);
  return extraction;
}

AiResult<check::TestSuggestions> read_tests_answer(std::string_view reply, const http::HttpResponse& response) {
  auto slice = first_json_object(reply);
  if (!slice) return AiError::bad_answer("no JSON object in the answer");
  auto answer = json::read_text<TestsAnswer>(*slice);
  if (!answer) return AiError::bad_answer(answer.error().message);

  std::optional<json::Value> body;
  if (!response.bodyIsBase64) {
    auto parsed = json::Value::parse(response.body, nullptr, false);
    if (!parsed.is_discarded()) body = std::move(parsed);
  }
  std::vector<check::ProposedTest> tests;
  for (const auto& element : answer->tests) {
    auto test = read_proposed_test(element);
    if (!test) continue;
    const auto& a = test->assertion;
    // A body path that names nothing in this response would only ever fail.
    if (body && a.source == model::ValueSource::body && !util::trim_unicode(a.path).empty() &&
        a.op != model::AssertionOp::notExists && !check::lookup_json_path(*body, a.path)) {
      continue;
    }
    tests.push_back(std::move(*test));
  }
  std::vector<check::ProposedExtraction> extractions;
  for (const auto& element : answer->extract) {
    if (auto extraction = read_proposed_extraction(element)) extractions.push_back(std::move(*extraction));
  }
  if (tests.empty()) return AiError::bad_answer("no usable tests in the answer");

  check::TestSuggestions out;
  out.source = "ai";
  if (answer->summary && !util::trim_unicode(*answer->summary).empty()) out.summary = answer->summary;
  out.tests = check::evaluate_suggestions(tests, response);
  out.extract = check::evaluate_suggested_extractions(extractions, response);
  return out;
}

AiResult<model::HttpRequest> read_request_answer(std::string_view reply) {
  auto slice = first_json_object(reply);
  if (!slice) return AiError::bad_answer("no JSON object in the answer");
  auto read = model::HttpRequest::from_json_str(*slice);
  if (!read) return AiError::bad_answer(read.error().message);
  model::HttpRequest request = std::move(*read);

  if (auto* raw = std::get_if<model::BodyRaw>(&request.body); raw && !raw->content_type) {
    // The prompt names the key "contentType"; the request model's own key is "content_type".
    auto object = json::Value::parse(*slice, nullptr, false);
    const json::Value::json_pointer pointer("/body/contentType");
    if (!object.is_discarded() && object.contains(pointer) && object.at(pointer).is_string()) {
      raw->content_type = object.at(pointer).get<std::string>();
    }
  }
  if (request.url.find('?') != std::string::npos) {
    model::SplitUrl split = model::split_url(request.url);
    request.url = std::move(split.base);
    split.params.insert(split.params.end(), request.params.begin(), request.params.end());
    request.params = std::move(split.params);
  }
  request.method = util::upper_ascii(util::trim_unicode(request.method));
  if (request.method.size() > 32 || !http::is_token(request.method)) {
    return AiError::bad_answer("the answer's method is not an HTTP method");
  }
  if (request.url.size() > kMaxGeneratedUrl) {
    return AiError::bad_answer("the answer's URL is longer than " + std::to_string(kMaxGeneratedUrl) + " bytes");
  }
  return request;
}

}  // namespace molvek::ai
