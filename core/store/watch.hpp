#pragma once
// The folder watcher: inotify on every watched collection folder, a worker that gathers reports
// into batches (350 ms of quiet ends one) and, per touched folder, compares its fingerprint with
// the one this process recorded. Events leave through a callback that the app layer connects to
// the shell's broadcast events.
//
//   inotify ──event thread──> queue ──worker──> batch ──> fingerprint vs registry ──> callback
//
// The watcher's own lock is taken under the registry lock (a mark, see FolderQuiet), never the
// other way round.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/model/collection.hpp"
#include "core/store/fingerprint.hpp"
#include "core/util/result.hpp"

namespace molvek::store {

/// A path compared component by component: "a//b/" and "a/b" are one key. Nothing is canonicalised.
std::string path_key(const std::filesystem::path& path);

/// What a healthy watch of a folder knows: nothing happened there since MARK was taken. A mark is
/// taken before each recorded stamp (after our own write's reports are drained), so a later equal
/// mark says the folder still holds what that stamp saw; none when the folder is not watched whole
/// (not watched, a watch refused, reports lost, the folder itself moved or replaced).
class FolderQuiet {
 public:
  virtual ~FolderQuiet() = default;
  virtual std::optional<std::uint64_t> mark(const std::filesystem::path& folder) = 0;
};

/// The fingerprints this process recorded when it last loaded or wrote each folder (expanded path).
/// Callers hold `lock()` around a load or write and its `remember`, and the watcher's worker holds it
/// while it compares, so the program's own writes are never taken for outside edits.
class FingerprintRegistry {
 public:
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  /// Caller holds lock().
  void remember(const std::filesystem::path& folder, std::uint64_t fingerprint);
  /// The fingerprint recorded when the folder was last read; nothing after a write (only its
  /// stamp is taken then). Caller holds lock().
  std::optional<std::uint64_t> find(const std::filesystem::path& folder) const;
  /// Whether anything is recorded for the folder. Caller holds lock().
  bool recorded(const std::filesystem::path& folder) const;
  /// The watch's mark and the stamp, in that order, taken before a load reads the folder: a change
  /// while it reads then shows as a differing stamp (and a moved mark) next time. Caller holds lock().
  struct Seen {
    std::optional<std::uint64_t> mark;
    std::uint64_t stamp = 0;
    FileStamps files;  // each file's share of STAMP
  };
  Seen look(const std::filesystem::path& folder);
  /// After a load: the folder's fingerprint, and the stamp BEFORE saw (taken now without).
  /// Caller holds lock().
  void remember_read(const std::filesystem::path& folder, std::optional<Seen> before = std::nullopt);
  /// The stamp recorded when this process last read or wrote the folder; none when unknown or a
  /// write of ours failed part way since. Caller holds lock().
  std::optional<std::uint64_t> recorded_stamp(const std::filesystem::path& folder) const;
  /// After a write of ours: the stamp alone, so no file is read again. Caller holds lock().
  void remember_written(const std::filesystem::path& folder);
  /// After a write of ours that replaced only files whose stamps summed to BEFORE and now sum to
  /// AFTER (see file_stamp), in a folder found as recorded just before: the recorded stamp moves
  /// by their difference, so nothing is walked again. Caller holds lock().
  /// MARK: quiet_mark() taken before the write, under the folder's lock (a report that arrives while
  /// the save writes is then never taken for ours). WRITTEN: the written files' stamps
  /// now (by file_stamp_key), which the per-file record takes; without them it is dropped.
  void remember_written_files(const std::filesystem::path& folder, std::uint64_t before, std::uint64_t after,
                              std::optional<std::uint64_t> mark, const FileStamps* written = nullptr);
  /// After a write of ours that replaced or removed only TOUCHED (paths beneath the folder), in a
  /// folder BEFORE saw (look(), taken under the folder's lock once it was found as recorded): only
  /// the touched files take their stamps of now; every other file keeps the stamp BEFORE saw (one
  /// another program wrote, added or removed meanwhile included), and the mark stays BEFORE's, so
  /// such a change still shows to the next look as not ours. Caller holds lock().
  void remember_own_write(const std::filesystem::path& folder, const Seen& before, const std::vector<std::filesystem::path>& touched);
  /// The watch's mark of the folder now (see FolderQuiet); none without a healthy watch. Caller holds lock().
  std::optional<std::uint64_t> quiet_mark(const std::filesystem::path& folder);
  /// The watcher whose marks spare the stamp walk; null for none. Caller holds lock().
  void watch_with(FolderQuiet* quiet) { quiet_ = quiet; }
  /// Whether the folder is as this process last left it (see left_by_us): at once when a healthy
  /// watch saw nothing there since the recorded stamp was taken, else from its stamp when
  /// nothing was touched; its files are read only when the stamp differs and a fingerprint is
  /// recorded to compare with. True when nothing is recorded. Caller holds lock().
  bool left_by_us_now(const std::filesystem::path& folder);
  /// The same from the folder's stamp alone, whatever the watch says: what a save decides from
  /// under the folder's lock, since the watch's event of a write a moment ago may not have been
  /// read yet. Caller holds lock().
  bool left_by_us_on_disk(const std::filesystem::path& folder);
  /// The same for a save that writes only FILES (beneath the folder): only they are examined, each
  /// against its stamp recorded at the last load or write of ours, whatever the watch says; the
  /// whole folder is looked at as left_by_us_on_disk does when one differs or is not on record. So
  /// an outside change to a file about to be written is never written over, and one to another
  /// file is seen by the next look at the whole folder (a load, the watcher, a whole save).
  /// Caller holds lock().
  bool left_by_us_now(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files);
  /// The copy of the folder's collection that a version handed to the page derives from: what a
  /// load read (or, for a folder that could not be read, the copy the page was given). Each gets a
  /// generation of its own, which the page's copy carries back, so a save knows what the user
  /// changed since: an unchanged collection is not written again (a rewrite would turn hand-written
  /// files into the program's own form), and only the user's edits go over a folder changed on
  /// disk. Per folder kBasesKept are kept: the newest, every copy the page holds (hold_bases), then
  /// those looked up last, then the newest of the rest; held copies past that are kept beside
  /// them, so a folder keeps at most max(kBasesKept, kBasesHeld + 1) copies. Caller holds lock().
  /// FILES: each request's file, when the load or save knew them.
  using Files = std::map<std::string, std::filesystem::path>;
  std::uint64_t remember_base(const std::filesystem::path& folder, model::Collection base, Files files = {});
  /// The folder now holds BASE for the copies of GENERATION (a save wrote it). Caller holds lock().
  void update_base(const std::filesystem::path& folder, std::uint64_t generation, model::Collection base, Files files = {});
  /// Nothing when the generation is unknown or dropped. Caller holds lock().
  const model::Collection* base(const std::filesystem::path& folder, std::uint64_t generation) const;
  /// The same copy, for a save that changed some of its requests in place. Caller holds lock().
  model::Collection* base_to_update(const std::filesystem::path& folder, std::uint64_t generation);
  /// Whether the last save found the page's copy of GENERATION equal to what the folder holds (it
  /// wrote it, or nothing had changed), so that the next one need only compare the requests the page
  /// hands over whole. Any new copy of the folder starts out of step. Caller holds lock().
  void note_in_step(const std::filesystem::path& folder, std::uint64_t generation, bool in_step);
  bool in_step(const std::filesystem::path& folder, std::uint64_t generation) const;
  /// The request files of that copy; empty when unknown. Caller holds lock().
  const Files* base_files(const std::filesystem::path& folder, std::uint64_t generation) const;
  /// The copies the page's version derives from, each a folder and a generation (its load handed
  /// them out, or its save handed them back): held, never dropped while held, so an edit the page
  /// makes on one, however many times the folder is read again meanwhile (another writer keeps
  /// writing while the user has not chosen), is still told from what the folder held. They replace
  /// every copy held before (the page's version moved on, or a page loaded again replaced it).
  /// At most kBasesHeld per folder, the newest named: a page that names more holds no more.
  /// Unknown generations are passed over. Caller holds lock().
  using Held = std::vector<std::pair<std::filesystem::path, std::uint64_t>>;
  void hold_bases(const Held& held);
  /// The same for one folder, as the page reads it again: GENERATION, the copy the page's version
  /// derives from now, held beside those held already (the newest kBasesHeld). Caller holds lock().
  void hold_base(const std::filesystem::path& folder, std::uint64_t generation);
  /// The generation whose copy the folder holds: of the newest load or write. Caller holds lock().
  std::optional<std::uint64_t> newest_base(const std::filesystem::path& folder) const;
  /// A write of ours that failed part way: what it left is not the folder's recorded state (the
  /// recorded fingerprint stays that of the last good load or write), yet neither the next save nor
  /// the watcher may take it for another program's edit. Caller holds lock().
  void remember_failed_write(const std::filesystem::path& folder, std::uint64_t fingerprint);
  /// Whether a write of ours failed part way since the last good load or write: the folder then
  /// holds neither copy, and the next save writes it whatever the collection holds. Caller holds lock().
  bool partly_written(const std::filesystem::path& folder) const { return failed_.count(path_key(folder)) > 0; }
  /// Whether FINGERPRINT is the folder as this process last left it: its recorded state, or what a
  /// failed write of ours left since. True when nothing is recorded. Caller holds lock().
  bool left_by_us(const std::filesystem::path& folder, std::uint64_t fingerprint) const;
  /// Request files that our saves removed (request id -> path relative to the folder), so that a
  /// request brought back by an undone delete is written to the file it had. The newest
  /// kRemovedFilesKept per folder are kept. Caller holds lock().
  void remember_removed_files(const std::filesystem::path& folder, const std::map<std::string, std::filesystem::path>& removed);
  /// Caller holds lock().
  std::map<std::string, std::filesystem::path> removed_files(const std::filesystem::path& folder) const;
  /// For each request, the file whose name holds its place in its directory's order, as the last
  /// load or whole write of ours left the folder (see KnownPlaces in store.hpp): the next load
  /// puts a request whose file another program renamed back in its place. Caller holds lock().
  void remember_places(const std::filesystem::path& folder, Files places);
  /// Empty when nothing is known. Caller holds lock().
  const Files& places(const std::filesystem::path& folder) const;

