#include "shell/drag_drop.hpp"

#include <nlohmann/json.hpp>

#include "shell/detail.hpp"
#include "shell/webview.hpp"

namespace molvek::shell {

namespace {

// One drag at a time per view: what it carried, once WebKit asked for the data, and whether the
// user dropped before that data arrived.
struct DragState {
  std::weak_ptr<detail::ViewLink> link;
  GdkDragContext* context = nullptr;  // compared only, never dereferenced
  std::vector<std::string> paths;
  bool haveData = false;
  bool dropped = false;
  gint64 lastOverUs = 0;
};

void send(DragState& s, std::string_view kind, const std::vector<std::string>& paths = {}) {
  try {
    nlohmann::json payload = {{"kind", kind}, {"paths", paths}};
    Webview(s.link.lock()).send_event("drag-drop", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (...) {
    // Nothing may unwind into GTK; a lost drag event only leaves the page's hint as it was.
  }
}

bool from_elsewhere(GtkWidget* widget, GdkDragContext* context) { return gtk_drag_get_source_widget(context) != widget; }

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint, gpointer data) {
  auto& s = *static_cast<DragState*>(data);
  if (!from_elsewhere(widget, context)) return FALSE;
  if (s.context != context) {
    s = DragState{s.link, context};
    send(s, "enter");
  } else if (const gint64 now = g_get_monotonic_time(); now - s.lastOverUs > 100000) {
    s.lastOverUs = now;
    send(s, "over");
  }
  return FALSE;  // WebKit goes on with its own handling
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& s = *static_cast<DragState*>(data);
  if (from_elsewhere(widget, context)) send(s, "leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint, gpointer data) {
  auto& s = *static_cast<DragState*>(data);
  if (!from_elsewhere(widget, context)) return FALSE;
  if (s.context == context && s.haveData) {
    send(s, "drop", s.paths);
    s = DragState{s.link};
  } else {
    s.context = context;
    s.dropped = true;  // the data WebKit asks for on the drop follows
  }
  return FALSE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto& s = *static_cast<DragState*>(data);
  if (!from_elsewhere(widget, context)) return;
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  if (s.context != context) s = DragState{s.link, context};
  s.paths = dropped_paths(uris);
  s.haveData = true;
  if (s.dropped) {
    send(s, "drop", s.paths);
    s = DragState{s.link};
  }
}

}  // namespace

std::vector<std::string> dropped_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const auto& uri : uris) {
    if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
      out.emplace_back(path);
      g_free(path);
    }
  }
  return out;
}

void watch_drag_drop(GtkWidget* view, const std::shared_ptr<detail::ViewLink>& link) {
  auto* state = new DragState{link};
  g_object_set_data_full(G_OBJECT(view), "molvek-drag-state", state, [](gpointer p) { delete static_cast<DragState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace molvek::shell
