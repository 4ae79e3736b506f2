// The dispatcher through its real entry with a fake host: the table, exact matching, the two
// kinds, first-failure order, honest answers for commands outside the build, and exceptions.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/commands/bodies.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/runtime.hpp"
#include "app/tray/tray.hpp"
#include "core/util/task_hooks.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/app/temp_dirs.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek_lib::testing {
namespace {

using commands::command_table;

TEST(CommandTable, HoldsTheEightyOneCommandsSplitSyncAndAsync) {
  std::set<std::string_view> names;
  int sync = 0, async = 0;
  for (const auto& e : command_table()) {
    SCOPED_TRACE(std::string(e.name));
    EXPECT_TRUE(names.insert(e.name).second) << "duplicate";
    EXPECT_GE(e.name.size(), 7u);
    EXPECT_LE(e.name.size(), 24u);
    (e.is_async() ? async : sync)++;
    EXPECT_EQ(commands::find_command(e.name), &e);
  }
  EXPECT_EQ(names.size(), 84u);
  EXPECT_EQ(sync, 30);
  EXPECT_EQ(async, 54);
}

TEST(CommandTable, KindsOfTheCommandsOthersRelyOn) {
  struct Kind {
    const char* name;
    bool async;
  };
  const Kind kKinds[] = {{"send_request", true},     {"grpc_call", true},      {"grpc_send", true},
                         {"grpc_end", true},         {"grpc_describe", true},  {"graphql_introspect", true},
                         {"grpc_cancel", false},     {"stream_stop", false},   {"load_workspace", true},
                         {"collection_git_status", true}, {"tray_available", false}, {"mock_status", true},
                         {"collection_folder_load", true}, {"collection_folders_watch", true},
                         // work that grows with the input never runs on the window's thread
                         {"import_file", true}, {"import_text", true}, {"read_data_file", true},
                         {"check_response", true}, {"suggest_tests", true}, {"export_http", true},
                         {"run_report", true}, {"docs_html", true}, {"leaks_scan_collection", true},
                         {"leaks_scan_text", true}, {"load_test_html", true},
                         // a large workspace's save held key presses behind it
                         {"save_workspace", true}};
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.name);
    const auto* e = commands::find_command(k.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->is_async(), k.async);
  }
}

