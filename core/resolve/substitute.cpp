/*
 * Looks up each reference among the caller's variables before the dynamic names, so a variable
 * called "$guid" hides the built-in one.
 */
#include "core/resolve/substitute.hpp"

#include "core/resolve/dynamic.hpp"

namespace molvek::resolve {

std::string resolve_text(std::string_view text, const Variables& vars) {
  return substitute(text, [&](const std::string& name) -> std::optional<std::string> {
    if (auto it = vars.find(name); it != vars.end()) return it->second;
    return dynamic_value(name);
  });
}

}  // namespace molvek::resolve
