// The realtime state and the streaming commands through the real dispatcher, against the
// event-stream peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "app/auth/auth_state.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/realtime/realtime.hpp"
#include "app/send/stream_batcher.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/support/node_peer.hpp"

namespace asio = boost::asio;
using namespace molvek_lib;
using namespace molvek_lib::testing;

namespace {

// Checks event streams through the dispatcher, and the WebSocket command queue by itself on a
// thread pool. For a stream, call hands the arguments built by streaming to the dispatcher and
// returns a CallRecord at once; events collect in it as channel messages, and the final answer
// repeats the received events under "sse". The running stream has an entry by id in the Realtime
// state, which stream_stop uses and which is gone by the time of the answer. The queue tests play
// the session loop themselves: they add a session, read or end its queue, and watch what happens
// to senders.
struct SsePeer {
  molvek::test::ChildPeer peer{{"node", molvek::test::source_dir() + "/tests/peers/sse/server.js"}};
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(peer.port("http")) + path;
  }
  static SsePeer& get() {
    static SsePeer p;
    return p;
  }
};

// Each test gets its own host with fresh states, so stream ids cannot collide between tests; the
// peer process is shared.
struct Fixture : ::testing::Test {
  FakeHost host;
  void SetUp() override {
    ASSERT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
    ASSERT_TRUE(host.registry.manage<realtime::Realtime>());
  }
  // Valid only after SetUp has registered the state. It is the same object the commands work on,
  // so tests can look straight into its table of streams.
  realtime::Realtime& rt() { return host.registry.state<realtime::Realtime>(); }

  // Returns without waiting, as the tests often need to act while the stream is still open. The
  // payload goes in as JSON text.
  std::shared_ptr<CallRecord> call(const std::string& command, const json& payload) {
    auto record = std::make_shared<CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(make_call(host, record, command, payload.dump())));
    return record;
  }
  // The channel id 5 comes back with each recorded message, hence the "5:" prefixes that kinds
  // produces.
  static json streaming(const std::string& id, const std::string& url, json auth = {{"type", "none"}}) {
    return {{"id", id},
            {"request", {{"method", "GET"}, {"url", url}, {"auth", auth}}},
            {"variables", json::object()},
            {"options", {{"timeoutMs", 5000}, {"proxy", {{"mode", "none"}}}}},
            {"onEvent", "__CHANNEL__:5"}};
  }
};

// Waits (bounded) until `record` holds at least `n` channel messages.
bool wait_messages(CallRecord& record, size_t n) {
  // At most 2000 sleeps of 5 ms, about 10 s. The count is read once more after the loop, so
  // messages that arrive during the last sleep still count.
  for (int i = 0; i < 2000 && record.messages().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return record.messages().size() >= n;
}

std::vector<std::string> kinds(CallRecord& record) {
  std::vector<std::string> out;
  for (auto& [id, m] : record.messages()) out.push_back(std::to_string(id) + ":" + m.value("kind", "?"));
  return out;
}

}  // namespace

TEST_F(Fixture, MessagesArriveInOrderBeforeTheStreamEnds) {
  auto record = call("send_streaming", streaming("s1", SsePeer::get().url("/hold?id=order")));
  // The peer holds its last event back until we have seen the earlier ones on the channel.
  ASSERT_TRUE(wait_messages(*record, 3));
  // Three messages are here, the open event and two others, and yet there is no answer: events
  // reach the page while the stream runs and are not saved up for its end.
  EXPECT_FALSE(record->now().has_value());
  EXPECT_EQ(rt().streams.count("s1"), 1u);
  // The id in this URL matches the one in /hold, which ties the release to this stream.
  molvek::test::plain_get(SsePeer::get().url("/release?id=order"));
  auto answer = record->wait();
  ASSERT_TRUE(answer && answer->ok()) << show(answer);
  EXPECT_EQ(kinds(*record), (std::vector<std::string>{"5:open", "5:event", "5:event", "5:event"}));
  auto messages = record->messages();
  EXPECT_EQ(messages[0].second["status"], 200);
  EXPECT_EQ(messages[3].second["data"], "late");
  // The answer counts events only: the channel carried four messages, but the open message is not
  // among the three listed here.
  const json& sse = answer->value()["sse"];
  EXPECT_EQ(sse["stopped"], false);
  ASSERT_EQ(sse["events"].size(), 3u);
  EXPECT_EQ(sse["events"][2]["data"], "late");
  EXPECT_EQ(rt().streams.count("s1"), 0u);  // retired before the answer
}

