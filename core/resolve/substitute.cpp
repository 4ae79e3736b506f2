#include "core/resolve/substitute.hpp"

#include "core/resolve/dynamic.hpp"
#include "core/util/text.hpp"

namespace molvek::resolve {

std::string resolve_text(std::string_view text, const Variables& vars) {
  if (text.find("{{") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    out.append(text, pos, open - pos);
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      pos = open;
      break;
    }
    std::string_view inner = text.substr(open + 2, close - open - 2);
    std::string name(util::trim_unicode(inner));
    if (auto it = vars.find(name); it != vars.end()) {
      out += it->second;
    } else if (auto dynamic = dynamic_value(name)) {
      out += *dynamic;
    } else {
      out.append(text, open, close + 2 - open);
    }
    pos = close + 2;
  }
  if (pos < text.size()) out.append(text, pos, std::string_view::npos);
  return out;
}

}  // namespace molvek::resolve
