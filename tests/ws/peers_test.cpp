// Sessions against real servers on 127.0.0.1: the npm ws server and Python's websockets,
// each plain and over TLS with a test CA and a required client certificate.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "tests/peers/tls/pki.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/ws/ws_harness.hpp"

namespace molvek::ws {
namespace {

using test::Client;
using test::kinds;
using Json = nlohmann::json;

// A server program to test against, with the arguments that start it in plain mode. Tests copy
// argv before they add TLS files or flags.
struct Peer {
  const char* name;
  std::vector<std::string> argv;
};

// The order matters: tests that need what the node server offers take peers()[0].
std::vector<Peer> peers() {
  const std::string dir = molvek::test::source_dir() + "/tests/peers/ws/";
  // Debian's interpreter, which has Debian's python3-websockets, whatever else is on PATH.
  return {{"node ws", {"node", dir + "server.js"}}, {"python websockets", {"/usr/bin/python3", dir + "server.py"}}};
}

// One CA with a server and a client certificate, made anew for each object. The member order is
// needed: pki is built from dir.path, so dir has to be declared before it, and it also outlives
// pki on the way out.
struct Tls {
  Tls() : pki(dir.path) {
    server = pki.issue({.cn = "127.0.0.1", .ips = {"127.0.0.1"}, .stem = "server"});
    client = pki.issue({.cn = "molvek client", .stem = "client"});
  }
  // Turning the system's CAs off leaves the test CA as the one that can vouch for the server.
  // Without with_client the options are otherwise the same, so a refusal then comes from the
  // missing client certificate.
  transport::SendOptions options(bool with_client) const {
    transport::SendOptions o;
    o.trace = false;
    o.tls.useSystemCa = false;
    o.tls.ca.push_back({"ca", "test ca", pki.ca().cert.string(), true});
    if (with_client) o.tls.client.push_back({"c", "127.0.0.1", client.cert.string(), client.key.string(), "", "", true});
    return o;
  }
  // The order after --tls is fixed: the server's key, its certificate, then the CA certificate.
  std::vector<std::string> args() const { return {"--tls", server.key.string(), server.cert.string(), pki.ca().cert.string()}; }
  molvek::test::TempDir dir;
  testpeers::Pki pki;
  testpeers::Issued server, client;
};

// Needs a client whose session is already open. The four texts and bytes sent give four outgoing
// messages; the first three are answered, which makes seven messages before "closed". The last
// text asks the server to close, so the close counts as the server's. A failed ASSERT leaves this
// function but not the test that called it.
void echo_and_close(Client& client, const std::string& name) {
  client.send(WsText{"hello"});
  // The length is given because the first byte is NUL. In the event the bytes 00 FF appear as
  // Base64, "AP8=".
  client.send(WsBinary{std::string("\0\xFF", 2)});
  client.send(WsText{"headers"});
  client.send(WsText{"close 4001 done here"});
  auto events = client.until("closed");
  // Sent and received messages can interleave, but all seven have the same kind, so this list is
  // stable.
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"message", "message", "message", "message", "message", "message",
                                                      "message", "closed"}))
      << name << ": " << Json(events).dump();
  // The replies alone, with a mark on binary ones, so that Base64 data cannot pass for a text of
  // the same letters.
  std::vector<std::string> in;
  for (const auto& e : events)
    if (e["kind"] == "message" && e["direction"] == "in") in.push_back(e["binary"] ? "bin:" + e["data"].get<std::string>() : e["data"].get<std::string>());
  ASSERT_EQ(in.size(), 3u) << name;
  EXPECT_EQ(in[0], "hello") << name;
  EXPECT_EQ(in[1], "bin:AP8=") << name;
  // The third reply lists the request headers the server got. The search minds letter case, so the
  // name has to arrive as opening_request spells it.
  EXPECT_NE(in[2].find("Sec-WebSocket-Key"), std::string::npos) << name << " saw " << in[2];
  EXPECT_EQ(events.back()["code"], 4001) << name;
  EXPECT_EQ(events.back()["reason"], "done here") << name;
  EXPECT_EQ(events.back()["byClient"], false) << name;
}

TEST(Peers, PlainEchoAndServerClose) {
  for (const auto& peer : peers()) {
    molvek::test::ChildPeer server(peer.argv);
    Client client;
    transport::SendOptions options;
    options.trace = false;
    // open gives an empty string on success and the error text otherwise, which the failed
    // comparison then prints.
    ASSERT_EQ(client.open("ws://127.0.0.1:" + std::to_string(server.port("ws")) + "/echo", {}, options), "") << peer.name;
    echo_and_close(client, peer.name);
  }
}