// import_file of a 35 MB file held the window 26 s, read_data_file of an 18 MB CSV 12 s,
// check_response of a large body with a wildcard 61 s. Each command whose work grows with its
// input answers from a task, never from the thread that invoked it (the window's thread in the
// program), whatever its input and whether it succeeds.
TEST(Dispatcher, CommandsThatGrowWithTheirInputAnswerOffTheCallingThread) {
  molvek::test::TempDir dir;
  const std::string csv = (dir / "rows.csv").string();
  std::ofstream(csv) << "a,b\n1,2\n";
  const std::string response = R"({"status":200,"statusText":"OK","headers":[],"body":"x","sizeBytes":1,"timeMs":1})";
  const std::pair<const char*, std::string> calls[] = {
      {"import_file", R"({"path":")" + csv + R"("})"},
      {"import_text", R"({"text":"curl https://a.test"})"},
      {"read_data_file", R"({"path":")" + csv + R"("})"},
      {"read_data_file", R"({})"},
      {"check_response", R"({"request":{"method":"GET","url":"u"},"response":)" + response + R"(,"variables":{}})"},
      {"suggest_tests", R"({"response":)" + response + "}"},
      {"export_http", R"({"requests":[],"variables":[]})"},
      {"run_report", R"({"name":"n","report":{},"format":"html"})"},
      {"docs_html", R"({"collection":{"id":"c","name":"c","requests":[]},"options":{}})"},
      {"leaks_scan_collection", R"({"collection":{"id":"c","name":"c","requests":[]},"scope":"export"})"},
      {"leaks_scan_text", R"({"text":"Authorization: Bearer abc"})"},
      {"load_test_html", R"({"name":"n","report":{}})"},
  };
  for (const auto& [command, payload] : calls) {
    SCOPED_TRACE(std::string(command) + " " + payload);
    FakeHost host;
    auto record = std::make_shared<CallRecord>();
    std::mutex mutex;
    std::optional<std::thread::id> answered_on;
    commands::Call call(
        command, commands::Payload(json::parse(payload)),
        [&, record](Answer a) {
          {
            std::lock_guard lock(mutex);
            answered_on = std::this_thread::get_id();
          }
          record->answer(std::move(a));
        },
        [](std::uint32_t id) { return commands::Channel(id, [](const json&) { return true; }); }, host);
    ASSERT_TRUE(commands::invoke_handler(std::move(call)));
    ASSERT_TRUE(record->wait());
    std::lock_guard lock(mutex);
    EXPECT_NE(answered_on, std::this_thread::get_id());
  }
}

// A large payload goes back to its home (the thread that read it, which frees it) once the
// call is done, sync or async: whole, after the answer, exactly once.
TEST(Dispatcher, ALargePayloadGoesBackToItsHomeOnceTheCallIsDone) {
  struct Row {
    const char* command;
    const char* payload;
  };
  const Row rows[] = {{"code_targets", R"({"big":[1,2,3]})"}, {"import_text", R"({"text":"curl http://127.0.0.1:9/x","big":[1,2,3]})"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    FakeHost host;
    auto record = std::make_shared<CallRecord>();
    std::mutex mutex;
    std::condition_variable back;
    std::vector<json> given;
    bool answered_first = false;
    auto call = make_call(host, record, row.command, row.payload);
    call.set_payload_home([&](json value) {
      std::lock_guard lock(mutex);
      answered_first = record->now().has_value();
      given.push_back(std::move(value));
      back.notify_all();
    });
    ASSERT_TRUE(commands::invoke_handler(std::move(call)));
    ASSERT_TRUE(record->wait());
    std::unique_lock lock(mutex);
    ASSERT_TRUE(back.wait_for(lock, std::chrono::seconds(20), [&] { return !given.empty(); }));
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0]["big"], json::parse("[1,2,3]"));
    EXPECT_TRUE(answered_first);
  }
}

// While a large import runs, a trivial command invoked after it is answered at once: the
// import's answer is still to come when the trivial one is there.
TEST(Dispatcher, TrivialCommandAnswersWhileALargeImportRuns) {
  molvek::test::TempDir dir;
  const std::string file = (dir / "large.postman_collection.json").string();
  {
    std::ofstream out(file);
    out << R"({"info":{"name":"large","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},"item":[)";
    for (int i = 0; i < 200'000; ++i) out << (i ? "," : "") << R"({"name":"r)" << i << R"(","request":"https://a.test/)" << i << "\"}";
    out << "]}";
  }
  FakeHost host;
  auto import = std::make_shared<CallRecord>();
  auto trivial = std::make_shared<CallRecord>();
  ASSERT_TRUE(commands::invoke_handler(make_call(host, import, "import_file", R"({"path":")" + file + R"("})")));
  ASSERT_TRUE(commands::invoke_handler(make_call(host, trivial, "code_targets", "{}")));
  ASSERT_TRUE(trivial->now());  // a synchronous command: answered inside its call
  EXPECT_FALSE(import->now());
  auto answer = import->wait();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok()) << answer->value().dump();
  EXPECT_EQ(answer->value()["collection"]["requests"].size(), 200'000u);
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShellUnanswered) {
  FakeHost host;
  for (const char* name : {"Tray_available", "tray_available ", " tray_available", "tray_availabl", "TRAY_AVAILABLE",
                           "", "send_request\n"}) {
    SCOPED_TRACE(name);
    auto record = std::make_shared<CallRecord>();
    EXPECT_FALSE(commands::invoke_handler(make_call(host, record, name, "{}")));
    EXPECT_EQ(record->answers(), 0);
  }
  EXPECT_EQ(commands::not_found_text("Tray_available "), "Command Tray_available  not found");
}

