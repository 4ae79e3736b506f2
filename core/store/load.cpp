#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/secrets/secrets.hpp"
#include "core/store/env.hpp"
#include "core/store/error.hpp"
#include "core/store/layout.hpp"
#include "core/store/listing.hpp"
#include "core/store/store.hpp"

namespace molvek::store {
namespace {

namespace fs = std::filesystem;
using model::Collection;

struct LoadState {
  fs::path top;
  Collection& collection;
  std::unordered_set<std::string> ids;
  Visited visited;
};

Status load_folder(LoadState& s, const fs::path& rel, const FolderMeta& meta, std::string_view meta_file,
                   const std::optional<std::string>& parent_id, std::size_t depth) {
  const fs::path dir = s.top / rel;
  auto listed = list_folder(dir, meta, meta_file);
  if (!listed) return std::move(listed).error();

  for (const auto& name : listed->requests) {
    auto request = read_request(dir / name);
    if (!request) return std::move(request).error();
    const std::string stem = strip_toml(name);
    if (request->id.empty()) request->id = relative_id(rel / stem);
    if (!s.ids.insert(request->id).second) {
      request->id = stem + "-" + std::to_string(s.ids.size());
      s.ids.insert(request->id);
    }
    if (request->name.empty()) request->name = stem;
    request->folderId = parent_id;
    model::migrate_legacy_mock(*request);
    s.collection.requests.push_back(std::move(*request));
  }
  if (depth >= kMaxDepth) return {};

  for (const auto& name : listed->folders) {
    const fs::path child = rel / name;
    if (!enter_once(s.top / child, s.visited)) continue;  // a link back to a folder already read
    auto child_meta = read_meta(s.top / child / kFolderFile);
    if (!child_meta) return std::move(child_meta).error();
    model::Folder folder;
    folder.id = child_meta->id.empty() ? "dir:" + relative_id(child) : child_meta->id;
    if (!s.ids.insert(folder.id).second) {
      folder.id = "dir:" + relative_id(child);
      s.ids.insert(folder.id);
    }
    folder.name = child_meta->name.empty() ? name : child_meta->name;
    folder.parentId = parent_id;
    folder.auth = child_meta->auth ? *child_meta->auth : model::Auth(model::AuthInherit{});
    folder.headers = child_meta->headers;
    folder.description = child_meta->description;
    const std::string id = folder.id;
    s.collection.folders.push_back(std::move(folder));
    if (Status st = load_folder(s, child, *child_meta, kFolderFile, id, depth + 1); !st) return st;
  }
  return {};
}

template <class Fn>
void for_each_secret_place(Collection& c, Fn fn) {
  fn(c.auth, c.headers);
  for (auto& f : c.folders) fn(f.auth, f.headers);
  for (auto& r : c.requests) fn(r.auth, r.headers);
}

void restore_secrets(Collection& c, const std::unordered_map<std::string, std::string>& secrets) {
  std::set<std::string> referenced;
  for_each_secret_place(c, [&](model::Auth& auth, std::vector<model::KeyValue>& headers) {
    collect_secret_refs(auth, headers, referenced);
  });
  std::vector<std::pair<std::string, std::string>> unreferenced;
  for (const auto& [name, value] : secrets) {
    if (!referenced.count(name)) unreferenced.emplace_back(name, value);
  }
  std::sort(unreferenced.begin(), unreferenced.end());
  for (auto& [name, value] : unreferenced) c.variables.push_back({std::string(kSecretPrefix) + name, value, true});
  for_each_secret_place(c, [&](model::Auth& auth, std::vector<model::KeyValue>& headers) {
    for (auto& [label, field] : secret_fields(auth)) fill_secret(*field, secrets);
    for (auto& h : headers) {
      if (secrets::is_sensitive_header(h.key)) fill_secret(h.value, secrets);
    }
  });
}

}  // namespace

Result<std::string> read_utf8(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    Error e = io_error(file, err);
    if (err == ENOENT) e.code = Errc::not_found;
    return e;
  }
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    ssize_t n;
    if (got == out.size()) {
      // Full (or size unknown): probe into a small buffer first, so the usual end of file costs no
      // growth of the string (zeroing 64 KiB per file was most of this function's work).
      char probe[4096];
      n = ::read(fd, probe, sizeof probe);
      if (n > 0) {
        out.resize(got + 65536);
        std::memcpy(out.data() + got, probe, static_cast<std::size_t>(n));
      }
    } else {
      n = ::read(fd, out.data() + got, out.size() - got);
    }
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return io_error(file, err);
    }
  }
  out.resize(got);
  ::close(fd);
  if (!is_utf8(out)) return make_error(Errc::io, path_text(file) + ": stream did not contain valid UTF-8");
  return out;
}

Result<FolderMeta> read_meta(const fs::path& file) {
  auto text = read_utf8(file);
  if (!text) {
    Error e = std::move(text).error();
    e.code = Errc::io;
    return e;
  }
  auto meta = meta_from_toml(*text);
  if (!meta) return toml_error(path_text(file), meta.error().message);
  return meta;
}

Result<model::HttpRequest> read_request(const fs::path& file) {
  auto text = read_utf8(file);
  if (!text) {
    Error e = std::move(text).error();
    e.code = Errc::io;
    return e;
  }
  auto request = request_from_toml(*text);
  if (!request) return toml_error(path_text(file), request.error().message);
  return request;
}

Result<FolderListing> list_folder(const fs::path& dir, const FolderMeta& meta, std::string_view meta_file) {
  auto entries = list_dir(dir);
  if (!entries) return std::move(entries).error();
  std::vector<std::string> requests, folders;
  for (const auto& e : *entries) {
    if (e.is_file && e.name.size() >= 5 && e.name.ends_with(".toml") && e.name != meta_file) {
      requests.push_back(e.name);
    } else if (e.is_dir && regular_file_at(dir / e.raw / kFolderFile)) {
      folders.push_back(e.name);
    }
  }
  return FolderListing{merge_order(meta.order, std::move(requests)), merge_order(meta.folders, std::move(folders))};
}

Result<Collection> load_collection(const fs::path& top) { return load_collection(top, path_text(top)); }

Result<Collection> load_collection(const fs::path& top, const std::string& shown) {
  if (!regular_file_at(top / kCollectionFile)) return not_collection(shown);
  auto meta = read_meta(top / kCollectionFile);
  if (!meta) return std::move(meta).error();

  Collection c;
  std::unordered_map<std::string, std::string> secrets;
  auto env = read_utf8(top / ".env");
  if (!env && env.error().code != Errc::not_found) {
    Error e = std::move(env).error();
    e.code = Errc::io;
    return e;
  }
  if (env) {
    for (auto& entry : parse_env(*env)) {
      if (entry.enabled && entry.key.starts_with(kSecretPrefix)) {
        secrets[entry.key.substr(kSecretPrefix.size())] = std::move(entry.value);
      } else {
        c.variables.push_back(std::move(entry));
      }
    }
  }

  c.id = meta->id;
  c.name = meta->name;
  c.auth = meta->auth ? *meta->auth : model::Auth(model::AuthNone{});
  c.headers = meta->headers;
  c.path = shown;
  c.description = meta->description;
  c.contract = meta->contract;

  LoadState state{top, c, {}, {}};
  enter_once(top, state.visited);
  if (Status st = load_folder(state, fs::path(), *meta, kCollectionFile, std::nullopt, 0); !st) return std::move(st).error();
  if (!secrets.empty()) restore_secrets(c, secrets);
  return c;
}

}  // namespace molvek::store
