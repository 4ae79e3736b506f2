#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/util/files.hpp"
#include "core/util/paths.hpp"
#include "core/util/time.hpp"

namespace molvek::util {

namespace fs = std::filesystem;

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

fs::path temp_sibling(const fs::path& path, std::string_view tmp_extension) {
  fs::path sibling = path;
  sibling.replace_extension();
  return sibling.string() + "." + std::string(tmp_extension);
}

namespace {

Error io_error(const std::string& what, const fs::path& path, int err, std::string_view step = kReplaceWriteFailed) {
  Error e = make_os_error(what + " " + path.string() + ": " + std::strerror(err), err, std::strerror(err));
  e.kind = step;
  return e;
}

// Flushes the folder entry so the rename itself survives a crash.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

Status replace_file(const fs::path& path, std::string_view bytes, const ReplaceOptions& opts) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);

  mode_t mode = static_cast<mode_t>(opts.mode);
  struct stat st {};
  if (opts.keepExistingMode && ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  const fs::path tmp = temp_sibling(path, opts.tmpExtension);
  ::unlink(tmp.c_str());  // a stale sibling from a crash would keep its old mode
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return io_error("Could not write", tmp, errno);
  ::fchmod(fd, mode);  // the umask must not widen or narrow what was asked

  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return io_error("Could not write", tmp, err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return io_error("Could not write", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return io_error("Could not replace", path, err, kReplaceRenameFailed);
  }
  sync_folder(path.parent_path());
  return {};
}

std::string os_error_text(int os_error) {
  return std::string(std::strerror(os_error)) + " (os error " + std::to_string(os_error) + ")";
}

Status write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  auto failure = [&](int err) { return make_os_error(path.string() + ": " + os_error_text(err), err, std::strerror(err)); };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return failure(errno);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return failure(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return failure(errno);
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    if (err == ENOENT) return make_error(Errc::not_found, "No such file " + path.string());
    return io_error("Could not read", path, err);
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return io_error("Could not read", path, errno);
  return ss.str();
}

void move_aside(const fs::path& path, std::string_view why) {
  fs::path bad = path.string() + ".bad";
  if (::rename(path.c_str(), bad.c_str()) == 0)
    std::cerr << path.string() << " could not be read (" << why << "); kept it as " << bad.string() << "\n";
}

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

static fs::path xdg_dir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v && fs::path(v).is_absolute()) return fs::path(v) / kAppIdentifier;
  return home_dir() / fallback / kAppIdentifier;
}

fs::path data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
fs::path config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

}  // namespace molvek::util
