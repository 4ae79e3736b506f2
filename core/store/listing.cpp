#include "core/store/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/store/error.hpp"

namespace molvek::store {

Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return io_error(dir, errno);
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      const int err = errno;
      ::closedir(d);
      if (err != 0) return io_error(dir, err);
      break;
    }
    const std::string raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    DirEntry entry{raw, lossy_utf8(raw)};
    struct stat st {};
    // Relative to the open directory: no path to build, and the kernel resolves one component.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0) {
      entry.is_dir = S_ISDIR(st.st_mode);
      entry.is_file = S_ISREG(st.st_mode);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

bool dir_key(const std::filesystem::path& dir, DirKey& key) {
  struct stat st {};
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return false;
  key = {st.st_dev, st.st_ino};
  return true;
}

bool enter_once(const std::filesystem::path& dir, Visited& visited) {
  DirKey key;
  if (!dir_key(dir, key)) return false;
  return visited.insert(key).second;
}

}  // namespace molvek::store
