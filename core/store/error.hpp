#pragma once
// The one error of the collection store. Its message is the display text the commands answer
// unchanged: "PATH: description (os error N)", "PATH: toml message", or the not-a-collection text.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace molvek::store {

/// "PATH: strerror (os error N)"; code io. `path` is shown as text (invalid UTF-8 replaced).
Error io_error(const std::filesystem::path& path, int os_error);

/// "PATH: MESSAGE"; code invalid_input. `path` is "<serialize>" for a failure of the TOML writer.
Error toml_error(std::string_view path, std::string_view message);

/// "PATH is not a Molvek collection folder (no collection.toml)"; code not_found.
Error not_collection(std::string_view path);

/// The display text of a path: its bytes, with malformed UTF-8 shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace molvek::store
