// Whole runs against real peers on 127.0.0.1: Debian's nginx-light serving a static file and a
// Node peer that fails one request in ten, sets cookies and answers slowly.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "core/load/engine.hpp"
#include "core/load/report_html.hpp"
#include "tests/peers/tls/pki.hpp"
#include "tests/secrets/plain_named_bodies.hpp"
#include "tests/secrets/redirect_table.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/nginx_peer.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace load = molvek::load;
namespace asio = boost::asio;
using molvek::model::HttpRequest;

molvek::test::ChildPeer& node() {
  static molvek::test::ChildPeer peer({"node", molvek::test::source_dir() + "/tests/peers/load/server.js"});
  return peer;
}
std::string node_url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(node().port("http")) + path;
}
std::uint64_t node_count(const std::string& path) {
  auto counts = nlohmann::json::parse(molvek::test::plain_get(node_url("/__counts")));
  return counts.value(path, std::uint64_t{0});
}

HttpRequest get(const std::string& url, const std::string& name = "") {
  HttpRequest r;
  r.id = "id-" + name;
  r.name = name;
  r.method = "GET";
  r.url = url;
  return r;
}

struct Run {
  std::vector<load::LoadTick> ticks;
  molvek::Result<load::LoadReport> report = molvek::make_error(molvek::Errc::internal, "not run");
};

struct Fixture {
  asio::thread_pool pool{3};
  molvek::oauth2::TokenStore tokens;
  unsigned threads = 0;  // the users' event loops (0: one per core)
  molvek::Variables variables;
  ~Fixture() { pool.join(); }

  // Runs to the end; `during` is called with the stop sender from the tick thread after each tick.
  Run run(std::vector<HttpRequest> requests, load::LoadConfig config,
          std::function<void(const load::LoadTick&, load::StopSender&)> during = {},
          molvek::transport::SendOptions options = {}, std::vector<load::DataRow> data = {}) {
    Run out;
    auto [sender, receiver] = load::stop_channel();
    load::LoadRun r;
    r.requests = std::move(requests);
    r.config = config;
    r.options = options;
    r.data = std::move(data);
    r.tokens = &tokens;
    r.threads = threads;
    r.variables = variables;
    load::StopSender* s = sender.get();
    auto on_tick = [&out, s, during](const load::LoadTick& t) {
      out.ticks.push_back(t);
      if (during) during(t, *s);
    };
    auto body = [](asio::any_io_executor ex, load::LoadRun r, load::StopReceiver stop,
                   std::function<void(const load::LoadTick&)> ticks, Run* into) -> asio::awaitable<void> {
      into->report = co_await load::run_load(ex, std::move(r), std::move(stop), std::move(ticks));
    };
    asio::co_spawn(pool, body(pool.get_executor(), std::move(r), receiver, on_tick, &out), asio::use_future).get();
    return out;
  }
};

load::LoadConfig config(std::uint64_t users, std::uint64_t secs, std::uint64_t max = 0) {
  load::LoadConfig c;
  c.virtualUsers = users;
  c.durationSecs = secs;
  c.maxRequests = max;
  return c;
}

std::uint64_t status_count(const load::LoadReport& r, const std::string& key) {
  for (const auto& c : r.statuses)
    if (c.key == key) return c.count;
  return 0;
}

