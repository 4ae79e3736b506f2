/*
 * Answers the page's calls to the shell's own operations. One chain of comparisons matches the
 * command, reads its arguments leniently from the JSON payload, and hands the work to the
 * clipboard, dialog and opener functions. The dialogs and the clipboard read answer from a
 * callback that carries its own copy of the Reply; the other branches answer before returning. An
 * unknown command leaves the Reply untouched and yields false, so the caller can still answer it.
 */
#include "shell/builtins.hpp"

#include <filesystem>

#include <webkit2/webkit2.h>

#include "shell/app.hpp"
#include "shell/detail.hpp"
#include "shell/desktop.hpp"
#include "shell/dialogs.hpp"
#include "shell/origin.hpp"

namespace molvek::shell {

namespace {

using nlohmann::ordered_json;

// A missing key, a value of another type and a payload that is no object all give an empty string,
// so callers cannot tell an absent text from an empty one.
std::string text_arg(const ordered_json& p, const char* key) {
  return p.is_object() && p.contains(key) && p[key].is_string() ? p[key].get<std::string>() : std::string();
}

// Extensions come without a dot: "png" becomes the pattern "*.png". Entries that are not objects
// are skipped, while one without a list of extensions is kept with no patterns.
std::vector<FileFilter> filters_arg(const ordered_json& p) {
  std::vector<FileFilter> out;
  if (!p.is_object() || !p.contains("filters") || !p["filters"].is_array()) return out;
  for (const auto& f : p["filters"]) {
    if (!f.is_object()) continue;
    FileFilter filter{f.value("name", std::string()), {}};
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& e : f["extensions"]) {
        // "*" is every file: "*.*" would leave out the names without a dot.
        if (e.is_string()) filter.patterns.push_back(e.get<std::string>() == "*" ? "*" : "*." + e.get<std::string>());
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

FileDialogOptions dialog_options(const ordered_json& p) {
  FileDialogOptions o;
  o.title = text_arg(p, "title");
  const std::filesystem::path start = text_arg(p, "defaultPath");
  if (!start.empty()) {
    // An existing folder is where the dialog starts. Any other path is split and need not exist:
    // "/home/u/new.txt" gives the directory "/home/u" and the file name "new.txt".
    if (std::filesystem::is_directory(start)) {
      o.directory = start.string();
    } else {
      o.directory = start.parent_path().string();
      o.fileName = start.filename().string();
    }
  }
  // value() throws on JSON that is not an object, so is_object() has to be tested first.
  o.multiple = p.is_object() && p.value("multiple", false);
  o.filters = filters_arg(p);
  return o;
}

// The page gets null both for a cancelled dialog and for a clipboard without text.
void answer_path(const Reply& reply, const std::optional<std::string>& path) {
  if (path) reply.ok(*path); else reply.ok(nullptr);
}

}  // namespace

bool handle_builtin(Invocation& call) {
  const ordered_json& p = call.payload;
  const std::string& name = call.command;
  // The callbacks below capture this copy, since they may run after this function has returned,
  // when call may no longer exist.
  const Reply reply = call.reply;
  if (name == "webview_set_zoom") {
    // The order matters: the key must be known to exist before p["zoom"] reads the const object,
    // and to be a number before get<double>().
    if (!p.is_object() || !p.contains("zoom") || !p["zoom"].is_number() || p["zoom"].get<double>() <= 0) {
      reply.error("webview_set_zoom expects a positive number `zoom`");
    } else if (WebKitWebView* view = call.webview.native()) {
      webkit_web_view_set_zoom_level(view, p["zoom"].get<double>());
      reply.ok(nullptr);
    } else {
      reply.error("the web view is gone");
    }
  } else if (name == "webview_reload_reason") {
    // Told once: the page that the shell loaded again after its web process ended asks at start.
    const auto& link = call.webview.link();
    if (link && !link->endReason.empty()) {
      reply.ok(std::exchange(link->endReason, std::string()));
    } else {
      reply.ok(nullptr);
    }
  } else if (name == "app_version") {
    reply.ok(call.webview.app().settings().version);
  } else if (name == "clipboard_write_text") {
    // On the main thread the write happens at once, before the reply. It returns no status, so the
    // page is told of success in any case; a missing `text` writes an empty string.
    write_clipboard_text(text_arg(p, "text"));
    reply.ok(nullptr);
  } else if (name == "clipboard_read_text") {
    read_clipboard_text([reply](std::optional<std::string> text) { answer_path(reply, text); });
  } else if (name == "dialog_message") {
    const std::string kind = text_arg(p, "kind"), buttons = text_arg(p, "buttons");
    MessageDialogOptions o;
    o.title = text_arg(p, "title");
    o.message = text_arg(p, "message");
    // Kinds "warning" and "error" win over the buttons. Otherwise "yesNo" makes it a question,
    // even when the page passed "info".
    o.kind = kind == "warning" ? MessageKind::warning : kind == "error" ? MessageKind::error
             : buttons == "yesNo"  ? MessageKind::question : MessageKind::info;
    o.buttons = buttons == "yesNo" ? MessageButtons::yes_no : buttons == "okCancel" ? MessageButtons::ok_cancel
                                                                                     : MessageButtons::ok;
    // Without a window of that label the dialog has no parent. The dialog functions copy the
    // Window before they return, so a pointer to this local is enough.
    auto w = call.webview.app().window(call.webview.label());
    message_dialog(w ? &*w : nullptr, std::move(o), [reply](bool yes) { reply.ok(yes); });
  } else if (name == "dialog_open") {
    auto w = call.webview.app().window(call.webview.label());
    FileDialogOptions o = dialog_options(p);
    if (p.is_object() && p.value("directory", false)) {
      folder_dialog(w ? &*w : nullptr, std::move(o), [reply](std::optional<std::string> path) { answer_path(reply, path); });
    } else {
      // Read before o is moved into the call below, because the callback needs it to choose
      // between a list and a single path.
      const bool multiple = o.multiple;
      open_file_dialog(w ? &*w : nullptr, std::move(o), [reply, multiple](std::optional<std::vector<std::string>> paths) {
        if (!paths) reply.ok(nullptr);
        else if (multiple) reply.ok(*paths);
        else answer_path(reply, paths->empty() ? std::nullopt : std::optional<std::string>(paths->front()));
      });
    }
  } else if (name == "dialog_save") {
    auto w = call.webview.app().window(call.webview.label());
    save_file_dialog(w ? &*w : nullptr, dialog_options(p), [reply](std::optional<std::string> path) { answer_path(reply, path); });
  } else if (name == "opener_open_url") {
    const std::string url = text_arg(p, "url");
    const auto& extra = call.webview.app().settings().openUrlSchemes;
    bool allowed = url_openable(url);
    // An extra prefix must be followed by something: with the prefix "foo:", "foo:x" passes and
    // "foo:" alone does not.
    for (const auto& prefix : extra) allowed = allowed || (url.starts_with(prefix) && url.size() > prefix.size());
    if (!allowed) {
      reply.error("Not allowed to open url " + url);
    } else if (auto st = open_url(url); !st) {
      reply.error(st.error().message + ": " + st.error().detail);
    } else {
      reply.ok(nullptr);
    }
  } else if (name == "opener_reveal_path") {
    const std::filesystem::path path = text_arg(p, "path");
    // A folder is opened itself and a file through its parent: "/a/b.txt" opens "/a", without
    // selecting the file.
    const std::filesystem::path folder = std::filesystem::is_directory(path) ? path : path.parent_path();
    if (path.empty() || !std::filesystem::exists(path)) {
      reply.error("No such file or folder: " + path.string());
    } else if (auto st = open_path(folder.string()); !st) {
      reply.error(st.error().message + ": " + st.error().detail);
    } else {
      reply.ok(nullptr);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace molvek::shell
