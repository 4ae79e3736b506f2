// Credentials in program text: the string literals of a code sample or a copied command, read
// as the eight sample targets and shell commands write names beside values.

#include <algorithm>
#include <optional>

#include "core/leaks/leaks.hpp"
#include "core/secrets/secrets.hpp"

namespace molvek::leaks {

namespace {

struct Literal {
  std::size_t begin = 0;  // the opening quote
  std::size_t end = 0;    // just past the closing quote
  std::string content;    // unescaped
};

// A literal starting at the quote at `at`, or none when it does not close on its line. In
// double quotes a backslash escapes the next character (the JSON, C, Java, Go and Rust way); in
// single quotes nothing is escaped (the shell's way, which the curl sample uses).
std::optional<Literal> read_literal(std::string_view text, std::size_t at) {
  const char quote = text[at];
  Literal lit;
  lit.begin = at;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') return std::nullopt;
    if (c == quote) {
      lit.end = i + 1;
      return lit;
    }
    if (c == '\\' && quote == '"' && i + 1 < text.size()) {
      const char e = text[++i];
      lit.content += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      continue;
    }
    lit.content += c;
  }
  return std::nullopt;
}

// Rust's raw literal r#"..."#, which holds quotes as they are (its JSON bodies), from the quote
// at `at`; none when it is not one or does not close.
std::optional<Literal> read_raw_literal(std::string_view text, std::size_t at) {
  if (at < 2 || text[at - 1] != '#' || text[at - 2] != 'r') return std::nullopt;
  const std::size_t close = text.find("\"#", at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return Literal{at, close + 2, std::string(text.substr(at + 1, close - at - 1))};
}

std::vector<Literal> literals(std::string_view text) {
  std::vector<Literal> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"' && text[i] != '\'') continue;
    auto lit = read_raw_literal(text, i);
    if (!lit) lit = read_literal(text, i);
    if (!lit) continue;
    i = lit->end - 1;
    out.push_back(std::move(*lit));
  }
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// What stands between two literals, blanks left out.
std::string joint(std::string_view text, const Literal& a, const Literal& b) {
  std::string out;
  for (std::size_t i = a.end; i < b.begin; ++i)
    if (!blank(text[i])) out += text[i];
  return out;
}

// A literal that only closes a quoted name and ends a line inside a built multipart body
// ("\"\r\n\r\n"): the value follows it.
bool filler(const Literal& lit) {
  return !lit.content.empty() &&
         std::all_of(lit.content.begin(), lit.content.end(), [](char c) { return c == '"' || c == '\r' || c == '\n' || blank(c); });
}

// Name and value written as two literals: "X-Api-Key": "v", ("password", "v"), ["token"] = "v",
// password=> "v", ("token", (None, "v")) (a Python multipart field), "X-Api-Key": ["v", ...] (a
// repeated header in axios), name + "\"\r\n\r\n" + "v".
// `next` is the literal after `name`, `after` the one after that.
const Literal* value_after(std::string_view text, const Literal& name, const Literal* next, const Literal* after) {
  if (next == nullptr) return nullptr;
  const std::string j = joint(text, name, *next);
  if (j == ":" || j == "," || j == "=" || j == "=>" || j == "]=" || j == "\"]=" || j == ",(None," || j == ":[") return next;
  if (j == "+" && filler(*next) && after != nullptr && joint(text, *next, *after) == "+") return after;
  return nullptr;
}

// Name and value the other way round, as C#'s multipart sample adds a part:
// content.Add(new StringContent("v"), "password").
bool value_before(std::string_view text, const Literal& value, const Literal& name) {
  return joint(text, value, name) == "),";
}

void add(std::vector<std::string>& out, std::string_view value) {
  if (!secrets::is_literal_secret(value)) return;
  std::string credential = credential_of(value);
  if (!is_secret_value(credential)) return;
  if (std::find(out.begin(), out.end(), credential) == out.end()) out.push_back(std::move(credential));
}

// Inside one literal: what the one body reader finds there (a "Name: value" header, the
// "name=value" pairs of a query or a form, the members of a JSON text...).
void inside(std::vector<std::string>& out, std::string_view content) {
  for (const auto& v : secrets::body_secret_values(content)) add(out, content.substr(v.begin, v.end - v.begin));
}

}  // namespace

std::vector<std::string> code_credentials(std::string_view text) {
  std::vector<std::string> out;
  const std::vector<Literal> lits = literals(text);
  for (std::size_t i = 0; i < lits.size(); ++i) {
    const Literal& lit = lits[i];
    inside(out, lit.content);
    if (!secrets::is_secret_name(lit.content)) continue;
    const Literal* next = i + 1 < lits.size() ? &lits[i + 1] : nullptr;
    const Literal* after = i + 2 < lits.size() ? &lits[i + 2] : nullptr;
    if (const Literal* value = value_after(text, lit, next, after)) add(out, value->content);
    if (i > 0 && value_before(text, lits[i - 1], lit)) add(out, lits[i - 1].content);
  }
  return out;
}

}  // namespace molvek::leaks
