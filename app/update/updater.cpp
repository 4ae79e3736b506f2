/*
 * Builds the updater's settings, asks the feed for a newer release and puts a downloaded AppImage
 * in place of the installed one. The install streams the package into a hidden temporary file
 * beside the target, checks its signature and then the version named in the signed comment, and
 * only then renames it over the target. Each step returns early on failure, and the temporary
 * file's destructor cleans up. Restarting is a separate step, called by the command through
 * settings.restart once the install has succeeded.
 */
#include "app/update/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/service/service.hpp"
#include "app/update/version.hpp"
#include "core/util/version.hpp"
#include "shell/updater.hpp"

// The build's setting (the CMake cache entry MOLVEK_UPDATE_KEY); empty: nothing verifies, so no
// update installs.
#ifndef MOLVEK_UPDATE_KEY
#define MOLVEK_UPDATE_KEY ""
#endif

namespace molvek_lib::update {

namespace fs = std::filesystem;
using molvek::Errc;
using molvek::make_error;
using molvek::Status;

namespace {

constexpr long kLowSpeedBytes = 1024;  // a download slower than 1 KB/s ...
constexpr long kLowSpeedSeconds = 30;  // ... for 30 s is given up; a slow line is not a time limit

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the placeholder
  // cannot loop forever.
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument in cmdline ends with a NUL, so "a\0\0b\0" gives "a", "" and "b": empty arguments
  // survive, and the last NUL adds none.
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

Status exec_program(const fs::path& program) {
  auto args = own_arguments();
  if (args.empty()) args.push_back(program.string());
  // Only the program's name changes; the user's other arguments pass on to the new copy.
  args[0] = program.string();
  std::vector<char*> argv;
  // argv points into the strings of `args`, which must not change or go away before execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return molvek::make_os_error("Could not start " + program.string(), errno, std::strerror(errno));
}

// Under test automation the restart is written down ({"program", "argv"} a line) and not done.
Status record_restart(const std::string& record, const fs::path& program) {
  std::ofstream out(record, std::ios::app);
  out << nlohmann::json({{"program", program.string()}, {"argv", own_arguments()}}).dump() << '\n';
  // Flushed before the test, so a failed write shows in the stream's state now and not in the
  // destructor.
  out.flush();
  if (!out) return make_error(Errc::io, "the restart record " + record + " cannot be written");
  return {};
}

// The temporary file of an install, owned until keep(): the destructor closes the descriptor and
// removes the file unless it was kept. A copy would close and remove it twice, so copying is
// deleted.
class Sibling {
 public:
  explicit Sibling(const fs::path& target) {
    // In the target's own folder, so the later rename stays within one file system; across two it
    // would fail. For "App.AppImage" the name is ".App.AppImage.update-" and six characters that
    // mkostemp writes into path_.
    path_ = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  }
  ~Sibling() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  Sibling(const Sibling&) = delete;
  Sibling& operator=(const Sibling&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take less than asked: of 10000 bytes it may accept 4096, and the loop goes on with
    // the other 5904. An interrupted call is repeated; a result of 0 counts as failure, so the
    // loop cannot spin.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Answers the signed trusted comment, which names_offered_version then reads. The file is mapped
// rather than read into a buffer, and from its start, wherever the writes left the descriptor's
// position.
molvek::Result<std::string> verify_file(int fd, const std::string& public_key, const std::string& signature) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return molvek::make_os_error("the downloaded package cannot be read", errno);
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file is handed over as an empty view.
  if (size == 0) return molvek::shell::verify_update_signature(std::string_view(), signature, public_key);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return molvek::make_os_error("the downloaded package cannot be read", errno);
  auto verified = molvek::shell::verify_update_signature(std::string_view(static_cast<const char*>(map), size), signature, public_key);
  ::munmap(map, size);
  return verified;
}

// The signed trusted comment must be "molvek <version>" for exactly the version the feed offered,
// and that version newer than ours: a genuine older package offered under a newer number would
// otherwise roll the copy back to a release whose faults are known.
Status names_offered_version(std::string_view comment, const Release& release, std::string_view current) {
  constexpr std::string_view kPrefix = "molvek ";
  // "molvek 1.4.0" gives "1.4.0"; a comment without the prefix gives an empty text. The comparison
  // is of text, so "v1.4.0" does not match "1.4.0" although both parse alike.
  const std::string_view signedVersion = comment.starts_with(kPrefix) ? comment.substr(kPrefix.size()) : std::string_view();
  if (signedVersion != release.version) {
    return make_error(Errc::tls, "the package is signed as \"" + std::string(comment) + "\", not as version " + release.version);
  }
  auto offered = parse_semver(release.version);
  auto running = parse_semver(current);
  // A version that does not parse is refused like an older or equal one.
  if (!offered || !running || compare(*offered, *running) <= 0) {
    return make_error(Errc::tls, "version " + release.version + " is not newer than the running " + std::string(current));
  }
  return {};
}

}  // namespace

std::string built_in_update_key() { return MOLVEK_UPDATE_KEY; }

UpdaterSettings UpdaterSettings::from_environment() {
  UpdaterSettings s;
  s.feed = service::service_address("/api/update/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}");
  s.currentVersion = std::string(molvek::util::kVersion);
  s.publicKey = service::test_setting("MOLVEK_TEST_UPDATE_KEY").value_or(built_in_update_key());
  s.bundle = service::bundle_kind();
  // A relative APPIMAGE is ignored; appImage then stays empty and install_release refuses.
  if (const char* image = std::getenv("APPIMAGE"); image != nullptr && fs::path(image).is_absolute()) s.appImage = fs::path(image);
  if (auto record = service::test_setting("MOLVEK_RESTART_RECORD")) {
    // The path is captured by value, since the function outlives this scope.
    s.restart = [record = *record](const fs::path& program) { return record_restart(record, program); };
  } else {
    s.restart = exec_program;
  }
  return s;
}

std::string feed_url(const UpdaterSettings& settings) {
  std::string url = settings.feed;
  replace_all(url, "{{target}}", "linux");
  replace_all(url, "{{arch}}", "x86_64");
  replace_all(url, "{{bundle_type}}", settings.bundle ? service::bundle_name(settings.bundle) : "unknown");
  // For version 1.4.0 and no known bundle the path ends in "linux/x86_64/unknown/1.4.0".
  replace_all(url, "{{current_version}}", settings.currentVersion);
  return url;
}

molvek::Result<std::optional<Release>> find_release(const UpdaterSettings& settings) {
  // Without a feed the check fails here, before any request is made.
  if (settings.feed.empty()) return make_error(Errc::unsupported, service::kNoService);
  service::ServiceRequest request;
  request.url = feed_url(settings);
  request.totalTimeoutMs = settings.limitMs;
  request.connectTimeoutMs = settings.limitMs;
  auto answer = service::service_fetch(request);
  if (!answer) return std::move(answer).error();
  return read_feed(answer->status, answer->body, answer->retryAfter, settings.currentVersion);
}

Status install_release(const UpdaterSettings& settings, const Release& release, const InstallProgress& progress) {
  if (settings.bundle == service::BundleKind::nsis) return make_error(Errc::unsupported, "setup programs install only on Windows");
  if (!settings.appImage) return make_error(Errc::unsupported, "the AppImage file is unknown (APPIMAGE is not set)");
  const fs::path target = *settings.appImage;
  struct stat installed {};
  // The mode read here is also given to the new file below.
  if (::stat(target.c_str(), &installed) != 0 || !S_ISREG(installed.st_mode)) {
    return make_error(Errc::not_found, "the AppImage " + target.string() + " is not a file");
  }
  Sibling sibling(target);
  if (sibling.fd() < 0) return molvek::make_os_error("cannot write beside " + target.string(), errno, std::strerror(errno));

  bool writeFailed = false;
  service::ServiceRequest request;
  request.url = release.url;
  request.connectTimeoutMs = settings.limitMs;
  // No total time is set, only a lowest speed: 100 MB at 50 KB/s takes about 34 minutes and is
  // still let through.
  request.lowSpeedBytes = kLowSpeedBytes;
  request.lowSpeedSeconds = kLowSpeedSeconds;
  request.maxBody = settings.maxPackage;
  request.onChunk = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
    // Written as it arrives, so the package is never held whole in memory here; progress counts
    // only bytes already written.
    if (!write_all(sibling.fd(), chunk)) {
      writeFailed = true;
      return false;
    }
    if (progress.onChunk) progress.onChunk(chunk.size(), total);
    return true;
  };
  auto answer = service::service_fetch(request);
  if (!answer) {
    if (answer.error().kind == service::kAnswerTooLarge) {
      // Shifting by 20 turns bytes into MB: the default limit of 2^30 reads as 1024 MB.
      return make_error(Errc::invalid_input, "the package is larger than " + std::to_string(settings.maxPackage >> 20) + " MB");
    }
    return std::move(answer).error();
  }
  if (writeFailed) return molvek::make_os_error("cannot write beside " + target.string(), errno, std::strerror(errno));
  // The body of an error answer may already be in the sibling; returning removes it.
  if (answer->status < 200 || answer->status > 299) {
    return make_error(Errc::network, "the download answered " + service::status_text(answer->status));
  }
  if (progress.onDownloaded) progress.onDownloaded();

