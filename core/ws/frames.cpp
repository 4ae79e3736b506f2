/*
 * Turns the server's byte stream into whole messages and control frames, and builds the masked
 * frames that go back. Bytes enter through prepare and commit (feed wraps both), and next parses
 * them from the front of the same buffer. Fragments gather in a message buffer across calls, while
 * control frames between them are returned on their own. A broken rule latches the reader into a
 * failed state, so the fault is the last thing it returns.
 */
#include "core/ws/frames.hpp"

#include <cstring>

#include "core/util/utf8.hpp"

namespace molvek::ws {

namespace {

std::string protocol_error(std::string_view what) { return "WebSocket protocol error: " + std::string(what); }

// Where the first ill-formed sequence of a text starts (the text is known to be ill-formed).
std::size_t first_bad_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = 0;
    std::size_t n = util::decode_utf8_at(s, pos, cp);
    if (n == 0) return pos;
    pos += n;
  }
  return pos;
}

// The offset counts from the start of the text passed in: for "ab" followed by the byte 0xFF it is
// 2. For a close frame that text is the reason, without the two code bytes.
std::string utf8_error(std::string_view text) {
  return "UTF-8 encoding error: invalid UTF-8 sequence at byte " + std::to_string(first_bad_utf8(text));
}

bool is_control(std::uint8_t op) { return op >= 8; }

}  // namespace

// 1005 and 1006 fall in the gap because they stand for local conditions and must not travel in a
// frame. The session also tests the code of a close the server started, and answers 1002 when it
// fails.
bool sendable_close_code(std::uint32_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) || (code >= 3000 && code <= 4999);
}

void FrameReader::feed(std::string_view bytes) { std::memcpy(prepare(bytes.size()), bytes.data(), bytes.size()); commit(bytes.size()); }

// Compacts only once the consumed part is about half of the data, which keeps the copying in
// proportion to what was read: with end_ at 1000, a pos_ of 600 moves 400 bytes and a pos_ of 100
// moves nothing. The pointer holds until the next prepare, which may move or reallocate the
// buffer.
char* FrameReader::prepare(std::size_t n) {
  // Read frames leave a consumed prefix; move the rest down before growing, so the buffer
  // holds at most one frame plus what one read brings.
  if (pos_ > 0 && (pos_ == end_ || pos_ >= end_ / 2)) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (buf_.size() < end_ + n) buf_.resize(end_ + n);
  return buf_.data() + end_;
}

void FrameReader::commit(std::size_t k) { end_ += k; }

std::optional<Incoming> FrameReader::fault(std::string message, std::uint16_t close_code) {
  failed_ = true;
  return InFault{std::move(message), close_code};
}

