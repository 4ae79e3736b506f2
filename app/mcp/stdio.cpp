// The standard-input bridge. It reaches the program through the Unix socket the program
// listens on in a directory only this user can enter, so the token never goes to a process
// that merely took the TCP port first. Agents start the bridge with a bare environment (HOME
// and PATH), so besides the runtime directory it looks where the program wrote the socket down.
//
// Each message goes to a worker of a pool that grows to the calls in flight; a worker keeps its
// connection to the program open between calls, so a call costs one request on a warm
// connection, not a thread, a handle and a connection of its own. The server writes every
// answer as one compact line: such an answer goes out as it came, with no copy and no second
// reading; anything else is read as JSON and written again as one line.
#include "app/mcp/stdio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include "app/mcp/mcp.hpp"
#include "app/mcp/server.hpp"
#include "app/service/service.hpp"
#include "core/util/curl.hpp"
#include "core/util/paths.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek_lib::mcp::stdio {

namespace {

constexpr std::string_view kNotRunning =
    "Molvek is not running, or its MCP server is off. Open Molvek and turn the server on in Settings › AI agents.";
// The program took the connection and closed it without an answer (it was quitting).
constexpr std::string_view kNoAnswer =
    "Molvek closed the connection before it answered, so whether the call was carried out is not known. "
    "Look before calling again.";
constexpr std::size_t kAnswerLimit = 64 * 1024 * 1024;
// How long the end of input waits for the answers of forwards in flight. Their connections are
// half-closed then, as the agent's input is: the program withdraws the calls that have not acted
// yet (waiting for the user), and answers those that acted once they are done.
constexpr auto kEndAnswerLimit = std::chrono::seconds(30);
// How long the end of input then waits for a line being written to a client that reads slowly
// or not at all.
constexpr auto kEndWriteLimit = std::chrono::seconds(1);
// Forwards in flight at once, each on a worker of its own: far more than approvals can hold
// (kPendingLimit), so a call waiting for the user never holds up a ping or a cancel.
constexpr std::size_t kForwardLimit = 256;
// A line is bounded as the server bounds a body; a longer one is answered and skipped.
constexpr std::size_t kLineLimit = server::kBodyLimit;
// libcurl's receive buffer: a listing of a megabyte arrives in a few reads, not in 64.
constexpr long kReceiveBuffer = 256 * 1024;
// Standard output's pipe or socket buffer: room for such a listing in one write.
constexpr int kOutputRoom = 1024 * 1024;
// The largest answer buffer a worker keeps for its next call.
constexpr std::size_t kKeptBuffer = 4 * 1024 * 1024;

/// Writes every byte of `parts` to standard output; false when a write fails.
bool write_all(iovec* parts, int count) {
  while (count > 0) {
    const ssize_t n = ::writev(STDOUT_FILENO, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&out, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n <= 0) return false;
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

struct Relay {
  std::filesystem::path dir;
  /// The agent's input ended: each forward's connection is half-closed once its request is sent.
  std::atomic<bool> inputEnded = false;
  std::mutex sessionMutex;
  std::string session;
  std::timed_mutex outMutex;
};

std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

/// Writes `text` and a line break under the output lock, as one write where the pipe has room;
/// `text` holds no line break. A failing write is dropped: a closed output does not end the
/// relay while its input stays open.
void write_text_line(Relay& relay, std::string_view text) {
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {const_cast<char*>("\n"), 1}};
  std::lock_guard lock(relay.outMutex);
  write_all(parts, 2);
}

void write_line(Relay& relay, const json& value) { write_text_line(relay, compact(value)); }

json rpc_error(int code, const json& id, std::string_view message) {
  json e = json::object();
  e["jsonrpc"] = "2.0";
  e["id"] = id;
  e["error"] = json{{"code", code}, {"message", message}};
  return e;
}

/// The socket is ours only inside a directory that belongs to this user and no one else.
bool socket_is_ours(const std::filesystem::path& socket) {
  struct stat dir {}, sock {};
  if (::lstat(socket.parent_path().c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return false;
  if (dir.st_uid != ::getuid() || (dir.st_mode & 0077) != 0) return false;
  if (::lstat(socket.c_str(), &sock) != 0 || !S_ISSOCK(sock.st_mode) || sock.st_uid != ::getuid()) return false;
  return true;
}

/// One JSON object or array on one line of UTF-8, told by its ends and bytes alone: how the
/// server writes every answer, so it can go out as it is. What the server sent is well-formed
/// JSON; what matters here is that it stays one line, so the check costs a scan, not a parse.
bool is_one_line(std::string_view body) {
  if (body.size() < 2) return false;
  const char first = body.front(), last = body.back();
  if (!((first == '{' && last == '}') || (first == '[' && last == ']'))) return false;
  if (std::memchr(body.data(), '\n', body.size()) || std::memchr(body.data(), '\r', body.size())) return false;
  return molvek::util::is_utf8(body);
}

/// What one forward receives. An event stream (a call that reports progress while it waits)
/// is relayed event by event as it arrives; any other body is kept whole.
struct Reply {
  Relay& relay;
  std::string& body;      // the whole body, or the unfinished event of a stream
  curl_socket_t* socket = nullptr;  // the link's connection
  curl_off_t requestSize = 0;
  std::optional<std::string> session;
  long status = 0;
  bool events = false;    // the answer is text/event-stream
  bool relayed = false;   // an event carried the answer itself
  bool too_long = false;  // the body was over kAnswerLimit and was not read
  bool halfClosed = false;  // the agent's input ended while this forward was in flight
};

/// A worker's own way to the program: its easy handle, which keeps the connection open between
/// calls, and the buffer answers arrive in, kept for the next one (up to kKeptBuffer) so that a
/// large answer costs no fresh pages each time.
struct Link {
  curl_socket_t socket = CURL_SOCKET_BAD;  // before the handle: it outlives the handle's last close
  molvek::util::CurlEasy easy = molvek::util::make_curl_easy();
  std::string buffer;
};

/// Writes the JSON of one event's "data:" lines; false for an event without data.
bool relay_event(Reply& reply, std::string_view event) {
  std::string data;
  while (!event.empty()) {
    auto end = event.find('\n');
    std::string_view line = event.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("data:")) {
      line.remove_prefix(5);
      if (line.starts_with(" ")) line.remove_prefix(1);
      if (!data.empty()) data += '\n';
      data.append(line);
    }
    event = end == std::string_view::npos ? std::string_view() : event.substr(end + 1);
  }
  if (data.empty()) return false;
  auto parsed = molvek::json::read_text<molvek::json::Value>(data);
  if (!parsed) return false;
  if (parsed->is_object() && (parsed->contains("result") || parsed->contains("error"))) reply.relayed = true;
  write_line(reply.relay, *parsed);
  return true;
}

size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* reply = static_cast<Reply*>(user);
  if (reply->body.size() + size * n > kAnswerLimit) {
    reply->too_long = true;
    return 0;
  }
  reply->body.append(data, size * n);
  if (!reply->events) return size * n;
  for (auto end = reply->body.find("\n\n"); end != std::string::npos; end = reply->body.find("\n\n")) {
    relay_event(*reply, std::string_view(reply->body).substr(0, end));
    reply->body.erase(0, end + 2);
  }
  return size * n;
}

/// Once the agent's input has ended and the whole request is sent, half-closes the forward's
/// connection, as the agent's end reaches the program over HTTP: a call that has not acted yet
/// is withdrawn, one that acted is answered. Called by libcurl at least once a second.
int half_close_at_end(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* reply = static_cast<Reply*>(user);
  if (reply->halfClosed || !reply->relay.inputEnded.load() || sent < reply->requestSize) return 0;
  if (!reply->socket || *reply->socket == CURL_SOCKET_BAD) return 0;
  ::shutdown(*reply->socket, SHUT_WR);
  reply->halfClosed = true;
  return 0;
}

/// Keeps the socket a link's handle opened last, which its transfer uses (one connection at a
/// time): libcurl tells of it as it opens and closes it, on the worker's own thread.
int socket_opened(void* user, curl_socket_t socket, curlsocktype) {
  *static_cast<curl_socket_t*>(user) = socket;
  return CURL_SOCKOPT_OK;
}
int socket_closing(void* user, curl_socket_t socket) {
  auto* kept = static_cast<curl_socket_t*>(user);
  if (*kept == socket) *kept = CURL_SOCKET_BAD;
  return ::close(socket);
}

size_t header_line(char* data, size_t size, size_t n, void* user) {
  std::string_view line(data, size * n);
  auto* reply = static_cast<Reply*>(user);
  if (line.starts_with("HTTP/")) {
    // A new response head (after an interim one): what the last one said no longer counts.
    reply->events = false;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  auto name = line.substr(0, colon);
  auto value = molvek::util::trim_ascii(line.substr(colon + 1));
  if (molvek::util::iequals_ascii(name, "mcp-session-id")) {
    bool visible = !value.empty();
    for (unsigned char c : value) visible = visible && c > 0x20 && c < 0x7f;
    if (visible) reply->session = std::string(value);
  } else if (molvek::util::iequals_ascii(name, "content-type")) {
    reply->events = molvek::util::lower_ascii(value).starts_with("text/event-stream");
  } else if (molvek::util::iequals_ascii(name, "content-length")) {
    // The whole body in one allocation; one over the bound is refused before it is read.
    std::size_t length = 0;
    if (auto parsed = std::from_chars(value.data(), value.data() + value.size(), length); parsed.ec == std::errc{}) {
      if (length > kAnswerLimit) {
        reply->too_long = true;
        return 0;
      }
      reply->body.reserve(length);
    }
  }
  return size * n;
}

/// Where the running program listens for the bridge: the socket of the runtime directory when
/// this environment names one, else the socket the program wrote down in the data directory.
std::optional<std::filesystem::path> find_socket(const Relay& relay) {
  if (auto usual = server::bridge_socket_path(); !usual.empty() && socket_is_ours(usual)) return usual;
  if (auto recorded = server::recorded_bridge_socket(relay.dir); recorded && socket_is_ours(*recorded)) return recorded;
  return std::nullopt;
}

/// What a failed forward tells the agent: "not running" only when nothing listens on the socket
/// (a stale one); a queue too full to connect to is the program being busy, and a connection it
/// took and closed unanswered is neither.
std::string_view unreached(CURL* easy, CURLcode failed) {
  if (failed != CURLE_COULDNT_CONNECT) return kNoAnswer;
  long os_errno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  if (os_errno == EAGAIN || os_errno == EWOULDBLOCK) return server::kServerBusy;
  return kNotRunning;
}

/// Sends one message on `easy`, which keeps its connection to the program between calls (a
/// connection the program closed meanwhile is opened again), and receives the reply.
std::optional<std::string> send_message(Relay& relay, CURL* easy, std::string_view message, Reply& reply) {
  Settings settings = load_settings(relay.dir);
  auto socket = find_socket(relay);
  if (!socket) return std::string(kNotRunning);
  for (char c : settings.token) {
    if (c == '\r' || c == '\n' || c == '\0') return std::string(kNotRunning);
  }
  std::string url = "http://127.0.0.1:" + std::to_string(settings.port) + "/mcp";
  curl_slist* headers = nullptr;
  std::string auth = "Authorization: Bearer " + settings.token;
  headers = curl_slist_append(headers, auth.c_str());
  headers = curl_slist_append(headers, "accept: application/json, text/event-stream");
  headers = curl_slist_append(headers, "content-type: application/json");
  // A body over a megabyte would wait a second for "100 Continue", which the server never sends.
  headers = curl_slist_append(headers, "Expect:");
  std::string session_header;
  {
    std::lock_guard lock(relay.sessionMutex);
    if (!relay.session.empty()) session_header = "mcp-session-id: " + relay.session;
  }
  if (!session_header.empty()) headers = curl_slist_append(headers, session_header.c_str());
  molvek::util::CurlSlist owned(headers);
  if (!headers) return std::string(kNotRunning);
  molvek::util::CurlOptions options(easy);
  options.set(CURLOPT_URL, url.c_str())
      .set(CURLOPT_UNIX_SOCKET_PATH, socket->c_str())
      // Never through a proxy, whatever the environment says.
      .set(CURLOPT_PROXY, "")
      .set(CURLOPT_NOPROXY, "*")
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_BUFFERSIZE, kReceiveBuffer)
      .set(CURLOPT_HTTPHEADER, headers)
      .set(CURLOPT_POSTFIELDS, message.data())
      .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(message.size()))
      .set(CURLOPT_WRITEFUNCTION, collect)
      .set(CURLOPT_WRITEDATA, &reply)
      .set(CURLOPT_HEADERFUNCTION, header_line)
      .set(CURLOPT_HEADERDATA, &reply)
      .set(CURLOPT_XFERINFOFUNCTION, half_close_at_end)
      .set(CURLOPT_XFERINFODATA, &reply)
      .set(CURLOPT_NOPROGRESS, 0L)
      .set(CURLOPT_SOCKOPTFUNCTION, socket_opened)
      .set(CURLOPT_SOCKOPTDATA, reply.socket)
      .set(CURLOPT_CLOSESOCKETFUNCTION, socket_closing)
      .set(CURLOPT_CLOSESOCKETDATA, reply.socket);
  reply.requestSize = static_cast<curl_off_t>(message.size());
  // A refused option would send something other than this message: the agent is told why.
  if (auto st = options.status(); !st) return "molvek mcp: " + st.error().message;
  const CURLcode sent = curl_easy_perform(easy);
  if (reply.too_long) {
    return "error decoding response body: the answer is longer than " + std::to_string(kAnswerLimit) + " bytes";
  }
  if (sent != CURLE_OK) return std::string(unreached(easy, sent));
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  return std::nullopt;
}

/// What a forward leaves to write once its reply is in: nothing (a 202, or events written as
/// they came), the reply's body as it came, or a line of its own.
struct Outcome {
  enum class Write { nothing, body, line } write = Write::nothing;
  std::string line;
};

/// Forwards one message: what is left to write, or an error text for the call.
std::variant<Outcome, std::string> forward_reply(Relay& relay, Link& link, std::string_view message) {
  link.buffer.clear();
  Reply reply{relay, link.buffer, &link.socket};
  if (auto failed = send_message(relay, link.easy.get(), message, reply)) {
    // Closed unanswered after the agent's input ended: the program withdrew the call, which did
    // nothing, and nobody waits for a word about it.
    if (reply.halfClosed && *failed == kNoAnswer) return Outcome{};
    return *failed;
  }
  if (reply.session) {
    std::lock_guard lock(relay.sessionMutex);
    relay.session = *reply.session;
  }
  const long status = reply.status;
  if (status == 202) return Outcome{};
  if (reply.events) {
    if (!reply.body.empty()) relay_event(reply, reply.body);
    if (reply.relayed) return Outcome{};
    return std::string("Molvek closed the event stream before it answered");
  }
  if (status >= 200 && status < 300 && is_one_line(reply.body)) return Outcome{Outcome::Write::body, {}};
  // Not one line as it stands: read as JSON and written again compact, so a line break between
  // its tokens goes and one anywhere else (a string cannot hold one) refuses it.
  auto parsed = molvek::json::read_text<molvek::json::Value>(reply.body);
  if (!parsed) return "error decoding response body: " + parsed.error().message;
  if (status >= 200 && status < 300) return Outcome{Outcome::Write::line, compact(*parsed)};
  if (parsed->is_object()) {
    auto err = parsed->find("error");
    if (err != parsed->end() && err->is_object()) {
      auto m = err->find("message");
      if (m != err->end() && m->is_string()) return m->get<std::string>();
    }
  }
  return "Molvek answered " + service::status_text(status);
}

/// One message read from standard input: its text as it came, and the id to answer an error
/// with when it is an object that has one.
struct Message {
  std::string text;
  std::optional<json> id;
};

/// Forwards one message: what is left to write, an error answer for a call that failed included.
Outcome forward_message(Relay& relay, Link& link, const Message& message) {
  std::variant<Outcome, std::string> got;
  try {
    got = link.easy ? forward_reply(relay, link, message.text) : std::string(kNotRunning);
  } catch (const std::exception&) {
    got = std::string(kNotRunning);
  }
  if (auto* done = std::get_if<Outcome>(&got)) return std::move(*done);
  if (!message.id) return {};
  return {Outcome::Write::line, compact(rpc_error(-32000, *message.id, std::get<std::string>(got)))};
}

/// The workers that forward messages, each with a connection of its own kept between calls.
/// There are as many as there were forwards in flight at once (at most kForwardLimit); an idle
/// one takes the next message, so a client that waits for each answer uses one connection.
class Forwards {
 public:
  explicit Forwards(Relay& relay) : relay_(relay) {}

