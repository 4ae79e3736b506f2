#pragma once
// Number parsing through std::from_chars: no locale, no exceptions, no silent wrap-around.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace molvek::util {

/// Whether a leading "+" may stand before the digits (some protocols allow one).
enum class Plus { refused, allowed };

/// The integer that is the whole of `text`: decimal digits with a leading "-" only for signed
/// types (and "+" when allowed); no spaces, nothing after the digits. nullopt on garbage, an
/// empty text or a value outside T's range. Pure.
template <class T>
std::optional<T> parse_int(std::string_view text, Plus plus = Plus::refused) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (plus == Plus::allowed && text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace molvek::util