  static constexpr std::size_t kRemovedFilesKept = 256;
  static constexpr std::size_t kBasesKept = 3;
  static constexpr std::size_t kBasesHeld = 4;

 private:
  struct RemovedFile {
    std::uint64_t seq = 0;
    std::filesystem::path rel;
  };
  std::mutex mutex_;
  // What a load or write left: the fingerprint when the files were read, and the stamp (no file
  // read) that tells first whether anything was touched since.
  struct Print {
    std::optional<std::uint64_t> full;
    std::optional<std::uint64_t> stamp;
    std::optional<std::uint64_t> quiet;  // the watch's mark taken before the stamp
    FileStamps files;                    // each file's share of STAMP; empty when not known
  };
  bool left_by_us(const std::filesystem::path& folder, bool trust_watch);
  FolderQuiet* quiet_ = nullptr;
  std::map<std::string, Print> known_;
  struct Base {
    model::Collection collection;
    Files files;
    bool inStep = false;
    mutable std::uint64_t used = 0;  // when a save last looked it up (see uses_); 0: never
  };
  void note_use(const Base& base) const;
  std::map<std::string, std::map<std::uint64_t, Base>> bases_;  // folder key -> generation -> copy
  std::map<std::string, std::uint64_t> current_;  // folder key -> generation the folder holds
  std::uint64_t generation_ = 0;
  mutable std::uint64_t uses_ = 0;  // counts the copies' look-ups: the one looked up longest ago goes first
  void keep_base(const std::string& key, std::uint64_t generation, model::Collection base, Files files);
  // Drops the folder's copies past kBasesKept, never a held one nor NEWEST.
  void trim_bases(const std::string& key, std::optional<std::uint64_t> newest);
  // Holds GENERATION of the folder KEY when that copy is kept; the newest kBasesHeld stay held.
  void hold_locked(const std::string& key, std::uint64_t generation, std::map<std::string, std::set<std::uint64_t>>& into) const;
  std::map<std::string, std::set<std::uint64_t>> held_;  // folder key -> generations the page holds
  std::map<std::string, Print> failed_;
  std::map<std::string, std::map<std::string, RemovedFile>> removed_;  // folder key -> id -> file
  std::map<std::string, Files> places_;                                // folder key -> id -> file
  std::uint64_t removed_seq_ = 0;
};

/// "collection-folder-changed" or "collection-folder-touched", with the path as the front end sent it.
using FolderEventSink = std::function<void(const std::string& event, const std::string& path)>;

class FolderWatcher : public FolderQuiet {
 public:
  /// Nothing runs until the first successful `watch`.
  FolderWatcher(FingerprintRegistry& registry, FolderEventSink sink,
                std::chrono::milliseconds quiet = std::chrono::milliseconds(350));
  ~FolderWatcher() override;  // stops both threads
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  /// Replaces the watched set with PATHS (texts as the front end sent them; "~/" expanded for disk).
  /// Creates inotify and the two threads on first use; a failure there is the error text and the next
  /// call tries again. Watching a missing folder or hitting the watch limit is ignored. Any thread.
  Status watch(const std::vector<std::string>& paths);

