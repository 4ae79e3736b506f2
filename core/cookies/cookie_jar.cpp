/*
 * Keeps the cookies of a client: it parses Set-Cookie values, picks the cookies for a URL and
 * stores the list in a JSON file. The list, the version counters and the newest snapshot share one
 * mutex. A change raises the version, leaves a snapshot and wakes a writer thread, which does the
 * file work without holding the lock; flush waits until that thread has caught up. Limits per site
 * and in total are enforced by dropping expired cookies first and then the least recently used.
 * Functions ending in _locked expect the caller to hold the mutex, except in the constructor,
 * where no other thread knows the jar yet.
 */
#include "core/cookies/cookie_jar.hpp"

#include <libpsl.h>

#include <algorithm>
#include <map>
#include <utility>
#include <limits>

#include "core/transport/host_patterns.hpp"
#include "core/util/files.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace molvek::cookies {
namespace {

__extension__ typedef __int128 i128;  // cookie years have no bound; days and milliseconds must not wrap

// A clock before 1970 is read as 0, since a negative number cast to unsigned would become huge and
// make dated cookies look expired.
std::uint64_t wall_clock_ms() {
  auto now = util::now_ms();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// A cookie without an expiry does not expire by time. The moment itself counts as past, so an
// expiry of 0 is expired on any clock.
bool expired(const Cookie& c, std::uint64_t now) { return c.expires && now >= *c.expires; }

// Name, domain and path identify a cookie; a new one with the same three replaces the old,
// whatever its value or flags.
bool same_cookie(const Cookie& a, const Cookie& b) { return a.name == b.name && a.domain == b.domain && a.path == b.path; }

bool is_loopback(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

// host is `domain` or a subdomain of it (never for IP literals).
bool domain_match(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The character before the suffix must be a dot: "a.example.com" fits "example.com", but
  // "badexample.com" does not. The size test comes first so that the index cannot wrap.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.' &&
         !transport::is_ip_literal(host);
}

// Cuts the URL path before its last slash: "/shop/cart" gives "/shop", while "/cart" and an empty
// path give "/".
std::string default_path(std::string_view path) {
  auto last = path.rfind('/');
  if (last == std::string_view::npos || last == 0) return "/";
  return std::string(path.substr(0, last));
}

// Reads a whole signed decimal number; blanks, other characters and values outside 64 bits give
// false and leave out untouched.
bool parse_i64(std::string_view s, long long& out) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  unsigned long long magnitude = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, because the unsigned product would wrap silently instead of
    // failing.
    if (magnitude > (std::numeric_limits<unsigned long long>::max() - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (negative) {
    if (magnitude > max + 1) return false;
    // The smallest value has a magnitude one above the largest positive one, so it cannot be made
    // by negating and is set directly.
    out = magnitude == max + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
  } else {
    if (magnitude > max) return false;
    out = static_cast<long long>(magnitude);
  }
  return true;
}

// Days from 1970-01-01 to year-month-01 in the proleptic Gregorian calendar.
i128 days_from_civil(i128 y, unsigned m) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the end. For 1970-01 y becomes 1969, giving era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first to round down; year 0 in
  // January becomes -1 and belongs to era -1.
  i128 era = (y >= 0 ? y : y - 399) / 400;
  i128 yoe = y - era * 400;
  i128 mp = (m + 9) % 12;
  i128 doy = (153 * mp + 2) / 5;  // day 1 of the month
  i128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Applied to the finished Cookie header: line breaks and other control characters would break the
// request's header lines. Bytes from 0x80 up pass, unlike in visible_ascii.
bool header_safe(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Applied to received Set-Cookie values; stricter than header_safe, as it also refuses bytes
// outside ASCII.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// A Domain attribute that names a public suffix ("com", "co.uk") would reach every site under it.
bool is_public_suffix(const std::string& domain) {
  static const psl_ctx_t* psl = psl_builtin();
  // Without the star rule a name under an unlisted top-level domain, such as a host name on a
  // local network, is not taken for a public suffix.
  return psl != nullptr && psl_is_public_suffix2(psl, domain.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

// The site whose room a cookie takes: the registrable domain ("example.co.uk" for
// "a.b.example.co.uk"); an IP literal or a public suffix is its own site.
std::string site_of(const std::string& domain) {
  static const psl_ctx_t* psl = psl_builtin();
  // An address has no registrable domain, so its dotted numbers must not be looked up as labels.
  if (psl != nullptr && !transport::is_ip_literal(domain))
    if (const char* registrable = psl_registrable_domain(psl, domain.c_str())) return registrable;
  return domain;
}

// The delimiters of the cookie-date grammar (RFC 6265, 5.1.1): tab, space to "/", ";" to "@",
// "[" to "`" and "{" to "~". Digits, ":" and letters stay inside tokens.
bool date_delimiter(char c) {
  auto u = static_cast<unsigned char>(c);
  return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
         (u >= 0x7B && u <= 0x7E);
}

}  // namespace

const json::RecordDef<Cookie>& Cookie::json_record() {
  static const auto def = json::RecordDef<Cookie>("Cookie")
                              .field("name", &Cookie::name)
                              .field("value", &Cookie::value)
                              .field("domain", &Cookie::domain)
                              .field("path", &Cookie::path)
                              .field("expires", &Cookie::expires)  // null when absent
                              .field("secure", &Cookie::secure)
                              .field("httpOnly", &Cookie::httpOnly)
                              .field("hostOnly", &Cookie::hostOnly)
                              .field("sameSite", &Cookie::sameSite);
  return def;
}

nlohmann::ordered_json to_json(const Cookie& c) { return json::to_value(c); }

Result<std::vector<Cookie>> read_cookies(const nlohmann::ordered_json& value) {
  return json::read_value<std::vector<Cookie>>(value);
}

std::string write_cookie_file(const std::vector<Cookie>& cookies) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& c : cookies) list.push_back(to_json(c));
  // Bytes that are not valid UTF-8 are replaced; the library's default handler would throw, here
  // on the writer thread.
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Gives milliseconds since 1970, or nothing when day, month, year or time is missing or out of
// range. "Wed, 21 Oct 2015 07:28:00 GMT" gives 1445412480000. Zones are ignored and the time is
// read as UTC.
std::optional<std::uint64_t> parse_cookie_date(std::string_view s) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  // Servers add zones and weekdays in every form ("-0400", "GMT-2", "NOVT"), so the first day,
  // month, year and time found decide and later tokens of the same kind are ignored.
  std::optional<unsigned long long> day, year, hour, minute, second;
  std::optional<unsigned> month;
  std::size_t start = 0;
  // Runs one step past the end so that a last token without a delimiter behind it is closed too.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && !date_delimiter(s[i])) continue;
    std::string_view token = s.substr(start, i - start);
    const std::size_t token_at = start;
    start = i + 1;
    if (token.empty()) continue;
    if (token.find(':') != std::string_view::npos) {
      if (hour) continue;
      std::string_view parts[3];
      std::size_t n = 0, from = 0;
      for (std::size_t k = 0; k <= token.size() && n < 3; ++k) {
        if (k == token.size() || token[k] == ':') {
          parts[n++] = token.substr(from, k - from);
          from = k + 1;
        }
      }
      const auto h = n >= 2 ? util::parse_int<unsigned long long>(parts[0], util::Plus::allowed) : std::nullopt;
      const auto m = n >= 2 ? util::parse_int<unsigned long long>(parts[1], util::Plus::allowed) : std::nullopt;
      // The first token with a colon has to be a time; if its hour or minute cannot be read, the
      // whole date is refused. Seconds are optional, so "07:28" means 07:28:00.
      if (!h || !m) return std::nullopt;
      hour = *h;
      minute = *m;
      second = n >= 3 ? util::parse_int<unsigned long long>(parts[2], util::Plus::allowed).value_or(0) : 0;
      continue;
    }
    if (const auto parsed = util::parse_int<unsigned long long>(token, util::Plus::allowed)) {
      const unsigned long long number = *parsed;
      // A sign that begins a word ("21:01:22 -0400", "+0200 2017") starts a numeric zone.
      const bool zone = token_at > 0 && (s[token_at - 1] == '-' || s[token_at - 1] == '+') &&
                        (token_at == 1 || date_delimiter(s[token_at - 2]));
      if (zone) continue;
      // The first number of one or two digits is the day and the next number the year, so "21 Oct
      // 15" works. In "2015 Oct 21" the first number is too long for a day and becomes the year.
      if (!day && token.size() <= 2) {
        day = number;
      } else if (!year) {
        // Two-digit years split at 70: 69 means 2069 and 70 means 1970. Numbers from 100 up are
        // taken as written.
        year = number < 70 ? 2000 + number : number < 100 ? 1900 + number : number;
      }
      continue;
    }
    if (month) continue;
    std::string lower = util::lower_ascii(token);
    for (unsigned k = 0; k < 12; ++k) {
      // A prefix is enough, so "October" is read as "oct".
      if (lower.starts_with(kMonths[k])) {
        month = k + 1;
        break;
      }
    }
  }
  // Minute and second are set together with hour, so testing hour covers the three. Second 60 is
  // let through for leap seconds.
  if (!day || !month || !year || !hour || *day < 1 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  i128 days = days_from_civil(static_cast<i128>(*year), *month) + static_cast<i128>(*day) - 1;
  i128 seconds = days * 86400 + static_cast<i128>(*hour) * 3600 + static_cast<i128>(*minute) * 60 +
                     static_cast<i128>(*second);
  // Dates before 1970 become 0, which is expired on any clock; dates too far ahead are capped
  // below instead of wrapping.
  if (seconds < 0) return 0;
  i128 ms = seconds * 1000;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  if (ms > static_cast<i128>(max)) return max;
  return static_cast<std::uint64_t>(ms);
}

// Returns nothing when the URL cannot be split, the first part has no "=" or no name, or Domain
// does not cover the host. Other unusable attributes are skipped and the cookie stands. An expired
// cookie is returned as well, because set_cookies needs it to delete the stored one.
std::optional<Cookie> parse_set_cookie(std::string_view value, std::string_view url, std::uint64_t now_ms) {
  auto parts = transport::url_parts(url);
  if (!parts) return std::nullopt;
  const std::string& host = parts->host;

  std::size_t semi = value.find(';');
  std::string_view first = value.substr(0, semi);
  auto eq = first.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  Cookie c;
  c.name = std::string(util::trim_unicode(first.substr(0, eq)));
  if (c.name.empty()) return std::nullopt;
  // Blanks go first, then the quotes around the value, so a quoted abc is stored as plain abc.
  std::string_view v = util::trim_unicode(first.substr(eq + 1));
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  c.value = std::string(v);
  // Host and directory of the URL stand until a Domain or Path attribute replaces them.
  c.domain = host;
  c.path = default_path(parts->path);

  std::optional<long long> max_age;
  // Attributes are taken in order, so a later usable one overrides an earlier one of the same
  // name.
  while (semi != std::string_view::npos) {
    std::size_t next = value.find(';', semi + 1);
    std::string_view piece = value.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos : next - semi - 1);
    semi = next;
    auto peq = piece.find('=');
    std::string_view name = util::trim_unicode(piece.substr(0, peq));
    std::string_view attr = peq == std::string_view::npos ? std::string_view{} : util::trim_unicode(piece.substr(peq + 1));
    if (name.empty()) continue;
    if (util::iequals_ascii(name, "domain")) {
      while (!attr.empty() && attr.front() == '.') attr.remove_prefix(1);
      std::string domain = util::lower_ascii(attr);
      if (domain.empty()) continue;
      // A host may set cookies for itself or a parent domain; for any other domain the whole
      // cookie is refused, not just the attribute.
      if (!domain_match(host, domain)) return std::nullopt;
      if (!transport::is_ip_literal(domain) && is_public_suffix(domain)) {
        if (domain != host) return std::nullopt;
        c.domain = host;  // a public-suffix host may still set a cookie for itself alone
        c.hostOnly = true;
        continue;
      }
      c.domain = std::move(domain);
      c.hostOnly = false;
    } else if (util::iequals_ascii(name, "path")) {
      // A path that does not start with a slash is ignored and the path found so far remains.
      if (!attr.empty() && attr.front() == '/') c.path = std::string(attr);
    } else if (util::iequals_ascii(name, "expires")) {
      if (auto when = parse_cookie_date(attr)) c.expires = *when;
    } else if (util::iequals_ascii(name, "max-age")) {
      long long n = 0;
      if (parse_i64(attr, n)) max_age = n;
      else max_age.reset();
    } else if (util::iequals_ascii(name, "secure")) {
      c.secure = true;
    } else if (util::iequals_ascii(name, "httponly")) {
      c.httpOnly = true;
    } else if (util::iequals_ascii(name, "samesite")) {
      if (!attr.empty()) c.sameSite = std::string(attr);
    }
  }
  // Handled after the loop so that Max-Age wins over Expires whichever comes first.
  if (max_age) {
    if (*max_age <= 0) {
      // Zero or less means delete: the cookie is expired at once and set_cookies removes its
      // stored namesake.
      c.expires = 0;
    } else {
      constexpr auto max = std::numeric_limits<std::uint64_t>::max();
      auto age = static_cast<std::uint64_t>(*max_age);
      // The bound is checked by division, since age * 1000 could wrap. With now_ms 1000000 and an
      // age of 60 the expiry is 1060000.
      c.expires = age > (max - now_ms) / 1000 ? max : now_ms + age * 1000;
    }
  }
  return c;
}

// ---- the jar ----

std::shared_ptr<CookieJar> CookieJar::in_memory(Clock clock) {
  return std::make_shared<CookieJar>(std::nullopt, std::vector<Cookie>{}, false, std::move(clock));
}

// A missing file simply means an empty jar. A file that exists but cannot be read or decoded also
// starts the jar empty, and is marked so that the writer moves it aside before the first write.
std::shared_ptr<CookieJar> CookieJar::open(std::filesystem::path file, Clock clock) {
  std::vector<Cookie> entries;
  bool bad = false;
  auto text = util::read_file(file);
  if (text) {
    auto cookies = json::read_text<std::vector<Cookie>>(*text);
    if (cookies) entries = std::move(*cookies);
    else bad = true;
  } else if (text.error().code != Errc::not_found) {
    bad = true;
  }
  return std::make_shared<CookieJar>(std::move(file), std::move(entries), bad, std::move(clock));
}

CookieJar::CookieJar(std::optional<std::filesystem::path> file, std::vector<Cookie> entries, bool bad_file, Clock clock)
    : file_(std::move(file)), clock_(std::move(clock)), bad_file_(bad_file) {
  // The file keeps the order of storing, so its last cookies count as the most recently used.
  entries_.reserve(entries.size());
  for (auto& c : entries) entries_.push_back(entry(std::move(c)));
  // A list over the limits is trimmed in memory only; the file keeps its content until a later
  // change is written.
  bound_locked(std::nullopt, now());
}

CookieJar::Entry CookieJar::entry(Cookie cookie) const {
  // The site is worked out first, because the cookie is moved from in the next statement. The
  // rising use number is what "least recently used" is measured by.
  std::string site = site_of(cookie.domain);
  return Entry{std::move(cookie), ++uses_, std::move(site)};
}

// With a site, only that site is trimmed along with the total, which suffices after adding one
// cookie to a jar within its limits. Without one, the sites are all examined, as needed after
// loading or replacing the list.
void CookieJar::bound_locked(const std::optional<std::string>& site, std::uint64_t t) {
  if (site) {
    std::size_t same = 0;
    for (const auto& e : entries_) same += e.site == *site;
    if (same <= kMaxCookiesPerSite && entries_.size() <= kMaxCookies) return;
  }
  // Marks the `excess` oldest of `candidates`: expired ones first, then the least recently used.
  std::vector<bool> drop(entries_.size(), false);
  auto drop_oldest = [&](std::vector<std::size_t>& candidates, std::size_t excess) {
    auto older = [&](std::size_t a, std::size_t b) {
      bool ea = expired(entries_[a].cookie, t), eb = expired(entries_[b].cookie, t);
      if (ea != eb) return ea;
      return entries_[a].used < entries_[b].used;
    };
    // Puts the excess oldest at the front without sorting the rest; with an excess of 2 the pivot
    // is index 1. The excess must be at least 1, which both callers ensure.
    std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(excess - 1), candidates.end(),
                     older);
    for (std::size_t k = 0; k < excess; ++k) drop[candidates[k]] = true;
  };
  // The keys are views into entries_, so nothing may move there until the groups have been used;
  // the compaction comes last for that reason.
  std::map<std::string_view, std::vector<std::size_t>> by_site;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (!site || entries_[i].site == *site) by_site[entries_[i].site].push_back(i);
  for (auto& [name, indices] : by_site)
    if (indices.size() > kMaxCookiesPerSite) drop_oldest(indices, indices.size() - kMaxCookiesPerSite);
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (!drop[i]) kept.push_back(i);
  // The total is applied to what the site limits left, so cookies already dropped are not counted
  // twice.
  if (kept.size() > kMaxCookies) drop_oldest(kept, kept.size() - kMaxCookies);
  // Closes the gaps in place and keeps the order of storing, which the file passes on as the order
  // of use.
  std::size_t to = 0;
  for (std::size_t from = 0; from < entries_.size(); ++from) {
    if (drop[from]) continue;
    if (to != from) entries_[to] = std::move(entries_[from]);
    ++to;
  }
  entries_.resize(to);
}

std::uint64_t CookieJar::now() const { return clock_ ? clock_() : wall_clock_ms(); }

bool CookieJar::matches(const Cookie& c, std::string_view url, std::uint64_t now_ms) {
  auto parts = transport::url_parts(url);
  if (!parts) return false;
  const std::string& host = parts->host;
  // A host-only cookie needs the exact host; others also go to subdomains.
  if (c.hostOnly ? host != c.domain : !domain_match(host, c.domain)) return false;
  const std::string& path = parts->path;
  if (path != c.path) {
    if (!path.starts_with(c.path)) return false;
    // The prefix must end at a segment border: "/foo" covers "/foo/bar" but not "/foobar". The
    // path is longer than the cookie's here, so the index exists.
    if (!c.path.ends_with("/") && path[c.path.size()] != '/') return false;
  }
  // Secure cookies need https, except toward the local machine, where plain http is accepted too.
  if (c.secure && parts->scheme != "https" && !is_loopback(host)) return false;
  return !expired(c, now_ms);
}

std::optional<std::string> CookieJar::cookie_header(std::string_view url) const {
  const std::uint64_t t = now();
  std::vector<const Cookie*> hits;
  std::string header;
  {
    // The hits point into entries_, so the header has to be assembled before the lock is released.
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (!matches(e.cookie, url, t)) continue;
      // Being sent counts as use and protects the cookie from being dropped early.
      e.used = ++uses_;
      hits.push_back(&e.cookie);
    }
    if (hits.empty()) return std::nullopt;
    // Longer paths come first, so the more specific of two cookies with one name leads; equal
    // lengths keep the order of storing.
    std::stable_sort(hits.begin(), hits.end(), [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
    for (const Cookie* c : hits) {
      if (!header.empty()) header += "; ";
      header += c->name;
      header += '=';
      header += c->value;
    }
  }
  // Cookies from the file or from replace_all did not pass visible_ascii. One control character
  // among the hits withholds the whole header.
  if (!header_safe(header)) return std::nullopt;
  return header;
}

void CookieJar::set_cookies(const std::vector<std::string>& values, std::string_view url) {
  const std::uint64_t t = now();
  std::vector<Cookie> parsed;
  for (const auto& v : values) {
    if (!visible_ascii(v)) continue;
    if (auto c = parse_set_cookie(v, url, t)) parsed.push_back(std::move(*c));
  }
  // With nothing usable the jar stays as it is and no write is started.
  if (parsed.empty()) return;
  std::unique_lock lock(mutex_);
  for (auto& c : parsed) {
    // The old cookie is removed before the expiry test, so an expired arrival acts as a deletion.
    // A replacement goes to the end with a fresh use number.
    std::erase_if(entries_, [&](const Entry& e) { return same_cookie(e.cookie, c); });
    if (expired(c, t)) continue;
    entries_.push_back(entry(std::move(c)));
    bound_locked(entries_.back().site, t);
  }
  commit_locked(lock);
}

std::vector<Cookie> CookieJar::list() {
  const std::uint64_t t = now();
  std::unique_lock lock(mutex_);
  std::size_t before = entries_.size();
  std::erase_if(entries_, [&](const Entry& e) { return expired(e.cookie, t); });
  std::vector<Cookie> out = cookies_locked();
  if (entries_.size() != before) {
    // commit_locked releases the lock, which must happen before flush takes the same mutex.
    commit_locked(lock);
    (void)flush();  // a failed write is the next flush()'s answer
  } else {
    lock.unlock();
  }
  // Sorts the copy only; entries_ keeps the order of storing.
  std::stable_sort(out.begin(), out.end(), [](const Cookie& a, const Cookie& b) {
    if (a.domain != b.domain) return a.domain < b.domain;
    if (a.path != b.path) return a.path < b.path;
    return a.name < b.name;
  });
  return out;
}

// Replaces the whole list with an edited one. Cookies with a blank name or domain are left out,
// and domain and path are brought into the form parse_set_cookie stores: ".Example.com" becomes
// "example.com" and the path "shop" becomes "/shop". Returns the list as the jar then holds it.
std::vector<Cookie> CookieJar::replace_all(const std::vector<Cookie>& cookies) {
  std::vector<Entry> kept;
  for (const auto& c : cookies) {
    std::string_view domain = util::trim_unicode(c.domain);
    if (util::trim_unicode(c.name).empty() || domain.empty()) continue;
    Cookie k = c;
    while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    k.domain = util::lower_ascii(domain);
    if (k.path.empty() || k.path.front() != '/') k.path = "/" + k.path;
    kept.push_back(entry(std::move(k)));
  }
  {
    std::unique_lock lock(mutex_);
    entries_ = std::move(kept);
    bound_locked(std::nullopt, now());
    commit_locked(lock);
  }
  // The panel saves on every key press from the interface thread: the writer puts the newest
  // list on disk right after, as for a response's cookies, and nobody waits for the disk here.
  return list();
}

// Changes are snapshotted under the jar's lock and written by the jar's own writer thread,
// so no send waits on the disk and no lock is held across file I/O. The writer always writes
// the newest snapshot, so a burst of changes costs one rewrite, the file always holds a list
// that existed in memory, and writes never interleave.
void CookieJar::commit_locked(std::unique_lock<std::mutex>& lock) {
  ++version_;
  if (!file_) {
    // Counts the change as written at once; otherwise flush would wait for a writer that does not
    // exist.
    written_ = version_;
    lock.unlock();
    return;
  }
  // The snapshot is const and shared, so the writer can read it without the lock while newer
  // changes put another one in its place.
  latest_ = std::make_shared<const std::vector<Cookie>>(cookies_locked());
  // The thread starts with the first change, so a jar that is only read has none.
  if (!writer_.joinable()) writer_ = std::thread([this] { write_loop(); });
  lock.unlock();
  changed_.notify_one();
}

std::vector<Cookie> CookieJar::cookies_locked() const {
  std::vector<Cookie> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.cookie);
  return out;
}

void CookieJar::write_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The condition is tested before sleeping, so a change signalled while the writer was busy
    // with a file is not missed.
    changed_.wait(lock, [this] { return stop_ || version_ > written_; });
    // Stopping alone does not end the loop: a pending version is written first, and the next round
    // returns.
    if (version_ <= written_) return;  // stopping with nothing pending
    auto snapshot = latest_;
    // Taken under the same lock as the snapshot, so the number belongs to exactly this list.
    std::uint64_t version = version_;
    // Clears the mark while reading it, so that a file is moved aside before the first write and
    // not again later.
    bool move_aside = std::exchange(bad_file_, false);
    lock.unlock();
    if (move_aside) util::move_aside(*file_, "the cookie jar could not be read");
    util::ReplaceOptions opts;
    opts.tmpExtension = "json.tmp";
    // Owner read and write only, since cookie values can carry sessions.
    opts.mode = 0600;
    // A failed write is kept for flush() to answer: the list stays in memory and the next change
    // writes it whole.
    Status wrote = util::replace_file(*file_, write_cookie_file(*snapshot), opts);
    lock.lock();
    last_write_ = std::move(wrote);
    // Uses the version taken earlier, not the current one: changes made during the write stay
    // pending and are picked up by the next round. A failed write counts as done too, or flush
    // would hang.
    written_ = version;
    written_cv_.notify_all();
  }
}

// Waits until no change is pending, then returns the outcome of the latest write; a failure is
// reported until a later write succeeds. Must not be called with the mutex held.
Status CookieJar::flush() {
  std::unique_lock lock(mutex_);
  written_cv_.wait(lock, [this] { return written_ >= version_; });
  return last_write_;
}

CookieJar::~CookieJar() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that the writer cannot check the flag, miss the change and then sleep
    // through the signal.
    stop_ = true;
  }
  changed_.notify_one();
  // Waits for pending changes to reach the disk; the members the thread uses must outlive it.
  if (writer_.joinable()) writer_.join();
}

nlohmann::ordered_json cookies_list(CookieJar& jar) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& c : jar.list()) out.push_back(to_json(c));
  return out;
}

// Decodes first, so input that cannot be read returns an error and leaves the jar untouched. The
// answer is the list the jar kept, which can differ from the input through normalizing, the limits
// and expiry.
Result<nlohmann::ordered_json> cookies_save(CookieJar& jar, const nlohmann::ordered_json& cookies) {
  auto decoded = read_cookies(cookies);
  if (!decoded) return decoded.error();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& c : jar.replace_all(*decoded)) out.push_back(to_json(c));
  return out;
}

}  // namespace molvek::cookies
