#pragma once
// One call of the page: the command, its payload, the answerer and the calling web view;
// per-call channels; the command handler's signature.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/webview.hpp"

namespace molvek::shell {

namespace detail {
struct CallState;
struct CallAccess;
}

/// Answers one call exactly once, from any thread. Copies share the call; the first answer
/// wins and later ones are ignored (they return false). When the last copy is destroyed
/// unanswered, the page gets the error value "command `<name>` ended without an answer", so a
/// lost reply never leaves the page waiting.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::shared_ptr<detail::CallState> state);

  /// Success value. Any thread. False when the call was already answered.
  bool ok(nlohmann::ordered_json value) const;
  /// Error value (as a rule a JSON string with a message for the user). Any thread.
  bool error(nlohmann::ordered_json value) const;
  /// Success value given as JSON text already serialised (large answers skip a re-dump).
  bool ok_raw(std::string json_text) const;
  /// Whether some copy has already answered.
  bool answered() const;
  /// The command name of the call, for error texts.
  const std::string& command() const;
  /// Main thread: runs fn once, on the main thread, when the page aborts the call (its
  /// AbortSignal) before the answer. The page has already rejected it; the answer is dropped.
  void on_abort(std::function<void()> fn) const;

 private:
  friend struct detail::CallAccess;
  std::shared_ptr<detail::CallState> state_;
};

/// The thread that read a call's large arguments, waiting to free them once the call is done.
/// A tree of millions of nodes is freed by the thread whose memory arena it was built in: while
/// that thread lives, the allocator gives the arena to no new thread (below its arena limit), so
/// the freeing holds up no one, least of all the main thread. Shared by the payload's holders; when
/// the last one lets go without giving the payload back, the thread ends without it.
class PayloadHome {
 public:
  struct State;

  PayloadHome();
  ~PayloadHome();
  PayloadHome(const PayloadHome&) = delete;
  PayloadHome& operator=(const PayloadHome&) = delete;

  /// Hands the payload back to be freed there. Any thread.
  void give_back(nlohmann::ordered_json value);
  const std::shared_ptr<State>& state() const { return state_; }

  /// The reading thread: waits until the payload is given back or its last holder is gone,
  /// then frees it.
  static void free_when_back(const std::shared_ptr<State>& state);

 private:
  std::shared_ptr<State> state_;
};

/// One call as the command handler receives it. Called on the main thread; move it (or copy
/// `reply`) into a task to answer later.
struct Invocation {
  std::string command;
  /// The arguments: normally a JSON object; duplicate keys keep the last value. Null when the
  /// page sent raw bytes.
  nlohmann::ordered_json payload;
  /// Set when the page sent raw bytes (an ArrayBuffer or typed array) instead of JSON.
  std::optional<std::vector<std::uint8_t>> bytes;
  Reply reply;
  /// The calling web view: channels are made from it; it also reaches the application.
  Webview webview;
  /// Set when the arguments were large enough to be read off the main thread: whoever takes the
  /// payload takes this too and gives the payload back to it when done.
  std::shared_ptr<PayloadHome> home;
};

/// The application's command handler. Answers true when it took the call (and then answers it
/// itself, now or later); false for an unknown name, and the shell answers
/// "Command <name> not found".
using CommandHandler = std::function<bool(Invocation&)>;

/// A per-call channel: messages to the page's channel object with this id on one web view,
/// delivered in the order sent. Cheap to copy; copies share the view. Any thread.
class Channel {
 public:
  Channel() = default;
  /// Binds to the page the view shows now: after a reload or navigation, send answers false.
  Channel(Webview webview, std::uint32_t id);

  /// Queues value for the page. False when the web view is gone (or has navigated away from
  /// the page that made the channel): the message was not delivered.
  bool send(const nlohmann::ordered_json& value) const;
  /// As send, with JSON text already serialised.
  bool send_raw(std::string json_text) const;
  std::uint32_t id() const { return id_; }
  const Webview& webview() const { return webview_; }

 private:
  Webview webview_;
  std::uint32_t id_ = 0;
  std::uint64_t page_ = 0;
};

/// Parses JSON text as the payload of a call: duplicate keys keep the last value (at the
/// first key's position). Nothing when the text is not JSON.
std::optional<nlohmann::ordered_json> parse_payload(std::string_view text);

/// The channels a call's arguments name: its members whose value is a channel reference.
std::vector<std::uint32_t> channels_in(const nlohmann::ordered_json& payload);

}  // namespace molvek::shell
