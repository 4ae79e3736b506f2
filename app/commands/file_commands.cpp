// The command answered inside the dispatcher that writes a file: write_text_file.

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "core/util/files.hpp"

namespace molvek_lib::commands {

namespace {

// Writes `text` to `path` as given (no "~/" expansion, no parents made) through a sibling, fsync
// and a rename, so a write that fails part-way (a full disk) leaves the old file whole. An
// existing file keeps its mode; a new one is created 0600 (exports may hold secrets), or, when
// `shared` (a document meant for sharing, such as the docs page), 0666 less the user's umask. A
// link at the path is replaced by the file, never written through.
molvek::Status write_whole_file(const std::string& path, const std::string& text, bool shared) {
  auto failure = [&](int err) { return Error{Errc::io, path + ": " + molvek::util::os_error_text(err), {}}; };
  const std::filesystem::path p(path);
  struct stat st {};
  const std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  if (::stat(parent.c_str(), &st) != 0) return failure(errno);
  if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR);
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return failure(EISDIR);
  molvek::util::ReplaceOptions opts;
  opts.tmpExtension = "tmp~";
  opts.mode = shared ? 0666 : 0600;
  opts.lessUmask = shared;
  opts.keepExistingMode = true;
  if (auto written = molvek::util::replace_file(p, text, opts); !written) {
    // The helper's own words carry the system's text (its detail); the answer names the user's path.
    return Error{Errc::io, path + ": " + written.error().detail, {}};
  }
  return {};
}

}  // namespace

Answer write_text_file(Call& call) {
  auto path = text_arg(call, "path");
  if (!path) return path.error();
  auto text = text_arg(call, "text");
  if (!text) return text.error();
  auto shared = optional_bool_arg(call, "shared");
  if (!shared) return shared.error();
  if (auto written = write_whole_file(*path, *text, shared->value_or(false)); !written) return written.error();
  return nullptr;
}

}  // namespace molvek_lib::commands
