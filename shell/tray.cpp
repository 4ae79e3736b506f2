/*
 * Shows a tray icon with a menu by calling an appindicator library through function pointers found
 * at run time. Tray::create binds the functions, builds the GTK menu, creates the indicator and
 * activates it last. What it makes on the way sits in one Impl, so an early error return cleans up
 * through the destructor. A menu click travels from GTK's signal through the item's stored id to
 * the caller's onMenu.
 */
#include "shell/tray.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <glib/gstdio.h>
#include <gtk/gtk.h>

namespace molvek::shell {

namespace {

// The few entry points of libappindicator3 we call; both libraries share them.
struct AppIndicatorApi {
  void* handle = nullptr;
  GObject* (*indicatorNew)(const gchar* id, const gchar* icon_name, int category) = nullptr;
  void (*setStatus)(GObject* indicator, int status) = nullptr;
  void (*setMenu)(GObject* indicator, GtkMenu* menu) = nullptr;
  void (*setIconFull)(GObject* indicator, const gchar* icon_name, const gchar* description) = nullptr;
};
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

void* open_library(int flags) {
  for (const char* name : kAppIndicatorLibraries) {
    if (void* h = dlopen(name, flags)) return h;
  }
  return nullptr;
}

template <class F>
bool bind(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  return out != nullptr;
}

}  // namespace

bool appindicator_present() {
  void* h = open_library(RTLD_LAZY | RTLD_LOCAL);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

struct Tray::Impl {
  AppIndicatorApi api;
  GObject* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string iconPath;
  std::function<void(const std::string&)> onMenu;
  std::vector<std::string> ids;  // kept alive for the item callbacks

  // The indicator goes before the menu it was given, and the icon file last; the checks cover an
  // Impl that create left half built.
  ~Impl() {
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) gtk_widget_destroy(menu);
    if (!iconPath.empty()) g_remove(iconPath.c_str());
    // The library stays loaded: GTK may still hold its types.
  }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

Status Tray::set_tooltip(const std::string&) {
  return make_error(Errc::unsupported, "the appindicator library cannot show a tooltip");
}

Result<std::unique_ptr<Tray>> Tray::create(TraySettings settings) {
  auto impl = std::make_unique<Impl>();
  AppIndicatorApi& api = impl->api;
  // RTLD_NOW resolves the library's functions at load, so an unresolved one fails here instead of
  // at a later call.
  api.handle = open_library(RTLD_NOW | RTLD_LOCAL);
  if (api.handle == nullptr) return make_error(Errc::unsupported, "no appindicator library", dlerror());
  if (!bind(api.handle, "app_indicator_new", api.indicatorNew) ||
      !bind(api.handle, "app_indicator_set_status", api.setStatus) ||
      !bind(api.handle, "app_indicator_set_menu", api.setMenu) ||
      !bind(api.handle, "app_indicator_set_icon_full", api.setIconFull)) {
    return make_error(Errc::unsupported, "the appindicator library lacks a function", dlerror());
  }
  impl->onMenu = std::move(settings.onMenu);
  // Each item keeps a pointer into ids, so the vector must not reallocate while it is filled;
  // without this reserve, a later push_back could leave earlier items' pointers dangling.
  impl->ids.reserve(settings.items.size());
  impl->menu = gtk_menu_new();
  // A new widget's reference is floating; sinking it makes Impl the menu's owner.
  g_object_ref_sink(impl->menu);
  for (const TrayMenuItem& item : settings.items) {
    GtkWidget* w = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
    if (w == nullptr) return make_error(Errc::internal, "could not create the menu item " + item.id);
    if (!item.separator) {
      impl->ids.push_back(item.id);
      g_object_set_data(G_OBJECT(w), "molvek-tray-id", &impl->ids.back());
      // The handler gets the bare Impl pointer, which stays valid when the unique_ptr moves into
      // the Tray, as the object itself does not move.
      g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         auto* id = static_cast<std::string*>(g_object_get_data(G_OBJECT(mi), "molvek-tray-id"));
                         if (self->onMenu && id != nullptr) self->onMenu(*id);
                       }),
                       impl.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), w);
  }
  gtk_widget_show_all(impl->menu);

  impl->indicator = api.indicatorNew(settings.id.c_str(), "", kCategoryApplicationStatus);
  if (impl->indicator == nullptr) return make_error(Errc::internal, "could not create the indicator");
  const TrayIcon& icon = settings.icon;
  // The byte count must match the size: 32 by 32 needs 4096 bytes. Otherwise the indicator is
  // shown without this icon.
  if (!icon.rgba.empty() && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // The library takes icons by name or file path only, so the pixels go to a private file.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    std::string path = std::string(g_get_user_runtime_dir()) + "/" + settings.id + "-" +
                       std::to_string(static_cast<long>(getpid())) + "-tray.png";
    if (gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr)) {
      // Recorded only once the file was written, since the destructor removes whatever is named
      // here.
      impl->iconPath = path;
      api.setIconFull(impl->indicator, path.c_str(), settings.tooltip.c_str());
    }
    // The pixbuf only borrowed the pixels in settings, so it must be released before they go.
    g_object_unref(pixbuf);
  }
  api.setMenu(impl->indicator, GTK_MENU(impl->menu));
  api.setStatus(impl->indicator, kStatusActive);
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

}  // namespace molvek::shell
