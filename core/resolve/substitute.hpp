#pragma once
// `{{name}}` substitution: the one routine through which every piece of user text passes
// before it reaches the wire.

#include <optional>
#include <string>
#include <string_view>

#include "core/resolve/variables.hpp"
#include "core/util/text.hpp"

namespace molvek::resolve {

/// The one reader of `{{name}}` references: each is replaced by what `value` gives for its name
/// (trimmed), or kept as written when it gives none; one pass, inserted values are not scanned
/// again; an unclosed "{{" is kept with the rest of the text. `value`: std::optional<std::string>
/// (const std::string& name).
template <class Value>
std::string substitute(std::string_view text, Value&& value) {
  if (text.find("{{") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(text, pos, open - pos);
    const std::string name(util::trim_unicode(text.substr(open + 2, close - open - 2)));
    if (std::optional<std::string> got = value(name)) out += *got;
    else out.append(text, open, close + 2 - open);
    pos = close + 2;
  }
  if (pos < text.size()) out.append(text, pos, std::string_view::npos);
  return out;
}

/// Replaces each `{{name}}` (name trimmed) by the caller's variable, else by a dynamic value,
/// else keeps the reference as written; one pass, inserted values are not scanned again.
/// Pure apart from the clock and random source; any thread; never fails.
std::string resolve_text(std::string_view text, const Variables& vars);

}  // namespace molvek::resolve
