/*
 * Defines the version text and the two User-Agent strings, joined from literals so no code runs at
 * start.
 */
#include "core/util/version.hpp"

#ifndef MOLVEK_VERSION
#error "MOLVEK_VERSION is CMake's project version, defined for this file by core/util/CMakeLists.txt"
#endif

namespace molvek::util {

const char kVersion[] = MOLVEK_VERSION;
const char kUserAgent[] = "Molvek/" MOLVEK_VERSION;
const char kLoadTestUserAgent[] = "Molvek/" MOLVEK_VERSION " (load test)";

}  // namespace molvek::util
