#include "core/http/encoding.hpp"
#include "core/util/files.hpp"
#include "core/util/folder_rule.hpp"
#include "core/util/media_type.hpp"
#include "core/util/random.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

namespace molvek::http {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool form_safe(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

std::string part_header(const resolve::MultipartPart& part, const std::string& filename) {
  std::string h = "Content-Disposition: form-data; name=\"" + form_data_name(part.name) + "\"";
  if (part.isFile) {
    h += "; filename=\"" + form_data_name(filename) + "\"";
    // RFC 7578 4.4: a file part names its media type; receivers that sort uploads by type
    // (and curl, and browsers) expect one.
    h += "\r\nContent-Type: ";
    h += util::media_type_for_path(filename);
  }
  return h;
}

constexpr std::string_view kNotRegularText = "it is not a regular file";

std::string too_large_text() { return "it is larger than the " + std::to_string(kMaxFilePartBytes >> 20) + " MiB a file part may hold"; }

// "could not read file {path}: {why}", with the system's error number when there is one.
Error part_file_failure(const std::string& path, std::string_view why, int os_error = 0) {
  Error e = make_error(Errc::io, "could not read file " + path + ": " + std::string(why), std::string(why));
  if (os_error) e.osError = os_error;
  return e;
}

// The last component of the path when it is a normal name, else empty.
std::string file_name(const std::string& path) {
  std::filesystem::path p(path);
  auto name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return {};
  return util::lossy_utf8(name);
}

// The file of a file part opened by POLICY, or the failure a send reports for it.
Result<int> open_part_file(const std::string& path, const FilePolicy& policy) {
  const int fd = util::open_by_rule(path, policy);
  if (fd >= 0) return fd;
  const int err = errno;
  if (err == EXDEV && policy.confines()) return part_file_failure(path, util::outside_folder_text(policy, "send it"));
  return part_file_failure(path, std::strerror(err), err);
}

Result<std::string> read_part_file(const std::string& path, const FilePolicy& policy) {
  auto fd = open_part_file(path, policy);
  if (!fd) return std::move(fd).error();
  auto bytes = util::read_regular(*fd, kMaxFilePartBytes);
  if (bytes) return bytes;
  const Error& e = bytes.error();
  if (e.kind == util::kNotRegularFile) return part_file_failure(path, kNotRegularText);
  if (e.kind == util::kFileTooLarge) return part_file_failure(path, too_large_text());
  return part_file_failure(path, std::strerror(e.osError), e.osError);
}

std::string new_boundary() {
  std::array<std::uint64_t, 4> r{};
  util::random_bytes(r.data(), sizeof r);
  char text[68];
  std::snprintf(text, sizeof text, "%016llx-%016llx-%016llx-%016llx", static_cast<unsigned long long>(r[0]),
                static_cast<unsigned long long>(r[1]), static_cast<unsigned long long>(r[2]),
                static_cast<unsigned long long>(r[3]));
  return text;
}

}  // namespace

// Browsers write the quote and line breaks as %22, %0D and %0A (HTML's form-data encoding), in a
// field name and a file name alike; the other control bytes go the same way so no receiver meets
// them in a header; UTF-8 stays as it is. Common parsers read a part sent with name*= as one
// without a name. A backslash stays single, as browsers, curl and Node's FormData send it.
std::string form_data_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '"') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (form_safe(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode_bytes(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int hi = i + 2 < text.size() ? util::hex_digit(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? util::hex_digit(text[i + 2]) : -1;
    if (text[i] == '+' && plus == PlusSign::space) {
      out += ' ';
    } else if (text[i] == '%' && hi >= 0 && lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  return util::lossy_utf8(percent_decode_bytes(text, PlusSign::space));
}

std::string encode_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    out += percent_encode(pairs[i].first);
    out += '=';
    out += percent_encode(pairs[i].second);
  }
  return out;
}

std::string multipart_bytes(const std::vector<resolve::MultipartPart>& parts, std::string_view boundary,
                            const std::vector<std::string>& file_contents) {
  std::string out;
  std::size_t file = 0;
  for (const auto& part : parts) {
    out += "--";
    out += boundary;
    out += "\r\n";
    out += part_header(part, part.isFile ? file_name(part.value) : std::string());
    out += "\r\n\r\n";
    if (part.isFile) {
      out += file < file_contents.size() ? file_contents[file] : std::string();
      ++file;
    } else {
      out += part.value;
    }
    out += "\r\n";
  }
  if (!parts.empty()) {
    out += "--";
    out += boundary;
    out += "--\r\n";
  }
  return out;
}

Status check_file_part(const std::string& path, const FilePolicy& policy) {
  auto fd = open_part_file(path, policy);
  if (!fd) return std::move(fd).error();
  struct stat st {};
  const int got = ::fstat(*fd, &st), err = errno;
  ::close(*fd);
  if (got != 0) return part_file_failure(path, std::strerror(err), err);
  if (!S_ISREG(st.st_mode)) return part_file_failure(path, kNotRegularText);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFilePartBytes) return part_file_failure(path, too_large_text());
  return {};
}

Result<Multipart> build_multipart(const std::vector<resolve::MultipartPart>& parts, const FilePolicy& policy) {
  std::vector<std::string> files;
  for (const auto& part : parts) {
    if (!part.isFile) continue;
    // An empty path would read as the folder itself: say which row lacks its file.
    if (util::trim_ascii(part.value).empty()) {
      return make_error(Errc::invalid_input, "the file part \u201c" + part.name + "\u201d has no file chosen");
    }
    auto bytes = read_part_file(part.value, policy);
    if (!bytes) return std::move(bytes).error();
    files.push_back(std::move(*bytes));
  }
  Multipart m;
  m.boundary = new_boundary();
  m.bytes = multipart_bytes(parts, m.boundary, files);
  return m;
}

}  // namespace molvek::http
