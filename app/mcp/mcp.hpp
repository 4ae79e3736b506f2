#pragma once
// Application state of the MCP server.

#include <cstdint>
#include <mutex>

namespace molvek_lib::mcp {

inline constexpr std::uint16_t kDefaultPort = 7791;

/// The MCP server's state behind one mutex: default settings, not yet loaded from "mcp.json",
/// nothing running. The MCP server's owner adds the settings, sessions and tables.
struct Mcp {
  std::mutex mutex;
  bool settingsLoaded = false;
  std::uint16_t port = kDefaultPort;
};

}  // namespace molvek_lib::mcp