// A host name and https, verified against the run's CA, on the same nginx: each user keeps one
// connection for its requests, and nginx logged every one once.
TEST(LoadEngine, AHostNameAndHttpsKeepOneConnectionPerUser) {
  molvek::test::TempDir dir;
  molvek::testpeers::Pki pki(dir.path);
  const auto cert = pki.issue({.cn = "localhost", .dns = {"localhost"}, .ips = {"127.0.0.1"}, .stem = "server"});
  const molvek::test::NginxPeer::Tls tls{cert.cert.string(), cert.key.string()};
  molvek::test::NginxPeer nginx("hello from nginx\n", 1, &tls);
  molvek::transport::SendOptions options;
  options.tls.ca.push_back({"ca", "test CA", pki.ca().cert.string(), true});
  const std::string urls[] = {"http://localhost:" + std::to_string(nginx.port()) + "/index.html",
                              "https://localhost:" + std::to_string(nginx.tls_port()) + "/index.html"};
  std::size_t logged = 0, connections = 0;
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    Fixture f;
    f.threads = 2;
    auto run = f.run({get(url, "index")}, config(8, 0, 400), {}, options);
    ASSERT_TRUE(run.report) << run.report.error().message;
    EXPECT_EQ(run.report->requests, 400u);
    EXPECT_EQ(run.report->failed, 0u) << (run.report->errors.empty() ? "" : run.report->errors[0].key);
    logged += 400;
    connections += 8;
    EXPECT_EQ(nginx.logged(), logged);
    EXPECT_EQ(nginx.connections(), connections);
  }
}

// Each attempt makes only the wire form of its request: the same bytes a full preparation sends,
// a multipart body's collection folder included.
TEST(LoadEngine, TheWireFormIsWhatAFullPreparationSends) {
  namespace model = molvek::model;
  namespace prepare = molvek::prepare;
  HttpRequest plain = get("http://{{host}}/items?x={{x}}");
  plain.headers = {{"X-Id", "{{x}}"}, {"Off", "1", false}};
  plain.auth = model::AuthApiKey{"X-Key", "{{x}}", model::ApiKeyLocation::header};
  HttpRequest form = get("http://127.0.0.1/form");
  form.method = "POST";
  form.body = model::BodyFormUrlEncoded{{{"a", "{{x}}"}}};
  HttpRequest multipart = form;
  multipart.body = model::BodyMultipart{{{"file", "data.bin", true}, {"note", "{{x}}"}}};
  multipart.auth = model::AuthBasic{"user", "{{x}}"};
  const molvek::Variables vars{{"host", "127.0.0.1:9"}, {"x", "42"}};
  const prepare::CollectionRef collection{"c1", "~/collections/shop"};
  molvek::transport::SendOptions options;
  for (const HttpRequest* r : {&plain, &form, &multipart}) {
    SCOPED_TRACE(r->url);
    EXPECT_EQ(prepare::prepare_wire_now(*r, vars, collection, prepare::saved_secrets(vars)), prepare::prepare_now(*r, vars, collection, options).wire);
  }
}

TEST(LoadEngine, RefusesBeforeAnythingRuns) {
  Fixture f;
  HttpRequest ws = get("ws://127.0.0.1:1/", "socket");
  ws.method = "WS";
  HttpRequest grpc = get("http://127.0.0.1:1/", "");
  grpc.method = "gRPC";
  struct Case {
    std::vector<HttpRequest> requests;
    load::LoadConfig config;
    const char* error;
  } cases[] = {
      {{get(node_url("/flaky"))}, config(0, 5), "Virtual users must be between 1 and 1000."},
      {{get(node_url("/flaky"))}, config(1001, 5), "Virtual users must be between 1 and 1000."},
      {{get(node_url("/flaky"))}, config(1, 0, 0), "Set a duration or a request count."},
      {{get(node_url("/flaky"))}, config(1, 3601), "Duration can be at most 3600 seconds."},
      {{ws, grpc}, config(1, 5), "No HTTP requests to load test (WebSocket and gRPC requests are skipped)."},
  };
  const auto before = node_count("/flaky");
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto run = f.run(c.requests, c.config);
    ASSERT_FALSE(run.report);
    EXPECT_EQ(run.report.error().message, c.error);
    EXPECT_TRUE(run.ticks.empty());
  }
  EXPECT_EQ(node_count("/flaky"), before);
}

