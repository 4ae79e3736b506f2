// Secret masking: what agents see of credentials while revealSecrets is off. Which names are
// secret is the one rule of core/secrets.
#include <algorithm>
#include <array>
#include <unordered_map>

#include "app/mcp/tools.hpp"
#include "core/model/tree.hpp"
#include "core/resolve/auth_secrets.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/env.hpp"
#include "core/util/nesting.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::mcp::tools {

namespace model = molvek::model;
using molvek::util::lower_ascii;

bool is_secret_name(std::string_view name) { return molvek::secrets::is_secret_name(name); }

namespace {
// Masking writes this text and the restore code compares with it exactly, so both sides must keep
// the same spelling, the literals in mask_value and mask_pair included.
constexpr std::string_view kHiddenMarker = "<hidden>";
}  // namespace

// Blank values stay as they are, since there is nothing to hide. A value that is one reference
// also stays, because it names a variable and not its content: "{{token}}" is shown, while "Bearer
// {{token}}" is hidden.
std::string mask_value(std::string_view value) {
  auto t = molvek::util::trim_unicode(value);
  if (t.empty()) return std::string(value);
  if (t.size() >= 2 && t.starts_with("{{") && t.ends_with("}}")) {
    std::size_t count = 0;
    // Counts the openings, because starting with "{{" and ending with "}}" does not prove a single
    // reference: "{{a}}secret{{b}}" has two and is hidden.
    for (std::size_t at = t.find("{{"); at != std::string_view::npos; at = t.find("{{", at + 2)) ++count;
    if (count == 1) return std::string(value);
  }
  return "<hidden>";
}

// Changes the auth in place, so a caller that still needs the secrets must pass a copy. User names
// stay visible, and kinds of auth without a branch here are left untouched.
void mask_auth(model::Auth& auth) {
  if (auto* b = std::get_if<model::AuthBasic>(&auth)) b->password = mask_value(b->password);
  else if (auto* t = std::get_if<model::AuthBearer>(&auth)) t->token = mask_value(t->token);
  else if (auto* k = std::get_if<model::AuthApiKey>(&auth)) k->value = mask_value(k->value);
  else if (auto* o = std::get_if<model::OAuth2>(&auth)) {
    o->clientSecret = mask_value(o->clientSecret);
    o->password = mask_value(o->password);
  }
}

// Only checks on the body or a header can name a secret member by their path; for other sources
// the expected value is shown.
bool is_secret_check(const model::Assertion& a) {
  return (a.source == model::ValueSource::body || a.source == model::ValueSource::header) &&
         molvek::secrets::is_secret_path(a.path);
}

std::string mask_secret_parts(std::string_view value) {
  std::string out;
  std::size_t copied = 0;
  for (const auto part : molvek::secrets::secret_value_parts(value)) {
    out.append(value.substr(copied, part.begin - copied));
    out += kHiddenMarker;
    copied = part.end;
  }
  out.append(value.substr(copied));
  return out;
}

namespace {

/// A row's value as a request shows it: hidden whole under a secret name or when the value itself
/// is a credential, so that "<hidden>" written back takes the stored value again.
std::string masked_row_value(std::string_view key, std::string_view value) {
  return molvek::secrets::is_secret_pair(key, value) ? mask_value(value) : std::string(value);
}

}  // namespace

// Masks the request in place. `saved` holds known secret values and matters to the body alone,
// where they are hidden wherever the body reader finds them; rows, auth and URL are judged by
// their own names and values.
void mask_request_secrets(model::HttpRequest& request, std::span<const std::string> saved) {
  mask_auth(request.auth);
  for (auto* rows : {&request.headers, &request.params}) {
    // Disabled rows are masked too, since the agent sees them as well.
    for (auto& row : *rows) row.value = masked_row_value(row.key, row.value);
  }
  // A password written into the URL is a credential like any other.
  request.url = mask_url(request.url);
  mask_body(request.body, saved);
  // What a check expects of a secret member is that secret.
  for (auto& a : request.assertions) {
    if (is_secret_check(a)) a.expected = mask_value(a.expected);
  }
}

std::string mask_url(std::string_view url) { return molvek::secrets::mask_url(url, kHiddenMarker); }

