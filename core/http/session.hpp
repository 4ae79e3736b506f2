#pragma once
// libcurl's multi interface driven from Boost.Asio: libcurl tells us which sockets it wants
// watched and when it needs a timer (CURLMOPT_SOCKETFUNCTION / CURLMOPT_TIMERFUNCTION);
// Asio waits on them and hands readiness back with curl_multi_socket_action. Everything of
// one session runs on its strand, so libcurl is never entered from two threads at once: a
// strand of the executor it was made with, or a loop's own executor when one thread runs it.
//
//   Session (one CURLM, its connection cache)      one per send; the load tester shares one per loop
//     ├─ ConnectionPool (one CURLSH)                 a party's own connections within a shared session
//     └─ add(easy, sink)  ─▶ sink.on_header_line / on_body / on_done, on the strand

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <curl/curl.h>

#include "core/util/curl.hpp"
#include "core/util/result.hpp"

namespace molvek::http {

namespace asio = boost::asio;
/// The executor a session's handlers run on, one at a time. Type-erased, since it is either
/// kind below; a loop's own executor fits asio's small buffer, so the copies every wait makes
/// of it (work tracking, completion) allocate nothing, where a wrapped strand allocates each time.
using Strand = asio::any_io_executor;

/// Whether the calling thread runs `strand` now (one of the two kinds a session is made with).
bool running_in_this_thread(const Strand& strand) noexcept;

/// Receives what libcurl delivers for one transfer; every call comes on the session's strand,
/// from inside libcurl, so a sink must not call back into the session from these calls.
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  /// One raw header line, with its line end (status lines and the blank line included);
  /// false ends the transfer. A sink that throws from any of these calls ends it too.
  virtual bool on_header_line(std::string_view line) = 0;
  /// Body bytes (decoded); answer the count, or CURL_WRITEFUNC_PAUSE to stop until resume().
  virtual std::size_t on_body(const char* data, std::size_t size) = 0;
  /// The transfer ended; CURLE_OK or the failure. Called outside libcurl: may remove the handle.
  virtual void on_done(CURLcode code) = 0;
  /// After Session::wake_after(this): called once the call into libcurl under way has
  /// returned, on the strand; may call into the session and end the sink.
  virtual void on_wake() {}

 private:
  friend class Session;
  TransferSink* nextWake_ = nullptr;  // the session's queue of wakes, linked through its sinks
  bool wakeQueued_ = false;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  /// A session whose handlers run on a new strand of `ex`. Throws only when libcurl cannot
  /// allocate a multi handle.
  static std::shared_ptr<Session> create(asio::any_io_executor ex);
  /// A session whose handlers run on `ex` itself, with no strand: only for a loop that a
  /// single thread runs, whose handlers are then one at a time already (the load tester's).
  static std::shared_ptr<Session> create_on_loop(asio::io_context::executor_type ex);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Strand& strand() const { return strand_; }

  /// On the strand: starts `easy` (its write, header and private options are set here; the
  /// sink must outlive the transfer or its remove()). What libcurl can do at once (send on a
  /// kept-alive connection, even end the transfer) happens before this returns, so the sink
  /// must be ready for its calls.
  Status add(CURL* easy, TransferSink* sink);
  /// On the strand: stops a transfer; no callback reaches its sink afterwards.
  void remove(CURL* easy);
  /// On the strand: continues a transfer paused by its sink.
  void resume(CURL* easy);
  /// On the strand, from a sink's call (inside libcurl or in on_done): `sink->on_wake()` once
  /// the call into libcurl under way (add, resume, a socket's or the timer's action) has
  /// returned, so what the sink wakes runs then and there instead of a round later. Once per
  /// sink until it is woken; never fails.
  void wake_after(TransferSink* sink) noexcept;
  /// A sink that ends leaves the wakes to come.
  void forget_wake(TransferSink* sink) noexcept;

  /// An easy handle from the session's spares (reset to defaults), or a new one; any thread.
  CURL* take_easy();
  /// Gives a handle that is no longer in a transfer back for reuse; any thread.
  void recycle(CURL* easy);

 private:
  struct Socket;
  Session(Strand strand, const asio::any_io_executor& plain);
  static int on_socket(CURL* easy, curl_socket_t s, int what, void* userp, void* socketp) noexcept;
  static int on_timer(CURLM* multi, long timeout_ms, void* userp) noexcept;
  void set_timer(long timeout_ms);
  void arm_timer(std::chrono::steady_clock::time_point at);
  static curl_socket_t open_socket(void* userp, curlsocktype purpose, curl_sockaddr* address) noexcept;
  static int close_socket(void* userp, curl_socket_t fd) noexcept;
  void forget(Socket& sock);
  void stop_waits(Socket& sock);
  void watch(curl_socket_t s, int what);
  void arm(const std::shared_ptr<Socket>& sock);
  void act(curl_socket_t s, int events);
  void act_once(curl_socket_t s, int events);
  void run_due();
  void collect_done();
  void run_wakes();
  class Entry;
  void drop_idle_timer();

