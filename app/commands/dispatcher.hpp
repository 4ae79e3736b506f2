#pragma once
// The dispatcher: the one handler the shell calls for every command call of the page.

#include <string>
#include <string_view>

#include "app/commands/call.hpp"

namespace molvek_lib::commands {

/// Handles one call on the main thread. A name of the table answers true: a synchronous body has
/// run and answered when this returns; an asynchronous one has been started as a task (its
/// arguments not looked at yet) and answers later. Any other name answers false and drops the
/// call unanswered; the shell then answers `not_found_text(name)`.
bool invoke_handler(Call call);

struct CommandEntry;
/// Runs one entry's body as `invoke_handler` does: a sync body now (answered on return), an async
/// body as a task. Exceptions escaping the body are answered "Command {name} failed unexpectedly: {what}".
void dispatch(const CommandEntry& entry, Call call);

/// "Command {name} not found", with the name exactly as sent.
std::string not_found_text(std::string_view name);

}  // namespace molvek_lib::commands
