#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "core/secrets/secrets.hpp"
#include "core/store/env.hpp"
#include "core/store/error.hpp"
#include "core/store/layout.hpp"
#include "core/store/listing.hpp"
#include "core/store/store.hpp"
#include "core/store/watch.hpp"
#include "core/store/write.hpp"
#include "core/util/files.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::store {
namespace {

namespace fs = std::filesystem;
using model::Collection;
using model::Folder;

// What is on disk before the save (relative paths).
struct Scan {
  std::map<std::string, fs::path> requests;  // id -> request file
  std::map<std::string, fs::path> folders;   // id -> folder directory
  std::vector<fs::path> removalCandidates;
  std::vector<fs::path> folderDirs;
  std::set<std::string> existingPaths;  // path keys of every value above
  // What each file read holds, by path key: a file whose record equals the one to be written is
  // left as it is, so the layout, comments and spacing that another tool gave it stay.
  std::map<std::string, model::HttpRequest> requestRecords;
  std::map<std::string, FolderMeta> metaRecords;
  Visited visited;
};

// The record as a load gives it (the same fallbacks), so it compares with what a save of the
// loaded collection writes.
model::HttpRequest as_loaded(model::HttpRequest r, const std::string& key, const std::string& file_name) {
  r.id = key;
  if (r.name.empty()) r.name = util::lossy_utf8(strip_toml(file_name));
  model::migrate_legacy_mock(r);
  return r;
}

// A file that a load would refuse (a link out of the folder, too big...) was never part of the
// collection: the save leaves it where it is.
template <class T>
bool may_remove(const Result<T>& read) {
  return read || !is_refusal(read.error());
}

void scan_existing(const FolderReader& reader, const fs::path& rel, std::string_view meta_file, std::size_t depth,
                   Scan& scan) {
  if (!reader.enter_once(rel, scan.visited)) return;
  auto meta = read_meta(reader, rel / meta_file);
  if (!meta) return;
  scan.metaRecords.emplace(path_key(rel / meta_file), *meta);
  auto listed = list_folder(reader, rel, *meta, meta_file);
  if (!listed) return;
  const std::set<std::string> ordered(meta->order.begin(), meta->order.end());
  for (const auto& name : listed->requests) {
    const fs::path path = rel / name;
    auto request = read_request(reader, path);
    if (request) {
      const std::string key = request->id.empty() ? relative_id(rel / strip_toml(name)) : request->id;
      auto [at, added] = scan.requests.emplace(key, path);
      if (added) {
        scan.existingPaths.insert(path_key(path));
      } else if (!request->id.empty() && at->second.parent_path() != rel && newer_file(reader, path, at->second)) {
        at->second = path;  // one request in two folders: the newer file is it, as the load says
        scan.existingPaths.insert(path_key(path));
      }
      scan.requestRecords.emplace(path_key(path), as_loaded(std::move(*request), key, name));
    }
    if (ordered.count(name) && may_remove(request)) scan.removalCandidates.push_back(path);
  }
  if (depth >= kMaxDepth) return;
  for (const auto& name : listed->folders) {
    const fs::path path = rel / name;
    auto folder_meta = read_meta(reader, path / kFolderFile);
    if (folder_meta) {
      const std::string key = folder_meta->id.empty() ? "dir:" + relative_id(path) : folder_meta->id;
      if (scan.folders.emplace(key, path).second) scan.existingPaths.insert(path_key(path));
    }
    if (!may_remove(folder_meta)) continue;
    scan.removalCandidates.push_back(path / kFolderFile);
    scan.folderDirs.push_back(path);
    scan_existing(reader, path, kFolderFile, depth + 1, scan);
  }
}

std::vector<std::pair<const Folder*, std::optional<std::string>>> folders_in_tree_order(const Collection& c) {
  std::vector<std::pair<const Folder*, std::optional<std::string>>> out;
  std::set<std::string> placed;
  std::function<void(const Folder&, const std::optional<std::string>&)> visit = [&](const Folder& f, const std::optional<std::string>& parent) {
    if (!placed.insert(f.id).second) return;
    out.emplace_back(&f, parent);
    for (const auto& child : c.folders) {
      if (child.parentId && *child.parentId == f.id) visit(child, f.id);
    }
  };
  for (const auto& f : c.folders) {
    if (!f.parentId) visit(f, std::nullopt);
  }
  for (const auto& f : c.folders) {
    if (!placed.count(f.id)) visit(f, std::nullopt);
  }
  return out;
}

class Planner {
 public:
  Planner(const fs::path& top, const Scan& scan) : top_(top), scan_(scan) {}

