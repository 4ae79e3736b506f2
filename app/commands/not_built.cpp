// The commands whose feature is not built yet. Each answers "Command {name} is not available in
// this build" instead of pretending to succeed. One line per command; a feature that defines a
// body removes its line here. The linker holds the table to exactly one body per command: a
// body defined while its line is still here is a duplicate definition, and a body whose
// signature differs from app/commands/bodies.hpp fails the compile (a definition without a
// declaration: -Wmissing-declarations) or leaves the table's reference undefined.

#include <array>
#include <string_view>
#include <type_traits>

#include "app/commands/bodies.hpp"
#include "app/commands/command_table.hpp"

// clang-format off
#define MOLVEK_NOT_BUILT(X) \
  /* the list ends here */
// clang-format on

namespace molvek_lib::commands {

Answer not_available(const Call& call) {
  return Answer::error_text("Command " + call.command() + " is not available in this build");
}

namespace {

// The one body of every command listed above, sync or async as its declaration says; unused
// while the list is empty.
template <class R>
R not_built_body(Call& call);
template <>
[[maybe_unused]] Answer not_built_body<Answer>(Call& call) {
  return not_available(call);
}
template <>
[[maybe_unused]] AsyncAnswer not_built_body<AsyncAnswer>(Call& call) {
  co_return not_available(call);
}

#define MOLVEK_NOT_BUILT_COUNT(ns, name) +1
#define MOLVEK_NOT_BUILT_NAME(ns, name) std::string_view(#name),
constexpr std::array<std::string_view, 0 MOLVEK_NOT_BUILT(MOLVEK_NOT_BUILT_COUNT)> kNotBuilt{
    MOLVEK_NOT_BUILT(MOLVEK_NOT_BUILT_NAME)};
#undef MOLVEK_NOT_BUILT_NAME
#undef MOLVEK_NOT_BUILT_COUNT

}  // namespace

std::span<const std::string_view> not_built_commands() { return kNotBuilt; }

}  // namespace molvek_lib::commands

#define MOLVEK_NOT_BUILT_BODY(ns, name)                                                       \
  std::invoke_result_t<decltype(&molvek_lib::ns::name), molvek_lib::Call&> molvek_lib::ns::name(Call& call) { \
    return commands::not_built_body<std::invoke_result_t<decltype(&ns::name), Call&>>(call);  \
  }
MOLVEK_NOT_BUILT(MOLVEK_NOT_BUILT_BODY)
#undef MOLVEK_NOT_BUILT_