TEST(LoadEngine, ShortRunAgainstNginxCountsEveryLoggedRequestOnce) {
  molvek::test::NginxPeer nginx;
  Fixture f;
  auto run = f.run({get(nginx.url(), "index")}, config(100, 2));
  ASSERT_TRUE(run.report) << run.report.error().message;
  const auto& r = *run.report;
  EXPECT_FALSE(r.stopped);
  EXPECT_GT(r.requests, 100u);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_EQ(status_count(r, "200"), r.requests);
  EXPECT_EQ(r.statuses.size(), 1u);
  EXPECT_EQ(r.bytesReceived, r.requests * std::string("hello from nginx\n").size());
  ASSERT_EQ(r.perRequest.size(), 1u);
  EXPECT_EQ(r.perRequest[0].requests, r.requests);
  EXPECT_EQ(r.perRequest[0].name, "index");
  // Attempts in flight when the time limit struck are dropped: at most one per user.
  std::size_t logged = nginx.logged();
  EXPECT_GE(logged, r.requests);
  EXPECT_LE(logged, r.requests + 100);
  // Ticks: the report's timeline holds what on_tick saw, in order.
  EXPECT_EQ(r.timeline, run.ticks);
  ASSERT_GE(r.timeline.size(), 1u);
  std::uint64_t sum = 0;
  for (const auto& t : r.timeline) sum += t.requests;
  EXPECT_EQ(sum, r.requests);
  EXPECT_EQ(r.timeline.back().totalRequests, r.requests);
}

TEST(LoadEngine, BudgetRunAgainstNginxMatchesTheLogExactly) {
  molvek::test::NginxPeer nginx;
  Fixture f;
  auto run = f.run({get(nginx.url(), "a"), get(nginx.url("/missing"), "b")}, config(50, 0, 1001));
  ASSERT_TRUE(run.report) << run.report.error().message;
  const auto& r = *run.report;
  EXPECT_EQ(r.requests, 1001u);
  EXPECT_EQ(status_count(r, "404"), r.perRequest[1].requests);
  EXPECT_EQ(r.failed, r.perRequest[1].requests);
  EXPECT_EQ(r.errors, (std::vector<load::Count>{{"HTTP 404", r.failed}}));
  EXPECT_EQ(r.perRequest[0].requests + r.perRequest[1].requests, 1001u);
  EXPECT_LE(r.iterations, 500u);  // a pass cut by the budget does not count
  for (int i = 0; i < 200 && nginx.logged() < 1001; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(nginx.logged(), 1001u);
  // Each user keeps its connection alive: one per user, not one per request.
  EXPECT_LE(nginx.connections(), 50u);
  EXPECT_FALSE(r.stopped);
}

TEST(LoadEngine, DeadlinesWithManyAttemptsInFlightEndCleanly) {
  // A stop cancels hundreds of sends at once; each cancellation must reach its send while it runs.
  molvek::test::NginxPeer nginx;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Fixture f;
    auto run = f.run({get(nginx.url(), "index")}, config(300, 1));
    ASSERT_TRUE(run.report) << run.report.error().message;
    EXPECT_EQ(run.report->failed, 0u);
    EXPECT_GT(run.report->requests, 0u);
  }
}

TEST(LoadEngine, FlakyNodePeerOneInTen) {
  Fixture f;
  const auto before = node_count("/flaky");
  auto run = f.run({get(node_url("/flaky"), "flaky")}, config(100, 0, 2000));
  ASSERT_TRUE(run.report) << run.report.error().message;
  const auto& r = *run.report;
  EXPECT_EQ(node_count("/flaky") - before, 2000u);
  EXPECT_EQ(r.requests, 2000u);
  EXPECT_EQ(r.failed, 200u);
  EXPECT_EQ(status_count(r, "500"), 200u);
  EXPECT_EQ(status_count(r, "200"), 1800u);
  EXPECT_EQ(r.errorRate, 10.0);
  EXPECT_EQ(r.errors, (std::vector<load::Count>{{"HTTP 500", 200}}));
  EXPECT_EQ(r.iterations, 2000u);
}

