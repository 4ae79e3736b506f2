#pragma once
// The dispatcher: the one handler the shell calls for every command call of the page.

#include <string>
#include <string_view>

#include "app/lib/call.hpp"

namespace molvek_lib::commands {

/// Handles one call on the main thread. A name of the table answers true: a synchronous body has
/// run and answered when this returns; an asynchronous one has been started as a task (its
/// arguments not looked at yet) and answers later. Any other name answers false and drops the
/// call unanswered; the shell then answers `not_found_text(name)`.
bool invoke_handler(Call call);

/// "Command {name} not found", with the name exactly as sent.
std::string not_found_text(std::string_view name);

}  // namespace molvek_lib::commands
