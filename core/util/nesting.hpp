#pragma once
// Bracket nesting of JSON text, counted before any parser recurses or builds anything.

#include <cstddef>
#include <string_view>

namespace molvek::util {

/// Whether `text` nests brackets outside strings deeper than `limit` levels. Pure; stops at
/// the first level over the limit, so hostile input costs one pass at most.
inline bool json_nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return false;
}

}  // namespace molvek::util
