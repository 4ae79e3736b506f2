#include "core/store/watch.hpp"

#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/store/error.hpp"
#include "core/store/fingerprint.hpp"
#include "core/store/layout.hpp"
#include "core/store/listing.hpp"

namespace molvek::store {
namespace {

// Watches this process places at most, over all folders: a tree larger than this is watched in part.
constexpr std::size_t kMaxWatches = 8192;

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// What a watched folder's parent reports of it: its name made, removed or renamed.
constexpr std::uint32_t kNameMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

bool has_git_component(const std::filesystem::path& p) {
  for (const auto& part : p) {
    if (part == ".git") return true;
  }
  return false;
}

// True when PREFIX's components begin PATH's (the folder itself counts).
bool is_prefix(const std::string& prefix_key, const std::string& path_key) {
  if (prefix_key == path_key) return true;
  if (prefix_key == "/") return path_key.starts_with("/");
  return path_key.size() > prefix_key.size() && path_key.starts_with(prefix_key) && path_key[prefix_key.size()] == '/';
}

std::filesystem::path absolute_of(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return ec ? p : abs;
}

// File systems whose changes all pass through this kernel, so inotify reports every one (a network
// or FUSE folder changed elsewhere reports nothing).
bool reports_every_change(const std::filesystem::path& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string path_key(const std::filesystem::path& path) {
  std::string out = path.native().starts_with("/") ? "/" : "";
  bool first = true;
  for (const auto& part : path) {
    const std::string& n = part.native();
    if (n.empty() || n == "/") continue;
    if (!first) out.push_back('/');
    out.append(n);
    first = false;
  }
  return out;
}

void FingerprintRegistry::remember(const std::filesystem::path& folder, std::uint64_t fingerprint) {
  const std::string key = path_key(folder);
  known_[key] = {fingerprint, std::nullopt, std::nullopt, {}};
  failed_.erase(key);
}

void FingerprintRegistry::remember_failed_write(const std::filesystem::path& folder, std::uint64_t fingerprint) {
  const std::string key = path_key(folder);
  failed_[key] = {fingerprint, store::stamp(folder), std::nullopt, {}};
}

bool FingerprintRegistry::left_by_us(const std::filesystem::path& folder, std::uint64_t fingerprint) const {
  const std::string key = path_key(folder);
  auto known = known_.find(key);
  if (known == known_.end() || known->second.full == fingerprint) return true;
  auto failed = failed_.find(key);
  return failed != failed_.end() && failed->second.full == fingerprint;
}

void FingerprintRegistry::keep_base(const std::string& key, std::uint64_t generation, model::Collection base, Files files) {
  auto& kept = bases_[key];
  kept.insert_or_assign(generation, Base{std::move(base), std::move(files), false, 0});
  current_[key] = generation;
  trim_bases(key, generation);
}

void FingerprintRegistry::trim_bases(const std::string& key, std::optional<std::uint64_t> newest) {
  auto kept = bases_.find(key);
  if (kept == bases_.end()) return;
  const auto held = held_.find(key);
  const auto is_held = [&](std::uint64_t g) { return held != held_.end() && held->second.count(g) > 0; };
  // A page that waits for the user's choice derives from an old copy while another writer's
  // changes are read again and again, each read a copy of its own: dropped, the page's next edit
  // would have no base to be kept by, so the copies the page holds stay. Of the others, those no
  // save has looked up go first, oldest first; then the one looked up longest ago.
  while (kept->second.size() > kBasesKept) {
    auto idle = kept->second.end();
    for (auto it = kept->second.begin(); it != kept->second.end(); ++it) {
      if (it->first == newest || is_held(it->first)) continue;
      if (idle == kept->second.end() || it->second.used < idle->second.used) idle = it;
    }
    if (idle == kept->second.end()) break;  // every other copy is held: at most kBasesHeld of them
    kept->second.erase(idle);
  }
}

void FingerprintRegistry::hold_locked(const std::string& key, std::uint64_t generation,
                                      std::map<std::string, std::set<std::uint64_t>>& into) const {
  const auto kept = bases_.find(key);
  if (kept == bases_.end() || !kept->second.count(generation)) return;  // nothing to keep
  auto& held = into[key];
  held.insert(generation);
  while (held.size() > kBasesHeld) held.erase(held.begin());  // the oldest goes
}

void FingerprintRegistry::hold_bases(const Held& held) {
  std::map<std::string, std::set<std::uint64_t>> next;
  for (const auto& [folder, generation] : held) hold_locked(path_key(folder), generation, next);
  std::swap(held_, next);
  // The copies let go of go the way of the others.
  for (const auto& [key, _] : next) {
    const auto now = current_.find(key);
    trim_bases(key, now == current_.end() ? std::nullopt : std::optional<std::uint64_t>(now->second));
  }
}

void FingerprintRegistry::hold_base(const std::filesystem::path& folder, std::uint64_t generation) {
  hold_locked(path_key(folder), generation, held_);
}

void FingerprintRegistry::note_use(const Base& base) const { base.used = ++uses_; }

std::uint64_t FingerprintRegistry::remember_base(const std::filesystem::path& folder, model::Collection base, Files files) {
  const std::uint64_t generation = ++generation_;
  keep_base(path_key(folder), generation, std::move(base), std::move(files));
  return generation;
}

void FingerprintRegistry::update_base(const std::filesystem::path& folder, std::uint64_t generation, model::Collection base,
                                      Files files) {
  keep_base(path_key(folder), generation, std::move(base), std::move(files));
}

const FingerprintRegistry::Files* FingerprintRegistry::base_files(const std::filesystem::path& folder,
                                                                  std::uint64_t generation) const {
  auto it = bases_.find(path_key(folder));
  if (it == bases_.end()) return nullptr;
  auto b = it->second.find(generation);
  if (b == it->second.end() || b->second.files.empty()) return nullptr;
  note_use(b->second);
  return &b->second.files;
}

const model::Collection* FingerprintRegistry::base(const std::filesystem::path& folder, std::uint64_t generation) const {
  auto it = bases_.find(path_key(folder));
  if (it == bases_.end()) return nullptr;
  auto b = it->second.find(generation);
  if (b == it->second.end()) return nullptr;
  note_use(b->second);
  return &b->second.collection;
}

model::Collection* FingerprintRegistry::base_to_update(const std::filesystem::path& folder, std::uint64_t generation) {
  return const_cast<model::Collection*>(std::as_const(*this).base(folder, generation));
}

void FingerprintRegistry::note_in_step(const std::filesystem::path& folder, std::uint64_t generation, bool in_step) {
  auto it = bases_.find(path_key(folder));
  if (it == bases_.end()) return;
  if (auto b = it->second.find(generation); b != it->second.end()) b->second.inStep = in_step;
}

bool FingerprintRegistry::in_step(const std::filesystem::path& folder, std::uint64_t generation) const {
  auto it = bases_.find(path_key(folder));
  if (it == bases_.end()) return false;
  auto b = it->second.find(generation);
  return b != it->second.end() && b->second.inStep;
}

std::optional<std::uint64_t> FingerprintRegistry::newest_base(const std::filesystem::path& folder) const {
  auto it = current_.find(path_key(folder));
  if (it == current_.end()) return std::nullopt;
  return it->second;
}

void FingerprintRegistry::remember_removed_files(const std::filesystem::path& folder,
                                                 const std::map<std::string, std::filesystem::path>& removed) {
  if (removed.empty()) return;
  auto& kept = removed_[path_key(folder)];
  for (const auto& [id, rel] : removed) kept[id] = {++removed_seq_, rel};
  while (kept.size() > kRemovedFilesKept) {
    auto oldest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
    kept.erase(oldest);
  }
}

std::map<std::string, std::filesystem::path> FingerprintRegistry::removed_files(const std::filesystem::path& folder) const {
  std::map<std::string, std::filesystem::path> out;
  auto it = removed_.find(path_key(folder));
  if (it == removed_.end()) return out;
  for (const auto& [id, file] : it->second) out.emplace(id, file.rel);
  return out;
}

void FingerprintRegistry::remember_places(const std::filesystem::path& folder, Files places) {
  places_[path_key(folder)] = std::move(places);
}

const FingerprintRegistry::Files& FingerprintRegistry::places(const std::filesystem::path& folder) const {
  static const Files none;
  auto it = places_.find(path_key(folder));
  return it == places_.end() ? none : it->second;
}

std::optional<std::uint64_t> FingerprintRegistry::find(const std::filesystem::path& folder) const {
  auto it = known_.find(path_key(folder));
  if (it == known_.end()) return std::nullopt;
  return it->second.full;
}

bool FingerprintRegistry::recorded(const std::filesystem::path& folder) const { return known_.count(path_key(folder)) > 0; }

std::optional<std::uint64_t> FingerprintRegistry::quiet_mark(const std::filesystem::path& folder) {
  return quiet_ ? quiet_->mark(folder) : std::nullopt;
}

FingerprintRegistry::Seen FingerprintRegistry::look(const std::filesystem::path& folder) {
  Seen seen;
  seen.mark = quiet_mark(folder);
  seen.stamp = store::stamp(folder, seen.files);
  return seen;
}

void FingerprintRegistry::remember_read(const std::filesystem::path& folder, std::optional<Seen> before) {
  const std::string key = path_key(folder);
  // The mark, then the stamp, then the contents: a change between them shows as a differing stamp next time.
  Seen seen = before ? std::move(*before) : look(folder);
  known_[key] = {store::fingerprint(folder), seen.stamp, seen.mark, std::move(seen.files)};
  failed_.erase(key);
}

std::optional<std::uint64_t> FingerprintRegistry::recorded_stamp(const std::filesystem::path& folder) const {
  const std::string key = path_key(folder);
  auto known = known_.find(key);
  if (known == known_.end() || failed_.count(key)) return std::nullopt;
  return known->second.stamp;
}

void FingerprintRegistry::remember_written(const std::filesystem::path& folder) {
  const std::string key = path_key(folder);
  const auto mark = quiet_mark(folder);
  FileStamps files;
  const std::uint64_t s = store::stamp(folder, files);
  known_[key] = {std::nullopt, s, mark, std::move(files)};
  failed_.erase(key);
}

void FingerprintRegistry::remember_own_write(const std::filesystem::path& folder, const Seen& before,
                                             const std::vector<std::filesystem::path>& touched) {
  std::set<std::string> ours;
  for (const auto& p : touched) ours.insert(file_stamp_key(p.is_absolute() ? p.lexically_relative(folder) : p));
  FileStamps now;
  (void)store::stamp(folder, now);
  // What the folder holds as far as we know: our files as they are now, the rest as BEFORE saw them.
  FileStamps known = before.files;
  for (const auto& key : ours) {
    if (const auto it = now.find(key); it != now.end()) known.insert_or_assign(key, it->second);
    else known.erase(key);
  }
  std::uint64_t sum = 0;
  for (const auto& [_, one] : known) sum += one;
  const std::string key = path_key(folder);
  known_[key] = {std::nullopt, sum, before.mark, std::move(known)};
  failed_.erase(key);
}

void FingerprintRegistry::remember_written_files(const std::filesystem::path& folder, std::uint64_t before,
                                                 std::uint64_t after, std::optional<std::uint64_t> mark,
                                                 const FileStamps* written) {
  auto known = known_.find(path_key(folder));
  if (known == known_.end() || !known->second.stamp || failed_.count(known->first)) {
    remember_written(folder);
    return;
  }
  Print& print = known->second;
  print.full.reset();
  print.stamp = *print.stamp - before + after;
  print.quiet = mark;
  // Only files on record are replaced in place; anything else leaves the record unknown.
  bool kept = written != nullptr;
  for (const auto& [file, one] : written ? *written : FileStamps{}) {
    auto it = print.files.find(file);
    if (it == print.files.end()) {
      kept = false;
      break;
    }
    it->second = one;
  }
  if (!kept) print.files.clear();
}

bool FingerprintRegistry::left_by_us_now(const std::filesystem::path& folder) { return left_by_us(folder, true); }

bool FingerprintRegistry::left_by_us_on_disk(const std::filesystem::path& folder) { return left_by_us(folder, false); }

bool FingerprintRegistry::left_by_us(const std::filesystem::path& folder, bool trust_watch) {
  const std::string key = path_key(folder);
  auto known = known_.find(key);
  if (known == known_.end()) return true;
  // Nothing reported there since the recorded stamp was taken: the folder is as it was.
  const auto mark = quiet_mark(folder);
  if (trust_watch && mark && known->second.stamp && known->second.quiet == mark) return true;
  auto failed = failed_.find(key);
  FileStamps files;
  const std::uint64_t s = store::stamp(folder, files);
  if (known->second.stamp == s) {
    known->second.quiet = mark;
    known->second.files = std::move(files);
    return true;
  }
  if (failed != failed_.end() && failed->second.stamp == s) return true;
  const bool comparable = known->second.full || (failed != failed_.end() && failed->second.full);
  if (!comparable) return false;
  // Touched: only the contents tell (an editor saving the same text, a checkout and back).
  const std::uint64_t full = store::fingerprint(folder);
  if (known->second.full == full) {
    known->second.stamp = s;
    known->second.quiet = mark;
    known->second.files = std::move(files);
    return true;
  }
  return failed != failed_.end() && failed->second.full == full;
}

bool FingerprintRegistry::left_by_us_now(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files) {
  const std::string key = path_key(folder);
  auto known = known_.find(key);
  if (known == known_.end()) return true;
  const Print& print = known->second;
  // The files about to be written are looked at themselves, whatever the watch says: its event
  // of an outside write may not have been read yet (a busy machine), and a stat costs little.
  bool same = print.stamp && !print.files.empty() && !failed_.count(key);
  for (auto file = files.begin(); same && file != files.end(); ++file) {
    auto was = print.files.find(file_stamp_key(*file));
    same = was != print.files.end() && store::file_stamp(folder, *file) == was->second;
  }
  return same || left_by_us_on_disk(folder);
}

FolderWatcher::FolderWatcher(FingerprintRegistry& registry, FolderEventSink sink, std::chrono::milliseconds quiet)
    : registry_(registry), sink_(std::move(sink)), quiet_(quiet) {
  auto lk = registry_.lock();
  registry_.watch_with(this);
}

FolderWatcher::~FolderWatcher() {
  {
    auto lk = registry_.lock();
    registry_.watch_with(nullptr);
  }
  {
    std::lock_guard lk(queue_mutex_);
    stopping_ = true;
  }
  queue_cv_.notify_all();
  if (stop_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  }
  if (events_.joinable()) events_.join();
  if (worker_.joinable()) worker_.join();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

Status FolderWatcher::start_locked() {
  if (started_) return {};
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return make_error(Errc::unsupported, std::string("could not start watching folders: ") + std::strerror(errno));
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    const int err = errno;
    ::close(fd);
    return make_error(Errc::unsupported, std::string("could not start watching folders: ") + std::strerror(err));
  }
  inotify_fd_ = fd;
  stop_fd_ = stop;
  events_ = std::thread([this] { event_loop(); });
  worker_ = std::thread([this] { worker_loop(); });
  started_ = true;
  return {};
}

void FolderWatcher::add_tree_locked(const std::filesystem::path& top, const std::string& root, std::size_t top_depth) {
  // Depth-first over the real directories below TOP, never through a link (a link to "/" would
  // watch the whole disk and use up the user's inotify watches), at most kMaxDepth levels down;
  // .git is left out (the worker drops its changes).
  Visited visited;
  std::vector<std::pair<std::filesystem::path, std::size_t>> stack{{top, top_depth}};
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    Root& state = roots_[root];
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || (depth > 0 && !S_ISDIR(st.st_mode))) {
      if (depth == 0) state.whole = false;
      continue;
    }
    if (depth == 0) {
      state.dev = st.st_dev, state.ino = st.st_ino;
      if (!S_ISDIR(st.st_mode) || !reports_every_change(dir)) state.whole = false;  // a link may be pointed elsewhere
    } else if (st.st_dev != state.dev) {
      state.whole = false;  // another file system mounted inside
    }
    if (!visited.insert({st.st_dev, st.st_ino}).second) continue;
    if (wds_.size() >= kMaxWatches) {
      state.whole = false;
      continue;
    }
    const int wd = ::inotify_add_watch(inotify_fd_, dir.c_str(), kMask | (depth > 0 ? IN_DONT_FOLLOW : 0));
    if (wd < 0) {  // missing folder or the watch limit: watched in part, and its saves walk it
      state.whole = false;
      continue;
    }
    auto& entry = wds_[wd];
    if (entry.dir.empty()) entry.dir = dir;
    entry.roots.insert(root);
    if (depth >= kMaxDepth) continue;
    auto listed = list_dir(dir);
    if (!listed) continue;
    for (const auto& e : *listed) {
      if (e.isDir && e.raw != ".git") stack.emplace_back(dir / e.raw, depth + 1);
    }
  }
}

void FolderWatcher::add_parent_locked(const std::filesystem::path& dir, const std::string& root) {
  const std::filesystem::path parent = dir.parent_path();
  if (parent.empty() || parent == dir || wds_.size() >= kMaxWatches) return;
  // Added to whatever this directory is watched for already (it may lie in another watched folder).
  const int wd = ::inotify_add_watch(inotify_fd_, parent.c_str(), kNameMask | IN_ONLYDIR | IN_MASK_ADD);
  if (wd < 0) return;  // the folder is then noticed only while it stays
  auto& entry = wds_[wd];
  if (entry.dir.empty()) entry.dir = parent;
  entry.children[dir.filename().string()].insert(root);
}

void FolderWatcher::remove_root_locked(const std::string& root, bool parent_too) {
  for (auto it = wds_.begin(); it != wds_.end();) {
    it->second.roots.erase(root);
    if (parent_too) {
      for (auto child = it->second.children.begin(); child != it->second.children.end();) {
        child->second.erase(root);
        child = child->second.empty() ? it->second.children.erase(child) : std::next(child);
      }
    }
    if (it->second.roots.empty() && it->second.children.empty()) {
      ::inotify_rm_watch(inotify_fd_, it->first);
      it = wds_.erase(it);
    } else {
      ++it;
    }
  }
}

void FolderWatcher::rearm_locked(const std::string& root, std::uint32_t mask) {
  auto dir = watched_.find(root);
  auto state = roots_.find(root);
  if (dir == watched_.end() || state == roots_.end()) return;
  // Watches that followed a folder renamed away would report its changes under this path.
  remove_root_locked(root, false);
  state->second.mark = ++marks_;
  if (mask & (IN_CREATE | IN_MOVED_TO)) {
    add_tree_locked(dir->second, root);
    back_.insert(root);
  }
  // Watched again, yet not from the start: it vouches for nothing (see mark) until watched anew.
  state->second.whole = false;
  push(dir->second.string());
}

Status FolderWatcher::watch(const std::vector<std::string>& paths) {
  std::lock_guard lk(mutex_);
  if (Status st = start_locked(); !st) return st;
  std::map<std::string, std::filesystem::path> next;
  for (const auto& text : paths) next.emplace(text, absolute_of(expand_home(text)));
  for (const auto& [text, _] : watched_) {
    if (!next.count(text)) remove_root_locked(text), roots_.erase(text);
  }
  for (const auto& [text, dir] : next) {
    if (watched_.count(text)) continue;
    roots_[text] = {++marks_, true, 0, 0};
    add_tree_locked(dir, text);
    add_parent_locked(dir, text);
  }
  watched_ = std::move(next);
  return {};
}

std::size_t FolderWatcher::watched_directories() {
  std::lock_guard lk(mutex_);
  return wds_.size();
}

void FolderWatcher::push(std::string path) {
  {
    std::lock_guard lk(queue_mutex_);
    queue_.push_back(std::move(path));
  }
  queue_cv_.notify_one();
}

std::optional<std::uint64_t> FolderWatcher::mark(const std::filesystem::path& folder) {
  std::lock_guard lk(mutex_);
  if (!started_) return std::nullopt;
  drain_locked();
  const std::string key = path_key(absolute_of(folder));
  for (const auto& [text, dir] : watched_) {
    auto root = roots_.find(text);
    if (root == roots_.end() || !root->second.whole || path_key(dir) != key) continue;
    // A folder renamed away (or a parent of it) leaves our watches on it: the path must still
    // name the watched directory.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || st.st_dev != root->second.dev || st.st_ino != root->second.ino) continue;
    return root->second.mark;
  }
  return std::nullopt;
}

void FolderWatcher::drain_locked() {
  for (;;) {
    const ssize_t n = ::read(inotify_fd_, buf_, sizeof buf_);
    if (n <= 0) return;
    take_locked(buf_, static_cast<std::size_t>(n));
  }
}

void FolderWatcher::take_locked(const char* buf, std::size_t n) {
  for (const char* p = buf; p < buf + n;) {
    const auto* ev = reinterpret_cast<const inotify_event*>(p);
    p += sizeof(inotify_event) + ev->len;
    if (ev->mask & IN_Q_OVERFLOW) {  // reports were lost: every watched folder counts as touched
      for (auto& [text, root] : roots_) root.mark = ++marks_, root.whole = false;
      for (const auto& [text, dir] : watched_) push(dir.string());
      continue;
    }
    auto it = wds_.find(ev->wd);
    if (it == wds_.end()) continue;
    const std::filesystem::path dir = it->second.dir;
    if (ev->len > 0 && (ev->mask & kNameMask)) {
      // A watched folder's own name in its parent: removed, renamed away, or brought back.
      if (auto child = it->second.children.find(ev->name); child != it->second.children.end()) {
        const std::set<std::string> named = child->second;  // rearm changes wds_
        for (const auto& root : named) rearm_locked(root, ev->mask);
        it = wds_.find(ev->wd);
        if (it == wds_.end()) continue;
      }
    }
    if (it->second.roots.empty()) {  // only a parent's watch: nothing else there is ours
      if (ev->mask & IN_IGNORED) wds_.erase(it);
      continue;
    }
    for (const auto& root : it->second.roots) {
      auto state = roots_.find(root);
      if (state == roots_.end()) continue;
      state->second.mark = ++marks_;
      // The folder itself moved, deleted or unmounted: its path no longer names what is watched.
      if ((ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) && watched_.count(root) &&
          path_key(watched_[root]) == path_key(dir))
        state->second.whole = false;
    }
    const std::filesystem::path changed = ev->len > 0 ? dir / ev->name : dir;
    if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) && changed.filename() != ".git") {
      const std::set<std::string> roots = it->second.roots;  // add_tree may rehash wds_
      for (const auto& root : roots) add_tree_locked(changed, root, 1);  // never a link
    }
    if (ev->mask & IN_IGNORED) {
      wds_.erase(ev->wd);
      continue;
    }
    push(changed.string());
  }
}

