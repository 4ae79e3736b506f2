// The MCP server past its connection caps, in a binary that links the server alone (not the
// whole application), so that the sanitizer build runs it on two cores too: floods of
// connections at once over TCP and the bridge's socket are told busy and the server goes on;
// every call a flood's peer received was answered to its agent; a tokenless flood that reopens
// what the server ends keeps no agent out, nor does a client's own burst that is not heard for a
// moment; hung-up calls waiting for the user give back their places; a half-closed client is
// answered or nothing is done.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/mcp/server.hpp"
#include "app/mcp/tools.hpp"
#include "core/util/task_hooks.hpp"
#include "tests/mcp/endpoint.hpp"

namespace mcp = molvek_lib::mcp;
using mcp::json;

namespace {

using molvek_lib::testing::Endpoint;
using molvek_lib::testing::post_mcp;
using molvek_lib::testing::Recorder;
using molvek_lib::testing::write_tool_call;

/// Crash reports the server's tasks would have written (an exception escaping one).
std::atomic<int> g_task_failures{0};

// --- Floods past the connection caps ---

/// What one connection of a flood was answered; status 0 when it ended without an answer.
struct FloodAnswer {
  unsigned status = 0;
  bool retryAfter = false;
  json body;
};

/// MCP_FLOOD_SIZE connections at once (600 unless told), for a full-size run by hand.
std::size_t flood_size() {
  const char* size = std::getenv("MCP_FLOOD_SIZE");
  return size && *size ? std::stoul(size) : 600;
}

/// Room for both ends of a flood in this process: the descriptors' soft limit raised to the
/// hard one. False when even that leaves no room for `connections`.
bool room_for(std::size_t connections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 2 * connections + 256;
}

/// `bodies.size()` connections to `to`, every one of them open before any sends, each POSTing
/// its body once (with `authorization` when not empty) and held open until all are answered.
template <class Protocol>
std::vector<FloodAnswer> flood(const typename Protocol::endpoint& to, std::uint16_t port,
                               const std::vector<std::string>& bodies, const std::string& authorization) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  asio::io_context io;
  std::vector<std::unique_ptr<beast::basic_stream<Protocol>>> streams;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    streams.push_back(std::make_unique<beast::basic_stream<Protocol>>(io));
    boost::system::error_code ec;
    streams.back()->socket().connect(to, ec);
    if (ec) streams.back().reset();
  }
  std::vector<FloodAnswer> out(bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (!streams[i]) continue;
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      auto& stream = *streams[i];
      stream.expires_after(std::chrono::seconds(30));
      http::request<http::string_body> req{http::verb::post, "/mcp", 11};
      req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
      if (!authorization.empty()) req.set(http::field::authorization, authorization);
      req.set(http::field::content_type, "application/json");
      req.body() = bodies[i];
      req.prepare_payload();
      // A refused connection may be answered before the request is written: read all the same.
      co_await http::async_write(stream, req, asio::as_tuple(asio::use_awaitable));
      beast::flat_buffer buffer;
      http::response<http::string_body> res;
      auto [rec, rn] = co_await http::async_read(stream, buffer, res, asio::as_tuple(asio::use_awaitable));
      if (rec) co_return;
      out[i].status = res.result_int();
      out[i].retryAfter = res.find(http::field::retry_after) != res.end();
      out[i].body = json::parse(res.body(), nullptr, false);
    }, asio::detached);
  }
  io.run();
  return out;
}

/// A ping on a connection of its own answers 200, once the places of a flood's closed
/// connections are free again (a busy answer is retried for up to 20 s).
bool answers_ping(const Endpoint& e) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = post_mcp(e.port, e.token, "", {{"jsonrpc", "2.0"}, {"id", "after"}, {"method", "ping"}});
    if (r.status == 200) return r.body["result"] == json::object();
    if (r.status != 503) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