TEST(LoadEngine, FlakyTimedRunWithThresholds) {
  Fixture f;
  auto c = config(100, 2);
  c.thresholds.errorRate = 5;
  c.thresholds.p95Ms = 10000;
  auto run = f.run({get(node_url("/flaky"), "flaky")}, c);
  ASSERT_TRUE(run.report) << run.report.error().message;
  const auto& r = *run.report;
  EXPECT_GT(r.requests, 0u);
  EXPECT_EQ(r.failed, status_count(r, "500"));
  EXPECT_EQ(r.requests, status_count(r, "500") + status_count(r, "200"));
  EXPECT_NEAR(r.errorRate, 10.0, 1.0);
  ASSERT_EQ(r.thresholds.size(), 2u);
  EXPECT_EQ(r.thresholds[0].name, "p95");
  EXPECT_TRUE(r.thresholds[0].passed);
  EXPECT_EQ(r.thresholds[1].name, "error rate");
  EXPECT_FALSE(r.thresholds[1].passed);
}

TEST(LoadEngine, StopInTheMiddleEndsTheRunWithWhatRan) {
  Fixture f;
  auto run = f.run({get(node_url("/slow?ms=150"), "slow")}, config(20, 60),
                   [](const load::LoadTick& t, load::StopSender& stop) {
                     if (t.elapsedSecs >= 1.0) stop.send();
                   });
  ASSERT_TRUE(run.report) << run.report.error().message;
  const auto& r = *run.report;
  EXPECT_TRUE(r.stopped);
  EXPECT_LT(r.durationMs, 60000u);
  EXPECT_GT(r.requests, 0u);
  EXPECT_EQ(r.failed, 0u);  // the attempts cut by the stop are in no count
  EXPECT_EQ(r.statuses, (std::vector<load::Count>{{"200", r.requests}}));
}

TEST(LoadEngine, StopDuringRampUpAndClosedChannel) {
  Fixture f;
  auto c = config(10, 30);
  c.rampUpSecs = 1000;  // only the first user starts before the stop
  auto run = f.run({get(node_url("/slow?ms=50"), "slow")}, c, [](const load::LoadTick&, load::StopSender& stop) { stop.send(); });
  ASSERT_TRUE(run.report);
  EXPECT_TRUE(run.report->stopped);
  for (const auto& t : run.report->timeline) EXPECT_LE(t.activeUsers, 1u);
}

TEST(LoadEngine, UnreachableHostAndResetsAreFailuresWithoutStatus) {
  int port = 0;
  int fd = molvek::test::listen_loopback(1, port);
  ::close(fd);  // nothing listens there any more
  Fixture f;
  auto run = f.run({get("http://127.0.0.1:" + std::to_string(port) + "/", "gone"), get(node_url("/reset"), "reset")},
                   config(3, 0, 30));
  ASSERT_TRUE(run.report) << run.report.error().message;
  const auto& r = *run.report;
  EXPECT_EQ(r.requests, 30u);
  EXPECT_EQ(r.failed, 30u);
  EXPECT_EQ(r.errorRate, 100.0);
  EXPECT_EQ(r.statuses, (std::vector<load::Count>{{"error", 30}}));
  ASSERT_FALSE(r.errors.empty());
  for (const auto& e : r.errors) {
    EXPECT_EQ(e.key.find("127.0.0.1:" + std::to_string(port) + "/"), std::string::npos) << e.key;
    EXPECT_FALSE(e.key.empty());
  }
}

