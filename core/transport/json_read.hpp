#pragma once
// Record readers with the reader's standard texts ("invalid type: null, expected a boolean"),
// shared by the send options and the cookie records. A record is read from an object (members
// in any order, unknown ones skipped) or from an array of its members in declaration order.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/result.hpp"

namespace molvek::transport::json_read {

using Json = nlohmann::ordered_json;

/// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& v);

Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);
Error invalid_length(std::size_t n, std::string_view expected);
Error unknown_variant(std::string_view name, std::string_view expected);

Status read(const Json& v, bool& out);
Status read(const Json& v, std::string& out);
Status read(const Json& v, std::uint64_t& out);  // "u64"
Status read(const Json& v, std::vector<std::string>& out);

template <class T>
struct Field {
  const char* name;
  std::function<Status(const Json&, T&)> read;
};

/// A member reader for a plain member of T.
template <class T, class M>
Field<T> member(const char* name, M T::*ptr) {
  return {name, [ptr](const Json& v, T& t) -> Status { return read(v, t.*ptr); }};
}

/// Reads a record from an object or array; `type_name` is "struct SendOptions" and so on.
template <class T>
Result<T> read_record(const Json& v, std::string_view type_name, const std::vector<Field<T>>& fields, T start = T{}) {
  T out = std::move(start);
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (const auto& f : fields) {
        if (it.key() != f.name) continue;
        if (auto st = f.read(it.value(), out); !st) return st.error();
        break;
      }
    }
    return out;
  }
  if (v.is_array()) {
    if (v.size() > fields.size()) return invalid_length(v.size(), "fewer elements in array");
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto st = fields[i].read(v[i], out); !st) return st.error();
    return out;
  }
  return invalid_type(v, type_name);
}

/// A list of records.
template <class T, class R>
Status read_list(const Json& v, std::vector<T>& out, R&& read_one) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    auto item = read_one(e);
    if (!item) return item.error();
    items.push_back(std::move(*item));
  }
  out = std::move(items);
  return {};
}

}  // namespace molvek::transport::json_read