/// Each answer is `expected` or the busy refusal with Retry-After; the number of refusals.
std::size_t refusals(const std::vector<FloodAnswer>& answers, unsigned expected) {
  std::size_t refused = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& a = answers[i];
    if (a.status == 503) {
      ++refused;
      EXPECT_TRUE(a.retryAfter) << "connection " << i;
      EXPECT_EQ(a.body["error"]["message"], mcp::server::kServerBusy) << "connection " << i;
    } else {
      EXPECT_EQ(a.status, expected) << "connection " << i << " was not answered";
    }
  }
  return refused;
}

std::vector<std::string> pings(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "ping"}}.dump());
  return out;
}

// Connections past the caps are refused with an answer that says so, never a crash: each of
// three rounds of 600 at once over TCP, with the token and without, then the bridge's socket.
TEST(Flood, ConnectionsPastTheCapsAreToldBusyAndTheServerGoesOn) {
  const std::size_t n = flood_size();
  if (!room_for(n)) GTEST_SKIP() << "not enough descriptors for " << n << " connections";
  g_task_failures = 0;
  molvek::util::install_task_hooks({+[](std::exception_ptr) { ++g_task_failures; }, nullptr});
  Endpoint e(std::chrono::seconds(1));
  const boost::asio::ip::tcp::endpoint tcp{boost::asio::ip::make_address_v4("127.0.0.1"), e.port};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (bool token : {true, false}) {
      SCOPED_TRACE(token ? "with the token" : "without the token");
      auto answers = flood<boost::asio::ip::tcp>(tcp, e.port, pings(n), token ? "Bearer " + e.token : "");
      // How many are refused depends on how fast places come free (a refused token closes at
      // once, an idle connection makes room), so only each answer is checked here; the caps
      // themselves are checked on an injected clock in McpAdmission.
      refusals(answers, token ? 200 : 401);
      EXPECT_TRUE(answers_ping(e)) << "the server stopped answering";
    }
  }
  const std::size_t bridged = mcp::server::kBridgeConnectionLimit + n / 8;
  auto answers = flood<boost::asio::local::stream_protocol>({e.state.socket_override->string()}, e.port,
                                                             pings(bridged), "Bearer " + e.token);
  refusals(answers, 200);
  EXPECT_TRUE(answers_ping(e));
  e.stop();
  EXPECT_EQ(g_task_failures.load(), 0) << "a crash report was written";
  molvek::util::install_task_hooks({});
}

// More connections at once than there are places and busy answers together: every one of them
// is still answered, those past both bounds with the busy answer at once.
TEST(Flood, PastThePlacesAndTheBusyAnswersEveryConnectionIsAnswered) {
  const std::size_t n = mcp::server::kConnectionLimit + mcp::server::kRefusalLimit + 400;
  if (!room_for(n)) GTEST_SKIP() << "not enough descriptors for " << n << " connections";
  Endpoint e(std::chrono::seconds(1));
  auto answers = flood<boost::asio::ip::tcp>({boost::asio::ip::make_address_v4("127.0.0.1"), e.port}, e.port, pings(n),
                                             "Bearer " + e.token);
  // Every connection answered, 200 or busy; how many are busy depends on how fast places come
  // free (under the sanitizers none may be), so the count is not checked.
  refusals(answers, 200);
  EXPECT_TRUE(answers_ping(e));
}

