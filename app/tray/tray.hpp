#pragma once
// The tray icon, close-to-tray and bringing the main window back.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/tray.hpp"

namespace molvek_lib::tray {

/// Application state: whether closing "main" hides it. The two flags are independent atomics
/// read and written without a lock (relaxed), so a close request always sees the latest value.
struct Tray {
  std::atomic<bool> closeToTray{true};  // the front end's preference; on until it says off
  std::atomic<bool> available{false};     // set once, when the tray icon has been built
  std::atomic<bool> unsaved{false};       // some tab holds edits: a tray quit asks the page first
  /// Ends the program (the page's answer to "quit-requested"); set by `bind_exit`, main thread only.
  std::function<void(int)> exit;
  /// The live icon; main thread only. Kept for the life of the application.
  std::unique_ptr<molvek::shell::Tray> icon;
};

inline constexpr const char* kOpenItem = "tray-open";
inline constexpr const char* kQuitItem = "tray-quit";

/// Whether the desktop's appindicator library can be loaded; any thread.
bool appindicator_present();

/// The tray's settings: id "main", tooltip "Molvek", the menu open / separator / quit, `icon`.
molvek::shell::TraySettings tray_settings(molvek::shell::TrayIcon icon);

/// Builds the tray icon and marks `Tray::available`; on failure prints
/// "could not create the tray icon: {error}" on standard error. Main thread.
void create_tray(molvek::shell::Application& app, molvek::shell::TrayIcon icon);

/// Lets `tray_quit` end the program, with or without a tray icon (closing "main" asks the page
/// too). Main thread, before the page runs.
void bind_exit(molvek::shell::Application& app);

/// Shows, unminimizes and focuses "main"; nothing when it does not exist. Any thread.
void show_main_window(molvek::shell::Application& app);

/// The tray menu: "tray-open" shows "main"; "tray-quit" ends the program with status 0, or,
/// while the page holds unsaved edits, shows "main" and emits "quit-requested" so the page asks.
void on_menu_event(molvek::shell::Application& app, const std::string& id);

/// What a tray quit does: ends at once, or asks the page first.
enum class QuitStep { exit, ask_page };
QuitStep quit_step(const Tray& tray);

/// Whether a close request of the window labelled `label` hides it instead: only "main", only
/// while close-to-tray is on and a tray icon exists.
bool hides_instead_of_closing(const Tray& tray, std::string_view label);

/// What a close request of the window labelled `label` does: hide it (close-to-tray), keep it
/// and emit "quit-requested" so the page asks (closing "main" would end the program while the
/// page holds unsaved edits), or close it.
enum class CloseStep { close, hide, ask_page };
CloseStep close_step(const Tray& tray, std::string_view label);

/// Window events: carries out `close_step` for a close request; the end of the main page's web
/// process clears `unsaved` (the page that set it is gone). Main thread.
void on_window_event(molvek::shell::Application& app, const molvek::shell::Window& window,
                     molvek::shell::WindowEvent& event);

/// A quit signal (SIGTERM, SIGINT, SIGHUP): false when nothing waits, so the program ends at
/// once; else emits "quit-requested" with {"ask": false}, so the page saves without asking and
/// ends the program, and answers true. Main thread.
bool on_quit_signal(molvek::shell::Application& app);

/// A second launch: brings "main" back; its arguments and working directory are not used.
void on_second_instance(molvek::shell::Application& app);

}  // namespace molvek_lib::tray
