#pragma once
// The base address of the product's web service, which takes crash reports, feedback and the
// release feed.

#include <string>

namespace molvek_lib::startup {

/// "https://" and the build's MOLVEK_SERVICE_HOST, without a trailing slash. Only under test
/// automation (MOLVEK_AUTOMATION=1, the flag the end-to-end tests start the program with) does
/// MOLVEK_SERVICE_BASE take its place, and only when it is an http address on 127.0.0.1, so a
/// normal start can never be pointed elsewhere by its environment. Any thread.
std::string service_base();

}  // namespace molvek_lib::startup
