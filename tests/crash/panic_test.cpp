// The panic hook in child processes that really fail: each leaves exactly one readable, scrubbed
// report, and the handler that was installed before still runs (the process still dies with
// its signal).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>

#include "app/crash/panic.hpp"
#include "core/util/task_hooks.hpp"
#include "tests/crash/crash_env.hpp"

namespace molvek_lib::testing {
namespace {

namespace fs = std::filesystem;

char g_marker[4096];

void touch_marker() {
  int fd = ::open(g_marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

[[noreturn]] void previous_terminate() {
  touch_marker();
  std::abort();
}

void previous_segv(int) { touch_marker(); }

const fs::path& marker_path() {
  static const fs::path p = test_crash_dir().parent_path() / "previous-ran";
  return p;
}

void arm_marker() {
  fs::remove(marker_path());
  std::snprintf(g_marker, sizeof g_marker, "%s", marker_path().c_str());
}

// Recursion that the optimiser cannot turn into a loop, until the stack runs out.
volatile int g_never = -1;
[[gnu::noinline]] int overflow(int depth) {
  if (depth == g_never) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return overflow(depth + 1) + frame[0];
}

std::vector<std::string> dumps(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& name : file_names(dir)) {
    if (name.ends_with(".dump")) out.push_back(name);
  }
  return out;
}

void expect_one_panic(const fs::path& dir, const std::string& message) {
  auto reports = crash::read_reports(dir);
  ASSERT_EQ(reports.size(), 1u);
  const auto& r = reports[0];
  EXPECT_EQ(r.kind, "panic");
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.app, "1.0.9");
  EXPECT_EQ(r.message, message);
  EXPECT_FALSE(r.view.has_value());
  EXPECT_TRUE(r.stack.starts_with("at ")) << r.stack;
  EXPECT_EQ(r.stack.find("<unknown>"), std::string::npos) << r.stack;
  EXPECT_EQ(r.stack.find("/home/"), std::string::npos) << r.stack;
  EXPECT_TRUE(fs::exists(marker_path()));
}

TEST(PanicHookDeathTest, TaskThatThrows) {
  const auto& dir = fresh_crash_dir();
  arm_marker();
  EXPECT_EXIT(
      {
        std::set_terminate(previous_terminate);
        crash::install_panic_hook("1.0.9");
        boost::asio::thread_pool pool(1);
        boost::asio::post(pool, [] { throw std::runtime_error("task failed reading /home/ann/notes.txt token=abc123"); });
        pool.join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  expect_one_panic(dir, "task failed reading ~/notes.txt token=<redacted>");
  auto r = crash::read_reports(dir)[0];
  EXPECT_TRUE(r.stack.starts_with("at app/crash/panic.cpp:")) << r.stack;
  EXPECT_TRUE(dumps(dir).empty());
}

TEST(PanicHookDeathTest, Terminate) {
  const auto& dir = fresh_crash_dir();
  arm_marker();
  EXPECT_EXIT(
      {
        std::set_terminate(previous_terminate);
        crash::install_panic_hook("1.0.9");
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  expect_one_panic(dir, "terminate called without an active exception");
  auto r = crash::read_reports(dir)[0];
  EXPECT_NE(r.stack.find("\nthread main\n"), std::string::npos) << r.stack;
  EXPECT_TRUE(dumps(dir).empty());
}

TEST(PanicHookDeathTest, NullDereference) {
  const auto& dir = fresh_crash_dir();
  arm_marker();
  EXPECT_EXIT(
      {
        struct sigaction previous{};
        previous.sa_handler = previous_segv;
        sigemptyset(&previous.sa_mask);
        ::sigaction(SIGSEGV, &previous, nullptr);
        crash::install_panic_hook("1.0.9");
        volatile int* p = nullptr;
        *p = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  // The handler could only leave a raw dump; the next start makes the report.
  EXPECT_EQ(crash::read_reports(dir).size(), 0u);
  ASSERT_EQ(dumps(dir).size(), 1u);
  crash::adopt_signal_dumps(dir, "1.0.9");
  expect_one_panic(dir, "fatal signal SIGSEGV: invalid memory reference");
  EXPECT_TRUE(dumps(dir).empty());
  auto r = crash::read_reports(dir)[0];
  EXPECT_NE(r.stack.find("thread main\n"), std::string::npos) << r.stack;
  // Frames carry their function names.
  EXPECT_NE(r.stack.find(": testing::Test::Run()\n"), std::string::npos) << r.stack;
}

TEST(PanicHook, TaskFailureIsRecordedAndTheProcessGoesOn) {
  const auto& dir = fresh_crash_dir();
  boost::asio::thread_pool pool(1);
  auto failing = []() -> boost::asio::awaitable<void> {
    throw std::logic_error("lost /srv/app/data.bin");
    co_return;
  };
  std::promise<void> done;
  boost::asio::co_spawn(pool, failing(), [&](std::exception_ptr e) {
    crash::report_task_failure(e);
    done.set_value();
  });
  done.get_future().wait();
  pool.join();
  auto reports = crash::read_reports(dir);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "lost <path>");
  EXPECT_EQ(reports[0].kind, "panic");
}

// Every kind of task the program leaves running on its own: a detached coroutine (the core's
// servers, connections and sessions, the MCP server's connections), a thread of its own, and a
// coroutine with a result. Each failure leaves one scrubbed report; the process goes on.
TEST(PanicHook, DetachedTaskFailuresAreReported) {
  crash::install_task_hooks();
  struct Case {
    const char* name;
    std::function<void()> start;  // returns once the task has ended
    const char* message;
  };
  const Case kCases[] = {
      {"detached coroutine",
       [] {
         boost::asio::thread_pool pool(1);
         auto failing = []() -> boost::asio::awaitable<void> {
           throw std::runtime_error("session lost token=abc123");
           co_return;
         };
         boost::asio::co_spawn(pool, failing(), molvek::util::report_detached);
         pool.join();
       },
       "session lost token=<redacted>"},
      {"coroutine with a result",
       [] {
         boost::asio::thread_pool pool(1);
         auto failing = []() -> boost::asio::awaitable<int> {
           throw std::logic_error("connection read /srv/app/data.bin");
           co_return 1;
         };
         boost::asio::co_spawn(pool, failing(), molvek::util::report_detached);
         pool.join();
       },
       "connection read <path>"},
      {"thread of its own",
       [] {
         auto thread = molvek::util::start_thread([] { throw std::runtime_error("watcher failed for ann@example.com"); });
         thread.join();
       },
       "watcher failed for <email>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto& dir = fresh_crash_dir();
    c.start();
    auto reports = crash::read_reports(dir);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, c.message);
    EXPECT_EQ(reports[0].kind, "panic");
  }
  molvek::util::install_task_hooks({});
}

// The threads of the program's pools run with the crash handler's own stack: a stack overflow
// on one still leaves a dump, and the next start makes it one report. The profile is fresh: not
// even the folder above the crash folder exists yet.
TEST(PanicHookDeathTest, StackOverflowOnAPoolThread) {
  const auto& dir = fresh_crash_dir();
  EXPECT_EXIT(
      {
        fs::remove_all(dir.parent_path());
        crash::install_task_hooks();
        crash::install_panic_hook("1.0.9");
        auto* pool = molvek::util::start_pool(2);
        boost::asio::post(*pool, [] { overflow(1); });
        std::promise<void>().get_future().wait();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  fs::create_directories(dir.parent_path());
  ASSERT_EQ(dumps(dir).size(), 1u);
  crash::adopt_signal_dumps(dir, "1.0.9");
  auto reports = crash::read_reports(dir);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "fatal signal SIGSEGV: invalid memory reference");
}

// A dump that is not one of ours is dropped, never left waiting unscrubbed.
TEST(PanicHook, ForeignDumpsAreDropped) {
  const auto& dir = fresh_crash_dir();
  fs::create_directories(dir);
  std::ofstream(dir / "signal-1-2.dump") << "garbage /home/ann/x";
  crash::adopt_signal_dumps(dir, "1.0.9");
  EXPECT_TRUE(file_names(dir).empty());
}

}  // namespace
}  // namespace molvek_lib::testing
