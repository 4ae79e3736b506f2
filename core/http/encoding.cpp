#include "core/http/encoding.hpp"
#include "core/util/utf8.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace molvek::http {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool form_safe(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

// Bytes that a multipart field name cannot carry between quotes; such names go out as name*=.
bool name_needs_escape(unsigned char c) {
  return c < 0x20 || c == 0x7F || c >= 0x80 || c == ' ' || c == '"' || c == '#' || c == '%' || c == '/' ||
         c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
}

std::string part_header(const resolve::MultipartPart& part, const std::string& filename) {
  std::string h = "Content-Disposition: form-data; ";
  bool plain = true;
  for (unsigned char c : part.name) plain = plain && !name_needs_escape(c);
  if (plain) {
    h += "name=\"" + part.name + "\"";
  } else {
    h += "name*=utf-8''";
    for (unsigned char c : part.name) {
      if (name_needs_escape(c)) {
        h += '%';
        h += kHex[c >> 4];
        h += kHex[c & 15];
      } else {
        h += static_cast<char>(c);
      }
    }
  }
  if (part.isFile) {
    h += "; filename=\"";
    for (char c : filename) {
      if (c == '\\' || c == '"' || c == '\r' || c == '\n') h += '\\';
      h += c;
    }
    h += '"';
  }
  return h;
}

// The last component of the path when it is a normal name, else empty.
std::string file_name(const std::string& path) {
  std::filesystem::path p(path);
  auto name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return {};
  return util::lossy_utf8(name);
}

Result<std::string> read_whole(const std::string& path) {
  auto fail = [&](int err) {
    return make_error(Errc::io, "could not read file " + path + ": " + std::strerror(err), std::strerror(err));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string out;
  std::array<char, 65536> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string new_boundary() {
  std::array<std::uint64_t, 4> r{};
  auto* p = reinterpret_cast<unsigned char*>(r.data());
  std::size_t got = 0;
  while (got < sizeof r) {
    ssize_t n = ::getrandom(p + got, sizeof r - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    got += static_cast<std::size_t>(n);
  }
  char text[68];
  std::snprintf(text, sizeof text, "%016llx-%016llx-%016llx-%016llx", static_cast<unsigned long long>(r[0]),
                static_cast<unsigned long long>(r[1]), static_cast<unsigned long long>(r[2]),
                static_cast<unsigned long long>(r[3]));
  return text;
}

}  // namespace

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

Result<Multipart> build_multipart(const std::vector<resolve::MultipartPart>& parts) {
  std::vector<std::string> files;
  for (const auto& part : parts) {
    if (!part.isFile) continue;
    auto bytes = read_whole(part.value);
    if (!bytes) return std::move(bytes).error();
    files.push_back(std::move(*bytes));
  }
  Multipart m;
  m.boundary = new_boundary();
  m.bytes = multipart_bytes(parts, m.boundary, files);
  return m;
}

}  // namespace molvek::http