TEST(LoadEngine, CookiesAndExtractedValuesStayWithTheirUser) {
  HttpRequest login = get(node_url("/login"), "login");
  login.extract.push_back({"tok", molvek::model::ValueSource::body, "$.token", true});
  HttpRequest whoami = get(node_url("/whoami"), "whoami");
  whoami.assertions.push_back({molvek::model::ValueSource::body, "$.cookie", molvek::model::AssertionOp::eq, "u={{tok}}", true});
  for (bool cookies : {true, false}) {
    SCOPED_TRACE(cookies ? "cookies on" : "cookies off");
    Fixture f;
    molvek::transport::SendOptions options;
    options.cookies = cookies;
    auto run = f.run({login, whoami}, config(8, 0, 400), {}, options);
    ASSERT_TRUE(run.report) << run.report.error().message;
    const auto& r = *run.report;
    EXPECT_EQ(r.requests, 400u);
    if (cookies) {
      EXPECT_EQ(r.failed, 0u) << (r.errors.empty() ? "" : r.errors[0].key);
    } else {
      EXPECT_EQ(r.failed, r.perRequest[1].requests);
      ASSERT_FALSE(r.errors.empty());
      for (const auto& e : r.errors) EXPECT_NE(e.key.find("$.cookie"), std::string::npos) << e.key;
    }
  }
}

// A run of `requests` requests of which `refused` failed at a redirect, each in words that begin
// with `why` and never show the saved secret.
void expect_refusals(const Run& run, std::size_t requests, std::size_t refused, const std::string& why) {
  ASSERT_TRUE(run.report) << run.report.error().message;
  const auto& report = *run.report;
  EXPECT_EQ(report.requests, requests);
  EXPECT_EQ(report.failed, refused);
  for (const auto& e : report.errors) {
    EXPECT_TRUE(e.key.starts_with(why)) << e.key;
    EXPECT_EQ(e.key.find(molvek::secrets::testing::kSavedPassword), std::string::npos) << e.key;
  }
}

// The load engine follows a redirect by the send pipeline's one rule. A 307 or 308
// from one peer to another (another port) with a saved secret under the plain name `p` in each
// body type is refused, on the engine's own client and on the libcurl path (multipart) alike,
// and so is last round's `password` body; the same bodies with a plain value are followed, and
// the second peer's record shows what it received.
TEST(LoadEngine, ARedirectToAnotherOriginTakesNoSavedSecretWhateverItsName) {
  using namespace molvek::secrets::testing;
  molvek::test::ChildPeer other({"node", molvek::test::source_dir() + "/tests/peers/load/server.js"});
  const std::string other_origin = "http://127.0.0.1:" + std::to_string(other.port("http"));
  auto seen_there = [&] { return nlohmann::json::parse(molvek::test::plain_get(other_origin + "/__seen")); };
  for (int code : {307, 308}) {
    SCOPED_TRACE(code);
    const std::string from = node_url("/redirect?code=" + std::to_string(code) + "&to=" + other_origin + "/echo");
    std::vector<HttpRequest> requests;
    for (bool saved : {true, false}) {
      for (const auto& b : plain_named_bodies()) {
        HttpRequest r = get(from, b.what + (saved ? " saved" : " plain"));
        r.method = "POST";
        r.body = with_value(b.body, saved ? "{{secret:pw}}" : "{{user}}");
        requests.push_back(std::move(r));
      }
    }
    HttpRequest password = get(from, "password body");
    password.method = "POST";
    password.body = molvek::model::BodyJson{R"({"user":"ann","password":"Hunt3r-Two-9"})"};
    requests.push_back(password);
    const std::size_t refused = plain_named_bodies().size() + 1;
    const auto before = seen_there().size();
    Fixture f;
    f.variables = {{"secret:pw", kSavedPassword}, {"user", kPlainValue}};
    auto run = f.run(requests, config(1, 0, requests.size()));
    expect_refusals(run, requests.size(), refused, "Redirect to " + other_origin + " not followed: the request body holds a secret");
    const auto seen = seen_there();
    ASSERT_EQ(seen.size() - before, requests.size() - refused);
    for (std::size_t i = before; i < seen.size(); ++i) {
      const std::string body = seen[i]["body"];
      EXPECT_EQ(body.find(kSavedPassword), std::string::npos) << body;
      EXPECT_EQ(body.find("Hunt3r-Two-9"), std::string::npos) << body;
      EXPECT_NE(body.find(kPlainValue), std::string::npos) << body;
    }
  }
}

