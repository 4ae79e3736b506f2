// The version has one source, CMake's project version: every text that names it agrees, the
// page's package says the same, and no source of the program spells it out again.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/mcp/server.hpp"
#include "app/service/system_info.hpp"
#include "app/startup/context.hpp"
#include "core/http/send.hpp"
#include "core/load/engine.hpp"
#include "core/util/files.hpp"
#include "core/util/version.hpp"
#include "tests/support/node_peer.hpp"

namespace molvek_lib::testing {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  auto text = molvek::util::read_file(file);
  EXPECT_TRUE(text) << file;
  return text ? *text : std::string();
}

TEST(Version, EveryTextAgreesWithTheProjectVersion) {
  const fs::path root = molvek::test::source_dir();
  std::smatch m;
  const std::string cmake = read_text(root / "CMakeLists.txt");
  ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(molvek VERSION ([0-9A-Za-z.+-]+))")));
  const std::string version = m[1];
  EXPECT_EQ(molvek::util::kVersion, version);
  EXPECT_EQ(startup::kVersion, version);
  EXPECT_EQ(mcp::server::kServerVersion, version);
  EXPECT_EQ(service::system_info().app, version);
  EXPECT_EQ(std::string(molvek::http::kUserAgent), "Molvek/" + version);
  EXPECT_EQ(std::string(molvek::load::kUserAgent), "Molvek/" + version + " (load test)");
  // npm keeps the page's own copy, in the package and its lock: a test keeps it in step.
  const auto package = nlohmann::json::parse(read_text(root / "ui/package.json"));
  EXPECT_EQ(package["version"], version) << "ui/package.json";
  const auto lock = nlohmann::json::parse(read_text(root / "ui/package-lock.json"));
  EXPECT_EQ(lock["version"], version) << "ui/package-lock.json";
  EXPECT_EQ(lock["packages"][""]["version"], version) << "ui/package-lock.json";
}

TEST(Version, NoSourceOfTheProgramSpellsItOut) {
  const fs::path root = molvek::test::source_dir();
  const std::string quoted = '"' + std::string(molvek::util::kVersion) + '"';
  const std::string agent = '/' + std::string(molvek::util::kVersion);
  for (const char* top : {"core", "app", "shell"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      const std::string text = read_text(entry.path());
      SCOPED_TRACE(entry.path().string());
      EXPECT_EQ(text.find(quoted), std::string::npos);
      EXPECT_EQ(text.find(agent), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace molvek_lib::testing
