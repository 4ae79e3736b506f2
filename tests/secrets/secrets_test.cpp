#include "core/secrets/secrets.hpp"

#include <gtest/gtest.h>

#include "tests/secrets/plain_named_values.hpp"

#include <string>
#include <utility>
#include <vector>

namespace molvek::secrets {
namespace {

// The one rule, over the names every consumer used to judge with its own list: each row holds
// the answer all of them now share.
TEST(SecretNames, OneRuleForEveryKindOfName) {
  const std::pair<const char*, bool> cases[] = {
      // What the store always moved into ".env"
      {"X-Session-Id", true}, {"client_secret", true}, {"  Authorization  ", true}, {"\tCookie\u00a0", true},
      {"X-Auth-Token", true}, {"Proxy-Authorization", true}, {"X-API-KEY", true}, {"apikey", true},
      {"Api_Key_Id", true}, {"X-Password", true},
      // Names only some consumers knew: now secret everywhere
      {"X-Authorization-Hint", true}, {"Set-Cookie", true}, {"passwd", true}, {"X-Private-Key", true},
      {"Credentials", true}, {"jwt", true}, {"X-JWT", true}, {"otp", true}, {"totpCode", true}, {"pin", true},
      {"PIN", true}, {"pinCode", true}, {"pwd", true}, {"db_pwd2", true}, {"code_verifier", true},
      {"codeVerifier", true}, {"passphrase", true}, {"X-Auth-Key", true}, {"Ocp-Apim-Subscription-Key", true},
      {"X-Hub-Signature-256", true}, {"X-Amz-Signature", true}, {"access_key", true}, {"accessKey", true},
      {"signingKey", true}, {"SigningKey", true}, {"password", true}, {"newPassword", true}, {"dbpassword", true},
      {"accesstoken", true}, {"key", true}, {"sig", true}, {"client_assertion", true}, {"secret:db", true}, {"secret:db_url", true},
      {"WWW-Authenticate", true}, {"pass", true}, {"refresh_token", true}, {"APIKey", true},
      // False positives the word rule keeps out
      {"Accept", false}, {"", false}, {" - _ ", false}, {"content-type", false}, {"shipping", false},
      {"spinner", false}, {"pinned", false}, {"author", false}, {"Authors", false}, {"footpath", false},
      {"hotpot", false}, {"monkey", false}, {"Monkey", false}, {"X-Keep", false}, {"keyboard", false},
      {"Idempotency-Key", false}, {"X-Idempotency-Key", false}, {"public_key", false}, {"sort_key", false},
      {"token_url", false}, {"TokenType", false}, {"secretName", false}, {"password-policy", false},
      {"authorizationUrl", false}, {"If-None-Match", false}, {"X-Request-Id", false}, {"passenger", false},
      {"bypass", false}, {"signal", false}, {"design", false}, {"username", false},
      // "private" only with "key", "cookie" only as the header or field named so
      {"privateNotes", false}, {"private", false}, {"isPrivate", false}, {"privateKey", true}, {"private_key", true},
      {"X-Private-Key", true}, {"privatekey", true}, {"cookieConsent", false}, {"cookie_banner", false},
      {"Cookie", true}, {"Set-Cookie", true}, {"cookies", true}, {"session_cookie", true}, {"authCookie", true},
  };
  for (const auto& [name, secret] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_secret_name(name), secret);
    EXPECT_EQ(is_sensitive_name(name), secret);
    EXPECT_EQ(is_sensitive_header(name), secret);
  }
}

// What a redirect to another origin drops: the store's secret headers and the credential
// headers whose names escaped it once (Ocp-Apim-Subscription-Key and X-Auth-Key).
TEST(SecretNames, CredentialHeadersThatEscapedOnce) {
  const std::pair<const char*, bool> cases[] = {
      {"Authorization", true},
      {"X-Api-Key", true},
      {"X-Session-Id", true},
      {"Ocp-Apim-Subscription-Key", true},
      {"X-Auth-Key", true},
      {"x-auth-email", true},
      {" X-Functions-Key ", true},
      {"DD-APPLICATION-KEY", true},
      {"X-Master_Key", true},
      {"Private.Key", true},
      {"X-Hub-Signature-256", true},
      {"DPoP", true},
      {"Cf-Access-Client-Id", true},
      {"X-Algolia-Application-Id", true},
      {"X-Forwarded-Client-Cert", true},
      {"X-Api-User", true},
      {"Idempotency-Key", false},
      {"X-Idempotency-Key", false},
      {"Monkey", false},
      {"X-Keep", false},
      {"Accept", false},
      {"Content-Type", false},
      {"If-None-Match", false},
      {"", false},
  };
  for (const auto& [name, dropped] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_sensitive_header(name), dropped);
  }
}

