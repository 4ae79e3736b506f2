#pragma once
// Pieces shared inside the module: a mailbox on a strand, the built-in well-known files, and
// turning resolved descriptors into a schema that owns its own pool.

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/grpc/grpc.hpp"

namespace google::protobuf {
class FileDescriptorProto;
}

namespace molvek::grpc::detail {

class Connection;
/// Runs `wake` on the connection's strand: right after the received bytes in hand are taken in
/// when called from inside them (the taker may not re-enter the session there), else through a
/// post.
void wake_on(Connection& connection, asio::any_completion_handler<void()> wake);

/// Items pushed by callbacks and taken by one coroutine, all on the connection's strand. A push
/// wakes a waiting taker through wake_on; pushes while nobody waits cost nothing but the queue.
/// A timer cancelled per push and armed again per wait cost two timerfd updates and the
/// reactor's lock for every message of a stream, and a post per read woke another pool thread.
template <class T>
class Mailbox {
 public:
  explicit Mailbox(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  void push(T item) {
    items_.push_back(std::move(item));
    if (!waiter_) return;
    auto handler = std::move(*waiter_);
    waiter_.reset();
    wake_on(*connection_, std::move(handler));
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
  std::shared_ptr<Connection> connection_;
  std::deque<T> items_;
  std::optional<asio::any_completion_handler<void()>> waiter_;
};

/// The text nlohmann's parse and two-space dump of `compact` give, written in one pass without a
/// tree; none where that text would differ from a plain copy of each token in ways this pass does
/// not reproduce (numbers out of the integer range, escapes it does not know, repeated keys,
/// invalid text): the caller then parses and dumps. Pure.
std::optional<std::string> pretty_json(std::string_view compact);

/// The FileDescriptorProto of a built-in well-known file by its name; false for other names.
bool builtin_file(std::string_view name, pb::FileDescriptorProto* out);

/// A schema that owns a fresh pool holding `roots` and everything they import, copied in
/// dependency order; `roots` become its files.
Result<Pool> own_schema(const std::vector<const pb::FileDescriptor*>& roots);

}  // namespace molvek::grpc::detail
