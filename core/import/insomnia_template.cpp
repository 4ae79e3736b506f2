// Insomnia's template syntax rewritten into "{{name}}" references; tags without a counterpart stay
// as written and are reported.

#include <array>

#include "core/import/insomnia.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::import::insomnia {

namespace {

// Faker names that carry over unchanged behind a $. The size must match the list: a spare slot
// would hold an empty name, which an empty argument would match.
constexpr std::array<std::string_view, 18> kFakerNames = {
    "guid",          "randomIP",       "timestamp",      "randomInt",      "randomUUID",     "randomWord",
    "randomCity",    "randomEmail",    "randomColor",    "isoTimestamp",   "randomBoolean",  "randomLastName",
    "randomFullName", "randomUserName", "randomHexColor", "randomFirstName", "randomPhoneNumber", "randomAlphaNumeric"};

// Treats chars as a set and removes any of them from both ends, in any mix.
std::string_view strip(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// Both ways to read a variable lead to the bare name: "_.host" gives "{{host}}" and "_['api-key']"
// gives "{{api-key}}". Other expressions are kept and merely lose their outer spaces.
std::string variable_reference(std::string_view inner) {
  std::string_view name = inner;
  if (name.size() >= 2) {
    if (name.rfind("_.", 0) == 0) name.remove_prefix(2);
    if (name.size() >= 2 && name.rfind("_[", 0) == 0) {
      name.remove_prefix(2);
      while (!name.empty() && name.back() == ']') name.remove_suffix(1);
      name = strip(name, "'\"");
    }
  }
  return "{{" + std::string(name) + "}}";
}

// Splits at commas outside quotes and drops the quotes: 'body', 'req_1', 'a,b' gives body, req_1
// and a,b. A backslash has no special meaning, and an unclosed quote runs to the end.
std::vector<std::string> tag_arguments(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      else current += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ',') {
      args.emplace_back(util::trim_unicode(current));
      current.clear();
    } else {
      current += c;
    }
  }
  // An empty last argument is dropped, but empty ones in between are kept, so later arguments hold
  // their positions.
  if (std::string_view last = util::trim_unicode(current); !last.empty()) args.emplace_back(last);
  return args;
}

// Takes the last piece of a path that is neither empty nor all digits: "$.data[0].token" gives
// token, "$.items[0]" gives items, and an empty path gives response.
std::string variable_name(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    // Running to i == path.size() closes the last piece, which has no separator after it.
    if (i == path.size() || path[i] == '.' || path[i] == '[' || path[i] == ']' || path[i] == '$') {
      pieces.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (it->empty() || it->find_first_not_of("0123456789") == std::string_view::npos) continue;
    const std::string_view name = strip(*it, "'\"");
    return name.empty() ? "response" : std::string(name);
  }
  return "response";
}

// The reference a response tag becomes, or nullopt when it is not converted.
std::optional<std::string> response_tag(const std::vector<std::string>& args, TemplateScope& scope) {
  if (args.empty()) return std::nullopt;
  std::string path = args.size() > 2 ? args[2] : std::string();
  // The two markers take five characters each, so a length of at least 10 stops them from
  // overlapping and the subtraction from wrapping. If decoding fails, the path stays as written.
  if (path.size() >= 10 && path.rfind("b64::", 0) == 0 && path.ends_with("::46b")) {
    if (auto decoded = util::base64_decode(std::string_view(path).substr(5, path.size() - 10)))
      path = util::lossy_utf8(*decoded);
  }
  model::ValueSource source;
  if (args[0] == "header") {
    source = model::ValueSource::header;
  } else if (args[0] == "body" || args[0] == "raw") {
    source = model::ValueSource::body;
    // Raw means the whole body, so a path given with it is ignored.
    if (args[0] == "raw") path.clear();
    if (!path.empty() && path.front() == '/') return std::nullopt;  // XPath
  } else {
    return std::nullopt;
  }
  const std::string request_id = args.size() > 1 ? args[1] : std::string();
  // The refs cover the whole import, so the same value read in two requests shares one variable.
  // The label stays that of the first item to use it.
  for (const auto& ref : scope.refs)
    if (ref.requestId == request_id && ref.source == source && ref.path == path) return "{{" + ref.variable + "}}";
  const std::string base = variable_name(path);
  std::string variable = base;
  auto taken = [&](const std::string& v) {
    for (const auto& ref : scope.refs)
      if (ref.variable == v) return true;
    return false;
  };
  // Different values with the same base name get token, token_2, token_3 and so on.
  for (int n = 2; taken(variable); ++n) variable = base + "_" + std::to_string(n);
  scope.refs.push_back({request_id, source, path, variable, true, scope.label});
  return "{{" + variable + "}}";
}

// Splits the tag name from its arguments at the first Unicode space; nullopt tells
// convert_template to keep the tag.
std::optional<std::string> convert_tag(std::string_view inner, TemplateScope& scope) {
  std::size_t end = 0;
  while (end < inner.size()) {
    char32_t c = 0;
    const std::size_t k = util::decode_utf8_at(inner, end, c);
    if (k && util::is_space_unicode(c)) break;
    // An undecodable byte counts as one step, otherwise the loop would not advance.
    end += k ? k : 1;
  }
  const std::string_view name = inner.substr(0, end);
  std::string_view rest;
  if (end < inner.size()) {
    char32_t c = 0;
    rest = inner.substr(end + util::decode_utf8_at(inner, end, c));
  }
  const std::vector<std::string> args = tag_arguments(rest);
  if (name == "now") return !args.empty() && args[0] == "unix" ? "{{$timestamp}}" : "{{$isoTimestamp}}";
  if (name == "uuid") return "{{$guid}}";
  if (name == "faker") {
    if (args.empty()) return std::nullopt;
    for (std::string_view f : kFakerNames)
      if (args[0] == f) return "{{$" + args[0] + "}}";
    return std::nullopt;
  }
  if (name == "response") return response_tag(args, scope);
  return std::nullopt;
}

}  // namespace

// Copies plain text through and replaces each marker pair once, without scanning the output again.
// In "a {{ _.b }} c" the pair opens at 2 and closes at 9, so the scan resumes at 11 and the result
// is "a {{b}} c".
std::string convert_template(std::string_view text, TemplateScope& scope) {
  if (text.find("{{") == std::string_view::npos && text.find("{%") == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t var = text.find("{{", pos), tag = text.find("{%", pos);
    // npos is the largest value, so min picks the nearer marker even when one kind is absent.
    const std::size_t open = std::min(var, tag);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const bool is_tag = open == tag;
    const std::size_t close = text.find(is_tag ? "%}" : "}}", open + 2);
    // An unclosed marker ends the conversion, and the rest is kept literally, including any tags
    // in it.
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      return out;
    }
    const std::string_view whole = text.substr(open, close + 2 - open);
    const std::string_view inner = util::trim_unicode(text.substr(open + 2, close - open - 2));
    pos = close + 2;
    if (!is_tag) {
      out += variable_reference(inner);
    } else if (auto converted = convert_tag(inner, scope)) {
      out += *converted;
    } else {
      out.append(whole);
      scope.reasons.push_back("template tag " + std::string(whole));
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace molvek::import::insomnia
