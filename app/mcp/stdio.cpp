// The standard-input bridge. It reaches the program through the Unix socket the program
// listens on in a directory only this user can enter, so the token never goes to a process
// that merely took the TCP port first. Agents start the bridge with a bare environment (HOME
// and PATH), so besides the runtime directory it looks where the program wrote the socket down.
#include "app/mcp/stdio.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>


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
constexpr std::size_t kAnswerLimit = 64 * 1024 * 1024;
// How long the end of input waits for the answers of forwards in flight.
constexpr auto kEndGrace = std::chrono::milliseconds(250);
// Forwards in flight at once, each on a thread of its own: far more than approvals can hold
// (kPendingLimit), so a call waiting for the user never holds up a ping or a cancel.
constexpr std::size_t kForwardLimit = 256;
// A line is bounded as the server bounds a body; a longer one is answered and skipped.
constexpr std::size_t kLineLimit = server::kBodyLimit;

struct Relay {
  std::filesystem::path dir;
  std::mutex sessionMutex;
  std::string session;
  std::mutex outMutex;
  std::mutex flightMutex;
  std::condition_variable flightDone;
  std::size_t inFlight = 0;
};

std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

/// Writes one line that holds no line break, and flushes; all under the output lock.
void write_text_line(Relay& relay, std::string line) {
  line += '\n';
  std::lock_guard lock(relay.outMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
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

/// What one forward receives. An event stream (a call that reports progress while it waits)
/// is relayed event by event as it arrives; any other body is kept whole.
struct Reply {
  Relay& relay;
  std::optional<std::string> session;
  bool events = false;  // the answer is text/event-stream
  bool relayed = false;  // an event carried the answer itself
  std::string body;     // the whole body, or the unfinished event of a stream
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
  if (reply->body.size() + size * n > kAnswerLimit) return 0;
  reply->body.append(data, size * n);
  if (!reply->events) return size * n;
  for (auto end = reply->body.find("\n\n"); end != std::string::npos; end = reply->body.find("\n\n")) {
    relay_event(*reply, std::string_view(reply->body).substr(0, end));
    reply->body.erase(0, end + 2);
  }
  return size * n;
}

size_t header_line(char* data, size_t size, size_t n, void* user) {
  std::string_view line(data, size * n);
  auto* reply = static_cast<Reply*>(user);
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

std::optional<std::string> forward_error(Relay& relay, const json& message) {
  Settings settings = load_settings(relay.dir);
  auto socket = find_socket(relay);
  if (!socket) return std::string(kNotRunning);
  for (char c : settings.token) {
    if (c == '\r' || c == '\n' || c == '\0') return std::string(kNotRunning);
  }
  auto easy = molvek::util::make_curl_easy();
  if (!easy) return std::string(kNotRunning);
  CURL* h = easy.get();
  std::string url = "http://127.0.0.1:" + std::to_string(settings.port) + "/mcp";
  std::string body = compact(message);
  Reply reply{relay};
  curl_slist* headers = nullptr;
  std::string auth = "Authorization: Bearer " + settings.token;
  headers = curl_slist_append(headers, auth.c_str());
  headers = curl_slist_append(headers, "accept: application/json, text/event-stream");
  headers = curl_slist_append(headers, "content-type: application/json");
  std::string session_header;
  {
    std::lock_guard lock(relay.sessionMutex);
    if (!relay.session.empty()) session_header = "mcp-session-id: " + relay.session;
  }
  if (!session_header.empty()) headers = curl_slist_append(headers, session_header.c_str());
  molvek::util::CurlSlist owned(headers);
  molvek::util::CurlOptions options(h);
  options.set(CURLOPT_URL, url.c_str())
      .set(CURLOPT_UNIX_SOCKET_PATH, socket->c_str())
      // Never through a proxy, whatever the environment says.
      .set(CURLOPT_PROXY, "")
      .set(CURLOPT_NOPROXY, "*")
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_HTTPHEADER, headers)
      .set(CURLOPT_POSTFIELDS, body.c_str())
      .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()))
      .set(CURLOPT_WRITEFUNCTION, collect)
      .set(CURLOPT_WRITEDATA, &reply)
      .set(CURLOPT_HEADERFUNCTION, header_line)
      .set(CURLOPT_HEADERDATA, &reply);
  // A refused option would send something other than this message: the agent is told why.
  if (auto st = options.status(); !st) return "molvek mcp: " + st.error().message;
  if (curl_easy_perform(h) != CURLE_OK) return std::string(kNotRunning);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (reply.session) {
    std::lock_guard lock(relay.sessionMutex);
    relay.session = *reply.session;
  }
  if (status == 202) return std::nullopt;
  if (reply.events) {
    if (!reply.body.empty()) relay_event(reply, reply.body);
    if (reply.relayed) return std::nullopt;
    return std::string("Molvek closed the event stream before it answered");
  }
  // The server writes its answers as one compact line: relayed as they are, once they read as
  // JSON, never taken apart and written again (a listing is a megabyte).
  if (status >= 200 && status < 300 && reply.body.find_first_of("\r\n") == std::string::npos &&
      json::accept(reply.body)) {
    write_text_line(relay, std::move(reply.body));
    return std::nullopt;
  }
  auto parsed = molvek::json::read_text<molvek::json::Value>(reply.body);
  if (!parsed) return "error decoding response body: " + parsed.error().message;
  if (status >= 200 && status < 300) {
    write_line(relay, *parsed);
    return std::nullopt;
  }
  if (parsed->is_object()) {
    auto err = parsed->find("error");
    if (err != parsed->end() && err->is_object()) {
      auto m = err->find("message");
      if (m != err->end() && m->is_string()) return m->get<std::string>();
    }
  }
  return "Molvek answered " + service::status_text(status);
}