TEST(Peers, TlsWithARequiredClientCertificate) {
  Tls tls;
  for (const auto& peer : peers()) {
    auto argv = peer.argv;
    for (const auto& a : tls.args()) argv.push_back(a);
    molvek::test::ChildPeer server(argv);
    const std::string url = "wss://127.0.0.1:" + std::to_string(server.port("ws")) + "/";
    {
      Client without;
      auto refused = without.connect(url, {}, tls.options(false));
      // No error text is compared: with TLS 1.3 a client can finish its side before the server's
      // refusal arrives, so the failure may show at different steps.
      EXPECT_FALSE(refused) << peer.name << ": the server requires a client certificate";
    }
    Client client;
    ASSERT_EQ(client.open(url, {}, tls.options(true)), "") << peer.name;
    echo_and_close(client, peer.name);
  }
}

// Regression: a server that turns on permessage-deflate unasked is refused.
TEST(Peers, AnExtensionNotOfferedFailsTheConnection) {
  // auto copies the arguments; a reference would dangle, since the vector that peers() returns
  // dies at the end of this line.
  auto argv = peers()[0].argv;
  argv.push_back("--force-extension");
  molvek::test::ChildPeer server(argv);
  Client client;
  transport::SendOptions options;
  options.trace = false;
  auto opened = client.connect("ws://127.0.0.1:" + std::to_string(server.port("ws")) + "/", {}, options);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message,
            "WebSocket protocol error: the server turned on the extension \"permessage-deflate\", which was not asked for");
}

// Connecting and starting the session are separate calls here, so the test can look at the
// handshake's result in between.
TEST(Peers, ClientCloseAndSubprotocolWithNodeWs) {
  molvek::test::ChildPeer server(peers()[0].argv);
  Client client;
  transport::SendOptions options;
  options.trace = false;
  auto jar = cookies::CookieJar::in_memory();
  auto opened = client.connect("ws://127.0.0.1:" + std::to_string(server.port("ws")) + "/",
                               {{"Sec-WebSocket-Protocol", "chat, superchat"}}, options, jar);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->open.protocol, "chat");
  // The cookie came with the server's answer to a ws URL and is found under the http form of it.
  EXPECT_EQ(jar->cookies("http://127.0.0.1/"), "peer=ws");
  // Moves the result into the session, so the checks of opened have to stand above this line.
  client.start(std::move(*opened));
  client.send(WsPing{});
  client.send(WsClose{1000, "bye"});
  auto events = client.until("closed");
  // The close command has no event of its own. It shows as the one "closed" at the end, after the
  // pong for the ping queued before it.
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"ping", "pong", "closed"}));
  EXPECT_EQ(events[2]["code"], 1000);
  EXPECT_EQ(events[2]["reason"], "bye");
  EXPECT_EQ(events[2]["byClient"], true);
}