// Replaces just the secret spans and copies everything between them byte for byte, so the
// formatting of the body survives and text that is not valid JSON can be handled the same way.
std::string mask_json_text(std::string_view text, std::span<const std::string> saved) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& v : molvek::secrets::body_secrets(text, saved)) {
    out.append(text.substr(copied, v.begin - copied));
    // mask_value may return the span unchanged, as for a lone reference or a blank value; then no
    // quotes are added and the text stays as written.
    std::string shown = mask_value(text.substr(v.begin, v.end - v.begin));
    // A JSON number or literal turns into a string only once it is hidden.
    if (shown == kHiddenMarker && !v.scalar_quote.empty()) shown = std::string(v.scalar_quote) + shown + std::string(v.scalar_quote);
    out += shown;
    copied = v.end;
  }
  out.append(text.substr(copied));
  return out;
}

// Of a GraphQL body only the variables are masked, not the query. A body kind without a branch is
// left as it is.
void mask_body(model::Body& body, std::span<const std::string> saved) {
  if (auto* js = std::get_if<model::BodyJson>(&body)) js->content = mask_json_text(js->content, saved);
  else if (auto* gql = std::get_if<model::BodyGraphQl>(&body)) gql->variables = mask_json_text(gql->variables, saved);
  else if (auto* form = std::get_if<model::BodyFormUrlEncoded>(&body)) {
    for (auto& row : form->fields) row.value = masked_row_value(row.key, row.value);
  }
  else if (auto* multi = std::get_if<model::BodyMultipart>(&body)) {
    for (auto& f : multi->fields) {
      if (!f.isFile) f.value = masked_row_value(f.key, f.value);  // a file's value is its path
    }
  }
  // Any raw body (XML, YAML, plain text, urlencoded, escaped JSON): the one body reader.
  else if (auto* raw = std::get_if<model::BodyRaw>(&body)) raw->content = mask_json_text(raw->content, saved);
}

// Asks whether a body holds something under a secret name, without changing it. Only enabled rows
// with a value that is not blank count, whereas masking hides disabled rows too. In rows a
// reference such as "{{token}}" counts as a credential, because only blankness is tested.
bool body_carries_credentials(const model::Body& body) {
  auto rows_carry = [](const auto& rows) {
    for (const auto& row : rows) {
      if (row.enabled && is_secret_name(row.key) && !molvek::util::trim_unicode(row.value).empty()) return true;
    }
    return false;
  };
  auto json_carries = [](std::string_view text) { return !molvek::secrets::body_secret_values(text).empty(); };
  if (const auto* js = std::get_if<model::BodyJson>(&body)) return json_carries(js->content);
  if (const auto* gql = std::get_if<model::BodyGraphQl>(&body)) return json_carries(gql->variables);
  if (const auto* form = std::get_if<model::BodyFormUrlEncoded>(&body)) return rows_carry(form->fields);
  if (const auto* multi = std::get_if<model::BodyMultipart>(&body)) {
    // File fields are passed over, since their value is a path and not a credential.
    for (const auto& f : multi->fields) {
      if (f.enabled && !f.isFile && is_secret_name(f.key) && !molvek::util::trim_unicode(f.value).empty()) return true;
    }
    return false;
  }
  if (const auto* raw = std::get_if<model::BodyRaw>(&body)) return json_carries(raw->content);
  return false;
}

