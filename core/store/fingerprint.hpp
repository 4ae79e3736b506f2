#pragma once
// Folder fingerprints: one 64-bit number over the files a load reads, so the program can tell
// its own writes from outside edits. SipHash-1-3 with the key (0, 0); only compared in-process.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace molvek::store {

/// SipHash-1-3 over a byte stream, fed in pieces; the result depends only on the concatenation.
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(std::string_view bytes);
  void write_u64(std::uint64_t word);  // eight bytes, little-endian
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  unsigned ntail_ = 0;
  std::uint64_t length_ = 0;
};

/// The fingerprint of a folder: ".env" and every ".toml" file of the top and of each non-hidden
/// subfolder holding "folder.toml", 32 levels at most, in byte order of names. Never fails: what
/// cannot be read contributes nothing or empty contents. Blocking file reads; any thread.
std::uint64_t fingerprint(const std::filesystem::path& folder);

/// The same walk over the same files, each counted by its size, times, inode and device only:
/// no file is read. Equal stamps mean the files were not touched; a differing one says nothing
/// about their contents. The sum of file_stamp over the files, so a write of known files moves
/// it by their stamps' difference. Blocking; any thread.
std::uint64_t stamp(const std::filesystem::path& folder);

/// Each file's share of a stamp (see file_stamp), by file_stamp_key of its path beneath the folder.
using FileStamps = std::unordered_map<std::string, std::uint64_t>;
/// The same stamp, with each file's share put in FILES (emptied first). Blocking; any thread.
std::uint64_t stamp(const std::filesystem::path& folder, FileStamps& files);
/// The key of REL (beneath its folder) in FileStamps: its names as text, joined by "/".
std::string file_stamp_key(const std::filesystem::path& rel);

/// One file's share of its folder's stamp (REL beneath FOLDER, as the walk reaches it); none when
/// it cannot be examined. Blocking; any thread.
std::optional<std::uint64_t> file_stamp(const std::filesystem::path& folder, const std::filesystem::path& rel);

}  // namespace molvek::store
