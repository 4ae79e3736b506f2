#pragma once
// The MCP endpoint: POST /mcp on 127.0.0.1 (and, for the bridge, a Unix socket in the user's
// runtime directory), the origin, host and token gates, JSON-RPC batches and sessions.
//
//   listener.cpp   start, restart, stop; the bridge's socket and its record
//   session.cpp    wait for room ─ accept ─ admit (admission.cpp: TCP cap, strangers' cap and
//                  grace, the reserve for heads, the bridge's own cap; no place: 503 "busy",
//                  nothing read) ─ a session on its own strand: read
//                  (2 MiB; head time-out until the token is shown, then a body time-out; a
//                  stranger's request without the token is answered from its head, unread,
//                  and its connection ends) ─ dispatch by path and method
//                  ─ write (outbox.cpp: the answers being written against a budget; a peer that
//                  takes nothing ends) ─ keep-alive or close; one cancellation signal per
//                  session, owned by its task's completion handler, ends it (a stop; an idle
//                  stranger making room, only while it waits for a request; a stalled writer
//                  past the budget)
//   post.cpp       gates (gates.cpp) ─ parse ─ refusals of the whole request ─ single or batch
//   dispatch.cpp   dispatch_rpc, one message after the other ─ tools/call (calls.cpp)
//   wire.cpp       the compact JSON-RPC texts; memory.cpp hands a flood's memory back

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/mcp/mcp.hpp"

