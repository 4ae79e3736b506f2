#pragma once
// Pure checks of who may talk to the shell: the app's own origin, command requests,
// navigations and URLs handed to the desktop. No GTK here, so they are unit-tested.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace molvek::shell {

/// Prefix of a channel reference in command arguments.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

/// "__CHANNEL__:<id>", as the page's channel object serialises itself.
std::string channel_ref(std::uint32_t id);

/// The id of a channel reference: the prefix (exact case), one optional "+", then one or more
/// decimal digits that fit 32 unsigned bits, nothing else; nothing otherwise.
std::optional<std::uint32_t> parse_channel_ref(std::string_view value);

/// The host every page of the app's scheme is served under: "<scheme>://localhost".
std::string app_origin(std::string_view scheme);

/// Whether url belongs to the app's own origin (scheme and host "localhost", any path).
bool is_app_url(std::string_view url, std::string_view scheme);

/// Whether a command request may reach the command handler: it came from the main window,
/// from its top frame (the page's bridge token matches), and its Origin header, when the
/// engine sent one, is the app's own origin.
struct CommandRequest {
  bool fromMainWindow = false;
  std::string_view origin;  // the Origin header, empty when absent
  std::string_view token;   // the bridge token header the page sent
  std::string_view expectedToken;
  std::string_view scheme;
};
bool command_allowed(const CommandRequest& request);

/// What to do with a navigation of the web view.
enum class NavigationVerdict { allow, open_externally, refuse };
/// The app's origin (and about:blank / about:srcdoc) loads in place; an openable URL that the
/// user asked for (a click, a new window) goes to the system browser; everything else is refused.
NavigationVerdict judge_navigation(std::string_view url, bool user_initiated, std::string_view scheme);

/// Whether the page may have url opened by the desktop: "http://", "https://", "mailto:",
/// "tel:" and any extra scheme prefix listed (for example "brindlow://").
bool url_openable(std::string_view url, std::initializer_list<std::string_view> extra = {});

/// The content security policy of served pages: scripts only from the app's scheme and the
/// inline scripts whose hash sources are listed, no other inline script, no eval; styles may be
/// inline (components set style attributes).
std::string content_security_policy(std::string_view scheme, const std::vector<std::string>& script_hashes = {});

}  // namespace molvek::shell
