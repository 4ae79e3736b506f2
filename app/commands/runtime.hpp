#pragma once
// The process's async runtime and the start of asynchronous commands.

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/commands/call.hpp"
#include "app/commands/command_table.hpp"

namespace molvek_lib::commands {

/// The threads of each pool below: one a core the process may run on (its affinity mask, which
/// taskset or a container narrows), at least 4 so that a few blocked tasks never stall the rest.
unsigned pool_threads() noexcept;

/// The multi-threaded Boost.Asio pool that runs every asynchronous command, server and session.
/// Created on first use (any thread) and never destroyed: what runs on it ends with the process.
boost::asio::thread_pool& runtime();

/// A second pool for blocking work (a child process, a blocking DNS lookup), so that it never
/// holds a thread of `runtime()`. Created on first use and never destroyed. Reach it through
/// `run_blocking`: `co_await post(blocking_pool(), use_awaitable)` only touches it, as Asio
/// resumes the coroutine on its own executor, where the blocking work would then run.
boost::asio::thread_pool& blocking_pool();

namespace detail {
/// `run_blocking`'s untyped step: `work` on the pool, the awaiting coroutine resumed on its own
/// executor once it returned, and what it threw rethrown there. `work` is borrowed for the await.
boost::asio::awaitable<void> hop_to_blocking_pool(const std::function<void()>& work);

/// `run_blocking` once the work's type is erased: its frame holds no type of the caller's (a
/// lambda of a test's unnamed namespace in it drew -Wsubobject-linkage).
template <class Value>
boost::asio::awaitable<Value> run_blocking_as(std::function<Value()> work) {
  if constexpr (std::is_void_v<Value>) {
    co_await hop_to_blocking_pool(work);
  } else {
    std::optional<Value> value;
    const std::function<void()> step = [&] { value.emplace(work()); };
    co_await hop_to_blocking_pool(step);
    co_return std::move(*value);
  }
}
}  // namespace detail

/// Runs `work()` on `blocking_pool()` and resumes the awaiting coroutine on its own executor
/// (a command's strand) with what it returned, or rethrows there what it threw: nothing escapes
/// a pool thread. A coroutine already cancelled does not hop (operation_aborted, as any await);
/// a cancellation that comes once the work is queued is the work's to see through its call's
/// `Cancellation`, since a blocking function cannot be stopped from outside: the await ends when
/// the work does, so `work` may borrow the coroutine's locals.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Work work) {
  using Value = std::invoke_result_t<Work&>;
  return detail::run_blocking_as<Value>(std::function<Value()>(std::move(work)));
}

/// Starts an asynchronous command: moves the call into a task on a strand of `runtime()` that
/// runs the body (which decodes its own arguments) and answers. Returns at once; nothing waits
/// for the task. The call's `Cancellation` is bound to the task's cancellation slot, so the
/// page's abort reaches what the body awaits. An exception escaping the body is answered as an error.
void spawn_command(AsyncBody body, Call call);

/// The answer for the exception being handled (call it only inside a catch handler):
/// "Command {name} failed unexpectedly: {what}", with "unknown exception" for a non-standard one.
Answer unexpected_failure(const Call& call);

}  // namespace molvek_lib::commands