TEST(SecretNames, WordsOfCamelKebabAndSnakeNames) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"signingKey", {"signing", "key"}},
      {"X-Hub-Signature-256", {"x", "hub", "signature", "256"}},
      {"APIKey", {"api", "key"}},
      {"code_verifier", {"code", "verifier"}},
      {"pwd2", {"pwd", "2"}},
      {"  Ocp.Apim__Key ", {"ocp", "apim", "key"}},
      {"caf\u00e9Pin", {"caf", "pin"}},
      {"", {}},
  };
  for (const auto& [name, words] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name_words(name), words);
  }
}

// The memo answers as its judge does, whatever order the names come in and however many it
// has forgotten: cycles shorter and longer than what it keeps, a repeat, and names that share a
// beginning.
TEST(SecretNames, TheMemoAnswersAsTheRule) {
  std::vector<std::string> names = {"id", "token", "name", "password", "pass", "passwords", "url", "apiKey", "x"};
  for (int i = 0; i < 30; ++i) names.push_back(i % 3 == 0 ? "secret_" + std::to_string(i) : "field_" + std::to_string(i));
  for (std::size_t cycle : {std::size_t{3}, std::size_t{9}, std::size_t{16}, std::size_t{17}, names.size()}) {
    SCOPED_TRACE(cycle);
    NameMemo memo;
    for (std::size_t round = 0; round < 4; ++round)
      for (std::size_t k = 0; k < cycle; ++k) {
        const auto& name = names[(k * (round + 1)) % cycle];
        ASSERT_EQ(memo.secret(name), is_secret_name(name)) << name;
      }
  }
  NameMemo judged([](std::string_view name) { return name.size() == 2; });
  for (std::string_view name : {"ab", "abc", "ab", "a", "abc"}) EXPECT_EQ(judged.secret(name), name.size() == 2) << name;
}

TEST(UrlPassword, UserInformationOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://bob:hunter2@h.test/p", "hunter2"},
      {"https://bob:p@ss@h.test/p?a=1", "p@ss"},  // the last "@" ends the user information
      {"https://bob@h.test/", nullptr},
      {"https://h.test/p?u=a:b@c", nullptr},  // an "@" past the authority is no user information
      {"h.test/a:b@c", nullptr},
      {"https://bob:@h.test/", nullptr},
      {"https://h/p?next=http://a:b@c", nullptr},  // a URL inside the query is not this one's
  };
  for (const auto& [url, password] : cases) {
    SCOPED_TRACE(url);
    const Span span = url_password(url);
    if (!password) {
      EXPECT_TRUE(span.empty());
      continue;
    }
    ASSERT_FALSE(span.empty());
    EXPECT_EQ(std::string_view(url).substr(span.begin, span.end - span.begin), password);
  }
}

TEST(SecretMembers, ValuesOfSecretNamedMembersAtAnyDepth) {
  const std::string text =
      R"({"user":"bob","password":"p\"w","pin":482,"otp":null,"session":{"id":"s1","signingKey":"k1"},)"
      R"("list":["password",1],"token_type":"Bearer","codeVerifier":"v1)";
  std::vector<std::string> got;
  for (const auto& v : secret_member_values(text)) got.push_back(text.substr(v.begin, v.end - v.begin) + (v.quoted ? "\"" : "#"));
  // A cut string ends the walk where the text ends.
  EXPECT_EQ(got, (std::vector<std::string>{"p\\\"w\"", "482#", "k1\"", "v1\""}));
}

TEST(UrlUserInfo, EveryUrlOfAText) {
  const std::string text = "see https://ann:pw1@a.test/x and \"ftp://bob@b.test\" or http://c.test/?u=d:e@f "
                           "wss://eve:p@ss@e.test#f";
  std::vector<std::string> whole, password;
  for (const auto& info : url_user_infos(text)) {
    whole.push_back(text.substr(info.whole.begin, info.whole.end - info.whole.begin));
    password.push_back(info.password.empty() ? "-" : text.substr(info.password.begin, info.password.end - info.password.begin));
  }
  EXPECT_EQ(whole, (std::vector<std::string>{"ann:pw1", "bob", "eve:p@ss"}));
  EXPECT_EQ(password, (std::vector<std::string>{"pw1", "-", "p@ss"}));
}

