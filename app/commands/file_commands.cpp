// Commands answered inside the dispatcher that write files: write_text_file and ai_save_settings.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/ai/ai_settings.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "core/util/paths.hpp"

namespace molvek_lib::commands {

namespace {

// Writes all of `text` to `path` as given (no "~/" expansion, no parents made, no rename):
// created 0666 less the umask, or truncated keeping its mode.
molvek::Status write_whole_file(const std::string& path, const std::string& text) {
  auto failure = [&](int err) { return Error{Errc::io, path + ": " + ai::os_error_text(err), {}}; };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failure(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return failure(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return failure(errno);
  return {};
}

}  // namespace

Answer write_text_file(Call& call) {
  auto path = text_arg(call, "path");
  if (!path) return path.error();
  auto text = text_arg(call, "text");
  if (!text) return text.error();
  if (auto written = write_whole_file(*path, *text); !written) return written.error();
  return nullptr;
}

Answer ai_save_settings(Call& call) {
  const auto data_dir = molvek::util::data_dir();
  auto api_key = optional_text_arg(call, "apiKey");
  if (!api_key) return api_key.error();
  auto model = optional_text_arg(call, "model");
  if (!model) return model.error();

  ai::AiSettings settings = ai::load_ai_settings(data_dir);
  if (*api_key) settings.apiKey = ai::trim(**api_key);
  if (*model) {
    if (std::string trimmed = ai::trim(**model); !trimmed.empty()) settings.model = std::move(trimmed);
  }
  auto file = ai::ai_settings_path(data_dir);
  if (!file) return file.error();
  if (auto written = ai::write_ai_settings(*file, settings); !written) return written.error();
  return molvek::json::to_value(ai::ai_status_of(ai::load_ai_settings(data_dir)));
}

}  // namespace molvek_lib::commands
