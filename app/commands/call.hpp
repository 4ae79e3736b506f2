#pragma once
// One call of the front end as the command layer sees it, and what a command answers.
//
// A command body receives a `Call&`: the command name, the payload (the named arguments), the
// application states by type, channels to the calling page and broadcast events. It returns an
// `Answer`: a success value or an error value. The dispatcher delivers that answer exactly once.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "core/util/result.hpp"
#include "shell/state.hpp"

namespace molvek_lib::commands {

using json = nlohmann::ordered_json;
using Error = molvek::Error;
using Errc = molvek::Errc;
template <class T>
using Result = molvek::Result<T>;

/// The outcome of one command: a success value, or an error value (any JSON; as a rule a string).
/// Converts implicitly from a JSON value (success), an `Error` (its message as a JSON string) and a
/// `Result<json>`, so a body can `return nullptr;`, `return json(true);` or `return r.error();`.
/// A success may also be JSON text already written (`json_text`): the page gets it as it is.
class Answer {
 public:
  Answer(json value) : ok_(true), value_(std::move(value)) {}                         // NOLINT: implicit
  Answer(std::nullptr_t) : ok_(true), value_(nullptr) {}                               // NOLINT: implicit
  Answer(const Error& error) : ok_(false), value_(error.message) {}                    // NOLINT: implicit
  Answer(Result<json> result)                                                          // NOLINT: implicit
      : ok_(result.ok()), value_(result.ok() ? std::move(*result) : json(result.error().message)) {}

  /// A failure whose error value is not a plain text, e.g. the {message, timeline} of a failed send.
  static Answer error_value(json value) { return Answer(false, std::move(value)); }
  /// A failure answered with a text.
  static Answer error_text(std::string text) { return Answer(false, json(std::move(text))); }
  /// A success given as compact JSON text, such as a response record with a large body: handed
  /// to the page unparsed, so it is never built as a JSON tree only to be written out again.
  static Answer json_text(std::string text) {
    Answer a(true, nullptr);
    a.text_ = std::move(text);
    return a;
  }

  bool ok() const noexcept { return ok_; }
  /// The ready JSON text of a `json_text` answer; null for the others.
  const std::string* text() const noexcept { return text_ ? &*text_ : nullptr; }
  std::string* text() noexcept { return text_ ? &*text_ : nullptr; }
  /// The answer as a JSON value; a `json_text` answer is parsed on the first call (in-process
  /// callers and tests; the page gets the text).
  const json& value() const& {
    if (text_ && !parsed_) {
      value_ = json::parse(*text_);
      parsed_ = true;
    }
    return value_;
  }
  json&& value() && {
    (void)static_cast<const Answer&>(*this).value();
    return std::move(value_);
  }

 private:
  Answer(bool ok, json value) : ok_(ok), value_(std::move(value)) {}
  bool ok_;
  mutable json value_;
  std::optional<std::string> text_;
  mutable bool parsed_ = false;
};

/// Sends any number of JSON messages, in order, to one channel object of the calling page.
/// Copyable (copies share the channel); `send` may be called from any thread, also after the
/// command has answered, and answers false when the page is gone (the message was dropped).
class Channel {
 public:
  using Send = std::function<bool(const json& message)>;
  Channel(std::uint32_t id, Send send) : id_(id), send_(std::make_shared<Send>(std::move(send))) {}

  std::uint32_t id() const noexcept { return id_; }
  bool send(const json& message) const { return (*send_)(message); }
  /// The same channel: this one or a copy of it.
  bool operator==(const Channel& other) const noexcept { return send_ == other.send_; }

