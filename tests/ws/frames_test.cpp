// Frames from the server, in the families of the Autobahn client cases: framing,
// fragmentation, ping/pong, UTF-8, close payloads and limits; each input also fed one byte
// at a time.

#include <gtest/gtest.h>

#include "core/util/base64.hpp"
#include "core/ws/connection.hpp"
#include "core/ws/frames.hpp"
#include "tests/ws/ws_harness.hpp"

namespace molvek::ws {
namespace {

using test::ScriptedServer;

// In the first byte 0x80 marks the final fragment, 0x70 covers the reserved bits and the low four
// bits are the opcode. So 0x81 is a whole text, 0x01 opens a fragmented one, 0x00 continues it and
// 0x80 ends it; 0x88, 0x89 and 0x8A are close, ping and pong.
std::string f(std::uint8_t first, const std::string& payload) { return ScriptedServer::frame(first, payload); }

// Everything the reader gives for `bytes`, written as short texts: "text:hi", "binary:<base64>",
// "ping:<payload>", "pong", "close:<code>:<reason>", "close", "fault:<close code>:<message>".
std::vector<std::string> read_all(const std::string& bytes, bool byte_by_byte, std::size_t max_message = kMaxMessageBytes,
                                  std::size_t max_frame = kMaxFrameBytes) {
  FrameReader reader(max_message, max_frame);
  std::vector<std::string> out;
  // Takes items until next() gives nothing, since one feed may complete several frames.
  auto drain = [&] {
    while (auto in = reader.next()) {
      // The constexpr tests keep just the branch for the held type, so a member such as v.text is
      // compiled only for a type that has it.
      std::visit(
          [&](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, InText>) out.push_back("text:" + v.text);
            if constexpr (std::is_same_v<T, InBinary>) out.push_back("binary:" + util::base64_encode(v.bytes));
            if constexpr (std::is_same_v<T, InPing>) out.push_back("ping:" + v.payload);
            if constexpr (std::is_same_v<T, InPong>) out.push_back("pong");
            if constexpr (std::is_same_v<T, InClose>)
              out.push_back(v.code ? "close:" + std::to_string(*v.code) + ":" + v.reason : "close");
            if constexpr (std::is_same_v<T, InFault>) out.push_back("fault:" + std::to_string(v.closeCode) + ":" + v.message);
          },
          *in);
    }
  };
  if (byte_by_byte) {
    for (char c : bytes) {
      // The view covers one char that lives only for this pass, so the reader must itself hold a
      // partly received frame.
      reader.feed(std::string_view(&c, 1));
      drain();
    }
  } else {
    reader.feed(bytes);
    drain();
  }
  return out;
}

// Bytes as the server sends them and the items they must give, in order.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> expected;
};

// Sizes on either side of each length form: 125 is the largest that fits the 7-bit field, 126 the
// first to need the 16-bit form, 65535 the last to fit it and 65536 the first to need 64 bits.
const std::string k125(125, 'a'), k126(126, 'b'), k65535(65535, 'c'), k65536(65536, 'd');

