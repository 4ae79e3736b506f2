#pragma once
// The answer of the import commands: an import result's JSON, or its error text unchanged.

#include "app/commands/call.hpp"
#include "core/import/result.hpp"

namespace molvek_lib::commands {

Answer import_result(const molvek::import::ImportOutcome& outcome);

}  // namespace molvek_lib::commands
