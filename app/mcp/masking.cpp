// Secret masking: what agents see of credentials while revealSecrets is off.
#include <algorithm>
#include <array>

#include "app/mcp/tools.hpp"
#include "core/model/tree.hpp"
#include "core/util/nesting.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::mcp::tools {

namespace model = molvek::model;
using molvek::util::lower_ascii;

bool is_secret_name(std::string_view name) {
  static constexpr std::array<std::string_view, 10> words = {"token",   "secret",     "passw",   "pwd",
                                                             "auth",    "cookie",     "session", "credential",
                                                             "private", "signature"};
  std::string lower = lower_ascii(name);
  for (auto w : words) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return lower.size() >= 3 && lower.ends_with("key");
}

std::string mask_value(std::string_view value) {
  auto t = molvek::util::trim_unicode(value);
  if (t.empty()) return std::string(value);
  if (t.size() >= 2 && t.starts_with("{{") && t.ends_with("}}")) {
    std::size_t count = 0;
    for (std::size_t at = t.find("{{"); at != std::string_view::npos; at = t.find("{{", at + 2)) ++count;
    if (count == 1) return std::string(value);
  }
  return "<hidden>";
}

void mask_auth(model::Auth& auth) {
  if (auto* b = std::get_if<model::AuthBasic>(&auth)) b->password = mask_value(b->password);
  else if (auto* t = std::get_if<model::AuthBearer>(&auth)) t->token = mask_value(t->token);
  else if (auto* k = std::get_if<model::AuthApiKey>(&auth)) k->value = mask_value(k->value);
  else if (auto* o = std::get_if<model::OAuth2>(&auth)) {
    o->clientSecret = mask_value(o->clientSecret);
    o->password = mask_value(o->password);
  }
}

void mask_request_secrets(model::HttpRequest& request) {
  mask_auth(request.auth);
  for (auto* rows : {&request.headers, &request.params}) {
    for (auto& row : *rows) {
      if (is_secret_name(row.key)) row.value = mask_value(row.value);
    }
  }
  // A password written into the URL is a credential like any other.
  request.url = mask_url(request.url);
}

std::string mask_url(std::string_view url) {
  std::string out;
  std::size_t end_of_query = url.find('#');
  std::string_view head = url.substr(0, end_of_query);
  std::string_view fragment = end_of_query == std::string_view::npos ? std::string_view{} : url.substr(end_of_query);
  std::size_t q = head.find('?');
  std::string_view base = head.substr(0, q);
  // The password of "scheme://user:password@host".
  if (auto scheme = base.find("://"); scheme != std::string_view::npos) {
    std::size_t start = scheme + 3;
    std::size_t stop = base.find('/', start);
    std::string_view authority = base.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      if (auto colon = userinfo.find(':'); colon != std::string_view::npos) {
        out.append(base.substr(0, start + colon + 1));
        out += mask_value(userinfo.substr(colon + 1));
        out.append(base.substr(start + at));
        base = {};
      }
    }
  }
  out.append(base);
  if (q != std::string_view::npos) {
    out += '?';
    std::string_view query = head.substr(q + 1);
    bool first = true;
    while (true) {
      std::size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      if (!first) out += '&';
      first = false;
      std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos && is_secret_name(pair.substr(0, eq))) {
        out.append(pair.substr(0, eq + 1));
        out += mask_value(pair.substr(eq + 1));
      } else {
        out.append(pair);
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  out.append(fragment);
  return out;
}

namespace {
std::string shown_value(const model::KeyValue& row, bool reveal) {
  if (reveal || !is_secret_name(row.key)) return row.value;
  return mask_value(row.value);
}
}  // namespace

json variables_object(const std::vector<model::KeyValue>& rows, bool reveal) {
  json out = json::object();
  for (const auto& row : rows) {
    if (!row.enabled || row.key.empty()) continue;
    out[row.key] = shown_value(row, reveal);
  }
  return out;
}

json inherited_header_rows(const std::vector<model::KeyValue>& shown, const std::vector<model::KeyValue>& own,
                           bool reveal) {
  json out = json::array();
  for (const auto& row : shown) {
    if (!row.enabled) continue;
    bool overridden = false;
    for (const auto& o : own) overridden = overridden || molvek::util::iequals_ascii(o.key, row.key);
    if (overridden) continue;
    out.push_back(json{{"key", row.key}, {"value", shown_value(row, reveal)}});
  }
  return out;
}

std::vector<RequestRow> requests_in_folder(const model::Collection& collection,
                                           const std::vector<const model::HttpRequest*>& requests,
                                           const std::optional<std::string>& folder, bool reveal) {
  model::TreeIndex index(collection);
  std::vector<RequestRow> out;
  out.reserve(requests.size());
  for (const auto* r : requests) {
    if (folder) {
      bool inside = false;
      for (const auto* f : index.ancestors(r->folderId)) inside = inside || f->id == *folder;
      if (!inside) continue;
    }
    std::string url = molvek::resolve::append_query(r->url, r->params);
    std::string name = request_display_name(*r);
    if (!reveal) {
      url = mask_url(url);
      if (molvek::util::trim_unicode(r->name).empty()) name = mask_url(name);
    }
    out.push_back(RequestRow{r->id, std::move(name), r->method, std::move(url), folder_path_of(index, r->folderId)});
  }
  return out;
}

std::string mask_pair(Mcp& state, std::string_view name, std::string_view value) {
  if (reveal_secrets_enabled(state) || !is_secret_name(name)) return std::string(value);
  return "<hidden>";
}

}  // namespace molvek_lib::mcp::tools

