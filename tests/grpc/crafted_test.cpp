// Answers no well-behaved server gives: a python3-h2 peer that answers each crafted.Svc method
// in its own way, and a python3-grpcio peer whose reflection is v1alpha only (or broken).
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "core/util/base64.hpp"
#include "tests/support/loopback.hpp"
#include "tests/grpc/harness.hpp"
#include "tests/peers/tls/pki.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::grpc {
namespace {

using testing::run;

const char* kPython = "/usr/bin/python3";  // Debian's, which has python3-h2 and python3-grpcio

std::string peer_script(const std::string& name) { return test::source_dir() + "/tests/peers/grpc/" + name; }

// The function-local static starts the peer on the first call and keeps it for the rest of the
// run, so every test that uses it talks to the same process and port.
const test::ChildPeer& crafted() {
  static test::ChildPeer peer({kPython, peer_script("crafted.py")});
  return peer;
}

// Member order matters: pki is built on dir.path, so dir has to come first. Destruction runs the
// other way, so the directory goes last.
struct TlsFiles {
  TlsFiles() : pki(dir.path) {
    server = pki.issue({"localhost", {"localhost"}, {"127.0.0.1"}, -1, 30, false, false, 0, "", "server"});
  }
  test::TempDir dir;
  testpeers::Pki pki;
  testpeers::Issued server;
};

// The schema comes from crafted.proto on disk and not from the server, so these tests don't depend
// on the peer offering reflection.
model::GrpcSettings crafted_settings(const std::string& method, std::string message = "{}") {
  model::GrpcSettings s;
  s.service = "crafted.Svc";
  s.method = method;
  s.message = std::move(message);
  s.source = model::GrpcSource::proto;
  s.protoFiles = {std::filesystem::absolute(testing::protos() + "/crafted.proto").string()};
  return s;
}

// What a finished call left behind: its outcome, and the kind of each event in the order the sink
// received them.
struct Ended {
  CallOutcome outcome;
  std::vector<std::string> kinds;
};

// Makes one call in two stages: call_grpc does the setup, then drive_call sends the default "{}"
// message and runs the call to its end. A setup failure is thrown, so an Ended describes only a
// call that got past setup.
Ended call(const std::string& url, const std::string& method, std::uint64_t timeout_ms = 5000,
           transport::SendOptions o = {}, HeaderPairs headers = {}) {
  // Overwrites any timeout the caller put in o, so that setup and the call itself work from the
  // same timeout_ms.
  o.timeoutMs = timeout_ms;
  o.trace = false;
  resolve::ResolvedRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = std::move(headers);
  auto s = crafted_settings(method);
  auto setup = run(call_grpc(testing::pool().get_executor(), r, s, o, {}));
  if (!setup) throw std::runtime_error(setup.error().message);
  // The sink may run on another thread, hence the mutex. It holds both objects by shared_ptr, so
  // they live as long as any copy of it does.
  auto kinds = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  EventSink sink = [kinds, mutex](const Json& e) {
    std::lock_guard lock(*mutex);
    kinds->push_back(e["kind"].get<std::string>());
    return true;
  };
  Ended e;
  e.outcome = run(drive_call(std::move(*setup), s.message, {}, call_timeout(timeout_ms), sink));
  e.kinds = *kinds;
  return e;
}

TEST(Crafted, AnswersEndAsTheirStatus) {
  const std::string url = "grpc://127.0.0.1:" + std::to_string(crafted().port("port"));
  struct Case {
    const char* method;
    std::uint64_t timeout_ms;
    std::int32_t code;
    std::string message_start;
  };
  // The codes are gRPC status numbers: 2 UNKNOWN, 4 DEADLINE_EXCEEDED, 5 NOT_FOUND, 8
  // RESOURCE_EXHAUSTED, 13 INTERNAL, 14 UNAVAILABLE. In "Huge", 5242880 bytes is 5 MiB against a
  // limit of 4194304, which is 4 MiB. An empty message_start leaves the message unchecked.
  const Case kCases[] = {
      {"TrailersOnly", 5000, 5, "not here: \xe2\x9c\x93"},
      {"Undecodable", 5000, 13, "could not decode the response as crafted.Text: "},
      {"Late", 100, 4, "no answer before the timeout"},
      {"Soon", 300, 0, ""},
      {"Reset", 5000, 14, "the server reset the stream (REFUSED_STREAM)"},
      {"Huge", 5000, 8, "the server sent a message of 5242880 bytes; at most 4194304 are taken"},
      {"Http500", 5000, 2, "the server answered with HTTP status 500"},
      {"NoTrailers", 5000, 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method);
    auto e = call(url, c.method, c.timeout_ms);
    EXPECT_EQ(e.outcome.code, c.code) << e.outcome.message;
    // rfind with position 0 can match only at the start, so this is a prefix test; an empty prefix
    // gives 0 for any message.
    EXPECT_EQ(e.outcome.message.rfind(c.message_start, 0), 0u) << e.outcome.message;
    // Must be an ASSERT, since back() on an empty vector is undefined.
    ASSERT_FALSE(e.kinds.empty());
    EXPECT_EQ(e.kinds.back(), "end");
  }
  auto dribble = call(url, "Dribble");
  ASSERT_EQ(dribble.outcome.code, 0) << dribble.outcome.message;
  // Comparing whole vectors checks the number and order of the messages as well as their two-space
  // JSON layout.
  EXPECT_EQ(dribble.outcome.messages, (std::vector<std::string>{"{\n  \"text\": \"first\"\n}", "{\n  \"text\": \"second\"\n}"}));

  auto trailers_only = call(url, "TrailersOnly");
  EXPECT_EQ(trailers_only.kinds, (std::vector<std::string>{"start", "message", "halfClose", "end"}));
  EXPECT_EQ(trailers_only.outcome.trailers, (HeaderPairs{{"x-debug", "trailers-only"}}));
}

TEST(Crafted, RequestHeadersAsSent) {
  // Declared before the peer so that the certificate and key files outlast the process started
  // with them.
  TlsFiles files;
  test::ChildPeer secure({kPython, peer_script("crafted.py"), "--tls", files.server.cert.string(), files.server.key.string()});
  struct Case {
    std::string url;
    bool tls;
  };
  const Case kCases[] = {{"grpc://127.0.0.1:" + std::to_string(crafted().port("port")), false},
                         {"grpcs://127.0.0.1:" + std::to_string(secure.port("port")), true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    transport::SendOptions o;
    // With the system store off, the test CA added below is the only root the TLS case can rely
    // on.
    o.tls.useSystemCa = false;
    o.tls.ca.push_back({"ca", "test", files.pki.ca().cert.string(), true});
    // The length 3 is needed because the bytes begin with a zero, where a plain C string would
    // end. gRPC carries "-bin" header values as base64, so the value is encoded here and decoded
    // again for the check.
    auto e = call(c.url, "Echo", 5000, o, {{"x-high", "caf\xc3\xa9"}, {"trace-bin", util::base64_encode(std::string("\x00\x01\x02", 3))}});
    ASSERT_EQ(e.outcome.code, 0) << e.outcome.message;
    // Parsed twice: the answer is a JSON message whose "text" is itself a JSON object of the
    // headers the peer saw.
    auto seen = Json::parse(Json::parse(e.outcome.messages.at(0))["text"].get<std::string>());
    EXPECT_EQ(seen[":scheme"], c.tls ? "https" : "http");
    EXPECT_EQ(seen[":authority"], c.url.substr(c.url.find("//") + 2));
    EXPECT_EQ(seen[":path"], "/crafted.Svc/Echo");
    EXPECT_EQ(seen["te"], "trailers");
    EXPECT_EQ(seen["content-type"], "application/grpc");
    EXPECT_EQ(seen["grpc-timeout"], "5000m");
    EXPECT_EQ(seen["x-high"], "caf\xc3\xa9");  // bytes from 0x80 pass unchanged
    EXPECT_EQ(*util::base64_decode(seen["trace-bin"].get<std::string>()), std::string("\x00\x01\x02", 3));
  }
}

TEST(Crafted, AServerThatStopsReadingGetsAtMost64QueuedMessages) {
  // The request stream is fed without waiting: once the server's window is spent and 64
  // messages wait, the next one is refused with an "error" event and the call goes on.
  const std::string url = "grpc://127.0.0.1:" + std::to_string(crafted().port("port"));
  resolve::ResolvedRequest r;
  r.method = "POST";
  r.url = url;
  auto s = crafted_settings("Stall");
  transport::SendOptions o;
  o.trace = false;
  auto setup = run(call_grpc(testing::pool().get_executor(), r, s, o, {}));
  ASSERT_TRUE(setup) << setup.error().message;
  CallControl control;
  control.queue = std::make_shared<CommandQueue>(testing::pool().get_executor(), kQueueRoom);
  control.cancel = std::make_shared<CancelSignal>();
  // Around 8 KB each, so HTTP/2's default window of 65535 bytes would be spent after about eight
  // of them.
  const std::string big = R"({"text": ")" + std::string(8000, 'x') + R"("})";
  auto queue = control.queue;
  auto cancel = control.cancel;
  auto errors = std::make_shared<std::vector<std::string>>();
  auto outs = std::make_shared<int>(0);
  // Eight messages start the flow, and the sink queues a replacement for each "message" event, so
  // pressure continues without a separate sending thread.
  for (int i = 0; i < 8; ++i) queue->try_send(boost::system::error_code{}, CallCommand(SendMessage{big}));
  EventSink sink = [=](const Json& e) {
    if (e["kind"] == "message") {
      ++*outs;
      queue->try_send(boost::system::error_code{}, CallCommand(SendMessage{big}));
    } else if (e["kind"] == "error") {
      errors->push_back(e["message"]);
      // The call runs without a deadline, so this cancel is what ends it; the expected code 1 is
      // CANCELLED.
      cancel->fire();
    }
    return true;
  };
  // The first nullopt means no message is passed directly, so they all come from control.queue;
  // the second means no deadline.
  auto outcome = run(drive_call(std::move(*setup), std::nullopt, control, std::nullopt, sink));
  EXPECT_EQ(outcome.code, 1);
  ASSERT_FALSE(errors->empty());
  EXPECT_EQ(errors->front(), "the call is not accepting messages");
  EXPECT_GE(*outs, 64);
}

// Regression: calls to a server that accepts and never answers all reach their
// deadline together, round after round, each connection on its own strand; a call to a real
// server afterwards still ends well.
TEST(Crafted, CallsTimingOutTogether) {
  {
    const test::SilentPeer peer;
    const std::string silent = "grpc://127.0.0.1:" + std::to_string(peer.port());
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      std::atomic<int> deadline_exceeded{0};
      // Joined before the count is read and before the locals captured by reference go away. Three
      // rounds of 250 threads make 750 calls.
      std::vector<std::thread> callers;
      for (int i = 0; i < 250; ++i)
        callers.emplace_back([&] { deadline_exceeded += call(silent, "Soon", 100).outcome.code == 4 ? 1 : 0; });
      for (auto& t : callers) t.join();
      EXPECT_EQ(deadline_exceeded, 250);
    }
  }
  auto normal = call("grpc://127.0.0.1:" + std::to_string(crafted().port("port")), "Soon", 5000);
  EXPECT_EQ(normal.outcome.code, 0) << normal.outcome.message;
}

// A serialized descriptor may hold zero bytes, which a command-line argument can't carry; base64
// makes it plain text.
std::string descriptor_b64(const pb::FileDescriptorProto& file) { return util::base64_encode(file.SerializeAsString()); }

TEST(Reflection, V1AlphaFallbackAndItsFailures) {
  auto schema = testing::compiled("crafted.proto");
  pb::FileDescriptorProto crafted_file;
  schema->files.front()->CopyTo(&crafted_file);
  // A file whose import and method types are defined nowhere in the test, so a schema built from
  // it can't be complete.
  pb::FileDescriptorProto needs;
  needs.set_name("needs.proto");
  needs.set_syntax("proto3");
  needs.set_package("needs");
  needs.add_dependency("dep/missing.proto");
  auto* svc = needs.add_service();
  svc->set_name("Svc");
  auto* m = svc->add_method();
  m->set_name("Call");
  m->set_input_type(".dep.Thing");
  m->set_output_type(".dep.Thing");

  struct Case {
    const char* mode;
    std::string service;
    pb::FileDescriptorProto file;
    std::string error_start;  // empty: a schema
  };
  const Case kCases[] = {
      {"ok", "crafted.Svc", crafted_file, ""},
      {"none", "crafted.Svc", crafted_file, "the server does not support reflection; add its .proto files instead (Schema: Proto files)"},
      {"bad", "crafted.Svc", crafted_file, "bad descriptor from server: "},
      {"missing", "needs.Svc", needs, "schema from the server is incomplete: "},
      {"denied", "crafted.Svc", crafted_file, "PERMISSION_DENIED: no reflection for you"},
      {"close", "crafted.Svc", crafted_file, ""},
      {"hangup", "crafted.Svc", crafted_file, "the server closed the reflection stream"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    // Each case gets its own process, because the mode, service and descriptor are fixed by its
    // arguments.
    test::ChildPeer peer({kPython, peer_script("fallback.py"), c.mode, c.service, descriptor_b64(c.file)});
    auto target = *parse_target("127.0.0.1:" + std::to_string(peer.port("port")));
    transport::SendOptions o;
    auto channel = run(connect_channel(testing::pool().get_executor(), target, o));
    ASSERT_TRUE(channel) << channel.error().message;
    auto pool = run(reflect_schema(*channel, {}));
    if (c.error_start.empty()) {
      ASSERT_TRUE(pool) << pool.error().message;
      auto d = describe_pool(**pool);
      // mode is a const char*, so it is turned into a std::string to compare text and not
      // pointers. Of the two cases that expect a schema, only "ok" should list a service.
      if (std::string(c.mode) == "ok") {
        ASSERT_EQ(d["services"].size(), 1u);
        EXPECT_EQ(d["services"][0]["name"], "crafted.Svc");
      } else {
        EXPECT_EQ(d["services"], Json::array());  // the stream closed: the service's files never came
      }
    } else {
      ASSERT_FALSE(pool);
      EXPECT_EQ(pool.error().message.rfind(c.error_start, 0), 0u) << pool.error().message;
    }
  }
}

}  // namespace
}  // namespace molvek::grpc
