/*
 * Looks up a call's name and runs its body: a synchronous one is answered here before its payload
 * is released, an asynchronous one takes the call into spawn_command, and an unknown name returns
 * false.
 */
#include "app/commands/dispatcher.hpp"

#include <exception>

#include "app/commands/command_table.hpp"
#include "app/commands/runtime.hpp"

namespace molvek_lib::commands {

namespace {

void run_sync(SyncBody body, Call& call) {
  std::optional<Answer> answer;
  try {
    answer.emplace(body(call));
  } catch (...) {
    answer.emplace(unexpected_failure(call));
  }
  // Stands outside the try, so an exception from the replier is not mistaken for a failure of the
  // body.
  call.answer(std::move(*answer));
}

}  // namespace

void dispatch(const CommandEntry& entry, Call call) {
  if (const auto* body = std::get_if<SyncBody>(&entry.body)) {
    run_sync(*body, call);
    call.release_payload();
  } else {
    spawn_command(std::get<AsyncBody>(entry.body), std::move(call));
  }
}

bool invoke_handler(Call call) {
  const CommandEntry* entry = find_command(call.command());
  if (!entry) return false;
  dispatch(*entry, std::move(call));
  return true;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace molvek_lib::commands
