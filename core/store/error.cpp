/*
 * Builds the store's error values, each message starting with the path it concerns.
 */
#include "core/store/error.hpp"

#include <cstring>

#include "core/util/files.hpp"
#include "core/util/utf8.hpp"

namespace molvek::store {
std::string path_text(const std::filesystem::path& path) { return util::lossy_utf8(path.native()); }

Error io_error(const std::filesystem::path& path, int os_error) {
  // The caller passes the error number in, so a later change of errno cannot alter the report.
  return make_os_error(path_text(path) + ": " + util::os_error_text(os_error), os_error, std::strerror(os_error));
}

Error toml_error(std::string_view path, std::string_view message) {
  // The message is passed a second time without the path.
  return make_error(Errc::invalid_input, std::string(path) + ": " + std::string(message), std::string(message));
}

Error not_collection(std::string_view path) {
  return make_error(Errc::not_found,
                    std::string(path) + " is not a Molvek collection folder (no collection.toml)");
}

}  // namespace molvek::store
