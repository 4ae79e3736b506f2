#pragma once
// The frame layer of the client role (RFC 6455 section 5): frames from the server read
// incrementally from a byte buffer with every rule and limit checked before the payload is
// waited for, and masked frames written for the server.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/ws/ws.hpp"

namespace molvek::ws {

enum class Opcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

/// What a complete read of the buffer gave.
struct InText {
  std::string text;
};
struct InBinary {
  std::string bytes;
};
struct InPing {
  std::string payload;
};
struct InPong {};
struct InClose {
  std::optional<std::uint16_t> code;  // none: the frame had no payload
  std::string reason;
};
/// Close codes for a fault of the server's side (RFC 6455, 7.4.1).
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseInvalidData = 1007;  // a text that is not UTF-8
inline constexpr std::uint16_t kCloseTooBig = 1009;       // over the frame or message limit
/// A fault of the server's side; `message` is what the user reads, `closeCode` what the close
/// frame that answers it tells the server.
struct InFault {
  std::string message;
  std::uint16_t closeCode = kCloseProtocolError;
};
using Incoming = std::variant<InText, InBinary, InPing, InPong, InClose, InFault>;

/// Reads frames from bytes as they arrive. After a fault it reads nothing more.
class FrameReader {
 public:
  explicit FrameReader(std::size_t max_message = kMaxMessageBytes, std::size_t max_frame = kMaxFrameBytes)
      : max_message_(max_message), max_frame_(max_frame) {}

  /// Appends bytes that arrived.
  void feed(std::string_view bytes);
  /// Room for up to `n` more bytes at the end of the buffer; commit(k) keeps k of them.
  char* prepare(std::size_t n);
  void commit(std::size_t k);

  /// The next whole message or control frame, or none when more bytes are needed.
  std::optional<Incoming> next();

  /// Bytes buffered and not yet read as frames.
  std::size_t buffered() const { return end_ - pos_; }

 private:
  std::optional<Incoming> fault(std::string message, std::uint16_t close_code = kCloseProtocolError);
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;  // bytes [pos_, end_) are buffered
  std::size_t max_message_;
  std::size_t max_frame_;
  bool in_message_ = false;
  bool message_binary_ = false;
  std::string message_;
  bool failed_ = false;
};

/// Whether a close code may be sent on the wire (1000-1003, 1007-1013, 3000-4999).
bool sendable_close_code(std::uint32_t code);

/// One masked frame from this client (FIN set). `mask` is the 4-byte key.
std::string client_frame(Opcode opcode, std::string_view payload, const unsigned char mask[4]);

/// A close frame's payload: the code big-endian, then the reason.
std::string close_payload(std::uint16_t code, std::string_view reason);

}  // namespace molvek::ws
