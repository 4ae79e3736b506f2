#pragma once
// Pieces shared inside the module: a mailbox on a strand, the built-in well-known files, and
// turning resolved descriptors into a schema that owns its own pool.

#include <chrono>
#include <deque>
#include <string_view>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/grpc/grpc.hpp"

namespace google::protobuf {
class FileDescriptorProto;
}

namespace molvek::grpc::detail {

/// Items pushed by callbacks and taken by one coroutine, all on one strand.
template <class T>
class Mailbox {
 public:
  explicit Mailbox(asio::any_io_executor strand) : timer_(strand) { timer_.expires_at(asio::steady_timer::time_point::max()); }
  void push(T item) {
    items_.push_back(std::move(item));
    timer_.cancel();
  }
  asio::awaitable<T> pop() {
    while (items_.empty()) {
      boost::system::error_code ec;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      timer_.expires_at(asio::steady_timer::time_point::max());
    }
    T item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }
  bool empty() const { return items_.empty(); }

 private:
  std::deque<T> items_;
  asio::steady_timer timer_;
};

/// The FileDescriptorProto of a built-in well-known file by its name; false for other names.
bool builtin_file(std::string_view name, pb::FileDescriptorProto* out);

/// A schema that owns a fresh pool holding `roots` and everything they import, copied in
/// dependency order; `roots` become its files.
Result<Pool> own_schema(const std::vector<const pb::FileDescriptor*>& roots);

}  // namespace molvek::grpc::detail
