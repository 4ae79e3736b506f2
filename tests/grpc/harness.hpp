#pragma once
// Runs the gRPC client's coroutines on a small thread pool, and compiles the test protos.

#include <filesystem>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "core/grpc/grpc.hpp"
#include "tests/support/node_peer.hpp"

namespace molvek::grpc::testing {

inline boost::asio::thread_pool& pool() {
  static boost::asio::thread_pool p(3);
  return p;
}

/// Waits for one coroutine on the pool; its value.
template <class T>
T run(boost::asio::awaitable<T> work) {
  // Through an optional: co_spawn hands results over in a default-constructed value.
  auto wrapped = [](boost::asio::awaitable<T> w) -> boost::asio::awaitable<std::optional<T>> { co_return co_await std::move(w); };
  return std::move(*boost::asio::co_spawn(pool(), wrapped(std::move(work)), boost::asio::use_future).get());
}

inline std::string protos() { return test::source_dir() + "/tests/grpc/protos"; }

/// The compiled test.proto or shapes.proto.
inline Pool compiled(const std::string& file) {
  auto pool = compile_protos({std::filesystem::absolute(protos() + "/" + file).string()}, {}, {});
  if (!pool) throw std::runtime_error(pool.error().message);
  return *pool;
}

}  // namespace molvek::grpc::testing
