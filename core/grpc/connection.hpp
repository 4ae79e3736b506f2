#pragma once
// One HTTP/2 connection of a channel: TCP (or TLS over TCP), an nghttp2 client session and its
// streams, all on one strand. A stream is one call: request headers, gRPC-framed messages out,
// response headers, messages and trailers in.
//
//   read loop: socket ─▶ nghttp2_session_mem_recv ─▶ callbacks ─▶ Stream::on_event (the caller's)
//   flush():   nghttp2_session_mem_send ─▶ socket (one writer at a time)
//
// Flow control is ours (no automatic WINDOW_UPDATE): received bytes are given back to the
// server as the caller takes its messages, so a server stream faster than its reader waits on
// the window instead of filling memory.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>

#include "core/grpc/grpc.hpp"

struct nghttp2_session;

namespace molvek::grpc::detail {

/// What a stream reports, on the connection's strand.
struct StreamEvent {
  enum class Kind { headers, message, end };
  Kind kind = Kind::end;
  HeaderPairs headers;  // headers: the response headers; end: the trailers
  std::string payload;  // message: one message's bytes, without the 5-byte prefix
  std::optional<GrpcStatus> status;  // end: none when the server ended with status OK
};

class Connection;
struct Callbacks;

/// One call's HTTP/2 stream. Made and used on the connection's strand only.
class Stream : public std::enable_shared_from_this<Stream> {
 public:
  /// Queues one encoded message (framed here); false when the request side is closed or 64
  /// messages wait to be written.
  bool write(const std::string& encoded);
  /// Ends the request side once what is queued has been written.
  void close_send();
  bool send_closed() const { return send_closed_; }
  /// Opens the stream on the wire with what was queued so far. Events go to `on_event`.
  void submit(const std::string& path, const Metadata& metadata, std::optional<std::chrono::milliseconds> timeout,
              std::function<void(StreamEvent)> on_event);
  /// The caller has handled a message of `bytes` payload bytes: hands window back.
  void consumed(std::size_t bytes);
  /// Abandons the stream (RST_STREAM CANCEL when still open); no events follow.
  void abandon();

  explicit Stream(std::shared_ptr<Connection> connection) : conn_(std::move(connection)) {}
  ~Stream();

 private:
  friend class Connection;
  friend struct Callbacks;
  void deliver(StreamEvent event);
  void end(std::optional<GrpcStatus> status, HeaderPairs trailers);
  void fail_stream(std::int32_t code, std::string message);

  std::shared_ptr<Connection> conn_;
  std::int32_t id_ = -1;
  std::deque<std::string> out_;
  std::size_t out_offset_ = 0;
  bool send_closed_ = false;
  bool deferred_ = false;
  bool ended_ = false;
  bool abandoned_ = false;
  std::function<void(StreamEvent)> on_event_;
  // Receive side.
  bool in_trailers_ = false;
  bool got_headers_ = false;
  HeaderPairs head_, trail_;
  std::size_t header_bytes_ = 0;
  std::string in_;
  std::size_t in_offset_ = 0;
  std::size_t unread_ = 0;  // received, not yet handed back to the window
  std::size_t owed_ = 0;    // received bytes whose window is held back
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;
  explicit Connection(Strand strand);
  ~Connection();

  const Strand& strand() const { return strand_; }
  const GrpcTarget& target() const { return target_; }
  /// The failure that ended the connection, if it has ended.
  const std::optional<TransportError>& failure() const { return failure_; }

  /// Connects under the time-out (see connect_channel). On the strand.
  asio::awaitable<std::optional<TransportError>> open(GrpcTarget target, std::unique_ptr<asio::ssl::context> tls,
                                                      std::optional<transport::TlsSetup> setup,
                                                      std::chrono::milliseconds timeout);
  /// A new stream, not yet on the wire. On the strand.
  std::shared_ptr<Stream> make_stream() { return std::make_shared<Stream>(shared_from_this()); }
  /// Closes the socket; streams still open end with UNAVAILABLE. On the strand.
  void close(const std::string& why);
  /// See wake_on. On the strand.
  void wake(asio::any_completion_handler<void()> handler);

 private:
  friend class Stream;
  friend struct Callbacks;
  asio::awaitable<void> read_loop();
  void flush();
  /// Appends what the session has to send (up to 256 KiB); false when it failed the connection.
  bool take_output(std::string& buffer);
  void write_now();
  asio::awaitable<void> write_loop(std::string buffer);
  void fail(const std::string& why);

  Strand strand_;
  GrpcTarget target_;
  asio::ip::tcp::socket socket_;
  std::unique_ptr<asio::ssl::context> context_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
  std::vector<std::shared_ptr<Stream>> closed_;  // released after the callback that closed them
  bool writing_ = false;
  bool closed_socket_ = false;
  bool receiving_ = false;   // inside nghttp2_session_mem_recv
  bool in_session_ = false;  // inside mem_recv or mem_send: the session may not be re-entered
  std::vector<asio::any_completion_handler<void()>> woken_;  // run when receiving_ ends
  std::optional<TransportError> failure_;
};

/// The connection behind a channel's handle.
Connection& connection_of(const Channel& channel);

}  // namespace molvek::grpc::detail