// A ping between fragments is given ahead of the text it interrupts. UTF-8 is judged over the
// joined message, so E2 82 in one fragment and AC in the next form a valid character. The byte in
// a 1007 message is where the bad sequence starts: 1 for "a" followed by a cut E2 82. For a close
// it counts from the reason, not from the two code bytes before it.
std::vector<Case> cases() {
  return {
      // framing
      {"text", f(0x81, "hi"), {"text:hi"}},
      {"empty text", f(0x81, ""), {"text:"}},
      {"text of 125", f(0x81, k125), {"text:" + k125}},
      {"text of 126 (16-bit length)", f(0x81, k126), {"text:" + k126}},
      {"text of 65535", f(0x81, k65535), {"text:" + k65535}},
      {"text of 65536 (64-bit length)", f(0x81, k65536), {"text:" + k65536}},
      {"binary", f(0x82, std::string("\0\1\2", 3)), {"binary:AAEC"}},
      {"reserved bit 1", f(0xC1, "x"), {"fault:1002:WebSocket protocol error: Reserved bits are non-zero"}},
      {"reserved bits 3", f(0xF1, "x"), {"fault:1002:WebSocket protocol error: Reserved bits are non-zero"}},
      {"reserved opcode 3", f(0x83, ""), {"fault:1002:WebSocket protocol error: Unknown opcode 3"}},
      {"reserved control opcode 11", f(0x8B, ""), {"fault:1002:WebSocket protocol error: Unknown opcode 11"}},
      {"masked frame from the server", std::string("\x81\x82\0\0\0\0hi", 8),
       {"fault:1002:WebSocket protocol error: Received a masked frame from the server"}},
      {"nothing read after a fault", f(0xC1, "x") + f(0x81, "after"),
       {"fault:1002:WebSocket protocol error: Reserved bits are non-zero"}},
      // fragmentation
      {"two fragments", f(0x01, "he") + f(0x80, "llo"), {"text:hello"}},
      {"three fragments, one empty", f(0x01, "a") + f(0x00, "") + f(0x80, "b"), {"text:ab"}},
      {"ping between fragments", f(0x01, "a") + f(0x89, "p") + f(0x80, "b"), {"ping:p", "text:ab"}},
      {"binary fragments", f(0x02, std::string("\0", 1)) + f(0x80, std::string("\1\2", 2)), {"binary:AAEC"}},
      {"continuation with nothing to continue", f(0x80, "x"),
       {"fault:1002:WebSocket protocol error: Continuation frame but nothing to continue"}},
      {"new message while fragmented", f(0x01, "a") + f(0x81, "b"),
       {"fault:1002:WebSocket protocol error: Expected a continuation frame"}},
      {"fragmented ping", f(0x09, "p"), {"fault:1002:WebSocket protocol error: Fragmented control frame"}},
      // ping / pong
      {"ping with payload of 125", f(0x89, k125), {"ping:" + k125}},
      {"ping with payload of 126",
       f(0x89, k126), {"fault:1002:WebSocket protocol error: Control frame too big (payload must be 125 bytes or less)"}},
      {"pong", f(0x8A, "x"), {"pong"}},
      // UTF-8
      {"two-byte character", f(0x81, "\xC3\xA9"), {"text:\xC3\xA9"}},
      {"character split across fragments", f(0x01, "\xE2\x82") + f(0x80, "\xAC"), {"text:\xE2\x82\xAC"}},
      {"invalid byte", f(0x81, "ab\xFF"), {"fault:1007:UTF-8 encoding error: invalid UTF-8 sequence at byte 2"}},
      {"surrogate", f(0x81, "\xED\xA0\x80"), {"fault:1007:UTF-8 encoding error: invalid UTF-8 sequence at byte 0"}},
      {"overlong", f(0x81, "\xC0\xAF"), {"fault:1007:UTF-8 encoding error: invalid UTF-8 sequence at byte 0"}},
      {"cut at the end", f(0x81, "a\xE2\x82"), {"fault:1007:UTF-8 encoding error: invalid UTF-8 sequence at byte 1"}},
      // close payloads
      {"close without payload", f(0x88, ""), {"close"}},
      {"close with code", f(0x88, close_payload(1000, "")), {"close:1000:"}},
      {"close with code and reason", f(0x88, close_payload(1001, "restart")), {"close:1001:restart"}},
      {"close with reserved code (reported as it came)", f(0x88, close_payload(1005, "")), {"close:1005:"}},
      {"close payload of one byte", f(0x88, "\x03"), {"fault:1002:WebSocket protocol error: Invalid close sequence"}},
      {"close reason not UTF-8", f(0x88, close_payload(1000, "\xFF")),
       {"fault:1007:UTF-8 encoding error: invalid UTF-8 sequence at byte 0"}},
  };
}

// Both ways of feeding share one expected list, so results may not depend on where reads split the
// stream.
TEST(FrameReader, ReadsEachCaseWholeAndByteByByte) {
  for (const auto& c : cases()) {
    EXPECT_EQ(read_all(c.bytes, false), c.expected) << c.name;
    EXPECT_EQ(read_all(c.bytes, true), c.expected) << c.name << " (byte by byte)";
  }
}

