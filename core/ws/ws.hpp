#pragma once
// WebSocket client sessions: the opening handshake (connect_websocket) and the life of a
// session after it (run_session), over TCP or TLS from transport's TLS set-up.
//
//   connect_websocket(request, options, jar)  ──▶ Connection + WsOpen, or one text
//   run_session(connection, queue, sink)      commands from the queue become frames, frames
//                                             become events; exactly one Closed, always last

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <nlohmann/json.hpp>

#include "core/cookies/cookie_jar.hpp"
#include "core/resolve/request.hpp"
#include "core/transport/send_options.hpp"
#include "core/util/result.hpp"

namespace molvek::ws {

/// The limits of one connection on what the server sends.
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;
inline constexpr std::size_t kMaxFrameBytes = 16u << 20;
/// How long a close started by this client waits for the server's close frame.
inline constexpr std::uint64_t kCloseWaitMs = 3000;

/// One command for a live session; never leaves the process.
struct WsText {
  std::string text;  // variables already substituted
};
struct WsBinary {
  std::string bytes;
};
struct WsPing {};
struct WsClose {
  std::uint16_t code = 1000;
  std::string reason;
};
using WsCommand = std::variant<WsText, WsBinary, WsPing, WsClose>;

using WsChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, WsCommand)>;

/// A session's bounded command queue: senders wait for room; the session loop holds the only
/// receiving end. Closing the channel itself would drop what is queued (a close command
/// queued just before its sender went), so the last sender's going is a mark instead: the
/// loop reads what is queued, then goes away. Any thread.
class WsQueue {
 public:
  WsQueue(const boost::asio::any_io_executor& ex, std::size_t room) : channel_(ex, room) {}
  WsChannel& channel() { return channel_; }
  /// The last sending end has gone.
  void senders_gone() {
    gone_.store(true);
    // Wakes a loop waiting on an empty queue; a full queue is drained first anyway.
    channel_.try_send(boost::asio::error::eof, WsCommand{});
  }
  bool gone() const { return gone_.load(); }
  /// The loop's end: later sends fail, and so do senders waiting for room.
  void end() {
    channel_.cancel();
    channel_.close();
  }

 private:
  WsChannel channel_;
  std::atomic<bool> gone_{false};
};

/// The description of a completed handshake: the payload of the "open" event.
struct WsOpen {
  std::string url;
  std::uint16_t status = 101;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case, grouped by name
  std::optional<std::string> protocol;
  std::optional<std::string> traceId;
  std::uint64_t handshakeMs = 0;
  std::uint64_t atMs = 0;
};

enum class Direction { in, out };

struct MessageEvent {
  Direction direction = Direction::in;
  bool binary = false;
  std::string data;  // the text, or the payload in base64
  std::uint64_t size = 0;
  std::uint64_t atMs = 0;
};
struct PingEvent {
  Direction direction = Direction::in;
  std::uint64_t atMs = 0;
};
struct PongEvent {
  Direction direction = Direction::in;
  std::uint64_t atMs = 0;
};
struct ClosedEvent {
  std::optional<std::uint16_t> code;
  std::string reason;
  bool byClient = false;
  std::uint64_t atMs = 0;
};
struct ErrorEvent {
  std::string message;
  std::uint64_t atMs = 0;
};
using WsEvent = std::variant<WsOpen, MessageEvent, PingEvent, PongEvent, ClosedEvent, ErrorEvent>;

/// The JSON value of an event: "kind" first, then the kind's fields in their fixed order, an
/// absent optional as null.
nlohmann::ordered_json event_value(const WsEvent& event);

/// Compact JSON of an event: "kind" first, then the kind's fields in their fixed order, an
/// absent optional written as null.
std::string event_json(const WsEvent& event);

/// Where a session's events go, in the order they are made. Must not throw.
using WsEventSink = std::function<void(WsEvent)>;

class Connection;
/// Owns a connection; closing it ends the network connection.
struct ConnectionDeleter {
  void operator()(Connection* connection) const;
};
using ConnectionPtr = std::unique_ptr<Connection, ConnectionDeleter>;

/// An open connection in the client role, ready for frames; owned by one task at a time.
struct Opened {
  ConnectionPtr connection;
  WsOpen open;
  Opened(ConnectionPtr c, WsOpen o);
  Opened(Opened&&) noexcept;
  Opened& operator=(Opened&&) noexcept;
  ~Opened();
};

/// The dialled URL: trimmed; ws:// and wss:// kept as written, http(s):// turned into ws(s)://,
/// anything else gets "ws://" in front. Pure.
std::string websocket_url(std::string_view url);

/// The http(s) URL under which the jar is read and written, and whose host picks the TLS
/// settings; the scheme is compared without regard to case. Pure.
std::string cookie_url(std::string_view websocket_url);

/// The opening handshake for a resolved request (only its url and headers count): the request
/// as it goes on the wire, the checks of the answer, its cookies stored in `jar` (when
/// options.cookies), all network waits under one deadline of options.timeoutMs. Never uses a
/// proxy or follows a redirect. Runs on a strand of `ex`, which the connection keeps.
boost::asio::awaitable<Result<Opened>> connect_websocket(boost::asio::any_io_executor ex,
                                                          resolve::ResolvedRequest request,
                                                          transport::SendOptions options,
                                                          std::shared_ptr<cookies::CookieJar> jar);

/// The life of a session: returns when the connection is over, after its one Closed event.
/// The queue is ended (later and waiting senders fail) when the loop ends.
boost::asio::awaitable<void> run_session(ConnectionPtr connection, std::shared_ptr<WsQueue> commands,
                                         WsEventSink sink);

// ---- the pieces below are pure, for tests and the parts above ----

/// The text of the opening request: request line, the five fixed headers, then `headers`
/// (names as they go out). `key` is the Sec-WebSocket-Key.
std::string opening_request(const std::string& target, const std::string& host,
                            const std::vector<std::pair<std::string, std::string>>& headers,
                            const std::string& key);

/// The user's headers as they go on the wire: forbidden names dropped, names lower case but
/// "Sec-WebSocket-Protocol" and "Origin". Errors: "invalid header name: {}", "invalid value
/// for header {}".
Result<std::vector<std::pair<std::string, std::string>>> user_headers(
    const std::vector<std::pair<std::string, std::string>>& headers);

/// The Sec-WebSocket-Accept that a key calls for.
std::string accept_for(const std::string& key);

/// One answer head as read: status, fields in order (names as written), body bytes that came
/// with the head.
struct AnswerHead {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string earlyBody;
};

/// Parses a head that ends with an empty line (the bytes after it are the early body).
/// Error: the parser's description.
Result<AnswerHead> parse_answer_head(std::string_view bytes, std::size_t head_length);

/// The checks of an answer against the key and the requested subprotocols (none: the
/// request carried no Sec-WebSocket-Protocol header); the chosen protocol when it passes.
Result<std::optional<std::string>> check_answer(const AnswerHead& head, const std::string& key,
                                                const std::optional<std::vector<std::string>>& requested);

/// "the server answered {} {} instead of switching to WebSocket{}": the status, its reason
/// phrase (none: nothing), and ": " with the first 500 characters of the early body, trimmed.
std::string declined_text(const AnswerHead& head);

/// The answer's headers as the open event carries them: names lower case, all values of a
/// name together in the order names first occur, values decoded lossily.
std::vector<std::pair<std::string, std::string>> open_headers(const AnswerHead& head);

}  // namespace molvek::ws
