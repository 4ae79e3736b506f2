#include "core/http/session.hpp"
#include "core/util/curl.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <stdexcept>
#include <utility>

namespace molvek::http {

struct Session::Socket {
  explicit Socket(const Strand& strand) : descriptor(strand) {}
  asio::posix::stream_descriptor descriptor;
  curl_socket_t fd = CURL_SOCKET_BAD;
  int want = 0;            // CURL_POLL_IN / OUT / INOUT; 0 while libcurl does not watch it
  bool readPending = false;
  bool writePending = false;
  unsigned generation = 0;  // waits armed before the last stop are void
  bool gone = false;       // libcurl dropped it; pending waits are void
  bool outRegistered = false;  // a wait for writing ever began: the reactor watches for it too
  bool renewed = false;        // registered anew once without it (see watch)
};

namespace {

// No exception may unwind through libcurl: a sink that throws ends its transfer instead.
std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* userp) noexcept {
  try {
    return static_cast<TransferSink*>(userp)->on_body(data, size * n);
  } catch (...) {
    return 0;
  }
}

std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* userp) noexcept {
  try {
    return static_cast<TransferSink*>(userp)->on_header_line(std::string_view(data, size * n)) ? size * n : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

// Connection sockets are opened and closed here, so their registration with the reactor can
// outlive a transfer: libcurl stops watching a kept-alive socket after every transfer and asks
// for it again with the next one, and registering anew each time costs two epoll_ctl calls.
// Other sockets (the resolver's) are closed by libcurl itself and released at once.
curl_socket_t Session::open_socket(void* userp, curlsocktype purpose, curl_sockaddr* address) noexcept {
  curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd == CURL_SOCKET_BAD || purpose != CURLSOCKTYPE_IPCXN) return fd;
  try {
    static_cast<Session*>(userp)->connections_.insert(fd);
  } catch (...) {  // not kept: released when libcurl stops watching it, as other sockets are
  }
  return fd;
}

int Session::close_socket(void* userp, curl_socket_t fd) noexcept {
  auto* self = static_cast<Session*>(userp);
  self->connections_.erase(fd);
  if (auto it = self->sockets_.find(fd); it != self->sockets_.end()) {
    auto sock = it->second;
    self->sockets_.erase(it);
    self->forget(*sock);
  }
  return ::close(fd);
}

void Session::forget(Socket& sock) {
  sock.gone = true;
  stop_waits(sock);
  sock.descriptor.release();  // the descriptor itself is closed by its owner
}

void Session::stop_waits(Socket& sock) {
  ++sock.generation;
  sock.readPending = sock.writePending = false;
  sock.want = 0;
  boost::system::error_code ignored;
  sock.descriptor.cancel(ignored);
}

// A call of ours into the session (add, resume, an action with the wakes it runs, nested ones
// too). When the outermost one returns, a timer wait that nothing wants any more goes: a send
// that another follows within that call (a sender woken by the end of its last transfer) keeps
// the wait, and the check costs no round through the executor.
class Session::Entry {
 public:
  explicit Entry(Session& s) : s_(s) { ++s_.entered_; }
  ~Entry() {
    if (--s_.entered_ > 0 || !s_.idleCheckDue_) return;
    s_.idleCheckDue_ = false;
    s_.drop_idle_timer();
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

 private:
  Session& s_;
};

bool running_in_this_thread(const Strand& strand) noexcept {
  if (const auto* s = strand.target<asio::strand<asio::any_io_executor>>()) return s->running_in_this_thread();
  if (const auto* loop = strand.target<asio::io_context::executor_type>()) return loop->running_in_this_thread();
  return false;
}

std::shared_ptr<Session> Session::create(asio::any_io_executor ex) {
  return std::shared_ptr<Session>(new Session(asio::make_strand(ex), ex));
}

std::shared_ptr<Session> Session::create_on_loop(asio::io_context::executor_type ex) {
  return std::shared_ptr<Session>(new Session(ex, ex));
}

// The timer's waits complete on the plain executor: a cancelled or replaced wait (one in every
// transfer, when libcurl has nothing left to time) then ends without a round through the strand.
Session::Session(Strand strand, const asio::any_io_executor& plain) : strand_(std::move(strand)), timer_(plain) {
  multi_ = curl_multi_init();
  if (!multi_) throw std::runtime_error("libcurl could not create a multi handle");
  for (const Status& st : {util::set_curl_option(multi_, CURLMOPT_SOCKETFUNCTION, &Session::on_socket),
                           util::set_curl_option(multi_, CURLMOPT_SOCKETDATA, static_cast<void*>(this)),
                           util::set_curl_option(multi_, CURLMOPT_TIMERFUNCTION, &Session::on_timer),
                           util::set_curl_option(multi_, CURLMOPT_TIMERDATA, static_cast<void*>(this))}) {
    if (!st) {
      curl_multi_cleanup(multi_);
      throw std::runtime_error(st.error().message);  // the session cannot run without its callbacks
    }
  }
}

Session::~Session() {
  // Closing the connection cache calls on_socket(REMOVE) for each socket still open, which
  // releases its descriptor before libcurl closes the file descriptor itself.
  curl_multi_cleanup(multi_);
  for (CURL* e : spare_) curl_easy_cleanup(e);
  for (auto& [fd, sock] : sockets_) forget(*sock);
  sockets_.clear();
}

CURL* Session::take_easy() {
  {
    std::lock_guard lock(spare_mutex_);
    if (!spare_.empty()) {
      CURL* e = spare_.back();
      spare_.pop_back();
      return e;
    }
  }
  return curl_easy_init();
}

void Session::recycle(CURL* easy) {
  if (!easy) return;
  curl_easy_setopt(easy, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));  // reset keeps a pool's tie
  curl_easy_reset(easy);
  std::lock_guard lock(spare_mutex_);
  if (spare_.size() < 16) {
    spare_.push_back(easy);
    return;
  }
  curl_easy_cleanup(easy);
}

// A share handle that shares only the connection cache: libcurl then takes and returns the
// connections of the transfers tied to it there instead of in the multi handle's cache.
ConnectionPool::ConnectionPool(std::shared_ptr<Session> session) : session_(std::move(session)) {
  share_ = curl_share_init();
  if (!share_) throw std::runtime_error("libcurl could not create a share handle");
  if (curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
    curl_share_cleanup(share_);
    throw std::runtime_error("libcurl could not create a connection cache");
  }
}

ConnectionPool::~ConnectionPool() {
  // Spares first: a share still named by a handle refuses its cleanup. The cleanup closes the
  // pool's connections through the session's close_socket, which the session outlives.
  for (Spare& s : spare_) curl_easy_cleanup(s.easy);
  spare_.clear();
  curl_share_cleanup(share_);
}

ConnectionPool::Spare ConnectionPool::take() {
  if (spare_.empty()) return Spare{curl_easy_init(), {}};
  Spare s = std::move(spare_.back());
  spare_.pop_back();
  return s;
}

void ConnectionPool::give_back(Spare spare) {
  if (!spare.easy) return;
  if (spare_.size() >= 2) {
    curl_easy_cleanup(spare.easy);
    return;
  }
  if (!spare.setup.valid) {  // a send that did not finish its setup may have left anything
    curl_easy_reset(spare.easy);
    spare.setup.clear();
  }
  spare_.push_back(std::move(spare));
}

void EasySetup::clear() noexcept {
  valid = false;
  headers.reset();
  parsedUrl.reset();
  wire.clear();
}

Status ConnectionPool::attach(CURL* easy) const {
  util::CurlOptions o(easy);
  o.set(CURLOPT_SHARE, share_);
  return o.status();
}

Status Session::add(CURL* easy, TransferSink* sink) {
  util::CurlOptions o(easy);
  o.set(CURLOPT_PRIVATE, static_cast<void*>(sink))
      .set(CURLOPT_WRITEFUNCTION, &write_cb)
      .set(CURLOPT_WRITEDATA, static_cast<void*>(sink))
      .set(CURLOPT_HEADERFUNCTION, &header_cb)
      .set(CURLOPT_HEADERDATA, static_cast<void*>(sink))
      .set(CURLOPT_OPENSOCKETFUNCTION, &Session::open_socket)
      .set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(this))
      .set(CURLOPT_CLOSESOCKETFUNCTION, &Session::close_socket)
      .set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
  if (auto st = o.status(); !st) return st;
  Entry entry(*this);
  ++inside_;
  CURLMcode rc = curl_multi_add_handle(multi_, easy);
  --inside_;
  if (rc != CURLM_OK) return make_error(Errc::internal, curl_multi_strerror(rc));
  run_due();
  run_wakes();
  return {};
}

