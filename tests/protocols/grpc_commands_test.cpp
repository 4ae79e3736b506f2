// grpc_call, grpc_send, grpc_end, grpc_cancel and grpc_describe through the real dispatcher
// against the @grpc/grpc-js peer (tests/peers/grpc) on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/auth/auth_state.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/protocols/protocols.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/node_peer.hpp"

namespace molvek_lib::testing {
namespace {

// Runs gRPC commands end to end and checks both the answer of a command and the events its channel
// carried. A test builds a request with grpc_request, wraps it with call_args and hands it to
// start, which returns a CallRecord at once; call does the same and blocks for the answer. One
// Node child process, started by the first use of peer(), serves the whole test program, while
// host_ and its registered states are new for each test. Later commands find a running call by its
// id, so a test first waits until that call is registered or has sent an event.
const molvek::test::ChildPeer& peer() {
  static molvek::test::ChildPeer p({"node", molvek::test::source_dir() + "/tests/peers/grpc/server.js"});
  return p;
}
std::string url() { return "grpc://127.0.0.1:" + std::to_string(peer().port("port")); }

// Passed by call_args into each grpc_call. With trace off the events carry a null traceId; a test
// that wants tracing changes its own copy of the arguments.
const json kOptions = {{"proxy", {{"mode", "none"}}}, {"timeoutMs", 5000}, {"trace", false}};
const char* kSvc = "molvek.test.TestService";

// The keys of grpc_extra go in last through update, so they replace defaults of the same name as
// well as add new ones: {"source": "proto"} takes the place of "reflection".
json grpc_request(const std::string& method, const std::string& message = "", json grpc_extra = json::object()) {
  json g = {{"service", kSvc}, {"method", method}, {"message", message}, {"source", "reflection"}};
  g.update(grpc_extra);
  return {{"method", "GRPC"}, {"url", url()}, {"headers", json::array()}, {"auth", {{"type", "none"}}}, {"grpc", g}};
}

// Waits (bounded) until `done` holds; the peers answer within milliseconds.
template <class F>
bool eventually(F done) {
  // 4000 rounds of 5 ms bound the wait at about 20 s, after which the caller's assertion fails
  // instead of the test hanging.
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Flattens the recorded events into strings that compare in one step. An event with a direction
// gets it as a suffix, such as "message:out"; one without stays bare, such as "halfClose".
std::vector<std::string> kinds(const std::shared_ptr<CallRecord>& r) {
  std::vector<std::string> out;
  for (auto& [id, m] : r->messages())
    out.push_back(m["kind"].get<std::string>() + (m.contains("direction") ? ":" + m["direction"].get<std::string>() : ""));
  return out;
}

class GrpcCommands : public ::testing::Test {
 protected:
  // Both states must be in the registry before a command runs, because the handlers share them
  // through the host. Touching peer() first starts the child process before any command is timed.
  void SetUp() override {
    (void)peer();
    ASSERT_TRUE(host_.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
    ASSERT_TRUE(host_.registry.manage<protocols::Protocols>());
  }
  // Does not wait for the answer, so a test can act on the call while it runs. With channel_alive
  // false the Call is built by hand around a channel whose send returns false for each event, as
  // for a page that has gone; such a record gets the answer but no messages.
  std::shared_ptr<CallRecord> start(const std::string& command, json payload,
                                    std::shared_ptr<commands::Cancellation>* cancel = nullptr, bool channel_alive = true) {
    auto record = std::make_shared<CallRecord>();
    auto c = channel_alive ? make_payload_call(host_, record, command, commands::Payload(payload))
                           : commands::Call(command, commands::Payload(payload), [record](Answer a) { record->answer(std::move(a)); },
                                            [](std::uint32_t id) { return commands::Channel(id, [](const json&) { return false; }); },
                                            host_);
    // The cancellation handle has to be taken here, since the next statement moves the call into
    // the dispatcher.
    if (cancel) *cancel = c.cancellation();
    // True here does not mean that the command succeeded: calls with bad arguments pass this check
    // too and report their error through the record.
    EXPECT_TRUE(commands::invoke_handler(std::move(c)));
    return record;
  }
  // Blocks until the command answers, so it suits commands that finish by themselves. A streaming
  // grpc_call that needs a later send, end or cancel goes through start instead.
  std::optional<Answer> call(const std::string& command, json payload) { return start(command, payload)->wait(); }
  // The variable n is the string "7"; a message containing {{n}} without quotes therefore becomes
  // JSON with the number 7.
  json call_args(const std::string& id, json request) {
    return {{"id", id}, {"request", request}, {"variables", {{"n", "7"}}}, {"options", kOptions}, {"onEvent", "__CHANNEL__:1"}};
  }
  // The headers event comes from the server's side of the call, so once it is recorded the call is
  // running at both ends.
  bool started(const std::shared_ptr<CallRecord>& r) {
    return eventually([&] {
      auto k = kinds(r);
      return std::find(k.begin(), k.end(), "headers") != k.end();
    });
  }
  FakeHost host_;
};

TEST_F(GrpcCommands, ArgumentErrorsAndUnknownIds) {
  struct Case {
    const char* command;
    json payload;
    std::string answer;
  };
  // Send and end refuse an id that is not running, while cancel answers ok null for it, so
  // cancelling twice is no error. The last row takes valid arguments and changes just the scheme;
  // its error is an object with message and timeline, where argument errors are plain strings.
  const Case kCases[] = {
      {"grpc_call", json{{"request", grpc_request("EmptyCall")}}, R"(error "invalid args `id` for command `grpc_call`: command grpc_call missing required key id")"},
      {"grpc_send", json{{"id", "a"}}, R"(error "invalid args `data` for command `grpc_send`: command grpc_send missing required key data")"},
      {"grpc_end", json::object(), R"(error "invalid args `id` for command `grpc_end`: command grpc_end missing required key id")"},
      {"grpc_cancel", json{{"id", 5}}, R"(error "invalid args `id` for command `grpc_cancel`: invalid type: integer `5`, expected a string")"},
      {"grpc_send", json{{"id", "nobody"}, {"data", "{}"}, {"variables", json::object()}}, R"(error "the call has ended")"},
      {"grpc_end", json{{"id", "nobody"}}, R"(error "the call has ended")"},
      {"grpc_cancel", json{{"id", "nobody"}}, "ok null"},
      {"grpc_describe", json{{"variables", json::object()}}, R"(error "invalid args `request` for command `grpc_describe`: command grpc_describe missing required key request")"},
      {"grpc_call", [&] { auto a = call_args("bad", grpc_request("EmptyCall")); a["request"]["url"] = "ws://x"; return a; }(),
       R"(error {"message":"unsupported scheme in ws://x; use grpc:// or grpcs://","timeline":null})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(show(call(c.command, c.payload)), c.answer);
  }
}

TEST_F(GrpcCommands, UnaryCallSendsItsEventsBeforeTheAnswer) {
  // The template {{n}} is filled from the variables, so the server is asked for a payload of 7
  // bytes.
  auto r = start("grpc_call", call_args("u1", grpc_request("UnaryCall", R"({"responseSize": {{n}}})")));
  auto answer = r->wait();
  ASSERT_TRUE(answer && answer->ok()) << show(answer);
  // The record is read only after the answer has come, so a full list here shows that no event
  // trails behind the answer.
  EXPECT_EQ(kinds(r), (std::vector<std::string>{"start", "message:out", "halfClose", "headers", "message:in", "end"}));
  const auto& v = answer->value();
  EXPECT_EQ(v["status"], 200);
  EXPECT_EQ(v["statusText"], "OK");
  EXPECT_EQ(v["finalUrl"], url() + "/molvek.test.TestService/UnaryCall");
  // Seven zero bytes in base64: 12 characters decode to 9 bytes, less 2 for the padding.
  EXPECT_EQ(json::parse(v["body"].get<std::string>())["payload"]["body"], "AAAAAAAAAA==");
  EXPECT_EQ(r->messages()[0].second["traceId"], nullptr);

  auto traced_args = call_args("u2", grpc_request("EmptyCall"));
  traced_args["options"]["trace"] = true;
  auto traced = start("grpc_call", traced_args);
  auto traced_answer = traced->wait();
  ASSERT_TRUE(traced_answer && traced_answer->ok()) << show(traced_answer);
  const auto trace_id = traced->messages()[0].second["traceId"];
  ASSERT_TRUE(trace_id.is_string());
  // A trace id is 16 bytes written as hex, which makes 32 characters. The events and the answer
  // must carry the same one.
  EXPECT_EQ(trace_id.get<std::string>().size(), 32u);
  EXPECT_EQ(traced_answer->value()["traceId"], trace_id);
}

TEST_F(GrpcCommands, BidiCallThroughSendEndAndItsRecord) {
  auto r = start("grpc_call", call_args("b1", grpc_request("FullDuplexCall")));
  // The first event shows that the id is registered. Without this wait the first grpc_send could
  // come too early and be told that the call has ended.
  ASSERT_TRUE(eventually([&] { return !r->messages().empty(); }));
  // Each send is answered before the next one starts, which fixes the order 1, 2, 3 that is
  // compared below. For size 2 the data becomes {"responseParameters": [{"size": 2}]}.
  for (int size : {1, 2, 3})
    EXPECT_EQ(show(call("grpc_send", {{"id", "b1"}, {"data", R"({"responseParameters": [{"size": {{size}}}]})"},
                                      {"variables", {{"size", std::to_string(size)}}}})),
              "ok null");
  EXPECT_EQ(show(call("grpc_end", {{"id", "b1"}})), "ok null");
  auto answer = r->wait();
  ASSERT_TRUE(answer && answer->ok()) << show(answer);
  EXPECT_EQ(answer->value()["status"], 200);
  // For a call with several replies the body is a JSON array with one element per message.
  EXPECT_EQ(json::parse(answer->value()["body"].get<std::string>()).size(), 3u);
  auto k = kinds(r);
  EXPECT_EQ(std::count(k.begin(), k.end(), "message:out"), 3);
  // The variables of each grpc_send went into its message.
  std::vector<int> sizes;
  for (auto& [id, m] : r->messages())
    if (m["kind"] == "message" && m["direction"] == "out")
      sizes.push_back(json::parse(m["data"].get<std::string>())["responseParameters"][0]["size"].get<int>());
  EXPECT_EQ(sizes, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(std::count(k.begin(), k.end(), "message:in"), 3);
  EXPECT_EQ(std::count(k.begin(), k.end(), "halfClose"), 1);
  EXPECT_EQ(k.back(), "end");
  // The call removed its own entry.
  EXPECT_EQ(show(call("grpc_end", {{"id", "b1"}})), R"(error "the call has ended")");
}

TEST_F(GrpcCommands, ASecondCallUnderALiveIdIsRefusedAndTheFirstStaysCancellable) {
  // The test needs a call that stays open after its first reply, so that the id is still taken
  // when the second call asks for it.
  auto waiting = grpc_request("StreamingOutputCall", R"({"responseParameters": [{"size": 1}], "waitCancel": true})");
  auto first = start("grpc_call", call_args("dup", waiting));
  ASSERT_TRUE(started(first));
  EXPECT_EQ(show(call("grpc_call", call_args("dup", grpc_request("EmptyCall")))),
            R"(error {"message":"a call with the id dup is still running","timeline":null})");
  EXPECT_EQ(show(call("grpc_cancel", {{"id", "dup"}})), "ok null");
  // Answers the same whether the first cancel has already removed the entry or not.
  EXPECT_EQ(show(call("grpc_cancel", {{"id", "dup"}})), "ok null");
  auto answer = first->wait();
  ASSERT_TRUE(answer && answer->ok()) << show(answer);
  // A cancelled call still answers ok, with status 499; byClient in its last event tells that this
  // side ended it.
  EXPECT_EQ(answer->value()["status"], 499);
  EXPECT_EQ(first->messages().back().second["byClient"], true);
  EXPECT_EQ(show(call("grpc_send", {{"id", "dup"}, {"data", "{}"}, {"variables", json::object()}})), R"(error "the call has ended")");
}

TEST_F(GrpcCommands, SendingToAClosedRequestStreamIsRefusedWithItsReason) {
  auto waiting = grpc_request("StreamingOutputCall", R"({"responseParameters": [{"size": 1}], "waitCancel": true})");
  auto stream = start("grpc_call", call_args("s1", waiting));
  ASSERT_TRUE(started(stream));
  // The call is alive, but its single request message went out with grpc_call and closed the
  // sending side. The text differs from the one for an unknown id, so a caller can tell the two
  // apart.
  EXPECT_EQ(show(call("grpc_send", {{"id", "s1"}, {"data", "{}"}, {"variables", json::object()}})),
            R"(error "the request stream is already closed")");
  // Ends the stream and waits for its answer before the fixture and its host_ are destroyed.
  call("grpc_cancel", {{"id", "s1"}});
  ASSERT_TRUE(stream->wait());

}

TEST_F(GrpcCommands, ACancelDuringSetUpEndsTheCallBeforeAnythingIsSent) {
  // A server that takes the connection and never answers: the reflection wait would last 20 s.
  int port = 0;
  // listen_loopback writes the chosen port into its second argument, which the URL below needs.
  int fd = molvek::test::listen_loopback(8, port);
  auto silent = grpc_request("EmptyCall");
  silent["url"] = "grpc://127.0.0.1:" + std::to_string(port);
  auto r = start("grpc_call", call_args("setup", silent));
  // No event is sent during set-up, so the test polls the table of calls instead of the record.
  // The id is entered there before reflection finishes, which is what lets grpc_cancel reach the
  // call.
  ASSERT_TRUE(eventually([&] { return host_.registry.state<protocols::Protocols>().find_call("setup") != nullptr; }));
  EXPECT_EQ(show(call("grpc_cancel", {{"id", "setup"}})), "ok null");
  auto answer = r->wait();
  ::close(fd);
  ASSERT_TRUE(answer && answer->ok()) << show(answer);
  EXPECT_EQ(answer->value()["status"], 499);
  EXPECT_EQ(answer->value()["statusText"], "CANCELLED");
  // Not even a start event: the cancel came before the method was called.
  EXPECT_TRUE(r->messages().empty());
}

TEST_F(GrpcCommands, AClosedTabOrAGonePageCancelsTheRunningCall) {
  auto waiting = grpc_request("StreamingOutputCall", R"({"responseParameters": [{"size": 1}], "waitCancel": true})");
  std::shared_ptr<commands::Cancellation> abort;
  auto r = start("grpc_call", call_args("tab", waiting), &abort);
  ASSERT_TRUE(started(r));
  // Cancels through the handle of the command itself, not through grpc_cancel, and must end the
  // call in the same way.
  abort->cancel();
  auto answer = r->wait();
  ASSERT_TRUE(answer && answer->ok()) << show(answer);
  EXPECT_EQ(answer->value()["status"], 499);

  // The channel refuses the events, so nothing is recorded and started() could not be used. No
  // cancel is sent either: the refused event alone has to end the call.
  auto gone = start("grpc_call", call_args("gone", waiting), nullptr, false);
  auto ended = gone->wait();
  ASSERT_TRUE(ended && ended->ok()) << show(ended);
  EXPECT_EQ(ended->value()["statusText"], "CANCELLED");
}

TEST_F(GrpcCommands, DescribeByReflectionAndFromProtoFilesOfTheCollectionFolder) {
  auto d = call("grpc_describe", {{"request", grpc_request("EmptyCall")}, {"variables", json::object()}, {"options", kOptions}});
  ASSERT_TRUE(d && d->ok()) << show(d);
  EXPECT_EQ(d->value()["services"][0]["name"], kSvc);
  EXPECT_EQ(d->value()["services"][0]["methods"][1]["template"].get<std::string>().substr(0, 1), "{");

  molvek::test::TempDir folder;
  std::filesystem::create_directories(folder.path + "/protos");
  std::filesystem::copy_file(molvek::test::source_dir() + "/tests/grpc/protos/shapes.proto", folder.path + "/protos/shapes.proto");
  // The proto path is relative to collectionPath, given below. The answer lists the file as
  // shapes.proto, without the protos folder it was found in.
  auto proto = grpc_request("Place", "", {{"source", "proto"}, {"protoFiles", {"protos/shapes.proto"}}, {"importPaths", json::array()}});
  proto["url"] = "grpc://127.0.0.1:1";  // no server is needed
  auto p = call("grpc_describe", {{"request", proto}, {"variables", json::object()}, {"options", kOptions}, {"collectionPath", folder.path}});
  ASSERT_TRUE(p && p->ok()) << show(p);
  EXPECT_EQ(p->value()["services"][0]["name"], "shapes.Shop");
  EXPECT_EQ(p->value()["files"], json::array({"shapes.proto"}));

  auto unreachable = grpc_request("EmptyCall");
  // The same address as above, but now the source is reflection, which needs a connection and so
  // fails.
  unreachable["url"] = "grpc://127.0.0.1:1";
  auto u = call("grpc_describe", {{"request", unreachable}, {"variables", json::object()}, {"options", kOptions}});
  ASSERT_TRUE(u);
  EXPECT_EQ(show(u), R"(error "transport error: Connection refused")");
}

}  // namespace
}  // namespace molvek_lib::testing
