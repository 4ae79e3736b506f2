#pragma once
// The process's async runtime and the start of asynchronous commands.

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
/// holds a thread of `runtime()`. Created on first use and never destroyed.
boost::asio::thread_pool& blocking_pool();

/// Starts an asynchronous command: moves the call into a task on a strand of `runtime()` that
/// runs the body (which decodes its own arguments) and answers. Returns at once; nothing waits
/// for the task. The call's `Cancellation` is bound to the task's cancellation slot, so the
/// page's abort reaches what the body awaits. An exception escaping the body is answered as an error.
void spawn_command(AsyncBody body, Call call);

/// The answer for the exception being handled (call it only inside a catch handler):
/// "Command {name} failed unexpectedly: {what}", with "unknown exception" for a non-standard one.
Answer unexpected_failure(const Call& call);

}  // namespace molvek_lib::commands
