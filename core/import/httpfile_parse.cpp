// The .http / .rest request file reader.

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

#include "core/import/httpfile.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"
#include "core/util/utf8.hpp"

namespace molvek::import::httpfile {

using model::KeyValue;

namespace {

struct Line {
  std::string_view text;
  unsigned number;
};

// One "###" section: its name and its lines, a range of the file's lines.
struct Block {
  std::string_view name;
  std::span<const Line> lines;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  unsigned number = 1;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf == std::string_view::npos) {
      lines.push_back({line, number});
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back({line, number++});
    start = lf + 1;
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool is_comment(std::string_view trimmed) {
  return starts_with(trimmed, "#") || (trimmed.size() >= 2 && starts_with(trimmed, "//"));
}

// The next piece of `s` between Unicode white space from `i` on, leaving `i` after it; empty at the end.
std::string_view next_piece(std::string_view s, std::size_t& i) {
  auto space_at = [&](std::size_t at, std::size_t& n) {
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x80) {
      n = 1;
      return util::is_space_unicode(b);
    }
    char32_t c = 0;
    n = util::decode_utf8_at(s, at, c);
    return n != 0 && util::is_space_unicode(c);
  };
  std::size_t n = 0;
  while (i < s.size() && space_at(i, n)) i += n;
  const std::size_t start = i;
  while (i < s.size() && !space_at(i, n)) i += n == 0 ? 1 : n;
  return s.substr(start, i - start);
}

// Lines before the request line: "# @name" comments name the request, "@key = value" lines set
// file variables. Returns the request line and leaves `i` after it; none when the block has none.
std::optional<Line> read_preamble(std::span<const Line> lines, std::size_t& i, std::string& name,
                                  std::vector<KeyValue>& variables) {
  for (; i < lines.size(); ++i) {
    const std::string_view t = util::trim_unicode(lines[i].text);
    if (t.empty()) continue;
    if (is_comment(t)) {
      std::string_view rest = util::trim_unicode(t.substr(t[0] == '#' ? 1 : 2));
      if (rest.size() >= 5 && starts_with(rest, "@name")) {
        rest.remove_prefix(5);
        while (!rest.empty() && (rest.front() == '=' || rest.front() == ' ')) rest.remove_prefix(1);
        name = std::string(util::trim_unicode(rest));
      }
      continue;
    }
    if (t[0] == '@') {
      const std::size_t eq = t.find('=');
      if (eq == std::string_view::npos) continue;
      std::string key(util::trim_unicode(t.substr(1, eq - 1)));
      std::string value(util::trim_unicode(t.substr(eq + 1)));
      variables.erase(std::remove_if(variables.begin(), variables.end(), [&](const KeyValue& v) { return v.key == key; }),
                      variables.end());
      variables.push_back({std::move(key), std::move(value), true});
      continue;
    }
    return Line{t, lines[i++].number};
  }
  return std::nullopt;
}

// The method (GET when the line names none) and the target of the request line, without its
// " HTTP/..." version. Error: "missing URL".
std::optional<std::string> read_request_line(const Line& line, std::string& method, std::optional<HttpFileError>& error) {
  static constexpr std::array<std::string_view, 9> methods = {"GET", "POST", "PUT", "PATCH", "DELETE",
                                                              "HEAD", "OPTIONS", "TRACE", "CONNECT"};
  std::string target;
  std::size_t at = 0;
  const std::string_view first = next_piece(line.text, at);
  const auto named = std::find_if(methods.begin(), methods.end(), [&](std::string_view m) { return util::iequals_ascii(first, m); });
  if (!first.empty() && named != methods.end()) {
    method = std::string(*named);
    for (std::string_view piece = next_piece(line.text, at); !piece.empty(); piece = next_piece(line.text, at)) {
      if (!target.empty()) target += ' ';
      target += piece;
    }
  } else {
    method = "GET";
    target = std::string(line.text);
  }
  const std::size_t http = target.find(" HTTP/");
  if (http != std::string::npos) target.resize(http);
  const std::string_view trimmed = util::trim_unicode(target);
  const auto lead = static_cast<std::size_t>(trimmed.data() - target.data());
  target.resize(lead + trimmed.size());
  target.erase(0, lead);
  if (target.empty()) {
    error = HttpFileError{"missing URL", line.number};
    return std::nullopt;
  }
  return target;
}

// Header lines up to the first blank line; `in_body` tells whether one came (the body follows).
// Error: "expected a header, got ...".
// Into `headers`, emptied first (the caller's, reused from request to request).
bool read_headers(std::span<const Line> lines, std::size_t& i, bool& in_body, std::vector<KeyValue>& headers,
                  std::optional<HttpFileError>& error) {
  headers.clear();
  in_body = false;
  for (; i < lines.size(); ++i) {
    const std::string_view t = util::trim_unicode(lines[i].text);
    if (t.empty()) {
      in_body = true;
      ++i;
      break;
    }
    if (is_comment(t)) continue;
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) {
      error = HttpFileError{"expected a header, got \"" + std::string(t) + "\"", lines[i].number};
      return false;
    }
    headers.push_back({std::string(util::trim_unicode(t.substr(0, colon))),
                       std::string(util::trim_unicode(t.substr(colon + 1))), true});
  }
  return true;
}

// The body lines from `i` on, without response handlers ("> {% ... %}", "> file") and
// redirections (">> ", ">>! "), and without trailing blank lines.
std::string read_body(std::span<const Line> lines, std::size_t i) {
  std::vector<std::string_view> kept;
  bool in_script = false;
  for (; i < lines.size(); ++i) {
    const std::string_view raw = lines[i].text;
    const std::string_view lead = util::trim_start_unicode(raw);
    if (in_script) {
      if (lead.find("%}") != std::string_view::npos) in_script = false;
      continue;
    }
    if (starts_with(lead, "> {%")) {
      if (lead.find("%}", 4) == std::string_view::npos) in_script = true;
      continue;
    }
    if (starts_with(lead, ">> ") || starts_with(lead, ">>! ") || starts_with(lead, "> ")) continue;
    kept.push_back(raw);
  }
  while (!kept.empty() && util::trim_unicode(kept.back()).empty()) kept.pop_back();
  if (kept.empty()) return {};
  // Lines that follow each other in the text with nothing cut between them are one piece of it.
  bool whole = true;
  for (std::size_t k = 1; k < kept.size() && whole; ++k)
    whole = kept[k].data() == kept[k - 1].data() + kept[k - 1].size() + 1;
  if (whole) return std::string(kept.front().data(), kept.back().data() + kept.back().size());
  std::string body;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) body += '\n';
    body += kept[k];
  }
  return body;
}

