#pragma once
// The answer of the import commands: an import result's JSON, or its error text unchanged.

#include <string>

#include "app/commands/call.hpp"
#include "core/util/result.hpp"

namespace molvek_lib::commands {

Answer import_result(molvek::Result<std::string> json_text);

}  // namespace molvek_lib::commands
