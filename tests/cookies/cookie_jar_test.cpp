/*
 * Tests a cookie store from the text of a Set-Cookie line to the file on disk. Dates and
 * attributes are parsed first, then matched against URLs, then kept in a jar that replaces,
 * expires, evicts and saves them. The file tests share a fixture with a temporary folder and a
 * clock that moves only when a test moves it. Changes reach the disk on their own time, so a test
 * that reads the file usually calls flush() first. The last tests cover the list and save commands
 * and a file that cannot be written.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/cookies/cookie_jar.hpp"
#include "tests/peers/tls/pki.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::cookies {
namespace {

namespace fs = std::filesystem;
// The clock is in milliseconds: Max-Age=60 is expected to expire at kNow + 60000. It lies after
// the 2015 dates used below, so those count as past, and before the ones in 2035 and 2037.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// Reads the bytes unchanged, so expected file contents can be compared exactly. A file that cannot
// be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(CookieDate, Table) {
  struct Case {
    const char* text;
    // No value means the text is not a date; 0 is a date that was read and lies at or before 1970.
    // The difference matters, because 0 expires a cookie at once while an unreadable date sets no
    // expiry.
    std::optional<std::uint64_t> ms;
  };
  // Seconds are optional: "8:49" gives 784111740000, exactly 37000 less than the same time with
  // ":37". Days are only checked against 1 to 31, not against the month, so 31 February 2030
  // counts on three days past the 28th. Second 60 simply adds 60000 to 08:49.
  const Case cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480000},
      {"Sun, 06-Nov-94 08:49:37 GMT", 784111777000},
      {"06 Nov 1994 8:49", 784111740000},
      {"Sunday, 06-November-1994 08:49:37", 784111777000},
      {"06 Nov 1994", std::nullopt},           // no time of day
      {"06 Nov 1994 08:60:00", std::nullopt},  // minute 60
      {"06 Nov 1994 24:00:00", std::nullopt},
      {"00 Nov 1994 08:00:00", std::nullopt},
      {"06 1994 08:00:00", std::nullopt},      // no month
      {"06 Nov 1994 08:x:00", std::nullopt},
      {"31 Feb 2030 00:00:00", 1898726400000},  // runs on to 3 March 2030
      {"01 Jan 1969 00:00:00", 0},              // before 1970
      {"01 Jan 70 00:00:00", 0},
      {"01 Jan 69 00:00:00", 3124224000000},    // two-digit years below 70 are 20xx
      {"06 Nov 1994 08:49:60", 784111800000},   // a leap second is accepted
      {"06 Nov 1994 08:49:zz", 784111740000},   // an unreadable second is 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_cookie_date(c.text), c.ms);
  }
}

// Expires values as servers really write them: the first day, month, year and time decide,
// and every delimiter of the cookie-date grammar cuts tokens.
TEST(CookieDate, RealWorldFormats) {
  constexpr std::uint64_t k2017 = 1492290082000;  // 2017-04-15 21:01:22 UTC
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::uint64_t> ms;
  };
  // Zones and offsets are skipped, never applied: "-0400", "GMT-2" and "GMT+0200" all expect the
  // same instant as plain GMT. An offset must not be taken for the year either, even when it comes
  // before it. Once a month or a time is found, later candidates such as NOVT or 23:59:59 change
  // nothing. The row ending in 00:00:01 gives 1000, so only times before 1970 are raised to 0.
  const Case cases[] = {
      {"RFC 1123", "Sat, 15 Apr 2017 21:01:22 GMT", k2017},
      {"RFC 850", "Saturday, 15-Apr-17 21:01:22 GMT", k2017},
      {"asctime", "Sat Apr 15 21:01:22 2017", k2017},
      {"upper case", "SAT, 15 APR 2017 21:01:22 GMT", k2017},
      {"two-digit year with numeric zone", "Sat, 15-Apr-17 21:01:22 -0400", k2017},
      {"zone name with offset", "Sat, 15 Apr 2017 21:01:22 GMT-2", k2017},
      {"zone name with long offset", "Sat, 15 Apr 2017 21:01:22 GMT+0200", k2017},
      {"numeric zone alone", "Sat, 15 Apr 2017 21:01:22 +0000", k2017},
      {"numeric zone before the year", "Sat Apr 15 21:01:22 -0400 2017", k2017},
      {"script date text", "Sat Apr 15 2017 21:01:22 GMT+0000 (Coordinated Universal Time)", k2017},
      {"slashes", "Sat, 15/Apr/2017 21:01:22 GMT", k2017},
      {"dots", "Sat, 15.Apr.2017 21:01:22 GMT", k2017},
      {"fractional seconds", "Sat, 15 Apr 2017 21:01:22.123 GMT", k2017},
      {"zone name that begins like a month", "Sat, 15 Apr 2017 21:01:22 NOVT", k2017},
      {"a second time is ignored", "Sat, 15 Apr 2017 21:01:22 GMT 23:59:59", k2017},
      {"deletion date with slashes", "Thu, 01/Jan/1970 00:00:00 GMT", 0},
      {"deletion date with dots", "Thu, 01.Jan.1970 00:00:00 GMT", 0},
      {"deletion date, two-digit year", "Thu, 01-Jan-70 00:00:01 GMT", 1000},
      {"far future", "Fri, 31 Dec 9999 23:59:59 GMT", 253402300799000},
      {"numeric month is no month", "2017-04-15 21:01:22", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_cookie_date(c.text), c.ms);
  }
}

TEST(SetCookie, DefaultsAndAttributes) {
  auto c = parse_set_cookie("a=b", "http://Example.COM/x/y/z", kNow);
  ASSERT_TRUE(c);
  // The positional fields are name, value, domain, path, expires, secure, httpOnly, hostOnly and
  // sameSite. The three booleans in a row are easy to swap; the whole file relies on this order.
  EXPECT_EQ(*c, (Cookie{"a", "b", "example.com", "/x/y", std::nullopt, false, false, true, std::nullopt}));
  // Without a Path attribute the path is the URL's path up to its last slash, not including it:
  // /x/y/z gives /x/y. Where that would leave nothing, as for /abc, it is "/".
  EXPECT_EQ(parse_set_cookie("a=b", "http://h/", kNow)->path, "/");
  EXPECT_EQ(parse_set_cookie("a=b", "http://h/abc", kNow)->path, "/");

  // One line exercises the lenient parts: blanks around names and values, quotes around the value,
  // a leading dot and capitals in the domain, an unknown attribute and a piece without a name.
  // Naming a Domain is what turns hostOnly off.
  auto full = parse_set_cookie(" id = \"v 1\" ; Path=/api; Secure; HttpOnly; SameSite=Lax; Domain=.API.Example.com; unknown=1; =x",
                               "https://www.api.example.com/login", kNow);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (Cookie{"id", "v 1", "api.example.com", "/api", std::nullopt, true, true, false, "Lax"}));
}

TEST(SetCookie, RejectionsAndExpiry) {
  struct Case {
    const char* name;
    const char* value;
    const char* url;
    // Says whether the parser returns a cookie. One that is already expired is still returned,
    // with expires 0, because the jar needs it to delete a stored cookie.
    bool stored;
    std::optional<std::uint64_t> expires = std::nullopt;
    bool host_only = true;
  };
  // A domain must be the host itself or a parent of it at a dot, so ample.com is refused for
  // example.com, and a public suffix such as co.uk is refused as well. The last Max-Age is the one
  // that counts, even if unreadable: "abc" wipes the earlier 60 and lets Expires decide. An
  // unreadable Expires instead leaves the earlier one. The largest Max-Age times 1000 does not fit
  // in 64 bits, so it stops at the maximum.
  const Case cases[] = {
      {"first piece without =", "novalue; Path=/", "http://h/", false},
      {"empty name", " =v", "http://h/", false},
      {"foreign domain", "a=b; Domain=other.com", "http://www.example.com/", false},
      {"suffix without dot", "a=b; Domain=ample.com", "http://example.com/", false},
      {"IP host, partial domain", "a=b; Domain=0.1", "http://127.0.0.1/", false},
      {"IP host, itself", "a=b; Domain=127.0.0.1", "http://127.0.0.1/", true, std::nullopt, false},
      {"public suffix", "a=b; Domain=com", "http://www.example.com/", false},
      {"public suffix of two labels", "a=b; Domain=co.uk", "http://shop.example.co.uk/", false},
      {"registrable domain is fine", "a=b; Domain=example.co.uk", "http://shop.example.co.uk/", true, std::nullopt, false},
      {"empty domain ignored", "a=b; Domain=.", "http://h.example/", true},
      {"max-age", "a=b; Max-Age=60", "http://h/", true, kNow + 60000},
      {"max-age zero", "a=b; Max-Age=0", "http://h/", true, 0},
      {"max-age negative", "a=b; Max-Age=-5", "http://h/", true, 0},
      {"max-age decides over expires, either order",
       "a=b; Max-Age=10; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "http://h/", true, kNow + 10000},
      {"expires then max-age", "a=b; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=10", "http://h/", true, kNow + 10000},
      {"a bad max-age clears an earlier one", "a=b; Max-Age=60; Max-Age=abc; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
       "http://h/", true, 1445412480000},
      {"an invalid expires keeps the earlier", "a=b; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Expires=soon", "http://h/", true,
       1445412480000},
      {"max-age saturates", "a=b; Max-Age=9223372036854775807", "http://h/", true, 18446744073709551615ull},
      {"URL without host", "a=b", "not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cookie = parse_set_cookie(c.value, c.url, kNow);
    ASSERT_EQ(cookie.has_value(), c.stored);
    // A refused cookie has no fields to compare, and reading them through an empty optional would
    // be undefined.
    if (!cookie) continue;
    EXPECT_EQ(cookie->expires, c.expires);
    EXPECT_EQ(cookie->hostOnly, c.host_only);
  }
}

TEST(Matching, DomainPathSecureExpiry) {
  Cookie parent{"a", "1", "example.com", "/", std::nullopt, false, false, false, std::nullopt};
  Cookie host_only{"a", "1", "example.com", "/", std::nullopt, false, false, true, std::nullopt};
  Cookie api{"a", "1", "h", "/api", std::nullopt, false, false, true, std::nullopt};
  Cookie api_slash{"a", "1", "h", "/api/", std::nullopt, false, false, true, std::nullopt};
  Cookie secure{"a", "1", "h", "/", std::nullopt, true, false, true, std::nullopt};
  Cookie secure_local{"a", "1", "localhost", "/", std::nullopt, true, false, true, std::nullopt};
  Cookie expiring{"a", "1", "h", "/", kNow + 1, false, false, true, std::nullopt};
  Cookie ip{"a", "1", "0.0.1", "/", std::nullopt, false, false, false, std::nullopt};
  struct Case {
    const char* name;
    // A reference, so the cookies have to be declared before the table and outlive it.
    const Cookie& cookie;
    const char* url;
    std::uint64_t now;
    bool sent;
  };
  // A path matches at segment borders: /api covers /api/x but not /apix, and /api/ does not cover
  // /api. The expiry moment itself already counts as expired, so a cookie with kNow + 1 is sent at
  // kNow and no longer one millisecond later. Secure cookies go over plain http only to localhost.
  const Case cases[] = {
      {"parent domain itself", parent, "http://example.com/", kNow, true},
      {"deeper subdomain", parent, "http://a.b.example.com/", kNow, true},
      {"same letters without dot", parent, "http://badexample.com/", kNow, false},
      {"host-only to subdomain", host_only, "http://www.example.com/", kNow, false},
      {"host-only to itself, any case", host_only, "http://EXAMPLE.com/", kNow, true},
      {"path exact", api, "http://h/api", kNow, true},
      {"path below", api, "http://h/api/x", kNow, true},
      {"path sibling", api, "http://h/apix", kNow, false},
      {"slash path below", api_slash, "http://h/api/x", kNow, true},
      {"slash path parent", api_slash, "http://h/api", kNow, false},
      {"query is not path", api, "http://h/api?x=/y", kNow, true},
      {"secure over http", secure, "http://h/", kNow, false},
      {"secure over https", secure, "https://h/", kNow, true},
      {"secure to localhost over http", secure_local, "http://localhost:3000/", kNow, true},
      {"before expiry", expiring, "http://h/", kNow, true},
      {"at expiry", expiring, "http://h/", kNow + 1, false},
      {"IP literal is no subdomain", ip, "http://127.0.0.1/", kNow, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CookieJar::matches(c.cookie, c.url, c.now), c.sent);
  }
}

class JarFile : public ::testing::Test {
 protected:
  // The clock passed in reads now_ through this, so a jar must end before the fixture does; the
  // tests keep their jars as locals. Calling it again stands for a restart that reads the file,
  // which is why tests flush before they do so.
  std::shared_ptr<CookieJar> open() {
    return CookieJar::open(file(), [this] { return now_.load(); });
  }
  fs::path file() const { return dir_ / "cookies.json"; }
  molvek::test::TempDir dir_;
  // Atomic because one test uses the jar from eight threads, and any call into it may read the
  // clock.
  std::atomic<std::uint64_t> now_{kNow};
};

TEST_F(JarFile, HeaderOrderReplacementAndDeletion) {
  auto jar = open();
  // Longer paths come first, here /a/b, then /a, then /. Cookies with equal paths keep the order
  // in which they were stored.
  jar->set_cookies({"root=1; Path=/", "deep=2; Path=/a/b", "mid=3; Path=/a", "root2=4; Path=/"}, "http://h/a/b/c");
  EXPECT_EQ(jar->cookie_header("http://h/a/b/c"), "deep=2; mid=3; root=1; root2=4");
  jar->set_cookies({"root=9; Path=/"}, "http://h/");
  EXPECT_EQ(jar->cookie_header("http://h/"), "root2=4; root=9");  // replaced and moved to the end
  // Deleting needs the same name, domain and path as the stored cookie. The second deletion gives
  // no Path, but the URL's default is "/" and so it hits root2. The unreadable entry between them
  // does not stop the rest of the list.
  jar->set_cookies({"root=x; Max-Age=0; Path=/", "garbage", "root2=y; Max-Age=-5"}, "http://h/");
  // With nothing to send the answer is no value, not an empty header.
  EXPECT_EQ(jar->cookie_header("http://h/"), std::nullopt);
  EXPECT_EQ(jar->cookie_header("http://other/"), std::nullopt);
  auto listed = jar->list();
  // deep and mid survive: they were not sent to "/" because of their paths, not because they were
  // deleted.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "mid");  // by path: /a before /a/b
}

// A numeric zone once read as a later year made a future cookie born expired, deleting the
// stored one; a deletion date written with "/" was not read at all, so the cookie lived on.
TEST_F(JarFile, ExpiresWithNumericZoneOrSlashesStoresAndDeletes) {
  auto jar = open();
  jar->set_cookies({"sid=1"}, "http://h/");
  jar->set_cookies({"sid=2; Expires=Wed, 15-Apr-37 21:01:22 -0400"}, "http://h/");
  ASSERT_EQ(jar->list().size(), 1u);
  EXPECT_EQ(jar->list()[0].value, "2");
  // This is 21:01:22 taken as UTC. Applying the -0400 would have given 14400000 more.
  EXPECT_EQ(jar->list()[0].expires, 2123442082000u);
  jar->set_cookies({"sid=; Expires=Thu, 01/Jan/1970 00:00:00 GMT"}, "http://h/");
  EXPECT_EQ(jar->cookie_header("http://h/"), std::nullopt);
  EXPECT_TRUE(jar->list().empty());
}

TEST_F(JarFile, UnsafeValuesAndHeaderBytes) {
  auto jar = open();
  jar->set_cookies({"a=caf\xc3\xa9", "b=ok"}, "http://h/");  // a byte above 0x7E: the value is ignored
  EXPECT_EQ(jar->cookie_header("http://h/"), "b=ok");
  // replace_all takes finished cookies and so bypasses the Set-Cookie parser. The control byte
  // gets into the jar, and the header has to be guarded a second time when it is built.
  jar->replace_all({{"c", "bad\x01value", "h", "/", std::nullopt, false, false, true, std::nullopt}});
  EXPECT_EQ(jar->cookie_header("http://h/"), std::nullopt);  // one bad cookie suppresses the header
}

TEST_F(JarFile, FileFormatModeAndReload) {
  auto jar = open();
  jar->set_cookies({"a=1; Expires=Wed, 21 Oct 2035 07:28:00 GMT; SameSite=Strict"}, "https://h/x");
  ASSERT_TRUE(jar->flush());
  // Pins the exact layout: two-space indent, this key order and no newline at the end.
  EXPECT_EQ(slurp(file()),
            "[\n  {\n    \"name\": \"a\",\n    \"value\": \"1\",\n    \"domain\": \"h\",\n    \"path\": \"/\",\n"
            "    \"expires\": 2076564480000,\n    \"secure\": false,\n    \"httpOnly\": false,\n    \"hostOnly\": true,\n"
            "    \"sameSite\": \"Strict\"\n  }\n]");
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  // Readable and writable by the owner only, since cookie values can be login sessions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file may be left beside the real one after a finished write.
  EXPECT_FALSE(fs::exists(dir_ / "cookies.json.tmp"));
  auto again = open();
  EXPECT_EQ(again->list(), jar->list());

  // An emptied jar must overwrite the file with an empty list. Otherwise the old cookies would
  // come back on the next start.
  jar->replace_all({});
  ASSERT_TRUE(jar->flush());
  EXPECT_EQ(slurp(file()), "[]");
}

TEST_F(JarFile, AnExpiredOnlyCookieStillRewritesTheFile) {
  auto jar = open();
  // Nothing ends up stored, but the line was understood, and that alone marks the jar as changed.
  jar->set_cookies({"gone=1; Max-Age=0"}, "http://h/");
  ASSERT_TRUE(jar->flush());
  EXPECT_EQ(slurp(file()), "[]");
  // Removing the file makes a further write visible: if it is back after the next flush, the jar
  // wrote without need.
  fs::remove(file());
  jar->set_cookies({"unreadable"}, "http://h/");  // nothing read: no write
  ASSERT_TRUE(jar->flush());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(JarFile, ListRemovesExpiredAndSortsBytewise) {
  auto jar = open();
  jar->set_cookies({"b=1", "a=1", "Z=1", "short=1; Max-Age=1"}, "http://h/");
  jar->set_cookies({"x=1"}, "http://a.test/");
  // Moves the clock past the 1000 ms that "short" was given, while the session cookies are
  // unaffected.
  now_ += 5000;
  auto listed = jar->list();
  std::vector<std::string> names;
  for (const auto& c : listed) names.push_back(c.domain + " " + c.name);
  // The order is by domain, then name within equal paths. Comparison is by byte value, so the
  // capital Z comes before a.
  EXPECT_EQ(names, (std::vector<std::string>{"a.test x", "h Z", "h a", "h b"}));
  EXPECT_EQ(slurp(file()).find("short"), std::string::npos);  // removal was written
}

TEST_F(JarFile, UnreadableFileIsMovedAsideBeforeItIsReplaced) {
  { std::ofstream(file()) << "[{\"name\": 5}]"; }
  // The stream above lives in its own block, so it is closed and its text on disk before the jar
  // opens. The content is valid JSON with a name of the wrong type, which makes the file as a
  // whole unreadable.
  auto jar = open();
  EXPECT_TRUE(jar->list().empty());
  EXPECT_FALSE(fs::exists(dir_ / "cookies.json.bad"));  // nothing moved until the first write
  jar->set_cookies({"a=1"}, "http://h/");
  ASSERT_TRUE(jar->flush());
  // The rejected bytes are kept unchanged, so the user's old data can still be recovered.
  EXPECT_EQ(slurp(dir_ / "cookies.json.bad"), "[{\"name\": 5}]");
  EXPECT_NE(slurp(file()).find("\"a\""), std::string::npos);
}

TEST_F(JarFile, ConcurrentSendsKeepEveryCookieAndAWholeFile) {
  auto jar = open();
  std::vector<std::thread> threads;
  // Eight threads with 50 cookies each make 400, below the overall bound of 3000, so a missing
  // cookie can only mean a lost update and not an eviction. The thread number is captured by copy
  // because the loop goes on changing t.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const std::string url = "http://h" + std::to_string(t) + ".test/";  // one site each, within its bound
      for (int i = 0; i < 50; ++i) {
        jar->set_cookies({"c" + std::to_string(i) + "=v"}, url);
        (void)jar->cookie_header(url);
      }
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(jar->flush());
  EXPECT_EQ(jar->list().size(), 400u);
  auto reloaded = open();
  EXPECT_EQ(reloaded->list().size(), 400u);  // the last write holds the last state
}

TEST_F(JarFile, PendingChangesAreWrittenWhenTheJarEnds) {
  // The only owner is a temporary that is gone at the end of this statement. No flush() is called,
  // so the jar's end has to complete the write before the next line reads the file.
  open()->set_cookies({"last=1"}, "http://h/");
  EXPECT_NE(slurp(file()).find("last"), std::string::npos);
}

// Numbers the cookies in the order they are set, so within one call the lowest number is the least
// recently stored. The eviction tests rely on that.
std::vector<std::string> many(const std::string& prefix, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i) + "=v");
  return out;
}

// Compares only the end of the domain, so "example.com" counts the cookies of all its subdomains
// together, just as the per-site bound does.
std::size_t count_of(const std::vector<Cookie>& cookies, std::string_view domain_end) {
  return static_cast<std::size_t>(std::count_if(cookies.begin(), cookies.end(), [&](const Cookie& c) {
    return c.domain.ends_with(domain_end);
  }));
}

// Looks at the name alone, on any domain, so callers need names that are unique across the jar.
bool holds(const std::vector<Cookie>& cookies, std::string_view name) {
  return std::any_of(cookies.begin(), cookies.end(), [&](const Cookie& c) { return c.name == name; });
}

// A server may set any number of cookies; the jar keeps 180 per site and 3000 in all, and
// what goes first is what was least recently stored or sent.
TEST(JarBounds, PerSiteTheLeastRecentlyUsedGoesFirst) {
  auto jar = CookieJar::in_memory();
  jar->set_cookies({"kept=1"}, "http://b.example.com/");  // the same site as a.example.com
  jar->set_cookies({"other=1"}, "http://other.test/");
  // One cookie on b.example.com and 179 here fill the site to exactly 180, with nothing evicted
  // yet.
  jar->set_cookies(many("a", kMaxCookiesPerSite - 1), "http://a.example.com/");
  EXPECT_EQ(count_of(jar->list(), "example.com"), kMaxCookiesPerSite);
  EXPECT_EQ(jar->cookie_header("http://b.example.com/"), "kept=1");  // sent: now the most recent

  // The 181st cookie. "kept" was stored first but has just been sent, so a0 is now the least
  // recently used and has to go.
  jar->set_cookies({"late=1"}, "http://a.example.com/");
  auto listed = jar->list();
  EXPECT_EQ(count_of(listed, "example.com"), kMaxCookiesPerSite);
  EXPECT_TRUE(holds(listed, "kept"));
  EXPECT_FALSE(holds(listed, "a0"));  // the oldest unused one
  EXPECT_TRUE(holds(listed, "a1"));
  EXPECT_TRUE(holds(listed, "late"));
  EXPECT_TRUE(holds(listed, "other"));  // another site keeps its room

  // One response far past the bound keeps its last 180.
  jar->set_cookies(many("flood", 1000), "http://x.example.com/");
  // Of flood0 to flood999 the last 180 stay. 1000 - 180 = 820, so flood820 is the first survivor
  // and flood819 the last one dropped.
  listed = jar->list();
  EXPECT_EQ(count_of(listed, "example.com"), kMaxCookiesPerSite);
  EXPECT_TRUE(holds(listed, "flood999"));
  EXPECT_FALSE(holds(listed, "flood819"));
  EXPECT_TRUE(holds(listed, "flood820"));
  EXPECT_TRUE(holds(listed, "other"));
}

TEST(JarBounds, InAllExpiredFirstThenTheLeastRecentlyUsed) {
  std::atomic<std::uint64_t> now{kNow};
  auto jar = CookieJar::in_memory([&] { return now.load(); });
  // 3000 / 150 gives 20 sites with 150 cookies each. That is under 180 per site, so only the
  // overall bound can evict anything.
  const std::size_t sites = kMaxCookies / 150;
  for (std::size_t s = 0; s < sites; ++s) jar->set_cookies(many("c", 150), "http://site" + std::to_string(s) + ".test/");
  ASSERT_EQ(jar->list().size(), kMaxCookies);

  jar->set_cookies({"short=1; Max-Age=1"}, "http://site0.test/");  // over the bound: the oldest goes
  auto listed = jar->list();
  EXPECT_EQ(listed.size(), kMaxCookies);
  // The header starts at c1, which shows that c0, the oldest in the whole jar, made room for
  // "short". Asking for the header also marks this site's cookies as recently used.
  EXPECT_EQ(jar->cookie_header("http://site0.test/").value().substr(0, 7), "c1=v; c");
  now += 5000;  // "short" has expired: it goes before any live cookie
  jar->set_cookies({"fresh=1"}, "http://site1.test/");
  listed = jar->list();
  // Still full: "short" left and "fresh" came. Had a live cookie been evicted instead, list()
  // would then have removed the expired one too, leaving 2999.
  EXPECT_EQ(listed.size(), kMaxCookies);
  EXPECT_TRUE(holds(listed, "fresh"));
  EXPECT_EQ(count_of(listed, "site0.test"), 149u);  // only c0 of it went, for "short"
}

TEST_F(JarFile, BoundsHoldForSavedListsAndTheFile) {
  std::vector<Cookie> saved;
  // 3500 cookies over 40 hosts are at most 88 per site, so again only the overall bound applies.
  for (std::size_t i = 0; i < kMaxCookies + 500; ++i)
    saved.push_back(Cookie{"n" + std::to_string(i), "v", "h" + std::to_string(i % 40) + ".test", "/", std::nullopt, false,
                           false, true, std::nullopt});
  auto jar = open();
  EXPECT_EQ(jar->replace_all(saved).size(), kMaxCookies);  // the list's last ones count as the most recent
  // 3500 - 3000 = 500 are dropped from the front, n0 to n499.
  EXPECT_FALSE(holds(jar->list(), "n499"));
  EXPECT_TRUE(holds(jar->list(), "n500"));
  ASSERT_TRUE(jar->flush());
  EXPECT_EQ(open()->list().size(), kMaxCookies);
}

TEST(JarInMemory, WorksAndNeverWrites) {
  auto jar = CookieJar::in_memory();
  jar->set_cookies({"a=1"}, "http://h/");
  EXPECT_EQ(jar->cookie_header("http://h/"), "a=1");
  EXPECT_EQ(jar->file(), std::nullopt);
}

TEST(CookiesCommands, SaveNormalisesAndListAnswers) {
  auto jar = CookieJar::in_memory();
  // Entries may be objects or arrays in field order, and missing trailing fields take defaults.
  // Text is trimmed, the domain lowered and freed of its leading dot, and "api" becomes "/api".
  // Entries with a blank name or domain are dropped, as is the one that expired at 1 ms. Unlike in
  // Set-Cookie, a given domain does not turn hostOnly off: its default here is true.
  auto answer = cookies_save(*jar, nlohmann::ordered_json::parse(R"([
      {"name": "b", "value": "1", "domain": "  .Example.COM ", "path": "api", "unknown": true},
      {"name": " ", "domain": "x"},
      {"name": "n", "domain": ""},
      ["a", "2", "example.com", "/", null, true],
      {"name": "old", "domain": "example.com", "expires": 1}
  ])"));
  ASSERT_TRUE(answer) << answer.error().message;
  // The answer is in list order, not input order: both cookies share a domain, and "/" sorts
  // before "/api".
  EXPECT_EQ(answer->dump(),
            R"([{"name":"a","value":"2","domain":"example.com","path":"/","expires":null,"secure":true,"httpOnly":false,"hostOnly":true,"sameSite":null},)"
            R"({"name":"b","value":"1","domain":"example.com","path":"/api","expires":null,"secure":false,"httpOnly":false,"hostOnly":true,"sameSite":null}])");
  EXPECT_EQ(cookies_list(*jar), *answer);
}

TEST(CookiesCommands, SaveFailsAsAWholeAndKeepsTheJar) {
  auto jar = CookieJar::in_memory();
  jar->set_cookies({"keep=1"}, "http://h/");
  struct Case {
    const char* input;
    const char* error;
  };
  // The error texts are compared exactly. The last row has ten elements where a cookie has nine
  // fields, so surplus values are refused while missing ones at the end are not.
  const Case cases[] = {
      {R"({"name":"a"})", "invalid type: map, expected a sequence"},
      {R"([{"name":"a","domain":"h","expires":-1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"name":"a","domain":"h","secure":"yes"}])", "invalid type: string \"yes\", expected a boolean"},
      {R"([{"name":"a","domain":"h","sameSite":1}])", "invalid type: integer `1`, expected a string"},
      {R"([7])", "invalid type: integer `7`, expected struct Cookie"},
      {R"([["a","b","c","/",null,false,false,true,null,"extra"]])", "invalid length 10, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto answer = cookies_save(*jar, nlohmann::ordered_json::parse(c.input));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.error);
  }
  // The input is checked completely before the jar is replaced, so a failed save loses nothing.
  EXPECT_EQ(jar->cookie_header("http://h/"), "keep=1");
}

}  // namespace
}  // namespace molvek::cookies

namespace molvek::cookies {
namespace {

// A cookie file that cannot be written is flush()'s answer; the jar keeps the cookie in memory.
TEST(CookieJarWrite, AFailedWriteIsFlushsAnswer) {
  molvek::test::TempDir dir;
  // A regular file stands where the parent folder would be, so creating the cookie file fails
  // whatever permissions the test runs with.
  dir.write("plain", "a file where the folder must go");
  auto jar = CookieJar::open(std::filesystem::path(dir.path) / "plain/cookies.json", [] { return std::uint64_t{kNow}; });
  jar->set_cookies({"sid=1"}, "http://h/");
  EXPECT_FALSE(jar->flush());
  // A failed write costs only persistence: the cookie is still sent for as long as this jar lives.
  EXPECT_EQ(jar->cookie_header("http://h/"), "sid=1");
}

}  // namespace
}  // namespace molvek::cookies