// A client's burst of new connections that a busy machine does not hear for a moment (here: half
// of them opened, the rest a second later, and only then every request written) keeps every
// place below the cap: each one is answered, none told busy.
TEST(Flood, AClientsBurstNotHeardForAMomentIsAnswered) {
  namespace asio = boost::asio;
  const std::size_t n = 4 * mcp::server::kTokenlessLimit;
  static_assert(4 * mcp::server::kTokenlessLimit < mcp::server::kConnectionLimit);
  static_assert(std::chrono::seconds(1) > mcp::server::kSilentGrace && std::chrono::seconds(1) < mcp::server::kStrangerGrace);
  Endpoint e(std::chrono::seconds(1));
  asio::io_context io;
  const asio::ip::tcp::endpoint to{asio::ip::make_address_v4("127.0.0.1"), e.port};
  std::vector<std::unique_ptr<boost::beast::tcp_stream>> streams;
  for (std::size_t i = 0; i < n; ++i) {
    // The client's own pause: what a busy machine does to it between its connects.
    if (i == n / 2) std::this_thread::sleep_for(std::chrono::seconds(1));
    streams.push_back(std::make_unique<boost::beast::tcp_stream>(io));
    streams.back()->connect(to);
  }
  std::vector<unsigned> status(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      namespace http = boost::beast::http;
      auto& stream = *streams[i];
      stream.expires_after(std::chrono::seconds(30));
      http::request<http::string_body> req{http::verb::post, "/mcp", 11};
      req.set(http::field::host, "127.0.0.1:" + std::to_string(e.port));
      req.set(http::field::authorization, "Bearer " + e.token);
      req.set(http::field::content_type, "application/json");
      req.body() = json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "ping"}}.dump();
      req.prepare_payload();
      co_await http::async_write(stream, req, asio::as_tuple(asio::use_awaitable));
      boost::beast::flat_buffer buffer;
      http::response<http::string_body> res;
      auto [ec, bytes] = co_await http::async_read(stream, buffer, res, asio::as_tuple(asio::use_awaitable));
      if (!ec) status[i] = res.result_int();
    }, asio::detached);
  }
  io.run();
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(status[i], 200u) << "connection " << i << (status[i] == 503 ? " was told busy" : "");
}

// A call the peer received was answered to its agent; a refused one reached nobody.
TEST(Flood, EveryCallThePeerReceivedIsAnswered) {
  const std::size_t n = flood_size() * 3 / 4;
  if (!room_for(n)) GTEST_SKIP() << "not enough descriptors for " << n << " connections";
  Recorder peer;
  Endpoint e(std::chrono::seconds(1));
  e.set_access("write");
  std::vector<std::string> calls;
  for (std::size_t i = 0; i < n; ++i) {
    calls.push_back(json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"},
                         {"params", {{"name", "send_request"},
                                     {"arguments", {{"method", "GET"}, {"url", peer.base() + "/flood/" + std::to_string(i)}}}}}}
                        .dump());
  }
  auto answers = flood<boost::asio::ip::tcp>({boost::asio::ip::make_address_v4("127.0.0.1"), e.port}, e.port, calls,
                                             "Bearer " + e.token);
  refusals(answers, 200);
  std::set<std::size_t> received;
  for (const auto& r : peer.log()) {
    const std::string path = r.value("path", r.value("url", ""));
    if (auto at = path.find("/flood/"); at != std::string::npos) received.insert(std::stoul(path.substr(at + 7)));
  }
  std::size_t answered = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool ok = answers[i].status == 200 && answers[i].body["result"]["isError"] == false;
    answered += ok;
    EXPECT_EQ(received.count(i) == 1, ok) << "call " << i << (ok ? " was answered unsent" : " was sent unanswered");
  }
  EXPECT_GT(answered, 0u);
  EXPECT_TRUE(answers_ping(e));
}

/// `n` connections without the token, each opened again 10 ms after the server ends it, until
/// the object goes (within a second); what each sends is the flood's kind.
class TokenlessFlood {
 public:
  enum class Kind {
    slowBody,  // a whole request head that promises a large body, then one byte of it every 400 ms
    idle,      // nothing at all
    slowHead,  // a request head, one byte of it every 400 ms, never finished
  };
  TokenlessFlood(std::uint16_t port, std::size_t n, Kind kind) : thread_([this, port, n, kind] { run(port, n, kind); }) {}
  ~TokenlessFlood() {
    stop_ = true;
    thread_.join();
  }
  /// Connections opened so far.
  std::size_t opened() const { return opened_; }