TEST(SchemeWords, OneListStripsAndFinds) {
  const std::pair<const char*, const char*> stripped[] = {
      {"Bearer abc", "abc"}, {"  negotiate YIIabc ", "YIIabc"}, {"NTLM TlRMTVNT", "TlRMTVNT"},
      {"AWS4-HMAC-SHA256 Credential=AKID/x", "Credential=AKID/x"}, {"abc", "abc"}, {"Bearer", "Bearer"},
      {"Foo bar", "Foo bar"},
  };
  for (const auto& [value, want] : stripped) {
    SCOPED_TRACE(value);
    EXPECT_EQ(strip_scheme(value), want);
  }
  EXPECT_TRUE(is_scheme_word("Negotiate"));
  EXPECT_TRUE(is_scheme_word("aws4-hmac-sha256"));
  EXPECT_FALSE(is_scheme_word("Bearers"));
  const std::string text = "X-Up: Negotiate YIIGhgYJKoZIhvcS, Basic authentication, bearer tok.en-123; Token short";
  std::vector<std::string> got;
  for (auto span : scheme_credentials(text)) got.push_back(text.substr(span.begin, span.end - span.begin));
  EXPECT_EQ(got, (std::vector<std::string>{"YIIGhgYJKoZIhvcS", "tok.en-123"}));
}

TEST(SecretWords, ExportedListsAreTheRule) {
  for (auto w : secret_words().glued) EXPECT_TRUE(is_secret_name(w)) << w;
  for (auto w : secret_words().whole) EXPECT_TRUE(is_secret_name(w)) << w;
  for (auto w : secret_words().last) EXPECT_TRUE(is_secret_name(w)) << w;
  for (auto w : scheme_words()) EXPECT_FALSE(is_literal_secret(w)) << w;
  for (auto w : secret_words().scripts) EXPECT_TRUE(is_secret_name(w)) << w;
}

// A password's word in another script counts where it stands; other words of those scripts do not.
TEST(SecretNames, ThePasswordWordInOtherScripts) {
  for (const char* name : {"пароль", "Пароль пользователя", "db_пароль", "用户密码", "パスワード", "Contraseña"})
    EXPECT_TRUE(is_secret_name(name)) << name;
  for (const char* name : {"описание", "имя", "用户名", "señal"}) EXPECT_FALSE(is_secret_name(name)) << name;
}

struct BodyCase {
  const char* what;
  std::string body;
  std::vector<std::string> values;
};

