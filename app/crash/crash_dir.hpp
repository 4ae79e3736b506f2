#pragma once
// Where crash reports go: a set-once, process-wide path ("crashes" in the configuration directory).

#include <filesystem>
#include <optional>

namespace molvek_lib::crash {

/// Sets the crash directory once; a later call keeps the first value. Answers whether this call
/// set it. Any thread. The directory is not created here.
bool set_crash_dir(std::filesystem::path dir);

/// The crash directory, or nothing before the setup step set it. Any thread.
std::optional<std::filesystem::path> crash_dir();

}  // namespace molvek_lib::crash
