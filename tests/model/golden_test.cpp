// The cases the page's Vitest suite runs too (tests/golden/model): the core and the page
// must give the same answers. Both sides of each case go through the core's reader, so
// the comparison ignores defaults the page leaves out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/model/model.hpp"
#include "core/util/files.hpp"

namespace molvek::model {
namespace {

json::Value golden(const std::string& file) {
  const char* root = std::getenv("MOLVEK_SOURCE_DIR");
  auto path = std::filesystem::path(root ? root : ".") / "tests/golden/model" / file;
  auto text = util::read_file(path);
  if (!text) {
    ADD_FAILURE() << path << ": " << text.error().message;
    return json::Value::array();
  }
  auto cases = json::Value::parse(*text);
  EXPECT_TRUE(cases.is_array() && !cases.empty()) << path;
  return cases;
}

template <class T>
T read(const json::Value& v) {
  auto r = T::from_value(v);
  if (!r) ADD_FAILURE() << r.error().message << " in " << v.dump();
  return r ? std::move(*r) : T{};
}

/// The written form of a request, through the core's own reader and writer.
std::string canonical(const json::Value& request) { return read<HttpRequest>(request).to_value().dump(); }

TEST(Golden, Inheritance) {
  for (const auto& c : golden("inheritance.json")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    auto collection = read<Collection>(c["collection"]);
    std::optional<std::string> folder_id;
    if (c["folderId"].is_string()) folder_id = c["folderId"].get<std::string>();
    std::vector<std::string> chain;
    for (const Folder* f : ancestors(collection.folders, folder_id)) chain.push_back(f->id);
    EXPECT_EQ(chain, c["ancestors"].get<std::vector<std::string>>());

    HttpRequest r;
    r.url = "u";
    r.auth = AuthInherit{};
    r.folderId = folder_id;
    EXPECT_EQ(effective_request(collection, r).auth.to_value().dump(), read<Auth>(c["auth"]).to_value().dump());
  }
}

TEST(Golden, EffectiveRequest) {
  for (const auto& c : golden("effective_request.json")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    auto collection = read<Collection>(c["collection"]);
    auto effective = effective_request(collection, read<HttpRequest>(c["request"]));
    EXPECT_EQ(effective.to_value().dump(), canonical(c["effective"]));
  }
}

TEST(Golden, LegacyMockMigration) {
  for (const auto& c : golden("legacy_mock.json")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    auto request = read<HttpRequest>(c["request"]);
    migrate_legacy_mock(request);
    EXPECT_FALSE(request.mock.has_value());
    EXPECT_EQ(request.to_value().dump(), canonical(c["migrated"]));
  }
}

}  // namespace
}  // namespace molvek::model
