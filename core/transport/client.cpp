/*
 * Turns the send options into TLS settings and a proxy choice for each URL and applies them to
 * libcurl handles. build_client does the work for the first URL and fails early on bad settings;
 * Client::prepare repeats it for later hops, reusing the TLS setup per host and port and the whole
 * result when the URL is the same as last time. libcurl then calls back with its fresh SSL
 * context, where the prepared root store, identity and fixed parameters are installed. Root stores
 * are shared between clients through a process-wide cache, and a mutex guards each client's own
 * hop list.
 */
#include "core/transport/client.hpp"

#include <cstdlib>
#include <filesystem>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/transport/certificates.hpp"
#include "core/transport/host_patterns.hpp"
#include "core/transport/openssl_util.hpp"
#include "core/util/curl.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::transport {

// The TLS parameters every client offers; none of them is configurable.
namespace {
constexpr const char* kTls13Suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
// OpenSSL sets the TLS 1.2 list and the TLS 1.3 list through separate calls. Both lists and the
// groups are also handed to libcurl in prepare.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:P-256:P-384";
// The signature algorithms are not among the options prepare gives libcurl; they reach a
// connection only through TlsSetup::configure.
constexpr const char* kSigalgs =
    "ECDSA+SHA384:ECDSA+SHA256:ed25519:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
    "RSA+SHA512:RSA+SHA384:RSA+SHA256";

#include "core/transport/builtin_roots.inc"

Error tls_error(std::string what) { return make_error(Errc::tls, std::move(what)); }

// Parsed once: the list is constant for the life of the process.
const std::vector<ossl::Ptr<X509>>& builtin_roots() {
  static const std::vector<ossl::Ptr<X509>> roots = [] {
    std::vector<ossl::Ptr<X509>> out;
    for (const char* pem : kBuiltinRootsPem) {
      // A length of -1 makes OpenSSL read up to the terminating NUL.
      ossl::Ptr<BIO> bio(BIO_new_mem_buf(pem, -1));
      ossl::Ptr<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
      if (cert) out.push_back(std::move(cert));
    }
    // A root that does not parse is left out, and its error is cleared so that it cannot show up
    // in a later message.
    ERR_clear_error();
    return out;
  }();
  return roots;
}

// The operating system's bundle file, found the usual way on Linux.
std::string system_bundle_path() {
  // A value in SSL_CERT_FILE is taken without checking that the file exists. The candidates below
  // are checked, and the first that exists wins.
  if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr && *f) return f;
  for (const char* candidate : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
                                "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  // An empty path tells make_store to read no bundle.
  return {};
}

std::string system_cert_dir() {
  const char* dir = std::getenv("SSL_CERT_DIR");
  return dir != nullptr && *dir ? dir : "/etc/ssl/certs";
}

// Parsing a bundle of ~150 certificates costs OpenSSL 3 tens of milliseconds, too much for
// every send. The store of built-in roots plus the system bundle is therefore kept while the
// bundle file's path, size and modification time stay the same; a changed file is read again
// at the next build. Unreadable files and unparsable certificates are skipped.
struct BaseStore {
  // The first four members identify what `store` was built from; base_store rebuilds the slot when
  // one of them differs.
  std::string file;
  std::string dir;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type mtime{};
  std::shared_ptr<X509_STORE> store;
};

std::shared_ptr<X509_STORE> make_store(const std::string& file, const std::string& dir) {
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (!store) return nullptr;
  // X509_STORE_add_cert takes its own reference, so builtin_roots keeps its certificates and can
  // fill further stores.
  for (const auto& root : builtin_roots()) X509_STORE_add_cert(store.get(), root.get());
  if (!file.empty()) {
    if (auto bytes = read_cert_file(file, "system CA store")) {
      if (auto certs = parse_ca_pem(*bytes)) {
        for (const auto& der : *certs)
          if (auto cert = ossl::parse_der_cert(der)) X509_STORE_add_cert(store.get(), cert.get());
      }
    }
  }
  std::error_code ec;
  if (!dir.empty() && std::filesystem::is_directory(dir, ec)) {
    // The directory is not read here. OpenSSL looks in it by subject hash when a chain needs an
    // issuer that the store does not hold.
    if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir()))
      X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM);
  }
  ERR_clear_error();
  return store;
}

