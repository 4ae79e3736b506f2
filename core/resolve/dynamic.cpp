/*
 * Turns a "$" name into a freshly generated string. The public `dynamic_value` rejects names
 * without "$" and passes the rest, with the system's random and clock sources, to the `detail`
 * overload, which compares the name with each known one in turn. Random values come from the low
 * 64 bits of a drawn UUID, reduced by a remainder or split into bit ranges; times come from
 * `nowMs`. No state is kept between calls apart from the two fixed sources.
 */
#include "core/resolve/dynamic.hpp"

#include <cstdio>

#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace molvek::resolve {

// This table only describes the names; the values come from the comparisons in
// `detail::dynamic_value`. A new name needs an entry here, a branch there and a larger array size
// both here and in the header.
const std::array<DynamicVariable, 18> DYNAMIC_VARIABLES = {{
    {"$guid", "A random UUID v4"},
    {"$randomUUID", "A random UUID v4"},
    {"$timestamp", "Current Unix time in seconds"},
    {"$isoTimestamp", "Current time in ISO 8601 (UTC)"},
    {"$randomInt", "A random integer from 0 to 1000"},
    {"$randomBoolean", "true or false"},
    {"$randomAlphaNumeric", "One random letter or digit"},
    {"$randomFirstName", "A random first name"},
    {"$randomLastName", "A random last name"},
    {"$randomFullName", "A random first and last name"},
    {"$randomUserName", "A random user name"},
    {"$randomEmail", "A random email address at example.com"},
    {"$randomPhoneNumber", "A random phone number"},
    {"$randomIP", "A random IPv4 address"},
    {"$randomColor", "A random color name"},
    {"$randomHexColor", "A random hex color"},
    {"$randomWord", "A random word"},
    {"$randomCity", "A random city"},
}};

