// The web process side of large answers. The shell hands an answer over as a sealed memfd in a
// user message; this extension maps it, parses the JSON text into the page's value with JSC's
// own parser and passes that to the receiver the page's bridge registered at document start.
// Parsing here straight from the mapping spares the page a 50 MB string and its copies. For a
// caller that reads the text itself (in slices), it hands the text over instead, as strings of
// at most 1 MiB, a millisecond apart, and replies once the last is taken.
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
#include <thread>

#include "shell/web_extension/engine_calls.hpp"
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

// What the collections free stays with the engine: its page caches, compiled code, its own
// allocator's free pages and glibc's (measured after five 50 MB answers were dropped: ~20 MB of
// the web process's PSS). The engine frees them on memory pressure, which the page's process
// sees once a day at most (shell/app.cpp), so once the second collection is done the extension
// asks the engine's pressure handler itself, the way a system pressure signal would. It is
// looked up by name as the collection is (a member taking (this, critical, synchronous));
// without it the collections are all there is.
using PressureHandler = void* (*)();
using ReleaseMemory = void (*)(void* handler, bool critical, bool synchronous);
PressureHandler g_pressure_handler = nullptr;
ReleaseMemory g_release_memory = nullptr;

void release_engine_memory() {
  if (g_pressure_handler == nullptr || g_release_memory == nullptr) return;
  if (void* handler = g_pressure_handler()) g_release_memory(handler, true, true);
}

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
  if (collect(*static_cast<const Offer*>(data))) release_engine_memory();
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

// The text of one answer, handed to the page's receiver a piece at a time, for
// a caller that reads it in slices: one string of hundreds of MB would be made in one task.
constexpr std::size_t kTextPieceBytes = std::size_t{1} << 20;
constexpr guint kTextPieceEveryMs = 1;

struct TextDelivery {
  WebKitUserMessage* message;  // replied to once the last piece is taken, or on a fault
  std::uint64_t page;
  std::uint64_t generation;
  std::string token;
  std::string doc;
  double id;
  sealed::Mapping mapping;
  sealed::Fd fd;           // the last reference to the file once the message's own is taken
  std::size_t at = 0;      // the bytes handed over so far
  bool anyTaken = false;

  ~TextDelivery() {
    g_object_unref(message);
    // The file's last reference frees all its memory in one go (85 ms for 228 MB, measured): the
    // rest of the mapping and the descriptor go on a thread of their own, not the page's.
    // Without a thread they go here.
    try {
      std::thread([](sealed::Mapping, sealed::Fd) {}, std::move(mapping), std::move(fd)).detach();
    } catch (...) {
    }
  }
};

void reply(WebKitUserMessage* message, bool taken) {
  webkit_user_message_send_reply(message, webkit_user_message_new(sealed::kAnswerMessage, g_variant_new_boolean(taken)));
}

// Calls the receiver with (token, doc, id, value[, piece]); true when it took the value.
bool hand_over(const Document& d, const std::string& token, const std::string& doc, double id, JSCValue* value,
               const char* piece) {
  JSCValue* result = piece == nullptr
                         ? jsc_value_function_call(d.receiver, G_TYPE_STRING, token.c_str(), G_TYPE_STRING, doc.c_str(),
                                                   G_TYPE_DOUBLE, id, JSC_TYPE_VALUE, value, G_TYPE_NONE)
                         : jsc_value_function_call(d.receiver, G_TYPE_STRING, token.c_str(), G_TYPE_STRING, doc.c_str(),
                                                   G_TYPE_DOUBLE, id, JSC_TYPE_VALUE, value, G_TYPE_STRING, piece,
                                                   G_TYPE_NONE);
  const bool taken = result != nullptr && jsc_value_is_boolean(result) && jsc_value_to_boolean(result);
  if (result != nullptr) g_object_unref(result);
  if (jsc_context_get_exception(d.js) != nullptr) jsc_context_clear_exception(d.js);
  return taken;
}

// The end of the next piece from `at`: at most kTextPieceBytes, never inside a UTF-8 sequence.
std::size_t piece_end(const char* text, std::size_t length, std::size_t at) {
  if (length - at <= kTextPieceBytes) return length;
  std::size_t end = at + kTextPieceBytes;
  while (end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

gboolean deliver_next_text(gpointer data);

// The next piece a millisecond after this one ended. Ready at once, the pieces ran back to back
// ahead of every frame (measured: 350 ms for 228 MB); as an idle source they could wait for ever
// behind a busy page. In the pause the engine's frames and input go first, and the delivery
// still goes on however busy the page is. The delivery is freed when it ends.
void deliver_texts_later(TextDelivery* t) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, kTextPieceEveryMs, deliver_next_text, t, nullptr);
}

