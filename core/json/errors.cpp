// The wording of reading errors, shared by every input kind.

#include <charconv>
#include <cmath>
#include <string>

#include "core/json/encode.hpp"
#include "core/json/record.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::json {

std::string describe_string(std::string_view s) { return "string " + util::rust_quoted(s); }

namespace {

// Shortest round-trip digits in the layout people expect from JSON numbers:
// 2.5, 100.0, 0.001, 1e20, 1.5e-7.
std::string format_float(double d) {
  // Infinities and NaN must leave here, because to_chars writes them without an exponent and the
  // split at 'e' below relies on one.
  if (!std::isfinite(d)) return d != d ? "NaN" : (d < 0 ? "-inf" : "inf");
  std::string out;
  // signbit rather than d < 0, so negative zero keeps its sign and comes out as "-0.0". From here
  // on d is non-negative.
  if (std::signbit(d)) {
    out += '-';
    d = -d;
  }
  if (d == 0) return out + "0.0";
  char buf[64];
  // With no precision given, to_chars yields the fewest digits that read back as the same double.
  // The longest such form without a sign, like 2.2250738585072014e-308, has 23 characters, so the
  // buffer suffices and res.ec needs no check.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  // to_chars always signs the exponent ("1e+20"), hence Plus::allowed.
  const int exp10 = util::parse_int<int>(sci.substr(epos + 1), util::Plus::allowed).value_or(0);
  const int length = static_cast<int>(digits.size());
  // kk is where the decimal point falls, counted from the first digit, and k is how many zeros are
  // needed to reach it. For 2.5 the digits are "25" and exp10 is 0, so kk = 1 and k = -1: the
  // point falls inside the digits.
  const int kk = exp10 + 1;  // 10^(kk-1) <= d < 10^kk
  const int k = kk - length;
  // Whole numbers of up to 16 digits. 100.0 has digits "1", kk = 3 and k = 2, giving "100.0". 1e15
  // is still written out (kk = 16), while 1e16 falls through to the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 0.001 has kk = -2, so two zeros go between the point and the "1". The
    // smallest exponent written this way is that of 1e-5 (kk = -4); 1e-6 becomes "1e-6".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    // The point goes back after the first digit, and kk - 1 restores the scientific exponent:
    // 1.5e-7 has digits "15" and kk = -6, giving "1.5e-7".
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string describe_float(double d) { return "floating point `" + format_float(d) + "`"; }

std::string format_number(double d);  // writer.cpp
// Gives the file-local format_float a name with external linkage, so numbers formatted elsewhere
// share the layout of the error texts. Non-finite input yields "NaN", "inf" or "-inf", which are
// not JSON, so code that writes JSON must handle those beforehand.
std::string format_number(double d) { return format_float(d); }

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_float: return describe_float(v.get<double>());
    case Value::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::binary: return "byte array";
    default: return "map";
  }
}

std::string expected_names(Names names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// Messages quote names and strings from the input; keep them valid UTF-8 so that whoever
// writes them out as JSON never meets an invalid byte.
Error fault(std::string message) { return make_error(Errc::invalid_input, util::lossy_utf8(message)); }

Error invalid_type(std::string_view found, std::string_view expected) {
  return fault("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}
Error invalid_value(std::string_view found, std::string_view expected) {
  return fault("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}
Error invalid_length(std::size_t n, std::string_view expected) {
  return fault("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}
Error missing_field(std::string_view key) { return fault("missing field `" + std::string(key) + "`"); }
Error duplicate_field(std::string_view key) { return fault("duplicate field `" + std::string(key) + "`"); }
Error unknown_variant(std::string_view name, Names names) {
  return fault("unknown variant `" + std::string(name) + "`, expected " + expected_names(names));
}

std::string struct_with(std::string_view name, std::size_t fields) {
  return std::string(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}
std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

Error finish(Error e) {
  if (e.line != 0) e.message += " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
  return e;
}

std::string library_text(const std::exception& e) {
  // The library gives its words only inside what(), after the tag.
  std::string_view text = e.what();
  // Both conditions are needed: the prefix shows that the text carries a tag, and the first "] "
  // shows where it ends. Text from other exceptions may hold "] " too and must stay whole.
  if (const auto close = text.find("] "); text.starts_with("[json.exception.") && close != std::string_view::npos)
    text.remove_prefix(close + 2);
  return std::string(text);
}

Error invalid_args(std::string_view name, std::string_view command, std::string_view reason) {
  return fault("invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`: " + std::string(reason));
}

// Reads the content of a variant that has no fields. Object members are skipped one by one, since
// each value has to be consumed before the next call to next(). The array callback reads nothing,
// which leaves any remaining elements to read_record's own handling.
Status read_unit_variant(Input& content) {
  return content.read_record(
      "unit",
      [](Entries& e) -> Status {
        for (;;) {
          bool more = false;
          std::string_view key;
          Input* v = nullptr;
          if (Status st = e.next(more, key, v); !st) return st;
          if (!more) return {};
          if (Status st = v->skip(); !st) return st;
        }
      },
      [](Elements&) -> Status { return {}; });
}

}  // namespace molvek::json
