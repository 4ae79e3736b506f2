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

}  // namespace
}  // namespace molvek::secrets
