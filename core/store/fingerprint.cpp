/*
 * Walks a collection folder and condenses its files into one 64-bit number, in one of two ways.
 * The contents mode feeds paths and bytes of all counted files into a single hasher; the stat mode
 * hashes each file apart and adds the results. Both run through walk and hash_tree, which recurses
 * with a shared path that it restores after each subfolder. file_stamp repeats the stat step for
 * one file, so it must feed the same names and fields.
 */
#include "core/store/fingerprint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/store/env.hpp"
#include "core/store/layout.hpp"
#include "core/store/listing.hpp"
#include "core/util/utf8.hpp"

namespace molvek::store {
namespace {

// B must lie from 1 to 63, since 0 would cause a shift by 64 bits, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
constexpr std::uint64_t rotr(std::uint64_t x, int b) { return (x >> b) | (x << (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// The names are hashed without separators, so their lengths are folded into W to keep the splits
// apart. {"ab", "c"} ends with W = 2^62 + 2^61, {"a", "bc"} with 2^63 + 2^60, though both feed the
// bytes abc.
void feed_path(SipHasher13& h, const std::vector<std::string>& components) {
  std::uint64_t w = 0;
  for (const auto& c : components) {
    h.write(c);
    w = rotr(w + c.size(), 2);
  }
  h.write_u64(w);
}

void feed_bytes(SipHasher13& h, std::string_view bytes) {
  // The length goes first so that the end of one file's contents cannot be taken for the start of
  // the next path.
  h.write_u64(bytes.size());
  h.write(bytes);
}

// REL holds the raw names of the path from the top (for the reader), NAMES the same as text (hashed).
// With STAT_ONLY each counted file feeds its size, times and inode in place of its contents.
// The stamp of one file: its path and what stat says of it, hashed apart from the others so the
// folder's stamp (their sum) moves by exactly what a write of one file changed.
std::uint64_t file_stamp_of(const std::vector<std::string>& names, const struct stat& st) {
  SipHasher13 h;
  feed_path(h, names);
  // The inode tells apart a file replaced by another of equal size and times, and the change time
  // shows an edit whose modification time was set back.
  for (const auto word : {static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                          static_cast<std::uint64_t>(st.st_mtim.tv_nsec), static_cast<std::uint64_t>(st.st_ctim.tv_sec),
                          static_cast<std::uint64_t>(st.st_ctim.tv_nsec)})
    h.write_u64(word);
  return h.finish();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out.push_back('/');
    out.append(n);
  }
  return out;
}

void hash_tree(const FolderReader& reader, std::filesystem::path& rel, std::vector<std::string>& names, SipHasher13& h,
               std::size_t depth, Visited& visited, bool stat_only, std::uint64_t& stamps, FileStamps* files) {
  if (!reader.enter_once(rel, visited)) return;
  auto listed = reader.list(rel);
  if (!listed) return;
  std::vector<DirEntry> entries = std::move(*listed);
  // Each file is examined beside its directory, not through its whole path again.
  const int dir = stat_only ? reader.open_directory(rel) : -1;
  // The contents mode depends on the order of its stream, and a directory listing comes in no
  // fixed order. The sum of stamps alone would not need the sort.
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    if (e.refused) continue;
    const std::filesystem::path p = rel / e.raw;
    if (e.isDir) {
      if (depth < kMaxDepth && !e.name.starts_with(".") && reader.regular_file(p / kFolderFile)) {
        names.push_back(e.name);
        const std::filesystem::path saved = rel;
        rel = p;
        hash_tree(reader, rel, names, h, depth + 1, visited, stat_only, stamps, files);
        rel = saved;
        names.pop_back();
      }
      continue;
    }
    if (e.name == ".env" || e.name == kSharedEnvFile || e.name.ends_with(".toml")) {
      names.push_back(e.name);
      if (stat_only) {
        struct stat st {};
        const int got = dir >= 0 ? ::fstatat(dir, e.raw.c_str(), &st, 0) : ::stat((reader.top() / p).c_str(), &st);
        // A file that cannot be examined still counts, by its path and zeros.
        if (got != 0) st = {};
        const std::uint64_t one = file_stamp_of(names, st);
        // The sum wraps modulo 2^64, so taking off a file's old stamp and adding its new one stays
        // exact.
        stamps += one;
        if (files) files->insert_or_assign(joined(names), one);
        names.pop_back();
        continue;
      }
      feed_path(h, names);
      names.pop_back();
      auto bytes = reader.read(p);
      feed_bytes(h, bytes ? std::string_view(*bytes) : std::string_view());
    }
  }
  // The descriptor stays open while the subfolders are walked, one for each level. A return added
  // between its opening and this line would leak it.
  if (dir >= 0) ::close(dir);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) {
  State s{v0_, v1_, v2_, v3_};
  s.v3 ^= m;
  s.round();
  s.v0 ^= m;
  v0_ = s.v0, v1_ = s.v1, v2_ = s.v2, v3_ = s.v3;
}

// Bytes that do not fill a word wait in tail_, with ntail_ from 0 to 7 between calls. After a
// write of 3 bytes, a write of 10 uses 5 to complete the word, compresses it, and leaves 5 in the
// tail.
void SipHasher13::write(std::string_view bytes) {
  length_ += bytes.size();
  std::size_t i = 0;
  while (i < bytes.size() && ntail_ != 0) {
    tail_ |= std::uint64_t(static_cast<unsigned char>(bytes[i++])) << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t m = 0;
    for (int b = 7; b >= 0; --b) m = (m << 8) | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(b)]);
    compress(m);
  }
  for (; i < bytes.size(); ++i) tail_ |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * ntail_++);
}

