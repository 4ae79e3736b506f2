/*
 * Words the reasons for rejecting a JSON value: what was found, with its content for scalars and
 * only its kind for containers, and what was expected. Both reason functions share one description
 * and differ in saying whether the type or the value was wrong.
 */
#include "app/lib/json_reasons.hpp"

#include <charconv>
#include <cmath>

namespace molvek_lib::commands::reasons {

namespace {

// Shortest text that reads back as the same double, always with a decimal point.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, ec == std::errc() ? end : buf);
  // Fixed notation writes 3.0 as "3"; the suffix keeps it from reading like an integer.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe(const nlohmann::ordered_json& v) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case T::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    // Read as unsigned, because values above the signed 64-bit maximum would print as negative.
    case T::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    // Dumping it as JSON adds the quotes and escapes; the replace handler substitutes invalid
    // UTF-8, where the default one would throw.
    case T::string: return "string " + nlohmann::ordered_json(v.get<std::string>()).dump(-1, ' ', false,
                                                             nlohmann::ordered_json::error_handler_t::replace);
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::discarded: break;
  }
  return "unit value";
}

std::string invalid_type(const nlohmann::ordered_json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::ordered_json& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

}  // namespace molvek_lib::commands::reasons
