#pragma once
// A small HTTP/1.1 server with keep-alive on 127.0.0.1, on a thread of its own, for benchmarks of
// the send pipeline: each request head gets the answer its path names, whole (head and body),
// from a table fixed at start; a path not in it gets the first answer.

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

namespace molvek::bench {

class KeepAliveServer {
 public:
  /// `answers`: request path ("/big") and the whole answer sent for it, first one the default.
  explicit KeepAliveServer(std::vector<std::pair<std::string, std::string>> answers)
      : answers_(std::move(answers)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    boost::asio::co_spawn(io_, accept(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~KeepAliveServer() {
    io_.stop();
    thread_.join();
  }
  KeepAliveServer(const KeepAliveServer&) = delete;
  KeepAliveServer& operator=(const KeepAliveServer&) = delete;

  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  /// A 200 answer with these headers' lines (each ended by CR LF) and body, Content-Length added.
  static std::string ok(const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

 private:
  const std::string& answer_for(const std::string& head) const {
    const auto space = head.find(' ');
    const auto end = head.find_first_of(" ?", space + 1);
    const std::string path = space == std::string::npos ? "" : head.substr(space + 1, end - space - 1);
    for (const auto& [p, answer] : answers_)
      if (p == path) return answer;
    return answers_.front().second;
  }
  boost::asio::awaitable<void> accept() {
    for (;;) {
      auto sock = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      boost::asio::co_spawn(io_, serve(std::move(sock)), boost::asio::detached);
    }
  }
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket sock) {
    namespace asio = boost::asio;
    std::string buf;
    try {
      for (;;) {
        const auto n = co_await asio::async_read_until(sock, asio::dynamic_buffer(buf), "\r\n\r\n", asio::use_awaitable);
        const std::string& answer = answer_for(buf.substr(0, buf.find("\r\n")));
        buf.erase(0, n);
        co_await asio::async_write(sock, asio::buffer(answer), asio::use_awaitable);
      }
    } catch (const std::exception&) {
      // The client went away.
    }
  }
  std::vector<std::pair<std::string, std::string>> answers_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
};

}  // namespace molvek::bench
