#pragma once
// What a save does with one folder-backed collection, decided from facts alone. The caller
// (app/folders) gathers the facts and carries the action out; nothing here reads or writes.

#include <optional>
#include <string_view>

namespace molvek::workspace {

/// What a save knows of one folder-backed collection of the workspace the page handed over.
struct FolderFacts {
  bool handedUnchanged = false;  // the page handed it over as the last save had it
  bool journalHolds = false;     // the journal keeps edits of its folder
  bool unreadable = false;       // the page's copy carries the folder's read error
  bool oursOnDisk = false;       // the folder is as this process last read or wrote it
  /// The folder holds the page's last copy, of the newest generation, and only some requests
  /// came whole: those alone may go to their files.
  bool inStep = false;
  bool inStepFailed = false;     // that write was tried and could not do it
  std::optional<bool> converts;  // the page's copy reads as a collection; none until it was read
  bool baseKnown = false;        // the copy the page's version derives from is held
  bool edited = true;            // the page's copy differs from that base (or none is known)
  bool undecided = false;        // read again since the page's copy was handed out, no choice yet
  /// The files of that base are known and none was left half written, so each request's file
  /// can be written alone.
  bool filesKnown = false;
  /// Only requests changed against that base, each in its place and its folder: the collection's
  /// own fields, its folders and the requests' order are as the folder holds them.
  bool requestsOnly = false;
  bool differenceFailed = false;  // writing the difference was tried and could not do it
  /// Another writer held the folder's lock past the bound: nothing of it could be read as it is.
  bool lockRefused = false;
};

/// One action per folder, in the order a save meets them.
enum class FolderAction {
  skip,             // nothing to do: as the last save left it, or unreadable and nothing known
  write_in_step,    // the requests handed over whole go to their files; nothing else is read
  convert,          // read the page's copy as a collection, then plan again
  refuse,           // the page's copy does not read as a collection: named as failed
  keep_unreadable,  // the folder cannot be read: the journal keeps what the page changes
  keep_locked,      // another writer holds the folder: named as failed, the journal keeps
  report_changed,   // another program changed the folder: named, the page told, the journal keeps
  wait_for_choice,  // named as left alone until the user chooses; the journal keeps
  in_step,          // the folder holds the page's copy already: the journal lets go
  write_difference, // the changed requests go to their own files; nothing else is written
  write_whole,      // the folder is written as the page's copy: every file, added and removed
};

FolderAction plan_folder(const FolderFacts& facts);

/// The action's name, for tests and logs.
std::string_view name_of(FolderAction action);

}  // namespace molvek::workspace
