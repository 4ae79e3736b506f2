#include <string>
#include <string_view>

#include "core/util/text.hpp"
#include "core/ws/ws.hpp"

namespace molvek::ws {

namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && util::iequals_ascii(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string websocket_url(std::string_view url) {
  std::string_view t = util::trim_unicode(url);
  if (starts_with_ci(t, "ws://") || starts_with_ci(t, "wss://")) return std::string(t);
  if (starts_with_ci(t, "https://")) return "wss://" + std::string(t.substr(8));
  if (starts_with_ci(t, "http://")) return "ws://" + std::string(t.substr(7));
  return "ws://" + std::string(t);
}

std::string cookie_url(std::string_view url) {
  // "WSS://h" is the same address as "wss://h": compared as written, it would become
  // "http://WSS://h" and put cookies under a host named "wss".
  if (starts_with_ci(url, "wss://")) return "https://" + std::string(url.substr(6));
  if (starts_with_ci(url, "ws://")) return "http://" + std::string(url.substr(5));
  return "http://" + std::string(url);
}

}  // namespace molvek::ws
