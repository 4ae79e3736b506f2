#pragma once
// The cookie jar: cookies that servers set, sent back on later requests to matching URLs,
// kept in "cookies.json". One jar per process, shared by every send path.

#include <cstdint>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/util/result.hpp"

namespace molvek::cookies {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case, no leading dot
  std::string path = "/";
  std::optional<std::uint64_t> expires;  // Unix milliseconds; none: never expires
  bool secure = false;
  bool httpOnly = false;
  bool hostOnly = true;  // false: also sent to every subdomain of `domain`
  std::optional<std::string> sameSite;
  bool operator==(const Cookie&) const = default;
  static const json::RecordDef<Cookie>& json_record();
};

/// All nine members in order, `expires` and `sameSite` null when absent.
nlohmann::ordered_json to_json(const Cookie& cookie);

/// Decodes a JSON array of cookies (objects, or arrays of at most nine values in member order);
/// missing members take the defaults. Errors carry the reader's text ("invalid type: ...,
/// expected struct Cookie"). Used for the argument of `cookies_save` and for the file.
Result<std::vector<Cookie>> read_cookies(const nlohmann::ordered_json& value);

/// "cookies.json" text: indented by two spaces, "[]" when empty, no final line break.
std::string write_cookie_file(const std::vector<Cookie>& cookies);

/// A cookie date ("Wed, 21 Oct 2015 07:28:00 GMT" and its older forms) as Unix milliseconds: the
/// first day, month, year and time found decide; zones are not applied. Pure.
std::optional<std::uint64_t> parse_cookie_date(std::string_view text);

/// One Set-Cookie value received for `url` at `now_ms`; none when it is rejected (no name,
/// a Domain the host does not belong to, a Domain that is a public suffix). Pure.
std::optional<Cookie> parse_set_cookie(std::string_view value, std::string_view url, std::uint64_t now_ms);

/// What the jar keeps at most, as browsers do: per site (the registrable domain, so the
/// subdomains of one site share its room) and in all. Past a bound the least recently used
/// cookies go first, expired ones before any other.
inline constexpr std::size_t kMaxCookiesPerSite = 180;
inline constexpr std::size_t kMaxCookies = 3000;

class CookieJar {
 public:
  using Clock = std::function<std::uint64_t()>;

  /// A jar that lives in memory only and never writes.
  static std::shared_ptr<CookieJar> in_memory(Clock clock = {});

  /// A jar kept in `file`: loaded now when readable, else empty. A file that exists but cannot
  /// be read as a cookie list is moved aside (".bad") before the first write replaces it.
  static std::shared_ptr<CookieJar> open(std::filesystem::path file, Clock clock = {});

  /// Whether `cookie` is sent to `url` at `now_ms`. Pure.
  static bool matches(const Cookie& cookie, std::string_view url, std::uint64_t now_ms);

  /// The Cookie header value for `url` (longest path first), none when no cookie matches or
  /// a cookie cannot form a header value. Any thread.
  std::optional<std::string> cookie_header(std::string_view url) const;
  std::optional<std::string> cookies(std::string_view url) const { return cookie_header(url); }

  /// Stores the Set-Cookie values of one response to `url` when at least one could be read,
  /// drops what passes the bounds above, and has the file rewritten. Any thread; returns without waiting for the disk (the jar's
  /// writer rewrites the file with the newest list right away; see flush()).
  void set_cookies(const std::vector<std::string>& values, std::string_view url);

  /// Unexpired cookies sorted by domain, path, name (expired ones are removed and the file
  /// rewritten when any was; it is on disk when this returns). Any thread.
  std::vector<Cookie> list();

  /// Replaces the whole content (entries without name or domain dropped, domain and path
  /// normalised, the bounds applied with the last ones counting as the most recent) and
  /// answers list(); returns without waiting for the disk (the writer rewrites the file with
  /// it right away; see flush()). Any thread.
  std::vector<Cookie> replace_all(const std::vector<Cookie>& cookies);

  /// Waits until every change made so far is on disk (or its write failed); the newest write's
  /// outcome. Any thread.
  Status flush();

  const std::optional<std::filesystem::path>& file() const { return file_; }

  CookieJar(std::optional<std::filesystem::path> file, std::vector<Cookie> entries, bool bad_file, Clock clock);
  ~CookieJar();  // writes what is still pending
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

 private:
  // A stored cookie with what the bounds need: when it was last stored or sent (a counter,
  // not the clock, so ties cannot happen) and its site.
  struct Entry {
    Cookie cookie;
    mutable std::uint64_t used = 0;
    std::string site;
  };
  Entry entry(Cookie cookie) const;
  // Drops least recently used entries of `site` past kMaxCookiesPerSite (none: every site),
  // then of the whole jar past kMaxCookies; expired ones go first. With mutex_ held.
  void bound_locked(const std::optional<std::string>& site, std::uint64_t now);
  std::vector<Cookie> cookies_locked() const;
  void commit_locked(std::unique_lock<std::mutex>& lock);  // snapshot for the writer, then unlock
  void write_loop();
  std::uint64_t now() const;

  const std::optional<std::filesystem::path> file_;
  const Clock clock_;
  mutable std::mutex mutex_;  // guards everything below; never held across file I/O
  std::vector<Entry> entries_;
  mutable std::uint64_t uses_ = 0;  // the last `used` handed out
  std::uint64_t version_ = 0;  // changes made
  std::uint64_t written_ = 0;  // changes on disk (or whose write failed)
  std::shared_ptr<const std::vector<Cookie>> latest_;  // the list of version_, for the writer
  bool bad_file_ = false;
  Status last_write_;  // the outcome of the newest write, for flush()
  bool stop_ = false;
  std::condition_variable changed_;
  std::condition_variable written_cv_;
  std::thread writer_;  // started with the first change of a jar that has a file
};

/// Body of the command `cookies_list`: the jar's list as a JSON array.
nlohmann::ordered_json cookies_list(CookieJar& jar);

/// Body of the command `cookies_save`: decodes `cookies` (the argument), replaces the jar's
/// content and answers what cookies_list answers afterwards. A decode error leaves the jar
/// unchanged; its message is the reader's text for the argument error.
Result<nlohmann::ordered_json> cookies_save(CookieJar& jar, const nlohmann::ordered_json& cookies);

}  // namespace molvek::cookies
