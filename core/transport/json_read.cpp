/*
 * Checks JSON values against the C++ type wanted and builds the error texts for those that do not
 * fit. Each read overload tests the JSON type first and writes its output only once the whole
 * value is accepted; otherwise the error names the value found, worded by describe. Types are not
 * converted into one another, so the string "5" is refused where a number is wanted.
 */
#include "core/transport/json_read.hpp"

namespace molvek::transport::json_read {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // The replace handler is needed for strings with invalid UTF-8: by default dump throws on
    // them, and the error being built would be lost.
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "bytes";
  }
}

Error invalid_type(const Json& found, std::string_view expected) {
  return make_error(Errc::invalid_input, "invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
  return make_error(Errc::invalid_input, "invalid value: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t n, std::string_view expected) {
  return make_error(Errc::invalid_input, "invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

Error unknown_variant(std::string_view name, std::string_view expected) {
  return make_error(Errc::invalid_input, "unknown variant `" + std::string(name) + "`, expected " + std::string(expected));
}

Status read(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}

Status read(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return {};
}

Status read(const Json& v, std::uint64_t& out) {
  // Unsigned is tested first because is_number_integer is also true for unsigned numbers, and
  // those above the int64 maximum would not survive the signed branch. A negative integer gives
  // "invalid value", while 1.0 is a float and gives "invalid type".
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return {};
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) return invalid_value(v, "u64");
    out = static_cast<std::uint64_t>(n);
    return {};
  }
  return invalid_type(v, "u64");
}

Status read(const Json& v, std::vector<std::string>& out) {
  return read_list(v, out, [](const Json& e) -> Result<std::string> {
    std::string s;
    if (auto st = read(e, s); !st) return st.error();
    return s;
  });
}

}  // namespace molvek::transport::json_read
