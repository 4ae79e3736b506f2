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

// Where the session bus is looked for: only a start that could find no bus at all (no address
// given, no socket in the runtime folder, no dbus-launch) is told the socket's address, so the
// clients of the start fail at once instead of forking to try dbus-launch.
TEST(SessionBusEnvironment, NamesTheRuntimeSocketOnlyWhenNoBusCouldBeFound) {
  struct Case {
    const char* name;
    bool socket;  // a file at the runtime folder's bus path
    std::map<std::string, std::string> env;
    bool dbus_launch;
    bool expected;  // the address is set
  } const cases[] = {
      {"no bus anywhere", false, {}, false, true},
      {"an address given", false, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}}, false, false},
      {"an empty address given", false, {{"DBUS_SESSION_BUS_ADDRESS", ""}}, false, false},
      {"a socket in the runtime folder", true, {}, false, false},
      {"dbus-launch can start one", false, {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    // A space and a comma: both must be escaped in a D-Bus address.
    const std::filesystem::path dir = std::filesystem::path(tmp.path) / "run user,1";
    std::filesystem::create_directory(dir);
    const auto bus = dir / "bus";
    if (c.socket) std::ofstream(bus).put('\0');
    const auto env = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    std::vector<std::string> asked;
    const auto on_path = [&](const std::string& program) {
      asked.push_back(program);
      return c.dbus_launch;
    };
    const Vars got = session_bus_environment(bus, env, on_path);
    if (!c.expected) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    EXPECT_EQ(asked, std::vector<std::string>{"dbus-launch"});
    std::string escaped = bus.string();
    for (std::size_t at = 0; (at = escaped.find_first_of(" ,", at)) != std::string::npos; at += 3)
      escaped.replace(at, 1, escaped[at] == ' ' ? "%20" : "%2C");
    EXPECT_EQ(got, (Vars{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + escaped}}));
  }
}

}  // namespace
}  // namespace molvek::shell