  bool is_free(const fs::path& candidate, const std::optional<fs::path>& existing) const {
    const std::string key = path_key(candidate);
    if (used_.count(key)) return false;
    if (existing && path_key(*existing) == key) return true;
    struct stat st {};
    if (::stat((top_ / candidate).c_str(), &st) == 0) return false;
    return !scan_.existingPaths.count(key);
  }

  // EXISTING is the file that holds the record now; FORMER one that held it before a save removed it.
  fs::path file_name(const fs::path& dir, const std::optional<fs::path>& existing, const std::string& slug,
                     std::string_view ending, const std::optional<fs::path>& former = std::nullopt) {
    if (existing) {
      const fs::path candidate = dir / existing->filename();
      if (is_free(candidate, existing)) return use(candidate);
    }
    if (!existing && former && !former->filename().empty()) {
      const fs::path candidate = dir / former->filename();
      if (is_free(candidate, std::nullopt)) return use(candidate);
    }
    for (std::size_t n = 1;; ++n) {
      const std::string name = slug + (n == 1 ? "" : "-" + std::to_string(n)) + std::string(ending);
      if (name == kFolderFile || name == kCollectionFile) continue;
      const fs::path candidate = dir / name;
      if (is_free(candidate, existing)) return use(candidate);
    }
  }

  bool used(const fs::path& p) const { return used_.count(path_key(p)) > 0; }

