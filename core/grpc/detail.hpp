#pragma once
// Pieces shared inside the module: a mailbox on a strand, the built-in well-known files, and
// turning resolved descriptors into a schema that owns its own pool.

#include <chrono>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/grpc/grpc.hpp"

namespace google::protobuf {
class FileDescriptorProto;
}

namespace molvek::grpc::detail {

/// Items pushed by callbacks and taken by one coroutine, all on one strand. A push wakes a
/// waiting taker with one post to the strand (never inline: pushes come from inside nghttp2's
/// callbacks, where the taker may not re-enter the session); pushes while nobody waits cost
/// nothing but the queue. A timer cancelled per push and armed again per wait cost two
/// timerfd updates and the reactor's lock for every message of a stream.
template <class T>
class Mailbox {
 public:
  explicit Mailbox(asio::any_io_executor strand) : strand_(std::move(strand)) {}
  void push(T item) {
    items_.push_back(std::move(item));
    if (!waiter_) return;
    auto handler = std::move(*waiter_);
    waiter_.reset();
    asio::post(strand_, std::move(handler));
  }
  asio::awaitable<T> pop() {
    while (items_.empty())
      co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
          [this](auto handler) { waiter_.emplace(std::move(handler)); }, asio::use_awaitable);
    T item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }
  bool empty() const { return items_.empty(); }

 private:
  asio::any_io_executor strand_;
  std::deque<T> items_;
  std::optional<asio::any_completion_handler<void()>> waiter_;
};

/// The FileDescriptorProto of a built-in well-known file by its name; false for other names.
bool builtin_file(std::string_view name, pb::FileDescriptorProto* out);

/// A schema that owns a fresh pool holding `roots` and everything they import, copied in
/// dependency order; `roots` become its files.
Result<Pool> own_schema(const std::vector<const pb::FileDescriptor*>& roots);

}  // namespace molvek::grpc::detail
