/*
 * Reads directories and files through descriptors, so that lookups start from an opened folder. A
 * FolderReader is opened first and holds the top's descriptor until it is destroyed; its lookups
 * all pass through open_beneath. Failures split into refusals, which a load can pass over, and I/O
 * errors. list_dir stands apart: it opens by plain path and reports links as neither kind.
 */
#include "core/store/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/store/error.hpp"
#include "core/util/files.hpp"
#include "core/util/utf8.hpp"

namespace molvek::store {

// The conflict code is what is_refusal tests, so the two must change together.
Error refusal(const std::filesystem::path& path, std::string_view why) {
  return make_error(Errc::conflict, path_text(path) + ": not read: " + std::string(why), std::string(why));
}

namespace {

// Reads every entry of an open directory but "." and "..", then closes it; `classify` fills in
// each entry's kind from its dirent and the directory's descriptor.
template <class Classify>
Result<std::vector<DirEntry>> read_entries(DIR* d, const std::filesystem::path& shown, Classify classify) {
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart. It is saved before closedir, which may overwrite it.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      const int err = errno;
      ::closedir(d);
      if (err != 0) return io_error(shown, err);
      return out;
    }
    const std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    DirEntry entry{std::string(raw), util::lossy_utf8(raw)};
    classify(entry, *e, ::dirfd(d));
    out.push_back(std::move(entry));
  }
}

}  // namespace

bool is_refusal(const Error& e) { return e.code == Errc::conflict; }

Result<FolderReader> FolderReader::open(const std::filesystem::path& top) {
  // An empty path means the current directory, as when read_meta is given a bare file name and
  // passes on its empty parent.
  const int fd = ::open(top.empty() ? "." : top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return io_error(top, errno);
  return FolderReader(top, fd);
}

// The source gives up its descriptor; otherwise both destructors would close the same number.
FolderReader::FolderReader(FolderReader&& other) noexcept : top_(std::move(other.top_)), fd_(other.fd_) { other.fd_ = -1; }

FolderReader::~FolderReader() {
  if (fd_ >= 0) ::close(fd_);
}

int FolderReader::open_beneath(const std::filesystem::path& rel, int flags) const {
  return util::open_beneath(fd_, top_, rel, flags);
}

Result<std::string> FolderReader::read(const std::filesystem::path& rel) const {
  const std::filesystem::path shown = top_ / rel;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the file's kind is only
  // checked after opening.
  const int fd = open_beneath(rel, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == EXDEV) return refusal(shown, "it is a link that leads out of the collection folder");
    if (err == ELOOP) return refusal(shown, "its links loop");
    Error e = io_error(shown, err);
    // A code of its own lets read_variables treat an absent ".env" as normal while other faults
    // end the load.
    if (err == ENOENT) e.code = Errc::not_found;
    return e;
  }
  auto bytes = util::read_regular(fd, kMaxFileBytes);
  if (bytes) return bytes;
  const Error& e = bytes.error();
  if (e.kind == util::kNotRegularFile) return refusal(shown, "it is not a regular file");
  if (e.kind == util::kFileTooLarge) {
    return refusal(shown, "it is larger than the " + std::to_string(kMaxFileBytes >> 20) + " MiB a collection file may hold");
  }
  return io_error(shown, e.osError);
}

Result<std::vector<DirEntry>> FolderReader::list(const std::filesystem::path& rel) const {
  const std::filesystem::path shown = top_ / rel;
  const int fd = open_beneath(rel, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return io_error(shown, errno);
  // On success the stream owns the descriptor, and read_entries releases both with closedir; only
  // the failure path closes it here.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return io_error(shown, err);
  }
  return read_entries(d, shown, [&](DirEntry& entry, const dirent& e, int dir_fd) {
    unsigned char type = e.d_type;
    // Some file systems leave the type unset. DT_FIFO then stands for every remaining kind, since
    // it sets neither flag; a failed fstatat has the same result.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
      }
    }
    if (type == DT_LNK) {
      // Followed only while it stays beneath the top.
      const int target = open_beneath(rel / entry.raw, O_PATH);
      struct stat st {};
      if (target >= 0 && ::fstat(target, &st) == 0) {
        entry.isDir = S_ISDIR(st.st_mode);
        entry.isFile = S_ISREG(st.st_mode);
      } else if (errno == EXDEV || errno == ELOOP) {
        entry.refused = true;
      }
      if (target >= 0) ::close(target);
    } else {
      entry.isDir = type == DT_DIR;
      entry.isFile = type == DT_REG;
    }
  });
}

bool FolderReader::regular_file(const std::filesystem::path& rel) const {
  // O_PATH needs no read permission on the file itself, so true does not promise that a later read
  // succeeds.
  const int fd = open_beneath(rel, O_PATH);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

bool FolderReader::enter_once(const std::filesystem::path& rel, Visited& visited) const {
  const int fd = open_beneath(rel, O_PATH | O_DIRECTORY);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  // Device and inode identify the directory whatever path led to it. load_collection enters the
  // top first, so a link back to the top returns false here.
  return ok && visited.insert({st.st_dev, st.st_ino}).second;
}

Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return io_error(dir, errno);
  return read_entries(d, dir, [](DirEntry& entry, const dirent& e, int dir_fd) {
    struct stat st {};
    // An entry that vanished since readdir keeps both flags false instead of failing the whole
    // listing.
    if (::fstatat(dir_fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.isDir = S_ISDIR(st.st_mode);
      entry.isFile = S_ISREG(st.st_mode);
    }
  });
}

}  // namespace molvek::store