namespace {

using List = std::array<std::string_view, 16>;
// `pick` and `user_name` index these lists with a remainder of 16, so each must hold exactly 16
// entries. A shorter initialiser would still compile and leave empty names at the end.
constexpr List kFirstNames = {"Ava", "Liam", "Mia", "Noah", "Emma", "Lucas", "Chloe", "Ethan",
                              "Linh", "Minh", "Sofia", "Leo", "Hana", "Kenji", "Zoe", "Omar"};
constexpr List kLastNames = {"Nguyen", "Smith", "Tran", "Garcia", "Le", "Johnson", "Pham", "Brown",
                             "Martin", "Kim", "Silva", "Rossi", "Muller", "Sato", "Dubois", "Khan"};
constexpr List kColors = {"red", "orange", "yellow", "green", "teal", "blue", "indigo", "violet",
                          "pink", "brown", "black", "white", "gray", "coral", "olive", "navy"};
constexpr List kWords = {"river", "cloud", "pixel", "anchor", "maple", "orbit", "lantern", "harbor",
                         "copper", "meadow", "signal", "ember", "canyon", "velvet", "summit", "willow"};
constexpr List kCities = {"Hanoi", "Saigon", "Da Nang", "Tokyo", "Paris", "Berlin", "Lisbon", "Austin",
                          "Toronto", "Sydney", "Seoul", "Oslo", "Dublin", "Prague", "Lima", "Cairo"};
// 36 characters, matching the remainder used for "$randomAlphaNumeric"; change both together.
constexpr std::string_view kAlphaNumeric = "abcdefghijklmnopqrstuvwxyz0123456789";
// RFC 2606 reserves this second-level domain for documentation examples.
constexpr std::string_view kExampleDomain = "example.com";

template <class... Args>
std::string format(const char* fmt, Args... args) {
  // snprintf returns the length the full text would have, even when it cuts it short, so a format
  // passed here must never yield more than 63 characters. A timestamp with a four-digit year takes
  // 24.
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of a counted year. For
  // 1970-01-01, z becomes 719468, which gives era 4, doe 135080, yoe 369 and doy 306, then mp 10,
  // and so day 1 of month 1.
  z += 719468;
  // Integer division rounds toward zero; the shift for negative z makes it round down, which keeps
  // doe within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year: 369
  // + 1600 + 1 = 1970 in the example above.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// Uses three draws in a fixed order: first name, last name, then a number from 0 to 99 without
// padding, as in "ava.nguyen7".
std::string user_name(const detail::DynamicSources& src) {
  auto first = kFirstNames[uuid_low64(src.draw()) % 16];
  auto last = kLastNames[uuid_low64(src.draw()) % 16];
  auto number = uuid_low64(src.draw()) % 100;
  return util::lower_ascii(std::string(first) + "." + std::string(last) + std::to_string(number));
}

}  // namespace

namespace detail {

std::string iso_timestamp(std::int64_t ms) {
  if (ms < 0) ms = 0;
  // Splits the time into whole days and the milliseconds within the day: 90061001 gives day 1 and
  // rest 3661001, so the text is "1970-01-02T01:01:01.001Z".
  std::int64_t days = ms / 86400000;
  std::int64_t rest = ms % 86400000;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  return format("%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(y), m, d,
                static_cast<long long>(rest / 3600000), static_cast<long long>(rest / 60000 % 60),
                static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
}

std::optional<std::string> dynamic_value(std::string_view name, const DynamicSources& src) {
  // Makes a new draw on each call. A UUID's variant occupies the top two bits of this number, so
  // the remainders and low bit ranges below still vary with the random bits.
  auto n = [&] { return uuid_low64(src.draw()); };
  auto pick = [&](const List& list) { return std::string(list[n() % 16]); };
  if (name == "$guid" || name == "$randomUUID") return uuid_text(src.draw());
  if (name == "$timestamp") {
    std::int64_t ms = src.nowMs();
    return std::to_string(ms < 0 ? 0 : ms / 1000);
  }
  if (name == "$isoTimestamp") return iso_timestamp(src.nowMs());
  if (name == "$randomInt") return std::to_string(n() % 1001);
  if (name == "$randomBoolean") return std::string(n() % 2 == 0 ? "true" : "false");
  if (name == "$randomAlphaNumeric") return std::string(1, kAlphaNumeric[n() % 36]);
  if (name == "$randomFirstName") return pick(kFirstNames);
  if (name == "$randomLastName") return pick(kLastNames);
  if (name == "$randomFullName") {
    // The first name is drawn in a statement of its own because the operands of "+" have no fixed
    // evaluation order; pinned draws thus give a repeatable name.
    std::string first = pick(kFirstNames);
    return first + " " + pick(kLastNames);
  }
  if (name == "$randomUserName") return user_name(src);
  if (name == "$randomEmail") return util::lower_ascii(user_name(src) + "@" + std::string(kExampleDomain));
  if (name == "$randomPhoneNumber") {
    // One draw feeds all three groups, the first kept within 200 to 999. For v = 1029 the result
    // is "429-001-0000".
    std::uint64_t v = n();
    return format("%03llu-%03llu-%04llu", static_cast<unsigned long long>(v % 800 + 200),
                  static_cast<unsigned long long>((v >> 10) % 1000), static_cast<unsigned long long>((v >> 20) % 10000));
  }
  if (name == "$randomIP") {
    std::uint64_t v = n();
    // The first and last numbers stay within 1 to 254: a byte of 254 wraps to 1 and 255 to 2. The
    // middle two use the full 0 to 255.
    return format("%llu.%llu.%llu.%llu", static_cast<unsigned long long>((v % 256) % 254 + 1),
                  static_cast<unsigned long long>((v >> 8) % 256), static_cast<unsigned long long>((v >> 16) % 256),
                  static_cast<unsigned long long>(((v >> 24) % 256) % 254 + 1));
  }
  if (name == "$randomColor") return pick(kColors);
  if (name == "$randomHexColor") return format("#%06llx", static_cast<unsigned long long>(n() & 0xFFFFFF));
  if (name == "$randomWord") return pick(kWords);
  if (name == "$randomCity") return pick(kCities);
  return std::nullopt;
}

}  // namespace detail

std::optional<std::string> dynamic_value(std::string_view name) {
  if (name.empty() || name[0] != '$') return std::nullopt;
  // Built once, on the first "$" name, and then shared by all calls; the language makes that
  // initialisation thread-safe.
  static const detail::DynamicSources kSystem{random_uuid, util::now_ms};
  return detail::dynamic_value(name, kSystem);
}

}  // namespace molvek::resolve
