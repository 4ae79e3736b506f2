// Every consumer of the one secret rule, run over the same names: the store's ".env" split, the
// redirect header strip, MCP masking, AI masking, the crash scrubber and the leak scanner's name
// checks must each
// treat a name as secret exactly when secrets::is_secret_name does. A consumer joins by one more
// TEST over `kNames` (and, for bodies, over `kBodies`).

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "app/crash/scrub.hpp"
#include "app/mcp/tools.hpp"
#include "core/ai/mask.hpp"
#include "core/http/send.hpp"
#include "core/leaks/leaks.hpp"
#include "core/runner/report.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/store.hpp"
#include "tests/http/peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::secrets {
namespace {

namespace asio = boost::asio;
namespace tools = molvek_lib::mcp::tools;
using http::test::Peer;

struct Name {
  const char* name;
  bool secret;
};

// Names that are valid HTTP header names, so the redirect strip can be tried with each.
constexpr Name kNames[] = {
    {"jwt", true},
    {"otp", true},
    {"pin", true},
    {"pwd", true},
    {"code_verifier", true},
    {"passphrase", true},
    {"X-Auth-Key", true},
    {"Ocp-Apim-Subscription-Key", true},
    {"X-Hub-Signature-256", true},
    {"X-Amz-Signature", true},
    {"access_key", true},
    {"signingKey", true},
    {"client_secret", true},
    {"password", true},
    {"Authorization", true},
    {"X-Api-Key", true},
    {"X-Session-Id", true},
    {"refreshToken", true},
    {"X-Private-Key", true},
    {"passwd", true},
    {"privateKey", true},
    {"private_key", true},
    {"shipping", false},
    {"privateNotes", false},
    {"cookieConsent", false},
    {"X-Private-Notes", false},
    {"author", false},
    {"monkey", false},
    {"Idempotency-Key", false},
    {"token_url", false},
    {"X-Request-Id", false},
    {"Accept-Language", false},
};

// A distinct literal per name, shaped like a credential but matching no token rule of the scanner.
std::string value_of(std::size_t i) { return "Zq8lit3ralV4lue" + std::to_string(i) + "x"; }

TEST(OneSecretRule, TheTableIsTheRule) {
  for (const auto& n : kNames) EXPECT_EQ(is_secret_name(n.name), n.secret) << n.name;
}

TEST(OneSecretRule, StoreMovesExactlyTheSecretHeadersIntoDotEnv) {
  model::Collection c;
  c.name = "rule";
  model::HttpRequest r;
  r.id = "r1";
  r.name = "One";
  r.method = "GET";
  r.url = "https://x.test/one";
  for (std::size_t i = 0; i < std::size(kNames); ++i) r.headers.push_back({kNames[i].name, value_of(i), true});
  c.requests.push_back(r);
  test::TempDir dir;
  auto saved = store::save_collection(c, dir.path);
  ASSERT_TRUE(saved) << saved.error().message;
  const std::string env = dir.read(".env");
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    EXPECT_EQ(env.find(value_of(i)) != std::string::npos, kNames[i].secret) << kNames[i].name;
  // And every value comes back where it was, moved or not.
  auto loaded = store::load_collection(dir.path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->requests.size(), 1u);
  EXPECT_EQ(loaded->requests[0].headers, r.headers);
}

TEST(OneSecretRule, RedirectToAnotherOriginDropsExactlyTheSecretHeaders) {
  http::Request request{"GET", Peer::get().url("plain", "/redirect/307?server=tls13&to=/echo"), {}, {}};
  for (std::size_t i = 0; i < std::size(kNames); ++i) request.headers.emplace_back(kNames[i].name, value_of(i));
  Peer::get().reset();
  asio::thread_pool pool(2);
  auto sent = asio::co_spawn(pool, http::send_http(pool.get_executor(), request, http::test::peer_send_options(), nullptr, {}),
                             asio::use_future)
                  .get();
  pool.join();
  ASSERT_TRUE(std::holds_alternative<http::HttpResponse>(sent)) << std::get<http::SendError>(sent).error.message;
  auto got = Peer::get().received();
  ASSERT_EQ(got.size(), 2u);
  const std::string second = got[1]["headers"].dump();
  EXPECT_NE(got[0]["headers"].dump().find(value_of(0)), std::string::npos);  // the first hop had them all
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    EXPECT_EQ(second.find(value_of(i)) == std::string::npos, kNames[i].secret) << kNames[i].name;
}

TEST(OneSecretRule, McpMaskingHidesExactlyTheSecretNames) {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const auto& n = kNames[i];
    SCOPED_TRACE(n.name);
    const std::string v = value_of(i);
    model::HttpRequest r;
    r.url = "https://x.test/p?" + std::string(n.name) + "=" + v;
    r.headers = {{n.name, v, true}};
    r.params = {{n.name, v, true}};
    r.body = model::BodyFormUrlEncoded{{{n.name, v, true}}};
    tools::mask_request_secrets(r);
    EXPECT_EQ(r.headers[0].value == "<hidden>", n.secret);
    EXPECT_EQ(r.params[0].value == "<hidden>", n.secret);
    EXPECT_EQ(std::get<model::BodyFormUrlEncoded>(r.body).fields[0].value == "<hidden>", n.secret);
    EXPECT_EQ(r.url.find(v) == std::string::npos, n.secret);
    const std::string json = "{\"outer\": {\"" + std::string(n.name) + "\": \"" + v + "\"}}";
    EXPECT_EQ(tools::mask_json_text(json).find(v) == std::string::npos, n.secret);
  }
}

