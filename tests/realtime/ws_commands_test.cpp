// ws_connect, ws_send, ws_ping and ws_close through the real dispatcher, against the npm ws
// echo server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "app/auth/auth_state.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/realtime/realtime.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/support/node_peer.hpp"

using namespace molvek_lib;
using namespace molvek_lib::testing;

namespace {

// Checks WebSocket sessions from connect to close, by the events on the channel of ws_connect.
// That command answers once the connection is open, and its record then goes on collecting
// messages, errors aside, until a "closed" event; the other commands reach the session by its id.
// Under load several events come folded into a "batch" message, so tests read them through
// events_of or unfold them by hand and add the skipped counts. Some sent texts, such as "flood
// 20000 10" or "close 4000 done", make the peer act instead of just echoing.
struct WsPeer {
  molvek::test::ChildPeer peer{{"node", molvek::test::source_dir() + "/tests/peers/ws/server.js"}};
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(peer.port("ws")) + "/"; }
  static WsPeer& get() {
    static WsPeer p;
    return p;
  }
};

// The argument builders are static so that the teardown test, which cannot use this fixture's
// host, can call them too.
struct WsCommands : ::testing::Test {
  FakeHost host;
  void SetUp() override {
    ASSERT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
    ASSERT_TRUE(host.registry.manage<realtime::Realtime>());
  }
  // Returns at once; for ws_connect the record must be kept, because the session's later events go
  // to it long after the answer.
  std::shared_ptr<CallRecord> call(const std::string& command, const json& payload) {
    auto record = std::make_shared<CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(make_call(host, record, command, payload.dump())));
    return record;
  }
  // The answer's text when the call failed, "ok" otherwise.
  std::string outcome(const std::string& command, const json& payload) {
    // Reads the error as a string, so it fits commands whose errors are plain text; an error
    // object would make get throw.
    auto answer = call(command, payload)->wait();
    if (!answer) return "no answer";
    return answer->ok() ? "ok" : answer->value().get<std::string>();
  }
  // No subprotocol is asked for, which is why the open event of a session made with these
  // arguments has a null protocol.
  static json connect_args(const std::string& id, const std::string& url) {
    return {{"id", id},
            {"request", {{"method", "WS"}, {"url", url}, {"auth", {{"type", "none"}}}}},
            {"variables", json::object()},
            {"options", {{"timeoutMs", 5000}, {"trace", false}, {"proxy", {{"mode", "none"}}}}},
            {"onEvent", "__CHANNEL__:7"}};
  }
  // With binary set, data is base64 text that the command decodes before sending; otherwise it is
  // a text template filled from variables.
  static json send_args(const std::string& id, const std::string& data, bool binary = false,
                        json variables = json::object()) {
    return {{"id", id}, {"data", data}, {"binary", binary}, {"variables", variables}};
  }
};

// Gives up after about 10 s. The condition is evaluated once more for the result, so it must give
// the same result when repeated.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// Every event the channel carried, batches unfolded (what they left out is not there).
std::vector<json> events_of(CallRecord& record) {
  std::vector<json> out;
  for (auto& [channel, message] : record.messages()) {
    if (message["kind"] != "batch") out.push_back(message);
    else
      for (const auto& e : message["events"]) out.push_back(e);
  }
  return out;
}

