/*
 * Checks one HTTP response against a parsed contract and collects what differs as issues instead
 * of failing. The URL path and method pick an operation, the status picks one of its responses,
 * and that response rules the required headers, the content type and the body's schema. A missing
 * operation or response ends the check early, and a definition in another file gives a warning
 * instead of a verdict. Each way out of verify_response passes through finish_report, which
 * merges, sorts, cuts and counts. The steps hand on pointers into the spec's document, so the spec
 * must stay alive during the call.
 */
#include "core/contract/verify.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/check/document.hpp"
#include "core/util/text.hpp"

namespace molvek::contract {

// The quoted keys are the stored form of a report, so renaming one makes reports written earlier
// unreadable. The table is built on the first call and shared afterwards.
const json::RecordDef<ContractReport>& ContractReport::json_record() {
  static const auto def = json::RecordDef<ContractReport>("ContractReport")
                              .required("spec", &ContractReport::spec)
                              .field("operation", &ContractReport::operation)
                              .field("response", &ContractReport::response)
                              .required("bodyChecked", &ContractReport::bodyChecked)
                              .required("issues", &ContractReport::issues)
                              .required("errors", &ContractReport::errors)
                              .required("warnings", &ContractReport::warnings)
                              .required("infos", &ContractReport::infos);
  return def;
}

Result<ContractReport> ContractReport::deserialize(const json::Value& value) {
  return json::read_value<ContractReport>(value);
}

json::Value report_to_json(const ContractReport& report) { return json::to_value(report); }

namespace {

// Reduces a header value or a content key to its bare type, so both sides compare alike:
// "Application/JSON; charset=utf-8" becomes "application/json". Without a semicolon, find gives
// npos and substr takes the whole value.
std::string media_of(std::string_view value) {
  auto semi = value.find(';');
  return util::lower_ascii(util::trim_ascii(value.substr(0, semi)));
}

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += sep;
    out += i;
  }
  return out;
}

bool fits_media(const std::string& key, const std::string& media) {
  if (key == "*/*" || key == media) return true;
  auto slash = key.find('/');
  if (slash == std::string::npos || key.substr(slash + 1) != "*") return false;
  return media.substr(0, media.find('/')) == key.substr(0, slash);
}

// Decides by the first character that is not blank. A bare scalar such as 42 or a quoted string
// does not count, since plain text could begin the same way.
bool looks_like_json(std::string_view body) {
  for (char c : body) {
    if (util::is_space_ascii(c)) continue;
    return c == '[' || c == '{';
  }
  return false;
}

// Called after JsonDocument::parse has refused the body, to find words for the reason. The body is
// parsed again by the JSON library, whose exception carries the message; when the library accepts
// the text, the refusal is put down to the depth limit.
std::string json_error_text(std::string_view body) {
  try {
    const json::Value parsed = json::Value::parse(body.begin(), body.end());
    static_cast<void>(parsed);
  } catch (const json::Value::exception& e) {
    return json::library_text(e);
  }
  return "nested deeper than " + std::to_string(check::JsonDocument::kMaxDepth) + " levels";
}

// The one finding of a response whose operation lives in another file, which is never read: it
// goes unchecked rather than failing against a table it cannot see.
Issue elsewhere_issue(const std::string& what, const json::Value& node) {
  const std::string* ref = external_ref(node);
  return new_issue("", IssueKind::noOperation, Severity::warning, "an operation in this file", ref ? *ref : "",
                   "not checked: " + what + " is defined in another file");
}

// A template that fits the end of the URL path, with the mark whether the segments before it are a
// declared base path. match_operation ranks by that mark first.
struct Candidate {
  const SpecOperation* op;
  bool anchored;
};

// Tests the url.size() - f segments in front of the matched tail against each base path, whole
// length only. With base "/v1" and URL "/v1/pets/7", a two-segment template leaves "v1", which
// fits. The caller must ensure f <= url.size(), or the unsigned subtraction wraps.
bool anchored(const ContractSpec& spec, const std::vector<std::string>& url, std::size_t f) {
  const std::size_t n = url.size();
  // With no base paths declared, the template has to cover the whole URL path.
  if (spec.basePaths.empty()) return f == n;
  for (const Segments& base : spec.basePaths) {
    if (base.size() != n - f) continue;
    bool ok = true;
    for (std::size_t i = 0; i < base.size() && ok; ++i) ok = segment_fits(base[i], url[i]);
    if (ok) return true;
  }
  return false;
}

}  // namespace

// Parameters are cut off first, so "application/problem+json; charset=utf-8" counts. The wildcards
// matter for content keys of the spec, which body_schema passes in as written.
bool is_json_media_type(std::string_view content_type) {
  std::string m = media_of(content_type);
  if (m.empty()) return false;
  return m == "application/json" || m == "text/json" || m == "application/*" || m == "*/*" || m.ends_with("+json");
}

