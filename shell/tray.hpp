#pragma once
// Tray icon over the desktop's appindicator library, loaded at run time (no headers needed).
//
// Limits of the library: it has no tooltip and reports no left click (a click opens the
// menu); only menu activations reach us. `set_tooltip` therefore records the text and reports
// Errc::unsupported.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/util/result.hpp"

namespace molvek::shell {

/// The library names tried, in order.
inline constexpr const char* kAppIndicatorLibraries[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};

/// Whether one of the libraries loads (lazy binding); it is unloaded again at once.
bool appindicator_present();

struct TrayMenuItem {
  std::string id;      // reported to onMenu; empty for a separator
  std::string label;
  bool separator = false;
};

struct TrayIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes; empty for no image
};

struct TraySettings {
  std::string id = "main";
  std::string tooltip;
  TrayIcon icon;
  std::vector<TrayMenuItem> items;
  std::function<void(const std::string& id)> onMenu;  // main thread
};

/// A live tray icon; destroying it removes the icon. Main thread only.
class Tray {
 public:
  /// Loads the library and shows the icon with its menu; the error names the failing step.
  static Result<std::unique_ptr<Tray>> create(TraySettings settings);
  ~Tray();
  /// The library has no tooltip: always Errc::unsupported.
  Status set_tooltip(const std::string& text);

  struct Impl;
 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace molvek::shell
