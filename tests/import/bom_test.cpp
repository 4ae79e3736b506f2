// Every reader of text from a file or a paste reads a text that begins with a UTF-8 byte-order
// mark, as editors on other systems write them, exactly as the same text without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <google/protobuf/descriptor.h>

#include "core/contract/spec.hpp"
#include "core/grpc/grpc.hpp"
#include "core/import/formats.hpp"
#include "core/runner/data_file.hpp"
#include "core/store/env.hpp"
#include "core/store/request_toml.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"
#include "tests/support/node_peer.hpp"

namespace molvek {
namespace {

namespace fs = std::filesystem;

std::string imported(std::string_view text, const char* file_name) {
  auto r = import::import_any(text, file_name ? std::optional<std::string>(file_name) : std::nullopt);
  if (!r) return "error: " + r.error().message;
  std::string out;
  for (const auto& q : r->collection.requests) out += q.method + " " + q.url + ";";
  return out;
}

// TEXT written to a file named NAME in a fresh folder, for the readers that take a path.
struct OnDisk {
  test::TempDir dir;
  std::string write(const std::string& name, std::string_view text) {
    const std::string path = dir.path + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a reader opens the path. Binary mode keeps the bytes as given, without newline translation.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST(ByteOrderMark, EveryReaderDropsOneLeadingMark) {
  using Reader = std::function<std::string(std::string_view)>;
  auto importer = [](const char* file_name) -> Reader {
    // The lambda copies the pointer, not the characters, so file_name must outlive the reader; the
    // string literals passed below do.
    return [file_name](std::string_view t) { return imported(t, file_name); };
  };
  struct Case {
    const char* name;
    std::string text;
    Reader read;
  };
  const Case kCases[] = {
      {".http file whose first line defines a file variable", "@host = http://x\nGET {{host}}/a\n", importer("api.http")},
      {"cURL command", "curl http://x/a", importer(nullptr)},
      {"Postman collection",
       R"({"info":{"name":"P","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},)"
       R"("item":[{"name":"a","request":{"method":"GET","url":"http://x/a"}}]})",
       importer("p.json")},
      {"OpenAPI document to import",
       "openapi: 3.0.0\ninfo: {title: T, version: '1'}\nservers: [{url: 'http://x'}]\npaths:\n  /a:\n    get:\n      responses: {'200': {description: ok}}\n",
       importer("o.yaml")},
      {"Bruno request", "meta {\n  name: a\n  type: http\n  seq: 1\n}\n\nget {\n  url: http://x/a\n}\n", importer("a.bru")},
      {".env file",
       "A=1\nB=two\n",
       [](std::string_view t) {
         std::string out;
         // A mark left in place would have to show up in the first key or lose that entry, so
         // "A=1;B=two;" would no longer match.
         for (const auto& kv : store::parse_env(t)) out += kv.key + "=" + kv.value + ";";
         return out;
       }},
      {"TOML request file", "method = \"GET\"\nurl = \"http://x/a\"\n",
       [](std::string_view t) {
         auto r = store::request_from_toml(t);
         return r ? r->method + " " + r->url : "error: " + r.error().message;
       }},
      {"OpenAPI contract document", "openapi: 3.0.0\ninfo: {title: T, version: '1'}\npaths:\n  /a:\n    get:\n      responses: {'200': {description: ok}}\n",
       [](std::string_view t) {
         auto r = contract::parse_spec(t);
         // Only success is compared here, not the content of the parsed document.
         return r ? std::string("ok") : "error: " + r.error().message;
       }},
      {".proto file", "syntax = \"proto3\";\nmessage M { string a = 1; }\n",
       [](std::string_view t) {
         OnDisk disk;
         auto pool = grpc::compile_protos({disk.write("m.proto", t)}, {}, {});
         return pool ? std::string((*pool)->files.front()->name()) : "error: " + pool.error().message;
       }},
      {"data file", "name,age\nAnn,31\n",
       [](std::string_view t) {
         OnDisk disk;
         auto file = runner::read_data_file(disk.write("d.csv", t));
         // The first column is the one a leftover mark would stick to, so its name is what gets
         // compared.
         return file ? file->columns.front() : "error: " + file.error().message;
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string plain = c.read(c.text);
    // Without this check a reader that fails the same way on both texts would pass the comparison
    // below.
    EXPECT_FALSE(plain.empty() || plain.starts_with("error")) << plain;
    EXPECT_EQ(c.read(std::string(util::kUtf8Bom) + c.text), plain);
  }
}

TEST(ByteOrderMark, OnlyOneMarkIsDropped) {
  // Two three-byte marks and "x" make 7 bytes; dropping one mark must leave 4.
  const std::string twice = std::string(util::kUtf8Bom) + std::string(util::kUtf8Bom) + "x";
  EXPECT_EQ(util::drop_bom(twice), std::string(util::kUtf8Bom) + "x");
  std::string held = twice;
  // Unlike drop_bom, whose result is returned, this edits its argument, hence the separate copy.
  util::erase_bom(held);
  EXPECT_EQ(held, std::string(util::kUtf8Bom) + "x");
  EXPECT_EQ(util::drop_bom("\xEF\xBB"), "\xEF\xBB");  // a cut mark is not one
}

}  // namespace
}  // namespace molvek