TEST(Dispatcher, SyncCommandHasAnsweredWhenTheHandlerReturns) {
  FakeHost host;
  ASSERT_TRUE(host.registry.manage<tray::Tray>());
  auto record = std::make_shared<CallRecord>();
  EXPECT_TRUE(commands::invoke_handler(make_call(host, record, "tray_available", R"({"ignored":1})")));
  EXPECT_EQ(show(record->now()), "ok false");
}

TEST(Dispatcher, FirstFailingArgumentDecidesAndTheBodyDoesNotRun) {
  FakeHost host;
  ASSERT_TRUE(host.registry.manage<tray::Tray>());
  struct Case {
    const char* name;
    const char* command;
    const char* payload;
    const char* expected;
  };
  const Case kCases[] = {
      {"path decoded before text", "write_text_file", R"({"text":5})",
       R"(error "invalid args `path` for command `write_text_file`: command write_text_file missing required key path")"},
      {"null path", "write_text_file", R"({"path":null,"text":"x"})",
       R"(error "invalid args `path` for command `write_text_file`: invalid type: null, expected a string")"},
      {"enabled missing", "tray_set_close_to_tray", R"({})",
       R"(error "invalid args `enabled` for command `tray_set_close_to_tray`: command tray_set_close_to_tray missing required key enabled")"},
      {"enabled as text", "tray_set_close_to_tray", R"({"enabled":"false"})",
       R"(error "invalid args `enabled` for command `tray_set_close_to_tray`: invalid type: string \"false\", expected a boolean")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<CallRecord>();
    EXPECT_TRUE(commands::invoke_handler(make_call(host, record, c.command, c.payload)));
    EXPECT_EQ(show(record->now()), c.expected);
  }
  EXPECT_TRUE(host.registry.state<tray::Tray>().closeToTray.load()) << "a refused call changed the flag";
}

TEST(Dispatcher, RequestCommandsDecodeInTheOrderOfTheirRow) {
  // The commands that share the request, variables and options decoder take each argument, then
  // their first state, where their row of the table puts it: each argument in turn gets a value
  // of the wrong type after valid ones for every argument before it.
  const std::map<std::string, json, std::less<>> kValid = {
      {"id", "call-1"},
      {"request", {{"method", "GET"}, {"url", "https://a.test"}}},
      {"variables", json::object()},
      {"options", {{"proxy", {{"mode", "none"}}}, {"timeoutMs", 1000}, {"trace", false}}},
      {"onEvent", "__CHANNEL__:1"},
      {"collectionId", "c"},
      {"collectionPath", ""},
      {"query", "{ __typename }"},
  };
  FakeHost host;  // no states registered: the first one a body looks up is refused
  for (std::string_view name :
       {"send_request", "send_streaming", "grpc_call", "grpc_describe", "graphql_introspect", "ws_connect"}) {
    const commands::CommandEntry* entry = commands::find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    const std::string command(name);
    json valid = json::object();
    bool reached_state = false;
    for (std::string_view rest = entry->args; !rest.empty() && !reached_state;) {
      const std::size_t comma = rest.find(", ");
      const std::string_view part = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
      SCOPED_TRACE(command + " " + std::string(part));
      auto record = std::make_shared<CallRecord>();
      if (part.starts_with('[')) {
        const std::string state(part.substr(1, part.size() - 2));
        ASSERT_TRUE(commands::invoke_handler(make_payload_call(host, record, command, commands::Payload(valid))));
        EXPECT_EQ(show(record->wait()), "error " + json("state not managed for field `" + state + "` on command `" + command +
                                                        "`. You must call `.manage()` before using this command")
                                                      .dump());
        reached_state = true;
        continue;
      }
      const std::string key(part.ends_with('?') ? part.substr(0, part.size() - 1) : part);
      ASSERT_TRUE(kValid.contains(key));
      json wrong = valid;
      wrong[key] = 5;
      ASSERT_TRUE(commands::invoke_handler(make_payload_call(host, record, command, commands::Payload(wrong))));
      const std::string prefix = "error \"invalid args `" + key + "` for command `" + command + "`: invalid type: integer `5`";
      const std::string answer = show(record->wait());
      EXPECT_EQ(answer.substr(0, prefix.size()), prefix) << answer;
      valid[key] = kValid.find(key)->second;
    }
    EXPECT_TRUE(reached_state) << command;
  }
}

