#include "shell/desktop.hpp"
#include "shell/detail.hpp"

#include <memory>

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace molvek::shell {

namespace detail {
void on_main_context(std::function<void()> fn, bool defer) {
  auto* heap = new std::function<void()>(std::move(fn));
  auto run = [](gpointer p) -> gboolean {
    (*static_cast<std::function<void()>*>(p))();
    return G_SOURCE_REMOVE;
  };
  auto drop = [](gpointer p) { delete static_cast<std::function<void()>*>(p); };
  if (defer) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run, heap, drop);
  } else {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run, heap, drop);
  }
}
}  // namespace detail

namespace {

Status launch(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string words = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return make_error(Errc::unsupported, "Could not open " + uri, words);
}
}  // namespace

void write_clipboard_text(std::string text) {
  detail::on_main_context([text = std::move(text)] {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_store(cb);
  });
}

void read_clipboard_text(std::function<void(std::optional<std::string>)> done) {
  detail::on_main_context([done = std::move(done)]() mutable {
    auto* heap = new std::function<void(std::optional<std::string>)>(std::move(done));
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer p) {
          std::unique_ptr<std::function<void(std::optional<std::string>)>> cb(
              static_cast<std::function<void(std::optional<std::string>)>*>(p));
          (*cb)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
        },
        heap);
  });
}

Status open_url(const std::string& url) { return launch(url); }

Status open_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string u = uri != nullptr ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return launch(u);
}

}  // namespace molvek::shell