void Session::remove(CURL* easy) { curl_multi_remove_handle(multi_, easy); }

void Session::resume(CURL* easy) {
  Entry entry(*this);
  curl_easy_pause(easy, CURLPAUSE_CONT);
  // Unpausing may have delivered buffered data or finished the transfer.
  collect_done();
  run_wakes();
}

void Session::wake_after(TransferSink* sink) noexcept {
  if (sink->wakeQueued_) return;
  sink->wakeQueued_ = true;
  sink->nextWake_ = nullptr;
  if (wakeTail_) wakeTail_->nextWake_ = sink;
  else wakeHead_ = sink;
  wakeTail_ = sink;
}

void Session::forget_wake(TransferSink* sink) noexcept {
  if (!sink->wakeQueued_) return;
  TransferSink* before = nullptr;
  for (TransferSink* at = wakeHead_; at; before = at, at = at->nextWake_) {
    if (at != sink) continue;
    (before ? before->nextWake_ : wakeHead_) = at->nextWake_;
    if (wakeTail_ == at) wakeTail_ = before;
    break;
  }
  sink->wakeQueued_ = false;
  sink->nextWake_ = nullptr;
}

// A woken sink may resume its send right here, which may start, end or forget other
// transfers (and their sinks): each is taken off the queue before it is woken.
void Session::run_wakes() {
  while (TransferSink* sink = wakeHead_) {
    wakeHead_ = sink->nextWake_;
    if (!wakeHead_) wakeTail_ = nullptr;
    sink->wakeQueued_ = false;
    sink->nextWake_ = nullptr;
    sink->on_wake();
  }
}

