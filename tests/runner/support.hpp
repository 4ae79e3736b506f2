#pragma once
// Running the runner's coroutines to their end on a private io_context, in tests.
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace molvek::runner::test {

/// Runs `make(executor)` to completion and returns its value; rethrows what it threw.
template <class Make>
auto run_sync(Make make) {
  boost::asio::io_context io;
  using T = typename decltype(make(io.get_executor()))::value_type;
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, make(io.get_executor()), [&](std::exception_ptr e, T v) {
    failure = e;
    if (!e) out.emplace(std::move(v));
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace molvek::runner::test