// Gathers the literal secrets of the variables and of a whole collection, each once, trimmed, in
// the order they are found. The list feeds searches for those values in other text, so disabled
// rows are included: their values are secrets all the same.
std::vector<std::string> secret_values(const model::Collection* collection, const molvek::Variables& variables) {
  std::vector<std::string> out;
  auto add = [&](std::string_view value) {
    // Each source below goes through this filter, so only values that count as literal secrets
    // enter the list.
    if (!molvek::secrets::is_literal_secret(value)) return;
    std::string v(molvek::util::trim_unicode(value));
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
  };
  // A credential under a plain name: its secret parts (a URL's password, a token in it).
  auto add_pair = [&](std::string_view name, std::string_view value) {
    for (const auto part : molvek::secrets::secret_pair_parts(name, value)) add(value.substr(part.begin, part.end - part.begin));
  };
  for (const auto& [name, value] : variables) add_pair(name, value);
  auto add_rows = [&](const auto& rows) {
    for (const auto& row : rows) add_pair(row.key, row.value);
  };
  // The auth's fields and the credentials they make (Basic, OAuth's client_secret_basic).
  auto add_auth = [&](const model::Auth& auth) {
    // The variables are passed along so that credentials built from references can be worked out
    // in their resolved form.
    for (const auto& v : molvek::resolve::auth_secret_values(auth, variables)) add(v);
  };
  auto add_json = [&](std::string_view text) {
    for (const auto& v : molvek::secrets::body_secret_values(text)) add(text.substr(v.begin, v.end - v.begin));
  };
  // Without a collection the result holds the secrets of the variables alone.
  if (!collection) return out;
  add_rows(collection->variables);
  add_rows(collection->headers);
  add_auth(collection->auth);
  for (const auto& folder : collection->folders) {
    add_rows(folder.headers);
    add_auth(folder.auth);
  }
  for (const auto& request : collection->requests) {
    add_rows(request.headers);
    add_rows(request.params);
    add_auth(request.auth);
    for (const auto& a : request.assertions) {
      // The expected value of such a check is the secret itself, the same rule
      // mask_request_secrets hides it by.
      if (is_secret_check(a)) add(a.expected);
    }
    // url_password gives a span of positions, so the password is cut out of the request's own URL.
    if (auto password = molvek::secrets::url_password(request.url); !password.empty())
      add(std::string_view(request.url).substr(password.begin, password.end - password.begin));
    // The body holds one kind at a time, so at most one of these five branches runs.
    if (const auto* js = std::get_if<model::BodyJson>(&request.body)) add_json(js->content);
    if (const auto* raw = std::get_if<model::BodyRaw>(&request.body)) add_json(raw->content);
    if (const auto* gql = std::get_if<model::BodyGraphQl>(&request.body)) add_json(gql->variables);
    if (const auto* form = std::get_if<model::BodyFormUrlEncoded>(&request.body)) add_rows(form->fields);
    if (const auto* multi = std::get_if<model::BodyMultipart>(&request.body)) {
      for (const auto& f : multi->fields) {
        if (!f.isFile && is_secret_name(f.key)) add(f.value);
      }
    }
  }
  return out;
}

namespace {

constexpr std::string_view kHidden = kHiddenMarker;

// Rows written back as masking showed them take the value they stood for: the k-th row of a key
// that reads "<hidden>" takes the value of the k-th stored row of that key.
template <class Rows, class Same>
void restore_rows(Rows& edited, const Rows& stored, Same same) {
  for (std::size_t i = 0; i < edited.size(); ++i) {
    // The comparison is exact: a value with anything added to the marker is taken as the agent's
    // own and kept.
    if (edited[i].value != kHidden) continue;
    std::size_t nth = 0;
    // Counts earlier rows of the same key whether they are hidden or not. With stored values a, b,
    // c under one key and an edit of "<hidden>", "new", "<hidden>", the third row counts two
    // before it and takes c.
    for (std::size_t j = 0; j < i; ++j) nth += same(edited[j].key, edited[i].key) ? 1 : 0;
    for (const auto& row : stored) {
      if (!same(row.key, edited[i].key)) continue;
      // Each stored row of the key uses up one count until the wanted one is reached. With fewer
      // stored rows than that, the marker stays in place.
      if (nth-- == 0) {
        edited[i].value = row.value;
        break;
      }
    }
  }
}

/// What `mask_json_text` hid in `text`, found again in an edit of it: the named values the body
/// reader finds, then each "<hidden>" outside them, nameless like the values hidden by their
/// shape or as a saved value.
std::vector<molvek::secrets::MemberValue> hidden_in_edit(std::string_view text) {
  auto found = molvek::secrets::body_secret_values(text);
  // Finds markers the reader did not report, such as one standing inside a longer string or in
  // plain text.
  for (std::size_t at = text.find(kHiddenMarker); at != std::string_view::npos; at = text.find(kHiddenMarker, at + 1)) {
    // Spans are half open, so a marker that begins exactly at v.end lies outside.
    const bool inside = std::any_of(found.begin(), found.end(), [&](const auto& v) { return v.begin <= at && at < v.end; });
    if (!inside) found.push_back(molvek::secrets::MemberValue{at, at + kHiddenMarker.size(), true, {}, {}});
  }
  // restore_json copies the text forward and counts earlier values of the same name, so both need
  // the spans in text order.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
  return found;
}

// Pairs hidden values by name and rank: the k-th value of a name in the edit takes the k-th of
// that name in the stored text. Nameless values pair with nameless ones in the same way. A marker
// without a partner is left as written.
std::string restore_json(std::string_view edited, std::string_view stored, std::span<const std::string> saved) {
  const auto before = molvek::secrets::body_secrets(stored, saved);
  const auto after = hidden_in_edit(edited);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const auto& v = after[i];
    // Changed values are not replaced, yet they still count in the rank of later ones, so editing
    // the first "token" does not shift the second.
    if (edited.substr(v.begin, v.end - v.begin) != kHidden) continue;
    std::size_t nth = 0;
    for (std::size_t j = 0; j < i; ++j) nth += after[j].name == v.name ? 1 : 0;
    for (const auto& old : before) {
      // The count goes down only for equal names, since the name test comes first and cuts the
      // condition short. With nth at 1 the first match is skipped and the second is used.
      if (old.name != v.name || nth-- != 0) continue;
      // A hidden number was shown as a string: the quotes go with it.
      const std::size_t quote = v.quoted && !old.quoted ? old.scalar_quote.size() : 0;
      // The span grows over the added quotes. In {"pin":"<hidden>"} the marker covers 8 to 16;
      // with one quote on each side the cut is 7 to 17, and a stored 1234 gives {"pin":1234}. Both
      // ends are held within the text.
      const std::size_t from = v.begin - std::min(quote, v.begin), to = std::min(v.end + quote, edited.size());
      out.append(edited.substr(copied, from - copied));
      out.append(stored.substr(old.begin, old.end - old.begin));
      copied = to;
      break;
    }
  }
  out.append(edited.substr(std::min(copied, edited.size())));
  return out;
}

