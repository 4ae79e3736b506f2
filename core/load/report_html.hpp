#pragma once
// A finished run as one standalone HTML page: no script, no outside file, the style sheet
// inline, both charts as inline SVG; every text from the report or the title is escaped.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/load/records.hpp"

namespace molvek::load {

/// The page for `report` under the title `name`. Pure; never fails.
std::string report_html(std::string_view name, const LoadReport& report);

/// 250 ms, 12.3 ms, 3.46 ms.
std::string format_ms(double ms);
/// 1023 B, 1.0 KB, 1.0 MB, 1.0 GB.
std::string format_bytes(std::uint64_t bytes);
/// "2026-03-07 09:05 UTC" of Unix milliseconds.
std::string format_date(std::uint64_t ms);

}  // namespace molvek::load
