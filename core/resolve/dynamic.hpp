#pragma once
// The built-in dynamic values: names beginning with "$" that produce a fresh value for every
// reference (identifiers, the time, random numbers, names, addresses, colours and words).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/resolve/uuid.hpp"

namespace molvek::resolve {

struct DynamicVariable {
  std::string_view name;
  std::string_view description;
};

/// The 18 dynamic names with their descriptions, in the order the editor and the docs list them.
extern const std::array<DynamicVariable, 18> DYNAMIC_VARIABLES;

/// A fresh value for a dynamic name (exact, case-sensitive, with its "$"), or nothing when the
/// name is not one; any thread.
std::optional<std::string> dynamic_value(std::string_view name);

namespace detail {
/// Where the random draws and the clock come from; tests pin them.
struct DynamicSources {
  std::function<Uuid()> draw;
  std::function<std::int64_t()> nowMs;
};
std::optional<std::string> dynamic_value(std::string_view name, const DynamicSources& sources);
/// "YYYY-MM-DDTHH:MM:SS.mmmZ" of Unix milliseconds (negative counts as 0).
std::string iso_timestamp(std::int64_t ms);
}  // namespace detail

}  // namespace molvek::resolve
