#pragma once
#include <cstdint>

namespace molvek::util {

/// Wall-clock time in Unix milliseconds, for history entries and events; any thread.
std::int64_t now_ms();

}  // namespace molvek::util
