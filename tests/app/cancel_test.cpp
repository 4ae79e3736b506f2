// The page's abort of a call reaches the command: the send ends its transfer, so the server
// sees its connection closed. A hand-written peer on 127.0.0.1 holds every answer and records
// when the request arrived and when its connection closed.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/auth/auth_state.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/realtime/realtime.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/app/temp_dirs.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/loopback.hpp"

namespace molvek_lib::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Accepts one connection, reads the request head, never answers, and records the close.
class HoldingPeer {
 public:
  HoldingPeer() : listener_(molvek::test::listen_loopback(4, port_)), thread_([this] { run(); }) {}
  ~HoldingPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/held"; }

  /// Waits (bounded) for the request head; true when it came.
  bool wait_request() { return wait_for([&] { return received_.has_value(); }); }
  /// Waits (bounded) for the client to close the connection; the instant it was seen.
  std::optional<Clock::time_point> wait_close() {
    wait_for([&] { return closed_.has_value(); });
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  template <class Pred>
  bool wait_for(Pred pred) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), pred);
  }
  void mark(std::optional<Clock::time_point>& field) {
    std::lock_guard lock(mutex_);
    field = Clock::now();
    cv_.notify_all();
  }
  void run() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::string head;
    char buf[4096];
    bool got_head = false;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 15000) <= 0) break;  // the test gave up
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        mark(closed_);
        break;
      }
      head.append(buf, static_cast<std::size_t>(n));
      if (!got_head && head.find("\r\n\r\n") != std::string::npos) {
        got_head = true;
        mark(received_);
      }
    }
    ::close(fd);
  }

  int port_ = 0;
  int listener_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> received_;
  std::optional<Clock::time_point> closed_;
  std::thread thread_;
};

// "ok" or "error", then the message of a failed send ({message, timeline}) or the whole value.
std::string message_of(const std::optional<Answer>& a) {
  if (!a) return "unanswered";
  const json& v = a->value();
  const std::string text = v.is_object() && v.contains("message") && v["message"].is_string()
                               ? v["message"].get<std::string>()
                               : v.dump();
  return (a->ok() ? "ok " : "error ") + text;
}

