// The leak scanner's two commands: a collection by scope, and one free text (generated code, a
// copied command) with the extra rules for credential header lines and for the names and values
// a program's literals hold.

#include <algorithm>
#include <array>

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "core/leaks/leaks.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"

namespace molvek_lib::leaks {

namespace scan = molvek::leaks;
namespace util = molvek::util;

namespace {

json text_finding(std::string_view rule, std::string_view label, scan::Severity severity, std::string_view value) {
  json v = json::object();
  v["id"] = scan::finding_id(value);
  v["rule"] = rule;
  v["label"] = label;
  v["severity"] = scan::severity_name(severity);
  v["masked"] = scan::mask(value);
  return v;
}

// The credential of an "authorization: " or "x-api-key: " line, without the quotes, parentheses,
// commas, semicolons and backslashes that code or a shell command put after it.
std::string header_line_credential(std::string_view line) {
  std::string_view trimmed = util::trim_unicode(line);
  std::string lower = util::lower_ascii(trimmed);
  std::size_t at = std::string::npos;
  std::size_t len = 0;
  for (std::string_view phrase : {std::string_view("authorization: "), std::string_view("x-api-key: ")}) {
    at = lower.find(phrase);
    len = phrase.size();
    if (at != std::string::npos) break;
  }
  if (at == std::string::npos) return {};
  std::string_view value = trimmed.substr(at + len);
  static constexpr std::string_view kTrailing = " \"'),;\\";
  while (!value.empty() && kTrailing.find(value.back()) != std::string_view::npos) value.remove_suffix(1);
  return scan::credential_of(value);
}

}  // namespace

AsyncAnswer leaks_scan_collection(Call& call) {
  const json* args = call.payload_json();
  auto collection = molvek::model::Collection::from_ipc_arg(args ? *args : json(nullptr), call.command());
  if (!collection) co_return collection.error();
  auto scope = commands::decode_arg<scan::Scope>(call, "scope", scan::read_scope);
  if (!scope) co_return scope.error();
  json out = json::array();
  for (const auto& f : scan::scan_collection(*collection, *scope)) out.push_back(f.to_value());
  co_return out;
}

AsyncAnswer leaks_scan_text(Call& call) {
  auto text = commands::text_arg(call, "text");
  if (!text) co_return text.error();
  std::string_view t = *text;
  json out = json::array();
  std::vector<std::string> ids;
  for (const auto& m : scan::scan_text(t)) {
    out.push_back(text_finding(m.rule, m.label, m.severity, t.substr(m.start, m.end - m.start)));
    ids.push_back(out.back()["id"].get<std::string>());
  }
  for (std::string_view line : molvek::util::split_lines(t)) {
    std::string credential = header_line_credential(line);
    if (!credential.empty() && scan::is_secret_value(credential) && credential.find("{{") == std::string::npos) {
      std::string id = scan::finding_id(credential);
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
        out.push_back(text_finding("secret-header", "Credential header", scan::Severity::medium, credential));
        ids.push_back(std::move(id));
      }
    }
  }
  // Code writes its names and values in each language's own way: read them from its literals.
  for (const std::string& credential : scan::code_credentials(t)) {
    std::string id = scan::finding_id(credential);
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    out.push_back(text_finding("secret-field", "Secret value", scan::Severity::medium, credential));
    ids.push_back(std::move(id));
  }
  co_return out;
}

}  // namespace molvek_lib::leaks