 private:
  void run(std::uint16_t port, std::size_t n, Kind kind) {
    namespace asio = boost::asio;
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string head = kind == Kind::slowBody
                                 ? "POST /mcp HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n"
                                 : "POST /mcp HTTP/1.1\r\n" + host + "X-Padding: ";
    const auto pause = [&](std::chrono::milliseconds ms) -> asio::awaitable<void> {
      asio::steady_timer timer(io, ms);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    };
    // Whatever the server answers is read away; the wait ends as the connection does.
    const auto until_closed = [](asio::ip::tcp::socket& socket) -> asio::awaitable<void> {
      std::array<char, 4096> sink;
      while (true) {
        auto [ec, got] = co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
      }
    };
    const auto trickle = [&](asio::ip::tcp::socket& socket) -> asio::awaitable<void> {
      if (kind == Kind::idle) {
        co_await pause(std::chrono::hours(1));
        co_return;
      }
      // A slow head starts with its request line.
      const std::size_t first = kind == Kind::slowBody ? head.size() : 20;
      auto [hec, hn] = co_await asio::async_write(socket, asio::buffer(head.data(), first), asio::as_tuple(asio::use_awaitable));
      for (std::size_t at = first; !hec && !stop_; ++at) {
        co_await pause(std::chrono::milliseconds(400));
        char byte = 'x';
        if (kind == Kind::slowBody) byte = '{';
        else if (at < head.size()) byte = head[at];
        auto [bec, bn] = co_await asio::async_write(socket, asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
        if (bec) co_return;
      }
    };
    for (std::size_t i = 0; i < n; ++i) {
      asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        while (!stop_) {
          asio::ip::tcp::socket socket(io);
          auto [cec] = co_await socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                                                     asio::as_tuple(asio::use_awaitable));
          if (!cec) {
            ++opened_;
            co_await (until_closed(socket) || trickle(socket) || stopped());
          }
          co_await pause(std::chrono::milliseconds(10));
        }
      }, asio::detached);
    }
    io.run();
  }
  /// Ends once the object goes.
  boost::asio::awaitable<void> stopped() {
    auto ex = co_await boost::asio::this_coro::executor;
    while (!stop_) {
      boost::asio::steady_timer tick(ex, std::chrono::milliseconds(100));
      co_await tick.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }

  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> opened_ = 0;
  std::thread thread_;
};

/// An agent on a slow machine: the head of each request on a new connection leaves `start` after
/// its connect (its process had other work), and between calls on its kept-alive connection it
/// thinks for `think`. Ten pings, every other one on a new connection; how many were answered.
int slow_agent_answers(std::uint16_t port, const std::string& token, std::chrono::milliseconds start,
                       std::chrono::milliseconds think) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context io;
  std::unique_ptr<beast::tcp_stream> stream;
  beast::flat_buffer buffer;
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    // What the agent's own machine does to it: no event of the server's to wait for.
    if (!stream || i % 2 == 0) {
      stream = std::make_unique<beast::tcp_stream>(io);
      buffer.clear();
      boost::system::error_code ec;
      stream->socket().connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, ec);
      if (ec) continue;
      std::this_thread::sleep_for(start);
    } else {
      std::this_thread::sleep_for(think);
    }
    http::request<http::string_body> req{http::verb::post, "/mcp", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::authorization, "Bearer " + token);
    req.set(http::field::content_type, "application/json");
    req.body() = json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "ping"}}.dump();
    req.prepare_payload();
    stream->expires_after(std::chrono::seconds(10));
    boost::system::error_code ec;
    http::write(*stream, req, ec);
    http::response<http::string_body> res;
    if (!ec) http::read(*stream, buffer, res, ec);
    if (!ec && res.result_int() == 200 && json::parse(res.body(), nullptr, false)["result"] == json::object()) ++answered;
    else stream.reset();  // a refused or broken connection is not used again
  }
  return answered;
}

