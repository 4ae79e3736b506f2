/*
 * Reads, replaces, appends to and locks files through POSIX calls, and finds the user's data and
 * configuration folders. A replacement makes the parent folders, writes a sibling file and renames
 * it over the target, so a reader sees the old bytes or the new ones. If asked to be durable, it
 * flushes the file before the rename and the folder after it. Failures come back as values that
 * carry the system's error number, which the code saves before cleanup calls can change it.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// The system clock can be set back, so two readings may be out of order; the lock's deadline below
// uses steady_clock instead.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The extension is replaced, not added to: "dir/state.json" with "tmp" gives "dir/state.tmp".
// Staying in the same folder keeps the later rename within one file system.
fs::path temp_sibling(const fs::path& path, std::string_view tmp_extension) {
  fs::path sibling = path;
  sibling.replace_extension();
  return sibling.string() + "." + std::string(tmp_extension);
}

namespace {

// `step` becomes the error's kind, by which a caller can tell a failed write from a failed rename.
Error io_error(const std::string& what, const fs::path& path, int err, std::string_view step = kReplaceWriteFailed) {
  Error e = make_os_error(what + " " + path.string() + ": " + std::strerror(err), err, std::strerror(err));
  e.kind = step;
  return e;
}

}  // namespace

Status sync_directory(const fs::path& folder) {
  // The parent_path() of a bare file name is empty, and means the current folder.
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return io_error("Could not flush the folder", dir, errno);
  const int rc = ::fsync(fd);
  // Saved here because close() may overwrite errno.
  const int err = errno;
  ::close(fd);
  // EINVAL: a file system that cannot flush a folder (some FUSE and network mounts) has nothing to lose.
  if (rc != 0 && err != EINVAL) return io_error("Could not flush the folder", dir, err);
  return {};
}

// Works from the top down by recursion: for "a/b/c" with only "a" there, it makes "a/b", flushes
// "a", then makes "a/b/c" and flushes "a/b". Folders that exist are left as they are and not
// flushed.
Status make_directories(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return io_error("Could not create the folder", dir, ENOTDIR);
  }
  // The root is its own parent; without the second test the recursion would not end there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (Status up = make_directories(dir.parent_path()); !up) return up;
  }
  if (::mkdir(dir.c_str(), 0777) != 0) {
    // Another process or thread may have made the folder since the stat above; that counts as
    // success.
    if (errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return io_error("Could not create the folder", dir, errno);
  }
  // The new entry lives in its parent: flushed there, it survives a power loss.
  return sync_directory(dir.has_parent_path() ? dir.parent_path() : fs::path("."));
}

namespace {

// Writes all of BYTES to FD; the error number, or 0.
int write_all(int fd, std::string_view bytes) {
  // write() may take fewer bytes than it was offered: if 6 of 10 go out, the next round offers the
  // other 4.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// A name of its own for each write, so two writers of one file (two copies of the program, two
// threads) never write into the same sibling.
fs::path unique_sibling(const fs::path& path, std::string_view tmp_extension) {
  // Shared by the threads of the process, while the process id keeps processes apart: "state.json"
  // may become "state.1234-1.tmp".
  static std::atomic<std::uint64_t> counter{0};
  fs::path sibling = path;
  sibling.replace_extension();
  return sibling.string() + "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "." +
         std::string(tmp_extension);
}

}  // namespace

Status replace_file(const fs::path& path, std::string_view bytes, const ReplaceOptions& opts) {
  if (path.has_parent_path()) {
    if (Status made = make_directories(path.parent_path()); !made) return made;
  }

  mode_t mode = static_cast<mode_t>(opts.mode);
  struct stat st {};
  // When there is no file yet, stat fails and the mode from the options is used.
  const bool kept = opts.keepExistingMode && ::stat(path.c_str(), &st) == 0;
  // Drops the file-type bits and keeps the permissions: 0100600 becomes 0600.
  if (kept) mode = st.st_mode & 07777;

  const fs::path tmp = opts.uniqueSibling ? unique_sibling(path, opts.tmpExtension) : temp_sibling(path, opts.tmpExtension);
  if (!opts.uniqueSibling) ::unlink(tmp.c_str());  // a stale sibling from a crash would keep its old mode
  // With a unique name, O_EXCL makes the open fail if the name is already there, rather than write
  // into a file someone else made.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (opts.uniqueSibling ? O_EXCL : 0), mode);
  if (fd < 0) return io_error("Could not write", tmp, errno);
  // The umask must not widen or narrow what was asked, unless a new file is to take it: open()
  // applied it already.
  if (kept || !opts.lessUmask) ::fchmod(fd, mode);

  if (const int err = write_all(fd, bytes); err != 0) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return io_error("Could not write", tmp, err);
  }
  // The flush has to come before the rename, or a power loss could leave the new name on a file
  // whose bytes did not reach the disk. close() is checked too, since some file systems report a
  // failed write only then.
  if ((opts.durable && ::fsync(fd) != 0) || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return io_error("Could not write", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return io_error("Could not replace", path, err, kReplaceRenameFailed);
  }
  if (!opts.durable) return {};
  // By now the new bytes are in place under the final name. An error here says only that the
  // rename may not survive a power loss, hence the rename kind.
  if (Status synced = sync_directory(path.parent_path()); !synced) {
    Error e = std::move(synced).error();
    e.kind = kReplaceRenameFailed;
    return e;
  }
  return {};
}

// Takes an exclusive flock, which binds only those who also ask for it. A folder is locked through
// its own descriptor; any other path is opened as a file, made if needed, and a symbolic link at
// its end is refused.
Result<FileLock> FileLock::acquire(const fs::path& path, std::chrono::milliseconds bound) {
  struct stat st {};
  const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const int fd = folder ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                        : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return io_error("Could not lock", path, errno);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Tried before the deadline is looked at, so a bound of zero still gets one attempt. The
    // returned FileLock takes over the descriptor.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
    const int err = errno;
    // Held by someone else, or cut short by a signal: both wait and try again, about every 10 ms.
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(fd);
      return io_error("Could not lock", path, err);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      // Dividing by a double keeps the fraction: 1500 ms reads "1.5".
      const auto secs = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count() / 1000.0;
      char waited[32];
      std::snprintf(waited, sizeof waited, "%.1f", secs);
      return make_error(Errc::timeout, path.string() + " is locked by another process (still after " + waited +
                                           " s); nothing was written, the change is kept");
    }
    ::usleep(10000);
  }
}

FileLock::~FileLock() {
  // Closing the descriptor releases the lock; the lock file itself stays on disk.
  if (fd_ >= 0) ::close(fd_);
}

std::string os_error_text(int os_error) {
  // On Linux, 2 gives "No such file or directory (os error 2)".
  return std::string(std::strerror(os_error)) + " (os error " + std::to_string(os_error) + ")";
}

// Writes into the file itself, emptied first: no sibling, no flush, no parent folders made. A
// failure partway leaves what was written so far. `mode` counts only for a new file, and the umask
// narrows it.
Status write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  auto failure = [&](int err) { return make_os_error(path.string() + ": " + os_error_text(err), err, std::strerror(err)); };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return failure(errno);
  if (const int err = write_all(fd, bytes); err != 0) {
    ::close(fd);
    return failure(err);
  }
  if (::close(fd) != 0) return failure(errno);
  return {};
}

Status append_line(const fs::path& path, std::string_view line, unsigned mode) {
  if (path.has_parent_path()) {
    if (Status made = make_directories(path.parent_path()); !made) return made;
  }
  // O_APPEND puts each write at the file's current end; read access is there for the pread of the
  // last byte below.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) return io_error("Could not write", path, errno);
  std::string text;
  text.reserve(line.size() + 2);
  struct stat st {};
  // Never a device or a FIFO.
  if (const int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL; err != 0) {
    ::close(fd);
    return io_error("Could not write", path, err);
  }
  // An empty file, or a last byte that cannot be read, counts as ending in a line feed, so no
  // extra one is added.
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
  if (last != '\n') text.push_back('\n');  // a line a cut left torn ends here
  text.append(line);
  text.push_back('\n');
  // The line and its line feeds go out from one buffer, so they normally land in a single write.
  if (const int err = write_all(fd, text); err != 0) {
    ::close(fd);
    return io_error("Could not write", path, err);
  }
  if (::close(fd) != 0) return io_error("Could not write", path, errno);
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    // A missing file gets a code of its own, so callers can tell it from one that cannot be read.
    if (err == ENOENT) return make_error(Errc::not_found, "No such file " + path.string());
    return io_error("Could not read", path, err);
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file sets the fail bit on `ss`, not the bad bit on `in`, so it gives an empty string
  // and no error.
  if (in.bad()) return io_error("Could not read", path, errno);
  return ss.str();
}

void move_aside(const fs::path& path, std::string_view why) {
  // Added after the full name: "state.json" becomes "state.json.bad", replacing an earlier file of
  // that name. If the rename fails, nothing is printed.
  fs::path bad = path.string() + ".bad";
  if (::rename(path.c_str(), bad.c_str()) == 0)
    std::cerr << path.string() << " could not be read (" << why << "); kept it as " << bad.string() << "\n";
}

// HOME wins when set and not empty, then the user's passwd entry; with neither, the path is empty.
fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

static fs::path xdg_dir(const char* var, const char* fallback) {
  // A relative value is ignored, as the XDG specification asks, and the folder under home is used.
  if (const char* v = std::getenv(var); v && *v && fs::path(v).is_absolute()) return fs::path(v) / kAppIdentifier;
  return home_dir() / fallback / kAppIdentifier;
}

fs::path data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
fs::path config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

}  // namespace molvek::util
