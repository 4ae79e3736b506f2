/*
 * Moves one text between processes as an in-memory file whose content can no longer change. The
 * sending side fills a new file and then seals it; the receiving side checks seals and size before
 * mapping, since only a sealed file is sure to keep what was checked. Descriptors and mappings sit
 * in owning objects, so early error returns release them.
 */
#include "shell/web_extension/sealed.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace molvek::shell::sealed {

namespace {
// The web extension is a shared object of its own, so this file links nothing of core/util;
// the texts end up in logs, never in front of a person.
Error os_error(const char* step, int err) {
  return make_os_error(std::string("could not ") + step + " the answer's memory file: " + std::strerror(err), err);
}
}  // namespace

int required_seals() { return F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL; }

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    // Without the self check above, self-assignment would close the descriptor and keep its
    // number.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Fd> seal_copy(std::string_view text) {
  // The NUL needs a byte too: a text of 2^30 - 1 bytes makes a file of exactly kMaxBytes, which
  // check_sealed still accepts.
  if (text.empty() || text.size() >= kMaxBytes) {
    return make_error(Errc::invalid_input, "an answer of " + std::to_string(text.size()) +
                                               " bytes does not travel as a memory file (1 to 2^30 - 1 bytes)");
  }
  Fd fd(memfd_create("answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return os_error("create", errno);
  // Sized one byte over the text: the byte after it stays the NUL that a new file holds.
  if (ftruncate(fd.get(), static_cast<off_t>(text.size() + 1)) != 0) return os_error("size", errno);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = pwrite(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes becomes EIO, because done would not advance and the loop would not
    // end.
    if (n <= 0) return os_error("write", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  // Must follow the last write: F_SEAL_WRITE makes later ones fail.
  if (fcntl(fd.get(), F_ADD_SEALS, required_seals()) != 0) return os_error("seal", errno);
  return fd;
}

Status check_sealed(int fd, std::uint64_t size) {
  if (size == 0 || size > kMaxBytes) {
    return make_error(Errc::invalid_input, "an answer of " + std::to_string(size) + " bytes is out of bounds");
  }
  // Seals come before the size: once they are known to be set, the size read by fstat cannot
  // change afterwards.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0) return os_error("read the seals of", errno);
  if ((seals & required_seals()) != required_seals()) return make_error(Errc::invalid_input, "the answer's memory file is not sealed");
  struct stat st {};
  if (fstat(fd, &st) != 0) return os_error("inspect", errno);
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) != size) {
    return make_error(Errc::invalid_input, "the answer's memory file holds " + std::to_string(st.st_size) +
                                               " bytes, not " + std::to_string(size));
  }
  return {};
}

Result<Mapping> Mapping::map(int fd, std::uint64_t size, Reading reading) {
  if (auto st = check_sealed(fd, size); !st) return std::move(st).error();
  const bool whole = reading == Reading::c_string;
  // Read whole: populated at once, one pass in the kernel instead of a fault per page.
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (whole ? MAP_POPULATE : 0), fd, 0);
  if (data == MAP_FAILED) return os_error("map", errno);
  // The Mapping takes ownership before the NUL check, so a failed check also unmaps.
  Mapping m(data, static_cast<std::size_t>(size));
  if (whole && std::memchr(m.data(), '\0', m.size()) != m.data() + m.size() - 1) {
    return make_error(Errc::invalid_input, "the answer's memory file is not one text ending in a NUL");
  }
  return m;
}

void Mapping::release_before(std::size_t offset) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounded down to whole pages: with 4096-byte pages, offset 10000 releases up to 8192. An offset
  // that is not past released_ does nothing.
  const std::size_t upto = std::min(offset, size_) / page * page;
  if (data_ == nullptr || upto <= released_) return;
  munmap(static_cast<char*>(data_) + released_, upto - released_);
  released_ = upto;
}

Mapping::~Mapping() {
  if (data_ != nullptr && size_ > released_) munmap(static_cast<char*>(data_) + released_, size_ - released_);
}

}  // namespace molvek::shell::sealed