/// Where a URL as written sends what it carries: its scheme and host, references unresolved, the
/// user-info left out ("{{baseUrl}}" of "{{baseUrl}}/orders").
std::string destination_of(std::string_view url) {
  url = molvek::util::trim_unicode(url);
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  // Without a path, query or fragment the search gives npos, and substr then takes the rest of the
  // text.
  std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  // The last "@" ends the user-info, so an "@" inside a password does not pass for the start of
  // the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return lower_ascii(url.substr(0, start)) + lower_ascii(authority);
}

// Fills in the stored values wherever the edit still shows the marker. It does not look at where
// the request goes; restore_hidden_values runs it on a copy and judges the outcome.
void put_back(model::HttpRequest& edited, const model::HttpRequest& stored, std::span<const std::string> saved) {
  auto iequal = [](std::string_view a, std::string_view b) { return molvek::util::iequals_ascii(a, b); };
  auto equal = [](std::string_view a, std::string_view b) { return a == b; };
  // Header names are compared without regard to case, while parameter names have to match exactly.
  restore_rows(edited.headers, stored.headers, iequal);
  restore_rows(edited.params, stored.params, equal);
  // The stored secrets fit only the same kind of auth. After a change from Basic to Bearer, for
  // example, a marker stays a marker.
  if (edited.auth.index() == stored.auth.index()) {
    // The fields are handed out as pointers into the auth, and `stored` is const, so a copy is
    // taken; it has to live as long as old_fields is used.
    model::Auth before = stored.auth;
    auto old_fields = molvek::store::secret_fields(before);
    auto new_fields = molvek::store::secret_fields(edited.auth);
    for (std::size_t i = 0; i < new_fields.size() && i < old_fields.size(); ++i) {
      if (*new_fields[i].second == kHidden) *new_fields[i].second = *old_fields[i].second;
    }
  }
  const auto password = molvek::secrets::url_password(edited.url);
  const auto old_password = molvek::secrets::url_password(stored.url);
  // Both URLs need a password: without a stored one there is nothing to put in, and the marker
  // remains.
  if (!password.empty() && !old_password.empty() &&
      std::string_view(edited.url).substr(password.begin, password.end - password.begin) == kHidden) {
    edited.url.replace(password.begin, password.end - password.begin,
                       stored.url.substr(old_password.begin, old_password.end - old_password.begin));
  }
  auto& body = edited.body;
  const auto& old = stored.body;
  // As with auth, values return only when edit and stored request hold the same kind of body;
  // after a switch the markers stay.
  if (auto* js = std::get_if<model::BodyJson>(&body); js && std::holds_alternative<model::BodyJson>(old))
    js->content = restore_json(js->content, std::get<model::BodyJson>(old).content, saved);
  else if (auto* raw = std::get_if<model::BodyRaw>(&body); raw && std::holds_alternative<model::BodyRaw>(old))
    raw->content = restore_json(raw->content, std::get<model::BodyRaw>(old).content, saved);
  else if (auto* gql = std::get_if<model::BodyGraphQl>(&body); gql && std::holds_alternative<model::BodyGraphQl>(old))
    gql->variables = restore_json(gql->variables, std::get<model::BodyGraphQl>(old).variables, saved);
  else if (auto* form = std::get_if<model::BodyFormUrlEncoded>(&body); form && std::holds_alternative<model::BodyFormUrlEncoded>(old))
    restore_rows(form->fields, std::get<model::BodyFormUrlEncoded>(old).fields, equal);
  else if (auto* multi = std::get_if<model::BodyMultipart>(&body); multi && std::holds_alternative<model::BodyMultipart>(old))
    restore_rows(multi->fields, std::get<model::BodyMultipart>(old).fields, equal);
}

}  // namespace

