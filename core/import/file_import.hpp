#pragma once
// What the user picked in a file or folder dialog, imported: a Bruno collection folder, a
// collection folder of this program's own format, or one file of any supported format.

#include <filesystem>

#include "core/import/result.hpp"

namespace molvek::import {

/// A folder holding a regular "bruno.json" is a Bruno collection; any other folder is read as a
/// collection folder of this program (the collection as stored: no source, its own ids); a file
/// is read as UTF-8 text (a regular file within the document bound, never a device or FIFO) and
/// detected by content and name. Errors: "{path}: {why}" for a file that cannot be read, the
/// store's texts for a collection folder, and the importers' texts otherwise.
ImportOutcome import_file(const std::filesystem::path& path, ImportStop* stop = nullptr);
/// The same import as the JSON text of its result, a file's requests written as they are made
/// (see import_any_json). STOP as for import_any.
Result<std::string> import_file_json(const std::filesystem::path& path, ImportStop* stop = nullptr);

}  // namespace molvek::import
