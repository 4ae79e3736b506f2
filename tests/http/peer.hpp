#pragma once
// The Node peer of the HTTP tests (tests/peers/http/server.js), started once per test binary
// on 127.0.0.1 with ports from port 0, with a test CA and a server certificate for 127.0.0.1
// and localhost made by the openssl command. The peer records what it received.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/transport/send_options.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::http::test {

class Peer {
 public:
  /// The running peer; started on first use, ended when the test binary exits.
  static Peer& get();

  /// "http://127.0.0.1:PORT/path" for server "plain", "https://..." for "tls12", "tls13",
  /// "h2both", "h2only".
  std::string url(const std::string& server, const std::string& path) const;
  int port(const std::string& server) const;
  /// Every request received since the last reset(), oldest first.
  nlohmann::json received() const;
  void reset() const;

  std::string ca_file;       // PEM of the CA that signed the server certificate
  std::string self_signed;   // a self-signed certificate not used by the peer
  molvek::test::TempDir dir;  // temporary folder of the test files

 private:
  Peer();
  nlohmann::json ports_;
};

/// openssl s_server peers on 127.0.0.1 whose certificates, signed by their own CA (`ca_file`),
/// fail verification one way each; started on first use, ended when the test binary exits.
class BadCertPeers {
 public:
  static BadCertPeers& get();
  /// "https://127.0.0.1:PORT/" of the server with the "expired" or the "wrong-host" certificate
  /// (issued for other.example only).
  std::string url(const std::string& which) const;
  std::string ca_file;

 private:
  BadCertPeers();
  struct Servers;
  std::shared_ptr<Servers> servers_;
};

/// Options for a send to the peer: 5 s timeout, no proxy, the peer's CA as the only trusted one.
transport::SendOptions peer_send_options();

/// GET of a URL with a plain libcurl easy handle (for the peer's log); the body.
std::string plain_get(const std::string& url);

}  // namespace molvek::http::test