void FolderWatcher::event_loop() {
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    // Read under the lock, so a mark never misses reports another thread has read but not taken.
    std::lock_guard lk(mutex_);
    drain_locked();
  }
}

void FolderWatcher::worker_loop() {
  for (;;) {
    std::vector<std::string> batch;
    {
      std::unique_lock lk(queue_mutex_);
      queue_cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      auto deadline = std::chrono::steady_clock::now() + quiet_;
      for (;;) {
        while (!queue_.empty()) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
          deadline = std::chrono::steady_clock::now() + quiet_;
        }
        if (!queue_cv_.wait_until(lk, deadline, [&] { return stopping_ || !queue_.empty(); })) break;
        if (stopping_) return;
      }
    }
    handle_batch(batch);
  }
}

void FolderWatcher::handle_batch(const std::vector<std::string>& batch) {
  std::map<std::string, std::filesystem::path> watched;
  std::set<std::string> back;
  {
    std::lock_guard lk(mutex_);
    watched = watched_;
    back = std::exchange(back_, {});
  }
  std::set<std::string> touched;
  for (const auto& p : batch) {
    if (has_git_component(p)) continue;
    const std::string key = path_key(p);
    for (const auto& [text, dir] : watched) {
      const std::string dir_key_text = path_key(dir);
      if (is_prefix(dir_key_text, key)) touched.insert(dir_key_text);
    }
  }
  for (const auto& [text, dir] : watched) {
    if (!touched.count(path_key(dir))) continue;
    bool changed = false;
    {
      auto lk = registry_.lock();
      const std::filesystem::path on_disk = expand_home(text);
      // A folder brought back may hold just what it held, yet the page saw it go.
      changed = back.count(text) > 0 || !registry_.left_by_us_now(on_disk);
    }
    if (changed) sink_("collection-folder-changed", text);
    sink_("collection-folder-touched", text);
  }
}

}  // namespace molvek::store