// The shared base store: built-in roots, plus the system store when `system`.
std::shared_ptr<X509_STORE> base_store(bool system) {
  // One mutex guards both slots. It is held while a store is built, so simultaneous first sends
  // wait for one parse instead of each doing their own.
  static std::mutex mutex;
  static BaseStore builtin_only, with_system;
  std::string file = system ? system_bundle_path() : "";
  std::string dir = system ? system_cert_dir() : "";
  std::error_code ec;
  // The file is measured before it is read. If it changes in between, the slot keeps the older
  // size and time, the next call sees a difference and the file is read again. The error_code
  // overloads return fixed values on failure, so a missing file does not throw and compares equal
  // from call to call.
  std::uintmax_t size = file.empty() ? 0 : std::filesystem::file_size(file, ec);
  auto mtime = file.empty() ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(file, ec);
  std::lock_guard lock(mutex);
  BaseStore& slot = system ? with_system : builtin_only;
  if (!slot.store || slot.file != file || slot.dir != dir || slot.size != size || slot.mtime != mtime) {
    // Callers hold the old store by shared_ptr, so replacing the slot does not pull it from under
    // a running connection. A null store from a failed build is tried again at the next call.
    slot = BaseStore{file, dir, size, mtime, make_store(file, dir)};
  }
  return slot.store;
}

Status apply_fixed_parameters(SSL_CTX* ctx) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1 || SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1 ||
      SSL_CTX_set1_groups_list(ctx, kGroups) != 1 || SSL_CTX_set1_sigalgs_list(ctx, kSigalgs) != 1)
    return tls_error("TLS: " + ossl::last_error("the protocol parameters were refused"));
  return {};
}

// d2i functions advance the pointer they are given, hence the local `p`. PKCS#1 and SEC1 data do
// not name their key type, so it is passed in; PKCS#8 data does, and OpenSSL detects it. The
// result is null when the key cannot be decoded.
ossl::Ptr<EVP_PKEY> parse_key(const ClientIdentity& id) {
  const auto* p = reinterpret_cast<const unsigned char*>(id.key.data());
  long n = static_cast<long>(id.key.size());
  switch (id.keyFormat) {
    case ClientIdentity::KeyFormat::pkcs1_rsa: return ossl::Ptr<EVP_PKEY>(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, n));
    case ClientIdentity::KeyFormat::sec1_ec: return ossl::Ptr<EVP_PKEY>(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, n));
    case ClientIdentity::KeyFormat::pkcs8: break;
  }
  return ossl::Ptr<EVP_PKEY>(d2i_AutoPrivateKey(nullptr, &p, n));
}

}  // namespace

namespace detail {

// Filled in while a setup is built and read-only afterwards, since TlsSetup holds it as const and
// shares it between copies.
struct TlsMaterial {
  bool verify = false;
  std::optional<std::string> clientLabel;
  // Counts the enabled CA entries that were loaded, not the certificates inside them.
  std::uint64_t customCa = 0;
  std::shared_ptr<X509_STORE> store;  // when verifying
  std::vector<ossl::Ptr<X509>> chain;  // client identity, end-entity first
  ossl::Ptr<EVP_PKEY> key;
};

// What the SSL context callback receives. The hook is a shared slot that the hops of one client
// have in common, so a function stored there later takes effect for hops that already exist.
struct HopTls {
  TlsSetup setup;
  std::shared_ptr<std::function<void(ssl_ctx_st*)>> hook;
};

// The host patterns of a client's settings, read once for all its hops: the insecure hosts, the
// manual proxy's bypass entries and the environment's NO_PROXY as it was read. The settings are
// the client's for its life; a NO_PROXY changed since is read again where it is looked at.
struct HostRules {
  // Taken from tls.insecureHosts. A match turns verification off for that host.
  std::vector<HostPattern> insecure;
  std::vector<HostPattern> bypassStarred;  // the bypass entries that hold a "*", as written
  std::vector<std::string> bypassBare;     // every bypass entry without its leading "*"s
  std::vector<HostPattern> bypassBarePatterns;
  std::string bypassNoProxy;  // the bare entries as the HTTP client's own list
  std::optional<std::string> noProxyText;
  std::vector<HostPattern> noProxy;
};

}  // namespace detail

