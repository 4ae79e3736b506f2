/*
 * Pins down how Auth is read from JSON, written back and compared, including the exact wording of
 * its error messages. A table drives the reading checks: an input goes in, and either a rewritten
 * JSON text or an error is expected out. The remaining tests build Auth values in code, compare
 * them pairwise, send them through the text and value writers and back, and read them from command
 * arguments. Because messages are matched as whole strings, rewording an error in the reader means
 * changing the expectations here too.
 */
#include <gtest/gtest.h>

#include "core/model/model.hpp"
#include "tests/model/cases.hpp"

namespace molvek::model {
namespace {

using molvek::testing::ReadCase;

// Kept as a string literal macro, not a constant, so the compiler can join it to the "unknown
// variant" text placed before it in a table row.
#define AUTH_TAGS "one of `none`, `inherit`, `basic`, `bearer`, `apiKey`, `oauth2`"
// The inner part of a default OAuth2 object: no braces and no leading or trailing comma, so a row
// must supply `{"type":"oauth2",` before it and `}` after it. Rows where one field differs from
// its default spell out the whole object, since a literal cannot be patched. Field order matters
// as well, because the same order is used in those rows and in the array form.
#define OAUTH_DEFAULTS                                                                                                    \
  R"("grant":"authorizationCode","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","audience":"",)" \
  R"("redirectUri":"http://127.0.0.1:7890/callback","usePkce":true,"username":"","password":"","clientAuth":"header",)"  \
  R"("headerPrefix":"Bearer","autoRefresh":true)"

// Each row gives a name, the input, the expected error (empty if none), an error carrying a text
// position or nullptr, and the expected JSON. In the array form the tag is not counted:
// `["none",1]` reports length 1, and the long oauth2 row has 15 items after its tag against 14
// fields. Column 21 in the repeated tag row is the closing quote of the second `"type"` key.
// Missing oauth2 fields take defaults, but an explicit null is rejected and an explicit empty
// headerPrefix stays empty rather than becoming Bearer.
const ReadCase kAuthCases[] = {
    {"none", R"({"type":"none"})", "", nullptr, R"({"type":"none"})"},
    {"inherit", R"({"type":"inherit"})", "", nullptr, R"({"type":"inherit"})"},
    {"null", "null", "invalid type: null, expected internally tagged enum Auth"},
    {"inherit ignores fields", R"({"type":"inherit","username":"u"})", "", nullptr, R"({"type":"inherit"})"},
    {"tag after field", R"({"token":"t","type":"bearer"})", "", nullptr, R"({"type":"bearer","token":"t"})"},
    {"tag case", R"({"type":"Bearer","token":"t"})", "unknown variant `Bearer`, expected " AUTH_TAGS},
    {"tag lower case", R"({"type":"apikey"})", "unknown variant `apikey`, expected " AUTH_TAGS},
    {"api key without location", R"({"type":"apiKey","key":"k","value":"v"})", "missing field `location`"},
    {"api key without key and value", R"({"type":"apiKey","location":"header"})", "missing field `key`"},
    {"basic password null", R"({"type":"basic","username":"u","password":null})", "invalid type: null, expected a string"},
    {"basic empty password", R"({"type":"basic","username":"u","password":""})", "", nullptr, R"({"type":"basic","username":"u","password":""})"},
    {"array bearer", R"(["bearer","t"])", "", nullptr, R"({"type":"bearer","token":"t"})"},
    {"array none", R"(["none"])", "", nullptr, R"({"type":"none"})"},
    {"array none extra", R"(["none",1])", "invalid length 1, expected 0 elements in sequence"},
    {"array empty", "[]", "missing field `type`"},
    {"array basic short", R"(["basic"])", "invalid length 0, expected struct variant Auth::Basic with 2 elements"},
    {"array bearer long", R"(["bearer","t","x"])", "invalid length 2, expected 1 element in sequence"},
    {"array api key long", R"(["apiKey","k","v","query",1])", "invalid length 4, expected 3 elements in sequence"},
    {"location object", R"({"type":"apiKey","key":"k","value":"v","location":{"query":null}})", "", nullptr,
     R"({"type":"apiKey","key":"k","value":"v","location":"query"})"},
    {"location empty object value", R"({"type":"apiKey","key":"k","value":"v","location":{"header":{}}})", "", nullptr,
     R"({"type":"apiKey","key":"k","value":"v","location":"header"})"},
    {"location unit value wrong", R"({"type":"apiKey","key":"k","value":"v","location":{"query":1}})", "invalid type: integer `1`, expected unit"},
    {"location no key", R"({"type":"apiKey","key":"k","value":"v","location":{}})", "invalid value: map, expected map with a single key"},
    {"location two keys", R"({"type":"apiKey","key":"k","value":"v","location":{"query":null,"header":null}})",
     "invalid value: map, expected map with a single key"},
    {"location unknown", R"({"type":"apiKey","key":"k","value":"v","location":"cookie"})", "unknown variant `cookie`, expected `header` or `query`"},
    {"location number", R"({"type":"apiKey","key":"k","value":"v","location":1})", "invalid type: integer `1`, expected string or map"},
    {"two tags in text", R"({"type":"none","type":"none"})", "", "duplicate field `type` at line 1 column 21"},
    {"oauth2 defaults", R"({"type":"oauth2"})", "", nullptr, R"({"type":"oauth2",)" OAUTH_DEFAULTS "}"},
    {"oauth2 empty prefix kept", R"({"type":"oauth2","headerPrefix":""})", "", nullptr,
     R"({"type":"oauth2","grant":"authorizationCode","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","audience":"","redirectUri":"http://127.0.0.1:7890/callback","usePkce":true,"username":"","password":"","clientAuth":"header","headerPrefix":"","autoRefresh":true})"},
    {"oauth2 flags off", R"({"type":"oauth2","usePkce":false,"autoRefresh":false})", "", nullptr,
     R"({"type":"oauth2","grant":"authorizationCode","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","audience":"","redirectUri":"http://127.0.0.1:7890/callback","usePkce":false,"username":"","password":"","clientAuth":"header","headerPrefix":"Bearer","autoRefresh":false})"},
    {"oauth2 usePkce null", R"({"type":"oauth2","usePkce":null})", "invalid type: null, expected a boolean"},
    {"oauth2 scope null", R"({"type":"oauth2","scope":null})", "invalid type: null, expected a string"},
    {"oauth2 grant case", R"({"type":"oauth2","grant":"Password"})",
     "unknown variant `Password`, expected one of `authorizationCode`, `clientCredentials`, `password`"},
    {"oauth2 grant object", R"({"type":"oauth2","grant":{"password":null}})", "", nullptr,
     R"({"type":"oauth2","grant":"password","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","audience":"","redirectUri":"http://127.0.0.1:7890/callback","usePkce":true,"username":"","password":"","clientAuth":"header","headerPrefix":"Bearer","autoRefresh":true})"},
    {"oauth2 client auth unknown", R"({"type":"oauth2","clientAuth":"basic"})", "unknown variant `basic`, expected `header` or `body`"},
    {"oauth2 misspelled key skipped", R"({"type":"oauth2","grantType":"password"})", "", nullptr, R"({"type":"oauth2",)" OAUTH_DEFAULTS "}"},
    {"oauth2 grant number", R"({"type":"oauth2","grant":1})", "invalid type: integer `1`, expected string or map"},
    {"oauth2 grant empty object", R"({"type":"oauth2","grant":{}})", "invalid value: map, expected map with a single key"},
    {"oauth2 array", R"(["oauth2","password"])", "", nullptr,
     R"({"type":"oauth2","grant":"password","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","audience":"","redirectUri":"http://127.0.0.1:7890/callback","usePkce":true,"username":"","password":"","clientAuth":"header","headerPrefix":"Bearer","autoRefresh":true})"},
    {"oauth2 array too long", R"(["oauth2","password","","","","","","","",true,"","","header","",true,1])",
     "invalid length 15, expected 14 elements in sequence"},
};

TEST(Auth, ReadsEveryFormWithTheExactTexts) { molvek::testing::run_read_cases<Auth>(kAuthCases); }

// Covers different variants, equal values, and values of one variant that differ in a single
// field. The Token and token pair shows that bearer tokens compare case-sensitively.
TEST(Auth, EqualityComparesVariantAndEveryField) {
  OAuth2 a, b;
  // usePkce defaults to true, so this one assignment is the sole difference between a and b.
  b.usePkce = false;
  struct Case {
    Auth x, y;
    bool equal;
  } cases[] = {
      {AuthNone{}, AuthInherit{}, false},
      {AuthNone{}, AuthNone{}, true},
      {AuthBearer{"Token"}, AuthBearer{"token"}, false},
      {AuthBearer{"t"}, AuthBearer{"t"}, true},
      {AuthApiKey{"k", "v", ApiKeyLocation::header}, AuthApiKey{"k", "v", ApiKeyLocation::query}, false},
      {a, b, false},
      {a, OAuth2{}, true},
  };
  for (const auto& c : cases) {
    // The trace lives for one iteration and names the failing pair by tag. Pairs of the same
    // variant print the same tag twice, so a bearer failure reads "bearer vs bearer" for either
    // row.
    SCOPED_TRACE(std::string(c.x.tag()) + " vs " + std::string(c.y.tag()));
    EXPECT_EQ(Auth::eq(c.x, c.y), c.equal);
  }
}

// Sends one value of each of the six tags through write_json and from_json_str, then separately
// through to_value and from_value, and expects an equal Auth from both routes.
TEST(Auth, EveryVariantSurvivesBothWriters) {
  OAuth2 o;
  // The grant and clientAuth chosen here differ from the defaults authorizationCode and header. If
  // a writer dropped either field, the reader would fill in the default and the comparison would
  // fail instead of passing unnoticed.
  o.grant = OAuth2Grant::clientCredentials;
  o.clientAuth = ClientAuth::body;
  // Three characters: s, a double quote and a backslash. The last two must be escaped in JSON
  // text, so this exercises escaping on the way out and unescaping on the way in.
  o.clientSecret = "s\"\\";
  // The array takes its own copy of o, so the fields above must be set before this line.
  const Auth all[] = {AuthNone{}, AuthInherit{}, AuthBasic{"u", "p"}, AuthBearer{"t"}, AuthApiKey{"k", "v", ApiKeyLocation::query}, o};
  for (const auto& a : all) {
    SCOPED_TRACE(std::string(a.tag()));
    std::string text;
    a.write_json(text);
    auto back = Auth::from_json_str(text);
    // ASSERT rather than EXPECT, because the next line dereferences the result. A failure here
    // leaves the whole test, so later variants are not tried.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_TRUE(Auth::eq(*back, a));
    auto value = Auth::from_value(a.to_value());
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_TRUE(Auth::eq(*value, a));
  }
}

// Both failures share a prefix naming the argument and the command; only the text after the colon
// tells an absent key from a value that could not be read.
TEST(Auth, CommandArgumentErrorsNameTheArgumentAndCommand) {
  auto absent = Auth::from_ipc_arg(json::Value::object(), "oauth2_token");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "invalid args `auth` for command `oauth2_token`: command oauth2_token missing required key auth");
  // Here the auth key exists but holds an empty object, so the reader's own "missing field"
  // message follows the prefix.
  auto bad = Auth::from_ipc_arg(json::Value::parse(R"({"auth":{}})"), "oauth2_clear");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid args `auth` for command `oauth2_clear`: missing field `type`");
  auto good = Auth::from_ipc_arg(json::Value::parse(R"({"auth":{"type":"bearer","token":"t"}})"), "oauth2_clear");
  ASSERT_TRUE(good);
  // std::get throws if another variant is held, so this line checks the chosen variant as well as
  // the token.
  EXPECT_EQ(std::get<AuthBearer>(*good).token, "t");
}

}  // namespace
}  // namespace molvek::model
