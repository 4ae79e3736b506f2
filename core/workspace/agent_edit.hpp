#pragma once
// An agent's edit of the workspace, and the one rule by which it is laid over a workspace: the
// core's versions (CurrentWorkspace), a save the page made before the edit reached it, and the
// page itself (ui/src/model/mcpChange.ts) all follow it; tests/golden/workspace holds the cases
// both suites run. Pure: JSON in, JSON out.
//
// An edit, as the "mcp-change" event carries it:
//   {"list": "history" | "environments" | "collections", "item": the whole element}
//   {"list": "requests", "collection": id, "item": the request, "base": the request as the
//    workspace held it when the agent's fields were applied (null: a new request),
//    "folders": the folders the edit added}
//   {"list": "variables", "environment": id, "item": the row {key, value, enabled}, "base": the
//    row of that key as the workspace held it when the agent set it (null: a new one)}
// A request edit names one request and what it was made against, never its whole collection:
// laid over a workspace made meanwhile, it changes that request alone; a variable's edit, likewise,
// changes that one row of its environment.

#include <cstddef>
#include <string>

#include "core/json/decode.hpp"

namespace molvek::workspace {

using json = molvek::json::Value;

/// The history holds at most this many entries, newest first.
inline constexpr std::size_t kHistoryLimit = 100;

/// The workspace member an edit changes: "collections" for a request's edit, "environments" for a
/// variable's, else its "list";
/// empty for an edit of no list this rule knows.
std::string list_of(const json& edit);

/// EDIT laid over ITEMS, the workspace's member list_of(EDIT) (an array):
/// - "history": the entry with the item's id is replaced in place, else the item goes first;
///   the list is cut to kHistoryLimit;
/// - "environments", "collections": the element with the item's id is replaced in place, else the
///   item is appended;
/// - "requests": in the collection of that id (none: the user removed it, and the edit goes with
///   it) the request with the item's id is replaced in place; without one, a new request
///   (null base) is appended, one the user removed meanwhile stays removed; the edit's folders
///   that the collection lacks are appended with it; a request whose folder the collection no
///   longer holds (the user removed it meanwhile) goes to the collection's root;
/// - "variables": in the environment of that id (none: removed, and the edit goes with it) the
///   first row with the item's key takes the item; without one, a new row (null base) is appended,
///   one the user removed stays removed. A row the user changed meanwhile (it holds neither the
///   base nor the item) is a crossing: the item takes its place and the user's row follows it,
///   switched off, so both values are kept and the user chooses.
/// An item without a text id (a row: a text key), or ITEMS not an array, leaves ITEMS alone. True
/// when ITEMS changed.
bool lay_over_list(json& items, const json& edit);

/// EDIT laid over WORKSPACE's member list_of(EDIT) (see lay_over_list); a workspace without that
/// member as an array is left alone.
bool lay_over(json& workspace, const json& edit);

/// The edit of the request REQUEST (its JSON form) in the collection BEFORE (an element of
/// "collections" as the workspace holds it): its base is BEFORE's request of that id, as held,
/// or null; FOLDERS (the collection's folders after the edit, JSON) gives the ones BEFORE lacks.
json request_edit(const json& before, const json& request, const json& folders);

/// The edit of the row ROW (its JSON form) in the environment BEFORE (an element of
/// "environments" as the workspace holds it): its base is BEFORE's first row of that key, or null.
json variable_edit(const json& before, const json& row);

}  // namespace molvek::workspace