namespace {

std::vector<HostPattern> parse_patterns(const std::vector<std::string>& patterns) {
  std::vector<HostPattern> out;
  out.reserve(patterns.size());
  for (const auto& p : patterns) out.emplace_back(p);
  return out;
}

// The end of the list counts as a last comma: "a,b" yields "a" at i = 1 and "b" at i = 3. Pieces
// go to HostPattern as they are, neither trimmed nor dropped when empty, unlike in split_bypass.
std::vector<HostPattern> parse_no_proxy(std::string_view list) {
  std::vector<HostPattern> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i != list.size() && list[i] != ',') continue;
    out.emplace_back(list.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

// Commas and newlines both separate entries. "a.com, \n*.b.com" gives "a.com" and "*.b.com",
// because the piece between the comma and the newline is blank and is dropped.
std::vector<std::string> split_bypass(std::string_view bypass) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bypass.size(); ++i) {
    if (i == bypass.size() || bypass[i] == ',' || bypass[i] == '\n') {
      std::string_view piece = util::trim_unicode(bypass.substr(start, i - start));
      if (!piece.empty()) out.emplace_back(piece);
      start = i + 1;
    }
  }
  return out;
}

std::string_view strip_stars(std::string_view s) {
  while (!s.empty() && s.front() == '*') s.remove_prefix(1);
  return s;
}

// The proxy's patterns are read only in the mode that looks at them.
detail::HostRules host_rules(const SendOptions& options) {
  detail::HostRules r;
  r.insecure = parse_patterns(options.tls.insecureHosts);
  if (options.proxy.mode == ProxyMode::system) {
    r.noProxyText = env_var("NO_PROXY");
    if (r.noProxyText) r.noProxy = parse_no_proxy(*r.noProxyText);
  } else if (options.proxy.mode == ProxyMode::manual) {
    // For "a.com,*.b.com", bypassStarred holds "*.b.com" and bypassNoProxy becomes "a.com,.b.com".
    // bypassBare and bypassBarePatterns grow together, since manual_proxy reads both with one
    // index.
    for (const auto& e : split_bypass(options.proxy.bypass)) {
      if (e.find('*') != std::string::npos) r.bypassStarred.emplace_back(e);
      const std::string_view bare = strip_stars(e);
      if (!r.bypassNoProxy.empty()) r.bypassNoProxy += ',';
      r.bypassNoProxy += bare;
      r.bypassBarePatterns.emplace_back(bare);
      r.bypassBare.emplace_back(bare);
    }
  }
  return r;
}