// Every syntax the body reader knows, each with the values it must find and nothing else.
TEST(BodySecrets, EverySyntaxOfABody) {
  const BodyCase cases[] = {
      {"json", R"({"user":"ada","password":"pw-json","pin":4821,"otp":null})", {"pw-json", "4821"}},
      {"escaped json", R"({"payload":"{\"user\":\"ada\",\"password\":\"pw-esc\"}"})", {"pw-esc"}},
      {"twice escaped", R"({"a":"{\"b\":\"{\\\"token\\\":\\\"tk-2\\\"}\"}"})", {"tk-2"}},
      {"xml element", "<login><user>ada</user><password>pw-xml</password></login>", {"pw-xml"}},
      {"xml namespaced", "<wsse:Password Type=\"t\">pw-ns</wsse:Password>", {"pw-ns"}},
      {"xml cdata", "<secret><![CDATA[pw<cd>]]></secret>", {"pw<cd>"}},
      {"xml attribute", "<auth user=\"ada\" token=\"tk-attr\"/>", {"tk-attr"}},
      {"html hidden input", "<input type=\"hidden\" name=\"csrf_token\" value=\"csrf-in\">", {"csrf-in"}},
      {"html meta", "<meta name=\"csrf-token\" content=\"csrf-meta\">", {"csrf-meta"}},
      {"yaml", "user: ada\npassword: pw yaml # note\n  - apiKey: \"k-yaml\"\nprivateNotes: plain\n", {"pw yaml", "k-yaml"}},
      {"text pairs", "user=ada&password=pw-text&x=1", {"pw-text"}},
      {"pairs then user", "password=pw-first&user=ada", {"pw-first"}},
      {"encoded name", "user=ada&pass%77ord=pw-enc", {"pw-enc"}},
      {"url in json", R"({"next":"https://h.test/cb?state=1&access_token=at-url#x"})", {"at-url"}},
      {"fragment", "https://h.test/cb#access_token=at-frag&state=1", {"at-frag"}},
      {"header lines", "Host: h\r\nAuthorization: Bearer hdr-1\r\n", {"Bearer hdr-1"}},
      {"multipart",
       "--b\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nada\r\n--b\r\n"
       "Content-Disposition: form-data; name=\"password\"\r\n\r\npw-part\r\n--b--\r\n",
       {"pw-part"}},
      {"oauth code", "https://app.test/cb?code=oc-123&state=s1", {"oc-123"}},
      {"token request form", "grant_type=authorization_code&code=oc-456&redirect_uri=x", {"oc-456"}},
      {"plain code", "status code=200 and zip code: 1234", {}},
      {"plain words", "the password is short and a=b", {}},
      {"cookie consent", R"({"cookieConsent":"yes","privateNotes":"n"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (const auto& v : body_secret_values(c.body)) got.push_back(c.body.substr(v.begin, v.end - v.begin));
    EXPECT_EQ(got, c.values);
  }
}

TEST(BodySecrets, ASavedValueCountsWhereNoSyntaxReadsIt) {
  const std::string body = "\x01\x02 opaque SAVEDpw9 bytes SAVEDpw9";
  const std::vector<std::string> saved{"SAVEDpw9", "ab", ""};
  auto found = body_secret_values(body, saved);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(body.substr(found[0].begin, found[0].end - found[0].begin), "SAVEDpw9");
  EXPECT_TRUE(body_secret_values(body).empty());
}

TEST(BodySecrets, AReadySetReadsAsTheSavedValuesDo) {
  // A page makes the set once and reads every body with it: the same spans as the values give,
  // short values (which would hide every "482" of a text) left out alike.
  const std::vector<std::string> saved{"SAVEDpw9", "482", "ab", " ", "p\u00e4ss-w\u00f6rd"};
  const SecretSet ready = body_saved_set(saved);
  const std::vector<std::string> bodies = {
      "\x01 opaque SAVEDpw9 and U0FWRURwdzk= and 482 and 4821 ab",
      R"({"n":482,"note":"SAVED%70w9","password":"x1y2z3","k":"ab"})",
      "pin=482&x=SAVEDpw9&code=abc123456",
      "",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    auto spans = [&](const std::vector<MemberValue>& found) {
      std::vector<std::pair<std::size_t, std::size_t>> out;
      for (const auto& v : found) out.emplace_back(v.begin, v.end);
      return out;
    };
    EXPECT_EQ(spans(body_secret_values(body, ready)), spans(body_secret_values(body, saved)));
    EXPECT_EQ(spans(body_secrets(body, ready)), spans(body_secrets(body, saved)));
  }
  EXPECT_FALSE(body_secret_values(bodies[0], ready).empty());
}

TEST(BodySecrets, LinearOnHostileText) {
  // Many quotes, backslashes and "<" must not make the reader quadratic: this finishes at once.
  std::string body(1 << 20, '"');
  for (std::size_t i = 0; i < body.size(); i += 3) body[i] = '\\';
  body += std::string(1 << 18, '<');
  EXPECT_TRUE(body_secret_values(body).empty());
}

TEST(BodySecrets, AHiddenJsonScalarKeepsItsLevelsQuote) {
  const std::string body = R"({"pin":12,"p":"{\"otp\":34}"})";
  std::vector<std::string> quotes;
  for (const auto& v : body_secret_values(body)) quotes.emplace_back(v.scalar_quote);
  EXPECT_EQ(quotes, (std::vector<std::string>{"\"", "\\\""}));
}

TEST(SecretPaths, TheLastMemberDecides) {
  const std::pair<const char*, bool> cases[] = {
      {"$.token", true},           {"$.data.access_token", true}, {"$['refreshToken']", true}, {"items[0].password", true},
      {"$.tokens[*]", true},       {"Authorization", true},       {"$.token.type", false},     {"$.user.name", false},
      {"$.items[0]", false},       {"$", false},                  {"", false},                 {"X-Request-Id", false},
  };
  for (const auto& [path, secret] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_secret_path(path), secret);
  }
}

struct LiteralCase {
  std::string value;
  bool literal;
};

