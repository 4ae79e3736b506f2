/*
 * Brings work to the main thread, and on top of that serves the clipboard and opens URLs and
 * paths. Functions from other threads, or deferred ones, join a queue guarded by a mutex, which a
 * single GLib source drains in one batch. The clipboard functions go through that queue and so
 * accept any thread, whereas the openers call GIO directly on the caller's thread.
 */
#include "shell/desktop.hpp"
#include "shell/detail.hpp"

#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <string_view>
#include <memory>
#include <mutex>
#include <utility>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace molvek::shell {

namespace detail {
namespace {

// What waits for the main thread, like the default main context itself one per process.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> waiting;
  // True while a drain source is pending; guarded by mutex like the queue.
  bool scheduled = false;
};

MainQueue& main_queue() {
  static MainQueue queue;
  return queue;
}

gboolean drain_main_queue(gpointer) {
  MainQueue& q = main_queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    // The batch is taken under the lock but run without it, so a function may post again without
    // deadlocking. As scheduled is cleared in the same step, such a post adds a new source and
    // runs in a later turn.
    batch.swap(q.waiting);
    q.scheduled = false;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

}  // namespace

void on_main_context(std::function<void()> fn, bool defer) {
  // A call that runs at once here overtakes whatever is still waiting in the queue.
  if (!defer && g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  MainQueue& q = main_queue();
  std::lock_guard lock(q.mutex);
  q.waiting.push_back(std::move(fn));
  // Only the first post since the last drain adds a source: three quick posts share one.
  // G_PRIORITY_DEFAULT replaces the lower idle priority, so the work does not wait behind redraws.
  if (!std::exchange(q.scheduled, true)) g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, nullptr, nullptr);
}
}  // namespace detail

namespace {

Status launch(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // The message is copied before g_clear_error frees it.
  std::string words = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return make_error(Errc::unsupported, "Could not open " + uri, words);
}
}  // namespace

void write_clipboard_text(std::string text) {
  detail::on_main_context([text = std::move(text)] {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    // Asks for the text to remain available after the program exits.
    gtk_clipboard_store(cb);
  });
}

void read_clipboard_text(std::function<void(std::optional<std::string>)> done) {
  detail::on_main_context([done = std::move(done)]() mutable {
    // GTK passes only a plain pointer to its callback, so done moves to the heap. The callback's
    // unique_ptr takes it over and frees it even if done throws.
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

// Under test automation with MOLVEK_OPEN_RECORD naming a file, nothing is opened: each URL is
// appended to that file as one JSON string a line, so a test can play the browser itself.
std::optional<std::string> open_record() {
  const char* automation = std::getenv("MOLVEK_AUTOMATION");
  const char* record = std::getenv("MOLVEK_OPEN_RECORD");
  if (automation == nullptr || std::string_view(automation) != "1" || record == nullptr || *record == '\0') return std::nullopt;
  return std::string(record);
}

Status open_url(const std::string& url) {
  if (auto record = open_record()) {
    std::ofstream out(*record, std::ios::app);
    out << nlohmann::json(url).dump() << '\n';
    // Flushing first makes a failed write show in the check below, and lets a test read the line
    // as soon as this function returns.
    out.flush();
    if (!out) return make_error(Errc::io, "Could not open " + url, "the open record " + *record + " cannot be written");
    return {};
  }
  return launch(url);
}

Status open_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string u = uri != nullptr ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return launch(u);
}

}  // namespace molvek::shell
