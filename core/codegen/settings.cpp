// The user's send settings for one request, as the engine applies them to its first hop.

#include "core/codegen/codegen.hpp"
#include "core/http/encoding.hpp"
#include "core/http/send.hpp"
#include "core/transport/certificates.hpp"
#include "core/transport/client.hpp"
#include "core/transport/host_patterns.hpp"
#include "core/util/base64.hpp"

namespace molvek::codegen {

namespace {

// A URL whose host can't be read returns false, so verification stays on in that case. Otherwise
// one matching pattern, tested against both host and port, is enough to turn it off.
bool insecure_for(const transport::SendOptions& options, std::string_view url) {
  if (!options.verifyTls) return true;
  auto target = transport::url_host(url);
  if (!target) return false;
  for (const auto& pattern : options.tls.insecureHosts)
    if (transport::host_matches(pattern, target->host, target->port)) return true;
  return false;
}

}  // namespace

Result<SampleSettings> sample_settings(const transport::SendOptions& options, std::string_view url) {
  SampleSettings s;
  s.timeoutMs = options.timeoutMs == 0 ? 1 : options.timeoutMs;  // as the engine keeps it
  s.followRedirects = options.followRedirects;
  s.maxRedirects = http::kMaxRedirects;
  if (options.proxy.mode == transport::ProxyMode::none) s.proxy = SampleSettings::Proxy::none;
  // A mode other than none or manual leaves s.proxy at its default. In manual mode the choice
  // depends on the URL, because a bypass rule can still send this host direct.
  if (options.proxy.mode == transport::ProxyMode::manual) {
    auto chosen = transport::proxy_config(options, url);
    if (!chosen) return std::move(chosen).error();
    if (!chosen->url) {
      s.proxy = SampleSettings::Proxy::none;  // a bypassed host goes direct
    } else {
      s.proxy = SampleSettings::Proxy::manual;
      s.proxyUrl = transport::proxy_label(*chosen->url);
      s.proxyUser = chosen->username;
      s.proxyPassword = chosen->password;
    }
  }
  s.insecure = insecure_for(options, url);
  // With verification off, the CA list and the system store have no effect, so both keep their
  // defaults. The client certificate below is chosen either way, since it identifies the sender
  // and not the server.
  if (!s.insecure) {
    for (const auto& ca : options.tls.ca)
      if (ca.enabled) s.caFiles.push_back(ca.path);
    s.systemCa = options.tls.useSystemCa;
  }
  if (const auto* cert = transport::client_cert_for(options.tls.client, url)) s.clientCert = *cert;
  return s;
}

std::pair<std::string, std::uint16_t> proxy_host(const SampleSettings& s) {
  auto host = transport::url_host(s.proxyUrl);
  std::string name = host ? host->host : s.proxyUrl;
  // An IPv6 literal loses its brackets: "[::1]" has 5 characters, so substr(1, 3) leaves "::1".
  if (name.size() > 1 && name.front() == '[') name = name.substr(1, name.size() - 2);
  return {name, host ? host->port : 0};
}

// Without a key path, the certificate file is taken to hold the private key as well.
std::string key_file(const transport::ClientCert& cert) { return cert.keyPath.empty() ? cert.certPath : cert.keyPath; }

std::string seconds_text(std::uint64_t ms) {
  std::string out = std::to_string(ms / 1000);
  if (ms % 1000 == 0) return out;
  // Adding 1000 keeps the leading zeros of the remainder: 1050 ms gives 1050, then "050", then
  // "05", and the result is "1.05". The trimming loop stops because a nonzero remainder has a
  // nonzero digit.
  std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
  while (fraction.back() == '0') fraction.pop_back();
  return out + "." + fraction;
}

std::string proxy_basic(const SampleSettings& s) {
  if (!s.proxyUser) return {};
  return "Basic " + util::base64_encode(*s.proxyUser + ":" + s.proxyPassword);
}

std::string proxy_url_with_credentials(const SampleSettings& s) {
  if (!s.proxyUser) return s.proxyUrl;
  const std::size_t scheme = s.proxyUrl.find("://");
  const std::size_t at = scheme == std::string::npos ? 0 : scheme + 3;
  // Every byte but the unreserved ones escaped: the URL parsers read the credentials back whole.
  auto escaped = [](std::string_view text) {
    std::string out = http::percent_encode(text);
    // A plus sign in user info stands for itself and not for a space, so each one in the encoded
    // text becomes %20.
    for (std::size_t i = out.find('+'); i != std::string::npos; i = out.find('+', i)) out.replace(i, 1, "%20");
    return out;
  };
  return s.proxyUrl.substr(0, at) + escaped(*s.proxyUser) + ":" + escaped(s.proxyPassword) + "@" + s.proxyUrl.substr(at);
}

}  // namespace molvek::codegen
