/*
 * Shows native GTK file and message dialogs and hands the user's choice to a callback. The file
 * dialogs share choose and differ in the chooser action, while message_dialog builds its own
 * widget. Both first ask DialogSeam for a test script; when there is one, the question is recorded
 * and the script's next line is the answer, with no GTK dialog shown. Either way the work is
 * posted deferred, so for a caller on the main thread done runs only after the call has returned.
 */
#include "shell/dialogs.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include <gtk/gtk.h>

#include "shell/detail.hpp"
#include "shell/webview.hpp"
#include "core/util/files.hpp"

namespace molvek::shell {

DialogSeam::DialogSeam(std::filesystem::path script, std::filesystem::path record)
    : script_(std::move(script)), record_(std::move(record)) {}

// Gives a seam only when automation is exactly "1" and a script is named. The environment is read
// again for each dialog.
std::optional<DialogSeam> DialogSeam::from_env() {
  const char* automation = std::getenv("MOLVEK_AUTOMATION");
  const char* script = std::getenv("MOLVEK_DIALOG_SCRIPT");
  if (automation == nullptr || std::string_view(automation) != "1" || script == nullptr || *script == '\0')
    return std::nullopt;
  const char* record = std::getenv("MOLVEK_DIALOG_RECORD");
  // Without a record path of its own, the script "/tmp/d" is recorded in "/tmp/d.asked".
  std::filesystem::path record_path = record != nullptr && *record != '\0' ? record : std::string(script) + ".asked";
  return DialogSeam(script, std::move(record_path));
}

// Consumes one line per question. With the lines true and "/a", the first call returns true and
// leaves "/a" for the next. Blank lines before the answer are dropped, and a script with nothing
// left returns null, which callers take as a cancel.
nlohmann::json DialogSeam::answer(const nlohmann::json& question) const {
  // Recorded before the script is read, so a question that finds no answer still leaves its trace.
  // The temporary stream closes at the end of this statement.
  std::ofstream(record_, std::ios::app) << question.dump() << '\n';
  std::ifstream in(script_);
  std::string first, line;
  std::ostringstream rest;
  bool found = false;
  while (std::getline(in, line)) {
    if (!found) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      first = line;
      found = true;
    } else {
      rest << line << '\n';
    }
  }
  // Closed before the remaining lines are written back to the same path.
  in.close();
  if (!found) return nullptr;
  (void)util::replace_file(script_, rest.str());
  // A line that is not JSON cancels, like an empty script: the test sees it in the record.
  nlohmann::json value = nlohmann::json::parse(first, nullptr, false);
  // With exceptions turned off, parse marks bad input as discarded instead of throwing.
  return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

namespace {

nlohmann::json filters_json(const std::vector<FileFilter>& filters) {
  // Starts as an array so that no filters are recorded as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : filters) out.push_back({{"name", f.name}, {"patterns", f.patterns}});
  return out;
}

nlohmann::json file_question(const char* kind, const FileDialogOptions& o) {
  return {{"kind", kind},          {"title", o.title},     {"directory", o.directory}, {"fileName", o.fileName},
          {"multiple", o.multiple}, {"filters", filters_json(o.filters)}};
}

/// The scripted paths of a file dialog: a list, or one text as a list of one; else nothing.
std::optional<std::vector<std::string>> scripted_paths(const nlohmann::json& a) {
  std::vector<std::string> paths;
  if (a.is_string()) paths.push_back(a.get<std::string>());
  else if (a.is_array())
    for (const auto& p : a)
      if (p.is_string()) paths.push_back(p.get<std::string>());
  // An empty list, or one without any text in it, counts as a cancel too.
  if (paths.empty()) return std::nullopt;
  return paths;
}


// Native file chooser: runs modal to its parent and hands the chosen paths to done.
void choose(const Window* parent, GtkFileChooserAction action, FileDialogOptions options,
            std::function<void(std::optional<std::vector<std::string>>)> done) {
  if (auto seam = DialogSeam::from_env()) {
    const char* kind = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "save"
                       : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "folder"
                                                                         : "open";
    // The question is built now from options, but recorded and answered only when the main loop
    // reaches this function, so scripted dialogs keep the order in which they were posted.
    detail::on_main_context([seam = *seam, q = file_question(kind, options), done = std::move(done)] {
      done(scripted_paths(seam.answer(q)));
    }, true);
    return;
  }
  // Copied because the caller's Window may be a local that is gone by the time the deferred
  // function runs.
  std::optional<Window> owner_window = parent != nullptr ? std::optional<Window>(*parent) : std::nullopt;
  detail::on_main_context([owner_window, action, options = std::move(options), done = std::move(done)]() mutable {
    GtkWindow* owner = owner_window ? owner_window->native() : nullptr;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(options.title.c_str(), owner, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (!options.directory.empty()) gtk_file_chooser_set_current_folder(chooser, options.directory.c_str());
    // The suggested name applies to saving only. An open dialog given "/home/u/a.txt" just starts
    // in "/home/u".
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!options.fileName.empty()) gtk_file_chooser_set_current_name(chooser, options.fileName.c_str());
    }
    // GTK does not support multiple selection when saving, so the option counts in open mode
    // alone.
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && action == GTK_FILE_CHOOSER_ACTION_OPEN);
    for (const FileFilter& f : options.filters) {
      // The chooser takes over the new filter's floating reference, so it is not released here.
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    // Blocks in a main loop of its own until the dialog closes, which is why this function is
    // posted with defer.
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
    std::optional<std::vector<std::string>> chosen;
    // Any other response leaves chosen without a value, which tells done that the user cancelled.
    if (response == GTK_RESPONSE_ACCEPT) {
      chosen.emplace();
      // The list and its strings belong to the caller: each name is copied and freed, then the
      // list nodes go.
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* it = files; it != nullptr; it = it->next) {
        chosen->emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
      }
      g_slist_free(files);
    }
    g_object_unref(native);
    // Called last, when the chooser is already released, so done may open another dialog.
    done(std::move(chosen));
  }, true);
}

