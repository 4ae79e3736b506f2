#pragma once
// Parsing JSON text into a Value in time that grows with the text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json/decode.hpp"

namespace molvek::json {

/// The value of `text` (exactly one JSON value, white space around it allowed), or nullopt.
/// Members keep their written order; a repeated name keeps its first place and its last value,
/// as nlohmann's own parser does, but names are found through an index, not a scan of the
/// members, so an object of n members costs n steps rather than n^2. Pure; no depth limit.
std::optional<Value> parse_value(std::string_view text);

/// Adds a member to an object Value, replacing the value of a name already there; `index` (name
/// to position) belongs to that object, starts empty and is filled once the object is large.
void put_member(Value& object, std::unordered_map<std::string, std::size_t>& index, std::string key, Value value);

}  // namespace molvek::json
