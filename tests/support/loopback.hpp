#pragma once
// A listening TCP socket on 127.0.0.1 with a port from port 0, for hand-written peers; a port
// named before anything listens on it; and the peer that accepts and never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace molvek::test {

/// Returns the listening descriptor and sets `port`; throws when the socket cannot be made.
inline int listen_loopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("listen on 127.0.0.1 failed");
  port = ntohs(addr.sin_port);
  return fd;
}

/// A port on 127.0.0.1 that nothing listens on when it is chosen, below the kernel's ephemeral
/// range, for a listener that a test names before it opens it, or for a port that must refuse:
/// a port from binding 0 can meanwhile become the local port of any outgoing connection on the
/// machine, which a busy machine's floods make likely.
inline int reserved_port() {
  std::random_device seed;
  std::uniform_int_distribution<int> pick(20000, 31999);
  for (;;) {
    const int port = pick(seed);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
}

/// A peer on 127.0.0.1 that accepts every connection and never answers: each one stays open
/// until the object goes.
class SilentPeer {
 public:
  explicit SilentPeer(int backlog = 1024) : listener_(listen_loopback(backlog, port_)), acceptor_([this] {
    for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0;) {
      std::lock_guard lock(mutex_);
      held_.push_back(fd);
    }
  }) {}
  ~SilentPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  int port() const { return port_; }

 private:
  int port_ = 0;
  int listener_;
  std::mutex mutex_;
  std::vector<int> held_;
  std::thread acceptor_;
};

}  // namespace molvek::test
