#pragma once
// The compiled-in asset table: files of the front end, each stored as one brotli stream.
// Generated sources (scripts/gen_assets.py) define the records; the shell serves them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace molvek::shell {

/// One file: request path with its leading "/", MIME type, hex SHA-256 of the plain bytes,
/// and the brotli-compressed bytes.
struct AssetRecord {
  std::string_view path;
  std::string_view mime;
  std::string_view hash;
  const std::uint8_t* data;
  std::size_t size;
};

/// A served file: plain bytes and MIME type.
struct Asset {
  std::string bytes;
  std::string_view mime;
  std::string_view hash;
};

/// Fixed table over static records; lookup is by exact, case-sensitive path in constant time.
/// Immutable after construction, so any thread may read it.
class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetRecord> records);

  /// The record at path, or nullptr.
  const AssetRecord* find(std::string_view path) const;
  /// The decompressed file at path, decoded anew on every call; nothing when the path is
  /// unknown or its stream does not decode.
  std::optional<Asset> load(std::string_view path) const;
  std::span<const AssetRecord> records() const { return records_; }

 private:
  std::span<const AssetRecord> records_;
  std::unordered_map<std::string_view, const AssetRecord*> index_;
};

/// MIME type for a file name by its extension ("application/octet-stream" when unknown);
/// text types carry "; charset=utf-8".
std::string_view mime_for_path(std::string_view path);

/// Decodes one whole brotli stream; nothing when the stream is damaged or truncated.
std::optional<std::string> brotli_decode(const std::uint8_t* data, std::size_t size, std::size_t size_hint);

}  // namespace molvek::shell
