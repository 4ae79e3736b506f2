#include <gtest/gtest.h>

#include <cstdlib>

#include "app/feedback/service.hpp"
#include "app/feedback/system_info.hpp"

namespace molvek_lib::feedback {
namespace {

TEST(SystemInfo, StampsNameTheSixKinds) {
  struct Case {
    std::string_view stamp;
    std::string_view name;
  };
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
  EXPECT_EQ(to_json(info).dump(), R"({"app":"1.0.9","os":"linux","arch":"x86_64","bundle":"dev"})");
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

TEST(Service, BaseComesFromTheBuildUnlessATestRuns) {
  setenv("MOLVEK_SERVICE_BASE", "http://127.0.0.1:9/", 1);
  unsetenv("MOLVEK_AUTOMATION");
  EXPECT_EQ(service_base(), "https://updates.molvek.invalid");
  EXPECT_EQ(service_host(), "updates.molvek.invalid");
  setenv("MOLVEK_AUTOMATION", "1", 1);
  EXPECT_EQ(service_base(), "http://127.0.0.1:9");
  EXPECT_EQ(service_host(), "127.0.0.1");
  unsetenv("MOLVEK_AUTOMATION");
  unsetenv("MOLVEK_SERVICE_BASE");
}

}  // namespace
}  // namespace molvek_lib::feedback
