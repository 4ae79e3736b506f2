/*
 * Runs the server processes the HTTP tests talk to and turns their ports into URLs. Each of the
 * two singletons starts its processes in its constructor, on the first get(), once their
 * certificates are made. Peer keeps the ports its Node child reports in ports_, which port() and
 * url() read, while received() and reset() ask that same child through its plain server.
 * peer_send_options() reads Peer's ca_file, so building options is enough to start the Node peer.
 */
#include "tests/http/peer.hpp"

#include "tests/peers/tls/pki.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/process.hpp"

#include <cstdlib>
#include <stdexcept>

namespace molvek::http::test {

namespace {

void sh(const std::string& cmd) {
  // A throw while Peer is being constructed leaves the static in get() unset, so the next get()
  // runs the constructor again.
  if (molvek::test::run_shell(cmd, true).status != 0) throw std::runtime_error("failed: " + cmd);
}

}  // namespace

std::string plain_get(const std::string& url) { return molvek::test::plain_get(url); }

Peer& Peer::get() {
  static Peer peer;
  return peer;
}

Peer::Peer() {
  const molvek::test::TestCa ca(dir.path);  // ca.pem, server.pem and server.key in dir
  sh("cd " + dir.path +
     " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout self.key -out self.pem"
     " -days 30 -subj '/CN=self signed'");
  ca_file = ca.ca_pem;
  self_signed = dir.path + "/self.pem";

  // Static, so that the child outlives this constructor; it is complete before Peer is, so at exit
  // it is destroyed after Peer.
  static molvek::test::ChildPeer child({"node", molvek::test::source_dir() + "/tests/peers/http/server.js",
                                        ca.server_pem, ca.server_key});
  ports_ = child.info();
}

int Peer::port(const std::string& server) const { return ports_.at(server).get<int>(); }

std::string Peer::url(const std::string& server, const std::string& path) const {
  std::string scheme = server == "plain" ? "http" : "https";
  return scheme + "://127.0.0.1:" + std::to_string(port(server)) + path;
}

nlohmann::json Peer::received() const { return nlohmann::json::parse(plain_get(url("plain", "/__log"))); }

void Peer::reset() const { plain_get(url("plain", "/__reset")); }

struct BadCertPeers::Servers {
  // The order matters: pki needs the path of dir, and destruction runs backwards, ending the
  // processes before the folder goes.
  molvek::test::TempDir dir;
  testpeers::Pki pki{dir.path};
  std::unique_ptr<testpeers::Process> expired, wrong_host;
};

namespace {
std::unique_ptr<testpeers::Process> s_server(const testpeers::Issued& cert) {
  return std::make_unique<testpeers::Process>(
      std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.cert.string(), "-key",
                               cert.key.string(), "-www"},
      "ACCEPT");
}
}  // namespace

BadCertPeers& BadCertPeers::get() {
  static BadCertPeers peers;
  return peers;
}

BadCertPeers::BadCertPeers() : servers_(std::make_shared<Servers>()) {
  auto& pki = servers_->pki;
  ca_file = pki.ca().cert.string();
  // The address matches and only the dates are wrong: valid from 30 days ago until yesterday.
  servers_->expired = s_server(pki.issue({.cn = "old", .ips = {"127.0.0.1"}, .valid_from_days = -30, .valid_until_days = -1, .stem = "expired"}));
  servers_->wrong_host = s_server(pki.issue({.cn = "other", .dns = {"other.example"}, .stem = "wrong-host"}));
}

std::string BadCertPeers::url(const std::string& which) const {
  // Every name other than "expired" selects the wrong-host server.
  const auto& server = which == "expired" ? servers_->expired : servers_->wrong_host;
  return "https://127.0.0.1:" + std::to_string(server->accept_port()) + "/";
}

transport::SendOptions peer_send_options() {
  transport::SendOptions o;
  o.timeoutMs = 5000;
  o.proxy.mode = transport::ProxyMode::none;
  o.tls.useSystemCa = false;
  o.tls.ca.push_back({"ca", "test CA", Peer::get().ca_file, true});
  return o;
}

}  // namespace molvek::http::test
