#include "shell/graphics.hpp"

#include <cstdlib>
#include <system_error>

namespace molvek::shell {

namespace {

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
  const auto env = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  for (const auto& [name, value] : graphics_environment("/dev/dri", env)) setenv(name.c_str(), value.c_str(), 0);
}

}  // namespace molvek::shell
