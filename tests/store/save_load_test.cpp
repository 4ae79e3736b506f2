/*
 * Drives save_collection and load_collection on real temporary directories and judges them by the
 * files left on disk and by comparing loaded collections with the ones in memory. A test starts
 * from the shared sample, a copy of the golden folder, or a small collection made with the helpers
 * below, then saves, edits and saves again. Later steps in a test rely on the files its earlier
 * saves left, so their order matters, but no directory is shared between tests. A recurring thread
 * is the path of a secret: saving replaces the literal in the TOML with a reference and puts the
 * value in ".env", and loading joins them again. Some tests also run python3 and git, which must
 * be installed.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/store/env.hpp"
#include "core/store/store.hpp"
#include "tests/store/folder_util.hpp"
#include "tests/store/sample.hpp"

namespace molvek::store {
namespace {

using namespace model;
using molvek::test::TempDir;

// The result points into the collection's own vector, so it is valid only while that collection
// lives and its requests are not added to or removed. With duplicate ids the first one wins; an
// unknown id gives nullptr, which callers must check before dereferencing.
const HttpRequest* by_id(const Collection& c, const std::string& id) {
  for (const auto& r : c.requests) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

HttpRequest request(std::string id, std::string name, std::optional<std::string> folder = std::nullopt) {
  HttpRequest r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.url = "https://x.test/" + r.id;
  r.folderId = std::move(folder);
  return r;
}

// The parent id is stored unchecked, which lets a test build an orphan by naming a folder that
// does not exist.
Folder folder(std::string id, std::string name, std::optional<std::string> parent = std::nullopt) {
  Folder f;
  f.id = std::move(id);
  f.name = std::move(name);
  f.parentId = std::move(parent);
  return f;
}

TEST(SaveGolden, WritesTheGoldenFolderInOrder) {
  TempDir dir;
  auto saved = save_collection(testing::sample_collection(), dir.path);
  ASSERT_TRUE(saved) << saved.error().message;
  // Whole snapshots are compared, so a surplus file fails the test just as a missing or changed
  // one does.
  EXPECT_EQ(testing::snapshot(dir.path), testing::snapshot(testing::source_dir() / "tests/store/golden/shop", true));
  // Stops the test before the indexing below could run past the end of a short list.
  ASSERT_GE(saved->written.size(), 3u);
  // The write order is a rule, not a detail: ".gitignore" comes first so ".env" is never on disk
  // unignored, ".env" precedes the files that refer to its secrets, and "collection.toml" closes
  // the save.
  EXPECT_EQ(saved->written[0], dir / ".gitignore");
  EXPECT_EQ(saved->written[1], dir / ".env");
  EXPECT_EQ(saved->written.back(), dir / "collection.toml");
}

TEST(LoadGolden, ReadsBackTheSavedCollection) {
  TempDir dir;
  testing::copy_golden("shop", dir);
  auto loaded = load_collection(dir.path, "~/shop");
  ASSERT_TRUE(loaded) << loaded.error().message;

  Collection expected = testing::sample_collection();
  // The path comes from load_collection's second argument, and the sample leaves it unset, so it
  // has to be filled in before comparing.
  expected.path = "~/shop";
  // Depth first: the top's requests in stored order, then each folder's.
  std::vector<std::string> ids;
  for (const auto& r : loaded->requests) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"r-login", "r-ws", "r-grpc", "r-list", "r-form"}));
  // The two request vectors are ordered differently, so they are matched by id. The exact id list
  // checked above already rules out extra or repeated requests.
  for (const auto& want : expected.requests) {
    SCOPED_TRACE(want.id);
    const HttpRequest* got = by_id(*loaded, want.id);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
  }
  EXPECT_EQ(loaded->folders, expected.folders);
  EXPECT_EQ(loaded->variables, expected.variables);  // secrets all referenced: none left as variables
  EXPECT_EQ(loaded->auth, expected.auth);
  EXPECT_EQ(loaded->headers, expected.headers);
  EXPECT_EQ(loaded->description, expected.description);
  EXPECT_EQ(loaded->contract, expected.contract);
  EXPECT_EQ(loaded->path, expected.path);
}

// A spec inside the folder is written relative to it, however it was given; others stay.
TEST(SaveContract, ASpecInsideTheFolderIsStoredRelativeToIt) {
  TempDir dir;
  TempDir other;
  dir.write("specs/api.yaml", "openapi: 3.0.0\n");
  const std::string top = dir.path;
  // The rows share one directory, so each save replaces the contract of the row before. In the
  // second row the ".." has to be resolved before the prefix is cut. The last row only shares
  // leading text with the folder: for a folder "/t/x", "/t/x-other/api.yaml" lies outside it and
  // must stay whole, so comparing plain string prefixes would not do.
  struct Case {
    std::string given, stored;
  } cases[] = {
      {top + "/specs/api.yaml", "specs/api.yaml"},
      {top + "/specs/../specs/api.yaml", "specs/api.yaml"},
      {top + "/later.yaml", "later.yaml"},  // not written yet
      {"specs/api.yaml", "specs/api.yaml"},
      {other.path + "/api.yaml", other.path + "/api.yaml"},
      {"https://api.test/openapi.json", "https://api.test/openapi.json"},
      {top + "-other/api.yaml", top + "-other/api.yaml"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.given);
    Collection c;
    c.id = "c";
    c.name = "C";
    c.contract = k.given;
    ASSERT_TRUE(save_collection(c, dir.path));
    auto loaded = load_collection(dir.path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->contract, k.stored);
  }
}

TEST(RoundTrip, LoadThenSaveWritesNothing) {
  TempDir dir;
  testing::copy_golden("shop", dir);
  // Taken before loading, so a load that touched the folder would show up as well. The comparison
  // at the end checks the disk itself, while the written and removed lists are only the save's own
  // report.
  const auto before = testing::stamps(dir.path);
  auto loaded = load_collection(dir.path);
  ASSERT_TRUE(loaded);
  auto saved = save_collection(*loaded, dir.path);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_TRUE(saved->written.empty());
  EXPECT_TRUE(saved->removed.empty());
  EXPECT_EQ(testing::stamps(dir.path), before);
}

// Python's tomllib reads every file the save wrote, and sees the same values.
TEST(RoundTrip, PythonTomllibReadsEveryWrittenFile) {
  TempDir dir;
  const Collection c = testing::sample_collection();
  ASSERT_TRUE(save_collection(c, dir.path));
  // Prints one JSON object whose keys are paths relative to the folder, such as
  // "users/admin/upload.toml", and whose values are the parsed files. tomllib is in Python's
  // standard library from 3.11 on.
  const std::string script =
      "import sys, json, tomllib, pathlib\n"
      "root = pathlib.Path(sys.argv[1])\n"
      "print(json.dumps({str(p.relative_to(root)): tomllib.loads(p.read_text('utf-8')) for p in root.rglob('*.toml')}))\n";
  // The script lies in the folder under test, but the "*.toml" pattern does not match it, so it
  // does not disturb the file count.
  dir.write("check.py", script);
  const std::string out = testing::run("python3 " + (dir / "check.py").string() + " " + dir.path);
  // If python3 or the script fails there may be nothing on standard output, and parsing an empty
  // string would throw instead of failing cleanly here.
  ASSERT_FALSE(out.empty());
  const auto files = nlohmann::json::parse(out);
  // Five requests, a folder.toml for each of the two folders, and collection.toml.
  EXPECT_EQ(files.size(), 8u);
  const auto& login = files.at("login.toml");
  EXPECT_EQ(login.at("body").at("content"), "{\n  \"user\": \"ann\"\n}");
  EXPECT_EQ(login.at("headers").at(1).at("value"), "{{secret:r-login.header.authorization}}");
  EXPECT_EQ(files.at("users/admin/upload.toml").at("body").at("fields").at(1).at("value"), "C:\\x");
  EXPECT_EQ(files.at("users/admin/upload.toml").at("description"), "Multi\nline");
  EXPECT_EQ(files.at("users/list-users.toml").at("params").at(1).at("value"), "it's");
  EXPECT_EQ(files.at("users/list-users.toml").at("examples").at(0).at("delayMs"), 25);
  // The sample has three requests without a folder: r-login, r-ws and r-grpc.
  EXPECT_EQ(files.at("collection.toml").at("order").size(), 3u);
  EXPECT_EQ(files.at("get-order.toml").at("grpc").at("importPaths"), nlohmann::json::array({"protos", "vendor"}));
}

// Unlike the load-then-save test, the collection here never came from the folder, so the second
// save cannot lean on anything a load might have set. It must arrive at the same file and secret
// names again.
TEST(Save, SecondSaveChangesNothing) {
  TempDir dir;
  const Collection c = testing::sample_collection();
  ASSERT_TRUE(save_collection(c, dir.path));
  const auto before = testing::stamps(dir.path);
  auto again = save_collection(c, dir.path);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->written.empty());
  EXPECT_EQ(testing::stamps(dir.path), before);
}

TEST(Save, FileNamesAreKeptAndCollisionsNumbered) {
  TempDir dir;
  Collection c;
  c.id = "c";
  // "Folder" would become "folder.toml", the name that holds a folder's own settings, so the
  // request is numbered from the start and lands in "folder-2.toml".
  c.requests = {request("r1", "Login"), request("r2", "Folder")};
  ASSERT_TRUE(save_collection(c, dir.path));
  EXPECT_TRUE(std::filesystem::exists(dir / "login.toml"));
  EXPECT_TRUE(std::filesystem::exists(dir / "folder-2.toml"));

  // A file belongs to a request's id, not to its current name. After the rename r1 still holds
  // "login.toml", so the two new requests called "Login" get "login-2.toml" and "login-3.toml" in
  // the order they were added.
  c.requests[0].name = "Sign in";
  c.requests.push_back(request("r3", "Login"));
  c.requests.push_back(request("r4", "Login"));
  ASSERT_TRUE(save_collection(c, dir.path));
  const auto files = testing::snapshot(dir.path);
  EXPECT_NE(files.at("login.toml").find("name = \"Sign in\""), std::string::npos);
  EXPECT_NE(files.at("login-2.toml").find("id = \"r3\""), std::string::npos);
  EXPECT_NE(files.at("login-3.toml").find("id = \"r4\""), std::string::npos);
}

TEST(Save, MovesAndDeletions) {
  TempDir dir;
  Collection c;
  c.id = "c";
  // The tree is a and b at the top with n inside a, so r2 is stored at "a/nested/two.toml". The
  // edits below pick entries by position: index 2 is n, and the last request is r3.
  c.folders = {folder("a", "A"), folder("b", "B"), folder("n", "Nested", "a")};
  c.requests = {request("r1", "One", "a"), request("r2", "Two", "n"), request("r3", "Three")};
  ASSERT_TRUE(save_collection(c, dir.path));
  ASSERT_TRUE(std::filesystem::exists(dir / "a/nested/two.toml"));
  dir.write("hand-made.toml", "method = \"GET\"\nurl = \"x\"\n");  // listed by no order

  // r1 moves to b; the folder n moves under b; r3 is deleted.
  c.requests[0].folderId = "b";
  c.folders[2].parentId = "b";
  c.requests.pop_back();
  auto saved = save_collection(c, dir.path);
  ASSERT_TRUE(saved) << saved.error().message;
  const auto files = testing::snapshot(dir.path);
  EXPECT_TRUE(files.count("b/one.toml"));
  EXPECT_FALSE(files.count("a/one.toml"));
  // r2 itself was not edited; its file moves because its folder n did.
  EXPECT_TRUE(files.count("b/nested/two.toml"));
  EXPECT_TRUE(files.count("b/nested/folder.toml"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a/nested")) << "emptied directory removed";
  EXPECT_FALSE(files.count("three.toml"));
  EXPECT_TRUE(files.count("hand-made.toml")) << "a file no order lists stays";

  // Folder a deleted: its folder.toml goes, and its directory unless something else is in it.
  dir.write("b/notes.txt", "keep");
  // Only a is kept, so b and n both leave the collection. The directory b survives because of
  // "notes.txt", while "b/nested" holds nothing foreign and disappears.
  c.folders = {folder("a", "A")};
  c.requests = {};
  ASSERT_TRUE(save_collection(c, dir.path));
  EXPECT_FALSE(std::filesystem::exists(dir / "b/folder.toml"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b/one.toml"));
  EXPECT_TRUE(std::filesystem::exists(dir / "b/notes.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b/nested"));
}

TEST(Save, OrphansGoToTheTopAndUnknownFolderFilesAreRemoved) {
  TempDir dir;
  Collection c;
  c.id = "c";
  // A parent id that matches no folder counts as no parent, so the folder is written as "lost" at
  // the top instead of being dropped or failing the save. The request below is treated the same
  // way.
  c.folders = {folder("x", "Lost", "missing-parent")};
  c.requests = {request("r1", "Stray", "missing-folder")};
  ASSERT_TRUE(save_collection(c, dir.path));
  EXPECT_TRUE(std::filesystem::exists(dir / "lost/folder.toml"));
  EXPECT_TRUE(std::filesystem::exists(dir / "stray.toml"));

  // This folder.toml has an id the collection does not know, so the save takes it for a deleted
  // folder and removes it. It has no order list, so "req.toml" is claimed by nothing and must be
  // left alone.
  dir.write("extra/folder.toml", "id = \"hand\"\n");
  dir.write("extra/req.toml", "method = \"GET\"\nurl = \"x\"\n");
  ASSERT_TRUE(save_collection(c, dir.path));
  EXPECT_FALSE(std::filesystem::exists(dir / "extra/folder.toml"));
  EXPECT_TRUE(std::filesystem::exists(dir / "extra/req.toml"));
}

// One row of the secrets test. The edit is applied to a collection with id "c" and a single
// request r1 named "A", which is why the request file is "a.toml".
struct SecretCase {
  const char* what;
  std::function<void(Collection&)> edit;
  // An empty list is a check too: ".env" may then hold no secret and no line at all.
  std::vector<std::string> env_lines;         // lines that ".env" must hold
  std::vector<std::string> request_snippets;  // text that "a.toml" must hold
};

TEST(Save, SecretsMoveIntoEnv) {
  // A secret's name is built from its owner's id and its place, with header names in lower case:
  // r1 with "X-Api-Key" gives "secret:r1.header.x-api-key". A second secret that would get the
  // same name has "#2" appended. Values with a space are quoted in ".env"; plain ones are not.
  const SecretCase cases[] = {
      {"literal bearer token",
       [](Collection& c) { c.requests[0].auth = AuthBearer{"tok-1"}; },
       {"secret:r1.auth.token=tok-1"},
       {"token = \"{{secret:r1.auth.token}}\""}},
      {"Authorization header with a scheme",
       [](Collection& c) { c.requests[0].headers = {{"Authorization", "Bearer lit", true}}; },
       {"secret:r1.header.authorization=\"Bearer lit\""},
       {"value = \"{{secret:r1.header.authorization}}\""}},
      {"references stay",
       [](Collection& c) {
         c.requests[0].auth = AuthBearer{"{{token}}"};
         c.requests[0].headers = {{"Authorization", "Bearer {{token}}", true}};
       },
       {},
       {"token = \"{{token}}\"", "value = \"Bearer {{token}}\""}},
      {"disabled sensitive header",
       [](Collection& c) { c.requests[0].headers = {{"X-Api-Key", "k", false}}; },
       {"secret:r1.header.x-api-key=k"},
       {"{{secret:r1.header.x-api-key}}"}},
      {"same id twice",
       [](Collection& c) {
         c.requests[0].auth = AuthBearer{"one"};
         // Both requests have the id r1, so both tokens would be named "secret:r1.auth.token".
         // Without the suffix the second value would overwrite the first and both requests would
         // load the same token.
         c.requests.push_back(request("r1", "Other"));
         c.requests[1].auth = AuthBearer{"two"};
       },
       {"secret:r1.auth.token=one", "secret:r1.auth.token#2=two"},
       {}},
      {"two Authorization headers",
       [](Collection& c) { c.requests[0].headers = {{"Authorization", "x", true}, {"authorization", "y", true}}; },
       {"secret:r1.header.authorization=x", "secret:r1.header.authorization#2=y"},
       {}},
      {"collection without id",
       [](Collection& c) {
         c.id = "";
         c.auth = AuthBearer{"ct"};
       },
       {"secret:collection.auth.token=ct"},
       {}},
      {"extracted secret wins over a variable of its name",
       [](Collection& c) {
         c.requests[0].auth = AuthBearer{"fresh"};
         // The variable already has the name the token's secret will get. The line count further
         // down proves that "stale" is not written beside "fresh".
         c.variables = {{"secret:r1.auth.token", "stale", true}};
       },
       {"secret:r1.auth.token=fresh"},
       {}},
      {"headers only the one secret rule names",
       [](Collection& c) {
         c.requests[0].headers = {{"X-Auth-Key", "ak-1", true}, {"pwd", "pw-1", true}, {"shipping", "fast", true}};
       },
       {"secret:r1.header.pwd=pw-1", "secret:r1.header.x-auth-key=ak-1"},
       {"{{secret:r1.header.x-auth-key}}", "{{secret:r1.header.pwd}}", "value = \"fast\""}},
  };
  for (const auto& sc : cases) {
    SCOPED_TRACE(sc.what);
    TempDir dir;
    Collection c;
    c.id = "c";
    c.requests = {request("r1", "A")};
    sc.edit(c);
    // Copied after the edit and before the save, to show that references are put only into what is
    // written and never into the caller's object.
    const Collection before = c;
    ASSERT_TRUE(save_collection(c, dir.path));
    EXPECT_EQ(c, before) << "the collection in memory keeps its secrets";
    const std::string env = dir.read(".env");
    // The added newline pins the end of the value, so "tok-1" would not be satisfied by a line
    // holding "tok-10".
    for (const auto& line : sc.env_lines) EXPECT_NE(env.find(line + "\n"), std::string::npos) << env;
    if (sc.env_lines.empty()) {
      EXPECT_EQ(env.find("secret:"), std::string::npos) << env;
    }
    // Each expected secret takes one line and the "# Managed by Molvek" heading one more, so two
    // secrets mean three newlines. An extra or duplicated line fails here even when the wanted
    // ones are present.
    EXPECT_EQ(std::count(env.begin(), env.end(), '\n'),
              static_cast<long>(sc.env_lines.empty() ? 0 : sc.env_lines.size() + 1));
    const std::string file = dir.read("a.toml");
    for (const auto& s : sc.request_snippets) EXPECT_NE(file.find(s), std::string::npos) << file;

    // The other half of the trip: the references now in the file must load as the original
    // literals.
    auto loaded = load_collection(dir.path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->requests[0].auth, c.requests[0].auth);
    EXPECT_EQ(loaded->requests[0].headers, c.requests[0].headers);
    EXPECT_EQ(loaded->auth, c.auth);
  }
}

// A secret the user named by hand in ".env" and in a request file keeps its name and its line: the
// save gives a name only to a secret that has none yet, so no hand-written line is dropped for a
// renamed reference.
TEST(Save, HandNamedSecretsKeepTheirNamesAndLines) {
  const std::string managed = "# Managed by Molvek: secrets taken out of the request files (never commit this file).\n";
  // Three kinds of hand-written line: a comment, a secret with a name of the user's choosing, and
  // a variable no request uses. The block must survive as a whole, in its order.
  const std::string own_lines = "# the login header, from the staging vault\nsecret:stage_login=\"Bearer abc.def\"\nTOOL_ONLY=1\n";
  struct Case {
    const char* what;
    std::function<void(Collection&)> edit;
    std::string own_after;  // the hand-written block as the save must leave it
    std::string ref;        // the reference the request file must hold
  } cases[] = {
      {"saved again unchanged", [](Collection&) {}, own_lines, "{{secret:stage_login}}"},
      {"the value edited in the window",
       [](Collection& c) {
         for (auto& r : c.requests) {
           if (r.id == "r-login") r.headers[1].value = "Bearer new.one";
         }
       },
       "# the login header, from the staging vault\nsecret:stage_login=\"Bearer new.one\"\nTOOL_ONLY=1\n",
       "{{secret:stage_login}}"},
      {"the request renamed in the window",
       [](Collection& c) {
         for (auto& r : c.requests) {
           if (r.id == "r-login") r.name = "Sign in";
         }
       },
       own_lines, "{{secret:stage_login}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::copy_golden("shop", dir);
    std::string env = dir.read(".env");
    const std::string program_line = "secret:r-login.header.authorization=\"Bearer abc.def\"\n";
    // Needed before the erase: with npos as its position, std::string::erase would throw.
    ASSERT_NE(env.find(program_line), std::string::npos);
    env.erase(env.find(program_line), program_line.size());
    // The block goes above the managed heading, so the heading still introduces just the secrets
    // the program named itself.
    env.insert(env.find(managed), own_lines);
    dir.write(".env", env);
    std::string login = dir.read("login.toml");
    // 39 is the length of the reference being replaced, so it must change if the request id or
    // header name does.
    login.replace(login.find("{{secret:r-login.header.authorization}}"), 39, "{{secret:stage_login}}");
    dir.write("login.toml", login);

    auto loaded = load_collection(dir.path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    c.edit(*loaded);
    ASSERT_TRUE(save_collection(*loaded, dir.path));
    // The expected file is the one prepared above with only the user's block swapped, so every
    // other byte of ".env" must be unchanged. Where own_after equals own_lines, the whole file
    // must stay as it was.
    std::string want = env;
    want.replace(want.find(own_lines), own_lines.size(), c.own_after);
    EXPECT_EQ(dir.read(".env"), want);
    const auto files = testing::snapshot(dir.path);
    // Found by the id inside the text, not by path, so the check does not depend on the file name
    // a renamed request has.
    const auto login_file = std::find_if(files.begin(), files.end(), [](const auto& f) {
      return f.second.find("id = \"r-login\"") != std::string::npos;
    });
    ASSERT_NE(login_file, files.end());
    EXPECT_NE(login_file->second.find("value = \"" + c.ref + "\""), std::string::npos) << login_file->second;
  }
}

// Two requests naming one secret by hand keep sharing it while their values agree; once one of
// them changes, that one gets a secret of its own beside it.
TEST(Save, AHandNamedSecretIsSharedWhileTheValuesAgree) {
  TempDir dir;
  Collection c;
  c.id = "c";
  c.requests = {request("r1", "A"), request("r2", "B")};
  for (auto& r : c.requests) r.headers = {{"Authorization", "Bearer x", true}};
  ASSERT_TRUE(save_collection(c, dir.path));
  for (const char* file : {"a.toml", "b.toml"}) {
    std::string text = dir.read(file);
    const std::string id = file[0] == 'a' ? "r1" : "r2";
    const std::string ref = "{{secret:" + id + ".header.authorization}}";
    ASSERT_NE(text.find(ref), std::string::npos) << text;
    text.replace(text.find(ref), ref.size(), "{{secret:shared}}");
    dir.write(file, text);
  }
  // Replaces the whole file, dropping the heading and both secrets the first save named. The TOML
  // files now depend on this single line.
  dir.write(".env", "secret:shared=\"Bearer x\"\n");

  auto loaded = load_collection(dir.path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_TRUE(save_collection(*loaded, dir.path));
  EXPECT_EQ(dir.read(".env"), "secret:shared=\"Bearer x\"\n");
  // Index 1 is r2, stored in "b.toml". Its value no longer matches the shared one, so r1 keeps the
  // old line and r2 gets "shared#2", numbered from the hand-given name instead of going back to a
  // name made from its id.
  loaded->requests[1].headers[0].value = "Bearer y";
  ASSERT_TRUE(save_collection(*loaded, dir.path));
  EXPECT_EQ(dir.read(".env"),
            "secret:shared=\"Bearer x\"\n\n"
            "# Managed by Molvek: secrets taken out of the request files (never commit this file).\n"
            "secret:shared#2=\"Bearer y\"\n");
  EXPECT_NE(dir.read("b.toml").find("{{secret:shared#2}}"), std::string::npos) << dir.read("b.toml");
}

// A folder saved while fewer header names counted as secret kept those values in its request
// file: it loads exactly as before, and the next save moves them into ".env" without a change.
TEST(Load, FolderWithSecretHeadersLeftInItsRequestFileLoadsAsBefore) {
  TempDir dir;
  testing::copy_golden("shop", dir);
  std::string login = dir.read("login.toml");
  // Two new header tables followed by the first two lines of the existing Content-Type table.
  // Swapping this in for those two lines inserts the new headers in front, and the old table's
  // value and enabled lines still follow their key.
  const std::string old_headers =
      "[[headers]]\nkey = \"X-Auth-Key\"\nvalue = \"ak-left-in-file\"\nenabled = true\n\n"
      "[[headers]]\nkey = \"X-Hub-Signature-256\"\nvalue = \"{{hubSig}}\"\nenabled = true\n\n"
      "[[headers]]\nkey = \"Content-Type\"";
  const std::size_t at = login.find("[[headers]]\nkey = \"Content-Type\"");
  ASSERT_NE(at, std::string::npos);
  login.replace(at, std::string("[[headers]]\nkey = \"Content-Type\"").size(), old_headers);
  dir.write("login.toml", login);

  auto first = load_collection(dir.path);
  ASSERT_TRUE(first) << first.error().message;
  const HttpRequest* r = by_id(*first, "r-login");
  ASSERT_TRUE(r);
  // Two inserted headers and the two already there: Content-Type is now at index 2 and
  // Authorization at 3.
  ASSERT_GE(r->headers.size(), 4u);
  EXPECT_EQ(r->headers[0], (KeyValue{"X-Auth-Key", "ak-left-in-file", true}));
  EXPECT_EQ(r->headers[1], (KeyValue{"X-Hub-Signature-256", "{{hubSig}}", true}));
  EXPECT_EQ(r->headers[3], (KeyValue{"Authorization", "Bearer abc.def", true}));

  ASSERT_TRUE(save_collection(*first, dir.path));
  EXPECT_NE(dir.read(".env").find("secret:r-login.header.x-auth-key=ak-left-in-file\n"), std::string::npos);
  EXPECT_EQ(dir.read("login.toml").find("ak-left-in-file"), std::string::npos);
  // This header's name is sensitive as well, but its value is a reference, not a literal, so it
  // stays in the request file.
  EXPECT_NE(dir.read("login.toml").find("value = \"{{hubSig}}\""), std::string::npos);
  auto second = load_collection(dir.path);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->requests, first->requests);
  // The line newly added to ".env" must return through its header and not turn up as an extra
  // variable.
  EXPECT_EQ(second->variables, first->variables);
}

TEST(Save, EnvOnlyWhenThereIsSomethingOrItExisted) {
  TempDir dir;
  Collection c;
  c.id = "c";
  ASSERT_TRUE(save_collection(c, dir.path));
  EXPECT_FALSE(std::filesystem::exists(dir / ".env"));
  EXPECT_EQ(dir.read(".gitignore"), "# Secrets stay on your machine.\n.env\n# A save's temporary files, there only while it writes.\n*.tmp~\n");

  c.variables = {{"a", "1", true}};
  ASSERT_TRUE(save_collection(c, dir.path));
  EXPECT_EQ(dir.read(".env"), "a=1\n");
  struct stat st {};
  ::stat((dir / ".env").c_str(), &st);
  // The mask leaves only the permission bits: the owner may read and write, and nobody else has
  // access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_TRUE(std::filesystem::exists(dir / ".env.example")) << "the variables are shared";

  // With no variables left the file still has to be rewritten, or "a=1" would come back on the
  // next load.
  c.variables.clear();
  ASSERT_TRUE(save_collection(c, dir.path));
  EXPECT_EQ(dir.read(".env"), "") << "an existing .env is emptied";
  EXPECT_TRUE(std::filesystem::exists(dir / ".env.example")) << "an existing .env.example is kept up to date";

  // A ".env" there already (one emptied after deletes) and nothing to share: no ".env.example"
  // appears in the user's repository.
  TempDir own;
  own.write(".env", "");
  Collection plain;
  plain.id = "p";
  ASSERT_TRUE(save_collection(plain, own.path));
  EXPECT_FALSE(std::filesystem::exists(own / ".env.example"));
}

TEST(Save, RefusesAFolderOfAnotherCollection) {
  TempDir dir;
  dir.write("collection.toml", "id = \"other\"\nname = \"Theirs\"\norder = [\"x.toml\"]\n");
  dir.write("x.toml", "method = \"GET\"\nurl = \"x\"\n");
  const auto before = testing::snapshot(dir.path);
  Collection c;
  c.id = "mine";
  // The stored id "other" differs from "mine", so the check reports a conflict, naming the other
  // collection for the user and writing nothing. Once the ids agree the same folder is accepted.
  auto r = check_not_other_collection(c, dir.path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Errc::conflict);
  EXPECT_NE(r.error().message.find("Theirs"), std::string::npos);
  EXPECT_EQ(testing::snapshot(dir.path), before);
  c.id = "other";
  EXPECT_TRUE(check_not_other_collection(c, dir.path));
  // A folder without a collection.toml, or with one that has no id, belongs to no other
  // collection, so both are accepted.
  TempDir fresh, no_id;
  no_id.write("collection.toml", "name = \"Opened\"\n");
  EXPECT_TRUE(check_not_other_collection(c, fresh.path));
  EXPECT_TRUE(check_not_other_collection(c, no_id.path));
}

TEST(Save, NeverRemovesThroughALinkOutOfTheFolder) {
  TempDir outside, dir;
  outside.write("folder.toml", "id = \"f\"\norder = [\"keep.toml\"]\n");
  outside.write("keep.toml", "id = \"k\"\nmethod = \"GET\"\nurl = \"x\"\n");
  Collection c;
  c.id = "c";
  ASSERT_TRUE(save_collection(c, dir.path));
  // Seen through the link, the target looks just like a deleted folder of this collection: a
  // folder.toml with an unknown id and an order that lists "keep.toml". A cleanup that followed
  // links would delete both files outside the folder.
  std::filesystem::create_directory_symlink(outside.path, dir / "linked");
  ASSERT_TRUE(save_collection(c, dir.path));  // the linked folder is not in the collection
  EXPECT_TRUE(std::filesystem::exists(outside / "folder.toml"));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.toml"));
}

TEST(Save, RefusesEnvTextThatWouldNotReadBack) {
  TempDir dir;
  Collection c;
  c.id = "c";
  // Written out, this would be "a=b=1", which reads back as the variable "a" with the value "b=1".
  // The save must refuse before it writes the files checked below.
  c.variables = {{"a=b", "1", true}};
  auto r = save_collection(c, dir.path);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("a=b"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / ".env"));
  EXPECT_FALSE(std::filesystem::exists(dir / "collection.toml"));
}

TEST(Save, FailingRenameNamesTheTargetAndKeepsEarlierFiles) {
  TempDir dir;
  // A directory with something in it stands where the file should go, and a file cannot be renamed
  // over a directory, so the save fails exactly at ".env".
  std::filesystem::create_directories(dir / ".env/inside");
  Collection c;
  c.id = "c";
  c.variables = {{"a", "1", true}};
  auto r = save_collection(c, dir.path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Errc::io);
  // rfind with position 0 can match only at the start, so this checks that the message begins with
  // the target's path.
  EXPECT_EQ(r.error().message.rfind((dir / ".env").string() + ": ", 0), 0u) << r.error().message;
  EXPECT_TRUE(std::filesystem::exists(dir / ".gitignore")) << "written before the failure, and kept";
  EXPECT_FALSE(std::filesystem::exists(dir / "collection.toml")) << "no TOML file before its secrets exist";
}

TEST(Save, DeepTreesAreWrittenWhole) {
  TempDir dir;
  Collection c;
  c.id = "c";
  // Starts empty, so f0 is at the top, and each later folder is put inside the one before. After
  // the loop it names f33, the innermost, where the request goes.
  std::optional<std::string> parent;
  for (int i = 0; i < 34; ++i) {
    c.folders.push_back(folder("f" + std::to_string(i), "d", parent));
    parent = "f" + std::to_string(i);
  }
  c.requests = {request("deep", "Deep", parent)};
  ASSERT_TRUE(save_collection(c, dir.path));
  std::string rel;
  for (int i = 0; i < 34; ++i) rel += "d/";
  EXPECT_TRUE(std::filesystem::exists(dir / (rel + "deep.toml")));
  auto loaded = load_collection(dir.path);
  ASSERT_TRUE(loaded);
  // Saving writes all 34 levels, but loading stops after 32, so f32, f33 and the request inside
  // f33 are absent from the result.
  EXPECT_EQ(loaded->folders.size(), 32u);
  EXPECT_TRUE(loaded->requests.empty()) << "the request lies below level 32";
}

}  // namespace
}  // namespace molvek::store

namespace molvek::store {
namespace {

// A teammate clones the folder: ".env" stays behind (git ignores it), the plain variables come
// along in ".env.example", secrets and sensitive values do not; their own ".env" wins.
TEST(SharedVariables, AFreshCloneHasThePlainVariables) {
  TempDir mine, theirs;
  model::Collection c;
  c.id = "users";
  c.name = "Users API";
  // The name "token" marks its value as sensitive, so the shared file lists the variable without
  // its value, while baseUrl and id are shared in full.
  c.variables = {{"baseUrl", "https://users.test", true}, {"token", "t0ps3cret", true}, {"id", "7", true}};
  model::HttpRequest r = request("r-get", "Get user");
  r.url = "{{baseUrl}}/users/{{id}}";
  r.auth = model::AuthBearer{"literal-bearer-value"};
  c.requests.push_back(r);
  auto saved = save_collection(c, mine.path);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(mine.read(kSharedEnvFile),
            "# Managed by Molvek: the collection's variables, committed with it; secrets are left empty.\n"
            "# Your own values go in .env (kept out of git), which wins over this file.\n"
            "baseUrl=https://users.test\ntoken=\nid=7\n"
            "\n# Secrets the requests use: set them in .env.\nsecret:r-get.auth.token=\n");
  int rc = 0;
  // The identity and branch name are passed on the command line, so the commit does not depend on
  // the machine's git configuration.
  const std::string git = "git -c user.name=t -c user.email=t@t -c init.defaultBranch=main ";
  testing::run("cd '" + mine.path + "' && " + git + "init -q && " + git + "add -A && " + git + "commit -qm one && " + git +
                   "clone -q . '" + (theirs / "clone").string() + "' 2>&1",
               &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_FALSE(std::filesystem::exists(theirs / "clone/.env"));
  auto loaded = load_collection(theirs / "clone");
  ASSERT_TRUE(loaded) << loaded.error().message;
  // "token=" without a value yields no variable at all, not an empty one.
  EXPECT_EQ(loaded->variables, (std::vector<KeyValue>{{"baseUrl", "https://users.test", true}, {"id", "7", true}}));
  // With no value known for the secret, the reference itself stays in the field.
  EXPECT_EQ(std::get<model::AuthBearer>(loaded->requests[0].auth).token, "{{secret:r-get.auth.token}}");

  // Their own ".env" wins, and what it lacks still comes from the committed file.
  theirs.write("clone/.env", "baseUrl=http://127.0.0.1:9\ntoken=mine\n");
  loaded = load_collection(theirs / "clone");
  ASSERT_TRUE(loaded) << loaded.error().message;
  // Variables from ".env" come first in that file's order, then those found only in the shared
  // file: baseUrl is overridden, token now has a value, and id=7 is filled in at the end.
  EXPECT_EQ(loaded->variables,
            (std::vector<KeyValue>{{"baseUrl", "http://127.0.0.1:9", true}, {"token", "mine", true}, {"id", "7", true}}));
}

}  // namespace
}  // namespace molvek::store