// The one redirect table through the load engine (its own client; multipart bodies the libcurl
// way): from one peer to another (another port) or to itself, a hop that would carry the saved
// secret anywhere but a credential header fails in the send pipeline's words, and what is
// followed brings the other peer no trace of it.
TEST(LoadEngine, TheGateDecidesWhatARedirectCarriesForEveryStatusAndPlace) {
  using namespace molvek::secrets::testing;
  molvek::test::ChildPeer other({"node", molvek::test::source_dir() + "/tests/peers/load/server.js"});
  const std::string other_origin = "http://127.0.0.1:" + std::to_string(other.port("http"));
  auto seen_there = [&] { return nlohmann::json::parse(molvek::test::plain_get(other_origin + "/__seen")); };
  std::vector<HttpRequest> requests;
  std::size_t refused = 0, followed_there = 0;
  for (const auto& c : redirect_cases()) {
    const std::string to = (c.cross ? other_origin : node_url("")) + "/echo" +
                           (c.place.kind == SecretPlace::Kind::location ? "%3Fk%3D{{secret:pw}}" : "");
    requests.push_back(redirect_request(c, node_url("/redirect?code=" + std::to_string(c.status) + "&to=" + to)));
    requests.back().id = "id-" + std::to_string(requests.size());
    refused += c.refused();
    followed_there += c.cross && !c.refused();
  }
  const auto before = seen_there().size();
  Fixture f;
  f.variables = {{"secret:pw", kSavedPassword}};
  auto run = f.run(requests, config(1, 0, requests.size()));
  expect_refusals(run, requests.size(), refused, "Redirect to " + other_origin + " not followed: the request ");
  const auto seen = seen_there();
  ASSERT_EQ(seen.size() - before, followed_there);
  for (std::size_t i = before; i < seen.size(); ++i) EXPECT_EQ(seen[i].dump().find(kSavedPassword), std::string::npos) << seen[i];
}

// The users of one event loop share its libcurl session, yet each keeps its own cookies and its
// own kept-alive connection: the peer refuses a connection that comes back with another user's
// cookie, and counts one connection per user.
TEST(LoadEngine, UsersOnOneLoopKeepTheirOwnCookiesAndConnections) {
  HttpRequest claim = get(node_url("/claim"), "claim");
  HttpRequest mine = get(node_url("/mine"), "mine");
  struct Case {
    unsigned threads;
    std::uint64_t users;
  } cases[] = {{1, 2}, {1, 8}, {2, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.users) + " users on " + std::to_string(c.threads) + " loops");
    Fixture f;
    f.threads = c.threads;
    const auto before = node_count("/mine connections");
    auto run = f.run({claim, mine, mine}, config(c.users, 0, 60 * c.users));
    ASSERT_TRUE(run.report) << run.report.error().message;
    const auto& r = *run.report;
    EXPECT_EQ(r.requests, 60 * c.users);
    EXPECT_EQ(r.failed, 0u) << (r.errors.empty() ? "" : r.errors[0].key);
    EXPECT_EQ(status_count(r, "200"), r.requests);
    EXPECT_EQ(node_count("/mine connections") - before, c.users);
  }
}

