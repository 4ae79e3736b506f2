#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "shell/detail.hpp"
#include "shell/invoke.hpp"

namespace molvek::shell {
namespace {

TEST(Payload, LastDuplicateKeyWinsAtTheFirstPosition) {
  auto p = parse_payload(R"({"a":1,"b":2,"a":3,"n":{"x":1,"x":{"y":2}}})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->dump(), R"({"a":3,"b":2,"n":{"x":{"y":2}}})");
}

TEST(Payload, KeepsMemberOrderAndRefusesBrokenText) {
  auto p = parse_payload(R"({"z":1,"a":2,"m":3})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->dump(), R"({"z":1,"a":2,"m":3})");
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "{\"a\":1} trailing", "nul"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_payload(bad).has_value());
  }
  // Not every call is an object; the command layer judges the shape.
  EXPECT_EQ(parse_payload("42")->get<int>(), 42);
}

// The answer of a call waits for what was queued on its own channels and for broadcast events,
// never for another call's flood.
TEST(OrderMarks, AnAnswerWaitsOnlyForItsOwnChannelsAndEvents) {
  detail::OrderMarks marks;
  std::uint64_t seq = 0;
  for (int i = 0; i < 1000; ++i) marks.queued(++seq, 7u);  // a flood on channel 7
  marks.queued(++seq, 9u);
  const std::uint32_t flood[] = {7}, quiet[] = {9}, both[] = {9, 7}, unused[] = {3};
  EXPECT_EQ(marks.mark({}), 0u);  // a call without channels waits for nothing
  EXPECT_EQ(marks.mark(flood), 1000u);
  EXPECT_EQ(marks.mark(quiet), 1001u);
  EXPECT_EQ(marks.mark(both), 1001u);
  EXPECT_EQ(marks.mark(unused), 0u);
  marks.queued(++seq, std::nullopt);  // an event: every answer after it waits for it
  for (int i = 0; i < 10; ++i) marks.queued(++seq, 7u);
  EXPECT_EQ(marks.mark({}), 1002u);
  EXPECT_EQ(marks.mark(flood), 1012u);
  marks.clear();
  EXPECT_EQ(marks.mark(flood), 0u);
}

// Channels handed over to the page may be forgotten; a call on one then waits for at least as much.
TEST(OrderMarks, ForgottenChannelsStillWaitLongEnough) {
  detail::OrderMarks marks;
  std::uint64_t seq = 0;
  for (std::uint32_t c = 1; c <= 200; ++c) marks.queued(++seq, c);
  marks.handed_over(150);
  for (std::uint32_t c : {std::uint32_t{1}, std::uint32_t{150}, std::uint32_t{151}, std::uint32_t{200}}) {
    const std::uint32_t one[] = {c};
    EXPECT_GE(marks.mark(one), c) << c;
    EXPECT_LE(marks.mark(one), std::max<std::uint64_t>(c, 150)) << c;
  }
}

TEST(Payload, TheChannelsACallNames) {
  auto p = parse_payload(R"({"id":"x","onEvent":"__CHANNEL__:12","other":"__CHANNEL__:+3","bad":"__CHANNEL__:x","n":{"c":"__CHANNEL__:5"},"k":4})");
  ASSERT_TRUE(p);
  EXPECT_EQ(channels_in(*p), (std::vector<std::uint32_t>{12, 3}));
  EXPECT_TRUE(channels_in(nlohmann::ordered_json::array({"__CHANNEL__:1"})).empty());
}

TEST(SplitUtf8, CutsOnlyBetweenCharactersAndCoversEverything) {
  const std::string mixed = "a\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xBC";  // a € 😀 ü: 1, 3, 4, 2 bytes
  std::string text;
  for (int i = 0; i < 1000; ++i) text += mixed;
  for (std::size_t parts : {1u, 2u, 3u, 7u, 16u, 10000u, 20000u}) {
    SCOPED_TRACE(parts);
    auto ranges = detail::split_utf8(text, parts);
    ASSERT_FALSE(ranges.empty());
    EXPECT_LE(ranges.size(), parts);
    std::size_t next = 0;
    for (const auto& [offset, length] : ranges) {
      EXPECT_EQ(offset, next);
      EXPECT_GT(length, 0u);
      EXPECT_NE(static_cast<unsigned char>(text[offset]) & 0xC0, 0x80u) << "cut inside a character at " << offset;
      next = offset + length;
    }
    EXPECT_EQ(next, text.size());
  }
  EXPECT_TRUE(detail::split_utf8("", 4).empty());
}

TEST(Reply, UnboundReplyAnswersNothing) {
  Reply r;
  EXPECT_TRUE(r.answered());
  EXPECT_FALSE(r.ok(1));
  EXPECT_FALSE(r.error("x"));
}

// The reading thread waits for its payload and frees it; it never waits on after the payload
// is given back, or after the last holder lets go without giving it back.
TEST(PayloadHome, TheReadingThreadEndsWhenThePayloadComesBackOrItsHoldersAreGone) {
  for (const bool give_back : {true, false}) {
    SCOPED_TRACE(give_back ? "given back" : "holders gone");
    auto home = std::make_shared<PayloadHome>();
    auto ended = std::async(std::launch::async, [state = home->state()] { PayloadHome::free_when_back(state); });
    EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    if (give_back) {
      home->give_back(nlohmann::ordered_json{{"big", {1, 2, 3}}});
      EXPECT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      home->give_back(nlohmann::ordered_json{{"twice", true}});  // the second one is freed where it is
    }
    home.reset();
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
}

}  // namespace
}  // namespace molvek::shell