TEST_F(WsCommands, OpenFirstThenEveryMessageAndExactlyOneClosedLast) {
  auto connect = call("ws_connect", connect_args("s1", WsPeer::get().url()));
  auto answer = connect->wait();
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->value().dump() : "none");
  ASSERT_FALSE(connect->messages().empty());
  // The open event is sent on the channel and also returned as the answer, so a page can rely on
  // either.
  EXPECT_EQ(connect->messages()[0].second, answer->value()) << "the answer is the open event";
  EXPECT_EQ(answer->value()["kind"], "open");
  EXPECT_EQ(answer->value()["protocol"], nullptr);

  // More sends than the queue has room for: callers wait for room, none fails.
  constexpr int kSends = 150;
  std::vector<std::shared_ptr<CallRecord>> sends;
  // The calls are started without waiting for one another, so many of them compete for the queue
  // at once. Each has its own value of n: for i = 7 the text m{{n}} goes out as m7.
  for (int i = 0; i < kSends; ++i) sends.push_back(call("ws_send", send_args("s1", "m{{n}}", false, {{"n", std::to_string(i)}})));
  for (auto& s : sends) {
    auto a = s->wait();
    ASSERT_TRUE(a && a->ok()) << (a ? a->value().dump() : "none");
  }
  // One open event, then an outgoing and an echoed message for each send: 1 + 2 * 150 = 301.
  // Waiting for all of them before the close keeps the close from cutting off echoes.
  ASSERT_TRUE(wait_for([&] { return events_of(*connect).size() >= 1 + 2 * kSends; }));
  // Null code and reason count as not given; the closed event below then shows the code 1000.
  EXPECT_EQ(outcome("ws_close", {{"id", "s1"}, {"code", nullptr}, {"reason", nullptr}}), "ok");
  ASSERT_TRUE(wait_for([&] { return !connect->messages().empty() && connect->messages().back().second["kind"] == "closed"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing may follow "closed"
  auto events = events_of(*connect);
  EXPECT_EQ(events.front()["kind"], "open");
  // Concurrent calls enter the queue in whatever order their tasks run; every one arrives.
  int closed = 0;
  // Sets, because the order is not fixed. They are compared with the full expected set, so a lost
  // or altered text fails the test.
  std::set<std::string> out, in, expected;
  for (int i = 0; i < kSends; ++i) expected.insert("m" + std::to_string(i));
  for (const auto& e : events) {
    closed += e["kind"] == "closed";
    if (e["kind"] == "message" && e["direction"] == "out") out.insert(e["data"].get<std::string>());
    if (e["kind"] == "message" && e["direction"] == "in") in.insert(e["data"].get<std::string>());
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(in, expected);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(events.back()["kind"], "closed");
  EXPECT_EQ(events.back()["code"], 1000);
  EXPECT_EQ(events.back()["byClient"], true);
  // The session's entry is gone after the close, so a late send gets the same text as an id that
  // was never connected.
  EXPECT_EQ(outcome("ws_send", send_args("s1", "late")), "the connection is closed");
}

// Regression: a flood of frames reached the page one channel message per frame.
// Now it comes in batches of one window each; the events a batch leaves out are counted, so
// every total stays exact.
TEST_F(WsCommands, AFloodArrivesInBatchesWithExactCounts) {
  auto connect = call("ws_connect", connect_args("f1", WsPeer::get().url()));
  auto answer = connect->wait();
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->value().dump() : "none");
  constexpr std::uint64_t kFrames = 20000, kSize = 10;
  // Each text is answered before the next is sent, so the peer gets the flood, then the pings,
  // then the close. The closed event is thus the end of everything counted below.
  for (const std::string& text : {"flood " + std::to_string(kFrames) + " " + std::to_string(kSize),
                                 "pings " + std::to_string(kFrames), std::string("close 4000 done")}) {
    auto sent = call("ws_send", send_args("f1", text))->wait();
    ASSERT_TRUE(sent && sent->ok());
  }
  ASSERT_TRUE(wait_for([&] { return !connect->messages().empty() && connect->messages().back().second["kind"] == "closed"; }));

  // Totals are built from two sources: events that were delivered, and the figures a batch gives
  // for those it left out.
  std::uint64_t events = 0, skipped = 0, in = 0, in_bytes = 0, out = 0, pings = 0, batches = 0;
  for (const auto& [channel, message] : connect->messages()) {
    std::vector<json> unfolded;
    if (message["kind"] == "batch") {
      ++batches;
      EXPECT_LE(message["events"].size(), realtime::kWsBatchEvents);
      skipped += message["skipped"].get<std::uint64_t>();
      in += message["skippedTotals"]["received"].get<std::uint64_t>();
      // The batch reports the bytes of skipped messages as well, so the byte total can be exact
      // although their data did not reach the page.
      in_bytes += message["skippedTotals"]["receivedBytes"].get<std::uint64_t>();
      out += message["skippedTotals"]["sent"].get<std::uint64_t>();
      for (const auto& e : message["events"]) unfolded.push_back(e);
    } else {
      unfolded.push_back(message);
    }
    for (const auto& e : unfolded) {
      ++events;
      // Skipped pings are included in skipped but have no total of their own, so this counter
      // covers delivered ones only and can be checked just against an upper limit.
      if (e["kind"] == "ping") pings += e["direction"] == "in";
      if (e["kind"] != "message") continue;
      if (e["direction"] == "in") {
        ++in;
        in_bytes += e["size"].get<std::uint64_t>();
      } else {
        ++out;
      }
    }
  }
  // In numbers 1 + 3 + 20000 + 20000 + 1 = 40005, whatever the split between delivered and
  // skipped.
  EXPECT_EQ(events + skipped, 1 + 3 + kFrames + kFrames + 1);  // open, our three, the flood, its pings, closed
  EXPECT_EQ(in, kFrames);
  // 20000 frames of 10 bytes give 200000.
  EXPECT_EQ(in_bytes, kFrames * kSize);
  EXPECT_EQ(out, 3u);
  EXPECT_LE(pings, kFrames);
  EXPECT_GT(batches, 0u);
  // 40005 / 10 is 4000 in whole numbers, so the page must have got fewer than 4000 channel
  // messages.
  EXPECT_LT(connect->messages().size(), (events + skipped) / 10);
  // The code comes from the peer, which was told to close with 4000.
  EXPECT_EQ(connect->messages().back().second["code"], 4000);
}

// A message of megabytes reaches the page as its head and its whole size, marked, so neither the
// page nor the window reads tens of MB for one row; smaller ones come whole.
TEST_F(WsCommands, AVeryLargeMessageReachesThePageAsItsHead) {
  auto connect = call("ws_connect", connect_args("b1", WsPeer::get().url()));
  auto answer = connect->wait();
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->value().dump() : "none");
  // 3 MiB and 5 bytes, which is 3145733, lies over the page limit; 1000 bytes lie under it.
  constexpr std::uint64_t kBig = (std::uint64_t{3} << 20) + 5, kSmall = 1000;
  for (const std::string& text : {"flood 1 " + std::to_string(kBig), "flood 1 " + std::to_string(kSmall), std::string("close 4000 done")}) {
    auto sent = call("ws_send", send_args("b1", text))->wait();
    ASSERT_TRUE(sent && sent->ok());
  }
  ASSERT_TRUE(wait_for([&] { return !connect->messages().empty() && connect->messages().back().second["kind"] == "closed"; }));
  std::vector<json> in;
  for (const auto& e : events_of(*connect))
    if (e["kind"] == "message" && e["direction"] == "in") in.push_back(e);
  ASSERT_EQ(in.size(), 2u);
  // The size stays that of the whole message even though data holds only its first
  // kWsPageDataBytes bytes, so a reader must not take the length of data for the message size.
  EXPECT_EQ(in[0]["size"], kBig);
  EXPECT_EQ(in[0]["data"].get<std::string>(), std::string(realtime::kWsPageDataBytes, 'f'));
  EXPECT_EQ(in[0]["truncated"], true);
  EXPECT_EQ(in[1]["data"].get<std::string>(), std::string(kSmall, 'f'));
  // The mark is left out for a whole message, not set to false.
  EXPECT_FALSE(in[1].contains("truncated"));
}

TEST_F(WsCommands, FailuresAnswerTheirText) {
  struct Row {
    const char* name;
    const char* command;
    json args;
    std::string outcome;
  };
  // The id "nobody" has no session, yet bad base64, codes and reasons report their own error:
  // arguments are checked before the session is looked up. The reason limit follows from the
  // WebSocket format, where a control frame holds 125 bytes and the code takes 2, leaving 123; 124
  // is the first length refused.
  const std::vector<Row> rows = {
      {"send to no session", "ws_send", send_args("nobody", "x"), "the connection is closed"},
      {"ping to no session", "ws_ping", {{"id", "nobody"}}, "the connection is closed"},
      {"close of no session", "ws_close", {{"id", "nobody"}}, "the connection is closed"},
      {"binary that is not base64", "ws_send", send_args("nobody", "aGVsbG8", true),
       "binary messages are base64: not canonical standard base64 (whole groups of four, \"=\" only at the end)"},
      {"reserved close code", "ws_close", {{"id", "nobody"}, {"code", 1006}},
       "the close code 1006 cannot be sent: use 1000 to 1003, 1007 to 1014 or 1016 to 4999"},
      {"close code below 1000", "ws_close", {{"id", "nobody"}, {"code", 999}},
       "the close code 999 cannot be sent: use 1000 to 1003, 1007 to 1014 or 1016 to 4999"},
      {"close code 1015", "ws_close", {{"id", "nobody"}, {"code", 1015}},
       "the close code 1015 cannot be sent: use 1000 to 1003, 1007 to 1014 or 1016 to 4999"},
      {"close code above 4999", "ws_close", {{"id", "nobody"}, {"code", 5000}},
       "the close code 5000 cannot be sent: use 1000 to 1003, 1007 to 1014 or 1016 to 4999"},
      {"long reason", "ws_close", {{"id", "nobody"}, {"reason", std::string(124, 'r')}},
       "the close reason is 124 bytes long; a close frame holds at most 123"},
      {"connect to a 404", "ws_connect", connect_args("s404", "http://127.0.0.1:1/"), ""},
  };
  for (const auto& row : rows) {
    auto got = outcome(row.command, row.args);
    // An empty expected text asks only that the command fails, without fixing the wording.
    if (row.outcome.empty()) EXPECT_NE(got, "ok") << row.name;
    else EXPECT_EQ(got, row.outcome) << row.name;
  }
  auto missing = connect_args("x", "ws://127.0.0.1:1/");
  missing.erase("id");
  // Only the start is compared: it names the key and the command, and what follows is left open.
  EXPECT_TRUE(outcome("ws_connect", missing).starts_with("invalid args `id` for command `ws_connect`: ")) ;
}

TEST_F(WsCommands, BinaryFromBase64AndAReusedIdKeepsTheNewerSession) {
  // Both connections use one id. The second takes over the entry in the table while the first is
  // still open.
  auto first = call("ws_connect", connect_args("same", WsPeer::get().url()));
  ASSERT_TRUE(first->wait()->ok());
  auto second = call("ws_connect", connect_args("same", WsPeer::get().url()));
  ASSERT_TRUE(second->wait()->ok());
  // The first session's queue lost its last sender: it goes away with 1001 and retires,
  // leaving the second session's entry in place.
  ASSERT_TRUE(wait_for([&] { return first->messages().back().second["kind"] == "closed"; }));
  EXPECT_EQ(first->messages().back().second["code"], 1001);
  // Blanks and the line break around the base64 are ignored, but the padding is required: the same
  // text without "=" is refused in the table of failures above.
  EXPECT_EQ(outcome("ws_send", send_args("same", " aGVsbG8=\n", true)), "ok");
  // The three messages are open, the outgoing message and its echo, so index 2 is the echo.
  ASSERT_TRUE(wait_for([&] { return second->messages().size() >= 3; }));
  auto echoed = second->messages()[2].second;
  EXPECT_EQ(echoed["direction"], "in");
  EXPECT_EQ(echoed["binary"], true);
  EXPECT_EQ(echoed["data"], "aGVsbG8=");
  // The size counts decoded bytes: 8 characters stand for 6 bytes, less 1 for the padding.
  EXPECT_EQ(echoed["size"], 5);
  EXPECT_EQ(outcome("ws_close", {{"id", "same"}, {"code", 1000}, {"reason", "bye"}}), "ok");
  // The first close already ended the session for new commands; the test does not wait for the
  // closed event in between.
  EXPECT_EQ(outcome("ws_close", {{"id", "same"}}), "the connection is closed");
}

}  // namespace