// A user's easy handle keeps what a send set on it for the next send of the same shape: a
// request of another shape after it (method, headers, body) carries nothing of the one before,
// one of the same shape carries its own headers, and a GET after a HEAD to the same URL reads
// its body. The peer's log of what it received is compared request by request, twice round.
TEST(LoadEngine, EachRequestGoesOutAsItsOwnWhateverCameBefore) {
  using molvek::model::Assertion;
  using molvek::model::AssertionOp;
  using molvek::model::ValueSource;
  struct Shape {
    const char* method;
    const char* shape;
    std::vector<molvek::model::KeyValue> headers;
    std::optional<std::string> body;
    nlohmann::json seenHeaders;  // of content-length, x-a, x-b
  };
  const std::vector<Shape> shapes = {
      {"POST", "a", {{"X-A", "1"}}, "first", {{"content-length", "5"}, {"x-a", "1"}}},
      {"GET", "b", {{"X-B", "2"}}, std::nullopt, {{"x-b", "2"}}},
      {"GET", "b", {{"X-B", "3"}}, std::nullopt, {{"x-b", "3"}}},
      {"DELETE", "c", {}, std::nullopt, nlohmann::json::object()},
      {"PUT", "a", {}, "second", {{"content-length", "6"}}},
      {"HEAD", "b", {}, std::nullopt, nlohmann::json::object()},
      {"GET", "b", {{"X-B", "3"}}, std::nullopt, {{"x-b", "3"}}},
  };
  std::vector<HttpRequest> requests;
  for (const auto& sh : shapes) {
    HttpRequest r = get(node_url(std::string("/echo?t=shapes&shape=") + sh.shape), sh.shape);
    r.method = sh.method;
    r.headers = sh.headers;
    if (sh.body) r.body = molvek::model::BodyRaw{*sh.body, "text/plain"};
    // The answer is the request as the peer saw it; a HEAD's has no body to read.
    if (r.method == "HEAD") r.assertions.push_back({ValueSource::status, "", AssertionOp::eq, "200", true});
    else r.assertions.push_back({ValueSource::body, "$.method", AssertionOp::eq, sh.method, true});
    requests.push_back(std::move(r));
  }
  Fixture f;
  f.threads = 1;
  auto run = f.run(requests, config(1, 0, 2 * shapes.size()));
  ASSERT_TRUE(run.report) << run.report.error().message;
  EXPECT_EQ(run.report->requests, 2 * shapes.size());
  EXPECT_EQ(run.report->failed, 0u) << (run.report->errors.empty() ? "" : run.report->errors[0].key);

  std::vector<nlohmann::json> seen;
  for (auto& entry : nlohmann::json::parse(molvek::test::plain_get(node_url("/__seen"))))
    if (entry["url"].get<std::string>().rfind("/echo?t=shapes&", 0) == 0) seen.push_back(std::move(entry));
  ASSERT_EQ(seen.size(), 2 * shapes.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Shape& sh = shapes[i % shapes.size()];
    SCOPED_TRACE(std::to_string(i) + ": " + sh.method + " " + sh.shape);
    EXPECT_EQ(seen[i]["method"], sh.method);
    EXPECT_EQ(seen[i]["url"], std::string("/echo?t=shapes&shape=") + sh.shape);
    EXPECT_EQ(seen[i]["body"], sh.body.value_or(""));
    nlohmann::json headers = seen[i]["headers"];
    headers.erase("content-type");
    EXPECT_EQ(headers, sh.seenHeaders);
    EXPECT_EQ(seen[i]["headers"].contains("content-type"), sh.body.has_value());
  }
}

// Regression: against a server that floods, each user kept the whole body (up to
// 100 MiB). It now keeps the first kKeptBodyBytes for its checks, counts every byte, and the
// report says how many bodies were cut; a request without checks keeps none.
TEST(LoadEngine, AFloodingServerCostsEachUserOnlyWhatItsChecksRead) {
  HttpRequest checked = get(node_url("/flood?mib=3"), "checked");
  checked.assertions.push_back({molvek::model::ValueSource::body, "", molvek::model::AssertionOp::contains, "MARK", true});
  HttpRequest plain = get(node_url("/flood?mib=2"), "plain");
  // A check of the status alone reads no body: none is kept for it and none counts as cut.
  HttpRequest status_only = get(node_url("/flood?mib=2"), "status only");
  status_only.assertions.push_back({molvek::model::ValueSource::status, "", molvek::model::AssertionOp::eq, "200", true});
  Fixture f;
  auto run = f.run({checked, plain, status_only}, config(4, 0, 18));
  ASSERT_TRUE(run.report) << run.report.error().message;
  const auto& r = *run.report;
  EXPECT_EQ(r.requests, 18u);
  EXPECT_EQ(r.failed, 0u) << (r.errors.empty() ? "" : r.errors[0].key);
  const std::uint64_t checked_size = 4 + (3u << 20), plain_size = 4 + (2u << 20);
  EXPECT_EQ(r.bytesReceived, r.perRequest[0].requests * checked_size +
                                 (r.perRequest[1].requests + r.perRequest[2].requests) * plain_size);
  EXPECT_EQ(r.bodiesCut, r.perRequest[0].requests);
  EXPECT_NE(load::report_html("flood", r).find("response bodies were longer than 1 MiB: the checks read the first 1 MiB, "
                                      "the rest was counted and dropped"),
            std::string::npos);
}

