/*
 * Pins the exact results of the Base64 coder and of the whole-number parser. The tests walk tables
 * of literals or generated bytes and compare the returned value, where an empty optional stands
 * for refused text. Each row is traced and checked with EXPECT, so a failure shows its row and the
 * rest still run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/util/base64.hpp"
#include "core/util/number.hpp"

using namespace molvek;

TEST(Base64, EncodesBothAlphabets) {
  // The standard form is filled with = to whole quartets; the URL form has no fill and uses - and
  // _ for + and /. Bytes fb ff show both: their 16 bits split into 62, 63 and 60, giving "+/8=" or
  // "-_8".
  struct Case {
    std::string bytes, standard, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {":", "Og==", "Og"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"user:pass", "dXNlcjpwYXNz", "dXNlcjpwYXNz"},
      {"\xfb\xff", "+/8=", "-_8"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(util::base64_encode(c.bytes), c.standard);
    EXPECT_EQ(util::base64_encode(c.bytes, util::Base64::url), c.url);
    EXPECT_EQ(util::base64_decode(c.standard), c.bytes);
    EXPECT_EQ(util::base64_decode(c.url, util::Base64::url), c.bytes);
  }
}

// The last character may carry only zero bits beyond the bytes it completes. In "Zm9=" the 9
// stands for 61, binary 111101, whose last two bits belong to no byte, so the text is refused;
// "Zm8=" is the accepted spelling of those two bytes.
TEST(Base64, RefusesAnythingButStrictBase64) {
  struct Case {
    const char* name;
    std::string text;
    util::Base64 alphabet;
  } cases[] = {
      {"length not whole quartets", "Zm9", util::Base64::standard},
      {"fill missing", "Zg", util::Base64::standard},
      {"fill in the middle", "Zg==Zm9v", util::Base64::standard},
      {"three fill characters", "Z===", util::Base64::standard},
      {"only fill", "====", util::Base64::standard},
      {"stray bits before one fill", "Zm9=", util::Base64::standard},
      {"stray bits before two fills", "Zh==", util::Base64::standard},
      {"white space", "Zm9v\n", util::Base64::standard},
      {"leading space", " Zm9v", util::Base64::standard},
      {"URL alphabet in standard", "-_8=", util::Base64::standard},
      {"standard alphabet in URL", "+/8", util::Base64::url},
      {"one character left over", "Zm9vZ", util::Base64::url},
      {"outside both alphabets", "Zm9*", util::Base64::standard},
      {"NUL byte", std::string("Zm\0v", 4), util::Base64::standard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::base64_decode(c.text, c.alphabet), std::nullopt);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 37 is one more than a multiple of 3, so the lengths 0, 37 and 74 leave 0, 1 and 2 bytes after
  // the whole triples and meet each kind of ending.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    SCOPED_TRACE(n);
    const std::string part = all.substr(0, n);
    EXPECT_EQ(util::base64_decode(util::base64_encode(part)), part);
    EXPECT_EQ(util::base64_decode(util::base64_encode(part, util::Base64::url), util::Base64::url), part);
  }
}

TEST(ParseInt, WholeTextInRangeOnly) {
  using util::parse_int;
  using util::Plus;
  // Each text is read three ways: as signed 64-bit, as unsigned 16-bit, and as unsigned 64-bit
  // with a leading plus allowed. "+7" passes only the last and "65536" fails only the middle one.
  // An empty optional is not the same as 0, which is a valid result.
  struct Case {
    const char* text;
    std::optional<std::int64_t> signed64;
    std::optional<std::uint16_t> port;
    std::optional<std::uint64_t> unsigned_plus;
  } cases[] = {
      {"0", 0, 0, 0},
      {"65535", 65535, 65535, 65535},
      {"65536", 65536, std::nullopt, 65536},  // past the type's range
      {"-1", -1, std::nullopt, std::nullopt},
      {"+7", std::nullopt, std::nullopt, 7},
      {"+-7", std::nullopt, std::nullopt, std::nullopt},
      {"++7", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt},
      {"007", 7, 7, 7},
      {"9223372036854775807", INT64_MAX, std::nullopt, 9223372036854775807ULL},
      {"9223372036854775808", std::nullopt, std::nullopt, 9223372036854775808ULL},
      {"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt, UINT64_MAX},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_int<std::int64_t>(c.text), c.signed64);
    EXPECT_EQ(parse_int<std::uint16_t>(c.text), c.port);
    EXPECT_EQ(parse_int<std::uint64_t>(c.text, Plus::allowed), c.unsigned_plus);
  }
}