  /// How many directories are watched now. Any thread.
  std::size_t watched_directories();
  /// After every report already queued is taken in: the folder's mark when it is a watched folder
  /// whose every directory is watched, on a local file system, still the same directory, and no
  /// report was lost since it was first watched. Any thread; takes the watcher's lock.
  std::optional<std::uint64_t> mark(const std::filesystem::path& folder) override;

 private:
  struct WatchDir {
    std::filesystem::path dir;
    std::set<std::string> roots;  // keys of `watched_` whose folder this directory lies in
    // Names in this directory that are watched folders (name -> keys of `watched_`): a folder
    // removed or renamed away and brought back is seen here, where its own watches cannot see it.
    std::map<std::string, std::set<std::string>> children;
  };

  Status start_locked();
  void add_tree_locked(const std::filesystem::path& dir, const std::string& root, std::size_t top_depth = 0);
  void add_parent_locked(const std::filesystem::path& dir, const std::string& root);
  /// Drops ROOT's watches: those of its tree, and with PARENT_TOO that of its name in its parent.
  void remove_root_locked(const std::string& root, bool parent_too = true);
  /// ROOT's folder went from its path or came back to it (MASK): its tree is watched afresh.
  void rearm_locked(const std::string& root, std::uint32_t mask);
  void drain_locked();
  void take_locked(const char* buf, std::size_t n);
  void event_loop();
  void worker_loop();
  void push(std::string path);
  void handle_batch(const std::vector<std::string>& batch);

  FingerprintRegistry& registry_;
  FolderEventSink sink_;
  std::chrono::milliseconds quiet_;

  std::mutex mutex_;  // guards watched_, wds_ and the start
  bool started_ = false;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  std::map<std::string, std::filesystem::path> watched_;  // text as sent -> expanded absolute path
  std::map<int, WatchDir> wds_;
  // Per key of `watched_`: the mark moves with every report in the folder; WHOLE stays true while
  // every directory of it is watched and no report was lost.
  struct Root {
    std::uint64_t mark = 0;
    bool whole = true;
    std::uint64_t dev = 0, ino = 0;
  };
  std::map<std::string, Root> roots_;
  std::uint64_t marks_ = 0;
  std::set<std::string> back_;  // keys of folders brought back since the worker last looked: changed
  alignas(std::uint32_t) char buf_[64 * 1024];  // reports read under mutex_

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::string> queue_;
  bool stopping_ = false;

  std::thread events_;
  std::thread worker_;
};

}  // namespace molvek::store