int Session::on_socket(CURL*, curl_socket_t s, int what, void* userp, void*) noexcept {
  try {
    static_cast<Session*>(userp)->watch(s, what);
    return 0;
  } catch (...) {
    return -1;  // libcurl fails the session's transfers
  }
}

int Session::on_timer(CURLM*, long timeout_ms, void* userp) noexcept {
  try {
    static_cast<Session*>(userp)->set_timer(timeout_ms);
    return 0;
  } catch (...) {
    return -1;
  }
}

// libcurl's timer. Its wish changes several times in every transfer (act now, the time limits
// of its phases, none), and every rearm of the kernel's timer and every cancelled wait costs: a
// wait already pending that ends no later than the new wish stays, and when it fires it looks at
// the wish of that moment.
void Session::set_timer(long timeout_ms) {
  if (timeout_ms < 0) {
    // Nothing left to time: no wait may keep the executor busy. It goes once the call of ours
    // under way has returned (else the handler under way, through a post), unless a transfer
    // started by then wants it again: a caller that sends one request after another keeps one
    // wait instead of rearming the kernel's timer per request.
    wanted_.reset();
    if (!timerArmed_) return;
    if (entered_ > 0) {  // inside a call of ours: looked at when it returns, with no post
      idleCheckDue_ = true;
      return;
    }
    if (!idleCheckPosted_) {
      idleCheckPosted_ = true;
      asio::post(strand_, [weak = weak_from_this()] {
        auto s = weak.lock();
        if (!s) return;
        s->idleCheckPosted_ = false;
        s->drop_idle_timer();
      });
    }
    return;
  }
  if (timeout_ms == 0) {
    // "Act now" is libcurl's most common wish. Inside a call of ours it is done as soon as that
    // call has left libcurl; otherwise through a post.
    wanted_.reset();
    if (inside_ > 0) {
      due_ = true;
      return;
    }
    asio::post(strand_, [weak = weak_from_this()] {
      if (auto s = weak.lock()) s->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return;
  }
  wanted_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (timerArmed_ && timer_.expiry() <= *wanted_) return;
  arm_timer(*wanted_);
}

void Session::drop_idle_timer() {
  if (wanted_ || !timerArmed_) return;
  timerArmed_ = false;
  ++timerGeneration_;
  timer_.cancel();
}

void Session::arm_timer(std::chrono::steady_clock::time_point at) {
  timer_.expires_at(at);  // a wait still pending ends with operation_aborted
  timerArmed_ = true;
  timer_.async_wait([weak = weak_from_this(), generation = ++timerGeneration_](boost::system::error_code ec) {
    // Cancelled (nothing left to time) or replaced by a newer wait, whose arming set the state.
    if (ec == asio::error::operation_aborted) return;
    auto s = weak.lock();
    if (!s) return;
    asio::dispatch(s->strand_, [weak, generation, ec] {
      auto s = weak.lock();
      if (!s || generation != s->timerGeneration_) return;  // a newer wait took its place
      s->timerArmed_ = false;
      if (ec || !s->wanted_) return;
      if (std::chrono::steady_clock::now() < *s->wanted_) {
        s->arm_timer(*s->wanted_);
        return;
      }
      s->wanted_.reset();
      s->act(CURL_SOCKET_TIMEOUT, 0);
    });
  });
}

void Session::watch(curl_socket_t s, int what) {
  auto it = sockets_.find(s);
  if (what == CURL_POLL_REMOVE) {
    if (it == sockets_.end()) return;
    auto sock = it->second;
    if (connections_.count(s)) {  // kept registered until close_socket
      stop_waits(*sock);
      return;
    }
    sockets_.erase(it);
    forget(*sock);  // libcurl closes the descriptor itself
    return;
  }
  std::shared_ptr<Socket> sock;
  if (it == sockets_.end()) {
    sock = std::make_shared<Socket>(strand_);
    sock->fd = s;
    boost::system::error_code ec;
    sock->descriptor.assign(s, ec);
    if (ec) return;
    sockets_.emplace(s, sock);
  } else {
    sock = it->second;
    // The reactor keeps watching for writing once any wait for it began (a connect), and every
    // later wait re-registers with it, so a writable socket woke the loop once per request for
    // nothing. A connection that goes on reading only is registered anew, once.
    if (what == CURL_POLL_IN && sock->outRegistered && !sock->renewed && !sock->writePending) {
      stop_waits(*sock);
      sock->descriptor.release();
      sock->renewed = true;
      sock->outRegistered = false;
      boost::system::error_code ec;
      sock->descriptor.assign(s, ec);
      if (ec) {  // as a socket that could not be registered at all: not watched
        sockets_.erase(it);
        sock->gone = true;
        return;
      }
    }
  }
  sock->want = what;
  arm(sock);
}

// Asio's reactor is edge-triggered, but a wait that starts with none pending re-registers the
// descriptor (Boost 1.81's epoll reactor: EPOLL_CTL_MOD for every wait, as waits are never
// speculative), and the kernel reports readiness that is already there at that moment. So a
// socket that became ready while no wait was pending still wakes the loop, and no poll of our
// own is needed (on this machine a system call costs as much as a request's parsing).
void Session::arm(const std::shared_ptr<Socket>& sock) {
  std::weak_ptr<Session> weak = weak_from_this();
  if ((sock->want & CURL_POLL_IN) && !sock->readPending) {
    sock->readPending = true;
    sock->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                [weak, sock, gen = sock->generation](boost::system::error_code ec) {
      if (gen != sock->generation) return;
      sock->readPending = false;
      if (ec || sock->gone) return;
      if (auto s = weak.lock()) s->act(sock->fd, CURL_CSELECT_IN);
    });
  }
  if ((sock->want & CURL_POLL_OUT) && !sock->writePending) {
    sock->writePending = true;
    sock->outRegistered = true;
    sock->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                [weak, sock, gen = sock->generation](boost::system::error_code ec) {
      if (gen != sock->generation) return;
      sock->writePending = false;
      if (ec || sock->gone) return;
      if (auto s = weak.lock()) s->act(sock->fd, CURL_CSELECT_OUT);
    });
  }
}

