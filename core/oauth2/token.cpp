/*
 * Converts a token between its struct and its stored JSON, and turns a token endpoint's raw answer
 * into the same struct. An answer passes through answer_fields, which brings JSON or form text to
 * one object, and then response_field, which picks single members as text, so read_token_answer
 * needs no case per format. Stored tokens are read strictly, where a wrong type is an error; an
 * endpoint's answer is read leniently, where a field of an unusable type counts as missing.
 */
#include "core/oauth2/token.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/oauth2/error.hpp"
#include "core/oauth2/form.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::oauth2 {

namespace {

using json = nlohmann::json;

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

Error bad_member(std::string_view name) {
  return make_error(Errc::invalid_input, "invalid value for `" + std::string(name) + "` in a stored token");
}

// A decimal number as the standard library reads one: optional sign, digits, fraction,
// exponent, or inf/nan; nothing else (no spaces, no hexadecimal).
std::optional<double> parse_decimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // strtod would skip leading whitespace and read "0x10" as 16, so these characters are refused
  // before it runs.
  for (char c : text)
    if (c == 'x' || c == 'X' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
      return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The whole text must be consumed: "3600s" gives nothing rather than 3600.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// Tests against the maximum minus b, which cannot wrap, before adding; a sum past the range stays
// at the maximum instead of wrapping to a small, long-past time.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The trimmed body cut to 300 bytes, moved back to a character's start when the cut falls inside one.
std::string excerpt(std::string_view body) {
  // Trimming comes first so that leading blanks do not use up the 300 bytes.
  std::string_view t = util::trim_unicode(body);
  return std::string(t.substr(0, util::utf8_prefix_length(t, 300)));
}

}  // namespace

nlohmann::ordered_json to_json(const Token& t) {
  nlohmann::ordered_json j;
  j["accessToken"] = t.accessToken;
  j["tokenType"] = t.tokenType;
  j["refreshToken"] = optional_text(t.refreshToken);
  j["expiresAt"] = t.expiresAt ? nlohmann::ordered_json(*t.expiresAt) : nlohmann::ordered_json(nullptr);
  j["scope"] = optional_text(t.scope);
  j["idToken"] = optional_text(t.idToken);
  j["obtainedAt"] = t.obtainedAt;
  return j;
}

Result<Token> token_from_json(const json& value) {
  if (!value.is_object()) return make_error(Errc::invalid_input, "a stored token is not an object");
  Token t;
  // A missing member keeps the field's default, but null is an error here; the optional members
  // take null as missing.
  auto text = [&](const char* name, std::string& out) -> Status {
    if (auto it = value.find(name); it != value.end()) {
      if (!it->is_string()) return bad_member(name);
      out = it->get<std::string>();
    }
    return {};
  };
  auto optional_text_member = [&](const char* name, std::optional<std::string>& out) -> Status {
    if (auto it = value.find(name); it != value.end() && !it->is_null()) {
      if (!it->is_string()) return bad_member(name);
      out = it->get<std::string>();
    }
    return {};
  };
  auto number = [&](const char* name, bool nullable, std::optional<std::uint64_t>& out) -> Status {
    if (auto it = value.find(name); it != value.end()) {
      if (nullable && it->is_null()) return {};
      // The parser stores 5 as unsigned, while a value built in code from a signed integer is
      // stored as signed; that form passes too unless negative. A fraction such as 1.5 fails.
      if (!it->is_number_unsigned()) {
        if (!(it->is_number_integer() && it->get<std::int64_t>() >= 0)) return bad_member(name);
      }
      out = it->get<std::uint64_t>();
    }
    return {};
  };
  std::optional<std::uint64_t> obtained;
  // The braced list runs all the readers, in the order written, before the loop looks at a result;
  // the first failure in that order is the one returned.
  for (auto s : {text("accessToken", t.accessToken), text("tokenType", t.tokenType),
                 optional_text_member("refreshToken", t.refreshToken), number("expiresAt", true, t.expiresAt),
                 optional_text_member("scope", t.scope), optional_text_member("idToken", t.idToken),
                 number("obtainedAt", false, obtained)})
    if (!s) return s.error();
  t.obtainedAt = obtained.value_or(0);
  return t;
}

json answer_fields(std::string_view body) {
  // Exceptions are off, so bad text gives a discarded value. Valid JSON that is not an object,
  // such as an array, also falls through to the form reading.
  json parsed = json::parse(body.begin(), body.end(), nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) return parsed;
  json fields = json::object();
  for (auto& [name, value] : form_decode(util::trim_unicode(body))) fields[name] = value;
  return fields;
}

std::optional<std::string> response_field(const json& fields, std::string_view name) {
  auto it = fields.find(std::string(name));
  if (it == fields.end()) return std::nullopt;
  if (it->is_string()) {
    auto s = it->get<std::string>();
    return s.empty() ? std::nullopt : std::optional<std::string>(std::move(s));
  }
  // A number becomes its text, so 3600 and "3600" look the same to the caller. Booleans, null,
  // arrays and objects count as absent.
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

Result<Token> read_token_answer(std::uint16_t status, std::string_view body, std::uint64_t now_ms) {
  json fields = answer_fields(body);
  // Looked at before the access token and without regard to the status: a 200 with an "error" text
  // fails, and an answer holding both fields fails as well.
  if (auto code = response_field(fields, "error")) return server(*code, response_field(fields, "error_description"));
  auto access = response_field(fields, "access_token");
  if (!access) return no_access_token(status, excerpt(body));
  Token t;
  t.obtainedAt = now_ms;
  // With "3599.5" the expiry is now_ms + 3599500. Zero, negative, NaN or unreadable text leaves
  // expiresAt empty, while "inf" ends at the largest value.
  if (auto expires_in = response_field(fields, "expires_in")) {
    if (auto seconds = parse_decimal(*expires_in); seconds && *seconds > 0) {
      double ms = std::trunc(*seconds * 1000.0);
      // As a double this rounds up to 2^64, so the comparison must be >=: casting a double of 2^64
      // or more to the integer type is undefined.
      constexpr double kMax = 18446744073709551615.0;
      std::uint64_t add = ms >= kMax ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ms);
      t.expiresAt = add_saturating(now_ms, add);
    }
  }
  t.tokenType = response_field(fields, "token_type").value_or("Bearer");
  t.refreshToken = response_field(fields, "refresh_token");
  t.scope = response_field(fields, "scope");
  t.idToken = response_field(fields, "id_token");
  t.accessToken = std::move(*access);
  return t;
}

}  // namespace molvek::oauth2
