#pragma once
// The workspace as agents read it: one immutable version at a time, shared by pointer, its
// collections, environments and history read once per version. Headless: the MCP server's tools
// read it, the workspace's saves publish it (current.hpp).

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/decode.hpp"
#include "core/model/collection.hpp"

namespace molvek::workspace {

using json = molvek::json::Value;

/// An element of the workspace's "environments" as the tools read it. A member of another
/// type than its own reads as absent, and so does an element that is not an object; a
/// variables list with a row that does not read is read as empty.
struct Environment {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> color;
  bool isProtected = false;
  std::vector<molvek::model::KeyValue> variables;
  static Environment from_value(const json& value);
};

/// An element of the workspace's "history" as get_history shows it; a member of another type
/// than its own reads as absent. The URL is the request's with its query, empty when the
/// request does not read.
struct HistoryEntry {
  std::optional<double> at;  // Unix milliseconds
  std::optional<std::string> name;
  std::optional<std::string> method;
  std::string url;
  std::optional<double> status;
  std::optional<double> timeMs;
  static HistoryEntry from_value(const json& value);
};

/// The newest history entries a tool reads: get_history shows at most this many.
inline constexpr std::size_t kHistoryRead = 100;

/// One version of the workspace as agents see it. Never changed once published: every call
/// shares it instead of copying it, and an edit publishes a new version. A history entry an agent
/// adds makes a version that shares the previous one's workspace and what was read of it, so a
/// send never copies the whole workspace.
class WorkspaceView {
 public:
  explicit WorkspaceView(json value);
  /// `previous` with its member LIST (an array, as list() gave it) replaced by ITEMS. An edit of
  /// any list but "collections" shares `previous`'s collections, as they are and as they were
  /// read and written, so an environment's edit copies and frees no request. Any thread.
  static std::shared_ptr<const WorkspaceView> with_list(const WorkspaceView& previous, const std::string& list, json items);
  /// `previous` with `entry` first in its history. Any thread.
  static std::shared_ptr<const WorkspaceView> with_history(const WorkspaceView& previous, json entry);
  /// The workspace of a version that nothing else holds (VIEW is the last reference, its
  /// workspace shared with no other version and no history added), moved out so it can be made
  /// into the next one; none while anything else may still read it.
  static std::optional<json> release(std::shared_ptr<const WorkspaceView> view);
  /// The whole workspace, the added history entries included (put together on first use).
  const json& value() const;
  /// The workspace as it was handed over or last edited, without the history entries added since
  /// (put together on first use for a version that shares another's collections).
  const json& handed_over() const;
  /// The workspace's members but its collections, which may read null here (collections() reads
  /// them): what a reader of its options looks at without putting a version together.
  const json& outline() const { return base_->value; }
  /// The member LIST as value() holds it (the added history entries first in "history"); none
  /// when it is missing or no array. A list but "history" is read in place. Any thread.
  const json* list(const std::string& name) const;
  /// Whether the added history entries or the handed-over history hold an entry with this id.
  bool history_holds(const json& id) const;
  /// The elements of "collections" that read as a Collection, in order, read on first use and
  /// kept for this version's life. Any thread.
  const std::vector<molvek::model::Collection>& collections() const;
  /// The elements of "environments", in order, read on first use like collections(). Any thread.
  const std::vector<Environment>& environments() const;
  /// "activeEnvironmentId" when it is a string; read with environments(). Any thread.
  const std::optional<std::string>& active_environment_id() const;
  /// The first kHistoryRead elements of "history" (newest first), read on first use. Any thread.
  const std::vector<HistoryEntry>& history() const;
  /// A read tool's answer text drawn from the collections alone, written by `make` on first use
  /// of `key` (the tool, its arguments and whatever else shapes the text): a large workspace's
  /// listing is written once for its collections, and a version that holds the same ones (a
  /// history entry added, an environment edited) answers from it. At most kAnswersKept keys.
  /// Any thread.
  std::shared_ptr<const std::string> answer(const std::string& key, const std::function<std::string()>& make) const;
  static constexpr std::size_t kAnswersKept = 16;

 private:
  /// The handed-over workspace and what was read of it, shared by the versions made from it.
  /// The collections as read, and the answers drawn from them: shared by versions whose
  /// collections are the same.
  struct Collections {
    std::once_flag read;
    std::vector<molvek::model::Collection> records;
    std::mutex answersMutex;
    std::map<std::string, std::shared_ptr<const std::string>> answers;
  };
  struct Base {
    // The workspace; in a version that shares an earlier one's collections, its "collections"
    // member is null and `sharedCollections` points into that version's workspace, kept alive.
    json value;
    std::shared_ptr<const json> sharedCollections;
    std::once_flag wholeMade;
    json whole;  // value with the shared collections in place, put together on first use
    std::shared_ptr<Collections> collections = std::make_shared<Collections>();
    std::once_flag environmentsRead;
    std::vector<Environment> environments;
    std::optional<std::string> activeEnvironment;
  };
  WorkspaceView(std::shared_ptr<Base> base, std::vector<json> added) : base_(std::move(base)), added_(std::move(added)) {}
  const json* collections_value() const;
  std::shared_ptr<Base> base_;
  std::vector<json> added_;  // history entries agents added since, newest first
  mutable std::once_flag whole_;
  mutable json value_;
  mutable std::once_flag history_list_made_;
  mutable json history_list_;  // list("history") when entries were added
  mutable std::once_flag history_read_;
  mutable std::vector<HistoryEntry> history_;
};

}  // namespace molvek::workspace