namespace {

// The operation the path and method call: the best template that fits the path's tail, then its
// method. None, with the issue that says why, when nothing fits.
const SpecOperation* match_operation(const ContractSpec& spec, std::string_view method, const std::string& path,
                                     std::vector<Issue>& issues) {
  const std::vector<std::string> segments = split_path(path);
  const std::size_t n = segments.size();
  std::vector<Candidate> candidates;
  // Operations come before path items kept in another file, and the stable sort below preserves
  // that order among equals, so a readable operation wins a tie.
  for (const auto* list : {&spec.operations, &spec.elsewhere})
    for (const SpecOperation& op : *list) {
      const std::size_t f = op.segments.size();
      // A longer template cannot fit, and this test also keeps n - f below from wrapping.
      if (f > n) continue;
      bool ok = true;
      // Templates are aligned with the end of the path: for "/api/pets/7" and "/pets/{id}", n is 3
      // and f is 2, so segments 1 and 2 are compared. A URL behind an undeclared prefix can
      // therefore still find its operation.
      for (std::size_t i = 0; i < f && ok; ++i) ok = segment_fits(op.segments[i], segments[n - f + i]);
      if (ok) candidates.push_back({&op, anchored(spec, segments, f)});
    }
  // Ranks a declared base path first, then the longer template, then the one with more literals,
  // so "/pets/mine" beats "/pets/{id}" for the URL "/pets/mine".
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.anchored != b.anchored) return a.anchored;
    if (a.op->segments.size() != b.op->segments.size()) return a.op->segments.size() > b.op->segments.size();
    return a.op->literals > b.op->literals;
  });
  const std::string method_upper = upper(method);
  if (candidates.empty()) {
    issues.push_back(new_issue("", IssueKind::noOperation, Severity::warning, "an operation", path,
                               "No operation in the spec matches " + method_upper + " " + path));
    return nullptr;
  }
  // The best candidate settles the path for good. If it lacks the method, a lower-ranked template
  // that declares the method is not tried; the result is a method issue.
  const std::string& template_path = candidates.front().op->path;
  // An empty method marks a path item whose methods are unknown, so neither a match nor a method
  // error can be claimed.
  if (candidates.front().op->method.empty()) {
    const json::Value* item = pointer_target(spec.document, candidates.front().op->pointer);
    issues.push_back(elsewhere_issue(template_path, item ? *item : spec.document));
    return nullptr;
  }
  const SpecOperation* op = nullptr;
  std::vector<std::string> declared;
  for (const Candidate& c : candidates) {
    // Candidates hold one entry per method, so those sharing the winning path together form the
    // list of declared methods.
    if (c.op->path != template_path) continue;
    declared.push_back(c.op->method);
    if (!op && util::iequals_ascii(c.op->method, method)) op = c.op;
  }
  if (!op) {
    std::string list = join(declared, ", ");
    issues.push_back(new_issue("", IssueKind::method, Severity::error, list, std::string(method),
                               method_upper + " is not declared for " + template_path + " (declared: " + list + ")"));
  }
  return op;
}

// The operation's response for the status: the exact code, its range ("2XX") or "default",
// named in the report. None, with its issue, when the table declares none of them.
const json::Value* match_response(const ContractSpec& spec, const SpecOperation& op, std::uint16_t code,
                                  ContractReport& report, std::vector<Issue>& issues) {
  const json::Value* object = pointer_target(spec.document, op.pointer);
  // References are followed before "responses" is looked up, because the operation object and the
  // table may each be a local reference.
  if (object) object = &resolve(spec.document, *object);
  const json::Value* table = object ? member(*object, "responses") : nullptr;
  if (table) table = &resolve(spec.document, *table);
  // A reference into another file survives resolve unchanged. It has to be caught here, before the
  // lookup below would report the status as undeclared.
  for (const json::Value* node : {object, table})
    if (node && external_ref(*node)) {
      issues.push_back(elsewhere_issue(op.method + " " + op.path, *node));
      return nullptr;
    }
  // A table of the wrong type is treated like a missing one, which leads to the status issue
  // without a list of declared codes.
  if (table && !table->is_object()) table = nullptr;
  const std::string status = std::to_string(code);
  const json::Value* chosen = nullptr;
  if (table) {
    if (auto it = table->find(status); it != table->end()) {
      report.response = status;
      chosen = &*it;
    }
    if (!chosen) {
      // Integer division gives the class of the status: 404 / 100 is 4, so the key sought is
      // "4XX". Case is ignored, so "4xx" matches too, and the report keeps the key as the document
      // spells it.
      const std::string range = std::to_string(code / 100) + "XX";
      for (auto it = table->begin(); it != table->end(); ++it)
        if (util::iequals_ascii(it.key(), range)) {
          report.response = it.key();
          chosen = &it.value();
          break;
        }
    }
    if (!chosen)
      if (auto it = table->find("default"); it != table->end()) {
        report.response = "default";
        chosen = &*it;
      }
  }
  if (!chosen) {
    std::vector<std::string> keys;
    if (table)
      for (auto it = table->begin(); it != table->end(); ++it) keys.push_back(it.key());
    std::string list = join(keys, ", ");
    issues.push_back(new_issue("", IssueKind::status, Severity::error, list, status,
                               "Status " + status + " is not declared" + (list.empty() ? "" : " (declared: " + list + ")")));
    return nullptr;
  }
  // The result may still be a reference into another file; verify_response tests for that before
  // using it.
  return &resolve(spec.document, *chosen);
}

