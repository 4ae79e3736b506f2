/*
 * Checks a token store kept in one JSON file: the text it writes, the text it refuses to read, and
 * when it touches the disk. The fixture tests place a file in a temporary folder, by hand or
 * through a store, then load it and compare either the raw text or the tokens. Loading leaves the
 * disk alone and storing a token changes it, so several tests read the file between those two
 * steps. A store without a path and one whose path cannot be written are covered as well.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/oauth2/token_store.hpp"
#include "core/util/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::oauth2 {
namespace {

namespace fs = std::filesystem;

class TokenFile : public ::testing::Test {
 protected:
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a store loads it.
  void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  // An unreadable file gives <missing>, which equals none of the texts expected below, so the
  // comparison fails with a readable value.
  std::string read() { return util::read_file(file_).value_or("<missing>"); }

  molvek::test::TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in order of
  // declaration.
  fs::path file_ = dir_ / "oauth2-tokens.json";
};

// The key k names no collection, which does no harm here because this test never loads the file
// again.
TEST_F(TokenFile, MissingFileStaysMissingUntilFirstToken) {
  auto store = TokenStore::load(file_);
  EXPECT_FALSE(store->get("k"));
  (void)store->remove("k");
  // Removing a key that was never there must not create the file.
  EXPECT_FALSE(fs::exists(file_));
  (void)store->insert("k", Token{"a", "Bearer", "r", 5, "s", "i", 1});
  // Compares the whole text, which pins the member order, the two-space indent and the lack of a
  // final newline.
  EXPECT_EQ(read(), R"({
  "k": {
    "accessToken": "a",
    "tokenType": "Bearer",
    "refreshToken": "r",
    "expiresAt": 5,
    "scope": "s",
    "idToken": "i",
    "obtainedAt": 1
  }
})");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask drops the file type bits; what is left lets only the owner read and write the tokens.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  (void)store->remove("k");
  // Removing the last token leaves an empty object, not an empty or deleted file.
  EXPECT_EQ(read(), "{}");
}

TEST_F(TokenFile, LoadsWhatItWrote) {
  {
    // The inner scope ends this store before the next load, so the tokens checked below come from
    // the file.
    auto store = TokenStore::load(file_);
    (void)store->insert("collection:c1|client|http://t|c|s|", Token{"a\n\"\x01", "Bearer", {}, {}, {}, {}, 7});
    (void)store->insert("collection:|b", Token{"b", "", {}, 18446744073709551615ull, {}, {}, 0});
  }
  auto again = TokenStore::load(file_);
  EXPECT_EQ(again->get("collection:c1|client|http://t|c|s|"), (Token{"a\n\"\x01", "Bearer", {}, {}, {}, {}, 7}));
  // This is the largest 64-bit value; a detour through a double would round it, so equality shows
  // it is kept as an integer.
  EXPECT_EQ(again->get("collection:|b")->expiresAt, 18446744073709551615ull);
  EXPECT_NE(read().find(R"("a\n\"\u0001")"), std::string::npos);
}

TEST_F(TokenFile, ReadRules) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // A bad token fails the whole parse; it is not skipped to leave an empty map. Repeated keys are
  // treated by level: accepted between tokens, refused inside one.
  const Case kCases[] = {
      {"empty object", "{}", true},
      {"only access token", R"({"k":{"accessToken":"a"}})", true},
      {"unknown member skipped", R"({"k":{"accessToken":"a","extra":[1,{"x":1}]}})", true},
      {"outer duplicate key, later wins", R"({"k":{"accessToken":"1"},"k":{"accessToken":"2"}})", true},
      {"duplicate member in a token", R"({"k":{"accessToken":"1","accessToken":"2"}})", false},
      {"string expiry", R"({"k":{"expiresAt":"5"}})", false},
      {"negative expiry", R"({"k":{"expiresAt":-1}})", false},
      {"fractional obtainedAt", R"({"k":{"obtainedAt":1.5}})", false},
      {"null obtainedAt", R"({"k":{"obtainedAt":null}})", false},
      {"null access token", R"({"k":{"accessToken":null}})", false},
      {"array", "[]", false},
      {"truncated", R"({"k":{"accessToken":"a")", false},
      {"trailing text", R"({} x)", false},
      {"invalid utf-8", "{\"k\":{\"accessToken\":\"\xFF\"}}", false},
      {"token not an object", R"({"k":1})", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TokenStore::parse(c.text).ok(), c.valid);
  }
  auto only = TokenStore::parse(R"({"k":{"accessToken":"a"}})");
  ASSERT_TRUE(only);
  // Absent members get plain defaults, so the type stays empty here, while read_token_answer fills
  // in Bearer.
  EXPECT_EQ(only->at("k"), (Token{"a", "", {}, {}, {}, {}, 0}));
  EXPECT_EQ(TokenStore::parse(R"({"k":{"accessToken":"1"},"k":{"accessToken":"2"}})")->at("k").accessToken, "2");
}

// Keys written before tokens were bound to a collection name no collection; such a token is
// not loaded (it could only go to every collection alike) and leaves the file with the next write.
TEST_F(TokenFile, KeysWithoutACollectionAreDroppedOnLoad) {
  // Only the second key starts with "collection:", so it alone survives the load.
  write(R"({"client|http://t/token|cli|read|":{"accessToken":"old"},)"
        R"("collection:c1|client|http://t/token|cli|read|":{"accessToken":"new"}})");
  auto store = TokenStore::load(file_);
  EXPECT_FALSE(store->get("client|http://t/token|cli|read|"));
  EXPECT_EQ(store->get("collection:c1|client|http://t/token|cli|read|")->accessToken, "new");
  EXPECT_NE(read().find("\"old\""), std::string::npos);  // nothing is written at load
  (void)store->insert("collection:c2|client|http://t/token|cli|read|", Token{"b", "Bearer", {}, {}, {}, {}, 1});
  EXPECT_EQ(read().find("\"old\""), std::string::npos);
  // The two are c1, loaded from the file, and c2, just inserted.
  EXPECT_EQ(TokenStore::parse(read())->size(), 2u);
}

TEST_F(TokenFile, JunkFileIsKeptAsideNotLost) {
  write("{ not json");
  auto store = TokenStore::load(file_);
  EXPECT_FALSE(store->get("k"));
  EXPECT_EQ(read(), "{ not json");  // nothing changes on disk until a token is stored
  (void)store->insert("collection:|k", Token{"a", "Bearer", {}, {}, {}, {}, 1});
  // The suffix is added to the full name, giving oauth2-tokens.json.bad.
  EXPECT_EQ(util::read_file(fs::path(file_.string() + ".bad")).value_or(""), "{ not json");
  EXPECT_TRUE(TokenStore::parse(read()));
  // The key needs its "collection:" prefix, or this second load would drop it.
  EXPECT_EQ(TokenStore::load(file_)->get("collection:|k")->accessToken, "a");
}

TEST_F(TokenFile, MemoryOnlyStoreWritesNothing) {
  TokenStore store;
  (void)store.insert("k", Token{"a", "", {}, {}, {}, {}, 0});
  EXPECT_EQ(store.get("k")->accessToken, "a");
  EXPECT_TRUE(fs::is_empty(dir_.path));
}

}  // namespace
}  // namespace molvek::oauth2

namespace molvek::oauth2 {
namespace {

// A token file that cannot be written is said so; the token still serves this run.
TEST(TokenStoreWrite, AFailedWriteIsTheAnswer) {
  molvek::test::TempDir dir;
  // A regular file takes the folder's name, so the write fails whatever rights the test runs with.
  dir.write("plain", "a file where the folder must go");
  TokenStore store(dir / "plain/oauth2-tokens.json");
  auto st = store.insert("collection:k", Token{"a", "Bearer", {}, {}, {}, {}, 1});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("plain"), std::string::npos) << st.error().message;
  // The failed write does not undo the change in memory.
  EXPECT_TRUE(store.get("collection:k"));
  // Removing needs a write too, and its failure is returned in the same way.
  EXPECT_FALSE(store.remove("collection:k"));
}

}  // namespace
}  // namespace molvek::oauth2
