#pragma once
// Handles to the shell's windows and web views. A handle stays valid after its window is gone;
// operations on a gone window do nothing.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace molvek::shell {

class Application;

namespace detail {
struct ViewLink;
}

/// The web view of one window. Copyable; any thread may hold and copy it.
class Webview {
 public:
  Webview() = default;
  explicit Webview(std::shared_ptr<detail::ViewLink> link) : link_(std::move(link)) {}

  /// The label of the window that holds the view ("main").
  const std::string& label() const;
  /// The application that owns the view.
  Application& app() const;
  /// Whether the view still exists.
  bool alive() const;
  /// The WebKit view; main thread only; nullptr when gone.
  WebKitWebView* native() const;
  /// Which page the view shows: changes on every navigation. Any thread.
  std::uint64_t page() const;
  /// Delivers a channel message (JSON text) to the page's channel id, in order, if the view
  /// still shows `page`. Any thread.
  bool send_channel(std::uint64_t page, std::uint32_t id, std::string json_text) const;
  /// Delivers a broadcast event (payload as JSON text) to this page's listeners. Any thread.
  bool send_event(const std::string& event, std::string json_text) const;

  const std::shared_ptr<detail::ViewLink>& link() const { return link_; }

 private:
  std::shared_ptr<detail::ViewLink> link_;
};

/// A window. Every operation is a request posted to the event loop, so any thread may call
/// it; a request for a window that is gone is ignored.
class Window {
 public:
  Window() = default;
  explicit Window(std::shared_ptr<detail::ViewLink> link) : link_(std::move(link)) {}

  const std::string& label() const;
  Webview webview() const { return Webview(link_); }
  void show() const;
  void hide() const;
  void unminimize() const;
  void focus() const;
  /// Shows the window without handing it the keyboard focus (focus-on-map off for this map).
  void show_unfocused() const;
  /// Asks the desktop for the user's attention (the urgency hint); the focus stays where it is.
  void request_attention() const;
  /// Show, unminimize and focus, in that order.
  void present() const;
  /// Closes the window as the user would (the close-request hook runs first).
  void close() const;
  void set_title(std::string title) const;
  /// The GTK window; main thread only; nullptr when gone.
  GtkWindow* native() const;

 private:
  std::shared_ptr<detail::ViewLink> link_;
};

}  // namespace molvek::shell
