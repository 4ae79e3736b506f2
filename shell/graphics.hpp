#pragma once
// The rendering environment the process sets before GTK and WebKit start: it decides what
// GDK and WebKit load into this process and hand to the web process.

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

}  // namespace molvek::shell