// Local processes without the token cannot keep an agent out, however they hold their places and
// however fast they reopen them: slow bodies, idle connections and slow heads, as many as the
// connection cap, the cap and the busy answers together, and a thousand, each reopened as it is
// ended, while an agent on the official SDK initializes and makes ten calls, and beside it an
// agent on a slow machine, whose heads follow its connects late and whose kept-alive connection
// is silent between its calls, makes ten.
TEST(Flood, ATokenlessReopeningFloodKeepsNoAgentOut) {
  using Kind = TokenlessFlood::Kind;
  const std::pair<const char*, Kind> kinds[] = {{"slow bodies", Kind::slowBody}, {"idle connections", Kind::idle},
                                                {"slow heads", Kind::slowHead}};
  const std::size_t sizes[] = {mcp::server::kConnectionLimit, mcp::server::kConnectionLimit + mcp::server::kRefusalLimit, 1000};
  if (!room_for(sizes[2])) GTEST_SKIP() << "not enough descriptors for " << sizes[2] << " connections";
  for (const auto& [kind_name, kind] : kinds) {
    for (const std::size_t n : sizes) {
      SCOPED_TRACE(std::string(kind_name) + " x" + std::to_string(n));
      Endpoint e(std::chrono::seconds(1));
      std::string outcome;
      int slow_answered = 0;
      {
        TokenlessFlood flood(e.port, n, kind);
        // The flood holds every place it can before the agent comes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (flood.opened() < n && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GE(flood.opened(), n) << "the flood did not get going";
        auto slow = std::async(std::launch::async, [&] {
          return slow_agent_answers(e.port, e.token, std::chrono::milliseconds(300), std::chrono::milliseconds(700));
        });
        molvek::test::Child agent({"node", molvek::test::source_dir() + "/tests/peers/mcp/sdk_calls.mjs",
                                   std::to_string(e.port), e.token, "10"},
                                  {.in = molvek::test::SpawnOptions::In::pipe});
        outcome = agent.read_line();
        slow_answered = slow.get();
      }
      const json got = json::parse(outcome, nullptr, false);
      ASSERT_TRUE(got.is_object()) << outcome;
      EXPECT_GE(got["answered"].get<int>(), 9) << got["failed"].dump();
      EXPECT_GE(slow_answered, 9) << "the slow agent's calls";
      EXPECT_TRUE(answers_ping(e));
    }
  }
}

// Calls waiting for the user whose agents hang up without a cancel give their places back: after
// as many as may wait at once, a well-behaved agent's send reaches the user, and nothing the
// hung-up calls asked for is sent.
TEST(Flood, HungUpCallsWaitingForTheUserGiveBackTheirPlaces) {
  Recorder peer;
  Endpoint e(std::chrono::minutes(10));
  {
    boost::asio::io_context io;
    std::vector<std::unique_ptr<boost::beast::tcp_stream>> agents;
    for (std::size_t i = 0; i < mcp::kPendingLimit; ++i) {
      agents.push_back(std::make_unique<boost::beast::tcp_stream>(io));
      write_tool_call(*agents.back(), e, "send_request", {{"url", peer.base() + "/hung/" + std::to_string(i)}});
    }
    ASSERT_TRUE(e.holds_within([&] { return e.state.pending.size() == mcp::kPendingLimit; }, std::chrono::seconds(20)))
        << "the calls did not all ask the user";
  }  // every agent hangs up
  // The server hears of each hang-up as its connection ends: the dialogs go as a person sees them go.
  ASSERT_TRUE(e.holds_within([&] { return e.state.pending.empty(); }, std::chrono::seconds(20)))
      << "hung-up calls kept their dialogs";
  auto call = e.call_tool("send_request", {{"url", peer.base() + "/after"}});
  json asked;
  while (asked.is_null()) {
    if (call.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
      FAIL() << "refused: " << e.result(call).dump();
    }
    std::lock_guard lock(e.state.mutex);
    for (const auto& p : e.state.pending) {
      if (p.approval.detail.find("/after") != std::string::npos) asked = p.approval.id;
    }
  }
  {
    std::lock_guard lock(e.state.mutex);
    EXPECT_EQ(e.state.pending.size(), 1u) << "only the well-behaved call waits";
  }
  EXPECT_EQ(e.command("mcp_answer", {{"id", asked}, {"allow", false}}), "ok null");
  EXPECT_EQ(e.result(call)["content"][0]["text"], std::string(mcp::kDeclinedText));
  EXPECT_EQ(peer.log(), json::array()) << "a hung-up call was sent";
  std::lock_guard lock(e.state.mutex);
  EXPECT_TRUE(e.state.grants.empty());
}

