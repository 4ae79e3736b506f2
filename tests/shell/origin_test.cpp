/*
 * Checks the rules that decide what a page may do in the shell: which URLs count as the app's own,
 * which commands are let through, where a navigation goes and which scripts may run. Each rule is
 * a function of its arguments, so most tests are tables of inputs and verdicts that need no
 * window. The app's scheme is passed in as "molvek" wherever a rule depends on it. The cases lean
 * towards refusal: look-alike hosts, odd letter case and malformed ids must all fail. The view
 * token and the channel references, which travel as text between page and shell, are tested for
 * their exact form.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/detail.hpp"
#include "shell/origin.hpp"

namespace molvek::shell {
namespace {

// The token that admits a view's page to the command channel came from g_uuid_string_random,
// which GLib documents as unfit for security; it now holds 128 bits from OpenSSL's generator.
TEST(ViewToken, SixteenRandomBytesInHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string t = detail::view_token();
    // Two hex digits per byte: 16 bytes make 32 characters.
    ASSERT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    EXPECT_EQ(t.find('-'), std::string::npos);  // not a UUID text
    seen.insert(t);
  }
  // The set drops duplicates, so a single repeated token would leave fewer than 64.
  EXPECT_EQ(seen.size(), 64u);
}

// The id has to fit 32 bits: 4294967295 is the largest accepted, and one more is refused instead
// of wrapping to 0. A single plus sign and leading zeros are tolerated, but a minus, spaces, hex
// or trailing characters are not. Id 0 is valid, so callers must test for a missing value and not
// for zero.
TEST(ChannelRef, ParsesOnlyThePrefixAndA32BitId) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> id;
  } const cases[] = {
      {"__CHANNEL__:0", 0u},
      {"__CHANNEL__:7", 7u},
      {"__CHANNEL__:+7", 7u},
      {"__CHANNEL__:007", 7u},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:99999999999999999999999", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:+", std::nullopt},
      {"__CHANNEL__:++7", std::nullopt},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__: 7", std::nullopt},
      {"__CHANNEL__:7 ", std::nullopt},
      {"__CHANNEL__:7a", std::nullopt},
      {"__CHANNEL__:0x1f", std::nullopt},
      {"__channel__:7", std::nullopt},
      {"__CHANNEL__7", std::nullopt},
      {"7", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_channel_ref(c.value), c.id);
  }
}

// Writer and parser must agree at both ends of the range; the literal text is pinned as well,
// since a prefix changed on both sides would still round-trip.
TEST(ChannelRef, RoundTripsWhatThePageSends) {
  for (std::uint32_t id : {0u, 1u, 4294967295u}) {
    EXPECT_EQ(parse_channel_ref(channel_ref(id)), id);
  }
  EXPECT_EQ(channel_ref(12), "__CHANNEL__:12");
}

TEST(AppUrl, OnlyTheAppsOwnOrigin) {
  struct Case {
    const char* url;
    bool ours;
  } const cases[] = {
      {"molvek://localhost", true},
      {"molvek://localhost/", true},
      {"molvek://localhost/index.html?x=1#y", true},
      {"molvek://localhost.evil.com/", false},
      {"molvek://localhost:80@evil/", false},
      {"molvek://other/", false},
      {"MOLVEK://localhost/", false},
      {"http://localhost/", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_app_url(c.url, "molvek"), c.ours);
  }
}

// All conditions must hold together. A missing Origin header arrives as an empty string and is
// tolerated if the token matches, while the word "null" is an origin in its own right and is
// refused.
TEST(CommandAllowed, NeedsMainWindowTokenAndOwnOrigin) {
  struct Case {
    const char* name;
    bool main;
    const char* origin;
    const char* token;
    bool allowed;
  } const cases[] = {
      {"main window, own origin, token", true, "molvek://localhost", "t0k", true},
      {"no Origin header sent", true, "", "t0k", true},
      {"another window", false, "molvek://localhost", "t0k", false},
      {"wrong token (a frame without the bridge)", true, "molvek://localhost", "guess", false},
      {"no token", true, "molvek://localhost", "", false},
      {"foreign origin", true, "http://127.0.0.1:8080", "t0k", false},
      {"opaque origin of a sandboxed frame", true, "null", "t0k", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In order: main window, origin sent, token sent, the view's own token, the app's scheme.
    EXPECT_EQ(command_allowed({c.main, c.origin, c.token, "t0k", "molvek"}), c.allowed);
  }
  // A view whose token was never set lets nothing through, not even an empty token.
  EXPECT_FALSE(command_allowed({true, "", "", "", "molvek"}));
}

TEST(Navigation, OwnOriginInPlaceOthersOutside) {
  using V = NavigationVerdict;
  struct Case {
    const char* url;
    bool user;
    V verdict;
  } const cases[] = {
      {"molvek://localhost/index.html", false, V::allow},
      {"about:blank", false, V::allow},
      {"about:srcdoc", false, V::allow},
      {"https://example.com/docs", true, V::open_externally},
      {"http://127.0.0.1:9/", true, V::open_externally},
      {"mailto:someone@example.com", true, V::open_externally},
      {"https://example.com/", false, V::refuse},  // a script or frame, not the user
      {"file:///etc/passwd", true, V::refuse},
      {"ftp://example.com/", true, V::refuse},
      {"javascript:alert(1)", true, V::refuse},
      {"data:text/html,hi", true, V::refuse},
      {"molvek://localhost.evil/", true, V::refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(judge_navigation(c.url, c.user, "molvek"), c.verdict);
  }
}

TEST(UrlOpenable, DefaultSetAndExtraSchemes) {
  struct Case {
    const char* url;
    bool openable;
  } const cases[] = {
      {"https://example.com", true}, {"http://x", true},           {"mailto:a@b", true},
      {"tel:+123", true},            {"https://", false},          {"file:///tmp", false},
      {"ftp://x", false},            {"brindlow://trace/1", false}, {"HTTPS://x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_openable(c.url), c.openable);
  }
  // The same URL is refused in the table above; only the extra list admits it.
  EXPECT_TRUE(url_openable("brindlow://trace/1", {"brindlow://"}));
}

TEST(ContentSecurityPolicy, ScriptsOnlyFromTheAppScheme) {
  const std::string csp = content_security_policy("molvek");
  // The semicolon in the expected text closes the list, so another source added to it would fail
  // here.
  EXPECT_NE(csp.find("script-src 'self' molvek:;"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
  // Cuts out the script directive alone, so that 'unsafe-inline' in another directive does not
  // count. The length is the next semicolon's position minus the start: from 20 to 45 gives the 25
  // characters of "script-src 'self' molvek:".
  const auto script = csp.substr(csp.find("script-src"), csp.find(';', csp.find("script-src")) - csp.find("script-src"));
  EXPECT_EQ(script.find("unsafe-inline"), std::string::npos) << csp;
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos) << csp;
  EXPECT_NE(content_security_policy("molvek", {"'sha256-abc='"}).find("script-src 'self' molvek: 'sha256-abc=';"), std::string::npos);
}

}  // namespace
}  // namespace molvek::shell
