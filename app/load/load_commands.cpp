// load_test_run, load_test_stop and load_test_html over the `LoadTests` state; the engine and
// the report live in core/load.

#include "app/auth/auth_state.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "app/commands/runtime.hpp"
#include "app/load/load_tests.hpp"
#include "app/send/prepare.hpp"
#include "core/load/report_html.hpp"


namespace molvek_lib::load {

namespace core = molvek::load;

bool LoadTests::insert(const std::string& id, std::shared_ptr<core::StopSender> sender) {
  std::lock_guard lock(mutex);
  // emplace leaves an existing entry untouched and reports false, so lookup and registration are
  // one step under the lock.
  return runs.emplace(id, std::move(sender)).second;
}

void LoadTests::remove(const std::string& id, const core::StopSender* sender) {
  std::shared_ptr<core::StopSender> gone;  // dropped outside the lock
  std::lock_guard lock(mutex);
  // Comparing the sender as well as the id means a finishing run can erase only its own entry,
  // never one that another run has since registered under the same id.
  if (auto it = runs.find(id); it != runs.end() && it->second.get() == sender) {
    gone = std::move(it->second);
    runs.erase(it);
  }
}

void LoadTests::stop(const std::string& id) {
  std::shared_ptr<core::StopSender> sender;
  {
    std::lock_guard lock(mutex);
    // The shared pointer is copied so that the sender stays alive if the run finishes and removes
    // its entry before the send below, which happens without the mutex held.
    if (auto it = runs.find(id); it != runs.end()) sender = it->second;
  }
  if (sender) sender->send();
}

bool LoadTests::running(const std::string& id) {
  std::lock_guard lock(mutex);
  return runs.count(id) > 0;
}

namespace {

molvek::Result<core::LoadConfig> config_arg(const Call& call) {
  return commands::decode_arg<core::LoadConfig>(call, "config", core::read_config);
}

molvek::Result<core::LoadReport> report_arg(const Call& call) {
  return commands::decode_arg<core::LoadReport>(call, "report", core::read_report);
}

}  // namespace

// Every argument and state is read before anything is registered, so a bad call returns its first
// error and leaves no entry behind. From then on the order matters: the id is claimed, the run is
// awaited, and the entry is removed before the answer is built.
AsyncAnswer load_test_run(Call& call) {
  auto id = commands::text_arg(call, "id");
  if (!id) co_return id.error();
  auto requests = commands::requests_arg(call);
  if (!requests) co_return requests.error();
  auto variables = commands::variables_arg(call);
  if (!variables) co_return variables.error();
  auto data = commands::data_arg(call);
  if (!data) co_return data.error();
  auto config = config_arg(call);
  if (!config) co_return config.error();
  auto options = commands::options_arg(call);
  if (!options) co_return options.error();
  auto channel = commands::tick_channel_arg(call);
  if (!channel) co_return channel.error();
  auto collection = send::collection_ref_arg(call);
  if (!collection) co_return collection.error();
  auto auth = commands::state_arg<auth::AuthState>(call, "auth");
  if (!auth) co_return auth.error();
  auto tests = commands::state_arg<LoadTests>(call, "tests");
  if (!tests) co_return tests.error();

  auto [sender, receiver] = core::stop_channel();
  // Shared because two sides hold it: the table, so that a stop call can reach it, and this
  // coroutine, which needs the same pointer to remove exactly its own entry.
  std::shared_ptr<core::StopSender> stop(std::move(sender));
  // Replacing a running entry would leave that run without a way to stop it.
  if (!(*tests)->insert(*id, stop))
    co_return Answer::error_text("A load test with the id " + *id + " is still running; stop it first.");

  core::LoadRun run;
  run.requests = std::move(*requests);
  run.variables = std::move(*variables);
  // Absent data becomes an empty list of rows, so the engine gets a list either way.
  run.data = std::move(*data).value_or(std::vector<commands::DataRow>{});
  run.config = *config;
  run.options = std::move(*options);
  run.tokens = (*auth)->tokens.get();
  run.collection = std::move(*collection);
  // The channel is captured by value, so the callback does not depend on the decoded argument.
  auto send_tick = [channel = *channel](const core::LoadTick& tick) {
    // A page that went away makes the send fail; the run goes on regardless.
    (void)channel.send(molvek::json::to_value(tick));
  };
  // The engine and its users take strands of the pool itself, not of this command's strand, so
  // they run in parallel.
  auto report = co_await core::run_load(commands::runtime().get_executor(), std::move(run), receiver, send_tick);
  (*tests)->remove(*id, stop.get());
  // The entry is already gone here for a failed run as well as a finished one, so the id can be
  // used again.
  if (!report) co_return Answer::error_text(report.error().message);
  co_return Answer::json_text(core::write_report(*report));
}

// Answers null whether or not a run was found under the id, so stopping a run that has just ended
// is no error. The run's report still comes as the answer to load_test_run, not from here.
Answer load_test_stop(Call& call) {
  auto id = commands::text_arg(call, "id");
  if (!id) return id.error();
  auto tests = commands::state_arg<LoadTests>(call, "tests");
  if (!tests) return tests.error();
  (*tests)->stop(*id);
  return nullptr;
}

// Works only from the name and report passed in and never looks at the table of runs, so it needs
// no run to be registered.
AsyncAnswer load_test_html(Call& call) {
  auto name = commands::text_arg(call, "name");
  if (!name) co_return name.error();
  auto report = report_arg(call);
  if (!report) co_return report.error();
  co_return commands::json(core::report_html(*name, *report));
}

}  // namespace molvek_lib::load
