#pragma once
// The connection test of the settings panel: one GET of a URL through the send pipeline
// (execute_http) with a client configured exactly as the options say, no redirects followed,
// no cookies, tokens or trace headers; it ends at the response head, with advice on failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/http/response.hpp"
#include "core/transport/certificates.hpp"
#include "core/transport/send_options.hpp"

namespace molvek::http {

struct NetworkTestResult {
  bool ok = false;  // a response head came back, whatever its status
  std::string url;  // after normalisation
  std::optional<std::uint16_t> status;
  std::uint64_t timeMs = 0;
  std::string httpVersion;  // "HTTP/1.1"...; empty when no response came back
  NetworkInfo network;
  std::optional<transport::CertSummary> serverCert;
  std::optional<std::string> error;
  std::optional<std::string> hint;
};

/// Every key in order, absent values as null.
Json to_json(const NetworkTestResult& result);

/// Runs the test; any thread; never fails (a failure is reported inside the result).
/// A bare host gets "https://"; the time limit is timeoutMs clamped to 1..15000 ms.
boost::asio::awaitable<NetworkTestResult> network_test(boost::asio::any_io_executor ex, std::string url,
                                                       transport::SendOptions options);

/// The advice for a send's failure, first class wins: each class is named by the failure's
/// fields (its kind, a timeout, ECONNREFUSED or ETIMEDOUT) or by the words of its message
/// (ASCII lower case) that a library uses for it.
std::optional<std::string> failure_hint(const Error& failure, transport::ProxyMode mode);

}  // namespace molvek::http
