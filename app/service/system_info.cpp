#include "app/service/system_info.hpp"

#include "app/service/service.hpp"
#include "core/util/version.hpp"

namespace molvek_lib::service {

namespace {

constexpr std::string_view kStampPrefix = "MOLVEK-BUNDLE-KIND=";

// The packager writes the kind's name over the NUL bytes after the prefix in the finished
// executable (same length, so nothing moves); an unstamped build keeps them empty. Volatile
// so the compiler reads the bytes of the file instead of folding the initial empty text.
extern "C" {
[[gnu::used]] volatile const char kBundleMarker[] = "MOLVEK-BUNDLE-KIND=\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";
}

constexpr std::string_view kNames[] = {"deb", "rpm", "appimage", "msi", "nsis"};

}  // namespace

std::optional<BundleKind> bundle_kind_from_stamp(std::string_view stamp) {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (stamp == kNames[i]) return static_cast<BundleKind>(i);
  }
  return std::nullopt;
}

std::optional<BundleKind> bundle_kind() {
  // End-to-end tests play a packaged copy without stamping the binary.
  if (auto stamp = test_setting("MOLVEK_TEST_BUNDLE")) return bundle_kind_from_stamp(*stamp);
  constexpr std::size_t kSize = sizeof(kBundleMarker) - 1;
  std::string stamp;
  for (std::size_t i = kStampPrefix.size(); i < kSize && kBundleMarker[i] != '\0'; ++i) stamp += kBundleMarker[i];
  return bundle_kind_from_stamp(stamp);
}

std::string_view bundle_name(std::optional<BundleKind> kind) {
  if (!kind) return "dev";
  return kNames[static_cast<std::size_t>(*kind)];
}

SystemInfo system_info() {
  return SystemInfo{std::string(molvek::util::kVersion), "linux", "x86_64", std::string(bundle_name(bundle_kind()))};
}

nlohmann::ordered_json to_json(const SystemInfo& info) {
  nlohmann::ordered_json j;
  j["app"] = info.app;
  j["os"] = info.os;
  j["arch"] = info.arch;
  j["bundle"] = info.bundle;
  return j;
}

}  // namespace molvek_lib::service
