/*
 * Turns a contract source, a file path or an http(s) URL, into a parsed document together with its
 * text, and answers from a SpecCache while the stored stamp still holds. load_spec first derives
 * the cache key and, for a file, its stamp; on a miss the text is read or fetched, parsed and
 * stored under that key. The mutex is taken only inside fresh and insert, so it is not held across
 * a co_await: two loads that miss on one key both do the work, and the later insert stays.
 * Failures return before the insert and leave the cache as it was.
 */
#include "core/contract/load.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/cookies/cookie_jar.hpp"
#include "core/http/send.hpp"
#include "core/store/layout.hpp"
#include "core/util/files.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::contract {

namespace {

constexpr std::string_view kAccept = "application/json, application/yaml, */*";

bool is_url(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

Error failure(std::string_view what, std::string_view why) {
  return make_error(Errc::invalid_input, std::string(what) + ": " + std::string(why));
}

// stat follows symbolic links, so the stamp describes the target and not the link.
Result<FileStamp> stat_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failure(path, util::os_error_text(errno));
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   std::pair<std::int64_t, std::int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
}

// The whole file as UTF-8 text: regular files only (a FIFO or a device is refused, never waited
// on) and at most kMaxSpecBytes.
Result<std::string> read_spec_file(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that read_regular gets
  // to refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failure(path, util::os_error_text(errno));
  auto text = util::read_regular(fd, kMaxSpecBytes);
  if (!text) {
    const Error& e = text.error();
    if (e.kind == util::kNotRegularFile) return failure(path, "not a regular file");
    if (e.kind == util::kFileTooLarge) return failure(path, "the file is larger than 32 MiB");
    return failure(path, util::os_error_text(e.osError));
  }
  if (!util::is_utf8(*text)) return failure(path, "stream did not contain valid UTF-8");
  return std::move(*text);
}

boost::asio::awaitable<Result<std::string>> fetch_spec(boost::asio::any_io_executor ex, const std::string& url,
                                                       const transport::SendOptions& given) {
  transport::SendOptions options;  // only the timeout and the verification of the caller apply
  // A floor, not a cap: 0 or 200 becomes 1000, while 5000 stays 5000.
  options.timeoutMs = std::max<std::uint64_t>(given.timeoutMs, 1000);
  options.verifyTls = given.verifyTls;
  options.trace = false;
  options.cookies = false;
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.headers.emplace_back("accept", std::string(kAccept));
  http::SendParams params;
  params.maxBodyBytes = kMaxSpecBytes;
  auto outcome = co_await http::send_http(ex, std::move(request), options, cookies::CookieJar::in_memory(), params);
  if (auto* error = std::get_if<http::SendError>(&outcome)) co_return failure(url, error->error.message);
  auto& response = std::get<http::HttpResponse>(outcome);
  // Any status outside 2xx is a failure, so an error page never reaches the parser; a 404 reads
  // "HTTP 404" plus the reason phrase when there is one.
  if (response.status < 200 || response.status > 299) {
    std::string status = std::to_string(response.status);
    if (auto reason = http::reason_phrase(response.status); !reason.empty()) status += " " + std::string(reason);
    co_return failure(url, "HTTP " + status);
  }
  if (response.bodyIsBase64) co_return failure(url, "the body is not valid UTF-8 text");
  co_return std::move(response.body);
}

}  // namespace

// The kind of stamp must fit the kind of source: a file needs an equal FileStamp, a URL a
// FetchStamp younger than kUrlFreshness (at exactly 30 seconds it is stale). A stale entry stays
// in the map until insert replaces it.
std::optional<LoadedSpec> SpecCache::fresh(const std::string& key, const std::optional<FileStamp>& file) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  const SpecStamp& stamp = it->second.stamp;
  if (file) {
    const auto* held = std::get_if<FileStamp>(&stamp);
    if (!held || !(*held == *file)) return std::nullopt;
  } else {
    const auto* fetched = std::get_if<FetchStamp>(&stamp);
    if (!fetched || clock_() - *fetched >= kUrlFreshness) return std::nullopt;
  }
  return it->second.loaded;
}

void SpecCache::insert(const std::string& key, LoadedSpec loaded, SpecStamp stamp) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, Entry{std::move(loaded), stamp});
}

// With the collection "/work", "api.yaml" gives "/work/api.yaml", while "/etc/api.yaml" stays as
// it is. Expansion comes first, so a home path is already absolute when the prefix is tested.
std::string spec_file_path(std::string_view trimmed_source, const std::optional<std::string>& collectionPath) {
  std::filesystem::path path = store::expand_home(trimmed_source);
  if (collectionPath && !collectionPath->empty() && !path.string().starts_with("/"))
    path = store::expand_home(*collectionPath) / path;
  return path.string();
}

boost::asio::awaitable<Result<LoadedSpec>> load_spec(boost::asio::any_io_executor ex, SpecCache& cache,
                                                     std::string source, std::optional<std::string> collectionPath,
                                                     transport::SendOptions options) {
  const std::string trimmed(util::trim_unicode(source));
  if (trimmed.empty()) co_return make_error(Errc::invalid_input, "no spec set");

  std::string key;
  std::optional<FileStamp> file;
  if (is_url(trimmed)) {
    key = trimmed;
  } else {
    key = spec_file_path(trimmed, collectionPath);
    // The stamp is taken before the read: if the file changes in between, the entry carries the
    // older stamp and the next load reads again.
    auto stamp = stat_file(key);
    if (!stamp) co_return std::move(stamp).error();
    file = *stamp;
  }
  if (auto hit = cache.fresh(key, file)) co_return std::move(*hit);

  Result<std::string> text = make_error(Errc::internal, "");
  if (file) text = read_spec_file(key);
  else text = co_await fetch_spec(ex, key, options);
  if (!text) co_return std::move(text).error();
  auto spec = parse_spec(*text);
  if (!spec) co_return std::move(spec).error();
  LoadedSpec loaded{std::make_shared<const ContractSpec>(std::move(*spec)),
                    std::make_shared<const std::string>(std::move(*text))};
  // A URL's age counts from here, after download and parse, by the cache's own clock.
  cache.insert(key, loaded, file ? SpecStamp(*file) : SpecStamp(cache.now()));
  co_return loaded;
}

}  // namespace molvek::contract