// Every header the response declares required is present.
void check_headers(const ContractSpec& spec, const json::Value& resp, const http::HttpResponse& response,
                   std::vector<Issue>& issues) {
  const json::Value* headers = member(resp, "headers");
  if (!headers || !headers->is_object()) return;
  for (auto it = headers->begin(); it != headers->end(); ++it) {
    const json::Value& h = resolve(spec.document, it.value());
    const json::Value* required = member(h, "required");
    // Only a boolean true makes a header required; a missing or differently typed value makes it
    // optional.
    if (!required || !required->is_boolean() || !required->get<bool>()) continue;
    bool present = false;
    // Header names are compared without regard to case, and the value is not looked at, so an
    // empty header counts as present.
    for (const auto& [name, value] : response.headers) present = present || util::iequals_ascii(name, it.key());
    if (!present)
      issues.push_back(new_issue("", IssueKind::header, Severity::warning, it.key(), "missing",
                                 "Required header " + it.key() + " is missing"));
  }
}

// The schema the body is checked against: the one of the content type that fits MEDIA, else of
// the first JSON content type (after an issue for an undeclared content type of a body).
const json::Value* body_schema(const ContractSpec& spec, const json::Value& resp, const http::HttpResponse& response,
                               const std::string& media, std::vector<Issue>& issues) {
  // In Swagger 2 the schema sits directly on the response, with no content types around it, so
  // there is no type to compare here.
  if (spec.swagger) return member(resp, "schema");
  const json::Value* content = member(resp, "content");
  if (!content || !content->is_object() || content->empty()) return nullptr;
  const json::Value* schema = nullptr;
  // The first fitting key in document order decides, even if a later one is more specific. A
  // fitting key without a schema ends the search with null: the type is declared, but there is
  // nothing to validate against.
  for (auto it = content->begin(); it != content->end() && !schema; ++it)
    if (fits_media(media_of(it.key()), media)) {
      schema = member(it.value(), "schema");
      if (!schema) break;
    }
  bool fitted = false;
  // Asked separately because a null schema does not tell a fitting type without a schema from a
  // type that is not declared.
  for (auto it = content->begin(); it != content->end(); ++it) fitted = fitted || fits_media(media_of(it.key()), media);
  if (!fitted) {
    // An empty body needs no content type, so nothing is reported for it.
    if (!response.body.empty()) {
      std::vector<std::string> keys;
      for (auto it = content->begin(); it != content->end(); ++it) keys.push_back(it.key());
      std::string list = join(keys, ", ");
      issues.push_back(new_issue("", IssueKind::contentType, Severity::warning, list, media.empty() ? "none" : media,
                                 "Content type " + (media.empty() ? std::string("(none)") : media) +
                                     " is not declared (declared: " + list + ")"));
    }
    // The body is still held against the first JSON type, so a response sent as text/plain gets
    // findings about its content besides the content type warning.
    for (auto it = content->begin(); it != content->end(); ++it)
      if (is_json_media_type(it.key())) {
        schema = member(it.value(), "schema");
        break;
      }
  }
  return schema;
}

// A JSON body (by its media type or its look) validated against SCHEMA.
void check_body(const ContractSpec& spec, const json::Value& schema, const std::string& media,
                const http::HttpResponse& response, ContractReport& report, std::vector<Issue>& issues) {
  // A base64 body is an encoding of the content and not its text, so it cannot be parsed here.
  if (response.body.empty() || response.bodyIsBase64) return;
  // Looks count only where the type says little: none given, or text/plain. With Swagger 2 they
  // count for other types as well. A body under a JSON type is read whatever it looks like, so
  // broken text there becomes a parse issue.
  const bool read = is_json_media_type(media) || ((media.empty() || media == "text/plain") && looks_like_json(response.body)) ||
                    (spec.swagger && looks_like_json(response.body));
  if (!read) return;
  if (auto body = check::JsonDocument::parse(response.body)) {
    // Says that the body was parsed and compared, not that it passed.
    report.bodyChecked = true;
    validate_schema(spec.document, schema, body->root(), "$", issues, 0, true);
  } else {
    issues.push_back(new_issue("$", IssueKind::parse, Severity::error, "JSON", "invalid JSON",
                               "Body is not valid JSON: " + json_error_text(response.body)));
  }
}

}  // namespace

