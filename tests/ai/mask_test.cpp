// Nothing secret reaches the model: each kind of credential is planted in a request and in its
// response, the exchange is described and sent to the stand-in provider, and neither the text
// nor what the provider received holds any of them.

#include <gtest/gtest.h>

#include "core/ai/mask.hpp"
#include "core/ai/prompts.hpp"
#include "core/util/base64.hpp"
#include "tests/ai/fake_provider.hpp"
#include "tests/secrets/echo_spellings.hpp"
#include "tests/secrets/plain_named_values.hpp"

namespace molvek::ai {
namespace {

TEST(AiMaskHeaderValue, Table) {
  struct Case {
    const char* name;
    const char* value;
    const char* want;
  } cases[] = {
      {"Authorization", "Bearer abc.def", "Bearer ***"},
      {"authorization", "Basic Ym9iOnB3", "Basic ***"},
      {"Authorization", "abc.def", "***"},
      {"Authorization", "VeryLongScheme abc", "***"},  // the first blank lies past 11 bytes
      {"Authorization", "tok3n abc", "***"},            // a token word is not a scheme
      {"X-Auth-TOKEN", "Bearer abc", "Bearer ***"},
      {"X-Auth-TOKEN", "abcdef", "***"},
      {"x-client-secret", "s", "***"},
      {"X-API-Key", "k", "***"},
      {"api-key", "k", "***"},
      {"Proxy-Authorization", "Basic x", "Basic ***"},
      {"X-Session-Id", "abc", "***"},
      {"X-Password", "abc", "***"},
      {"Cookie", "sid=abc; theme=dark", "sid=***; theme=***"},
      {"Set-Cookie", "session=abc; Path=/; HttpOnly", "session=***; Path=/; HttpOnly"},
      {"Content-Type", "application/json", "application/json"},
      {"Accept", "Bearer x", "Bearer x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.value);
    EXPECT_EQ(mask_header_value(c.name, c.value), c.want);
  }
}

TEST(AiMaskBody, SecretMembersKeepTheLayout) {
  Masker none(model::HttpRequest{}, {}, resolve::ResolvedRequest{});
  EXPECT_EQ(none.body("{\n  \"password\": \"x\\\"y\",\n  \"pin\": 1234,\n  \"token\": null,\n  \"name\": \"bob\"\n}"),
            "{\n  \"password\": \"***\",\n  \"pin\": \"***\",\n  \"token\": null,\n  \"name\": \"bob\"\n}");
  EXPECT_EQ(none.body(R"({"session": {"id": "s1", "refresh_token": "r1"}, "list": ["password", 1]})"),
            R"({"session": {"id": "s1", "refresh_token": "***"}, "list": ["password", 1]})");
  EXPECT_EQ(none.body(R"({"apiKey": "cut short)"), R"({"apiKey": "***)");  // a cut body stays cut
  EXPECT_EQ(none.body("plain text"), "plain text");
}

struct Planted {
  model::HttpRequest request;
  Variables variables;
  http::HttpResponse response;
  std::vector<std::string> secrets;
};

// A JSON request with a {{secret:…}} header, a secret-named variable in the body, an API key in
// the query, user information in the URL, a bearer header, a cookie and a secret JSON member.
Planted json_exchange() {
  Planted p;
  p.variables = {{"secret:apiToken", "S1-secret-token-value"}, {"password", "S2-hunter2pass"}, {"host", "api.test"}};
  p.request.method = "POST";
  p.request.url = "https://bob:S4-userinfo-pass@{{host}}/orders?session_id=S12-query-session&page=1";
  p.request.headers = {{"X-Custom", "{{secret:apiToken}}", true},
                       {"X-Forwarded-Auth", "Bearer S7-bearer-token", true},
                       {"Cookie", "sid=S9-cookie-sid; theme=dark", true}};
  p.request.auth = model::AuthApiKey{"api_key", "S3-query-key", model::ApiKeyLocation::query};
  p.request.body = model::BodyJson{R"({"user":"bob","note":"{{password}}","client_secret":"S5-json-member"})"};
  p.response.status = 200;
  p.response.statusText = "OK";
  p.response.headers = {{"set-cookie", "session=S10-set-cookie; Path=/"}, {"content-type", "application/json"}};
  p.response.body = R"({"echo":{"x-custom":"S1-secret-token-value","cookie":"sid=S9-cookie-sid","url":"/orders?api_key=S3-query-key"},)"
                    R"("access_token":"S11-resp-token","seen":"S7-bearer-token S2-hunter2pass S5-json-member S10-set-cookie"})";
  p.secrets = {"S1-secret-token-value", "S2-hunter2pass", "S3-query-key", "S4-userinfo-pass", "S5-json-member",
               "S7-bearer-token",       "S9-cookie-sid",  "S10-set-cookie", "S11-resp-token", "S12-query-session"};
  return p;
}

// A form request with basic auth, a secret form field and an OAuth 2.0 client secret echoed back.
Planted form_exchange() {
  Planted p;
  p.variables = {{"user", "bob"}, {"secret:pass", "S8-basic-pass"}};
  p.request.method = "POST";
  p.request.url = "https://api.test/login";
  p.request.auth = model::AuthBasic{"{{user}}", "{{secret:pass}}"};
  p.request.body = model::BodyFormUrlEncoded{{{"username", "bob", true}, {"password", "S6-form-pass", true}}};
  p.response.status = 401;
  p.response.statusText = "Unauthorized";
  p.response.body = "received Authorization: Basic " + util::base64_encode("bob:S8-basic-pass") + " and S6-form-pass";
  p.secrets = {"S8-basic-pass", util::base64_encode("bob:S8-basic-pass"), "S6-form-pass"};
  return p;
}

// The kinds a provider once received unmasked: credentials under names only some
// word list knew. One JSON and one form exchange plant them; the response echoes the longer ones.
Planted once_unmasked_json_exchange() {
  Planted p;
  p.request.method = "POST";
  p.request.url = "https://bob:K08-url-pw@api.test/v1/login?access_key=K04-access&X-Amz-Signature=K05amzsig&pin=Q7z"
                  "&otp=K11otp&page=2";
  p.request.headers = {{"X-Auth-Key", "K01-auth-key", true},
                       {"Ocp-Apim-Subscription-Key", "K02-apim-sub", true},
                       {"X-Hub-Signature-256", "sha256=K03hubsig", true},
                       {"jwt", "K10.jwt.value", true},
                       {"X-Functions-Key", "K18-functions", true}};
  p.request.body = model::BodyJson{
      R"({"signingKey":"K07-signing","code_verifier":"K12-verifier","pwd":"K13-pwd","login":{"password":"K17-nested"}})"};
  p.response.status = 200;
  p.response.statusText = "OK";
  p.response.headers = {{"content-type", "application/json"}, {"x-hub-signature-256", "sha256=K03hubsig"}};
  p.response.body = R"({"seen":"K01-auth-key K02-apim-sub K04-access K05amzsig K07-signing K08-url-pw K10.jwt.value )"
                    R"(K11otp K12-verifier K13-pwd K17-nested K18-functions","jwt":"K10.jwt.value"})";
  p.secrets = {"K01-auth-key", "K02-apim-sub", "K03hubsig",  "K04-access", "K05amzsig",  "K07-signing",
               "K08-url-pw",   "Q7z",          "K10.jwt.value", "K11otp", "K12-verifier", "K13-pwd",
               "K17-nested",   "K18-functions"};
  return p;
}

Planted once_unmasked_form_exchange() {
  Planted p;
  p.request.method = "POST";
  p.request.url = "https://api.test/oauth/token";
  p.request.body = model::BodyFormUrlEncoded{{{"grant_type", "password", true},
                                              {"client_secret", "K14-client-secret", true},
                                              {"passphrase", "K15-passphrase", true},
                                              {"otp", "K16otp", true},
                                              {"pin", "W4x", true}}};
  p.response.status = 400;
  p.response.statusText = "Bad Request";
  p.response.body = "rejected K14-client-secret K15-passphrase K16otp";
  p.secrets = {"K14-client-secret", "K15-passphrase", "K16otp", "W4x"};
  return p;
}

// The kinds a provider once received unmasked (round six): an OAuth code in the query, a scheme
// credential under a custom header, an XML password, a Location fragment token, CSRF tokens of
// an HTML answer, a password inside escaped JSON, a token in a URL inside a JSON answer and
// pairs in a plain-text answer.
Planted round6_xml_exchange() {
  Planted p;
  p.request.method = "POST";
  p.request.url = "https://api.test/cb?code=N01-oauth-code&state=s1";
  p.request.headers = {{"X-Upstream", "Negotiate N02Negotiate9x", true}};
  p.request.body = model::BodyRaw{"<login><user>bob</user><password>N03-xml-pass</password></login>", "application/xml"};
  p.response.status = 302;
  p.response.statusText = "Found";
  p.response.headers = {{"location", "https://app.test/done#access_token=N09-frag-token&state=s1"},
                        {"content-type", "text/html"}};
  p.response.body = "<form><input type=\"hidden\" name=\"csrf_token\" value=\"N05-csrf-input\"></form>"
                    "<meta name=\"csrf-token\" content=\"N06-csrf-meta\">";
  p.secrets = {"N01-oauth-code", "N02Negotiate9x", "N03-xml-pass", "N05-csrf-input", "N06-csrf-meta", "N09-frag-token"};
  return p;
}

Planted round6_json_exchange() {
  Planted p;
  p.request.method = "POST";
  p.request.url = "https://api.test/hook";
  p.request.body = model::BodyJson{R"({"payload":"{\"user\":\"bob\",\"password\":\"N04-escaped-pass\"}"})"};
  p.response.status = 200;
  p.response.statusText = "OK";
  p.response.headers = {{"content-type", "application/json"}};
  p.response.body = R"({"next":"https://api.test/page?access_token=N07-url-token&page=2"})";
  p.secrets = {"N04-escaped-pass", "N07-url-token"};
  return p;
}

Planted round6_text_exchange() {
  Planted p;
  p.request.method = "GET";
  p.request.url = "https://api.test/dump";
  p.response.status = 200;
  p.response.statusText = "OK";
  p.response.headers = {{"content-type", "text/plain"}};
  p.response.body = "password=N08-resp-pass&user=bob";
  p.secrets = {"N08-resp-pass"};
  return p;
}

// The kinds a provider once received unmasked (round seven): credentials known by their value
// under plain JSON names, and a Set-Cookie line written inside a JSON string.
Planted round7_json_exchange() {
  namespace made = leaks::testing;
  Planted p;
  const std::string jwt = made::jwt(), ghp = made::github_token(), hook = secrets::testing::slack_webhook();
  const std::string pem_body = "MIIEv" + made::alnum(40);
  p.request.method = "POST";
  p.request.url = "https://api.test/deploy";
  p.request.body = model::BodyJson{R"({"userInfo":")" + jwt + R"(","github":")" + ghp + R"(","alerts":")" + hook + R"("})"};
  p.response.status = 200;
  p.response.statusText = "OK";
  p.response.headers = {{"content-type", "application/json"}};
  p.response.body = R"({"signer":"-----BEGIN PRIVATE KEY-----\n)" + pem_body + R"(\n-----END PRIVATE KEY-----",)"
                    R"("log":"Set-Cookie: sid=R05-cookie-sid; Path=/","user":"bob"})";
  p.secrets = {jwt.substr(jwt.size() - 20), ghp.substr(4), hook.substr(hook.size() - 20), pem_body, "R05-cookie-sid"};
  return p;
}

// A host that reflects the saved key in the spellings servers write it in (percent-
// encoded in either case, "+" for a space, only some characters escaped, JSON "\u" and "\/",
// HTML entities) and the basic credential's base64, in its body and a header; and the token a
// hidden client secret bought, under a name, in the token answer.
Planted round8_reflected_exchange() {
  Planted p;
  p.variables = {{"secret:key", "Zq8+Kp2/Vw9=Lr4 Tx6N\xC3\xA4\xE2\x82\xAC"}, {"secret:pw", "s3cr3t-pw?>"}};
  p.request.method = "POST";
  p.request.url = "https://api.test/reflect";
  p.request.auth = model::AuthBasic{"ann", "{{secret:pw}}"};
  p.request.body = model::BodyRaw{"{{secret:key}}", std::string("text/plain")};
  p.response.status = 404;
  p.response.statusText = "Not Found";
  p.response.headers = {{"content-type", "text/html"}, {"x-echo", "Zq8%2BKp2%2FVw9%3DLr4%20Tx6N%C3%A4%E2%82%AC"}};
  p.response.body =
      "<p>No page for /k=Zq8%2BKp2/Vw9%3DLr4%20Tx6N\xC3\xA4\xE2\x82\xAC</p>\n"
      "<p>lower Zq8%2bKp2%2fVw9%3dLr4%20Tx6N%c3%a4%e2%82%ac</p>\n"
      "<p>form k=Zq8%2BKp2%2FVw9%3DLr4+Tx6N%C3%A4%E2%82%AC</p>\n"
      "<script>var k = \"Zq8\\u002bKp2\\/Vw9\\u003dLr4 Tx6N\\u00e4\\u20ac\";</script>\n"
      "<p>entities Zq8&#43;Kp2&#x2F;Vw9&equals;Lr4&#32;Tx6N&#228;&#x20AC;</p>\n"
      "<p>you sent Basic YW5uOnMzY3IzdC1wdz8+</p>\n"
      "<pre>{\"access_token\":\"at-R80-bought-token\",\"token_type\":\"Bearer\"}</pre>";
  p.secrets = {"Zq8", "Lr4", "YW5uOnMzY3IzdC1wdz8", "R80-bought-token"};
  return p;
}

std::vector<Planted> every_exchange() {
  return {json_exchange(),       form_exchange(),        once_unmasked_json_exchange(), once_unmasked_form_exchange(),
          round6_xml_exchange(), round6_json_exchange(), round6_text_exchange(), round7_json_exchange(),
          round8_reflected_exchange()};
}

TEST(AiMasking, NoPlantedSecretInTheDescription) {
  for (const auto& p : every_exchange()) {
    const std::string text = describe_exchange(p.request, p.variables, p.response);
    SCOPED_TRACE(text);
    for (const auto& secret : p.secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // What stays readable: the scheme, the host, the names.
  const std::string text = describe_exchange(json_exchange().request, json_exchange().variables, json_exchange().response);
  EXPECT_NE(text.find("POST https://bob:***@api.test/orders?session_id=***&page=1&api_key=***\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCookie: sid=***; theme=***\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nset-cookie: session=***; Path=/\n"), std::string::npos) << text;
}

// A saved value (or an OAuth client's secret) echoed by the host through layers and other
// forms: the prompt holds the echo masked, whatever its spelling.
TEST(AiMasking, EchoSpellingsTable) {
  for (const auto& row : secrets::testing::echo_spellings()) {
    SCOPED_TRACE(row.name);
    model::HttpRequest request;
    request.method = "POST";
    request.url = "https://api.test/token";
    Variables variables;
    if (row.client) {
      model::OAuth2 oauth;
      oauth.tokenUrl = "https://api.test/token";
      oauth.clientId = secrets::testing::kEchoClientId;
      oauth.clientSecret = "{{secret:cs}}";
      request.auth = oauth;
      variables = {{"secret:cs", row.secret}};
    } else {
      variables = {{"secret:k", row.secret}};
    }
    http::HttpResponse response;
    response.status = 400;
    response.statusText = "Bad Request";
    response.headers = {{"content-type", "text/plain"}};
    response.body = row.echo;
    const std::string text = describe_exchange(request, variables, response);
    EXPECT_FALSE(secrets::testing::still_holds(row, text)) << text;
    EXPECT_NE(text.find(std::string(kMasked)), std::string::npos) << text;
  }
}

TEST(AiMasking, TheProviderNeverReceivesOne) {
  test::use_scenario("ok");
  for (const auto& p : every_exchange()) {
    auto explained = test::complete_now(AiSettings{"sk-ant-test", ""}, std::string(kExplainPrompt),
                                        explain_user_text(p.request, p.variables, p.response, std::nullopt), kExplainTokens);
    ASSERT_TRUE(explained) << explained.error().text();
    auto tests = test::complete_now(AiSettings{"sk-ant-test", ""}, std::string(kTestsPrompt),
                                    tests_user_text(p.request, p.variables, p.response, std::string("en")), kTestsTokens);
    ASSERT_TRUE(tests) << tests.error().text();
  }
  const std::string everything = test::FakeProvider::get().received().dump();
  for (const auto& p : every_exchange()) {
    for (const auto& secret : p.secrets) EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace molvek::ai
