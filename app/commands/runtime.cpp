#include "app/commands/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/util/task_hooks.hpp"

namespace molvek_lib::commands {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> run_async(AsyncBody body, Call call) {
  std::optional<Answer> answer;
  try {
    answer.emplace(co_await body(call));
  } catch (const boost::system::system_error& e) {
    // The page's abort ends the operation the body awaited: nobody waits for the answer, and it
    // is no crash.
    const bool aborted = e.code() == asio::error::operation_aborted && call.cancellation()->cancelled();
    answer.emplace(aborted ? Answer::error_text("Cancelled.") : unexpected_failure(call));
  } catch (...) {
    answer.emplace(unexpected_failure(call));
  }
  call.answer(std::move(*answer));
  call.release_payload();
}

}  // namespace

unsigned pool_threads() noexcept { return std::max(4u, molvek::util::usable_cores()); }

asio::thread_pool& runtime() {
  // Leaked on purpose: joining at exit would wait for servers and sessions that never end.
  static auto* pool = molvek::util::start_pool(pool_threads());
  return *pool;
}

asio::thread_pool& blocking_pool() {
  static auto* pool = molvek::util::start_pool(pool_threads());
  return *pool;
}

namespace detail {

asio::awaitable<void> hop_to_blocking_pool(const std::function<void()>& work) {
  std::exception_ptr failure;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&work, &failure](auto resume) {
        // The coroutine's executor does not run out of work while the pool holds its task.
        auto home = asio::make_work_guard(asio::get_associated_executor(resume));
        // A plain function object, so that the pool runs it itself: a completion handler posted
        // there would be dispatched on to the coroutine's executor, and the work with it.
        asio::post(blocking_pool(), [&work, &failure, home = std::move(home), resume = std::move(resume)]() mutable {
          try {
            work();
          } catch (...) {
            failure = std::current_exception();
          }
          // Posted, never run here: this thread is the pool's, not the coroutine's. The guard goes
          // with the resumption and is let go there. Once the coroutine resumes, its owner may end
          // the executor's context (a test's pool is destroyed, work or no work), so the copy of
          // the executor this thread posts through must be gone before then: letting go of it
          // touches the context (a tracked copy's count, a strand's link in its service). The
          // resumption waits for that, a moment at most; the guard it holds keeps a strand alive.
          auto let_go = std::make_shared<std::atomic<bool>>(false);
          {
            const auto executor = home.get_executor();
            asio::post(executor, [home = std::move(home), resume = std::move(resume), let_go]() mutable {
              let_go->wait(false);
              home.reset();
              std::move(resume)();
            });
          }
          let_go->store(true);
          let_go->notify_one();
        });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace detail

void spawn_command(AsyncBody body, Call call) {
  // Each command runs on its own strand, where the page's abort is emitted into its slot.
  auto strand = asio::make_strand(runtime());
  auto cancellation = call.cancellation();
  auto slot = cancellation->bind(strand);
  asio::co_spawn(strand, run_async(body, std::move(call)),
                 asio::bind_cancellation_slot(slot, [cancellation](const std::exception_ptr&) {}));
}

Answer unexpected_failure(const Call& call) {
  // The command answers with an error, and the failure is kept as a crash report too, through
  // the hook the crash module installs: the command layer depends on no feature.
  molvek::util::report_task_failure(std::current_exception());
  std::string what = "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  return Answer::error_text("Command " + call.command() + " failed unexpectedly: " + what);
}

}  // namespace molvek_lib::commands
