// Finding what an agent names in the workspace copy, folder paths and the environment choice.
#include "app/mcp/tools.hpp"
#include "core/model/tree.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::mcp::tools {

namespace model = molvek::model;
using molvek::Errc;
using molvek::make_error;
using molvek::util::join;

namespace {

// Surrounding space and ASCII case do not count: " Orders " equals "orders", while "É" and "é"
// differ.
bool same_name(std::string_view a, std::string_view b) {
  return molvek::util::iequals_ascii(molvek::util::trim_unicode(a), molvek::util::trim_unicode(b));
}

std::string curly(std::string_view t) { return "“" + std::string(t) + "”"; }

}  // namespace

std::string names_or_none(const std::vector<model::Collection>& collections) {
  std::vector<std::string> names;
  for (const auto& c : collections) names.push_back(c.name);
  return names.empty() ? "none" : join(names, ", ");
}

// An exact id wins over a name, and a name counts only when a single collection bears it. The
// pointer leads into the snapshot's own list, so the snapshot has to outlive it.
molvek::Result<const model::Collection*> find_collection(const WorkspaceView& snapshot,
                                                       const std::optional<std::string>& text) {
  const auto& all = snapshot.collections();
  if (!text) {
    if (all.empty()) return make_error(Errc::not_found, "The workspace has no collections.");
    // With one collection there is nothing to choose, so the argument may be left out; with two or
    // more the error lists the names.
    if (all.size() == 1) return &all.front();
    return make_error(Errc::invalid_input, "Pass `collection`. Collections: " + names_or_none(all));
  }
  for (const auto& c : all) {
    if (c.id == *text) return &c;
  }
  std::vector<const model::Collection*> named;
  for (const auto& c : all) {
    if (same_name(c.name, *text)) named.push_back(&c);
  }
  if (named.size() == 1) return named.front();
  if (named.size() > 1) {
    return make_error(Errc::conflict,
                      "Several collections are called " + curly(*text) + "; pass its id (see list_collections).");
  }
  return make_error(Errc::not_found, "No collection " + curly(*text) + ". Collections: " + names_or_none(all));
}

// Empty and blank parts vanish: " Users / /Login/" gives "Users" and "Login", and "" or "/" gives
// an empty list.
std::vector<std::string> split_folder_path(std::string_view text) {
  std::vector<std::string> parts;
  while (true) {
    auto slash = text.find('/');
    // Without a further slash the count is npos, and substr takes the whole rest.
    auto part = molvek::util::trim_unicode(text.substr(0, slash));
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return parts;
}

namespace {

std::string path_of(const std::vector<const model::Folder*>& chain) {
  std::string out;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i) out += '/';
    out += chain[i]->name;
  }
  return out;
}

}  // namespace

std::string folder_path_of(const std::vector<model::Folder>& folders, const std::optional<std::string>& id) {
  return path_of(model::ancestors(folders, id));
}

// Takes a prepared index, for callers such as find_request that ask for the path of many requests
// in one collection.
std::string folder_path_of(const model::TreeIndex& index, const std::optional<std::string>& id) {
  return path_of(index.ancestors(id));
}

std::string request_display_name(const model::HttpRequest& request) {
  if (!molvek::util::trim_unicode(request.name).empty()) return request.name;
  return request.method + " " + molvek::resolve::append_query(request.url, request.params);
}

// Looks in the named collection, or in all of them when none is given. Ids are tried first, then
// full paths and labels together; a text that fits several requests is a conflict, not a pick.
molvek::Result<FoundRequest> find_request(const WorkspaceView& snapshot, const std::optional<std::string>& collection,
                                          const std::string& text) {
  std::vector<const model::Collection*> candidates;
  if (collection) {
    auto c = find_collection(snapshot, collection);
    if (!c) return c.error();
    candidates.push_back(*c);
  } else {
    for (const auto& c : snapshot.collections()) candidates.push_back(&c);
  }
  const std::string none = "No saved request " + curly(text) + ". Use list_requests to see them.";
  if (candidates.empty()) return make_error(Errc::not_found, none);
  // Ids are tried across all candidates before any name, so a request named like another's id
  // cannot take its place.
  for (const auto* c : candidates) {
    for (const auto& r : c->requests) {
      if (r.id == text) return FoundRequest{c, &r};
    }
  }
  // Brings the text to the form of folder_path_of: "Users / Login" becomes "Users/Login".
  std::string normalised = join(split_folder_path(text), "/");
  std::vector<std::pair<const model::Collection*, const model::HttpRequest*>> matches;
  for (const auto* c : candidates) {
    model::TreeIndex index(*c);
    for (const auto& r : c->requests) {
      std::string label = request_display_name(r);
      std::string folder = folder_path_of(index, r.folderId);
      std::string path = folder.empty() ? label : folder + "/" + label;
      if (same_name(path, normalised) || same_name(label, text)) matches.emplace_back(c, &r);
    }
  }
  if (matches.size() == 1) return FoundRequest{matches[0].first, matches[0].second};
  if (matches.empty()) return make_error(Errc::not_found, none);
  std::vector<std::string> listed;
  for (auto [c, r] : matches) listed.push_back(request_display_name(*r) + " (" + c->name + ", id " + r->id + ")");
  return make_error(Errc::conflict, "Several requests match " + curly(text) + ": " + join(listed, "; ") +
                                        ". Pass the id or `collection`.");
}

