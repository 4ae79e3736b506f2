#pragma once
// "workspace.json" and the collection folders inside it: the command bodies' core, JSON in and
// JSON out, so it can be driven without the desktop shell.

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model/collection.hpp"
#include "core/store/watch.hpp"
#include "core/util/result.hpp"

namespace molvek_lib::folders {

using json = nlohmann::ordered_json;

/// DATA_DIR/workspace.json, creating DATA_DIR (and its parents) when missing.
molvek::Result<std::filesystem::path> workspace_file(const std::filesystem::path& data_dir);

/// The stored workspace with each folder-backed entry read afresh from its folder (an "error"
/// member when that fails, the others still load), or null when the file does not exist. Files of a
/// folder refused unread (links out of it, devices, FIFOs, oversized) are listed in a "fileErrors"
/// member of that collection. Records each folder's fingerprint.
molvek::Result<json> load_workspace_file(const std::filesystem::path& file, molvek::store::FingerprintRegistry& registry);

/// Writes each folder-backed entry (a "path" string, no "error") to its folder unless another program
/// changed the folder since this process last read or wrote it; those paths go to `changed`, in order,
/// once every folder is written. The first failure ends it.
molvek::Status save_workspace_folders(const json& workspace, molvek::store::FingerprintRegistry& registry,
                                      const std::function<void(const std::string& path)>& changed);

/// Writes the whole value, as received, pretty-printed, through a "json.tmp" sibling; created 0600
/// since the workspace holds the collections' secrets.
molvek::Status write_workspace_file(const json& workspace, const std::filesystem::path& file);

/// Loads one folder under the registry lock and records its fingerprint whatever the outcome;
/// refused files as a "fileErrors" member, as above.
molvek::Result<json> load_folder_value(const std::string& path, molvek::store::FingerprintRegistry& registry);

/// Saves one collection to PATH without comparing fingerprints (refusing a folder that holds another
/// collection), and records the new fingerprint whatever the outcome.
molvek::Status save_folder(const molvek::model::Collection& collection, const std::string& path,
                           molvek::store::FingerprintRegistry& registry);

}  // namespace molvek_lib::folders
