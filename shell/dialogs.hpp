#pragma once
// Native GTK dialogs. Callable from any thread; the dialog runs on the main thread and the
// callback is called there once, with nothing when the user cancelled.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace molvek::shell {

class Window;

struct FileFilter {
  std::string name;                   // "JSON files"
  std::vector<std::string> patterns;  // "*.json"
};

struct FileDialogOptions {
  std::string title;
  std::string directory;   // start folder, empty for the toolkit's default
  std::string fileName;    // suggested name (save dialog)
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

/// The test seam of the dialogs, present only when the program runs under automation
/// (MOLVEK_AUTOMATION=1) with MOLVEK_DIALOG_SCRIPT naming a file. Each dialog then shows
/// nothing: it appends what it asks, as one JSON line, to the record file (MOLVEK_DIALOG_RECORD,
/// else the script's path + ".asked") and answers with the first line of the script file,
/// which it removes. An answer is JSON: a list of paths (open), a path (save, folder), true or
/// false (message), or null for a cancel; an empty script cancels. Main thread only.
class DialogSeam {
 public:
  DialogSeam(std::filesystem::path script, std::filesystem::path record);
  /// The seam the environment asks for, or nothing (always nothing without automation).
  static std::optional<DialogSeam> from_env();
  /// Records the question and takes the next scripted answer (null when none is left).
  nlohmann::json answer(const nlohmann::json& question) const;

 private:
  std::filesystem::path script_;
  std::filesystem::path record_;
};

}  // namespace molvek::shell
