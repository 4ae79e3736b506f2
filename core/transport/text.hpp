#pragma once
// Small text helpers shared by the transport and cookie rules.

#include <string>
#include <string_view>

namespace molvek::transport::text {

/// Trims Unicode white space (the White_Space property, UTF-8) from both ends.
std::string_view trim(std::string_view s);

/// ASCII letters lowered; other bytes unchanged.
std::string ascii_lower(std::string_view s);

bool iequals(std::string_view a, std::string_view b);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

/// A decimal unsigned integer with one optional leading "+", digits only, no overflow.
bool parse_u64(std::string_view s, unsigned long long& out);

}  // namespace molvek::transport::text
