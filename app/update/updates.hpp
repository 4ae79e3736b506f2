#pragma once
// Application state of the updater: the update found by the last check.

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace molvek_lib::update {

/// Empty at start: no check has run. `found` holds the last check's update record.
struct Updates {
  std::mutex mutex;
  std::optional<nlohmann::ordered_json> found;
};

}  // namespace molvek_lib::update