  // Checked through the descriptor that was written, not by opening the path again.
  auto verified = verify_file(sibling.fd(), settings.publicKey, release.signature);
  if (!verified) return std::move(verified).error();
  if (auto named = names_offered_version(*verified, release, settings.currentVersion); !named) return named;
  // mkostemp creates the file with mode 0600, which cannot be executed, so the old permissions are
  // carried over: 0100755 & 07777 is 0755. The sync comes before the rename, so a crash cannot
  // leave the target's name on data not yet on disk.
  if (::fchmod(sibling.fd(), installed.st_mode & 07777) != 0 || ::fsync(sibling.fd()) != 0) {
    return molvek::make_os_error("cannot prepare the new AppImage", errno, std::strerror(errno));
  }
  // Replaces the name in one step: the path leads to the old file or the new one, never to part of
  // one. The running process keeps the old file open.
  if (::rename(sibling.path().c_str(), target.c_str()) != 0) {
    return molvek::make_os_error("cannot replace " + target.string(), errno, std::strerror(errno));
  }
  // The temporary name is gone after the rename, so the destructor must only close the descriptor.
  // That happens on return, before the restart: Linux refuses to execute a file still open for
  // writing.
  sibling.keep();
  // Syncing the folder makes the rename itself last through a crash. A failure is ignored, as the
  // new copy is already in place.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace molvek_lib::update
