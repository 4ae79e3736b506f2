#include "app/folders/workspace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/json/json.hpp"
#include "core/model/collection.hpp"
#include "core/store/error.hpp"
#include "core/store/fingerprint.hpp"
#include "core/store/layout.hpp"
#include "core/store/store.hpp"
#include "core/util/files.hpp"

namespace molvek_lib::folders {
namespace {

namespace fs = std::filesystem;
using molvek::Errc;
using molvek::make_error;
namespace store = molvek::store;
namespace model = molvek::model;

// Loads FOLDER and records its fingerprint; the caller holds the registry lock. Files refused
// unread go to REFUSED. A fault that escapes the store (a bug met by a hostile file) fails this
// collection alone.
molvek::Result<model::Collection> load_locked(const fs::path& folder, store::FingerprintRegistry& registry,
                                              std::vector<molvek::Error>& refused) {
  molvek::Result<model::Collection> loaded = make_error(Errc::internal, "");
  try {
    loaded = store::load_collection(folder, store::path_text(folder), &refused);
  } catch (const std::exception& e) {
    loaded = make_error(Errc::internal, store::path_text(folder) + ": the folder could not be read (" + e.what() + ")");
  }
  registry.remember(folder, store::fingerprint(folder));
  return loaded;
}

// The collection as the registry remembers it: its value's JSON text.
std::string content_of(const model::Collection& c) {
  return c.to_value().dump(-1, ' ', false, json::error_handler_t::replace);
}

// The texts of the refused files, as the collection's "fileErrors" member.
json file_errors(const std::vector<molvek::Error>& refused) {
  json out = json::array();
  for (const auto& e : refused) out.push_back(e.message);
  return out;
}

bool folder_backed(const json& entry) {
  return entry.is_object() && entry.contains("path") && entry["path"].is_string();
}

std::string text_member(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

FolderFailure failure_of(const json& entry, std::string error) {
  return {text_member(entry, "id"), text_member(entry, "name"), text_member(entry, "path"), std::move(error)};
}

// Writes C to FOLDER under the registry lock. Success records the new fingerprint and CONTENT, and
// the request files it removed, so an undone delete writes its file again under the same name; a
// failure records no new fingerprint, only what it left as ours (see remember_failed_write). A fault
// that escapes the store fails this collection alone.
molvek::Status save_locked(const model::Collection& c, const fs::path& folder, store::FingerprintRegistry& registry,
                           std::string content) {
  molvek::Status st;
  try {
    auto saved = store::save_collection(c, folder, registry.removed_files(folder));
    if (saved) registry.remember_removed_files(folder, saved->removedRequests);
    else st = std::move(saved).error();
  } catch (const std::exception& e) {
    st = make_error(Errc::internal, store::path_text(folder) + ": the folder could not be written (" + e.what() + ")");
  }
  if (!st) {
    registry.remember_failed_write(folder, store::fingerprint(folder));
    return st;
  }
  registry.remember(folder, store::fingerprint(folder));
  registry.remember_content(folder, std::move(content));
  return st;
}

}  // namespace

molvek::Result<fs::path> workspace_file(const fs::path& data_dir) {
  if (data_dir.empty()) return make_error(Errc::not_found, "could not determine the application data directory");
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return molvek::make_os_error(molvek::util::os_error_text(ec.value()), ec.value());
  return data_dir / "workspace.json";
}

molvek::Result<json> load_workspace_file(const fs::path& file, store::FingerprintRegistry& registry,
                                         const std::function<bool()>& go_on) {
  auto text = molvek::util::read_file(file);
  if (!text) {
    if (text.error().code == Errc::not_found) return json(nullptr);
    return make_error(Errc::io, text.error().message);
  }
  auto value = molvek::json::read_text<json>(*text);
  if (!value) return make_error(Errc::invalid_input, file.string() + ": " + value.error().message);
  json workspace = std::move(*value);
  if (workspace.is_object() && workspace.contains("collections") && workspace["collections"].is_array()) {
    for (auto& entry : workspace["collections"]) {
      if (!folder_backed(entry)) continue;
      if (go_on && !go_on()) return make_error(Errc::cancelled, "Loading the workspace was cancelled.");
      const fs::path folder = store::expand_home(entry["path"].get<std::string>());
      std::vector<molvek::Error> refused;
      molvek::Result<model::Collection> loaded = [&] {
        auto lock = registry.lock();
        return load_locked(folder, registry, refused);
      }();
      if (!loaded) {
        entry["error"] = loaded.error().message;
        continue;
      }
      {
        // As the files hold it: an entry whose own id differs is written once, so the two agree.
        auto lock = registry.lock();
        registry.remember_content(folder, content_of(*loaded));
      }
      if (entry.contains("id") && entry["id"].is_string()) loaded->id = entry["id"].get<std::string>();
      entry = loaded->to_value();
      if (!refused.empty()) entry["fileErrors"] = file_errors(refused);
    }
  }
  return workspace;
}

std::vector<FolderFailure> save_workspace_folders(const json& workspace, store::FingerprintRegistry& registry,
                                                  const std::function<void(const std::string& path)>& changed) {
  std::vector<FolderFailure> failed;
  std::vector<std::string> changed_paths;
  if (workspace.is_object() && workspace.contains("collections") && workspace["collections"].is_array()) {
    for (const auto& entry : workspace["collections"]) {
      if (!folder_backed(entry) || entry.contains("error")) continue;
      auto collection = model::Collection::from_value(entry);
      if (!collection) {
        failed.push_back(failure_of(entry, collection.error().message));
        continue;
      }
      const std::string shown = collection->path.value_or(entry["path"].get<std::string>());
      const fs::path folder = store::expand_home(shown);
      std::string content = content_of(*collection);
      auto lock = registry.lock();
      if (!registry.left_by_us(folder, store::fingerprint(folder))) {
        changed_paths.push_back(shown);
        continue;
      }
      if (registry.find(folder) && registry.holds_content(folder, content)) continue;  // the files hold it already
      if (auto saved = save_locked(*collection, folder, registry, std::move(content)); !saved) {
        failed.push_back(failure_of(entry, saved.error().message));
      }
    }
  }
  for (const auto& path : changed_paths) changed(path);
  return failed;
}

json save_answer(const std::vector<FolderFailure>& failed, const std::optional<fs::path>& other_copy) {
  if (failed.empty() && !other_copy) return nullptr;
  json list = json::array();
  for (const auto& f : failed) list.push_back({{"id", f.id}, {"name", f.name}, {"path", f.path}, {"error", f.error}});
  json answer = {{"failed", std::move(list)}};
  if (other_copy) answer["otherCopy"] = other_copy->string();
  return answer;
}

WorkspaceFileStamp::Stamp WorkspaceFileStamp::stamp_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void WorkspaceFileStamp::note(const fs::path& file) {
  std::lock_guard lock(mutex_);
  last_ = stamp_of(file);
}

bool WorkspaceFileStamp::changed_since(const fs::path& file) {
  std::lock_guard lock(mutex_);
  return last_ && !(*last_ == stamp_of(file));
}

namespace {

// An exclusive lock on a sibling of FILE for as long as the object lives; copies of the program
// that share the data folder take turns. Without a lock file (a read-only folder) the write goes
// on and fails on its own.
class FileLock {
 public:
  explicit FileLock(const fs::path& file) {
    const fs::path lock_path = fs::path(file) += ".lock";
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

molvek::Result<std::optional<fs::path>> write_workspace_file(const json& workspace, const fs::path& file,
                                                             WorkspaceFileStamp* stamp) {
  molvek::util::ReplaceOptions opts;
  opts.tmpExtension = "json.tmp";
  opts.mode = 0600;
  const std::string text = workspace.dump(2, ' ', false, json::error_handler_t::replace);
  FileLock lock(file);
  std::optional<fs::path> kept;
  if (stamp && stamp->changed_since(file)) {
    // Another copy wrote it: its version is kept, never reverted without a word.
    auto theirs = molvek::util::read_file(file);
    if (theirs) {
      const fs::path copy = file.parent_path() / kOtherCopyName;
      if (auto st = molvek::util::replace_file(copy, *theirs, opts); !st) return std::move(st).error();
      kept = copy;
    }
  }
  if (auto st = molvek::util::replace_file(file, text, opts); !st) return std::move(st).error();
  if (stamp) stamp->note(file);
  return kept;
}

molvek::Result<json> load_folder_value(const std::string& path, store::FingerprintRegistry& registry) {
  const fs::path folder = store::expand_home(path);
  auto lock = registry.lock();
  std::vector<molvek::Error> refused;
  auto loaded = load_locked(folder, registry, refused);
  if (!loaded) return std::move(loaded).error();
  registry.remember_content(folder, content_of(*loaded));
  std::string text;
  loaded->write_json(text);
  if (!refused.empty() && text.ends_with('}')) {
    text.pop_back();
    text += ",\"fileErrors\":" + file_errors(refused).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
  }
  return json(std::move(text));
}

molvek::Status save_folder(const model::Collection& c, const std::string& path, store::FingerprintRegistry& registry) {
  const fs::path folder = store::expand_home(path);
  auto lock = registry.lock();
  molvek::Status st = store::check_not_other_collection(c, folder);
  if (st) {
    auto saved = store::save_collection(c, folder, registry.removed_files(folder));
    if (saved) registry.remember_removed_files(folder, saved->removedRequests);
    else st = std::move(saved).error();
  }
  registry.remember(folder, store::fingerprint(folder));
  if (st) registry.remember_content(folder, content_of(c));
  return st;
}

void SavesInFlight::begin() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void SavesInFlight::end() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

bool SavesInFlight::wait_idle(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, bound, [this] { return running_ == 0; });
}

}  // namespace molvek_lib::folders
