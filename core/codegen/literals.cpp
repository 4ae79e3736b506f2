// The literal forms the targets share: JSON, shell, Python and Rust strings, object literals and
// the JSON body detection.

#include <algorithm>

#include "core/codegen/codegen.hpp"
#include "core/json/encode.hpp"
#include "core/util/text.hpp"

namespace molvek::codegen {

std::string js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  json::append_quoted(out, text);
  return out;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string shell_method(std::string_view method) {
  bool plain = !method.empty();
  for (char c : method) plain = plain && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  return plain ? std::string(method) : shell_quote(method);
}

std::string js_object(const Pairs& pairs) {
  if (pairs.empty()) return "{}";
  std::string out = "{\n";
  for (const auto& [name, value] : pairs) out += "    " + js_string(name) + ": " + js_string(value) + ",\n";
  out += "  }";
  return out;
}

std::optional<json::Value> json_body(const Pairs& headers, std::string_view text) {
  for (const auto& [name, value] : headers) {
    if (!util::iequals_ascii(name, "content-type")) continue;
    if (util::lower_ascii(value).find("json") == std::string::npos) return std::nullopt;
    // The strict reader bounds the nesting depth, so a hostile body cannot exhaust the stack
    // of the recursive writers below.
    auto parsed = json::read_text<json::Value>(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  return std::nullopt;
}

std::string nested_json(const json::Value& value) {
  std::string pretty = value.dump(2, ' ', false, json::Value::error_handler_t::replace);
  std::string out;
  out.reserve(pretty.size() + pretty.size() / 8);
  for (char c : pretty) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

std::string file_name(std::string_view path) {
  std::size_t at = path.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

Pairs headers_for_form_data(const ResolvedRequest& request) {
  bool multipart = std::holds_alternative<resolve::BodyMultipart>(request.body);
  Pairs out;
  for (const auto& h : request.headers) {
    if (multipart && util::iequals_ascii(h.first, "content-type")) continue;
    out.push_back(h);
  }
  return out;
}

std::string python_dict(const Pairs& pairs) {
  if (pairs.empty()) return "{}";
  std::string out = "{\n";
  for (const auto& [name, value] : pairs) out += "    " + js_string(name) + ": " + js_string(value) + ",\n";
  out += "}";
  return out;
}

std::string python_literal(const json::Value& value, std::size_t depth) {
  const std::string inner((depth + 1) * 4, ' ');
  const std::string outer(depth * 4, ' ');
  switch (value.type()) {
    case json::Value::value_t::null: return "None";
    case json::Value::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case json::Value::value_t::string: return js_string(value.get_ref<const std::string&>());
    case json::Value::value_t::array: {
      if (value.empty()) return "[]";
      std::string out = "[\n";
      for (const auto& item : value) out += inner + python_literal(item, depth + 1) + ",\n";
      return out + outer + "]";
    }
    case json::Value::value_t::object: {
      if (value.empty()) return "{}";
      std::string out = "{\n";
      for (const auto& [key, item] : value.items()) out += inner + js_string(key) + ": " + python_literal(item, depth + 1) + ",\n";
      return out + outer + "}";
    }
    default: return value.dump();
  }
}

std::string rust_string(std::string_view text) {
  if (text.find('\r') != std::string_view::npos) return util::rust_quoted(text);  // escapes only: what a carriage return needs
  if (text.find_first_of("\"\\\n") == std::string_view::npos) return "\"" + std::string(text) + "\"";
  // One more "#" than the longest run of them after any quote, found in one pass.
  std::size_t longest = 0;
  for (std::size_t i = text.find('"'); i != std::string_view::npos; i = text.find('"', i + 1)) {
    std::size_t run = 0;
    while (i + 1 + run < text.size() && text[i + 1 + run] == '#') ++run;
    longest = std::max(longest, run);
  }
  const std::string hashes(longest + 1, '#');
  return "r" + hashes + "\"" + std::string(text) + "\"" + hashes;
}

}  // namespace molvek::codegen