Status install_identity(SSL_CTX* ctx, const detail::TlsMaterial& m) {
  if (m.chain.empty()) return {};
  // The end-entity certificate goes in first because OpenSSL attaches the chain certificates that
  // follow to the current certificate. An identity without a chain means no client certificate was
  // chosen, and the context is left as it is.
  if (SSL_CTX_use_certificate(ctx, m.chain.front().get()) != 1) return tls_error(ossl::last_error());
  for (std::size_t i = 1; i < m.chain.size(); ++i)
    if (SSL_CTX_add1_chain_cert(ctx, m.chain[i].get()) != 1) return tls_error(ossl::last_error());
  // The last check compares the key with the certificate, so a key file that belongs to another
  // certificate is refused here.
  if (SSL_CTX_use_PrivateKey(ctx, m.key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
    return tls_error(ossl::last_error());
  return {};
}

// Loads the chosen client certificate and proves its key usable with the fixed parameters.
Status load_identity(detail::TlsMaterial& m, const ClientCert& entry) {
  auto id = client_identity(entry);
  if (!id) return id.error();
  auto refuse = [&](const std::string& why) { return make_error(Errc::tls, "client certificate for " + entry.host + ": " + why); };
  for (const auto& der : id->chain) {
    auto cert = ossl::parse_der_cert(der);
    if (!cert) return refuse("a certificate of the chain cannot be read");
    m.chain.push_back(std::move(cert));
  }
  m.key = parse_key(*id);
  if (!m.key) return refuse(ossl::last_error("the private key cannot be read"));
  // A throwaway context runs the same steps as a real connection. An unusable key or certificate
  // thus shows up while the client is built, with the entry's host in the message, and not in the
  // middle of a handshake.
  ossl::Ptr<SSL_CTX> probe(SSL_CTX_new(TLS_client_method()));
  if (!probe) return tls_error("TLS: " + ossl::last_error());
  if (auto st = apply_fixed_parameters(probe.get()); !st) return st;
  if (auto st = install_identity(probe.get(), m); !st) return refuse(st.error().message);
  // The entry's files are read again just for the label, for example "Alice (api.example.com)". A
  // failure here is not an error; the label falls back to the host pattern.
  if (auto summary = load_client_cert(entry); summary && !summary->name.empty())
    m.clientLabel = summary->name + " (" + entry.host + ")";
  else
    m.clientLabel = entry.host;
  return {};
}

// Without an enabled CA entry the shared base store is used directly. Otherwise a private store is
// filled, because adding user certificates to the shared one would make them count for other
// clients too.
Status build_store(detail::TlsMaterial& m, const SendOptions& options) {
  auto base = base_store(options.tls.useSystemCa);
  if (!base) return tls_error("TLS: " + ossl::last_error());
  bool any_custom = false;
  for (const auto& ca : options.tls.ca) any_custom = any_custom || ca.enabled;
  if (!any_custom) {
    m.store = std::move(base);  // shared, never changed once built
    return {};
  }
  // The user's CA files are read and parsed for every build; their store starts from the base.
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (!store) return tls_error("TLS: " + ossl::last_error());
  // The call returns a new list with a reference to each certificate. The new store takes
  // references of its own, so the list and its references are released right after the copy.
  STACK_OF(X509)* base_certs = X509_STORE_get1_all_certs(base.get());
  for (int i = 0; base_certs != nullptr && i < sk_X509_num(base_certs); ++i) X509_STORE_add_cert(store.get(), sk_X509_value(base_certs, i));
  sk_X509_pop_free(base_certs, X509_free);
  // Copying the certificates does not carry over the base store's directory lookup, so it is
  // registered again.
  if (options.tls.useSystemCa) {
    std::string dir = system_cert_dir();
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
      if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir()))
        X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM);
  }
  for (const auto& ca : options.tls.ca) {
    if (!ca.enabled) continue;
    auto certs = load_ca(ca);
    // A bad file in an enabled entry fails the whole setup, whereas make_store skips what it
    // cannot read in the system bundle.
    if (!certs) return certs.error();
    for (const auto& der : *certs) {
      auto cert = ossl::parse_der_cert(der);
      if (!cert) return make_error(Errc::invalid_input, "CA certificate " + ca.path + ": not a valid certificate");
      if (X509_STORE_add_cert(store.get(), cert.get()) != 1)
        return make_error(Errc::tls, "CA certificate " + ca.path + ": " + ossl::last_error());
    }
    ++m.customCa;
  }
  ERR_clear_error();
  m.store = std::move(store);
  return {};
}

// Switching verification off globally wins over the patterns. When no host could be taken from the
// URL, verification stays on.
bool insecure_for(const SendOptions& options, const std::vector<HostPattern>& insecure, const std::optional<UrlHost>& target) {
  if (!options.verifyTls) return true;
  if (!target) return false;
  for (const auto& pattern : insecure)
    if (pattern.matches(target->host, target->port)) return true;
  return false;
}

