#pragma once
// `molvek mcp`: relays JSON-RPC lines between standard input/output and the running program's
// MCP server. No window, no application: libcurl on a small thread pool of its own.

namespace molvek_lib::mcp::stdio {

/// Runs the relay until its input ends; 0 then, 1 when it cannot set up.
int run_stdio();

}  // namespace molvek_lib::mcp::stdio