// Each echo's event sends the next message from inside the session's own sink, and the last one
// a close: what the sink queues must go out in its order, and the session must still end.
TEST(Peers, CommandsQueuedFromTheEventSinkGoOutInOrder) {
  constexpr int kMessages = 200;
  for (const auto& peer : peers()) {
    molvek::test::ChildPeer server(peer.argv);
    Client client;
    transport::SendOptions options;
    options.trace = false;
    auto opened = client.connect("ws://127.0.0.1:" + std::to_string(server.port("ws")) + "/", {}, options);
    ASSERT_TRUE(opened) << peer.name << ": " << opened.error().message;
    // Shared by the sink, which runs on the client's loop, and the test's thread. The mutex guards
    // the list and the closed event; the promise tells the test that the session is over. It is
    // held by shared_ptr because the detached session may outlive this scope when an ASSERT fails.
    struct Seen {
      std::mutex mutex;
      std::vector<std::string> in;
      std::optional<ClosedEvent> closed;
      std::promise<void> done;
    };
    auto seen = std::make_shared<Seen>();
    auto queue = std::make_shared<WsQueue>(client.io().get_executor(), 64);
    // try_send reports failure instead of waiting. The sink runs inside the session, so a blocking
    // send there would hold up the loop that has to empty the queue.
    auto send = [queue](WsCommand c) { return queue->channel().try_send(boost::system::error_code{}, std::move(c)); };
    boost::asio::co_spawn(client.io(),
                   run_session(std::move(opened->connection), queue,
                               [seen, send](WsEvent e) {
                                 std::lock_guard lock(seen->mutex);
                                 // A promise can be set once, so a second closed event would throw
                                 // here.
                                 if (auto* closed = std::get_if<ClosedEvent>(&e)) {
                                   seen->closed = *closed;
                                   seen->done.set_value();
                                   return;
                                 }
                                 auto* m = std::get_if<MessageEvent>(&e);
                                 // The session reports sent messages too; counting those would
                                 // advance n twice for each echo.
                                 if (!m || m->direction != Direction::in) return;
                                 seen->in.push_back(m->data);
                                 // The echo of "m0" makes n 1 and sends "m1"; the echo of "m199"
                                 // makes n 200 and sends the close. Just one message is under way
                                 // at a time.
                                 const int n = static_cast<int>(seen->in.size());
                                 if (n < kMessages) send(WsText{"m" + std::to_string(n)});
                                 else send(WsClose{1000, "enough"});
                               }),
                   boost::asio::detached);
    // The first message has to come from outside, as the sink acts on echoes alone.
    ASSERT_TRUE(send(WsText{"m0"}));
    ASSERT_EQ(seen->done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << peer.name;
    // The promise is set while the sink holds the lock, so this also waits for that call to
    // finish.
    std::lock_guard lock(seen->mutex);
    ASSERT_EQ(seen->in.size(), static_cast<std::size_t>(kMessages)) << peer.name;
    for (int i = 0; i < kMessages; ++i) ASSERT_EQ(seen->in[i], "m" + std::to_string(i)) << peer.name;
    EXPECT_EQ(seen->closed->code, 1000) << peer.name;
    EXPECT_EQ(seen->closed->reason, "enough") << peer.name;
    EXPECT_TRUE(seen->closed->byClient) << peer.name;
  }
}

// A server that never stops sending, on one loop of one thread as the app runs its sessions:
// what is queued for the loop (a Disconnect, another connection's handshake) still gets its turn,
// so the close goes out and is answered, and the second session opens, while the flood lasts.
TEST(Peers, AFloodingServerLeavesTheLoopToCloseAndToOthers) {
  molvek::test::ChildPeer server(peers()[0].argv);
  const std::string url = "ws://127.0.0.1:" + std::to_string(server.port("ws")) + "/";
  // The context, its guard and the one thread that runs it. The thread is declared last because it
  // starts at once: without a guard in place, run would find no work and return before the first
  // handshake was posted.
  struct Loop {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    // stop is needed because a failed test can leave a flooding session that never runs out of
    // work. The join comes before the context is destroyed, as the thread is still inside run.
    ~Loop() {
      guard.reset();
      io.stop();
      thread.join();
    }
  } loop;
  transport::SendOptions options;
  options.trace = false;
  // Starts a handshake and returns its future at once, so the second one can be timed while the
  // first session is busy.
  auto open = [&] {
    // Named arguments: g++ 12 destroys a temporary argument of an awaited call twice.
    auto connect = [](boost::asio::any_io_executor ex, resolve::ResolvedRequest r,
                      transport::SendOptions o) -> boost::asio::awaitable<std::optional<Result<Opened>>> {
      co_return co_await connect_websocket(ex, std::move(r), std::move(o), nullptr);
    };
    resolve::ResolvedRequest request;
    request.method = "GET";
    request.url = url;
    return boost::asio::co_spawn(loop.io, connect(loop.io.get_executor(), request, options), boost::asio::use_future);
  };
  // messages is atomic because the test polls it from its own thread. bytes is touched by the sink
  // alone and needs no lock.
  struct Seen {
    std::atomic<std::size_t> messages{0};
    std::size_t bytes = 0;
    std::promise<ClosedEvent> closed;
  };
  auto seen = std::make_shared<Seen>();
  auto first = open().get();
  // Two layers are checked: the optional can be empty, and the result in it can be an error.
  ASSERT_TRUE(first && *first) << (first && !*first ? first->error().message : "no answer");
  auto queue = std::make_shared<WsQueue>(loop.io.get_executor(), 64);
  boost::asio::co_spawn(loop.io,
                        run_session(std::move((*first)->connection), queue,
                                    [seen](WsEvent e) {
                                      // As the app's sink does: each event as JSON for the page.
                                      seen->bytes += event_json(e).size();
                                      if (auto* closed = std::get_if<ClosedEvent>(&e)) seen->closed.set_value(*closed);
                                      else if (std::holds_alternative<MessageEvent>(e)) ++seen->messages;
                                    }),
                        boost::asio::detached);
  auto send = [queue](WsCommand c) { return queue->channel().try_send(boost::system::error_code{}, std::move(c)); };
  ASSERT_TRUE(send(WsText{"stream 65536"}));
  // Waits up to 1000 times 10 ms, about ten seconds, until 200 messages show that the flood is on.
  // What follows would prove little against an idle loop.
  for (int i = 0; i < 1000 && seen->messages < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(seen->messages.load(), 200u) << "the flood did not start";

  auto second = open();
  const bool opened = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(opened) << "the second handshake did not run while the first server floods";
  // Calling get on a future that is not ready would block the test for good. The checks are
  // EXPECTs, so the close below is tried even when the second handshake failed.
  if (opened) {
    auto result = second.get();
    EXPECT_TRUE(result && *result) << (result && !*result ? result->error().message : "no answer");
  }
  ASSERT_TRUE(send(WsClose{1000, "bye"}));
  // The future may be taken after the event has fired; the promise keeps the value.
  auto closed = seen->closed.get_future();
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "no closed event while the server floods";
  EXPECT_TRUE(closed.get().byClient);
}

}  // namespace
}  // namespace molvek::ws
