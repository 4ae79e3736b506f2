#pragma once
// What copy of the program is running: its version, system, processor and installation kind.
// Sent with feedback and written into crash reports; the kind names are also the ones the
// update check reports to the release feed.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace molvek_lib::service {

/// How this executable was packaged. A development build carries no kind.
enum class BundleKind { deb, rpm, appimage, msi, nsis };

/// The kind the packager stamped into this executable (see kBundleMarker in the .cpp), or none
/// for an unmarked build. Never fails; any thread.
std::optional<BundleKind> bundle_kind();

/// The kind named by a stamp's text ("deb", "rpm", "appimage", "msi", "nsis"); none for any
/// other text, the empty one included. Pure.
std::optional<BundleKind> bundle_kind_from_stamp(std::string_view stamp);

/// The `bundle` name of a kind: "dev" for none, else "deb", "rpm", "appimage", "msi", "nsis". Pure.
std::string_view bundle_name(std::optional<BundleKind> kind);

/// The running copy, fields in their wire order.
struct SystemInfo {
  std::string app;     // the application's version
  std::string os;      // "linux"
  std::string arch;    // "x86_64"
  std::string bundle;  // bundle_name(bundle_kind())
};

/// Built fresh from the application context on every call. Never fails; any thread.
SystemInfo system_info();

/// {"app", "os", "arch", "bundle"} in that order. Pure.
nlohmann::ordered_json to_json(const SystemInfo& info);

}  // namespace molvek_lib::service
