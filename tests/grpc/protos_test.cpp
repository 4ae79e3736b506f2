// .proto compiling from fixture folders, and the schema cache's keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <google/protobuf/descriptor.h>

#include "tests/grpc/harness.hpp"

namespace molvek::grpc {
namespace {

namespace fs = std::filesystem;

// Compiles .proto files laid out on disk and compares the names in the resulting pool, or the
// error text, with what is expected. The Protos fixture writes one tree for each test, in which
// sound files sit beside ones that must fail, and tests add to it where they need links or a
// collection folder. message turns a compile result into one string, so success and failure can
// share a table column. The last test leaves the disk tree aside and checks how cache keys are
// formed and how an entry is replaced.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string message(const Result<Pool>& r) { return r ? std::string("(compiled)") : r.error().message; }

class Protos : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(dir.path);
    // google/protobuf/empty.proto is not written to this tree, so the import has to be met by the
    // compiler's own well-known types.
    write(root / "api/orders.proto", "syntax = \"proto3\";\nimport \"google/protobuf/empty.proto\";\n"
                                     "service Orders { rpc Ping(google.protobuf.Empty) returns (google.protobuf.Empty); }\n");
    write(root / "api/pkg/common.proto", "syntax = \"proto3\";\npackage pkg;\nmessage Common { string id = 1; }\n");
    write(root / "api/pkg/uses.proto", "syntax = \"proto3\";\npackage pkg;\nimport \"pkg/common.proto\";\n"
                                       "message Uses { Common c = 1; }\n");
    // Two files of the same name: when both folders serve as include paths, x.proto means the one
    // in the first folder.
    write(root / "a/x.proto", "syntax = \"proto3\";\nmessage XA {}\n");
    write(root / "b/x.proto", "syntax = \"proto3\";\nmessage XB {}\n");
    write(root / "cycle/one.proto", "syntax = \"proto3\";\nimport \"two.proto\";\n");
    write(root / "cycle/two.proto", "syntax = \"proto3\";\nimport \"one.proto\";\n");
    write(root / "twice/t.proto", "syntax = \"proto3\";\nimport \"u.proto\";\nimport \"u.proto\";\n");
    write(root / "twice/u.proto", "syntax = \"proto3\";\n");
    // The bytes ff and fe cannot occur in UTF-8. They stand in a comment, so the syntax gives no
    // other reason to fail.
    write(root / "bad/utf.proto", std::string("syntax = \"proto3\";\n// \xff\xfe\n"));
    write(root / "bad/syntax.proto", "syntax = \"proto3\";\nmessage M { string a = 1 }\n");
    write(root / "bad/big.proto", std::string(kMaxProtoFileBytes + 1, ' '));
    // Shows that leading blanks are accepted, so big.proto, which is one byte over the limit, is
    // refused for its size.
    write(root / "bad/fine.proto", std::string(1000, ' ') + "syntax = \"proto3\";\n");
    write(root / "bad/missing_import.proto", "syntax = \"proto3\";\nimport \"nowhere/gone.proto\";\n");
    std::string chain = "syntax = \"proto3\";\n";
    // Each file imports the next. With the limit of 64 named in the expected error, d0 to d63 are
    // the 64 files allowed and d64 is the first one too deep. The chain runs on to d66, which
    // imports nothing, so the failure cannot come from a missing file or a cycle.
    for (int i = 0; i < kMaxImportDepth + 2; ++i)
      write(root / "deep" / ("d" + std::to_string(i) + ".proto"),
            "syntax = \"proto3\";\nimport \"d" + std::to_string(i + 1) + ".proto\";\n");
    write(root / "deep" / ("d" + std::to_string(kMaxImportDepth + 2) + ".proto"), "syntax = \"proto3\";\n");
    ::mkfifo((root / "bad/fifo.proto").c_str(), 0600);
  }
  test::TempDir dir;
  fs::path root;
  std::string p(const std::string& rel) { return (root / rel).string(); }
};

