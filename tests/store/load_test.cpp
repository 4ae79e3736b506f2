/*
 * Loads collections from temporary folders on disk and checks the ids, order, secrets and errors
 * that come out. The tests write files through TempDir, call load_collection and compare the
 * result with a whole value or an error text. The rename test goes further: it saves a collection,
 * loads it to learn the places of its requests, changes the files from outside, then loads and
 * saves again with those places passed along in KnownPlaces.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/store/layout.hpp"
#include "core/store/store.hpp"
#include "tests/store/folder_util.hpp"

namespace molvek::store {
namespace {

using namespace model;
using molvek::test::TempDir;

// The least a request file needs. It comes before any table header in the texts below, because a
// plain key after a header would belong to that table. The closing newline lets more lines be
// appended directly.
const std::string kReq = "method = \"GET\"\nurl = \"u\"\n";

// Keeps the order of the requests, so comparing the result checks the order as well as which ids
// are there.
std::vector<std::string> ids(const Collection& c) {
  std::vector<std::string> out;
  for (const auto& r : c.requests) out.push_back(r.id);
  return out;
}

TEST(Load, EmptyCollectionFile) {
  TempDir dir;
  dir.write("collection.toml", "");
  auto c = load_collection(dir.path, "~/api");
  ASSERT_TRUE(c) << c.error().message;
  // An empty file is a valid collection. Its missing auth becomes AuthNone, and the path is the
  // second argument as given, not the folder that was read.
  EXPECT_EQ(*c, (Collection{.auth = AuthNone{}, .path = "~/api"}));
}

TEST(Load, IdsNamesAndFolders) {
  TempDir dir;
  dir.write("collection.toml", "order = [\"b.toml\", \"login.toml\"]\n");
  dir.write("login.toml", kReq);
  dir.write("b.toml", "id = \"x\"\n" + kReq);
  dir.write("copy.toml", "id = \"x\"\nfolderId = \"elsewhere\"\n" + kReq);
  dir.write("auth/folder.toml", "");
  dir.write("auth/users/folder.toml", "id = \"u\"\nname = \"Users\"\n[auth]\ntype = \"none\"\n");
  dir.write("auth/users/login.toml", kReq);
  dir.write("auth/users/notes/r.toml", kReq);  // no folder.toml: not part of the collection
  // The text x is not valid TOML, so the load would fail if one of these were read as a request.
  // Notes.TOML stays out because the ending is matched by exact case.
  dir.write("readme.md", "x");
  dir.write("Notes.TOML", "x");
  dir.write(".git/config.toml", "x");
  auto c = load_collection(dir.path);
  ASSERT_TRUE(c) << c.error().message;
  // The listed files first, then the rest sorted; copy.toml's id x is taken when two ids exist.
  EXPECT_EQ(ids(*c), (std::vector<std::string>{"x", "login", "copy-2", "auth/users/login"}));
  EXPECT_EQ(c->requests[2].name, "copy");
  EXPECT_FALSE(c->requests[2].folderId) << "a folderId in the file is ignored";
  // The link to the folder uses the id from its folder.toml, while the request's own id, missing
  // in its file, is built from the relative path.
  EXPECT_EQ(c->requests[3].folderId, "u");
  ASSERT_EQ(c->folders.size(), 2u);
  // An empty folder.toml still makes a folder: the id is dir: plus the relative path, the name is
  // that of the directory, and the missing auth becomes AuthInherit, unlike the AuthNone a
  // collection gets.
  EXPECT_EQ(c->folders[0], (Folder{.id = "dir:auth", .name = "auth", .auth = AuthInherit{}}));
  EXPECT_EQ(c->folders[1], (Folder{.id = "u", .name = "Users", .parentId = "dir:auth", .auth = AuthNone{}}));
}

TEST(Load, MetaFilesOnlyWhereTheyBelong) {
  TempDir dir;
  dir.write("collection.toml", "");
  dir.write("folder.toml", "");  // at the top it is a request file, and lacks method
  auto c = load_collection(dir.path);
  ASSERT_FALSE(c);
  // A result of 0 from rfind with start 0 means that the message begins with this text.
  EXPECT_EQ(c.error().message.rfind((dir / "folder.toml").string() + ": TOML parse error", 0), 0u) << c.error().message;
  EXPECT_NE(c.error().message.find("missing field `method`"), std::string::npos);
}

TEST(Load, DepthBoundAndLinkLoops) {
  TempDir dir;
  dir.write("collection.toml", "");
  std::string rel;
  // Builds 33 nested folders, each with one request. The load stops at depth 32 without an error,
  // so 32 folders and 32 requests are expected and d33 is left out.
  for (int i = 1; i <= 33; ++i) {
    rel += "d" + std::to_string(i) + "/";
    dir.write(rel + "folder.toml", "");
    dir.write(rel + "r.toml", kReq);
  }
  auto c = load_collection(dir.path);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->folders.size(), 32u);
  EXPECT_EQ(c->requests.size(), 32u);

  TempDir loop;
  loop.write("collection.toml", "");
  loop.write("a/folder.toml", "");
  loop.write("a/r.toml", kReq);
  // The link leads back to its own parent, which has a folder.toml, so following it without
  // noticing the repeat would go a/back/back and onwards, adding the same request at each level.
  std::filesystem::create_directory_symlink(loop / "a", loop / "a/back");
  auto l = load_collection(loop.path);
  ASSERT_TRUE(l) << l.error().message;
  EXPECT_EQ(l->folders.size(), 1u) << "a folder reached again through a link is read once";
  EXPECT_EQ(l->requests.size(), 1u);
}

TEST(Load, SecretsGoBackWhereTheyAreReferenced) {
  TempDir dir;
  dir.write("collection.toml", "");
  // A commented pair such as off=2 becomes a disabled variable, while junk, having no equals sign,
  // is dropped. When a key occurs twice the later line wins, so secret:api ends as LATER.
  dir.write(".env",
            "plain=1\n# off=2\njunk\n"
            "secret:api=A-VALUE\nsecret:trace=T\nsecret:unused=U\nsecret:api=LATER\n");
  // The same reference stands in two headers to show that the header name decides: Authorization
  // gets the value T, X-Trace keeps the placeholder. A reference with no entry in .env also keeps
  // its placeholder, so the load does not fail on it.
  dir.write("r.toml", kReq +
                          "[[headers]]\nkey = \"X-Trace\"\nvalue = \"{{secret:trace}}\"\n"
                          "[[headers]]\nkey = \"Authorization\"\nvalue = \"{{secret:trace}}\"\n"
                          "[[headers]]\nkey = \"X-Token\"\nvalue = \"{{secret:missing}}\"\n"
                          "[auth]\ntype = \"bearer\"\ntoken = \"{{secret:api}}\"\n");
  auto c = load_collection(dir.path);
  ASSERT_TRUE(c) << c.error().message;
  const auto& r = c->requests[0];
  EXPECT_EQ(r.auth, Auth(AuthBearer{"LATER"}));
  EXPECT_EQ(r.headers[0].value, "{{secret:trace}}") << "not a sensitive header";
  EXPECT_EQ(r.headers[1].value, "T");
  EXPECT_EQ(r.headers[2].value, "{{secret:missing}}");
  // The api and trace secrets were put back into the request and so are not listed here. The
  // unused one stays visible as a variable, with its secret: prefix in the key.
  EXPECT_EQ(c->variables, (std::vector<KeyValue>{{"plain", "1", true}, {"off", "2", false}, {"secret:unused", "U", true}}));
}

TEST(Load, LegacyMockBecomesAnExample) {
  TempDir dir;
  dir.write("collection.toml", "");
  // Without examples the mock table turns into one with the id mock, and mockExample is changed
  // from old to point at it. In n.toml an example already exists, so the mock is dropped and
  // nothing is added.
  dir.write("m.toml", kReq + "mockExample = \"old\"\n[mock]\nstatus = 201\n");
  dir.write("n.toml", kReq + "[[examples]]\nid = \"e\"\nstatus = 200\n[mock]\nstatus = 201\n");
  auto c = load_collection(dir.path);
  ASSERT_TRUE(c) << c.error().message;
  ASSERT_EQ(c->requests[0].examples.size(), 1u);
  EXPECT_EQ(c->requests[0].examples[0].id, "mock");
  EXPECT_EQ(c->requests[0].examples[0].status, 201);
  EXPECT_EQ(c->requests[0].mockExample, "mock");
  ASSERT_EQ(c->requests[1].examples.size(), 1u);
  EXPECT_EQ(c->requests[1].examples[0].id, "e");
  EXPECT_FALSE(c->requests[1].mock);
}

struct BadFolder {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;
  std::string failing;  // the path the error names, relative to the folder
  std::string text;     // what the error says after the path
};

TEST(Load, BadInputFailsNamingTheFileAndChangesNothing) {
  // An empty failing path means the error names the collection folder itself. In the request that
  // is not UTF-8, 0xc3 opens a two-byte sequence but 0x28 cannot continue one.
  const BadFolder cases[] = {
      {"no collection.toml", {{"r.toml", kReq}}, "", " is not a Molvek collection folder (no collection.toml)"},
      {"malformed collection.toml", {{"collection.toml", "id = \n"}}, "collection.toml", ": TOML parse error at line 1"},
      {"wrong type in collection.toml", {{"collection.toml", "name = 1\n"}}, "collection.toml",
       "invalid type: integer `1`, expected a string"},
      {".env not UTF-8", {{"collection.toml", ""}, {".env", "A=\xff\n"}}, ".env", ": stream did not contain valid UTF-8"},
      {"request not UTF-8", {{"collection.toml", ""}, {"r.toml", "method = \"\xc3\x28\"\n"}}, "r.toml",
       ": stream did not contain valid UTF-8"},
      {"malformed request", {{"collection.toml", ""}, {"r.toml", "method = \"GET\nurl"}}, "r.toml", ": TOML parse error"},
      {"unknown keys are fine, wrong types are not", {{"collection.toml", ""}, {"r.toml", kReq + "extra = 1\nparams = 2\n"}},
       "r.toml", "invalid type: integer `2`, expected a sequence"},
      {"bad folder.toml", {{"collection.toml", ""}, {"f/folder.toml", "order = 1\n"}}, "f/folder.toml",
       "expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& [rel, text] : c.files) dir.write(rel, text);
    // Taken after the files are written and compared after the failed load, so a load that wrote
    // to the folder would show up.
    const auto before = testing::stamps(dir.path);
    auto r = load_collection(dir.path);
    ASSERT_FALSE(r);
    const std::string path = c.failing.empty() ? dir.path : (dir / c.failing).string();
    EXPECT_EQ(r.error().message.rfind(path, 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find(c.text), std::string::npos) << r.error().message;
    EXPECT_EQ(testing::stamps(dir.path), before);
  }
}

// A request file renamed by another program (mv, git mv, a checkout): the request, known by its id,
// keeps its place in the order the metadata lists, and a whole save lists the new name there. A
// file holding a request not known before joins at the end, as without anything known.
TEST(Load, ARenamedFileKeepsItsRequestsPlace) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> outside;
    std::vector<std::string> ids;                       // after the load with what was known
    // Differs from ids above when a file has a new name. After b.toml becomes bee.toml the stored
    // list a, b, c matches only a and c, so bee.toml is added last and the lists alone give a, c,
    // b.
    std::vector<std::string> listed;                    // the ids as the folder's own lists give them
    std::map<std::string, std::vector<std::string>> orderAfterSave;  // metadata file -> its order
  };
  // Goes through a third name because renaming onto an existing file replaces it, which would lose
  // one of the two requests.
  const auto swap = [](const TempDir& d, const char* x, const char* y) {
    fs::rename(d / x, d / "swap");
    fs::rename(d / y, d / x);
    fs::rename(d / "swap", d / y);
  };
  // In the last row the known ids keep a, b, c in place and the unknown n follows them. By the
  // lists alone, 0.toml and bee.toml are both unlisted and join after c in byte order, giving a,
  // c, n, b. The requests of the folder come after those of the root in both.
  const std::vector<Case> cases = {
      {"renamed in the root", [](const TempDir& d) { fs::rename(d / "b.toml", d / "bee.toml"); },
       {"a", "b", "c", "d", "e"}, {"a", "c", "b", "d", "e"},
       {{"collection.toml", {"a.toml", "bee.toml", "c.toml"}}, {"f/folder.toml", {"d.toml", "e.toml"}}}},
      {"renamed in a folder", [](const TempDir& d) { fs::rename(d / "f/d.toml", d / "f/zz.toml"); },
       {"a", "b", "c", "d", "e"}, {"a", "b", "c", "e", "d"},
       {{"collection.toml", {"a.toml", "b.toml", "c.toml"}}, {"f/folder.toml", {"zz.toml", "e.toml"}}}},
      {"renamed and edited",
       [](const TempDir& d) {
         std::string text = d.read("a.toml");
         // The 9 is the length of the text url = "a". The id line is left alone, so the request is
         // still recognised although both its file name and its content changed.
         text.replace(text.find("url = \"a\""), 9, "url = \"edited\"");
         d.write("z.toml", text);
         fs::remove(d / "a.toml");
       },
       {"a", "b", "c", "d", "e"}, {"b", "c", "a", "d", "e"},
       {{"collection.toml", {"z.toml", "b.toml", "c.toml"}}}},
      {"two names swapped", [&](const TempDir& d) { swap(d, "a.toml", "c.toml"); },
       {"a", "b", "c", "d", "e"}, {"c", "b", "a", "d", "e"},
       {{"collection.toml", {"c.toml", "b.toml", "a.toml"}}}},
      {"a new file beside a rename",
       [](const TempDir& d) {
         fs::rename(d / "b.toml", d / "bee.toml");
         d.write("0.toml", "id = \"n\"\n" + kReq);
       },
       {"a", "b", "c", "n", "d", "e"}, {"a", "c", "n", "b", "d", "e"},
       {{"collection.toml", {"a.toml", "bee.toml", "c.toml", "0.toml"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Collection start{.id = "c", .auth = AuthNone{}};
    start.folders.push_back(Folder{.id = "f", .name = "f", .auth = AuthInherit{}});
    for (const char* id : {"a", "b", "c", "d", "e"}) {
      HttpRequest r{.id = id, .name = id, .method = "GET", .url = id};
      // Puts d and e into the folder and leaves a, b and c in the root, so both metadata files
      // have an order to check.
      if (*id >= 'd') r.folderId = "f";
      start.requests.push_back(std::move(r));
    }
    ASSERT_TRUE(save_collection(start, dir.path));
    KnownPlaces places;
    ASSERT_TRUE(load_collection(dir.path, dir.path, nullptr, nullptr, &places));
    c.outside(dir);

    // What the first load recorded becomes the knowledge for the second. Without this move the
    // renamed file would take its place from the lists alone, as in asListed.
    places.before = std::move(places.now);
    auto loaded = load_collection(dir.path, dir.path, nullptr, nullptr, &places);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(ids(*loaded), c.ids);
    EXPECT_EQ(places.asListed, c.listed);
    if (std::string(c.what) == "renamed and edited") {
      EXPECT_EQ(loaded->requests[0].url, "edited");
    }

    ASSERT_TRUE(save_collection(*loaded, dir.path));
    // The saved lists hold the new file names, which shows that the save keeps a file under its
    // outside name instead of deriving one from the request.
    for (const auto& [file, order] : c.orderAfterSave) {
      auto meta = read_meta(dir / file);
      ASSERT_TRUE(meta) << meta.error().message;
      EXPECT_EQ(meta->order, order) << file;
    }
    // The folder now says it itself: a load knowing nothing gives the same order.
    auto again = load_collection(dir.path);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(ids(*again), c.ids);
  }
}

TEST(Load, CollectionFolderTest) {
  TempDir dir;
  EXPECT_FALSE(is_collection_folder(dir.path));
  std::filesystem::create_directory(dir / "collection.toml");
  EXPECT_FALSE(is_collection_folder(dir.path)) << "a directory is not a regular file";
  TempDir real, linked;
  real.write("collection.toml", "");
  std::filesystem::create_symlink(real / "collection.toml", linked / "collection.toml");
  EXPECT_TRUE(is_collection_folder(real.path));
  EXPECT_TRUE(is_collection_folder(linked.path)) << "links are followed";
}

}  // namespace
}  // namespace molvek::store
