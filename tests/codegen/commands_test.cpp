// generate_code, code_targets and docs_html through the command layer's fake host.

#include <gtest/gtest.h>

#include "app/auth/auth_state.hpp"
#include "app/commands/bodies.hpp"
#include "core/oauth2/grants.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek_lib {
namespace {

std::string run(testing::FakeHost& host, const std::string& name, const std::string& payload) {
  auto record = std::make_shared<testing::CallRecord>();
  auto call = testing::make_call(host, record, name, payload);
  if (name == "generate_code") record->answer(commands::generate_code(call));
  else if (name == "code_targets") record->answer(codegen::code_targets(call));
  else if (!commands::invoke_handler(std::move(call))) return "not dispatched";  // a task: docs_html
  return testing::show(record->wait());
}

const std::string kOauth = R"({"id":"r","method":"get","url":"https://x.test/{{path}}","auth":{"type":"oauth2","grant":"clientCredentials",
  "tokenUrl":"https://id.test/token","clientId":"c","headerPrefix":"Token"}})";

TEST(CodegenCommands, GenerateCodeAppliesTheStoredTokenOfItsCollection) {
  testing::FakeHost host;
  ASSERT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
  auto* state = host.registry.try_state<auth::AuthState>();
  molvek::model::OAuth2 cfg;
  cfg.grant = molvek::model::OAuth2Grant::clientCredentials;
  cfg.tokenUrl = "https://id.test/token";
  cfg.clientId = "c";
  (void)state->tokens->insert(molvek::oauth2::token_key(cfg, "col"), molvek::oauth2::Token{"tok-1", "bearer"});

  const std::string args = R"({"request":)" + kOauth + R"(,"variables":{"path":"users"},"target":"curl"})";
  EXPECT_EQ(run(host, "generate_code", args.substr(0, args.size() - 1) + R"(,"collectionId":"col"})"),
            R"(ok "# Redirects are not followed: the library would send \"Authorization\" on to another origin, which Molvek never does.\n)"
            R"(curl --request GET --url 'https://x.test/users' \\\n  --max-time 30 \\\n  --header 'Authorization: Token tok-1'")");
  EXPECT_EQ(run(host, "generate_code", args), R"(ok "curl --request GET --url 'https://x.test/users' \\\n  --location --max-redirs 10 \\\n  --max-time 30")");
}

// The code of a request a send would refuse is the send's refusal, for every target; a file part
// is named by the path a send reads, from the collection folder.
TEST(CodegenCommands, GenerateCodeRefusesWhatASendRefuses) {
  testing::FakeHost host;
  ASSERT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
  molvek::test::TempDir dir;
  dir.write("col/inside.txt", "in");
  dir.write("secret.key", "private");
  const std::string folder = dir.path + "/col";
  auto multipart = [](const std::string& path) {
    return R"({"method":"POST","url":"http://h.test/up","body":{"type":"multipart","fields":[{"key":"f","value":)" +
           nlohmann::json(path).dump() + R"(,"isFile":true,"enabled":true}]}})";
  };
  struct Case {
    std::string name, request, answer;
  };
  for (const auto& c : std::vector<Case>{
           {"a line break in a header value", R"({"method":"GET","url":"http://h.test/","headers":[{"key":"X","value":"a\r\nY: 1","enabled":true}]})",
            "error \"invalid header value for X: CR, LF and NUL are not allowed\""},
           {"a line break in a token", R"({"method":"GET","url":"http://h.test/","auth":{"type":"bearer","token":"{{t}}"}})",
            "error \"invalid header value for Authorization: CR, LF and NUL are not allowed\""},
           {"a URL curl would read as an option", R"({"method":"GET","url":"-K/tmp/evil.cfg"})", "error \"invalid URL -K/tmp/evil.cfg"},
           {"a file outside the folder", multipart(dir.path + "/secret.key"),
            "error \"could not read file " + dir.path + "/secret.key: it is outside the collection folder " + folder},
           {"a relative file inside", multipart("inside.txt"), "ok"},
       }) {
    SCOPED_TRACE(c.name);
    for (const char* target : {"curl", "python-requests", "java-http-client"}) {
      const std::string args = R"({"request":)" + c.request + R"(,"variables":{"t":"tok\r\nX-Evil: 1"},"target":")" + target +
                               R"(","collectionPath":)" + nlohmann::json(folder).dump() + R"(,"options":{"timeoutMs":1000}})";
      const std::string answer = run(host, "generate_code", args);
      EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
      if (c.answer == "ok") {
        EXPECT_NE(answer.find(folder + "/inside.txt"), std::string::npos) << answer;
      }
    }
  }
}

