// A caller that lets go of a large import stops it within a few items of the importer's loops,
// whatever the format: the loops ask the stop, not only the steps around them.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/import/file_import.hpp"
#include "core/import/formats.hpp"
#include "core/import/result.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::import {
namespace {

// A multiple of ten, because postman() builds n / 10 folders of ten. It must also be large enough
// for each format to reach three rounds of ImportStop::kEvery items, or the third question would
// not come.
constexpr std::size_t kRequests = 5000;

// N items joined by commas, each made by ITEM from its index.
std::string joined(std::size_t n, const std::function<std::string(std::size_t)>& item) {
  // The comma goes before each item but the first, so there is none at the end. For n = 0 the
  // result is empty.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += item(i);
  }
  return out;
}

std::string postman(std::size_t n) {
  // Folders of ten, so the walk goes down and up the tree as it is stopped.
  return R"({"info":{"name":"big","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},"item":[)" +
         joined(n / 10, [](std::size_t f) {
           // Requests are numbered across folders: folder 3, item 4 becomes r34. The inner lambda
           // needs its own copy of f for that. With 5000 requests there are 500 folders, and an n
           // that is not a multiple of ten would lose its remainder.
           return R"({"name":"f)" + std::to_string(f) + R"(","item":[)" + joined(10, [f](std::size_t i) {
                    const std::string k = std::to_string(f * 10 + i);
                    return R"({"name":"r)" + k + R"(","request":{"method":"GET","url":"http://127.0.0.1:9/)" + k + R"("}})";
                  }) + "]}";
         }) +
         "]}";
}

// Each path holds a single GET operation, so n paths must come out as n requests.
std::string openapi(std::size_t n) {
  return R"({"openapi":"3.0.0","info":{"title":"big"},"paths":{)" +
         joined(n, [](std::size_t i) { return "\"/p" + std::to_string(i) + R"(":{"get":{"summary":"s"}})"; }) + "}}";
}

std::string insomnia(std::size_t n) {
  // The workspace comes first, as the parent that every request names in parentId. Its trailing
  // comma is part of the fixed text, so n must be at least 1 for valid JSON.
  return R"({"_type":"export","__export_format":4,"resources":[{"_id":"wrk_1","_type":"workspace","name":"big"},)" +
         joined(n, [](std::size_t i) {
           const std::string k = std::to_string(i);
           return R"({"_id":"req_)" + k + R"(","_type":"request","parentId":"wrk_1","name":"r)" + k +
                  R"(","method":"GET","url":"http://127.0.0.1:9/)" + k + R"("})";
         }) +
         "]}";
}

std::string hoppscotch(std::size_t n) {
  return R"({"name":"big","folders":[],"requests":[)" + joined(n, [](std::size_t i) {
           const std::string k = std::to_string(i);
           return R"({"name":"r)" + k + R"(","method":"GET","endpoint":"http://127.0.0.1:9/)" + k + R"("})";
         }) +
         "]}";
}

std::string bruno(std::size_t n) {
  return R"({"name":"big","version":"1","items":[)" + joined(n, [](std::size_t i) {
           const std::string k = std::to_string(i);
           // The same digits serve twice: quoted inside the name and bare as the seq number.
           return R"({"type":"http-request","name":"r)" + k + R"(","seq":)" + k +
                  R"(,"request":{"method":"GET","url":"http://127.0.0.1:9/)" + k + R"("}})";
         }) +
         "]}";
}

std::string http_file(std::size_t n) {
  std::string out;
  // Plain text, not JSON: a ### line opens each request and a blank line ends it, so joined() is
  // of no use here.
  for (std::size_t i = 0; i < n; ++i) out += "### r" + std::to_string(i) + "\nGET http://127.0.0.1:9/" + std::to_string(i) + "\n\n";
  return out;
}

struct Case {
  const char* name;
  std::string (*make)(std::size_t);
  // Five cases share big.json, so the name cannot tell those formats apart; the importer has to
  // recognise them from the text.
  const char* file_name;
  ImportSource source;
};

const Case kCases[] = {
    {"postman", postman, "big.json", ImportSource::postman},
    {"openapi", openapi, "big.json", ImportSource::openApi},
    {"insomnia", insomnia, "big.json", ImportSource::insomnia},
    {"hoppscotch", hoppscotch, "big.json", ImportSource::hoppscotch},
    {"bruno", bruno, "big.json", ImportSource::bruno},
    {"http", http_file, "big.http", ImportSource::http},
};

TEST(ImportStop, AStopEndsTheImportWithinOneRoundOfChecks) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.make(kRequests);
    // Let go at the third question.
    std::size_t asked = 0;
    // The callback answers whether to go on: true for questions 1 and 2, false for the third. It
    // holds asked by reference, so asked is declared first and starts at zero again for each
    // format.
    ImportStop stop([&] { return ++asked < 3; });
    auto outcome = import_any_json(text, std::string(c.file_name), &stop);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, Errc::cancelled);
    EXPECT_EQ(outcome.error().message, "The import was cancelled.");
    // Exactly three: once refused, the importer must not ask again on its way out.
    EXPECT_EQ(asked, 3u);
    // One question is asked per kEvery items, so the third falls at 3 * kEvery. An exact match
    // shows that no loop went on counting items after the refusal.
    EXPECT_EQ(stop.items(), 3 * ImportStop::kEvery) << "items visited after the stop";
  }
}

TEST(ImportStop, AStopThatNeverComesLeavesTheImportWhole) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.make(kRequests);
    // Says go on each time, so the questions are still asked but must not change the result.
    ImportStop stop([] { return true; });
    auto outcome = import_any(text, std::string(c.file_name), &stop);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->source, c.source);
    EXPECT_EQ(outcome->request_count(), kRequests);
    // Every request was a point where the import could have stopped.
    EXPECT_GE(stop.items(), kRequests);
  }
}

// A Bruno collection folder: the walk reads a file per request, so it asks the stop as it reads.
struct BrunoFolder {
  // Hides the 5000 of the outer scope inside this struct. It is smaller because each request is a
  // file on disk, yet it must still allow three rounds of kEvery items.
  static constexpr std::size_t kRequests = 500;
  test::TempDir dir;
  BrunoFolder() {
    dir.write("c/bruno.json", R"({"name":"big","version":"1"})");
    for (std::size_t i = 0; i < kRequests; ++i) {
      const std::string k = std::to_string(i);
      // Fifty files to a folder, f0 to f9: request 120 is written to c/f2/r120.bru. The walk
      // therefore has to enter subfolders to find them all.
      dir.write("c/f" + std::to_string(i / 50) + "/r" + k + ".bru",
                "meta {\n  name: r" + k + "\n  type: http\n}\n\nget {\n  url: http://127.0.0.1:9/" + k + "\n}\n");
    }
  }
};

TEST(ImportStop, ABrunoFolderWalkStopsAsItReads) {
  BrunoFolder folder;
  std::size_t asked = 0;
  ImportStop stop([&] { return ++asked < 3; });
  auto outcome = import_file_json(folder.dir / "c", &stop);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, Errc::cancelled);
  EXPECT_EQ(outcome.error().message, "The import was cancelled.");
  EXPECT_EQ(stop.items(), 3 * ImportStop::kEvery) << "files read after the stop";

  // The same folder read to its end shows that the early stop above came from the callback and not
  // from a fault in the files.
  ImportStop never([] { return true; });
  auto whole = import_file(folder.dir / "c", &never);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->request_count(), BrunoFolder::kRequests);
  EXPECT_GE(never.items(), BrunoFolder::kRequests);
}

}  // namespace
}  // namespace molvek::import