TEST(LoadEngine, DataRowsInTurnAndValuesStayUntilReplaced) {
  Fixture f;
  auto run = f.run({get(node_url("/rows?p={{p}}&q={{q}}"), "rows")}, config(1, 0, 5), {}, {},
                   {{{"p", "A"}, {"q", "Z"}}, {{"p", "B"}}, {{"p", "C"}}});
  ASSERT_TRUE(run.report);
  EXPECT_EQ(node_count("/rows?p=A&q=Z"), 2u);
  EXPECT_EQ(node_count("/rows?p=B&q=Z"), 2u);
  EXPECT_EQ(node_count("/rows?p=C&q=Z"), 1u);
}

TEST(LoadEngine, RefusedTokenAndSlowServerAreTalliedFailures) {
  int port = 0;
  int fd = molvek::test::listen_loopback(1, port);
  ::close(fd);
  HttpRequest tokened = get(node_url("/flaky"), "tokened");
  molvek::model::OAuth2 oauth;
  oauth.grant = molvek::model::OAuth2Grant::clientCredentials;
  oauth.tokenUrl = "http://127.0.0.1:" + std::to_string(port) + "/token";
  oauth.clientId = "id";
  tokened.auth = oauth;
  HttpRequest slow = get(node_url("/slow?ms=2000"), "slow");
  Fixture f;
  molvek::transport::SendOptions options;
  options.timeoutMs = 50;
  const auto flaky_before = node_count("/flaky");
  auto run = f.run({tokened, slow}, config(2, 0, 6), {}, options);
  ASSERT_TRUE(run.report) << run.report.error().message;
  const auto& r = *run.report;
  EXPECT_EQ(r.requests, 6u);
  EXPECT_EQ(r.failed, 6u);
  EXPECT_EQ(r.statuses, (std::vector<load::Count>{{"error", 6}}));
  EXPECT_EQ(node_count("/flaky"), flaky_before);  // nothing went out without its token
  // The time limit may strike in different phases of a send, each with its own words.
  std::uint64_t token = 0, timed = 0;
  for (const auto& e : r.errors) (e.key.starts_with("OAuth 2.0: ") ? token : timed) += e.count;
  EXPECT_EQ(token, r.perRequest[0].requests);
  EXPECT_EQ(timed, r.perRequest[1].requests);
  EXPECT_GE(token, 3u);  // the budget may end a pass after its first request
  EXPECT_EQ(r.perRequest[0].latency.max, 0);  // the token step is not timed
}

TEST(LoadEngine, SkippedRequestsAreListedAndTheRestRuns) {
  Fixture f;
  HttpRequest grpc = get("http://127.0.0.1:1/svc", "");
  grpc.method = "GRPC";
  auto run = f.run({get(node_url("/flaky"), ""), grpc}, config(1, 0, 3));
  ASSERT_TRUE(run.report);
  EXPECT_EQ(run.report->skipped, (std::vector<std::string>{"http://127.0.0.1:1/svc"}));
  ASSERT_EQ(run.report->perRequest.size(), 1u);
  EXPECT_EQ(run.report->perRequest[0].name, "GET " + node_url("/flaky"));
  EXPECT_EQ(run.report->timeline.size(), 1u);  // shorter than a second: one tick all the same
}

}  // namespace
