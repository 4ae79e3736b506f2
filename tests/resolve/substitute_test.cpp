/*
 * Checks text substitution, the built-in dynamic values and the UUID helpers behind them. Random
 * output is tested from two sides: resolve_text is run repeatedly against a format pattern, while
 * detail::dynamic_value is given a fixed list of draws and a fixed clock so that exact results can
 * be compared. The last tests cover the UUID text forms and IdSequence, whose ids must be
 * well-formed, distinct and evenly spread over their digits.
 */
#include <gtest/gtest.h>

#include <regex>
#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>

#include "core/resolve/dynamic.hpp"
#include "core/resolve/substitute.hpp"
#include "core/resolve/uuid.hpp"

namespace molvek::resolve {
namespace {

TEST(ResolveText, References) {
  struct Case {
    const char* name;
    std::string text;
    Variables vars;
    std::string want;
  };
  // A name runs from '{{' to the first '}}' after it, whatever lies between: '{{x {{y}}' asks for
  // 'x {{y', and '{{{a}}}' asks for '{a' and leaves one brace behind. The name is trimmed for
  // lookup, Unicode spaces included, but an unknown reference is put back exactly as written.
  // Inserted values are not scanned again, so a value of '{{b}}' stays as it is. User variables
  // are consulted before the dynamic names.
  const Case kCases[] = {
      {"plain", "no refs", {{"a", "1"}}, "no refs"},
      {"simple", "{{id}}", {{"id", "42"}}, "42"},
      {"trimmed name", "{{ id }}", {{"id", "42"}}, "42"},
      {"tabs and newlines trimmed", "{{\t id\n}}", {{"id", "42"}}, "42"},
      {"unicode space trimmed", "{{\xC2\xA0id\xE3\x80\x80}}", {{"id", "42"}}, "42"},
      {"missing kept", "{{missing}}", {}, "{{missing}}"},
      {"missing kept with spaces", "{{ missing }}", {}, "{{ missing }}"},
      {"unclosed", "a {{b", {{"b", "x"}}, "a {{b"},
      {"unclosed after a ref", "{{a}} {{b", {{"a", "1"}, {"b", "2"}}, "1 {{b"},
      {"first close wins", "{{x {{y}}", {{"y", "2"}}, "{{x {{y}}"},
      {"first close with exact name", "{{x {{y}}", {{"x {{y", "Z"}}, "Z"},
      {"triple close", "{{a}}}", {{"a", "1"}}, "1}"},
      {"triple open", "{{{a}}}", {{"{a", "B"}, {"a", "1"}}, "B}"},
      {"value not rescanned", "{{a}}", {{"a", "{{b}}"}, {"b", "2"}}, "{{b}}"},
      {"empty name kept", "{{}}", {}, "{{}}"},
      {"empty name defined", "{{}}", {{"", "E"}}, "E"},
      {"empty value", "x{{a}}y", {{"a", ""}}, "xy"},
      {"secret entry", "Bearer {{secret:TOKEN}}", {{"secret:TOKEN", "s3"}}, "Bearer s3"},
      {"case-sensitive names", "{{ID}}", {{"id", "1"}}, "{{ID}}"},
      {"dynamic name case-sensitive", "{{$GUID}}", {}, "{{$GUID}}"},
      {"variable beats dynamic", "{{$randomInt}}", {{"$randomInt", "7"}}, "7"},
      {"adjacent", "{{a}}{{b}}", {{"a", "1"}, {"b", "2"}}, "12"},
      {"multibyte around", "é{{a}}ü", {{"a", "–"}}, "é–ü"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_text(c.text, c.vars), c.want);
  }
}

TEST(ResolveText, DynamicValuesHaveTheirFormats) {
  struct Case {
    const char* name;
    const char* pattern;
  };
  const Case kCases[] = {
      {"$guid", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
      {"$randomUUID", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
      {"$timestamp", "[1-9][0-9]{9}"},
      {"$isoTimestamp", "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"},
      {"$randomInt", "(0|[1-9][0-9]{0,2}|1000)"},
      {"$randomBoolean", "(true|false)"},
      {"$randomAlphaNumeric", "[a-z0-9]"},
      {"$randomFirstName", "[A-Z][a-z]+"},
      {"$randomLastName", "[A-Z][a-z]+"},
      {"$randomFullName", "[A-Z][a-z]+ [A-Z][a-z]+"},
      {"$randomUserName", "[a-z]+\\.[a-z]+(0|[1-9][0-9]?)"},
      {"$randomEmail", "[a-z]+\\.[a-z]+(0|[1-9][0-9]?)@example\\.com"},
      {"$randomPhoneNumber", "[2-9][0-9]{2}-[0-9]{3}-[0-9]{4}"},
      {"$randomIP", "([1-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-4])\\.[0-9]{1,3}\\.[0-9]{1,3}\\."
                    "([1-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-4])"},
      {"$randomColor", "[a-z]+"},
      {"$randomHexColor", "#[0-9a-f]{6}"},
      {"$randomWord", "[a-z]+"},
      {"$randomCity", "[A-Z][a-z]+( [A-Z][a-z]+)?"},
  };
  // The sizes must match before the next loop indexes kCases by position in DYNAMIC_VARIABLES. A
  // dynamic variable added there needs a row here, in the same order.
  ASSERT_EQ(std::size(kCases), DYNAMIC_VARIABLES.size());
  for (size_t i = 0; i < DYNAMIC_VARIABLES.size(); ++i) EXPECT_EQ(DYNAMIC_VARIABLES[i].name, kCases[i].name);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::regex re(c.pattern);
    // One draw would rarely reach the ends of a range such as 0 to 1000, so repeated rounds give a
    // value that breaks its pattern a chance to appear.
    for (int round = 0; round < 300; ++round) {
      // With no variables defined, a name that is not recognised would come back with its braces
      // and fail the pattern.
      std::string v = resolve_text(std::string("{{") + c.name + "}}", {});
      ASSERT_TRUE(std::regex_match(v, re)) << v;
    }
  }
}

TEST(ResolveText, EachReferenceDrawsAnew) {
  // A value cached per call or per name would make both halves equal; two separate version-4 draws
  // practically never are.
  std::string v = resolve_text("{{$guid}}|{{$guid}}", {});
  auto bar = v.find('|');
  ASSERT_NE(bar, std::string::npos);
  EXPECT_NE(v.substr(0, bar), v.substr(bar + 1));
}

// Pins the random draws: each draw returns a UUID whose low 64 bits are the next number.
detail::DynamicSources pinned(std::vector<std::uint64_t> numbers, std::int64_t now = 0) {
  auto queue = std::make_shared<std::vector<std::uint64_t>>(std::move(numbers));
  // The position is shared through a pointer, so copies of the lambda go on along the same list
  // instead of starting again. The list is read without a bounds check: a row must supply at least
  // as many numbers as its value draws.
  auto next = std::make_shared<size_t>(0);
  return {[queue, next] {
            Uuid u{};
            std::uint64_t n = (*queue)[(*next)++];
            // Writes the number big-endian into bytes 8 to 15, lowest byte last; bytes 0 to 7 stay
            // zero.
            for (int i = 15; i >= 8; --i, n >>= 8) u[static_cast<size_t>(i)] = static_cast<std::uint8_t>(n);
            return u;
          },
          [now] { return now; }};
}

TEST(DynamicValues, ChoicesFromPinnedDraws) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> draws;
    std::int64_t now;
    std::string want;
  };
  // Draws are reduced by remainder: 18 picks the same first name as 2, 107 gives the suffix 7, and
  // 1001 wraps to 0 for $randomInt while 1000 stays. $randomIP takes one draw, lowest byte first,
  // and maps the outer octets to 1..254 by remainder 254 plus one: 0xFF00FFFF gives 2.255.0.2. The
  // clock is in milliseconds, and times before 1970 come out as the epoch.
  const Case kCases[] = {
      {"$randomUserName", {2, 1, 7}, 0, "mia.smith7"},
      {"$randomEmail", {2 + 16, 1, 107}, 0, "mia.smith7@example.com"},
      {"$randomFullName", {0, 15}, 0, "Ava Khan"},
      {"$randomInt", {1001}, 0, "0"},
      {"$randomInt", {1000}, 0, "1000"},
      {"$randomBoolean", {4}, 0, "true"},
      {"$randomBoolean", {5}, 0, "false"},
      {"$randomAlphaNumeric", {35}, 0, "9"},
      {"$randomHexColor", {0xAB000102}, 0, "#000102"},
      {"$randomIP", {0xFF00FFFF}, 0, "2.255.0.2"},
      {"$randomIP", {0x00010200}, 0, "1.2.1.1"},
      {"$randomPhoneNumber", {0}, 0, "200-000-0000"},
      {"$randomCity", {2}, 0, "Da Nang"},
      {"$timestamp", {}, 1741338302041, "1741338302"},
      {"$timestamp", {}, -5, "0"},
      {"$isoTimestamp", {}, 1741338302041, "2025-03-07T09:05:02.041Z"},
      {"$isoTimestamp", {}, -1, "1970-01-01T00:00:00.000Z"},
      {"$isoTimestamp", {}, 951782400000, "2000-02-29T00:00:00.000Z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::dynamic_value(c.name, pinned(c.draws, c.now)), c.want);
  }
  // An unknown name yields no value rather than an empty string, and does so without drawing, as
  // the list here is empty.
  EXPECT_FALSE(detail::dynamic_value("$nope", pinned({})).has_value());
}

// The text forms of a UUID: every byte in place, hyphens after the 4th, 6th, 8th and 10th.
TEST(UuidText, EveryByteInPlace) {
  // The bytes include small values such as 0x0f and 0x01, which would lose a digit if leading
  // zeros were dropped. Neither UUID is version 4, so the formatters must not touch the version
  // bits.
  const struct {
    Uuid u;
    const char* text;
  } kCases[] = {
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff},
       "00112233-4455-6677-8899-aabbccddeeff"},
      {{0xff, 0xfe, 0x0f, 0xf0, 0x01, 0x10, 0x7f, 0x80, 0x0a, 0xa0, 0x5c, 0xc5, 0x09, 0x90, 0x3e, 0xe3},
       "fffe0ff0-0110-7f80-0aa0-5cc509903ee3"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(uuid_text(c.u), c.text);
    std::string hex = c.text;
    std::erase(hex, '-');
    EXPECT_EQ(uuid_hex(c.u), hex);
  }
}

// Whether `id` is lower-case hyphenated text of a version-4, RFC variant UUID.
bool version4_text(const std::string& id) {
  // Checked first so that the fixed indexes 14 and 19 below are in range.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    // Fails when a hyphen is missing from its place, when one stands elsewhere, or when another
    // character is not a lower-case hex digit.
    if (hyphen != (c == '-') || (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))) return false;
  }
  // Index 14 is the version digit. Index 19 holds the variant, whose top two bits are 10, leaving
  // 8, 9, a or b.
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// One import's ids: every one a version-4 UUID, none twice within a sequence or across two, and
// every digit place takes all sixteen values (no place stuck or tied to the version bits).
TEST(IdSequence, DistinctVersion4TextsWithEveryDigitFree) {
  IdSequence a, b;
  std::unordered_set<std::string> seen;
  // digits[k][v] becomes true once some id has the hex value v at text position k.
  std::array<std::array<bool, 16>, 36> digits{};
  constexpr int kIds = 100000;
  // At 41 characters this is longer than an id's 36, so a leftover tail would fail the length
  // check in the first round.
  std::string id = "reused, longer than an id: assigned whole";
  for (int i = 0; i < 2 * kIds; ++i) {
    (i % 2 ? b : a).assign_next(id);
    ASSERT_TRUE(version4_text(id)) << id;
    // One set holds the ids of both sequences, which take turns, so a repeat across the two is
    // caught as well as one within either.
    ASSERT_TRUE(seen.insert(id).second) << id;
    for (std::size_t k = 0; k < id.size(); ++k)
      if (id[k] != '-') digits[k][static_cast<std::size_t>(id[k] <= '9' ? id[k] - '0' : id[k] - 'a' + 10)] = true;
  }
  for (std::size_t k = 0; k < 36; ++k) {
    if (k == 8 || k == 13 || k == 18 || k == 23) continue;
    const auto taken = std::count(digits[k].begin(), digits[k].end(), true);
    // The version place is fixed at one value and the variant place has four; the remaining places
    // must show all sixteen. With 200000 ids, missing a value by chance is practically impossible.
    EXPECT_EQ(taken, k == 14 ? 1 : k == 19 ? 4 : 16) << "digit " << k;
  }
  // Two fresh sequences must not begin with the same id, as they would with a fixed starting
  // state.
  EXPECT_NE(IdSequence().next(), IdSequence().next());
}

}  // namespace
}  // namespace molvek::resolve
