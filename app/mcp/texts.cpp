// The texts agents and the user read: request summaries, approval details, run lines and the
// result of a send.
#include <algorithm>

#include "app/mcp/tools.hpp"
#include "core/check/check.hpp"
#include "core/json/encode.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek_lib::mcp::tools {

namespace model = molvek::model;
namespace resolve = molvek::resolve;

// Text of exactly `limit` bytes comes back whole. A longer one is cut where utf8_prefix_length
// says, and the note counts the bytes from that point on: 5000 bytes cut at 4000 end in "(1000
// more bytes)". The note comes on top of the kept text, so the result can be longer than `limit`.
std::string cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t keep = molvek::util::utf8_prefix_length(text, limit);
  return std::string(text.substr(0, keep)) + "\n… (" + std::to_string(text.size() - keep) + " more bytes)";
}

// Shows the method and URL, a line for each header, then the body after a blank line. A body of a
// kind not handled here, or an empty one, leaves `body` empty and adds nothing.
std::string request_summary_text(const resolve::ResolvedRequest& r) {
  std::string out = r.method + " " + r.url;
  for (const auto& [name, value] : r.headers) out += "\n" + name + ": " + value;
  std::string body;
  if (const auto* t = std::get_if<resolve::BodyText>(&r.body)) {
    body = t->text;
  } else if (const auto* f = std::get_if<resolve::BodyForm>(&r.body)) {
    for (std::size_t i = 0; i < f->fields.size(); ++i) {
      if (i) body += "&";
      // Names and values are joined as they stand, without percent-encoding: this is text to read,
      // not the bytes to send.
      body += f->fields[i].first + "=" + f->fields[i].second;
    }
  } else if (const auto* m = std::get_if<resolve::BodyMultipart>(&r.body)) {
    for (std::size_t i = 0; i < m->parts.size(); ++i) {
      if (i) body += "\n";
      const auto& p = m->parts[i];
      // A file part shows its `value` in place of the contents; the file is not opened here.
      body += p.isFile ? p.name + ": <file " + p.value + ">" : p.name + ": " + p.value;
    }
  }
  // The 4000-byte bound is for the body alone; the URL and headers are shown in full.
  if (!body.empty()) out += "\n\n" + cut_text(body, 4000);
  return out;
}

// Resolves the request against an empty set of variables, where run_detail passes the run's own.
// Disabled assertions and extractions are left out.
std::string approval_detail(const model::HttpRequest& request) {
  std::string out = request_summary_text(resolve::resolve_request(request, {}));
  for (const auto& a : request.assertions) {
    if (a.enabled) out += "\nassert " + molvek::check::describe_assertion(a);
  }
  for (const auto& e : request.extract) {
    if (!e.enabled) continue;
    // The enumerator's number is the index into the names, so the two must keep the same order,
    // counted from zero.
    std::string source(json_enum_names(model::ValueSource{})[static_cast<int>(e.source)]);
    out += "\n" + e.variable + " ← " + source + " " + e.path;
  }
  return out;
}

// Rounds are compared before they are resolved. When all are equal, a single round included, the
// requests are listed once and without an "Iteration" heading; otherwise each round is listed
// under its number, counted from 1.
std::string run_detail(const std::vector<std::vector<model::HttpRequest>>& rounds, const molvek::Variables& variables) {
  auto round_text = [&](const std::vector<model::HttpRequest>& round) {
    std::string out;
    for (std::size_t i = 0; i < round.size(); ++i) {
      out += (i ? "\n\n" : "") + request_summary_text(resolve::resolve_request(round[i], variables));
    }
    return out;
  };
  if (rounds.empty()) return {};
  bool same = std::all_of(rounds.begin(), rounds.end(), [&](const auto& r) { return r == rounds.front(); });
  if (same) return round_text(rounds.front());
  std::string out;
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    out += (i ? "\n\n" : "") + std::string("Iteration ") + std::to_string(i + 1) + ":\n" + round_text(rounds[i]);
  }
  return out;
}

// Case does not matter: "Delete" and "DELETE" both count.
bool is_delete(std::string_view method) { return method.size() == 6 && molvek::util::iequals_ascii(method, "delete"); }

bool any_delete(const std::vector<model::HttpRequest>& requests) {
  return std::any_of(requests.begin(), requests.end(), [](const auto& r) { return is_delete(r.method); });
}

std::string assertion_line(const molvek::check::AssertionResult& a) {
  if (!a.secret) return std::string(a.passed ? "✓ " : "✗ ") + a.message;
  // The same line whether it passed or not, and nothing of what it expected.
  model::Assertion shown = a.assertion;
  // `shown` is a copy, so the caller's result keeps its real expected value.
  shown.expected = molvek::check::kHiddenInMessage;
  return "• " + molvek::check::describe_assertion(shown) +
         ": withheld, it reads a secret (agents are not told whether such a check passed)";
}

