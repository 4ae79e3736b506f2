#pragma once
// Program entry and start-up of the desktop application.

#include "app/startup/context.hpp"
#include "shell/app.hpp"

namespace molvek_lib::startup {

/// The entry: the first argument "mcp" (exactly) runs the MCP bridge, anything else the window
/// application. Never returns: the process ends with the mode's exit status.
[[noreturn]] void main_entry(int argc, char** argv);

/// Builds the desktop application and runs its event loop; never returns. Exit status 0 after
/// quitting or closing "main", 0 for a second launch that handed over, 101 when start-up fails.
[[noreturn]] void run(int argc, char** argv);

/// Raises this process's soft limit on open descriptors to its hard limit, at most 65,536: the
/// servers (MCP, mock, sign-in) and a load test each hold a descriptor per connection, and the
/// common default of 1,024 runs out under a local flood long before their own connection caps.
/// Returns the soft limit in force afterwards.
unsigned long raise_descriptor_limit();

/// Registers the nine application states, in order, each empty. False (after printing why on
/// standard error) when one cannot be registered.
bool register_states(molvek::shell::Application& app);

/// The setup step, once on the main thread when the event loop has started: crash directory,
/// tray, AuthState, MCP server. Every failure is reported on standard error and skipped.
void app_setup(molvek::shell::Application& app, const AppContext& context);

/// Builds the context on a thread with an 8 MiB stack and waits for it; ends the process with
/// status 101 when the thread cannot be created or the build fails.
AppContext obtain_context(const molvek::shell::AssetTable& assets);

}  // namespace molvek_lib::startup
