#pragma once
// The workspace a page hands over with its unchanged parts as ids alone, made whole from the copy
// the last save held, and that copy made for the next save. Pure: JSON in, JSON out.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/json/decode.hpp"

namespace molvek::workspace {

using json = molvek::json::Value;

/// Of a changed collection whose other requests came as their ids alone (see take_unchanged):
/// the ids of the requests handed over whole, and their places when every request kept its place
/// since the last save.
struct HandedCollection {
  std::set<std::string> whole;
  std::vector<std::size_t> places;
  bool inPlace = false;
};
using HandedRequests = std::map<std::string, HandedCollection>;

/// The ids of each collection's requests in order ("" for one without a text id), by collection
/// id, as a save left the workspace.
using RequestOrder = std::map<std::string, std::vector<std::string>>;

/// A page hands over a collection it did not change since the last save answered as
/// {"id": ID, "unchanged": true}: each such entry of WORKSPACE takes HELD's entry of that id
/// (moved out of HELD, the last workspace saved), and its id goes to UNCHANGED; a request of a
/// changed collection handed over the same way takes HELD's request of that id in that
/// collection, and the ids of the requests that came whole go to HANDED. False when HELD has no
/// such entry: the page then hands over the whole workspace. ORDER, when given, holds the ids of
/// HELD's requests as the last take made them (see RequestOrder), so the requests are found
/// without reading HELD's copy of each; it then holds WORKSPACE's, or none when the take fails.
/// SPENT, when given, takes the requests' {"id", "unchanged"} entries instead of freeing them here:
/// freeing ten thousand small objects one by one left the allocator merging them on the save's
/// next large allocation (the edited request's conversion), a few ms before its file was written.
bool take_unchanged(json& workspace, json& held, std::set<std::string>& unchanged, HandedRequests* handed = nullptr,
                    RequestOrder* order = nullptr, std::vector<json>* spent = nullptr);

/// The copy of SAVED (the workspace take_unchanged made from HELD) made out of OLDER, a copy of
/// HELD as it was: the collections in UNCHANGED and the requests that HANDED does not name come
/// from OLDER, where they are, and only the rest is copied from SAVED. So the next save's base
/// costs what the page handed over, not the whole workspace.
json layered_copy(json older, const json& saved, const std::set<std::string>& unchanged, const HandedRequests& handed);

}  // namespace molvek::workspace
