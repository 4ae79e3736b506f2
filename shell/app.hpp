#pragma once
// The desktop application: one GtkApplication with the single-instance rule over the D-Bus
// session bus, its windows with their web views, the app's own scheme, the command channel,
// broadcast events and the state registry.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.hpp"
#include "shell/invoke.hpp"
#include "shell/state.hpp"
#include "shell/webview.hpp"

namespace molvek::shell {

/// One window and the page it opens.
struct WindowSettings {
  std::string label = "main";
  std::string title;
  int width = 800;
  int height = 600;
  int minWidth = 0;   // 0: no minimum
  int minHeight = 0;
  std::string page = "/index.html";  // a path into the asset table
  bool visible = true;
};

struct AppSettings {
  std::string id;                  // application id, also the D-Bus name ("com.example.app")
  std::string scheme = "app";      // the app's own URI scheme, served from `assets`
  std::string version;             // the application's version, answered to the page by `app_version`
  const AssetTable* assets = nullptr;  // static data, never copied
  std::vector<WindowSettings> windows;
  /// URL prefixes the page may open besides http(s), mailto and tel ("myapp-trace://").
  std::vector<std::string> openUrlSchemes;
  /// Inline scripts the policy lets run besides the app's own files, as CSP hash sources
  /// ("'sha256-BASE64'"): a document the page writes into a frame (srcdoc) inherits the policy.
  std::vector<std::string> inlineScriptHashes;
};

/// Events of a window, passed to the window-event hook on the main thread.
struct WindowEvent {
  /// page_ended: the view's web process ended (a crash, a kill); the shell loads the page again.
  enum class Kind { close_requested, destroyed, focused, page_ended };
  Kind kind;
  /// For close_requested: set true to keep the window (for example to hide it instead).
  bool preventClose = false;
};

/// How long a quit signal's hook may take before the program ends anyway.
inline constexpr std::chrono::seconds kQuitSignalGrace{3};

/// One per process. Built and configured on the main thread before `run`.
class Application {
 public:
  explicit Application(AppSettings settings);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  /// Application states by type; register them before `run`.
  StateRegistry& states() { return states_; }
  const StateRegistry& states() const { return states_; }
  template <class T, class... Args>
  Result<T*> manage(Args&&... args) { return states_.manage<T>(std::forward<Args>(args)...); }
  template <class T>
  T& state() const { return states_.state<T>(); }

  /// The command handler, called on the main thread for every call from an allowed page. Names
  /// it declines and the shell knows (shell/builtins.hpp) are answered by the shell.
  void on_command(CommandHandler handler);
  /// Runs once on the main thread when the event loop has started, before the windows show; their
  /// pages already load meanwhile, but no request of theirs is served before it returns.
  void on_setup(std::function<void(Application&)> hook);
  /// Called in the running instance, on the main thread, with a second launch's arguments
  /// (program path first) and working directory. The second process exits with status 0.
  void on_second_instance(std::function<void(std::vector<std::string> args, std::string cwd)> hook);
  /// Called on the main thread for every event of every window.
  void on_window_event(std::function<void(Window&, WindowEvent&)> hook);
  /// Called on the main thread when SIGTERM, SIGINT or SIGHUP arrives in the running instance.
  /// Returning true means the hook started work that ends with `exit`; the loop then ends after
  /// `kQuitSignalGrace` at the latest. Returning false, no hook, or a second signal ends the
  /// loop at once (exit status 0).
  void on_quit_signal(std::function<bool(Application&)> hook);

  /// Runs the application: either hands argv to a running instance and returns 0, or builds the
  /// windows and runs the event loop until `exit` or the last window closes. Returns the exit
  /// status; 101 when the application cannot be registered on the session bus.
  /// Sets WEBKIT_DISABLE_DMABUF_RENDERER=1 unless the user set it. With MOLVEK_AUTOMATION=1
  /// in the environment, WebKit automation (WebDriver) is allowed.
  int run(int argc, char** argv);

  /// Asks the event loop to end with code; any thread.
  void exit(int code);
  /// Runs fn on the main thread, in posting order; any thread.
  void post_to_main(std::function<void()> fn);
  /// Broadcasts an event to the listeners of every page; any thread; in order with channel
  /// messages sent to the same view.
  void emit(const std::string& event, const nlohmann::ordered_json& payload);
  /// The window with this label, or nothing. Any thread.
  std::optional<Window> window(const std::string& label) const;

  const AppSettings& settings() const { return settings_; }

  struct Impl;

 private:
  AppSettings settings_;
  StateRegistry states_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace molvek::shell
