#pragma once
// The MCP endpoint: POST /mcp on 127.0.0.1 (and, for the bridge, a Unix socket in the user's
// runtime directory), the origin, host and token gates, JSON-RPC batches and sessions.
//
//   accept ─ connection on its own strand ─ read (2 MiB, idle timeout) ─ route ─ gates ─ parse
//        └─ single or batch ─ dispatch_rpc (one after the other) ─ write ─ keep-alive or close

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/mcp/mcp.hpp"

namespace molvek_lib::mcp::server {

inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kConnectionLimit = 64;
inline constexpr std::size_t kBatchLimit = 1000;
inline constexpr std::chrono::seconds kIdleTimeout{30};

inline constexpr std::string_view kOriginRefused = "Requests from web pages are not allowed";
inline constexpr std::string_view kTokenRefused =
    "Missing or wrong token. Copy the client setup from Molvek's Settings › AI agents again.";
inline constexpr std::string_view kProtocolVersion = "2025-11-25";
inline constexpr std::string_view kServerVersion = "1.0.9";

/// What one POST answers (the transport writes it).
struct HttpAnswer {
  unsigned status = 200;
  std::string body;
  std::string contentType;  // empty: no body type
  std::optional<std::string> session;
};

/// The origin gate: no header, "null" and loopback hosts pass. Pure.
bool origin_allowed(const std::optional<std::string>& origin);
/// The token gate, comparing in constant time (CRYPTO_memcmp). Pure.
bool token_matches(const std::optional<std::string>& authorization, std::string_view configured);
/// Against DNS rebinding: the Host header must name 127.0.0.1, localhost or [::1] with `port`. Pure.
bool host_allowed(const std::optional<std::string>& host, std::uint16_t port);
/// Printable ASCII, space and tab allowed.
bool printable(std::string_view text);

/// The gate's error body: {"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":...}}.
HttpAnswer rpc_error(unsigned status, std::string_view message);
HttpAnswer json_response(unsigned status, const json& value);

/// Dispatches one JSON-RPC message; no answer for notifications and non-requests.
boost::asio::awaitable<std::optional<json>> dispatch_rpc(commands::Host& host, Mcp& state, const json& message,
                                                         const std::optional<std::string>& session,
                                                         std::optional<std::string>& new_session);

/// Request headers the POST handler reads.
struct PostHeaders {
  std::optional<std::string> origin;
  std::optional<std::string> authorization;
  std::optional<std::string> session;
};
/// The gates, the parse and the dispatch of one POST body (already read within the limit).
boost::asio::awaitable<HttpAnswer> handle_mcp_post(commands::Host& host, Mcp& state, const PostHeaders& headers,
                                                   std::string_view body);

/// Starts, restarts or stops the server by the current settings; returns once it listens, has
/// failed to bind (the status error says why) or is off. Any thread; blocking only for the bind.
void run_mcp_server(commands::Host& host);

/// At the program's end: withdraws the calls waiting for the user (they answer the agent that
/// nothing was sent), lets the answers in flight be written within a bounded wait, then stops.
void shutdown_mcp_server(Mcp& state);
inline constexpr std::chrono::milliseconds kShutdownDrain{2000};

/// The Unix socket the bridge reaches the program through: "mcp.sock" in a 0700 directory of
/// $XDG_RUNTIME_DIR (absolute), else of the data directory. Empty when neither is known.
std::filesystem::path bridge_socket_path();

}  // namespace molvek_lib::mcp::server