TEST_F(Protos, NamesIncludeDirectoriesAndWellKnownTypes) {
  // Without import paths the file's own folder serves as the include path, so its name in the pool
  // has no folder part.
  auto one = compile_protos({p("api/orders.proto")}, {}, {});
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ((*one)->files.front()->name(), "orders.proto");
  EXPECT_NE((*one)->pool->FindServiceByName("Orders"), nullptr);

  auto with_path = compile_protos({p("api/pkg/uses.proto")}, {p("api")}, {});
  ASSERT_TRUE(with_path) << with_path.error().message;
  EXPECT_EQ((*with_path)->files.front()->name(), "pkg/uses.proto");

  // The include path is now api/pkg itself, where pkg/common.proto would mean
  // api/pkg/pkg/common.proto, and that does not exist.
  auto without = compile_protos({p("api/pkg/uses.proto")}, {}, {});
  EXPECT_EQ(message(without), "import 'pkg/common.proto' not found");

  auto twice = compile_protos({p("api/orders.proto"), p("api/orders.proto")}, {}, {});
  ASSERT_TRUE(twice);
  EXPECT_EQ((*twice)->files.size(), 1u);
}

TEST_F(Protos, FailuresGiveTheirTexts) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> imports;
    std::string error;
  };
  // The blank names in the second case are dropped, which leaves an empty list as in the first.
  // The fifo has no writer, so a plain blocking open for reading would hang; the compile must
  // return an error instead.
  const Case kCases[] = {
      {{}, {}, "add at least one .proto file"},
      {{"", "  "}, {}, "add at least one .proto file"},
      {{p("api/missing.proto")}, {}, "file '" + p("api/missing.proto") + "' is not in any include path"},
      {{p("a/x.proto"), p("b/x.proto")}, {}, "path '" + p("b/x.proto") + "' is shadowed by '" + p("a/x.proto") + "' in the include paths"},
      {{p("cycle/one.proto")}, {}, "import cycle detected: one.proto -> two.proto -> one.proto"},
      {{p("twice/t.proto")}, {}, "import 'u.proto' was listed twice"},
      {{p("bad/utf.proto")}, {}, "file 'utf.proto' is not valid utf-8"},
      {{p("bad/big.proto")}, {}, "file 'big.proto' is too large"},
      {{p("bad/fifo.proto")}, {}, "error opening file '" + p("bad/fifo.proto") + "'"},
      {{p("bad/missing_import.proto")}, {}, "import 'nowhere/gone.proto' not found"},
      {{p("deep/d0.proto")}, {}, "imports nest deeper than 64 files at 'd64.proto'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(message(compile_protos(c.files, c.imports, {})), c.error);
  }
  EXPECT_EQ(message(compile_protos({p("bad/fine.proto")}, {}, {})), "(compiled)");
  auto syntax = compile_protos({p("bad/syntax.proto")}, {}, {});
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().message.find(':'), std::string::npos) << "no file position: " << syntax.error().message;
}

TEST_F(Protos, RelativePathsBelongToTheBaseFolderNotTheWorkingDirectory) {
  auto relative = compile_protos({"pkg/uses.proto"}, {"."}, util::FolderRule{p("api")});
  ASSERT_TRUE(relative) << relative.error().message;
  EXPECT_EQ((*relative)->files.front()->name(), "pkg/uses.proto");
  // The same names against another base are not found, whatever the working directory holds.
  auto elsewhere = compile_protos({"pkg/uses.proto"}, {"."}, util::FolderRule{p("a")});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message, "file 'pkg/uses.proto' is not in any include path");
}

