#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/secrets/secrets.hpp"
#include "core/store/env.hpp"
#include "core/store/error.hpp"
#include "core/store/layout.hpp"
#include "core/store/listing.hpp"
#include "core/store/store.hpp"
#include "core/util/utf8.hpp"

namespace molvek::store {
namespace {

namespace fs = std::filesystem;
using model::Collection;

struct LoadState {
  const FolderReader& reader;
  Collection& collection;
  std::unordered_set<std::string> ids;
  // Where each request with an id of its own was read: a move cut short leaves one id in two folders.
  std::unordered_map<std::string, fs::path> fileOf;
  RequestFiles* files;
  Visited visited;
  std::vector<Error>* refused;
  KnownPlaces* places = nullptr;
};

// A refused file is named and passed over; any other fault ends the load.
Status pass_over(LoadState& s, Error e) {
  if (!is_refusal(e)) return e;
  if (s.refused) s.refused->push_back(std::move(e));
  return {};
}

// Whether a "tmp~" sibling may be a write under way: "NAME.PID-N.tmp~" of a process still running
// (another copy of the program writing this folder now). Only the other siblings are strays.
bool written_now(const std::string& name) {
  const std::string stem = name.substr(0, name.size() - 5);  // without ".tmp~"
  const std::size_t dot = stem.rfind('.');
  const std::size_t dash = stem.rfind('-');
  if (dot == std::string::npos || dash == std::string::npos || dash < dot) return false;
  long pid = 0;
  for (std::size_t i = dot + 1; i < dash; ++i) {
    if (stem[i] < '0' || stem[i] > '9' || pid > 1 << 30) return false;
    pid = pid * 10 + (stem[i] - '0');
  }
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// A save cut short (the program killed, the power gone) may leave its "tmp~" siblings; they were
// never part of the collection, so the next load removes those that are plain files.
void remove_stray_siblings(const FolderReader& reader, const fs::path& rel) {
  auto entries = reader.list(rel);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.refused || !e.isFile || !e.raw.ends_with(".tmp~") || written_now(e.raw)) continue;
    const fs::path path = reader.top() / rel / e.raw;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
}

constexpr std::size_t kUnlisted = static_cast<std::size_t>(-1);

// The requests just read from the directory REL (the last NAMES.size() of the collection, NAMES
// their file names in reading order) put in the places ORDER gives them, where a request found
// under a name ORDER does not hold (or that another request held) goes to the place of the name it
// was known by: a file renamed by another program keeps its request's place until a save lists its
// new name. Without anything known the reading order stays as it is.
void keep_places(LoadState& s, const fs::path& rel, const std::vector<std::string>& order, const std::vector<std::string>& names) {
  if (!s.places) return;
  auto& requests = s.collection.requests;
  const std::size_t first = requests.size() - names.size();
  for (std::size_t k = first; k < requests.size(); ++k) s.places->asListed.push_back(requests[k].id);
  auto index_of = [&](const std::string& name) {
    const auto it = std::find(order.begin(), order.end(), name);
    return it == order.end() ? kUnlisted : static_cast<std::size_t>(it - order.begin());
  };
  // The name a request was known by in this directory, when ORDER still lists it.
  auto known_name = [&](const std::string& id) -> std::optional<std::string> {
    const auto was = s.places->before.find(id);
    if (was == s.places->before.end() || was->second.parent_path() != rel) return std::nullopt;
    std::string name = was->second.filename().native();
    if (index_of(name) == kUnlisted) return std::nullopt;
    return name;
  };
  // Each listed name whose request now lives under another name here, with that request's id.
  std::map<std::string, std::string> claimed;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& id = requests[first + k].id;
    if (auto name = known_name(id); name && *name != names[k]) claimed.emplace(*name, id);
  }
  std::map<std::string, std::size_t> seen;  // a name listed twice is read twice: each its own place
  std::vector<std::pair<std::size_t, std::size_t>> ranked;  // (place, reading position)
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& id = requests[first + k].id;
    std::size_t own = kUnlisted;
    for (std::size_t i = 0, skip = seen[names[k]]++; i < order.size(); ++i) {
      if (order[i] == names[k] && skip-- == 0) {
        own = i;
        break;
      }
    }
    const auto claim = claimed.find(names[k]);
    const bool taken = claim != claimed.end() && claim->second != id;
    std::string place = names[k];
    std::size_t rank = order.size() + k;
    if (own != kUnlisted && !taken) {
      rank = own;
    } else if (auto name = known_name(id); name && *name != names[k] && claimed[*name] == id) {
      rank = index_of(*name);
      place = *name;
    } else if (own != kUnlisted) {
      rank = own;
    }
    s.places->now[id] = rel / place;
    ranked.emplace_back(rank, k);
  }
  std::stable_sort(ranked.begin(), ranked.end());
  std::vector<model::HttpRequest> placed;
  placed.reserve(names.size());
  for (const auto& [rank, k] : ranked) placed.push_back(std::move(requests[first + k]));
  std::move(placed.begin(), placed.end(), requests.begin() + static_cast<std::ptrdiff_t>(first));
}

