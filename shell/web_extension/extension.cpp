// The web process side of large answers. The shell hands an answer over as a sealed memfd in a
// user message; this extension maps it, parses the JSON text into the page's value with JSC's
// own parser and passes that to the receiver the page's bridge registered at document start.
// Parsing here straight from the mapping spares the page a 50 MB string and its copies.
//
// Only the main frame of a page at the app's own origin (the initialisation data) in the
// default script world sees anything: the one-shot `__molvekBulk(receiver)` the bridge takes
// and deletes before any page script runs, and `__molvekLetGo()`, which the bridge keeps for the
// page to say it let go of a large value: JavaScriptCore collects only as the page allocates, so
// a page that drops 50 MB answers and then idles would keep them until its next burst of work. Every fd and mapping is released before the
// handler returns; the reply tells the shell whether the page took the answer, so it can send
// it the slow way when not.

#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <JavaScriptCore/JSBase.h>
#include <JavaScriptCore/JSContextRef.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <map>
#include <string>

#include "shell/web_extension/sealed.hpp"

namespace {

using namespace molvek::shell;

std::string g_origin;  // "<scheme>://localhost"

// What one page's current document registered. A new document replaces it.
struct Document {
  std::uint64_t generation = 0;
  JSCContext* js = nullptr;
  JSCValue* receiver = nullptr;
  JSGlobalContextRef global = nullptr;  // the same context, as the C API's handle, for collecting
};
std::map<std::uint64_t, Document> g_documents;  // by page id; web process main thread
std::uint64_t g_generation = 0;

bool at_origin(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(g_origin + "/");
}

void forget(Document& d) {
  if (d.receiver != nullptr) g_object_unref(d.receiver);
  if (d.js != nullptr) g_object_unref(d.js);
  if (d.global != nullptr) JSGlobalContextRelease(d.global);
  d = Document{};
}

// `__molvekBulk(receiver)`: the first call of the document keeps the receiver.
struct Offer {
  std::uint64_t page;
  std::uint64_t generation;
};

gboolean take_receiver(JSCValue* receiver, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  auto it = g_documents.find(offer->page);
  if (it == g_documents.end() || it->second.generation != offer->generation || it->second.receiver != nullptr ||
      !jsc_value_is_function(receiver)) {
    return FALSE;
  }
  it->second.receiver = static_cast<JSCValue*>(g_object_ref(receiver));
  return TRUE;
}

// A full collection now. JSGarbageCollect, the C API's public call, is only a hint that moves
// the engine's own timer, and that timer waits for ever once the last full collection found
// nothing to free (as after the page took several large answers that it still showed): measured,
// the dropped answers stayed for minutes. The engine's library exports a synchronous collection
// that its own tests use; it is looked up by name once, and without it the hint is all there is.
using CollectNow = void (*)(JSContextRef);
CollectNow g_collect_now = nullptr;

// `__molvekLetGo()`: the page just let go of large values. The collection runs from the main
// loop shortly after the last call of a burst: not inside the page's call, whose stack the collector
// scans conservatively (a stale slot there can keep a dropped answer alive), and
// after the page's last references from the same burst are gone.
constexpr guint kCollectAfterMs = 300;
// Views the page let go of while closing tabs can stay reachable for a moment after the burst
// (measured: one answer of five was often still held at the first collection); one more
// collection a little later takes what the first could not.
constexpr guint kCollectAgainMs = 2000;
guint g_collect_source = 0;
guint g_again_source = 0;

void drop_offer(gpointer p) { delete static_cast<Offer*>(p); }

// False when the page's document is gone or was replaced.
bool collect(const Offer& offer) {
  auto it = g_documents.find(offer.page);
  if (it == g_documents.end() || it->second.generation != offer.generation || it->second.global == nullptr) return false;
  if (g_collect_now != nullptr) {
    g_collect_now(it->second.global);
  } else {
    JSGarbageCollect(it->second.global);
  }
  return true;
}

gboolean collect_again(gpointer data) {
  g_again_source = 0;
  collect(*static_cast<const Offer*>(data));
  return G_SOURCE_REMOVE;
}

gboolean collect_now(gpointer data) {
  g_collect_source = 0;
  const auto* offer = static_cast<const Offer*>(data);
  if (collect(*offer) && g_again_source == 0) {
    g_again_source = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kCollectAgainMs, collect_again, new Offer(*offer), drop_offer);
  }
  return G_SOURCE_REMOVE;
}

