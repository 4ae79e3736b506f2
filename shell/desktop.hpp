#pragma once
// The desktop's clipboard and opener (through GIO).

#include <functional>
#include <optional>
#include <string>

#include "core/util/result.hpp"

namespace molvek::shell {

/// Puts text on the system clipboard. Any thread (posted to the main thread).
void write_clipboard_text(std::string text);
/// Reads the clipboard's text; nothing when it holds none. Any thread; done runs on the main thread.
void read_clipboard_text(std::function<void(std::optional<std::string>)> done);

/// Opens a URL with the desktop's default handler (g_app_info_launch_default_for_uri).
/// Main thread. Errc::unsupported with GIO's words when nothing handles it. Under automation
/// (MOLVEK_AUTOMATION=1) with MOLVEK_OPEN_RECORD naming a file, only appends the URL to that
/// file as a JSON string line.
Status open_url(const std::string& url);
/// The record file the opener writes to instead of opening, when the environment asks for one.
std::optional<std::string> open_record();
/// Opens a folder (or a file with its default application) in the desktop. Main thread.
Status open_path(const std::string& path);

}  // namespace molvek::shell