TEST(Dispatcher, StateIsLookedUpInItsPlaceBeforeLaterArguments) {
  FakeHost host;  // no Tray registered
  auto record = std::make_shared<CallRecord>();
  EXPECT_TRUE(commands::invoke_handler(make_call(host, record, "tray_set_close_to_tray", "{}")));
  EXPECT_EQ(show(record->now()),
            R"(error "state not managed for field `tray` on command `tray_set_close_to_tray`. You must call `.manage()` before using this command")");
}

TEST(Dispatcher, EveryCommandAnswersExactlyOnce) {
  // Whatever a body does with an empty payload (its feature may be absent, its state is not
  // registered here), the call is answered once and never left waiting.
  TempDirs dirs;
  FakeHost host;
  for (const auto& e : command_table()) {
    SCOPED_TRACE(std::string(e.name));
    auto record = std::make_shared<CallRecord>();
    ASSERT_TRUE(commands::invoke_handler(make_call(host, record, std::string(e.name), "{}")));
    ASSERT_TRUE(record->wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(record->answers(), 1);
  }
}

TEST(CommandTable, EveryCommandHasABodyOrIsListedAsNotBuilt) {
  // The list of commands not built yet names commands of the table, each once; exactly those
  // answer "not available" (the linker already refuses a second body or a missing one).
  std::set<std::string_view> not_built;
  for (std::string_view name : commands::not_built_commands()) {
    SCOPED_TRACE(std::string(name));
    EXPECT_NE(commands::find_command(name), nullptr) << "not a command of the table";
    EXPECT_TRUE(not_built.insert(name).second) << "listed twice";
  }
  TempDirs dirs;
  FakeHost host;
  for (const auto& e : command_table()) {
    SCOPED_TRACE(std::string(e.name));
    auto record = std::make_shared<CallRecord>();
    ASSERT_TRUE(commands::invoke_handler(make_call(host, record, std::string(e.name), "{}")));
    const std::string unavailable = "error \"Command " + std::string(e.name) + " is not available in this build\"";
    EXPECT_EQ(show(record->wait()) == unavailable, not_built.contains(e.name));
  }
}

TEST(Dispatcher, CommandOutsideTheBuildIsNotFaked) {
  FakeHost host;
  const commands::CommandEntry unavailable{"load_test_html", "name, report", &load::load_test_html};
  auto record = std::make_shared<CallRecord>();
  commands::dispatch(unavailable, make_call(host, record, "load_test_html", R"({"name":"n","report":{}})"));
  auto answer = record->wait();
  // The load tester is not part of this build yet; when it is, its body replaces the default.
  if (answer && !answer->ok() && answer->value().is_string() &&
      answer->value().get<std::string>().find("not available") != std::string::npos) {
    EXPECT_EQ(show(answer), R"(error "Command load_test_html is not available in this build")");
  } else {
    GTEST_SKIP() << "load_test_html is built";
  }
}

TEST(Dispatcher, AsyncCommandReturnsHandledAndAnswersFromItsTask) {
  FakeHost host;
  auto record = std::make_shared<CallRecord>();
  // collection_git_status takes a required path; the task finds it missing (or the feature is absent).
  EXPECT_TRUE(commands::invoke_handler(make_call(host, record, "collection_git_status", "{}")));
  auto answer = record->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok());
  EXPECT_EQ(record->answers(), 1);
}

commands::Answer throws_sync(commands::Call&) { throw std::runtime_error("boom"); }

boost::asio::awaitable<commands::Answer> throws_at_once(commands::Call&) {
  throw std::runtime_error("bad state");
  co_return nullptr;
}