Status load_folder(LoadState& s, const fs::path& rel, const FolderMeta& meta, std::string_view meta_file,
                   const std::optional<std::string>& parent_id, std::size_t depth) {
  remove_stray_siblings(s.reader, rel);
  auto listed = list_folder(s.reader, rel, meta, meta_file);
  if (!listed) return std::move(listed).error();
  for (auto& e : listed->refused) {
    if (Status st = pass_over(s, std::move(e)); !st) return st;
  }

  std::vector<std::string> names;  // of the requests this directory adds, in reading order
  for (const auto& raw : listed->requests) {
    auto request = read_request(s.reader, rel / raw);
    if (!request) {
      if (Status st = pass_over(s, std::move(request).error()); !st) return st;
      continue;
    }
    const std::string stem = strip_toml(util::lossy_utf8(raw));
    const bool own_id = !request->id.empty();
    if (request->id.empty()) request->id = relative_id(rel / strip_toml(raw));
    if (own_id) {
      auto seen = s.fileOf.find(request->id);
      if (seen != s.fileOf.end() && seen->second.parent_path() != rel) {
        // One request in two folders: the move that wrote the second was cut short before it
        // removed the first. The newer file is the request; the next save removes the other.
        const fs::path older_rel = newer_file(s.reader, rel / raw, seen->second) ? seen->second : rel / raw;
        const fs::path newer_rel = older_rel == seen->second ? rel / raw : seen->second;
        if (s.refused) {
          s.refused->push_back(make_error(Errc::conflict, path_text(s.reader.top() / older_rel) + ": the request \"" +
                                                              request->id + "\" is also in " +
                                                              path_text(s.reader.top() / newer_rel) +
                                                              "; the newer file was loaded"));
        }
        if (older_rel == rel / raw) continue;
        std::erase_if(s.collection.requests, [&](const model::HttpRequest& r) { return r.id == request->id; });
        seen->second = rel / raw;
        if (s.files) (*s.files)[request->id] = rel / raw;
        if (request->name.empty()) request->name = stem;
        request->folderId = parent_id;
        model::migrate_legacy_mock(*request);
        s.collection.requests.push_back(std::move(*request));
        names.push_back(raw);
        continue;
      }
      if (seen == s.fileOf.end()) s.fileOf.emplace(request->id, rel / raw);
    }
    if (!s.ids.insert(request->id).second) {
      request->id = stem + "-" + std::to_string(s.ids.size());
      s.ids.insert(request->id);
    }
    if (request->name.empty()) request->name = stem;
    request->folderId = parent_id;
    model::migrate_legacy_mock(*request);
    if (s.files) s.files->emplace(request->id, rel / raw);
    s.collection.requests.push_back(std::move(*request));
    names.push_back(raw);
  }
  keep_places(s, rel, meta.order, names);
  if (depth >= kMaxDepth) return {};

  for (const auto& raw : listed->folders) {
    const fs::path child = rel / raw;
    if (!s.reader.enter_once(child, s.visited)) continue;  // a link back to a folder already read
    auto child_meta = read_meta(s.reader, child / kFolderFile);
    if (!child_meta) {
      if (Status st = pass_over(s, std::move(child_meta).error()); !st) return st;
      continue;
    }
    model::Folder folder;
    folder.id = child_meta->id.empty() ? "dir:" + relative_id(child) : child_meta->id;
    if (!s.ids.insert(folder.id).second) {
      folder.id = "dir:" + relative_id(child);
      s.ids.insert(folder.id);
    }
    folder.name = child_meta->name.empty() ? util::lossy_utf8(raw) : child_meta->name;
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

bool newer_file(const FolderReader& reader, const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  if (::stat((reader.top() / a).c_str(), &sa) != 0) return false;
  if (::stat((reader.top() / b).c_str(), &sb) != 0) return true;
  if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec) return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec;
  return sa.st_mtim.tv_nsec >= sb.st_mtim.tv_nsec;
}


Result<std::string> read_utf8(const FolderReader& reader, const fs::path& rel) {
  auto bytes = reader.read(rel);
  if (!bytes) return bytes;
  if (!util::is_utf8(*bytes)) return make_error(Errc::io, path_text(reader.top() / rel) + ": stream did not contain valid UTF-8");
  return bytes;
}

namespace {

Result<std::string> read_text_for_toml(const FolderReader& reader, const fs::path& rel) {
  auto text = read_utf8(reader, rel);
  if (!text && !is_refusal(text.error())) {
    Error e = std::move(text).error();
    e.code = Errc::io;
    return e;
  }
  return text;
}

}  // namespace

Result<FolderMeta> read_meta(const FolderReader& reader, const fs::path& rel) {
  auto text = read_text_for_toml(reader, rel);
  if (!text) return std::move(text).error();
  auto meta = meta_from_toml(*text);
  if (!meta) return toml_error(path_text(reader.top() / rel), meta.error().message);
  return meta;
}

Result<FolderMeta> read_meta(const fs::path& file) {
  auto reader = FolderReader::open(file.parent_path());
  if (!reader) return std::move(reader).error();
  return read_meta(*reader, file.filename());
}

Result<model::HttpRequest> read_request(const FolderReader& reader, const fs::path& rel) {
  auto text = read_text_for_toml(reader, rel);
  if (!text) return std::move(text).error();
  auto request = request_from_toml(*text);
  if (!request) return toml_error(path_text(reader.top() / rel), request.error().message);
  return request;
}

Result<FolderListing> list_folder(const FolderReader& reader, const fs::path& rel, const FolderMeta& meta,
                                  std::string_view meta_file) {
  auto entries = reader.list(rel);
  if (!entries) return std::move(entries).error();
  FolderListing out;
  std::vector<std::string> requests, folders;
  for (const auto& e : *entries) {
    const bool toml_name = e.raw.size() >= 5 && e.raw.ends_with(".toml") && e.raw != meta_file;
    if (e.refused) {
      if (!e.raw.starts_with(".") || toml_name)
        out.refused.push_back(
            refusal(reader.top() / rel / e.raw, "it is a link that leads out of the collection folder or loops"));
    } else if (e.isFile && toml_name) {
      requests.push_back(e.raw);
    } else if (e.isDir && reader.regular_file(rel / e.raw / kFolderFile)) {
      folders.push_back(e.raw);
    } else if (!e.isDir && !e.isFile && toml_name) {
      out.refused.push_back(refusal(reader.top() / rel / e.raw, "it is not a regular file"));
    }
  }
  out.requests = merge_order(meta.order, std::move(requests));
  out.folders = merge_order(meta.folders, std::move(folders));
  return out;
}

namespace {

// The variables of ".env" and ".env.example" beneath READER into VARIABLES, the ".env" secrets into
// SECRETS; a refused file is named in REFUSED and passed over; one that cannot be read is an error.
Status read_variables(const FolderReader& reader, std::vector<model::KeyValue>& variables,
                      std::unordered_map<std::string, std::string>& secrets, std::vector<Error>* refused) {
  auto env = read_utf8(reader, ".env");
  if (!env && is_refusal(env.error())) {
    if (refused) refused->push_back(env.error());
  } else if (!env && env.error().code != Errc::not_found) {
    Error e = std::move(env).error();
    e.code = Errc::io;
    return e;
  }
  if (env) {
    for (auto& entry : parse_env(*env)) {
      if (entry.enabled && entry.key.starts_with(kSecretPrefix)) {
        secrets[entry.key.substr(kSecretPrefix.size())] = std::move(entry.value);
      } else {
        variables.push_back(std::move(entry));
      }
    }
  }
  // A clone has no ".env": the committed variables stand in for every name it lacks. A file that
  // cannot be read is skipped; ".env" alone still reads as before.
  if (auto shared = read_utf8(reader, kSharedEnvFile)) {
    variables = with_shared_variables(std::move(variables), *shared);
  } else if (is_refusal(shared.error()) && refused) {
    refused->push_back(shared.error());
  }
  return {};
}

}  // namespace

Result<std::vector<model::KeyValue>> load_variables(const fs::path& top) {
  auto reader = FolderReader::open(top);
  if (!reader) return std::move(reader).error();
  std::vector<model::KeyValue> variables;
  std::unordered_map<std::string, std::string> secrets;
  if (Status st = read_variables(*reader, variables, secrets, nullptr); !st) return std::move(st).error();
  return variables;
}

Result<Collection> load_collection(const fs::path& top) { return load_collection(top, path_text(top)); }

Result<Collection> load_collection(const fs::path& top, const std::string& shown, std::vector<Error>* refused,
                                   RequestFiles* files, KnownPlaces* places) {
  auto reader = FolderReader::open(top);
  if (!reader || !reader->regular_file(kCollectionFile)) {
    // A "collection.toml" that is there but refused says why; anything else is no collection.
    if (reader) {
      if (auto probe = reader->read(kCollectionFile); !probe && is_refusal(probe.error())) return std::move(probe).error();
    }
    return not_collection(shown);
  }
  auto meta = read_meta(*reader, kCollectionFile);
  if (!meta) return std::move(meta).error();

  Collection c;
  std::unordered_map<std::string, std::string> secrets;
  if (Status st = read_variables(*reader, c.variables, secrets, refused); !st) return std::move(st).error();

  c.id = meta->id;
  c.name = meta->name;
  c.auth = meta->auth ? *meta->auth : model::Auth(model::AuthNone{});
  c.headers = meta->headers;
  c.path = shown;
  c.description = meta->description;
  c.contract = meta->contract;

  if (places) {
    places->now.clear();
    places->asListed.clear();
  }
  LoadState state{*reader, c, {}, {}, files, {}, refused, places};
  reader->enter_once(fs::path(), state.visited);
  if (Status st = load_folder(state, fs::path(), *meta, kCollectionFile, std::nullopt, 0); !st) return std::move(st).error();
  if (!secrets.empty()) restore_secrets(c, secrets);
  return c;
}

}  // namespace molvek::store
