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

/// True when the last ".gitignore" line that matches ".env" at the top ignores it (a later "!.env"
/// undoes an earlier ".env"). Pure.
bool gitignore_keeps_out_env(std::string_view text);

/// The ".gitignore" text that keeps ".env" out of git, or nothing when the existing text already
/// does. `existing` is nullptr when there is no file.
std::optional<std::string> gitignore_text(const std::string* existing);

/// Makes the ".gitignore" in the folder TOP keep ".env" out of git: by its own last matching line,
/// or, when the folder is in a repository, by git's own answer (`git check-ignore`, run safely).
/// Never fails on its content: a file that exists but cannot be read, is refused (a link out of the
/// folder) or is not UTF-8 is left alone so its lines are never lost.
Result<bool> ensure_gitignore(const std::filesystem::path& top);

}  // namespace molvek::store