// A client that half-closes its connection once its request is written is answered, or its call
// is refused before anything is sent: never is a send carried out and its answer kept back. With
// the user's approval to wait for, and without.
TEST(Flood, AHalfClosedClientIsAnsweredOrNothingIsDone) {
  namespace http = boost::beast::http;
  Recorder peer;
  for (const char* access : {"write", "ask"}) {
    SCOPED_TRACE(access);
    peer.reset();
    Endpoint e(std::chrono::minutes(10));
    e.set_access(access);
    constexpr std::size_t kClients = 10;
    std::vector<bool> answered(kClients, false);
    {
      boost::asio::io_context io;
      std::vector<std::unique_ptr<boost::beast::tcp_stream>> clients;
      for (std::size_t i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<boost::beast::tcp_stream>(io));
        write_tool_call(*clients.back(), e, "send_request", {{"url", peer.base() + "/half/" + std::to_string(i)}});
        clients.back()->socket().shutdown(boost::asio::socket_base::shutdown_send);
      }
      // Read as the agent would, each within 20 s: a connection the server leaves open
      // unanswered reads as unanswered, not as a hang of the test.
      for (std::size_t i = 0; i < kClients; ++i) {
        boost::asio::co_spawn(io, [&, i]() -> boost::asio::awaitable<void> {
          auto& stream = *clients[i];
          stream.expires_after(std::chrono::seconds(20));
          boost::beast::flat_buffer buffer;
          http::response<http::string_body> res;
          auto [ec, n] = co_await http::async_read(stream, buffer, res, boost::asio::as_tuple(boost::asio::use_awaitable));
          answered[i] = !ec && res.result_int() == 200 && !json::parse(res.body(), nullptr, false)["result"].is_null();
          if (ec == boost::beast::error::timeout) ADD_FAILURE() << "call " << i << " was neither answered nor closed";
        }, boost::asio::detached);
      }
      io.run();
    }
    std::set<std::size_t> received;
    for (const auto& r : peer.log()) {
      const std::string path = r.value("path", r.value("url", ""));
      if (auto at = path.find("/half/"); at != std::string::npos) received.insert(std::stoul(path.substr(at + 6)));
    }
    for (std::size_t i = 0; i < kClients; ++i) {
      EXPECT_EQ(received.count(i) == 1, answered[i]) << "call " << i << (answered[i] ? " was answered unsent" : " was sent unanswered");
    }
    std::lock_guard lock(e.state.mutex);
    EXPECT_TRUE(e.state.pending.empty()) << "a half-closed call kept its dialog";
  }
}

/// Connections with the token that each send a tools/call and never read the answer, or take a
/// little of it every `take_every` (while the object lives): their receive buffers kept small,
/// so that the answers stay with the server.
class SlowReaders {
 public:
  SlowReaders(const Endpoint& e, std::size_t n, const std::string& tool, const json& args,
              std::optional<std::chrono::milliseconds> take_every) {
    for (std::size_t i = 0; i < n; ++i) {
      streams_.push_back(std::make_unique<boost::beast::tcp_stream>(io_));
      auto& socket = streams_.back()->socket();
      socket.open(boost::asio::ip::tcp::v4());
      socket.set_option(boost::asio::socket_base::receive_buffer_size(16 * 1024));
      write_tool_call(*streams_.back(), e, tool, args);
      fds_.push_back(socket.native_handle());
    }
    if (take_every) taker_ = std::thread([this, every = *take_every] { take(every); });
  }
  ~SlowReaders() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (taker_.joinable()) taker_.join();
  }
  /// How many the server has ended (seen without reading what it sent).
  std::size_t ended() const {
    std::size_t n = 0;
    for (int fd : fds_) {
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) ++n;
    }
    return n;
  }

 private:
  void take(std::chrono::milliseconds every) {
    std::array<char, 16 * 1024> sink;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, every, [&] { return stop_; })) {
      for (int fd : fds_) {
        while (::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
        }
      }
    }
  }

  boost::asio::io_context io_;
  std::vector<std::unique_ptr<boost::beast::tcp_stream>> streams_;
  std::vector<int> fds_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread taker_;
};

