// Commands answered inside the dispatcher that write files: write_text_file and ai_save_settings.

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "app/ai/ai_settings.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "core/util/files.hpp"
#include "core/util/paths.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::commands {

namespace {

// Writes `text` to `path` as given (no "~/" expansion, no parents made) through a sibling, fsync
// and a rename, so a write that fails part-way (a full disk) leaves the old file whole. An
// existing file keeps its mode; a new one is created 0600 (exports may hold secrets). A link at
// the path is replaced by the file, never written through.
molvek::Status write_whole_file(const std::string& path, const std::string& text) {
  auto failure = [&](int err) { return Error{Errc::io, path + ": " + molvek::util::os_error_text(err), {}}; };
  const std::filesystem::path p(path);
  struct stat st {};
  const std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  if (::stat(parent.c_str(), &st) != 0) return failure(errno);
  if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR);
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return failure(EISDIR);
  molvek::util::ReplaceOptions opts;
  opts.tmpExtension = "tmp~";
  opts.mode = 0600;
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
  if (auto written = write_whole_file(*path, *text); !written) return written.error();
  return nullptr;
}

Answer ai_save_settings(Call& call) {
  const auto data_dir = molvek::util::data_dir();
  auto api_key = optional_text_arg(call, "apiKey");
  if (!api_key) return api_key.error();
  auto model = optional_text_arg(call, "model");
  if (!model) return model.error();

  ai::LoadedAiSettings loaded = ai::read_ai_settings(data_dir);
  ai::AiSettings settings = std::move(loaded.settings);
  if (*api_key) settings.apiKey = std::string(molvek::util::trim_unicode(**api_key));
  if (*model) {
    if (std::string trimmed(molvek::util::trim_unicode(**model)); !trimmed.empty()) settings.model = std::move(trimmed);
  }
  auto file = ai::ai_settings_path(data_dir);
  if (!file) return file.error();
  // A file we could not read may hold a key the user still wants: it goes aside, never under.
  if (loaded.problem) molvek::util::move_aside(*file, loaded.reason);
  if (auto written = ai::write_ai_settings(*file, settings); !written) return written.error();
  return molvek::json::to_value(ai::ai_status_in(data_dir));
}

}  // namespace molvek_lib::commands
