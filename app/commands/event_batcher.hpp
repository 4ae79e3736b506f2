#pragma once
// A stream of events on its way to a page's channel, in windows: a flood must not queue for the
// page faster than it reads, since every answer of every command waits behind what is queued.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/commands/call.hpp"

namespace molvek_lib::commands {

/// The first event after a quiet window goes at once, as its own message; the others of a
/// window go together at its end as one message {"kind": "batch", "events": [...], ...} holding
/// the window's newest events (at most Traits::kEvents, and Traits::kBytes of their data); the
/// older ones are counted in Traits::Skipped, which writes its counts into the batch. Order is
/// kept. Any thread; a send that fails drops the message.
///
/// Traits: `Item`; `static json message(const Item&)`; `static std::size_t bytes(const Item&)`;
/// `kEvents`, `kBytes`; `Skipped` with `void add(const Item&)`, `bool empty() const` and
/// `void write(json& batch) const`.
template <class Traits>
class EventBatcher : public std::enable_shared_from_this<EventBatcher<Traits>> {
 public:
  using Item = typename Traits::Item;

  EventBatcher(boost::asio::any_io_executor ex, Channel channel, std::chrono::milliseconds window)
      : timer_(ex), channel_(std::move(channel)), window_(window) {}

  void push(Item item) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    const auto now = Clock::now();
    if (!scheduled_ && pending_.empty() && now - lastSent_ >= window_) {
      lastSent_ = now;
      send(Traits::message(item));
      return;
    }
    pendingBytes_ += Traits::bytes(item);
    pending_.push_back(std::move(item));
    while (pending_.size() > 1 && (pending_.size() > Traits::kEvents || pendingBytes_ > Traits::kBytes)) {
      skipped_.add(pending_.front());
      pendingBytes_ -= Traits::bytes(pending_.front());
      pending_.pop_front();
    }
    if (scheduled_) return;
    scheduled_ = true;
    timer_.expires_at(lastSent_ + window_);
    timer_.async_wait([self = this->shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      std::lock_guard lock(self->mutex_);
      if (!self->closed_ && self->scheduled_) self->send_pending();
    });
  }

  /// Sends what waits at once, then `last` when given; nothing is sent afterwards.
  void close(std::optional<json> last = std::nullopt) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    send_pending();
    if (last) send(*last);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void send_pending() {  // under mutex_
    scheduled_ = false;
    lastSent_ = Clock::now();
    if (pending_.empty()) return;
    if (pending_.size() == 1 && skipped_.empty()) {
      send(Traits::message(pending_.front()));
    } else {
      json events = json::array();
      for (const auto& item : pending_) events.push_back(Traits::message(item));
      json batch = json{{"kind", "batch"}, {"events", std::move(events)}};
      skipped_.write(batch);
      send(batch);
    }
    pending_.clear();
    pendingBytes_ = 0;
    skipped_ = {};
  }

  void send(const json& message) {
    try {
      channel_.send(message);
    } catch (...) {
      // A lost message is dropped; the stream runs on.
    }
  }

  std::mutex mutex_;
  boost::asio::steady_timer timer_;  // used under mutex_ only
  Channel channel_;
  std::chrono::milliseconds window_;
  Clock::time_point lastSent_{};
  bool scheduled_ = false;
  bool closed_ = false;
  std::deque<Item> pending_;  // the window's newest events
  std::size_t pendingBytes_ = 0;
  typename Traits::Skipped skipped_;
};

}  // namespace molvek_lib::commands
