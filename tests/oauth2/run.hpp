#pragma once
// Runs one coroutine to its end on a private io_context with a few threads.

#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace molvek::testing {

/// Wraps a task whose value has no default constructor (Result<T>), which co_spawn needs.
template <class T>
boost::asio::awaitable<std::optional<T>> optional_of(boost::asio::awaitable<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}

template <class T>
T run(boost::asio::awaitable<T> task, int threads = 2) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, optional_of(std::move(task)), boost::asio::use_future);
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  return *done.get();
}

inline void run(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  done.get();
}

}  // namespace molvek::testing
