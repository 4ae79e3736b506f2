#pragma once
// The application context: the fixed, built-in description of the application that the shell is
// started with. Built once at start by `generate_context` and never changed.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/version.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/tray.hpp"

namespace molvek_lib::startup {

inline constexpr std::string_view kProductName = "Molvek";
inline const std::string_view kVersion = molvek::util::kVersion;
inline constexpr std::string_view kIdentifier = "com.tarnwell.molvek";
/// The app's own URI scheme, from which the page is served.
inline constexpr std::string_view kScheme = "molvek";
/// Opened for the page besides http(s), mailto and tel: the trace links of the log viewer.
inline constexpr std::string_view kTraceLinkScheme = "brindlow://";

struct Package {
  std::string name;
  std::string version;
  std::string description;
  std::string packageName;
};

struct AppContext {
  std::string productName;
  std::string version;
  std::string identifier;
  molvek::shell::WindowSettings window;  // "main"
  std::string devUrl;                    // the front end's development server (development builds)
  nlohmann::ordered_json updater;        // the updater plugin's settings block
  molvek::shell::TrayIcon icon;          // the default window icon, 32 x 32 RGBA
  Package package;
  const molvek::shell::AssetTable* assets = nullptr;  // static data, never copied
};

/// Builds the context around `assets` (kept by reference). Throws only on a defect of the
/// compiled-in data. Any thread.
AppContext generate_context(const molvek::shell::AssetTable& assets);

/// The shell's settings for this context: id, scheme, assets, the one window and the opener's scope.
molvek::shell::AppSettings shell_settings(const AppContext& context);

/// The product mark, white on an orange (#E2570B) rounded square: 32 x 32 RGBA, 4,096 bytes.
molvek::shell::TrayIcon default_icon();

}  // namespace molvek_lib::startup