TEST(LiteralSecret, ReferencesAndSchemeWords) {
  const LiteralCase cases[] = {
      {"{{token}}", false},
      {"Bearer {{token}}", false},
      {"{{a}} {{b}}", false},
      {"   ", false},
      {"", false},
      {"Bearer abc123", true},
      {"bearer", false},
      {"BASIC {{x}}", false},
      {"Digest", false},
      {"apiKey", false},
      {"Token {{t}}", false},
      {"Bearers {{t}}", true},
      {"abc{{token}}", true},
      {"{{token}}abc", true},
      {"{{never closed", true},
      {"{{a}} {{unclosed", true},
      {"{{}}", false},
      {"{{a}b}}", false},
      {"s3cr3t", true},
      {"\u3000{{x}}\u3000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(is_literal_secret(c.value), c.literal);
  }
}

// A value is a credential by what it holds, whatever its name: under a plain name a database URL
// with a password, a JWT or a ghp_ token was kept as plain text by every consumer.
TEST(SecretValues, PlainNamedCredentialsAreKnownByTheirValue) {
  for (const auto& row : testing::plain_named_values()) {
    SCOPED_TRACE(row.name + "=" + row.value);
    EXPECT_FALSE(is_secret_name(row.name));
    EXPECT_EQ(value_is_secret(row.value), row.secret);
    EXPECT_EQ(is_secret_pair(row.name, row.value), row.secret);
    if (row.secret) {
      EXPECT_EQ(blank_secret_parts(row.value), row.shared);
    }
    EXPECT_EQ(shared_value(row.name, row.value), row.shared);
  }
  EXPECT_EQ(shared_value("password", "strict"), "");
  EXPECT_TRUE(is_secret_pair("password", "strict"));
}

TEST(SecretValues, OnlyTheSecretPartOfAUrlIsBlanked) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgres://app:pw9@db:5432/prod?sslmode=require", "postgres://app:@db:5432/prod?sslmode=require"},
      {"https://x/cb#access_token=abc123&state=s1", "https://x/cb#access_token=&state=s1"},
      {"https://x/a?api%5Fkey=k1&b=2;token=t2", "https://x/a?api%5Fkey=&b=2;token="},
      {"https://x/cb?code=Sp1xl0", "https://x/cb?code="},
      {"  https://u:p4ss@h/  ", "https://u:@h/"},
      // Not a URL, or a URL that is the credential: nothing of it is kept.
      {"Bearer abc123 https://u:p4ss@h", ""},
      {"Bearer Zq8wE9rT2yU4", ""},
      {"page=2&token=abc12", ""},
      {"https://discord.com/api/webhooks/1234567/Zq8wE9rT2yU4iO6pZ3kL", ""},
  };
  for (const auto& [value, blanked] : cases) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(value_is_secret(value));
    EXPECT_EQ(blank_secret_parts(value), blanked);
  }
  for (const char* plain : {"https://x/a?token=&b=1", "https://x/a?token={{t}}", "https://x/a?password=xxx",
                            "https://u:password@h", "https://hooks.slack.com/services/{{hook}}", "page=2&token={{t}}",
                            "ghp_short", "https://ann@api.test/?q=secret", "Basic authentication"}) {
    SCOPED_TRACE(plain);
    EXPECT_FALSE(value_is_secret(plain));
  }
}

TEST(SecretValues, WebhookUrlsAreWholeCredentials) {
  const std::string hook = testing::slack_webhook();
  const std::string text = "post to \"" + hook + "\" now";
  const auto matches = shape_matches(text);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].rule, "webhook-url");
  EXPECT_EQ(text.substr(matches[0].start, matches[0].end - matches[0].start), hook);
  for (const char* host : {"https://acme.webhook.office.com/webhookb2/Zq8wE9rT2yU4iO6pZ3kL",
                           "https://hooks.zapier.com/hooks/catch/123456/Zq8wE9rT2y/",
                           "https://ptb.discord.com/api/webhooks/1234567/Zq8wE9rT2yU4iO6pZ3kL"})
    EXPECT_TRUE(value_is_secret(host)) << host;
  EXPECT_FALSE(value_is_secret("https://webhook.office.com.evil/webhookb2/"));
}

// Each "://" starts a URL: a text of many must still be read once, not once per URL.
TEST(SecretValues, LinearOnTextsOfManyUrls) {
  for (std::string_view unit : {"://u:p@", "https://x/?token=a&", "?a=https://h/?", "https://hooks.slack.com/services/Zq8wE9rT2/"}) {
    std::string s;
    while (s.size() < (1u << 20)) s += unit;
    (void)value_is_secret(s);
    (void)blank_secret_parts(s);
  }
}

}  // namespace
}  // namespace molvek::secrets
