#include "core/store/write.hpp"

#include <cerrno>
#include <cstring>

#include "core/secrets/secrets.hpp"
#include "core/store/error.hpp"
#include "core/util/files.hpp"

namespace molvek::store {
namespace {

// util::replace_file reports faults as text; the store's errors carry the system's error number.
int errno_from_text(const std::string& text) {
  for (int e = 1; e < 256; ++e) {
    if (text == std::strerror(e)) return e;
  }
  return EIO;
}

}  // namespace

Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view text, FileKind kind) {
  if (auto old = util::read_file(path); old && *old == text) return false;
  util::ReplaceOptions opts;
  opts.tmp_extension = "tmp~";
  opts.mode = kind == FileKind::secret ? 0600 : 0644;
  opts.keep_existing_mode = kind == FileKind::plain;
  if (Status st = util::replace_file(path, text, opts); !st) {
    const int err = errno_from_text(st.error().detail);
    const bool renaming = st.error().message.starts_with("Could not replace");
    return io_error(renaming ? path : util::temp_sibling(path, "tmp~"), err);
  }
  return true;
}

std::optional<std::string> gitignore_text(const std::string* existing) {
  if (!existing) return std::string("# Secrets stay on your machine.\n.env\n");
  std::string_view rest = *existing;
  while (!rest.empty() || rest.data() == existing->data()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = secrets::trim_white(rest.substr(0, nl));
    if (line == ".env" || line == "/.env" || line == "*.env" || line == ".env*" || line == "**/.env") return std::nullopt;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::string text = *existing;
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text + "# Secrets stay on your machine (added by Molvek).\n.env\n";
}

Result<bool> ensure_gitignore(const std::filesystem::path& path) {
  auto old = util::read_file(path);
  if (!old && old.error().code != Errc::not_found) return false;
  if (old && !is_utf8(*old)) return false;
  auto text = gitignore_text(old ? &*old : nullptr);
  if (!text) return false;
  return write_if_changed(path, *text);
}

}  // namespace molvek::store