TEST(Cancellation, AbortedSendClosesTheServersConnection) {
  struct Case {
    const char* command;
    json extra;        // arguments besides request, variables and options
    json request;      // fields of the request besides method, url and auth
    const char* url;   // the peer's URL with this scheme
    const char* answer;
  };
  const Case kCases[] = {
      {"send_request", json::object(), json::object(), "http", "error Request cancelled."},
      {"send_streaming", {{"id", "held-stream"}, {"onEvent", "__CHANNEL__:3"}}, json::object(), "http", "error Request cancelled."},
      {"graphql_introspect", {{"query", "{ __schema { queryType { name } } }"}}, json::object(), "http", "error Request cancelled."},
      {"grpc_describe", json::object(),
       {{"method", "GRPC"}, {"grpc", {{"service", "s.S"}, {"method", "M"}, {"message", ""}, {"source", "reflection"}}}}, "grpc",
       "error \"The schema load was cancelled.\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    FakeHost host;
    ASSERT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
    ASSERT_TRUE(host.registry.manage<realtime::Realtime>());
    HoldingPeer peer;
    json payload = c.extra;
    const std::string url = c.url + peer.url().substr(4);
    payload["request"] = {{"method", "GET"}, {"url", url}, {"auth", {{"type", "none"}}}};
    payload["request"].update(c.request);
    payload["variables"] = json::object();
    payload["options"] = {{"timeoutMs", 30000}, {"proxy", {{"mode", "none"}}}};
    auto record = std::make_shared<CallRecord>();
    auto call = make_call(host, record, c.command, payload.dump());
    auto cancellation = call.cancellation();
    ASSERT_TRUE(commands::invoke_handler(std::move(call)));
    ASSERT_TRUE(peer.wait_request());

    const auto aborted = Clock::now();
    cancellation->cancel();
    const auto closed = peer.wait_close();
    ASSERT_TRUE(closed.has_value()) << "the connection stayed open after the abort";
    const auto ms = std::chrono::duration<double, std::milli>(*closed - aborted).count();
    std::printf("[ figure ] %s: connection closed %.1f ms after the abort (goal: within 100 ms)\n", c.command, ms);
    EXPECT_EQ(message_of(record->wait()), c.answer);
  }
}

// Work that grows with its input: an abort before it starts, or while it runs, answers the
// cancellation instead of the result (which the page would otherwise receive and drop).
TEST(Cancellation, AbortedImportOrDataFileAnswersNoResult) {
  molvek::test::TempDir dir;
  json items = json::array();
  for (int i = 0; i < 20000; ++i) items.push_back({{"name", "r" + std::to_string(i)}, {"request", {{"method", "GET"}, {"url", "http://h/" + std::to_string(i)}}}});
  const std::string postman = json{{"info", {{"name", "Big"}, {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}}}, {"item", items}}.dump();
  const auto postman_path = dir / "big.postman_collection.json";
  const auto rows_path = dir / "rows.csv";
  dir.write("big.postman_collection.json", postman);
  std::string rows = "id,name\n";
  for (int i = 0; i < 200000; ++i) rows += std::to_string(i) + ",name" + std::to_string(i) + "\n";
  dir.write("rows.csv", rows);
  struct Case {
    const char* command;
    json payload;
    const char* answer;
  };
  const Case kCases[] = {
      {"import_text", {{"text", postman}, {"fileName", "big.json"}}, "error \"The import was cancelled.\""},
      {"import_file", {{"path", postman_path.string()}}, "error \"The import was cancelled.\""},
      {"read_data_file", {{"path", rows_path.string()}}, "error \"Reading the data file was cancelled.\""},
  };
  for (const Case& c : kCases) {
    for (const bool before : {true, false}) {
      SCOPED_TRACE(std::string(c.command) + (before ? ", aborted before it starts" : ", aborted while it runs"));
      FakeHost host;
      auto record = std::make_shared<CallRecord>();
      auto call = make_call(host, record, c.command, c.payload.dump());
      auto cancellation = call.cancellation();
      if (before) cancellation->cancel();
      ASSERT_TRUE(commands::invoke_handler(std::move(call)));
      cancellation->cancel();
      // The head is enough to tell, and a whole import result would flood the log.
      EXPECT_EQ(message_of(record->wait()).substr(0, 80), c.answer);
    }
  }
}

// The three AI actions: the call to the provider (here a peer that never answers) ends on the
// abort, and the command answers without a crash report.
TEST(Cancellation, AbortedAiCallsCloseTheProvidersConnection) {
  TempDirs dirs;
  ::unsetenv("ANTHROPIC_API_KEY");
  write_all(dirs.data() / "ai.json", R"({"apiKey":"sk-ant-test","model":"claude-x"})");
  const json exchange = {
      {"request", {{"method", "GET"}, {"url", "http://shop.test/orders/1"}}},
      {"variables", json::object()},
      {"response", {{"status", 200}, {"statusText", "OK"}, {"headers", json::array()}, {"body", "{}"}, {"bodyIsBase64", false},
                    {"sizeBytes", 2}, {"timeMs", 1}, {"finalUrl", "http://shop.test/orders/1"}}},
      {"language", nullptr}};
  const std::pair<const char*, json> kCases[] = {
      {"ai_generate_tests", exchange},
      {"ai_explain_response", exchange},
      {"ai_generate_request", {{"description", "GET the orders"}, {"current", nullptr}, {"variableNames", json::array()}}},
  };
  for (const auto& [command, payload] : kCases) {
    SCOPED_TRACE(command);
    HoldingPeer peer;
    const std::string base = peer.url().substr(0, peer.url().size() - std::string("/held").size());
    ::setenv("ANTHROPIC_BASE_URL", base.c_str(), 1);
    FakeHost host;
    auto record = std::make_shared<CallRecord>();
    auto call = make_call(host, record, command, payload.dump());
    auto cancellation = call.cancellation();
    ASSERT_TRUE(commands::invoke_handler(std::move(call)));
    ASSERT_TRUE(peer.wait_request());
    cancellation->cancel();
    EXPECT_TRUE(peer.wait_close().has_value()) << "the provider's connection stayed open after the abort";
    const std::string answer = message_of(record->wait());
    EXPECT_EQ(answer.find("failed unexpectedly"), std::string::npos) << answer;
  }
  ::unsetenv("ANTHROPIC_BASE_URL");
}

TEST(Cancellation, AbortBeforeTheSendStartsSendsNothing) {
  FakeHost host;
  ASSERT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
  HoldingPeer peer;
  json payload = {{"request", {{"method", "GET"}, {"url", peer.url()}, {"auth", {{"type", "none"}}}}},
                  {"variables", json::object()},
                  {"options", {{"timeoutMs", 30000}, {"proxy", {{"mode", "none"}}}}}};
  auto record = std::make_shared<CallRecord>();
  auto call = make_call(host, record, "send_request", payload.dump());
  call.cancellation()->cancel();
  ASSERT_TRUE(commands::invoke_handler(std::move(call)));
  EXPECT_EQ(message_of(record->wait()), "error Request cancelled.");
}

}  // namespace
}  // namespace molvek_lib::testing