TEST(FrameReader, LimitsAreCheckedOnTheHeaderBeforeThePayload) {
  struct Limit {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // In the second row each fragment is within 50, but 40 + 40 + 21 = 101 passes the message limit
  // of 100. In the third, 50 and 50 reach both limits exactly and are accepted.
  const std::vector<Limit> limits = {
      {"frame over the frame limit", f(0x81, std::string(51, 'x')), "fault:1009:Space limit exceeded: Message too long: 51 > 50"},
      {"fragments over the message limit", f(0x01, std::string(40, 'x')) + f(0x00, std::string(40, 'x')) + f(0x80, std::string(21, 'x')),
       "fault:1009:Space limit exceeded: Message too long: 101 > 100"},
      {"message at both limits", f(0x01, std::string(50, 'x')) + f(0x80, std::string(50, 'x')), "text:" + std::string(100, 'x')},
  };
  for (const auto& l : limits) EXPECT_EQ(read_all(l.bytes, false, 100, 50), std::vector<std::string>{l.expected}) << l.name;
  // Only the header of a 70 MiB frame is there: the limit answers without waiting for it.
  std::string header = "\x82\x7F";
  // 0x7F announces an 8-byte length, written from the highest byte down: 70 << 20 is 73400320,
  // sent as 00 00 00 00 04 60 00 00.
  for (int s = 56; s >= 0; s -= 8) header += static_cast<char>((std::uint64_t{70} << 20 >> s) & 0xFF);
  // The frame limit is raised to 128 MiB, so the 64 MiB message limit is the one that refuses.
  // With the defaults, next, the 16 MiB frame limit is reported instead.
  EXPECT_EQ(read_all(header, false, kMaxMessageBytes, 128u << 20),
            std::vector<std::string>{"fault:1009:Space limit exceeded: Message too long: 73400320 > 67108864"});
  EXPECT_EQ(read_all(header, false), std::vector<std::string>{"fault:1009:Space limit exceeded: Message too long: 73400320 > 16777216"});
}

// Both codes mean a connection reset, but the first is made in the generic category and the second
// in the system category; the text depends on that difference.
TEST(IoErrorText, AWriteTheNetworkTookNoMoreOfIsAResetWhileSending) {
  EXPECT_EQ(io_error_text(boost::system::errc::make_error_code(boost::system::errc::connection_reset)),
            "IO error: Connection reset while sending");
  EXPECT_EQ(io_error_text(boost::asio::error::connection_reset), "IO error: Connection reset by peer");
}

TEST(ClientFrame, MasksThePayloadAndWritesEachLengthForm) {
  const unsigned char mask[4] = {0x11, 0x22, 0x33, 0x44};
  for (std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{125}, std::size_t{126}, std::size_t{65535}, std::size_t{65536}}) {
    std::string payload(n, 'z');
    // The low byte of i * 7 takes 256 different values before it repeats, so a payload shifted or
    // masked from the wrong offset does not compare equal.
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<char>(i * 7);
    std::string frame = client_frame(Opcode::binary, payload, mask);
    // Two fixed bytes and the 4-byte mask make 6; the 16-bit length adds 2 and the 64-bit length
    // adds 8.
    std::size_t header = n < 126 ? 6 : n <= 0xFFFF ? 8 : 14;
    ASSERT_EQ(frame.size(), header + n) << n;
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x82);
    EXPECT_TRUE(static_cast<unsigned char>(frame[1]) & 0x80) << "client frames are masked";
    std::string unmasked = frame.substr(header);
    // XOR with the same mask undoes it; the mask index counts from the first payload byte, not
    // from the start of the frame.
    for (std::size_t i = 0; i < n; ++i) unmasked[i] = static_cast<char>(unmasked[i] ^ mask[i % 4]);
    EXPECT_EQ(unmasked, payload) << n;
  }
}

// Concerns codes to be sent. The reader still reports a received 1005 as it came, as the close
// rows above show.
TEST(CloseCodes, OnlyTheCodesThatMayBeSent) {
  for (std::uint32_t code : {1000u, 1003u, 1007u, 1013u, 3000u, 4999u}) EXPECT_TRUE(sendable_close_code(code)) << code;
  // 1005, 1006 and 1015 are set aside for local reporting and may not appear in a close frame;
  // 999, 2999 and 5000 lie just outside accepted codes.
  for (std::uint32_t code : {0u, 999u, 1004u, 1005u, 1006u, 1014u, 1015u, 2999u, 5000u, 65535u})
    EXPECT_FALSE(sendable_close_code(code)) << code;
}

}  // namespace
}  // namespace molvek::ws
