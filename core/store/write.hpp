#pragma once
// Writing collection files: only when the text changed, through a "tmp~" sibling and a rename.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace molvek::store {

enum class FileKind {
  plain,   // TOML and ".gitignore": created 0644, an existing file keeps its mode
  secret,  // ".env": always 0600
};

/// Writes TEXT to PATH unless the file already holds exactly these bytes; true when it wrote.
/// Blocking; Io errors name the "tmp~" sibling (write) or the file (rename).
Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view text, FileKind kind = FileKind::plain);

/// The ".gitignore" text that lists ".env", or nothing when the existing text already does.
/// `existing` is nullptr when there is no file.
std::optional<std::string> gitignore_text(const std::string* existing);

/// Makes the ".gitignore" at PATH list ".env"; never fails on its content. A file that exists but
/// cannot be read, or is not UTF-8, is left alone so its lines are never lost.
Result<bool> ensure_gitignore(const std::filesystem::path& path);

}  // namespace molvek::store
