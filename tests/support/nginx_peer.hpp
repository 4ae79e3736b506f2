#pragma once
// Debian's nginx-light serving one static file from a temporary folder, started as a child
// (not a daemon) on a socket this process bound to port 0 and handed over through nginx's
// own inherited-socket variable, so no port is guessed. Every request lands in access.log.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "tests/support/loopback.hpp"
#include "tests/support/node_peer.hpp"

namespace molvek::test {

class NginxPeer {
 public:
  /// A certificate and its key (PEM files) for an https listener beside the plain one.
  struct Tls {
    std::string cert, key;
  };

  /// Serves `body` as /index.html (with `tls` also over https on tls_port()); throws
  /// std::runtime_error when nginx does not start.
  explicit NginxPeer(const std::string& body = "hello from nginx\n", int workers = 1, const Tls* tls = nullptr) {
    ::chmod(dir_.path.c_str(), 0755);  // the workers run as nobody when we are root
    std::ofstream(dir_.path + "/index.html") << body;
    int fd = inherited_listener(port_);
    int tls_fd = tls ? inherited_listener(tls_port_) : -1;
    const std::string d = dir_.path;
    std::ofstream(d + "/nginx.conf")
        << "worker_processes " << workers << "; pid " << d << "/nginx.pid; error_log " << d << "/error.log;\n"
        << "events { worker_connections 8192; }\n"
        << "http { log_format conn '$connection $status'; access_log " << d << "/access.log conn; client_body_temp_path " << d << "/body; proxy_temp_path " << d
        << "/proxy; fastcgi_temp_path " << d << "/fcgi; uwsgi_temp_path " << d << "/uwsgi; scgi_temp_path " << d
        << "/scgi;\n keepalive_requests 1000000; keepalive_timeout 120s;\n"
        << " server { listen 127.0.0.1:" << port_ << " backlog=4096; root " << d << "; }\n";
    if (tls) {
      std::ofstream(d + "/nginx.conf", std::ios::app)
          << " server { listen 127.0.0.1:" << tls_port_ << " ssl backlog=4096; root " << d << "; ssl_certificate " << tls->cert
          << "; ssl_certificate_key " << tls->key << "; }\n";
    }
    std::ofstream(d + "/nginx.conf", std::ios::app) << "}\n";
    const std::string fds = std::to_string(fd) + ";" + (tls ? std::to_string(tls_fd) + ";" : "");
    const std::string script = "echo '{\"http\":" + std::to_string(port_) + "}'; NGINX='" + fds +
                               "' exec nginx -q -p " + d + " -c " + d + "/nginx.conf -e " + d +
                               "/error.log -g 'daemon off;'";
    child_ = std::make_unique<ChildPeer>(std::vector<std::string>{"sh", "-c", script});
    ::close(fd);
    if (tls) ::close(tls_fd);
  }

  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  std::string url(const std::string& path = "/index.html") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  /// The master's process id from its pid file (its workers are its children); 0 when nginx has
  /// not written it within a second.
  int pid() const {
    for (int i = 0; i < 100; ++i) {
      int pid = 0;
      if (std::ifstream(dir_.path + "/nginx.pid") >> pid; pid > 0) return pid;
      ::usleep(10000);
    }
    return 0;
  }
  /// How many connections the logged requests came over.
  std::size_t connections() const {
    std::ifstream in(dir_.path + "/access.log");
    std::set<std::string> seen;
    for (std::string line; std::getline(in, line);) seen.insert(line.substr(0, line.find(' ')));
    return seen.size();
  }
  /// Requests nginx has logged so far (one line each).
  std::size_t logged() const {
    std::ifstream in(dir_.path + "/access.log");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

 private:
  // A listener on 127.0.0.1 that nginx inherits. nginx leaves it as it finds it; a blocking one
  // stalls every worker but the one that wins each new connection inside accept() (a new
  // connection per call crawls).
  static int inherited_listener(int& port) {
    int fd = listen_loopback(4096, port);
    ::fcntl(fd, F_SETFD, 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }

  TempDir dir_;
  int port_ = 0;
  int tls_port_ = 0;
  std::unique_ptr<ChildPeer> child_;
};

}  // namespace molvek::test