TEST(OneSecretRule, AiMaskingHidesExactlyTheSecretNames) {
  ai::Masker masker(model::HttpRequest{}, {}, resolve::ResolvedRequest{});
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const auto& n = kNames[i];
    SCOPED_TRACE(n.name);
    const std::string v = value_of(i);
    EXPECT_EQ(masker.header(n.name, v).find(v) == std::string::npos, n.secret);
    EXPECT_EQ(masker.field(n.name, v) == ai::kMasked, n.secret);
    EXPECT_EQ(masker.url("https://x.test/p?" + std::string(n.name) + "=" + v).find(v) == std::string::npos, n.secret);
    const std::string json = "[{\"" + std::string(n.name) + "\": \"" + v + "\"}]";
    EXPECT_EQ(masker.body(json).find(v) == std::string::npos, n.secret);
  }
}

TEST(OneSecretRule, LeakScannerNamesExactlyTheSecretNames) {
  model::Collection c;
  c.name = "rule";
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    model::HttpRequest r;
    r.id = "r" + std::to_string(i);
    r.name = kNames[i].name;
    r.url = "https://x.test/";
    r.headers = {{kNames[i].name, value_of(i), true}};
    r.body = model::BodyJson{"{\"" + std::string(kNames[i].name) + "\": \"" + value_of(i) + "x\"}"};
    r.params = {{kNames[i].name, value_of(i) + "q", true}};
    c.requests.push_back(r);
  }
  auto found = [](const std::vector<leaks::LeakFinding>& findings, const std::string& value) {
    return std::any_of(findings.begin(), findings.end(), [&](const auto& f) { return f.value == value; });
  };
  const auto exported = leaks::scan_collection(c, leaks::Scope{leaks::Scope::Kind::export_});
  // For git the store moves secret headers into ".env": the scanner counts them as protected.
  const auto git = leaks::scan_collection(c, leaks::Scope{leaks::Scope::Kind::git});
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const auto& n = kNames[i];
    SCOPED_TRACE(n.name);
    EXPECT_EQ(found(exported, value_of(i)), n.secret);
    EXPECT_EQ(found(exported, value_of(i) + "x"), n.secret);
    EXPECT_EQ(found(exported, value_of(i) + "q"), n.secret);
    EXPECT_FALSE(found(git, value_of(i)));
  }
}

TEST(OneSecretRule, CrashScrubberHidesExactlyTheSecretNames) {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const auto& n = kNames[i];
    SCOPED_TRACE(n.name);
    const std::string v = value_of(i);
    // (Quoted values are scrubbed by their shape whatever their name.)
    const std::string name = n.name;
    for (const std::string& line : {name + ": " + v, name + "=" + v, name + " " + v}) {
      EXPECT_EQ(molvek_lib::crash::scrub(line).find(v) == std::string::npos, n.secret) << line;
    }
  }
}

// Bodies of every type the one body reader reads, each holding one secret and one plain value:
// every consumer that reads bodies finds the secret and leaves the plain value.
struct BodyKind {
  const char* what;
  std::string body;
};

const BodyKind kBodies[] = {
    {"json", R"({"user":"PLAIN-v1","password":"BODYSECRET-1"})"},
    {"escaped json", R"({"payload":"{\"user\":\"PLAIN-v1\",\"password\":\"BODYSECRET-1\"}"})"},
    {"xml", "<login><user>PLAIN-v1</user><password>BODYSECRET-1</password></login>"},
    {"xml attribute", "<login user=\"PLAIN-v1\" token=\"BODYSECRET-1\"/>"},
    {"yaml", "user: PLAIN-v1\npassword: BODYSECRET-1\n"},
    {"pairs", "user=PLAIN-v1&password=BODYSECRET-1"},
    {"multipart", "--b\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nPLAIN-v1\r\n--b\r\n"
                  "Content-Disposition: form-data; name=\"password\"\r\n\r\nBODYSECRET-1\r\n--b--\r\n"},
};