// --- Bodies and free text (added with the credential guard) ---------------------------------

namespace molvek_lib::mcp::tools {

namespace {

constexpr std::size_t kMaskedBodyLimit = 4u << 20;
constexpr std::size_t kMaskedBodyDepth = 64;

void mask_json_members(json& v) {
  if (v.is_object()) {
    for (auto& [name, member] : v.items()) {
      if (is_secret_name(name) && (member.is_string() || member.is_number())) {
        member = mask_value(member.is_string() ? member.get<std::string>() : member.dump());
      } else {
        mask_json_members(member);
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v) mask_json_members(e);
  }
}

/// JSON text with secret-named members hidden; text that is not JSON (or too big or deep to
/// read) is hidden whole when it names a secret anywhere, since its fields cannot be told apart.
std::string masked_json_text(const std::string& text) {
  if (text.size() <= kMaskedBodyLimit && !molvek::util::json_nests_deeper_than(text, kMaskedBodyDepth)) {
    auto parsed = json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) {
      json masked = parsed;
      mask_json_members(masked);
      return masked == parsed ? text : masked.dump(2, ' ', false, json::error_handler_t::replace);
    }
  }
  return text;
}

std::string masked_urlencoded(std::string_view text) {
  std::string out;
  bool first = true;
  while (true) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    if (!first) out += '&';
    first = false;
    std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && is_secret_name(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1));
      out += mask_value(pair.substr(eq + 1));
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

bool form_content_type(const model::HttpRequest& request, const model::BodyRaw& raw) {
  std::string type = raw.content_type.value_or("");
  for (const auto& h : request.headers) {
    if (h.enabled && molvek::util::iequals_ascii(h.key, "content-type")) type = h.value;
  }
  return lower_ascii(type).find("x-www-form-urlencoded") != std::string::npos;
}

}  // namespace

void mask_request_body(model::HttpRequest& request) {
  if (auto* js = std::get_if<model::BodyJson>(&request.body)) {
    js->content = masked_json_text(js->content);
  } else if (auto* raw = std::get_if<model::BodyRaw>(&request.body)) {
    raw->content = form_content_type(request, *raw) ? masked_urlencoded(raw->content) : masked_json_text(raw->content);
  } else if (auto* form = std::get_if<model::BodyFormUrlEncoded>(&request.body)) {
    for (auto& f : form->fields) {
      if (is_secret_name(f.key)) f.value = mask_value(f.value);
    }
  } else if (auto* multi = std::get_if<model::BodyMultipart>(&request.body)) {
    for (auto& f : multi->fields) {
      if (!f.isFile && is_secret_name(f.key)) f.value = mask_value(f.value);
    }
  } else if (auto* g = std::get_if<model::BodyGraphQl>(&request.body)) {
    g->variables = masked_json_text(g->variables);
  }
}

std::string mask_known_values(std::string_view text, const std::vector<std::string>& values) {
  std::vector<std::string> longest_first;
  for (const auto& v : values) {
    // Shorter values would hide ordinary words and numbers of the text.
    if (molvek::util::trim_unicode(v).size() >= kMinimumMaskedLength) longest_first.push_back(v);
  }
  std::sort(longest_first.begin(), longest_first.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  longest_first.erase(std::unique(longest_first.begin(), longest_first.end()), longest_first.end());
  std::string out(text);
  for (const auto& v : longest_first) {
    for (std::size_t at = out.find(v); at != std::string::npos; at = out.find(v, at + kHiddenText.size())) {
      out.replace(at, v.size(), kHiddenText);
    }
  }
  return out;
}

}  // namespace molvek_lib::mcp::tools
