/*
 * Carries the answer of a page call from whichever thread produces it to the main context, in
 * order with the items queued before it. A Reply forwards to its shared CallState, where the first
 * answer wins and is packed into a closure for delivery. OrderMarks works out the sequence number
 * an answer has to wait for. The rest parses payloads, sends on channels and lets the thread that
 * read a large payload free it.
 */
#include "shell/invoke.hpp"

#include <condition_variable>
#include <mutex>

#include "shell/app.hpp"
#include "shell/detail.hpp"
#include "shell/origin.hpp"

namespace molvek::shell {

namespace detail {

bool CallState::answer(bool ok, std::string json_text) {
  // The atomic exchange picks one winner when several copies answer at once; the losers leave the
  // state untouched.
  if (answered.exchange(true)) return false;
  // The mark tells the page how many channel items precede this answer, so it delivers them
  // before it resolves the promise.
  const std::uint64_t mark = link ? queued_mark(*link, channels) : 0;
  if (link == nullptr) return true;
  std::function<void()> deliver;
  if (WebKitURISchemeRequest* req = std::exchange(request, nullptr)) {
    deliver = [l = link, req, ok, mark, body = std::move(json_text)]() mutable {
      answer_call(l, req, ok, mark, std::move(body));
    };
  } else if (WebKitScriptMessageReply* reply = std::exchange(message, nullptr)) {
    if (takes_bulk(bulkDoc, json_text.size())) {
      // Sealed here, on the answering thread: the copy need not hold up the main loop.
      auto fd = std::make_shared<Result<sealed::Fd>>(sealed::seal_copy(json_text));
      // std::function needs a copyable target, so the sealed result sits behind a shared_ptr and
      // is moved out on delivery.
      deliver = [l = link, reply, ctx = std::exchange(js, nullptr), ok, mark, doc = bulkDoc, texts = bulkTexts, fd,
                 body = std::move(json_text)]() mutable {
        answer_bulk(l, reply, ctx, ok, mark, doc, texts, std::move(*fd), std::move(body));
      };
    } else {
      deliver = [l = link, reply, ctx = std::exchange(js, nullptr), ok, mark, body = std::move(json_text)]() mutable {
        answer_message(l, reply, ctx, ok, mark, std::move(body));
      };
    }
  }
  if (!deliver) return true;
  // A synchronous command answers on the main thread: delivered at once, not a loop turn later.
  on_main_context(std::move(deliver));
  return true;
}

CallState* CallAccess::state(const Reply& reply) { return reply.state_.get(); }

void OrderMarks::queued(std::uint64_t seq, std::optional<std::uint32_t> channel) {
  if (channel) {
    channels_[*channel] = seq;
  } else {
    events_ = seq;
  }
}

// Trims the table once it holds more than kKeptChannels entries. With seq 7, a channel last queued
// at 5 is dropped and forgotten_ becomes at least 5, while one at 9 stays.
void OrderMarks::handed_over(std::uint64_t seq) {
  if (channels_.size() <= kKeptChannels) return;
  std::erase_if(channels_, [&](const auto& entry) {
    if (entry.second > seq) return false;
    forgotten_ = std::max(forgotten_, entry.second);
    return true;
  });
}

// A channel missing from the table takes forgotten_, which may be too high for it but not too low.
// With events_ 4, forgotten_ 6 and channel 2 at 9, channel 2 gives 9 and an unlisted channel gives
// 6.
std::uint64_t OrderMarks::mark(std::span<const std::uint32_t> channels) const {
  std::uint64_t mark = events_;
  for (std::uint32_t c : channels) {
    auto it = channels_.find(c);
    mark = std::max(mark, it != channels_.end() ? it->second : forgotten_);
  }
  return mark;
}

// Runs when the last holder lets go. The closure that answer builds captures the moved-out fields
// and not this state, so it can run after the state is gone.
CallState::~CallState() {
  if (!answered.load()) {
    answer(false, nlohmann::ordered_json("command `" + command + "` ended without an answer").dump());
  }
}

}  // namespace detail

Reply::Reply(std::shared_ptr<detail::CallState> state) : state_(std::move(state)) {}

// The early check only spares a needless dump; the exchange in answer still decides. Invalid UTF-8
// is replaced instead of making dump throw.
bool Reply::ok(nlohmann::ordered_json value) const {
  return state_ && !state_->answered.load() && state_->answer(true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

bool Reply::ok_raw(std::string json_text) const { return state_ && state_->answer(true, std::move(json_text)); }

bool Reply::error(nlohmann::ordered_json value) const {
  return state_ && !state_->answered.load() && state_->answer(false, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

bool Reply::answered() const { return !state_ || state_->answered.load(); }

void Reply::on_abort(std::function<void()> fn) const {
  if (state_) state_->onAbort = std::move(fn);
}

const std::string& Reply::command() const {
  static const std::string none;
  return state_ ? state_->command : none;
}

// page_ is read from webview_ after the move into it, which relies on webview_ being declared
// first.
Channel::Channel(Webview webview, std::uint32_t id) : webview_(std::move(webview)), id_(id), page_(webview_.page()) {}

bool Channel::send(const nlohmann::ordered_json& value) const {
  return send_raw(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

bool Channel::send_raw(std::string json_text) const { return webview_.send_channel(page_, id_, std::move(json_text)); }

std::optional<nlohmann::ordered_json> parse_payload(std::string_view text) {
  // nlohmann's DOM parser assigns through operator[], so a repeated key overwrites the value
  // at the first key's position: the last duplicate wins.
  auto value = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
  // Exceptions are off, so bad text comes back discarded; the text null is valid JSON and yields a
  // null value, not nothing.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::vector<std::uint32_t> channels_in(const nlohmann::ordered_json& payload) {
  std::vector<std::uint32_t> out;
  if (!payload.is_object()) return out;
  for (const auto& [key, value] : payload.items()) {
    if (!value.is_string()) continue;
    if (auto id = parse_channel_ref(value.get_ref<const std::string&>())) out.push_back(*id);
  }
  return out;
}

struct PayloadHome::State {
  std::mutex mutex;
  std::condition_variable changed;
  nlohmann::ordered_json value;
  bool closed = false;
};

PayloadHome::PayloadHome() : state_(std::make_shared<State>()) {}

PayloadHome::~PayloadHome() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->changed.notify_all();
}

void PayloadHome::give_back(nlohmann::ordered_json value) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;  // given back already: this one is freed here
    state_->value = std::move(value);
    state_->closed = true;
  }
  state_->changed.notify_all();
}

// Takes the state and not the PayloadHome: a reader holding the latter would keep its destructor
// from running and could wait forever.
void PayloadHome::free_when_back(const std::shared_ptr<State>& state) {
  nlohmann::ordered_json value;
  {
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->closed; });
    value = std::move(state->value);
  }
}  // freed here, after the lock

}  // namespace molvek::shell