// tls_setup for a URL whose host and port are already taken from it.
Result<TlsSetup> tls_setup_for(const SendOptions& options, const std::vector<HostPattern>& insecure,
                               const std::optional<UrlHost>& target) {
  auto m = std::make_shared<detail::TlsMaterial>();
  m->verify = !insecure_for(options, insecure, target);
  // The store is built only when it will be used, so with verification off the CA files are not
  // read and their errors do not appear. The client certificate is chosen independently of that.
  if (m->verify)
    if (auto st = build_store(*m, options); !st) return st.error();
  if (target && !options.tls.client.empty())
    if (const ClientCert* entry = client_cert_for(options.tls.client, *target))
      if (auto st = load_identity(*m, *entry); !st) return st.error();
  return TlsSetup(std::move(m));
}

// ALPN wire format: each name follows one byte with its length, so "h2" becomes 02 68 32. The
// single byte limits a name to 255 bytes.
std::string wire_alpn(const std::vector<std::string>& protocols) {
  std::string out;
  for (const auto& p : protocols) {
    out += static_cast<char>(p.size());
    out += p;
  }
  return out;
}

}  // namespace

// Copies of a setup share one material block, so passing a setup around costs a pointer and does
// not read files again.
TlsSetup::TlsSetup(std::shared_ptr<const detail::TlsMaterial> material) : m_(std::move(material)) {}
bool TlsSetup::verifyTls() const { return m_->verify; }
const std::optional<std::string>& TlsSetup::clientCert() const { return m_->clientLabel; }
std::uint64_t TlsSetup::customCa() const { return m_->customCa; }

Status TlsSetup::configure(ssl_ctx_st* ctx, const std::vector<std::string>& alpn, bool set_verify_mode) const {
  if (auto st = apply_fixed_parameters(ctx); !st) return st;
  // The set1 call takes its own reference, so the context may outlive this setup without losing
  // the store.
  if (m_->verify) SSL_CTX_set1_cert_store(ctx, m_->store.get());
  // The libcurl callback passes false because libcurl has already chosen the mode.
  if (set_verify_mode) SSL_CTX_set_verify(ctx, m_->verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  if (auto st = install_identity(ctx, *m_); !st) return tls_error("TLS: " + st.error().message);
  if (!alpn.empty()) {
    std::string wire = wire_alpn(alpn);
    // Unlike the other OpenSSL calls here, this one returns 0 on success.
    if (SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(wire.data()), static_cast<unsigned>(wire.size())) != 0)
      return tls_error("TLS: " + ossl::last_error("the protocol list was refused"));
  }
  return {};
}

Status TlsSetup::configure_connection(ssl_st* ssl, std::string_view host) const {
  std::string h(host);
  // Both is_ip_literal and the address check take the bare form, so "[::1]" becomes "::1".
  if (!h.empty() && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  bool ip = is_ip_literal(h);
  // The server name extension carries DNS names only, so none is sent for an IP address.
  if (!ip && SSL_set_tlsext_host_name(ssl, h.c_str()) != 1) return tls_error("TLS: " + ossl::last_error());
  if (!m_->verify) return {};
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // An address is compared with the certificate's IP entries and a name with its host names, so
  // each needs its own call. This only sets what is expected; the comparison happens during the
  // handshake.
  int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str()) : X509_VERIFY_PARAM_set1_host(param, h.c_str(), 0);
  if (ok != 1) return tls_error("TLS: " + ossl::last_error());
  return {};
}

Result<TlsSetup> tls_setup(const SendOptions& options, std::string_view url) {
  return tls_setup_for(options, parse_patterns(options.tls.insecureHosts), url_host(url));
}

// ---- proxies ----

std::optional<std::string> env_var(std::string_view upper_name) {
  // The upper-case name is tried before the lower-case one. A value that is not UTF-8 counts as
  // unset, but an empty value is found and ends the search.
  std::string name(upper_name);
  if (const char* v = std::getenv(name.c_str()); v != nullptr && util::is_utf8(v)) return std::string(v);
  std::string lower = util::lower_ascii(name);
  if (const char* v = std::getenv(lower.c_str()); v != nullptr && util::is_utf8(v)) return std::string(v);
  return std::nullopt;
}

namespace {

// The URL with the password of its user part shown as "****", for echoing a refused URL in an
// error. By hand: a refused URL may not parse.
std::string mask_password(std::string_view url) {
  auto scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.find(':');
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, start + colon + 1)) + "****" + std::string(url.substr(start + at));
}