void Session::act(curl_socket_t s, int events) {
  Entry entry(*this);
  act_once(s, events);
  run_due();
  run_wakes();
}

// Every hand-off through the executor costs a round of its queue (and a poll of the reactor),
// so the wish to act now is met here, a few times at most before it goes back to a post.
void Session::run_due() {
  for (int round = 0; due_ && round < 4; ++round) {
    due_ = false;
    act_once(CURL_SOCKET_TIMEOUT, 0);
  }
  if (!due_) return;
  due_ = false;
  asio::post(strand_, [weak = weak_from_this()] {
    if (auto s = weak.lock()) s->act(CURL_SOCKET_TIMEOUT, 0);
  });
}

void Session::act_once(curl_socket_t s, int events) {
  int running = 0;
  ++inside_;
  curl_multi_socket_action(multi_, s, events, &running);
  --inside_;
  collect_done();
  if (s == CURL_SOCKET_TIMEOUT) return;
  // libcurl calls on_socket only when its wish changes: re-arm the waits that just fired.
  auto it = sockets_.find(s);
  if (it != sockets_.end()) arm(it->second);
}

void Session::collect_done() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;
    TransferSink* sink = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&sink));
    // The sink usually removes the handle; take it out first so it cannot be reported twice.
    curl_multi_remove_handle(multi_, easy);
    if (sink) sink->on_done(code);
  }
}

util::CurlOptions& set_transfer_basics(util::CurlOptions& o, const char* url, char* errbuf) {
  return o.set(CURLOPT_URL, url)
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
      .set(CURLOPT_ERRORBUFFER, errbuf);
}

}  // namespace molvek::http
