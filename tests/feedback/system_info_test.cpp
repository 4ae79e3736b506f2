/*
 * Checks which bundle kind the program reports, from a stamp in its executable or from an
 * environment variable under automation, and which service address it uses. The settings travel
 * through the process environment, so the tests that set variables also unset them before they
 * end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/node_peer.hpp"

#include "app/service/service.hpp"
#include "app/service/system_info.hpp"
#include "core/util/version.hpp"

namespace molvek_lib::service {
namespace {

TEST(SystemInfo, StampsNameTheSixKinds) {
  struct Case {
    std::string_view stamp;
    std::string_view name;
  };
  // Matching is exact: "AppImage" differs in case and "deb " by its trailing space, so both fall
  // back to "dev", as the empty stamp does.
  const Case kCases[] = {
      {"", "dev"},         {"deb", "deb"},   {"rpm", "rpm"},       {"appimage", "appimage"},
      {"msi", "msi"},      {"nsis", "nsis"}, {"AppImage", "dev"},  {"deb ", "dev"},
      {"unknown", "dev"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.stamp));
    EXPECT_EQ(bundle_name(bundle_kind_from_stamp(c.stamp)), c.name);
  }
}

TEST(SystemInfo, UnstampedBuildIsDevAndWritesFieldsInOrder) {
  unsetenv("MOLVEK_TEST_BUNDLE");
  const SystemInfo info = system_info();
  // Compared as dumped text, so the order of the members counts as well as their values.
  EXPECT_EQ(to_json(info).dump(),
            R"({"app":")" + std::string(molvek::util::kVersion) + R"(","os":"linux","arch":"x86_64","bundle":"dev"})");
}

TEST(SystemInfo, TestBundleCountsOnlyUnderAutomation) {
  setenv("MOLVEK_TEST_BUNDLE", "appimage", 1);
  unsetenv("MOLVEK_AUTOMATION");
  EXPECT_EQ(system_info().bundle, "dev");
  setenv("MOLVEK_AUTOMATION", "1", 1);
  EXPECT_EQ(system_info().bundle, "appimage");
  unsetenv("MOLVEK_AUTOMATION");
  unsetenv("MOLVEK_TEST_BUNDLE");
}

// The packager's stamp is read from the executable's own bytes: a stamped copy of this test
// binary runs this test again and finds the kind.
TEST(SystemInfo, StampedExecutableReportsItsKind) {
  // The variable is set in the child run started below. Without this early return the copy would
  // go on to stamp and launch further copies.
  if (const char* expected = std::getenv("MOLVEK_EXPECT_BUNDLE")) {
    EXPECT_EQ(system_info().bundle, expected);
    return;
  }
  molvek::test::TempDir dir;
  const std::string copy = dir.path + "/stamped";
  std::filesystem::copy_file("/proc/self/exe", copy);
  const std::string stamp = "python3 " + molvek::test::source_dir() + "/scripts/stamp-bundle.py " + copy + " appimage";
  ASSERT_EQ(std::system(stamp.c_str()), 0);
  // The filter limits the child to this one test, and its exit status carries the result back.
  const std::string again = "MOLVEK_EXPECT_BUNDLE=appimage MOLVEK_AUTOMATION= " + copy +
                            " --gtest_filter=SystemInfo.StampedExecutableReportsItsKind >/dev/null 2>&1";
  EXPECT_EQ(std::system(again.c_str()), 0);
  // Stamping twice is refused: the marker is no longer blank.
  EXPECT_NE(std::system((stamp + " 2>/dev/null").c_str()), 0);
}

// The tests are built as a copy for no one: no service of the build's own.
TEST(Service, BaseComesFromTheBuildUnlessATestRuns) {
  setenv("MOLVEK_SERVICE_BASE", "http://127.0.0.1:9/", 1);
  unsetenv("MOLVEK_AUTOMATION");
  EXPECT_EQ(service_base(), std::nullopt);
  EXPECT_EQ(service_host(), "");
  EXPECT_EQ(service_address("/api/crash"), "");
  setenv("MOLVEK_AUTOMATION", "1", 1);
  // The trailing slash of the setting is gone, so appending "/api/crash" gives a single slash.
  EXPECT_EQ(service_base(), "http://127.0.0.1:9");
  EXPECT_EQ(service_host(), "127.0.0.1");
  EXPECT_EQ(service_address("/api/crash"), "http://127.0.0.1:9/api/crash");
  for (const char* other : {"https://evil.example/", "http://127.0.0.1.evil.example:80", "http://localhost:9", "http://127.0.0.1:"}) {
    SCOPED_TRACE(other);
    setenv("MOLVEK_SERVICE_BASE", other, 1);
    EXPECT_EQ(service_base(), std::nullopt);
  }
  unsetenv("MOLVEK_AUTOMATION");
  unsetenv("MOLVEK_SERVICE_BASE");
}

}  // namespace
}  // namespace molvek_lib::service