void let_go(gpointer data) {
  // A later call in the same burst moves the collection after it: what that call dropped goes too.
  if (g_collect_source != 0) g_source_remove(g_collect_source);
  if (g_again_source != 0) g_source_remove(g_again_source);
  g_again_source = 0;
  const auto* offer = static_cast<const Offer*>(data);
  g_collect_source = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kCollectAfterMs, collect_now, new Offer(*offer), drop_offer);
}

void define_function(JSCContext* js, const char* name, JSCValue* fn) {
  JSCValue* global = jsc_context_get_global_object(js);
  jsc_value_object_define_property_data(global, name, JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
  g_object_unref(global);
  g_object_unref(fn);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  try {
    const std::uint64_t id = webkit_web_page_get_id(page);
    Document& d = g_documents[id];
    forget(d);
    if (!at_origin(webkit_frame_get_uri(frame))) return;
    d.generation = ++g_generation;
    d.js = webkit_frame_get_js_context_for_script_world(frame, world);
    // The C API's handle of the same context: JSC's GLib API has no way to ask for a collection.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    d.global = JSGlobalContextRetain(webkit_frame_get_javascript_context_for_script_world(frame, world));
    G_GNUC_END_IGNORE_DEPRECATIONS
    const auto drop = [](gpointer p) { delete static_cast<Offer*>(p); };
    define_function(d.js, "__molvekBulk",
                    jsc_value_new_function(d.js, nullptr, G_CALLBACK(take_receiver), new Offer{id, d.generation}, drop,
                                           G_TYPE_BOOLEAN, 1, JSC_TYPE_VALUE));
    define_function(d.js, "__molvekLetGo",
                    jsc_value_new_function(d.js, nullptr, G_CALLBACK(let_go), new Offer{id, d.generation}, drop,
                                           G_TYPE_NONE, 0));
  } catch (...) {
    std::fputs("web extension: could not prepare the page\n", stderr);
  }
}

// Maps the answer and hands it to the page's receiver; true when the page took it.
bool deliver(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssdt)")) || fds == nullptr ||
      g_unix_fd_list_get_length(fds) != 1) {
    return false;
  }
  // The message keeps its own descriptor; this copy closes on every path.
  sealed::Fd fd(g_unix_fd_list_get(fds, 0, nullptr));
  if (fd.get() < 0) return false;
  auto it = g_documents.find(webkit_web_page_get_id(page));
  if (it == g_documents.end() || it->second.receiver == nullptr || !at_origin(webkit_web_page_get_uri(page))) return false;
  const char* token = nullptr;
  const char* doc = nullptr;
  double id = 0;
  guint64 size = 0;
  g_variant_get(params, "(&s&sdt)", &token, &doc, &id, &size);
  auto mapping = sealed::Mapping::map(fd.get(), size);
  if (!mapping) {
    std::fprintf(stderr, "web extension: %s\n", mapping.error().message.c_str());
    return false;
  }
  JSCContext* js = it->second.js;
  JSCValue* value = jsc_value_new_from_json(js, mapping->data());  // a C string: Mapping checked its NUL
  if (value == nullptr || jsc_context_get_exception(js) != nullptr) {
    // Not JSON after all: the page gets the text the slow way and reports the fault itself.
    if (value != nullptr) g_object_unref(value);
    jsc_context_clear_exception(js);
    return false;
  }
  JSCValue* result = jsc_value_function_call(it->second.receiver, G_TYPE_STRING, token, G_TYPE_STRING, doc,
                                             G_TYPE_DOUBLE, id, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  g_object_unref(value);
  const bool taken = result != nullptr && jsc_value_is_boolean(result) && jsc_value_to_boolean(result);
  if (result != nullptr) g_object_unref(result);
  if (jsc_context_get_exception(js) != nullptr) jsc_context_clear_exception(js);
  return taken;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != sealed::kAnswerMessage) return FALSE;
  bool taken = false;
  try {
    taken = deliver(page, message);
  } catch (...) {
    taken = false;
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(sealed::kAnswerMessage, g_variant_new_boolean(taken)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  g_object_weak_ref(G_OBJECT(page), [](gpointer id, GObject*) {
    auto it = g_documents.find(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(id)));
    if (it == g_documents.end()) return;
    forget(it->second);
    g_documents.erase(it);
  }, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(webkit_web_page_get_id(page))));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              const GVariant* data) {
  auto* v = const_cast<GVariant*>(data);
  if (v == nullptr || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return;  // not ours to serve
  try {
    g_origin = g_variant_get_string(v, nullptr);
  } catch (...) {
    return;
  }
  if (g_origin.empty()) return;
  g_collect_now = reinterpret_cast<CollectNow>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
