/*
 * Picks the base address for requests to the product's web service: the compiled-in host over
 * https, or a loopback address from the environment when both variables allow it.
 */
#include "app/startup/service.hpp"

#include <cstdlib>
#include <string_view>

#ifndef MOLVEK_SERVICE_HOST
#define MOLVEK_SERVICE_HOST "updates.molvek.invalid"
#endif

namespace molvek_lib::startup {

namespace {

// "http://127.0.0.1:PORT" with nothing after the port but an optional path.
bool is_loopback_http(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!url.starts_with(kPrefix)) return false;
  std::string_view rest = url.substr(kPrefix.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // Requiring the end or a slash right after the port pins the host: 8080/x passes with four
  // digits, while 80@host fails at the @, which would make the text before it user information.
  return digits > 0 && digits <= 5 && (digits == rest.size() || rest[digits] == '/');
}

}  // namespace

std::string service_base() {
  const char* automation = std::getenv("MOLVEK_AUTOMATION");
  const char* base = std::getenv("MOLVEK_SERVICE_BASE");
  if (automation != nullptr && std::string_view(automation) == "1" && base != nullptr && is_loopback_http(base)) {
    std::string out(base);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
  }
  return std::string("https://") + MOLVEK_SERVICE_HOST;
}

}  // namespace molvek_lib::startup
