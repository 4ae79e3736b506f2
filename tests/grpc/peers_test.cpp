// The gRPC client against real peers on 127.0.0.1: @grpc/grpc-js with @grpc/reflection (plain,
// TLS, client certificate required), a python3-grpcio server whose reflection is v1alpha only,
// a python3-h2 server for crafted HTTP/2 answers, and openssl s_server offering only http/1.1.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "core/util/base64.hpp"
#include <unistd.h>

#include "tests/grpc/harness.hpp"
#include "tests/support/loopback.hpp"
#include "tests/peers/tls/pki.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::grpc {
namespace {

using testing::run;
namespace fs = std::filesystem;

// Runs real gRPC calls and channel set-ups against servers started as child processes, and checks
// outcomes, event order and error texts. The Interop tests go through drive, which sets a call up
// with call_grpc, queues the planned messages, then runs drive_call with a sink that stores the
// events. The Channel tests use call_grpc themselves, so that a set-up error can be compared
// instead of thrown. Certificates and the shared peers are function-local statics, started at
// first use and kept until the process ends.
struct Tls {
  Tls() : pki(dir.path) {
    server = pki.issue({"localhost", {"localhost"}, {"127.0.0.1"}, -1, 30, false, false, 0, "", "server"});
    client = pki.issue({"client", {}, {}, -1, 30, false, false, 0, "", "client"});
  }
  // Members are built in the order they are declared and pki takes dir.path, so dir must stay
  // above it.
  test::TempDir dir;
  testpeers::Pki pki;
  testpeers::Issued server, client;
};
Tls& tls() {
  static Tls t;
  return t;
}

const test::ChildPeer& node_plain() {
  static test::ChildPeer peer({"node", test::source_dir() + "/tests/peers/grpc/server.js"});
  return peer;
}
// The first call starts both servers, whichever one is asked for, since both statics are
// initialised before the return. The Tls object is complete before either peer is, so it is
// destroyed after them.
const test::ChildPeer& node_tls(bool client_cert) {
  // Takes the choice as a parameter: reading client_cert here would give both statics whatever the
  // first caller asked for.
  auto argv = [&](bool cc) {
    std::vector<std::string> a = {"node", test::source_dir() + "/tests/peers/grpc/server.js", "--tls",
                                  tls().server.cert.string(), tls().server.key.string(), tls().pki.ca().cert.string()};
    if (cc) a.push_back("--client-cert");
    return a;
  };
  static test::ChildPeer plain_tls(argv(false));
  static test::ChildPeer mutual(argv(true));
  return client_cert ? mutual : plain_tls;
}

std::string url_of(const test::ChildPeer& peer, bool secure = false) {
  return std::string(secure ? "grpcs://" : "grpc://") + "127.0.0.1:" + std::to_string(peer.port("port"));
}

transport::SendOptions options(std::uint64_t timeout_ms = 5000) {
  transport::SendOptions o;
  o.timeoutMs = timeout_ms;
  o.trace = false;
  return o;
}

transport::SendOptions trusting(bool with_client_cert) {
  auto o = options();
  // With the system store off, a connection cannot pass because of some CA that happens to be
  // installed on the machine.
  o.tls.useSystemCa = false;
  o.tls.ca.push_back({"ca", "test ca", tls().pki.ca().cert.string(), true});
  if (with_client_cert) o.tls.client.push_back({"c", "127.0.0.1", tls().client.cert.string(), tls().client.key.string(), "", "", true});
  return o;
}

model::GrpcSettings settings(std::string service, std::string method, std::string message = "") {
  model::GrpcSettings s;
  s.service = std::move(service);
  s.method = std::move(method);
  s.message = std::move(message);
  return s;
}

resolve::ResolvedRequest request(std::string url, HeaderPairs headers = {}) {
  resolve::ResolvedRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

struct Recorded {
  std::mutex mutex;
  std::vector<Json> events;
  std::vector<std::string> kinds() {
    std::lock_guard lock(mutex);
    std::vector<std::string> k;
    for (auto& e : events) k.push_back(e["kind"].get<std::string>() + (e.contains("direction") ? ":" + e["direction"].get<std::string>() : ""));
    return k;
  }
};

struct Driven {
  CallOutcome outcome;
  std::vector<Json> events;
  std::vector<std::string> kinds;
};

// With end false the request side stays open, so a call that waits for the client's end is still
// running when the cancel comes. An empty timeout_ms hands drive_call no time-out.
struct CallPlan {
  std::vector<std::string> sends;  // queued before the call is driven
  bool end = true;                 // HalfClose after them
  std::function<void(const Json&, CancelSignal&)> on_event;  // may fire the cancel
  std::optional<std::uint64_t> timeout_ms = 5000;
};

Driven drive(const std::string& url, const model::GrpcSettings& s, CallPlan plan = {}, transport::SendOptions o = options(),
             HeaderPairs headers = {}) {
  auto setup = run(call_grpc(testing::pool().get_executor(), request(url, headers), s, o, {}));
  if (!setup) throw std::runtime_error("set-up failed: " + setup.error().message);
  CallControl control;
  control.queue = std::make_shared<CommandQueue>(testing::pool().get_executor(), kQueueRoom);
  control.cancel = std::make_shared<CancelSignal>();
  // Nothing receives yet, so a plan's messages and its HalfClose must fit together in the
  // kQueueRoom slots: try_send does not wait for room. HalfClose goes in last because it ends the
  // request side.
  for (auto& m : plan.sends) control.queue->try_send(boost::system::error_code{}, CallCommand(SendMessage{m}));
  if (plan.end) control.queue->try_send(boost::system::error_code{}, CallCommand(HalfClose{}));
  auto recorded = std::make_shared<Recorded>();
  auto cancel = control.cancel;
  auto on_event = plan.on_event;
  EventSink sink = [recorded, cancel, on_event](const Json& e) {
    {
      std::lock_guard lock(recorded->mutex);
      recorded->events.push_back(e);
    }
    // Called after the lock is released: a callback may fire the cancel, and if that led straight
    // to another event, taking the same std::mutex again would deadlock.
    if (on_event) on_event(e, *cancel);
    return true;
  };
  std::optional<std::string> first;
  // A method without client streaming gets its one message from the settings; a client-streaming
  // one starts with none and takes its messages from the queue.
  if (!setup->method->client_streaming()) first = s.message;
  std::optional<std::chrono::milliseconds> timeout;
  if (plan.timeout_ms) timeout = call_timeout(*plan.timeout_ms);
  const pb::MethodDescriptor* method = setup->method;
  (void)method;
  Driven d;
  // setup is moved away here, so whatever is needed from it, such as the method's streaming kind,
  // must be read above.
  d.outcome = run(drive_call(std::move(*setup), first, control, timeout, sink));
  d.kinds = recorded->kinds();
  d.events = recorded->events;
  return d;
}

const std::string kSvc = "molvek.test.TestService";

TEST(Interop, CasesThroughTheDriver) {
  const std::string url = url_of(node_plain());
  const std::string big = R"({"responseSize": 314159, "payload": {"body": ")" + util::base64_encode(std::string(271828, '\0')) + R"("}})";
  struct Case {
    const char* name;
    const char* method;
    std::string message;
    CallPlan plan;
    std::int32_t code;
    std::vector<std::string> kinds;
    std::function<void(const Driven&)> check;
  };
  // kind is captured by value because the callback runs after cancel_on has returned. The text is
  // built as in Recorded::kinds, so message:in means the same in both.
  auto cancel_on = [](std::string kind) {
    return [kind](const Json& e, CancelSignal& c) {
      std::string k = e["kind"].get<std::string>() + (e.contains("direction") ? ":" + e["direction"].get<std::string>() : "");
      if (k == kind) c.fire();
    };
  };
  // In the client-streaming case, AAAA and AAAAAAAA decode to 3 and 6 bytes, hence the sum of 9. A
  // 100 ms time-out ends a unary call that sleeps 3000 ms with code 4, yet a server stream given 1
  // ms must still deliver its 3 messages. An invalid first message ends the call with code 3,
  // whereas an invalid queued one gives an error event and the call goes on with the next.
  const std::vector<Case> kCases = {
      {"empty unary", "EmptyCall", "", {}, 0, {"start", "message:out", "halfClose", "headers", "message:in", "end"},
       [](const Driven& d) {
         EXPECT_EQ(d.outcome.messages, std::vector<std::string>{"{}"});
         // events[1] is message:out, right after start. A message with no fields set takes 0 bytes
         // in protobuf, although its JSON is {}.
         EXPECT_EQ(d.events[1]["size"], 0);
       }},
      {"large unary", "UnaryCall", big, {}, 0, {"start", "message:out", "halfClose", "headers", "message:in", "end"},
       [](const Driven& d) {
         auto body = Json::parse(d.outcome.messages.at(0))["payload"]["body"].get<std::string>();
         // Compared after decoding, since 314159 bytes are 418880 characters of base64.
         EXPECT_EQ(util::base64_decode(body)->size(), 314159u);
         EXPECT_GT(d.events[1]["size"].get<std::size_t>(), 271828u);
       }},
      {"client streaming", "StreamingInputCall", "",
       CallPlan{{R"({"payload": {"body": "AAAA"}})", R"({"payload": {"body": "AAAAAAAA"}})"}, true, nullptr, 5000}, 0,
       {"start", "message:out", "message:out", "halfClose", "headers", "message:in", "end"},
       [](const Driven& d) { EXPECT_EQ(Json::parse(d.outcome.messages.at(0))["aggregatedPayloadSize"], 9); }},
      {"server streaming", "StreamingOutputCall",
       R"({"responseParameters": [{"size": 3}, {"size": 1}, {"size": 0}]})", {}, 0,
       {"start", "message:out", "halfClose", "headers", "message:in", "message:in", "message:in", "end"},
       [](const Driven& d) { EXPECT_EQ(d.outcome.messages.size(), 3u); }},
      {"ping-pong", "FullDuplexCall", "",
       CallPlan{{R"({"responseParameters": [{"size": 1}]})", R"({"responseParameters": [{"size": 2}]})"}, true, nullptr, 5000},
       0, {}, [](const Driven& d) {
         EXPECT_EQ(d.outcome.messages.size(), 2u);
         // Where halfClose falls among the replies depends on timing, so just the last event is
         // fixed.
         EXPECT_EQ(d.kinds.back(), "end");
       }},
      {"status code and message", "UnaryCall", R"({"responseStatus": {"code": 2, "message": "test status message \t\n"}})",
       {}, 2, {}, [](const Driven& d) {
         // The newline travels percent-encoded in grpc-message; equality shows that it is decoded
         // and that the trailing blanks are not trimmed.
         EXPECT_EQ(d.outcome.message, "test status message \t\n");
         EXPECT_EQ(d.outcome.codeName, "UNKNOWN");
         bool debug = false;
         for (auto& t : d.outcome.trailers) debug |= t.first == "x-debug";
         EXPECT_TRUE(debug);
       }},
      {"not found with trailer", "UnaryCall", R"({"responseStatus": {"code": 5, "message": "nothing here"}})", {}, 5, {},
       [](const Driven& d) {
         EXPECT_EQ(d.outcome.codeName, "NOT_FOUND");
         auto r = call_response(d.outcome);
         // call_response turns gRPC code 5 into HTTP status 404 and is expected to put the status
         // message in the last header.
         EXPECT_EQ(r.status, 404);
         EXPECT_EQ(r.headers.back().second, "nothing here");
       }},
      {"timeout on a sleeping server", "UnaryCall", R"({"sleepMs": "3000"})", CallPlan{{}, true, nullptr, 100}, 4, {},
       [](const Driven& d) { EXPECT_FALSE(d.outcome.byClient); }},
      {"server stream outlives its timeout", "StreamingOutputCall", R"({"count": 3})", CallPlan{{}, true, nullptr, 1}, 0, {},
       [](const Driven& d) { EXPECT_EQ(d.outcome.messages.size(), 3u); }},
      {"cancel after begin", "StreamingInputCall", "", CallPlan{{}, false, cancel_on("start"), 5000}, 1, {"start", "end"},
       [](const Driven& d) {
         EXPECT_TRUE(d.outcome.byClient);
         EXPECT_EQ(d.outcome.message, "cancelled");
       }},
      {"cancel after first response", "FullDuplexCall", "",
       CallPlan{{R"({"responseParameters": [{"size": 1}]})"}, false, cancel_on("message:in"), 5000}, 1, {},
       [](const Driven& d) {
         EXPECT_TRUE(d.outcome.byClient);
         EXPECT_EQ(d.outcome.messages.size(), 1u);
       }},
      {"unimplemented method", "UnimplementedCall", "", {}, 12, {"start", "message:out", "halfClose", "end"}, nullptr},
      {"invalid first message", "UnaryCall", R"({"responseSize": "x"})", {}, 3, {"start", "end"},
       [](const Driven& d) { EXPECT_TRUE(d.outcome.message.starts_with("message is not a valid molvek.test.SimpleRequest")); }},
      {"a bad queued message is an error event", "StreamingInputCall", "",
       CallPlan{{R"({"payload": 5})", R"({"payload": {"body": "AAAA"}})"}, true, nullptr, 5000}, 0,
       {"start", "error", "message:out", "halfClose", "headers", "message:in", "end"}, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto d = drive(url, settings(kSvc, c.method, c.message), c.plan);
    EXPECT_EQ(d.outcome.code, c.code) << d.outcome.message;
    if (!c.kinds.empty()) {
      EXPECT_EQ(d.kinds, c.kinds);
    }
    ASSERT_FALSE(d.events.empty());
    EXPECT_EQ(d.events.back()["kind"], "end");
    EXPECT_EQ(d.events.back()["code"], c.code);
    if (c.check) c.check(d);
  }
}

TEST(Interop, CustomMetadataBothWays) {
  // The server echoes one value in its headers and the other in its trailers. The first name is
  // sent in mixed case and looked for in lower case below, as HTTP/2 field names are lower case.
  auto d = drive(url_of(node_plain()), settings(kSvc, "UnaryCall", "{}"), {}, options(),
                 {{"X-Grpc-Test-Echo-Initial", "test_initial_metadata_value"},
                  {"x-grpc-test-echo-trailing-bin", util::base64_encode("\xab\xab\xab")}});
  ASSERT_EQ(d.outcome.code, 0) << d.outcome.message;
  bool initial = false;
  for (auto& h : d.outcome.headers) initial |= h == std::pair<std::string, std::string>{"x-grpc-test-echo-initial", "test_initial_metadata_value"};
  EXPECT_TRUE(initial);
  bool trailing = false;
  // A name ending in -bin carries base64 text: the bytes ab ab ab are 24 bits, so four characters,
  // q6ur, without padding.
  for (auto& t : d.outcome.trailers) trailing |= t == std::pair<std::string, std::string>{"x-grpc-test-echo-trailing-bin", "q6ur"};
  EXPECT_TRUE(trailing);
  auto seen = Json::parse(d.outcome.messages.at(0))["metadata"];
  EXPECT_EQ(seen["x-grpc-test-echo-initial"], "test_initial_metadata_value");
  EXPECT_EQ(seen["user-agent"].get<std::string>().rfind("molvek-grpc/", 0), 0u) << seen.dump();
}

TEST(Interop, AStreamOfManyMessagesIsKeptBoundedButEveryEventArrives) {
  auto d = drive(url_of(node_plain()), settings(kSvc, "StreamingOutputCall", R"({"count": 12000})"));
  ASSERT_EQ(d.outcome.code, 0) << d.outcome.message;
  std::size_t in = 0;
  for (auto& k : d.kinds) in += k == "message:in";
  EXPECT_EQ(in, 12000u);
  // The outcome stops at 10000 messages, so 2000 of the 12000 are missing from it although the
  // sink saw each one.
  EXPECT_EQ(d.outcome.messages.size(), 10000u);
}

TEST(Reflection, LoadsTheSchemaAndDescribesIt) {
  // By name: the resolver's addresses are tried in turn (localhost may give ::1 first).
  auto target = *parse_target("localhost:" + std::to_string(node_plain().port("port")));
  auto channel = run(connect_channel(testing::pool().get_executor(), target, options()));
  ASSERT_TRUE(channel) << channel.error().message;
  auto pool = run(reflect_schema(*channel, {}));
  ASSERT_TRUE(pool) << pool.error().message;
  auto d = describe_pool(**pool);
  ASSERT_EQ(d["services"].size(), 1u) << d.dump();
  EXPECT_EQ(d["services"][0]["name"], kSvc);
  // grpc-js names its files by package and sends them without import lists.
  EXPECT_EQ(d["files"], Json::array({"google_protobuf.proto", "molvek_test.proto"}));
  EXPECT_TRUE(d["messages"].contains("google.protobuf.Timestamp"));
}

// A server's reflection answer may describe a message with 50 fields of its own type;
// its template is bounded like one from a .proto file.
TEST(Reflection, TemplateOfAWideRecursiveTypeFromAServerIsBounded) {
  test::TempDir dir;
  {
    // The stream has its own block so that the file is flushed and closed before node reads it.
    std::ofstream out(dir.path + "/bomb.proto");
    out << "syntax = \"proto3\";\npackage bomb;\nmessage Wide {\n  string label = 1;\n";
    // label has field number 1, so f0 gets 2 and f49 gets 51.
    for (int i = 0; i < 50; ++i) out << "  Wide f" << i << " = " << i + 2 << ";\n";
    out << "}\nservice Bomb { rpc Go(Wide) returns (Wide); }\n";
  }
  // Not one of the shared peers, because it serves this test's own folder. Declared after dir, it
  // is destroyed before the folder is.
  test::ChildPeer peer({"node", test::source_dir() + "/tests/peers/grpc/server.js", "--protos", dir.path});
  auto target = *parse_target("127.0.0.1:" + std::to_string(peer.port("port")));
  auto channel = run(connect_channel(testing::pool().get_executor(), target, options()));
  ASSERT_TRUE(channel) << channel.error().message;
  auto pool = run(reflect_schema(*channel, {}));
  ASSERT_TRUE(pool) << pool.error().message;
  const Json d = describe_pool(**pool);
  const Json* go = nullptr;
  for (const auto& svc : d["services"])
    if (svc["name"] == "bomb.Bomb") go = &svc["methods"][0];
  ASSERT_NE(go, nullptr) << d["services"].dump();
  const std::string& text = (*go)["template"].get_ref<const std::string&>();
  // Each further level multiplies the nested objects by 50: the top one holds 50, the next would
  // hold 2500. Without a limit on depth and size, the template of a self-referring type would
  // never end.
  EXPECT_LE(text.size(), kTemplateMaxBytes);
  const Json t = Json::parse(text);
  EXPECT_EQ(t.size(), 51u);
  EXPECT_EQ(t["f0"].size(), 51u);       // depth 1 filled
  EXPECT_EQ(t["f0"]["f0"], Json::object());  // depth 2 left empty
}

TEST(Channel, TlsWithTheTestCaAndAClientCertificate) {
  struct Case {
    const char* name;
    bool peer_wants_cert;
    transport::SendOptions o;
    bool ok;
    const char* error_part;
  };
  auto insecure = options();
  // The test CA is not added to this set, so the case shows that switching verification off is
  // enough to connect.
  insecure.verifyTls = false;
  const Case kCases[] = {
      {"trusted CA", false, trusting(false), true, ""},
      {"verification off", false, insecure, true, ""},
      {"unknown CA", false, [] { auto o = options(); o.tls.useSystemCa = false; return o; }(), false, "transport error: "},
      {"client certificate presented", true, trusting(true), true, ""},
      {"client certificate missing", true, trusting(false), false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string url = url_of(node_tls(c.peer_wants_cert), true);
    auto setup = run(call_grpc(testing::pool().get_executor(), request(url), settings(kSvc, "EmptyCall"), c.o, {}));
    // A missing client certificate may be refused here or during the call below: in TLS 1.3 the
    // client can finish its handshake before the server has judged the certificate. Either way
    // counts as the expected failure, so the case gives no fixed text.
    if (!setup) {
      EXPECT_FALSE(c.ok) << setup.error().message;
      EXPECT_NE(setup.error().message.find(c.error_part), std::string::npos) << setup.error().message;
      continue;
    }
    auto outcome = run(drive_call(std::move(*setup), std::string(), {}, std::nullopt, nullptr));
    EXPECT_EQ(outcome.code == 0, c.ok) << outcome.message;
  }
}

TEST(Channel, ConnectFailuresGiveTheirTexts) {
  auto cannot = [](std::string url, transport::SendOptions o = options()) {
    auto setup = run(call_grpc(testing::pool().get_executor(), request(url), settings(kSvc, "EmptyCall"), o, {}));
    return setup ? std::string("(connected)") : setup.error().message;
  };
  EXPECT_EQ(cannot("my svc:50051"), "invalid address: invalid uri character");
  // The port is expected to have no listener, so the system refuses the connection at once.
  EXPECT_EQ(cannot("grpc://127.0.0.1:" + std::to_string(molvek::test::reserved_port())), "transport error: Connection refused");
  auto unreadable = options();
  unreadable.tls.ca.push_back({"x", "x", "/nonexistent/ca.pem", true});
  // A plain target never reads the TLS files; a TLS target fails with the TLS set-up's own text.
  EXPECT_EQ(cannot(url_of(node_plain()), unreadable), "(connected)");
  EXPECT_EQ(cannot(url_of(node_tls(false), true), unreadable).rfind("CA certificate", 0), 0u);

  // A server that takes the connection and never speaks: the TLS handshake waits out the
  // connect time-out, raised to its floor of 1 s.
  int silent_port = 0;
  // Nothing calls accept: the kernel completes the TCP connection from the backlog, so connecting
  // works and it is the TLS handshake that gets no answer.
  int silent = test::listen_loopback(4, silent_port);
  EXPECT_EQ(cannot("grpcs://127.0.0.1:" + std::to_string(silent_port), options(0)), "transport error: deadline has elapsed");
  ::close(silent);

  // A TLS server that agrees only to HTTP/1.1 is refused by its ALPN answer.
  testpeers::Process http1({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", tls().server.cert.string(), "-key",
                            tls().server.key.string(), "-alpn", "http/1.1", "-www"},
                           "ACCEPT");
  // The test CA is trusted here so that the certificate passes and the ALPN answer is what remains
  // to refuse the server.
  auto o = trusting(false);
  EXPECT_EQ(cannot("grpcs://127.0.0.1:" + std::to_string(http1.accept_port()), o),
            "transport error: the server did not agree to HTTP/2 over TLS (ALPN h2); is this a gRPC endpoint?");
}

}  // namespace
}  // namespace molvek::grpc
