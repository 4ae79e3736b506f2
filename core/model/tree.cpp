// Tree walks over a collection's flat folder and request lists. Every walk terminates on
// cycles, repeated ids and orphans, and nothing here allocates per level more than once.

#include <algorithm>

#include "core/model/model.hpp"

namespace molvek::model {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares names ASCII case-insensitively, for the header rows' precedence.
int compare_names(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = lower(a[i]), y = lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A chain this short is checked for a cycle by looking through it; a longer one keeps a set.
constexpr std::size_t kScannedChain = 16;

// The chain from `first` up through `parent` (each folder's own, or none), top first.
template <class Parent>
std::vector<const Folder*> chain_of(const Folder* first, Parent&& parent) {
  std::vector<const Folder*> chain;
  std::unordered_set<const Folder*> in_chain;  // filled only past kScannedChain
  for (const Folder* f = first; f; f = parent(f)) {
    if (chain.size() < kScannedChain) {
      if (std::find(chain.begin(), chain.end(), f) != chain.end()) break;
    } else {
      if (in_chain.empty()) in_chain.insert(chain.begin(), chain.end());
      if (!in_chain.insert(f).second) break;
    }
    chain.push_back(f);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

}  // namespace

TreeIndex::TreeIndex(const Collection& collection) : collection_(&collection) {
  by_id_.reserve(collection.folders.size());
  for (const auto& f : collection.folders) by_id_.emplace(f.id, &f);  // emplace keeps the first
  // Each folder's parent looked up once, so that a chain is walked without a lookup a level.
  parents_.reserve(collection.folders.size());
  for (const auto& f : collection.folders) parents_.push_back(f.parentId ? find(*f.parentId) : nullptr);
}

const Folder* TreeIndex::find(std::string_view id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

std::vector<const Folder*> TreeIndex::ancestors(const std::optional<std::string>& id) const {
  if (!id) return {};
  const Folder* const first = collection_->folders.data();
  return chain_of(find(*id), [&](const Folder* f) { return parents_[static_cast<std::size_t>(f - first)]; });
}

std::vector<const Folder*> ancestors(const std::vector<Folder>& folders, const std::optional<std::string>& id) {
  if (folders.empty() || !id) return {};
  auto find = [&](std::string_view current) -> const Folder* {
    for (const auto& f : folders)
      if (f.id == current) return &f;
    return nullptr;
  };
  return chain_of(find(*id), [&](const Folder* f) { return f->parentId ? find(*f->parentId) : nullptr; });
}

void collect_tree(const Collection& collection, const std::optional<std::string>& parent,
                  std::vector<const HttpRequest*>& out, std::unordered_set<std::string>& visited) {
  for (const auto& f : collection.folders) {
    bool child = parent ? (f.parentId && *f.parentId == *parent) : !f.parentId;
    if (child && visited.insert(f.id).second) collect_tree(collection, f.id, out, visited);
  }
  for (const auto& r : collection.requests) {
    bool here = parent ? (r.folderId && *r.folderId == *parent) : !r.folderId;
    if (here) out.push_back(&r);
  }
}

std::vector<const HttpRequest*> requests_in_tree_order(const Collection& collection) {
  // The same walk as collect_tree, over child lists built once, so that it stays linear
  // and its depth lives on the heap, not the stack.
  std::unordered_map<std::string_view, std::vector<const Folder*>> subfolders;
  std::unordered_map<std::string_view, std::vector<const HttpRequest*>> requests;
  std::vector<const Folder*> top_folders;
  std::vector<const HttpRequest*> top_requests;
  for (const auto& f : collection.folders) {
    if (f.parentId) subfolders[*f.parentId].push_back(&f);
    else top_folders.push_back(&f);
  }
  for (const auto& r : collection.requests) {
    if (r.folderId) requests[*r.folderId].push_back(&r);
    else top_requests.push_back(&r);
  }
  std::vector<const HttpRequest*> out;
  out.reserve(collection.requests.size());
  std::unordered_set<std::string_view> visited;
  static const std::vector<const Folder*> kNoFolders;
  static const std::vector<const HttpRequest*> kNoRequests;
  auto folders_of = [&](std::string_view id) -> const std::vector<const Folder*>& {
    auto it = subfolders.find(id);
    return it == subfolders.end() ? kNoFolders : it->second;
  };
  auto requests_of = [&](std::string_view id) -> const std::vector<const HttpRequest*>& {
    auto it = requests.find(id);
    return it == requests.end() ? kNoRequests : it->second;
  };
  // Explicit stack of (folder list, next position, requests appended after it).
  struct Frame {
    const std::vector<const Folder*>* folders;
    std::size_t next;
    const std::vector<const HttpRequest*>* own;
  };
  std::vector<Frame> stack{{&top_folders, 0, &top_requests}};
  while (!stack.empty()) {
    Frame& fr = stack.back();
    if (fr.next < fr.folders->size()) {
      const Folder* f = (*fr.folders)[fr.next++];
      if (visited.insert(f->id).second) stack.push_back({&folders_of(f->id), 0, &requests_of(f->id)});
      continue;
    }
    out.insert(out.end(), fr.own->begin(), fr.own->end());
    stack.pop_back();
  }
  std::unordered_set<const HttpRequest*> placed(out.begin(), out.end());
  for (const auto& r : collection.requests)
    if (!placed.count(&r)) out.push_back(&r);
  return out;
}

HttpRequest effective_request(const Collection& collection, const HttpRequest& request) {
  return effective_request(TreeIndex(collection), request);
}

HttpRequest effective_request(const TreeIndex& index, const HttpRequest& request) {
  const Collection& collection = index.collection();
  std::vector<const Folder*> chain = index.ancestors(request.folderId);
  HttpRequest out = HttpRequest::clone(request);

  if (request.auth.is_inherit()) {
    const Auth* found = nullptr;
    for (auto it = chain.rbegin(); it != chain.rend() && !found; ++it)
      if (!(*it)->auth.is_inherit()) found = &(*it)->auth;
    if (!found && !collection.auth.is_inherit()) found = &collection.auth;
    out.auth = found ? Auth::clone(*found) : Auth(AuthNone{});
  }

  // Levels: the collection, then the chain from the top down. A row passes unless a deeper
  // level, or the request itself, holds an enabled row of the same name.
  std::vector<const std::vector<KeyValue>*> levels;
  levels.reserve(chain.size() + 2);
  levels.push_back(&collection.headers);
  for (const Folder* f : chain) levels.push_back(&f->headers);
  const std::size_t own_level = levels.size();
  levels.push_back(&request.headers);
  // Every enabled named row, in level order, sorted by name to find each name's deepest level
  // (one sort of views: nothing is copied or lowered per row).
  struct Row {
    std::string_view name;
    std::size_t level;
    std::size_t order;  // position among the rows
  };
  std::vector<Row> rows;
  for (std::size_t l = 0; l < levels.size(); ++l)
    for (const auto& row : *levels[l])
      if (row.enabled && !row.key.empty()) rows.push_back({row.key, l, rows.size()});
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return compare_names(a.name, b.name) < 0; });
  std::vector<std::size_t> deepest(rows.size());  // by order: the deepest level of the row's name
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t j = i;
    while (j < rows.size() && compare_names(rows[j].name, rows[i].name) == 0) ++j;
    const std::size_t level = rows[j - 1].level;  // stable: the group's last is its deepest
    for (std::size_t k = i; k < j; ++k) deepest[rows[k].order] = level;
    i = j;
  }

  std::vector<KeyValue> headers;
  headers.reserve(deepest.size() + request.headers.size());  // at most
  std::size_t order = 0;
  for (std::size_t l = 0; l < own_level; ++l)
    for (const auto& row : *levels[l]) {
      if (!row.enabled || row.key.empty()) continue;
      if (deepest[order++] > l) continue;
      headers.push_back(row);
    }
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  out.headers = std::move(headers);
  return out;
}

}  // namespace molvek::model
