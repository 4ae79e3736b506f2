/*
 * Checks how a collection's folder tree is walked and what a request takes from it. Small builders
 * make folders and requests linked by id, and `ids` turns the returned pointers into strings to
 * compare. The ancestor tests cover the chain from the top down to a folder, and the order tests
 * cover the full list of requests. The last tests merge auth and headers along such a chain.
 * Parent links may be missing, repeated or circular, and the walks must still end.
 */
#include <gtest/gtest.h>

#include "core/model/model.hpp"

namespace molvek::model {
namespace {

// Defaults to inheriting auth and adding no headers, so a test spells out just what it is about.
// `id` is copied into both fields and therefore not moved.
Folder folder(std::string id, std::optional<std::string> parent, Auth auth = AuthInherit{}, std::vector<KeyValue> headers = {}) {
  Folder f;
  f.id = id;
  f.name = id;
  f.parentId = std::move(parent);
  f.auth = std::move(auth);
  f.headers = std::move(headers);
  return f;
}

HttpRequest request(std::string id, std::optional<std::string> folder_id, Auth auth = AuthInherit{}, std::vector<KeyValue> headers = {}) {
  HttpRequest r;
  r.id = id;
  r.url = "u";
  r.folderId = std::move(folder_id);
  r.auth = std::move(auth);
  r.headers = std::move(headers);
  return r;
}

// Comparing ids rather than pointers lets a copy of the folders, as in `TreeIndex`, give an equal
// answer.
std::vector<std::string> ids(const std::vector<const Folder*>& chain) {
  std::vector<std::string> out;
  for (auto* f : chain) out.push_back(f->id);
  return out;
}
std::vector<std::string> ids(const std::vector<const HttpRequest*>& list) {
  std::vector<std::string> out;
  for (auto* r : list) out.push_back(r->id);
  return out;
}

TEST(Ancestors, ChainsStopAtTopOrphansAndCycles) {
  // `mid` appears twice, and the first one counts: `leaf` still reaches `top`, though the later
  // `mid` has no parent. An unknown parent ends the chain, so `orphan` stands alone. From `a` the
  // walk goes to `b`, meets `a` again and stops, giving `b`, `a` with the starting folder last.
  std::vector<Folder> folders = {folder("top", std::nullopt), folder("mid", "top"), folder("leaf", "mid"), folder("orphan", "gone"),
                                 folder("self", "self"),      folder("a", "b"),     folder("b", "a"),      folder("mid", std::nullopt)};
  struct Case {
    std::optional<std::string> id;
    std::vector<std::string> chain;
  } cases[] = {
      {std::nullopt, {}},          {"nothing", {}},           {"leaf", {"top", "mid", "leaf"}}, {"orphan", {"orphan"}},
      {"self", {"self"}},          {"a", {"b", "a"}},         {"b", {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.value_or("(none)"));
    EXPECT_EQ(ids(ancestors(folders, c.id)), c.chain);
    Collection col;
    col.folders = folders;
    // The index must agree with the plain walk on these same odd inputs.
    EXPECT_EQ(ids(TreeIndex(col).ancestors(c.id)), c.chain);
  }
  EXPECT_TRUE(ancestors({}, std::string("x")).empty());
}

// Long chains are walked whole and a long cycle is cut where it comes back, as short ones are.
TEST(Ancestors, LongChainsAndLongCycles) {
  for (int length : {15, 16, 17, 40}) {
    SCOPED_TRACE(length);
    std::vector<Folder> line, ring;
    std::vector<std::string> top_down;
    for (int i = 0; i < length; ++i) {
      const std::string id = "f" + std::to_string(i);
      line.push_back(folder(id, i ? std::optional<std::string>("f" + std::to_string(i - 1)) : std::nullopt));
      // Adding `length` before the remainder keeps the number from going negative: with 15
      // folders, `f0` gets (0 + 14) % 15, so its parent is `f14`. This closes the ring. Walking up
      // from `f14` passes all 15 folders before `f14` comes back, so the ring gives the same chain
      // as the line.
      ring.push_back(folder(id, "f" + std::to_string((i + length - 1) % length)));
      top_down.push_back(id);
    }
    const std::string last = "f" + std::to_string(length - 1);
    EXPECT_EQ(ids(ancestors(line, last)), top_down);
    EXPECT_EQ(ids(ancestors(ring, last)), top_down);
    Collection col;
    col.folders = ring;
    EXPECT_EQ(ids(TreeIndex(col).ancestors(last)), top_down);
  }
}

TEST(TreeOrder, DepthFirstThenUnreachedInListOrder) {
  Collection c;
  c.folders = {folder("F1", std::nullopt), folder("F2", "F1")};
  c.requests = {request("r1", std::nullopt), request("r2", "F1"), request("r3", "F2"), request("r4", "missing")};
  // At each level subfolders come before the level's own requests: `F2` gives r3, then `F1` gives
  // r2, then the top level gives r1. r4 names a folder that does not exist, so it is added at the
  // end instead of being lost.
  EXPECT_EQ(ids(requests_in_tree_order(c)), (std::vector<std::string>{"r3", "r2", "r1", "r4"}));

  Collection cycle;
  cycle.folders = {folder("A", "B"), folder("B", "A"), folder("T", std::nullopt)};
  // `A` and `B` are each other's parent, so neither is reached from the top, and their requests
  // follow in list order. An empty folder id is not the same as none: "empty" is not treated as a
  // top-level request.
  cycle.requests = {request("inA", "A"), request("top", std::nullopt), request("inB", "B"), request("inT", "T"), request("empty", "")};
  EXPECT_EQ(ids(requests_in_tree_order(cycle)), (std::vector<std::string>{"inT", "top", "inA", "inB", "empty"}));

  Collection flat;
  flat.requests = {request("x", "f"), request("y", std::nullopt), request("z", std::nullopt)};
  EXPECT_EQ(ids(requests_in_tree_order(flat)), (std::vector<std::string>{"y", "z", "x"}));

  // A repeated folder id expands once, with the children and requests of both folders.
  Collection dup;
  dup.folders = {folder("D", std::nullopt), folder("D", std::nullopt), folder("sub", "D")};
  dup.requests = {request("d1", "D"), request("s1", "sub"), request("d2", "D")};
  EXPECT_EQ(ids(requests_in_tree_order(dup)), (std::vector<std::string>{"s1", "d1", "d2"}));
  std::vector<const HttpRequest*> out;
  // Starts empty and is passed along with `out`. Without a record of expanded ids, the second `D`
  // would list s1, d1 and d2 again.
  std::unordered_set<std::string> visited;
  collect_tree(dup, std::nullopt, out, visited);
  EXPECT_EQ(ids(out), (std::vector<std::string>{"s1", "d1", "d2"}));
}

// The search goes from the request to `F`, then `P`, then the collection, and ends in `AuthNone`
// if all of them inherit. `AuthNone` set on a folder is a setting too: it stops the search, so the
// bearer token on `P` is not used.
TEST(EffectiveRequest, InheritsAuthFromTheNearestSettingLevel) {
  struct Case {
    const char* name;
    Auth parent, own_folder, collection, request;
    Auth expected;
  } cases[] = {
      {"parent bearer", AuthBearer{"p"}, AuthInherit{}, AuthBasic{"c", "c"}, AuthInherit{}, AuthBearer{"p"}},
      {"own folder none", AuthBearer{"p"}, AuthNone{}, AuthBasic{"c", "c"}, AuthInherit{}, AuthNone{}},
      {"collection", AuthInherit{}, AuthInherit{}, AuthBasic{"c", "c"}, AuthInherit{}, AuthBasic{"c", "c"}},
      {"all inherit", AuthInherit{}, AuthInherit{}, AuthInherit{}, AuthInherit{}, AuthNone{}},
      {"request keeps its own", AuthBearer{"p"}, AuthBearer{"f"}, AuthInherit{}, AuthBasic{"r", "r"}, AuthBasic{"r", "r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Collection col;
    col.auth = c.collection;
    col.folders = {folder("P", std::nullopt, c.parent), folder("F", "P", c.own_folder)};
    HttpRequest r = request("r", "F", c.request);
    EXPECT_EQ(effective_request(col, r).auth, c.expected);
  }
  Collection col;
  col.auth = AuthBearer{"c"};
  // `P` has its own auth but is on neither request's chain, so both fall through to the
  // collection.
  col.folders = {folder("P", std::nullopt, AuthBearer{"p"})};
  EXPECT_EQ(effective_request(col, request("r", std::nullopt)).auth, Auth(AuthBearer{"c"}));
  EXPECT_EQ(effective_request(col, request("r", "missing")).auth, Auth(AuthBearer{"c"}));
}

// Names match without regard to case, so `accept` on `P` replaces the collection's `Accept`. Both
// `X-Dup` rows stay because they come from one level. The disabled `X-Col` on `F` is dropped and
// displaces nothing. The request's own rows are all kept, even disabled or with an empty key, but
// just the enabled `X-Col` pushes out an inherited row.
TEST(EffectiveRequest, DeeperEnabledHeadersDisplaceInheritedOnes) {
  Collection col;
  col.headers = {{"Accept", "c", true}, {"X-Off", "c", false}, {"", "empty", true}, {"X-Col", "c", true}};
  col.folders = {folder("P", std::nullopt, AuthInherit{}, {{"accept", "p", true}, {"X-Dup", "1", true}, {"X-Dup", "2", true}}),
                 folder("F", "P", AuthInherit{}, {{"X-Col", "f-disabled", false}})};
  HttpRequest r = request("r", "F", AuthInherit{}, {{"x-dup", "own-disabled", false}, {"", "own-empty", true}, {"X-Col", "own", true}});
  HttpRequest e = effective_request(col, r);
  std::vector<KeyValue> expected = {{"accept", "p", true},
                                    {"X-Dup", "1", true},
                                    {"X-Dup", "2", true},
                                    {"x-dup", "own-disabled", false},
                                    {"", "own-empty", true},
                                    {"X-Col", "own", true}};
  EXPECT_EQ(e.headers, expected);
  // Nothing else changes, and the source is left alone.
  EXPECT_EQ(e.auth, Auth(AuthNone{}));
  // Putting back the two merged fields leaves the comparison to cover the rest of the request.
  e.headers = r.headers;
  e.auth = r.auth;
  EXPECT_EQ(e, r);
}

}  // namespace
}  // namespace molvek::model
