/*
 * Runs one server-streaming gRPC call over a bare nghttp2 session on a loopback socket and counts
 * the messages that come back without decoding them. bare_stream connects, frames the request and
 * queues it; run_session then sends and receives in turn until the stream closes. nghttp2 calls
 * the callbacks from inside those two steps, on the same thread, so the one Call they share
 * through the user pointer needs no lock. Failures are returned as text in `fault`.
 */
#include "bench/grpc/bare_stream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace molvek::bench {

namespace {

// What the callbacks share: the socket, the request's bytes and the count of what came back.
struct Call {
  int fd = -1;
  std::string request;
  std::size_t sent = 0;
  bool closed = false;
  std::uint32_t error = 0;
  std::uint64_t messages = 0;
  std::array<std::uint8_t, 5> prefix{};
  std::size_t prefix_have = 0;
  std::uint64_t body_left = 0;

  // Counts the messages of a DATA chunk by their 5-byte prefixes (flag, big-endian length).
  void take(const std::uint8_t* p, std::size_t n) {
    // The state outlives the call because DATA chunks may cut a message or its prefix anywhere. If
    // a chunk of 12 bytes starts with a prefix announcing 10, 7 body bytes follow and body_left
    // stays at 3 for the next chunk.
    while (n > 0) {
      if (body_left > 0) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, body_left));
        body_left -= k;
        p += k;
        n -= k;
        continue;
      }
      prefix[prefix_have++] = *p++;
      --n;
      if (prefix_have == prefix.size()) {
        // Byte 0, the flag, isn't looked at. Lengths are big-endian: 0, 0, 1, 4 gives 260. The
        // message counts as soon as its prefix is complete, so one with an empty body counts too.
        body_left = (std::uint64_t{prefix[1]} << 24) | (std::uint64_t{prefix[2]} << 16) | (std::uint64_t{prefix[3]} << 8) | prefix[4];
        prefix_have = 0;
        ++messages;
      }
    }
  }
};

ssize_t on_send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int, void* user) {
  auto* call = static_cast<Call*>(user);
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the process. A short send is fine: nghttp2 offers the rest again.
  const ssize_t n = ::send(call->fd, data, length, MSG_NOSIGNAL);
  if (n >= 0) return n;
  return errno == EINTR ? NGHTTP2_ERR_WOULDBLOCK : NGHTTP2_ERR_CALLBACK_FAILURE;  // a send timed out fails the control
}

int on_data(nghttp2_session*, std::uint8_t, std::int32_t, const std::uint8_t* data, std::size_t length, void* user) {
  static_cast<Call*>(user)->take(data, length);
  return 0;
}

int on_close(nghttp2_session*, std::int32_t, std::uint32_t error, void* user) {
  auto* call = static_cast<Call*>(user);
  call->closed = true;
  call->error = error;
  return 0;
}

// nghttp2 asks for the request body in pieces of at most `length`; `sent` remembers where the next
// one starts. The EOF flag on the last piece ends the client's side of the stream.
ssize_t read_request(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length, std::uint32_t* flags,
                     nghttp2_data_source*, void* user) {
  auto* call = static_cast<Call*>(user);
  const std::size_t n = std::min(length, call->request.size() - call->sent);
  std::memcpy(buf, call->request.data() + call->sent, n);
  call->sent += n;
  if (call->sent == call->request.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

// The result only points at the name and value. With no no-copy flag set, nghttp2 copies both when
// the request is submitted, so they must live until then. The casts are needed because its fields
// aren't const.
nghttp2_nv header(const char* name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name)),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), std::strlen(name), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

