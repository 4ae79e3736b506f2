#pragma once
// Application state of the updater: how this copy updates itself, and the update found by the
// last check.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/service/system_info.hpp"
#include "app/update/release.hpp"
#include "core/util/result.hpp"

namespace molvek_lib::update {

/// What the updater works with; from the build and the environment at start, replaced by tests.
struct UpdaterSettings {
  /// The feed address with {{target}}, {{arch}}, {{bundle_type}} and {{current_version}}.
  std::string feed;
  std::string currentVersion;
  /// The base64 text of the minisign public key that every package must be signed with.
  std::string publicKey;
  std::optional<service::BundleKind> bundle;
  /// The AppImage file to replace (APPIMAGE), when the copy runs as one.
  std::optional<std::filesystem::path> appImage;
  /// Packages above this size are refused, announced or received.
  std::uint64_t maxPackage = std::uint64_t{1} << 30;
  long limitMs = 20000;  // the feed request, and connecting for the download
  /// Starts the installed program in place of this process; returns only when that failed
  /// (or, in tests, after recording the request).
  std::function<molvek::Status(const std::filesystem::path& program)> restart;

  /// The settings of this build and process: the built-in key, APPIMAGE, execv. Under test
  /// automation MOLVEK_TEST_UPDATE_KEY replaces the key and MOLVEK_RESTART_RECORD records the
  /// restart instead of doing it.
  static UpdaterSettings from_environment();
};

/// The built-in public key (a setting of the build); empty when the build was given none.
std::string built_in_update_key();

/// Empty at start: no check has run. `found` holds the last check's release.
struct Updates {
  std::mutex mutex;
  std::optional<Release> found;
  UpdaterSettings settings = UpdaterSettings::from_environment();
};

}  // namespace molvek_lib::update
