#pragma once
// The program's version, from one source: CMake's project version, which only version.cpp sees
// (as MOLVEK_VERSION), so a new version rebuilds that one file and no other's flags change.
// Arrays, not string views: their addresses are constants, so `constexpr const char*` aliases
// of them work, and their contents are set before any dynamic initializer runs.

namespace molvek::util {

/// The version every report, answer and update check names, such as "1.2.3".
extern const char kVersion[];
/// "Molvek/" and the version: the User-Agent a send adds when the request has none.
extern const char kUserAgent[];
/// "Molvek/{version} (load test)": the User-Agent of a load test's users.
extern const char kLoadTestUserAgent[];

}  // namespace molvek::util