void SipHasher13::write_u64(std::uint64_t word) {
  char buf[8];
  for (int i = 0; i < 8; ++i) buf[i] = static_cast<char>((word >> (8 * i)) & 0xFF);
  write(std::string_view(buf, 8));
}

// Works on a copy of the state, so more can be written afterwards. The top byte holds the length
// modulo 256 and the tail fills at most the seven below: after 13 bytes these are 13 and five tail
// bytes.
std::uint64_t SipHasher13::finish() const {
  State s{v0_, v1_, v2_, v3_};
  const std::uint64_t b = (length_ << 56) | tail_;
  s.v3 ^= b;
  s.round();
  s.v0 ^= b;
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

namespace {

std::uint64_t walk(const std::filesystem::path& folder, bool stat_only, FileStamps* files = nullptr) {
  SipHasher13 h;
  std::uint64_t stamps = 0;
  if (auto reader = FolderReader::open(folder)) {
    std::filesystem::path rel;
    std::vector<std::string> names;
    Visited visited;
    hash_tree(*reader, rel, names, h, 0, visited, stat_only, stamps, files);
  }
  // A folder that cannot be opened gives 0 in stat mode and the hash of an empty stream otherwise.
  return stat_only ? stamps : h.finish();
}

}  // namespace

std::uint64_t fingerprint(const std::filesystem::path& folder) { return walk(folder, false); }

std::uint64_t stamp(const std::filesystem::path& folder) { return walk(folder, true); }

std::uint64_t stamp(const std::filesystem::path& folder, FileStamps& files) {
  files.clear();
  return walk(folder, true, &files);
}

// REL must split into the names the walk pushes, as sub/a.toml does into "sub" and "a.toml". A
// leading "./" would add a part and give another key.
std::string file_stamp_key(const std::filesystem::path& rel) {
  std::vector<std::string> names;
  for (const auto& part : rel) names.push_back(util::lossy_utf8(part.native()));
  return joined(names);
}

std::optional<std::uint64_t> file_stamp(const std::filesystem::path& folder, const std::filesystem::path& rel) {
  struct stat st {};
  // stat follows symbolic links, as the walk does, so both describe the same target.
  if (::stat((folder / rel).c_str(), &st) != 0) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& part : rel) names.push_back(util::lossy_utf8(part.native()));
  return file_stamp_of(names, st);
}

}  // namespace molvek::store
