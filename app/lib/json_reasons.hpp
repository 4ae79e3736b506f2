#pragma once
// The reader's reason texts for plain values ("invalid type: string \"7\", expected u64").

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace molvek_lib::commands::reasons {

/// How a reader names a value it found: "null", "boolean `true`", "integer `5`",
/// "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe(const nlohmann::ordered_json& found);
/// "invalid type: {found}, expected {expected}".
std::string invalid_type(const nlohmann::ordered_json& found, std::string_view expected);
/// "invalid value: {found}, expected {expected}".
std::string invalid_value(const nlohmann::ordered_json& found, std::string_view expected);

}  // namespace molvek_lib::commands::reasons