// Tries the id, then the full path, then the bare name, and returns the folder's id.
molvek::Result<std::string> find_folder(const model::Collection& collection, const std::string& text) {
  for (const auto& f : collection.folders) {
    if (f.id == text) return f.id;
  }
  std::string normalised = join(split_folder_path(text), "/");
  std::vector<const model::Folder*> matches;
  for (const auto& f : collection.folders) {
    if (same_name(folder_path_of(collection.folders, f.id), normalised)) matches.push_back(&f);
  }
  // Bare names count only when no path fits. With folders "Auth" and "Users/Auth", the text "Auth"
  // is the path of the first and picks it without a conflict.
  if (matches.empty()) {
    for (const auto& f : collection.folders) {
      if (same_name(f.name, normalised)) matches.push_back(&f);
    }
  }
  if (matches.size() == 1) return matches.front()->id;
  if (matches.size() > 1) return make_error(Errc::conflict, "Several folders match " + curly(text) + "; pass its full path.");
  std::vector<std::string> names;
  for (const auto& f : collection.folders) names.push_back(f.name);
  return make_error(Errc::not_found, collection.name + " has no folder " + curly(text) +
                                         ". Folders: " + (names.empty() ? "none" : join(names, ", ")));
}

// Walks the path from the root, reusing folders that exist and creating the others. For "A/B" with
// only A present, A is kept and B is added with A's id as its parent. The result is the last
// folder's id, or none for a path without parts, which means the root.
std::optional<std::string> ensure_folder_path(model::Collection& collection, std::string_view path) {
  auto parts = split_folder_path(path);
  if (parts.empty()) return std::nullopt;
  std::optional<std::string> current;
  for (const auto& part : parts) {
    const model::Folder* found = nullptr;
    for (const auto& f : collection.folders) {
      // At the first part `current` is empty, so only top-level folders match; afterwards only
      // children of the folder just reached do.
      if (f.parentId == current && same_name(f.name, part)) {
        found = &f;
        break;
      }
    }
    if (found) {
      // The id is copied out at once, as a later push_back may move the folders and leave `found`
      // dangling.
      current = found->id;
      continue;
    }
    model::Folder folder;
    folder.id = new_id();
    folder.name = part;
    folder.parentId = current;
    collection.folders.push_back(folder);
    current = folder.id;
  }
  return current;
}

// An id wins, then the first environment with that name; unlike collections, shared names are no
// conflict. An environment without a name can be reached only by its id.
molvek::Result<const Environment*> find_environment(const WorkspaceView& snapshot, const std::string& text) {
  const auto& envs = snapshot.environments();
  for (const auto& e : envs) {
    if (e.id == text) return &e;
  }
  for (const auto& e : envs) {
    if (e.name && same_name(*e.name, text)) return &e;
  }
  std::vector<std::string> names;
  for (const auto& e : envs) {
    if (e.name) names.push_back(*e.name);
  }
  return make_error(Errc::not_found,
                    "No environment " + curly(text) + ". Environments: " + (names.empty() ? "none" : join(names, ", ")));
}

// A null pointer is a success here and means that no environment applies; only a text that names
// nothing is an error.
molvek::Result<const Environment*> select_environment(const WorkspaceView& snapshot,
                                                      const std::optional<std::string>& text) {
  if (text) {
    // Tested before any lookup, so "none" in any case always means no environment, even if one
    // bears that name.
    if (molvek::util::iequals_ascii(*text, "none")) return nullptr;
    return find_environment(snapshot, *text);
  }
  const auto& active = snapshot.active_environment_id();
  if (!active) return nullptr;
  for (const auto& e : snapshot.environments()) {
    if (e.id == *active) return &e;
  }
  // An active id that no environment carries any more counts as no choice.
  return nullptr;
}

EnvSummary environment_summary(const Environment& e) { return EnvSummary{e.name.value_or(""), e.color, e.isProtected}; }

}  // namespace molvek_lib::mcp::tools
