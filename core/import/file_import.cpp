// The file and folder import: a Bruno collection folder, a collection folder of this program's own
// format (answered as stored: no source, its own ids), or one file given to the format detection.
// Reads only, bounded: a file is read when it is a regular file of at most the document bound.

#include "core/import/file_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/import/bruno.hpp"
#include "core/import/document.hpp"
#include "core/import/formats.hpp"
#include "core/store/error.hpp"
#include "core/store/listing.hpp"
#include "core/store/store.hpp"
#include "core/util/files.hpp"
#include "core/util/utf8.hpp"

namespace molvek::import {

namespace fs = std::filesystem;

namespace {

Error file_error(const std::string& shown, std::string_view why) { return import_error(shown + ": " + std::string(why)); }

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ImportOutcome import_folder(const fs::path& path, ImportStop* stop) {
  auto reader = store::FolderReader::open(path);
  if (reader && reader->regular_file("bruno.json")) return bruno::import_bruno_folder(path, stop);
  auto loaded = store::load_collection(path, store::path_text(path));
  if (!loaded) return import_error(loaded.error().message);
  ImportResult result;
  result.collection = std::move(*loaded);
  return result;
}

// The file's text when it is a regular file of valid UTF-8 within the document bound.
Result<std::string> read_text(const fs::path& path) {
  const std::string shown = store::path_text(path);
  // O_NONBLOCK: a FIFO never blocks the open; read_regular then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return file_error(shown, util::os_error_text(errno));
  const std::size_t bound = DocumentLimits{}.maxBytes;
  auto text = util::read_regular(fd, bound);
  if (!text) {
    const Error& e = text.error();
    if (e.kind == util::kNotRegularFile) return file_error(shown, "not a regular file (a device, FIFO or socket is never read)");
    if (e.kind == util::kFileTooLarge) return file_error(shown, "larger than the " + std::to_string(bound >> 20) + " MiB an import may read");
    return file_error(shown, util::os_error_text(e.osError));
  }
  if (!util::is_utf8(*text)) return file_error(shown, "stream did not contain valid UTF-8");
  return text;
}

}  // namespace

ImportOutcome import_file(const fs::path& path, ImportStop* stop) {
  if (is_folder(path)) return import_folder(path, stop);
  auto text = read_text(path);
  if (!text) return std::move(text).error();
  return import_any(*text, util::lossy_utf8(path.filename().string()), stop);
}

Result<std::string> import_file_json(const fs::path& path, ImportStop* stop) {
  if (is_folder(path)) {
    auto outcome = import_folder(path, stop);
    if (!outcome) return std::move(outcome).error();
    return outcome->to_json();
  }
  auto text = read_text(path);
  if (!text) return std::move(text).error();
  return import_any_json(*text, util::lossy_utf8(path.filename().string()), stop);
}

}  // namespace molvek::import
