/*
 * Keeps the program reachable from the tray and gives the page a chance to save edits before the
 * program ends. The flags in the Tray state are set by the page's commands and by create_tray;
 * menu choices, close requests and quit signals read them through quit_step and close_step, which
 * only decide, and the handlers then act. Where an exit would drop edits, the handler emits
 * quit-requested and the program runs on until the page calls tray_quit. The Tray state must be
 * registered before bind_exit or create_tray runs.
 */
#include "app/tray/tray.hpp"

#include <cstdio>

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"

namespace molvek_lib::tray {

namespace shell = molvek::shell;

bool appindicator_present() { return shell::appindicator_present(); }

shell::TraySettings tray_settings(shell::TrayIcon icon) {
  shell::TraySettings settings;
  settings.id = "main";
  settings.tooltip = "Molvek";
  settings.icon = std::move(icon);
  settings.items = {
      {kOpenItem, "Open Molvek", false},
      {"", "", true},
      {kQuitItem, "Quit Molvek", false},
  };
  return settings;
}

void create_tray(shell::Application& app, shell::TrayIcon icon) {
  auto& state = app.state<Tray>();
  auto settings = tray_settings(std::move(icon));
  // The handler holds app by reference and the icon moves into app's own state, so app must
  // outlive every menu click.
  settings.onMenu = [&app](const std::string& id) { on_menu_event(app, id); };
  auto made = shell::Tray::create(std::move(settings));
  if (!made) {
    std::fprintf(stderr, "could not create the tray icon: %s\n", made.error().message.c_str());
    return;
  }
  state.icon = std::move(*made);
  // Set only once the icon is held: after a failed creation the flag stays false, so closing main
  // is never turned into hiding a window that no tray menu could bring back.
  state.available.store(true, std::memory_order_relaxed);
}

void bind_exit(shell::Application& app) {
  app.state<Tray>().exit = [&app](int code) { app.exit(code); };
}

void show_main_window(shell::Application& app) {
  if (auto main = app.window("main")) main->present();
}

void on_menu_event(shell::Application& app, const std::string& id) {
  if (id == kOpenItem) {
    show_main_window(app);
  } else if (id == kQuitItem) {
    if (quit_step(app.state<Tray>()) == QuitStep::exit) return app.exit(0);
    // Close-to-tray may have hidden the window, so it is shown before the page is asked; otherwise
    // the question would sit in a window nobody sees.
    show_main_window(app);
    app.emit("quit-requested", nlohmann::ordered_json::object());
  }
}

QuitStep quit_step(const Tray& tray) {
  return tray.unsaved.load(std::memory_order_relaxed) ? QuitStep::ask_page : QuitStep::exit;
}

bool hides_instead_of_closing(const Tray& tray, std::string_view label) {
  return label == "main" && tray.closeToTray.load(std::memory_order_relaxed) &&
         tray.available.load(std::memory_order_relaxed);
}

CloseStep close_step(const Tray& tray, std::string_view label) {
  // Hiding is tested first because it keeps the page and its edits alive, so no question is
  // needed: with closeToTray, available and unsaved all true, main is hidden.
  if (hides_instead_of_closing(tray, label)) return CloseStep::hide;
  // Closing "main" ends the program: while edits would go with it, the page asks first, as a
  // tray quit does.
  if (label == "main" && quit_step(tray) == QuitStep::ask_page) return CloseStep::ask_page;
  return CloseStep::close;
}

void on_window_event(shell::Application& app, const shell::Window& window, shell::WindowEvent& event) {
  if (event.kind == shell::WindowEvent::Kind::page_ended && window.label() == "main") {
    // The page that said it held unsaved edits is gone, and nothing would answer its question:
    // closing and quitting go ahead until the page loaded again says otherwise.
    app.state<Tray>().unsaved.store(false, std::memory_order_relaxed);
    return;
  }
  if (event.kind != shell::WindowEvent::Kind::close_requested) return;
  switch (close_step(app.state<Tray>(), window.label())) {
    case CloseStep::close:
      return;
    case CloseStep::hide:
      event.preventClose = true;
      window.hide();
      return;
    case CloseStep::ask_page:
      event.preventClose = true;
      app.emit("quit-requested", nlohmann::ordered_json::object());
      return;
  }
}

bool on_quit_signal(shell::Application& app) {
  if (quit_step(app.state<Tray>()) == QuitStep::exit) return false;
  // Nobody can answer a question now: the page writes what it holds and calls `tray_quit`.
  app.emit("quit-requested", nlohmann::ordered_json{{"ask", false}});
  return true;
}

void on_second_instance(shell::Application& app) { show_main_window(app); }

Answer tray_available(Call& call) {
  auto tray = commands::state_arg<Tray>(call, "tray");
  if (!tray) return tray.error();
  return commands::json((*tray)->available.load(std::memory_order_relaxed));
}

Answer tray_set_close_to_tray(Call& call) {
  auto tray = commands::state_arg<Tray>(call, "tray");
  if (!tray) return tray.error();
  auto enabled = commands::bool_arg(call, "enabled");
  if (!enabled) return enabled.error();
  (*tray)->closeToTray.store(*enabled, std::memory_order_relaxed);
  return nullptr;
}

Answer tray_set_unsaved(Call& call) {
  auto tray = commands::state_arg<Tray>(call, "tray");
  if (!tray) return tray.error();
  auto unsaved = commands::bool_arg(call, "unsaved");
  if (!unsaved) return unsaved.error();
  (*tray)->unsaved.store(*unsaved, std::memory_order_relaxed);
  return nullptr;
}

// The page's answer to "quit-requested": the user saved or dropped the edits.
Answer tray_quit(Call& call) {
  auto tray = commands::state_arg<Tray>(call, "tray");
  if (!tray) return tray.error();
  // Calling an empty std::function throws, so until bind_exit has run the command does nothing and
  // still answers normally.
  if ((*tray)->exit) (*tray)->exit(0);
  return nullptr;
}

}  // namespace molvek_lib::tray