// .proto files and their imports named from anywhere were read as multipart files once were:
// the same folder rule and the same setting now hold for both.
TEST_F(Protos, ProtoFilesAndImportsStayInTheCollectionFolder) {
  const fs::path shop = root / "shop";
  write(shop / "ok.proto", "syntax = \"proto3\";\nmessage Ok {}\n");
  write(shop / "uses_link.proto", "syntax = \"proto3\";\nimport \"evil.proto\";\n");
  write(shop / "uses_common.proto", "syntax = \"proto3\";\nimport \"pkg/common.proto\";\n");
  // By its path this link lies inside shop, but its target does not. The rule therefore has to
  // follow links, as comparing path text would let evil.proto and dir_link/orders.proto through.
  fs::create_symlink(root / "a/x.proto", shop / "evil.proto");
  fs::create_symlink(root / "api", shop / "dir_link");
  const std::string outside = ": it is outside the collection folder " + shop.string() +
                              "; turn on \"Allow files outside the collection folder\" (Settings, Requests) to read it";
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> imports;
    bool allowOutside;
    std::string error;
  };
  const Case kCases[] = {
      {"inside", {"ok.proto"}, {}, false, "(compiled)"},
      {"absolute path outside", {p("a/x.proto")}, {}, false, "file 'x.proto'" + outside},
      {"dot-dot out of the folder", {"../a/x.proto"}, {}, false, "file 'x.proto'" + outside},
      {"an import through a link that points out", {"uses_link.proto"}, {}, false, "file 'evil.proto'" + outside},
      {"a file in a linked folder", {"dir_link/orders.proto"}, {}, false, "file 'orders.proto'" + outside},
      {"an import path outside", {"uses_common.proto"}, {p("api")}, false, "file 'pkg/common.proto'" + outside},
      {"the setting lifts the rule", {p("a/x.proto")}, {}, true, "(compiled)"},
      {"the setting lifts it for imports too", {"uses_common.proto"}, {p("api")}, true, "(compiled)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message(compile_protos(c.files, c.imports, util::FolderRule{shop, c.allowOutside})), c.error);
  }
  // A schema read with the setting on is never the one a call with it off finds in the cache.
  model::GrpcSettings s;
  s.source = model::GrpcSource::proto;
  s.protoFiles = {"a.proto"};
  EXPECT_NE(schema_cache_key({}, s, util::FolderRule{shop, true}), schema_cache_key({}, s, util::FolderRule{shop, false}));
  // The same relative name means another file under another base folder, so the folder must be
  // part of the key as well.
  EXPECT_NE(schema_cache_key({}, s, util::FolderRule{shop}), schema_cache_key({}, s, util::FolderRule{root}));
}

TEST(SchemaCache, KeysAndReplacement) {
  GrpcTarget target{"localhost", 50051, false};
  model::GrpcSettings s;
  s.source = model::GrpcSource::proto;
  s.protoFiles = {"a.proto", "b.proto"};
  s.importPaths = {"/p"};
  EXPECT_EQ(schema_cache_key(target, s), "proto|a.proto,b.proto|/p");
  s.protoFiles = {"b.proto", "a.proto"};
  // The names are not sorted: the same two files in another order give another key.
  EXPECT_EQ(schema_cache_key(target, s), "proto|b.proto,a.proto|/p");
  s.protoFiles = {"a.proto", ""};
  s.importPaths = {};
  // An empty name is kept as an entry, which is why the comma after a.proto stays.
  EXPECT_EQ(schema_cache_key(target, s), "proto|a.proto,|");
  s.source = model::GrpcSource::reflection;
  EXPECT_EQ(schema_cache_key(target, s), "reflect|grpc://localhost:50051");

  auto first = testing::compiled("shapes.proto");
  auto second = testing::compiled("test.proto");
  // cache_schema returns the entry it replaces, so a new key gives null and the second call gives
  // back first. The comparisons are by pointer, so the cache must hand out the very pool it was
  // given.
  EXPECT_EQ(cache_schema("test|key", first), nullptr);
  EXPECT_EQ(cache_schema("test|key", second), first);
  EXPECT_EQ(cached_schema("test|key"), second);
}

}  // namespace
}  // namespace molvek::grpc
