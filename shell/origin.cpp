/*
 * Decides which calls a page may make, where it may navigate, which links may be opened outside
 * and what its content policy permits. The checks are case-sensitive text comparisons that keep no
 * state, and the app's origin is built in one place from the scheme.
 */
#include "shell/origin.hpp"

#include "core/util/number.hpp"

namespace molvek::shell {

std::string channel_ref(std::uint32_t id) { return std::string(kChannelPrefix) + std::to_string(id); }

std::optional<std::uint32_t> parse_channel_ref(std::string_view value) {
  if (!value.starts_with(kChannelPrefix)) return std::nullopt;
  std::string_view digits = value.substr(kChannelPrefix.size());
  return util::parse_int<std::uint32_t>(digits, util::Plus::allowed);
}

std::string app_origin(std::string_view scheme) { return std::string(scheme) + "://localhost"; }

bool is_app_url(std::string_view url, std::string_view scheme) {
  const std::string origin = app_origin(scheme);
  if (!url.starts_with(origin)) return false;
  std::string_view rest = url.substr(origin.size());
  // "app://localhost.evil" or "app://localhost:1@x" must not pass as our origin.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// Every condition must hold. An empty expected token refuses all calls, so two empty tokens do not
// match; an empty origin passes once the token has matched.
bool command_allowed(const CommandRequest& request) {
  if (!request.fromMainWindow) return false;
  if (request.expectedToken.empty() || request.token != request.expectedToken) return false;
  return request.origin.empty() || request.origin == app_origin(request.scheme);
}

// The app's own pages pass with or without a user action. A clicked https link is opened
// externally, while the same address reached without one is refused.
NavigationVerdict judge_navigation(std::string_view url, bool user_initiated, std::string_view scheme) {
  if (is_app_url(url, scheme) || url == "about:blank" || url == "about:srcdoc") return NavigationVerdict::allow;
  if (user_initiated && url_openable(url)) return NavigationVerdict::open_externally;
  return NavigationVerdict::refuse;
}

bool url_openable(std::string_view url, std::initializer_list<std::string_view> extra) {
  auto has_rest = [&](std::string_view prefix) { return url.starts_with(prefix) && url.size() > prefix.size(); };
  for (std::string_view p : {"http://", "https://", "mailto:", "tel:"}) {
    if (has_rest(p)) return true;
  }
  for (std::string_view p : extra) {
    if (has_rest(p)) return true;
  }
  return false;
}

// Hashes go into script-src unchanged, so each must arrive with its CSP quotes. Inline styles are
// allowed, inline scripts only by hash.
std::string content_security_policy(std::string_view scheme, const std::vector<std::string>& script_hashes) {
  const std::string self = "'self' " + std::string(scheme) + ":";
  std::string scripts = self;
  for (const auto& h : script_hashes) scripts += " " + h;
  return "default-src " + self + "; script-src " + scripts + "; style-src " + self +
         " 'unsafe-inline'; img-src " + self + " data: blob:; font-src " + self + " data:; connect-src " + self +
         "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace molvek::shell
