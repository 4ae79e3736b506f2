#pragma once
// The environment the process sets before GTK and WebKit start: it decides what GDK and WebKit
// load into this process and hand to the web process, and how they reach the session bus.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace molvek::shell {

/// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

/// The variables to set, in order, for a machine whose DRM devices are listed under `dri`
/// (normally /dev/dri), given the environment as `env` tells it. A variable the user set is
/// never in the list. Always: WEBKIT_DISABLE_DMABUF_RENDERER=1 (blank windows on some desktops).
/// With that renderer off and no render node (no GPU, so Mesa could only draw in software):
/// GDK_GL=disable and WEBKIT_WEB_RENDER_DEVICE_FILE naming no device, so neither GDK's GLX probe
/// nor WebKit's own EGL display loads Mesa's software driver and LLVM into this process, which
/// draws nothing with GL. Any thread; reads only the folder listing.
std::vector<std::pair<std::string, std::string>> graphics_environment(const std::filesystem::path& dri, const EnvLookup& env);

/// Sets graphics_environment("/dev/dri", the process environment). Before GTK starts and
/// before any other thread, as setenv requires.
void prepare_graphics_environment();

/// Tells whether a program of this name can be started from PATH.
using ProgramLookup = std::function<bool(const std::string&)>;

/// The session bus address to set when no DBUS_SESSION_BUS_ADDRESS is given, no bus socket is at
/// `runtime_bus` (GLib's own next place to look, normally $XDG_RUNTIME_DIR/bus) and there is no
/// dbus-launch to start one: the address of that socket, escaped. Without it every GLib client of
/// the start (the application's registration, the accessibility bridge, WebKit's view and
/// network process) forks this whole process to try a dbus-launch that cannot run; with it each
/// connection fails at once, as before, and finds the bus should one appear there later.
/// Otherwise nothing. Any thread; reads only the socket's file status.
std::vector<std::pair<std::string, std::string>> session_bus_environment(const std::filesystem::path& runtime_bus, const EnvLookup& env,
                                                                         const ProgramLookup& on_path);

/// Sets session_bus_environment(GLib's runtime folder's bus, the process environment, PATH).
/// Before GTK starts and before any other thread, as setenv requires.
void prepare_session_bus_environment();

}  // namespace molvek::shell