  Strand strand_;
  asio::steady_timer timer_;
  std::optional<std::chrono::steady_clock::time_point> wanted_;  // when libcurl wants its timeout
  bool timerArmed_ = false;                                      // a wait of timer_ is pending
  unsigned timerGeneration_ = 0;                                 // of the latest wait
  bool idleCheckPosted_ = false;  // a check that drops the wait once nothing is left to time
  bool idleCheckDue_ = false;     // the same check, made when the outermost call of ours returns
  int entered_ = 0;               // calls of ours under way (add, resume, an action), nested ones too
  CURLM* multi_ = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::unordered_set<curl_socket_t> connections_;  // opened by open_socket, not yet closed
  int inside_ = 0;     // calls into libcurl under way (add, act): a wish to act now waits for their end
  bool due_ = false;   // libcurl asked to be called at once while inside_
  TransferSink* wakeHead_ = nullptr;  // sinks to wake once the call into libcurl has returned
  TransferSink* wakeTail_ = nullptr;
  std::mutex spare_mutex_;
  std::vector<CURL*> spare_;  // reused handles keep libcurl's buffers warm
};

/// What a send last set on a pooled handle, kept with it: the next send of the same shape on
/// that handle sets again only what differs between two such sends (URL, headers, body, time
/// limit, error buffer, sink), since libcurl copies its string options anew on every set and
/// a reset drops them all. The shape names everything that decides which options a send sets,
/// so sends of one shape set the same options, and a handle of another shape is reset first.
struct EasySetup {
  bool valid = false;  // false: the handle is at libcurl's defaults
  std::string method;
  std::string url;                    // what the client's choices (proxy, TLS) were made for
  const void* client = nullptr;       // the caller's transport::Client that prepared it, if any
  bool hasBody = false;
  bool timed = false;                 // CURLOPT_TIMEOUT_MS is set
  bool verifyTls = false;             // the client's answer for `url`
  std::vector<std::string> wire;      // the header lines of `headers`
  util::CurlSlist headers;            // set as CURLOPT_HTTPHEADER
  std::vector<std::string> spareLines;  // buffers the next send's header lines are built in; their text means nothing
  /// `url` parsed once, set as CURLOPT_CURLU: libcurl copies it for each transfer instead of
  /// parsing the URL text anew.
  util::CurlUrl parsedUrl;

  /// Back to "at defaults": frees the header list; the caller resets the handle.
  void clear() noexcept;
};

/// One party's connections within a shared session (a load-test user's): the transfers of a
/// pool reuse only its own kept-alive connections, never another pool's nor the session's, while
/// sockets, timer and strand are the session's. It keeps the party's spare easy handles too,
/// each with its setup. Made and dropped on the session's strand (dropping closes its
/// connections there), after every transfer that used it has ended. A client that prepared a
/// pool's handles (EasySetup::client) outlives the pool.
class ConnectionPool {
 public:
  /// Throws only when libcurl cannot allocate a share handle or its connection cache.
  explicit ConnectionPool(std::shared_ptr<Session> session);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  struct Spare {
    CURL* easy = nullptr;  // null when libcurl could not allocate one
    EasySetup setup;
  };

  const std::shared_ptr<Session>& session() const { return session_; }
  /// A spare handle with the setup its last send left on it (tied to the pool), or a new
  /// handle at defaults; on the strand.
  Spare take();
  /// Gives back a handle that is no longer in a transfer, its options kept when its setup is
  /// valid (else it is reset); on the strand.
  void give_back(Spare spare);
  /// Ties a handle to the pool's connections; set on every transfer before Session::add (a
  /// handle keeps the tie while it is the pool's).
  Status attach(CURL* easy) const;

 private:
  std::shared_ptr<Session> session_;
  CURLSH* share_ = nullptr;
  std::vector<Spare> spare_;  // a user's sends come one after another: one or two suffice
};

/// The options every transfer of ours starts with: http and https only, no signals, no
/// redirects followed by libcurl (we follow them ourselves), HTTP/1.1, and libcurl's own words
/// in `errbuf` (CURL_ERROR_SIZE bytes). Returns `o` for more options; a refusal stays in its status.
util::CurlOptions& set_transfer_basics(util::CurlOptions& o, const char* url, char* errbuf);

}  // namespace molvek::http