// A flood reaches the page as a few batches of each window's newest events, the others
// counted: not one channel message per event, which every later answer would wait behind.
TEST_F(Fixture, AFloodComesInBatchesWithEveryEventCounted) {
  constexpr int kEvents = 50000;
  auto record = call("send_streaming", streaming("f1", SsePeer::get().url("/count?n=" + std::to_string(kEvents))));
  auto answer = record->wait();
  ASSERT_TRUE(answer && answer->ok()) << show(answer);
  auto messages = record->messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].second["kind"], "open");
  // For 50000 events the bound is fewer than 5000 messages, loose enough to hold whatever the
  // timing of the batches.
  EXPECT_LT(messages.size(), static_cast<std::size_t>(kEvents / 10));
  std::uint64_t counted = 0;
  long last = -1;
  bool ordered = true;
  // Takes each event that was really delivered, alone or inside a batch. The numbers must rise
  // strictly, which rules out repeats and swaps but allows gaps: 4 followed by 9 is fine if the
  // batch counted the others as skipped. Starting last at -1 lets event 0 pass.
  auto seen = [&](const json& event) {
    const long n = std::stol(event["data"].get<std::string>());
    ordered = ordered && n > last;
    last = n;
    ++counted;
  };
  for (std::size_t i = 1; i < messages.size(); ++i) {
    const json& m = messages[i].second;
    if (m["kind"] == "event") {
      seen(m);
      continue;
    }
    ASSERT_EQ(m["kind"], "batch") << m.dump().substr(0, 200);
    EXPECT_LE(m["events"].size(), send::kStreamBatchEvents);
    // Delivered plus skipped has to give the full 50000, so an event that was dropped without
    // being counted shows up as a shortfall.
    counted += m["skipped"].get<std::uint64_t>();
    for (const auto& e : m["events"]) seen(e);
  }
  EXPECT_TRUE(ordered);
  EXPECT_EQ(counted, static_cast<std::uint64_t>(kEvents));
  EXPECT_EQ(last, kEvents - 1);  // the newest event always arrives
}

TEST_F(Fixture, StreamStopMidStreamKeepsWhatArrived) {
  auto record = call("send_streaming", streaming("s2", SsePeer::get().url("/stall")));
  // Waits for the open message and the one event before the stall; a stop sent earlier could end
  // the stream with nothing to keep.
  ASSERT_TRUE(wait_messages(*record, 2));
  auto stop = call("stream_stop", {{"id", "s2"}});
  // now() reads the answer without waiting: stream_stop has answered by the time invoke_handler
  // returns, even though the stream itself may still be winding down.
  EXPECT_EQ(show(stop->now()), "ok null");
  auto answer = record->wait();
  ASSERT_TRUE(answer && answer->ok()) << show(answer);
  // Stopping is a normal end, so the answer is ok; this flag is what sets it apart from a stream
  // the server finished.
  EXPECT_EQ(answer->value()["sse"]["stopped"], true);
  ASSERT_EQ(answer->value()["sse"]["events"].size(), 1u);
  EXPECT_EQ(answer->value()["sse"]["events"][0]["data"], "before-stall");
}

TEST_F(Fixture, StreamStopOfAnUnknownIdDoesNothing) {
  // An unknown id is accepted, since a stream may end by itself just before the stop arrives. A
  // missing id is still an argument error.
  EXPECT_EQ(show(call("stream_stop", {{"id", "never"}})->now()), "ok null");
  EXPECT_EQ(show(call("stream_stop", {})->now()),
            "error \"invalid args `id` for command `stream_stop`: command stream_stop missing required key id\"");
}

TEST_F(Fixture, TokenFailureAnswersWithoutSendingOrMessages) {
  // The token URL has a scheme that cannot be used, so getting the token fails first and the
  // request to the peer is not made.
  json oauth = {{"type", "oauth2"}, {"grant", "clientCredentials"}, {"tokenUrl", "ftp://127.0.0.1/token"},
                {"clientId", "c"}};
  auto record = call("send_streaming", streaming("s3", SsePeer::get().url("/json"), oauth));
  auto answer = record->wait();
  ASSERT_TRUE(answer && !answer->ok());
  // rfind with position 0 tests for a prefix; the rest of the text is left open.
  EXPECT_EQ(answer->value()["message"].get<std::string>().rfind("OAuth 2.0: ", 0), 0u) << show(answer);
  EXPECT_TRUE(answer->value()["timeline"].is_null());
  EXPECT_TRUE(record->messages().empty());
  EXPECT_EQ(rt().streams.count("s3"), 0u);
}

