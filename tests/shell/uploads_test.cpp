// Large arguments assembled from uploads: the parts of a set join in order to the text the
// command gets, and a set that breaks a bound (its size, its part count, the sets open at
// once, its idle time) or arrives out of order, twice or unfinished is refused with words a
// person can read, and holds no memory afterwards.
#include <gtest/gtest.h>

#include <functional>

#include "core/util/text.hpp"
#include "shell/uploads.hpp"

namespace molvek::shell::detail {
namespace {

using namespace std::chrono_literals;
using Clock = Uploads::Clock;

const Clock::time_point t0{};

UploadLimits small_limits() {
  UploadLimits l;
  l.maxBytes = 16;
  l.maxPartBytes = 8;
  l.maxParts = 4;
  l.maxSets = 2;
  l.maxOpenBytes = 24;
  l.idle = 30s;
  return l;
}

TEST(Uploads, PartsInOrderJoinToTheTextAndTheSetIsGone) {
  Uploads u(small_limits());
  ASSERT_TRUE(u.add(7, 0, "{\"a\":", t0));
  ASSERT_TRUE(u.add(7, 1, "\"\xc3\xbc\"", t0 + 1s));
  ASSERT_TRUE(u.add(7, 2, "}", t0 + 2s));
  auto parts = u.take(7, 3, t0 + 3s);
  ASSERT_TRUE(parts) << parts.error().message;
  EXPECT_EQ(util::join(*parts, ""), "{\"a\":\"\xc3\xbc\"}");
  EXPECT_EQ(u.open(), 0u);
  EXPECT_FALSE(u.take(7, 3, t0 + 3s));
}

TEST(Uploads, SetsOfSeveralCallsStaySeparate) {
  Uploads u(small_limits());
  ASSERT_TRUE(u.add(1, 0, "[1", t0));
  ASSERT_TRUE(u.add(2, 0, "[2", t0));
  ASSERT_TRUE(u.add(1, 1, "]", t0));
  ASSERT_TRUE(u.add(2, 1, "]", t0));
  EXPECT_EQ(util::join(*u.take(2, 2, t0), ""), "[2]");
  EXPECT_EQ(util::join(*u.take(1, 2, t0), ""), "[1]");
}

// Each row: what the page did, and a word the refusal must carry. Every refusal leaves no set.
struct Refusal {
  const char* name;
  std::function<Status(Uploads&)> act;
  const char* says;
};

TEST(Uploads, RefusesWhatBreaksTheOrderOrABound) {
  const Refusal rows[] = {
      {"a first part that is not part 0", [](Uploads& u) { return u.add(3, 1, "x", t0); }, "before its first part"},
      {"a part that came twice",
       [](Uploads& u) {
         (void)u.add(3, 0, "a", t0);
         (void)u.add(3, 1, "b", t0);
         return u.add(3, 1, "b", t0);
       },
       "came twice"},
      {"part 0 again",
       [](Uploads& u) {
         (void)u.add(3, 0, "a", t0);
         return u.add(3, 0, "a", t0);
       },
       "came twice"},
      {"a part that skips one",
       [](Uploads& u) {
         (void)u.add(3, 0, "a", t0);
         return u.add(3, 2, "c", t0);
       },
       "out of order"},
      {"a part over the part size", [](Uploads& u) { return u.add(3, 0, "123456789", t0); }, "the 8 bytes a part"},
      {"more parts than a set may have",
       [](Uploads& u) {
         for (std::size_t i = 0; i < 4; ++i) (void)u.add(3, i, "a", t0);
         return u.add(3, 4, "a", t0);
       },
       "more than the 4 parts"},
      {"a set over the total size",
       [](Uploads& u) {
         (void)u.add(3, 0, "12345678", t0);
         (void)u.add(3, 1, "12345678", t0);
         return u.add(3, 2, "1", t0);
       },
       "larger than the 16 bytes a call may carry"},
      {"the id 0", [](Uploads& u) { return u.add(0, 0, "a", t0); }, "above 0"},
  };
  for (const auto& row : rows) {
    Uploads u(small_limits());
    auto st = row.act(u);
    ASSERT_FALSE(st) << row.name;
    EXPECT_NE(st.error().message.find(row.says), std::string::npos) << row.name << ": " << st.error().message;
    EXPECT_EQ(st.error().code, Errc::invalid_input) << row.name;
    EXPECT_EQ(u.open(), 0u) << row.name << ": a refused set must not keep its bytes";
  }
}

TEST(Uploads, AFullSetAfterAGapCannotBeTaken) {
  Uploads u(small_limits());
  ASSERT_TRUE(u.add(5, 0, "[", t0));
  ASSERT_FALSE(u.add(5, 2, "]", t0));
  // The page cannot fill the gap afterwards: the set is gone.
  EXPECT_FALSE(u.add(5, 1, "1", t0));
  EXPECT_FALSE(u.take(5, 3, t0));
}

TEST(Uploads, TooManySetsAtOnceAreRefusedAndTheOpenOnesKept) {
  Uploads u(small_limits());
  ASSERT_TRUE(u.add(1, 0, "a", t0));
  ASSERT_TRUE(u.add(2, 0, "b", t0));
  auto st = u.add(3, 0, "c", t0);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("too many uploads"), std::string::npos);
  EXPECT_EQ(u.open(), 2u);
  EXPECT_EQ(util::join(*u.take(1, 1, t0), ""), "a");
  EXPECT_TRUE(u.add(3, 0, "c", t0));
}

// A few sets of a call's size each would hold gigabytes together: the part that would take the
// open sets past their bound is refused with its set, and the others keep theirs.
TEST(Uploads, TheOpenSetsTogetherAreBoundedByBytes) {
  Uploads u(small_limits());
  ASSERT_TRUE(u.add(1, 0, "12345678", t0));
  ASSERT_TRUE(u.add(1, 1, "12345678", t0));
  ASSERT_TRUE(u.add(2, 0, "1234", t0));
  EXPECT_EQ(u.open_bytes(), 20u);
  auto st = u.add(2, 1, "12345", t0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, Errc::invalid_input);
  EXPECT_NE(st.error().message.find("more than the 24 bytes they may together: upload 2 was refused"), std::string::npos)
      << st.error().message;
  EXPECT_EQ(u.open(), 1u);
  EXPECT_EQ(u.open_bytes(), 16u);
  // Taken, dropped or idle, a set gives its bytes back to the bound.
  EXPECT_EQ(util::join(*u.take(1, 2, t0), ""), "1234567812345678");
  EXPECT_EQ(u.open_bytes(), 0u);
  ASSERT_TRUE(u.add(3, 0, "12345678", t0));
  ASSERT_TRUE(u.add(4, 0, "12345678", t0 + 20s));
  u.drop(3);
  EXPECT_EQ(u.open_bytes(), 8u);
  EXPECT_EQ(u.drop_idle(t0 + 50s), 1u);
  EXPECT_EQ(u.open_bytes(), 0u);
}

TEST(Uploads, AnUnfinishedSetIsRefusedAndDropped) {
  Uploads u(small_limits());
  ASSERT_TRUE(u.add(4, 0, "[1,", t0));
  ASSERT_TRUE(u.add(4, 1, "2", t0));
  auto text = u.take(4, 3, t0);
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().message.find("ended with 2 of its 3 parts"), std::string::npos) << text.error().message;
  EXPECT_EQ(u.open(), 0u);
}

