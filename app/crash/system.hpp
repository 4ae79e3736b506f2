#pragma once
// What a report says of the running copy. Stands in until the feedback module's SystemInfo is
// part of this branch; then this header forwards to it.

#include <string>

namespace molvek_lib::crash {

struct Platform {
  std::string os = "linux";
  std::string arch = "x86_64";
  std::string bundle = "dev";
};

/// The running copy's platform and installation kind. Any thread.
inline Platform system_info() { return {}; }

}  // namespace molvek_lib::crash
