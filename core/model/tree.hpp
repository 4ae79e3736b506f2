#pragma once
// Pure operations on a collection's tree. They never fail: missing folders, cycles and repeated
// ids have defined outcomes. Returned pointers refer into the given collection and stay valid
// while it is neither changed nor destroyed.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/model/collection.hpp"

namespace molvek::model {

/// The folders from the top down to the one `id` names (included, last); empty without id.
/// Where ids repeat, the first folder in list order counts; a cycle is cut.
std::vector<const Folder*> ancestors(const std::vector<Folder>& folders, const std::optional<std::string>& id);

/// Every request exactly once: a depth-first walk (subfolders first, then the folder's own
/// requests), then the requests the walk does not reach, in list order.
std::vector<const HttpRequest*> requests_in_tree_order(const Collection& collection);

/// The recursive step: appends the requests at and below `parent` (the top when absent).
void collect_tree(const Collection& collection, const std::optional<std::string>& parent,
                  std::vector<const HttpRequest*>& out, std::unordered_set<std::string>& visited);

/// A lookup of folders by id (first occurrence) and of each folder's parent, built once to
/// resolve many requests.
class TreeIndex {
 public:
  explicit TreeIndex(const Collection& collection);
  const Collection& collection() const { return *collection_; }
  const Folder* find(std::string_view id) const;
  std::vector<const Folder*> ancestors(const std::optional<std::string>& id) const;

 private:
  const Collection* collection_;
  std::unordered_map<std::string_view, const Folder*> by_id_;
  std::vector<const Folder*> parents_;  // by position in the folder list: the parent, or none
};

/// The request as sent: inherited auth resolved, collection and folder headers placed before its
/// own (a deeper enabled row displaces the same name, compared ASCII case-insensitively).
/// Linear in the size of the collection; the TreeIndex form is linear in the request's chain.
HttpRequest effective_request(const Collection& collection, const HttpRequest& request);
HttpRequest effective_request(const TreeIndex& index, const HttpRequest& request);

}  // namespace molvek::model
