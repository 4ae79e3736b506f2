// The shared tests of every finding; the shapes themselves (token rules, private keys, URL
// passwords, webhook URLs) are core/secrets' one list, which every consumer asks.

#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "core/leaks/leaks.hpp"
#include "core/secrets/secrets.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::leaks {

using util::lower_ascii;

std::string_view severity_name(Severity s) { return s == Severity::high ? "high" : "medium"; }

std::vector<LeakMatch> scan_text(std::string_view text) {
  std::vector<LeakMatch> out;
  for (const auto& m : secrets::shape_matches(text))
    out.push_back({m.rule, m.label, m.start, m.end, m.high ? Severity::high : Severity::medium});
  return out;
}

std::string finding_id(std::string_view value) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(value.data()), value.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::string mask(std::string_view value) {
  // Characters as Unicode scalar values; an ill-formed part counts as one and shows as U+FFFD.
  std::vector<std::string_view> chars;
  for (std::size_t i = 0; i < value.size();) {
    bool whole = true;
    std::size_t n = util::utf8_step(value, i, whole);
    chars.push_back(whole ? value.substr(i, n) : util::kReplacementChar);
    i += n;
  }
  std::size_t n = chars.size();
  std::size_t k = n < 7 ? 0 : n < 16 ? 3 : n < 32 ? 6 : 10;
  std::string out;
  for (std::size_t i = 0; i < k; ++i) out += chars[i];
  if (n >= 7) out += "\u2026";
  out += "\u2022\u2022\u2022\u2022";
  if (n >= 24) {
    out += chars[n - 2];
    out += chars[n - 1];
  }
  return out;
}

std::string credential_of(std::string_view value) { return std::string(secrets::strip_scheme(value)); }

bool is_placeholder(std::string_view value) { return secrets::is_placeholder(value); }

bool is_secret_value(std::string_view value) {
  std::string_view v = util::trim_unicode(value);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < v.size() && chars < 4;) {
    bool whole = true;
    i += util::utf8_step(v, i, whole);
    ++chars;
  }
  if (chars < 4) return false;
  // is_literal_secret already refuses a lone scheme word.
  if (!secrets::is_literal_secret(v) || is_placeholder(v)) return false;
  static constexpr std::array<std::string_view, 3> kWords{"false", "true", "null"};
  std::string lower = lower_ascii(v);
  return std::find(kWords.begin(), kWords.end(), lower) == kWords.end();
}

}  // namespace molvek::leaks
