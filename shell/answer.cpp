// Large answers through the web extension: the text goes to the web process as one sealed
// memfd and reaches the page as one string, instead of as parts fetched over the scheme
// (bench/shell measures both). Whatever keeps the extension from taking it, the answer goes
// the slow way, so the page never waits for a path that is not there.

#include <gio/gunixfdlist.h>

#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

#include "shell/allocator.hpp"
#include "shell/detail.hpp"
#include "shell/web_extension/sealed.hpp"

namespace molvek::shell::detail {

namespace {

// One answer on its way to the extension; everything it owns is released in on_taken.
struct InFlight {
  std::shared_ptr<ViewLink> link;
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  bool ok;
  std::uint64_t mark;
  std::uint64_t id;
  std::string body;  // kept for the slow way, should the page not take it
};

// Giving back the pages of a text of hundreds of MB takes the freeing thread tens of ms (a
// 228 MB answer ~50 ms), so a large one is freed on a thread of its own, not on the main loop.
void free_aside(std::string text) {
  if (text.size() < kSlicedFreeAbove) return;
  try {
    std::thread([t = std::move(text)] {}).detach();
  } catch (const std::system_error&) {
    // No thread to be had: freed here after all.
  }
}

void on_taken(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<InFlight> f(static_cast<InFlight*>(data));
  bool taken = false;
  GError* error = nullptr;
  if (WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
    GVariant* v = webkit_user_message_get_parameters(answer);
    taken = v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
    g_object_unref(answer);
  }
  g_clear_error(&error);
  try {
    if (taken) {
      return_answer(f->reply, f->js, f->ok, f->mark, "bulk", jsc_value_new_number(f->js, static_cast<double>(f->id)));
      free_aside(std::move(f->body));
    } else {
      answer_message(f->link, f->reply, f->js, f->ok, f->mark, std::move(f->body));
    }
  } catch (const std::exception& e) {
    std::cerr << "could not deliver a large answer: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "could not deliver a large answer\n";
  }
}

}  // namespace

bool takes_bulk(std::string_view doc, std::size_t size) {
  return !doc.empty() && size > kBulkThreshold && size < sealed::kMaxBytes;  // the file adds a NUL
}

void answer_bulk(const std::shared_ptr<ViewLink>& link, WebKitScriptMessageReply* reply, JSCContext* js, bool ok,
                 std::uint64_t mark, const std::string& doc, bool texts, Result<sealed::Fd> fd, std::string body) {
  if (!fd) std::cerr << fd.error().message << "\n";
  GUnixFDList* fds = fd && link->alive.load() && link->view != nullptr ? g_unix_fd_list_new() : nullptr;
  if (fds == nullptr || g_unix_fd_list_append(fds, fd->get(), nullptr) < 0) {  // the list holds a copy of the fd
    if (fds != nullptr) g_object_unref(fds);
    answer_message(link, reply, js, ok, mark, std::move(body));
    return;
  }
  const std::uint64_t id = link->nextParts++;
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      sealed::kAnswerMessage,
      g_variant_new("(ssdtb)", link->token.c_str(), doc.c_str(), static_cast<double>(id), static_cast<guint64>(body.size() + 1),
                    texts ? TRUE : FALSE),
      fds);
  g_object_unref(fds);
  g_object_ref_sink(message);
  auto* f = new InFlight{link, reply, js, ok, mark, id, std::move(body)};
  webkit_web_view_send_message_to_page(link->view, message, nullptr, on_taken, f);
  g_object_unref(message);
}

std::optional<std::string> web_extension_dir(const std::filesystem::path& executable) {
  const auto dir = executable.parent_path() / "web-extensions";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dir / "libmolvek_web_extension.so", ec)) return std::nullopt;
  return dir.string();
}

void load_web_extension(WebKitWebContext* context, const std::string& origin) {
  // Off for a run that checks the slow way end to end.
  const char* off = std::getenv("MOLVEK_BULK_ANSWERS");
  if (off != nullptr && std::string_view(off) == "0") return;
  // Found beside the running program, never through a path from outside.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto dir = ec ? std::nullopt : web_extension_dir(exe);
  if (!dir) return;
  webkit_web_context_set_web_extensions_directory(context, dir->c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(origin.c_str()));
}

}  // namespace molvek::shell::detail
