#pragma once
// The AI assistant's settings file "ai.json" in the data directory, and the status answered
// to the front end.

#include <filesystem>
#include <optional>
#include <string>

#include "core/ai/ai.hpp"
#include "core/json/record.hpp"
#include "core/util/result.hpp"

namespace molvek_lib::ai {

using molvek::ai::AiSettings;
using molvek::ai::api_key;
inline constexpr const char* kDefaultAiModel = molvek::ai::kDefaultModel;

struct AiStatus {
  bool configured = false;
  bool fromEnv = false;
  std::string model;
  /// Set when "ai.json" exists but could not be read: the defaults are in use, the file is left
  /// as it is until the next save moves it aside.
  std::optional<std::string> settingsError;

  static const molvek::json::RecordDef<AiStatus>& json_record();
};

/// The settings of "ai.json" in `data_dir`, and why the file could not be used when it exists
/// but cannot be read (not a regular file, too large, malformed JSON, wrong types, a member twice,
/// trailing characters); the settings are then the defaults. A missing file is no problem.
struct LoadedAiSettings {
  AiSettings settings;
  std::optional<std::string> problem;  // the sentence for the status
  std::string reason;                  // the reader's or the system's own words
};
LoadedAiSettings read_ai_settings(const std::filesystem::path& data_dir);

/// read_ai_settings without the problem: what every AI call works with. Any thread.
AiSettings load_ai_settings(const std::filesystem::path& data_dir);

/// The text written to "ai.json": pretty JSON, two blanks of indentation, no final line feed.
std::string ai_settings_text(const AiSettings& settings);

/// The path of "ai.json" after creating `data_dir` with its missing parents; fails with the
/// system's error text ("{} (os error {})").
molvek::Result<std::filesystem::path> ai_settings_path(const std::filesystem::path& data_dir);

/// Replaces "ai.json" through a 0600 sibling, fsync and rename, so a failed write leaves the old
/// file whole and no reader meets half a file. Fails with the system's error text alone.
molvek::Status write_ai_settings(const std::filesystem::path& file, const AiSettings& settings);

/// {configured, fromEnv, model} of the settings as stored.
AiStatus ai_status_of(const AiSettings& settings);
/// The status of the file in `data_dir`, with settingsError when it could not be read.
AiStatus ai_status_in(const std::filesystem::path& data_dir);

}  // namespace molvek_lib::ai