// The request message: field 4 (count) as a varint, behind its 5-byte prefix.
std::string framed_count(int count) {
  // The field's tag: number 4 shifted left by 3, plus wire type 0 for a varint, is 0x20.
  std::string message(1, '\x20');
  // Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC 02,
  // and the framed message 00 00 00 00 03 20 AC 02. Being unsigned, the value reaches 0 by
  // shifting and the loop ends.
  for (auto v = static_cast<std::uint32_t>(count); ; v >>= 7) {
    if (v < 0x80) {
      message += static_cast<char>(v);
      break;
    }
    message += static_cast<char>((v & 0x7F) | 0x80);
  }
  const auto n = static_cast<std::uint32_t>(message.size());
  std::string framed = {'\0', static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  return framed + message;
}

// The caller owns the returned socket and must close it; -1 means there is none.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A server that stops sending ends the control instead of holding the benchmark.
  const timeval wait{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends what the session has queued and feeds it what the socket brings until the stream closes.
std::string run_session(nghttp2_session* session, Call& call) {
  std::vector<std::uint8_t> buf(128u << 10);
  while (!call.closed) {
    // Sending comes before the blocking receive: the first turn puts out the settings and the
    // request, later ones the acknowledgements and window updates that receiving has queued.
    // Without them the server could stop and both sides would wait.
    if (const int rv = nghttp2_session_send(session); rv != 0) return std::string("send: ") + nghttp2_strerror(rv);
    const ssize_t n = ::recv(call.fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // This is how the socket's receive timeout shows up.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "nothing came for 30 s";
    if (n <= 0) return "the server closed the connection before the stream ended";
    // The data and close callbacks run inside this call, so `closed` may be set when it returns.
    if (const ssize_t rv = nghttp2_session_mem_recv(session, buf.data(), static_cast<std::size_t>(n)); rv < 0)
      return std::string("receive: ") + nghttp2_strerror(static_cast<int>(rv));
  }
  return call.error == NGHTTP2_NO_ERROR ? std::string() : "the stream closed with HTTP/2 error " + std::to_string(call.error);
}

}  // namespace

BareStream bare_stream(int port, int count) {
  BareStream out;
  // The clock starts before the connect, so the time covers connection and session setup as well
  // as the stream.
  const auto t0 = std::chrono::steady_clock::now();
  Call call;
  call.fd = connect_loopback(port);
  if (call.fd < 0) {
    out.fault = std::string("connect: ") + std::strerror(errno);
    return out;
  }
  call.request = framed_count(count);
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_send_callback(callbacks, on_send);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
  nghttp2_session* session = nullptr;
  const int made = nghttp2_session_client_new(&session, callbacks, &call);
  // The session has its own copy of the callbacks, so they can go at once, whether or not it was
  // made.
  nghttp2_session_callbacks_del(callbacks);
  if (made != 0) {
    ::close(call.fd);
    out.fault = std::string("session: ") + nghttp2_strerror(made);
    return out;
  }
  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0}, {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1u << 20}};
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 2);
  // Stream 0 stands for the whole connection, whose window the settings entry above doesn't
  // change. That entry gives a stream 1 MiB; this raises the connection to 16 MiB.
  nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0, 16 << 20);
  const std::string authority = "127.0.0.1:" + std::to_string(port);
  const std::string post = "POST", scheme = "http", path = "/molvek.test.TestService/StreamingOutputCall",
                    type = "application/grpc", te = "trailers";
  // HTTP/2 requires the names starting with a colon to come before the ordinary ones.
  const nghttp2_nv headers[] = {header(":method", post),         header(":scheme", scheme), header(":authority", authority),
                                header(":path", path),           header("content-type", type), header("te", te)};
  nghttp2_data_provider body{};
  body.read_callback = read_request;
  // Submitting only queues the request; nothing reaches the socket until run_session.
  if (const int id = nghttp2_submit_request(session, nullptr, headers, std::size(headers), &body, nullptr); id < 0)
    out.fault = std::string("request: ") + nghttp2_strerror(id);
  else
    out.fault = run_session(session, call);
  nghttp2_session_del(session);
  ::close(call.fd);
  // Set after a failed stream too, so time and count then cover what came before the fault.
  out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  out.messages = call.messages;
  return out;
}

}  // namespace molvek::bench