 private:
  fs::path use(const fs::path& p) {
    used_.insert(path_key(p));
    return p;
  }
  const fs::path& top_;
  const Scan& scan_;
  std::set<std::string> used_;
};

// The secret names that a record's file already gives its fields, by auth label and by header
// name (lower-cased, in row order): a save keeps a name that a person chose in ".env" (and so the
// line that holds it) instead of naming the secret anew.
struct StoredNames {
  std::map<std::string, std::string, std::less<>> auth;
  std::map<std::string, std::vector<std::string>, std::less<>> headers;
};

std::string lower_trimmed(std::string_view name) { return util::lower_ascii(util::trim_unicode(name)); }

StoredNames stored_names(const model::Auth* auth, const std::vector<model::KeyValue>* headers) {
  StoredNames out;
  const auto storable = [](const std::string& name) { return storable_env_key(std::string(kSecretPrefix) + name); };
  if (auth) {
    model::Auth copy = model::Auth::clone(*auth);
    for (const auto& [label, field] : secret_fields(copy)) {
      if (auto name = parse_secret_ref(*field); name && storable(*name)) out.auth.emplace(label, *name);
    }
  }
  if (!headers) return out;
  for (const auto& h : *headers) {
    if (!secrets::is_sensitive_header(h.key)) continue;
    if (auto name = parse_secret_ref(h.value); name && storable(*name)) out.headers[lower_trimmed(h.key)].push_back(*name);
  }
  return out;
}

// KEPT: WANTED is a name the file already gave the field, which records holding the same value share.
void stash_secret(std::string& field, const std::string& wanted, SecretMap& secrets, bool kept) {
  if (!secrets::is_literal_secret(field)) return;
  std::string name = wanted;
  for (int n = 2; secrets.count(name) && !(kept && secrets.at(name) == field); ++n) name = wanted + "#" + std::to_string(n);
  secrets.emplace(name, field);
  field = "{{secret:" + name + "}}";
}

void extract_secrets(const std::string& base, model::Auth& auth, std::vector<model::KeyValue>& headers, SecretMap& secrets,
                     StoredNames known = {}) {
  for (auto& [label, field] : secret_fields(auth)) {
    auto it = known.auth.find(label);
    const bool kept = it != known.auth.end();
    stash_secret(*field, kept ? it->second : base + ".auth." + std::string(label), secrets, kept);
  }
  for (auto& h : headers) {
    if (!secrets::is_sensitive_header(h.key)) continue;
    const std::string name = lower_trimmed(h.key);
    auto& names = known.headers[name];
    const bool kept = !names.empty() && secrets::is_literal_secret(h.value);
    stash_secret(h.value, kept ? names.front() : base + ".header." + name, secrets, kept);
    if (kept) names.erase(names.begin());
  }
}

struct PlannedFile {
  fs::path rel;
  std::string text;
  bool unchanged = false;  // the file already holds this record, in whatever layout
};

template <class Record>
bool holds(const std::map<std::string, Record>& records, const fs::path& rel, const Record& record) {
  auto it = records.find(path_key(rel));
  return it != records.end() && it->second == record;
}

// New directories are flushed into their parents, so a power loss keeps the files inside them.
Status make_dirs(const fs::path& dir, const fs::path& shown) {
  if (Status st = util::make_directories(dir); !st) return io_error(shown, st.error().osError != 0 ? st.error().osError : EIO);
  return {};
}

// The real path of DIR, or empty when it cannot be resolved.
std::string real(const fs::path& dir) {
  char buf[PATH_MAX];
  return ::realpath(dir.c_str(), buf) ? std::string(buf) : std::string();
}

bool inside(const std::string& real_top, const fs::path& dir) {
  const std::string r = real(dir);
  return !r.empty() && (r == real_top || (r.starts_with(real_top) && r[real_top.size()] == '/') || real_top == "/");
}

// A spec file inside the collection folder is stored relative to it, however it was given (an
// absolute path, "~/..."), so that a clone of the folder elsewhere still finds it. A URL, a
// relative path and a file outside the folder (a link out of it included) stay as given.
std::string contract_as_stored(const std::string& contract, const fs::path& top) {
  if (contract.empty() || contract.find("://") != std::string::npos) return contract;
  const fs::path typed = expand_home(contract);
  if (!typed.is_absolute()) return contract;
  const std::string real_top = real(top);
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(typed, ec);
  if (real_top.empty() || ec) return contract;
  const fs::path rel = resolved.lexically_relative(fs::path(real_top));
  if (rel.empty() || rel == "." || *rel.begin() == "..") return contract;
  return rel.generic_string();
}

// Refuses a write whose directory (or, before it is made, its nearest existing ancestor) resolves
// outside the top: a folder directory that is a link must not carry the save out of the collection.
Status check_write_inside(const std::string& real_top, const fs::path& dir, const fs::path& shown) {
  fs::path probe = dir;
  struct stat st {};
  while (!probe.empty() && ::lstat(probe.c_str(), &st) != 0 && errno == ENOENT && probe.has_parent_path() &&
         probe.parent_path() != probe) {
    probe = probe.parent_path();
  }
  if (inside(real_top, probe)) return {};
  return make_error(Errc::conflict,
                    path_text(shown) + ": not written: its folder is a link that leads out of the collection folder");
}

// A removal lasts only once the folder that held the entry is flushed.
Status sync_parents(const std::vector<fs::path>& removed) {
  std::set<std::string> done;
  for (const auto& p : removed) {
    const fs::path dir = p.parent_path();
    if (!done.insert(dir.string()).second) continue;
    if (Status st = util::sync_directory(dir); !st) return io_error(dir, st.error().osError != 0 ? st.error().osError : EIO);
  }
  return {};
}

}  // namespace

