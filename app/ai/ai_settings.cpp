#include "app/ai/ai_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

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
std::string trimmed(std::string_view text) { return std::string(molvek::util::trim_ascii(text)); }
}  // namespace

const molvek::json::RecordDef<AiSettings>& AiSettings::json_record() {
  static const auto def = molvek::json::RecordDef<AiSettings>("AiSettings")
                              .field("apiKey", &AiSettings::apiKey)
                              .field("model", &AiSettings::model);
  return def;
}

const molvek::json::RecordDef<AiStatus>& AiStatus::json_record() {
  static const auto def = molvek::json::RecordDef<AiStatus>("AiStatus")
                              .field("configured", &AiStatus::configured)
                              .field("fromEnv", &AiStatus::fromEnv)
                              .field("model", &AiStatus::model);
  return def;
}

AiSettings load_ai_settings(const fs::path& data_dir) {
  if (data_dir.empty() || !data_dir.is_absolute()) return {};
  std::ifstream in(data_dir / "ai.json", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  auto settings = molvek::json::read_text<AiSettings>(text.str());
  return settings ? std::move(*settings) : AiSettings{};
}

std::string ai_settings_text(const AiSettings& settings) {
  nlohmann::ordered_json j;
  j["apiKey"] = settings.apiKey;
  j["model"] = settings.model;
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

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
  // Rewritten in place: the mode is made 0600 before any secret goes into the file.
  if (::chmod(file.c_str(), 0600) != 0 && errno != ENOENT) return Error{Errc::io, molvek::util::os_error_text(errno), {}};
  if (auto written = molvek::util::write_file(file, ai_settings_text(settings), 0600); !written)
    return Error{Errc::io, molvek::util::os_error_text(written.error().osError), {}};
  return {};
}

std::optional<std::string> api_key(const AiSettings& settings) {
  if (std::string stored = trimmed(settings.apiKey); !stored.empty()) return stored;
  if (const char* env = std::getenv("ANTHROPIC_API_KEY")) {
    if (!trimmed(env).empty()) return std::string(env);
  }
  return std::nullopt;
}

AiStatus ai_status_of(const AiSettings& settings) {
  AiStatus status;
  status.configured = api_key(settings).has_value();
  status.fromEnv = status.configured && trimmed(settings.apiKey).empty();
  status.model = settings.model;
  return status;
}

Answer ai_status(Call&) { return molvek::json::to_value(ai_status_of(load_ai_settings(molvek::util::data_dir()))); }

}  // namespace molvek_lib::ai
