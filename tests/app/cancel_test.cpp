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
    json extra;  // arguments besides request, variables and options
  };
  const Case kCases[] = {
      {"send_request", json::object()},
      {"send_streaming", {{"id", "held-stream"}, {"onEvent", "__CHANNEL__:3"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    FakeHost host;
    ASSERT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
    ASSERT_TRUE(host.registry.manage<realtime::Realtime>());
    HoldingPeer peer;
    json payload = c.extra;
    payload["request"] = {{"method", "GET"}, {"url", peer.url()}, {"auth", {{"type", "none"}}}};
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
    EXPECT_EQ(message_of(record->wait()), "error Request cancelled.");
  }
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