// Checks a manual proxy URL the way the HTTP client will use it; an error text when refused.
std::optional<std::string> proxy_refusal(const std::string& url) {
  // The flag lets schemes libcurl does not know through the parser, so the check below can name
  // the scheme in its message.
  auto u = util::parse_curl_url(url, CURLU_NON_SUPPORT_SCHEME);
  if (!u) return u.error().message;
  std::string scheme = util::lower_ascii(util::url_part(u->get(), CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks4a" && scheme != "socks5" &&
      scheme != "socks5h")
    return "unsupported proxy scheme `" + scheme + "`";
  if (util::url_part(u->get(), CURLUPART_HOST).value_or("").empty()) return std::string("the proxy URL has no host");
  return std::nullopt;
}

ProxyChoice system_proxy(const detail::HostRules& rules, std::string_view url, const std::optional<UrlHost>& target) {
  ProxyChoice out;
  std::string_view var = url.starts_with("https:") ? "HTTPS_PROXY" : "HTTP_PROXY";
  auto value = env_var(var);
  if (!value) value = env_var("ALL_PROXY");
  // An empty HTTPS_PROXY or HTTP_PROXY is found by env_var, so ALL_PROXY is not consulted and the
  // request goes direct.
  if (!value || util::trim_unicode(*value).empty()) return out;
  if (!target) return out;
  auto no_proxy = env_var("NO_PROXY");
  if (no_proxy) {
    // The list read with the rules, unless the variable has changed since.
    std::vector<HostPattern> reread;
    const bool same = rules.noProxyText == no_proxy;
    if (!same) reread = parse_no_proxy(*no_proxy);
    for (const auto& pattern : same ? rules.noProxy : reread)
      if (pattern.matches(target->host, target->port)) return out;
    // The matching above already settled this host; the list is still passed on so that prepare
    // can give it to libcurl.
    out.noProxy = *no_proxy;
  }
  out.url = std::string(util::trim_unicode(*value));
  out.shown = proxy_label(*value);
  return out;
}

Result<ProxyChoice> manual_proxy(const ProxySettings& settings, const detail::HostRules& rules,
                                 const std::optional<UrlHost>& target) {
  std::string_view trimmed = util::trim_unicode(settings.url);
  if (trimmed.empty()) return make_error(Errc::invalid_input, "Proxy: no proxy URL set (Settings → Proxy)");
  std::string proxy_url = trimmed.find("://") != std::string_view::npos ? std::string(trimmed) : "http://" + std::string(trimmed);
  if (auto why = proxy_refusal(proxy_url))
    return make_error(Errc::invalid_input, "Proxy " + mask_password(proxy_url) + ": " + *why);
  ProxyChoice out;
  if (target) {
    for (const auto& pattern : rules.bypassStarred)
      if (pattern.matches(target->host, target->port)) return out;  // direct
    for (std::size_t i = 0; i < rules.bypassBare.size(); ++i) {
      // What the user sees as bypassed goes direct, whatever the HTTP client's own list syntax.
      if (rules.bypassBarePatterns[i].matches(target->host, target->port) || cidr_contains(rules.bypassBare[i], target->host))
        return out;
    }
  }
  out.noProxy = rules.bypassNoProxy;
  out.url = proxy_url;
  // A password without a user name is not used.
  if (!settings.username.empty()) {
    out.username = settings.username;
    out.password = settings.password;
  }
  out.shown = proxy_label(proxy_url);
  return out;
}

}  // namespace

std::string proxy_label(std::string_view proxy_url) {
  std::string text(proxy_url);
  auto parsed = util::parse_curl_url(text, CURLU_NON_SUPPORT_SCHEME);
  if (!parsed) return text;
  CURLU* u = parsed->get();
  curl_url_set(u, CURLUPART_USER, nullptr, 0);
  curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
  auto out = util::url_part(u, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!out) return text;
  while (!out->empty() && out->back() == '/') out->pop_back();
  return *out;
}

