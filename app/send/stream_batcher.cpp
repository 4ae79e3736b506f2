/*
 * Passes stream events on to a channel, singly when they are rare and in batches when they come
 * quickly. An event after a quiet window goes out at once; later ones queue until the timer fires
 * one window after the last send. push, close and the timer's handler share the queue under one
 * mutex, and close flushes what is left.
 */
#include "app/send/stream_batcher.hpp"

namespace molvek_lib::send {

StreamEventBatcher::StreamEventBatcher(boost::asio::any_io_executor ex, commands::Channel channel,
                                       std::chrono::milliseconds window)
    : timer_(ex), channel_(std::move(channel)), window_(window) {}

void StreamEventBatcher::send(const commands::json& message) {
  try {
    channel_.send(message);
  } catch (...) {
    // A lost message is dropped; the stream runs on.
  }
}

void StreamEventBatcher::send_pending() {
  scheduled_ = false;
  lastSent_ = Clock::now();
  if (pending_.empty()) return;
  if (pending_.size() == 1 && skipped_ == 0) {
    send(pending_.front().message);
  } else {
    commands::json events = commands::json::array();
    for (auto& p : pending_) events.push_back(std::move(p.message));
    send(commands::json{{"kind", "batch"}, {"events", std::move(events)}, {"skipped", skipped_}, {"skippedBytes", skippedBytes_}});
  }
  pending_.clear();
  pendingBytes_ = 0;
  skipped_ = skippedBytes_ = 0;
}

void StreamEventBatcher::push(const molvek::http::SseEvent& record) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  const auto now = Clock::now();
  if (!scheduled_ && pending_.empty() && now - lastSent_ >= window_) {
    lastSent_ = now;
    send(molvek::http::stream_event_message(record));
    return;
  }
  pendingBytes_ += record.data.size();
  pending_.push_back({molvek::http::stream_event_message(record), record.data.size(), record.comment});
  // The oldest events give way first, and the newest always stays: a single event of 300 KiB is
  // still sent, though the limit is 256 KiB.
  while (pending_.size() > 1 && (pending_.size() > kStreamBatchEvents || pendingBytes_ > kStreamBatchBytes)) {
    const Pending& oldest = pending_.front();
    if (!oldest.comment) ++skipped_;
    skippedBytes_ += oldest.bytes;
    pendingBytes_ -= oldest.bytes;
    pending_.pop_front();
  }
  if (scheduled_) return;
  scheduled_ = true;
  timer_.expires_at(lastSent_ + window_);
  // The handler's shared pointer keeps the batcher alive until the timer is done. A handler
  // already queued when close cancels the timer still runs, so it checks closed_ under the lock.
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    std::lock_guard lock(self->mutex_);
    if (!self->closed_ && self->scheduled_) self->send_pending();
  });
}

void StreamEventBatcher::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  timer_.cancel();
  send_pending();
}

}  // namespace molvek_lib::send
