/*
 * One background thread serves connections in turn: it reads a head, stores it under the mutex,
 * replies and closes, while tests fetch copies through heads().
 */
#pragma once
// A plain HTTP/1.1 origin on 127.0.0.1 (port from port 0) that answers every request with
// "ok" and records the request heads it received, for proxy tests.

#include "tests/support/loopback.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace molvek::testpeers {

class HttpOrigin {
 public:
  HttpOrigin() {
    fd_ = molvek::test::listen_loopback(16, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpOrigin() {
    // The flag must precede the join, or serve() would never return; the descriptor is closed last
    // because the loop still polls it.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout bounds how long an idle loop takes to notice stop_.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[2048];
      // Searches the accumulated text, since the blank line may be split across reads. Silence for
      // 2 seconds, end of stream or an error ends the loop, and the partial head is still recorded
      // and answered.
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      {
        // Stored before the reply, so a client holding the response will find its head in heads().
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!write(c, reply, sizeof reply - 1);
      close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace molvek::testpeers