// The user's send settings reach every target's sample: a row per setting, a column per target,
// each cell what that library is told (or the comment naming what it cannot be told).
TEST(CodegenCommands, GenerateCodeCarriesTheSendSettings) {
  testing::FakeHost host;
  ASSERT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
  const std::vector<std::string> targets = {"curl", "javascript-fetch", "node-axios", "python-requests",
                                            "rust-reqwest", "go-net-http", "csharp-http-client", "java-http-client"};
  struct Case {
    std::string name, options;
    std::vector<std::string> found;  // per target, in the order above
  };
  for (const auto& c : std::vector<Case>{
           {"redirects off", R"({"followRedirects":false})",
            {"--max-time 30", "redirect: \"manual\"", "maxRedirects: 0", "allow_redirects=False", "Policy::none()", "http.ErrUseLastResponse",
             "AllowAutoRedirect = false", "HttpClient.Redirect.NEVER"}},
           {"redirects on", R"({"followRedirects":true})",
            {"--location --max-redirs 10", "fetch follows up to 20 redirects", "maxRedirects: 10", "session.max_redirects = 10",
             "Policy::limited(10)", "len(via) > 10", "MaxAutomaticRedirections = 10", "retrylimit\", \"11\""}},
           {"time limit", R"({"timeoutMs":1500})",
            {"--max-time 1.5", "AbortSignal.timeout(1500)", "AbortSignal.timeout(1500)", "timeout=1.5", "from_millis(1500)",
             "1500 * time.Millisecond", "FromMilliseconds(1500)", "Duration.ofMillis(1500)"}},
           {"manual proxy", R"({"proxy":{"mode":"manual","url":"proxy.test:3128","username":"u","password":"p w","bypass":""}})",
            {"--proxy-user 'u:p w'", "fetch takes no proxy", "auth: { username: \"u\", password: \"p w\" }", "http://u:p%20w@proxy.test:3128",
             ".basic_auth(\"u\", \"p w\")", "http://u:p%20w@proxy.test:3128", "NetworkCredential(\"u\", \"p w\")", "Proxy-Authorization"}},
           {"no proxy", R"({"proxy":{"mode":"none","url":"","username":"","password":"","bypass":""}})",
            {"--noproxy '*'", "fetch(", "proxy: false", "session.trust_env = False", ".no_proxy()", "transport.Proxy = nil", "UseProxy = false",
             "HttpClient.Builder.NO_PROXY"}},
           {"insecure", R"({"verifyTls":false})",
            {"--insecure", "fetch always verifies", "rejectUnauthorized: false", "verify=False", "danger_accept_invalid_certs(true)",
             "InsecureSkipVerify: true", "DangerousAcceptAnyServerCertificateValidator", "checkServerTrusted(java.security.cert.X509Certificate[] chain, String type) {}"}},
           {"insecure host", R"({"tls":{"useSystemCa":true,"ca":[],"client":[],"insecureHosts":["*.x.test"]}})",
            {"--insecure", "fetch always verifies", "rejectUnauthorized: false", "verify=False", "danger_accept_invalid_certs(true)",
             "InsecureSkipVerify: true", "DangerousAcceptAnyServerCertificateValidator", "checkServerTrusted(java.security.cert.X509Certificate[] chain, String type) {}"}},
           {"CA file", R"({"tls":{"useSystemCa":true,"ca":[{"id":"a","name":"A","path":"/ca.pem","enabled":true}],"client":[],"insecureHosts":[]}})",
            {"--cacert '/ca.pem'", "fetch takes no CA file", "...tls.rootCertificates, fs.readFileSync(\"/ca.pem\")", "verify=\"/ca.pem\"",
             "Certificate::from_pem(&std::fs::read(\"/ca.pem\")?)?", "x509.SystemCertPool()", "Molvek also trusts \"/ca.pem\"", "java.nio.file.Path.of(\"/ca.pem\")"}},
           {"client certificate", R"({"tls":{"useSystemCa":true,"ca":[],"client":[{"id":"c","host":"api.x.test","certPath":"/c.pem","keyPath":"/c.key","pfxPath":"","passphrase":"","enabled":true}],"insecureHosts":[]}})",
            {"--cert '/c.pem' \\\n  --key '/c.key'", "fetch offers no client certificate", "key: fs.readFileSync(\"/c.key\")", "cert=(\"/c.pem\", \"/c.key\")",
             "Identity::from_pkcs8_pem", "tls.LoadX509KeyPair(\"/c.pem\", \"/c.key\")", "CreateFromPemFile(\"/c.pem\", \"/c.key\")",
             "HttpClient reads no PEM key: Molvek offers the client certificate in \"/c.pem\""}},
       }) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      SCOPED_TRACE(c.name + " " + targets[i]);
      const std::string args = R"({"request":{"method":"GET","url":"https://api.x.test/items"},"variables":{},"target":")" + targets[i] +
                               R"(","options":)" + c.options + "}";
      const nlohmann::json answer = nlohmann::json::parse(run(host, "generate_code", args).substr(3));
      EXPECT_NE(answer.get<std::string>().find(c.found[i]), std::string::npos) << answer.get<std::string>();
    }
  }
  // A manual proxy without a URL is refused as a send refuses it.
  const std::string refused = run(host, "generate_code", R"({"request":{"method":"GET","url":"https://a.test/"},"variables":{},"target":"curl",)"
                                                        R"("options":{"proxy":{"mode":"manual","url":"","username":"","password":"","bypass":""}}})");
  EXPECT_TRUE(refused.starts_with("error \"Proxy: no proxy URL set")) << refused;
}

TEST(CodegenCommands, ArgumentErrors) {
  testing::FakeHost host;
  ASSERT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
  std::string bad_target = run(host, "generate_code", R"({"request":{"method":"GET","url":"u"},"variables":{},"target":"cobol"})");
  EXPECT_TRUE(bad_target.starts_with("error \"invalid args `target` for command `generate_code`: unknown variant `cobol`"))
      << bad_target;
  EXPECT_NE(bad_target.find("java-http-client"), std::string::npos);
  EXPECT_TRUE(run(host, "docs_html", R"({"collection":{"name":"x","requests":[]},"options":{"theme":null}})")
                  .starts_with("error \"invalid args `options` for command `docs_html`"));
  EXPECT_TRUE(run(host, "docs_html", R"({"options":{}})").starts_with("error \"invalid args `collection` for command `docs_html`"));
  EXPECT_TRUE(run(host, "docs_html", R"({"collection":{"name":"x","requests":[]},"options":{"extra":1}})").starts_with("ok \"<!doctype html>"));
  EXPECT_TRUE(run(host, "code_targets", "{}").starts_with(R"(ok [{"id":"curl","label":"cURL","language":"shell"},{"id":"javascript-fetch")"));
}

}  // namespace
}  // namespace molvek_lib
