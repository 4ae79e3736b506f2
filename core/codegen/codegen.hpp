#pragma once
// Code samples: one resolved request written as a runnable program for one of eight targets.
// Text building, no I/O, every generator pure and unable to fail; as_sent alone opens files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/resolve/request.hpp"
#include "core/transport/send_options.hpp"
#include "core/util/folder_rule.hpp"
#include "core/util/result.hpp"

namespace molvek::codegen {

using resolve::Pairs;
using resolve::ResolvedRequest;

/// The eight targets, in the order of the `code_targets` answer; JSON form: the id.
enum class CodeTarget { curl, javascriptFetch, nodeAxios, pythonRequests, rustReqwest, goNetHttp, csharpHttpClient, javaHttpClient };
json::Names json_enum_names(CodeTarget);

/// One row of `code_targets`: {id, label, language}.
struct CodeTargetInfo {
  std::string_view id, label, language;
};
/// The eight rows in target order.
const std::vector<CodeTargetInfo>& code_targets();

/// The request as the HTTP engine puts it on the wire, for the generators: the URL in the
/// engine's form (encoded, its user info as the Basic credentials libcurl sends unless the
/// request has an Authorization), a repeated Cookie as one line, HEAD without body or length,
/// a Content-Length of its own
/// left to each library's count (0 without a body), and file parts named by the absolute path
/// the engine reads under FILES. Error: the engine's own refusal (invalid method, URL, header
/// name or value; a file part it would not read), with its message. Opens file parts, never
/// reads them; any thread.
Result<ResolvedRequest> as_sent(ResolvedRequest request, const util::FolderRule& files);

/// The user's send settings as they apply to one request's first hop, for a sample to write in
/// its library's terms. The defaults are those of default send options.
struct SampleSettings {
  std::uint64_t timeoutMs = 30000;  // the whole send, redirects included; at least 1
  bool followRedirects = true;
  int maxRedirects = 10;            // the engine's limit when following
  enum class Proxy { system, none, manual };
  Proxy proxy = Proxy::system;      // none: direct (set so, or a bypassed host of a manual proxy)
  std::string proxyUrl;             // manual: with its scheme, without credentials
  std::optional<std::string> proxyUser;  // manual: Basic credentials go with them when set
  std::string proxyPassword;
  bool insecure = false;            // the server's certificate is not verified for this host
  std::vector<std::string> caFiles; // enabled CA files, trusted besides the system's store or alone
  bool systemCa = true;
  std::optional<transport::ClientCert> clientCert;  // the one offered to this host
  bool operator==(const SampleSettings&) const = default;
};

/// The settings of OPTIONS for a request to URL: the proxy and TLS choices the engine makes for
/// that host (the manual proxy's bypass list, insecure hosts, the client certificate chosen by
/// host). Error: the engine's own refusal of a manual proxy without a URL or with a bad one.
Result<SampleSettings> sample_settings(const transport::SendOptions& options, std::string_view url);

/// The sample of `target` for the resolved request, sent with SETTINGS.
std::string generate(CodeTarget target, const ResolvedRequest& request, const SampleSettings& settings = {});

std::string curl(const ResolvedRequest& request, const SampleSettings& settings = {});
std::string javascript_fetch(const ResolvedRequest& request, const SampleSettings& settings = {});
std::string node_axios(const ResolvedRequest& request, const SampleSettings& settings = {});
std::string python_requests(const ResolvedRequest& request, const SampleSettings& settings = {});
std::string rust_reqwest(const ResolvedRequest& request, const SampleSettings& settings = {});
std::string go_net_http(const ResolvedRequest& request, const SampleSettings& settings = {});
std::string csharp_http_client(const ResolvedRequest& request, const SampleSettings& settings = {});
std::string java_http_client(const ResolvedRequest& request, const SampleSettings& settings = {});

/// The manual proxy's host (an IPv6 address without brackets) and port.
std::pair<std::string, std::uint16_t> proxy_host(const SampleSettings& settings);
/// The file that holds a client certificate's key: its key file, else the certificate file.
std::string key_file(const transport::ClientCert& cert);
/// The time limit in seconds as a decimal literal ("30", "1.5", "0.001").
std::string seconds_text(std::uint64_t ms);
/// The Basic credentials of the manual proxy ("Basic …"), empty without a user.
std::string proxy_basic(const SampleSettings& settings);
/// The manual proxy's URL with its credentials percent-encoded in it, as Python and Go take one.
std::string proxy_url_with_credentials(const SampleSettings& settings);

// ---- literal forms shared by the targets --------------------------------------------------------

/// A JSON string literal (the JSON writer's): quotes, backslashes and control characters escaped,
/// U+2028, U+2029 and U+FEFF as \u escapes (line ends in a JavaScript comment, refused raw by C#
/// and Go), the rest copied, invalid UTF-8 as U+FFFD so the generated source is text.
std::string js_string(std::string_view text);
/// js_string with every non-ASCII character as \uXXXX: a Java source then reads the same under
/// any locale's source encoding.
std::string java_string(std::string_view text);
/// Whether the text holds a byte at or above 0x80.
bool non_ascii(std::string_view text);
/// Whether a header value holds one: several libraries send header values as Latin-1 or refuse them.
bool any_non_ascii_value(const Pairs& headers);
/// Whether a header of that name (ASCII case-insensitive) is among the headers.
bool has_header(const Pairs& headers, std::string_view name);
/// Whether two pairs share a name (ASCII case-insensitive): object literals and dicts keep one.
bool repeats_names(const Pairs& pairs);
/// The text in single quotes for a POSIX shell, each single quote as '\''.
std::string shell_quote(std::string_view text);
/// The method as a shell word: unchanged when made only of "A"-"Z", "0"-"9" and "-", else quoted,
/// so that an imported method can never run anything in the user's shell.
std::string shell_method(std::string_view method);
/// "{}" or a multi-line object of JSON literals meant to sit at two spaces of indentation.
std::string js_object(const Pairs& pairs);
/// The parsed JSON body when the first Content-Type header names JSON and the text parses.
std::optional<json::Value> json_body(const Pairs& headers, std::string_view text);
/// json_body, only when writing the value again gives back the same JSON (no repeated member,
/// no integer beyond 2^53, the writer's own spelling): else the text must go out as it is.
std::optional<json::Value> literal_json(const Pairs& headers, std::string_view text);
/// Pretty JSON (two spaces), every line but the first indented two more spaces.
std::string nested_json(const json::Value& value);
/// The text after the last "/" of a path: the name the engine sends for a file part (a
/// backslash belongs to the name).
std::string file_name(std::string_view path);
/// The media type the engine gives a file part, by its file name's extension.
std::string part_type(const resolve::MultipartPart& part);
/// The headers, without Content-Type for a multipart body (the form sets its own).
Pairs headers_for_form_data(const ResolvedRequest& request);
/// The request's headers the engine never sends to another origin (the API key of its auth,
/// every header the secret rule names), each name once, as written.
std::vector<std::string> origin_credentials(const ResolvedRequest& request);
/// Why a sample turns redirect following off, as the text of a comment (no comment mark):
/// the request holds headers the engine never sends to another origin (the API key of its auth,
/// every header the secret rule names), which the libraries would send on. Empty when it holds none.
std::string no_follow_note(const ResolvedRequest& request);
/// A long text as a Java expression of string literals (String.join of pieces), since javac
/// refuses a constant string of more than 65535 bytes; a short one as java_string.
std::string java_text(std::string_view text);

/// Whether the URL's path or query holds a character some URL parsers percent-encode while the
/// engine sends it as it is: one of {}|[]^` and the backslash.
bool raw_url_characters(std::string_view url);

/// Whether TEXT holds a "%" that starts no %XX escape, which the engine sends as it is.
bool lone_percent(std::string_view text);

/// Whether the URL's path holds a segment a WHATWG URL parser (fetch, axios) resolves while the
/// engine sends it as written: "%2e" spellings of "." and "..", or a backslash (read as "/").
bool whatwg_resolved_path(std::string_view url);

/// Whether a multipart text value holds a lone CR or LF, which FormData writes as CRLF.
bool lone_line_break(std::string_view text);

/// "{}" or a multi-line Python dict of string literals.
std::string python_dict(const Pairs& pairs);
/// A JSON value as a Python literal at the given depth (four spaces per level).
std::string python_literal(const json::Value& value, std::size_t depth = 0);
/// A Rust string literal: plain, raw (r#"..."#) when it holds quotes, backslashes or line
/// feeds, and escaped when it holds a carriage return (Rust refuses a lone CR in a literal and
/// turns CRLF into LF in every literal form except escapes).
std::string rust_string(std::string_view text);

}  // namespace molvek::codegen