// Puts the stored secrets back into an edited request, or refuses when that would carry them to a
// new address. On refusal `edited` is unchanged, because all the work is done on a copy that
// replaces it only at the end.
molvek::Status restore_hidden_values(model::HttpRequest& edited, const model::HttpRequest& stored,
                                     std::span<const std::string> saved) {
  model::HttpRequest restored = edited;
  put_back(restored, stored, saved);
  // A value goes back only to where the user sent it: OAuth 2.0's secret fields to the token
  // endpoint, everything else to the request's host.
  const bool oauth = std::holds_alternative<model::OAuth2>(restored.auth);
  // The copy differs from the edit only where a marker was replaced, so these comparisons tell
  // whether any secret came back. With none, the address may change freely.
  const bool to_host = restored.url != edited.url || restored.headers != edited.headers ||
                       restored.params != edited.params || !(restored.body == edited.body) ||
                       (!oauth && !(restored.auth == edited.auth));
  const bool to_token = oauth && !(restored.auth == edited.auth);
  // Kept optional because an empty destination is a possible answer: no value means nothing moved,
  // while an empty text means it moved to a URL without a host.
  std::optional<std::string> moved;
  if (to_host && destination_of(edited.url) != destination_of(stored.url)) moved = destination_of(edited.url);
  else if (to_token && destination_of(token_endpoint(edited)) != destination_of(token_endpoint(stored)))
    moved = destination_of(token_endpoint(edited));
  if (moved) {
    return molvek::make_error(
        molvek::Errc::invalid_input,
        "The request holds “<hidden>” where the user's secrets stand, and would now take them to " +
            (moved->empty() ? std::string("another address") : *moved) +
            ", not where the user sent them. Molvek puts hidden values back only where they went before: write the "
            "values themselves, or leave the address as it was. Nothing was saved.");
  }
  edited = std::move(restored);
  return {};
}