// Reduces the list to its first path; a cancel and an empty list both become nothing.
std::optional<std::string> first(std::optional<std::vector<std::string>> paths) {
  if (!paths || paths->empty()) return std::nullopt;
  return std::move(paths->front());
}

}  // namespace

void open_file_dialog(const Window* parent, FileDialogOptions options,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
  choose(parent, GTK_FILE_CHOOSER_ACTION_OPEN, std::move(options), std::move(done));
}

void save_file_dialog(const Window* parent, FileDialogOptions options, std::function<void(std::optional<std::string>)> done) {
  // choose ignores this option when saving, but the seam records it, so it is cleared to match the
  // dialog shown.
  options.multiple = false;
  choose(parent, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(options),
         [done = std::move(done)](auto paths) { done(first(std::move(paths))); });
}

void folder_dialog(const Window* parent, FileDialogOptions options, std::function<void(std::optional<std::string>)> done) {
  options.multiple = false;
  choose(parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(options),
         [done = std::move(done)](auto paths) { done(first(std::move(paths))); });
}

// done receives true for OK or Yes, and false for Cancel, No or a closed dialog.
void message_dialog(const Window* parent, MessageDialogOptions options, std::function<void(bool)> done) {
  if (auto seam = DialogSeam::from_env()) {
    // Indexed by the enum values, so the order here must follow MessageKind and MessageButtons.
    // The same holds for kTypes and kButtons below.
    static constexpr const char* kKinds[] = {"info", "warning", "error", "question"};
    static constexpr const char* kButtonNames[] = {"ok", "okCancel", "yesNo"};
    nlohmann::json q = {{"kind", "message"},
                        {"title", options.title},
                        {"message", options.message},
                        {"type", kKinds[static_cast<int>(options.kind)]},
                        {"buttons", kButtonNames[static_cast<int>(options.buttons)]}};
    detail::on_main_context([seam = *seam, q = std::move(q), done = std::move(done)] {
      // Only the JSON value true confirms; 1 or "yes" in the script gives false.
      done(seam.answer(q) == nlohmann::json(true));
    }, true);
    return;
  }
  std::optional<Window> owner_window = parent != nullptr ? std::optional<Window>(*parent) : std::nullopt;
  detail::on_main_context([owner_window, options = std::move(options), done = std::move(done)] {
    GtkWindow* owner = owner_window ? owner_window->native() : nullptr;
    static constexpr GtkMessageType kTypes[] = {GTK_MESSAGE_INFO, GTK_MESSAGE_WARNING, GTK_MESSAGE_ERROR, GTK_MESSAGE_QUESTION};
    static constexpr GtkButtonsType kButtons[] = {GTK_BUTTONS_OK, GTK_BUTTONS_OK_CANCEL, GTK_BUTTONS_YES_NO};
    // The message goes through "%s" because GTK expects a printf format: a text such as "50% done"
    // would otherwise be read as one.
    GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, kTypes[static_cast<int>(options.kind)],
                                               kButtons[static_cast<int>(options.buttons)], "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    // Destroyed before done runs, so the dialog is no longer up while the answer is handled.
    gtk_widget_destroy(dialog);
    done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  }, true);
}

}  // namespace molvek::shell
