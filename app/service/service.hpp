#pragma once
// The product's web service: its base address, and the one gate through which tests point the
// program at a local stand-in. Feedback, the release feed and crash reports all use it.

#include <optional>
#include <string>
#include <string_view>

namespace molvek_lib::service {

/// The value of the environment variable `name`, honoured only when the program runs under test
/// automation (MOLVEK_AUTOMATION=1, the flag the end-to-end tests start it with) and the value is
/// not empty; none otherwise, so a normal start never reads it. Any thread.
std::optional<std::string> test_setting(const char* name);

/// The base address of the service, without a trailing slash: the build's setting
/// (MOLVEK_SERVICE_BASE), or under test automation the variable MOLVEK_SERVICE_BASE when that is
/// an http address on 127.0.0.1, so no environment can point a normal start elsewhere. None when
/// the build was given no service and no test names one. Any thread.
std::optional<std::string> service_base();

/// The host name of `service_base()` (without port), as messages name it; empty without a
/// service. Any thread.
std::string service_host();

/// `service_base()` followed by `path`; empty without a service, which `service_fetch` refuses
/// without sending anything. Any thread.
std::string service_address(std::string_view path);

/// The reason every request of a copy without a service gives.
inline constexpr const char* kNoService = "this copy of Molvek has no web service";

}  // namespace molvek_lib::service

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/util/result.hpp"

namespace molvek_lib::service {

/// One request to the service. Always a fresh client: no cookies, no proxy (neither the
/// workspace's nor the environment's), no user agent, and no redirect to another host.
struct ServiceRequest {
  std::string url;
  /// Sent with POST and Content-Type "application/json" when present; GET otherwise.
  std::optional<std::string> jsonBody;
  long totalTimeoutMs = 0;    // from connecting to the last byte; 0: none
  long connectTimeoutMs = 0;  // 0: libcurl's default
  /// Fails a transfer that stays below `lowSpeedBytes` a second for `lowSpeedSeconds`; 0: off.
  long lowSpeedBytes = 0;
  long lowSpeedSeconds = 0;
  /// Bodies beyond this many bytes (announced or received) end the transfer with an error.
  std::uint64_t maxBody = 1 << 20;
  /// When set, each received chunk of a 2xx answer goes here (with the announced size) instead
  /// of into the answer's body; returning false stops the transfer.
  std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)> onChunk;
};

/// The kind (Error::kind) of a fetch refused because the answer passed `maxBody`.
inline constexpr std::string_view kAnswerTooLarge = "service.answer_too_large";

struct ServiceAnswer {
  long status = 0;
  std::string body;  // empty when onChunk took the chunks
  std::optional<std::string> retryAfter;
};

/// Performs `request`, following redirects only to the same scheme, host and port (at most 5).
/// Blocking: call it off the main thread. A transfer fault (connect, time limit, size, redirect
/// to another host) is an Error whose message is the client's own text; any status is an answer.
/// An empty url (a copy without a service) is refused with kNoService before anything is sent;
/// an answer past `maxBody` is an Error of kind kAnswerTooLarge.
molvek::Result<ServiceAnswer> service_fetch(const ServiceRequest& request);

/// "404 Not Found": the code, a blank and its standard phrase, or "<unknown status code>". Pure.
std::string status_text(long status);

}  // namespace molvek_lib::service
