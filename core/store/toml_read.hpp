#pragma once
// Reading collection files: toml++ parses the text, and a `json::Input` over its nodes lets the
// request model's own codecs read the records, so TOML and JSON give the same problem texts
// ("missing field `url`", "invalid type: integer `2`, expected a string"...). What toml++ does not
// give is added here: keys visited in file order (its tables are sorted maps), enumerations
// written as one-key tables, date-times read as one-key tables, and the position of each fault.

#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/util/result.hpp"

namespace toml {
inline namespace v3 {
class node;
}
}  // namespace toml

namespace molvek::store {

/// Parses TEXT and hands its top-level table to READ. The error message is framed as
/// "TOML parse error at line L, column C", the offending line, then the problem text. Pure.
Status read_toml(std::string_view text, json::FnRef<Status(json::Input&)> read);

/// Reads one record (anything with a json::Codec) from a TOML document.
template <class T>
Result<T> read_toml_record(std::string_view text) {
  T out{};
  Status st = read_toml(text, [&](json::Input& in) { return json::Codec<T>::read(in, out); });
  if (!st) return std::move(st).error();
  return out;
}

}  // namespace molvek::store
