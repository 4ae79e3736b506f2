/*
 * Reads, writes and reports the AI settings kept in "ai.json". read_ai_settings is the one reader:
 * the AI calls, the status and the save all go through it and get defaults when the file is
 * missing or unusable. A save reads the stored settings, lays the given members over them, makes
 * sure the directory exists, puts an unreadable file aside, writes, and reads again for its
 * answer. No settings are held in memory between calls, so the file is the only shared state.
 */
#include "app/ai/ai_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "core/util/files.hpp"
#include "core/util/paths.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::ai {

namespace fs = std::filesystem;
using molvek::Errc;
using molvek::Error;

namespace {
// Far more than two settings ever need; a bigger file is not ours.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;
}  // namespace

// The member names here are what the front end sees. The definition is built on the first call and
// lives until exit, so the returned reference stays valid.
const molvek::json::RecordDef<AiStatus>& AiStatus::json_record() {
  static const auto def = molvek::json::RecordDef<AiStatus>("AiStatus")
                              .field("configured", &AiStatus::configured)
                              .field("fromEnv", &AiStatus::fromEnv)
                              .field("model", &AiStatus::model)
                              .optional("settingsError", &AiStatus::settingsError);
  return def;
}

// An empty or relative directory gives the defaults without a problem, so no "ai.json" is ever
// picked up from the working directory.
LoadedAiSettings read_ai_settings(const fs::path& data_dir) {
  if (data_dir.empty() || !data_dir.is_absolute()) return {};
  const fs::path file = data_dir / "ai.json";
  // The reason is kept twice: inside the sentence for the status, and bare for move_aside when the
  // next save comes.
  auto unreadable = [&](std::string reason) {
    return LoadedAiSettings{{}, "The AI settings in " + file.string() + " could not be read: " + reason, reason};
  };
  // O_NONBLOCK: a FIFO put in the file's place never blocks the open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Only ENOENT counts as a missing file. Another failure, such as EACCES, is a problem to report,
  // because a file is there and a save must not overwrite it.
  if (fd < 0) return errno == ENOENT ? LoadedAiSettings{} : unreadable(molvek::util::os_error_text(errno));
  auto text = molvek::util::read_regular(fd, kMaxSettingsBytes);
  // The error carries either a message or only a system error number; the message wins when there
  // is one.
  if (!text) {
    const auto& e = text.error();
    return unreadable(e.message.empty() ? molvek::util::os_error_text(e.osError) : e.message);
  }
  auto settings = molvek::json::read_text<AiSettings>(*text);
  // One bad member rejects the whole file: the result is then all defaults, never a mix of stored
  // and default values.
  if (!settings) return unreadable(settings.error().message);
  return {std::move(*settings), std::nullopt, {}};
}

AiSettings load_ai_settings(const fs::path& data_dir) { return read_ai_settings(data_dir).settings; }

// The ordered JSON type keeps apiKey before model. With the replace handler, bytes that are not
// valid UTF-8 become U+FFFD; the default handler would throw.
std::string ai_settings_text(const AiSettings& settings) {
  nlohmann::ordered_json j;
  j["apiKey"] = settings.apiKey;
  j["model"] = settings.model;
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The same directory test as in read_ai_settings, but an error here: a read can fall back on
// defaults, a save has nowhere to go.
molvek::Result<fs::path> ai_settings_path(const fs::path& data_dir) {
  if (data_dir.empty() || !data_dir.is_absolute()) {
    return Error{Errc::not_found, "unknown path: the data directory cannot be determined", {}};
  }
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return Error{Errc::io, molvek::util::os_error_text(ec.value()), {}};
  return data_dir / "ai.json";
}

molvek::Status write_ai_settings(const fs::path& file, const AiSettings& settings) {
  molvek::util::ReplaceOptions opts;
  // Readable and writable by the owner alone, since the API key stands in the file as plain text.
  opts.mode = 0600;
  if (auto written = molvek::util::replace_file(file, ai_settings_text(settings), opts); !written) {
    return Error{Errc::io, molvek::util::os_error_text(written.error().osError), {}};
  }
  return {};
}

// fromEnv means that a key was found although the stored one is blank. A stored "  " with a key
// found gives configured and fromEnv both true; a stored "abc" that is used gives fromEnv false.
AiStatus ai_status_of(const AiSettings& settings) {
  AiStatus status;
  status.configured = api_key(settings).has_value();
  status.fromEnv = status.configured && molvek::util::trim_unicode(settings.apiKey).empty();
  status.model = settings.model;
  return status;
}

AiStatus ai_status_in(const fs::path& data_dir) {
  LoadedAiSettings loaded = read_ai_settings(data_dir);
  AiStatus status = ai_status_of(loaded.settings);
  status.settingsError = std::move(loaded.problem);
  return status;
}

Answer ai_status(Call&) { return molvek::json::to_value(ai_status_in(molvek::util::data_dir())); }

// An absent or null member leaves the stored value alone. A blank "apiKey" clears the stored key,
// while a blank "model" is ignored, so the model cannot be emptied this way.
Answer ai_save_settings(Call& call) {
  const auto data_dir = molvek::util::data_dir();
  auto api_key = commands::optional_text_arg(call, "apiKey");
  if (!api_key) return api_key.error();
  auto model = commands::optional_text_arg(call, "model");
  if (!model) return model.error();

  // Read before writing, so that saving only the model keeps the key. If the file was unreadable,
  // the save starts from the defaults.
  LoadedAiSettings loaded = read_ai_settings(data_dir);
  AiSettings settings = std::move(loaded.settings);
  if (*api_key) settings.apiKey = std::string(molvek::util::trim_unicode(**api_key));
  if (*model) {
    if (std::string trimmed(molvek::util::trim_unicode(**model)); !trimmed.empty()) settings.model = std::move(trimmed);
  }
  auto file = ai_settings_path(data_dir);
  if (!file) return file.error();
  // A file we could not read may hold a key the user still wants: it goes aside, never under.
  if (loaded.problem) molvek::util::move_aside(*file, loaded.reason);
  if (auto written = write_ai_settings(*file, settings); !written) return written.error();
  // Read back from the disk, so the answer shows what was stored, and a settingsError from the old
  // file does not linger.
  return molvek::json::to_value(ai_status_in(data_dir));
}

}  // namespace molvek_lib::ai
