#pragma once
// Hooks through which the program's own threads and detached tasks reach the crash reporter,
// which lives above the core: the application installs them once at start, the core calls them.
//
//   a thread the program starts ── prepare_thread() ──▶ on_thread_start (the signal stack)
//   a detached task's exception ── report_detached ───▶ on_failure (a scrubbed report)

#include <exception>
#include <functional>
#include <thread>
#include <utility>

namespace boost::asio {
class thread_pool;
}

namespace molvek::util {

struct TaskHooks {
  /// Records the exception a task ended with. Must not throw.
  void (*on_failure)(std::exception_ptr) = nullptr;
  /// Prepares the calling thread (the crash handler's alternate signal stack). Must not throw.
  void (*on_thread_start)() = nullptr;
};

/// Sets the hooks; at start, before any thread of the program's own begins. Later calls replace
/// them (tests).
void install_task_hooks(TaskHooks hooks);

/// Hands `failure` to the failure hook; nothing when none is installed or `failure` is empty.
/// Any thread; never throws.
void report_task_failure(std::exception_ptr failure) noexcept;

/// Runs the thread-start hook once for the calling thread. Any thread; never throws.
void prepare_thread() noexcept;

/// The completion handler of a detached task (in place of asio::detached): an escaping exception
/// becomes a report instead of vanishing. Takes the task's result, if any, and drops it.
struct ReportDetached {
  template <class... Results>
  void operator()(std::exception_ptr failure, Results&&...) const noexcept {
    if (failure) report_task_failure(std::move(failure));
  }
};
inline constexpr ReportDetached report_detached{};

/// A thread that is prepared before `body` runs, and whose escaping exception is reported
/// (the thread then ends; the process goes on).
template <class Body>
std::thread start_thread(Body body) {
  return std::thread([body = std::move(body)]() mutable noexcept {
    prepare_thread();
    try {
      body();
    } catch (...) {
      report_task_failure(std::current_exception());
    }
  });
}

/// The cores the calling thread may run on (its affinity mask, which taskset or a container
/// narrows; std::thread::hardware_concurrency counts the machine's). At least 1.
unsigned usable_cores() noexcept;

/// A thread pool of `threads` prepared threads; leaked with the process by the callers that
/// keep one for its whole life.
boost::asio::thread_pool* start_pool(unsigned threads);

}  // namespace molvek::util