Result<bool> save_in_place(const Edits& edits, const Collection& base, const fs::path& top, const RequestFiles& files,
                           const util::FileLock* held) {
  if (edits.meta || edits.requests.empty()) return false;
  // A ".env" that is no plain file (a link out of the folder, a directory) makes a whole save
  // refuse the folder; the user hears of it from that save, not after a later one.
  struct stat env {};
  if (::lstat((top / ".env").c_str(), &env) == 0 && !S_ISREG(env.st_mode)) return false;
  // The edited requests as BASE holds them (the first of a repeated id), found in one pass: a
  // save changes a few of many.
  std::map<std::string_view, const model::HttpRequest*> before;
  for (const auto& [id, r] : edits.requests) before.emplace(id, nullptr);
  std::size_t missing = before.size();
  for (auto r = base.requests.begin(); missing > 0 && r != base.requests.end(); ++r) {
    auto it = before.find(r->id);
    if (it != before.end() && !it->second) it->second = &*r, --missing;
  }
  // Every edit checked before anything is written.
  std::vector<std::pair<fs::path, std::string>> texts;
  for (const auto& [id, r] : edits.requests) {
    auto was = before.find(id);
    auto file = files.find(id);
    if (!r || !was->second || file == files.end() || was->second->folderId != r->folderId) return false;
    SecretMap secrets;
    model::HttpRequest copy = model::HttpRequest::clone(*r);
    copy.folderId.reset();
    extract_secrets(id, copy.auth, copy.headers, secrets);
    model::HttpRequest old = model::HttpRequest::clone(*was->second);
    extract_secrets(id, old.auth, old.headers, secrets);
    if (!secrets.empty()) return false;  // ".env" changes with it
    texts.emplace_back(top / file->second, write_request_toml(copy));
  }
  std::optional<util::FileLock> own;
  if (!held) {
    auto taken = util::FileLock::acquire(top, kFolderLockWait);
    if (!taken) return std::move(taken).error();
    own.emplace(std::move(*taken));
  }
  for (const auto& [path, text] : texts) {
    if (auto wrote = write_if_changed(path, text); !wrote) return std::move(wrote).error();
  }
  return true;
}

Status check_not_other_collection(const Collection& c, const fs::path& top) {
  if (auto existing = read_meta(top / kCollectionFile); existing && !existing->id.empty() && existing->id != c.id) {
    return make_error(Errc::conflict, path_text(top) + " already holds the collection \"" + existing->name + "\" (id " +
                                          existing->id + "); saving another collection there would destroy it");
  }
  return {};
}

