// Bounded reads of files that come from outside: regular files only, never through a link that
// leaves the folder they were named in.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/util/files.hpp"
#include "core/util/folder_rule.hpp"
#include "core/util/utf8.hpp"

namespace molvek::util {

namespace {

// `kind` is kept only as a view, so it must point at a constant that outlives the Error; the texts
// stay empty for the caller.
Error refusal(std::string_view kind) {
  Error e{Errc::conflict, {}, {}};
  e.kind = kind;
  return e;
}

Error read_failure(int err) { return make_os_error({}, err, std::strerror(err)); }

// The resolved-path check for kernels without openat2: the real path must lie in the real top.
bool resolves_inside(const std::filesystem::path& top, const std::filesystem::path& rel) {
  char a[PATH_MAX], b[PATH_MAX];
  if (!::realpath(top.empty() ? "." : top.c_str(), a)) return false;
  if (!::realpath((top / rel).c_str(), b)) return errno == ENOENT;  // let open report the absence
  const std::string_view t = a, p = b;
  // The prefix must end at a slash, or a top of "/a/col" would accept "/a/col2/x"; a top of "/"
  // already ends in one.
  return p == t || (p.starts_with(t) && (t == "/" || p[t.size()] == '/'));
}

}  // namespace

Result<std::string> read_regular(int fd, std::size_t max_bytes) {
  // Owns the descriptor from here, so every return below closes it, refusals included; callers
  // must not close `fd` again.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return read_failure(errno);
  if (!S_ISREG(st.st_mode)) return refusal(kNotRegularFile);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return refusal(kFileTooLarge);
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size) + 1);  // one more: a file that grew shows it
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // The buffer never exceeds max_bytes + 1, so a full one of that size proves the file too
      // large. With a bound of 10 and a reported size of 4 it grows 5, 10, 11, and 11 bytes read
      // are refused.
      if (out.size() > max_bytes) return refusal(kFileTooLarge);
      out.resize(std::min(out.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return read_failure(errno);
    }
  }
  if (got > max_bytes) return refusal(kFileTooLarge);
  out.resize(got);
  return out;
}

int open_beneath(int dir_fd, const std::filesystem::path& top, const std::filesystem::path& rel, int flags) {
  // openat2 fails with ENOENT on an empty path, so an empty `rel` is passed as the folder itself.
  const std::string arg = rel.empty() ? std::string(".") : rel.string();
  if (!(flags & O_PATH)) flags |= O_NOCTTY;  // openat2 takes no other flag beside O_PATH
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int tries = 0;; ++tries) {
    const long fd = ::syscall(SYS_openat2, dir_fd, arg.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename raced the lookup; a folder renamed without end is not waited for forever.
    if ((errno == EINTR || errno == EAGAIN) && tries < 16) continue;
    // Only a kernel without openat2 goes on to the check by resolved path; any other error returns
    // with its errno kept.
    if (errno != ENOSYS) return -1;
    break;
  }
  if (!resolves_inside(top, rel)) {
    errno = EXDEV;
    return -1;
  }
  return ::openat(dir_fd, arg.c_str(), flags | O_CLOEXEC);
}

std::filesystem::path anchored(const std::filesystem::path& path, const FolderRule& rule) {
  return rule.folder.empty() || path.is_absolute() ? path : rule.folder / path;
}

int open_by_rule(const std::filesystem::path& path, const FolderRule& rule) {
  const std::filesystem::path full = anchored(path, rule);
  if (!rule.confines()) return ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  char top[PATH_MAX], real[PATH_MAX];
  // Resolving both sides lets an absolute path, or a link that stays inside, become a path
  // relative to the folder; a missing file stops here with realpath's errno.
  if (!::realpath(rule.folder.c_str(), top) || !::realpath(full.c_str(), real)) return -1;
  const std::string_view t = top, p = real;
  std::filesystem::path rel;
  if (p == t) {
    rel = ".";
  } else if (p.starts_with(t) && (t == "/" || p[t.size()] == '/')) {
    // Must be relative, since RESOLVE_BENEATH refuses absolute paths: folder "/a/col" and file
    // "/a/col/x/y.proto" give "x/y.proto".
    rel = p.substr(t == "/" ? 1 : t.size() + 1);
  } else {
    errno = EXDEV;
    return -1;
  }
  const int dir = ::open(top, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const int fd = open_beneath(dir, top, rel, O_RDONLY | O_NONBLOCK);
  // close may change errno, so the open's own error is saved across it.
  const int err = errno;
  ::close(dir);
  // `rel` came from realpath and held no links, so a loop met here appeared afterwards; callers
  // see it as a path that leaves the folder.
  errno = err == ELOOP ? EXDEV : err;
  return fd;
}

std::string outside_folder_text(const FolderRule& rule, std::string_view purpose) {
  return "it is outside the collection folder " + lossy_utf8(rule.folder.string()) +
         "; turn on \"Allow files outside the collection folder\" (Settings, Requests) to " + std::string(purpose);
}

}  // namespace molvek::util
