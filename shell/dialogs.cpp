#include "shell/dialogs.hpp"

#include <memory>

#include <gtk/gtk.h>

#include "shell/detail.hpp"
#include "shell/webview.hpp"

namespace molvek::shell {

namespace {


// Native file chooser: runs modal to its parent and hands the chosen paths to done.
void choose(const Window* parent, GtkFileChooserAction action, FileDialogOptions options,
            std::function<void(std::optional<std::vector<std::string>>)> done) {
  std::optional<Window> owner_window = parent != nullptr ? std::optional<Window>(*parent) : std::nullopt;
  detail::on_main_context([owner_window, action, options = std::move(options), done = std::move(done)]() mutable {
    GtkWindow* owner = owner_window ? owner_window->native() : nullptr;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(options.title.c_str(), owner, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (!options.directory.empty()) gtk_file_chooser_set_current_folder(chooser, options.directory.c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!options.file_name.empty()) gtk_file_chooser_set_current_name(chooser, options.file_name.c_str());
    }
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && action == GTK_FILE_CHOOSER_ACTION_OPEN);
    for (const FileFilter& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
    std::optional<std::vector<std::string>> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      chosen.emplace();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* it = files; it != nullptr; it = it->next) {
        chosen->emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
      }
      g_slist_free(files);
    }
    g_object_unref(native);
    done(std::move(chosen));
  }, true);
}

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
  options.multiple = false;
  choose(parent, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(options),
         [done = std::move(done)](auto paths) { done(first(std::move(paths))); });
}

void folder_dialog(const Window* parent, FileDialogOptions options, std::function<void(std::optional<std::string>)> done) {
  options.multiple = false;
  choose(parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(options),
         [done = std::move(done)](auto paths) { done(first(std::move(paths))); });
}

void message_dialog(const Window* parent, MessageDialogOptions options, std::function<void(bool)> done) {
  std::optional<Window> owner_window = parent != nullptr ? std::optional<Window>(*parent) : std::nullopt;
  detail::on_main_context([owner_window, options = std::move(options), done = std::move(done)] {
    GtkWindow* owner = owner_window ? owner_window->native() : nullptr;
    static constexpr GtkMessageType kTypes[] = {GTK_MESSAGE_INFO, GTK_MESSAGE_WARNING, GTK_MESSAGE_ERROR, GTK_MESSAGE_QUESTION};
    static constexpr GtkButtonsType kButtons[] = {GTK_BUTTONS_OK, GTK_BUTTONS_OK_CANCEL, GTK_BUTTONS_YES_NO};
    GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, kTypes[static_cast<int>(options.kind)],
                                               kButtons[static_cast<int>(options.buttons)], "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  }, true);
}

}  // namespace molvek::shell
