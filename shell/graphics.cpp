#include "shell/graphics.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <system_error>

namespace molvek::shell {

namespace {

std::optional<std::string> process_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The kernel names a GPU's render node renderD128 and up; card nodes alone (a display
// controller without a GPU) render nothing.
bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> graphics_environment(const std::filesystem::path& dri, const EnvLookup& env) {
  std::vector<std::pair<std::string, std::string>> out;
  auto set_unless_given = [&](const char* name, const char* value) {
    if (!env(name)) out.emplace_back(name, value);
  };
  set_unless_given("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // The DMA-BUF renderer draws the page through a GL context of GDK in this process: a user who
  // turned it back on keeps GL here.
  if (env("WEBKIT_DISABLE_DMABUF_RENDERER").value_or("1") != "1" || has_render_node(dri)) return out;
  set_unless_given("GDK_GL", "disable");
  // WebKit asks its EGL display for the render node only when this names none; without a GPU
  // the display has none to give, and the web process opens no device either way.
  set_unless_given("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/none");
  return out;
}

void prepare_graphics_environment() {
  for (const auto& [name, value] : graphics_environment("/dev/dri", process_env)) setenv(name.c_str(), value.c_str(), 0);
}

std::vector<std::pair<std::string, std::string>> session_bus_environment(const std::filesystem::path& runtime_bus, const EnvLookup& env,
                                                                         const ProgramLookup& on_path) {
  if (env("DBUS_SESSION_BUS_ADDRESS") || on_path("dbus-launch")) return {};
  std::error_code ec;
  if (std::filesystem::exists(runtime_bus, ec) || ec) return {};
  gchar* escaped = g_dbus_address_escape_value(runtime_bus.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return {{"DBUS_SESSION_BUS_ADDRESS", std::move(address)}};
}

void prepare_session_bus_environment() {
  const auto on_path = [](const std::string& program) {
    gchar* found = g_find_program_in_path(program.c_str());
    const bool there = found != nullptr;
    g_free(found);
    return there;
  };
  const std::filesystem::path bus = std::filesystem::path(g_get_user_runtime_dir()) / "bus";
  for (const auto& [name, value] : session_bus_environment(bus, process_env, on_path)) setenv(name.c_str(), value.c_str(), 0);
}

}  // namespace molvek::shell
