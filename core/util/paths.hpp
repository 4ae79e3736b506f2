#pragma once
// Where the application keeps its files: the data and configuration directories named after
// the application identifier under the user's XDG directories.

#include <filesystem>
#include <string_view>

namespace molvek::util {

inline constexpr std::string_view kAppIdentifier = "com.tarnwell.molvek";

/// $XDG_DATA_HOME/com.tarnwell.molvek, else $HOME/.local/share/com.tarnwell.molvek; any thread.
std::filesystem::path data_dir();

/// $XDG_CONFIG_HOME/com.tarnwell.molvek, else $HOME/.config/com.tarnwell.molvek; any thread.
std::filesystem::path config_dir();

/// The user's home directory ($HOME, else the password database), empty when unknown.
std::filesystem::path home_dir();

}  // namespace molvek::util
