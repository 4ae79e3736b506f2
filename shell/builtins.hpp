#pragma once
// The shell's own operations that the page may call by name, for names the application's
// command handler declines: zoom, why the page was loaded again, clipboard text, native dialogs
// and the opener.
#include "shell/invoke.hpp"

namespace molvek::shell {

/// Names of the built-in operations, in the order the README lists them.
inline constexpr const char* kBuiltinCommands[] = {
    "webview_set_zoom", "webview_reload_reason", "clipboard_write_text", "clipboard_read_text", "dialog_message",
    "dialog_open",      "dialog_save",           "opener_open_url",      "opener_reveal_path",
};

/// Handles call when it names a built-in operation (answering it, now or later); false otherwise.
/// Main thread.
bool handle_builtin(Invocation& call);

}  // namespace molvek::shell
