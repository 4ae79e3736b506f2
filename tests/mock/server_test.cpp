// The mock server on 127.0.0.1 with real clients: curl, and raw sockets for the limits.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <thread>

#include "core/mock/server.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/process.hpp"

namespace molvek::mock {
namespace {

using namespace std::chrono_literals;

/// curl's whole answer, head and body, without a proxy.
std::string curl(std::vector<std::string> args) {
  std::vector<std::string> argv{"curl", "-s", "-i", "--noproxy", "*", "--max-time", "10"};
  argv.insert(argv.end(), args.begin(), args.end());
  return molvek::test::run(argv).out;
}

model::Example example(std::string id, std::uint16_t status, std::string name, std::string body,
                       std::vector<model::KeyValue> headers = {}) {
  model::Example e;
  e.id = std::move(id);
  e.status = status;
  e.name = std::move(name);
  e.body = std::move(body);
  e.headers = std::move(headers);
  return e;
}

std::vector<MockRoute> routes() {
  model::HttpRequest users;
  users.id = "users";
  users.name = "User by id";
  users.method = "GET";
  users.url = "{{base}}/users/{{id}}";
  users.examples = {example("ok", 200, "", R"({"id": "{{id}}"})", {{"X-User", "{{id}}", true}}),
                    example("down", 500, "Down", "boom")};
  model::HttpRequest post;
  post.method = "POST";
  post.url = "/upload";
  post.examples = {example("", 201, "", "")};
  return build_routes({users, post});
}

class MockServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits = {}) {
    auto s = MockServer::start(0, routes(), limits);
    ASSERT_TRUE(s) << s.error().message;
    server_ = *s;
    base_ = server_->url();
  }
  void TearDown() override {
    if (server_) server_->stop();
  }
  std::shared_ptr<MockServer> server_;
  std::string base_;
};

