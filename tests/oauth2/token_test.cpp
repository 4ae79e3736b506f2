/*
 * Checks the OAuth 2.0 parts that need no network: reading a token endpoint's answer, writing a
 * token as JSON, coding forms, making PKCE values and telling error kinds apart. read_token_answer
 * takes the status, the body and the current time as arguments, so a fixed clock makes expiry
 * times exact. One table compares whole tokens and the next whole error messages, which makes a
 * change of wording fail here too.
 */
#include <gtest/gtest.h>

#include "core/oauth2/error.hpp"
#include "core/oauth2/form.hpp"
#include "core/oauth2/pkce.hpp"
#include "core/oauth2/token.hpp"

namespace molvek::oauth2 {
namespace {

// In milliseconds, while expires_in counts seconds: 60 must become kNow + 60000.
constexpr std::uint64_t kNow = 1'700'000'000'000;

TEST(TokenAnswer, ReadsJsonAndFormAnswers) {
  struct Case {
    const char* name;
    std::string body;
    // An empty accessToken marks a row whose body must be refused.
    Token want;
  };
  // A missing or empty token type becomes Bearer, but a given one keeps its case. An expiry of
  // zero, below zero or not a number means no known expiry, not a token already expired. A value
  // of 1.5 gives 1500 ms, and 1e300 stops at the largest integer instead of overflowing. The form
  // row's final newline must not spoil the number before it.
  const Case kCases[] = {
      {"json with everything",
       R"({"access_token":"a","token_type":"bearer","expires_in":60,"refresh_token":"r","scope":"s","id_token":"i"})",
       {"a", "bearer", "r", kNow + 60000, "s", "i", kNow}},
      {"expires_in as string", R"({"access_token":"a","expires_in":"3600"})", {"a", "Bearer", {}, kNow + 3600000, {}, {}, kNow}},
      {"fractional expiry truncates", R"({"access_token":"a","expires_in":1.5})", {"a", "Bearer", {}, kNow + 1500, {}, {}, kNow}},
      {"zero expiry", R"({"access_token":"a","expires_in":0})", {"a", "Bearer", {}, {}, {}, {}, kNow}},
      {"negative expiry", R"({"access_token":"a","expires_in":-5})", {"a", "Bearer", {}, {}, {}, {}, kNow}},
      {"non-numeric expiry", R"({"access_token":"a","expires_in":"soon"})", {"a", "Bearer", {}, {}, {}, {}, kNow}},
      {"huge expiry saturates", R"({"access_token":"a","expires_in":1e300})",
       {"a", "Bearer", {}, std::numeric_limits<std::uint64_t>::max(), {}, {}, kNow}},
      {"empty and null members are absent", R"({"access_token":"a","token_type":"","refresh_token":null,"scope":true})",
       {"a", "Bearer", {}, {}, {}, {}, kNow}},
      {"numeric access token", R"({"access_token":12})", {"12", "Bearer", {}, {}, {}, {}, kNow}},
      {"form answer", "access_token=x%2By&token_type=bearer&expires_in=3600\n",
       {"x+y", "bearer", {}, kNow + 3600000, {}, {}, kNow}},
      {"form answer later repeat wins", "access_token=1&access_token=2", {"2", "Bearer", {}, {}, {}, {}, kNow}},
      {"json array falls back to form", "[1]", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto t = read_token_answer(200, c.body, kNow);
    if (c.want.accessToken.empty()) {
      EXPECT_FALSE(t);
      continue;
    }
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, c.want);
  }
}

TEST(TokenAnswer, ErrorTexts) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::string want;
  };
  // Built by appending: g++ 12 misreads the same text joined with + as a buffer overflow.
  std::string long_body(299, 'x');
  // The length is 299 + 2 + 699 = 1000 bytes, with one two-byte character at offsets 299 and 300.
  // Cutting at 300 bytes would keep half of it, so the excerpt must end after 299.
  long_body.append("\xC3\xA9").append(699, 'y');
  // An error member decides the result even with status 200 and a token beside it. Without one,
  // the message quotes the status and the body, trimmed of outer whitespace.
  const Case kCases[] = {
      {"error code alone", 400, R"({"error":"invalid_client"})", "invalid_client"},
      {"error with description", 400, R"({"error":"invalid_client","error_description":"bad secret"})",
       "invalid_client: bad secret"},
      {"error wins over a token, whatever the status", 200, R"({"error":"x","access_token":"a"})", "x"},
      {"form error", 400, "error=invalid_grant&error_description=expired+refresh+token", "invalid_grant: expired refresh token"},
      {"empty access token", 200, R"({"access_token":""})",
       R"(the token response has no access_token (HTTP 200): {"access_token":""})"},
      {"missing access token", 500, "  <html>oops</html>\n", "the token response has no access_token (HTTP 500): <html>oops</html>"},
      {"non-json text", 502, "Bad Gateway", "the token response has no access_token (HTTP 502): Bad Gateway"},
      {"empty body", 204, "", "the token response has no access_token (HTTP 204): "},
      {"excerpt cut before a split character", 200, long_body,
       "the token response has no access_token (HTTP 200): " + std::string(299, 'x')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto t = read_token_answer(c.status, c.body, kNow);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, c.want);
  }
  auto t = read_token_answer(200, std::string(1000, 'z'), kNow);
  ASSERT_FALSE(t);
  // With single-byte characters the excerpt reaches its full 300 bytes.
  EXPECT_EQ(t.error().message, "the token response has no access_token (HTTP 200): " + std::string(300, 'z'));
}

