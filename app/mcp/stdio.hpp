#pragma once
// `molvek mcp`: relays JSON-RPC lines between standard input/output and the running program's
// MCP server. No window, no application: libcurl on workers of its own, each keeping its
// connection to the program open between calls.

namespace molvek_lib::mcp::stdio {

/// Runs the relay until its input ends; 0 then, 1 when it cannot set up.
int run_stdio();

}  // namespace molvek_lib::mcp::stdio
