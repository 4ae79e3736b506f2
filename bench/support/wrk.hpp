#pragma once
// Reading the figures that wrk and hey print.

#include <regex>
#include <string>

namespace molvek::bench {

/// The number `pattern`'s first group matches in `text`, 0 when it does not match.
inline double number_after(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex(pattern))) return std::stod(m[1]);
  return 0;
}

/// A latency of wrk's after `label`, in ms; wrk prints it with a unit ("1.23ms", "850.00us",
/// "1.02s"). 0 when absent.
inline double wrk_ms(const std::string& text, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(label + R"(\s+([0-9.]+)(us|ms|s))"))) return 0;
  const double v = std::stod(m[1]);
  return m[2] == "us" ? v / 1000 : m[2] == "s" ? v * 1000 : v;
}

}  // namespace molvek::bench
