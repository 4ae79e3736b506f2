#pragma once
// `{{name}}` substitution: the one routine through which every piece of user text passes
// before it reaches the wire.

#include <string>
#include <string_view>

#include "core/resolve/variables.hpp"

namespace molvek::resolve {

/// Replaces each `{{name}}` (name trimmed) by the caller's variable, else by a dynamic value,
/// else keeps the reference as written; one pass, inserted values are not scanned again.
/// Pure apart from the clock and random source; any thread; never fails.
std::string resolve_text(std::string_view text, const Variables& vars);

}  // namespace molvek::resolve