// A frame is consumed only when it is there in full. Returning none leaves pos_ at the start of
// the incomplete frame, and the next call parses its header again.
std::optional<Incoming> FrameReader::next() {
  while (!failed_) {
    std::string_view in(buf_.data() + pos_, end_ - pos_);
    if (in.size() < 2) return std::nullopt;
    const auto b0 = static_cast<std::uint8_t>(in[0]);
    const auto b1 = static_cast<std::uint8_t>(in[1]);
    const bool fin = (b0 & 0x80) != 0;
    const std::uint8_t op = b0 & 0x0F;
    if ((b0 & 0x70) != 0) return fault(protocol_error("Reserved bits are non-zero"));
    if (op != 0 && op != 1 && op != 2 && op != 8 && op != 9 && op != 10)
      return fault(protocol_error("Unknown opcode " + std::to_string(op)));
    if ((b1 & 0x80) != 0) return fault(protocol_error("Received a masked frame from the server"));
    std::uint64_t len = b1 & 0x7F;
    std::size_t header = 2;
    if (len == 126) {
      if (in.size() < 4) return std::nullopt;
      len = (std::uint64_t{static_cast<std::uint8_t>(in[2])} << 8) | static_cast<std::uint8_t>(in[3]);
      header = 4;
    } else if (len == 127) {
      if (in.size() < 10) return std::nullopt;
      len = 0;
      for (int i = 2; i < 10; ++i) len = (len << 8) | static_cast<std::uint8_t>(in[i]);
      if ((len >> 63) != 0) return fault(protocol_error("Invalid frame length"));
      header = 10;
    }
    if (is_control(op)) {
      if (!fin) return fault(protocol_error("Fragmented control frame"));
      if (len > 125) return fault(protocol_error("Control frame too big (payload must be 125 bytes or less)"));
    } else {
      if (op == 0 && !in_message_) return fault(protocol_error("Continuation frame but nothing to continue"));
      if (op != 0 && in_message_) return fault(protocol_error("Expected a continuation frame"));
      // Both limits are checked on the header, before a byte of the payload is waited for.
      if (len > max_frame_)
        return fault("Space limit exceeded: Message too long: " + std::to_string(len) + " > " + std::to_string(max_frame_),
                     kCloseTooBig);
      // A first frame counts alone, a continuation adds to what is gathered: 700 bytes held and a
      // 400-byte continuation are tested as 1100.
      std::uint64_t total = (op == 0 ? message_.size() : 0) + len;
      if (total > max_message_)
        return fault("Space limit exceeded: Message too long: " + std::to_string(total) + " > " +
                         std::to_string(max_message_),
                     kCloseTooBig);
    }
    // The length checks above guarantee in.size() >= header, so the subtraction cannot wrap.
    if (in.size() - header < len) return std::nullopt;
    std::string_view payload = in.substr(header, static_cast<std::size_t>(len));
    pos_ += header + static_cast<std::size_t>(len);

    switch (static_cast<Opcode>(op)) {
      case Opcode::ping:
        return InPing{std::string(payload)};
      case Opcode::pong:
        return InPong{};
      case Opcode::close: {
        if (payload.empty()) return InClose{};
        if (payload.size() == 1) return fault(protocol_error("Invalid close sequence"));
        auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                               static_cast<std::uint8_t>(payload[1]));
        std::string_view reason = payload.substr(2);
        if (!util::is_utf8(reason)) return fault(utf8_error(reason), kCloseInvalidData);
        return InClose{code, std::string(reason)};
      }
      case Opcode::text:
      case Opcode::binary:
        message_binary_ = op == 2;
        message_.assign(payload);
        in_message_ = true;
        break;
      case Opcode::continuation:
        message_.append(payload);
        break;
    }
    if (!fin) continue;
    in_message_ = false;
    std::string whole = std::move(message_);
    message_.clear();
    if (message_binary_) return InBinary{std::move(whole)};
    // Checked on the whole message, since a character may be split between two fragments.
    if (!util::is_utf8(whole)) return fault(utf8_error(whole), kCloseInvalidData);
    return InText{std::move(whole)};
  }
  return std::nullopt;
}

std::string client_frame(Opcode opcode, std::string_view payload, const unsigned char mask[4]) {
  std::string out;
  const std::size_t n = payload.size();
  // 14 is the longest header: 2 bytes, 8 of extended length and 4 of key.
  out.reserve(n + 14);
  out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF));
  }
  out.append(reinterpret_cast<const char*>(mask), 4);
  const std::size_t start = out.size();
  out.append(payload);
  char* p = out.data() + start;
  // Eight bytes at a time: the key repeated twice covers any eight consecutive bytes that
  // start at a multiple of four.
  std::uint64_t key8 = 0;
  unsigned char k8[8] = {mask[0], mask[1], mask[2], mask[3], mask[0], mask[1], mask[2], mask[3]};
  std::memcpy(&key8, k8, 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    v ^= key8;
    std::memcpy(p + i, &v, 8);
  }
  // i is a multiple of 8 here, so i % 4 carries on in step with the key: of 13 bytes, the last
  // five take mask bytes 0, 1, 2, 3, 0.
  for (; i < n; ++i) p[i] = static_cast<char>(p[i] ^ static_cast<char>(mask[i % 4]));
  return out;
}

// Code 1000 becomes 0x03 0xE8. A control frame carries at most 125 bytes, so the reason has to fit
// in 123.
std::string close_payload(std::uint16_t code, std::string_view reason) {
  std::string out;
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
  out.append(reason);
  return out;
}

}  // namespace molvek::ws
