// The string formats the validator knows; any other format name is valid.

#include "core/contract/schema.hpp"
#include "core/util/text.hpp"

namespace molvek::contract {

namespace {

// Checks the exact length as well as the characters, so callers can cut or convert the text
// afterwards.
bool digits(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Does no checking of its own: the text must already be known to be digits, and few enough to fit
// an int.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and callers can reject doubled
// separators by count or length. The views point into the input.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    auto at = s.find(sep, pos);
    out.push_back(s.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (at == std::string_view::npos) return out;
    pos = at + 1;
  }
}

bool is_uri(std::string_view t) {
  if (auto at = t.find("://"); at != std::string_view::npos && at > 0 && at + 3 < t.size()) {
    bool scheme = true;
    for (char c : t.substr(0, at))
      scheme = scheme && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '-' || c == '.');
    if (scheme) return true;
  }
  return (t.size() > 6 && t.starts_with("mailto:")) || (t.size() >= 4 && t.starts_with("urn:"));
}

bool is_date(std::string_view t) {
  auto parts = split(t, '-');
  if (parts.size() != 3 || !digits(parts[0], 4) || !digits(parts[1], 2) || !digits(parts[2], 2)) return false;
  int month = number(parts[1]), day = number(parts[2]);
  // The day is checked against 31 whatever the month.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Peels the text from both ends. For "2024-01-02T03:04:05.25+01:00" the date goes first, then the
// zone "01:00", then the fraction, which leaves "03:04:05". A zone is required, either Z or a
// signed offset.
bool is_date_time(std::string_view t) {
  auto cut = t.find_first_of(" Tt");
  if (cut == std::string_view::npos || !is_date(t.substr(0, cut)) || cut + 1 >= t.size()) return false;
  std::string_view rest = t.substr(cut + 1);
  if (rest.ends_with('Z') || rest.ends_with('z')) {
    rest.remove_suffix(1);
  } else {
    // The date is already cut off, so its hyphens can't be mistaken for the sign of the offset.
    auto sign = rest.find_last_of("+-");
    if (sign == std::string_view::npos) return false;
    std::string_view zone = rest.substr(sign + 1);
    if (zone.size() != 5 || !digits(zone.substr(0, 2), 2) || zone[2] != ':' || !digits(zone.substr(3), 2)) return false;
    rest = rest.substr(0, sign);
  }
  rest = rest.substr(0, rest.find('.'));
  auto parts = split(rest, ':');
  return parts.size() == 3 && digits(parts[0], 2) && digits(parts[1], 2) && digits(parts[2], 2);
}

// Splits at the first "@" and needs a dot in the domain, though not at its start or end. The
// domain is known to be non-empty by the time the last character is read.
bool is_email(std::string_view t) {
  auto at = t.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = t.substr(at + 1);
  if (domain.empty() || domain.find('.') == std::string_view::npos || domain.front() == '.') return false;
  if (t.back() == '.') return false;
  for (char c : t)
    if (util::is_space_ascii(c)) return false;
  return true;
}

bool is_uuid(std::string_view t) {
  auto parts = split(t, '-');
  static constexpr std::size_t sizes[] = {8, 4, 4, 4, 12};
  if (parts.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (parts[i].size() != sizes[i]) return false;
    for (char c : parts[i])
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool is_ipv4(std::string_view t) {
  auto parts = split(t, '.');
  if (parts.size() != 4) return false;
  for (std::string_view p : parts) {
    // The length limit comes before the conversion, so number never sees more than three digits.
    if (p.empty() || p.size() > 3 || !digits(p, p.size()) || number(p) > 255) return false;
  }
  return true;
}

}  // namespace

// Format names are matched exactly, including case.
bool check_format(std::string_view format, std::string_view text) {
  if (format == "uri" || format == "url") return is_uri(text);
  if (format == "date") return is_date(text);
  if (format == "date-time") return is_date_time(text);
  if (format == "email") return is_email(text);
  if (format == "uuid") return is_uuid(text);
  if (format == "ipv4") return is_ipv4(text);
  return true;
}

}  // namespace molvek::contract
