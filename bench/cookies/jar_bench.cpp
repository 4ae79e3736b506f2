// 1,000 concurrent sends whose answers all carry Set-Cookie, through one shared jar kept in a
// file, against the same sends without a jar. Goal: the jar costs at most 1.5x.
//
// Eight threads each drive 125 transfers at once on their own libcurl multi handle, the way
// sends of the async runtime complete on pool threads; with the jar, each transfer asks for
// its Cookie header first and hands the Set-Cookie values to the jar when it completes.

#include "tests/support/loopback.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "bench/support/quick.hpp"
#include "core/cookies/cookie_jar.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using molvek::cookies::CookieJar;
constexpr int kThreads = 8;
// 8 threads times 125 make the 1,000 sends; the quick mode makes 40.
const int kPerThread = molvek::bench::sized(125, 5);

// Answers each connection on a detached thread of its own and then closes it, so no connection is
// reused between transfers.
class Server {
 public:
  Server() {
    fd_ = molvek::test::listen_loopback(1024, port_);
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        // A failed accept ends the thread; the destructor relies on this to stop it.
        if (c < 0) return;
        // The socket and the number are captured by value and `this` is not, so a detached thread
        // may outlive the Server. The number is taken here, on the accepting thread, which gives
        // each connection its own.
        std::thread([c, n = counter_++] {
          char buf[4096];
          std::string head;
          while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t r = read(c, buf, sizeof buf);
            if (r <= 0) break;
            head.append(buf, static_cast<std::size_t>(r));
          }
          // The names repeat while the values change: connection 123 sets c3=123 and session=123.
          // The jar thus keeps replacing a small set of cookies instead of growing with the number
          // of sends.
          std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\nSet-Cookie: c" +
                              std::to_string(n % 10) + "=" + std::to_string(n) + "; Path=/; Max-Age=3600\r\n" +
                              "Set-Cookie: session=" + std::to_string(n) + "; HttpOnly\r\n\r\nok";
          (void)!write(c, reply.data(), reply.size());
          close(c);
        }).detach();
      }
    });
  }
  ~Server() {
    // Wakes the accept that the other thread is blocked in; without it the join below could wait
    // forever.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    acceptor_.join();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<unsigned> counter_{0};
  std::thread acceptor_;
};

// libcurl holds the address of a Transfer as header data and private pointer, so it must not move
// while its handle is in use.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::vector<std::string> set_cookies;
};

// libcurl passes one header line per call, not zero-terminated, hence the copy into a string.
// "Set-Cookie: c3=123; Path=/" is stored as " c3=123; Path=/", with the line end cut and the
// leading space kept. Returning anything but the full size would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  std::string line(data, size * n);
  if (line.size() > 12 && strncasecmp(line.c_str(), "set-cookie:", 11) == 0) {
    auto v = line.substr(11);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
    static_cast<Transfer*>(user)->set_cookies.push_back(v);
  }
  return size * n;
}
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

void run_sends(const std::string& url, CookieJar* jar) {
  CURLM* multi = curl_multi_init();
  // Sized once and never grown, which keeps the addresses given to libcurl below valid.
  std::vector<Transfer> transfers(kPerThread);
  for (auto& t : transfers) {
    t.easy = curl_easy_init();
    curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(t.easy, CURLOPT_PROXY, "");
    if (jar) {
      // The loop asks for the headers before this thread's first transfer starts, so they can only
      // hold cookies the jar already had or that other threads have stored meanwhile. libcurl
      // doesn't copy the list; it is freed only after the handle's cleanup.
      if (auto header = jar->cookie_header(url)) t.headers = curl_slist_append(nullptr, ("Cookie: " + *header).c_str());
      curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headers);
    }
    curl_multi_add_handle(multi, t.easy);
  }
  int running = 0;
  do {
    curl_multi_perform(multi, &running);
    int queued = 0;
    // Finished transfers are collected after each perform, also in the turn where `running` drops
    // to 0, so the last answers still reach the jar before the loop ends.
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      if (jar) jar->set_cookies(t->set_cookies, url);
    }
    // Sleeps until a socket is ready or 100 ms have passed, instead of spinning.
    if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  } while (running);
  for (auto& t : transfers) {
    curl_multi_remove_handle(multi, t.easy);
    curl_easy_cleanup(t.easy);
    curl_slist_free_all(t.headers);
  }
  curl_multi_cleanup(multi);
}

// Wall time from starting the threads to the last join, so the slowest thread decides it. The
// threads share `jar` but not their multi handles, which must not be used from two threads at
// once.
double measure(const std::string& url, CookieJar* jar) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&] { run_sends(url, jar); });
  for (auto& t : threads) t.join();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  // Runs before any thread exists, as libcurl's global setup isn't thread-safe in every build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Server server;
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/app/page";
  const molvek::test::TempDir dir;
  measure(url, nullptr);  // warm-up
  double best_none = 1e18, best_jar = 1e18;
  for (int round = 0; round < molvek::bench::sized(3, 1); ++round) {
    best_none = std::min(best_none, measure(url, nullptr));
    // The jar is opened outside the timed span. Both variants run in each round, so a slow spell
    // of the machine is less likely to hit just one of them.
    auto jar = CookieJar::open(dir / "cookies.json");
    best_jar = std::min(best_jar, measure(url, jar.get()));
  }
  double ratio = best_jar / best_none;
  std::printf("cookies: %d concurrent sends with Set-Cookie answers\n", kThreads * kPerThread);
  std::printf("  without jar   %8.1f ms\n", best_none);
  std::printf("  with one jar  %8.1f ms (the file rewritten after changes)\n", best_jar);
  std::printf("  ratio         %8.2fx (goal <= 1.50x) %s\n", ratio, ratio <= 1.5 ? "ok" : "ABOVE GOAL");
  curl_global_cleanup();
  return 0;
}
