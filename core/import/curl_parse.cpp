// A curl command line read into one request: the options that shape the request, the values
// of the options skipped consumed.

#include <algorithm>
#include <array>

#include "core/http/encoding.hpp"
#include "core/import/curl.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::import::curl {

using model::KeyValue;

namespace {

// Turns a curl command line into a request in two passes. parse_curl walks the words from
// split_words and maps short letters to long names, so that apply_option deals with long options
// alone and gathers them in a ParseState. build_request then settles what depends on several
// options at once: the method, the kind of body and the auth. That waits until the last word is
// read, because a later -G, -H or -X changes what earlier data means. An option that takes a value
// has to be in this table, or the value would be read as the URL.
constexpr std::array<std::string_view, 57> kValueOptions = {
    "--url", "--data", "--json", "--form", "--user", "--header", "--cookie", "--request", "--referer",
    "--data-raw", "--data-ascii", "--user-agent", "--data-binary", "--form-string", "--oauth2-bearer",
    "--data-urlencode",
    // Skipped, but their values must not be read as the URL.
    "--output", "--connect-timeout", "--max-time", "--cacert", "--capath", "--cert", "--cert-type", "--key",
    "--key-type", "--pass", "--write-out", "--proxy", "--proxy-user", "--retry", "--retry-delay",
    "--retry-max-time", "--cookie-jar", "--range", "--upload-file", "--resolve", "--config", "--limit-rate",
    "--max-redirs", "--interface", "--dns-servers", "--trace", "--trace-ascii", "--stderr", "--max-filesize",
    "--speed-limit", "--speed-time", "--time-cond", "--continue-at", "--dump-header", "--ciphers",
    "--connect-to", "--keepalive-time", "--local-port", "--oauth2-bearer-ignored", "--unix-socket",
    "--abstract-unix-socket"};

// Covers only letters that take a value, and each name returned is also in kValueOptions. An empty
// view tells parse_curl to pass over the letter as a flag; it tests for 'G' and 'I' before asking
// here.
std::string_view short_option(char c) {
  switch (c) {
    case 'A': return "--user-agent";
    case 'b': return "--cookie";
    case 'C': return "--continue-at";
    case 'c': return "--cookie-jar";
    case 'D': return "--dump-header";
    case 'd': return "--data";
    case 'E': return "--cert";
    case 'e': return "--referer";
    case 'F': return "--form";
    case 'm': return "--max-time";
    case 'H': return "--header";
    case 'o': return "--output";
    case 'K': return "--config";
    case 'r': return "--range";
    case 'T': return "--upload-file";
    case 'u': return "--user";
    case 'U': return "--proxy-user";
    case 'w': return "--write-out";
    case 'X': return "--request";
    case 'x': return "--proxy";
    case 'Y': return "--speed-limit";
    case 'y': return "--speed-time";
    case 'z': return "--time-cond";
    default: return {};
  }
}

// Splits at the first "=", so "a=b=c" has the value "b=c"; without one the whole text is the key
// and the value is empty. With `files` set, "f=@a.png;type=image/png" becomes a file part with the
// path "a.png", the text from ";" on being dropped. --form-string passes false, which keeps a
// leading "@" as plain text.
model::FormField form_field(std::string_view value, bool files) {
  const std::size_t eq = value.find('=');
  if (eq == std::string_view::npos) return {std::string(value), "", false, true};
  std::string key(value.substr(0, eq));
  std::string_view rest = value.substr(eq + 1);
  if (files && !rest.empty() && rest.front() == '@') {
    rest.remove_prefix(1);
    return {std::move(key), std::string(rest.substr(0, rest.find(';'))), true, true};
  }
  return {std::move(key), std::string(rest), false, true};
}

std::string urlencode_entry(std::string_view value) {
  if (value.empty()) return {};
  // A value that refers to a file stays as written, since the file is not read.
  if (value.front() == '@' || value.find("=@") != std::string_view::npos ||
      (value.size() > 1 && value.find('@') != std::string_view::npos && value.find('=') == std::string_view::npos))
    return std::string(value);
  // Only the part after the first "=" is encoded: "q=a b" gives "q=a%20b", "=a b" gives "a%20b"
  // and "a b" gives the same.
  const std::size_t eq = value.find('=');
  if (eq == std::string_view::npos) return percent_encode(value);
  if (eq == 0) return percent_encode(value.substr(1));
  return std::string(value.substr(0, eq)) + "=" + percent_encode(value.substr(eq + 1));
}

// "+" as a space, "%XX" as its byte; nullopt on a "%" that starts no escape or bytes not UTF-8.
std::optional<std::string> form_decode_strict(std::string_view s) {
  // Checks each escape before decoding. Stepping by 3 skips the two digits just checked, and the
  // length test comes first so that "%4" at the end is refused without reading past the text.
  for (std::size_t p = s.find('%'); p != std::string_view::npos; p = s.find('%', p + 3))
    if (p + 2 >= s.size() || util::hex_digit(s[p + 1]) < 0 || util::hex_digit(s[p + 2]) < 0) return std::nullopt;
  std::string out = http::percent_decode_bytes(s, http::PlusSign::space);
  if (!util::is_utf8(out)) return std::nullopt;
  return out;
}

ParseError missing_value(std::string option) { return ParseError{"option " + option + " needs a value"}; }

bool has_header(const std::vector<KeyValue>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const KeyValue& h) { return util::iequals_ascii(h.key, name); });
}

}  // namespace

