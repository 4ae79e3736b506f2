#pragma once
// The sessions of one server start: its listeners, and each connection's session on a strand of
// its own, as small named steps (admit, read a request, dispatch, write).

#include <cstdint>
#include <filesystem>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "app/mcp/server.hpp"

namespace molvek_lib::mcp::server {

class Sessions : public ServerHandle {
 public:
  /// Serves the loopback TCP listener: the host and token gates, the strangers' bound.
  virtual void listen_tcp(boost::asio::ip::tcp::acceptor acceptor) = 0;
  /// Serves the bridge's Unix socket, reachable by this user only; `record` is where its path is
  /// written down, taken away with it at the stop.
  virtual void listen_bridge(boost::asio::local::stream_protocol::acceptor acceptor, std::filesystem::path socket,
                             std::filesystem::path record) = 0;
};

std::shared_ptr<Sessions> make_sessions(commands::Host& host, Mcp& state, std::uint16_t port);

}  // namespace molvek_lib::mcp::server
