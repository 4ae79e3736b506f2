// Handing a flood's memory back to the system without holding up the program's other threads.
#include "app/mcp/server.hpp"

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/util/task_hooks.hpp"

namespace molvek_lib::mcp::server {

namespace {

/// malloc_trim walks every arena under its lock, the main thread's included, so the connections
/// never run it themselves: they ask this one thread, which trims at most once per kTrimGap
/// however many large answers a flood writes.
class Trimmer {
 public:
  void ask() {
    {
      std::lock_guard lock(mutex_);
      if (wanted_) return;  // the trim on its way covers this answer too
      wanted_ = true;
    }
    wake_.notify_one();
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return wanted_; });
      lock.unlock();
      // The answers of the next moment are covered by this trim as well.
      std::this_thread::sleep_for(kTrimGap);
      lock.lock();
      wanted_ = false;
      lock.unlock();
      ::malloc_trim(0);
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
};

}  // namespace

void memory_after_large_answer() {
  // Lives with the process, as its thread does.
  static Trimmer* const trimmer = [] {
    auto* t = new Trimmer;
    molvek::util::start_thread([t] { t->run(); }).detach();
    return t;
  }();
  trimmer->ask();
}

}  // namespace molvek_lib::mcp::server
