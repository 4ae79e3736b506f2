/*
 * Turns a type's mangled name into readable text for error messages.
 */
#include "shell/state.hpp"

#include <cstdlib>
#include <cxxabi.h>

namespace molvek::shell {

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // A failed demangling falls back to the mangled name.
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace molvek::shell