bool takes_value(std::string_view option) {
  return std::find(kValueOptions.begin(), kValueOptions.end(), option) != kValueOptions.end();
}

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The byte must be unsigned: as a negative char, 0xE9 would shift to a negative index into hex.
  // Here it gives 14 and 9, so "%E9".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// All or nothing: a single piece without a name or "=", or one that does not decode, refuses the
// whole text, and build_request then keeps the data as a raw body. "a=1&b=x+y" gives a=1 and b="x
// y"; "a=1&" is refused for its empty last piece.
std::optional<std::vector<KeyValue>> form_pairs(std::string_view text) {
  if (text.empty() || text.front() == '@') return std::nullopt;
  // Text that looks like JSON is refused even if it holds "=" and "&". The trimmed view serves
  // this test only; the pairs are cut from the untrimmed text.
  const std::string_view first = util::trim_start_unicode(text);
  if (!first.empty() && (first.front() == '{' || first.front() == '[')) return std::nullopt;
  std::vector<KeyValue> pairs;
  std::size_t start = 0;
  while (true) {
    const std::size_t amp = text.find('&', start);
    const std::string_view piece = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    auto name = form_decode_strict(piece.substr(0, eq));
    auto value = form_decode_strict(piece.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    pairs.push_back(KeyValue{std::move(*name), std::move(*value), true});
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

// A name that matches no branch has no effect, which is how the skipped options are dropped once
// parse_curl has consumed their values. A repeated --url, --request, --user or --oauth2-bearer
// replaces the earlier one, while headers, data and form parts accumulate in order.
void apply_option(ParseState& st, std::string_view option, const std::optional<std::string>& value) {
  const std::string v = value.value_or(std::string());
  if (option == "--url") {
    st.url = v;
  } else if (option == "--request") {
    st.method = util::upper_ascii(v);
  } else if (option == "--header") {
    const std::size_t colon = v.find(':');
    if (colon != std::string::npos) {
      st.headers.push_back({std::string(util::trim_unicode(std::string_view(v).substr(0, colon))),
                            std::string(util::trim_unicode(std::string_view(v).substr(colon + 1))), true});
    } else if (!v.empty() && v.back() == ';') {
      st.headers.push_back({std::string(util::trim_unicode(std::string_view(v).substr(0, v.size() - 1))), "", true});
    }
  } else if (option == "--cookie") {
    // Without "=" curl takes the value as the name of a cookie file, so it gives no header.
    if (v.find('=') != std::string::npos) st.headers.push_back({"Cookie", v, true});
  } else if (option == "--referer") {
    st.headers.push_back({"Referer", v, true});
  } else if (option == "--user-agent") {
    st.headers.push_back({"User-Agent", v, true});
  } else if (option == "--data" || option == "--data-raw" || option == "--data-ascii" || option == "--data-binary") {
    st.data.push_back(v);
  } else if (option == "--json") {
    st.data.push_back(v);
    st.json = true;
  } else if (option == "--data-urlencode") {
    st.data.push_back(urlencode_entry(v));
  } else if (option == "--form") {
    st.form.push_back(form_field(v, true));
  } else if (option == "--form-string") {
    st.form.push_back(form_field(v, false));
  } else if (option == "--user") {
    st.user = v;
  } else if (option == "--oauth2-bearer") {
    st.bearer = v;
  } else if (option == "--get") {
    st.get = true;
  } else if (option == "--head") {
    st.head = true;
  }
}

namespace {

// Needs st.url to be set; parse_curl returns its error before calling when it is not. Takes the
// state by value because it edits the headers and moves the parts out.
model::HttpRequest build_request(ParseState st) {
  model::HttpRequest req;
  std::string url = *st.url;
  if (url.find("://") == std::string::npos) url = "http://" + url;
  std::string data;
  for (std::size_t i = 0; i < st.data.size(); ++i) {
    if (i) data += '&';
    data += st.data[i];
  }
  if (st.get && !st.data.empty()) {
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += data;
  }
  model::SplitUrl split = model::split_url(url);
  req.url = std::move(split.base);
  req.params = std::move(split.params);
  // An explicit method wins, then --head. Otherwise data or form parts imply POST, except that
  // data moved into the URL by --get does not: "-d a=1" gives POST and "-G -d a=1" gives GET.
  if (st.method) {
    req.method = *st.method;
  } else if (st.head) {
    req.method = "HEAD";
  } else if (st.form.empty() && (st.data.empty() || st.get)) {
    req.method = "GET";
  } else {
    req.method = "POST";
  }
  // Read before the --json branch adds its own header, so this holds only a type given on the
  // command line. Lower case makes the comparisons below independent of how it was typed.
  std::optional<std::string> content_type;
  for (const auto& h : st.headers) {
    if (util::iequals_ascii(h.key, "content-type")) {
      content_type = util::lower_ascii(h.value);
      break;
    }
  }
  auto remove_headers = [&](auto pred) {
    st.headers.erase(std::remove_if(st.headers.begin(), st.headers.end(), pred), st.headers.end());
  };
  // Form parts take precedence over data.
  if (!st.form.empty()) {
    req.body = model::BodyMultipart{std::move(st.form)};
  } else if (st.data.empty() || st.get) {
    // no body
  } else {
    if (st.json) {
      // Defaults only: a Content-Type or Accept given with -H is kept.
      if (!has_header(st.headers, "content-type")) st.headers.push_back({"Content-Type", "application/json", true});
      if (!has_header(st.headers, "accept")) st.headers.push_back({"Accept", "application/json", true});
    }
    if (st.json || (content_type && content_type->find("json") != std::string::npos)) {
      // Only a plain "application/json" is removed, as the JSON body stands for it. A more
      // specific type such as "application/problem+json" stays in the headers while the body is
      // still JSON.
      remove_headers([](const KeyValue& h) {
        return util::iequals_ascii(h.key, "content-type") && util::iequals_ascii(h.value, "application/json");
      });
      req.body = model::BodyJson{data};
    } else if (content_type && *content_type != "application/x-www-form-urlencoded") {
      // The type stays in the headers, so the raw body carries none. A form type with parameters,
      // such as "; charset=utf-8", also comes here because the comparison is exact.
      req.body = model::BodyRaw{data, std::nullopt};
    } else if (auto pairs = form_pairs(data)) {
      req.body = model::BodyFormUrlEncoded{std::move(*pairs)};
      remove_headers([](const KeyValue& h) { return util::iequals_ascii(h.key, "content-type"); });
    } else {
      // Data that is not clean pairs keeps its bytes. With no header given, the body carries
      // curl's default type for -d.
      req.body = model::BodyRaw{data, content_type ? std::nullopt : std::optional<std::string>("application/x-www-form-urlencoded")};
    }
  }
  if (st.user) {
    // Splits at the first colon, so a password may contain colons: "u:a:b" gives "u" and "a:b".
    // Without a colon, substr(0, npos) takes the whole text as the user and the password is empty.
    const std::size_t colon = st.user->find(':');
    req.auth = model::AuthBasic{st.user->substr(0, colon), colon == std::string::npos ? "" : st.user->substr(colon + 1)};
  } else if (st.bearer) {
    req.auth = model::AuthBearer{*st.bearer};
  } else {
    auto it = std::find_if(st.headers.begin(), st.headers.end(),
                           [](const KeyValue& h) { return util::iequals_ascii(h.key, "authorization"); });
    if (it != st.headers.end() && it->value.rfind("Basic ", 0) == 0) {
      auto decoded = util::base64_decode(util::trim_unicode(std::string_view(it->value).substr(6)));
      // The header becomes AuthBasic only if it decodes to UTF-8 text with a colon; otherwise it
      // stays an ordinary header. It is erased on success so that the credentials are not held
      // twice.
      if (decoded && util::is_utf8(*decoded) && decoded->find(':') != std::string::npos) {
        const std::size_t colon = decoded->find(':');
        req.auth = model::AuthBasic{decoded->substr(0, colon), decoded->substr(colon + 1)};
        st.headers.erase(it);
      }
    }
  }
  req.headers = std::move(st.headers);
  return req;
}

}  // namespace

std::variant<model::HttpRequest, ParseError> parse_curl(std::string_view text) {
  Words split = split_words(text);
  if (auto* open = std::get_if<UnterminatedQuote>(&split)) return ParseError{"unterminated " + open->kind + " quote"};
  auto& words = std::get<std::vector<std::string>>(split);
  if (words.empty()) return ParseError{"not a curl command"};
  std::size_t i = 0;
  {
    const std::string& first = words[0];
    const std::size_t cut = first.find_last_of("/\\");
    const std::string program = util::lower_ascii(cut == std::string::npos ? first : first.substr(cut + 1));
    if (program == "curl" || program == "curl.exe") {
      i = 1;
    } else if (first.rfind("-", 0) != 0 && first.find("://") == std::string::npos) {
      return ParseError{"not a curl command"};
    }
  }
  ParseState st;
  bool positional_only = false;
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (positional_only || w.empty() || w == "-" || w[0] != '-') {
      // The first positional word wins and later ones are ignored, but --url overwrites whichever
      // came before it.
      if (!st.url) st.url = w;
      continue;
    }
    if (w == "--") {
      positional_only = true;
      continue;
    }
    if (w.rfind("--", 0) == 0) {
      const std::size_t eq = w.find('=');
      // Accepts "--request=PUT" only when the part before "=" takes a value.
      if (eq != std::string::npos && takes_value(std::string_view(w).substr(0, eq))) {
        apply_option(st, std::string_view(w).substr(0, eq), w.substr(eq + 1));
      } else if (takes_value(w)) {
        // The next word is the value even if it starts with "-", and ++i keeps the loop from
        // reading it again.
        if (i + 1 >= words.size()) return missing_value(w);
        apply_option(st, w, words[++i]);
      } else {
        apply_option(st, w, std::nullopt);
      }
      continue;
    }
    // Walks a cluster of letters: in "-sXPUT", s is passed over and X takes the rest, "PUT". A
    // letter with a value ends the cluster, using the next word when nothing follows it.
    for (std::size_t k = 1; k < w.size(); ++k) {
      const char c = w[k];
      if (c == 'G') {
        apply_option(st, "--get", std::nullopt);
      } else if (c == 'I') {
        apply_option(st, "--head", std::nullopt);
      } else if (const std::string_view long_name = short_option(c); !long_name.empty()) {
        if (k + 1 < w.size()) {
          apply_option(st, long_name, w.substr(k + 1));
        } else {
          if (i + 1 >= words.size()) return missing_value(std::string("-") + c);
          apply_option(st, long_name, words[++i]);
        }
        break;
      }
    }
  }
  if (!st.url) return ParseError{"no URL found in the curl command"};
  return build_request(std::move(st));
}

}  // namespace molvek::import::curl
