#pragma once
// A large answer handed from the UI process to the web process as a sealed, read-only memfd.
// Shared by the shell (which makes it) and the web extension (which checks and maps it); no
// GLib or WebKit here, so the shell's tests reach it directly.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/util/result.hpp"

namespace molvek::shell::sealed {

/// The user message that carries one answer to the page: parameters (token, doc, id, size of
/// the file, whether the page takes the text rather than the parsed value) as "(ssdtb)", the
/// memfd as the only entry of its fd list. The reply is a boolean: taken or not.
inline constexpr const char* kAnswerMessage = "__molvek.answer";

/// The largest file that travels this way (the text and its NUL). JavaScript strings end short
/// of 2^31 characters, and the page needs the same again for the value; a bigger answer goes
/// the slow way, in parts.
inline constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 30;

/// The seals that make the content final: no writes, no size change, no seal removed.
int required_seals();

/// Owns one file descriptor; closes it when destroyed. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() { int fd = fd_; fd_ = -1; return fd; }

 private:
  int fd_ = -1;
};

/// A new memfd holding `text` and one NUL after it (JSC parses JSON from a C string), sealed
/// with required_seals(). Any thread. Errors: empty, or with its NUL over kMaxBytes
/// (invalid_input); the system refused a step (io, with osError).
Result<Fd> seal_copy(std::string_view text);

/// Whether `fd` is fit to map as a file of `size` bytes: 0 < size <= kMaxBytes, the file holds
/// exactly `size` bytes and carries every required seal. Any thread.
Status check_sealed(int fd, std::uint64_t size);

/// A read-only mapping of a whole checked fd, unmapped when destroyed. Move-only.
class Mapping {
 public:
  /// How the mapping is read: whole, as one C string, or a piece at a time.
  enum class Reading { c_string, pieces };
  /// Maps `size` bytes of `fd`, checked with check_sealed first. For c_string, populated at
  /// once and ending in a NUL with no other before it: data() is then the whole text as a C
  /// string. For pieces, neither: each read touches only its own pages, so no single step pays
  /// for the whole file (the text is then the first size - 1 bytes).
  static Result<Mapping> map(int fd, std::uint64_t size, Reading reading = Reading::c_string);
  Mapping(Mapping&& other) noexcept : data_(other.data_), size_(other.size_), released_(other.released_) {
    other.data_ = nullptr;
    other.size_ = other.released_ = 0;
  }
  Mapping& operator=(Mapping&&) = delete;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();
  const char* data() const { return static_cast<const char*>(data_); }
  /// The mapped bytes, the final NUL included.
  std::size_t size() const { return size_; }
  /// Unmaps the whole pages before `offset`, which a reader in pieces is done with: the memory
  /// goes back a piece at a time, not in one step at the end. Bytes before the last page
  /// boundary at or below `offset` must not be read after.
  void release_before(std::size_t offset);

 private:
  Mapping(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t released_ = 0;  // the bytes at the start already unmapped, whole pages
};

}  // namespace molvek::shell::sealed
