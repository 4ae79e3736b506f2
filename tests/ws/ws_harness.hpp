#pragma once
// The client side of the session tests: an io_context on two threads, connect and session
// started on it, every event's JSON collected; and a scripted server on 127.0.0.1 that
// speaks raw frames from a test's own script.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "core/ws/frames.hpp"
#include "core/ws/ws.hpp"
#include "tests/support/loopback.hpp"

namespace molvek::ws::test {

namespace asio = boost::asio;

class Client {
 public:
  Client() : guard_(io_.get_executor()) {
    for (auto& t : threads_) t = std::thread([this] { io_.run(); });
  }
  ~Client() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    // The queue's channel belongs to a service of io_: it goes first (members die after io_'s
    // own, which frees that service).
    queue.reset();
  }

  Result<Opened> connect(const std::string& url, resolve::Pairs headers = {}, transport::SendOptions options = {},
                         std::shared_ptr<cookies::CookieJar> jar = nullptr) {
    resolve::ResolvedRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = std::move(headers);
    auto connect = [](asio::any_io_executor ex, resolve::ResolvedRequest r, transport::SendOptions o,
                      std::shared_ptr<cookies::CookieJar> j) -> asio::awaitable<std::optional<Result<Opened>>> {
      co_return co_await connect_websocket(ex, std::move(r), std::move(o), std::move(j));
    };
    auto f = asio::co_spawn(io_, connect(io_.get_executor(), request, options, jar), asio::use_future);
    return std::move(*f.get());
  }

  /// Connects and starts the session; fails the test when the handshake fails.
  std::string open(const std::string& url, resolve::Pairs headers = {}, transport::SendOptions options = {}) {
    auto opened = connect(url, std::move(headers), std::move(options));
    if (!opened) return opened.error().message;
    start(std::move(*opened));
    return {};
  }

  void start(Opened opened) {
    open_ = opened.open;
    queue = std::make_shared<WsQueue>(io_.get_executor(), 64);
    asio::co_spawn(io_, run_session(std::move(opened.connection), queue, [this](WsEvent e) {
                     if (throwOnce_.exchange(false)) throw std::runtime_error("the event sink failed");
                     std::lock_guard lock(mutex_);
                     events_.push_back(nlohmann::json::parse(event_json(e)));
                     changed_.notify_all();
                   }),
                   asio::detached);
  }

  /// The next event the session hands over throws in the sink, once.
  void throw_once() { throwOnce_ = true; }

  /// Queues a command at once, in the caller's order (the queue has room for 64).
  void send(WsCommand command) { queue->channel().try_send(boost::system::error_code{}, std::move(command)); }

  /// Waits (up to 10 s) until an event of `kind` has arrived; all events so far.
  std::vector<nlohmann::json> until(const std::string& kind, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e["kind"] == kind;
      return n >= count;
    });
    return events_;
  }
  std::vector<nlohmann::json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  const WsOpen& opened() const { return open_; }
  std::shared_ptr<WsQueue> queue;
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread threads_[2];
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> events_;
  std::atomic<bool> throwOnce_{false};
  WsOpen open_;
};

/// A server for one connection whose answer and frames a test writes itself.
class ScriptedServer {
 public:
  using Script = std::function<void(ScriptedServer&)>;
  explicit ScriptedServer(Script script) {
    listen_ = molvek::test::listen_loopback(1, port_);
    thread_ = std::thread([this, script = std::move(script)] {
      fd_ = ::accept(listen_, nullptr, nullptr);
      if (fd_ >= 0) script(*this);
      finished_.set_value();
    });
  }
  ~ScriptedServer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
    ::close(listen_);
  }
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const { return "ws://127.0.0.1:" + std::to_string(port_) + path; }

  /// Reads the opening request's head; stores it in `request`.
  std::string read_head() {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd_, &c, 1) == 1) head += c;
    request = head;
    return head;
  }
  std::string key() const {
    auto at = request.find("Sec-WebSocket-Key: ");
    return request.substr(at + 19, 24);
  }
  /// Reads the request and answers 101 with a correct accept and `extra` header lines.
  void upgrade(const std::string& extra = "") {
    read_head();
    write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
          accept_for(key()) + "\r\n" + extra + "\r\n");
  }
  void write(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      auto n = ::write(fd_, bytes.data() + off, bytes.size() - off);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  /// An unmasked frame from the server; `first` is the first byte (FIN, RSV, opcode).
  static std::string frame(std::uint8_t first, const std::string& payload) {
    std::string out(1, static_cast<char>(first));
    std::size_t n = payload.size();
    if (n < 126) {
      out += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
      out += static_cast<char>(126);
      out += static_cast<char>(n >> 8);
      out += static_cast<char>(n & 0xFF);
    } else {
      out += static_cast<char>(127);
      for (int s = 56; s >= 0; s -= 8) out += static_cast<char>((static_cast<std::uint64_t>(n) >> s) & 0xFF);
    }
    return out + payload;
  }
  struct Frame {
    int opcode = -1;  // -1: the connection ended
    std::string payload;
  };
  /// Reads one masked frame from the client.
  Frame read_frame() {
    unsigned char h[2];
    if (!read_exact(h, 2)) return {};
    std::uint64_t len = h[1] & 0x7F;
    if (len == 126) {
      unsigned char e[2];
      if (!read_exact(e, 2)) return {};
      len = (e[0] << 8) | e[1];
    } else if (len == 127) {
      unsigned char e[8];
      if (!read_exact(e, 8)) return {};
      len = 0;
      for (unsigned char b : e) len = (len << 8) | b;
    }
    unsigned char mask[4] = {0, 0, 0, 0};
    if ((h[1] & 0x80) && !read_exact(mask, 4)) return {};
    std::string payload(len, '\0');
    if (len && !read_exact(reinterpret_cast<unsigned char*>(payload.data()), len)) return {};
    for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    return {h[0] & 0x0F, payload};
  }
  /// Waits until the client ends the connection.
  void wait_end() {
    char c;
    while (::read(fd_, &c, 1) == 1) {
    }
  }
  void drop() { ::shutdown(fd_, SHUT_RDWR); }
  void finished() { finished_.get_future().wait(); }

  std::string request;

 private:
  bool read_exact(unsigned char* out, std::size_t n) {
    std::size_t off = 0;
    while (off < n) {
      auto r = ::read(fd_, out + off, n - off);
      if (r <= 0) return false;
      off += static_cast<std::size_t>(r);
    }
    return true;
  }
  int listen_ = -1;
  int port_ = 0;
  int fd_ = -1;
  std::thread thread_;
  std::promise<void> finished_;
};

inline std::vector<std::string> kinds(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["kind"]);
  return out;
}

}  // namespace molvek::ws::test
