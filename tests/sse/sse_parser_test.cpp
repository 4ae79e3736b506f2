/*
 * Checks the event-stream parser by comparing the complete list of records it gives with an
 * expected list. A table of bodies is fed whole, byte by byte and in random pieces, since the
 * result must not depend on where the network cuts the text. Further cases cover cuts that matter
 * by themselves, the moment at which a record comes out, and the bounds on line and event size.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/http/sse_parser.hpp"

using namespace std::string_literals;
using molvek::http::SseEvent;
using molvek::http::SseParser;
using molvek::http::kMaxSseLineBytes;

namespace {

// The defaults describe a block that has nothing but data lines. The last two values are the
// comment flag and the time stamp, which stays 0 in what the parser itself gives.
SseEvent ev(std::string data, std::string type = "message", std::optional<std::string> id = std::nullopt,
            std::optional<std::uint64_t> retry = std::nullopt) {
  return SseEvent{std::move(type), std::move(data), std::move(id), retry, false, 0};
}
// A comment is a record with an empty type, its text in the data field and the flag set, so it
// cannot compare equal to an event with the same text.
SseEvent comment(std::string text) { return SseEvent{"", std::move(text), std::nullopt, std::nullopt, true, 0}; }

// Feeds `pieces` in order, then finishes; returns every record in order.
std::vector<SseEvent> parse(const std::vector<std::string>& pieces) {
  // The parser carries an open line and an open event from one piece to the next, so each body
  // needs a parser of its own.
  SseParser p;
  std::vector<SseEvent> all;
  for (const auto& piece : pieces) {
    auto got = p.feed(piece);
    all.insert(all.end(), got.begin(), got.end());
  }
  // The end of the body completes what is still open: for "data: x\n" the feed gives nothing, and
  // the event x comes from here.
  auto rest = p.finish();
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// Cuts at every possible place at once: inside field names, between CR and LF and within multibyte
// characters.
std::vector<std::string> bytewise(const std::string& s) {
  std::vector<std::string> v;
  for (char c : s) v.emplace_back(1, c);
  return v;
}

std::vector<std::string> random_split(const std::string& s, std::mt19937& rng) {
  std::vector<std::string> v;
  size_t i = 0;
  while (i < s.size()) {
    // A length of 0 adds an empty piece and does not advance. A length past the end is harmless:
    // with 3 bytes left and n = 7, substr gives the 3 bytes and the loop ends.
    size_t n = std::uniform_int_distribution<size_t>(0, 7)(rng);  // empty pieces too
    v.push_back(s.substr(i, n));
    i += n;
  }
  return v;
}

struct Case {
  const char* name;
  std::string body;
  std::vector<SseEvent> want;
  bool split_safe = true;  // false where the byte-order mark must arrive in the first piece
};

// Literals are broken after some hex escapes because a following letter such as d, a or b would be
// read as a further hex digit. The row with a NUL needs the s suffix, as a plain C string would
// end at that byte. Where a comment stands inside a block, it is expected before the event, which
// is complete only at its blank line.
const std::vector<Case> kCases = {
    {"two data lines make one event", "data: a\ndata: b\n\n", {ev("a\nb")}},
    {"bare data field", "data\n\n", {ev("")}},
    {"data with colon only", "data:\n\n", {ev("")}},
    {"one leading space dropped", "data:  two\n\n", {ev(" two")}},
    {"no space after colon", "data:x\n\n", {ev("x")}},
    {"block without data dropped with its type", "event: ping\n\ndata: x\n\n", {ev("x")}},
    {"event type kept", "event: tick\ndata: 1\n\n", {ev("1", "tick")}},
    {"empty event type reads as message", "event: tick\nevent:\ndata: 1\n\n", {ev("1")}},
    {"comment at once, mid-block", "data: a\n: note\ndata: b\n\n", {comment("note"), ev("a\nb")}},
    {"colon alone is an empty comment", ":\n", {comment("")}},
    {"comment keeps further spaces", ":  x\n", {comment(" x")}},
    {"id belongs to its block only", "id: 7\ndata: a\n\ndata: b\n\n", {ev("a", "message", "7"), ev("b")}},
    {"empty id is empty, not absent", "id\ndata: a\n\n", {ev("a", "message", "")}},
    {"retry belongs to its block only", "retry: 3000\ndata: a\n\ndata: b\n\n",
     {ev("a", "message", std::nullopt, 3000), ev("b")}},
    {"retry with plus sign", "retry: +42\ndata: a\n\n", {ev("a", "message", std::nullopt, 42)}},
    {"retry with letter ignored", "retry: 12a\ndata: a\n\n", {ev("a")}},
    {"retry with minus ignored", "retry: -1\ndata: a\n\n", {ev("a")}},
    {"empty retry ignored", "retry:\ndata: a\n\n", {ev("a")}},
    {"retry 2^64 ignored", "retry: 18446744073709551616\ndata: a\n\n", {ev("a")}},
    {"retry 2^64-1 kept", "retry: 18446744073709551615\ndata: a\n\n",
     {ev("a", "message", std::nullopt, 18446744073709551615ull)}},
    {"id with NUL ignored, earlier id stays", "id: 1\nid: a\0b\ndata: x\n\n"s, {ev("x", "message", "1")}},
    {"capitalised and unknown fields ignored", "Data: no\nfoo: bar\ndata: yes\n\n", {ev("yes")}},
    {"CRLF line ends", "data: x\r\n\r\n", {ev("x")}},
    {"CR line ends", "data: x\r\r", {ev("x")}},
    {"two CRs end two lines", "data: a\r\rdata: b\r\r", {ev("a"), ev("b")}},
    {"byte-order mark at start skipped", "\xEF\xBB\xBF" "data: bom\n\n", {ev("bom")}, false},
    {"byte-order mark later is text", "data: a\n\n\xEF\xBB\xBF" "data: b\n\n", {ev("a")}},
    {"invalid UTF-8 replaced", "data: a\xFF" "b\n\n", {ev("a\xEF\xBF\xBD" "b")}},
    {"truncated sequence replaced once", "data: \xE2\x82\n\n", {ev("\xEF\xBF\xBD")}},
    {"valid multibyte kept", "data: \xE2\x82\xAC\n\n", {ev("\xE2\x82\xAC")}},
    {"unterminated last data line completed at the end", "data: first\n\ndata: last", {ev("first"), ev("last")}},
    {"pending event completed at the end", "data: x\n", {ev("x")}},
    {"nothing more after a final blank line", "data: x\n\n", {ev("x")}},
    {"empty body", "", {}},
};

}  // namespace

TEST(SseParser, CasesFedWholeBytewiseAndInRandomSplits) {
  // The fixed seed makes a failing split repeatable. One generator runs through the whole table,
  // so adding or moving a row changes the splits of the rows after it.
  std::mt19937 rng(1234);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse({c.body}), c.want) << "whole";
    if (!c.split_safe) continue;
    EXPECT_EQ(parse(bytewise(c.body)), c.want) << "byte by byte";
    for (int round = 0; round < 20; ++round) EXPECT_EQ(parse(random_split(c.body, rng)), c.want) << "round " << round;
  }
}

TEST(SseParser, CrAndLfInDifferentPiecesEndOneLine) {
  EXPECT_EQ(parse({"data: y\r", "\n\r", "\n"}), std::vector<SseEvent>{ev("y")});
  // Here a wrong reading shows: if the LF that opens the second piece counted as a blank line, y
  // and z would come out as two events instead of one.
  EXPECT_EQ(parse({"data: y\r", "\n", "data: z\r", "\n\r\n"}), std::vector<SseEvent>{ev("y\nz")});
}

TEST(SseParser, ByteOrderMarkOnlyInTheFirstNonEmptyPiece) {
  // Empty pieces do not count as the first piece.
  EXPECT_EQ(parse({"", "\xEF\xBB\xBF" "data: a\n\n"}), std::vector<SseEvent>{ev("a")});
  // A mark split across the first two pieces is ordinary text: the field name is then unknown.
  EXPECT_EQ(parse({"\xEF\xBB", "\xBF" "data: a\n\ndata: b\n\n"}), std::vector<SseEvent>{ev("b")});
}

TEST(SseParser, RecordsComeOutAsSoonAsTheirLineCompletes) {
  SseParser p;
  EXPECT_TRUE(p.feed("data: a\n").empty());
  // The comment comes out although the event around it is still open, and it does not disturb the
  // data line already read.
  EXPECT_EQ(p.feed(": c\n"), std::vector<SseEvent>{comment("c")});
  EXPECT_EQ(p.feed("\n"), std::vector<SseEvent>{ev("a")});
  EXPECT_TRUE(p.finish().empty());
}

TEST(SseParser, LongLinesAndManyEvents) {
  std::string big((1 << 20) - 6, 'x');  // "data: " and this: a line at its bound
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "data: " + std::to_string(i) + "\n\n";
  body += "data: " + big + "\n\n";
  // Everything arrives in a single piece of more than 1 MiB, so the bound must hold for each line
  // and not for a piece. The short events take indexes 0 to 999 and the long one index 1000.
  auto got = parse({body});
  ASSERT_EQ(got.size(), 1001u);
  EXPECT_EQ(got[999].data, "999");
  EXPECT_EQ(got[1000].data, big);
}

// Both sides of the line and event bounds, fed whole and split at every point around them.
TEST(SseParser, LineAndEventBounds) {
  // Both bounds are 16 bytes. "data: " takes 6, so 10 x's give a line of exactly 16 and 11 give
  // 17. For the event bound the joined data counts: 7 + 1 for the newline + 8 is 16, and one more
  // digit makes 17, while the longest line there, 15 bytes, stays within the line bound.
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> error;
  } cases[] = {
      {"line at the bound", "data: " + std::string(10, 'x') + "\n\n", std::nullopt},
      {"line past the bound", "data: " + std::string(11, 'x') + "\n\n", "a line of the event stream is longer than 16 bytes"},
      {"unterminated line past the bound", "data: " + std::string(11, 'x'), "a line of the event stream is longer than 16 bytes"},
      {"event at the bound", "data: 1234567\ndata: 12345678\n\n", std::nullopt},
      {"event past the bound", "data: 1234567\ndata: 123456789\n\n", "an event of the event stream is larger than 16 bytes"},
  };
  for (const auto& c : cases) {
    // The last split equals the body's size, which feeds the whole body first and then an empty
    // piece.
    for (std::size_t split = 1; split <= c.body.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + " split at " + std::to_string(split));
      SseParser p(16, 16);
      auto events = p.feed(std::string_view(c.body).substr(0, split));
      auto more = p.feed(std::string_view(c.body).substr(split));
      events.insert(events.end(), more.begin(), more.end());
      auto last = p.finish();
      events.insert(events.end(), last.begin(), last.end());
      EXPECT_EQ(p.error(), c.error);
      // The oversized event is not given in part: a body that breaks a bound yields no event at
      // all here.
      EXPECT_EQ(events.size(), c.error ? 0u : 1u);
      // Only the rows with an error judge this result; for the others the right-hand side is
      // already true.
      EXPECT_TRUE(p.feed("data: after\n\n").empty() || !c.error);  // nothing more once stopped
    }
  }
  EXPECT_EQ(SseParser().feed("data: " + std::string(kMaxSseLineBytes, 'x') + "\n").size(), 0u);
}