// A "Bearer" Authorization header becomes the request's auth; the body takes its kind from the
// Content-Type (or its look), which then leaves the headers when the kind implies it.
void place_auth_and_body(model::HttpRequest& req, std::vector<KeyValue>& headers, std::string body) {
  auto auth_it = std::find_if(headers.begin(), headers.end(),
                              [](const KeyValue& h) { return util::iequals_ascii(h.key, "authorization"); });
  if (auth_it != headers.end() && auth_it->value.size() >= 7 && starts_with(auth_it->value, "Bearer ")) {
    req.auth = model::AuthBearer{std::string(util::trim_unicode(std::string_view(auth_it->value).substr(7)))};
    headers.erase(auth_it);
  }
  if (util::trim_unicode(body).empty()) return;
  auto ct = std::find_if(headers.begin(), headers.end(),
                         [](const KeyValue& h) { return util::iequals_ascii(h.key, "content-type"); });
  const bool has_ct = ct != headers.end();
  const std::string media = has_ct ? util::lower_ascii(ct->value) : std::string();
  if (media.find("json") != std::string::npos) {
    req.body = model::BodyJson{std::move(body)};
    if (media == "application/json") headers.erase(ct);
  } else if (media.empty() && looks_like_json(body)) {
    req.body = model::BodyJson{std::move(body)};
    if (has_ct) headers.erase(ct);
  } else if (starts_with(media, "application/x-www-form-urlencoded")) {
    req.body = model::BodyFormUrlEncoded{form_fields(body)};
    headers.erase(ct);
  } else {
    req.body = model::BodyRaw{std::move(body), has_ct ? std::optional<std::string>(ct->value) : std::nullopt};
    if (has_ct) headers.erase(ct);
  }
}