 private:
  std::uint32_t id_;
  std::shared_ptr<Send> send_;
};

/// Makes the channel with an id for the calling page.
using ChannelFactory = std::function<Channel(std::uint32_t id)>;

/// What the command layer needs of the running desktop shell. The real one wraps
/// molvek::shell::Application; tests give a fake. Every member may be called from any thread.
class Host {
 public:
  virtual ~Host() = default;
  /// The application states, registered at start-up and looked up by type.
  virtual molvek::shell::StateRegistry& states() = 0;
  /// Broadcasts an event to every page ("collection-folder-changed", "mcp-change"...).
  virtual void emit(const std::string& event, const json& payload) = 0;
  /// Runs `fn` on the main (GTK) thread soon; returns at once.
  virtual void post_to_main(std::function<void()> fn) = 0;
  /// Shows the window `label`, unminimized, and asks the desktop for the user's attention
  /// without giving it the keyboard focus; a missing window is ignored. Returns at once.
  virtual void request_attention(const std::string& label) { (void)label; }
};

/// The payload of a call: a JSON value (normally an object of named arguments) or raw bytes,
/// which no command accepts.
using Payload = std::variant<json, std::vector<std::uint8_t>>;

/// Answers a call; called exactly once by the command layer, from any thread.
using Replier = std::function<void(Answer)>;

/// The page's abort of one call. The command's coroutine sees it through its cancellation slot
/// (a terminal cancellation, emitted on the coroutine's strand), so the operation it awaits ends
/// early; hooks run too, for work that stops through its own signal. Shared by the call and
/// whoever relays the abort; every member may be called from any thread.
class Cancellation : public std::enable_shared_from_this<Cancellation> {
 public:
  /// Once: later calls do nothing.
  void cancel() {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(mutex_);
      if (std::exchange(cancelled_, true)) return;
      if (strand_) emit();
      hooks.swap(hooks_);
    }
    for (auto& hook : hooks) hook();
  }
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  /// Runs `hook` on cancel (at once when cancelled already), on the cancelling thread.
  void on_cancel(std::function<void()> hook) {
    {
      std::lock_guard lock(mutex_);
      if (!cancelled_) {
        hooks_.push_back(std::move(hook));
        return;
      }
    }
    hook();
  }
  /// Used by spawn_command once, before co_spawn: the strand the coroutine runs on, and the slot
  /// to bind it to. A call cancelled before is not emitted into the slot (the emission would
  /// reach co_spawn's own first step); its body sees `cancelled()`.
  boost::asio::cancellation_slot bind(boost::asio::any_io_executor strand) {
    std::lock_guard lock(mutex_);
    strand_ = std::move(strand);
    return signal_.slot();
  }

 private:
  void emit() {
    // The signal and the coroutine's slot are used on the strand only.
    boost::asio::post(*strand_, [self = shared_from_this()] { self->signal_.emit(boost::asio::cancellation_type::terminal); });
  }
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::optional<boost::asio::any_io_executor> strand_;
  std::vector<std::function<void()>> hooks_;
  boost::asio::cancellation_signal signal_;
};

/// One call: name, payload, where the answer goes and the calling page's channels.
/// Owned by the dispatcher (sync) or by the command's task (async); a body only borrows it.
class Call {
 public:
  Call(std::string command, Payload payload, Replier reply, ChannelFactory channels, Host& host)
      : command_(std::move(command)),
        payload_(std::move(payload)),
        reply_(std::move(reply)),
        channels_(std::move(channels)),
        host_(&host) {}

  const std::string& command() const noexcept { return command_; }
  const Payload& payload() const noexcept { return payload_; }
  /// The payload's JSON value, or nullptr for a bytes payload.
  const json* payload_json() const noexcept { return std::get_if<json>(&payload_); }

  /// The application state of type T, or nullptr when it was never registered
  /// (use `state_arg` to get the command's error text instead).
  template <class T>
  T* find_state() const {
    return host_->states().template try_state<T>();
  }
  /// A channel bound to the calling page and `id` (normally made by `channel_arg`).
  Channel channel(std::uint32_t id) const { return channels_(id); }
  /// The shell, for broadcast events and work on the main thread.
  Host& host() const { return *host_; }
  /// The page's abort of this call: an asynchronous body sees it through its coroutine's
  /// cancellation slot (`co_await boost::asio::this_coro::cancellation_state`).
  const std::shared_ptr<Cancellation>& cancellation() const noexcept { return cancellation_; }

  /// Used by the dispatcher only: answers the call. Answering twice is ignored.
  void answer(Answer answer) {
    if (!reply_) return;
    auto reply = std::move(reply_);
    reply_ = nullptr;
    reply(std::move(answer));
  }
  bool answered() const noexcept { return !reply_; }

  /// Used by the shell host: where a large payload goes back once the call is done (the thread
  /// that read it frees it there, never the main thread).
  void set_payload_home(std::function<void(json)> home) { home_ = std::move(home); }
  /// Used by the dispatcher once the call is done: hands the payload to its home, if it has one.
  void release_payload() {
    if (!home_) return;
    auto home = std::exchange(home_, nullptr);
    json* value = std::get_if<json>(&payload_);
    home(value ? std::exchange(*value, nullptr) : json());
  }

 private:
  std::string command_;
  Payload payload_;
  std::function<void(json)> home_;
  Replier reply_;
  ChannelFactory channels_;
  Host* host_;
  std::shared_ptr<Cancellation> cancellation_ = std::make_shared<Cancellation>();
};

}  // namespace molvek_lib::commands