  /// Queues `message` for a worker, starting one when none is idle; false when kForwardLimit
  /// forwards are in flight already.
  bool start(Message message) {
    std::unique_lock lock(mutex_);
    if (inFlight_ >= kForwardLimit) return false;
    ++inFlight_;
    queue_.push_back(std::move(message));
    // Each idle worker takes one queued message, and so does one that is only writing its last
    // answer (a client that waits for each answer sends the next as that answer arrives): one
    // more worker is needed when they are all spoken for.
    if (queue_.size() > idle_ + writing_ && workers_ < kForwardLimit) {
      try {
        std::thread([this] { work(); }).detach();
        ++workers_;
      } catch (const std::system_error&) {
        // No thread to be had: a worker that frees up takes the message, unless there is none.
        if (workers_ == 0) {
          Message lost = std::move(queue_.back());
          queue_.pop_back();
          --inFlight_;
          lock.unlock();
          if (lost.id) write_line(relay_, rpc_error(-32000, *lost.id, "molvek mcp: no thread to forward the message on"));
          return true;
        }
      }
    }
    lock.unlock();
    ready_.notify_one();
    return true;
  }

  /// Waits until every forward in flight has its answer, at most `answers`, then until those
  /// answers are written, at most `writes` more (a client may read slowly, or not at all).
  void settle(std::chrono::milliseconds answers, std::chrono::milliseconds writes) {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, answers, [&] { return inFlight_ == writing_; });
    done_.wait_for(lock, writes, [&] { return inFlight_ == 0; });
  }