TEST(OneBodyReader, EveryConsumerFindsTheSecretOfEveryBodyType) {
  ai::Masker masker(model::HttpRequest{}, {}, resolve::ResolvedRequest{});
  for (const auto& b : kBodies) {
    SCOPED_TRACE(b.what);
    // MCP masking, what agents read
    const std::string agents = tools::mask_json_text(b.body);
    EXPECT_EQ(agents.find("BODYSECRET-1"), std::string::npos) << agents;
    EXPECT_NE(agents.find("PLAIN-v1"), std::string::npos) << agents;
    // AI masking, what the model is sent
    const std::string ai = masker.body(b.body);
    EXPECT_EQ(ai.find("BODYSECRET-1"), std::string::npos) << ai;
    EXPECT_NE(ai.find("PLAIN-v1"), std::string::npos) << ai;
    // The MCP guard: what a send puts on the wire
    model::HttpRequest r;
    r.method = "POST";
    r.url = "http://h.test/";
    r.body = model::BodyRaw{b.body, std::nullopt};
    const auto wire = tools::wire_credentials(r, resolve::resolve_request(r, {}));
    EXPECT_TRUE(std::any_of(wire.begin(), wire.end(), [](const auto& c) { return c.value == "BODYSECRET-1"; }))
        << tools::credential_kinds_text(wire);
    // The leak scanner, what a request file holds
    r.id = "r1";
    model::Collection c;
    c.requests = {r};
    const auto found = leaks::scan_collection(c, leaks::Scope{leaks::Scope::Kind::git});
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const auto& f) { return f.value == "BODYSECRET-1"; }));
    EXPECT_FALSE(std::any_of(found.begin(), found.end(), [](const auto& f) { return f.value == "PLAIN-v1"; }));
    // The crash scrubber, what a report keeps (it hides user names too, so only the secret is asked)
    const std::string report = molvek_lib::crash::scrub(b.body);
    EXPECT_EQ(report.find("BODYSECRET-1"), std::string::npos) << report;
  }
}