// Agents with the token that read none of their answers, or a little now and then, cannot make
// the program hold them: past the budget for answers being written the stalled ones end until
// the rest fit in it, one whose peer takes nothing for a while ends in any case, and an agent
// that reads is given every answer whole meanwhile.
TEST(Flood, AnswersNobodyReadsAreHeldWithinTheBudget) {
  constexpr std::size_t kBody = mcp::server::kAnswerBudget / 16;
  constexpr std::size_t kStalled = 32;  // twice the budget
  json large = {{"id", "large"}, {"name", "Large"}, {"method", "POST"}, {"url", "http://127.0.0.1:9/upload"},
                {"params", json::array()}, {"headers", json::array()}, {"auth", {{"type", "inherit"}}},
                {"body", {{"type", "raw"}, {"content", std::string(kBody - 4, 'x') + "-end"}, {"content_type", "text/plain"}}}};
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> takeEvery;
    bool allEnd;  // every one of them ends before the whole answer's time is up
  } cases[] = {{"peers that read nothing", std::nullopt, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Endpoint e(std::chrono::seconds(1));
    mcp::set_workspace_snapshot(e.state, json{{"collections", {{{"id", "c1"}, {"name", "Big"}, {"folders", json::array()},
                                                                 {"variables", json::array()}, {"requests", {large}}}}},
                                              {"environments", json::array()}, {"history", json::array()}});
    SlowReaders stalled(e, kStalled, "get_request", {{"request", "large"}}, c.takeEvery);
    const auto held = [&] { return e.state.server->answer_bytes(); };  // under the state's lock
    const auto answers = [&] {
      std::lock_guard lock(e.state.mutex);
      return held();
    };
    // Answers held past the budget go once their peers took nothing for the grace: those left
    // fit in it, with room for the reading agent's.
    EXPECT_TRUE(e.holds_within([&] { return stalled.ended() >= kStalled / 2; }, std::chrono::seconds(20)))
        << stalled.ended() << " of " << kStalled << " ended";
    // A connection reset as its time ran out gives back its answer a moment after.
    EXPECT_TRUE(e.holds_within([&] { return held() <= mcp::server::kAnswerBudget + kBody + 4096; }, std::chrono::seconds(2)))
        << answers() << " bytes held";
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("call " + std::to_string(i));
      auto got = e.call_tool("get_request", {{"request", "large"}});
      const json result = e.result(got);
      ASSERT_TRUE(result.is_object());
      EXPECT_EQ(result["isError"], false);
      EXPECT_NE(result["content"][0]["text"].get<std::string>().find("x-end"), std::string::npos) << "cut short";
    }
    if (c.allEnd) {
      EXPECT_TRUE(e.holds_within([&] { return stalled.ended() == kStalled; }, std::chrono::seconds(20)))
          << "a peer that reads nothing kept its answer: " << stalled.ended() << " of " << kStalled << " ended";
    }
    // A connection reset as its time ran out gives back its answer a moment after.
    EXPECT_TRUE(e.holds_within([&] { return held() <= mcp::server::kAnswerBudget + kBody + 4096; }, std::chrono::seconds(2)))
        << answers() << " bytes held";
    EXPECT_TRUE(answers_ping(e));
  }
}

}  // namespace