void forward_message(Relay& relay, const json& message) {
  std::optional<std::string> error;
  try {
    error = forward_error(relay, message);
  } catch (const std::exception& e) {
    error = std::string(kNotRunning);
  }
  if (error && message.is_object() && message.contains("id")) write_line(relay, rpc_error(-32000, message["id"], *error));
}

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

/// Starts the forward of one message on a thread of its own, within kForwardLimit; a message
/// over the bound is answered at once.
void start_forward(Relay& relay, json message) {
  {
    std::lock_guard lock(relay.flightMutex);
    if (relay.inFlight >= kForwardLimit) {
      if (message.is_object() && message.contains("id")) {
        write_line(relay, rpc_error(-32000, message["id"],
                                    "Too many calls are waiting for Molvek (at most " +
                                        std::to_string(kForwardLimit) + "). Wait for an answer, then try again."));
      }
      return;
    }
    ++relay.inFlight;
  }
  auto finish = [&relay] {
    std::lock_guard lock(relay.flightMutex);
    --relay.inFlight;
    relay.flightDone.notify_all();
  };
  try {
    std::thread([&relay, message = std::move(message), finish]() mutable {
      forward_message(relay, message);
      finish();
    }).detach();
  } catch (const std::system_error&) {
    finish();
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
  Relay relay;
  relay.dir = *dir;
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
    if (!molvek::util::is_utf8(line)) break;
    bool blank = true;
    for (char c : line) blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v');
    if (blank) continue;
    auto parsed = molvek::json::read_text<molvek::json::Value>(line);
    if (!parsed) {
      write_line(relay, rpc_error(-32700, nullptr, parsed.error().message));
      continue;
    }
    start_forward(relay, std::move(*parsed));
  }
  // The end of input ends the relay at once: only answers ready within kEndGrace are written
  // (a refusal, a ping); a call still waiting (for the user, up to 45 s) is abandoned with the
  // process and writes nothing. A line being written is finished.
  {
    std::unique_lock lock(relay.flightMutex);
    relay.flightDone.wait_for(lock, kEndGrace, [&] { return relay.inFlight == 0; });
  }
  std::lock_guard lock(relay.outMutex);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace molvek_lib::mcp::stdio
