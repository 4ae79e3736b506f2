#pragma once
// The updater: asks the release feed for a newer release, and downloads, verifies and installs
// an AppImage in place of the running one. Blocking: call off the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/update/updates.hpp"

namespace molvek_lib::update {

/// The feed address for `settings` with its placeholders filled. Pure.
std::string feed_url(const UpdaterSettings& settings);

/// A newer release, none, or the reason the feed could not be read. Within settings.limitMs.
molvek::Result<std::optional<Release>> find_release(const UpdaterSettings& settings);

/// What the install reports while it works.
struct InstallProgress {
  std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)> onChunk;
  std::function<void()> onDownloaded;
};

/// Downloads `release` to a sibling of the AppImage, checks its signature against
/// settings.publicKey and renames it over the AppImage. On any fault the sibling is removed, the
/// installed copy is untouched and the Error says why.
molvek::Status install_release(const UpdaterSettings& settings, const Release& release, const InstallProgress& progress);

}  // namespace molvek_lib::update
