#include <gtest/gtest.h>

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

TEST(Reply, UnboundReplyAnswersNothing) {
  Reply r;
  EXPECT_TRUE(r.answered());
  EXPECT_FALSE(r.ok(1));
  EXPECT_FALSE(r.error("x"));
}

}  // namespace
}  // namespace molvek::shell
