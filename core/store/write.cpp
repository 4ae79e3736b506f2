#include "core/store/write.hpp"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/store/error.hpp"
#include "core/store/git_status.hpp"
#include "core/store/listing.hpp"
#include "core/util/files.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::store {
namespace {

// True when PATH is a regular file holding exactly TEXT. Opened without blocking and without
// following a last link, so a FIFO or a device put in a file's place is never read (it is replaced).
bool same_bytes(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == text.size();
  if (same) {
    std::string old(text.size(), '\0');
    std::size_t got = 0;
    while (got < old.size()) {
      const ssize_t n = ::read(fd, old.data() + got, old.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    char extra;
    same = got == old.size() && old == text && ::read(fd, &extra, 1) == 0;
  }
  ::close(fd);
  return same;
}

}  // namespace

Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view text, FileKind kind) {
  if (same_bytes(path, text)) return false;
  util::ReplaceOptions opts;
  opts.tmpExtension = "tmp~";
  opts.mode = kind == FileKind::secret ? 0600 : 0644;
  opts.keepExistingMode = kind == FileKind::plain;
  opts.uniqueSibling = true;  // another copy of the program may write the same file
  if (Status st = util::replace_file(path, text, opts); !st) {
    const int err = st.error().osError != 0 ? st.error().osError : EIO;
    const bool renaming = st.error().kind == util::kReplaceRenameFailed;
    return io_error(renaming ? path : util::temp_sibling(path, "tmp~"), err);
  }
  return true;
}

bool gitignore_keeps_out_env(std::string_view text) {
  bool ignored = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = util::trim_unicode(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    const bool negated = line.front() == '!';
    if (negated) line.remove_prefix(1);
    if (line.ends_with('/')) continue;  // directories only
    std::string pattern(line);
    if (pattern.starts_with("**/")) pattern.erase(0, 3);
    else if (pattern.starts_with("/")) pattern.erase(0, 1);
    if (pattern.find('/') != std::string::npos) continue;  // a path below the top
    if (::fnmatch(pattern.c_str(), ".env", 0) == 0) ignored = !negated;
  }
  return ignored;
}

std::optional<std::string> gitignore_text(const std::string* existing) {
  // A save's temporary siblings ("NAME.PID-N.tmp~") end in "~", which the usual ignore rules
  // skip ("*~"); a folder's own new rules skip them too, so a `git add -A` during a save never
  // lists a file that is gone once it reads it.
  if (!existing) return std::string("# Secrets stay on your machine.\n.env\n# A save's temporary files, there only while it writes.\n*.tmp~\n");
  if (gitignore_keeps_out_env(*existing)) return std::nullopt;
  std::string text = *existing;
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text + "# Secrets stay on your machine (added by Molvek).\n.env\n";
}

Result<bool> ensure_gitignore(const std::filesystem::path& top) {
  auto reader = FolderReader::open(top);
  if (!reader) return false;
  auto old = reader->read(".gitignore");
  if (!old && old.error().code != Errc::not_found) return false;  // unreadable or refused: left alone
  if (old && !util::is_utf8(*old)) return false;
  auto text = gitignore_text(old ? &*old : nullptr);
  if (!text) return false;
  // The lines alone leave ".env" committable; git may still ignore it by rules elsewhere (a parent
  // folder's ".gitignore", the user's excludes), in which case nothing needs adding.
  if (old && git_ignores(top.string(), ".env") == true) return false;
  return write_if_changed(top / ".gitignore", *text);
}

}  // namespace molvek::store
