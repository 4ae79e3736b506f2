// The HTTP/2 connection of a channel on libnghttp2, and connect_channel.

#include "core/grpc/connection.hpp"

#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/http/encoding.hpp"
#include "core/transport/client.hpp"
#include "core/transport/connect_deadline.hpp"
#include "core/util/base64.hpp"
#include "core/util/task_hooks.hpp"

namespace molvek::grpc::detail {

namespace {

using boost::asio::redirect_error;
using boost::asio::use_awaitable;

// One stream that nobody reads can hold back at most this 1 MiB of the connection's 16 MiB window,
// so the other streams keep moving.
constexpr std::int32_t kStreamWindow = 1 << 20;
constexpr std::int32_t kConnectionWindow = 16 << 20;
// Once a stream passes 8 MiB unread, the server can send only what is left of its 1 MiB window, so
// about 9 MiB is the most that piles up.
constexpr std::size_t kHoldBack = 8u << 20;        // unread bytes above which window is held back
constexpr std::size_t kMaxHeaderBytes = 256u << 10;  // per header block
constexpr std::size_t kReadChunk = 128u << 10;
// Counts messages, not bytes; Stream::write refuses the next one when this many wait.
constexpr std::size_t kOutQueue = 64;
constexpr std::string_view kUserAgent = "molvek-grpc/1.0";
constexpr const char* kAlpnRefused = "the server did not agree to HTTP/2 over TLS (ALPN h2); is this a gRPC endpoint?";

// The exact comparison is enough because HTTP/2 field names are lower case. The pointer leads into
// `headers` and lasts only as long as that block is unchanged.
const std::string* find_header(const HeaderPairs& headers, std::string_view name) {
  for (const auto& h : headers)
    if (h.first == name) return &h.second;
  return nullptr;
}

// The gRPC status that a header block carries, its metadata the rest of the block.
std::optional<GrpcStatus> status_of(const HeaderPairs& block) {
  // No value means that the block has no grpc-status at all, which callers treat differently from
  // a status of 0.
  const std::string* code = find_header(block, "grpc-status");
  if (!code) return std::nullopt;
  GrpcStatus st;
  std::int64_t n = 0;
  bool digits = !code->empty() && code->size() <= 10;
  for (char c : *code) {
    if (c < '0' || c > '9') digits = false;
    else n = n * 10 + (c - '0');
  }
  if (!digits || n > 0x7fffffff) {
    // A code that cannot be read becomes 2 (UNKNOWN) with the raw text in the message, so the call
    // still ends with a status.
    st.code = 2;
    st.message = "the server sent an unreadable grpc-status " + *code;
  } else {
    st.code = static_cast<std::int32_t>(n);
    if (const std::string* m = find_header(block, "grpc-message")) {
      // gRPC percent-encodes this text, and a plus sign in it is just a plus sign.
      st.message = http::percent_decode_bytes(*m, http::PlusSign::literal);
    }
  }
  for (const auto& h : block)
    if (h.first != "grpc-status" && h.first != "grpc-message" && !h.first.starts_with(":")) st.metadata.push_back(h);
  return st;
}

// The gRPC code of an HTTP status other than 200 (the protocol's own table).
std::int32_t code_of_http(int status) {
  // Callers test for 200 first; here it would fall to the default. The gateway errors and 429
  // become 14 (UNAVAILABLE), and 404 becomes 12 (UNIMPLEMENTED).
  switch (status) {
    case 400: return 13;
    case 401: return 16;
    case 403: return 7;
    case 404: return 12;
    case 429:
    case 502:
    case 503:
    case 504: return 14;
    default: return 2;
  }
}

// Translates an HTTP/2 reset: a refused stream is 14 (UNAVAILABLE), and a reset without its own
// case is 13 (INTERNAL).
std::int32_t code_of_reset(std::uint32_t error) {
  switch (error) {
    case NGHTTP2_REFUSED_STREAM: return 14;
    case NGHTTP2_CANCEL: return 1;
    case NGHTTP2_ENHANCE_YOUR_CALM: return 8;
    case NGHTTP2_INADEQUATE_SECURITY: return 7;
    default: return 13;
  }
}

// Only points at the strings. With no flags set nghttp2 copies them while submitting, so they must
// live until that call returns. The casts are there because the struct's pointers are not const.
nghttp2_nv nv(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

// A timeout as the grpc-timeout header: at most 8 digits, in the finest unit that fits.
std::string timeout_header(std::chrono::milliseconds t) {
  // A negative timeout counts as 0. 99,999,999 ms is sent as "99999999m", while 100,000,000 ms has
  // nine digits and becomes "100000S". The divisions round down, so the server is never told a
  // longer time than the caller's.
  auto ms = t.count() < 0 ? 0 : t.count();
  if (ms < 100000000) return std::to_string(ms) + "m";
  auto s = ms / 1000;
  if (s < 100000000) return std::to_string(s) + "S";
  return std::to_string(std::min<std::int64_t>(s / 3600, 99999999)) + "H";
}

// Labels hold 1 to 63 characters and the whole name at most 253. "a..b" fails on its empty label,
// but one dot at the end passes, because a label is only checked for emptiness when a dot follows.
// Underscores are accepted.
bool valid_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------------ nghttp2 callbacks

struct Callbacks {
  // Returns the pointer that Stream::submit registered, or null when the id has no open stream, as
  // for connection-level frames. Every caller has to test it.
  static Stream* stream(nghttp2_session* s, std::int32_t id) {
    return static_cast<Stream*>(nghttp2_session_get_stream_user_data(s, id));
  }

  static int on_begin_headers(nghttp2_session* s, const nghttp2_frame* frame, void*) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (Stream* st = stream(s, frame->hd.stream_id)) {
      // The first block of a response has another category; a later one is marked HCAT_HEADERS,
      // and on_header then collects it in `trail_` instead of `head_`.
      st->in_trailers_ = frame->headers.cat == NGHTTP2_HCAT_HEADERS;
      st->header_bytes_ = 0;
    }
    return 0;
  }

  // Exceptions must not travel through the C library, so they become a callback failure. That
  // makes nghttp2_session_mem_recv return an error, and read_loop then fails the whole connection.
  static int on_header(nghttp2_session* s, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void*) noexcept {
    try {
      Stream* st = stream(s, frame->hd.stream_id);
      if (!st || st->ended_) return 0;
      // The extra 32 bytes per field are HTTP/2's own way of counting header size, so thousands of
      // tiny fields reach the limit too.
      st->header_bytes_ += namelen + valuelen + 32;
      if (st->header_bytes_ > kMaxHeaderBytes) {
        st->fail_stream(13, "the server sent more than 256 KiB of headers");
        // This code gives up the one stream; the connection and its other calls go on.
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      }
      auto& block = st->in_trailers_ ? st->trail_ : st->head_;
      block.emplace_back(std::string(reinterpret_cast<const char*>(name), namelen),
                         std::string(reinterpret_cast<const char*>(value), valuelen));
      return 0;
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

  // Runs once a frame is complete, after on_header or on_data_chunk has stored its content. The
  // first header block decides whether this is a gRPC answer at all; after that only a frame that
  // ends the stream matters.
  static int on_frame_recv(nghttp2_session* s, const nghttp2_frame* frame, void*) noexcept {
    try {
      if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
      Stream* st = stream(s, frame->hd.stream_id);
      if (!st || st->ended_) return 0;
      const bool end_stream = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
      if (frame->hd.type == NGHTTP2_HEADERS && !st->in_trailers_ && !st->got_headers_) {
        const std::string* status = find_header(st->head_, ":status");
        // A missing :status reads as 0 and so is handled like any other answer that is not 200.
        int http = status ? std::atoi(status->c_str()) : 0;
        // A grpc-status in the block outranks the HTTP status. A bare 404 ends the call with code
        // 12, but a 404 that carries grpc-status 5 ends it with 5.
        if (end_stream) {
          // Trailers-only: the status comes in the only header block.
          auto grpc = status_of(st->head_);
          if (http != 200 && !grpc)
            st->end(GrpcStatus{code_of_http(http), "the server answered with HTTP status " + std::to_string(http), {}}, {});
          else if (!grpc)
            st->end(GrpcStatus{2, "the server ended the call without a grpc-status", {}}, {});
          else
            st->end(grpc->code == 0 ? std::nullopt : grpc, {});
          return 0;
        }
        // The body of such an answer is not gRPC, so the stream is reset instead of being read to
        // its end.
        if (http != 200) {
          st->fail_stream(code_of_http(http), "the server answered with HTTP status " + std::to_string(http));
          return 0;
        }
        const std::string* type = find_header(st->head_, "content-type");
        // Comparing the start also admits forms such as "application/grpc+proto".
        if (!type || !type->starts_with("application/grpc")) {
          st->fail_stream(2, "the server answered with content-type " + (type ? *type : std::string("(none)")) +
                                 ", not application/grpc");
          return 0;
        }
        st->got_headers_ = true;
        HeaderPairs shown;
        for (const auto& h : st->head_)
          if (!h.first.starts_with(":")) shown.push_back(h);
        st->deliver(StreamEvent{StreamEvent::Kind::headers, std::move(shown), {}, std::nullopt});
        return 0;
      }
      if (!end_stream) return 0;
      // on_data_chunk has already taken every whole message, so bytes left over here are the
      // beginning of one that was cut off.
      if (st->in_offset_ < st->in_.size()) {
        st->fail_stream(13, "the server ended the stream inside a message");
        return 0;
      }
      if (frame->hd.type == NGHTTP2_HEADERS) {
        auto grpc = status_of(st->trail_);
        HeaderPairs trailers;
        for (const auto& h : st->trail_)
          if (!h.first.starts_with(":")) trailers.push_back(h);
        // A failing status already carries the other trailers as its metadata, so they are passed
        // separately only when there is no failure.
        if (grpc && grpc->code != 0) st->end(grpc, {});
        else st->end(std::nullopt, std::move(trailers));
      } else {
        st->end(std::nullopt, {});
      }
      return 0;
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

  static int on_data_chunk(nghttp2_session* s, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                           void*) noexcept {
    try {
      Stream* st = stream(s, id);
      if (!st || st->ended_) {
        // The connection window is shared: bytes for a stream that has ended must still be given
        // back, or the window would shrink for all other calls.
        nghttp2_session_consume(s, id, len);
        return 0;
      }
      // Counts raw bytes including the five-byte prefixes, which is why Stream::consumed adds five
      // for each message.
      st->unread_ += len;
      // Past the limit the bytes are only noted as owed. With automatic window updates off, the
      // server gets no new room for them until a reader catches up.
      if (st->unread_ <= kHoldBack) nghttp2_session_consume(s, id, len);
      else st->owed_ += len;
      st->in_.append(reinterpret_cast<const char*>(data), len);
      // One chunk may hold several messages or only part of one, so this loops while a whole
      // prefix is present. `ended_` is tested again because delivering an event can end the
      // stream.
      while (!st->ended_ && st->in_.size() - st->in_offset_ >= 5) {
        const auto* p = reinterpret_cast<const unsigned char*>(st->in_.data() + st->in_offset_);
        // The length is big-endian after the flag byte: 00 00 01 2c is 300.
        std::size_t size = (std::size_t(p[1]) << 24) | (std::size_t(p[2]) << 16) | (std::size_t(p[3]) << 8) | p[4];
        if (p[0] != 0) {
          st->fail_stream(13, "the server sent a compressed message, which this client did not ask for");
          break;
        }
        // Checked from the prefix alone, before waiting for the payload, so an oversized message
        // is never collected.
        if (size > kMaxMessageBytes) {
          st->fail_stream(8, "the server sent a message of " + std::to_string(size) + " bytes; at most " +
                                 std::to_string(kMaxMessageBytes) + " are taken");
          break;
        }
        // The message is incomplete; the offset stays on its prefix and the next chunk tries
        // again.
        if (st->in_.size() - st->in_offset_ < 5 + size) break;
        std::string payload = st->in_.substr(st->in_offset_ + 5, size);
        st->in_offset_ += 5 + size;
        st->deliver(StreamEvent{StreamEvent::Kind::message, {}, std::move(payload), std::nullopt});
      }
      if (st->in_offset_ == st->in_.size()) {
        st->in_.clear();
        st->in_offset_ = 0;
      } else if (st->in_offset_ > (64u << 10)) {
        // Erasing moves the remaining bytes, so it waits until more than 64 KiB has been used up
        // instead of running for every chunk.
        st->in_.erase(0, st->in_offset_);
        st->in_offset_ = 0;
      }
      return 0;
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

  // Called for every stream that closes, also after a normal end, where `ended_` prevents a second
  // end event.
  static int on_stream_close(nghttp2_session* s, std::int32_t id, std::uint32_t error, void* user) noexcept {
    try {
      auto* conn = static_cast<Connection*>(user);
      Stream* st = stream(s, id);
      if (st && !st->ended_) {
        if (error != NGHTTP2_NO_ERROR)
          st->end(GrpcStatus{code_of_reset(error), std::string("the server reset the stream (") +
                                                       nghttp2_http2_strerror(error) + ")", {}}, {});
        else
          st->end(GrpcStatus{13, "the stream closed without a status", {}}, {});
      }
      if (st && st->owed_) {
        // The stream's own window is gone by now, so only the connection's share is returned.
        // Zeroing `owed_` keeps Stream::consumed from returning it again.
        nghttp2_session_consume_connection(s, st->owed_);
        st->owed_ = 0;
      }
      if (auto it = conn->streams_.find(id); it != conn->streams_.end()) {
        // With the id at -1, later calls on the Stream no longer address nghttp2 with it.
        it->second->id_ = -1;
        // The last reference may be this one, and nghttp2 is still inside its callback. Parking it
        // in `closed_` delays the destruction until the reading or writing code clears that list.
        conn->closed_.push_back(std::move(it->second));
        conn->streams_.erase(it);
      }
      return 0;
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

  // nghttp2 pulls request bytes through here. One call may join several queued messages or stop in
  // the middle of one, with `out_offset_` marking the place in the front entry.
  static ssize_t read_data(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length, std::uint32_t* flags,
                           nghttp2_data_source* source, void*) noexcept {
    auto* st = static_cast<Stream*>(source->ptr);
    std::size_t n = 0;
    while (n < length && !st->out_.empty()) {
      const std::string& front = st->out_.front();
      std::size_t take = std::min(length - n, front.size() - st->out_offset_);
      std::memcpy(buf + n, front.data() + st->out_offset_, take);
      n += take;
      st->out_offset_ += take;
      if (st->out_offset_ == front.size()) {
        st->out_.pop_front();
        st->out_offset_ = 0;
      }
    }
    // The end flag is not sent along with data: after the last bytes nghttp2 asks again, finds the
    // queue empty and only then gets the end.
    if (n > 0) return static_cast<ssize_t>(n);
    if (st->send_closed_) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    // After a deferral nghttp2 does not ask again by itself. The flag tells write and close_send
    // that they must resume the stream.
    st->deferred_ = true;
    return NGHTTP2_ERR_DEFERRED;
  }
};

// ------------------------------------------------------------------ stream

Stream::~Stream() = default;

// False means that nothing was queued: sending is closed, the call has ended, or 64 messages are
// waiting.
bool Stream::write(const std::string& encoded) {
  if (send_closed_ || ended_ || out_.size() >= kOutQueue) return false;
  // The first byte stays 0 for "not compressed", and the next four take the length in big-endian
  // order.
  std::string framed(5, '\0');
  auto n = encoded.size();
  framed[1] = static_cast<char>((n >> 24) & 0xff);
  framed[2] = static_cast<char>((n >> 16) & 0xff);
  framed[3] = static_cast<char>((n >> 8) & 0xff);
  framed[4] = static_cast<char>(n & 0xff);
  framed += encoded;
  out_.push_back(std::move(framed));
  // Before submit there is no id, so the message simply waits in `out_` until read_data first asks
  // for it.
  if (id_ > 0) {
    if (deferred_) nghttp2_session_resume_data(conn_->session_, id_);
    deferred_ = false;
    conn_->flush();
  }
  return true;
}

// Messages already queued still go out, because read_data reports the end only once the queue is
// empty. A second call does nothing.
void Stream::close_send() {
  if (send_closed_) return;
  send_closed_ = true;
  if (id_ > 0) {
    if (deferred_) nghttp2_session_resume_data(conn_->session_, id_);
    deferred_ = false;
    conn_->flush();
  }
}

void Stream::submit(const std::string& path, const Metadata& metadata, std::optional<std::chrono::milliseconds> timeout,
                    std::function<void(StreamEvent)> on_event) {
  // Stored first, because every failure below is reported as an end event and not as a return
  // value.
  on_event_ = std::move(on_event);
  if (conn_->failure_ || !conn_->session_) {
    end(GrpcStatus{14, error_text(conn_->failure_.value_or(TransportError{"transport error", {"the connection is closed"}})), {}}, {});
    return;
  }
  const std::string auth = authority(conn_->target_);
  // HTTP/2 requires the fields that start with a colon to come before all others, so metadata is
  // appended last.
  std::vector<std::pair<std::string, std::string>> h = {
      {":method", "POST"}, {":scheme", conn_->target_.tls ? "https" : "http"}, {":path", path}, {":authority", auth},
      {"te", "trailers"},  {"content-type", "application/grpc"}, {"user-agent", std::string(kUserAgent)}};
  if (timeout) h.emplace_back("grpc-timeout", timeout_header(*timeout));
  for (const auto& e : metadata) h.emplace_back(e.key, e.binary ? util::base64_encode(e.value) : e.value);
  // Built only after `h` is complete: the entries point into its strings, which a growing vector
  // would move.
  std::vector<nghttp2_nv> nvs;
  nvs.reserve(h.size());
  for (const auto& [n, v] : h) nvs.push_back(nv(n, v));
  nghttp2_data_provider provider;
  provider.source.ptr = this;
  provider.read_callback = &Callbacks::read_data;
  // `this` is registered twice, as the stream's user data for the receiving callbacks and, through
  // the provider, as the source for read_data.
  std::int32_t id = nghttp2_submit_request(conn_->session_, nullptr, nvs.data(), nvs.size(), &provider, this);
  if (id < 0) {
    end(GrpcStatus{14, std::string("transport error: ") + nghttp2_strerror(id), {}}, {});
    return;
  }
  id_ = id;
  // nghttp2 holds only a raw pointer; this entry keeps the Stream alive behind it. It must exist
  // before flush, which can call read_data at once.
  conn_->streams_[id] = shared_from_this();
  conn_->flush();
}

// `bytes` is the payload size of a message the reader has taken. With 9,000,000 unread, a message
// of 999,995 bytes lowers the count by 1,000,000 to 8,000,000; that is below the 8,388,608 limit,
// so the owed bytes go back to the server.
void Stream::consumed(std::size_t bytes) {
  bytes += 5;
  unread_ = bytes > unread_ ? 0 : unread_ - bytes;
  if (owed_ && unread_ <= kHoldBack && conn_->session_) {
    // A closed stream has no window of its own left, so only the connection gets the bytes back.
    if (id_ > 0) nghttp2_session_consume(conn_->session_, id_, owed_);
    else nghttp2_session_consume_connection(conn_->session_, owed_);
    owed_ = 0;
    conn_->flush();
  }
}

// The handler is dropped first, so nothing started below can call it again. `ended_` is set last
// because the reset is sent only for a stream that has not ended.
void Stream::abandon() {
  abandoned_ = true;
  on_event_ = nullptr;
  if (id_ > 0 && conn_->session_ && !ended_) {
    nghttp2_submit_rst_stream(conn_->session_, NGHTTP2_FLAG_NONE, id_, NGHTTP2_CANCEL);
    conn_->flush();
  }
  if (owed_ && conn_->session_) {
    nghttp2_session_consume_connection(conn_->session_, owed_);
    owed_ = 0;
    conn_->flush();
  }
  ended_ = true;
}

void Stream::deliver(StreamEvent event) {
  if (on_event_) on_event_(std::move(event));
}

void Stream::end(std::optional<GrpcStatus> status, HeaderPairs trailers) {
  if (ended_) return;
  // Set before the event goes out: a handler that calls back into the stream finds it ended, and
  // no second end event can follow.
  ended_ = true;
  deliver(StreamEvent{StreamEvent::Kind::end, std::move(trailers), {}, std::move(status)});
}

// The caller hears of the failure first, then the server is told to stop sending. Called inside a
// nghttp2 callback, the flush is only posted.
void Stream::fail_stream(std::int32_t code, std::string message) {
  if (ended_) return;
  end(GrpcStatus{code, std::move(message), {}}, {});
  if (id_ > 0 && conn_->session_) {
    nghttp2_submit_rst_stream(conn_->session_, NGHTTP2_FLAG_NONE, id_, NGHTTP2_CANCEL);
    conn_->flush();
  }
}

// ------------------------------------------------------------------ connection

Connection::Connection(Strand strand) : strand_(strand), socket_(strand) {}

Connection::~Connection() {
  if (session_) nghttp2_session_del(session_);
}

void Connection::close(const std::string& why) { fail(why); }

// The first reason is kept, and later calls do not replace it. The session is not freed here but
// in the destructor.
void Connection::fail(const std::string& why) {
  if (!failure_) failure_ = TransportError{"transport error", {why}};
  if (!closed_socket_) {
    closed_socket_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }
  // The map is emptied before any stream is ended, since the handlers run by `end` may come back
  // to this connection. The id is cleared for the same reason.
  auto open = std::move(streams_);
  streams_.clear();
  for (auto& [id, st] : open) {
    st->id_ = -1;
    st->end(GrpcStatus{14, error_text(*failure_), {}}, {});
  }
}

// While nghttp2 is delivering, the handler is set aside for read_loop to run once the session call
// has returned. At other times it is posted, so it never runs inside this call.
void Connection::wake(asio::any_completion_handler<void()> handler) {
  if (receiving_) woken_.push_back(std::move(handler));
  else asio::post(strand_, std::move(handler));
}

void Connection::flush() {
  // One writer at a time: while `writing_` is set, the current writer keeps asking the session for
  // output until there is none, so it also sends what was added meanwhile.
  if (writing_ || closed_socket_ || !session_) return;
  writing_ = true;
  // Posted from inside nghttp2's callbacks, where the session may not be re-entered; written
  // at once from anywhere else on the strand.
  if (in_session_) asio::post(strand_, [self = shared_from_this()] { self->write_now(); });
  else write_now();
}

// Gathers small frames into one write. The size is tested before each piece, so the buffer can
// exceed 256 KiB by the last one. False means that the connection has already been failed and the
// caller must just return.
bool Connection::take_output(std::string& buffer) {
  while (buffer.size() < (256u << 10)) {
    const std::uint8_t* data = nullptr;
    // Sending runs read_data and on_stream_close; the flag makes a flush from there post instead
    // of entering the session again.
    in_session_ = true;
    ssize_t n = nghttp2_session_mem_send(session_, &data);
    in_session_ = false;
    if (n < 0) {
      writing_ = false;
      fail(std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(n)));
      return false;
    }
    if (n == 0) break;
    // Copied at once, because nghttp2's pointer is valid only until the next send call.
    buffer.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  return true;
}

// Requires `writing_` to be set by flush. Plain connections write here directly, and only what the
// socket does not take goes on to the coroutine; TLS goes there straight away with an empty
// buffer.
void Connection::write_now() {
  std::string buffer;
  if (!tls_) {
    // What the socket's send buffer takes goes at once: a coroutine and the completion of an
    // asynchronous write for every window update of a stream cost more than the bytes.
    while (!closed_socket_ && session_) {
      buffer.clear();
      if (!take_output(buffer)) return;
      if (buffer.empty()) {
        writing_ = false;
        closed_.clear();
        return;
      }
      boost::system::error_code ec;
      const std::size_t n = socket_.write_some(asio::buffer(buffer), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        // Nothing was written, so `n` is 0 and the whole buffer is handed on below.
        ec.clear();
      } else if (ec) {
        writing_ = false;
        fail(ec.message());
        return;
      }
      if (n < buffer.size()) {
        buffer.erase(0, n);
        break;
      }
    }
  }
  if (closed_socket_ || !session_) {
    writing_ = false;
    return;
  }
  // `writing_` stays set across the hand-over, so no other writer can put bytes ahead of the
  // remainder.
  asio::co_spawn(strand_, write_loop(std::move(buffer)), ::molvek::util::report_detached);
}

asio::awaitable<void> Connection::write_loop(std::string buffer) {
  auto self = shared_from_this();
  // `buffer` holds what was taken from the session and not yet written.
  while (!closed_socket_ && session_) {
    // New output is taken only when the buffer is empty, so a remainder from write_now goes out
    // first.
    if (buffer.empty() && !take_output(buffer)) co_return;
    if (buffer.empty()) break;
    boost::system::error_code ec;
    if (tls_) co_await asio::async_write(*tls_, asio::buffer(buffer), redirect_error(use_awaitable, ec));
    else co_await asio::async_write(socket_, asio::buffer(buffer), redirect_error(use_awaitable, ec));
    if (ec) {
      writing_ = false;
      fail(ec.message());
      co_return;
    }
    buffer.clear();
  }
  // There is no suspension between finding the session empty and clearing this flag, so no flush
  // on the strand can be missed in between.
  writing_ = false;
  closed_.clear();
}

asio::awaitable<void> Connection::read_loop() {
  // Keeps the connection alive while the coroutine is suspended, even if every other owner is
  // gone.
  auto self = shared_from_this();
  std::vector<std::uint8_t> buffer(kReadChunk);
  while (!closed_socket_) {
    boost::system::error_code ec;
    std::size_t n = 0;
    if (tls_) {
      n = co_await tls_->async_read_some(asio::buffer(buffer), redirect_error(use_awaitable, ec));
    } else {
      // What has arrived is read without a wait: a busy stream then costs no trip through the
      // reactor, and no wake-up of another pool thread, for every read.
      n = socket_.read_some(asio::buffer(buffer), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        // An asynchronous read rather than a wait for readability: Asio starts every wait with
        // an epoll_ctl that arms the socket again, which (the socket being registered for
        // writing too) wakes the reactor at once with a writable event nobody waits for.
        ec.clear();
        n = co_await socket_.async_read_some(asio::buffer(buffer), redirect_error(use_awaitable, ec));
      }
    }
    if (ec) {
      fail(ec == asio::error::eof ? std::string("the server closed the connection") : ec.message());
      break;
    }
    receiving_ = in_session_ = true;
    // Runs the receiving callbacks before it returns, so all events of this read are delivered by
    // the next line.
    ssize_t used = nghttp2_session_mem_recv(session_, buffer.data(), n);
    receiving_ = in_session_ = false;
    // The takers of what was just delivered run now, on this thread, before the next read.
    auto woken = std::move(woken_);
    woken_.clear();
    // The list was moved out first, and `receiving_` is off again, so a handler that calls wake is
    // posted and does not change the list being walked.
    for (auto& w : woken) std::move(w)();
    closed_.clear();
    // Tested after the handlers have run, so messages that arrived before the error still reach
    // their readers.
    if (used < 0) {
      fail(std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(used)));
      break;
    }
    // Receiving can queue replies such as settings acknowledgements, ping answers and window
    // updates, which would otherwise stay in the session.
    flush();
    // When nghttp2 wants neither direction, the session is over, for instance after a GOAWAY once
    // the last stream has closed.
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
      fail("the server ended the HTTP/2 connection");
      break;
    }
  }
}

asio::awaitable<std::optional<TransportError>> Connection::open(GrpcTarget target,
                                                                std::unique_ptr<asio::ssl::context> tls,
                                                                std::optional<transport::TlsSetup> setup,
                                                                std::chrono::milliseconds timeout) {
  target_ = std::move(target);
  auto self = shared_from_this();
  // One time limit covers lookup, connecting and the TLS handshake. On expiry the socket is
  // closed, which makes the pending operation fail.
  transport::ConnectDeadline deadline(strand_, std::chrono::steady_clock::now() + timeout, [self] {
    boost::system::error_code ignored;
    self->socket_.close(ignored);
  });

  auto failed = [&](std::string why) -> std::optional<TransportError> {
    boost::system::error_code ignored;
    socket_.close(ignored);
    closed_socket_ = true;
    // The error seen after expiry is only that of the closed socket, so the real cause replaces
    // it.
    if (deadline.expired()) why = "deadline has elapsed";
    failure_ = TransportError{"transport error", {why}};
    return failure_;
  };

  boost::system::error_code ec;
  std::vector<asio::ip::tcp::endpoint> endpoints;
  // An address written as numbers skips the lookup.
  auto literal = asio::ip::make_address(target_.host, ec);
  if (!ec) {
    endpoints.emplace_back(literal, target_.port);
  } else {
    // Asio's resolver runs getaddrinfo on its own thread, never on the pool's workers.
    auto found = co_await deadline.resolver().async_resolve(target_.host, std::to_string(target_.port),
                                                        redirect_error(use_awaitable, ec));
    if (ec) co_return failed("dns error: " + ec.message());
    for (const auto& e : found) endpoints.push_back(e.endpoint());
    if (endpoints.empty()) co_return failed("could not resolve to any address");
  }
  boost::system::error_code last;
  bool connected = false;
  for (const auto& endpoint : endpoints) {
    if (deadline.expired()) break;
    boost::system::error_code ignored;
    // Clears away the previous attempt, so that async_connect opens a fresh socket of the right
    // family for this endpoint.
    socket_.close(ignored);
    co_await socket_.async_connect(endpoint, redirect_error(use_awaitable, last));
    if (!last) {
      connected = true;
      break;
    }
  }
  // When several addresses fail, the error of the last one tried is reported.
  if (!connected) co_return failed(last ? last.message() : std::string("could not connect"));
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);  // a failure is harmless
  if (!target_.tls) {
    // write_now's writes must never block the strand's thread.
    socket_.non_blocking(true, ec);
    if (ec) co_return failed(ec.message());
  }

  if (target_.tls) {
    boost::system::error_code not_ip;
    (void)asio::ip::make_address(target_.host, not_ip);
    if (not_ip && !valid_dns_name(target_.host)) co_return failed("invalid dns name");
    context_ = std::move(tls);
    // The TLS stream only refers to `socket_`, so closing that socket ends TLS connections as
    // well.
    tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(socket_, *context_);
    if (auto st = setup->configure_connection(tls_->native_handle(), target_.host); !st)
      co_return failed(st.error().message);
    co_await tls_->async_handshake(asio::ssl::stream_base::client, redirect_error(use_awaitable, ec));
    // A server that has no protocol in common with ["h2"] refuses the handshake with this alert.
    if (ec && ec.category() == asio::error::get_ssl_category() &&
        ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL)
      co_return failed(kAlpnRefused);
    if (ec) co_return failed(ec.message());
    const unsigned char* alpn = nullptr;
    unsigned int alpn_len = 0;
    // A handshake can also succeed with no protocol chosen. The pointer is then null, the view is
    // empty, and the connection is refused.
    SSL_get0_alpn_selected(tls_->native_handle(), &alpn, &alpn_len);
    if (std::string_view(reinterpret_cast<const char*>(alpn), alpn ? alpn_len : 0) != "h2")
      co_return failed(kAlpnRefused);
  }
  // Catches a limit that ran out just as the last step succeeded.
  if (deadline.expired()) co_return failed("deadline has elapsed");

  nghttp2_session_callbacks* cb = nullptr;
  nghttp2_session_callbacks_new(&cb);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cb, &Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cb, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, &Callbacks::on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, &Callbacks::on_stream_close);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  // Receive windows then grow only through the explicit consume calls, which is what makes holding
  // back possible.
  nghttp2_option_set_no_auto_window_update(opt, 1);
  int rv = nghttp2_session_client_new2(&session_, cb, this, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cb);
  if (rv != 0) co_return failed(std::string("HTTP/2: ") + nghttp2_strerror(rv));
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                       {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2);
  // Stream 0 stands for the connection. Its window is not covered by the settings above, which
  // apply to streams only.
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
  asio::co_spawn(strand_, read_loop(), ::molvek::util::report_detached);
  // Sends the client preface and the settings that the session has queued.
  flush();
  co_return std::nullopt;
}

}  // namespace molvek::grpc::detail

namespace molvek::grpc {

namespace {

// What the URI parser of the channel would refuse in an authority.
std::optional<std::string> authority_fault(const std::string& auth) {
  // "host:443" passes and "a b" is an invalid character. An "@" is let through the character test
  // so that it gets its own message afterwards.
  if (auth.empty()) return "empty authority";
  for (char c : auth) {
    auto b = static_cast<unsigned char>(c);
    bool ok = std::isalnum(b) || std::string_view("-._~!$&'()*+,;=:[]%@").find(c) != std::string_view::npos;
    if (!ok) return "invalid uri character";
  }
  if (auth.find('@') != std::string::npos) return "invalid authority";
  return std::nullopt;
}

// Holds the connection for the channel's copies; the last copy closing it ends the connection.
struct Handle {
  std::shared_ptr<detail::Connection> connection;
  // The last copy may be dropped on any thread, so the closing is posted to the strand. The
  // captured pointer keeps the connection alive until that has run.
  ~Handle() {
    if (!connection) return;
    auto c = connection;
    asio::post(c->strand(), [c] { c->close("the channel was dropped"); });
  }
};

}  // namespace

asio::awaitable<Result<Channel>> connect_channel(asio::any_io_executor ex, GrpcTarget target,
                                                 transport::SendOptions options) {
  // Worked out before `target` is moved into the connection.
  const std::string auth = authority(target);
  std::unique_ptr<asio::ssl::context> context;
  std::optional<transport::TlsSetup> setup;
  if (target.tls) {
    auto s = transport::tls_setup(options, "https://" + auth);
    if (!s) co_return s.error();
    context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    // Offers only "h2", so a server without HTTP/2 cannot settle on an older protocol.
    if (auto st = s->configure(context->native_handle(), {"h2"}); !st) co_return st.error();
    setup = std::move(*s);
  }
  if (auto fault = authority_fault(auth)) co_return make_error(Errc::invalid_input, "invalid address: " + *fault);

  auto strand = asio::make_strand(ex);
  auto connection = std::make_shared<detail::Connection>(strand);
  // Everything is passed as a parameter, not captured: parameters live in the coroutine's frame,
  // while the lambda object is gone before the coroutine ends.
  auto opened = co_await asio::co_spawn(
      strand,
      [](std::shared_ptr<detail::Connection> c, GrpcTarget t, std::unique_ptr<asio::ssl::context> ctx,
         std::optional<transport::TlsSetup> s, std::chrono::milliseconds timeout)
          -> asio::awaitable<std::optional<TransportError>> {
        co_return co_await c->open(std::move(t), std::move(ctx), std::move(s), timeout);
      }(connection, target, std::move(context), std::move(setup), connect_timeout(options.timeoutMs)),
      // Not stopped by the caller's cancellation slot: the call ends through its own cancel, as an outcome.
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  if (opened) co_return make_error(Errc::network, error_text(*opened));
  auto handle = std::make_shared<Handle>();
  handle->connection = connection;
  // The pointer leads to the Connection but shares ownership of the Handle, so releasing the last
  // copy of the channel runs the Handle's destructor and closes the connection.
  co_return Channel(std::shared_ptr<detail::Connection>(handle, handle->connection.get()));
}

namespace detail {
Connection& connection_of(const Channel& channel) { return *channel.connection(); }
void wake_on(Connection& connection, asio::any_completion_handler<void()> wake) { connection.wake(std::move(wake)); }
}  // namespace detail

}  // namespace molvek::grpc