ContractReport verify_response(const ContractSpec& spec, std::string_view method, std::string_view url,
                               const http::HttpResponse& response) {
  ContractReport report;
  report.spec = spec_label(spec);
  std::vector<Issue> issues;
  // After redirects the final URL is the one that answered, so it is matched in place of the
  // requested one.
  const std::string path = strip_origin(response.finalUrl.empty() ? url : std::string_view(response.finalUrl));
  const SpecOperation* op = match_operation(spec, method, path, issues);
  if (!op) return finish_report(std::move(report), std::move(issues));
  report.operation = endpoint_of(spec, *op);
  const json::Value* resp = match_response(spec, *op, response.status, report, issues);
  if (!resp) return finish_report(std::move(report), std::move(issues));
  const std::string answer = "response " + report.response.value_or("") + " of " + op->method + " " + op->path;
  if (external_ref(*resp)) {
    issues.push_back(elsewhere_issue(answer, *resp));
    return finish_report(std::move(report), std::move(issues));
  }
  std::string media;
  // The first Content-Type header counts. Without one the media type stays empty, which the later
  // steps report as "(none)" or judge by the look of the body.
  for (const auto& [name, value] : response.headers)
    if (util::iequals_ascii(name, "content-type")) {
      media = media_of(value);
      break;
    }
  check_headers(spec, *resp, response, issues);
  if (const json::Value* schema = body_schema(spec, *resp, response, media, issues)) {
    // The target is resolved only to see whether it ends in another file; the schema node itself
    // goes on to the validation.
    if (const json::Value& target = resolve(spec.document, *schema); external_ref(target))
      issues.push_back(elsewhere_issue("the schema of " + answer, target));
    else
      check_body(spec, *schema, media, response, report, issues);
  }
  return finish_report(std::move(report), std::move(issues));
}

// Issues are equal when normalized path, kind and expected text agree; the first one keeps its
// message and counts the rest. Incoming counts are overwritten, so passing a finished report's
// issues through again would lose them.
ContractReport finish_report(ContractReport report, std::vector<Issue> issues) {
  std::vector<Issue> kept;
  std::unordered_map<std::string, std::size_t> index;
  for (Issue& issue : issues) {
    std::string normal;
    normal.reserve(issue.path.size());
    for (std::size_t i = 0; i < issue.path.size(); ++i) {
      normal += issue.path[i];
      // A run of digits after "[" becomes one "*": "$.items[12].id" and "$.items[3].id" both turn
      // into "$.items[*].id" and merge. The closing bracket is copied by the next round.
      if (issue.path[i] == '[' && i + 1 < issue.path.size() && issue.path[i + 1] >= '0' && issue.path[i + 1] <= '9') {
        while (i + 1 < issue.path.size() && issue.path[i + 1] >= '0' && issue.path[i + 1] <= '9') ++i;
        normal += '*';
      }
    }
    std::string key = normal;
    // The NUL separates the parts, so that text moving from one part to its neighbour does not
    // give the same key.
    key += '\0';
    key += std::to_string(static_cast<int>(issue.kind));
    key += '\0';
    key += issue.expected;
    auto [it, fresh] = index.emplace(std::move(key), kept.size());
    if (fresh) {
      issue.path = std::move(normal);
      issue.count = 1;
      kept.push_back(std::move(issue));
    } else {
      ++kept[it->second].count;
    }
  }
  // Relies on the numeric order of Severity; issues of one severity stay in the order they were
  // found.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Issue& a, const Issue& b) { return static_cast<int>(a.severity) < static_cast<int>(b.severity); });
  // Cutting after the sort drops issues from the end of the severity order. The totals are taken
  // afterwards, so they cover the kept issues with their repeats.
  if (kept.size() > kMaxReportIssues) kept.resize(kMaxReportIssues);
  report.errors = report.warnings = report.infos = 0;
  for (const Issue& i : kept) {
    if (i.severity == Severity::error) report.errors += i.count;
    else if (i.severity == Severity::warning) report.warnings += i.count;
    else report.infos += i.count;
  }
  report.issues = std::move(kept);
  return report;
}

}  // namespace molvek::contract