// Collects the secrets a result brought back, each once and trimmed, from its headers, body,
// extracted values and checks. A result without a response still yields those of the last two.
std::vector<std::string> response_secrets(const molvek::runner::RequestResult& result) {
  std::vector<std::string> out;
  auto add = [&](std::string_view text, std::size_t b, std::size_t e) {
    std::string v(molvek::util::trim_unicode(text.substr(b, e - b)));
    // The marker itself is not a secret; listing it would make later masking look for its own
    // output.
    if (!v.empty() && v != kHiddenMarker && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
  };
  if (result.response.has_value()) {
    const auto& r = *result.response;
    for (const auto& [name, value] : r.headers) {
      // Under a secret header name the whole value counts; under another name just the parts that
      // look like credentials do.
      if (molvek::secrets::is_secret_name(name)) add(value, 0, value.size());
      else for (const auto part : molvek::secrets::secret_value_parts(value)) add(value, part.begin, part.end);
    }
    // Both readers work on plain text, so a Base64 body is not searched.
    if (!r.bodyIsBase64) {
      // What the token answer holds ("access_token", "refresh_token"), by the one body reader and by shape.
      for (const auto& v : molvek::secrets::body_secret_values(r.body)) add(r.body, v.begin, v.end);
      for (const auto part : molvek::secrets::secret_value_parts(r.body)) add(r.body, part.begin, part.end);
    }
  }
  for (const auto& [name, value] : result.extracted) {
    if (molvek::secrets::is_secret_pair(name, value)) add(value, 0, value.size());
  }
  // A value a check found secret (an echo of a saved value, a member under a secret path).
  for (const auto& a : result.assertions) {
    // The flag alone does not add a value: the path or the value itself must also be secret.
    if (a.secret && a.actual && (molvek::secrets::is_secret_path(a.assertion.path) || molvek::secrets::value_is_secret(*a.actual)))
      add(*a.actual, 0, a.actual->size());
  }
  return out;
}

std::string mask_secret_values(std::string_view text, std::vector<std::string> values) {
  // Every spelling a host may echo a value in, a short value only as a whole word.
  return molvek::secrets::SecretSet(values).mask(text, kHiddenMarker);
}

namespace {
// Chooses between three views of a row: as stored when secrets are revealed, hidden whole, or with
// only its credential parts hidden. Variables and inherited headers share it, so both show a value
// alike.
std::string shown_value(const model::KeyValue& row, bool reveal) {
  if (reveal) return row.value;
  if (molvek::secrets::is_secret_as_a_whole(row.key, row.value)) return mask_value(row.value);
  // Secret by its value, or a URL under a secret name: only the credential goes
  // ("postgres://app:<hidden>@db/prod").
  return mask_secret_parts(row.value);
}
}  // namespace

json variables_object(const std::vector<model::KeyValue>& rows, bool reveal) {
  json out = json::object();
  for (const auto& row : rows) {
    if (!row.enabled || row.key.empty()) continue;
    // Assigning by key means that of several enabled rows with one key the last is shown.
    out[row.key] = shown_value(row, reveal);
  }
  return out;
}

// Lists the inherited headers that still apply, leaving out those the item sets itself. Names are
// compared without case, so an own "accept" covers an inherited "Accept".
json inherited_header_rows(const std::vector<model::KeyValue>& shown, const std::vector<model::KeyValue>& own,
                           bool reveal) {
  json out = json::array();
  for (const auto& row : shown) {
    if (!row.enabled) continue;
    bool overridden = false;
    // The own row's enabled flag is not looked at, so a disabled row covers the inherited one as
    // well.
    for (const auto& o : own) overridden = overridden || molvek::util::iequals_ascii(o.key, row.key);
    if (overridden) continue;
    out.push_back(json{{"key", row.key}, {"value", shown_value(row, reveal)}});
  }
  return out;
}

// Turns the given requests into rows in the same order. With a folder id only requests in that
// folder or below it remain; without one all are listed.
std::vector<RequestRow> requests_in_folder(const model::Collection& collection,
                                           const std::vector<const model::HttpRequest*>& requests,
                                           const std::optional<std::string>& folder, bool reveal) {
  model::TreeIndex index(collection);
  // Many requests share a folder: each path is made once.
  std::unordered_map<std::string, std::string> paths;
  auto path_of = [&](const std::optional<std::string>& id) -> const std::string& {
    // The lambda returns a reference, so the empty path of unfiled requests needs an object that
    // outlives the call.
    static const std::string root;
    if (!id) return root;
    // One lookup both finds and inserts. References to map elements stay valid when the map grows,
    // so returning one is sound.
    auto [it, added] = paths.try_emplace(*id);
    if (added) it->second = folder_path_of(index, id);
    return it->second;
  };
  std::vector<RequestRow> out;
  out.reserve(requests.size());
  for (const auto* r : requests) {
    if (folder) {
      bool inside = false;
      // The chain includes the request's own folder, so a request in "A/B" is found for A and for
      // B. An unfiled request has no chain and is left out.
      for (const auto* f : index.ancestors(r->folderId)) inside = inside || f->id == *folder;
      if (!inside) continue;
    }
    std::string url = molvek::resolve::append_query(r->url, r->params);
    std::string name = request_display_name(*r);
    if (!reveal) {
      url = mask_url(url);
      // A blank name means the label was made from the URL and may repeat its credentials; a name
      // the user gave is shown as it is.
      if (molvek::util::trim_unicode(r->name).empty()) name = mask_url(name);
    }
    out.push_back(RequestRow{r->id, std::move(name), r->method, std::move(url), path_of(r->folderId)});
  }
  return out;
}

// Follows the same order as shown_value for a single name and value, but asks the state whether
// secrets are revealed.
std::string mask_pair(Mcp& state, std::string_view name, std::string_view value) {
  if (reveal_secrets_enabled(state)) return std::string(value);
  if (molvek::secrets::is_secret_as_a_whole(name, value)) return "<hidden>";
  return mask_secret_parts(value);
}

}  // namespace molvek_lib::mcp::tools