// Reads the request of a block into `req`; false when the block has none or on an error.
bool parse_block(const Block& block, model::HttpRequest& req, std::vector<KeyValue>& variables,
                 std::vector<KeyValue>& headers, std::optional<HttpFileError>& error) {
  const auto lines = block.lines;
  std::size_t i = 0;
  req.name = std::string(block.name);
  const std::optional<Line> request_line = read_preamble(lines, i, req.name, variables);
  if (!request_line) return false;
  std::optional<std::string> target = read_request_line(*request_line, req.method, error);
  if (!target) return false;
  // Lines that begin with "?" or "&" continue the query.
  for (; i < lines.size(); ++i) {
    const std::string_view t = util::trim_unicode(lines[i].text);
    if (t.empty() || (t[0] != '?' && t[0] != '&')) break;
    *target += t;
  }
  bool in_body = false;
  if (!read_headers(lines, i, in_body, headers, error)) return false;
  place_auth_and_body(req, headers, in_body ? read_body(lines, i) : std::string());
  model::SplitUrl split = model::split_url(*target);
  req.url = std::move(split.base);
  req.params = std::move(split.params);
  // Made in a list that keeps its room, then moved into one of the exact size.
  req.headers.assign(std::make_move_iterator(headers.begin()), std::make_move_iterator(headers.end()));
  return true;
}

}  // namespace

bool looks_like_json(std::string_view text) {
  const std::string_view lead = util::trim_start_unicode(text);
  if (lead.empty() || (lead.front() != '{' && lead.front() != '[')) return false;
  return json::Value::accept(text.begin(), text.end());
}

std::vector<KeyValue> form_fields(std::string_view text) {
  std::vector<KeyValue> rows;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t amp = text.find('&', start);
    const std::size_t end = amp == std::string_view::npos ? text.size() : amp;
    const std::string_view piece = util::trim_unicode(text.substr(start, end - start));
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos)
        rows.push_back({form_decode(piece), "", true});
      else
        rows.push_back({form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)), true});
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return rows;
}

std::variant<ParsedHttpFile, HttpFileError> parse_http_file(std::string_view text) {
  const std::vector<Line> lines = split_lines(text);
  const std::span<const Line> all(lines);
  std::vector<Block> blocks(1);
  std::size_t start = 0;  // the first line of the last block
  // Room for exactly the blocks with a request line (a line that is no comment and no "@"
  // variable): growing a vector of requests this large costs more than reading them.
  std::size_t with_request = 0;
  bool has_request = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view lead = util::trim_start_unicode(lines[k].text);
    if (!starts_with(lead, "###")) {
      has_request = has_request || (!lead.empty() && !is_comment(lead) && lead[0] != '@');
      continue;
    }
    blocks.back().lines = all.subspan(start, k - start);
    with_request += has_request;
    has_request = false;
    blocks.push_back(Block{util::trim_unicode(lead.substr(3)), {}});
    start = k + 1;
  }
  blocks.back().lines = all.subspan(start);
  with_request += has_request;
  ParsedHttpFile out;
  out.requests.reserve(with_request);
  std::vector<KeyValue> headers;
  for (const Block& block : blocks) {
    std::optional<HttpFileError> error;
    model::HttpRequest& req = out.requests.emplace_back();
    const bool read = parse_block(block, req, out.variables, headers, error);
    if (error) return *error;
    if (!read) out.requests.pop_back();
  }
  return out;
}

}  // namespace molvek::import::httpfile