TEST(Uploads, AnAbandonedSetIsDroppedOnceIdleAndItsLateAnswerRefused) {
  Uploads u(small_limits());
  ASSERT_TRUE(u.add(8, 0, "[", t0));
  ASSERT_TRUE(u.add(9, 0, "[", t0 + 20s));
  EXPECT_EQ(u.drop_idle(t0 + 29s), 0u);
  EXPECT_EQ(u.drop_idle(t0 + 30s), 1u);
  EXPECT_EQ(u.open(), 1u);
  auto late = u.add(8, 1, "]", t0 + 31s);
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().message.find("waiting too long"), std::string::npos);
  // A part keeps a set alive: 9 went on receiving.
  ASSERT_TRUE(u.add(9, 1, "]", t0 + 45s));
  EXPECT_EQ(util::join(*u.take(9, 2, t0 + 70s), ""), "[]");
}

TEST(Uploads, ADroppedSetIsForgotten) {
  Uploads u(small_limits());
  ASSERT_TRUE(u.add(6, 0, "[", t0));
  u.drop(6);
  u.drop(99);
  EXPECT_EQ(u.open(), 0u);
  EXPECT_FALSE(u.take(6, 1, t0));
}

TEST(Uploads, BoundsReadAsAPersonWritesThem) {
  EXPECT_EQ(size_text(std::size_t{1} << 30), "1024 MiB");
  EXPECT_EQ(size_text(std::size_t{16} << 20), "16 MiB");
  EXPECT_EQ(size_text(1), "1 byte");
  EXPECT_EQ(size_text((std::size_t{1} << 20) + 1), "1048577 bytes");
}

TEST(Uploads, TheSetNameTheCallCarries) {
  struct Row {
    const char* spec;
    bool valid;
    std::uint64_t id;
    std::size_t count;
  };
  const Row rows[] = {{"7/3", true, 7, 3}, {"7", false, 0, 0},  {"/3", false, 0, 0}, {"7/", false, 0, 0},
                      {"-1/3", false, 0, 0}, {"7/3/1", false, 0, 0}, {"a/3", false, 0, 0}, {"7/+3", false, 0, 0}};
  for (const auto& r : rows) {
    auto set = parse_upload_spec(r.spec);
    ASSERT_EQ(set.has_value(), r.valid) << r.spec;
    if (set) {
      EXPECT_EQ(*set, (std::pair<std::uint64_t, std::size_t>{r.id, r.count})) << r.spec;
    }
  }
}

}  // namespace
}  // namespace molvek::shell::detail
