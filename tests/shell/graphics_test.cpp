#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "shell/graphics.hpp"
#include "tests/support/node_peer.hpp"

namespace molvek::shell {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// What GTK and WebKit are told on machines with and without a GPU, and what a user's own
// setting keeps: a desktop with a render node must keep its GL untouched.
TEST(GraphicsEnvironment, SkipsSoftwareGlOnlyWithoutAGpu) {
  const Vars dmabuf_off = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  const Vars software = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"GDK_GL", "disable"},
                         {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/none"}};
  struct Case {
    const char* name;
    std::vector<const char*> devices;  // files under the dri folder; nullptr: no folder at all
    std::map<std::string, std::string> env;
    Vars expected;
  } const cases[] = {
      {"no dri folder", {nullptr}, {}, software},
      {"an empty dri folder", {}, {}, software},
      {"a display controller without a GPU", {"card0"}, {}, software},
      {"a GPU", {"card0", "renderD128"}, {}, dmabuf_off},
      {"a second GPU only", {"card1", "renderD129"}, {}, dmabuf_off},
      {"the user's own DMA-BUF choice on", {}, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, {}},
      {"the user's own DMA-BUF choice off", {}, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
       {{"GDK_GL", "disable"}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/none"}}},
      {"the user's GDK_GL", {}, {{"GDK_GL", "always"}}, {dmabuf_off[0], software[2]}},
      {"the user's render node", {}, {{"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD130"}},
       {dmabuf_off[0], software[1]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    std::filesystem::path dri = std::filesystem::path(tmp.path) / "dri";
    if (c.devices.empty() || c.devices[0] != nullptr) {
      std::filesystem::create_directory(dri);
      for (const char* d : c.devices) std::ofstream(dri / d).put('\0');
    }
    const auto env = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(graphics_environment(dri, env), c.expected);
  }
}

}  // namespace
}  // namespace molvek::shell