// The sessions' loop belongs to the state: a state that goes while a session is open and a
// flood is arriving stops the loop first, so no event runs against the tables being destroyed
// (the process would crash or hang here).
TEST(WsCommandsTeardown, AStateWithOpenSessionsGoesWhileTheyRun) {
  // What is running when the state goes depends on timing, so several rounds give different
  // moments a chance.
  for (int round = 0; round < 5; ++round) {
    // Declared outside the inner scope so that the record outlives the host and can be read after
    // the teardown.
    std::shared_ptr<CallRecord> connect;
    {
      // Destroyed at the end of this scope together with its registered states, which is the step
      // under test. That is why the test makes its own host instead of using the fixture, whose
      // host lives until the test is over.
      FakeHost host;
      ASSERT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
      ASSERT_TRUE(host.registry.manage<realtime::Realtime>());
      auto call = [&](const std::string& command, const json& payload) {
        auto record = std::make_shared<CallRecord>();
        EXPECT_TRUE(commands::invoke_handler(make_call(host, record, command, payload.dump())));
        return record;
      };
      connect = call("ws_connect", WsCommands::connect_args("t", WsPeer::get().url()));
      auto answer = connect->wait();
      ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->value().dump() : "none");
      // The answer tells only that the text was sent; the 100000 frames it asks for are still to
      // come.
      auto sent = call("ws_send", WsCommands::send_args("t", "flood 100000 100"))->wait();
      ASSERT_TRUE(sent && sent->ok());
      // More than 10 events means that the flood has begun, so the scope ends while frames are
      // still arriving.
      ASSERT_TRUE(wait_for([&] { return events_of(*connect).size() > 10; }));
    }
    // What arrived before the state went is as the page got it: the open event first.
    ASSERT_FALSE(connect->messages().empty());
    EXPECT_EQ(connect->messages()[0].second["kind"], "open");
  }
}
