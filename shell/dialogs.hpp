#pragma once
// Native GTK dialogs. Callable from any thread; the dialog runs on the main thread and the
// callback is called there once, with nothing when the user cancelled.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace molvek::shell {

class Window;

struct FileFilter {
  std::string name;                   // "JSON files"
  std::vector<std::string> patterns;  // "*.json"
};

struct FileDialogOptions {
  std::string title;
  std::string directory;   // start folder, empty for the toolkit's default
  std::string file_name;   // suggested name (save dialog)
  std::vector<FileFilter> filters;
  bool multiple = false;   // open dialog: several files
};

enum class MessageKind { info, warning, error, question };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
};

/// Chooses files to open; the paths, or nothing when cancelled.
void open_file_dialog(const Window* parent, FileDialogOptions options,
                      std::function<void(std::optional<std::vector<std::string>>)> done);
/// Chooses a path to save to; asks before overwriting.
void save_file_dialog(const Window* parent, FileDialogOptions options,
                      std::function<void(std::optional<std::string>)> done);
/// Chooses one folder.
void folder_dialog(const Window* parent, FileDialogOptions options,
                   std::function<void(std::optional<std::string>)> done);
/// Shows a message; true for OK/Yes, false for Cancel/No or a closed dialog.
void message_dialog(const Window* parent, MessageDialogOptions options, std::function<void(bool)> done);

}  // namespace molvek::shell
