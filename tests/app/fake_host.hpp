#pragma once
// A Host without a window: states in a real registry, events and channel messages recorded, and
// the answer of each call waited for from any thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/call.hpp"
#include "app/commands/dispatcher.hpp"

namespace molvek_lib::testing {

using commands::Answer;
using commands::json;

class FakeHost final : public commands::Host {
 public:
  molvek::shell::StateRegistry& states() override { return registry; }
  void emit(const std::string& event, const json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }
  void post_to_main(std::function<void()> fn) override { fn(); }

  molvek::shell::StateRegistry registry;
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> events;
};

/// What happened to one call: its answer (once) and the messages of its channels.
class CallRecord {
 public:
  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    ++answers_;
    if (!answer_) answer_.emplace(std::move(a));
    cv_.notify_all();
  }
  bool send(std::uint32_t id, const json& message) {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(id, message);
    cv_.notify_all();
    return true;
  }
  /// Waits, up to a generous bound, until at least `count` channel messages came; true when they did.
  bool wait_messages(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return messages_.size() >= count; });
  }
  /// The answer, waiting up to a generous bound for an asynchronous one.
  /// The answer, waiting up to 20 s for it; MOLVEK_TEST_TIME_SCALE times that under a slow runner
  /// (valgrind runs the program tens of times slower).
  std::optional<Answer> wait() {
    const char* scale = std::getenv("MOLVEK_TEST_TIME_SCALE");
    const int times = scale ? std::clamp(std::atoi(scale), 1, 100) : 1;
    return wait_for(std::chrono::seconds(20) * times);
  }
  /// The answer, waiting up to `bound` for it.
  std::optional<Answer> wait_for(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, bound, [&] { return answer_.has_value(); });
    return answer_;
  }
  std::optional<Answer> now() {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  int answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::vector<std::pair<std::uint32_t, json>> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
  int answers_ = 0;
  std::vector<std::pair<std::uint32_t, json>> messages_;
};

/// A call of `command` with `payload`, answering into `record`.
inline commands::Call make_payload_call(FakeHost& host, const std::shared_ptr<CallRecord>& record,
                                        std::string command, commands::Payload payload) {
  return commands::Call(
      std::move(command), std::move(payload), [record](Answer a) { record->answer(std::move(a)); },
      [record](std::uint32_t id) {
        return commands::Channel(id, [record, id](const json& m) { return record->send(id, m); });
      },
      host);
}

inline commands::Call make_call(FakeHost& host, const std::shared_ptr<CallRecord>& record, std::string command,
                                std::string_view payload_json) {
  return make_payload_call(host, record, std::move(command), commands::Payload(json::parse(payload_json)));
}

/// The answer as one line for table comparisons: "ok <json>" or "error <json>".
inline std::string show(const std::optional<Answer>& a) {
  if (!a) return "unanswered";
  return (a->ok() ? "ok " : "error ") + a->value().dump();
}

/// Runs one command through the real dispatcher and shows its answer ("ok ..." or "error ...").
inline std::string call_command(FakeHost& host, const std::string& command, const json& payload) {
  auto record = std::make_shared<CallRecord>();
  EXPECT_TRUE(commands::invoke_handler(make_payload_call(host, record, command, commands::Payload(payload))));
  return show(record->wait());
}

}  // namespace molvek_lib::testing