boost::asio::awaitable<commands::Answer> throws_after_waiting(commands::Call&) {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  throw std::out_of_range("index 9");
  co_return nullptr;
}

boost::asio::awaitable<commands::Answer> answers_from_pool(commands::Call& call) {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return commands::json(call.command());
}

std::atomic<int> g_failures_reported{0};

TEST(Dispatcher, ExceptionInABodyIsAnsweredAsAnErrorAndReported) {
  // The crash reporter hears of a failed body through the core's failure hook.
  molvek::util::install_task_hooks({[](std::exception_ptr) { ++g_failures_reported; }, nullptr});
  FakeHost host;
  struct Case {
    const char* name;
    commands::CommandEntry entry;
    const char* expected;
    int reports;
  };
  const Case kCases[] = {
      {"sync", {"sync_boom", "", &throws_sync}, R"(error "Command sync_boom failed unexpectedly: boom")", 1},
      {"async at once", {"async_boom", "", &throws_at_once},
       R"(error "Command async_boom failed unexpectedly: bad state")", 1},
      {"async on a pool thread", {"async_later", "", &throws_after_waiting},
       R"(error "Command async_later failed unexpectedly: index 9")", 1},
      {"async success", {"async_fine", "", &answers_from_pool}, R"(ok "async_fine")", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    g_failures_reported = 0;
    auto record = std::make_shared<CallRecord>();
    commands::dispatch(c.entry, make_call(host, record, std::string(c.entry.name), "{}"));
    EXPECT_EQ(show(record->wait()), c.expected);
    EXPECT_EQ(record->answers(), 1);
    EXPECT_EQ(g_failures_reported.load(), c.reports);
  }
  molvek::util::install_task_hooks({});
}

TEST(Dispatcher, ManyAsyncCallsRunConcurrentlyAndAllAnswer) {
  FakeHost host;
  const commands::CommandEntry entry{"async_fine", "", &answers_from_pool};
  std::vector<std::shared_ptr<CallRecord>> records;
  for (int i = 0; i < 200; ++i) {
    records.push_back(std::make_shared<CallRecord>());
    commands::dispatch(entry, make_call(host, records.back(), "async_fine", "{}"));
  }
  for (auto& r : records) EXPECT_EQ(show(r->wait()), R"(ok "async_fine")");
}

// The pools take one thread a core the process may run on, as taskset narrows it, not a thread
// a core of the machine. The mask is narrowed on this thread alone, which is what the calls read.
TEST(Runtime, PoolsAreSizedByTheAffinityMask) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &saved)) cpus.push_back(c);
  ASSERT_FALSE(cpus.empty());
  for (std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{8}, cpus.size()}) {
    if (count > cpus.size()) continue;
    SCOPED_TRACE(count);
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &narrow);
    ASSERT_EQ(::sched_setaffinity(0, sizeof narrow, &narrow), 0);
    EXPECT_EQ(molvek::util::usable_cores(), count);
    EXPECT_EQ(commands::pool_threads(), std::max<std::size_t>(4, count));
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}

