#pragma once
// One open WebSocket connection: the TCP socket, the TLS layer over it for wss, and the frame
// reader holding what arrived and was not yet read. All of it lives on one strand.

#include <cstring>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>

#include "core/ws/frames.hpp"
#include "core/ws/ws.hpp"

namespace molvek::ws {

namespace asio = boost::asio;

class Connection {
 public:
  using Strand = asio::strand<asio::any_io_executor>;
  explicit Connection(Strand strand) : strand_(strand), socket_(strand) {}

  const Strand& strand() const { return strand_; }
  asio::ip::tcp::socket& socket() { return socket_; }
  FrameReader& reader() { return reader_; }

  /// Puts TLS over the socket (before the handshake).
  void use_tls(std::unique_ptr<asio::ssl::context> context) {
    context_ = std::move(context);
    tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(socket_, *context_);
  }
  asio::ssl::stream<asio::ip::tcp::socket&>* tls() { return tls_.get(); }

  /// Reads what is there (at least one byte) into `buffer`; `ec` set on failure.
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer, boost::system::error_code& ec);
  /// Writes all of `bytes`; `ec` set on failure.
  asio::awaitable<void> write_all(std::string_view bytes, boost::system::error_code& ec);
  /// Reads more bytes into the frame reader.
  asio::awaitable<void> read_into_reader(boost::system::error_code& ec);

  /// Closes the network connection at once (any pending operation ends).
  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  /// Ends sending (the frames written are flushed by then); failures ignored.
  asio::awaitable<void> shutdown();

  /// A fresh masking key for one frame, from the cryptographic random source (drawn 256 keys
  /// at a time: one call of the source per frame costs more than the frame's own work).
  void next_mask(unsigned char out[4]);

 private:
  Strand strand_;
  asio::ip::tcp::socket socket_;
  std::unique_ptr<asio::ssl::context> context_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
  FrameReader reader_;
  unsigned char masks_[1024] = {};
  std::size_t masks_used_ = sizeof masks_;
  unsigned reads_without_wait_ = 0;
};

/// The read size: the connection's read buffer of 128 KiB.
inline constexpr std::size_t kReadChunk = 128u << 10;
/// Reads in a row that take what has arrived without going through the loop (2 MiB): past
/// them a read waits its turn, so a server that never stops sending cannot keep the loop's
/// thread from the other sessions, timers and commands waiting for it.
inline constexpr unsigned kReadsWithoutWait = 16;

/// "IO error: {}" for the network, "TLS error: {}" for the TLS layer.
std::string io_error_text(const boost::system::error_code& ec);

}  // namespace molvek::ws
