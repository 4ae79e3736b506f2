#include "core/util/task_hooks.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>

#include <boost/asio/thread_pool.hpp>

namespace molvek::util {

namespace {

// The two hooks: process-wide state the core keeps on purpose, since a crash must reach
// the reporter from any thread without a handle to pass.
std::atomic<void (*)(std::exception_ptr)> g_on_failure{nullptr};
std::atomic<void (*)()> g_on_thread_start{nullptr};

}  // namespace

void install_task_hooks(TaskHooks hooks) {
  g_on_failure.store(hooks.on_failure);
  g_on_thread_start.store(hooks.on_thread_start);
}

void report_task_failure(std::exception_ptr failure) noexcept {
  if (!failure) return;
  if (auto hook = g_on_failure.load()) hook(std::move(failure));
}

void prepare_thread() noexcept {
  thread_local bool prepared = false;
  if (prepared) return;
  if (auto hook = g_on_thread_start.load()) {
    hook();
    prepared = true;
  }
}

unsigned usable_cores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

boost::asio::thread_pool* start_pool(unsigned threads) {
  // No threads of the pool's own: each one joins it prepared.
  auto* pool = new boost::asio::thread_pool(0);
  for (unsigned i = 0; i < threads; ++i) {
    std::thread([pool] {
      prepare_thread();
      pool->attach();
    }).detach();
  }
  return pool;
}

}  // namespace molvek::util