/// A raw client socket connected to the server.
struct Raw {
  explicit Raw(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() {
    if (fd >= 0) ::close(fd);
  }
  bool send(std::string_view s) const { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
  /// Everything until the server closes (or `limit` passes: then `closed` stays false).
  std::string read_all(std::chrono::milliseconds limit = 5s) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return text;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return text;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        return text;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  int fd = -1;
  bool connected = false;
  bool closed = false;
};

/// The connections the server holds, once they reach `n` (or after 5 s).
std::size_t wait_open(const MockServer& server, std::size_t n) {
  std::size_t total = 0;
  for (const auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(2ms)) {
    const auto open = server.open_connections();
    total = std::accumulate(open.begin(), open.end(), std::size_t{0});
    if (total == n) break;
  }
  return total;
}

TEST_F(MockServerTest, CurlGetHeadAndPreflight) {
  start();
  const std::string get = curl({base_ + "/users/42?x=1"});
  EXPECT_EQ(get,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-User: 42\r\n"
            "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\nAccess-Control-Allow-Methods: *\r\n"
            "Access-Control-Expose-Headers: X-Mock-Example\r\nX-Mock-Example: 200 OK\r\nX-Mocked-By: Molvek\r\n"
            "Content-Length: 12\r\nConnection: close\r\n\r\n{\"id\": \"42\"}");

  const std::string head = curl({"--head", base_ + "/users/1"});
  EXPECT_NE(head.find("Content-Length: 11\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;

  const std::string preflight = curl({"-X", "OPTIONS", "-H", "Origin: http://localhost:5173", "-H",
                                      "Access-Control-Request-Method: DELETE", base_ + "/anything"});
  EXPECT_TRUE(preflight.starts_with("HTTP/1.1 204 No Content\r\n")) << preflight;
  EXPECT_NE(preflight.find("Access-Control-Allow-Methods: *\r\n"), std::string::npos);
  EXPECT_NE(preflight.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(preflight.find("Content-Type"), std::string::npos);
  EXPECT_EQ(preflight.find("X-Mock-Example: "), std::string::npos);

  EXPECT_TRUE(curl({"-H", "x-mock-response-code: 500", base_ + "/users/1"}).starts_with("HTTP/1.1 500 Internal"));
  // Over 1 MiB curl asks "Expect: 100-continue" first and waits for the go-ahead.
  test::TempDir dir;
  const std::string upload = dir.path + "/upload.bin";
  std::ofstream(upload, std::ios::binary) << std::string(3 << 20, 'x');
  EXPECT_TRUE(curl({"--data-binary", "@" + upload, base_ + "/upload"})
                  .starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n"));

  auto hits = server_->hits_snapshot();
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].path, "/users/42?x=1");
  EXPECT_EQ(hits[0].matched, "User by id");
  EXPECT_EQ(hits[1].method, "HEAD");
  EXPECT_EQ(hits[2].status, 204);
  EXPECT_FALSE(hits[2].matched);
  EXPECT_EQ(hits[3].example, "Down");
}

// An answer past what the socket takes at once (16 MiB against a send buffer of a few: the
// first write is cut short) is written to its end.
TEST(MockServerAnswers, ABodyPastTheSocketBufferArrivesWhole) {
  model::HttpRequest big;
  big.method = "GET";
  big.url = "/big";
  std::string body(16 << 20, 'b');
  body.back() = 'e';
  big.examples = {example("", 200, "", body)};
  auto server = MockServer::start(0, build_routes({big}), {});
  ASSERT_TRUE(server) << server.error().message;
  Raw client((*server)->port());
  ASSERT_TRUE(client.connected);
  ASSERT_TRUE(client.send("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string answer = client.read_all(10s);
  (*server)->stop();
  EXPECT_TRUE(client.closed);
  const auto end = answer.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(answer.size() - end - 4, body.size());
  EXPECT_TRUE(answer.ends_with("be"));
}

/// The kernel's TCP_INFO goes on past the part the C library declares; these are its segment
/// counts.
struct TcpInfo : tcp_info {
  std::uint64_t pacing_rate, max_pacing_rate, bytes_acked, bytes_received;
  std::uint32_t segs_out, segs_in, notsent_bytes, min_rtt, data_segs_in, data_segs_out;
};

/// The segments a socket sent and received so far; nullopt when the kernel does not count them.
std::optional<TcpInfo> segments_of(int fd) {
  TcpInfo info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || size < sizeof info) return std::nullopt;
  return info;
}

// The end of the connection rides on the answer's last segment (one segment fewer for each
// side of every call than a close after the answer), whatever the answer.
TEST_F(MockServerTest, TheAnswerCarriesTheEndOfTheConnection) {
  start();
  const std::pair<const char*, const char*> cases[] = {
      {"a saved example", "GET /users/42 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"a head", "HEAD /users/42 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"a bad request", "GET\r\n\r\n"},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    Raw raw(server_->port());
    ASSERT_TRUE(raw.connected);
    ASSERT_TRUE(raw.send(request));
    const std::string answer = raw.read_all();
    EXPECT_TRUE(raw.closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 ")) << answer;
    const auto info = segments_of(raw.fd);
    ASSERT_TRUE(info);
    // Without data: the handshake's SYN-ACK and the request's ACK; no FIN of its own.
    EXPECT_LE(info->segs_in - info->data_segs_in, 2u) << info->segs_in << " segments in, " << info->data_segs_in << " with data";
  }
}

// Regression: a capture that decodes to CR LF stays inside its header's value.
TEST_F(MockServerTest, HostileCaptureStaysInItsHeader) {
  start();
  const std::string answer = curl({"--path-as-is", base_ + "/users/1%0D%0AX-Evil:%20yes%0A%0D%0A"});
  const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  EXPECT_NE(head.find("\r\nX-User: 1X-Evil: yes\r\n"), std::string::npos) << answer;
  EXPECT_EQ(head.find("\r\nX-Evil"), std::string::npos);
}

// Regression: the Host must name the loopback, so a rebinding DNS name cannot reach the saved answers.
TEST_F(MockServerTest, ForeignHostIsRefused) {
  start();
  EXPECT_TRUE(curl({"-H", "Host: rebound.example:4010", base_ + "/users/1"}).starts_with("HTTP/1.1 403 Forbidden"));
  EXPECT_TRUE(curl({"-H", "Host: localhost", base_ + "/users/1"}).starts_with("HTTP/1.1 200 OK"));
  const std::string foreign_page = curl({"-H", "Origin: https://evil.example", base_ + "/users/1"});
  EXPECT_TRUE(foreign_page.starts_with("HTTP/1.1 200 OK"));
  EXPECT_EQ(foreign_page.find("Access-Control-Allow-Origin"), std::string::npos);
}

TEST_F(MockServerTest, MalformedHeads) {
  start();
  struct Case {
    const char* name;
    std::string request;
    const char* starts;  // "" : closed without an answer
  } cases[] = {
      {"bad request line", "GET\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"Content-Length not a number", "GET /users/1 HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"declared body read", "POST /upload HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", "HTTP/1.1 201 Created\r\n"},
      {"line feeds without returns", "GET /users/1 HTTP/1.1\n\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"broken escapes", "GET /users/%zz%4 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      {"head over 65536 bytes", "GET /users/1 HTTP/1.1\r\nX: " + std::string(65536, 'a') + "\r\n\r\n", ""},
      {"head of 65536 bytes", "GET /users/1 HTTP/1.1\r\nX: " + std::string(65536 - 26, 'a') + "\r\n\r\n",
       "HTTP/1.1 200 OK\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw raw(server_->port());
    ASSERT_TRUE(raw.connected);
    raw.send(c.request);
    const std::string answer = raw.read_all();
    EXPECT_TRUE(raw.closed);
    EXPECT_TRUE(answer.starts_with(c.starts)) << answer.substr(0, 200);
    if (!*c.starts) {
      EXPECT_EQ(answer, "");
    }
  }
  EXPECT_NE(curl({base_ + "/users/%zz"}).find("{\"id\": \"%zz\"}"), std::string::npos);
}

// Regression: a slow head, a trickled head and an endless body are cut off without an answer,
// and the server keeps serving others meanwhile.
TEST_F(MockServerTest, SlowAndEndlessClientsAreCutOff) {
  ServerLimits limits;
  limits.readTimeout = 200ms;
  limits.requestTime = 600ms;
  limits.bodyBytes = 1 << 20;
  start(limits);

  Raw silent(server_->port());
  silent.send("GET /users/1 HTTP/1.1\r\n");
  Raw trickle(server_->port());
  Raw endless(server_->port());
  endless.send("POST /upload HTTP/1.1\r\nContent-Length: 1000000000000\r\n\r\n");
  Raw endless_chunked(server_->port());
  endless_chunked.send("POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");

  EXPECT_TRUE(curl({base_ + "/users/7"}).starts_with("HTTP/1.1 200 OK"));

  // The trickler sends a byte every 100 ms, within each read's limit but not the request's.
  std::thread t([&] {
    for (char c : std::string("GET /users/1 HTTP/1.1\r\nX: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")) {
      if (!trickle.send(std::string_view(&c, 1))) break;
      std::this_thread::sleep_for(100ms);
    }
  });
  std::thread body([&] {
    const std::string block(64 * 1024, 'x');
    while (endless.send(block)) {
    }
  });
  std::thread chunks([&] {
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'y') + "\r\n";
    while (endless_chunked.send(chunk)) {
    }
  });
  EXPECT_EQ(silent.read_all(), "");
  EXPECT_TRUE(silent.closed);
  EXPECT_EQ(trickle.read_all(), "");
  EXPECT_TRUE(trickle.closed);
  body.join();  // ends when the server cuts the connection
  chunks.join();
  t.join();
  EXPECT_EQ(endless.read_all(1s), "");
  EXPECT_EQ(endless_chunked.read_all(1s), "");
  EXPECT_TRUE(server_->hits_snapshot().size() == 1u);
}

// Regression: at most `connections` are served at once; the rest wait in the listen queue
// (within the grace a head has before it may be shed to make room).
TEST_F(MockServerTest, ConnectionsBeyondTheBoundWait) {
  ServerLimits limits;
  limits.connections = 2;
  start(limits);
  auto first = std::make_unique<Raw>(server_->port());
  auto second = std::make_unique<Raw>(server_->port());
  first->send("GET /users/1 HTTP/1.1\r\n");  // both hold their slot, waiting for the rest of their head
  second->send("GET /users/1 HTTP/1.1\r\n");
  // Accepted before the third connects: each loop has its own listen queue, so a later
  // connection may be taken first.
  ASSERT_EQ(wait_open(*server_, 2), 2u);
  Raw third(server_->port());
  ASSERT_TRUE(third.connected);
  third.send("GET /users/3 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(third.read_all(300ms), "");
  EXPECT_FALSE(third.closed);
  first.reset();
  second.reset();
  EXPECT_TRUE(third.read_all().starts_with("HTTP/1.1 200 OK"));
}

TEST_F(MockServerTest, AThousandConnectionsAtOnce) {
  start();
  constexpr int kClients = 1000;
  std::vector<std::unique_ptr<Raw>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Raw>(server_->port()));
    ASSERT_TRUE(clients.back()->connected) << i;
  }
  for (auto& c : clients) c->send("GET /users/" + std::to_string(c->fd) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  int ok = 0;
  for (auto& c : clients) ok += c->read_all().starts_with("HTTP/1.1 200 OK") ? 1 : 0;
  EXPECT_EQ(ok, kClients);
  EXPECT_EQ(server_->hits_snapshot().size(), 500u);
}

TEST_F(MockServerTest, StopFreesThePortAndABusyPortIsReported) {
  start();
  const std::uint16_t port = server_->port();
  server_->stop();
  server_.reset();
  auto again = MockServer::start(port, routes());
  ASSERT_TRUE(again) << again.error().message;
  server_ = *again;
  EXPECT_TRUE(curl({server_->url() + "/users/1"}).starts_with("HTTP/1.1 200 OK"));

  int busy_port = 0;
  int busy = test::listen_loopback(1, busy_port);
  auto refused = MockServer::start(static_cast<std::uint16_t>(busy_port), routes());
  ::close(busy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "could not start the mock server on port " + std::to_string(busy_port) + ": Address already in use");
}

TEST_F(MockServerTest, SelectionAndStatus) {
  start();
  EXPECT_FALSE(server_->select("users", "nope"));
  EXPECT_FALSE(server_->select("#9", "ok"));
  EXPECT_TRUE(server_->select("users", "down"));
  EXPECT_TRUE(curl({base_ + "/users/1"}).starts_with("HTTP/1.1 500"));
  auto status = status_json(server_.get());
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["url"], base_);
  EXPECT_EQ(status["routes"][0].dump(),
            R"({"method":"GET","path":"/users/{{id}}","name":"User by id","key":"users","examples":[{"id":"ok","name":"200 OK","status":200},{"id":"down","name":"Down","status":500}],"selected":"down"})");
  EXPECT_EQ(status["routes"][1]["key"], "#1");
  EXPECT_EQ(status["hits"][0]["example"], "Down");
  EXPECT_EQ(status_json(nullptr).dump(), R"({"running":false,"url":null,"routes":[],"hits":[]})");
}

}  // namespace
}  // namespace molvek::mock

namespace molvek::mock {
namespace {

// A page on another origin (a second mock serves it) calls the mock with a custom header, so the
// browser sends a preflight first; the page writes what it could read into its DOM.
TEST_F(MockServerTest, ChromiumCallsFromAPageOfAnotherOrigin) {
  if (molvek::test::run({"sh", "-c", "command -v chromium"}).out.empty()) GTEST_SKIP() << "chromium is not installed";
  start();
  model::HttpRequest page;
  page.method = "GET";
  page.url = "/page";
  page.examples = {example("p", 200, "Page",
                           "<!doctype html><body><script>"
                           "fetch('" + base_ + "/users/5', {headers: {'x-mock-response-code': '500'}})"
                           ".then(async r => { document.body.textContent = 'GOT ' + r.status + ' ' +"
                           " r.headers.get('X-Mock-Example') + ' ' + (await r.text()); })"
                           ".catch(e => { document.body.textContent = 'FAILED ' + e; });"
                           "</script></body>",
                           {{"Content-Type", "text/html", true}})};
  auto pages = MockServer::start(0, build_routes({page}));
  ASSERT_TRUE(pages);
  const std::string dom = molvek::test::run({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-proxy-server",
                                             "--virtual-time-budget=3000", "--dump-dom",
                                             "http://localhost:" + std::to_string((*pages)->port()) + "/page"})
                              .out;
  (*pages)->stop();
  EXPECT_NE(dom.find("GOT 500 Down boom"), std::string::npos) << dom;
  auto hits = server_->hits_snapshot();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].method, "OPTIONS");
  EXPECT_EQ(hits[1].status, 500);
}

}  // namespace
}  // namespace molvek::mock

namespace molvek::mock {
namespace {

// Regression: idle connections that all time out together once crashed the program (the time-out
// closed each socket on one pool thread while its stream's destructor closed it on another).
// Four loops so the handlers really do run in parallel.
TEST(MockServerFlood, IdleConnectionsTimingOutTogether) {
  ServerLimits limits;
  limits.readTimeout = 50ms;
  limits.loops = 4;
  auto started = MockServer::start(0, routes(), limits);
  ASSERT_TRUE(started) << started.error().message;
  auto server = *started;
  constexpr int kRounds = 20, kIdle = 250;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<Raw>(server->port()));
    // Half send a part of a head, half nothing: both kinds of read time out.
    for (int i = 0; i < kIdle; i += 2) idle[i]->send("GET /users/1 HTTP/1.1\r\n");
    int closed = 0;
    for (auto& c : idle) {
      EXPECT_EQ(c->read_all(), "");
      closed += c->closed ? 1 : 0;
    }
    EXPECT_EQ(closed, kIdle);
  }
  Raw normal(server->port());
  normal.send("GET /users/9 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(normal.read_all().starts_with("HTTP/1.1 200 OK"));
  server->stop();
}

}  // namespace
}  // namespace molvek::mock

namespace molvek::mock {
namespace {

// Regression: 300 clients trickling their heads a byte at a time kept a normal call in
// the listen queue until the first of them ran out of request time (30 s). Stale heads are now
// shed, per client and whenever the server is full, so the normal call is answered.
TEST_F(MockServerTest, TricklingClientsDoNotHoldUpANormalCall) {
  ServerLimits limits;
  limits.headGrace = 200ms;
  start(limits);
  constexpr int kTricklers = 300;
  std::vector<std::unique_ptr<Raw>> tricklers;
  for (int i = 0; i < kTricklers; ++i) tricklers.push_back(std::make_unique<Raw>(server_->port()));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const std::string head = "GET /users/1 HTTP/1.1\r\nX: " + std::string(4000, 'a');
    for (std::size_t at = 0; !stop && at < head.size(); ++at) {
      for (auto& t : tricklers) t->send(std::string_view(head).substr(at, 1));
      std::this_thread::sleep_for(100ms);
    }
  });
  Raw normal(server_->port());  // behind the 44 tricklers that found no free slot
  normal.send("GET /users/5 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string answer = normal.read_all(10s);
  stop = true;
  trickle.join();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  EXPECT_EQ(server_->hits_snapshot().size(), 1u);
}

// Which heads a shed cuts: the oldest stale ones, of the client named or of any.
TEST(PendingHeadsTest, ShedsTheOldestStaleHeads) {
  const auto a = asio::ip::make_address("127.0.0.1"), b = asio::ip::make_address("127.0.0.2");
  struct Case {
    const char* name;
    std::vector<asio::ip::address> peers;  // in the order of their accept; the second's head completes
    int keep;                              // -1: shed_oldest, else shed_client(a, keep)
    std::string cut;                       // indexes of the heads cut
  } cases[] = {
      {"a client over its bound loses its oldest", {a, b, a, a, b, a}, 2, "02"},
      {"a client within its bound keeps all", {a, b, a}, 2, ""},
      {"other clients are never cut for it", {b, b, b, a}, 0, "3"},
      {"a complete head is never cut", {a, a, a}, 0, "02"},
      {"the oldest of any client when full", {b, a, a}, -1, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PendingHeads heads;
    std::string cut;
    const auto accepted = PendingHeads::Clock::now();
    for (std::size_t i = 0; i < c.peers.size(); ++i) {
      const auto since = accepted + std::chrono::milliseconds(i);
      const auto id = heads.add(c.peers[i], since, [&cut, i] { cut += std::to_string(i); });
      if (i == 1) heads.remove(id);
    }
    const auto all_stale = PendingHeads::Clock::now() + 1h;
    if (c.keep < 0)
      heads.shed_oldest(all_stale);
    else
      heads.shed_client(a, all_stale, static_cast<std::size_t>(c.keep));
    EXPECT_EQ(cut, c.cut);
    // Nothing is stale yet: nothing more is cut.
    heads.shed_client(a, PendingHeads::Clock::now() - 1h, 0);
    EXPECT_FALSE(heads.shed_oldest(PendingHeads::Clock::now() - 1h));
    EXPECT_EQ(cut, c.cut);
  }
}

// A head registered late (its first read found only part of it) still counts from its accept:
// it is shed before a head accepted after it.
TEST(PendingHeadsTest, ShedsInTheOrderOfAcceptNotOfRegistration) {
  const auto a = asio::ip::make_address("127.0.0.1");
  PendingHeads heads;
  std::string cut;
  const auto t0 = PendingHeads::Clock::now() - 1h;
  heads.add(a, t0 + 2ms, [&cut] { cut += "later"; });
  heads.add(a, t0 + 1ms, [&cut] { cut += "earlier"; });
  EXPECT_FALSE(heads.empty());
  ASSERT_TRUE(heads.shed_oldest(PendingHeads::Clock::now()));
  EXPECT_EQ(cut, "earlier");
  ASSERT_TRUE(heads.shed_oldest(PendingHeads::Clock::now()));
  EXPECT_EQ(cut, "earlierlater");
  EXPECT_TRUE(heads.empty());
}

}  // namespace
}  // namespace molvek::mock

namespace molvek::mock {
namespace {

/// The ids of this process's threads. Servers of earlier tests may still be ending theirs, so a
/// test looks only at the threads that appeared after its own snapshot.
std::set<int> thread_ids() {
  std::set<int> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(std::stoi(e.path().filename().string()));
  return ids;
}

std::set<int> threads_since(const std::set<int>& before) {
  std::set<int> added;
  for (int id : thread_ids())
    if (!before.contains(id)) added.insert(id);
  return added;
}

/// Whether all of `ids` have ended within 5 s: a loop's thread leaves the process a moment after
/// it has ended its loop.
bool threads_end(const std::set<int>& ids) {
  for (const auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(2ms)) {
    const auto now = thread_ids();
    if (std::none_of(ids.begin(), ids.end(), [&](int id) { return now.contains(id); })) return true;
  }
  return false;
}

model::HttpRequest slow_request(int delay_ms) {
  model::HttpRequest slow;
  slow.method = "GET";
  slow.url = "/slow";
  slow.examples = {example("s", 200, "", "late")};
  slow.examples[0].delayMs = delay_ms;
  return slow;
}

// Calls are spread over the event loops and served on them at the same time. Stop closes every
// listener at once and the connections without a call; the calls under way still get their
// delayed answers, while a new server already serves the port, and the loops' threads end then.
TEST(MockServerLoops, ServesOnSeveralLoopsAtOnceAndStopLetsCallsFinish) {
  ServerLimits limits;
  limits.loops = 4;
  const auto before = thread_ids();
  auto started = MockServer::start(0, build_routes({slow_request(1000)}), limits);
  ASSERT_TRUE(started) << started.error().message;
  auto server = *started;
  EXPECT_EQ(server->loop_count(), 4u);
  const auto loops = threads_since(before);
  EXPECT_EQ(loops.size(), 4u);

  constexpr std::size_t kCalls = 32;
  std::vector<std::unique_ptr<Raw>> calls;
  for (std::size_t i = 0; i < kCalls; ++i) {
    calls.push_back(std::make_unique<Raw>(server->port()));
    ASSERT_TRUE(calls.back()->connected);
    calls.back()->send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  Raw idle(server->port());  // connected, no call
  ASSERT_TRUE(idle.connected);
  // Each call now waits out its delay on the loop that accepted it.
  ASSERT_EQ(wait_open(*server, kCalls + 1), kCalls + 1);
  const auto open = server->open_connections();
  EXPECT_GE(std::count_if(open.begin(), open.end(), [](std::size_t n) { return n > 0; }), 2);

  const std::uint16_t port = server->port();
  server->stop();
  // Stop did not wait for the delays.
  EXPECT_EQ(calls.front()->read_all(0ms), "");
  EXPECT_FALSE(calls.front()->closed);
  EXPECT_EQ(idle.read_all(2s), "");
  EXPECT_TRUE(idle.closed);
  EXPECT_TRUE(server->open_connections().empty());
  EXPECT_FALSE(Raw(port).connected);

  model::HttpRequest fresh;
  fresh.method = "GET";
  fresh.url = "/fresh";
  fresh.examples = {example("f", 200, "", "new")};
  auto next = MockServer::start(port, build_routes({fresh}), limits);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(curl({(*next)->url() + "/fresh"}).ends_with("\r\n\r\nnew"));

  for (auto& c : calls) {
    const std::string answer = c->read_all(5s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nlate")) << answer;
    EXPECT_TRUE(c->closed);
  }
  EXPECT_TRUE(server->wait_ended(5s));
  EXPECT_TRUE(threads_end(loops));
  EXPECT_TRUE(server->hits_snapshot().empty());  // the log as it stood at stop
  EXPECT_EQ((*next)->hits_snapshot().size(), 1u);
  (*next)->stop();
  EXPECT_TRUE((*next)->wait_ended(5s));
}

// A server dropped while a call waits out its delay (a replaced server, the program's end) does
// not wait for it; the call still gets its answer and the loops' threads end after it.
TEST(MockServerLoops, ADroppedServerStillAnswersTheCallUnderWay) {
  ServerLimits limits;
  limits.loops = 2;
  const auto before = thread_ids();
  auto started = MockServer::start(0, build_routes({slow_request(300)}), limits);
  ASSERT_TRUE(started) << started.error().message;
  auto server = std::move(*started);
  const auto loops = threads_since(before);
  EXPECT_EQ(loops.size(), 2u);
  Raw call(server->port());
  ASSERT_TRUE(call.connected);
  call.send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_EQ(wait_open(*server, 1), 1u);
  server.reset();  // the last owner lets go
  EXPECT_EQ(call.read_all(0ms), "");
  EXPECT_TRUE(call.read_all(5s).ends_with("\r\n\r\nlate"));
  EXPECT_TRUE(call.closed);
  EXPECT_TRUE(threads_end(loops));
}

// A second server on a port a running one holds is refused, though each listener of the first
// lets others of its group share the port.
TEST(MockServerLoops, APortHeldByARunningServerIsRefused) {
  auto first = MockServer::start(0, routes());
  ASSERT_TRUE(first);
  auto second = MockServer::start((*first)->port(), routes());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "could not start the mock server on port " + std::to_string((*first)->port()) + ": Address already in use");
  EXPECT_TRUE(curl({(*first)->url() + "/users/1"}).starts_with("HTTP/1.1 200 OK"));
}

}  // namespace
}  // namespace molvek::mock