 private:
  /// A worker: forwards queued messages on its own link for as long as the process runs.
  void work() {
    Link link;
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      ready_.wait(lock, [&] { return !queue_.empty(); });
      --idle_;
      Message message = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Outcome outcome = forward_message(relay_, link, message);
      message = {};
      lock.lock();
      ++writing_;
      lock.unlock();
      done_.notify_all();
      if (outcome.write == Outcome::Write::body) write_text_line(relay_, link.buffer);
      if (outcome.write == Outcome::Write::line) write_text_line(relay_, outcome.line);
      if (link.buffer.capacity() > kKeptBuffer) std::string().swap(link.buffer);
      lock.lock();
      --writing_;
      if (--inFlight_ == 0) done_.notify_all();
    }
  }

  Relay& relay_;
  std::mutex mutex_;
  std::condition_variable ready_, done_;
  std::deque<Message> queue_;     // guarded by mutex_
  std::size_t inFlight_ = 0;      // queued or being forwarded; guarded by mutex_
  std::size_t idle_ = 0;          // workers waiting for a message; guarded by mutex_
  std::size_t writing_ = 0;       // workers writing the answer of their last message; guarded by mutex_
  std::size_t workers_ = 0;       // guarded by mutex_
};

std::optional<std::filesystem::path> bridge_data_dir() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    auto home = molvek::util::home_dir();
    if (home.empty()) return std::nullopt;
    base = home / ".local" / "share";
  }
  return base / molvek::util::kAppIdentifier;
}