TEST_F(Fixture, PlainAnswerHasNoSseAndNoMessages) {
  auto record = call("send_streaming", streaming("s4", SsePeer::get().url("/json")));
  auto answer = record->wait();
  ASSERT_TRUE(answer && answer->ok()) << show(answer);
  // The reply is ordinary JSON, not an event stream, so it comes back like a normal response and
  // the channel stays silent, without even an open message.
  EXPECT_FALSE(answer->value().contains("sse"));
  EXPECT_EQ(answer->value()["body"], "{\"ok\":true}");
  EXPECT_TRUE(record->messages().empty());
}

TEST_F(Fixture, BadChannelIsRefusedBeforeAnythingIsSent) {
  json payload = streaming("s5", SsePeer::get().url("/json"));
  // Only the case of the marker differs from a valid value, which shows that the match is exact.
  payload["onEvent"] = "__channel__:5";
  auto answer = call("send_streaming", payload)->wait();
  EXPECT_EQ(show(answer),
            "error \"invalid channel value `__channel__:5`, expected a string in the `__CHANNEL__:ID` format\"");
}

TEST(WsQueue, CommandsReachALiveSessionInOrderAndClosedOnesFail) {
  // Declared first so that it is destroyed last: the queue holds an executor of this pool.
  asio::thread_pool pool(2);
  realtime::Realtime rt;
  // Runs the coroutine on the pool and blocks the test thread for its result, so consecutive runs
  // enter the queue in the order they are written.
  auto run = [&](std::string id, realtime::WsCommand cmd) {
    return asio::co_spawn(pool, realtime::queue_ws_command(rt, std::move(id), std::move(cmd)), asio::use_future).get();
  };
  auto unknown = run("nope", realtime::WsPing{});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "the connection is closed");

  // The test keeps its own pointer to the queue, since it reads the commands in place of a session
  // loop.
  auto queue = std::make_shared<realtime::WsQueue>(pool.get_executor(), realtime::kWsQueueRoom);
  rt.add_session("a", std::make_shared<realtime::WsSender>(queue));
  EXPECT_TRUE(run("a", realtime::WsText{"one"}));
  EXPECT_TRUE(run("a", realtime::WsClose{4000, "bye"}));
  std::vector<realtime::WsCommand> got;
  // try_receive does not wait: it calls the handler only if a command is already queued. The size
  // check below therefore proves that both were there.
  for (int i = 0; i < 2; ++i)
    queue->channel().try_receive([&](boost::system::error_code, realtime::WsCommand c) { got.push_back(std::move(c)); });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<realtime::WsText>(got[0]).text, "one");
  EXPECT_EQ(std::get<realtime::WsClose>(got[1]).code, 4000);

  // Removing the entry drops the last sending end: the session loop reads what is queued, then goes away.
  rt.remove_session("a");
  EXPECT_TRUE(queue->gone());
  EXPECT_EQ(run("a", realtime::WsPing{}).error().message, "the connection is closed");
}

TEST(WsQueue, AWaitingSenderFailsWhenTheSessionEnds) {
  asio::thread_pool pool(2);
  realtime::Realtime rt;
  auto queue = std::make_shared<realtime::WsQueue>(pool.get_executor(), 1);  // room for one
  rt.add_session("a", std::make_shared<realtime::WsSender>(queue));
  auto first = asio::co_spawn(pool, realtime::queue_ws_command(rt, "a", realtime::WsPing{}), asio::use_future).get();
  EXPECT_TRUE(first);
  auto waiting = asio::co_spawn(pool, realtime::queue_ws_command(rt, "a", realtime::WsPing{}), asio::use_future);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);  // no room: it waits
  // The entry "a" is still in the table, so the error comes from the queue's end waking the
  // blocked sender, not from a failed lookup.
  realtime::end_queue(*queue);  // the session loop ends
  auto second = waiting.get();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "the connection is closed");
}
