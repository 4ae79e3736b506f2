#include "app/folders/workspace.hpp"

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

}  // namespace

molvek::Result<fs::path> workspace_file(const fs::path& data_dir) {
  if (data_dir.empty()) return make_error(Errc::not_found, "could not determine the application data directory");
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return molvek::make_os_error(molvek::util::os_error_text(ec.value()), ec.value());
  return data_dir / "workspace.json";
}

molvek::Result<json> load_workspace_file(const fs::path& file, store::FingerprintRegistry& registry) {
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

molvek::Status save_workspace_folders(const json& workspace, store::FingerprintRegistry& registry,
                                      const std::function<void(const std::string& path)>& changed) {
  std::vector<std::string> changed_paths;
  if (workspace.is_object() && workspace.contains("collections") && workspace["collections"].is_array()) {
    for (const auto& entry : workspace["collections"]) {
      if (!folder_backed(entry) || entry.contains("error")) continue;
      auto collection = model::Collection::from_value(entry);
      if (!collection) return std::move(collection).error();
      const std::string shown = collection->path.value_or(entry["path"].get<std::string>());
      const fs::path folder = store::expand_home(shown);
      std::string content = content_of(*collection);
      auto lock = registry.lock();
      const auto known = registry.find(folder);
      if (known && store::fingerprint(folder) != *known) {
        changed_paths.push_back(shown);
        continue;
      }
      if (known && registry.holds_content(folder, content)) continue;  // the files hold it already
      auto saved = store::save_collection(*collection, folder);
      if (!saved) return std::move(saved).error();
      registry.remember(folder, store::fingerprint(folder));
      registry.remember_content(folder, std::move(content));
    }
  }
  for (const auto& path : changed_paths) changed(path);
  return {};
}

molvek::Status write_workspace_file(const json& workspace, const fs::path& file) {
  molvek::util::ReplaceOptions opts;
  opts.tmpExtension = "json.tmp";
  opts.mode = 0600;
  const std::string text = workspace.dump(2, ' ', false, json::error_handler_t::replace);
  return molvek::util::replace_file(file, text, opts);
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
    auto saved = store::save_collection(c, folder);
    if (!saved) st = std::move(saved).error();
  }
  registry.remember(folder, store::fingerprint(folder));
  if (st) registry.remember_content(folder, content_of(c));
  return st;
}

}  // namespace molvek_lib::folders