namespace {

Result<ProxyChoice> proxy_for(const SendOptions& options, const detail::HostRules& rules, std::string_view url,
                              const std::optional<UrlHost>& target) {
  switch (options.proxy.mode) {
    case ProxyMode::none: return ProxyChoice{};
    case ProxyMode::system: return system_proxy(rules, url, target);
    case ProxyMode::manual: break;
  }
  return manual_proxy(options.proxy, rules, target);
}

}  // namespace

Result<ProxyChoice> proxy_config(const SendOptions& options, std::string_view url) {
  // Answers before host_rules runs, so no pattern list is parsed when proxies are off.
  if (options.proxy.mode == ProxyMode::none) return ProxyChoice{};
  return proxy_for(options, host_rules(options), url, url_host(url));
}

// ---- the client of one send ----

namespace {

CURLcode ssl_ctx_callback(CURL*, void* ctx, void* data) noexcept {
  try {
    const auto* hop = static_cast<const detail::HopTls*>(data);
    // libcurl has set the verify mode and ALPN for this connection itself; keep them.
    if (!hop->setup.configure(static_cast<SSL_CTX*>(ctx), {}, false)) return CURLE_SSL_CERTPROBLEM;
    // The hook runs last and therefore sees the context fully configured.
    if (hop->hook && *hop->hook) (*hop->hook)(static_cast<ssl_ctx_st*>(ctx));
    return CURLE_OK;
  } catch (...) {  // nothing may unwind through libcurl
    return CURLE_OUT_OF_MEMORY;
  }
}

// "example.com:443" for a normal target. URLs without a usable host share the empty key.
std::string hop_key(const std::optional<UrlHost>& target) {
  return target ? target->host + ":" + std::to_string(target->port) : std::string();
}

// The minimum sits in the low bits and the maximum in the high bits of one option value, so the
// two can be joined with "|".
constexpr long kTlsVersions = static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);

}  // namespace

Client::Client(SendOptions options, std::shared_ptr<const detail::HostRules> rules, NetworkInfo info, std::string first_key,
               std::shared_ptr<detail::HopTls> first)
    : options_(std::move(options)),
      rules_(std::move(rules)),
      info_(std::move(info)),
      hook_(first->hook),
      mutex_(std::make_unique<std::mutex>()) {
  // `first` is moved only here in the body, after the initialiser list has read its hook. The hop
  // list is never empty from this point on, and copy() relies on that when it takes front().
  hops_.emplace_back(std::move(first_key), std::move(first));
}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Client Client::copy() const {
  std::lock_guard lock(*mutex_);
  // The copy gets an empty hook slot of its own, so a hook set on one client does not run for the
  // other. Its hops are therefore new HopTls objects around the same setups, and last_ is not
  // carried over because it refers to hops with the old slot.
  auto hook = std::make_shared<std::function<void(ssl_ctx_st*)>>();
  Client out(options_, rules_, info_, hops_.front().first,
             std::make_shared<detail::HopTls>(detail::HopTls{hops_.front().second->setup, hook}));
  for (std::size_t i = 1; i < hops_.size(); ++i)
    out.hops_.emplace_back(hops_[i].first, std::make_shared<detail::HopTls>(detail::HopTls{hops_[i].second->setup, hook}));
  return out;
}

// Writes the slot without taking the mutex, so it must not run while a transfer of this client may
// be in its context callback.
void Client::set_ssl_ctx_hook(std::function<void(ssl_ctx_st*)> hook) { *hook_ = std::move(hook); }

Result<std::shared_ptr<detail::HopTls>> Client::hop_tls(const std::optional<UrlHost>& target) const {
  std::string key = hop_key(target);
  {
    std::lock_guard lock(*mutex_);
    for (const auto& [k, hop] : hops_)
      if (k == key) return hop;
  }
  // Two threads may build the same hop at once. Both results are appended and usable, and later
  // lookups return the first.
  auto setup = tls_setup_for(options_, rules_->insecure, target);  // file reads: outside the lock
  if (!setup) return setup.error();
  auto hop = std::make_shared<detail::HopTls>(detail::HopTls{std::move(*setup), hook_});
  std::lock_guard lock(*mutex_);
  hops_.emplace_back(key, hop);
  return hop;
}