// Passwords on command lines are judged alike everywhere: the value rule that
// ".env.example", agents and the AI prompt ask, and the crash scrubber.
TEST(CommandLinePasswords, OneRuleForEveryConsumer) {
  struct Case {
    const char* line;
    const char* password;  // empty: no password in it
  } const cases[] = {
      {"curl -u ann:Hunt3rTwo https://h.test", "Hunt3rTwo"},
      {"curl --user 'ann:Hunt3r Two' https://h.test", "Hunt3r Two"},
      {"curl --proxy-user=ann:Hunt3rTwo https://h.test", "Hunt3rTwo"},
      {"curl -uann:Hunt3rTwo https://h.test", "Hunt3rTwo"},
      {"redis-cli -h cache -a Hunt3rTwo PING", "Hunt3rTwo"},
      {"/usr/bin/redis-cli --pass Hunt3rTwo", "Hunt3rTwo"},
      {"mysql -u root -pHunt3rTwo shop", "Hunt3rTwo"},
      {"mysqldump --password=Hunt3rTwo shop", "Hunt3rTwo"},
      {"sshpass -p Hunt3rTwo ssh db", "Hunt3rTwo"},
      {"sshpass -pHunt3rTwo ssh db", "Hunt3rTwo"},
      {"SSHPASS=Hunt3rTwo sshpass -e ssh db", "Hunt3rTwo"},
      {"docker login -u ann -p Hunt3rTwo registry.test", "Hunt3rTwo"},
      {"helm registry login --password=Hunt3rTwo r.test", "Hunt3rTwo"},
      // No password: a prompt, a user alone, a reference, a port mapping.
      {"mysql -u root -p shop", ""},
      {"curl -u ann https://h.test", ""},
      {"sshpass -p $DB_PASS ssh db", ""},
      {"redis-cli -a {{redisPassword}} PING", ""},
      {"docker run -p 8080:80 img", ""},
      {"git log -p", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string_view line = c.line;
    const auto parts = command_line_passwords(line);
    const bool secret = *c.password != '\0';
    ASSERT_EQ(parts.size(), secret ? 1u : 0u);
    if (!parts.empty()) {
      EXPECT_EQ(line.substr(parts[0].begin, parts[0].end - parts[0].begin), c.password);
    }
    EXPECT_EQ(value_is_secret(line), secret);
    EXPECT_EQ(is_secret_pair("cmd", line), secret);
    EXPECT_EQ(shared_value("cmd", line).empty(), secret);
    if (!secret) continue;
    EXPECT_EQ(molvek_lib::crash::scrub(line).find(c.password), std::string::npos);
    EXPECT_EQ(tools::mask_secret_parts(line).find(c.password), std::string::npos);
    SecretSet set;
    set.add_named("cmd", line);
    EXPECT_FALSE(set.empty());
  }
}

// One URL masker for every view: each caller's own cases, and the cases where the
// three once disagreed (an OAuth "?code=" was hidden from the AI only), read alike through the
// agents' masking, the AI prompt and run reports. "¤" stands for each caller's marker.
TEST(UrlMasker, EveryCallerHidesTheSameParts) {
  struct Case {
    const char* url;
    const char* shown;
  } const cases[] = {
      // the agents' cases
      {"https://u:pw@h.test/p?a=1", "https://u:¤@h.test/p?a=1"},
      {"https://h.test/p?api_key=abc&q=1", "https://h.test/p?api_key=¤&q=1"},
      {"https://h.test/p?token={{tok}}", "https://h.test/p?token={{tok}}"},
      {"https://h.test/p?q=1#frag", "https://h.test/p?q=1#frag"},
      {"https://u@h.test/", "https://u@h.test/"},
      // the run reports' cases
      {"https://h/x?access_token=t&Token=u#frag", "https://h/x?access_token=¤&Token=¤#frag"},
      {"https://user:hunter2@h:8443/p?q=1", "https://user:¤@h:8443/p?q=1"},
      {"https://h/p?password=", "https://h/p?password="},
      {"https://h/p?secret", "https://h/p?secret"},
      {"https://h/p?next=http://a:b@c", "https://h/p?next=http://a:¤@c"},
      {"https://h/a@b", "https://h/a@b"},
      {"plain text", "plain text"},
      {"https://h/?a=1&&session_id=s1", "https://h/?a=1&&session_id=¤"},
      // the AI prompt's cases
      {"https://bob:S4-pass@api.test/orders?session_id=S12&page=1", "https://bob:¤@api.test/orders?session_id=¤&page=1"},
      {"https://app.test/callback?code=SplxlOBeZQQYbYS6WxSbIA&state=xyz", "https://app.test/callback?code=¤&state=xyz"},
      // "code" is OAuth's only as an authorization code: not a status an agent must read.
      {"https://h.test/redirect?code=302&to=/echo", "https://h.test/redirect?code=302&to=/echo"},
      {"https://h.test/cb?error=access_denied&code=4011", "https://h.test/cb?error=access_denied&code=4011"},
      {"https://app.test/cb?code=1234567&state=s1", "https://app.test/cb?code=¤&state=s1"},
      {"https://app.test/cb#access_token=2YotnFZFEjr1zCsicMWpAA&token_type=bearer", "https://app.test/cb#access_token=¤&token_type=bearer"},
      {"https://h.test/token?client_secret=cs-9f8e7d&grant_type=x", "https://h.test/token?client_secret=¤&grant_type=x"},
      // A path parameter's value runs to the next ";" as the body reader reads pairs.
      {"https://h.test/app;jsessionid=A1B2C3D4/cart;v=2?x=1", "https://h.test/app;jsessionid=¤;v=2?x=1"},
      // credentials by their value, under any name and in the path
      {"https://h.test/repos/ghp_abcdefghijklmnopqrstuvwxyz0123456789/x", "https://h.test/repos/¤/x"},
      {"https://hooks.slack.com/services/T0A1B2C3/B9Z8Y7X6/q1w2e3r4t5y6u7i8", "¤"},
      {"https://ghp_abcdefghijklmnopqrstuvwxyz0123456789@github.com/o/r", "https://¤@github.com/o/r"},
  };
  auto with = [](std::string_view shown, std::string_view marker) {
    std::string out(shown);
    for (std::size_t at = out.find("¤"); at != std::string::npos; at = out.find("¤", at + marker.size()))
      out.replace(at, std::string_view("¤").size(), marker);
    return out;
  };
  const ai::Masker ai_masker(model::HttpRequest{}, {}, resolve::ResolvedRequest{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(mask_url(c.url, "¤"), c.shown);
    EXPECT_EQ(tools::mask_url(c.url), with(c.shown, "<hidden>"));
    EXPECT_EQ(ai_masker.url(c.url), with(c.shown, ai::kMasked));
    EXPECT_EQ(runner::masked_url(c.url), with(c.shown, "••••"));
  }
}

}  // namespace
}  // namespace molvek::secrets