namespace molvek_lib::mcp::server {

inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;
/// Open TCP connections at once: room for a client's parallel calls (one connection each) beside
/// a flood of idle ones, well within the descriptors a desktop program gets.
inline constexpr std::size_t kConnectionLimit = 384;
inline constexpr std::size_t kBatchLimit = 1000;
inline constexpr std::chrono::seconds kIdleTimeout{30};
/// A TCP connection that has not shown the token yet gets this long for its request head, and is
/// answered 408 when it is up. Past kTokenlessLimit such connections, a new one closes the oldest
/// that has sent nothing for kStrangerGrace; at the connection cap, the oldest once it had
/// kSilentGrace, and until one has, nobody more is accepted: a process that reopens what it is
/// made to close waits in the system's queue for its turn, while every newcomer, an agent's
/// among them, has kSilentGrace for its head. A connection that showed the token is never
/// closed for a newcomer. A client's own new connections, whose requests are on their way, are
/// never taken for idle strangers below the cap: on a busy machine a burst of them can take
/// longer than kSilentGrace to be heard, and nobody needs their places.
inline constexpr std::chrono::seconds kHeadTimeout{5};
/// A request that showed the token gets this long for its body once its head is read (2 MiB
/// over loopback takes milliseconds). A stranger's request without the token is answered from
/// its head and its body never read.
inline constexpr std::chrono::seconds kBodyTimeout{5};
/// An answer's peer must take some of it every kWriteStall, or its connection ends (the whole
/// answer has kIdleTimeout). The answers being written across connections hold at most
/// kAnswerBudget: past it, peers get kWriteGrace, and those that took nothing for that long
/// end, the longest stalled first. A reading peer takes its answer within milliseconds.
inline constexpr std::chrono::seconds kWriteStall{5};
inline constexpr std::size_t kAnswerBudget = 64 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kWriteGrace{1000};
inline constexpr std::size_t kTokenlessLimit = 16;
inline constexpr std::chrono::milliseconds kSilentGrace{500};
/// Places past the connection cap for newcomers' heads while fewer strangers than this are open:
/// connections that showed the token, idle or busy, never keep an agent's head unread.
inline constexpr std::size_t kHeadReserve = 32;
inline constexpr std::chrono::milliseconds kStrangerGrace{2000};
/// How soon a listener waiting for room looks again while every stranger that could make it has
/// its head waiting unread (its session about to read it).
inline constexpr std::chrono::milliseconds kUnreadLookAgain{20};
/// How long the acceptor waits after a failed accept (out of descriptors) before it tries again.
inline constexpr std::chrono::milliseconds kAcceptPause{50};
/// The bridge's Unix socket counts against a cap of its own, never the TCP one.
inline constexpr std::size_t kBridgeConnectionLimit = 256;
/// A connection past the caps is answered 503 with Retry-After and this text, before anything of
/// its request is read; at most kRefusalLimit such answers at once, each within kRefusalTime.
inline constexpr std::string_view kServerBusy =
    "Molvek is busy: too many connections are open at once, so this request was not read and nothing "
    "was done. Try again in a moment.";
inline constexpr std::size_t kRefusalLimit = 256;
inline constexpr std::chrono::seconds kRefusalTime{2};
/// Requests and answers larger than this hand their memory back once written, through
/// memory_after_large_answer: at most one trim per kTrimGap, on a thread of its own.
inline constexpr std::size_t kTrimAfter = 256 * 1024;
inline constexpr std::chrono::seconds kTrimGap{1};
void memory_after_large_answer();

inline constexpr std::string_view kOriginRefused = "Requests from web pages are not allowed";
inline constexpr std::string_view kTokenRefused =
    "Missing or wrong token. Copy the client setup from Molvek's Settings › AI agents again.";
inline constexpr std::string_view kProtocolVersion = "2025-11-25";
/// The protocol versions this server speaks, newest first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
/// What a 401 tells a client in WWW-Authenticate, so that it does not read the refusal as an
/// OAuth challenge (plain ASCII: header values outside it are read differently by each client).
inline constexpr std::string_view kTokenChallenge =
    "Bearer error=\"invalid_token\", error_description=\"Missing or wrong token. Copy the client setup "
    "(with its token) from Molvek's Settings > AI agents.\"";
inline constexpr std::string_view kEmptyBatch = "Invalid Request: an empty batch";
inline constexpr std::string_view kNotAMessage = "Invalid Request: a message is an object, or a batch of them";
inline constexpr std::string_view kSessionEnded = "This session was ended. Initialize a new session.";
inline constexpr std::string_view kSessionUnknown =
    "Session not found: this server holds no such session (it was never opened here, or was forgotten). "
    "Initialize a new session.";
/// Batches were taken out of the protocol in this version: sessions of it and later take none.
inline constexpr std::string_view kBatchlessProtocol = "2025-06-18";
inline constexpr std::string_view kNoBatches =
    "Invalid Request: batches are not part of MCP 2025-06-18 and later; send each message in a request of its own";
/// Calls of one session being answered at once; more are refused until one is answered. Above
/// what the connection caps let in, since a client sends all its parallel calls in one session.
inline constexpr std::size_t kSessionCallLimit = 1024;
/// The answers of one batch; past this the remaining calls are refused, not run.
inline constexpr std::size_t kBatchAnswerLimit = 32 * 1024 * 1024;
inline const std::string_view kServerVersion = molvek::util::kVersion;

/// One JSON-RPC answer; `text`, when set, is the literal its spliced_text() marker stands for.
struct RpcAnswer {
  // Implicit, so a plain answer is returned as it is.
  RpcAnswer(json v, std::shared_ptr<const std::string> t = {}) : value(std::move(v)), text(std::move(t)) {}
  json value;
  std::shared_ptr<const std::string> text;
};

/// What one POST answers (the transport writes it).
struct HttpAnswer {
  unsigned status = 200;
  std::string body;
  std::string contentType;  // empty: no body type
  std::optional<std::string> session;
  std::string authenticate;  // the WWW-Authenticate value of a 401; empty: none
  /// A shared literal that goes in at byte `splicedAt` of `body`, when set.
  std::shared_ptr<const std::string> spliced = {};
  std::size_t splicedAt = 0;
};

/// The origin gate: no header passes, and an origin "http://" or "https://" with a loopback host
/// and at most a port; "null", anything else and bytes outside printable ASCII fail. Pure.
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
HttpAnswer json_response(unsigned status, const RpcAnswer& answer);

/// Takes one JSON-RPC notification (compact text) for the agent while its request is answered.
using ProgressSink = std::function<void(std::string notification)>;

/// Dispatches one JSON-RPC message; no answer for notifications and non-requests. A tools/call
/// that waits for the user and carries a progress token tells `progress` while it waits; one
/// whose connection ends (`connection_end`) before it acted goes no further and is not answered.
boost::asio::awaitable<std::optional<RpcAnswer>> dispatch_rpc(commands::Host& host, Mcp& state, const json& message,
                                                         const std::optional<std::string>& session,
                                                         std::optional<std::string>& new_session,
                                                         const ProgressSink& progress = {},
                                                         const std::shared_ptr<ConnectionEnd>& connection_end = {});

/// Request headers the POST handler reads.
struct PostHeaders {
  std::optional<std::string> origin;
  std::optional<std::string> authorization;
  std::optional<std::string> session;
  std::optional<std::string> protocolVersion;  // MCP-Protocol-Version
};
/// The gates, the parse and the dispatch of one POST body (already read within the limit).
/// A single message (not a batch) may send progress notifications through `progress`; every
/// call of it sees the end of its connection through `connection_end`.
boost::asio::awaitable<HttpAnswer> handle_mcp_post(commands::Host& host, Mcp& state, const PostHeaders& headers,
                                                   std::string_view body, const ProgressSink& progress = {},
                                                   const std::shared_ptr<ConnectionEnd>& connection_end = {});

/// DELETE /mcp: the gates, then the session the header names ends (later requests with it: 404);
/// 404 when the header names no session this server holds, or is missing.
HttpAnswer handle_mcp_delete(Mcp& state, const PostHeaders& headers);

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

/// The file in the data directory where a running server writes down its bridge socket's path.
inline constexpr std::string_view kBridgeRecordName = "mcp-socket";
/// The socket path recorded in `dir`, when the record is a regular file of this user that no one
/// else can write, holding an absolute path. Any thread.
std::optional<std::filesystem::path> recorded_bridge_socket(const std::filesystem::path& dir);

}  // namespace molvek_lib::mcp::server
