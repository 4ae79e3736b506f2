#pragma once
// Loading a contract by its source (a file path or an http(s) URL) through a cache of parsed
// documents: a file is parsed again only when its size or modification time changed, a URL
// after 30 seconds. The lock is held only to look an entry up and to insert one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/contract/spec.hpp"
#include "core/transport/send_options.hpp"

namespace molvek::contract {

/// The most a contract document may hold, read from a file or fetched (after decompression).
inline constexpr std::uint64_t kMaxSpecBytes = std::uint64_t{32} << 20;
/// A fetched document is fresh for this long.
inline constexpr std::chrono::seconds kUrlFreshness{30};

struct FileStamp {
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> modified;  // seconds, nanoseconds
  bool operator==(const FileStamp&) const = default;
};
using FetchStamp = std::chrono::steady_clock::time_point;
using SpecStamp = std::variant<FetchStamp, FileStamp>;

/// A parsed document with the exact text it came from; both shared, never changed.
struct LoadedSpec {
  SharedSpec spec;
  std::shared_ptr<const std::string> text;
};

/// The parsed documents by source key; lives as long as its owner (the Contracts state).
class SpecCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit SpecCache(Clock clock = {}) : clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {}

  std::optional<LoadedSpec> fresh(const std::string& key, const std::optional<FileStamp>& file) const;
  void insert(const std::string& key, LoadedSpec loaded, SpecStamp stamp);
  std::chrono::steady_clock::time_point now() const { return clock_(); }

 private:
  struct Entry {
    LoadedSpec loaded;
    SpecStamp stamp;
  };
  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

/// The document of `source` (trimmed; "no spec set" when blank). A relative file path is read
/// inside `collectionPath` ("~/" expanded in both). Of `options` only timeoutMs (at least 1000)
/// and verifyTls apply to a fetch. Errors are the texts the user sees.
boost::asio::awaitable<Result<LoadedSpec>> load_spec(boost::asio::any_io_executor ex, SpecCache& cache,
                                                     std::string source, std::optional<std::string> collectionPath,
                                                     transport::SendOptions options);

/// The file a file source names (see load_spec). Pure apart from the home directory.
std::string spec_file_path(std::string_view trimmed_source, const std::optional<std::string>& collectionPath);

}  // namespace molvek::contract