// `environment` may be null, and the line then names none. `body_limit` bounds the body only. With
// `withhold` set, assertions that read a secret go through assertion_line's fixed wording; without
// it, each assertion shows its own outcome and message.
std::string format_send_result(const std::string& label, const molvek::runner::RequestResult& result,
                               std::size_t body_limit, const Environment* environment, bool withhold) {
  // Without a response the text ends here, with no assertions or extracted values.
  if (!result.response) return label + ": no response";
  const auto& r = *result.response;
  std::string out = label + "\n→ " + std::to_string(r.status) + " " + r.statusText + " · " + std::to_string(r.timeMs) +
                    " ms · " + std::to_string(r.sizeBytes) + " bytes";
  if (environment) out += " · environment " + environment->name.value_or("");
  if (r.traceId) out += " · trace id " + *r.traceId;
  out += "\n\nHeaders:";
  for (const auto& h : r.headers) out += "\n" + h.first + ": " + h.second;
  out += "\n\nBody:\n";
  if (r.bodyIsBase64) {
    auto decoded = molvek::util::base64_decode(r.body);
    // The body is decoded only to count its bytes; if that fails, the response's own size stands
    // in.
    out += "<binary, " + std::to_string(decoded ? decoded->size() : r.sizeBytes) + " bytes>";
  } else if (r.body.empty()) {
    out += "<empty>";
  } else {
    out += cut_text(r.body, body_limit);
  }
  if (!result.assertions.empty()) {
    std::size_t passed = 0, withheld = 0;
    for (const auto& a : result.assertions) {
      // A secret assertion is counted as withheld before its outcome is looked at, and also leaves
      // the total, so the figures don't give it away. With 5 assertions, 2 of them secret, and 2
      // of the others passed, the line reads "2/3 passed, 2 withheld".
      if (withhold && a.secret) ++withheld;
      else if (a.passed) ++passed;
    }
    out += "\n\nAssertions: " + std::to_string(passed) + "/" + std::to_string(result.assertions.size() - withheld) + " passed";
    if (withheld) out += ", " + std::to_string(withheld) + " withheld";
    for (const auto& a : result.assertions) {
      if (withhold) out += "\n" + assertion_line(a);
      else out += std::string("\n") + (a.passed ? "✓ " : "✗ ") + a.message;
    }
  }
  if (!result.extracted.empty()) {
    out += "\n\nExtracted (pass them in `variables` to use them in later calls):";
    for (const auto& [name, value] : result.extracted) out += "\n" + name + " = " + value;  // std::map: byte order
  }
  return out;
}

// Ill-formed UTF-8 is replaced instead of throwing; any other exception gives an empty string.
std::string pretty_json(const json& value) {
  try {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
  } catch (...) {
    return {};
  }
}

void append_json_string(std::string& out, std::string_view text) {
  // Ill-formed UTF-8 goes through the serializer pretty_json uses (it writes U+FFFD for it), so
  // both agree; well-formed text through the core's writer, which escapes it exactly as that
  // serializer does, many times faster for a megabyte of listing.
  if (!molvek::util::is_utf8(text)) {
    // Dumping a JSON string yields its quotes too, so callers add none around either branch.
    out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  molvek::json::append_quoted(out, text);
}

// Builds the listing by hand in the layout of a two-space dump, so indents and line breaks here
// must follow pretty_json's.
std::string requests_text(std::string_view collection, const std::vector<RequestRow>& rows) {
  // The size only sets the first allocation: escapes may take more, and the string then grows.
  std::size_t size = 64 + collection.size();
  for (const auto& r : rows) {
    size += 96 + r.id.size() + r.name.size() + r.method.size() + r.url.size() + r.folder.size();
  }
  std::string out;
  out.reserve(size);
  out += "{\n  \"collection\": ";
  append_json_string(out, collection);
  out += ",\n  \"requests\": [";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    // The comma goes before each row but the first, so none trails the last.
    out += i ? ",\n    {\n      \"id\": " : "\n    {\n      \"id\": ";
    append_json_string(out, r.id);
    out += ",\n      \"name\": ";
    append_json_string(out, r.name);
    out += ",\n      \"method\": ";
    append_json_string(out, r.method);
    out += ",\n      \"url\": ";
    append_json_string(out, r.url);
    out += ",\n      \"folder\": ";
    append_json_string(out, r.folder);
    out += "\n    }";
  }
  // With no rows the bracket closes on the same line, giving "[]" as the serializer writes an
  // empty array.
  out += rows.empty() ? "]\n}" : "\n  ]\n}";
  return out;
}

}  // namespace molvek_lib::mcp::tools