TEST(TokenJson, WritesAllMembersInOrderWithNulls) {
  Token t{"a", "", {}, {}, {}, {}, 0};
  // Absent members are written as null, not left out.
  EXPECT_EQ(to_json(t).dump(),
            R"({"accessToken":"a","tokenType":"","refreshToken":null,"expiresAt":null,"scope":null,"idToken":null,"obtainedAt":0})");
}

TEST(FormCodec, DecodeAndEncode) {
  // The empty pair between the two ampersands is skipped, b without an equals sign gets an empty
  // value, and the broken escape %zz stays as it is. Everything from the # on is dropped, so f
  // never appears.
  EXPECT_EQ(form_decode("a=1&&b&c=x+y%20z&d=%zz&e=%C3%A9#frag&f=2"),
            (Form{{"a", "1"}, {"b", ""}, {"c", "x y z"}, {"d", "%zz"}, {"e", "\xC3\xA9"}}));
  // FF is not valid UTF-8 and is replaced by U+FFFD, whose three bytes are EF BF BD.
  EXPECT_EQ(form_decode("a=%FF"), (Form{{"a", "\xEF\xBF\xBD"}}));
  // Tabs and line breaks are removed, not turned into spaces.
  EXPECT_EQ(form_decode("a=\t1\r\n2"), (Form{{"a", "12"}}));
  EXPECT_EQ(form_encode_credential("my client"), "my+client");
  // The colon must be escaped because Basic credentials use a bare one to separate the id from the
  // secret.
  EXPECT_EQ(form_encode_credential("a=b:c"), "a%3Db%3Ac");
  EXPECT_EQ(form_encode_credential(""), "");
}

TEST(Pkce, Rfc7636AppendixB) {
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::string v = make_verifier();
  EXPECT_EQ(v.size(), 64u);
  EXPECT_EQ(v.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A SHA-256 digest has 32 bytes, which make 43 base64url characters without padding, whatever
  // the verifier's length.
  EXPECT_EQ(code_challenge(v).size(), 43u);
  EXPECT_EQ(make_state().size(), 32u);
  EXPECT_NE(make_state(), make_state());
}

TEST(OAuthErrors, KindIsAFieldNotText) {
  struct Case {
    const char* name;
    // kind_of must go by the error's kind field. The row whose texts spell a kind has none set,
    // and the row with a foreign kind must give no value instead of a wrong match.
    Error error;
    std::optional<ErrorKind> kind;
  } cases[] = {
      {"transport", transport("connection refused"), ErrorKind::Transport},
      {"server", server("invalid_grant", std::nullopt), ErrorKind::Server},
      {"listen", listen("127.0.0.1:1", "in use"), ErrorKind::Listen},
      {"text that looks like a kind", make_error(Errc::network, "oauth2.transport", "oauth2.transport"), std::nullopt},
      {"another module's kind", [] {
         auto e = make_error(Errc::io, "x");
         e.kind = "replace_file.write";
         return e;
       }(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kind_of(c.error), c.kind);
  }
  EXPECT_EQ(transport("refused").message, "token endpoint: refused");
}

}  // namespace
}  // namespace molvek::oauth2