// run_blocking's work runs on a thread of the blocking pool, off the caller's strand, and the
// caller resumes on that strand with the work's value or its exception.
TEST(Runtime, BlockingWorkRunsOnThePoolAndResumesOnTheCallersStrand) {
  struct Case {
    const char* name;
    bool throws;
    const char* expected;
  };
  const Case kCases[] = {
      {"a value", false, "value 42"},
      {"an exception", true, "caught disk gone"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto strand = boost::asio::make_strand(commands::runtime());
    std::promise<std::string> outcome;
    boost::asio::co_spawn(
        strand,
        [&]() -> boost::asio::awaitable<void> {
          bool work_on_pool = false;
          bool work_off_strand = false;
          std::string seen;
          try {
            const int value = co_await commands::run_blocking([&] {
              work_on_pool = commands::blocking_pool().get_executor().running_in_this_thread();
              work_off_strand = !strand.running_in_this_thread();
              if (c.throws) throw std::runtime_error("disk gone");
              return 42;
            });
            seen = "value " + std::to_string(value);
          } catch (const std::runtime_error& e) {
            seen = std::string("caught ") + e.what();
          }
          const bool resumed_on_strand = strand.running_in_this_thread();
          outcome.set_value(seen + (work_on_pool ? "" : ", work not on the blocking pool") +
                            (work_off_strand ? "" : ", work on the caller's strand") +
                            (resumed_on_strand ? "" : ", resumed off the caller's strand"));
        },
        molvek::util::report_detached);
    auto done = outcome.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(done.get(), c.expected);
  }
}

// A git on PATH that blocks: each run writes a byte into the FIFO "started" and waits for a
// shared lock on "lock", which the test holds until it lets every run go; then it fails, as git
// does outside a repository.
class SlowGit {
 public:
  SlowGit() {
    const auto started = dir_ / "started";
    const auto lock = dir_ / "lock";
    if (::mkfifo(started.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    dir_.write("lock", "");
    dir_.write("bin/git", "#!/bin/sh\nprintf x > '" + started.string() + "'\nflock -s '" + lock.string() + "' true\nexit 1\n");
    std::filesystem::permissions(dir_ / "bin/git", std::filesystem::perms::owner_all);
    // Open for writing too, so that the test's end never reads an end of file between runs.
    started_ = ::open(started.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    lock_ = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (started_ < 0 || lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) throw std::runtime_error("the slow git's files failed");
  }
  ~SlowGit() {
    ::close(lock_);
    ::close(started_);
  }
  SlowGit(const SlowGit&) = delete;
  SlowGit& operator=(const SlowGit&) = delete;

  std::string bin() const { return (dir_ / "bin").string(); }
  const std::string& folder() const { return dir_.path; }
  /// Waits (bounded) until `count` runs have started; how many did.
  std::size_t wait_started(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started_count_ < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{started_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char bytes[64];
      const ssize_t n = ::read(started_, bytes, sizeof bytes);
      if (n > 0) started_count_ += static_cast<std::size_t>(n);
    }
    return started_count_;
  }
  /// Lets every run, present and to come, go on.
  void release() { ::flock(lock_, LOCK_UN); }

 private:
  molvek::test::TempDir dir_;
  int started_ = -1;
  int lock_ = -1;
  std::size_t started_count_ = 0;
};

// Blocking work holds a thread of the blocking pool, never one of the runtime's: while as many
// git runs as the pool has threads, and one more, are held, another command still answers at
// once (100 ms is far above its time on a free thread, and far below a held one's wait).
TEST(Runtime, ACommandAnswersWhileSlowGitRunsFillTheBlockingPool) {
  SlowGit git;
  molvek::test::ScopedEnv path("PATH", git.bin() + ":" + std::getenv("PATH"));
  FakeHost host;
  const std::size_t held = commands::pool_threads();
  std::vector<std::shared_ptr<CallRecord>> statuses;
  for (std::size_t i = 0; i <= held; ++i) {
    statuses.push_back(std::make_shared<CallRecord>());
    EXPECT_TRUE(commands::invoke_handler(make_call(host, statuses.back(), "collection_git_status",
                                                   json{{"path", git.folder()}}.dump())));
  }
  EXPECT_EQ(git.wait_started(held), held);

  auto probe = std::make_shared<CallRecord>();
  commands::dispatch({"async_fine", "", &answers_from_pool}, make_call(host, probe, "async_fine", "{}"));
  const auto answer = probe->wait_for(std::chrono::milliseconds(100));
  git.release();
  EXPECT_EQ(show(answer), R"(ok "async_fine")") << "a command waited behind " << held + 1 << " git runs";
  // Every run answers once let go, the one that waited for a thread of the pool too.
  for (auto& status : statuses) EXPECT_EQ(show(status->wait()), "ok null");
  EXPECT_EQ(show(probe->wait()), R"(ok "async_fine")");
}

}  // namespace
}  // namespace molvek_lib::testing