Result<HopChoice> Client::prepare(CURL* easy, const std::string& url) const {
  std::shared_ptr<const LastHop> memo;
  {
    std::lock_guard lock(*mutex_);
    // Redirects aside, repeated sends to one URL take this path: neither the hop list nor the
    // proxy variables are looked at again.
    if (last_ && last_->url == url) memo = last_;
  }
  if (!memo) {
    const auto target = url_host(url);
    auto tls = hop_tls(target);
    if (!tls) return tls.error();
    auto choice = proxy_for(options_, *rules_, url, target);
    if (!choice) return choice.error();
    memo = std::make_shared<const LastHop>(LastHop{url, std::move(*tls), std::move(*choice)});
    std::lock_guard lock(*mutex_);
    // The memo is an immutable shared object, so another thread may replace last_ while this call
    // still works with its own.
    last_ = memo;
  }
  const auto* hop = &memo->tls;
  const ProxyChoice* proxy = &memo->proxy;
  const bool verify = (*hop)->setup.verifyTls();
  util::CurlOptions o(easy);
  o.set(CURLOPT_SSLVERSION, kTlsVersions);
  o.set(CURLOPT_SSL_CIPHER_LIST, kTls12Suites);
  o.set(CURLOPT_TLS13_CIPHERS, kTls13Suites);
  o.set(CURLOPT_SSL_EC_CURVES, kGroups);
  o.set(CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  // 2 makes libcurl check that the certificate belongs to the host; 0 turns that check off.
  o.set(CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  // The root store comes from the context callback; libcurl's own bundle would only be read and replaced.
  o.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  o.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  o.set(CURLOPT_SSL_CTX_FUNCTION, ssl_ctx_callback);
  // libcurl stores the bare pointer. hops_ keeps the object alive, so this client must outlive the
  // transfers of the handle; moving the client does not move the object.
  o.set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(hop->get()));
  if (proxy->url) {
    o.set(CURLOPT_PROXY, proxy->url->c_str());
    o.set(CURLOPT_NOPROXY, proxy->noProxy.c_str());
    o.set(CURLOPT_PROXY_SSLVERSION, kTlsVersions);
    if (proxy->username) {
      o.set(CURLOPT_PROXYUSERNAME, proxy->username->c_str());
      o.set(CURLOPT_PROXYPASSWORD, proxy->password.c_str());
      o.set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    } else {
      // Clears the login an earlier hop may have left on the same handle.
      o.set(CURLOPT_PROXYUSERNAME, static_cast<const char*>(nullptr));
      o.set(CURLOPT_PROXYPASSWORD, static_cast<const char*>(nullptr));
    }
  } else {
    o.set(CURLOPT_PROXY, "");  // go direct, and do not read the environment
    o.set(CURLOPT_NOPROXY, "*");  // nor its no_proxy, which libcurl would look up on every transfer
  }
  if (auto st = o.status(); !st) return st.error();
  return HopChoice{verify};
}

Result<Client> build_client(const SendOptions& options, const std::string& url) {
  auto rules = std::make_shared<const detail::HostRules>(host_rules(options));
  const auto target = url_host(url);
  auto setup = tls_setup_for(options, rules->insecure, target);
  if (!setup) return setup.error();
  auto proxy = proxy_for(options, *rules, url, target);
  if (!proxy) return proxy.error();
  NetworkInfo info;
  info.proxyMode = options.proxy.mode;
  info.proxy = proxy->shown;
  // The info fields are read from `setup` before it is moved into the first hop below.
  info.clientCert = setup->clientCert();
  info.verifyTls = setup->verifyTls();
  info.customCa = setup->customCa();
  auto hook = std::make_shared<std::function<void(ssl_ctx_st*)>>();
  auto first = std::make_shared<detail::HopTls>(detail::HopTls{std::move(*setup), hook});
  // The first hop is stored under its key, so the first prepare for this URL finds the TLS setup
  // and does not read the files again.
  return Client(options, std::move(rules), std::move(info), hop_key(target), std::move(first));
}

}  // namespace molvek::transport
