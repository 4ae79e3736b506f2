#pragma once
// What a parse of a JSON text and nlohmann's two-space dump (ensure_ascii off, ill-formed UTF-8
// replaced) give, written in one pass without building the tree: the pretty views of large
// bodies pay for the text once instead of for a tree and a dump.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/decode.hpp"

namespace molvek::json {

/// Which parse the pass stands for, where parses read the same text differently.
struct PrettyRule {
  bool negative_zero_is_float = false;  // "-0" as the double -0.0 rather than the integer 0
  std::size_t max_depth = std::numeric_limits<std::size_t>::max();  // deeper nesting is left to the parse
  /// nlohmann's own parse (`Value::parse`).
  static PrettyRule of_parse() { return {}; }
  /// `read_text<Value>`: "-0" is a double, and nesting near `kDepthLimit` is left to it.
  static PrettyRule of_read_text() { return {true, kDepthLimit / 2}; }
};

/// The text the rule's parse and `dump(2, ' ', false, replace)` of `text` give; none where that
/// text would differ from a plain copy of each token in ways this pass does not reproduce
/// (numbers out of the integer range or the double's, escapes it does not know, repeated keys,
/// nesting deeper than the rule's, invalid text): the caller then parses and dumps. Pure.
std::optional<std::string> pretty_text(std::string_view text, const PrettyRule& rule = {});

}  // namespace molvek::json