// One piece, then the next one later. A gone or replaced document, a refused piece or a fault
// ends the delivery "not taken", so the shell sends the answer the slow way.
gboolean deliver_next_text(gpointer data) {
  auto* t = static_cast<TextDelivery*>(data);
  bool done = false;
  bool taken = false;
  try {
    auto it = g_documents.find(t->page);
    const bool current = it != g_documents.end() && it->second.generation == t->generation && it->second.receiver != nullptr;
    if (!current) {
      done = true;
    } else {
      const Document& d = it->second;
      const std::size_t length = t->mapping.size() - 1;  // without the NUL
      const std::size_t end = piece_end(t->mapping.data(), length, t->at);
      GBytes* bytes = g_bytes_new_static(t->mapping.data() + t->at, end - t->at);
      JSCValue* text = jsc_value_new_string_from_bytes(d.js, bytes);
      g_bytes_unref(bytes);
      const bool ok = text != nullptr && jsc_value_is_string(text) && hand_over(d, t->token, t->doc, t->id, text, "text");
      if (text != nullptr) g_object_unref(text);
      if (ok) {
        t->anyTaken = true;
        t->at = end;
        t->mapping.release_before(end);
        taken = done = end == length;
      } else {
        done = true;
        // What the page holds of it goes; the answer comes again the slow way.
        if (t->anyTaken) {
          JSCValue* none = jsc_value_new_null(d.js);
          hand_over(d, t->token, t->doc, t->id, none, "drop");
          g_object_unref(none);
        }
      }
    }
  } catch (...) {
    done = true;
    taken = false;
  }
  if (done) {
    reply(t->message, taken);
    delete t;
  } else {
    deliver_texts_later(t);
  }
  return G_SOURCE_REMOVE;
}

enum class Delivered { taken, refused, pending };

// The one descriptor of the message's list, taken out of it (the list is left empty).
sealed::Fd take_fd(GUnixFDList* fds) {
  gint count = 0;
  gint* taken = g_unix_fd_list_steal_fds(fds, &count);
  sealed::Fd first(count > 0 ? taken[0] : -1);
  for (gint i = 1; i < count; ++i) sealed::Fd extra(taken[i]);  // closes it
  g_free(taken);
  return first;
}

// Maps the answer and hands it to the page's receiver: its parsed value at once, or its text
// over the next turns (pending: the reply follows the last piece).
Delivered deliver(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssdtb)")) || fds == nullptr ||
      g_unix_fd_list_get_length(fds) != 1) {
    return Delivered::refused;
  }
  // Taken from the message, so the file's last reference is ours to drop; closes on every path.
  sealed::Fd fd = take_fd(fds);
  if (fd.get() < 0) return Delivered::refused;
  auto it = g_documents.find(webkit_web_page_get_id(page));
  if (it == g_documents.end() || it->second.receiver == nullptr || !at_origin(webkit_web_page_get_uri(page))) {
    return Delivered::refused;
  }
  const char* token = nullptr;
  const char* doc = nullptr;
  double id = 0;
  guint64 size = 0;
  gboolean texts = FALSE;
  g_variant_get(params, "(&s&sdtb)", &token, &doc, &id, &size, &texts);
  auto mapping = sealed::Mapping::map(fd.get(), size, texts ? sealed::Mapping::Reading::pieces : sealed::Mapping::Reading::c_string);
  if (!mapping) {
    std::fprintf(stderr, "web extension: %s\n", mapping.error().message.c_str());
    return Delivered::refused;
  }
  const Document& d = it->second;
  if (texts) {
    auto* t = new TextDelivery{static_cast<WebKitUserMessage*>(g_object_ref(message)), webkit_web_page_get_id(page),
                               d.generation, token, doc, id, std::move(*mapping), std::move(fd)};
    deliver_texts_later(t);
    return Delivered::pending;
  }
  JSCContext* js = d.js;
  JSCValue* value = jsc_value_new_from_json(js, mapping->data());  // a C string: Mapping checked its NUL
  if (value == nullptr || jsc_context_get_exception(js) != nullptr) {
    // Not JSON after all: the page gets the text the slow way and reports the fault itself.
    if (value != nullptr) g_object_unref(value);
    jsc_context_clear_exception(js);
    return Delivered::refused;
  }
  const bool taken = hand_over(d, token, doc, id, value, nullptr);
  g_object_unref(value);
  return taken ? Delivered::taken : Delivered::refused;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != sealed::kAnswerMessage) return FALSE;
  Delivered delivered = Delivered::refused;
  try {
    delivered = deliver(page, message);
  } catch (...) {
    delivered = Delivered::refused;
  }
  if (delivered != Delivered::pending) reply(message, delivered == Delivered::taken);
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
  g_collect_now = reinterpret_cast<CollectNow>(dlsym(RTLD_DEFAULT, engine_calls::kCollectNow));
  g_pressure_handler = reinterpret_cast<PressureHandler>(dlsym(RTLD_DEFAULT, engine_calls::kPressureHandler));
  g_release_memory = reinterpret_cast<ReleaseMemory>(dlsym(RTLD_DEFAULT, engine_calls::kReleaseMemory));
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