Result<SaveSummary> save_collection(const Collection& c, const fs::path& top, const RequestFiles& former,
                                    const util::FileLock* held) {
  if (Status st = make_dirs(top, top); !st) return std::move(st).error();
  // Another copy of the program writing this folder now finishes first; one stuck is waited
  // for only so long.
  std::optional<util::FileLock> own;
  if (!held) {
    auto taken = util::FileLock::acquire(top, kFolderLockWait);
    if (!taken) return std::move(taken).error();
    own.emplace(std::move(*taken));
  }

  auto reader = FolderReader::open(top);
  if (!reader) return std::move(reader).error();
  Scan scan;
  scan_existing(*reader, fs::path(), kCollectionFile, 0, scan);
  Planner plan(top, scan);
  SecretMap secrets;

  // Place the folders.
  const auto tree = folders_in_tree_order(c);
  std::map<std::string, fs::path> folder_dir;
  std::map<std::string, std::vector<std::string>> child_names;  // parent id ("" for the top) -> names
  std::set<std::string> top_level;  // folder ids placed at the top
  for (const auto& [folder, parent] : tree) {
    const fs::path parent_dir = parent ? folder_dir[*parent] : fs::path();
    std::optional<fs::path> existing;
    if (auto it = scan.folders.find(folder->id); it != scan.folders.end()) existing = it->second;
    const fs::path chosen = plan.file_name(parent_dir, existing, slug(folder->name, "", "folder"), "");
    child_names[parent ? "/" + *parent : std::string()].push_back(chosen.filename().string());
    folder_dir[folder->id] = chosen;
  }

  // Requests, in the collection's order.
  std::vector<PlannedFile> files;
  RequestFiles summary_files;
  std::map<std::string, std::vector<std::string>> request_names;  // dir key -> file names
  for (const auto& r : c.requests) {
    fs::path dir;
    if (r.folderId) {
      if (auto it = folder_dir.find(*r.folderId); it != folder_dir.end()) dir = it->second;
    }
    std::optional<fs::path> existing, was;
    if (auto it = scan.requests.find(r.id); it != scan.requests.end()) existing = it->second;
    if (auto it = former.find(r.id); it != former.end()) was = it->second;
    const fs::path chosen = plan.file_name(dir, existing, slug(r.name, r.method, r.url), ".toml", was);
    model::HttpRequest copy = model::HttpRequest::clone(r);
    copy.folderId.reset();
    const model::HttpRequest* stored = nullptr;
    if (existing) {
      if (auto it = scan.requestRecords.find(path_key(*existing)); it != scan.requestRecords.end()) stored = &it->second;
    }
    extract_secrets(r.id, copy.auth, copy.headers, secrets,
                    stored ? stored_names(&stored->auth, &stored->headers) : StoredNames{});
    const bool unchanged = holds(scan.requestRecords, chosen, copy);
    files.push_back({chosen, unchanged ? std::string() : write_request_toml(copy), unchanged});
    request_names[path_key(dir)].push_back(chosen.filename().string());
    summary_files.emplace(r.id, chosen);
  }

  // "folder.toml" of each folder, then "collection.toml".
  for (const auto& [folder, parent] : tree) {
    FolderMeta meta;
    meta.id = folder->id;
    meta.name = folder->name;
    const fs::path& dir = folder_dir[folder->id];
    meta.order = request_names[path_key(dir)];
    meta.folders = child_names["/" + folder->id];
    model::Auth auth = model::Auth::clone(folder->auth);
    meta.headers = folder->headers;
    const FolderMeta* stored = nullptr;
    if (auto was = scan.folders.find(folder->id); was != scan.folders.end()) {
      if (auto it = scan.metaRecords.find(path_key(was->second / kFolderFile)); it != scan.metaRecords.end()) stored = &it->second;
    }
    extract_secrets(folder->id, auth, meta.headers, secrets, stored_names(stored && stored->auth ? &*stored->auth : nullptr, stored ? &stored->headers : nullptr));
    if (!auth.is_inherit()) meta.auth = auth;
    meta.description = folder->description;
    const bool unchanged = holds(scan.metaRecords, dir / kFolderFile, meta);
    files.push_back({dir / kFolderFile, unchanged ? std::string() : write_meta(meta), unchanged});
  }
  {
    FolderMeta meta;
    meta.id = c.id;
    meta.name = c.name;
    meta.order = request_names[path_key(fs::path())];
    meta.folders = child_names[std::string()];
    model::Auth auth = model::Auth::clone(c.auth);
    meta.headers = c.headers;
    auto stored = scan.metaRecords.find(path_key(fs::path(kCollectionFile)));
    const FolderMeta* was = stored != scan.metaRecords.end() ? &stored->second : nullptr;
    extract_secrets(c.id.empty() ? "collection" : c.id, auth, meta.headers, secrets,
                    stored_names(was && was->auth ? &*was->auth : nullptr, was ? &was->headers : nullptr));
    if (!auth.is_none()) meta.auth = auth;
    meta.description = c.description;
    meta.contract = contract_as_stored(c.contract, top);
    const bool unchanged = holds(scan.metaRecords, fs::path(kCollectionFile), meta);
    files.push_back({fs::path(kCollectionFile), unchanged ? std::string() : write_meta(meta), unchanged});
  }

  struct stat env_stat {};
  const bool env_exists = ::lstat((top / ".env").c_str(), &env_stat) == 0;
  std::optional<std::string> env;
  if (!c.variables.empty() || !secrets.empty() || env_exists) {
    // The old text's own lines are kept; a ".env" the load refused (a link out of the folder...) is
    // neither read nor replaced.
    auto old_env = read_utf8(*reader, ".env");
    if (!old_env && is_refusal(old_env.error()) && S_ISLNK(env_stat.st_mode))
      return make_error(Errc::conflict, path_text(top / ".env") + ": not written: " + old_env.error().detail);
    auto text = env_text(c.variables, secrets, old_env ? &*old_env : nullptr);
    if (!text) return make_error(text.error().code, path_text(top / ".env") + ": " + text.error().message);
    env = std::move(*text);
  }

  // Written so that a crash between steps never leaves secrets committable, nor references to
  // secrets that exist nowhere: ".gitignore", ".env", then the TOML files.
  SaveSummary summary;
  summary.files = std::move(summary_files);
  auto note = [&](const Result<bool>& wrote, const fs::path& p) -> Status {
    if (!wrote) return wrote.error();
    if (*wrote) summary.written.push_back(p);
    return {};
  };
  if (Status st = note(ensure_gitignore(top), top / ".gitignore"); !st) return std::move(st).error();
  if (env) {
    if (Status st = note(write_if_changed(top / ".env", *env, FileKind::secret), top / ".env"); !st) return std::move(st).error();
    // The plain variables go with the collection into git too, their secrets left empty; with
    // nothing to share (a ".env" left after deletes) none is made in the user's repository, and
    // one that is there is kept up to date.
    struct stat shared_stat {};
    if (!c.variables.empty() || !secrets.empty() || ::lstat((top / kSharedEnvFile).c_str(), &shared_stat) == 0) {
      auto shared = shared_env_text(c.variables, secrets);
      if (!shared) return make_error(shared.error().code, path_text(top / kSharedEnvFile) + ": " + shared.error().message);
      if (Status st = note(write_if_changed(top / kSharedEnvFile, *shared, FileKind::plain), top / kSharedEnvFile); !st)
        return std::move(st).error();
    }
  }
  const std::string real_top = real(top);
  const auto is_meta = [](const fs::path& rel) { return rel.filename() == kFolderFile || rel.filename() == kCollectionFile; };
  std::set<std::string> written;
  // The request files, or the metadata files that list them.
  const auto write_files = [&](bool meta) -> Status {
    for (const auto& f : files) {
      if (is_meta(f.rel) != meta) continue;
      if (f.unchanged) {
        written.insert(path_key(f.rel));
        continue;
      }
      const fs::path path = top / f.rel;
      if (Status st = check_write_inside(real_top, path.parent_path(), path); !st) return st;
      if (Status st = make_dirs(path.parent_path(), f.rel.filename() == kFolderFile ? path.parent_path() : path); !st) return st;
      if (Status st = note(write_if_changed(path, f.text), path); !st) return st;
      written.insert(path_key(f.rel));
    }
    return {};
  };
  // Stale request files (or "folder.toml" files), never through a link that leads out of the top.
  std::map<std::string, std::string> request_at;  // path key -> id
  for (const auto& [id, rel] : scan.requests) request_at.emplace(path_key(rel), id);
  const auto remove_stale = [&](bool meta) -> Status {
    std::vector<fs::path> removed;
    for (const auto& rel : scan.removalCandidates) {
      if (is_meta(rel) != meta || written.count(path_key(rel))) continue;
      const fs::path path = top / rel;
      if (!regular_file_at(path) || !inside(real_top, path.parent_path())) continue;
      if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) continue;
        return io_error(path, errno);
      }
      removed.push_back(path);
      summary.removed.push_back(path);
      if (auto it = request_at.find(path_key(rel)); it != request_at.end()) summary.removedRequests[it->second] = rel;
    }
    return sync_parents(removed);
  };
  // A deleted request's file goes before the metadata that no longer lists it is written: a cut
  // in between leaves an order naming a file that is gone (passed over by the load), never a file
  // no order names, which the load takes for one added by hand and brings back.
  if (Status st = write_files(false); !st) return std::move(st).error();
  if (Status st = remove_stale(false); !st) return std::move(st).error();
  if (Status st = write_files(true); !st) return std::move(st).error();
  if (Status st = remove_stale(true); !st) return std::move(st).error();

  // Folder directories left empty, deepest first.
  std::vector<fs::path> emptied;
  std::vector<fs::path> dirs = scan.folderDirs;
  auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  std::stable_sort(dirs.begin(), dirs.end(), [&](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
  for (const auto& rel : dirs) {
    if (plan.used(rel)) continue;
    const fs::path path = top / rel;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !inside(real_top, path)) continue;
    auto entries = list_dir(path);
    if (!entries || !entries->empty()) continue;
    if (::rmdir(path.c_str()) != 0) return io_error(path, errno);
    summary.removed.push_back(path);
    emptied.push_back(path);
  }
  if (Status st = sync_parents(emptied); !st) return std::move(st).error();
  return summary;
}

}  // namespace molvek::store