/// Reads standard input line by line, never holding more than kLineLimit of one line: the rest
/// of a longer line is read and dropped, and the line reported as too long.
class LineReader {
 public:
  enum class Got { line, too_long, end };

  Got next(std::string& line) {
    line.clear();
    bool over = false, any = false;
    while (true) {
      if (start_ == end_ && !fill()) {
        if (!any) return Got::end;
        return over ? Got::too_long : Got::line;  // a last line without "\n"
      }
      any = true;
      const char* from = buf_ + start_;
      const char* nl = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
      const std::size_t take = nl ? static_cast<std::size_t>(nl - from) : end_ - start_;
      if (!over && line.size() + take <= kLineLimit) {
        line.append(from, take);
      } else if (!over) {
        over = true;
        std::string().swap(line);  // the memory goes back at once
      }
      start_ += take + (nl ? 1 : 0);
      if (nl) return over ? Got::too_long : Got::line;
    }
  }

 private:
  bool fill() {
    while (true) {
      ssize_t n = ::read(STDIN_FILENO, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  char buf_[64 * 1024];
  std::size_t start_ = 0, end_ = 0;
};

/// Standard output as the bridge needs it: a write to a reader that went away fails instead of
/// ending the process, and the pipe (or the socket pair most clients start us with) holds a
/// large answer whole where the system allows, so the answer goes out in one write instead of
/// waiting for the reader at every 200 KiB.
void prepare_output() {
  std::signal(SIGPIPE, SIG_IGN);
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) != 0) return;
  if (S_ISFIFO(out.st_mode)) ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kOutputRoom);
  if (S_ISSOCK(out.st_mode)) {
    int size = kOutputRoom;
    ::setsockopt(STDOUT_FILENO, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
}

}  // namespace

int run_stdio() {
  auto dir = bridge_data_dir();
  if (!dir) {
    std::fprintf(stderr, "molvek mcp: no config directory\n");
    return 1;
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK || !molvek::util::make_curl_easy()) {
    std::fprintf(stderr, "molvek mcp: %s\n", "libcurl could not be initialised");
    return 1;
  }
  prepare_output();
  Relay relay;
  relay.dir = *dir;
  // Never destroyed: the process ends with _Exit while workers may still be forwarding.
  auto* forwards = new Forwards(relay);
  auto reader = std::make_unique<LineReader>();
  std::string line;
  while (true) {
    auto got = reader->next(line);
    if (got == LineReader::Got::end) break;
    if (got == LineReader::Got::too_long) {
      write_line(relay, rpc_error(-32700, nullptr,
                                  "Parse error: the line is longer than " + std::to_string(kLineLimit) + " bytes"));
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!molvek::util::is_utf8(line)) {
      // One bad line is the agent's fault in that line alone: told, and the relay goes on.
      write_line(relay, rpc_error(-32700, nullptr, "Parse error: the line is not valid UTF-8"));
      continue;
    }
    bool blank = true;
    for (char c : line) blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v');
    if (blank) continue;
    auto parsed = molvek::json::read_text<molvek::json::Value>(line);
    if (!parsed) {
      write_line(relay, rpc_error(-32700, nullptr, parsed.error().message));
      continue;
    }
    // The line goes out as it came: it is JSON, and one line.
    Message message{std::move(line), std::nullopt};
    if (parsed->is_object()) {
      if (auto id = parsed->find("id"); id != parsed->end()) message.id = std::move(*id);
    }
    std::optional<json> id = message.id;
    if (!forwards->start(std::move(message)) && id) {
      write_line(relay, rpc_error(-32000, *id,
                                  "Too many calls are waiting for Molvek (at most " + std::to_string(kForwardLimit) +
                                      "). Wait for an answer, then try again."));
    }
  }
  // The end of input ends the relay once the forwards in flight are answered: their connections
  // are half-closed, so the program withdraws a call still waiting (for the user), which writes
  // nothing, and answers one that acted. The lines being written are finished, unless nobody
  // reads them.
  relay.inputEnded = true;
  forwards->settle(kEndAnswerLimit, kEndWriteLimit);
  std::unique_lock lock(relay.outMutex, kEndWriteLimit);
  std::_Exit(0);
}

}  // namespace molvek_lib::mcp::stdio
